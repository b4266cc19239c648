// Serves every OpenGL call of the engine: the dispatch table, the error check, the wrappers that
// are more than one call, and the extension detection with its entry points.
#include <renderer/qelcoreopengl.hpp>

#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <kesto/kgl.hpp>

#include <GL/glu.h>

#include <cstdio>
#include <cstring>

// ---------------------------------------------------------------------------------------------------
// The dispatch table

namespace
{
// Fills the table by position, so the three function lists have to expand in the order of the
// members of QelGLDispatch_t. Core functions are linked directly; the others start as null until a
// loader finds them.
constexpr QelGLDispatch_t MakeDefaultDispatch()
{
    return QelGLDispatch_t{
#define QEL_GL_BIND_CORE(ret, name, params, args) &gl##name,
#define QEL_GL_BIND_NULL(ret, name, params, args) nullptr,
#define QEL_GL_BIND_UNTYPED(name) nullptr,
        QEL_GL_CORE_FUNCTIONS(QEL_GL_BIND_CORE) QEL_GL_EXTENSION_FUNCTIONS(QEL_GL_BIND_NULL)
            QEL_GL_UNTYPED_FUNCTIONS(QEL_GL_BIND_UNTYPED)
#undef QEL_GL_BIND_CORE
#undef QEL_GL_BIND_NULL
#undef QEL_GL_BIND_UNTYPED
    };
}

// Constant copy of the start state, which DetectGLExtensions uses to reset the live table.
constinit const QelGLDispatch_t g_DefaultGLDispatch = MakeDefaultDispatch();
} // namespace

// The live table that calls go through. Extension slots may be null, so test the slot or its
// extension flag before calling.
constinit QelGLDispatch_t g_GL = MakeDefaultDispatch();

const QelGLDispatch_t& GetDefaultGLDispatch()
{
    return g_DefaultGLDispatch;
}

// Until detection has run, the flags are zero and the wrappers that test them do nothing.
constinit GLExtensions_t GLExtensions = {};
// Stays 0 until QueryTextureUnitCount runs, which LoadDetectedEntryPoints does only when
// multitexture was found.
constinit int g_iGLTextureUnitCount = 0;
// DetectGLExtensions reads this to decide on stencil wrapping, so it has to be set before
// detection.
constinit int g_iGLStencilBits = 0;

// ---------------------------------------------------------------------------------------------------
// The error check

namespace
{
constinit GLErrorBoxHook_t g_pErrorBoxHook = nullptr;

// GLU returns null for a code it doesn't know, and a null string must not reach the %s of the
// message.
const char* ErrorText(GLenum error)
{
    const GLubyte* text = gluErrorString(error);
    return text ? reinterpret_cast<const char*>(text) : "unknown error";
}
} // namespace

// Returns the previous hook so that a caller can put it back; null brings back the system's
// message box.
GLErrorBoxHook_t SetGLErrorBoxHook(GLErrorBoxHook_t hook)
{
    GLErrorBoxHook_t previous = g_pErrorBoxHook;
    g_pErrorBoxHook = hook;
    return previous;
}

// glGetError also clears the error it returns, so each failure is reported once, at the first
// check after it. The error may therefore stem from an earlier, unchecked call than the line
// named.
void CheckGLError(int line, const char* file)
{
    const GLenum error = g_GL.GetError();
    if (error == GL_NO_ERROR)
        return;
    char message[512];
    std::snprintf(message, sizeof(message), "OpenGL error code detected: \n%s\n\nFile: %s\nLine: %i\n",
                  ErrorText(error), file ? file : "", line);
    // Large enough for a full message: at most 511 characters plus the 21 of the added line make
    // 532, with room for the terminator.
    char boxText[560];
    std::snprintf(boxText, sizeof(boxText), "%s\nClick Retry for int3", message);
    const int answer =
        g_pErrorBoxHook ? g_pErrorBoxHook(boxText) : KGLAskAbortRetryIgnore(boxText, "OpenGL Error");
    if (answer == KGL_BOX_IGNORE)
        return;
    if (answer == KGL_BOX_RETRY)
    {
        // The trap only means something to a debugger; without one Retry continues as Ignore.
        if (KGLIsDebuggerAttached())
            KestoBreak();
        return;
    }
    // Abort, like any answer other than Ignore and Retry, ends here.
    Quelta::Error.FatalError(QEL_ERROR_TEXT, static_cast<const char*>(message));
}

