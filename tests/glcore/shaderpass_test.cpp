// Shader-pass render state on the offscreen context: hand-built passes over a quad give the pixels
// of the same state set by plain OpenGL; a repeated pass issues nothing; the reset restores the
// renderer's defaults; the level-of-detail bias and the cube-map services.
#include "glcounting.hpp"
#include "tempdir.hpp"

#include <materials/qelcoreshaderregistry.hpp>
#include <materials/qelcoretexturemanager.hpp>
#include <renderer/qelcoregl.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <tables/qelcoreworldtables.hpp>

#include <engine/Quelta.hpp>

#include <kesto/vshaderstruct.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace
{
using gltest::CountingGL;
using gltest::GetInt;
using gltest::IsOn;

// Channels are held as int rather than uint8_t so that a failed comparison prints numbers, not
// characters. Equality is exact, with no tolerance.
struct Pixel
{
    int r, g, b;
    bool operator==(const Pixel& o) const { return r == o.r && g == o.g && b == o.b; }
};
// Found by argument-dependent lookup when gtest prints a failed EXPECT_EQ, so it has to stay in
// the same namespace as Pixel.
std::ostream& operator<<(std::ostream& out, const Pixel& p)
{
    return out << "(" << p.r << "," << p.g << "," << p.b << ")";
}

// Quad covers the whole screen, so the centre lies well inside it and no edge coverage can affect
// the value read.
Pixel ReadCentre()
{
    uint8_t rgb[3] = {};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(qtest::kScreenWidth / 2, qtest::kScreenHeight / 2, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    return {rgb[0], rgb[1], rgb[2]};
}

// A pass with every switch off, one stage replacing, depth writes on.
std::unique_ptr<Shader_t> PlainPass()
{
    // Only the fields set below are chosen here. Everything else keeps what Shader_t's
    // construction gives it, and each test then changes just the fields it is about.
    auto pass = std::make_unique<Shader_t>();
    pass->m_bDepthWrite = 1;
    pass->m_iStageCount = 1;
    pass->m_Stages[0].m_cTexEnvMode = 3;
    // 255 marks a coordinate without texture coordinate generation.
    for (uint8_t& mode : pass->m_Stages[0].m_cGenMode)
        mode = 255;
    return pass;
}

class ShaderPassTest : public gltest::GLCoreTest
{
protected:
    void SetUp() override
    {
        // The base set-up has to come first, because the calls below need a current OpenGL
        // context.
        gltest::GLCoreTest::SetUp();
        glGenTextures(1, &m_iTexture);
        glBindTexture(GL_TEXTURE_2D, m_iTexture);
        // The three colour channels differ, so a texture environment that mixes them wrongly shows
        // up in the pixel. Alpha is full, so modulating leaves the quad's alpha as it was.
        const uint8_t texel[4] = {128, 255, 64, 255};
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
        // The default minifying filter needs mipmaps. With only level 0 uploaded the texture would
        // be incomplete and texturing would act as if switched off.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, 0);
        // The binds above went straight to OpenGL, past the renderer's cached state. Without this
        // the renderer could skip a bind it believes to be in place.
        InvalidateGLStateCache();
    }
    void TearDown() override
    {
        ResetShaderPassState();
        glDeleteTextures(1, &m_iTexture);
        // The passes belong to unique_ptrs local to each test and are gone by now, so the shared
        // pointer must not carry over into the next test.
        g_GLState.pCurrentShaderPass = nullptr;
        gltest::GLCoreTest::TearDown();
    }
    // Clears to the background and sets identity matrices by plain OpenGL.
    static void Begin()
    {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // glClear obeys the depth mask, so a preceding pass with depth writes off would otherwise
        // leave old depth values in the buffer.
        glDepthMask(GL_TRUE);
        glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    // A quad over the whole screen at depth 0.5 in counter-clockwise order, colour (200, 100, 50,
    // 128), texture coordinates 0.5.
    static void Quad(bool clockwise = false)
    {
        // Colour and texture coordinate are current state, so setting them once before glBegin
        // applies them to all four vertices. Alpha 128 is about 0.502, which the blending and
        // alpha test cases build on.
        glColor4ub(200, 100, 50, 128);
        glTexCoord2f(0.5f, 0.5f);
        glBegin(GL_QUADS);
        if (clockwise)
        {
            glVertex3f(-1, -1, 0), glVertex3f(-1, 1, 0), glVertex3f(1, 1, 0), glVertex3f(1, -1, 0);
        }
        else
        {
            glVertex3f(-1, -1, 0), glVertex3f(1, -1, 0), glVertex3f(1, 1, 0), glVertex3f(-1, 1, 0);
        }
        glEnd();
    }
    // Plain OpenGL back to the state every reference starts from.
    static void PlainDefaults()
    {
        glDisable(GL_BLEND);
        glDisable(GL_ALPHA_TEST);
        glDisable(GL_CULL_FACE);
        glDisable(GL_FOG);
        glDisable(GL_TEXTURE_2D);
        glDepthFunc(GL_LEQUAL);
        glDepthMask(GL_TRUE);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    GLuint m_iTexture = 0;
};

// One state described twice: build alters a PlainPass, and plain makes the matching calls on top
// of PlainDefaults. Both are drawn with the same quad and must give the same centre pixel.
struct PassCase
{
    const char* what;
    std::function<void(Shader_t&)> build;
    std::function<void(GLuint texture)> plain; // the same state by plain OpenGL
    // Read only on the pass side, where the texture is bound through the texture manager. The
    // plain side binds it inside its own lambda.
    bool textured;
    bool clockwise;
};

// Each case draws the plain OpenGL version first and keeps its pixel, then clears, draws again
// through the pass functions and compares. A new case needs only a table entry, provided
// PlainDefaults undoes whatever its plain lambda sets.
TEST_F(ShaderPassTest, HandBuiltPassesGiveThePixelsOfPlainOpenGL)
{
    const std::vector<PassCase> cases = {
        {"no blending", [](Shader_t&) {}, [](GLuint) {}, false, false},
        {"alpha blending",
         [](Shader_t& p)
         {
             // Factors 6 and 7 have to act as source alpha and one minus source alpha. Over the
             // background (64, 128, 191) the quad gives about (132, 114, 120).
             p.m_bBlending = 1;
             p.m_cBlendSrc = 6;
             p.m_cBlendDest = 7;
         },
         [](GLuint)
         {
             glEnable(GL_BLEND);
             glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
         },
         false, false},
        {"additive",
         [](Shader_t& p)
         {
             // Factor 1 on both sides adds the colours: 200 + 64 is clamped to 255, 100 + 128
             // gives 228 and 50 + 191 gives 241.
             p.m_bBlending = 1;
             p.m_cBlendSrc = 1;
             p.m_cBlendDest = 1;
         },
         [](GLuint)
         {
             glEnable(GL_BLEND);
             glBlendFunc(GL_ONE, GL_ONE);
         },
         false, false},
        {"alpha test rejects",
         [](Shader_t& p)
         {
             // The quad's alpha of about 0.502 is below 0.6, so the fragments are dropped and the
             // background stays.
             p.m_bAlphaTest = 1;
             p.m_fAlphaRef = 0.6f;
         },
         [](GLuint)
         {
             glEnable(GL_ALPHA_TEST);
             glAlphaFunc(GL_GEQUAL, 0.6f);
         },
         false, false},
        {"alpha test passes",
         [](Shader_t& p)
         {
             // The same alpha is above 0.4, so the quad is drawn. Together with the case before,
             // this pins down the direction of the comparison.
             p.m_bAlphaTest = 1;
             p.m_fAlphaRef = 0.4f;
         },
         [](GLuint)
         {
             glEnable(GL_ALPHA_TEST);
             glAlphaFunc(GL_GEQUAL, 0.4f);
         },
         false, false},
        {"depth never", [](Shader_t& p) { p.m_cDepthCompare = 1; }, [](GLuint) { glDepthFunc(GL_NEVER); },
         false, false},
        {"back faces culled", [](Shader_t& p) { p.m_cCullMode = 2; },
         [](GLuint)
         {
             // The clockwise quad is back-facing under OpenGL's default winding, so mode 2 removes
             // it and the background is expected.
             glEnable(GL_CULL_FACE);
             glCullFace(GL_BACK);
         },
         false, true},
        {"front faces culled, back drawn", [](Shader_t& p) { p.m_cCullMode = 1; },
         [](GLuint)
         {
             // The same clockwise quad survives here, because only front faces are removed.
             // Swapping modes 1 and 2 would fail both culling cases.
             glEnable(GL_CULL_FACE);
             glCullFace(GL_FRONT);
         },
         false, true},
        {"texture modulate", [](Shader_t&) {},
         [](GLuint texture)
         {
             // The pass keeps stage mode 3 from PlainPass, while this side relies on the
             // GL_MODULATE set by PlainDefaults. Mode 3 must therefore multiply: 200 * 128 / 255
             // is about 100, green stays 100 and blue falls to about 13.
             glEnable(GL_TEXTURE_2D);
             glBindTexture(GL_TEXTURE_2D, texture);
         },
         true, false},
        {"texture add", [](Shader_t& p) { p.m_Stages[0].m_cTexEnvMode = 5; },
         [](GLuint texture)
         {
             // Red and green saturate at 255, while blue becomes 50 + 64 = 114.
             glEnable(GL_TEXTURE_2D);
             glBindTexture(GL_TEXTURE_2D, texture);
             glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_ADD);
         },
         true, false},
        {"texture blend with the stage colour",
         [](Shader_t& p)
         {
             // GL_BLEND uses the texel to mix between the fragment and the constant colour. Red
             // becomes 200 * (1 - 128 / 255), about 100, and green, with a texel of 255, takes the
             // constant's full 255.
             p.m_Stages[0].m_cTexEnvMode = 4;
             const uint8_t color[4] = {0, 255, 0, 255};
             std::memcpy(p.m_Stages[0].m_Color, color, 4);
         },
         [](GLuint texture)
         {
             glEnable(GL_TEXTURE_2D);
             glBindTexture(GL_TEXTURE_2D, texture);
             glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_BLEND);
             const float color[4] = {0, 1, 0, 1};
             glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, color);
         },
         true, false},
        {"texture combine x2",
         [](Shader_t& p) { p.m_Stages[0].m_cTexEnvMode = GLExtensions.texture_env_combine ? 6 : 3; },
         [](GLuint texture)
         {
             glEnable(GL_TEXTURE_2D);
             glBindTexture(GL_TEXTURE_2D, texture);
             // Without the extension both sides fall back to plain modulation, so the case still
             // holds. With it the modulated colour is doubled, to about (201, 200, 25).
             if (GLExtensions.texture_env_combine)
             {
                 glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE_EXT);
                 glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB_EXT, GL_MODULATE);
                 glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA_EXT, GL_MODULATE);
                 glTexEnvi(GL_TEXTURE_ENV, GL_RGB_SCALE_EXT, 2);
             }
         },
         true, false},
    };
    for (const PassCase& c : cases)
    {
        // Plain OpenGL.
        ResetShaderPassState();
        // The renderer's own reset runs before the direct calls, so that it works on state it
        // still knows about.
        PlainDefaults();
        Begin();
        c.plain(m_iTexture);
        Quad(c.clockwise);
        const Pixel expected = ReadCentre();
        if (GLExtensions.texture_env_combine)
        {
            // The scale is separate from the environment mode, so PlainDefaults leaves it alone.
            // It would stay at 2 and double later combined draws on this unit.
            glTexEnvi(GL_TEXTURE_ENV, GL_RGB_SCALE_EXT, 1);
        }
        PlainDefaults();
        // The direct calls have made the cached state stale. Without this the pass could leave out
        // calls and be measured against leftovers of the reference.
        InvalidateGLStateCache();

        // The pass.
        Begin();
        std::unique_ptr<Shader_t> pass = PlainPass();
        c.build(*pass);
        // Wraps the fixture's existing OpenGL texture, so that it can go through the texture
        // manager without a file behind it.
        VTextureObject texture(nullptr, "quad", 0);
        texture.m_handle = m_iTexture;
        texture.FlagAsLoaded();
        // The order is begin, apply, commit and only then the texture, which the hand-built pass
        // does not name itself.
        BeginShaderPasses();
        ApplyShaderPassState(pass.get());
        CommitShaderPassState();
        if (c.textured)
        {
            g_TextureManager.BindTexture2D(&texture, 0);
            EnableTexture2D(0);
        }
        Quad(c.clockwise);
        EXPECT_EQ(ReadCentre(), expected) << c.what;
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << c.what;
        ResetShaderPassState();
        // The handle belongs to the fixture and is needed by the next case, so the wrapper gives
        // it up before it is destroyed.
        texture.m_handle = 0;
    }
    // The cases differ from each other: the comparison is not vacuous.
    Begin();
    // The clear colour (0.25, 0.5, 0.75) times 255, rounded. Cases that reject the quad are
    // expected to give this value, and cases that draw it are not.
    EXPECT_EQ(ReadCentre(), (Pixel{64, 128, 191}));
}

