// Serves effect creation (compiling EXT_vertex_shader programs) and the application of shader
// passes (binding them, their constants and the per-scene values).
#include <engine/qelapicamera.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirendercontext.hpp>
#include <engine/qelapirenderloophelper.hpp>
#include <engine/qelapitimer.hpp>

#include <pipeline/qelcoreatifragmentshader.hpp>
#include <pipeline/qelcoreprogramclasses.hpp>
#include <pipeline/qelcorevertexshaderext.hpp>
#include <renderer/qelcoredynlightshaders.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcoreview.hpp>

#include <kesto/vshaderstruct.hpp>

#include <cstring>

// Creates, binds and feeds EXT_vertex_shader programs, and keeps a cache of the enable and binding
// state so that repeated GL calls are dropped. Compile defines a shader through
// CompileVertexLanguage, which creates shared invariants as programs name them. The values of
// those symbols arrive later: per frame from UpdateVertexShaderEXTPerFrame, per pass from
// BindVertexShaderEXT. An id of 0 means that no symbol exists yet, and uploads for most such
// symbols are skipped. Other code that changes this GL state must call ResetEXTAndATIStateCaches,
// or the cache no longer tells the truth.
constinit VertexShaderEXTCache_t g_VertexShaderEXTCache = {};
constinit VertexShaderEXTInvariants_t g_VertexShaderEXTInvariants = {};

namespace
{
void EnableVertexShadersEXT()
{
    if (g_VertexShaderEXTCache.iEnabled == 1)
        return;
    g_GL.Enable(GL_VERTEX_SHADER_EXT);
    g_VertexShaderEXTCache.iEnabled = 1;
}

void DisableVertexShadersEXT()
{
    if (g_VertexShaderEXTCache.iEnabled == 0)
        return;
    g_GL.Disable(GL_VERTEX_SHADER_EXT);
    g_VertexShaderEXTCache.iEnabled = 0;
}

// The cached value is wider than an id, so the -1 for "unknown" differs from all ids and the next
// bind reaches GL.
void BindVertexShader(uint32_t id)
{
    if (g_VertexShaderEXTCache.iBound == int64_t(id))
        return;
    CallGLProc<PFNGLBINDVERTEXSHADEREXTPROC>(g_GL.glBindVertexShaderEXT, GLuint(id));
    g_VertexShaderEXTCache.iBound = int64_t(id);
}

// GL reads as many floats as the symbol's type needs: one for a scalar, four for a vector, sixteen
// for a matrix.
void SetInvariant(uint32_t id, const float* value)
{
    CallGLProc<PFNGLSETINVARIANTEXTPROC>(g_GL.glSetInvariantEXT, GLuint(id), GLenum(GL_FLOAT),
                                         static_cast<const void*>(value));
}

void SetGlobalElement(int element, float x, float y, float z, float w)
{
    const float value[4] = {x, y, z, w};
    SetInvariant(GetVertexShaderGlobalArray() + uint32_t(element), value);
}
} // namespace

// Forgets the ids without deleting any symbols; they are generated anew on the next request. A
// zeroed cache means disabled with shader 0 bound, the state of a new GL context.
void ResetVertexShaderEXTForRegistryStart()
{
    g_VertexShaderEXTCache = {};
    g_VertexShaderEXTInvariants = {};
}

void ResetEXTAndATIStateCaches()
{
    // 2 is neither on nor off, so the next enable or disable goes through to GL.
    g_VertexShaderEXTCache.iEnabled = 2;
    g_VertexShaderEXTCache.iBound = -1;
    InvalidateFragmentShaderATICache();
}

// Creates the array on the first call. The returned id is element 0, and the others follow it in
// sequence, so element n is this id plus n.
uint32_t GetVertexShaderGlobalArray()
{
    uint32_t& array = g_VertexShaderEXTInvariants.iGlobalArray;
    if (!array)
        array = CallGLProc<PFNGLGENSYMBOLSEXTPROC>(g_GL.glGenSymbolsEXT, GLenum(GL_VECTOR_EXT),
                                                   GLenum(GL_INVARIANT_EXT), GLenum(GL_FULL_RANGE_EXT),
                                                   GLuint(VERTEXSHADER_GLOBAL_ARRAY_SIZE));
    return array;
}

