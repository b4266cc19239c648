// The world's base passes drawn on the offscreen context: a fixture world against the same
// triangles in plain OpenGL, which pass draws which polygon, the transparency tables by pixel, depth
// writes, patches and heightfields, bad input, and the lightmap page textures.
#include "basepassworld.hpp"

#include <materials/qelcoretexturemanager.hpp>
#include <renderer/qelcorebeziertessellation.hpp>
#include <renderer/qelcorefastgeom.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcoreview.hpp>
#include <services/qelcoreframestate.hpp>
#include <tables/qelcorebezierpatches.hpp>
#include <terrain/qelcorebezier.hpp>
#include <terrain/qelcoreheightfield.hpp>
#include <world/qelcorelitloader.hpp>

#include <engine/qelapisurface.hpp>
#include <engine/qelapitextureanim.hpp>

#include <GL/glext.h>

#include <cstdlib>
#include <cstring>
#include <kesto/kestomemory.hpp>
#include <ostream>

namespace
{
using basetest::Rgba;

constexpr Rgba kGrey{40, 40, 40, 255};
// The three channels differ, so a blend that mixes up channels or ignores the frame buffer gives a
// visibly different result.
constexpr Rgba kBackground{64, 128, 192, 255};

// Compares red, green and blue separately and ignores alpha. The tolerance is inclusive, so 0
// demands equal colours.
bool Near(const Rgba& a, const Rgba& b, int tolerance)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

// A 2 x 2 checker of two colours: texel (0, 0) and (1, 1) the first.
std::vector<Rgba> Checker(Rgba first, Rgba second)
{
    return {first, second, second, first};
}

// Four equal texels give the same colour wherever a pixel samples the texture, so a test can
// expect one value for the whole surface.
std::vector<Rgba> Plain(Rgba colour)
{
    return {colour, colour, colour, colour};
}

// Turns vectors of primitive numbers into the count and pointer pairs the passes take. The
// wrappers filter nothing: a list goes to the pass as it is, so a test can hand over primitives
// that belong to another pass or do not exist. An empty vector becomes count 0 with a pointer that
// may be null.
class BasePasses : public basetest::BasePassTest
{
protected:
    static std::vector<unsigned int> List(std::initializer_list<uint32_t> primitives)
    {
        return std::vector<unsigned int>(primitives);
    }
    static void Lightmapped(const std::vector<unsigned int>& list)
    {
        RenderLightmappedPolygons(int(list.size()), list.data());
    }
    static void Opaque(const std::vector<unsigned int>& list)
    {
        RenderOpaquePrimitivesBasePass(int(list.size()), list.data());
    }
    static void TranslucentUnlit(const std::vector<unsigned int>& list)
    {
        RenderTranslucentUnlitPrimitivesBasePass(int(list.size()), list.data());
    }
    static void TranslucentLit(const std::vector<unsigned int>& list)
    {
        RenderTranslucentLitPrimitivesBasePass(int(list.size()), list.data());
    }
    static void HigherOrder(const std::vector<unsigned int>& patches, const std::vector<unsigned int>& fields,
                            int mode)
    {
        RenderPrimitiveBasePassCore(int(patches.size()), patches.data(), int(fields.size()), fields.data(),
                                    mode);
    }
};

// Draws one world twice, through the base passes and through plain OpenGL calls, and demands the
// same frame byte for byte. Selected pixels are checked against computed colours as well, so that
// two equally wrong pictures would not pass.
TEST_F(BasePasses, TheFixtureWorldEqualsThePlainTriangles)
{
    const Rgba red{220, 30, 30, 255}, white{250, 250, 250, 255}, green{30, 200, 60, 255},
        dark{10, 90, 20, 255}, blue{40, 60, 230, 128}, orange{250, 160, 40, 255}, yellow{230, 220, 20, 255},
        cyan{20, 210, 220, 255}, violet{150, 40, 200, 255};
    // In these fixtures the third argument is 4 for surfaces drawn with a lightmap page and 0 for
    // unlit ones, and the last is the transparency type: 2 blends by source alpha, 1 multiplies
    // what is already there.
    MakeSurface(1, Checker(red, white), 4, 0);
    MakeSurface(2, Checker(green, dark), 0, 0);
    MakeSurface(3, Plain(blue), 0, 2);
    MakeSurface(4, Plain(orange), 4, 1);
    MakeSurface(5, Checker(yellow, white), 4, 0);
    MakeSurface(6, Checker(cyan, violet), 0, 0);
    // The page scales each channel differently, by 1, about 3/4 and about 1/2, so a lightmapped
    // pixel cannot be mistaken for the bare texel.
    MakeLightmapPages(Rgba{255, 191, 127, 255});
    const uint32_t lit = AddQuad(1, 2, 2, 20, 20, 0);
    const uint32_t unlit = AddQuad(2, 22, 2, 40, 20, 0);
    const uint32_t list = AddQuad(2, 44, 2, 62, 20, 0, PRIMLIST_TRIANGLES);
    // Spanning 14 to 30 both ways, the glass covers a corner of the lit quad and one of the unlit
    // quad, and between and below them the clear colour, which gives blending over three different
    // backgrounds.
    const uint32_t glass = AddQuad(3, 14, 14, 30, 30, 1);
    const uint32_t tinted = AddQuad(4, 44, 24, 62, 46, 1);
    const uint32_t patch = AddPatch(5, 2, 24, 20, 46);
    const uint32_t field = AddHeightfield(6, 22, 24, 40, 46);
    BuildChunks();

    // A new frame number makes the stamps checked below prove that these calls drew the
    // primitives, as stamps from earlier frames hold other numbers.
    ++g_FrameState.m_iFrameCounter;
    g_FrameState.m_iFrameTriangleCount = 0;
    Clear(kGrey);
    // The same list goes to the lightmapped and the opaque pass, and each picks its own polygons
    // from it. The translucent passes come last because they blend with what the frame buffer
    // already holds.
    const auto opaque = List({lit, unlit, list});
    Lightmapped(opaque);
    Opaque(opaque);
    HigherOrder(List({patch}), List({field}), 0);
    TranslucentUnlit(List({glass}));
    TranslucentLit(List({tinted}));
    EndFrame();
    const std::vector<uint8_t> passes = Frame();
    // Quads 2 each (the list quad 6 / 3), the flat patch's one cell (1 + 2) x 1 x 2, the heightfield
    // 16 x 6 / 12.
    EXPECT_EQ(g_FrameState.m_iFrameTriangleCount, 2 * 5 + 6 + 8);
    for (uint32_t p : {lit, unlit, list, glass, tinted, patch, field})
        EXPECT_EQ(PrimRenderStamp[p], g_FrameState.m_iFrameCounter) << "primitive " << p;
    EXPECT_EQ(BezierPatches[1].m_iRenderStamp, g_FrameState.m_iFrameCounter);
    EXPECT_EQ(Heightfields[1].m_iDrawnStamp, g_FrameState.m_iFrameCounter);

    // Known pixels: the lit quad's texel times its page, the unlit texels, the glass over both.
    const Rgba litTexel = Pixel(6, 6);
    // The page leaves red at 220 and lowers green from 30 to 22 and blue from 30 to 14.
    EXPECT_TRUE(Near(litTexel, Rgba{220, 30 * 191 / 255, 30 * 127 / 255, 255}, 6)) << litTexel;
    // The unlit quad reaches from 22 to 40, so x = 26 and x = 36 lie on either side of its middle
    // at 31 and meet different texels of the checker.
    EXPECT_TRUE(Near(Pixel(26, 6), green, 1)) << Pixel(26, 6);
    EXPECT_TRUE(Near(Pixel(36, 6), dark, 1)) << Pixel(36, 6);
    EXPECT_TRUE(Near(Pixel(48, 6), green, 1)) << Pixel(48, 6);
    // With alpha 128 the glass colour (40, 60, 230) over grey 40 gives (40, 50, 135). For green
    // that is (60 x 128 + 40 x 127) / 255.
    EXPECT_TRUE(Near(Pixel(21, 22),
                     Rgba{uint8_t((40 * 128 + 40 * 127) / 255), uint8_t((60 * 128 + 40 * 127) / 255),
                          uint8_t((230 * 128 + 40 * 127) / 255), 255},
                     2))
        << "glass over the clear colour: " << Pixel(21, 22);
    // Three factors are multiplied here: grey 40, the texel (250, 160, 40) and the page (255, 191,
    // 127), which gives (39, 18, 3).
    EXPECT_TRUE(Near(Pixel(50, 30),
                     Rgba{40 * 250 / 255, 40 * 160 * 191 / 255 / 255, 40 * 40 * 127 / 255 / 255, 255}, 3))
        << "tinted: clear colour times texel times page: " << Pixel(50, 30);
    EXPECT_TRUE(Near(Pixel(26, 33), cyan, 1)) << Pixel(26, 33);
    EXPECT_TRUE(Near(Pixel(6, 28), Rgba{230, 220 * 191 / 255, 20 * 127 / 255, 255}, 6)) << Pixel(6, 28);
    EXPECT_TRUE(Near(Pixel(42, 22), kGrey, 0))
        << "between the primitives the clear colour: " << Pixel(42, 22);

    // The same triangles in plain OpenGL.
    Clear(kGrey);
    // From here the state is set directly in OpenGL, past the renderer. ResyncStateCache therefore
    // follows once the reference is drawn, before the renderer is used again. The primitives are
    // drawn in the same order of opaque before translucent as above.
    glDisable(GL_BLEND);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_CULL_FACE);
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_TRUE);
    glColor4ub(255, 255, 255, 255);
    DrawReference({lit}, true);
    DrawReference({unlit, list}, false);
    DrawReferenceGrid(patch, true);
    DrawReferenceGrid(field, false);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_ALPHA_TEST);
    // The threshold comes from the renderer's own settings, so the reference discards the same
    // fragments even if that value is changed.
    glAlphaFunc(GL_GEQUAL, g_RendererCore.fAlphaTestThreshold);
    // Depth writes are off for the glass alone. The tinted quad is drawn with them on, as the
    // translucent lit pass does.
    glDepthMask(GL_FALSE);
    DrawReference({glass}, false);
    glDepthMask(GL_TRUE);
    glDisable(GL_ALPHA_TEST);
    // The source is multiplied by zero and the frame buffer by the source colour, so the result is
    // the product of both: transparency type 1.
    glBlendFunc(GL_ZERO, GL_SRC_COLOR);
    DrawReference({tinted}, true);
    glDisable(GL_BLEND);
    EndFrame();
    const std::vector<uint8_t> reference = Frame();
    ResyncStateCache();
    ASSERT_EQ(passes.size(), reference.size());
    // Differences are counted and reported once, instead of one failure for each byte. The size
    // check above must come first, because the loop uses the length of one frame to index both.
    int differing = 0;
    for (size_t i = 0; i < passes.size(); ++i)
        differing += passes[i] != reference[i];
    EXPECT_EQ(differing, 0) << "bytes differ between the passes and the plain triangles";
}

