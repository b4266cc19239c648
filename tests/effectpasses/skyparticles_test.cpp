// The sky, the corona and lens-flare sprites and the particle groups on the offscreen context: what
// they draw read back as pixels, the state around them through glGet.
#include "effectpasses.hpp"

#include <pipeline/qelcoreparticlepass.hpp>
#include <pipeline/qelcoresky.hpp>
#include <pipeline/qelcoreskypass.hpp>
#include <renderer/qelcoredebugdraw.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <services/qelcoreframestate.hpp>

#include <engine/qelapiparticlegroup.hpp>
#include <engine/qelapirendercollection.hpp>

#include <kesto/vrenderinterface.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace
{
using fxtest::EffectPassTest;
using fxtest::kCentreX;
using fxtest::kCentreY;
using fxtest::ReadPixel;
using gltest::GetInt;
using gltest::IsOn;
using qtest::Rgb;

// A camera-centred cube of half size 100, one quad strip per face (n = 1), the layer coordinates
// running 0..1 over each face.
struct SkyCube
{
    // Three position floats and four pairs of layer coordinates make the 11, so the 24 vertices of
    // the cube take 264 floats.
    std::vector<float> vertices; // 11 floats per vertex
    std::vector<uint16_t> indices;

    SkyCube()
    {
        // The corners of each face are listed in strip order: the first three form one triangle,
        // and the last three form the other. Swapping two corners would leave a gap in the face.
        // The table uv below follows the same corner order.
        const float faces[6][4][3] = {
            {{-100, -100, 100}, {100, -100, 100}, {-100, 100, 100}, {100, 100, 100}},
            {{100, -100, -100}, {-100, -100, -100}, {100, 100, -100}, {-100, 100, -100}},
            {{100, -100, 100}, {100, -100, -100}, {100, 100, 100}, {100, 100, -100}},
            {{-100, -100, -100}, {-100, -100, 100}, {-100, 100, -100}, {-100, 100, 100}},
            {{-100, -100, -100}, {100, -100, -100}, {-100, -100, 100}, {100, -100, 100}},
            {{-100, 100, 100}, {100, 100, 100}, {-100, 100, -100}, {100, 100, -100}},
        };
        const float uv[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        for (int f = 0; f < 6; ++f)
            for (int v = 0; v < 4; ++v)
            {
                for (float c : faces[f][v])
                    vertices.push_back(c);
                // Each of the four layers has its own coordinate pair, and all four get the same
                // values. The loop must run four times even when a test draws one layer, or the
                // stride of 11 floats would no longer hold.
                for (int layer = 0; layer < 4; ++layer)
                    vertices.push_back(uv[v][0]), vertices.push_back(uv[v][1]);
                // Faces share no vertices, so the indices simply count up: face 2 uses 8 to 11.
                // They are 16 bits wide, which gives the 8 bytes per face set in iIndexDataSize.
                indices.push_back(uint16_t(f * 4 + v));
            }
    }
};

// Replaces the global sky configuration with a default one that draws m_Cube, and puts the old one
// back afterwards. Each test then fills in only the layers it needs.
class SkyTest : public EffectPassTest
{
protected:
    void SetUp() override
    {
        EffectPassTest::SetUp();
        m_SavedSky = g_SkyConfig;
        g_SkyConfig = SkyConfig_t();
        g_SkyConfig.iSegments = 1;
        // The configuration gets raw pointers into the vectors of m_Cube. These must not grow or
        // go away while the configuration is in use, since a reallocation would leave both
        // pointers dangling.
        g_SkyConfig.pVertices = m_Cube.vertices.data();
        g_SkyConfig.pIndices = m_Cube.indices.data();
        g_SkyConfig.iIndexDataSize = 8; // four 16-bit indices per face
    }
    void TearDown() override
    {
        // Restoring first takes the pointers into m_Cube out of the global configuration before
        // the fixture, and the cube with it, is destroyed.
        g_SkyConfig = m_SavedSky;
        EffectPassTest::TearDown();
    }
    SkyCube m_Cube;
    SkyConfig_t m_SavedSky;
};

TEST_F(SkyTest, OneLayerFillsTheViewWithItsTextureWhereverTheCameraStands)
{
    VTextureObjectPtr texture = fxtest::MakePlainTexture({40, 160, 90});
    g_SkyConfig.iLayerCount = 1;
    // The layer is given the bare pointer, so the local smart pointer has to stay in scope until
    // the sky has been drawn.
    g_SkyConfig.layers[0].pTexture = texture.Get();
    g_SkyConfig.layers[0].iIntensity = 255;
    // Far from the origin: the sky turns with the camera but does not move with it.
    g_CoreView.fCameraPosition[0] = 5000.0f;
    SetupViewMatrices();
    Clear();
    // The counter is global and keeps running, so the test compares differences. One segment gives
    // 2 triangles per face, and six faces give 12.
    const int triangles = g_FrameState.m_iFrameTriangleCount;
    RenderSkyPass(0, nullptr);
    EndFrame();
    // The centre alone would pass with a single face drawn too small. The other two points lie far
    // out on a diagonal of the view, where a gap would show the background.
    for (auto [x, y] : {std::pair{kCentreX, kCentreY}, {1, 1}, {62, 46}})
        EXPECT_EQ(ReadPixel(x, y), (Rgb{40, 160, 90})) << x << "," << y;
    EXPECT_EQ(g_FrameState.m_iFrameTriangleCount - triangles, 12) << "2 n^2 per face";
    // The state is restored.
    EXPECT_EQ(GetInt(GL_DEPTH_WRITEMASK), GL_TRUE);
    EXPECT_FALSE(IsOn(GL_VERTEX_ARRAY));
    EXPECT_FALSE(IsOn(GL_FOG));
    EXPECT_EQ(GetInt(GL_MATRIX_MODE), GL_MODELVIEW);
    float modelview[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
    // Element 12 of a column-major matrix is its x translation. The sky is drawn without the
    // camera's translation, so a sky matrix left on the stack would show up here.
    EXPECT_FLOAT_EQ(modelview[12], g_CoreView.fEyeMatrix[12]) << "the modelview matrix is popped";
}

TEST_F(SkyTest, ADimLayerDrawsNothingAndWithoutLayersOrAlwaysSwitchNothingIsDrawn)
{
    VTextureObjectPtr texture = fxtest::MakePlainTexture({200, 20, 20});
    g_SkyConfig.layers[0].pTexture = texture.Get();
    struct Case
    {
        const char* what;
        int layers;
        uint8_t intensity;
        uint8_t always;
        // Handed to RenderSkyPass as the count that goes with the primitive list.
        int visibleSkyPrimitives;
        // Chooses between a real list pointer and null. The two differ even at a count of 0, as
        // the last rows of the table show.
        bool list;
        bool drawn;
    };
    // The first two rows pin the threshold: intensity 2 is skipped and 3 is drawn. The last three
    // have bAlways at 0. The sky is then left out only if a list is given and its count is 0; a
    // null list gives no visibility to go by, so the sky is drawn.
    const Case cases[] = {
        {"intensity 2", 1, 2, 1, 0, false, false},
        {"intensity 3", 1, 3, 1, 0, false, true},
        {"no layers", 0, 255, 1, 0, false, false},
        {"always off, nothing visible", 1, 255, 0, 0, true, false},
        {"always off, a sky primitive visible", 1, 255, 0, 1, true, true},
        {"always off, no list", 1, 255, 0, 0, false, true},
    };
    const unsigned int primitive = 1;
    for (const Case& c : cases)
    {
        g_SkyConfig.iLayerCount = c.layers;
        g_SkyConfig.layers[0].iIntensity = c.intensity;
        g_SkyConfig.bAlways = c.always;
        // Without a clear for each row, the sky of a row that draws would still be there for the
        // next row, which may expect the background.
        Clear();
        RenderSkyPass(c.visibleSkyPrimitives, c.list ? &primitive : nullptr);
        EndFrame();
        const Rgb centre = ReadPixel(kCentreX, kCentreY);
        // Only a difference from the background is asked for, because a layer at intensity 3 need
        // not show the full colour of its texture.
        if (c.drawn)
            EXPECT_NE(centre, Background()) << c.what;
        else
            EXPECT_EQ(centre, Background()) << c.what;
        // Checked for the rows that draw nothing as well, so leaving the pass early must keep the
        // same state as running through it.
        EXPECT_EQ(GetInt(GL_DEPTH_WRITEMASK), GL_TRUE) << c.what;
        EXPECT_FALSE(IsOn(GL_VERTEX_ARRAY)) << c.what;
    }
}

TEST_F(SkyTest, LayerTextureMatricesCarryTheScrollOffsetsWithinOne)
{
    g_SkyConfig.iLayerCount = 1;
    SkyLayer_t& layer = g_SkyConfig.layers[0];
    // Reads the texture matrix of one unit. OpenGL keeps this matrix per texture unit, so the unit
    // has to be made active first. The previously active unit is put back so that the reading does
    // not disturb the calls under test.
    auto matrix = [](int unit)
    {
        std::array<float, 16> m{};
        const GLint active = GetInt(GL_ACTIVE_TEXTURE);
        glActiveTexture(GLenum(GL_TEXTURE0 + unit));
        glGetFloatv(GL_TEXTURE_MATRIX, m.data());
        glActiveTexture(GLenum(active));
        return m;
    };
    layer.iMapping = 0;
    layer.fScrollOffset[0] = 0.25f, layer.fScrollOffset[1] = 0.5f;
    // The first argument is the layer and the second the texture unit: the later calls still use
    // layer 0 but are read back from unit 1.
    SetSkyLayerTextureMatrix(0, 0);
    auto m = matrix(0);
    EXPECT_FLOAT_EQ(m[0], 1.0f);
    EXPECT_FLOAT_EQ(m[5], 1.0f);
    // Elements 12 and 13 are the translation of a column-major matrix, so they hold the u and v
    // offsets. Elements 0 and 5 are the scales of u and v.
    EXPECT_FLOAT_EQ(m[12], 0.25f);
    EXPECT_FLOAT_EQ(m[13], 0.5f);
    layer.iMapping = 1;
    layer.fScrollOffset[1] = 0.4f;
    SetSkyLayerTextureMatrix(0, 1);
    m = matrix(1);
    EXPECT_FLOAT_EQ(m[5], 0.5f) << "the other mappings halve v";
    // The offset is halved along with v and moved by one half: 0.4 x 0.5 + 0.5 = 0.7.
    EXPECT_FLOAT_EQ(m[13], 0.7f);
    layer.iMapping = 2;
    SetSkyLayerTextureMatrix(0, 1);
    m = matrix(1);
    // The scroll offsets are still 0.25 and 0.4 at this point, so the 0 shows that mapping 2
    // ignores them.
    EXPECT_FLOAT_EQ(m[13], 0.0f) << "face textures take the identity";
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    // Offsets past 1 lose 1 as the sky is drawn (the editor is off, so animations run).
    VTextureObjectPtr texture = fxtest::MakePlainTexture({1, 2, 3});
    layer.pTexture = texture.Get();
    layer.iMapping = 0;
    // One offset past 1 on each side. The whole part is dropped towards zero and the sign stays:
    // 1.2 becomes 0.2, and -1.5 becomes -0.5, not 0.5.
    layer.fScrollOffset[0] = 1.2f, layer.fScrollOffset[1] = -1.5f;
    Clear();
    RenderSkyCore();
    EndFrame();
    EXPECT_NEAR(layer.fScrollOffset[0], 0.2f, 1e-5f);
    EXPECT_NEAR(layer.fScrollOffset[1], -0.5f, 1e-5f);
}

// ---------------------------------------------------------------------------------------------
// Coronas and lens flares

class SpriteTest : public EffectPassTest
{
protected:
    // Saves the global lens-flare tables and the scale, then puts a plain 8 x 8 texture in slot 3,
    // the slot that DrawFlare binds. A scale of 256 stands for 1, so a sprite has the size of its
    // texture in pixels.
    void SetUp() override
    {
        EffectPassTest::SetUp();
        m_SavedSlots = g_LensFlareSlots;
        m_SavedTextures = g_LensFlareTextures;
        m_iSavedScale = g_RendererCore.iLensFlareScale;
        g_RendererCore.iLensFlareScale = 256;
        m_spTexture = fxtest::MakePlainTexture({230, 180, 30}, 8);
        g_LensFlareTextures.pTextures[3] = m_spTexture.Get();
    }
    void TearDown() override
    {
        // The texture table is restored before m_spTexture lets go, so that slot 3 never points to
        // a texture that has been released.
        g_LensFlareSlots = m_SavedSlots;
        g_LensFlareTextures = m_SavedTextures;
        g_RendererCore.iLensFlareScale = m_iSavedScale;
        m_spTexture = nullptr;
        EffectPassTest::TearDown();
    }
    // One lens-flare sprite centred on (20, 12) by plain identity matrices.
    static void DrawFlare(float angle)
    {
        Clear();
        SetMatrixMode(2);
        GLLoadIdentity();
        SetMatrixMode(3);
        GLLoadIdentity();
        // With blending off, the pixels read back are the plain texture colour. With culling off,
        // the winding of the quad does not decide whether it is seen.
        DisableBlending();
        DisableCulling();
        SetDepthFunc(2);
        EnableTexture2D(0);
        // DrawCoronaQuad is passed neither a texture nor a size. The binding has to come first,
        // since the size of the sprite follows from the texture.
        BindLensFlareTexture(3);
        DrawCoronaQuad(20.0f, 12.0f, angle, VColorRef(255, 255, 255, 255), 255, 0);
        EndFrame();
    }
    LensFlareSlots_t m_SavedSlots;
    LensFlareTextures_t m_SavedTextures;
    int m_iSavedScale = 256;
    VTextureObjectPtr m_spTexture;
};

TEST_F(SpriteTest, AFlareCoversItsTextureSizeAroundItsCentreAndTurnsAboutIt)
{
    const Rgb flare{230, 180, 30};
    const int triangles = g_FrameState.m_iFrameTriangleCount;
    DrawFlare(0.0f);
    EXPECT_EQ(g_FrameState.m_iFrameTriangleCount - triangles, 2);
    EXPECT_EQ(ReadPixel(20, 12), flare);
    // Half of 8 is 4, so the square covers x from 16 to 24 and y from 8 to 16. Pixel 16 is its
    // first column and 23 its last; pixel 24 already lies outside.
    EXPECT_EQ(ReadPixel(16, 8), flare) << "inside the 8 x 8 square";
    EXPECT_EQ(ReadPixel(23, 14), flare);
    EXPECT_EQ(ReadPixel(24, 12), Background()) << "beyond half the texture width";
    EXPECT_EQ(ReadPixel(20, 17), Background());

    // Turned by 45 degrees the square becomes a diamond about the same centre.
    DrawFlare(45.0f);
    EXPECT_EQ(ReadPixel(20, 12), flare);
    // The tips of the diamond lie 4 x 1.414 = 5.7 from the centre. The middle of pixel (16, 8) is
    // 3.5 away on both axes, and the sum of 7 is beyond 5.7. The middle of pixel (24, 12) is 4.5
    // and 0.5 away, which adds up to 5 and is inside.
    EXPECT_EQ(ReadPixel(16, 8), Background()) << "a corner of the square is cut off";
    EXPECT_EQ(ReadPixel(24, 12), flare) << "near a tip of the diamond";

    // The lens-flare scale doubles it.
    g_RendererCore.iLensFlareScale = 512;
    DrawFlare(0.0f);
    // 512 / 256 x 8 gives a width of 16, so x runs from 12 to 28. Pixel 25 is now covered, and 28
    // is the first one outside.
    EXPECT_EQ(ReadPixel(25, 12), flare);
    EXPECT_EQ(ReadPixel(28, 12), Background());
}

// ---------------------------------------------------------------------------------------------
// Particles

Particle_t Billboard(float x, float y, float z, float size, Rgb colour, uint8_t frame = 0)
{
    // Value initialisation matters here: the direction, the normal and the flags for stretching
    // and an own normal stay zero, so the result is a plain billboard until a test sets them.
    Particle_t p{};
    p.m_vPosition[0] = x, p.m_vPosition[1] = y, p.m_vPosition[2] = z;
    p.m_fSize = size;
    p.m_Color[0] = uint8_t(colour.r), p.m_Color[1] = uint8_t(colour.g), p.m_Color[2] = uint8_t(colour.b);
    p.m_Color[3] = 255;
    p.m_bActive = 1;
    p.m_iFrame = frame;
    return p;
}

class ParticleTest : public EffectPassTest
{
protected:
    void SetUp() override
    {
        EffectPassTest::SetUp();
        m_spWhite = fxtest::MakePlainTexture({255, 255, 255});
    }
    void TearDown() override
    {
        m_spWhite = nullptr;
        EffectPassTest::TearDown();
    }
    // A group of the particles, drawn plainly with depth test off and without depth writes.
    class Group : public QelParticleGroup_cl
    {
    public:
        Group() = default;
        void Fill(const std::vector<Particle_t>& particles, VTextureObject* texture,
                  int typeId = KIND_TYPE_ID)
        {
            // Init has to come before the copy, because it is told the particle count and the copy
            // writes straight into the array from GetParticles. That array must hold at least as
            // many particles as the vector.
            Init(nullptr, typeId, int(particles.size()));
            std::copy(particles.begin(), particles.end(), GetParticles());
            SetTextureObject(texture);
            // Both face flags together switch culling off, the missing depth-write flag keeps the
            // depth mask off, and without a depth test a later group simply covers an earlier one.
            // The tests on drawing order rely on this.
            SetRenderState(SimpleRenderState_t(0, SimpleRenderState_t::FLAG_FRONTFACES |
                                                      SimpleRenderState_t::FLAG_BACKFACES |
                                                      SimpleRenderState_t::FLAG_NODEPTHTEST));
        }
        // Only stores the state. OpenGL sees it when the group is next drawn.
        void SetRenderState(const SimpleRenderState_t& state) { m_RenderState = state; }
    };
    static void Fill(Group& group, const std::vector<Particle_t>& particles, VTextureObject* texture)
    {
        group.Fill(particles, texture);
    }
    VTextureObjectPtr m_spWhite;
};

TEST_F(ParticleTest, BeginAndEndSetTheirStateInOpenGL)
{
    // These raw calls go past the renderer's cached state, hence the InvalidateGLStateCache below.
    // Without it, BeginParticleRendering could take the cached values for the real ones and leave
    // out calls it needs.
    glEnable(GL_LIGHTING);
    glEnable(GL_CULL_FACE);
    glMatrixMode(GL_TEXTURE);
    InvalidateGLStateCache();
    // Any value other than -1 would do. It shows that the -1 found afterwards was written by
    // BeginParticleRendering.
    g_CoreView.iLastScreenMaskKey = 1234;
    BeginParticleRendering();
    EXPECT_FALSE(IsOn(GL_LIGHTING));
    EXPECT_FALSE(IsOn(GL_CULL_FACE));
    EXPECT_EQ(GetInt(GL_MATRIX_MODE), GL_MODELVIEW);
    EXPECT_EQ(g_CoreView.iLastScreenMaskKey, -1);
    float modelview[16], projection[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(modelview[i], g_CoreView.fEyeMatrix[i]) << i;
    // Element 0 of a frustum matrix is the near distance over half the width of the near plane.
    // Here that is 5 / 0.625 = 8.
    EXPECT_NEAR(projection[0], 5.0f / (32.0f * 5.0f / 256.0f), 1e-4f)
        << "the frustum of the projection scales";

    // Moves the state away from what is checked below, so that EndParticleRendering has something
    // to undo.
    SetDepthFunc(2);
    SetDepthMask(0);
    EnableAlphaTest();
    EnableFog();
    EndParticleRendering();
    EndFrame();
    EXPECT_FALSE(IsOn(GL_ALPHA_TEST));
    EXPECT_FALSE(IsOn(GL_FOG));
    EXPECT_EQ(GetInt(GL_DEPTH_WRITEMASK), GL_TRUE);
    EXPECT_EQ(GetInt(GL_DEPTH_FUNC), GL_LEQUAL);
}

TEST_F(ParticleTest, TheSimpleRenderStateSetsDepthCullingAlphaTestAndFog)
{
    using S = SimpleRenderState_t;
    struct Case
    {
        const char* what;
        uint16_t flags;
        GLboolean depthWrite;
        GLenum depthFunc;
        bool alphaTest;
        bool culling;
        GLenum cullFace;
    };
    // The rows run in order on the same context, so each one also shows that the state before it
    // is undone: row 4 must turn off the depth writes of row 3, and row 5 the alpha test of row 4.
    // Drawing only front faces means culling GL_BACK, and the reverse.
    const Case cases[] = {
        {"front faces", S::FLAG_FRONTFACES, GL_FALSE, GL_LEQUAL, false, true, GL_BACK},
        {"back faces", S::FLAG_BACKFACES, GL_FALSE, GL_LEQUAL, false, true, GL_FRONT},
        {"both faces, depth writes", S::FLAG_FRONTFACES | S::FLAG_BACKFACES | S::FLAG_DEPTHWRITE, GL_TRUE,
         GL_LEQUAL, false, false, GL_BACK},
        {"depth always, alpha test", S::FLAG_FRONTFACES | S::FLAG_NODEPTHTEST | S::FLAG_ALPHATEST, GL_FALSE,
         GL_ALWAYS, true, true, GL_BACK},
        {"fog asked without world fog", S::FLAG_FRONTFACES | S::FLAG_FOG, GL_FALSE, GL_LEQUAL, false, true,
         GL_BACK},
    };
    for (const Case& c : cases)
    {
        ApplySimpleRenderState(S(0, c.flags));
        EXPECT_EQ(GetInt(GL_DEPTH_WRITEMASK), c.depthWrite) << c.what;
        EXPECT_EQ(GetInt(GL_DEPTH_FUNC), GLint(c.depthFunc)) << c.what;
        EXPECT_EQ(IsOn(GL_ALPHA_TEST), c.alphaTest) << c.what;
        EXPECT_EQ(IsOn(GL_CULL_FACE), c.culling) << c.what;
        // With culling off, the cull face has no effect and may still be the one from an earlier
        // row, so it is not compared.
        if (c.culling)
        {
            EXPECT_EQ(GetInt(GL_CULL_FACE_MODE), GLint(c.cullFace)) << c.what;
        }
        if (c.alphaTest)
        {
            EXPECT_FLOAT_EQ(gltest::GetFloat(GL_ALPHA_TEST_REF), g_RendererCore.fAlphaTestThreshold)
                << c.what;
        }
        EXPECT_FALSE(IsOn(GL_FOG)) << c.what << ": the empty world has no depth fog";
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << c.what;
    }
}

TEST_F(ParticleTest, AnAtlasFrameMapsItsOwnTexelsOntoTheBillboard)
{
    // 4 x 4 and 4 x 2 frames of 2 x 2 texels, each frame its own colour; frame 5 is column 1, row 1.
    auto frameColour = [](int frame) { return Rgb{20 + frame * 10, 200 - frame * 10, frame == 5 ? 255 : 0}; };
    // Two row counts make sure that the v range comes from the grid that was set and is not
    // assumed to be square.
    for (int rows : {4, 2})
    {
        VTextureObjectPtr atlas =
            fxtest::MakeTexture(8, 2 * rows, [&](int x, int y) { return frameColour((y / 2) * 4 + x / 2); });
        std::vector<Particle_t> particles = {Billboard(0, 0, 100, 10, {255, 255, 255}, 5)};
        Group group;
        Fill(group, particles, atlas.Get());
        group.SetAnimationFrameGrid(4, rows);
        BeginParticleRendering();
        Clear();
        RenderParticleGroupCore(&group, nullptr);
        EndParticleRendering();
        EndFrame();
        // Size 10 at depth 100 spans 25.6 pixels: every pixel inside shows frame 5, with the
        // half-texel insets even at the quad's edges, where filtering would otherwise pull in the
        // neighbours.
        for (int dx : {-11, -6, 0, 6, 11})
            for (int dy : {-11, 0, 11})
                EXPECT_EQ(ReadPixel(kCentreX + dx, kCentreY + dy), frameColour(5))
                    << rows << ": " << dx << "," << dy;
        // Half of 25.6 is 12.8 pixels, so 11 is still inside the quad and 15 is clear of it.
        EXPECT_EQ(ReadPixel(kCentreX + 15, kCentreY), Background());
        EXPECT_EQ(ReadPixel(kCentreX, kCentreY - 15), Background());
    }
}

TEST_F(ParticleTest, BillboardsTakeTheirColourAndHeightAndOnlyActiveOnesDraw)
{
    std::vector<Particle_t> particles = {Billboard(-6, 0, 100, 2, {250, 0, 0}),
                                         Billboard(6, 0, 100, 2, {0, 250, 0})};
    // The second particle has the same size and its own colour, so if the flag were ignored, a
    // green square would appear on the right.
    particles[1].m_bActive = 0;
    Group group;
    Fill(group, particles, m_spWhite.Get());
    group.SetSizeAspect(2.0f);
    BeginParticleRendering();
    Clear();
    const int triangles = g_FrameState.m_iFrameTriangleCount;
    RenderParticleGroupCore(&group, nullptr);
    EndParticleRendering();
    EndFrame();
    // Two triangles are one quad, so the inactive particle is not counted either.
    EXPECT_EQ(g_FrameState.m_iFrameTriangleCount - triangles, 2);
    // 6 units at 2.56 pixels each give 15.36, cut to 15 whole pixels.
    const int left = kCentreX - int(6 * fxtest::kPixelsPerUnitAt100);
    const int right = kCentreX + int(6 * fxtest::kPixelsPerUnitAt100);
    EXPECT_EQ(ReadPixel(left, kCentreY), (Rgb{250, 0, 0}));
    // Half height 2 x 1 units (5.1 pixels) against half width 1 unit (2.6 pixels).
    EXPECT_EQ(ReadPixel(left, kCentreY + 4), (Rgb{250, 0, 0}));
    EXPECT_EQ(ReadPixel(left + 4, kCentreY), Background());
    EXPECT_EQ(ReadPixel(right, kCentreY), Background()) << "an inactive particle";
}

TEST_F(ParticleTest, StretchedParticlesSpanTheirDirectionAndOnesWithoutASideAreSkipped)
{
    // Along +x from x = -10 to x = 10, width 4 (its side from the viewing axis); then one along the
    // viewing axis itself, whose cross product is zero, and one with its own normal parallel to its
    // direction.
    std::vector<Particle_t> particles = {Billboard(-10, 0, 100, 4, {0, 0, 250}),
                                         Billboard(0, 0, 60, 4, {250, 250, 0}),
                                         Billboard(0, 5, 100, 4, {0, 250, 250})};
    for (Particle_t& p : particles)
        p.m_bStretched = 1;
    // A stretched particle runs from its position to its position plus its direction, so x goes
    // from -10 to 10.
    particles[0].m_vDirection[0] = 20.0f;
    particles[1].m_vDirection[2] = 80.0f;
    particles[2].m_vDirection[1] = 3.0f;
    particles[2].m_bOwnNormal = 1;
    particles[2].m_vNormal[1] = 1.0f;
    Group group;
    Fill(group, particles, m_spWhite.Get());
    BeginParticleRendering();
    Clear();
    const int triangles = g_FrameState.m_iFrameTriangleCount;
    RenderParticleGroupCore(&group, nullptr);
    EndParticleRendering();
    EndFrame();
    EXPECT_EQ(g_FrameState.m_iFrameTriangleCount - triangles, 2) << "only the particle with a side counts";
    // Half the length is 10 units or 25.6 pixels, so 20 pixels to either side is still on the
    // quad.
    for (int dx : {-20, 0, 20})
        EXPECT_EQ(ReadPixel(kCentreX + dx, kCentreY), (Rgb{0, 0, 250})) << dx;
    EXPECT_EQ(ReadPixel(kCentreX, kCentreY + 7), Background()) << "half the width is 2 units";
    // A quad of the third particle would run from y = 5 to y = 8, about 13 to 20 pixels from the
    // centre. Pixel 15 would fall inside it.
    EXPECT_EQ(ReadPixel(kCentreX, kCentreY + 15), Background()) << "no quad of the parallel own normal";

    const float a[2] = {0, 0}, b[2] = {1, 1};
    // DrawParticle is called directly here, so the test opens and closes the batch of quads
    // itself. The return value tells whether a quad was added, which the pixels alone cannot show.
    GLBeginQuads();
    EXPECT_FALSE(DrawParticle(particles[1], a, b, 1.0f));
    EXPECT_TRUE(DrawParticle(particles[0], a, b, 1.0f));
    GLEnd();
    EndFrame();
}

TEST_F(ParticleTest, WallmarkGroupsComeFirstAndTheFilterAndVisibilityChooseTheGroups)
{
    std::vector<Particle_t> other = {Billboard(0, 0, 100, 10, {0, 240, 0})};
    std::vector<Particle_t> wallmark = {Billboard(0, 0, 100, 10, {240, 0, 0})};
    std::vector<Particle_t> filtered = {Billboard(-8, 0, 100, 4, {0, 0, 240})};
    std::vector<Particle_t> hidden = {Billboard(8, 0, 100, 4, {240, 240, 0})};
    Group otherGroup, wallmarkGroup, filteredGroup, hiddenGroup;
    // The ordinary group is filled before the wallmark group and both cover the centre. With the
    // depth test off the last one drawn wins, so green at the centre means the red wallmark group
    // came earlier in spite of this order.
    Fill(otherGroup, other, m_spWhite.Get());
    wallmarkGroup.Fill(wallmark, m_spWhite.Get(), QelParticleGroup_cl::WALLMARK_TYPE_ID);
    Fill(filteredGroup, filtered, m_spWhite.Get());
    Fill(hiddenGroup, hidden, m_spWhite.Get());
    // Bitmask 2 has no bit in common with the filter 1 passed to RenderAllParticleGroups, so the
    // group is left out.
    filteredGroup.SetVisibleBitmask(2);
    hiddenGroup.Hide();
    for (bool sort : {false, true})
    {
        BeginParticleRendering();
        Clear();
        RenderAllParticleGroups(sort, 1);
        EndParticleRendering();
        EndFrame();
        EXPECT_EQ(ReadPixel(kCentreX, kCentreY), (Rgb{0, 240, 0})) << "the wallmark group is drawn first";
        // 8 units are 20.5 pixels and the quad is about 10 pixels wide, so this pixel would be
        // blue if the group were drawn.
        EXPECT_EQ(ReadPixel(kCentreX - 20, kCentreY), Background()) << "filtered out";
        EXPECT_EQ(ReadPixel(kCentreX + 20, kCentreY), Background()) << "not visible";
    }
}

TEST_F(ParticleTest, AGroupWithTheLastAppliedStateDoesNotApplyItAgain)
{
    std::vector<Particle_t> particles = {Billboard(0, 0, 100, 10, {255, 255, 255})};
    Group first, second;
    Fill(first, particles, m_spWhite.Get());
    Fill(second, particles, m_spWhite.Get());
    BeginParticleRendering();
    // Applies the state of the first group, which turns depth writes off and becomes the last
    // applied state.
    RenderParticleGroupCore(&first, nullptr);
    // Depth writes turned on behind the state's back: a second group with the same state leaves
    // them, one with another state sets its own.
    SetDepthMask(1);
    RenderParticleGroupCore(&second, nullptr);
    EXPECT_EQ(GetInt(GL_DEPTH_WRITEMASK), GL_TRUE);
    // Differs from the earlier state in its flags, which is enough for it to be applied. It has no
    // depth-write flag, so the mask goes back to off.
    second.SetRenderState(SimpleRenderState_t(0, SimpleRenderState_t::FLAG_FRONTFACES));
    RenderParticleGroupCore(&second, nullptr);
    EXPECT_EQ(GetInt(GL_DEPTH_WRITEMASK), GL_FALSE);
    EndParticleRendering();
    EndFrame();
}

} // namespace