TEST_F(ShaderPassTest, APassAppliedTwiceIssuesNothingUnlessChanged)
{
    std::unique_ptr<Shader_t> pass = PlainPass();
    pass->m_bBlending = 1;
    pass->m_cBlendSrc = 1;
    pass->m_cBlendDest = 1;
    ApplyShaderPassState(pass.get());
    // Created after the first apply, so only the calls of the repeated one are counted.
    CountingGL counting;
    ApplyShaderPassState(pass.get());
    EXPECT_EQ(counting.Total(), 0) << counting.Dump();
    EXPECT_EQ(counting.Count("GetError"), 0) << "not even the error check";
    // The flag forces one full apply even though the pass is already current, and the apply clears
    // it again.
    pass->m_bReapply = 1;
    ApplyShaderPassState(pass.get());
    EXPECT_GT(counting.Total(), 0);
    EXPECT_EQ(pass->m_bReapply, 0);

    // An activation does not forget the current pass.
    InvalidateGLStateCache();
    counting.Reset();
    ApplyShaderPassState(pass.get());
    EXPECT_EQ(counting.Total(), 0);
}

TEST_F(ShaderPassTest, EdgeCasesOfTheApply)
{
    // Depth bias 0.5 with epsilon 0.002: (0.003, 1).
    const float epsilon = g_RendererCore.fDepthOffsetEpsilon;
    g_RendererCore.fDepthOffsetEpsilon = 0.002f;
    std::unique_ptr<Shader_t> first = PlainPass();
    first->m_fDepthBias = 0.5f;
    first->m_bBlending = 1;
    first->m_cBlendSrc = 2;
    first->m_cBlendDest = 1;
    // s mode 255 and t mode 1: all four coordinates off.
    first->m_Stages[0].m_cGenMode[0] = 255;
    first->m_Stages[0].m_cGenMode[1] = 1;
    // Switched on by hand so that the check below proves the pass turns generation off, rather
    // than finding it off already.
    glEnable(GL_TEXTURE_GEN_T);
    glEnable(GL_TEXTURE_GEN_Q);
    ApplyShaderPassState(first.get());
    float range[2] = {};
    glGetFloatv(GL_DEPTH_RANGE, range);
    EXPECT_NEAR(range[0], 0.003f, 1e-6);
    EXPECT_EQ(range[1], 1.0f);
    for (GLenum gen : g_GLTexGenEnable)
        EXPECT_FALSE(IsOn(gen));
    EXPECT_EQ(GetInt(GL_MATRIX_MODE), GL_MODELVIEW);

    // Keep alpha and blend: blending stays as the first pass left it.
    std::unique_ptr<Shader_t> second = PlainPass();
    // This pass does not ask for blending itself. The source factor GL_DST_COLOR checked below can
    // only come from the first pass.
    second->m_bPrimTransparency = 1;
    second->m_Stages[0].m_cGenMode[0] = 2; // eye linear on s only
    second->m_Stages[0].m_cGenMode[1] = 8;
    second->m_Stages[0].m_Planes[0][0] = 3.0f;
    ApplyShaderPassState(second.get());
    EXPECT_TRUE(IsOn(GL_BLEND));
    EXPECT_EQ(GetInt(GL_BLEND_SRC), GL_DST_COLOR);
    EXPECT_TRUE(IsOn(GL_TEXTURE_GEN_S));
    EXPECT_FALSE(IsOn(GL_TEXTURE_GEN_T));
    GLint mode = 0;
    glGetTexGeniv(GL_S, GL_TEXTURE_GEN_MODE, &mode);
    EXPECT_EQ(mode, GL_EYE_LINEAR);
    glGetFloatv(GL_DEPTH_RANGE, range);
    EXPECT_NEAR(range[0], 0.002f, 1e-6);

    // Generation modes 6 and 7 have no OpenGL value: they assert and issue nothing.
    std::unique_ptr<Shader_t> third = PlainPass();
    third->m_Stages[0].m_cGenMode[0] = 6;
    third->m_Stages[0].m_cGenMode[1] = 7;
    ApplyShaderPassState(third.get());
    // One assert for s and one for t.
    m_iExpectedAsserts = 2;
    g_RendererCore.fDepthOffsetEpsilon = epsilon;
}