// Null means no error. Reading the error clears it, so a CheckGLError right afterwards will not
// report it again.
const char* GetGLErrorString()
{
    const GLenum error = g_GL.GetError();
    return error == GL_NO_ERROR ? nullptr : ErrorText(error);
}

// ---------------------------------------------------------------------------------------------------
// Stencil, lights, shadow comparison, vertical sync

void SetStencilOp(int fail, int depthFail, int depthPass)
{
    if (!GLExtensions.stencil_wrap)
    {
        // Operations 7 and 8 are the wrapping forms, which need the extension. Without it they
        // become 4 and 5, so a request of (1, 7, 8) is sent as (1, 4, 5).
        auto fallBack = [](int op) { return op == 7 ? 4 : op == 8 ? 5 : op; };
        fail = fallBack(fail);
        depthFail = fallBack(depthFail);
        depthPass = fallBack(depthPass);
    }
    // The three operations have to translate before OpenGL is called; if one of them has no table
    // entry, the previous stencil operations stay in force.
    GLenum f, df, dp;
    if (!GLTableValue(g_GLStencilOp, unsigned(fail), f) ||
        !GLTableValue(g_GLStencilOp, unsigned(depthFail), df) ||
        !GLTableValue(g_GLStencilOp, unsigned(depthPass), dp))
        return;
    g_GL.StencilOp(f, df, dp);
    QEL_GL_CHECK();
}

// The specular part is then added after texturing, so highlights are not darkened by the texture.
// Without the extension the call has no effect.
void EnableSeparateSpecularColor()
{
    if (!GLExtensions.separate_specular_color)
        return;
    g_GL.LightModeli(GL_LIGHT_MODEL_COLOR_CONTROL_EXT, GL_SEPARATE_SPECULAR_COLOR_EXT);
    QEL_GL_CHECK();
}

void DisableSeparateSpecularColor()
{
    if (!GLExtensions.separate_specular_color)
        return;
    g_GL.LightModeli(GL_LIGHT_MODEL_COLOR_CONTROL_EXT, GL_SINGLE_COLOR_EXT);
    QEL_GL_CHECK();
}

void SetLightModelAmbient(uint32_t color)
{
    // This is 1/255: a channel of 255 becomes 1.0 and 128 about 0.5. Red is in the lowest byte,
    // the order in which SetModelAmbientColor packs it.
    const float scale = 0.003921569f;
    const float ambient[4] = {float(color & 0xFF) * scale, float((color >> 8) & 0xFF) * scale,
                              float((color >> 16) & 0xFF) * scale, 1.0f};
    g_GL.LightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    QEL_GL_CHECK();
}

// Ambient, diffuse and emission must each point to four floats; specular alone may be null.
void SetMaterial(const float* ambient, const float* diffuse, const float* specular, float shininess,
                 const float* emission)
{
    g_GL.Materialfv(GL_FRONT_AND_BACK, GL_AMBIENT, ambient);
    g_GL.Materialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuse);
    g_GL.Materialfv(GL_FRONT_AND_BACK, GL_EMISSION, emission);
    if (specular)
    {
        g_GL.Materialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
        g_GL.Materialf(GL_FRONT_AND_BACK, GL_SHININESS, shininess);
    }
    else
    {
        // Black replaces the last material's highlight. The shininess can stay as it was, since it
        // has no effect on a black specular colour.
        const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        g_GL.Materialfv(GL_FRONT_AND_BACK, GL_SPECULAR, black);
    }
    QEL_GL_CHECK();
}

// OpenGL transforms position and spot direction by the modelview matrix current at the call, so
// the matrix that fits their space has to be loaded beforehand. The range is checked but not
// passed on; falloff comes from the three attenuation factors.
void SetGLLight(int n, int lightType, const float* position, const float* diffuse, const float* specular,
                float constantAttenuation, float linearAttenuation, float quadraticAttenuation,
                const float* spotDirection, float spotExponent, float spotCutoff, float range)
{
    VASSERT_TEXT(range >= 0.f, "range>=0.f");
    VASSERT(n >= 0 && n < 8);
    if (n < 0 || n >= 8)
        return;
    const GLenum light = GLenum(GL_LIGHT0 + n);
    g_GL.Enable(light);
    g_GL.Lightfv(light, GL_POSITION, position);
    g_GL.Lightfv(light, GL_DIFFUSE, diffuse);
    g_GL.Lightf(light, GL_CONSTANT_ATTENUATION, constantAttenuation);
    g_GL.Lightf(light, GL_LINEAR_ATTENUATION, linearAttenuation);
    g_GL.Lightf(light, GL_QUADRATIC_ATTENUATION, quadraticAttenuation);
    const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    // Written even without a specular colour, because the light would otherwise keep the one from
    // its previous use.
    g_GL.Lightfv(light, GL_SPECULAR, specular ? specular : black);
    // Only type 5 writes the spot values. Other types rely on DisableGLLight having reset them, so
    // a slot that held a spot has to pass through it before it is reused.
    if (lightType == 5)
    {
        g_GL.Lightfv(light, GL_SPOT_DIRECTION, spotDirection);
        g_GL.Lightf(light, GL_SPOT_EXPONENT, spotExponent);
        g_GL.Lightf(light, GL_SPOT_CUTOFF, spotCutoff);
    }
    QEL_GL_CHECK();
}

