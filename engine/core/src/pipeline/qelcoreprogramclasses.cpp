// Serves the program registry at renderer start and effect creation: the classes of the syntax
// ids, their state-cache resets, the set-ups a pass's programs hold, and what the back-ends share.
#include <engine/qelapirenderloophelper.hpp>

#include <materials/qelcoreshaderfx.hpp>
#include <materials/qelcoreshaderregistry.hpp>
#include <pipeline/qelcorenvprograms.hpp>
#include <pipeline/qelcoreprogramclasses.hpp>
#include <pipeline/qelcorevertexshaderext.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcoreview.hpp>

#include <kesto/vshaderstruct.hpp>
#include <kesto/vvertex.hpp>

namespace
{
// The classes whose back-ends are not built yet: every program reports the extension missing, so
// effects take the fallbacks that need none.
class UnavailableShaderProgram : public VShaderProgramBaseClass
{
public:
    explicit UnavailableShaderProgram(uint8_t syntax)
        : VShaderProgramBaseClass(syntax, VSHADERPROGRAMFLAG_EXPAND_INCLUDES)
    {
    }

    bool PreCompile(const void* source, int length, const char*& textOut, int& lengthOut,
                    int customFlags) override
    {
        (void)source;
        (void)length;
        (void)customFlags;
        textOut = nullptr;
        lengthOut = 0;
        ShaderProgramLastError = "program extension not available!";
        return false;
    }
    void FreeSource() override {}
    bool Compile(const void* text, int length, int customFlags) override
    {
        (void)text;
        (void)length;
        (void)customFlags;
        ShaderProgramLastError = "program extension not available!";
        return false;
    }
    const char* GetLastError() override { return GetShaderProgramLastError(); }
    bool FreeHandle() override { return true; }
    bool IsSameProgram(VShaderProgramBaseClass* other) override
    {
        (void)other;
        return false;
    }
    void GetStateFunctions(VShaderProgramBindFunc_t* bind, VShaderProgramBindFunc_t* unbind,
                           VShaderProgramResetFunc_t* reset) override
    {
        if (bind)
            *bind = nullptr;
        if (unbind)
            *unbind = nullptr;
        if (reset)
            *reset = nullptr;
    }
    int IsSupported() override { return 0; }
};

class ATIFragmentShaderProgram : public UnavailableShaderProgram
{
public:
    ATIFragmentShaderProgram() : UnavailableShaderProgram(VSHADERSYNTAX_ATI_FS) {}
};

class GLSLProgram : public UnavailableShaderProgram
{
public:
    GLSLProgram() : UnavailableShaderProgram(VSHADERSYNTAX_GLSL) {}
};
} // namespace

VShaderProgramBaseClass* NewShaderProgramOfClass(int syntax)
{
    switch (syntax)
    {
    case VSHADERSYNTAX_NV_VP10: return new NVVertexProgram;
    case VSHADERSYNTAX_NV_VP11: return new NVVertexProgram11;
    case VSHADERSYNTAX_EXT_VS: return new EXTVertexShaderProgram;
    case VSHADERSYNTAX_NV_RC: return new NVCombinerProgram;
    case VSHADERSYNTAX_NV_RC2: return new NVCombiner2Program;
    case VSHADERSYNTAX_NV_TS: return new NVTextureShaderProgram;
    case VSHADERSYNTAX_ATI_FS: return new ATIFragmentShaderProgram;
    case VSHADERSYNTAX_GLSL: return new GLSLProgram;
    default: return nullptr;
    }
}

void ResetShaderProgramClassState(int syntax)
{
    switch (syntax)
    {
    case VSHADERSYNTAX_NV_VP10: ResetNVVertexProgramCache(); break;
    case VSHADERSYNTAX_EXT_VS: ResetVertexShaderEXTForRegistryStart(); break;
    case VSHADERSYNTAX_NV_RC: ResetNVCombinerCache(); break;
    default: break;
    }
}

CombinerSetup_t* GetCombinerSetup(const Shader_t* pass)
{
    if (!pass)
        return nullptr;
    auto* program = dynamic_cast<NVCombinerProgram*>(pass->m_spCombinerProgram.Get());
    return program ? &program->GetSetup() : nullptr;
}

GF3PixelShaderSetup_t* GetGF3PixelShaderSetup(const Shader_t* pass)
{
    if (!pass)
        return nullptr;
    auto* program = dynamic_cast<NVTextureShaderProgram*>(pass->m_spTextureShaderProgram.Get());
    return program ? &program->GetSetup() : nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Shared by the back-ends

const char* GetShaderProgramLastError()
{
    return ShaderProgramLastError.IsEmpty() ? nullptr : ShaderProgramLastError.AsChar();
}

bool TakeGLErrorIntoLastError()
{
    const char* text = GetGLErrorString();
    if (!text)
        return false;
    ShaderProgramLastError = text;
    return true;
}

bool PassTracksLight(const Shader_t* pass)
{
    const int mode = pass->m_cLightMode;
    return mode == 1 || mode == 2 || mode == 4;
}

void EyeSpaceLightPosition(const Shader_t* pass, float out[4])
{
    const float* e = g_CoreView.fEyeMatrix;
    const float* p = pass->m_TrackedLightPos;
    out[0] = e[0] * p[0] + e[4] * p[1] + e[8] * p[2] + e[12];
    out[1] = e[1] * p[0] + e[5] * p[1] + e[9] * p[2] + e[13];
    out[2] = e[2] * p[0] + e[6] * p[1] + e[10] * p[2] + e[14];
    out[3] = p[3];
}

void LightGridColorsToFloats(const VVertex3f colors[6], float out[18])
{
    for (int i = 0; i < 6; ++i)
    {
        out[3 * i] = colors[i].x;
        out[3 * i + 1] = colors[i].y;
        out[3 * i + 2] = colors[i].z;
    }
}
