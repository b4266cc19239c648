// Serves every pass body and the texture manager: the render-state cache and the texture-unit
// operations of the core texture manager.
#include <renderer/qelcoregl.hpp>

#include <materials/qelcoreshaderregistry.hpp>
#include <materials/qelcoretexturemanager.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <services/qelcoreprofiling.hpp>
#include <tables/qelcoreworldtables.hpp>

#include <engine/qelapierror.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapiworld.hpp>

#include <kesto/image.hpp>
#include <kesto/kestomemory.hpp>
#include <kesto/kgl.hpp>
#include <kesto/vshaderstruct.hpp>
#include <kesto/vvideo.hpp>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// What the setters below believe OpenGL currently holds. A setter issues its call only if the
// wanted value differs, so an OpenGL call made past them leaves the entry wrong and later requests
// may be skipped; InvalidateGLStateCache is the way back.
constinit GLStateShadow_t g_GLState = {};
// Exchanges the two cull faces in SetCullFace and the two stencil operations in
// SetupSeparateStencilVolumeOps. Changing it issues nothing by itself; it takes effect at the next
// call of those functions.
constinit bool g_bReverseCulling = false;

namespace
{
// Asserts and also returns the result, so that callers skip the call instead of indexing the
// per-unit arrays out of range.
bool ValidUnit(int unit)
{
    const bool valid = unit >= 0 && unit < GLSTATE_MAX_TEXTURE_UNITS;
    VASSERT_TEXT(valid, "texture unit below 8");
    return valid;
}

// Lets the alpha reference be compared as a bit pattern, which leaves room for an invalid marker
// in the same field. Equal bits count as equal even for a NaN, while 0.0 and -0.0 count as
// different.
uint32_t FloatBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// Brackets a setter with its profiling element, whether or not it reaches OpenGL.
class ProfiledSetter
{
public:
    // The destructor stops the timer, so the early returns in the setters need no stop call of
    // their own.
    explicit ProfiledSetter(int element) : m_iElement(element) { StartProfilingTimer(element); }
    ~ProfiledSetter() { StopProfilingTimer(m_iElement); }
    ProfiledSetter(const ProfiledSetter&) = delete;
    ProfiledSetter& operator=(const ProfiledSetter&) = delete;

private:
    int m_iElement;
};

const char* TextureErrorName(GLenum error)
{
    switch (error)
    {
    case GL_INVALID_ENUM: return "invalid enum";
    case GL_INVALID_VALUE: return "invalid value";
    case GL_INVALID_OPERATION: return "invalid operation";
    case GL_STACK_OVERFLOW: return "stack overflow";
    case GL_STACK_UNDERFLOW: return "stack underflow";
    case GL_OUT_OF_MEMORY: return "out of memory";
    default: return "unknown error";
    }
}

#define QEL_TEXTURE_CHECK() CheckTextureGLError(__LINE__, "qelcoregl.cpp")
} // namespace

// GetError hands out a recorded error and clears it. The error may stem from any OpenGL call since
// the previous check, so the line reported is where it was noticed.
void CheckTextureGLError(int line, const char* file)
{
    const GLenum error = g_GL.GetError();
    if (error != GL_NO_ERROR)
        VAssert(file, line, TextureErrorName(error));
}

// ---------------------------------------------------------------------------------------------------
// Texture units of the core texture manager

void VTextureManager::SetActiveTextureUnit(int unit)
{
    if (!ValidUnit(unit) || unit == m_iActiveTextureUnit)
        return;
    g_GL.ActiveTextureARB(GLenum(GL_TEXTURE0_ARB + unit));
    QEL_TEXTURE_CHECK();
    m_iActiveTextureUnit = uint8_t(unit);
}

namespace
{
// The binding common to the three targets; `shadow` is the unit's entry of the target's table.
void BindTextureTo(VTextureManager& manager, GLenum target, VTextureObject* texture, int unit,
                   VTextureObject*& shadow)
{
    if (!texture)
    {
        // With nothing bound according to the shadow, this returns without selecting the unit, so
        // callers can't count on the unit being active afterwards.
        if (shadow)
        {
            manager.SetActiveTextureUnit(unit);
            g_GL.BindTexture(target, 0);
            QEL_TEXTURE_CHECK();
            shadow = nullptr;
        }
        return;
    }
    // Loading comes before the comparison. The shadow is a reference into the manager's table, so
    // a binding changed by the load is seen by the test that follows.
    texture->EnsureLoaded();
    // A texture that is already bound leaves here, before the sampling step; a pending
    // STATUS_APPLY_SAMPLING then waits for the next real bind.
    if (texture == shadow)
        return;
    manager.SetActiveTextureUnit(unit);
    g_GL.BindTexture(target, texture->m_handle);
    QEL_TEXTURE_CHECK();
    // Filter and wrap modes belong to the texture object and TexParameter acts on the bound one,
    // so they can only be written now, after the bind. The flag keeps this to once per request.
    if (texture->GetStatus() & VTextureObject::STATUS_APPLY_SAMPLING)
    {
        GLenum minFilter, magFilter, wrapS, wrapT, wrapR;
        // One value outside its table stops the chain, and then none of the parameters is written.
        // The flag is cleared all the same, so the attempt is not repeated on each bind.
        const bool valid =
            GLTableValueFrom0(g_GLTextureFilter, unsigned(texture->GetMinFilter()), minFilter) &&
            GLTableValueFrom0(g_GLTextureFilter, unsigned(texture->GetMagFilter()), magFilter) &&
            GLTableValueFrom0(g_GLTextureWrap, unsigned(texture->GetWrapS()), wrapS) &&
            GLTableValueFrom0(g_GLTextureWrap, unsigned(texture->GetWrapT()), wrapT) &&
            GLTableValueFrom0(g_GLTextureWrap, unsigned(texture->GetWrapR()), wrapR);
        if (valid)
        {
            g_GL.TexParameteri(target, GL_TEXTURE_MIN_FILTER, GLint(minFilter));
            g_GL.TexParameteri(target, GL_TEXTURE_MAG_FILTER, GLint(magFilter));
            QEL_TEXTURE_CHECK();
            g_GL.TexParameteri(target, GL_TEXTURE_WRAP_S, GLint(wrapS));
            g_GL.TexParameteri(target, GL_TEXTURE_WRAP_T, GLint(wrapT));
            // A 2D texture has no third coordinate and gets anisotropy where the extension exists;
            // 3D and cube textures get the R wrap mode instead.
            if (target == GL_TEXTURE_2D)
            {
                QEL_TEXTURE_CHECK();
                if (GLExtensions.texture_filter_anisotropic)
                    g_GL.TexParameterf(target, GL_TEXTURE_MAX_ANISOTROPY_EXT, manager.m_fMaxAnisotropy);
            }
            else
                g_GL.TexParameteri(target, GL_TEXTURE_WRAP_R, GLint(wrapR));
        }
        texture->RemoveStatusFlag(VTextureObject::STATUS_APPLY_SAMPLING);
        QEL_TEXTURE_CHECK();
    }
    shadow = texture;
}
} // namespace