void DisableGLLight(int n)
{
    VASSERT(n >= 0 && n < 8);
    if (n < 0 || n >= 8)
        return;
    const GLenum light = GLenum(GL_LIGHT0 + n);
    // Exponent 0 and cutoff 180 are OpenGL's defaults for a light that shines in all directions,
    // so the next user of the slot doesn't inherit a cone.
    g_GL.Lightf(light, GL_SPOT_EXPONENT, 0.0f);
    g_GL.Lightf(light, GL_SPOT_CUTOFF, 180.0f);
    g_GL.Disable(light);
    QEL_GL_CHECK();
}

// Changes the texture bound to the active unit, not a global mode, so the shadow texture has to be
// bound first.
void SetShadowCompareMode(bool on)
{
    if (!GLExtensions.shadow)
        return;
    if (on)
    {
        g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE_ARB, GL_COMPARE_R_TO_TEXTURE_ARB);
        // Intensity puts the comparison result in all four channels, so the alpha can be used as
        // well as the colour.
        g_GL.TexParameteri(GL_TEXTURE_2D, GL_DEPTH_TEXTURE_MODE_ARB, GL_INTENSITY);
    }
    else
        g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE_ARB, GL_NONE);
    QEL_GL_CHECK();
}

void SetShadowCompareFunc(int compare)
{
    if (!GLExtensions.shadow)
        return;
    // Value 4 selects less-or-equal; any other value gives greater-or-equal, so there is no error
    // for an unexpected one.
    g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC_ARB, compare == 4 ? GL_LEQUAL : GL_GEQUAL);
    QEL_GL_CHECK();
}

// An interval of 1 waits for one vertical blank per buffer swap, 0 swaps at once. Without the
// extension the driver's setting stays.
void SetSwapInterval(bool on)
{
    if (!GLExtensions.swap_control || !g_GL.wglSwapIntervalEXT)
        return;
    g_GL.wglSwapIntervalEXT(on ? 1 : 0);
}

void LogOpenGLInit()
{
    Quelta::Error.SystemMessage("Initializing OpenGL rendering subsystem");
}

void InitGLExtensions()
{
    DetectGLExtensions();
    QEL_GL_CHECK();
}

// ---------------------------------------------------------------------------------------------------
// Extensions and entry points

bool IsExtensionSupported(const char* name, const char* extensions)
{
    // A null list means asking the driver. An empty string is a real list without extensions, and
    // the two must not be confused.
    if (!extensions)
        extensions = GLGetExtensionsString();
    const size_t nameLength = name ? std::strlen(name) : 0;
    if (extensions && nameLength > 0)
    {
        const char* position = extensions;
        const char* end = extensions + std::strlen(extensions);
        while (position < end)
        {
            const size_t length = std::strcspn(position, " ");
            // Compares whole words, as a plain substring search would find
            // GL_NV_register_combiners (24 characters) inside GL_NV_register_combiners2 (25).
            if (length == nameLength && std::strncmp(position, name, length) == 0)
            {
                Quelta::Error.SystemMessage("Found Extension %s", name);
                return true;
            }
            // Steps over the word and its space. Two spaces in a row give a word of length 0,
            // which can't match because the name isn't empty.
            position += length + 1;
        }
    }
    Quelta::Error.SystemMessage("Extension %s not available", name ? name : "");
    return false;
}

