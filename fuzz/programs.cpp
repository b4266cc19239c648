// Feeds arbitrary bytes to the GPU program back-ends over the recording layer of their GL entry
// points: the bytes as the text of an NV vertex program (syntaxes 1 and 2), of an EXT_vertex_shader
// program and of an ATI_fragment_shader program, and as combiner and texture-shader set-ups bound with a pass
// whose counts and switches come from the bytes too. No input may crash, leak or assert, a compile fails
// exactly when it leaves a message, and the prepared NV text grows by no more than its room.
#include "fuzzsupport.hpp"
#include "glrecorder.hpp"

#include <pipeline/qelcoreatifragmentshader.hpp>
#include <pipeline/qelcorenvprograms.hpp>
#include <pipeline/qelcorevertexshaderext.hpp>

#include <kesto/vshaderstruct.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{
void Check(bool condition, const char* what)
{
    if (!condition)
    {
        std::fprintf(stderr, "fuzz_programs: %s\n", what);
        std::abort();
    }
}

// Compile fails exactly when the class leaves a message (the texture-shader size check leaves none).
void CheckResult(VShaderProgramBaseClass& program, bool ok)
{
    Check(ok == (program.GetLastError() == nullptr), "a compile's result and its message disagree");
}

void VertexPrograms(const char* text, int length, Shader_t& pass)
{
    NVVertexProgram vp10;
    NVVertexProgram11 vp11;
    for (NVVertexProgram* program :
         {static_cast<NVVertexProgram*>(&vp10), static_cast<NVVertexProgram*>(&vp11)})
    {
        const char* prepared = nullptr;
        int preparedLength = 0;
        Check(program->PreCompile(text, length, prepared, preparedLength, VSHADERPROGRAM_VERTEX),
              "text preparation failed");
        Check(prepared && int(std::strlen(prepared)) == preparedLength && preparedLength <= length + 1024,
              "the prepared text is not what it says");
        const bool ok = program->Compile(prepared, preparedLength, VSHADERPROGRAM_VERTEX);
        CheckResult(*program, ok);
        program->FreeSource();
        if (ok)
        {
            BindVertexProgramNV(&pass, program);
            ResetVertexProgramNV();
            program->FreeHandle();
        }
    }
    EXTVertexShaderProgram shader;
    const char* unused = nullptr;
    int unusedLength = 0;
    shader.PreCompile(text, length, unused, unusedLength, VSHADERPROGRAM_VERTEX);
    const bool ok = shader.Compile(text, length, VSHADERPROGRAM_VERTEX);
    CheckResult(shader, ok);
    if (ok)
    {
        BindVertexShaderEXT(&pass, &shader);
        ResetVertexShaderEXT();
        shader.FreeHandle();
    }
    SetVertexConstantEXT(length % 128 - 16, pass.m_VertexConst[0]);
}

void FragmentShader(const char* text, int length, Shader_t& pass)
{
    ATIFragmentShaderProgram shader;
    const char* unused = nullptr;
    int unusedLength = 0;
    shader.PreCompile(text, length, unused, unusedLength, VSHADERPROGRAM_FRAGMENT);
    const bool ok = shader.Compile(text, length, VSHADERPROGRAM_FRAGMENT);
    // A statement of more than 63 pattern characters and a full table (a fatal error) fail without
    // a message.
    Check(!ok || shader.GetLastError() == nullptr, "a compiled fragment shader has a message");
    Check(ok == (shader.GetHandle() != 0), "a failed compile keeps its shader");
    if (ok)
    {
        BindFragmentShaderATI(&pass, &shader);
        UnbindFragmentShaderATI(&pass, &shader);
        ResetFragmentShaderATI();
        shader.FreeHandle();
    }
}

void SetUps(const uint8_t* data, size_t size, Shader_t& pass)
{
    CombinerSetup_t combiners{};
    std::memcpy(&combiners, data, size < sizeof(combiners) ? size : sizeof(combiners));
    GF3PixelShaderSetup_t stages{};
    std::memcpy(&stages, data, size < sizeof(stages) ? size : sizeof(stages));
    NVCombinerProgram rc;
    NVCombiner2Program rc2;
    for (NVCombinerProgram* program :
         {static_cast<NVCombinerProgram*>(&rc), static_cast<NVCombinerProgram*>(&rc2)})
    {
        const bool ok = program->Compile(&combiners, int(sizeof(combiners)), VSHADERPROGRAM_FRAGMENT);
        CheckResult(*program, ok);
        if (ok)
            BindCombiners(&pass, program);
    }
    ResetCombiners();
    NVTextureShaderProgram shader;
    if (shader.Compile(&stages, int(sizeof(stages)), VSHADERPROGRAM_FRAGMENT))
        BindTextureShader(&pass, &shader);
    ResetTextureShader();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool s_bStarted = false;
    if (!s_bStarted)
    {
        fuzzsupport::SilenceEngineAndAbortOnAssert();
        s_bStarted = true;
    }
    if (size > 1 << 16)
        return 0;
    glrec::RecordingGL gl;
    Shader_t pass;
    int32_t words[4] = {};
    std::memcpy(words, data, size < sizeof(words) ? size : sizeof(words));
    pass.m_iVertexConstCount = words[0];
    pass.m_iTextureUnitsInUse = words[1];
    std::memcpy(pass.m_iTrackTransform, words, sizeof(pass.m_iTrackTransform));
    pass.m_cLightMode = size > 4 ? data[4] : 0;
    pass.m_bVPLightGrid = size > 5 ? data[5] & 1 : 0;
    pass.m_iFragmentConstCount = words[2];
    VertexPrograms(reinterpret_cast<const char*>(data), int(size), pass);
    FragmentShader(reinterpret_cast<const char*>(data), int(size), pass);
    SetUps(data, size, pass);
    return 0;
}
