// The render-state cache on the engine's offscreen context: a repeated setter reaches OpenGL no
// more, once again after an invalidation; OpenGL agrees with every shadow; the texture-unit
// operations of the core texture manager bind, enable and send sampler state as the shadows say.
#include "glcounting.hpp"

#include <materials/qelcoretexturemanager.hpp>
#include <renderer/qelcoregl.hpp>

#include <engine/Quelta.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
using gltest::CountingGL;
using gltest::GetInt;
using gltest::IsOn;
using StateCacheTest = gltest::GLCoreTest;

// Pairs a label with the call under test. The label is more than a message: the loop compares it
// with "texture matrix" to treat that case apart, so renaming that entry changes what is checked.
struct SetterCase
{
    const char* what;
    std::function<void()> set;
};

// Every cached setter: the first call after an invalidation reaches OpenGL, a repeat does not.
TEST_F(StateCacheTest, ARepeatedSetterReachesOpenGLOnlyOnceAfterAnInvalidation)
{
    // Static, so the lambda below can name it without a capture and both of its calls pass the
    // same pointer, which is what the cache compares.
    static const float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f, 0, 0, 1};
    // Each case runs after an invalidation of its own, so the order does not matter and both
    // halves of an on/off pair reach OpenGL: an unknown shadow equals neither.
    const std::vector<SetterCase> cases = {
        {"blend func", [] { SetBlendFunc(6, 7); }},
        {"blending on", [] { EnableBlending(); }},
        {"blending off", [] { DisableBlending(); }},
        {"shade model", [] { SetShadeModel(1); }},
        {"depth mask", [] { SetDepthMask(1); }},
        {"depth func", [] { SetDepthFunc(4); }},
        {"culling on", [] { EnableCulling(); }},
        {"culling off", [] { DisableCulling(); }},
        {"cull face", [] { SetCullFace(2); }},
        {"front face cw", [] { SetFrontFaceCW(); }},
        {"front face ccw", [] { SetFrontFaceCCW(); }},
        {"wireframe off", [] { SetWireframe(false); }},
        {"alpha test on", [] { EnableAlphaTest(); }},
        {"alpha test off", [] { DisableAlphaTest(); }},
        {"alpha ref", [] { SetAlphaRef(0.5f); }},
        {"fog off", [] { DisableFog(); }},
        {"client unit", [] { SetClientActiveTextureUnit(0); }},
        {"vertex array", [] { EnableVertexArray(); }},
        {"normal array off", [] { DisableNormalArray(); }},
        {"color array off", [] { DisableColorArray(); }},
        {"texture matrix",
         []
         {
             // SetTextureMatrix leaves the matrix mode on GL_TEXTURE, so the case puts the mode
             // back itself. That restore is not cached and costs one call at each run.
             SetTextureMatrix(matrix, 1);
             SetMatrixMode(3);
         }},
        {"texture 2D on unit 1", [] { EnableTexture2D(1); }},
        {"texture 2D off unit 1", [] { DisableTexture2D(1); }},
        {"cube map off", [] { DisableTextureCubeMap(0); }},
    };
    CountingGL counting;
    for (const SetterCase& c : cases)
    {
        InvalidateGLStateCache();
        // Gives this case a known client unit again after the invalidation. It stands before the
        // Reset, so it is not counted as part of the case.
        if (std::string(c.what) == "texture matrix")
            SetClientActiveTextureUnit(0);
        counting.Reset();
        c.set();
        // At least one rather than exactly one, because a case may need several calls: the texture
        // matrix case loads a matrix and also sets the mode.
        EXPECT_GE(counting.Total(), 1) << c.what << " after invalidation: " << counting.Dump();
        counting.Reset();
        c.set();
        const int matrixModeCalls = std::string(c.what) == "texture matrix" ? 1 : 0; // the test's own restore
        EXPECT_EQ(counting.Total(), matrixModeCalls) << c.what << " repeated: " << counting.Dump();
    }
    // Null makes the cache let go of the test's matrix and loads the identity on unit 1 again.
    SetTextureMatrix(nullptr, 1);
    SetMatrixMode(3);
    SetActiveTextureUnit(0);
    DisableVertexArray();
}