namespace
{
// Replaces the system's lookup when set; SetGLProcLookup has to be called before detection for it
// to take effect there.
constinit GLProcLookup_t g_pProcLookup = nullptr;

void* LookUp(const char* name)
{
    return g_pProcLookup ? g_pProcLookup(name) : KGLGetProcAddress(name);
}

// A failed lookup stores null, overwriting an earlier pointer, so the slot afterwards shows
// whether the function exists.
template <class F>
void LoadTyped(F& slot, const char* name)
{
    slot = reinterpret_cast<F>(LookUp(name));
}

// NV_occlusion_query's entry points over ARB_occlusion_query: the query names and the pixel-count
// results are the same, GL_PIXEL_COUNT_NV and GL_PIXEL_COUNT_AVAILABLE_NV equal
// GL_QUERY_RESULT_ARB and GL_QUERY_RESULT_AVAILABLE_ARB.
PFNGLGENQUERIESARBPROC g_pGenQueries = nullptr;
PFNGLDELETEQUERIESARBPROC g_pDeleteQueries = nullptr;
PFNGLBEGINQUERYARBPROC g_pBeginQuery = nullptr;
PFNGLENDQUERYARBPROC g_pEndQuery = nullptr;
PFNGLGETQUERYOBJECTIVARBPROC g_pGetQueryObjectiv = nullptr;
PFNGLGETQUERYOBJECTUIVARBPROC g_pGetQueryObjectuiv = nullptr;

void GLAPIENTRY GenOcclusionQueries(GLsizei n, GLuint* ids)
{
    g_pGenQueries(n, ids);
}
void GLAPIENTRY DeleteOcclusionQueries(GLsizei n, const GLuint* ids)
{
    g_pDeleteQueries(n, ids);
}
void GLAPIENTRY BeginOcclusionQuery(GLuint id)
{
    // The NV call has no target parameter, so the wrapper supplies the one that counts samples
    // passing the depth test.
    g_pBeginQuery(GL_SAMPLES_PASSED_ARB, id);
}
void GLAPIENTRY EndOcclusionQuery()
{
    // The ARB form ends the active query of a target rather than a named one.
    g_pEndQuery(GL_SAMPLES_PASSED_ARB);
}
void GLAPIENTRY GetOcclusionQueryiv(GLuint id, GLenum pname, GLint* params)
{
    g_pGetQueryObjectiv(id, pname, params);
}
void GLAPIENTRY GetOcclusionQueryuiv(GLuint id, GLenum pname, GLuint* params)
{
    g_pGetQueryObjectuiv(id, pname, params);
}
} // namespace

// Hands back the previous lookup so that the caller can restore it.
GLProcLookup_t SetGLProcLookup(GLProcLookup_t lookup)
{
    GLProcLookup_t previous = g_pProcLookup;
    g_pProcLookup = lookup;
    return previous;
}

// One token serves as both the table member and the string looked up, so list entries have to be
// spelled exactly as the driver exports them. The pointer is stored in a generic type and has to
// be cast to the real signature before a call.
#define QEL_GL_LOAD_UNTYPED(name) g_GL.name = reinterpret_cast<QelGLProc_t>(LookUp(#name));

// Like the other loaders, this needs a current context: on Windows extension functions can be
// looked up only while one is current.
void LoadMultitextureEntryPoints()
{
    LoadTyped(g_GL.ActiveTextureARB, "glActiveTextureARB");
    LoadTyped(g_GL.ClientActiveTextureARB, "glClientActiveTextureARB");
    LoadTyped(g_GL.MultiTexCoord2fvARB, "glMultiTexCoord2fvARB");
    LoadTyped(g_GL.MultiTexCoord3fvARB, "glMultiTexCoord3fvARB");
    LoadTyped(g_GL.MultiTexCoord4fvARB, "glMultiTexCoord4fvARB");
}

void LoadBufferObjectEntryPoints()
{
    LoadTyped(g_GL.BindBufferARB, "glBindBufferARB");
    LoadTyped(g_GL.GenBuffersARB, "glGenBuffersARB");
    LoadTyped(g_GL.DeleteBuffersARB, "glDeleteBuffersARB");
    LoadTyped(g_GL.IsBufferARB, "glIsBufferARB");
    LoadTyped(g_GL.BufferDataARB, "glBufferDataARB");
    LoadTyped(g_GL.BufferSubDataARB, "glBufferSubDataARB");
    LoadTyped(g_GL.GetBufferSubDataARB, "glGetBufferSubDataARB");
    LoadTyped(g_GL.MapBufferARB, "glMapBufferARB");
    LoadTyped(g_GL.UnmapBufferARB, "glUnmapBufferARB");
    LoadTyped(g_GL.GetBufferParameterivARB, "glGetBufferParameterivARB");
    LoadTyped(g_GL.GetBufferPointervARB, "glGetBufferPointervARB");
}