void VTextureManager::BindTexture2D(VTextureObject* texture, int unit)
{
    if (ValidUnit(unit))
        BindTextureTo(*this, GL_TEXTURE_2D, texture, unit, m_pBoundTexture2D[unit]);
}

void VTextureManager::BindTexture3D(VTextureObject* texture, int unit)
{
    if (ValidUnit(unit))
        BindTextureTo(*this, GL_TEXTURE_3D, texture, unit, m_pBoundTexture3D[unit]);
}

void VTextureManager::BindTextureCubeMap(VTextureObject* texture, int unit)
{
    if (ValidUnit(unit))
        BindTextureTo(*this, GL_TEXTURE_CUBE_MAP, texture, unit, m_pBoundTextureCubeMap[unit]);
}

namespace
{
// Shared by the enable and disable functions of both targets. After a reset the shadow holds the
// invalid byte, which matches neither state, so the next call goes through.
void SetUnitEnabled(VTextureManager& manager, GLenum target, int unit, uint8_t& shadow, bool on)
{
    if (shadow == (on ? 1 : 0))
        return;
    manager.SetActiveTextureUnit(unit);
    if (on)
        g_GL.Enable(target);
    else
        g_GL.Disable(target);
    QEL_TEXTURE_CHECK();
    shadow = on ? 1 : 0;
}
} // namespace

void VTextureManager::EnableTexture2DUnit(int unit)
{
    if (ValidUnit(unit))
        SetUnitEnabled(*this, GL_TEXTURE_2D, unit, m_iTexture2DEnabled[unit], true);
}

void VTextureManager::DisableTexture2DUnit(int unit)
{
    if (ValidUnit(unit))
        SetUnitEnabled(*this, GL_TEXTURE_2D, unit, m_iTexture2DEnabled[unit], false);
}

void VTextureManager::EnableTextureCubeMapUnit(int unit)
{
    if (ValidUnit(unit))
        SetUnitEnabled(*this, GL_TEXTURE_CUBE_MAP, unit, m_iTextureCubeMapEnabled[unit], true);
}

void VTextureManager::DisableTextureCubeMapUnit(int unit)
{
    if (ValidUnit(unit))
        SetUnitEnabled(*this, GL_TEXTURE_CUBE_MAP, unit, m_iTextureCubeMapEnabled[unit], false);
}

// The mode is not shadowed: each call with a valid mode reaches OpenGL. Modes from 6 on are built
// from the combiner and need texture_env_combine; without it the unit keeps its former mode.
void VTextureManager::SetTextureEnvMode(int mode, int unit)
{
    GLenum value;
    if (!ValidUnit(unit) || !GLTableValue(g_GLTexEnvMode, unsigned(mode), value))
        return;
    if (mode >= 6)
    {
        VASSERT_TEXT(GLExtensions.texture_env_combine, "GLExtensions.texture_env_combine");
        if (!GLExtensions.texture_env_combine)
            return;
    }
    SetActiveTextureUnit(unit);
    g_GL.TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GLint(value));
    // Modes 6 and 7 multiply and then scale the colour by 2 or 4: 0.5 times 0.5 gives 0.25, which
    // becomes 0.5 in mode 6 and 1.0 in mode 7. The sources are not set here, but those that mode 8
    // writes are also OpenGL's defaults, so they still fit.
    if (mode == 6 || mode == 7)
    {
        g_GL.TexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB_EXT, GL_MODULATE);
        g_GL.TexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA_EXT, GL_MODULATE);
        g_GL.TexEnvi(GL_TEXTURE_ENV, GL_RGB_SCALE_EXT, mode == 6 ? 2 : 4);
    }
    else if (mode == 8)
    {
        // Mode 8 yields texture minus previous stage, clamped at 0: 0.75 minus 0.25 gives 0.5. The
        // order of the sources matters here, unlike in a product.
        g_GL.TexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB_EXT, GL_SUBTRACT_ARB);
        g_GL.TexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA_EXT, GL_SUBTRACT_ARB);
        g_GL.TexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB_EXT, GL_TEXTURE);
        g_GL.TexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB_EXT, GL_PREVIOUS_EXT);
        g_GL.TexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA_EXT, GL_TEXTURE);
        g_GL.TexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_ALPHA_EXT, GL_PREVIOUS_EXT);
        // The scale is kept per unit and outlives a change of mode, so the 2 or 4 of an earlier
        // mode 6 or 7 has to be taken back.
        g_GL.TexEnvi(GL_TEXTURE_ENV, GL_RGB_SCALE_EXT, 1);
    }
    QEL_TEXTURE_CHECK();
}

// Marks bindings and enables of the units as unknown, so that the next bind or toggle is issued.
// No texture is unbound and no target is switched off here.
void VTextureManager::ResetTextureUnitCache()
{
    const int units = m_numTexUnits < MAX_TEXTURE_UNITS ? m_numTexUnits : MAX_TEXTURE_UNITS;
    for (int unit = 0; unit < units; ++unit)
    {
        m_pBoundTexture2D[unit] = m_pBoundTexture3D[unit] = m_pBoundTextureCubeMap[unit] =
            InvalidTextureBinding();
        m_iTexture2DEnabled[unit] = m_iTexture3DEnabled[unit] = m_iTextureCubeMapEnabled[unit] =
            GLSTATE_INVALID_BYTE;
    }
    // Selecting 1 and then 0 leaves unit 0 selected in OpenGL whatever the shadow held.
    if (g_GL.ActiveTextureARB)
    {
        SetActiveTextureUnit(1);
        SetActiveTextureUnit(0);
    }
}

// Goes through the manager so that both interfaces share one shadow of the active unit.
void SetActiveTextureUnit(int unit)
{
    g_TextureManager.SetActiveTextureUnit(unit);
}

void EnableTexture2D(int unit)
{
    ProfiledSetter profile(kProfileGLTexturing);
    g_TextureManager.EnableTexture2DUnit(unit);
}

void DisableTexture2D(int unit)
{
    ProfiledSetter profile(kProfileGLTexturing);
    g_TextureManager.DisableTexture2DUnit(unit);
}

void EnableTextureCubeMap(int unit)
{
    ProfiledSetter profile(kProfileGLTexturing);
    g_TextureManager.EnableTextureCubeMapUnit(unit);
}

void DisableTextureCubeMap(int unit)
{
    ProfiledSetter profile(kProfileGLTexturing);
    g_TextureManager.DisableTextureCubeMapUnit(unit);
}

// ---------------------------------------------------------------------------------------------------
// Cached setters

void SetBlendFunc(int source, int destination)
{
    ProfiledSetter profile(kProfileGLBlendFunc);
    if (g_GLState.iBlendSrc == uint32_t(source) && g_GLState.iBlendDst == uint32_t(destination))
        return;
    GLBlendFunc(source, destination);
    g_GLState.iBlendSrc = uint32_t(source);
    g_GLState.iBlendDst = uint32_t(destination);
}