// The slot has to be a field of g_VertexShaderEXTInvariants, since its nonzero value is what makes
// the upload code send data. The data type matters only on the call that creates the symbol.
uint32_t GetVertexShaderSharedInvariant(uint32_t& slot, unsigned int dataType)
{
    if (!slot)
        slot = CallGLProc<PFNGLGENSYMBOLSEXTPROC>(g_GL.glGenSymbolsEXT, GLenum(dataType),
                                                  GLenum(GL_INVARIANT_EXT), GLenum(GL_FULL_RANGE_EXT),
                                                  GLuint(1));
    return slot;
}

// ---------------------------------------------------------------------------------------------------
// The program class

bool EXTVertexShaderProgram::PreCompile(const void* source, int length, const char*& textOut, int& lengthOut,
                                        int customFlags)
{
    (void)textOut;
    (void)lengthOut;
    (void)customFlags;
    m_iChecksum = Helper_GetUniqueChecksum(static_cast<const char*>(source), length);
    return true;
}

bool EXTVertexShaderProgram::Compile(const void* text, int length, int customFlags)
{
    (void)customFlags;
    ShaderProgramLastError.Reset();
    const char* program = static_cast<const char*>(text);
    if (program && length < 0)
        length = int(std::strlen(program));
    if (!program || length < 1)
    {
        ShaderProgramLastError = "no source specified";
        return false;
    }
    // Reads out an error left by earlier GL calls, so that it is not blamed on this compile.
    GetGLErrorString();
    const GLuint id = CallGLProc<PFNGLGENVERTEXSHADERSEXTPROC>(g_GL.glGenVertexShadersEXT, GLuint(1));
    if (id == 0)
    {
        ShaderProgramLastError = "failed to generate handle";
        return false;
    }
    // Stored before compiling because FinishDefinedShader frees a failed shader through this
    // handle.
    m_iHandle = id;
    // glBeginVertexShaderEXT defines whichever shader is bound, so the bind has to come first.
    BindVertexShader(id);
    CallGLProc<PFNGLBEGINVERTEXSHADEREXTPROC>(g_GL.glBeginVertexShaderEXT);
    bool ok = CompileVertexLanguage(program, length);
    // Runs after a failed compile too: GL has to leave the definition before the handle can be
    // deleted.
    CallGLProc<PFNGLENDVERTEXSHADEREXTPROC>(g_GL.glEndVertexShaderEXT);
    DisableVertexShadersEXT();
    return FinishDefinedShader(ok, *this);
}

// Returns false when there is no handle. An error from the deletion is read and dropped, so the
// result reflects only the final bind.
bool EXTVertexShaderProgram::FreeHandle()
{
    if (!m_iHandle)
        return false;
    BindVertexShader(m_iHandle);
    CallGLProc<PFNGLDELETEVERTEXSHADEREXTPROC>(g_GL.glDeleteVertexShaderEXT, GLuint(m_iHandle));
    GetGLErrorString();
    // Takes the deleted id out of the cache. GL may hand out the number again, and
    // BindVertexShader would then skip binding the new shader.
    BindVertexShader(0);
    m_iHandle = 0;
    return GetGLErrorString() == nullptr;
}

void EXTVertexShaderProgram::GetStateFunctions(VShaderProgramBindFunc_t* bind,
                                               VShaderProgramBindFunc_t* unbind,
                                               VShaderProgramResetFunc_t* reset)
{
    *bind = &BindVertexShaderEXT;
    *unbind = &UnbindVertexShaderEXT;
    *reset = &ResetVertexShaderEXT;
}

int EXTVertexShaderProgram::IsSupported()
{
    return GLExtensions.vertex_shader ? 1 : 0;
}

bool EXTVertexShaderProgram::TrackLightGridInfo(Shader_t* shader, const VVertex3f colors[6])
{
    (void)shader;
    float values[18];
    LightGridColorsToFloats(colors, values);
    UploadLightGridColorsEXT(values);
    return true;
}