void LoadVertexProgramNVEntryPoints()
{
    QEL_GL_VERTEX_PROGRAM_NV_FUNCTIONS(QEL_GL_LOAD_UNTYPED)
}

void LoadRegisterCombinersEntryPoints()
{
    QEL_GL_REGISTER_COMBINERS_FUNCTIONS(QEL_GL_LOAD_UNTYPED)
}

void LoadRegisterCombiners2EntryPoints()
{
    QEL_GL_REGISTER_COMBINERS2_FUNCTIONS(QEL_GL_LOAD_UNTYPED)
}

void LoadFenceEntryPoints()
{
    QEL_GL_FENCE_FUNCTIONS(QEL_GL_LOAD_UNTYPED)
}

void LoadTextureCompressionEntryPoints()
{
    // Loaded when S3TC was found, not for the general compression extension alone.
    LoadTyped(g_GL.CompressedTexImage2DARB, "glCompressedTexImage2DARB");
    LoadTyped(g_GL.GetCompressedTexImageARB, "glGetCompressedTexImageARB");
}

void LoadPalettedTextureEntryPoints()
{
    QEL_GL_PALETTED_TEXTURE_FUNCTIONS(QEL_GL_LOAD_UNTYPED)
}

void LoadPNTrianglesEntryPoints()
{
    QEL_GL_PN_TRIANGLES_FUNCTIONS(QEL_GL_LOAD_UNTYPED)
}

void LoadSwapControlEntryPoints()
{
    LoadTyped(g_GL.wglSwapIntervalEXT, "wglSwapIntervalEXT");
    LoadTyped(g_GL.wglGetSwapIntervalEXT, "wglGetSwapIntervalEXT");
    // An extension that is announced but lacks its functions is caught here in checked builds;
    // SetSwapInterval still tests the pointer it calls.
    VASSERT_TEXT(g_GL.wglSwapIntervalEXT && g_GL.wglGetSwapIntervalEXT,
                 "wglSwapIntervalEXT && wglGetSwapIntervalEXT");
}

void LoadMapObjectBufferEntryPoints()
{
    QEL_GL_MAP_OBJECT_BUFFER_FUNCTIONS(QEL_GL_LOAD_UNTYPED)
}

void LoadFragmentShaderATIEntryPoints()
{
    QEL_GL_FRAGMENT_SHADER_ATI_FUNCTIONS(QEL_GL_LOAD_UNTYPED)
}

void LoadVertexShaderEXTEntryPoints()
{
    QEL_GL_VERTEX_SHADER_EXT_FUNCTIONS(QEL_GL_LOAD_UNTYPED)
}

// Loads both lists, but only the first decides the result. After true, the query functions may
// still be null and need their own test.
bool LoadShaderObjectsEntryPoints()
{
    QEL_GL_SHADER_OBJECTS_FUNCTIONS(QEL_GL_LOAD_UNTYPED)
    QEL_GL_SHADER_OBJECTS_QUERY_FUNCTIONS(QEL_GL_LOAD_UNTYPED)
    bool complete = true;
#define QEL_GL_TEST_UNTYPED(name) complete = complete && g_GL.name != nullptr;
    QEL_GL_SHADER_OBJECTS_FUNCTIONS(QEL_GL_TEST_UNTYPED)
#undef QEL_GL_TEST_UNTYPED
    return complete;
}

// Looks up the ARB functions first, then fills the NV slots with the wrappers above.
void LoadOcclusionQueryEntryPoints()
{
    LoadTyped(g_pGenQueries, "glGenQueriesARB");
    LoadTyped(g_pDeleteQueries, "glDeleteQueriesARB");
    LoadTyped(g_pBeginQuery, "glBeginQueryARB");
    LoadTyped(g_pEndQuery, "glEndQueryARB");
    LoadTyped(g_pGetQueryObjectiv, "glGetQueryObjectivARB");
    LoadTyped(g_pGetQueryObjectuiv, "glGetQueryObjectuivARB");
    // A slot is set only if its ARB function was found, so the wrappers can call through without a
    // test and users need to check just the slot.
    g_GL.GenOcclusionQueriesNV = g_pGenQueries ? &GenOcclusionQueries : nullptr;
    g_GL.DeleteOcclusionQueriesNV = g_pDeleteQueries ? &DeleteOcclusionQueries : nullptr;
    g_GL.BeginOcclusionQueryNV = g_pBeginQuery ? &BeginOcclusionQuery : nullptr;
    g_GL.EndOcclusionQueryNV = g_pEndQuery ? &EndOcclusionQuery : nullptr;
    g_GL.GetOcclusionQueryivNV = g_pGetQueryObjectiv ? &GetOcclusionQueryiv : nullptr;
    g_GL.GetOcclusionQueryuivNV = g_pGetQueryObjectuiv ? &GetOcclusionQueryuiv : nullptr;
}