TEST_F(StateCacheTest, EdgeCasesOfTheShadows)
{
    CountingGL counting;

    // A repeated depth mask is dropped until the invalidation.
    SetDepthMask(1);
    // Whether the first call was sent depends on the state before the test, so counting starts
    // only now, with the shadow known to hold 1.
    counting.Reset();
    SetDepthMask(1);
    EXPECT_EQ(counting.Count("DepthMask"), 0);
    InvalidateGLStateCache();
    SetDepthMask(1);
    EXPECT_EQ(counting.Count("DepthMask"), 1);

    // Disabling blending forgets the factors.
    SetBlendFunc(1, 1);
    DisableBlending();
    // Only the calls after the disable are counted: the same factors (1, 1) go out once more, and
    // the third request for them is dropped, so the count stays at 1.
    counting.Reset();
    SetBlendFunc(1, 1);
    EXPECT_EQ(counting.Count("BlendFunc"), 1);
    SetBlendFunc(1, 1);
    EXPECT_EQ(counting.Count("BlendFunc"), 1);

    // Reverse culling: 3 becomes back, 2 front, 1 back.
    g_bReverseCulling = true;
    for (auto [face, expected] : {std::pair{3, GL_BACK}, {2, GL_FRONT}, {1, GL_BACK}})
    {
        SetCullFace(face);
        EXPECT_EQ(GetInt(GL_CULL_FACE_MODE), expected) << face;
    }
    // The flag is global, so it is cleared before anything else uses it. Face 3 then follows face
    // 1, which makes it a change that is sent, now meaning both sides.
    g_bReverseCulling = false;
    SetCullFace(3);
    EXPECT_EQ(GetInt(GL_CULL_FACE_MODE), GL_FRONT_AND_BACK);

    // Alpha references are compared by bit pattern: 0.0 differs from -0.0.
    SetAlphaRef(-0.0f);
    counting.Reset();
    SetAlphaRef(0.0f);
    EXPECT_EQ(counting.Count("AlphaFunc"), 1);
    SetAlphaRef(0.0f);
    EXPECT_EQ(counting.Count("AlphaFunc"), 1);
    EXPECT_EQ(GetInt(GL_ALPHA_TEST_FUNC), GL_GEQUAL);

    // The texture matrix is compared by pointer: new contents under it are not sent.
    float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.25f, 0, 0, 1};
    SetTextureMatrix(matrix, 0);
    // Element 12 is the x translation of a column-major matrix. OpenGL keeps the 0.25 it was sent;
    // the 0.75 would need another pointer, a null in between or an invalidation.
    matrix[12] = 0.75f;
    counting.Reset();
    SetTextureMatrix(matrix, 0);
    EXPECT_EQ(counting.Count("LoadMatrixf"), 0);
    EXPECT_EQ(GetInt(GL_MATRIX_MODE), GL_TEXTURE);
    float current[16] = {};
    // The query reads the matrix of the active texture unit, so it relies on the setter leaving
    // unit 0 selected even when it drops the load.
    glGetFloatv(GL_TEXTURE_MATRIX, current);
    EXPECT_EQ(current[12], 0.25f);
    SetTextureMatrix(nullptr, 0);
    glGetFloatv(GL_TEXTURE_MATRIX, current);
    EXPECT_EQ(current[12], 0.0f);
    SetMatrixMode(3);

    // While the client unit is unknown the texture-coordinate array is issued without a shadow,
    // and no shadow is written.
    InvalidateGLStateCache();
    counting.Reset();
    // The shadow has one entry per client unit, so with the unit unknown there is no entry to
    // compare or write, and both enables go out.
    EnableTexCoordArray();
    EnableTexCoordArray();
    EXPECT_EQ(counting.Count("EnableClientState"), 2);
    for (uint8_t shadow : g_GLState.bTexCoordArray)
        EXPECT_EQ(shadow, GLSTATE_INVALID_BYTE);
    // With the unit known, the first disable fills the shadow of unit 0 and the second finds it
    // there and sends nothing.
    SetClientActiveTextureUnit(0);
    DisableTexCoordArray();
    counting.Reset();
    DisableTexCoordArray();
    EXPECT_EQ(counting.Total(), 0);

    // Units outside 0 to 7 assert and change nothing.
    counting.Reset();
    SetActiveTextureUnit(8);
    SetClientActiveTextureUnit(-1);
    EnableTexture2D(9);
    EXPECT_EQ(counting.Total(), 0);
    // One assert for each of the three calls above, with units 8, -1 and 9. The number has to
    // follow if such a call is added or removed.
    m_iExpectedAsserts = 3;
}

