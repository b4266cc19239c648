// Serves effect creation (compiling ATI_fragment_shader programs) and the application of shader
// passes (binding them with their constants).
#include <pipeline/qelcoreatifragmentshader.hpp>
#include <pipeline/qelcoreprogramclasses.hpp>
#include <pipeline/qelcorevertexshaderext.hpp>
#include <renderer/qelcoreopengl.hpp>

#include <kesto/vshaderstruct.hpp>

// Keeps the GL state of ATI fragment shaders behind a small cache, so that enabling, disabling and
// binding reach GL only when something changes. Compile generates a handle, binds it and has
// CompileFragmentLanguage issue its calls between glBeginFragmentShaderATI and
// glEndFragmentShaderATI; the functions handed out by GetStateFunctions later switch that handle
// on and off. Both paths share the cache, so code that changes this state directly must call
// InvalidateFragmentShaderATICache, or needed GL calls are skipped.
constinit FragmentShaderATICache_t g_FragmentShaderATICache = {};

namespace
{
void EnableFragmentShadersATI()
{
    if (g_FragmentShaderATICache.iEnabled == 1)
        return;
    g_GL.Enable(GL_FRAGMENT_SHADER_ATI);
    g_FragmentShaderATICache.iEnabled = 1;
}

void DisableFragmentShadersATI()
{
    if (g_FragmentShaderATICache.iEnabled == 0)
        return;
    g_GL.Disable(GL_FRAGMENT_SHADER_ATI);
    g_FragmentShaderATICache.iEnabled = 0;
}

void BindFragmentShader(uint32_t id)
{
    if (g_FragmentShaderATICache.iBound == int64_t(id))
        return;
    CallGLProc<PFNGLBINDFRAGMENTSHADERATIPROC>(g_GL.glBindFragmentShaderATI, GLuint(id));
    g_FragmentShaderATICache.iBound = int64_t(id);
}
} // namespace

void ResetFragmentShaderATIForRegistryStart()
{
    // Zeroes mean disabled with shader 0 bound, which is the state of a new GL context.
    g_FragmentShaderATICache = {};
}

void InvalidateFragmentShaderATICache()
{
    // 2 equals neither 0 nor 1, so the next enable or disable reaches GL, whichever of the two it
    // is.
    g_FragmentShaderATICache.iEnabled = 2;
    // No uint32_t id equals -1 in the 64-bit iBound, so the next bind is sent even when it binds
    // 0.
    g_FragmentShaderATICache.iBound = -1;
}

// ---------------------------------------------------------------------------------------------------
// The program class

bool ATIFragmentShaderProgram::PreCompile(const void* source, int length, const char*& textOut,
                                          int& lengthOut, int customFlags)
{
    (void)textOut;
    (void)lengthOut;
    (void)customFlags;
    m_iChecksum = Helper_GetUniqueChecksum(static_cast<const char*>(source), length);
    return true;
}

bool ATIFragmentShaderProgram::Compile(const void* text, int length, int customFlags)
{
    (void)customFlags;
    ShaderProgramLastError.Reset();
    GetGLErrorString();
    const GLuint id = CallGLProc<PFNGLGENFRAGMENTSHADERSATIPROC>(g_GL.glGenFragmentShadersATI, GLuint(1));
    if (id == 0)
    {
        ShaderProgramLastError = "failed to generate handle";
        return false;
    }
    m_iHandle = id;
    BindFragmentShader(id);
    CallGLProc<PFNGLBEGINFRAGMENTSHADERATIPROC>(g_GL.glBeginFragmentShaderATI);
    bool ok = CompileFragmentLanguage(static_cast<const char*>(text), length);
    // A definition that was begun has to be ended even when the text failed to compile, so ok is
    // passed on only afterwards.
    CallGLProc<PFNGLENDFRAGMENTSHADERATIPROC>(g_GL.glEndFragmentShaderATI);
    DisableFragmentShadersATI();
    return FinishDefinedShader(ok, *this);
}

bool ATIFragmentShaderProgram::FreeHandle()
{
    if (!m_iHandle)
        return false;
    // Makes iBound equal the handle, so the bind of 0 below is not skipped. If iBound kept a
    // deleted id, a new shader given the same number would never be bound.
    BindFragmentShader(m_iHandle);
    CallGLProc<PFNGLDELETEFRAGMENTSHADERATIPROC>(g_GL.glDeleteFragmentShaderATI, GLuint(m_iHandle));
    GetGLErrorString();
    BindFragmentShader(0);
    m_iHandle = 0;
    return GetGLErrorString() == nullptr;
}

void ATIFragmentShaderProgram::GetStateFunctions(VShaderProgramBindFunc_t* bind,
                                                 VShaderProgramBindFunc_t* unbind,
                                                 VShaderProgramResetFunc_t* reset)
{
    *bind = &BindFragmentShaderATI;
    *unbind = &UnbindFragmentShaderATI;
    *reset = &ResetFragmentShaderATI;
}

int ATIFragmentShaderProgram::IsSupported()
{
    return GLExtensions.fragment_shader ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------------
// Bind, unbind and reset

void BindFragmentShaderATI(Shader_t* pass, VShaderProgramBaseClass* program)
{
    EnableFragmentShadersATI();
    BindFragmentShader(static_cast<ATIFragmentShaderProgram*>(program)->GetHandle());
    // A negative count sends nothing. Constant i goes to register GL_CON_0_ATI + i, the one the
    // shader text names const0, const1 and so on.
    const int count = pass->m_iFragmentConstCount < 0 ? 0
                      : pass->m_iFragmentConstCount > SHADER_MAX_FRAGMENT_CONSTANTS
                          ? SHADER_MAX_FRAGMENT_CONSTANTS
                          : pass->m_iFragmentConstCount;
    for (int i = 0; i < count; ++i)
        CallGLProc<PFNGLSETFRAGMENTSHADERCONSTANTATIPROC>(g_GL.glSetFragmentShaderConstantATI,
                                                          GLuint(GL_CON_0_ATI + i), pass->m_FragmentConst[i]);
}

void UnbindFragmentShaderATI(Shader_t* pass, VShaderProgramBaseClass* program)
{
    (void)pass;
    (void)program;
    BindFragmentShader(0);
    DisableFragmentShadersATI();
}

void ResetFragmentShaderATI()
{
    // Unlike the unbind function, this leaves the current shader bound and iBound unchanged.
    DisableFragmentShadersATI();
}