void LoadMultiDrawArraysEntryPoints()
{
    LoadTyped(g_GL.MultiDrawArraysEXT, "glMultiDrawArraysEXT");
    LoadTyped(g_GL.MultiDrawElementsEXT, "glMultiDrawElementsEXT");
}

void LoadSeparateStencilEntryPoints()
{
    LoadTyped(g_GL.StencilOpSeparateATI, "glStencilOpSeparateATI");
    LoadTyped(g_GL.StencilFuncSeparateATI, "glStencilFuncSeparateATI");
}

void LoadRenderTextureEntryPoints()
{
    QEL_GL_RENDER_TEXTURE_FUNCTIONS(QEL_GL_LOAD_UNTYPED)
}

namespace
{
// The second name is tried only if the first gives null, so a driver that has both is used through
// the EXT name.
template <class F>
void LoadFramebufferEntry(F& slot, const char* extName, const char* coreName)
{
    LoadTyped(slot, extName);
    if (!slot)
        LoadTyped(slot, coreName);
}
} // namespace

// LoadDetectedEntryPoints comes here only when WGL_ARB_pbuffer was found, so without that
// extension the framebuffer slots stay null even on a driver that offers the functions.
void LoadPbufferEntryPoints()
{
    QEL_GL_PBUFFER_FUNCTIONS(QEL_GL_LOAD_UNTYPED)
    // The EXT names, else the core ones of ARB_framebuffer_object (the same calls).
    LoadFramebufferEntry(g_GL.GenFramebuffersEXT, "glGenFramebuffersEXT", "glGenFramebuffers");
    LoadFramebufferEntry(g_GL.DeleteFramebuffersEXT, "glDeleteFramebuffersEXT", "glDeleteFramebuffers");
    LoadFramebufferEntry(g_GL.BindFramebufferEXT, "glBindFramebufferEXT", "glBindFramebuffer");
    LoadFramebufferEntry(g_GL.FramebufferTexture2DEXT, "glFramebufferTexture2DEXT", "glFramebufferTexture2D");
    LoadFramebufferEntry(g_GL.GenRenderbuffersEXT, "glGenRenderbuffersEXT", "glGenRenderbuffers");
    LoadFramebufferEntry(g_GL.DeleteRenderbuffersEXT, "glDeleteRenderbuffersEXT", "glDeleteRenderbuffers");
    LoadFramebufferEntry(g_GL.BindRenderbufferEXT, "glBindRenderbufferEXT", "glBindRenderbuffer");
    LoadFramebufferEntry(g_GL.RenderbufferStorageEXT, "glRenderbufferStorageEXT", "glRenderbufferStorage");
    LoadFramebufferEntry(g_GL.FramebufferRenderbufferEXT, "glFramebufferRenderbufferEXT",
                         "glFramebufferRenderbuffer");
    LoadFramebufferEntry(g_GL.CheckFramebufferStatusEXT, "glCheckFramebufferStatusEXT",
                         "glCheckFramebufferStatus");
    LoadFramebufferEntry(g_GL.GenerateMipmapEXT, "glGenerateMipmapEXT", "glGenerateMipmap");
}

void LoadPixelFormatEntryPoints()
{
    QEL_GL_PIXEL_FORMAT_FUNCTIONS(QEL_GL_LOAD_UNTYPED)
}

#undef QEL_GL_LOAD_UNTYPED

void QueryTextureUnitCount()
{
    // A negative answer counts as 0, 4 stays 4 and 32 becomes 8.
    int units = GLGetMaxTextureUnits();
    // The unit shadows hold 8 entries: more units are never used.
    g_iGLTextureUnitCount = units < 0 ? 0 : units > 8 ? 8 : units;
}