// Gives both polygon passes the same two quads and checks by pixel and by stamp that each draws
// one and leaves the other. The page is white, so the lit quad shows its plain texel colour.
TEST_F(BasePasses, EachPolygonPassDrawsItsOwnPolygons)
{
    const Rgba red{220, 30, 30, 255}, green{30, 200, 60, 255};
    MakeSurface(1, Plain(red), 4, 0);
    MakeSurface(2, Plain(green), 0, 0);
    MakeLightmapPages(Rgba{255, 255, 255, 255});
    const uint32_t lit = AddQuad(1, 2, 2, 20, 20, 0);
    const uint32_t unlit = AddQuad(2, 22, 2, 40, 20, 0);
    BuildChunks();
    const auto both = List({lit, unlit});

    ++g_FrameState.m_iFrameCounter;
    Clear(kGrey);
    Lightmapped(both);
    EndFrame();
    EXPECT_TRUE(Near(Pixel(10, 10), red, 3)) << Pixel(10, 10);
    EXPECT_TRUE(Near(Pixel(30, 10), kGrey, 0)) << "the unlit quad is not the lightmapped pass's";
    EXPECT_EQ(PrimRenderStamp[lit], g_FrameState.m_iFrameCounter);
    // The counter was raised just before the pass, so a stamp equal to it could only mean that the
    // pass had drawn the unlit quad too.
    EXPECT_NE(PrimRenderStamp[unlit], g_FrameState.m_iFrameCounter);

    ++g_FrameState.m_iFrameCounter;
    Clear(kGrey);
    Opaque(both);
    EndFrame();
    EXPECT_TRUE(Near(Pixel(10, 10), kGrey, 0)) << "the lightmapped quad is not the opaque pass's";
    EXPECT_TRUE(Near(Pixel(30, 10), green, 1)) << Pixel(30, 10);

    // A primitive whose effect replaces its base pass is left to the effect.
    PrimShaderFlags[lit] = 1;
    PrimShaderFlags[unlit] = 1;
    Clear(kGrey);
    Lightmapped(both);
    Opaque(both);
    TranslucentUnlit(both);
    EndFrame();
    EXPECT_TRUE(Near(Pixel(10, 10), kGrey, 0));
    EXPECT_TRUE(Near(Pixel(30, 10), kGrey, 0));
}