// Makes as much state as possible differ from the defaults, partly on unit 1, then resets and
// reads everything back from OpenGL itself.
TEST_F(ShaderPassTest, TheResetRestoresTheDefaultsOnEveryUnit)
{
    VTextureObject texture(nullptr, "unit", 0);
    texture.m_handle = m_iTexture;
    texture.FlagAsLoaded();
    std::unique_ptr<Shader_t> pass = PlainPass();
    pass->m_iStageCount = 2;
    pass->m_Stages[1] = pass->m_Stages[0];
    // Scales s and t by 2, so its first element differs from the identity's 1 that is checked
    // after the reset. The stage holds only a pointer, so the array has to outlive the pass's use.
    static const float matrix[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    pass->m_Stages[1].m_pTexMatrix = matrix;
    pass->m_Stages[1].m_cTexEnvMode = 5;
    pass->m_Stages[1].m_cGenMode[0] = 3;
    pass->m_bAlphaTest = 1;
    pass->m_cCullMode = 1;
    pass->m_bDepthWrite = 0;
    pass->m_cDepthCompare = 7;
    pass->m_bWireframe = 1;
    ApplyShaderPassState(pass.get());
    // Unit 1 is used on purpose: a reset that only handled the active unit or unit 0 would fail
    // the loop below.
    g_TextureManager.BindTexture2D(&texture, 1);
    EnableTexture2D(1);
    SetClientActiveTextureUnit(1);
    EnableTexCoordArray();
    // Confirms that the pass really changed the state, so that the checks after the reset mean
    // something.
    EXPECT_TRUE(IsOn(GL_CULL_FACE));

    ResetShaderPassState();
    EXPECT_EQ(g_GLState.pCurrentShaderPass, nullptr);
    for (int unit = 0; unit < g_iGLTextureUnitCount; ++unit)
    {
        // Units are selected by direct calls so that the readings do not depend on the renderer's
        // cache. The coordinate array belongs to the client unit, so both selectors have to move.
        g_GL.ActiveTextureARB(GLenum(GL_TEXTURE0_ARB + unit));
        g_GL.ClientActiveTextureARB(GLenum(GL_TEXTURE0_ARB + unit));
        EXPECT_FALSE(IsOn(GL_TEXTURE_2D)) << unit;
        EXPECT_FALSE(IsOn(GL_TEXTURE_COORD_ARRAY)) << unit;
        EXPECT_EQ(GetInt(GL_TEXTURE_BINDING_2D), 0) << unit;
        for (GLenum gen : g_GLTexGenEnable)
            EXPECT_FALSE(IsOn(gen)) << unit;
        GLint envMode = 0;
        glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &envMode);
        // The renderer's default is GL_REPLACE, unlike the GL_MODULATE that PlainDefaults sets for
        // the reference drawings.
        EXPECT_EQ(envMode, GL_REPLACE) << unit;
        float current[16] = {};
        glGetFloatv(GL_TEXTURE_MATRIX, current);
        EXPECT_EQ(current[0], 1.0f) << unit;
    }
    // Both selectors go back to unit 0, where the reset left them, so that the renderer's view
    // matches OpenGL again.
    g_GL.ActiveTextureARB(GL_TEXTURE0_ARB);
    g_GL.ClientActiveTextureARB(GL_TEXTURE0_ARB);
    EXPECT_FALSE(IsOn(GL_CULL_FACE));
    EXPECT_FALSE(IsOn(GL_BLEND));
    EXPECT_FALSE(IsOn(GL_ALPHA_TEST));
    EXPECT_FALSE(IsOn(GL_FOG));
    EXPECT_FALSE(IsOn(GL_LIGHTING));
    EXPECT_FALSE(IsOn(GL_NORMAL_ARRAY));
    EXPECT_EQ(GetInt(GL_DEPTH_FUNC), GL_LEQUAL);
    EXPECT_EQ(GetInt(GL_DEPTH_WRITEMASK), GL_TRUE);
    EXPECT_EQ(GetInt(GL_MATRIX_MODE), GL_MODELVIEW);
    // OpenGL returns two values for this query, front and back, so a single integer would be
    // overrun.
    GLint polygonMode[2] = {};
    glGetIntegerv(GL_POLYGON_MODE, polygonMode);
    EXPECT_EQ(polygonMode[0], GL_FILL);
    float color[4] = {};
    glGetFloatv(GL_CURRENT_COLOR, color);
    EXPECT_EQ(color[0], 1.0f);

    // A second reset does nothing.
    CountingGL counting;
    ResetShaderPassState();
    EXPECT_EQ(counting.Total(), 0);
    EXPECT_EQ(counting.Count("GetError"), 0);
    texture.m_handle = 0;
}