void EnableBlending()
{
    ProfiledSetter profile(kProfileGLBlendToggle);
    if (g_GLState.bBlending == 1)
        return;
    GLEnableBlend();
    g_GLState.bBlending = 1;
}

// Also forgets the blend factors, so the first SetBlendFunc after blending was off is issued even
// if it repeats the old pair.
void DisableBlending()
{
    ProfiledSetter profile(kProfileGLBlendToggle);
    if (g_GLState.bBlending == 0)
        return;
    GLDisableBlend();
    g_GLState.bBlending = 0;
    g_GLState.iBlendSrc = g_GLState.iBlendDst = GLSTATE_INVALID_ENUM;
}

void SetShadeModel(int mode)
{
    ProfiledSetter profile(kProfileGLShadeModel);
    if (g_GLState.iShadeModel == uint32_t(mode))
        return;
    GLShadeModel(mode);
    g_GLState.iShadeModel = uint32_t(mode);
}

void SetDepthMask(int flag)
{
    ProfiledSetter profile(kProfileGLDepthMask);
    if (g_GLState.iDepthMask == uint32_t(flag))
        return;
    GLDepthMask(flag);
    g_GLState.iDepthMask = uint32_t(flag);
}

void SetDepthFunc(int compare)
{
    ProfiledSetter profile(kProfileGLDepthFunc);
    if (g_GLState.iDepthFunc == uint32_t(compare))
        return;
    GLDepthFunc(compare);
    g_GLState.iDepthFunc = uint32_t(compare);
}

void EnableCulling()
{
    if (g_GLState.bCulling == 1)
        return;
    GLEnableCullFace();
    g_GLState.bCulling = 1;
}

void DisableCulling()
{
    if (g_GLState.bCulling == 0)
        return;
    GLDisableCullFace();
    g_GLState.bCulling = 0;
}

void SetCullFace(int face)
{
    // With reversed culling, 2 becomes 1 and anything else becomes 2. The shadow stores the face
    // after the exchange, so flipping g_bReverseCulling makes the same request differ from the
    // shadow and go out again.
    if (g_bReverseCulling)
        face = face == 2 ? 1 : 2;
    if (g_GLState.iCullFace == uint32_t(face))
        return;
    GLCullFace(face);
    g_GLState.iCullFace = uint32_t(face);
}

// Mode 0 means no culling; other values are handed on as the face to cull.
void SetCullMode(int mode)
{
    if (mode == 0)
        DisableCulling();
    else
    {
        EnableCulling();
        SetCullFace(mode);
    }
}

// A non-zero entry in the table makes the primitive two-sided. Without a table each primitive is
// culled with face 2. The index is not checked, so it must lie within the table.
void SetPrimitiveCullMode(int primitive)
{
    if (PrimCullMode && PrimCullMode[primitive] != 0)
        DisableCulling();
    else
    {
        EnableCulling();
        SetCullFace(2);
    }
}

// In the shadow 1 stands for clockwise and 0 for counter-clockwise.
void SetFrontFaceCW()
{
    if (g_GLState.iFrontFace == 1)
        return;
    g_GLState.iFrontFace = 1;
    GLFrontFaceCW();
}

void SetFrontFaceCCW()
{
    if (g_GLState.iFrontFace == 0)
        return;
    g_GLState.iFrontFace = 0;
    GLFrontFaceCCW();
}

void SetWireframe(bool on)
{
    const uint8_t mode = on ? 1 : 0;
    if (g_GLState.iPolygonMode == mode)
        return;
    if (on)
        GLPolygonModeLine();
    else
        GLPolygonModeFill();
    g_GLState.iPolygonMode = mode;
}

void EnableAlphaTest()
{
    if (g_GLState.bAlphaTest == 1)
        return;
    GLEnableAlphaTest();
    g_GLState.bAlphaTest = 1;
}

void DisableAlphaTest()
{
    if (g_GLState.bAlphaTest == 0)
        return;
    GLDisableAlphaTest();
    g_GLState.bAlphaTest = 0;
}

void SetAlphaRef(float reference)
{
    const uint32_t bits = FloatBits(reference);
    if (g_GLState.iAlphaRef == bits)
        return;
    // The comparison is always the constant 6, which is why the shadow needs to hold no more than
    // the reference value.
    GLAlphaFunc(6, reference);
    g_GLState.iAlphaRef = bits;
}

// Fog colour, range and density are read from the world only when fog goes from off or unknown to
// on. While it stays on, changed values are not picked up; they need a DisableFog or a cache reset
// first.
void EnableFog()
{
    if (g_GLState.bFog == 1)
        return;
    g_GLState.bFog = 1;
    QEL_DEPTHFOG_Mode mode = QEL_DEPTHFOG_OFF;
    VColorRef color;
    int start = 0, end = 0;
    float density = 0.0f;
    Quelta::World.GetDepthFogStatus(mode, color, start, end, density);
    const float scale = 0.00390625f; // 1/256
    // A component of 128 becomes 0.5 and 255 becomes 0.99609375, just short of full intensity.
    const float rgba[4] = {color.r * scale, color.g * scale, color.b * scale, 1.0f};
    GLEnableFog();
    // A mode outside 1 to 3 leaves OpenGL's fog mode as it was, while colour, density and range
    // are still written.
    if (mode >= 1 && mode <= 3)
        GLFogMode(mode);
    GLFogColor(rgba);
    GLFogDensity(density);
    GLFogStart(float(start));
    GLFogEnd(float(end));
}

void DisableFog()
{
    if (g_GLState.bFog == 0)
        return;
    g_GLState.bFog = 0;
    GLDisableFog();
}

// The client unit is separate from the active unit: it decides which unit the texture coordinate
// array calls apply to.
void SetClientActiveTextureUnit(int unit)
{
    ProfiledSetter profile(kProfileGLClientState);
    if (!ValidUnit(unit) || g_GLState.iClientActiveUnit == uint32_t(unit))
        return;
    GLClientActiveTexture(unit);
    g_GLState.iClientActiveUnit = uint32_t(unit);
}

namespace
{
// The caller passes the shadow entry and both functions; exactly one of them runs when the entry
// differs from the wanted state.
void SetArray(uint8_t& shadow, bool on, void (*enable)(), void (*disable)())
{
    ProfiledSetter profile(kProfileGLClientState);
    if (shadow == (on ? 1 : 0))
        return;
    (on ? enable : disable)();
    shadow = on ? 1 : 0;
}

// Acts on the current client unit, so SetClientActiveTextureUnit has to come first. Each unit has
// its own shadow entry.
void SetTexCoordArray(bool on)
{
    const uint32_t unit = g_GLState.iClientActiveUnit;
    if (unit < uint32_t(GLSTATE_MAX_TEXTURE_UNITS))
    {
        SetArray(g_GLState.bTexCoordArray[unit], on, &GLEnableTexCoordArray, &GLDisableTexCoordArray);
        return;
    }
    // The client unit is not known (invalid shadow): issue without a shadow.
    ProfiledSetter profile(kProfileGLClientState);
    if (on)
        GLEnableTexCoordArray();
    else
        GLDisableTexCoordArray();
}
} // namespace