// A world texture with an animation: the passes bind the frame the primitive's instance shows.
TEST_F(BasePasses, AnAnimatedTextureDrawsTheCurrentFrameOfThePrimitivesInstance)
{
    const Rgba green{30, 200, 60, 255}, red{220, 30, 30, 255};
    MakeSurface(1, Plain(green), 0, 0);
    MakeSurface(2, Plain(red), 0, 0);
    const uint32_t animated = AddQuad(1, 2, 2, 20, 20, 0);
    const uint32_t still = AddQuad(1, 22, 2, 40, 20, 0);
    BuildChunks();
    // The animation borrows the textures of the two surfaces: green is frame 0 and red frame 1.
    // Surface 2 has no polygon and serves only as the source of the red texture.
    VTextureObject* frames[2] = {m_spTextures[1].Get(), m_spTextures[2].Get()};
    PrimTextureAnim[animated] =
        QelTextureAnimInstance_cl::CreateNewTextureAnim(frames, 2, ANIMTYPE_MANUAL, 0.5f, 0);
    ASSERT_NE(PrimTextureAnim[animated].Get(), nullptr);
    const auto both = List({animated, still});
    // The phase is cut down to a whole frame number, not rounded: 1.5 shows frame 1 and 0.7 shows
    // frame 0. The last step also goes back from red to green, so the bound texture has to follow
    // the phase in both directions.
    for (const auto& [phase, expected] :
         {std::pair{0.0f, green}, std::pair{1.5f, red}, std::pair{0.7f, green}})
    {
        PrimTextureAnim[animated]->SetAnimPhase(phase);
        Clear(kGrey);
        Opaque(both);
        EndFrame();
        EXPECT_TRUE(Near(Pixel(10, 10), expected, 1)) << "phase " << phase << ": " << Pixel(10, 10);
        EXPECT_TRUE(Near(Pixel(30, 10), green, 1)) << "a primitive without instance shows frame 0";
    }
    PrimTextureAnim[animated] = nullptr;
}