void EXTVertexShaderProgram::GetSetConstFunctionPointers(VShaderProgramConstFunc_t* vertexSetter,
                                                         VShaderProgramConstFunc_t* fragmentSetter)
{
    *vertexSetter = &SetVertexConstantEXT;
    *fragmentSetter = nullptr;
}

void EXTVertexShaderProgram::GetPerFrameUpdateFunc(VShaderProgramResetFunc_t* perFrame)
{
    *perFrame = &UpdateVertexShaderEXTPerFrame;
}

// ---------------------------------------------------------------------------------------------------
// Bind, unbind, reset, constants and per-scene values

void BindVertexShaderEXT(Shader_t* pass, VShaderProgramBaseClass* program)
{
    EnableVertexShadersEXT();
    BindVertexShader(static_cast<EXTVertexShaderProgram*>(program)->GetHandle());
    if (pass->m_bVPLightGrid)
        UploadLightGridColorsEXT(TrackedLightGridColors);
    // Only once the global array exists: SetVertexConstantEXT would create it.
    if (g_VertexShaderEXTInvariants.iGlobalArray)
        SendPassVertexRegisters(pass, &SetVertexConstantEXT);
    // The symbol exists once a compiled program has used "lightIntensity"; its value is the fourth
    // component of the pass's tracked light colour.
    if (const uint32_t intensity = g_VertexShaderEXTInvariants.iLightIntensity)
        SetInvariant(intensity, &pass->m_TrackedLightColor[3]);
}

void UnbindVertexShaderEXT(Shader_t* pass, VShaderProgramBaseClass* program)
{
    (void)pass;
    (void)program;
    BindVertexShader(0);
    DisableVertexShadersEXT();
}

// Switches vertex shaders off but leaves the binding alone, which the cache still describes.
void ResetVertexShaderEXT()
{
    DisableVertexShadersEXT();
}

// Out-of-range registers and null values are ignored, as an id past the array would belong to
// another symbol. The value must hold four floats.
void SetVertexConstantEXT(int reg, const float* value)
{
    if (reg < 0 || reg >= VERTEXSHADER_GLOBAL_ARRAY_SIZE || !value)
        return;
    SetInvariant(GetVertexShaderGlobalArray() + uint32_t(reg), value);
}

// Expects 18 floats, three for each of six colours. Colour 2 is read from places 6 to 8 and goes
// to element 34 with w set to 1; elements 32 to 37 are taken up this way.
void UploadLightGridColorsEXT(const float* colors)
{
    for (int i = 0; i < 6; ++i)
        SetGlobalElement(32 + i, colors[3 * i], colors[3 * i + 1], colors[3 * i + 2], 1.0f);
}

void UpdateVertexShaderEXTPerFrame()
{
    QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    // Other contexts upload nothing, so the shared values stay those of the main context.
    if (!context || context != QelRenderContext_cl::GetMainRenderContext())
        return;
    const QelContextCamera_cl* camera = context->GetCamera();
    // Makes sure that the array exists, which is what lets BindVertexShaderEXT send the registers
    // of a pass from then on.
    GetVertexShaderGlobalArray();
    const VertexShaderEXTInvariants_t& shared = g_VertexShaderEXTInvariants;
    if (shared.iIEM && camera)
    {
        QelMatrix4x4_cl inverse;
        camera->GetInverseEyeMatrix(inverse);
        SetInvariant(shared.iIEM, inverse.GetFloatPtr());
    }
    if (shared.iWM)
        SetInvariant(shared.iWM, g_CoreView.fEyeMatrix);
    if (shared.iPJ)
        SetInvariant(shared.iPJ, context->GetProjectionMatrixPtr());
    if (camera)
    {
        const QelVector_cl& position = camera->GetPosition();
        SetGlobalElement(24, position.x, position.y, position.z, 1.0f);
    }
    // Element 24 holds the camera position, element 25 the time and the time difference.
    SetGlobalElement(25, Quelta::Timer.GetTime(), Quelta::Timer.GetTimeDifference(), 0.0f, 0.0f);
    if (shared.iAttenuationBias)
        SetInvariant(shared.iAttenuationBias, &g_fStoredAttenuationBias);
}