void EnableVertexArray()
{
    SetArray(g_GLState.bVertexArray, true, &GLEnableVertexArray, &GLDisableVertexArray);
}
void DisableVertexArray()
{
    SetArray(g_GLState.bVertexArray, false, &GLEnableVertexArray, &GLDisableVertexArray);
}
void EnableNormalArray()
{
    SetArray(g_GLState.bNormalArray, true, &GLEnableNormalArray, &GLDisableNormalArray);
}
void DisableNormalArray()
{
    SetArray(g_GLState.bNormalArray, false, &GLEnableNormalArray, &GLDisableNormalArray);
}
void EnableColorArray()
{
    SetArray(g_GLState.bColorArray, true, &GLEnableColorArray, &GLDisableColorArray);
}
void DisableColorArray()
{
    SetArray(g_GLState.bColorArray, false, &GLEnableColorArray, &GLDisableColorArray);
}
void EnableTexCoordArray()
{
    SetTexCoordArray(true);
}
void DisableTexCoordArray()
{
    SetTexCoordArray(false);
}

// The shadow holds the address, not the sixteen values, and null stands for the identity. A matrix
// changed in place at the same address is not loaded again until another pointer or an
// invalidation comes between.
void SetTextureMatrix(const float* matrix, int unit)
{
    if (!ValidUnit(unit) || g_GLState.pTextureMatrix[unit] == matrix)
        return;
    g_TextureManager.SetActiveTextureUnit(unit);
    // The matrix mode stays switched when a matrix is loaded. ApplyShaderPassState and
    // ResetShaderPassState therefore end with SetMatrixMode(3).
    SetMatrixMode(1);
    if (matrix)
        GLLoadMatrixf(matrix);
    else
        GLLoadIdentity();
    g_GLState.pTextureMatrix[unit] = matrix;
}