// Replaces the surface's texture and transparency in each round and compares one pixel with the
// blended colour computed by hand. Afterwards the pass must have put back blending, alpha test and
// depth writes, or the next drawing would inherit them.
TEST_F(BasePasses, TranslucentPolygonsBlendByTheirTransparencyType)
{
    struct Case
    {
        // The opacity goes into the surface's m_iReserved. A value of 64 scales the alpha by 255 -
        // 64 = 191, while the rows with 0 use the texel's alpha as it is.
        int type, opacity;
        uint8_t alpha;
        Rgba expected; // over (64, 128, 192) with the texel (200, 100, 50, alpha)
    };
    // For type 2 with alpha 128, red is (200 x 128 + 64 x 127) / 255 = 132. With opacity 64 the
    // alpha drops to 96 and red becomes (200 x 96 + 64 x 159) / 255 = 115. Type 3 adds without
    // using alpha, so red reaches 264 and is clamped to 255. Type 8 gives 2 x 64 x 200 / 255 =
    // 100.
    const Case cases[] = {
        {1, 0, 128, {50, 50, 38, 255}},     // zero, source colour: the product
        {2, 0, 128, {132, 114, 121, 255}},  // replace, source alpha blend
        {2, 0, 32, {64, 128, 192, 255}},    // ... alpha below the reference: tested away
        {2, 64, 128, {115, 117, 139, 255}}, // modulate with alpha 191: 128 x 191 / 255 = 96
        {2, 64, 32, {77, 125, 179, 255}},   // ... no alpha test: 32 x 191 / 255 = 24
        {3, 0, 128, {255, 228, 242, 255}},  // one, one
        {4, 0, 128, {132, 114, 121, 255}},  // source alpha blend
        {8, 0, 128, {100, 100, 75, 255}},   // destination colour, source colour: twice the product
    };
    MakeLightmapPages(Rgba{255, 255, 255, 255});
    const uint32_t quad = AddQuad(1, 8, 8, 40, 40, 0);
    MakeSurface(1, Plain(Rgba{200, 100, 50, 128}), 0, 0);
    BuildChunks();
    for (const Case& c : cases)
    {
        MakeSurface(1, Plain(Rgba{200, 100, 50, c.alpha}), 0, c.type);
        WorldSurfaces[1].m_iReserved = uint16_t(c.opacity);
        // The quad exists before the loop, so the type has to be written to the primitive's own
        // entry as well as to the surface.
        PrimTranslucency[quad] = uint16_t(c.type);
        Clear(kBackground);
        TranslucentUnlit(List({quad}));
        EndFrame();
        EXPECT_TRUE(Near(Pixel(20, 20), c.expected, 2))
            << "type " << c.type << ", opacity " << c.opacity << ", alpha " << int(c.alpha) << ": "
            << Pixel(20, 20);
        EXPECT_FALSE(glIsEnabled(GL_BLEND));
        EXPECT_FALSE(glIsEnabled(GL_ALPHA_TEST));
        GLboolean depthWrites = GL_FALSE;
        glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
        EXPECT_TRUE(depthWrites) << "the unlit pass switches depth writes on again";
    }
}

// Compares what the passes leave in the depth buffer. A cleared pixel reads exactly 1.0, so any
// smaller value means that something wrote depth there.
TEST_F(BasePasses, DepthWritesFollowThePassAndTheMode)
{
    const Rgba glass{200, 100, 50, 128};
    MakeSurface(1, Plain(glass), 0, 2);
    MakeSurface(2, Plain(glass), 4, 2);
    MakeLightmapPages(Rgba{255, 255, 255, 255});
    const uint32_t unlit = AddQuad(1, 2, 2, 20, 20, 10);
    const uint32_t lit = AddQuad(2, 22, 2, 40, 20, 10);
    const uint32_t patch = AddPatch(1, 2, 24, 20, 46);
    const uint32_t field = AddHeightfield(1, 22, 24, 40, 46);
    BuildChunks();
    Clear(kBackground);
    TranslucentUnlit(List({unlit}));
    TranslucentLit(List({lit}));
    EndFrame();
    EXPECT_EQ(Depth(10, 10), 1.0f) << "the translucent unlit polygons write no depth";
    EXPECT_LT(Depth(30, 10), 1.0f) << "the translucent lit polygons keep depth writes";
    EXPECT_TRUE(Near(Pixel(10, 10), Rgba{132, 114, 121, 255}, 2)) << Pixel(10, 10);

    // Mode 1 draws colour without depth, modes 2 and 0 write both. Running mode 1 first also shows
    // that its disabled depth writes do not carry over into the following modes.
    for (int mode : {1, 2, 0})
    {
        Clear(kBackground);
        HigherOrder(List({patch}), List({field}), mode);
        EndFrame();
        EXPECT_EQ(Depth(10, 30) < 1.0f, mode != 1) << "patch, mode " << mode;
        EXPECT_EQ(Depth(30, 30) < 1.0f, mode != 1) << "heightfield, mode " << mode;
        EXPECT_FALSE(Near(Pixel(10, 30), kBackground, 2)) << "mode " << mode;
        GLint frontFace = 0;
        // The winding order is global state, so it must be back at counter-clockwise after the
        // patches and heightfields, or culling in later drawing would pick the wrong side.
        glGetIntegerv(GL_FRONT_FACE, &frontFace);
        EXPECT_EQ(frontFace, GL_CCW);
        EXPECT_FALSE(glIsEnabled(GL_BLEND));
        EXPECT_FALSE(glIsEnabled(GL_ALPHA_TEST));
    }
}