TEST_F(StateCacheTest, FogSendsItsSettingsOnlyOnTheChangeToOn)
{
    Quelta::World.EnableLinearDepthFog(10, 500, VColorRef(128, 64, 32));
    // Makes the next enable a change to on whatever the shadow held before; otherwise the settings
    // might not be sent.
    DisableFog();
    EnableFog();
    EXPECT_TRUE(IsOn(GL_FOG));
    EXPECT_EQ(GetInt(GL_FOG_MODE), GL_LINEAR);
    EXPECT_EQ(gltest::GetFloat(GL_FOG_START), 10.0f);
    EXPECT_EQ(gltest::GetFloat(GL_FOG_END), 500.0f);
    float color[4] = {};
    glGetFloatv(GL_FOG_COLOR, color);
    EXPECT_FLOAT_EQ(color[0], 0.5f); // 128 / 256
    // The divisor is 256, not 255: 64 / 256 is exactly 0.25, while 64 / 255 would be about 0.251
    // and fail. The alpha is 1 whatever the colour.
    EXPECT_FLOAT_EQ(color[1], 0.25f);
    EXPECT_EQ(color[3], 1.0f);
    Quelta::World.EnableExpDepthFog(0.5f, VColorRef(0, 0, 0));
    EnableFog();
    EXPECT_EQ(GetInt(GL_FOG_MODE), GL_LINEAR) << "the second enable sends nothing";
    // New fog settings of the world reach OpenGL only through an off and on again, so the
    // exponential mode shows up after this pair.
    DisableFog();
    EnableFog();
    EXPECT_EQ(GetInt(GL_FOG_MODE), GL_EXP);
    EXPECT_EQ(gltest::GetFloat(GL_FOG_DENSITY), 0.5f);
    DisableFog();
    EXPECT_FALSE(IsOn(GL_FOG));
    Quelta::World.DisableDepthFog();
}

// A texture with a real OpenGL name whose loads are counted.
class CountedTexture : public VTextureObject
{
public:
    // The raw binds go past the texture manager's shadows, so the test creates its textures before
    // its first managed bind. The AddRef holds a reference for the object itself, so balanced
    // AddRef and Release pairs never take the count to zero while it lives on the stack.
    CountedTexture() : VTextureObject(nullptr, "counted", 0)
    {
        glGenTextures(1, &m_handle);
        glBindTexture(GL_TEXTURE_2D, m_handle);
        const uint8_t texel[4] = {255, 255, 255, 255};
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
        glBindTexture(GL_TEXTURE_2D, 0);
        AddRef();
    }
    ~CountedTexture() override
    {
        glDeleteTextures(1, &m_handle);
        // The base destructor runs after this one and finds no name left to delete.
        m_handle = 0;
    }
    // Never loaded: every EnsureLoaded asks again.
    int DoReload() override
    {
        ++m_iLoads;
        return 0;
    }
    int m_iLoads = 0;
};

