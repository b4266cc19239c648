// Serves the program registry at renderer start and effect creation: the classes of the syntax
// ids, their state-cache resets, the set-ups a pass's programs hold, and what the back-ends share.
#include <engine/qelapirenderloophelper.hpp>

#include <materials/qelcoreshaderfx.hpp>
#include <materials/qelcoreshaderregistry.hpp>
#include <pipeline/qelcoreatifragmentshader.hpp>
#include <pipeline/qelcoreglslprograms.hpp>
#include <pipeline/qelcorenvprograms.hpp>
#include <pipeline/qelcoreprogramclasses.hpp>
#include <pipeline/qelcorevertexshaderext.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcoreview.hpp>

#include <kesto/vshaderstruct.hpp>
#include <kesto/vvertex.hpp>

#include <cstdlib>
#include <cstring>

// Maps a shader syntax id to its program class, that class's state reset and its set-up, and holds
// helpers the program back-ends share. An unknown id gives null or does nothing, so callers must
// check the program they get, which is new on each call and theirs to own. The back-ends report
// failures through one shared error text, where a newer message replaces the older. The remaining
// helpers hand a pass's constants and tracked light to a back-end through a register-setting
// function, flatten light colours into floats and check number tokens.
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

// The ids for NV_VP11, NV_RC2 and NV_TS have no case here, so calling this for them changes
// nothing.
void ResetShaderProgramClassState(int syntax)
{
    switch (syntax)
    {
    case VSHADERSYNTAX_NV_VP10: ResetNVVertexProgramCache(); break;
    case VSHADERSYNTAX_EXT_VS: ResetVertexShaderEXTForRegistryStart(); break;
    case VSHADERSYNTAX_NV_RC: ResetNVCombinerCache(); break;
    case VSHADERSYNTAX_ATI_FS: ResetFragmentShaderATIForRegistryStart(); break;
    case VSHADERSYNTAX_GLSL: ResetGLSLStateCache(); break;
    default: break;
    }
}

void RunShaderProgramClassSetUp(int syntax)
{
    if (syntax == VSHADERSYNTAX_GLSL)
        InitGLSLExtension();
}

// Null comes back for a null pass, for an empty program slot and for a program of another class,
// since the cast fails on the last two. Otherwise the caller gets the program's setup, not a copy,
// and must not free it.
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
    // The pointer leads into the shared text, so it should be used or copied before another error
    // is stored.
    return ShaderProgramLastError.IsEmpty() ? nullptr : ShaderProgramLastError.AsChar();
}

// Without a pending error the stored text is left alone, so an earlier message can still be there
// after a false result.
bool TakeGLErrorIntoLastError()
{
    const char* text = GetGLErrorString();
    if (!text)
        return false;
    ShaderProgramLastError = text;
    return true;
}

const char* GLObjectShaderProgram::GetLastError()
{
    return GetShaderProgramLastError();
}

// Equality rests on the checksum alone. The cast is unchecked, so the other program must also be a
// GLObjectShaderProgram; null compares as different.
bool GLObjectShaderProgram::IsSameProgram(VShaderProgramBaseClass* other)
{
    return other && m_iChecksum == static_cast<GLObjectShaderProgram*>(other)->m_iChecksum;
}

// The pass must not be null. Light modes 1, 2 and 4 count as tracked; 0 and 3 do not.
bool PassTracksLight(const Shader_t* pass)
{
    const int mode = pass->m_cLightMode;
    return mode == 1 || mode == 2 || mode == 4;
}

// The matrix is stored by columns, with the translation in elements 12 to 14. With no rotation and
// a translation of (0,0,-10), a light at (1,2,3) comes out at (1,2,-7). The fourth component is
// passed on unchanged and does not scale the translation.
void EyeSpaceLightPosition(const Shader_t* pass, float out[4])
{
    const float* e = g_CoreView.fEyeMatrix;
    const float* p = pass->m_TrackedLightPos;
    out[0] = e[0] * p[0] + e[4] * p[1] + e[8] * p[2] + e[12];
    out[1] = e[1] * p[0] + e[5] * p[1] + e[9] * p[2] + e[13];
    out[2] = e[2] * p[0] + e[6] * p[1] + e[10] * p[2] + e[14];
    out[3] = p[3];
}

void SendPassVertexRegisters(const Shader_t* pass, void (*set)(int reg, const float* value))
{
    // The count is held between 0 and the array's limit, so a bad value cannot read past the
    // pass's constants.
    const int count = pass->m_iVertexConstCount < 0                             ? 0
                      : pass->m_iVertexConstCount > SHADER_MAX_VERTEX_CONSTANTS ? SHADER_MAX_VERTEX_CONSTANTS
                                                                                : pass->m_iVertexConstCount;
    // Constants start at register 48, so a count of 3 fills 48 to 50 and stays clear of the
    // light's registers 28 to 30.
    for (int i = 0; i < count; ++i)
        set(48 + i, pass->m_VertexConst[i]);
    if (PassTracksLight(pass))
    {
        set(28, pass->m_TrackedLightPos);
        set(29, pass->m_TrackedLightColor);
        // Register 28 holds the light position as stored in the pass, and 30 the same position
        // moved into eye space, so the eye matrix must be current before this call.
        float eye[4];
        EyeSpaceLightPosition(pass, eye);
        set(30, eye);
    }
}

void LightGridColorsToFloats(const VVertex3f colors[6], float out[18])
{
    // Three floats per colour, without gaps: the y of colour 2 lands in element 7.
    for (int i = 0; i < 6; ++i)
    {
        out[3 * i] = colors[i].x;
        out[3 * i + 1] = colors[i].y;
        out[3 * i + 2] = colors[i].z;
    }
}

// A decimal number as a whole token: optional sign, digits with an optional point (at least one
// digit), optional exponent.
bool ReadsAsDecimalNumber(const char* token, size_t length, float& value)
{
    // The scan decides before strtof is called, because strtof would also take hexadecimal, "inf"
    // and "nan" or stop early at trailing text. The value is written only on success.
    size_t i = 0;
    if (i < length && (token[i] == '+' || token[i] == '-'))
        ++i;
    size_t digits = 0;
    while (i < length && token[i] >= '0' && token[i] <= '9')
        ++i, ++digits;
    if (i < length && token[i] == '.')
    {
        ++i;
        while (i < length && token[i] >= '0' && token[i] <= '9')
            ++i, ++digits;
    }
    // Digits on both sides of the point are counted together, so "5." and ".5" pass while "." and
    // "+" fail.
    if (digits == 0)
        return false;
    if (i < length && (token[i] == 'e' || token[i] == 'E'))
    {
        size_t j = i + 1;
        if (j < length && (token[j] == '+' || token[j] == '-'))
            ++j;
        size_t exponentDigits = 0;
        while (j < length && token[j] >= '0' && token[j] <= '9')
            ++j, ++exponentDigits;
        // An exponent mark needs at least one digit after it, so "1e" and "1e+" are refused.
        if (exponentDigits == 0)
            return false;
        i = j;
    }
    // Leftover characters make the token something other than a number: "1.5x" stops at index 3 of
    // 4.
    if (i != length)
        return false;
    // The token is given by its length and need not end in a zero byte, which strtof requires, so
    // it is converted from a terminated copy.
    char buffer[64];
    const size_t copy = length < sizeof(buffer) - 1 ? length : sizeof(buffer) - 1;
    std::memcpy(buffer, token, copy);
    buffer[copy] = '\0';
    value = std::strtof(buffer, nullptr);
    return true;
}