TEST_F(BasePasses, TheHelpersTranslucentKindsReachTheirOwnPasses)
{
    // The helper loads the eye matrix: identity keeps the fixture's view.
    float savedEye[16];
    // The matrix is global and is put back at the end of the test. The checks in between are all
    // EXPECT, which go on after a failure; an ASSERT would leave the function early and keep the
    // identity for later tests.
    std::memcpy(savedEye, g_CoreView.fEyeMatrix, sizeof(savedEye));
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(g_CoreView.fEyeMatrix, identity, sizeof(identity));
    const Rgba texel{200, 100, 50, 255};
    MakeSurface(1, Plain(texel), 0, 1);
    MakeSurface(2, Plain(texel), 4, 1);
    MakeLightmapPages(Rgba{255, 128, 64, 255});
    const uint32_t unlit = AddQuad(1, 2, 2, 20, 20, 10);
    const uint32_t lit = AddQuad(2, 22, 2, 40, 20, 10);
    BuildChunks();
    // Both quads are handed over in both rounds, so the kind alone decides which one is drawn. The
    // entries are primitive numbers, and 0 could not be one of them because AppendEntry refuses
    // it.
    QelPrimitiveCollection_cl collection(4, 4);
    collection.AppendEntry(unlit);
    collection.AppendEntry(lit);

    // Kind 2, translucent unlit: the base texture alone, without depth writes; kind 3, translucent
    // lit: the texel times its lightmap page, with depth. Type 1 multiplies the background.
    const Rgba plainProduct{64 * 200 / 255, 128 * 100 / 255, 192 * 50 / 255, 255};
    // The unlit product is (50, 50, 37) and the lit one (50, 25, 9). Green and blue tell the two
    // passes apart, while red is equal because the page's red is 255.
    const Rgba litProduct{64 * 200 / 255, 128 * 100 * 128 / 255 / 255, 192 * 50 * 64 / 255 / 255, 255};
    for (int kind : {2, 3})
    {
        Clear(kBackground);
        Quelta::RenderLoopHelper.RenderPrimitiveBasePass(collection, kind);
        EndFrame();
        const uint32_t p = kind == 2 ? unlit : lit;
        const int x = kind == 2 ? 10 : 30;
        EXPECT_TRUE(Near(Pixel(x, 10), kind == 2 ? plainProduct : litProduct, 3))
            << "kind " << kind << ": " << Pixel(x, 10);
        EXPECT_EQ(Depth(x, 10) < 1.0f, kind == 3) << "kind " << kind;
        EXPECT_EQ(PrimRenderStamp[p], g_FrameState.m_iFrameCounter) << "kind " << kind;
        // The next kind gets a new frame number, so its stamp check cannot be met by a stamp from
        // this round.
        ++g_FrameState.m_iFrameCounter;
    }
    std::memcpy(g_CoreView.fEyeMatrix, savedEye, sizeof(savedEye));
}

// Turns off curved surfaces and then heightfields, and checks each time that one kind disappears
// while the other is still drawn. The switches are global, so each is set back to 1 within the
// test.
TEST_F(BasePasses, PatchesAndHeightfieldsFollowTheirSwitches)
{
    const Rgba yellow{230, 220, 20, 255}, cyan{20, 210, 220, 255};
    MakeSurface(1, Plain(yellow), 0, 0);
    MakeSurface(2, Plain(cyan), 0, 0);
    const uint32_t patch = AddPatch(1, 2, 24, 20, 46);
    const uint32_t field = AddHeightfield(2, 22, 24, 40, 46);
    const auto patches = List({patch});

    // The count starts from zero so that it can be compared exactly: 6 triangles for the patch and
    // 8 for the heightfield.
    g_FrameState.m_iFrameTriangleCount = 0;
    Clear(kGrey);
    HigherOrder(patches, List({field}), 0);
    EndFrame();
    EXPECT_TRUE(Near(Pixel(10, 30), yellow, 1));
    EXPECT_EQ(g_FrameState.m_iFrameTriangleCount, 6 + 8);

    // Curved surfaces off: the patches are skipped, the heightfields drawn.
    g_RendererCore.bCurvedSurfaces = 0;
    Clear(kGrey);
    HigherOrder(patches, List({field}), 0);
    EndFrame();
    EXPECT_TRUE(Near(Pixel(10, 30), kGrey, 0));
    EXPECT_TRUE(Near(Pixel(30, 30), cyan, 1));
    g_RendererCore.bCurvedSurfaces = 1;
    g_RendererCore.bHeightfields = 0;
    Clear(kGrey);
    HigherOrder(patches, List({field}), 0);
    EndFrame();
    g_RendererCore.bHeightfields = 1;
    EXPECT_TRUE(Near(Pixel(10, 30), yellow, 1));
    EXPECT_TRUE(Near(Pixel(30, 30), kGrey, 0));
}