TEST_F(StateCacheTest, BindingSendsSamplerStateOnlyWithANewBinding)
{
    CountedTexture first, second;
    first.SetFiltering(VTEXFILTER_NEAREST, VTEXFILTER_NEAREST);
    first.SetClamping(VTEXWRAP_CLAMP_TO_EDGE, VTEXWRAP_REPEAT, VTEXWRAP_REPEAT);
    // The setters have only marked the sampler state as pending. The rest of the test needs that
    // mark, so it stops here without it; the first bind sends the state and clears it.
    ASSERT_TRUE(first.GetStatus() & VTextureObject::STATUS_APPLY_SAMPLING);
    CountingGL counting;
    g_TextureManager.BindTexture2D(&first, 1);
    g_TextureManager.BindTexture2D(&first, 1);
    EXPECT_EQ(counting.Count("BindTexture"), 1);
    EXPECT_EQ(first.m_iLoads, 2) << "the load request runs at every call";
    EXPECT_FALSE(first.GetStatus() & VTextureObject::STATUS_APPLY_SAMPLING);
    // Binding leaves unit 1 selected. The queries below depend on it, since they read whatever
    // texture is bound on the active unit.
    EXPECT_EQ(GetInt(GL_ACTIVE_TEXTURE_ARB), GL_TEXTURE1_ARB);
    EXPECT_EQ(GetInt(GL_TEXTURE_BINDING_2D), GLint(first.m_handle));
    GLint value = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &value);
    EXPECT_EQ(value, GL_NEAREST);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &value);
    EXPECT_EQ(value, GL_CLAMP_TO_EDGE);

    // A filter change while bound waits for the next binding.
    first.SetFiltering(VTEXFILTER_LINEAR, VTEXFILTER_LINEAR);
    g_TextureManager.BindTexture2D(&first, 1);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &value);
    EXPECT_EQ(value, GL_NEAREST);
    // Another texture takes the unit, so binding the first one again counts as new and delivers
    // the linear filter that was still pending.
    g_TextureManager.BindTexture2D(&second, 1);
    g_TextureManager.BindTexture2D(&first, 1);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &value);
    EXPECT_EQ(value, GL_LINEAR);

    // Null unbinds once.
    counting.Reset();
    g_TextureManager.BindTexture2D(nullptr, 1);
    g_TextureManager.BindTexture2D(nullptr, 1);
    EXPECT_EQ(counting.Count("BindTexture"), 1);
    EXPECT_EQ(GetInt(GL_TEXTURE_BINDING_2D), 0);

    // Enables per unit.
    g_TextureManager.EnableTexture2DUnit(2);
    EXPECT_EQ(GetInt(GL_ACTIVE_TEXTURE_ARB), GL_TEXTURE2_ARB);
    EXPECT_TRUE(IsOn(GL_TEXTURE_2D));
    counting.Reset();
    g_TextureManager.EnableTexture2DUnit(2);
    // Not even the unit selection is repeated, since unit 2 is already active and enabled.
    EXPECT_EQ(counting.Total(), 0);
    g_TextureManager.DisableTexture2DUnit(2);
    EXPECT_FALSE(IsOn(GL_TEXTURE_2D));

    // The environment mode is issued every time; 7 is combine with scale 4.
    counting.Reset();
    g_TextureManager.SetTextureEnvMode(3, 0);
    g_TextureManager.SetTextureEnvMode(3, 0);
    EXPECT_EQ(counting.Count("TexEnvi"), 2);
    if (GLExtensions.texture_env_combine)
    {
        g_TextureManager.SetTextureEnvMode(7, 0);
        GLint mode = 0, scale = 0;
        // The query reads the environment of the active unit, so SetTextureEnvMode has to leave
        // the unit it changed selected.
        glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &mode);
        glGetTexEnviv(GL_TEXTURE_ENV, GL_RGB_SCALE_EXT, &scale);
        EXPECT_EQ(mode, GL_COMBINE_EXT);
        EXPECT_EQ(scale, 4);
    }
    g_TextureManager.SetTextureEnvMode(3, 0);
    g_TextureManager.BindTexture2D(nullptr, 1);
    SetActiveTextureUnit(0);
    EXPECT_EQ(m_Capture.Count(qtest::kAssert), 0);
}