namespace
{
// Pairs an extension name with the flag it sets, so that a plain extension needs one table line
// and no code of its own.
struct ExtensionTest_t
{
    const char* name;
    // Null marks an entry without a flag, which DetectGLExtensionsFrom handles separately.
    uint8_t GLExtensions_t::*flag;
};

// The OpenGL extensions in the order they are tested (and logged).
const ExtensionTest_t kGLTests[] = {
    {"GL_EXT_texture_filter_anisotropic", &GLExtensions_t::texture_filter_anisotropic},
    {"GL_EXT_texture_lod_bias", &GLExtensions_t::texture_lod_bias},
    {"GL_ARB_multitexture", &GLExtensions_t::multitexture},
    {"GL_ARB_texture_env_dot3", &GLExtensions_t::texture_env_dot3},
    {"GL_ARB_texture_env_subtract", &GLExtensions_t::texture_env_subtract},
    {"GL_EXT_texture_edge_clamp", &GLExtensions_t::texture_edge_clamp},
    {"GL_EXT_texture_env_add", &GLExtensions_t::texture_env_add},
    {"GL_EXT_texture_env_combine", &GLExtensions_t::texture_env_combine},
    {"GL_EXT_texture_cube_map", &GLExtensions_t::texture_cube_map},
    {"GL_ARB_texture_compression", nullptr}, // followed by GL_EXT_texture_compression_s3tc
    {"GL_EXT_point_parameters", &GLExtensions_t::point_parameters},
    {"GL_EXT_clip_volume_hint", &GLExtensions_t::clip_volume_hint},
    {"GL_EXT_vertex_weighting", &GLExtensions_t::vertex_weighting},
    {"GL_EXT_separate_specular_color", &GLExtensions_t::separate_specular_color},
    {"GL_EXT_stencil_wrap", &GLExtensions_t::stencil_wrap},
    {"GL_EXT_vertex_shader", &GLExtensions_t::vertex_shader},
    {"GL_EXT_multi_draw_arrays", &GLExtensions_t::multi_draw_arrays},
    {"GL_ATI_fragment_shader", &GLExtensions_t::fragment_shader},
    {"GL_ATI_pn_triangles", &GLExtensions_t::pn_triangles},
    {"GL_ATI_map_object_buffer", &GLExtensions_t::map_object_buffer},
    {"GL_NV_texgen_reflection", &GLExtensions_t::texgen_reflection},
    {"GL_NV_fence", &GLExtensions_t::fence},
    {"GL_NV_blend_square", &GLExtensions_t::blend_square},
    {"GL_NV_register_combiners", &GLExtensions_t::register_combiners},
    {"GL_NV_register_combiners2", &GLExtensions_t::register_combiners2},
    {"GL_NV_texture_env_combine4", &GLExtensions_t::texture_env_combine4},
    {"GL_NV_texture_shader", &GLExtensions_t::texture_shader},
    {"GL_NV_vertex_program", &GLExtensions_t::vertex_program},
    {"GL_NV_vertex_program1_1", &GLExtensions_t::vertex_program1_1},
    // Occlusion queries come from the ARB extension; the NV entry points are bound to its ones.
    {"GL_ARB_occlusion_query", &GLExtensions_t::occlusion_query},
    {"GL_EXT_paletted_texture", &GLExtensions_t::paletted_texture},
    {"GL_ATI_separate_stencil", &GLExtensions_t::separate_stencil},
    {"GL_EXT_texture_rectangle", &GLExtensions_t::texture_rectangle},
    {"GL_ARB_depth_texture", &GLExtensions_t::depth_texture},
    {"GL_ARB_shadow", &GLExtensions_t::shadow},
    {"GL_SGIS_generate_mipmap", &GLExtensions_t::generate_mipmap},
    {"GL_ARB_vertex_buffer_object", &GLExtensions_t::vertex_buffer_object},
};

// The loop over this table doesn't test for a null flag, so each entry here has to name one.
const ExtensionTest_t kWGLTests[] = {
    {"WGL_ARB_render_texture", &GLExtensions_t::render_texture},
    {"WGL_NV_render_depth_texture", &GLExtensions_t::render_depth_texture},
    {"WGL_NV_render_texture_rectangle", &GLExtensions_t::render_texture_rectangle},
    {"WGL_ARB_pbuffer", &GLExtensions_t::pbuffer},
    {"WGL_ARB_pixel_format", &GLExtensions_t::pixel_format},
    {"WGL_EXT_swap_control", &GLExtensions_t::swap_control},
};

using WglGetExtensionsString_t = const char* (*)(void* window);
} // namespace