// Sets up counting of shadow volumes with both faces in one draw. False is returned before any
// state is touched, so the caller can fall back to another method. Enabling the stencil test is
// left to the caller.
bool SetupSeparateStencilVolumeOps()
{
    if (!GLExtensions.separate_stencil || !g_GL.StencilFuncSeparateATI || !g_GL.StencilOpSeparateATI)
        return false;
    // Front and back faces both have to reach the stencil buffer, so neither may be culled.
    DisableCulling();
    g_GL.StencilFuncSeparateATI(GL_ALWAYS, GL_ALWAYS, 0, 0xFFFFFFFFu);
    const GLenum incrementing = g_bReverseCulling ? GL_FRONT : GL_BACK;
    const GLenum decrementing = g_bReverseCulling ? GL_BACK : GL_FRONT;
    // Counting happens where the depth test fails. For a surface inside the volume only the far
    // side lies behind it, giving 1. For one in front of the volume both sides fail, and +1 and -1
    // cancel out. For one behind it both sides pass and the count stays 0.
    g_GL.StencilOpSeparateATI(incrementing, GL_KEEP, GL_INCR, GL_KEEP);
    g_GL.StencilOpSeparateATI(decrementing, GL_KEEP, GL_DECR, GL_KEEP);
    QEL_GL_CHECK();
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Reset, invalidation, dump

void ResetGLStateCache()
{
    GLStateShadow_t& s = g_GLState;
    for (int unit = 0; unit < GLSTATE_MAX_TEXTURE_UNITS; ++unit)
    {
        s.pTextureMatrix[unit] = nullptr;
        s.bTexCoordArray[unit] = 0;
    }
    s.iBlendSrc = s.iBlendDst = 0;
    s.iDepthFunc = 0;
    s.iDepthMask = 0;
    s.iShadeModel = 0;
    s.bBlending = 0;
    s.iCullFace = 0;
    // Culling is marked unknown here, so the next EnableCulling or DisableCulling is issued
    // whichever it is.
    s.bCulling = GLSTATE_INVALID_BYTE;
    s.iClientActiveUnit = 0;
    s.bColorArray = 0;
    s.bAlphaTest = 0;
    s.iAlphaRef = GLSTATE_INVALID_ALPHAREF;
    s.bFog = 0;
    // With no current pass, the next ApplyShaderPassState does its full work.
    s.pCurrentShaderPass = nullptr;
    GLDisableLighting();
    g_TextureManager.ResetTextureUnitCache();
}

// Issues no setter's state itself but makes each shadow differ from a regular value, so the next
// call of each setter gets through. It fits the case where the context was changed by something
// other than these setters.
void InvalidateGLStateCache()
{
    g_TextureManager.ResetTextureUnitCache();
    GLStateShadow_t& s = g_GLState;
    for (int unit = 0; unit < GLSTATE_MAX_TEXTURE_UNITS; ++unit)
    {
        // Null would not do as the unknown value here, because it means identity and would let
        // SetTextureMatrix(nullptr) be skipped.
        s.pTextureMatrix[unit] = InvalidTextureMatrix();
        s.bTexCoordArray[unit] = GLSTATE_INVALID_BYTE;
    }
    s.iBlendSrc = s.iBlendDst = GLSTATE_INVALID_ENUM;
    s.bBlending = GLSTATE_INVALID_BYTE;
    s.iShadeModel = GLSTATE_INVALID_BYTE;
    s.iDepthMask = GLSTATE_INVALID_ENUM;
    s.iDepthFunc = GLSTATE_INVALID_ENUM;
    s.bCulling = GLSTATE_INVALID_BYTE;
    s.iCullFace = GLSTATE_INVALID_BYTE;
    s.iFrontFace = GLSTATE_INVALID_FRONTFACE;
    s.iPolygonMode = GLSTATE_INVALID_BYTE;
    s.bAlphaTest = GLSTATE_INVALID_BYTE;
    s.iAlphaRef = GLSTATE_INVALID_ALPHAREF;
    s.bFog = GLSTATE_INVALID_BYTE;
    // Until SetClientActiveTextureUnit is called again, SetTexCoordArray cannot tell which entry
    // to use and issues its calls unshadowed.
    s.iClientActiveUnit = GLSTATE_INVALID_BYTE;
    s.bVertexArray = s.bNormalArray = s.bColorArray = GLSTATE_INVALID_BYTE;
    s.iVerticalSync = GLSTATE_INVALID_BYTE;
    // The current shader pass is kept: the first apply after an activation still skips it.
}

namespace
{
// Appends to a fixed buffer; text that does not fit is cut, never written past the end.
class DumpBuffer
{
public:
    // Too large to put on the stack lightly; DumpGLState creates the object on the heap.
    static constexpr size_t kSize = 65536;
    DumpBuffer() { m_Text[0] = 0; }
    void Add(const char* format, ...) KESTO_PRINTF(2, 3)
    {
        // One byte is kept for the terminator, so the buffer counts as full at 65535 characters.
        if (m_iLength >= kSize - 1)
            return;
        va_list args;
        va_start(args, format);
        const int written = std::vsnprintf(m_Text + m_iLength, kSize - m_iLength, format, args);
        va_end(args);
        // vsnprintf returns the length the text would have had. With 10 bytes left and a text of
        // 50, 9 characters are stored and the sum would run past the end; the minimum holds the
        // length at 65535, and later calls add nothing.
        if (written > 0)
            m_iLength = std::min(kSize - 1, m_iLength + size_t(written));
    }
    void AddColor(const float* c) { Add("%f/%f/%f/%f", c[0], c[1], c[2], c[3]); }
    // OpenGL returns matrices column by column, so each printed group of four is a column and the
    // translation of a modelview matrix is in the last group.
    void AddMatrix(const char* name, GLenum which)
    {
        float m[16] = {};
        g_GL.GetFloatv(which, m);
        Add("%s", name);
        for (int group = 0; group < 4; ++group)
            Add("%s%.3f,%.3f,%.3f,%.3f", group ? ", " : "", m[group * 4], m[group * 4 + 1], m[group * 4 + 2],
                m[group * 4 + 3]);
        Add("\n");
    }
    const char* Text() const { return m_Text; }
    size_t Length() const { return m_iLength; }

private:
    char m_Text[kSize];
    size_t m_iLength = 0;
};

// The 0 set beforehand is what gets printed if OpenGL rejects the query, since a failed query
// writes nothing.
int GetI(GLenum name)
{
    GLint value = 0;
    g_GL.GetIntegerv(name, &value);
    return value;
}
int On(GLenum cap)
{
    return g_GL.IsEnabled(cap) ? 1 : 0;
}
// Keeps the low 32 bits to suit %08x. With 64-bit pointers the printed value serves for comparison
// and is not the full address.
uint32_t Low32(const void* pointer)
{
    return uint32_t(reinterpret_cast<uintptr_t>(pointer));
}
} // namespace

// Writes the current OpenGL state as text, queried from OpenGL itself and not from the shadows, so
// the two can be compared. The caller owns the returned string, which comes from KestoAlloc_dbg;
// it is null if that allocation fails.
char* DumpGLState()
{
    auto* out = new DumpBuffer;
    DumpBuffer& d = *out;
    // The mask is GL_ALL_ATTRIB_BITS, so the unit switches below are undone on the OpenGL side by
    // PopAttrib. Client state is not part of it.
    g_GL.PushAttrib(0xFFFFF);
    d.Add("Main Context   : HDC: 0x%08x, HGLRC: 0x%08x\n", Low32(VVideo::GetWindow()),
          Low32(VVideo::GetContext()));
    d.Add("Active Context : HDC: 0x%08x, HGLRC: 0x%08x\n", Low32(KGLGetCurrentWindow()),
          Low32(KGLGetCurrentContext()));
    d.Add("Set Context    : HDC: 0x%08x, HGLRC: 0x%08x\n", Low32(KGLGetCurrentWindow()),
          Low32(KGLGetCurrentContext()));
    // An integer query maps the reference linearly to the integer range, so 1.0 is printed as
    // 2147483647.
    d.Add("Alpha Test: Enabled=%i, Testfunc=%i, Testref=%i\n", On(GL_ALPHA_TEST), GetI(GL_ALPHA_TEST_FUNC),
          GetI(GL_ALPHA_TEST_REF));
    d.Add("Stencil Test: Enabled=%i, Testfunc=%i, Mask=%i, Ref=%i, Fail=%i, PassDepthFail=%i, "
          "PassDepthPass=%i\n",
          On(GL_STENCIL_TEST), GetI(GL_STENCIL_FUNC), GetI(GL_STENCIL_VALUE_MASK), GetI(GL_STENCIL_REF),
          GetI(GL_STENCIL_FAIL), GetI(GL_STENCIL_PASS_DEPTH_FAIL), GetI(GL_STENCIL_PASS_DEPTH_PASS));
    d.Add("Depth Test: Enabled=%i, Func=%i\n", On(GL_DEPTH_TEST), GetI(GL_DEPTH_FUNC));
    float blendColor[4] = {};
    g_GL.GetFloatv(GL_BLEND_COLOR, blendColor);
    d.Add("Blending: Enabled=%i, SRC=%i, DST=%i, Equation=%i, Red=%f, Green=%f, Blue=%f, Alpha=%f\n",
          On(GL_BLEND), GetI(GL_BLEND_SRC), GetI(GL_BLEND_DST), GetI(GL_BLEND_EQUATION), blendColor[0],
          blendColor[1], blendColor[2], blendColor[3]);
    float color[4] = {}, normal[3] = {};
    g_GL.GetFloatv(GL_CURRENT_COLOR, color);
    g_GL.GetFloatv(GL_CURRENT_NORMAL, normal);
    d.Add(
        "Current color state: Red=%f, Green=%f, Blue=%f, Alpha=%f; Current normal state: X=%f, Y=%f, Z=%f\n",
        color[0], color[1], color[2], color[3], normal[0], normal[1], normal[2]);
    // OpenGL returns the enum; subtracting GL_TEXTURE0_ARB turns it into a unit index that the
    // setters accept.
    const int clientUnit = GetI(GL_CLIENT_ACTIVE_TEXTURE_ARB) - GL_TEXTURE0_ARB;
    const int activeUnit = GetI(GL_ACTIVE_TEXTURE_ARB) - GL_TEXTURE0_ARB;
    d.Add("Active Client Texture Unit: %i\n", clientUnit);
    d.Add("Array States: Vertex: %i, Normal: %i, Color: %i", On(GL_VERTEX_ARRAY), On(GL_NORMAL_ARRAY),
          On(GL_COLOR_ARRAY));
    const int units = g_iGLTextureUnitCount;
    for (int unit = 0; unit < units; ++unit)
    {
        // The array query answers for the client unit only. Selecting it through the cached setter
        // keeps the shadow in step.
        SetClientActiveTextureUnit(unit);
        d.Add(", Tex%i: %i", unit, On(GL_TEXTURE_COORD_ARRAY));
    }
    d.Add("\n");
    float range[2] = {};
    g_GL.GetFloatv(GL_DEPTH_RANGE, range);
    d.Add("Depth Range: %f...%f, Normalization: %i, Rescaling: %i", range[0], range[1], On(GL_NORMALIZE),
          On(GL_RESCALE_NORMAL));
    float fogColor[4] = {}, fogDensity = 0, fogStart = 0, fogEnd = 0;
    g_GL.GetFloatv(GL_FOG_COLOR, fogColor);
    g_GL.GetFloatv(GL_FOG_DENSITY, &fogDensity);
    g_GL.GetFloatv(GL_FOG_START, &fogStart);
    g_GL.GetFloatv(GL_FOG_END, &fogEnd);
    d.Add("Fog Enabled=%i, density=%f, start=%f, end=%f, mode=%i, red=%f, green=%f, blue=%f, alpha=%f\n",
          On(GL_FOG), fogDensity, fogStart, fogEnd, GetI(GL_FOG_MODE), fogColor[0], fogColor[1], fogColor[2],
          fogColor[3]);
    d.Add("Shade Model=%i\n", GetI(GL_SHADE_MODEL));
    float material[4] = {}, shininess = 0;
    d.Add("Lighting Enabled=%i, Ambient=", On(GL_LIGHTING));
    const GLenum materialParts[] = {GL_AMBIENT, GL_DIFFUSE, GL_SPECULAR, GL_EMISSION};
    const char* const materialNames[] = {"", ", Diffuse=", ", Specular=", ", Emissive="};
    for (int i = 0; i < 4; ++i)
    {
        g_GL.GetMaterialfv(GL_FRONT, materialParts[i], material);
        d.Add("%s", materialNames[i]);
        d.AddColor(material);
    }
    g_GL.GetFloatv(GL_LIGHT_MODEL_AMBIENT, material);
    d.Add(", Ambient Model=");
    d.AddColor(material);
    g_GL.GetMaterialfv(GL_FRONT, GL_SHININESS, &shininess);
    d.Add(", shininess=%f\n", shininess);
    for (int light = 0; light < 8; ++light)
    {
        const GLenum l = GLenum(GL_LIGHT0 + light);
        d.Add("Light%i enabled:%i, Ambient=", light, On(l));
        const GLenum parts[] = {GL_AMBIENT, GL_DIFFUSE, GL_SPECULAR, GL_POSITION};
        const char* const names[] = {"", ", Diffuse=", ", Specular=", ", Position="};
        for (int i = 0; i < 4; ++i)
        {
            g_GL.GetLightfv(l, parts[i], material);
            d.Add("%s", names[i]);
            d.AddColor(material);
        }
        d.Add("\n");
    }
    GLint polygonMode[2] = {};
    g_GL.GetIntegerv(GL_POLYGON_MODE, polygonMode);
    d.Add("Cull Face enabled=%i, Mode=%i, Front Face=%i, Polygon Mode=%i\n", On(GL_CULL_FACE),
          GetI(GL_CULL_FACE_MODE), GetI(GL_FRONT_FACE), polygonMode[0]);
    d.Add("Active Texture Unit=%i\n", activeUnit);
    for (int unit = 0; unit < units; ++unit)
    {
        // The enables, bindings and environment queried below belong to the active unit, so it has
        // to be selected first.
        SetActiveTextureUnit(unit);
        d.Add("Texture Unit %i, 2Dtex enabled=%i, cubemap enabled=%i, bound 2Dtex=%i, bound cubemap=%i, ",
              unit, On(GL_TEXTURE_2D), On(GL_TEXTURE_CUBE_MAP), GetI(GL_TEXTURE_BINDING_2D),
              GetI(GL_TEXTURE_BINDING_CUBE_MAP));
        GLint p[6] = {};
        const GLenum parameters[] = {GL_TEXTURE_MIN_FILTER, GL_TEXTURE_MAG_FILTER, GL_TEXTURE_WRAP_S,
                                     GL_TEXTURE_WRAP_T,     GL_TEXTURE_WRAP_R,     GL_TEXTURE_RESIDENT};
        for (int i = 0; i < 6; ++i)
            g_GL.GetTexParameteriv(GL_TEXTURE_2D, parameters[i], &p[i]);
        GLint envMode = 0;
        g_GL.GetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &envMode);
        d.Add("minfilter=%i, magfilter=%i, wrap_s=%i, wrap_t=%i, wrap_r=%i resident=%i, envMode=%i, ", p[0],
              p[1], p[2], p[3], p[4], p[5], envMode);
        d.Add("texgen_s=%i, texgen_t=%i, texgen_r=%i, texgen_q=%i\n", On(GL_TEXTURE_GEN_S),
              On(GL_TEXTURE_GEN_T), On(GL_TEXTURE_GEN_R), On(GL_TEXTURE_GEN_Q));
    }
    // Each query depends on its extension because IsEnabled raises an error for a name the driver
    // does not know, and the check at the end would report it.
    if (GLExtensions.pn_triangles)
        d.Add("PN Triangles=%i\n", On(0x87F0)); // GL_PN_TRIANGLES_ATI
    if (GLExtensions.vertex_shader)
        d.Add("EXT Vertex Shader=%i\n", On(0x8780)); // GL_VERTEX_SHADER_EXT
    if (GLExtensions.fragment_shader)
        d.Add("ATI Fragment Shader=%i\n", On(0x8920)); // GL_FRAGMENT_SHADER_ATI
    if (GLExtensions.texture_shader)
        d.Add("NV Texture Shader=%i\n", On(0x86DE)); // GL_TEXTURE_SHADER_NV
    if (GLExtensions.register_combiners)
        d.Add("NV Register Combiners=%i\n", On(0x8522)); // GL_REGISTER_COMBINERS_NV
    if (GLExtensions.vertex_program)
        d.Add("NV Vertex Program=%i\n", On(0x8620)); // GL_VERTEX_PROGRAM_NV
    d.Add("Matrix Mode=%i\n", GetI(GL_MATRIX_MODE));
    d.AddMatrix("ModelviewMatrix = ", GL_MODELVIEW_MATRIX);
    d.AddMatrix("ProjectionMatrix = ", GL_PROJECTION_MATRIX);
    // This is the matrix of the unit that the loop above selected last, not of the unit active
    // before the dump.
    d.AddMatrix("TextureMatrix = ", GL_TEXTURE_MATRIX);
    g_GL.PopAttrib();
    // Back to the units selected before, in OpenGL and in the shadows.
    if (units > 0)
    {
        // PopAttrib has restored the active unit in OpenGL, but the shadow still names the last
        // unit of the loop; this call makes both agree. The client unit was not saved, so the next
        // line really has to put it back.
        SetActiveTextureUnit(activeUnit >= 0 && activeUnit < units ? activeUnit : 0);
        SetClientActiveTextureUnit(clientUnit >= 0 && clientUnit < units ? clientUnit : 0);
    }
    QEL_GL_CHECK();
    // The copy has just the length of the text plus its terminator, and the 64 KB buffer can go.
    auto* copy = static_cast<char*>(KestoAlloc_dbg(d.Length() + 1, __FILE__, __LINE__));
    if (copy)
        std::memcpy(copy, d.Text(), d.Length() + 1);
    delete out;
    return copy;
}