// After a sequence of setters, OpenGL holds what the shadows say.
TEST_F(StateCacheTest, OpenGLAgreesWithEveryShadow)
{
    // From unknown shadows each setter below must write both OpenGL and its shadow, so no
    // agreement is left over from an earlier test.
    InvalidateGLStateCache();
    SetBlendFunc(2, 5);
    EnableBlending();
    SetShadeModel(2);
    SetDepthMask(0);
    SetDepthFunc(7);
    EnableCulling();
    SetCullFace(1);
    SetFrontFaceCW();
    SetWireframe(true);
    EnableAlphaTest();
    SetAlphaRef(0.75f);
    DisableFog();
    // Comes before the array enable: with an unknown client unit, no shadow entry would be written
    // to compare later.
    SetClientActiveTextureUnit(1);
    EnableTexCoordArray();
    EnableVertexArray();
    EnableColorArray();
    DisableNormalArray();
    EnableTexture2D(3);
    // A unit other than the one just enabled, so the active-unit shadow is checked apart from the
    // enable on unit 3.
    SetActiveTextureUnit(2);

    const GLStateShadow_t& s = g_GLState;
    EXPECT_EQ(GetInt(GL_BLEND_SRC), GLint(g_GLBlendFactor[s.iBlendSrc]));
    EXPECT_EQ(GetInt(GL_BLEND_DST), GLint(g_GLBlendFactor[s.iBlendDst]));
    // A shadow can also be unknown. Comparing with 1 counts that as off, so it fails here while
    // OpenGL has blending on.
    EXPECT_EQ(IsOn(GL_BLEND), s.bBlending == 1);
    EXPECT_EQ(GetInt(GL_SHADE_MODEL), GLint(g_GLShadeModel[s.iShadeModel]));
    EXPECT_EQ(GetInt(GL_DEPTH_WRITEMASK), GLint(s.iDepthMask));
    // The shadows hold the engine's indices, and the tables turn them into OpenGL's values: index
    // 7 becomes GL_GREATER, which the dump below must print as well.
    EXPECT_EQ(GetInt(GL_DEPTH_FUNC), GLint(g_GLCompareFunc[s.iDepthFunc]));
    EXPECT_EQ(IsOn(GL_CULL_FACE), s.bCulling == 1);
    EXPECT_EQ(GetInt(GL_CULL_FACE_MODE), GLint(g_GLCullFace[s.iCullFace]));
    EXPECT_EQ(GetInt(GL_FRONT_FACE), s.iFrontFace == 1 ? GL_CW : GL_CCW);
    // OpenGL writes two values for this query, front and back, so a single integer would be
    // overrun.
    GLint polygonMode[2] = {};
    glGetIntegerv(GL_POLYGON_MODE, polygonMode);
    EXPECT_EQ(polygonMode[0], s.iPolygonMode ? GL_LINE : GL_FILL);
    EXPECT_EQ(IsOn(GL_ALPHA_TEST), s.bAlphaTest == 1);
    EXPECT_EQ(gltest::GetFloat(GL_ALPHA_TEST_REF), 0.75f);
    EXPECT_EQ(IsOn(GL_FOG), s.bFog == 1);
    EXPECT_EQ(GetInt(GL_CLIENT_ACTIVE_TEXTURE_ARB), GLint(GL_TEXTURE0_ARB + s.iClientActiveUnit));
    EXPECT_EQ(IsOn(GL_TEXTURE_COORD_ARRAY), s.bTexCoordArray[1] == 1);
    EXPECT_EQ(IsOn(GL_VERTEX_ARRAY), s.bVertexArray == 1);
    EXPECT_EQ(IsOn(GL_COLOR_ARRAY), s.bColorArray == 1);
    EXPECT_EQ(IsOn(GL_NORMAL_ARRAY), s.bNormalArray == 1);
    EXPECT_EQ(GetInt(GL_ACTIVE_TEXTURE_ARB), GLint(GL_TEXTURE0_ARB + g_TextureManager.m_iActiveTextureUnit));
    // The 2D enable belongs to a unit and is read from the active one, so unit 3 is selected
    // first, after the check of the active unit above.
    SetActiveTextureUnit(3);
    EXPECT_EQ(IsOn(GL_TEXTURE_2D), g_TextureManager.m_iTexture2DEnabled[3] == 1);

    // The dump reads OpenGL, not the shadows, and stays within its buffer.
    char* dump = DumpGLState();
    ASSERT_NE(dump, nullptr);
    const std::string text = dump;
    // The caller owns the dump's buffer. The text is copied first, so the buffer can be freed
    // before any of the checks.
    KestoDealloc_dbg(dump);
    // The function is printed as a decimal number: GL_GREATER is 0x0204, so the text holds
    // Func=516.
    EXPECT_NE(text.find("Depth Test: Enabled=1, Func=" + std::to_string(GL_GREATER)), std::string::npos)
        << text;
    EXPECT_NE(text.find("Alpha Test: Enabled=1"), std::string::npos);
    EXPECT_NE(text.find("Active Client Texture Unit: 1"), std::string::npos);
    EXPECT_NE(text.find("Texture Unit 3, 2Dtex enabled=1"), std::string::npos);
    EXPECT_NE(text.find("ModelviewMatrix = 1.000,0.000,0.000,0.000, 0.000,1.000"), std::string::npos);
    EXPECT_LT(text.size(), 65536u);
    // Both units are other than 0 at this point, so a dump that simply ended on unit 0 would be
    // noticed.
    EXPECT_EQ(GetInt(GL_ACTIVE_TEXTURE_ARB), GL_TEXTURE3_ARB) << "the dump restores the units it selected";
    EXPECT_EQ(GetInt(GL_CLIENT_ACTIVE_TEXTURE_ARB), GL_TEXTURE1_ARB);

    // Back to the renderer's defaults.
    DisableTexture2D(3);
    // Must come before the client unit changes: the array belongs to the client unit, and in the
    // other order the one on unit 1 would stay enabled.
    DisableTexCoordArray();
    SetClientActiveTextureUnit(0);
    DisableVertexArray();
    DisableColorArray();
    SetWireframe(false);
    SetFrontFaceCCW();
    DisableCulling();
    DisableAlphaTest();
    DisableBlending();
    SetDepthMask(1);
    SetDepthFunc(4);
    SetActiveTextureUnit(0);
}