// Fills the flags from the given strings and returns whether multitexture, the one extension the
// engine insists on, is there. Clearing the flags first keeps results of an earlier context from
// surviving.
bool DetectGLExtensionsFrom(const char* glExtensions, const char* wglExtensions, bool wglQuery,
                            int stencilBits)
{
    GLExtensions = GLExtensions_t{};
    GLExtensions_t& ext = GLExtensions;
    for (const ExtensionTest_t& test : kGLTests)
    {
        const bool found = IsExtensionSupported(test.name, glExtensions);
        // The compression entry has no flag: it is a precondition for S3TC, which is looked for
        // only if the general extension was found.
        if (test.flag)
            ext.*test.flag = found ? 1 : 0;
        else if (found)
            ext.texture_compression_s3tc =
                IsExtensionSupported("GL_EXT_texture_compression_s3tc", glExtensions) ? 1 : 0;
    }
    // Without a query function or a string the window-system flags stay 0. The string has to be
    // tested here, because IsExtensionSupported would take null as a request for the OpenGL list.
    if (wglQuery && wglExtensions)
        for (const ExtensionTest_t& test : kWGLTests)
            ext.*test.flag = IsExtensionSupported(test.name, wglExtensions) ? 1 : 0;
    // These functions are loaded here and not in LoadDetectedEntryPoints, so detection alone
    // already writes to g_GL and needs a working lookup for this extension.
    if (ext.map_object_buffer)
        LoadMapObjectBufferEntryPoints();
    // Wrapping increments and decrements are used only on stencil buffers of fewer than 8 bits.
    if (stencilBits >= 8)
        ext.stencil_wrap = 0;
    return ext.multitexture != 0;
}

// Runs after detection and loads just what the flags announce; slots of absent extensions keep the
// null from the default table.
void LoadDetectedEntryPoints()
{
    const GLExtensions_t& ext = GLExtensions;
    if (ext.multitexture)
    {
        LoadMultitextureEntryPoints();
        // The unit count is part of multitexture and can be asked for only when that extension
        // exists.
        QueryTextureUnitCount();
    }
    if (ext.vertex_buffer_object)
        LoadBufferObjectEntryPoints();
    if (ext.vertex_program)
        LoadVertexProgramNVEntryPoints();
    if (ext.register_combiners)
        LoadRegisterCombinersEntryPoints();
    if (ext.register_combiners2)
        LoadRegisterCombiners2EntryPoints();
    if (ext.fence)
        LoadFenceEntryPoints();
    if (ext.pn_triangles)
        LoadPNTrianglesEntryPoints();
    if (ext.fragment_shader)
        LoadFragmentShaderATIEntryPoints();
    if (ext.vertex_shader)
        LoadVertexShaderEXTEntryPoints();
    if (ext.multi_draw_arrays)
        LoadMultiDrawArraysEntryPoints();
    if (ext.occlusion_query)
        LoadOcclusionQueryEntryPoints();
    if (ext.texture_compression_s3tc)
        LoadTextureCompressionEntryPoints();
    if (ext.paletted_texture)
        LoadPalettedTextureEntryPoints();
    if (ext.separate_stencil)
        LoadSeparateStencilEntryPoints();
    if (ext.render_texture)
        LoadRenderTextureEntryPoints();
    if (ext.pbuffer)
        LoadPbufferEntryPoints();
    if (ext.pixel_format)
        LoadPixelFormatEntryPoints();
    if (ext.swap_control)
        LoadSwapControlEntryPoints();
}

// Needs a current OpenGL context. The order is fixed: reset the table, read the extension strings,
// set the flags, then load the entry points the flags ask for.
void DetectGLExtensions()
{
    // Every start binds anew: entry points of an earlier context are not carried over.
    g_GL = GetDefaultGLDispatch();
    const char* glExtensions = GLGetExtensionsString();
    const char* wglExtensions = nullptr;
    // The function that lists the window system's extensions is itself an extension, so it has to
    // be looked up and may be missing.
    auto getWgl = reinterpret_cast<WglGetExtensionsString_t>(LookUp("wglGetExtensionsStringARB"));
    if (getWgl)
        wglExtensions = getWgl(KGLGetCurrentWindow());
    // A null string from the driver becomes an empty list; passed on as null it would make
    // IsExtensionSupported ask the driver again for each name.
    if (!DetectGLExtensionsFrom(glExtensions ? glExtensions : "", wglExtensions, getWgl != nullptr,
                                g_iGLStencilBits))
    {
        Quelta::Error.FatalError(
            "The Quelta engine requires support for the ARB_multitexture extension!\nPlease "
            "make sure you have the latest video drivers installed for your 3D card.");
        // If FatalError comes back, no entry points are loaded on a card without multitexture.
        return;
    }
    LoadDetectedEntryPoints();
}