TEST_F(ShaderPassTest, LevelOfDetailBiasFollowsItsFlag)
{
    // The whole structure is copied and restored before the early return, so the changed flag
    // cannot leak into other tests.
    const GLExtensions_t saved = GLExtensions;
    GLExtensions.texture_lod_bias = 0;
    {
        CountingGL counting;
        ApplyTextureLODBias(2.0f);
        EXPECT_EQ(counting.Total(), 0);
    }
    GLExtensions = saved;
    if (!GLExtensions.texture_lod_bias)
        return;
    ApplyTextureLODBias(1.5f);
    // The function visits the units in turn and stays on the last one, so callers must select
    // their unit again afterwards.
    EXPECT_EQ(GetInt(GL_ACTIVE_TEXTURE_ARB), GLint(GL_TEXTURE0_ARB + g_iGLTextureUnitCount - 1));
    for (int unit = 0; unit < g_iGLTextureUnitCount; ++unit)
    {
        g_GL.ActiveTextureARB(GLenum(GL_TEXTURE0_ARB + unit));
        float bias = 0;
        glGetTexEnvfv(GL_TEXTURE_FILTER_CONTROL_EXT, GL_TEXTURE_LOD_BIAS_EXT, &bias);
        EXPECT_EQ(bias, 1.5f) << unit;
        // The bias is kept per unit and would blur later tests, so it is set back to zero while
        // this unit is active.
        glTexEnvf(GL_TEXTURE_FILTER_CONTROL_EXT, GL_TEXTURE_LOD_BIAS_EXT, 0.0f);
    }
    // The loop moved the active unit behind the renderer's back. The first call sets the
    // renderer's idea of it, and the second makes sure OpenGL agrees even if the first was skipped
    // as redundant.
    SetActiveTextureUnit(0);
    g_GL.ActiveTextureARB(GL_TEXTURE0_ARB);
}