TEST_F(StateCacheTest, TheStartResetLeavesKnownShadowsAndUnitZero)
{
    // Starts away from unit 0, so the reset has a selection to undo.
    SetActiveTextureUnit(3);
    ResetGLStateCache();
    EXPECT_EQ(GetInt(GL_ACTIVE_TEXTURE_ARB), GL_TEXTURE0_ARB);
    EXPECT_EQ(g_TextureManager.m_iActiveTextureUnit, 0);
    EXPECT_EQ(g_GLState.bCulling, GLSTATE_INVALID_BYTE);
    EXPECT_EQ(g_GLState.iAlphaRef, GLSTATE_INVALID_ALPHAREF);
    EXPECT_EQ(g_GLState.pCurrentShaderPass, nullptr);
    // The marker for an unknown binding, not null: null stands for nothing bound, and with it a
    // first unbind would be dropped as a repeat.
    EXPECT_EQ(g_TextureManager.m_pBoundTexture2D[0], InvalidTextureBinding());
    EXPECT_FALSE(IsOn(GL_LIGHTING));
    // Culling starts unknown: the first disable reaches OpenGL.
    CountingGL counting;
    DisableCulling();
    // A shadow that started as off would have swallowed this call and left the count at 0.
    EXPECT_EQ(counting.Count("Disable"), 1);
}

} // namespace