// ---------------------------------------------------------------------------------------------------
// Shader-pass render state

constinit VTextureObject* g_pCurrentCubeMapTexture = nullptr;

namespace
{
// Environment colour bytes as the integers GL_TEXTURE_ENV_COLOR maps to 0..1.
void SetStageEnvColor(const uint8_t* color)
{
    int rgba[4];
    // The product needs 64 bits: 255 times 0x7FFFFFFF does not fit in 32. 255 gives 2147483647,
    // that is 1.0, and 128 gives 1077952575, about 0.502.
    for (int i = 0; i < 4; ++i)
        rgba[i] = int(int64_t(color[i]) * 0x7FFFFFFF / 255);
    GLTexEnvColor(rgba);
}

void SetupStageTexGen(const ShaderStage_t& stage)
{
    // The first coordinate decides for the stage: 8 or more there turns generation off for all
    // four, whatever the other modes say.
    if (stage.m_cGenMode[0] >= 8)
    {
        for (int coordinate = 0; coordinate < 4; ++coordinate)
            SetTexGenEnabled(coordinate, false);
        return;
    }
    for (int coordinate = 0; coordinate < 4; ++coordinate)
    {
        const int mode = stage.m_cGenMode[coordinate];
        if (mode >= 8 || mode == 0)
        {
            // 8 and above, and the effect libraries' "none" (0): no generation.
            SetTexGenEnabled(coordinate, false);
            continue;
        }
        if (mode > 5)
        {
            SetTexGenMode(coordinate, mode); // outside the table: asserts, issues nothing
            continue;
        }
        SetTexGenMode(coordinate, mode);
        SetTexGenEnabled(coordinate, true);
        // Only modes 1 and 2 have a plane to set. OpenGL transforms an eye plane by the inverse of
        // the modelview matrix in force at this call, so that matrix must already be in place for
        // mode 2.
        if (mode == 1)
            SetTexGenObjectPlane(coordinate, stage.m_Planes[coordinate]);
        else if (mode == 2)
            SetTexGenEyePlane(coordinate, stage.m_Planes[coordinate]);
    }
}

// Limits a count to the size of the shadow arrays and to the units available, and turns negatives
// into 0. On a card with 4 units a request for 6 gives 4.
int UsableUnits(int requested)
{
    int units = requested < GLSTATE_MAX_TEXTURE_UNITS ? requested : GLSTATE_MAX_TEXTURE_UNITS;
    if (units > g_iGLTextureUnitCount)
        units = g_iGLTextureUnitCount;
    return units < 0 ? 0 : units;
}
} // namespace

