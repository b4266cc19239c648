// The world shader passes on the offscreen context: four quads side by side, each on its own
// surface and drawn from its polygon chunk, through hand-built passes. Pixels are read back at the
// middle of each quad; no OpenGL error may be pending after a frame.
#include "startedengine.hpp"

#include <materials/qelcoreshaderfx.hpp>
#include <materials/qelcoretexturemanager.hpp>
#include <renderer/qelcorebasepasses.hpp>
#include <renderer/qelcorefastgeom.hpp>
#include <renderer/qelcoregl.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcorepolygonchunks.hpp>
#include <renderer/qelcoreshaderpasses.hpp>
#include <renderer/qelcoreview.hpp>
#include <services/qelcoreframestate.hpp>
#include <tables/qelcorebezierpatches.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreshaderlists.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <terrain/qelcorebezier.hpp>
#include <world/qelcorelitloader.hpp>
#include <world/qelcoreworldpolygons.hpp>

#include <engine/qelapishadereffect.hpp>
#include <engine/qelapisurface.hpp>

#include <kesto/vshaderstruct.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace
{
using qtest::Rgb;

// Primitives, surfaces and vertices are numbered from 1 while quads on the screen are counted from
// 0, so primitive p sits on surface p and is read back with ReadQuad(p - 1).
constexpr int kQuads = 4;
// Neither black nor one of the texture colours, so a quad that was not drawn can be told from one
// drawn black. Additive draws start from it: blue 64 plus 40 gives 104.
constexpr Rgb kClear = {0, 0, 64};
// What a quad shows when its single stage is off: the colour comes through with no texture
// replacing it.
constexpr Rgb kPassColour = {10, 90, 30};

// Colours of the textures, one per role.
constexpr Rgb kBase[kQuads] = {{200, 0, 0}, {0, 200, 0}, {0, 0, 200}, {200, 200, 0}};
// The role colours differ from each other by far more than the tolerance of Near, so a stage that
// binds the wrong texture shows up as a wrong colour and also tells which texture it took.
constexpr Rgb kCallbackTexture = {40, 160, 240};
constexpr Rgb kPageMap = {250, 130, 0};
constexpr Rgb kStageTexture = {120, 120, 120};
constexpr Rgb kExtraTexture = {0, 220, 220};
constexpr Rgb kSecondTexture = {220, 0, 220};
constexpr Rgb kThirdTexture = {100, 50, 150};
constexpr Rgb kCubeTexture = {70, 200, 100};

// Compares channel by channel with a tolerance of 2, which absorbs the rounding between float
// colours and the 8-bit framebuffer.
bool Near(const Rgb& a, const Rgb& b)
{
    return std::abs(a.r - b.r) <= 2 && std::abs(a.g - b.g) <= 2 && std::abs(a.b - b.b) <= 2;
}

// Reads one pixel at half the screen height, in the middle of the quad counted from 0 at the left.
// On a screen 640 wide, quad 2 would be read at x = 640 / 4 / 2 + 2 * 640 / 4 = 400.
Rgb ReadQuad(int quad)
{
    uint8_t rgb[3] = {};
    // A single RGB pixel is a row of three bytes; alignment 1 keeps row padding out of the layout.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(qtest::kScreenWidth / kQuads / 2 + quad * qtest::kScreenWidth / kQuads,
                 qtest::kScreenHeight / 2, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    return {rgb[0], rgb[1], rgb[2]};
}

// The per-primitive callback's script: the codes it returns in turn (then 0) and its calls.
std::vector<int> g_Codes;
// Primitive numbers in the order the callback was asked about them; a repeated primitive appears
// once per call.
std::vector<int> g_Calls;
// Takes its return code from the front of g_Codes and falls back to 0 once the script has run out,
// so a test without a script just records the calls. As the tests below use them, 4 skips the
// primitive, 8 draws it and asks again, and 0 draws it and moves on.
int ScriptedCallback(int kind, int number, Shader_t*)
{
    // World polygons and patches are both announced with kind 2 in these tests.
    EXPECT_EQ(kind, 2);
    g_Calls.push_back(number);
    if (g_Codes.empty())
        return 0;
    const int code = g_Codes.front();
    g_Codes.erase(g_Codes.begin());
    return code;
}

// Borrowed pointer: the fixture's m_Textures holds the reference, so it must not be used once
// TearDown has cleared that list.
VTextureObject* g_pCallbackTexture = nullptr;
int g_iCallbackPrimitive = 0;
// Overrides the base texture of one chosen primitive and returns null for the others. It takes
// effect once a test stores it in g_pfnPrimitiveTextureCallback.
VTextureObject* TextureCallback(int primitive)
{
    return primitive == g_iCallbackPrimitive ? g_pCallbackTexture : nullptr;
}

// A pass with one stage of that kind and index that replaces the colour, its coordinates from the
// base texture coordinates, in the pass colour, drawn before the base pass.
Shader_t OneStagePass(uint8_t kind, uint16_t index = 0)
{
    Shader_t pass;
    // The render calls take a pass number and run the passes whose order matches it; the tests ask
    // for 1, or for 2 where a second pass is wanted.
    pass.m_cOrder = 1;
    pass.m_bDepthWrite = 1;
    // The vertex colour switch makes m_Color the colour under the stage. The lighting test turns
    // it off again to get the current colour instead.
    pass.m_bVertexColor = 1;
    pass.m_Color = VColorRef(uint8_t(kPassColour.r), uint8_t(kPassColour.g), uint8_t(kPassColour.b), 255);
    // With all bits set, the mask excludes no render context.
    pass.m_iRenderContextMask = 0xFFFFFFFFu;
    pass.m_iStageCount = 1;
    pass.m_iTextureUnitsInUse = 1;
    ShaderStage_t& stage = pass.m_Stages[0];
    // In replace mode the texture alone decides the pixel, so the colour read back names the bound
    // texture directly.
    stage.m_cTexEnvMode = 2;
    stage.m_cSourceKind = kind;
    stage.m_iSourceNumber = index;
    // Every slot is first set to 255 so that slot 0 alone names a coordinate source: 10 here for
    // the base coordinates, with 11 (lightmap coordinates) and 8 (tangent) put in by single tests.
    for (uint8_t& mode : stage.m_cGenMode)
        mode = 255;
    stage.m_cGenMode[0] = 10;
    return pass;
}

// Fixture that replaces the engine's global world tables, lightmap page table and view with small
// known ones. Tests change those globals directly, build passes with OneStagePass, draw through
// DrawWith or between BeginFrame and EndFrame, and read the result with ReadQuad. Textures and
// effects made through the helpers live until TearDown, which first takes them out of the global
// tables.
class ShaderPassWorld : public qtest::StartedEngineTest<>
{
protected:
    void SetUp() override
    {
        qtest::StartedEngineTest<>::SetUp();
        // A failed ASSERT in the base class merely returns from that function, so the failure has
        // to be checked here before the engine tables are touched.
        if (HasFatalFailure())
            return;
        BuildWorld();
        for (int k = 0; k < kQuads; ++k)
            WorldSurfaces[k + 1].m_spBaseTexture = Texture(kBase[k]);
        // The engine's own page table is set aside and put back in TearDown; the tests fill in a
        // private one.
        m_pSavedPages = LightMapPages;
        m_iSavedPageCount = LightMapPageTableSize;
        // Two pages, so that page 1 is the highest valid number; a test uses page 7 as one beyond
        // the table.
        m_pPages = new LightmapPage[2];
        LightMapPages = m_pPages;
        // Pointer and size must change together, because a page number is checked against the size
        // before the table is read.
        LightMapPageTableSize = 2;
        for (float& value : g_CoreView.fEyeMatrix)
            value = 0.0f;
        // Steps of 5 walk the diagonal of the 4 x 4 matrix (elements 0, 5, 10 and 15), giving the
        // identity on which the quads' clip coordinates rely.
        for (int i = 0; i < 4; ++i)
            g_CoreView.fEyeMatrix[i * 5] = 1.0f;
        // The near/far test measures its distances from this position.
        g_CoreView.fCameraPosition[0] = g_CoreView.fCameraPosition[1] = g_CoreView.fCameraPosition[2] = 0.0f;
        // State left from before the test must not make the first pass skip a change it needs, so
        // the cache, the pass state and the current pass are all reset.
        InvalidateGLStateCache();
        ResetShaderPassState();
        g_GLState.pCurrentShaderPass = nullptr;
    }
    // Undoes the global changes in dependency order: the callbacks and table entries that refer to
    // textures and effects go first, then the lists that hold them, then the page table.
    void TearDown() override
    {
        g_pfnPrimitiveTextureCallback = nullptr;
        g_Codes.clear();
        g_Calls.clear();
        ResetShaderPassState();
        // These entries point at effects held by m_Effects, so they are cleared before that list
        // is.
        for (uint32_t p = 1; p <= NumOfWorldPolys; ++p)
            PrimShaderList[p] = nullptr;
        for (int s = 1; s <= kQuads; ++s)
        {
            WorldSurfaces[s].m_spEffect = nullptr;
            WorldSurfaces[s].SetShaderTextures(nullptr, 0);
        }
        m_Effects.clear();
        m_Textures.clear();
        // The global goes back to the engine's table before the private pages are deleted, so it
        // never points at freed memory.
        LightMapPages = m_pSavedPages;
        LightMapPageTableSize = m_iSavedPageCount;
        delete[] m_pPages;
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        // Tests that provoke fatal messages on purpose clear the capture before they end, so what
        // is counted here came unexpectedly.
        EXPECT_EQ(m_Capture.Count(qtest::kFatal), m_iExpectedFatals) << m_Capture.Dump();
        qtest::StartedEngineTest<>::TearDown();
    }

    // Quad k covers the k-th quarter of the screen from left to right (world coordinates are
    // clip coordinates under the identity eye matrix); its surface is k + 1.
    void BuildWorld()
    {
        // The tables are freed and allocated anew so that the sizes and numbering below start from
        // a known state.
        FreePrimitiveData();
        FreeWorldVertices();
        FreeVertexReferences();
        FreeSurfaces();
        // The 16 extra entries leave room beyond the quads; the patch test uses the 16 spare
        // vertices for its control points.
        ASSERT_TRUE(AllocatePrimitiveData(kQuads + 16));
        ASSERT_TRUE(AllocateWorldVertices(4 * kQuads + 16));
        // Room for one patch's 16 control vertex references besides the quads'.
        ASSERT_TRUE(AllocateVertexReferences(5 * kQuads + 32));
        ASSERT_TRUE(AllocateSurfaces(kQuads));
        SurfaceCounter = kQuads;
        NumOfWorldPolys = 0;
        VertexCounter = 0;
        // The reference counter is the next free slot, while the polygon and vertex counters hold
        // the last number used. All three leave entry 0 unused.
        VertexRefCounter = 1;
        for (int k = 0; k < kQuads; ++k)
        {
            // Each quad is half a unit wide: k = 1 runs from x = -0.5 to 0.
            const float x0 = -1.0f + 2.0f * float(k) / kQuads, x1 = x0 + 2.0f / kQuads;
            // Counterclockwise from the lower left corner, which makes the quad face +z. The patch
            // test relies on this order when it takes the first and third corner as opposite ones.
            const float corners[4][2] = {{x0, -1.0f}, {x1, -1.0f}, {x1, 1.0f}, {x0, 1.0f}};
            const uint32_t p = ++NumOfWorldPolys;
            PrimListKind[p] = PRIMLIST_FAN;
            PrimSurface[p] = int16_t(k + 1);
            PrimVisible[p] = 1;
            PrimFirstVertexRef[p] = VertexRefCounter;
            // A primitive's run in VertexRefs is its vertex count followed by that many vertex
            // numbers. Each quad takes five entries: quad 1 has 1 to 5, quad 2 has 6 to 10.
            VertexRefs[VertexRefCounter++] = 4;
            for (const auto& c : corners)
            {
                const uint32_t v = ++VertexCounter;
                VertexPos[v] = VVertex3f(c[0], c[1], 0.0f);
                // Texture coordinates are stored with 1024 units to one texture width. The quad is
                // 0.5 wide, so its right edge gets 0.5 * 2 * 1024 = 1024, exactly one repeat.
                VertexU[v] = (c[0] - x0) * 2.0f * 1024.0f;
                VertexV[v] = (c[1] + 1.0f) * 0.5f * 1024.0f;
                VertexNormal[v] = {0, 0, 127};
                VertexRefs[VertexRefCounter++] = v;
            }
            // The + 1 steps over the count at the head of the run to the first vertex number.
            ComputePolygonPlane(4, &VertexRefs[PrimFirstVertexRef[p] + 1], p);
            // Centre in the first three values, radius in the fourth. The distance test puts its
            // own spheres here.
            PrimSphere[p] = {0.0f, 0.0f, 0.0f, 1.0f};
        }
        // Chunks are built from the finished primitives, so this comes after the loop. Each chunk
        // then needs its cache, since a chunk without one is left out when drawing.
        BuildPolygonChunks();
        ASSERT_GE(NumPolygonChunks, 1u);
        for (uint32_t c = 1; c <= NumPolygonChunks; ++c)
            ASSERT_TRUE(CacheChunk(c));
    }

    // A 4 x 4 texture of one colour, held by the test.
    VTextureObject* Texture(const Rgb& colour)
    {
        std::vector<uint8_t> texels;
        for (int i = 0; i < 16; ++i)
            texels.insert(texels.end(), {uint8_t(colour.r), uint8_t(colour.g), uint8_t(colour.b), 255});
        VTextureObjectPtr texture;
        // The number of textures held so far keeps the names apart within a test: <shaderpass0>,
        // <shaderpass1> and so on.
        const std::string name = "<shaderpass" + std::to_string(m_Textures.size()) + ">";
        g_TextureManager.CreateMemoryTexture(&texture, 4, 4, GL_RGBA, GL_RGBA8, nullptr, 0.0f,
                                             BuildMemoryTextureFlags(false, false), texels.data(),
                                             name.c_str());
        // This reference keeps the texture alive, so callers may use the returned plain pointer
        // until TearDown.
        m_Textures.push_back(texture);
        return texture.Get();
    }
    // All six faces share the same texels, so the colour read back does not depend on the
    // direction a stage looks up. The texture is held in m_Textures like the flat ones.
    VTextureObject* CubeTexture(const Rgb& colour)
    {
        std::vector<uint8_t> texels;
        for (int i = 0; i < 16; ++i)
            texels.insert(texels.end(), {uint8_t(colour.r), uint8_t(colour.g), uint8_t(colour.b), 255});
        const uint8_t* faces[6] = {texels.data(), texels.data(), texels.data(),
                                   texels.data(), texels.data(), texels.data()};
        VTextureObjectPtr texture;
        g_TextureManager.CreateCubeMapFromMemory(&texture, 4, 4, GL_RGBA, GL_RGBA8, nullptr, 0.0f,
                                                 BuildMemoryTextureFlags(false, false), faces,
                                                 "<shaderpasscube>");
        m_Textures.push_back(texture);
        return texture.Get();
    }

    // A compiled effect of copies of the passes; the passes the effect draws with.
    std::vector<Shader_t*> Effect(const std::vector<Shader_t>& passes, QelCompiledEffect_cl*& effect)
    {
        std::vector<QelShaderInstance_cl*> made;
        std::vector<Shader_t*> shaders;
        for (const Shader_t& pass : passes)
        {
            made.push_back(K_NEW QelShaderInstance_cl(&g_ShaderInstanceManager));
            // The pass is copied, so later changes to the caller's pass do not reach the effect.
            // Tests that want to draw with the effect's own copy get it through GetShaderList.
            made.back()->m_Shader = pass;
            shaders.push_back(&made.back()->m_Shader);
        }
        const std::string name = "fx" + std::to_string(m_Effects.size());
        // An empty list of passes is allowed and gives an effect that draws nothing.
        effect =
            K_NEW QelCompiledEffect_cl(name.c_str(), nullptr, 0, nullptr, made.data(), int(made.size()), 0);
        // Holds the effect for the rest of the test; the plain pointer handed back through the
        // parameter relies on it.
        m_Effects.emplace_back(effect);
        return shaders;
    }

    // Prepares an identity projection and cleared buffers, and leaves the modelview matrix as the
    // current one for the passes.
    static void BeginFrame()
    {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glDisable(GL_DEPTH_TEST);
        // glClear leaves the depth buffer untouched while depth writes are off, and an earlier
        // pass may have switched them off.
        glDepthMask(GL_TRUE);
        glClearColor(kClear.r / 255.0f, kClear.g / 255.0f, kClear.b / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    // Ends a frame: no OpenGL error may be pending.
    static void EndFrame()
    {
        // Resetting before the error check means an error raised by the reset is caught as well.
        ResetShaderPassState();
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
    // One pass over the listed primitives.
    static void DrawWith(Shader_t& pass, const std::vector<unsigned int>& primitives)
    {
        BeginFrame();
        RenderPrimitivesWithShaderCore(int(primitives.size()), primitives.data(), pass, 0);
        EndFrame();
    }

    std::vector<VTextureObjectPtr> m_Textures;
    std::vector<RefCountedPtr<QelCompiledEffect_cl>> m_Effects;
    LightmapPage* m_pPages = nullptr;
    LightmapPage* m_pSavedPages = nullptr;
    uint32_t m_iSavedPageCount = 0;
    // Number of fatal messages TearDown accepts in the capture at the end of a test.
    int m_iExpectedFatals = 0;
};

// Draws primitive 2 once per case, with the stage's source kind and index varied, and identifies
// the bound texture by its colour. The pass colour as the expected result means that the stage was
// switched off.
TEST_F(ShaderPassWorld, EachStageKindBindsItsTexture)
{
    VTextureObject* stageTexture = Texture(kStageTexture);
    // The first entry is a near-black decoy: a stage that ignored its index 1 would show it
    // instead of the extra texture. The page's map 0 below plays the same part.
    VTextureObject* extra[2] = {Texture({1, 1, 1}), Texture(kExtraTexture)};
    ASSERT_TRUE(WorldSurfaces[2].SetShaderTextures(extra, 2));
    WorldSurfaces[2].m_spNormalMap = Texture(kSecondTexture);
    WorldSurfaces[2].m_spEnvMap = Texture(kThirdTexture);
    m_pPages[1].m_spMaps[0] = Texture({5, 5, 5});
    m_pPages[1].m_spMaps[1] = Texture(kPageMap);
    PrimLightmapPage[2] = 1;
    g_pCallbackTexture = Texture(kCallbackTexture);
    g_iCallbackPrimitive = 2;
    VTextureObject* cube = CubeTexture(kCubeTexture);

    struct Case
    {
        const char* what;
        uint8_t kind;
        uint16_t index;
        // Runs on the freshly built pass just before the draw and may also change global tables.
        std::function<void(Shader_t&)> tune;
        Rgb expected;
    };
    const std::vector<Case> cases = {
        {"1: the surface's base texture", 1, 0, [](Shader_t&) {}, kBase[1]},
        {"1: the callback's texture", 1, 0,
         [](Shader_t&) { g_pfnPrimitiveTextureCallback = &TextureCallback; }, kCallbackTexture},
        {"2: the page's map of the index", 2, 1, [](Shader_t&) { PrimLit[2] = 4; }, kPageMap},
        {"2: nothing unlit", 2, 1, [](Shader_t&) { PrimLit[2] = 0; }, kPassColour},
        {"2: nothing beyond the page table", 2, 1,
         [](Shader_t&)
         {
             // Lit as in the case that works, so the page number 7 in a table of two is the sole
             // reason for the stage to stay off.
             PrimLit[2] = 4;
             PrimLightmapPage[2] = 7;
         },
         kPassColour},
        {"3: black without a shadow map", 3, 1, [](Shader_t&) {}, {0, 0, 0}},
        {"4: off for world primitives", 4, 0, [](Shader_t&) {}, kPassColour},
        {"5: the stage's texture", 5, 0, [&](Shader_t& s) { s.m_Stages[0].m_spTexture = stageTexture; },
         kStageTexture},
        {"5: a missing texture draws the colour", 5, 0, [](Shader_t&) {}, kPassColour},
        {"6: the stage's cube map", 6, 0,
         [&](Shader_t& s)
         {
             s.m_Stages[0].m_spTexture = cube;
             s.m_Stages[0].m_cGenMode[0] = 8; // the tangent as a direction
         },
         kCubeTexture},
        {"7: the surface's extra texture of the index", 7, 1, [](Shader_t&) {}, kExtraTexture},
        {"8: the surface's third texture", 8, 0, [](Shader_t&) {}, kThirdTexture},
        {"9: the surface's second texture", 9, 0, [](Shader_t&) {}, kSecondTexture},
        {"10: the stage's target texture", 10, 0,
         [&](Shader_t& s) { s.m_Stages[0].m_spTexture = stageTexture; }, kStageTexture},
        {"0: off", 0, 0, [](Shader_t&) {}, kPassColour},
        {"11: off", 11, 0, [](Shader_t&) {}, kPassColour},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The callback and the page number are put back for each case, but PrimLit keeps the value
        // of the case before; the kind 2 cases therefore set it themselves.
        g_pfnPrimitiveTextureCallback = nullptr;
        PrimLightmapPage[2] = 1;
        Shader_t pass = OneStagePass(c.kind, c.index);
        c.tune(pass);
        DrawWith(pass, {2});
        EXPECT_PRED2(Near, ReadQuad(1), c.expected) << ReadQuad(1);
        // Quad 0 must keep the clear colour: a draw takes the primitives it was given and not
        // their neighbours.
        EXPECT_PRED2(Near, ReadQuad(0), kClear) << "only the listed quad";
    }
}

// A stage's coordinates come from the set its generation mode names: quad 1's base coordinates
// all point at the texture's red left half, its lightmap coordinates at the green right half.
TEST_F(ShaderPassWorld, AStageReadsTheCoordinateSetItsModeNames)
{
    std::vector<uint8_t> texels;
    // i % 4 is the column, so columns 0 and 1 are red and columns 2 and 3 green in every row.
    for (int i = 0; i < 16; ++i)
        texels.insert(texels.end(), {uint8_t(i % 4 < 2 ? 200 : 0), uint8_t(i % 4 < 2 ? 0 : 200), 0, 255});
    VTextureObjectPtr halves;
    g_TextureManager.CreateMemoryTexture(&halves, 4, 4, GL_RGBA, GL_RGBA8, nullptr, 0.0f,
                                         BuildMemoryTextureFlags(false, false), texels.data(), "<halves>");
    m_Textures.push_back(halves);
    const uint32_t first = PrimFirstVertexRef[2];
    for (uint32_t k = 1; k <= VertexRefs[first]; ++k)
    {
        // All four corners get the same coordinates, so the whole quad samples one point in the
        // middle of a half. Base coordinates belong to the vertex and are scaled by 1024; lightmap
        // coordinates belong to the vertex reference and are not scaled.
        VertexU[VertexRefs[first + k]] = 0.25f * 1024.0f;
        VertexV[VertexRefs[first + k]] = 0.5f * 1024.0f;
        VertexRefLightmapU[first + k] = 0.75f;
        VertexRefLightmapV[first + k] = 0.5f;
    }
    PrimLit[2] = 2;
    for (uint32_t c = 1; c <= NumPolygonChunks; ++c)
    {
        // The caches were filled in SetUp, before these coordinates changed, so they are dropped
        // and built again for the draw to see the new values.
        UncacheChunk(c);
        ASSERT_TRUE(CacheChunk(c));
    }
    for (const auto& [mode, expected] : {std::pair<uint8_t, Rgb>{10, {200, 0, 0}}, {11, {0, 200, 0}}})
    {
        SCOPED_TRACE(int(mode));
        Shader_t pass = OneStagePass(5);
        pass.m_Stages[0].m_spTexture = halves;
        pass.m_Stages[0].m_cGenMode[0] = mode;
        DrawWith(pass, {2});
        EXPECT_PRED2(Near, ReadQuad(1), expected) << ReadQuad(1);
    }
}

// An index past a surface's or page's texture table must give one fatal message and switch the
// stage off, while the draw itself goes on in the pass colour.
TEST_F(ShaderPassWorld, IllegalStageIndicesAreFatalAndReadNothingPastTheirTable)
{
    m_pPages[1].m_spMaps[0] = Texture(kPageMap);
    PrimLit[3] = 4;
    // Page 1 is within the table and the primitive is lit, so the map index is the one illegal
    // value in the kind 2 cases.
    PrimLightmapPage[3] = 1;
    VTextureObject* extra[1] = {Texture(kExtraTexture)};
    ASSERT_TRUE(WorldSurfaces[3].SetShaderTextures(extra, 1));
    // The page holds four maps; a far index once read far past the page table.
    for (const auto& [kind, index] : {std::pair<uint8_t, uint16_t>{2, 4}, {2, 40000}, {7, 1}, {7, 60000}})
    {
        SCOPED_TRACE(std::to_string(kind) + " " + std::to_string(index));
        // Cleared per case, so the count of 1 belongs to this draw alone.
        m_Capture.Clear();
        Shader_t pass = OneStagePass(kind, index);
        DrawWith(pass, {3});
        EXPECT_EQ(m_Capture.Count(qtest::kFatal), 1) << m_Capture.Dump();
        EXPECT_TRUE(m_Capture.Contains(qtest::kFatal, "Surface 3 referenced illegal shader"))
            << m_Capture.Dump();
        EXPECT_PRED2(Near, ReadQuad(2), kPassColour) << ReadQuad(2);
    }
    // Drops the provoked messages, so that the legal draws below are checked on their own and
    // TearDown finds none.
    m_Capture.Clear();
    for (const auto& [kind, index] : {std::pair<uint8_t, uint16_t>{2, 0}, {7, 0}})
    {
        Shader_t pass = OneStagePass(kind, index);
        DrawWith(pass, {3});
        EXPECT_PRED2(Near, ReadQuad(2), kind == 2 ? kPageMap : kExtraTexture) << "the last legal index";
    }
    EXPECT_EQ(m_Capture.Count(qtest::kFatal), 0) << m_Capture.Dump();
}

// The distance is taken from the camera to the sphere's surface, not to its centre, and a distance
// equal to the limit counts as far: 600 - 100 = 500 is far, 599 - 100 = 499 is near. The quads
// themselves stay where they are, so just the spheres decide what is drawn.
TEST_F(ShaderPassWorld, DistanceSwitchesChooseNearOrFarPrimitives)
{
    // Camera at the origin; quad 1's sphere surface lies 500 units away, quad 2's 499.
    PrimSphere[1] = {0.0f, 0.0f, 600.0f, 100.0f};
    PrimSphere[2] = {0.0f, 0.0f, 599.0f, 100.0f};
    EXPECT_TRUE(IsPrimitiveFartherThan(1, 500));
    EXPECT_FALSE(IsPrimitiveFartherThan(2, 500));
    struct Case
    {
        const char* what;
        bool nearOnly;
        bool farOnly;
        bool drawsFar, drawsNear;
    } const cases[] = {
        {"near only", true, false, false, true},
        {"far only", false, true, true, false},
        {"neither", false, false, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Shader_t pass = OneStagePass(1);
        pass.m_bNearOnly = c.nearOnly;
        pass.m_bFarOnly = c.farOnly;
        pass.m_iNearFarDistance = 500;
        QelCompiledEffect_cl* effect = nullptr;
        Effect({pass}, effect);
        PrimShaderList[1] = effect;
        PrimShaderList[2] = effect;
        const unsigned int polygons[] = {1, 2};
        BeginFrame();
        RenderWorldPolygonShaders(2, polygons, 1, 0);
        EndFrame();
        EXPECT_PRED2(Near, ReadQuad(0), c.drawsFar ? kBase[0] : kClear) << ReadQuad(0);
        EXPECT_PRED2(Near, ReadQuad(1), c.drawsNear ? kBase[1] : kClear) << ReadQuad(1);
        // The one-pass form takes the same switches.
        Shader_t& shader = effect->GetShaderList()[0]->m_Shader;
        DrawWith(shader, {1, 2});
        EXPECT_PRED2(Near, ReadQuad(0), c.drawsFar ? kBase[0] : kClear) << ReadQuad(0);
        EXPECT_PRED2(Near, ReadQuad(1), c.drawsNear ? kBase[1] : kClear) << ReadQuad(1);
    }
}

TEST_F(ShaderPassWorld, CallbackCodesSkipOrRepeatAPrimitive)
{
    // Additive blending in the pass colour: every draw of a quad adds the colour once.
    Shader_t pass = OneStagePass(0);
    pass.m_bBlending = 1;
    pass.m_cBlendSrc = 1;  // one
    pass.m_cBlendDest = 1; // one
    pass.m_Color = VColorRef(40, 40, 40, 255);
    pass.m_pPerPrimitive = &ScriptedCallback;
    QelCompiledEffect_cl* effect = nullptr;
    Effect({pass}, effect);
    for (unsigned int p = 1; p <= 3; ++p)
        PrimShaderList[p] = effect;
    // Quad 1 is skipped, quad 2 drawn twice, quad 3 once.
    g_Codes = {4, 8, 0, 0};
    const unsigned int polygons[] = {1, 2, 3};
    BeginFrame();
    RenderWorldPolygonShaders(3, polygons, 1, 0);
    EndFrame();
    EXPECT_EQ(g_Calls, (std::vector<int>{1, 2, 2, 3}));
    EXPECT_PRED2(Near, ReadQuad(0), kClear) << ReadQuad(0);
    // Two draws of 40 over the clear colour: 0 + 80, 0 + 80, 64 + 80 = 144. One draw gives 40, 40,
    // 104.
    EXPECT_PRED2(Near, ReadQuad(1), (Rgb{80, 80, 144})) << ReadQuad(1);
    EXPECT_PRED2(Near, ReadQuad(2), (Rgb{40, 40, 104})) << ReadQuad(2);
    // A primitive skipped by the callback must not be stamped as rendered.
    EXPECT_EQ(PrimRenderStamp[1], 0u);

    // The same script through the one-pass form.
    g_Calls.clear();
    // The first run used up the script, so it is filled again.
    g_Codes = {4, 8, 0, 0};
    DrawWith(effect->GetShaderList()[0]->m_Shader, {1, 2, 3});
    EXPECT_EQ(g_Calls, (std::vector<int>{1, 2, 2, 3}));
    EXPECT_PRED2(Near, ReadQuad(0), kClear) << ReadQuad(0);
    EXPECT_PRED2(Near, ReadQuad(1), (Rgb{80, 80, 144})) << ReadQuad(1);
    EXPECT_PRED2(Near, ReadQuad(2), (Rgb{40, 40, 104})) << ReadQuad(2);
}

TEST_F(ShaderPassWorld, UnchangedStagesAreNotSetUpAgainForTheNextPrimitive)
{
    // A base-texture stage marked as not depending on the primitive keeps the first quad's texture.
    for (const bool unchanged : {false, true})
    {
        SCOPED_TRACE(unchanged);
        Shader_t pass = OneStagePass(1);
        pass.m_bStaticTexture = unchanged;
        // The order matters: quad 1 comes first, so it is its texture that stays bound for quad 2
        // when the stage is static.
        DrawWith(pass, {1, 2});
        EXPECT_PRED2(Near, ReadQuad(0), kBase[0]) << ReadQuad(0);
        EXPECT_PRED2(Near, ReadQuad(1), unchanged ? kBase[0] : kBase[1]) << ReadQuad(1);
    }
    // Applying the pass again sets the stages up again.
    Shader_t pass = OneStagePass(1);
    pass.m_bStaticTexture = 1;
    BeginFrame();
    const unsigned int first[] = {1}, second[] = {2};
    // No reset comes between the two calls. m_bReapply is set before the second one, and quad 2
    // must then get its own texture although the stage is static.
    RenderPrimitivesWithShaderCore(1, first, pass, 0);
    pass.m_bReapply = 1;
    RenderPrimitivesWithShaderCore(1, second, pass, 0);
    EndFrame();
    EXPECT_PRED2(Near, ReadQuad(1), kBase[1]) << ReadQuad(1);
}

// Here the effect comes from the primitive's surface rather than from PrimShaderList, and the pass
// number selects between the two orders.
TEST_F(ShaderPassWorld, SurfaceEffectsDrawTheirRunsAndMissingEffectsNothing)
{
    // Quads 1 and 2 share surface 1 and its two-pass effect; surface 3 has an effect without
    // passes; surface 4 none.
    PrimSurface[2] = 1;
    Shader_t before = OneStagePass(1);
    // Just the first pass has the callback, so g_Calls records the first frame and is not extended
    // by the second.
    before.m_pPerPrimitive = &ScriptedCallback;
    Shader_t after = OneStagePass(5);
    after.m_cOrder = 2;
    after.m_Stages[0].m_spTexture = Texture(kStageTexture);
    QelCompiledEffect_cl* effect = nullptr;
    Effect({before, after}, effect);
    WorldSurfaces[1].m_spEffect = effect;
    QelCompiledEffect_cl* empty = nullptr;
    Effect({}, empty);
    WorldSurfaces[3].m_spEffect = empty;
    const unsigned int primitives[] = {1, 2, 3, 4};
    BeginFrame();
    RenderSurfaceShadersCore(4, primitives, 1, 0);
    EndFrame();
    EXPECT_EQ(g_Calls, (std::vector<int>{1, 2}));
    EXPECT_PRED2(Near, ReadQuad(0), kBase[0]) << ReadQuad(0);
    // Quad 2 now belongs to surface 1 and therefore shows that surface's base texture, not its
    // former one.
    EXPECT_PRED2(Near, ReadQuad(1), kBase[0]) << "the surface's texture" << ReadQuad(1);
    EXPECT_PRED2(Near, ReadQuad(2), kClear) << ReadQuad(2);
    EXPECT_PRED2(Near, ReadQuad(3), kClear) << ReadQuad(3);
    BeginFrame();
    RenderSurfaceShadersCore(4, primitives, 2, 0);
    EndFrame();
    EXPECT_PRED2(Near, ReadQuad(0), kStageTexture) << ReadQuad(0);
    EXPECT_PRED2(Near, ReadQuad(1), kStageTexture) << ReadQuad(1);
    EXPECT_PRED2(Near, ReadQuad(2), kClear) << ReadQuad(2);
    // A polygon without an own effect is left out of the own-effect passes.
    BeginFrame();
    RenderWorldPolygonShaders(4, primitives, 1, 0);
    EndFrame();
    for (int k = 0; k < kQuads; ++k)
        EXPECT_PRED2(Near, ReadQuad(k), kClear) << k;
}

TEST_F(ShaderPassWorld, PatchPassesRunTheirCallbackAndStamp)
{
    // Quad 4 becomes a flat patch over the same corners: its geometry comes from its tessellation,
    // its passes from its own effect.
    ASSERT_TRUE(AllocatePatches(1 + 16));
    ASSERT_TRUE(AllocatePatchEdges(4 + 16));
    WorldTableCounts[WTC_PATCHES] = 1;
    PatchCounter = 0;
    PatchEdgeCounter = 0;
    // Both corners are read before PrimFirstVertexRef[4] is redirected to the new run. Entries 1
    // and 3 after the count are the lower left and upper right corner.
    const VVertex3f low = VertexPos[VertexRefs[PrimFirstVertexRef[4] + 1]];
    const VVertex3f high = VertexPos[VertexRefs[PrimFirstVertexRef[4] + 3]];
    PrimFirstVertexRef[4] = VertexRefCounter;
    // The same layout as for polygons: the count 16, then the control points' vertex numbers.
    // After four quads of five entries the run starts at 21.
    VertexRefs[VertexRefCounter++] = 16;
    for (int k = 0; k < 16; ++k)
    {
        const uint32_t v = ++VertexCounter;
        // k % 4 is the column and k / 4 the row of a 4 x 4 grid in steps of a third. For k = 5 the
        // point lies one third of the way along both axes.
        VertexPos[v] = VVertex3f(low.x + (high.x - low.x) * float(k % 4) / 3.0f,
                                 low.y + (high.y - low.y) * float(k / 4) / 3.0f, 0.0f);
        VertexRefs[VertexRefCounter++] = v;
    }
    PrimType[4] = PRIMTYPE_FIRST_PATCH;
    // Created after the reference run and the primitive type are in place. Patches are numbered
    // from 1, so the first one must get 1.
    PrimPatchIndex[4] = int16_t(CreateBezierPatch(4, 0, 3));
    ASSERT_EQ(PrimPatchIndex[4], 1);
    Shader_t pass = OneStagePass(1);
    pass.m_pPerPrimitive = &ScriptedCallback;
    QelCompiledEffect_cl* effect = nullptr;
    Effect({pass}, effect);
    PrimShaderList[4] = effect;
    // 8 draws the patch and asks again, 0 ends it, hence two calls for primitive 4.
    g_Codes = {8, 0};
    const unsigned int patches[] = {4};
    BeginFrame();
    RenderPrimitiveShadersCore(1, patches, 0, nullptr, 1);
    EndFrame();
    EXPECT_EQ(g_Calls, (std::vector<int>{4, 4}));
    EXPECT_EQ(PrimRenderStamp[4], g_FrameState.m_iFrameCounter);
    // Of another pass number nothing runs.
    g_Calls.clear();
    RenderPrimitiveShadersCore(1, patches, 0, nullptr, 2);
    EXPECT_TRUE(g_Calls.empty());
    FreeBezierPatch(1);
    PatchCounter = 0;
}

// Model drawing calls ApplyShaderPassState and SetupModelShaderTextures itself and then sends its
// own geometry, so this test does the same with immediate-mode vertices. Kind 2 reads the
// surface's own lightmap here, and kind 4, off for world primitives, reads the texture list of the
// object.
TEST_F(ShaderPassWorld, ModelStagesTakeTheModelSurfaceAndTheEntityTextures)
{
    QelSurface_cl surface;
    surface.m_spBaseTexture = Texture(kBase[2]);
    surface.m_spLightmap = Texture(kPageMap);
    surface.m_spNormalMap = Texture(kSecondTexture);
    surface.m_spEnvMap = Texture(kThirdTexture);
    VTextureObject* listed = Texture(kExtraTexture);
    // The object's list is given as texture manager indices instead of pointers.
    const uint32_t handles[] = {uint32_t(g_TextureManager.GetTextureIndex(listed))};
    SetObjectShaderTextures(handles, 1, 1, false);
    struct Case
    {
        uint8_t kind;
        uint16_t index;
        Rgb expected;
        int fatals;
    } const cases[] = {
        {1, 0, kBase[2], 0},    {2, 0, kPageMap, 0},    {3, 0, kPassColour, 0},   {4, 0, kExtraTexture, 0},
        {4, 1, kPassColour, 1}, {7, 0, kPassColour, 0}, {8, 0, kThirdTexture, 0}, {9, 0, kSecondTexture, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.kind));
        m_Capture.Clear();
        Shader_t pass = OneStagePass(c.kind, c.index);
        BeginFrame();
        ApplyShaderPassState(&pass);
        SetupModelShaderTextures(1, &surface, &pass);
        // Set after the pass state, so that a stage that is off shows this colour.
        GLColor4ub(uint8_t(kPassColour.r), uint8_t(kPassColour.g), uint8_t(kPassColour.b), 255);
        glBegin(GL_QUADS);
        // One coordinate before the first vertex stays current for all four, and the textures are
        // of one colour anyway.
        glTexCoord2f(0.5f, 0.5f);
        // The quad fills the whole screen, so the spot that is read back is merely a sample of it.
        glVertex3f(-1, -1, 0), glVertex3f(1, -1, 0), glVertex3f(1, 1, 0), glVertex3f(-1, 1, 0);
        glEnd();
        EndFrame();
        EXPECT_PRED2(Near, ReadQuad(1), c.expected) << ReadQuad(1);
        EXPECT_EQ(m_Capture.Count(qtest::kFatal), c.fatals) << m_Capture.Dump();
        if (c.fatals)
        {
            EXPECT_TRUE(m_Capture.Contains(qtest::kFatal, "Object 1 referenced illegal shader"));
        }
    }
    m_Capture.Clear();
    FreeObjectShaderTextures(1);
}

// Reads the material back from OpenGL. Level 6 gives a specular value of 0.8 and shininess 32,
// level 0 no specular; the second argument chooses between full and no ambient.
TEST_F(ShaderPassWorld, SurfaceMaterialFollowsTheSpecularLevel)
{
    WorldSurfaces[1].m_iSpecularLevel = 6;
    WorldSurfaces[2].m_iSpecularLevel = 0;
    SetupSurfaceMaterial(1, true);
    float specular[4] = {}, ambient[4] = {}, shininess = 0.0f;
    glGetMaterialfv(GL_FRONT, GL_SPECULAR, specular);
    glGetMaterialfv(GL_BACK, GL_AMBIENT, ambient);
    glGetMaterialfv(GL_FRONT, GL_SHININESS, &shininess);
    EXPECT_FLOAT_EQ(specular[0], 0.8f);
    EXPECT_FLOAT_EQ(ambient[0], 1.0f);
    EXPECT_FLOAT_EQ(shininess, 32.0f);
    // The same surface again is not set again, another one is.
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 3.0f);
    SetupSurfaceMaterial(1, true);
    glGetMaterialfv(GL_FRONT, GL_SHININESS, &shininess);
    EXPECT_FLOAT_EQ(shininess, 3.0f);
    SetupSurfaceMaterial(2, false);
    glGetMaterialfv(GL_FRONT, GL_SPECULAR, specular);
    glGetMaterialfv(GL_FRONT, GL_AMBIENT, ambient);
    EXPECT_FLOAT_EQ(specular[0], 0.0f);
    EXPECT_FLOAT_EQ(ambient[0], 0.0f);
    ForgetSurfaceMaterial();
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 3.0f);
    SetupSurfaceMaterial(1, false);
    glGetMaterialfv(GL_FRONT, GL_SHININESS, &shininess);
    EXPECT_FLOAT_EQ(shininess, 32.0f);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// The unlit pass modulates the texture with white, which leaves the base colour unchanged. Vertex
// colour is off so that the pass colour does not tint it.
TEST_F(ShaderPassWorld, TheLightingSwitchLightsThePassWithTheSurfaceMaterial)
{
    // No lights and no material ambient: a lit pass is black, an unlit one shows the texture in the
    // current colour (white after the reset).
    for (const bool lit : {false, true})
    {
        SCOPED_TRACE(lit);
        Shader_t pass = OneStagePass(1);
        pass.m_Stages[0].m_cTexEnvMode = 3; // modulate
        pass.m_bVertexColor = 0;
        pass.m_bLighting = lit;
        // Makes the pass set the surface material afresh instead of relying on what an earlier
        // call left in OpenGL.
        ForgetSurfaceMaterial();
        DrawWith(pass, {2});
        EXPECT_PRED2(Near, ReadQuad(1), lit ? (Rgb{0, 0, 0}) : kBase[1]) << ReadQuad(1);
        EXPECT_FALSE(glIsEnabled(GL_LIGHTING)) << "the reset switches lighting off";
    }
}

// Checks the tangents computed from positions and texture coordinates, without drawing. The sign
// along y is left open by fabs, but all corners must agree on it.
TEST_F(ShaderPassWorld, PrimitiveTangentsFollowTheTextureDirection)
{
    // Quad 1 as a polygon: u grows along x, so every vertex gets the same tangent in the quad's plane
    // along the y axis, in which u stays constant.
    const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    float tangents[4][3] = {};
    ComputePrimitiveTangents(1, uv, tangents);
    for (const auto& t : tangents)
    {
        EXPECT_NEAR(t[0], 0.0f, 1e-4f);
        EXPECT_GE(std::fabs(t[1]), 1.0f - 1e-4f);
        EXPECT_NEAR(t[2], 0.0f, 1e-4f);
        EXPECT_EQ(t[1], tangents[0][1]);
    }
    // As a triangle list of one triangle and a rest: the triangle's corners get frames, the rest
    // none; a triangle without a u direction gets none either.
    PrimListKind[1] = PRIMLIST_TRIANGLES;
    // Left uninitialised on purpose of the check: a zero read from corner 3 shows that the
    // function writes the leftover entries too.
    float listed[4][3];
    ComputePrimitiveTangents(1, uv, listed);
    EXPECT_GE(std::fabs(listed[0][1]), 1.0f - 1e-4f);
    EXPECT_EQ(listed[3][1], 0.0f);
    // All corners share one texture coordinate, so no direction of growing u exists and the result
    // is zero.
    const float flat[4][2] = {};
    ComputePrimitiveTangents(1, flat, listed);
    EXPECT_EQ(listed[0][1], 0.0f);
    EXPECT_EQ(listed[1][1], 0.0f);
}

// Spoils blending and the front face with direct OpenGL calls, then runs the patch pass with an
// empty list. The base pass state must come back even when there is nothing to draw.
TEST_F(ShaderPassWorld, PatchAndHeightfieldPassesRestoreTheBasePassState)
{
    glEnable(GL_BLEND);
    glFrontFace(GL_CW);
    // The direct calls bypass the state cache. Without dropping it, the restore could take the old
    // cached values as current and leave blending on.
    InvalidateGLStateCache();
    RenderPrimitiveShadersCore(0, nullptr, 0, nullptr, 1);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
    GLint face = 0, depth = 0;
    glGetIntegerv(GL_FRONT_FACE, &face);
    glGetIntegerv(GL_DEPTH_FUNC, &depth);
    EXPECT_EQ(face, GL_CCW);
    EXPECT_EQ(depth, GL_LEQUAL);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Draws the same quads from ordinary and from fast memory, then without chunk caches, then after
// the chunks are prepared again.
TEST_F(ShaderPassWorld, FastGeometryDrawsTheSamePixelsAndUncachedChunksOnlyOnceTheyArePrepared)
{
    ASSERT_TRUE(IsFastGeometryMemoryActive());
    for (uint32_t c = 1; c <= NumPolygonChunks; ++c)
    {
        // The block has to exist before the chunk's vertices can be copied into it.
        ASSERT_TRUE(AllocChunkFastBlock(c));
        CopyChunkToFastMemory(c);
    }
    Shader_t pass = OneStagePass(1);
    QelCompiledEffect_cl* effect = nullptr;
    Effect({pass}, effect);
    for (unsigned int p = 1; p <= kQuads; ++p)
        PrimShaderList[p] = effect;
    const unsigned int polygons[] = {1, 2, 3, 4};
    for (const uint8_t fast : {uint8_t(0), uint8_t(1)})
    {
        SCOPED_TRACE(int(fast));
        BeginFrame();
        RenderWorldPolygonShaders(kQuads, polygons, 1, fast);
        EndFrame();
        for (int k = 0; k < kQuads; ++k)
            EXPECT_PRED2(Near, ReadQuad(k), kBase[k]) << k << " " << ReadQuad(k);
    }
    // A chunk without a display cache is left out; the scene step's chunk preparation gives every
    // chunk seen in the frame its cache again (and a fast copy), before the first pass.
    for (uint32_t c = 1; c <= NumPolygonChunks; ++c)
        UncacheChunk(c);
    BeginFrame();
    RenderWorldPolygonShaders(kQuads, polygons, 1, 1);
    // Both ways of drawing run in the same frame, so the clear colour in every quad afterwards
    // shows that neither drew from an uncached chunk.
    RenderPrimitivesWithShaderCore(kQuads, polygons, effect->GetShaderList()[0]->m_Shader, 0);
    EndFrame();
    for (int k = 0; k < kQuads; ++k)
        EXPECT_PRED2(Near, ReadQuad(k), kClear) << k;
    // A new frame begins, and marking each chunk as seen in it is what makes PreparePolygonChunks
    // build its cache. The counter must be raised before the marks are written, since the two have
    // to match.
    ++g_FrameState.m_iFrameCounter;
    for (uint32_t c = 1; c <= NumPolygonChunks; ++c)
        PolygonChunks[c].visibleFrame = g_FrameState.m_iFrameCounter;
    PreparePolygonChunks();
    for (uint32_t c = 1; c <= NumPolygonChunks; ++c)
    {
        EXPECT_NE(PolygonChunks[c].vertexData, nullptr) << "chunk " << c;
        ASSERT_NE(PolygonChunks[c].fastBlock, nullptr) << "chunk " << c;
        // Preparing a chunk also stamps its fast block with the current frame.
        EXPECT_EQ(PolygonChunks[c].fastBlock->iLastUse, g_FrameState.m_iFrameCounter);
    }
    BeginFrame();
    RenderWorldPolygonShaders(kQuads, polygons, 1, 1);
    EndFrame();
    for (int k = 0; k < kQuads; ++k)
        EXPECT_PRED2(Near, ReadQuad(k), kBase[k]) << k << " " << ReadQuad(k);
}

} // namespace