TEST_F(BasePasses, ACurvedPatchIsDrawnAlongItsSurface)
{
    // A patch standing in the view's plane, its border at y = 8 and its inner control points pulled
    // up to y = 40: its top follows the curve, which a plain sum of Bernstein products gives.
    const Rgba yellow{230, 220, 20, 255};
    MakeSurface(1, Plain(yellow), 0, 0);
    VVertex3f points[16];
    const float texCoords[16][2] = {};
    for (int k = 0; k < 16; ++k)
    {
        const int row = k / 4, column = k % 4;
        const bool inner = row > 0 && row < 3 && column > 0 && column < 3;
        // The columns are evenly spaced at x = 4, 22.7, 41.3 and 60, and the rows go back in depth
        // from 0 to -20. The four inner points at y = 40 pull the surface up without it reaching
        // them: in the middle their weights sum to 0.75 x 0.75 = 0.5625, so the height there is 8
        // + 32 x 0.5625 = 26.
        points[k] =
            VVertex3f(4.0f + 56.0f * float(column) / 3.0f, inner ? 40.0f : 8.0f, -20.0f * float(row) / 3.0f);
    }
    const uint32_t patch = AddPatchFrom(1, points, texCoords, 0);
    // The finest level: the drawn surface stays within 0.2 units of the curve.
    const int scheme = g_RendererCore.iPatchTesselationScheme;
    const uint8_t detail = CurvedSurfaceDetailLevel;
    g_RendererCore.iPatchTesselationScheme = 1;
    CurvedSurfaceDetailLevel = 4;
    ++g_FrameState.m_iFrameCounter;
    Clear(kGrey);
    HigherOrder(List({patch}), {}, 0);
    EndFrame();
    // Both settings are global, so they are restored right after drawing and before any check can
    // fail.
    g_RendererCore.iPatchTesselationScheme = scheme;
    CurvedSurfaceDetailLevel = detail;
    EXPECT_GT(BezierPatches[1].m_iGridColumns, 8);

    // The top of the surface over each pixel column, from the oracle.
    auto bernstein = [](double t, int i)
    {
        const double s = 1.0 - t;
        // The four cubic weights sum to 1 for each t; at t = 0.5 they are 1/8, 3/8, 3/8 and 1/8.
        const double w[4] = {s * s * s, 3 * t * s * s, 3 * t * t * s, t * t * t};
        return w[i];
    };
    float top[qtest::kScreenWidth];
    for (float& t : top)
        t = -1.0f;
    // The steps of 1/400 across a width of 56 are about 0.14 pixels, so each pixel column between
    // the ends gets many samples. Here u runs along the columns (k % 4) and v along the rows (k /
    // 4), matching the layout of the points. The highest y per column is the visible top edge.
    for (int a = 0; a <= 400; ++a)
        for (int b = 0; b <= 400; ++b)
        {
            const double u = a / 400.0, v = b / 400.0;
            double x = 0, y = 0;
            for (int k = 0; k < 16; ++k)
            {
                const double w = bernstein(u, k % 4) * bernstein(v, k / 4);
                x += w * points[k].x;
                y += w * points[k].y;
            }
            const int column = int(x);
            if (column >= 0 && column < qtest::kScreenWidth && y > top[column])
                top[column] = float(y);
        }
    int inside = 0, above = 0;
    // The range stays clear of the patch's ends at 4 and 60 and of its lower border at y = 8.
    // Pixels whose centre lies within 1.5 units of the computed top are not judged, which leaves
    // room for the flat triangles and for rasterization.
    for (int x = 6; x < 58; ++x)
        for (int y = 9; y < qtest::kScreenHeight; ++y)
        {
            const float centre = float(y) + 0.5f;
            if (centre < top[x] - 1.5f)
            {
                ++inside;
                EXPECT_TRUE(Near(Pixel(x, y), yellow, 1)) << x << "," << y << " below the top " << top[x];
            }
            else if (centre > top[x] + 1.5f)
            {
                ++above;
                EXPECT_TRUE(Near(Pixel(x, y), kGrey, 0)) << x << "," << y << " above the top " << top[x];
            }
        }
    // These totals make sure the loop really judged pixels on both sides of the curve and did not
    // pass by skipping them.
    EXPECT_GT(inside, 500);
    EXPECT_GT(above, 500);
    // The middle rises above the ends: drawn curved.
    EXPECT_GT(top[32], top[7] + 10.0f);
}

TEST_F(BasePasses, ThePreCacheGivesTheTexturedKindOfPatchesFastBlocks)
{
    // Without fast geometry memory no blocks can be handed out, so there would be nothing to
    // check.
    if (!IsFastGeometryMemoryActive())
        GTEST_SKIP() << "no fast geometry memory";
    MakeSurface(1, Plain(Rgba{230, 220, 20, 255}), 0, 0);
    const uint32_t textured = AddPatch(1, 2, 24, 20, 46, 8);
    const uint32_t coloured = AddPatch(1, 22, 24, 40, 46, 8);
    // The type is changed after the patch has been added. Apart from its place the patch equals
    // the first one, so a difference in the result comes from the type.
    PrimType[coloured] = 128;
    ++g_FrameState.m_iFrameCounter;
    PreCacheHigherOrderPrimitivesCore(true);
    EXPECT_NE(BezierPatches[PrimPatchIndex[textured]].m_pFastBlock, nullptr);
    // The colour-only kind draws from system memory: no block, and no fatal error for it.
    EXPECT_EQ(BezierPatches[PrimPatchIndex[coloured]].m_pFastBlock, nullptr);
    // The patch was still tessellated, so its missing block does not mean that the call passed it
    // over.
    EXPECT_NE(BezierPatches[PrimPatchIndex[coloured]].m_pSampleVertices, nullptr);
    EXPECT_EQ(m_Capture.Count(qtest::kFatal), 0) << m_Capture.Dump();
    // The next scene render renews the block instead of making another.
    FastGeometryBlock_t* block = BezierPatches[PrimPatchIndex[textured]].m_pFastBlock;
    ++g_FrameState.m_iFrameCounter;
    PreCacheHigherOrderPrimitivesCore(true);
    EXPECT_EQ(BezierPatches[PrimPatchIndex[textured]].m_pFastBlock, block);
    EXPECT_EQ(block->iLastUse, g_FrameState.m_iFrameCounter);
}