void ClearActiveProgramMask()
{
    g_ShaderProgramRegistry.m_iSyntaxesInUse = 0;
}

// Binds the program through the function registered for its syntax and adds that syntax to the
// mask of those in use. The mask is extended even if no bind function exists; a null program
// changes nothing.
void ApplyShaderProgram(Shader_t* pass, VShaderProgramBaseClass* program)
{
    if (!program)
        return;
    const int syntax = program->GetSyntax();
    if (VShaderProgramBindFunc_t bind = GetProgramBindFunction(syntax))
        bind(pass, program);
    g_ShaderProgramRegistry.m_iSyntaxesInUse |= GetProgramRequiredSyntaxMask(syntax);
}

void BeginShaderPasses() {}

void CommitShaderPassState() {}

// Brings OpenGL to the state a pass describes, mostly through the cached setters, so that only
// differences are issued. It does not itself bind the stages' textures or enable their texture
// targets.
void ApplyShaderPassState(Shader_t* pass)
{
    // Passes are compared by address. Whoever changes the fields of the current pass must set
    // m_bReapply, or the change stays unseen; the flag is used up by one apply.
    if (!pass || (pass == g_GLState.pCurrentShaderPass && !pass->m_bReapply))
        return;
    g_GLState.pCurrentShaderPass = pass;
    pass->m_bReapply = 0;
    QEL_GL_CHECK();
    ProfiledSetter profile(kProfileShaderStateSetup);
    // The mask must be empty before the first ApplyShaderProgram below, or syntaxes of the
    // previous pass would still count as in use.
    ClearActiveProgramMask();
    SetCullMode(pass->m_cCullMode);
    QEL_GL_CHECK();
    const double epsilon = g_RendererCore.fDepthOffsetEpsilon;
    // The bias moves the near end of the depth range in steps of epsilon. With an epsilon of
    // 0.001, bias 0 gives 0.001, bias 2 gives 0.003 and bias -1 gives 0, the closest to the
    // viewer.
    GLDepthRange(pass->m_fDepthBias == 0.0f ? epsilon : epsilon * pass->m_fDepthBias + epsilon, 1.0);
    // A shade model of 0 means "not specified": the value of an earlier pass stays in force. The
    // depth comparison below works the same way.
    if (pass->m_cShadeModel)
        SetShadeModel(pass->m_cShadeModel);
    SetDepthMask(pass->m_bDepthWrite ? 1 : 0);
    if (pass->m_cDepthCompare)
        SetDepthFunc(pass->m_cDepthCompare);
    if (pass->m_bFog && Quelta::World.IsDepthFogEnabled())
        EnableFog();
    else
        DisableFog();
    // For a pass with m_bPrimTransparency, alpha test and blending are left as they are, so
    // whatever the caller has set continues to hold.
    if (!pass->m_bPrimTransparency)
    {
        if (pass->m_bAlphaTest)
        {
            EnableAlphaTest();
            SetAlphaRef(pass->m_fAlphaRef);
        }
        else
            DisableAlphaTest();
        if (pass->m_bBlending)
        {
            EnableBlending();
            SetBlendFunc(pass->m_cBlendSrc, pass->m_cBlendDest);
        }
        else
            DisableBlending();
    }
    SetWireframe(pass->m_bWireframe || g_RendererCore.bHardwareLineMode);
    ApplyShaderProgram(pass, pass->m_spCombinerProgram);
    ApplyShaderProgram(pass, pass->m_spVertexProgram);
    ApplyShaderProgram(pass, pass->m_spFragmentProgram);
    // A pass with more stages than there are units is cut off here; the surplus stages are not set
    // up.
    const int stages = UsableUnits(pass->m_iStageCount);
    for (int unit = 0; unit < stages; ++unit)
    {
        const ShaderStage_t& stage = pass->m_Stages[unit];
        SetActiveTextureUnit(unit);
        SetupStageTexGen(stage);
        g_TextureManager.SetTextureEnvMode(stage.m_cTexEnvMode, unit);
        // The environment colour is written for mode 4 only; other modes leave the unit's old
        // colour in place.
        if (stage.m_cTexEnvMode == 4)
            SetStageEnvColor(stage.m_Color);
        SetTextureMatrix(stage.m_pTexMatrix, unit);
    }
    ApplyShaderProgram(pass, pass->m_spTextureShaderProgram);
    // The mask is complete only now, after the fourth and last ApplyShaderProgram, so nothing that
    // depends on it may move further up.
    ResetUnusedProgramStates();
    QEL_GL_CHECK();
    SetMatrixMode(3);
}