TEST_F(ShaderPassTest, CubeMapFacesFromMemoryAndFromTheFrameBuffer)
{
    if (!GLExtensions.texture_cube_map)
        GTEST_SKIP() << "no cube maps";
    VTextureObject cube(nullptr, "cube", 0);
    // Only the first texel is non-zero, and its four bytes differ, so a swapped channel order is
    // noticed.
    const uint8_t face[4 * 4 * 4] = {10, 20, 30, 40};
    // A face of 4 by 4 texels at 32 bits. Face index 3 counts from positive X, which makes it
    // negative Y, the target read back below without another bind.
    EXPECT_TRUE(UploadCubemapFaceCore(&cube, 4, 32, 3, face));
    EXPECT_EQ(g_pCurrentCubeMapTexture, &cube);
    ASSERT_NE(cube.m_handle, 0u);
    uint8_t back[4 * 4 * 4] = {};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_CUBE_MAP_NEGATIVE_Y, 0, GL_RGBA, GL_UNSIGNED_BYTE, back);
    EXPECT_EQ(back[0], 10);
    EXPECT_EQ(back[3], 40);

    // Faces copied from the frame buffer after each face's rendering: the face holds the frame
    // buffer's corner as it is afterwards.
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    const float position[3] = {0, 0, 0};
    EXPECT_TRUE(CreateCubeMapCore(&cube, position, 8));
    // The corner is read back rather than assumed to be red, because rendering the faces may have
    // changed the frame buffer.
    uint8_t frame[3] = {};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, frame);
    uint8_t rgb[8 * 8 * 3] = {};
    glBindTexture(GL_TEXTURE_CUBE_MAP, cube.m_handle);
    glGetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_Z, 0, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    EXPECT_EQ(rgb[0], frame[0]);
    EXPECT_EQ(rgb[1], frame[1]);
    EXPECT_EQ(rgb[2], frame[2]);
    EXPECT_FALSE(CreateCubeMapCore(nullptr, position, 8));

    const GLExtensions_t saved = GLExtensions;
    GLExtensions.texture_cube_map = 0;
    EXPECT_FALSE(UploadCubemapFaceCore(&cube, 4, 32, 0, face));
    GLExtensions = saved;

    // Unbound through the manager first, so that its record does not keep pointing at a texture
    // about to be deleted.
    g_TextureManager.BindTextureCubeMap(nullptr, 0);
    GLuint name = cube.m_handle;
    glDeleteTextures(1, &name);
    cube.m_handle = 0;
    // cube lives on this test's stack, so the global pointer must not outlast it.
    g_pCurrentCubeMapTexture = nullptr;
}

} // namespace