// Draws the same patch and heightfield three times: while the blocks are being filled, from the
// filled blocks, and after the blocks are freed. Where the vertices come from must not change a
// single byte of the picture.
TEST_F(BasePasses, PatchesAndHeightfieldsFillTheirFastBlocksOnce)
{
    if (!IsFastGeometryMemoryActive())
        GTEST_SKIP() << "no fast geometry memory";
    const Rgba yellow{230, 220, 20, 255}, cyan{20, 210, 220, 255};
    MakeSurface(1, Checker(yellow, cyan), 0, 0);
    const uint32_t patch = AddPatch(1, 2, 24, 20, 46);
    const uint32_t field = AddHeightfield(1, 22, 24, 40, 46);
    // Blocks are set up by hand here, without the precache: the patch is tessellated first and
    // then gets its block. The heightfield's block is linked to its record below by the test
    // itself.
    ASSERT_TRUE(PreparePatchTesselation(1, true));
    ASSERT_TRUE(AllocPatchFastMemory(1));
    FastGeometryBlock_t* patchBlock = BezierPatches[1].m_pFastBlock;
    FastGeometryBlock_t* out = nullptr;
    FastGeometryBlock_t* fieldBlock = AllocFastGeometryMemory(9 * 64, FASTGEOM_OWNER_HEIGHTFIELD, 1, &out, 0);
    ASSERT_NE(patchBlock, nullptr);
    ASSERT_NE(fieldBlock, nullptr);
    Heightfields[1].m_pFastBlock = fieldBlock;

    // The first frame fills the blocks and draws from system memory, the second from the blocks.
    std::vector<uint8_t> frames[3];
    for (auto& frame : frames)
    {
        // The loop variable is a reference into the array, so comparing addresses tells which
        // frame is being drawn.
        if (&frame == &frames[2])
        {
            // A freed block is forgotten: the records draw from system memory again.
            FreeFastGeometryMemory(patchBlock);
            FreeFastGeometryMemory(fieldBlock);
            EXPECT_EQ(BezierPatches[1].m_pFastBlock, nullptr);
            // The test never clears this pointer; freeing the block does it, by way of the owner
            // given at allocation. A record that kept the pointer would draw from released memory.
            EXPECT_EQ(Heightfields[1].m_pFastBlock, nullptr);
        }
        Clear(kGrey);
        HigherOrder(List({patch}), List({field}), 0);
        EndFrame();
        frame = Frame();
        if (&frame == &frames[0])
        {
            EXPECT_EQ(patchBlock->bUploaded, 1);
            EXPECT_EQ(fieldBlock->bUploaded, 1);
        }
    }
    EXPECT_TRUE(Near(Pixel(6, 28), yellow, 1)) << Pixel(6, 28);
    EXPECT_TRUE(Near(Pixel(36, 28), cyan, 1)) << Pixel(36, 28);
    EXPECT_TRUE(frames[1] == frames[0]);
    EXPECT_TRUE(frames[2] == frames[0]);
}

// Mixes usable primitives with ones whose page, surface, texture, chunk entry or number is wrong.
// The passes must get past the bad entries and still draw the others.
TEST_F(BasePasses, BadInputDrawsWhatItCan)
{
    const Rgba red{220, 30, 30, 255}, green{30, 200, 60, 255};
    MakeSurface(1, Plain(red), 4, 0);
    MakeSurface(2, Plain(green), 0, 0);
    MakeSurface(3, {}, 0, 0);
    MakeLightmapPages(Rgba{255, 255, 255, 255});
    // Lightmap pages beyond the table and before it: the base texture alone.
    const uint32_t beyond = AddQuad(1, 2, 2, 20, 20, 0, PRIMLIST_FAN, 7);
    const uint32_t before = AddQuad(1, 22, 2, 40, 20, 0, PRIMLIST_FAN, -1);
    const uint32_t untextured = AddQuad(3, 44, 2, 62, 20, 0);
    const uint32_t noSurface = AddQuad(2, 2, 24, 20, 46, 0);
    const uint32_t good = AddQuad(2, 44, 24, 62, 46, 0);
    // The surface number is spoiled only after the quad has been added, so the quad itself is set
    // up normally and the pass meets the bad number while drawing.
    PrimSurface[noSurface] = 99;
    // A heightfield whose strip list claims more strips than it holds.
    const uint32_t field = AddHeightfield(2, 22, 24, 40, 46);
    HeightfieldRecord& record = Heightfields[PrimPatchIndex[field]];
    record.m_bRegularGrid = 0;
    record.m_pIndices[0] = 0;
    record.m_pStrips = static_cast<uint16_t*>(KestoAlloc_dbg(sizeof(uint16_t) * 8, __FILE__, __LINE__));
    // The list claims 5 strips, and the first has 6 indices: 0, 3, 1, 4, 2, 5. With the two
    // leading numbers these fill all 8 entries, so just one strip can be read. It joins the first
    // two rows of three vertices, which is the lower half of the field.
    const uint16_t strips[8] = {5, 6, 0, 3, 1, 4, 2, 5};
    std::memcpy(record.m_pStrips, strips, sizeof(strips));
    record.m_iStripEntries = 8;
    BuildChunks();
    // A chunk slot that no longer holds its primitive.
    PrimChunk[untextured + 20] = PrimChunk[good];
    PrimChunkSlot[untextured + 20] = 0;

    // The good quad stands behind several bad entries, so a pass that gave up at the first of them
    // would lose it. The list also holds 0 and a number far beyond the quads added here.
    const auto all = List({0, beyond, before, untextured, noSurface, good, 9999, untextured + 20});
    Clear(kGrey);
    Lightmapped(all);
    Opaque(all);
    HigherOrder({}, List({field}), 0);
    EndFrame();
    EXPECT_TRUE(Near(Pixel(10, 10), red, 1)) << "page beyond the table: " << Pixel(10, 10);
    EXPECT_TRUE(Near(Pixel(30, 10), red, 1)) << "page before the table: " << Pixel(30, 10);
    EXPECT_TRUE(Near(Pixel(50, 30), green, 1));
    EXPECT_TRUE(Near(Pixel(30, 44), kGrey, 0)) << "the strip's one row below it";
    EXPECT_TRUE(Near(Pixel(26, 28), green, 1)) << "the heightfield's first strip";
}