// Returns the units and the fixed state to a known base after pass rendering. It does nothing if
// no pass is current, so a second call in a row costs next to nothing. Afterwards even the same
// pass is applied in full again.
void ResetShaderPassState()
{
    if (!g_GLState.pCurrentShaderPass)
        return;
    ProfiledSetter profile(kProfileShaderInitDeinit);
    QEL_GL_CHECK();
    g_GLState.pCurrentShaderPass = nullptr;
    const int units = UsableUnits(g_iGLTextureUnitCount);
    for (int unit = 0; unit < units; ++unit)
    {
        // DisableTexCoordArray works on the client unit, so that has to be chosen first in each
        // round.
        SetClientActiveTextureUnit(unit);
        DisableTexCoordArray();
        g_TextureManager.BindTexture2D(nullptr, unit);
        // The bind above may have returned without selecting the unit, and the texture generation
        // calls below take no unit argument.
        g_TextureManager.SetActiveTextureUnit(unit);
        DisableTexture2D(unit);
        for (int coordinate = 0; coordinate < 4; ++coordinate)
            SetTexGenEnabled(coordinate, false);
        // Without the extension the target is unknown to OpenGL, and disabling it would raise an
        // error.
        if (GLExtensions.texture_cube_map)
            DisableTextureCubeMap(unit);
        SetTextureMatrix(nullptr, unit);
        g_TextureManager.SetTextureEnvMode(2, unit);
    }
    QEL_GL_CHECK();
    GLColor4ub(255, 255, 255, 255);
    GLDepthRange(g_RendererCore.fDepthOffsetEpsilon, 1.0);
    DisableCulling();
    DisableBlending();
    // The loop leaves the highest unit active; code that follows finds unit 0 selected, and the
    // client unit likewise a few lines down.
    SetActiveTextureUnit(0);
    SetDepthFunc(4);
    SetClientActiveTextureUnit(0);
    SetDepthMask(1);
    DisableFog();
    DisableAlphaTest();
    ResetAllProgramStates();
    DisableNormalArray();
    GLDisableLighting();
    SetMatrixMode(3);
    SetWireframe(g_RendererCore.bHardwareLineMode != 0);
}

// The bias is kept per texture unit, hence the loop. Afterwards the last unit stays active, in
// OpenGL and in the shadow alike.
void ApplyTextureLODBias(float bias)
{
    if (!GLExtensions.texture_lod_bias)
        return;
    const int units = UsableUnits(g_iGLTextureUnitCount);
    for (int unit = 0; unit < units; ++unit)
    {
        SetActiveTextureUnit(unit);
        g_GL.TexEnvf(GL_TEXTURE_FILTER_CONTROL_EXT, GL_TEXTURE_LOD_BIAS_EXT, bias);
        QEL_GL_CHECK();
    }
}

namespace
{
// The texture's OpenGL name, made when it has none, bound as a cube map on unit 0.
void BindCubeMap(VTextureObject* texture)
{
    if (!texture->m_handle)
    {
        GLuint name = 0;
        g_GL.GenTextures(1, &name);
        QEL_GL_CHECK();
        texture->m_handle = name;
        // The bind below calls EnsureLoaded. Marking the texture as loaded first tells it that the
        // object just made needs no loading from elsewhere.
        texture->FlagAsLoaded();
    }
    // A new name or new faces: bind anew whatever the shadow holds.
    g_TextureManager.BindTextureCubeMap(nullptr, 0);
    g_TextureManager.BindTextureCubeMap(texture, 0);
}

void UploadFace(int face, int size, GLenum format, GLenum internalFormat, const void* data)
{
    // The six face enums follow one another as +X, -X, +Y, -Y, +Z, -Z, so face 3 is -Y. Only mip
    // level 0 is written, and null data reserves the storage without filling it.
    g_GL.TexImage2D(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face), 0, GLint(internalFormat), size, size, 0,
                    format, GL_UNSIGNED_BYTE, data);
    QEL_GL_CHECK();
}
} // namespace

// Renders the scene from a position into the six faces and copies each from the frame buffer. The
// copy starts at the lower left corner and covers size by size pixels, so the frame buffer must be
// at least that large.
bool CreateCubeMapCore(VTextureObject* texture, const float* position, int size)
{
    if (!GLExtensions.texture_cube_map || !texture || size <= 0)
        return false;
    ProfiledSetter profile(kProfileCubeMapCreation);
    g_pCurrentCubeMapTexture = texture;
    BindCubeMap(texture);
    // Storage for the faces has to exist beforehand, because CopyTexSubImage2D can only overwrite
    // part of an existing image.
    for (int face = 0; face < 6; ++face)
        UploadFace(face, size, GL_RGB, GL_RGB, nullptr);
    for (int face = 0; face < 6; ++face)
    {
        RenderCubeMapFace(face, position, size);
        // Rendering the face may bind other textures on unit 0, so the cube map is bound again
        // before the copy writes to it.
        BindCubeMap(texture);
        g_GL.CopyTexSubImage2D(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face), 0, 0, 0, 0, 0, size, size);
        QEL_GL_CHECK();
    }
    return true;
}

// Replaces one face per call. OpenGL treats the cube map as complete only when all six faces have
// the same size and format, so the caller has to supply them alike.
bool UploadCubemapFaceCore(VTextureObject* texture, int size, int bitsPerPixel, int face, const void* data)
{
    if (!GLExtensions.texture_cube_map || !texture || face < 0 || face > 5 || size <= 0)
        return false;
    ProfiledSetter profile(kProfileCubeMapCreation);
    g_pCurrentCubeMapTexture = texture;
    BindCubeMap(texture);
    // Only 32 bits select RGBA; any other depth is read as three bytes per pixel.
    const GLenum format = bitsPerPixel == 32 ? GL_RGBA : GL_RGB;
    UploadFace(face, size, format, format, data);
    return true;
}

// Reads and checks all six images before the first OpenGL call, so a missing or unfit file leaves
// the texture's old faces untouched. By then g_pCurrentCubeMapTexture already points to the
// texture, even when false is returned.
bool LoadCubeMapCore(VTextureObject* texture, const char* const fileNames[6])
{
    if (!GLExtensions.texture_cube_map || !texture || !fileNames)
        return false;
    ProfiledSetter profile(kProfileCubeMapCreation);
    g_pCurrentCubeMapTexture = texture;
    Image_cl images[6];
    int size = 0;
    for (int face = 0; face < 6; ++face)
    {
        Image_cl& image = images[face];
        // The order of the tests matters: the name is checked before loading, and the image is
        // asked for its size only after it has loaded. Face 0 sets the size that the others must
        // match.
        if (!fileNames[face] || image.Load(fileNames[face], Quelta::File.GetManager()) != 0 ||
            image.GetColorMapCount() < 1 || image.GetWidth() != image.GetHeight() ||
            (face > 0 && image.GetWidth() != size))
        {
            Quelta::Error.Warning("Cube map face %i (%s) is missing or not square like the others", face,
                                  fileNames[face] ? fileNames[face] : "");
            return false;
        }
        size = image.GetWidth();
    }
    BindCubeMap(texture);
    // Alignment 1 reads the rows without padding. A row of 5 pixels has 15 bytes, and with
    // alignment 4 OpenGL would step 16 and skew the picture.
    g_GL.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int face = 0; face < 6; ++face)
        UploadFace(face, size, GL_BGR, GL_RGB, images[face].GetColorMap(0)->GetData());
    // 4 is OpenGL's default and has to be restored, because the setting applies to later texture
    // uploads as well.
    g_GL.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    texture->SetTextureSize(size, size);
    return true;
}