namespace
{
struct ProgramLog
{
    std::vector<int> binds;
    std::vector<int> resets;
};
// Global because the bind and reset hooks are plain function pointers, whose lambdas cannot
// capture a log of their own.
ProgramLog g_Programs;

// A program class whose bind and reset record their syntax.
template <int Syntax>
class RecordingProgram : public VShaderProgramBaseClass
{
public:
    // The syntax number is a template parameter, so the lambdas below can use it without a
    // capture, and it also identifies the program to the base class.
    RecordingProgram() : VShaderProgramBaseClass(uint8_t(Syntax)) {}
    bool PreCompile(const void*, int, const char*&, int&, int) override { return false; }
    void FreeSource() override {}
    bool Compile(const void*, int, int) override { return false; }
    const char* GetLastError() override { return nullptr; }
    bool FreeHandle() override { return true; }
    bool IsSameProgram(VShaderProgramBaseClass*) override { return false; }
    void GetStateFunctions(VShaderProgramBindFunc_t* bind, VShaderProgramBindFunc_t* unbind,
                           VShaderProgramResetFunc_t* reset) override
    {
        *bind = [](Shader_t*, VShaderProgramBaseClass*) { g_Programs.binds.push_back(Syntax); };
        *unbind = nullptr;
        *reset = [] { g_Programs.resets.push_back(Syntax); };
    }
    int IsSupported() override { return 1; }
};
VShaderProgramBaseClass* CreateRecording1(int)
{
    return new RecordingProgram<1>();
}
VShaderProgramBaseClass* CreateRecording4(int)
{
    return new RecordingProgram<4>();
}

// Two recording back-ends, syntaxes 1 and 4, show which hooks an apply and a reset call. The
// factories have to be set before InitProgramClasses, and it runs again after they are removed so
// that the registry forgets them.
TEST_F(ShaderPassTest, ProgramsOfThePassAreAppliedAndTheOthersDisabled)
{
    SetShaderProgramFactory(1, &CreateRecording1);
    SetShaderProgramFactory(4, &CreateRecording4);
    InitProgramClasses();
    g_Programs = ProgramLog();
    {
        std::unique_ptr<Shader_t> pass = PlainPass();
        pass->m_spVertexProgram = new RecordingProgram<1>();
        ApplyShaderPassState(pass.get());
        EXPECT_EQ(g_Programs.binds, std::vector<int>{1});
        EXPECT_EQ(g_Programs.resets, std::vector<int>{4}) << "only the unused syntax is disabled";
        // The mask has one bit per syntax, so syntax 1 alone gives 2.
        EXPECT_EQ(g_ShaderProgramRegistry.m_iSyntaxesInUse, 1u << 1);
        g_Programs = ProgramLog();
        ResetShaderPassState();
        EXPECT_EQ(g_Programs.resets, (std::vector<int>{1, 4})) << "the reset disables every type";
        ClearActiveProgramMask();
        EXPECT_EQ(g_ShaderProgramRegistry.m_iSyntaxesInUse, 0u);
    }
    SetShaderProgramFactory(1, nullptr);
    SetShaderProgramFactory(4, nullptr);
    InitProgramClasses();

    // Without a back-end a pass naming a program applies without it.
    g_Programs = ProgramLog();
    std::unique_ptr<Shader_t> pass = PlainPass();
    // No factory is registered for syntax 4 at this point, so the pass applies without calling the
    // bind hook and the mask stays empty.
    pass->m_spFragmentProgram = new RecordingProgram<4>();
    ApplyShaderPassState(pass.get());
    EXPECT_TRUE(g_Programs.binds.empty());
    EXPECT_EQ(g_ShaderProgramRegistry.m_iSyntaxesInUse, 0u);
}

TEST_F(ShaderPassTest, PrimitiveCullModeFollowsTheDoubleSidedFlag)
{
    uint8_t* saved = PrimCullMode;
    // Indexed by the number passed to SetPrimitiveCullMode: entry 1 is set and turns culling off,
    // entry 2 is clear and culls back faces.
    uint8_t modes[3] = {0, 1, 0};
    PrimCullMode = modes;
    SetPrimitiveCullMode(1);
    EXPECT_FALSE(IsOn(GL_CULL_FACE)) << "double-sided";
    SetPrimitiveCullMode(2);
    EXPECT_TRUE(IsOn(GL_CULL_FACE));
    EXPECT_EQ(GetInt(GL_CULL_FACE_MODE), GL_BACK);
    // modes is a local array, so the global pointer has to be put back before the test returns.
    PrimCullMode = saved;
    DisableCulling();
}

// An uncompressed 24-bit TGA of one colour, rows from the top.
std::string SolidTga(int size, uint8_t r, uint8_t g, uint8_t b)
{
    // The header is 18 bytes and starts as zeros. Only the low bytes of width and height are
    // written, so size has to stay below 256.
    std::string file(18, '\0');
    file[2] = 2;
    file[12] = char(size);
    file[14] = char(size);
    file[16] = 24;
    file[17] = 0x20;
    // TGA stores each pixel as blue, green, red. A size of 4 gives 48 bytes of pixels after the
    // header.
    for (int i = 0; i < size * size; ++i)
        file += std::string{char(b), char(g), char(r)};
    return file;
}

TEST_F(ShaderPassTest, ACubeMapLoadsItsSixFacesFromFiles)
{
    if (!GLExtensions.texture_cube_map)
        GTEST_SKIP() << "no cube maps";
    qtest::TempDir dir;
    ASSERT_TRUE(Quelta::File.AddDataDirectory(dir.Path().c_str()));
    // The order follows OpenGL's face targets, which are consecutive from positive X, so face can
    // be added to the first target when reading back.
    const char* names[6] = {"px.tga", "nx.tga", "py.tga", "ny.tga", "pz.tga", "nz.tga"};
    // Red steps from 0 to 200 in fortieths of the index, that is 40 per face, so two faces loaded
    // in the wrong order are detected.
    for (int face = 0; face < 6; ++face)
        ASSERT_TRUE(dir.Write(names[face], SolidTga(4, uint8_t(40 * face), 7, 200)));
    VTextureObject cube(nullptr, "cube", 0);
    EXPECT_TRUE(LoadCubeMapCore(&cube, names));
    EXPECT_EQ(g_pCurrentCubeMapTexture, &cube);
    glBindTexture(GL_TEXTURE_CUBE_MAP, cube.m_handle);
    for (int face = 0; face < 6; ++face)
    {
        uint8_t rgb[4 * 4 * 3] = {};
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face), 0, GL_RGB, GL_UNSIGNED_BYTE, rgb);
        EXPECT_EQ(rgb[0], 40 * face) << face;
        EXPECT_EQ(rgb[1], 7) << face;
        EXPECT_EQ(rgb[2], 200) << face;
    }
    // A missing face: a warning and false.
    const char* missing[6] = {"px.tga", "nx.tga", "py.tga", "ny.tga", "pz.tga", "none.tga"};
    EXPECT_FALSE(LoadCubeMapCore(&cube, missing));
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, "Cube map face 5"));
    EXPECT_FALSE(LoadCubeMapCore(&cube, nullptr));
    g_TextureManager.BindTextureCubeMap(nullptr, 0);
    GLuint name = cube.m_handle;
    glDeleteTextures(1, &name);
    cube.m_handle = 0;
    g_pCurrentCubeMapTexture = nullptr;
    // Removed while dir still exists, so the engine's search list does not keep a path that
    // belongs to this test.
    Quelta::File.RemoveDataDirectory(dir.Path().c_str());
}
} // namespace