// Checks the state helpers through what OpenGL reports afterwards, without drawing. The rows run
// one after the other on the same context, so each starts from the state the previous one left,
// and a helper that forgets to switch something off is noticed.
TEST_F(BasePasses, TransparencyStatesSetTheirBlendAndAlphaTest)
{
    struct Row
    {
        int type;
        bool blend, alphaTest;
        GLenum source, destination;
    };
    // Factors of "unchanged" rows keep the ones set before (source alpha, one).
    const Row rows[] = {{0, false, false, 0, 0},
                        {1, true, false, GL_ZERO, GL_SRC_COLOR},
                        {2, true, false, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
                        {3, true, false, GL_SRC_ALPHA, GL_ONE},
                        {4, false, true, 0, 0},
                        {5, true, false, GL_DST_COLOR, GL_ONE},
                        {8, true, false, GL_DST_COLOR, GL_SRC_COLOR},
                        {6, true, false, GL_DST_COLOR, GL_SRC_COLOR}};
    for (const Row& row : rows)
    {
        // Type 4 is the one row that tests alpha instead of blending. The row for type 5 behind it
        // expects the test to be off again.
        ApplyTransparencyState(row.type);
        EXPECT_EQ(glIsEnabled(GL_BLEND) != 0, row.blend) << "type " << row.type;
        EXPECT_EQ(glIsEnabled(GL_ALPHA_TEST) != 0, row.alphaTest) << "type " << row.type;
        if (row.alphaTest)
        {
            GLfloat reference = 0.0f;
            glGetFloatv(GL_ALPHA_TEST_REF, &reference);
            EXPECT_FLOAT_EQ(reference, g_RendererCore.fAlphaTestThreshold);
        }
        // With blending off the factors have no effect, so they are not compared.
        if (!row.blend)
            continue;
        GLint source = 0, destination = 0;
        glGetIntegerv(GL_BLEND_SRC, &source);
        glGetIntegerv(GL_BLEND_DST, &destination);
        EXPECT_EQ(GLenum(source), row.source) << "type " << row.type;
        EXPECT_EQ(GLenum(destination), row.destination) << "type " << row.type;
    }

    struct BlendRow
    {
        int type;
        bool useAlpha;
        GLenum source, destination;
    };
    // This helper treats type 4 differently from the one above: it blends by source alpha instead
    // of setting an alpha test. For type 3 the flag decides whether the source is scaled by its
    // alpha or added in full.
    const BlendRow blends[] = {
        {3, true, GL_SRC_ALPHA, GL_ONE},        {3, false, GL_ONE, GL_ONE},
        {1, false, GL_ZERO, GL_SRC_COLOR},      {2, false, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
        {8, false, GL_DST_COLOR, GL_SRC_COLOR}, {4, true, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
        {5, false, GL_DST_COLOR, GL_ONE},       {7, false, GL_DST_COLOR, GL_ONE}};
    for (const BlendRow& row : blends)
    {
        ApplyBlendForTransparency(row.type, row.useAlpha);
        EXPECT_TRUE(glIsEnabled(GL_BLEND));
        GLint source = 0, destination = 0;
        glGetIntegerv(GL_BLEND_SRC, &source);
        glGetIntegerv(GL_BLEND_DST, &destination);
        EXPECT_EQ(GLenum(source), row.source) << "type " << row.type;
        EXPECT_EQ(GLenum(destination), row.destination) << "type " << row.type;
    }
    ApplyBlendForTransparency(0, true);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));

    // A primitive's own type; a number beyond the table changes nothing.
    MakeSurface(1, Plain(Rgba{1, 2, 3, 4}), 0, 3);
    const uint32_t quad = AddQuad(1, 0, 0, 1, 1, 0);
    ApplyPrimitiveTransparency(int(quad));
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    // Blending was switched on just before, so finding it still on shows that the number outside
    // the table left the state alone.
    ApplyPrimitiveTransparency(100000);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    // Type 0 turns off both blending and the alpha test, so the test ends with neutral state.
    ApplyTransparencyState(0);
}

TEST_F(BasePasses, LightmapPagesAreMemoryTexturesTheTableLetsGo)
{
    EXPECT_FALSE(FreeLightmapPage(0)) << "no page table";
    const uint8_t texels[4 * 4 * 3] = {};
    // The switch decides the internal format: compressed DXT1 when it is on, RGB5 when it is off.
    // The 4 x 4 page is exactly one DXT1 block.
    for (bool compression : {false, true})
    {
        g_RendererCore.bCompressionDependentSwitch = compression ? 1 : 0;
        VTextureObjectPtr texture = CreateLightmapPageTexture(4, 4, texels);
        ASSERT_TRUE(texture);
        EXPECT_STREQ(texture->GetPathName(), "<dummyLitPage>");
        EXPECT_EQ(texture->GetInternalFormat(),
                  unsigned(compression ? GL_COMPRESSED_RGB_S3TC_DXT1_EXT : GL_RGB5));
        EXPECT_EQ(texture->GetTextureWidth(), 4);
    }
    g_RendererCore.bCompressionDependentSwitch = 0;
    ResyncStateCache();

    MakeLightmapPages(Rgba{1, 2, 3, 255});
    // Page 1 gets pixel memory of its own, so that freeing the page has both pixels and a texture
    // to let go.
    LightMapPages[1].m_pPixels = static_cast<uint8_t*>(KestoAlloc_dbg(12, __FILE__, __LINE__));
    // The fixture's pages are numbered 0 and 1, so 2 is the first number past the end and -1 lies
    // before the start. Both are refused with false, and freeing page 1 must leave the texture of
    // page 0 in place.
    EXPECT_FALSE(FreeLightmapPage(2));
    EXPECT_FALSE(FreeLightmapPage(-1));
    EXPECT_TRUE(FreeLightmapPage(1));
    EXPECT_EQ(LightMapPages[1].m_pPixels, nullptr);
    EXPECT_FALSE(LightMapPages[1].m_spTexture);
    EXPECT_TRUE(LightMapPages[0].m_spTexture);
}

} // namespace
