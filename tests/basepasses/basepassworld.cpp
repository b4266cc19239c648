/*
 * Builds a small world straight into the engine's global tables, so that a test can run engine
 * passes over it and compare the pixels with a plain OpenGL drawing. SetUp brings up the engine
 * and the view and then allocates empty tables. A test makes surfaces first, then adds quads,
 * patches or heightfields, which copy their surface's settings, and then builds chunks and
 * lightmap pages. The table counters are the shared state: each added primitive takes the next
 * index. Plain OpenGL calls bypass the engine's state cache, so the cache must be invalidated
 * before engine drawing resumes.
 */
#include "basepassworld.hpp"

#include "patchprimitive.hpp"

#include <materials/qelcoretexturemanager.hpp>
#include <renderer/qelcorepolygonchunks.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <services/qelcoreframestate.hpp>
#include <tables/qelcorebezierpatches.hpp>
#include <terrain/qelcorebezier.hpp>
#include <terrain/qelcoreheightfield.hpp>
#include <world/qelcorelitloader.hpp>
#include <world/qelcoreworldpolygons.hpp>

#include <engine/qelapisurface.hpp>

#include <kesto/kestomemory.hpp>

#include <GL/glext.h>

#include <cstring>
#include <new>

namespace basetest
{

namespace
{
// The grid's vertex k (row k / 3, column k % 3).
WorldVertex_t GridVertex(int k, float x0, float y0, float x1, float y1)
{
    // Value-initialised, so fields not set below stay zero. Vertex k = 5 is row 1, column 2, which
    // gives fu = 1 and fv = 0.5: the right edge at half height.
    WorldVertex_t v{};
    const int row = k / 3, column = k % 3;
    const float fu = float(column) / 2.0f, fv = float(row) / 2.0f;
    v.x = x0 + (x1 - x0) * fu;
    v.y = y0 + (y1 - y0) * fv;
    v.z = 0.0f;
    v.u = fu, v.v = fv;
    v.lu = fu, v.lv = fv;
    v.nz = 1.0f;
    return v;
}

// Copies the values byte by byte, so T must be trivially copyable. The block comes from the
// engine's allocator because it is stored in an engine record; nothing here frees it.
template <class T>
T* HeapCopy(const std::vector<T>& values)
{
    auto* block = static_cast<T*>(KestoAlloc_dbg(sizeof(T) * values.size(), __FILE__, __LINE__));
    std::memcpy(block, values.data(), sizeof(T) * values.size());
    return block;
}
} // namespace

void BasePassTest::SetUp()
{
    qtest::StartedEngineTest<>::SetUp();
    // A fatal failure in the base class only returns from its own SetUp, so it has to be checked
    // here before any OpenGL call.
    if (HasFatalFailure())
        return;
    // Drains errors left over from startup, so that the checks in EndFrame and TearDown report
    // only what came later.
    while (glGetError() != GL_NO_ERROR)
    {
    }
    glViewport(0, 0, qtest::kScreenWidth, qtest::kScreenHeight);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // With the identity modelview, z from -100 to 100 is visible. Under the default depth range z
    // = 0 gets depth 0.5 and z = 50 gets 0.25.
    glOrtho(0, qtest::kScreenWidth, 0, qtest::kScreenHeight, -100, 100);
    // Unit 0 comes last so that it is left as the active unit.
    for (GLenum unit : {GL_TEXTURE1, GL_TEXTURE0})
    {
        glActiveTexture(unit);
        glMatrixMode(GL_TEXTURE);
        glLoadIdentity();
    }
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_LIGHTING);
    glDisable(GL_FOG);
    glEnable(GL_DEPTH_TEST);
    // The plain calls above went past the engine's state cache, so it is invalidated before the
    // next engine helper runs.
    ResyncStateCache();
    SetFrontFaceCCW();
    AllocateWorld();
}

void BasePassTest::TearDown()
{
    // Catches errors from tests that drew something after their last EndFrame or never called it.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    // The texture references are dropped before the base class's TearDown.
    for (auto& texture : m_spTextures)
        texture = nullptr;
    FreeLightMapPages();
    qtest::StartedEngineTest<>::TearDown();
}

// Replaces the tables with empty ones of fixed size. The Add methods do not check capacity, so a
// test must stay within it: 32 fan quads use 128 vertices and 160 references.
void BasePassTest::AllocateWorld()
{
    FreePrimitiveData();
    FreeWorldVertices();
    FreeVertexReferences();
    ASSERT_TRUE(AllocatePrimitiveData(32 + 16));
    ASSERT_TRUE(AllocateWorldVertices(128 + 16));
    ASSERT_TRUE(AllocateVertexReferences(256 + 16));
    ASSERT_TRUE(AllocateSurfaces(8));
    ASSERT_TRUE(AllocatePatches(4 + 16));
    ASSERT_TRUE(AllocatePatchEdges(4 * 4 + 16));
    WorldTableCounts[WTC_PATCHES] = 4;
    ASSERT_TRUE(AllocateHeightfields(4 + 16));
    SurfaceCounter = 8;
    NumOfWorldPolys = 0;
    VertexCounter = 0;
    // The reference counter names the next free entry, while the other counters name the last used
    // one and are incremented before use. Either way the first entry handed out is 1.
    VertexRefCounter = 1;
    PatchCounter = 0;
    PatchEdgeCounter = 0;
    HeightfieldCounter = 0;
}

// Call this before adding primitives to the surface: they copy its lighting mode and transparency
// type when they are added and do not follow later changes.
void BasePassTest::MakeSurface(int s, const std::vector<Rgba>& texels, int lightingMode, int transparency)
{
    QelSurface_cl& surface = WorldSurfaces[s];
    surface.m_iLightingMode = int16_t(lightingMode);
    surface.m_iTransparencyType = int16_t(transparency);
    if (texels.empty())
    {
        surface.m_spBaseTexture = nullptr;
        return;
    }
    // Reads 2 x 2 RGBA texels, so a non-empty vector must hold at least four.
    g_TextureManager.CreateMemoryTexture(&m_spTextures[s], 2, 2, GL_RGBA, GL_RGBA8, nullptr, 0.0f,
                                         BuildMemoryTextureFlags(false, false),
                                         reinterpret_cast<const uint8_t*>(texels.data()), nullptr);
    ASSERT_TRUE(m_spTextures[s]);
    surface.m_spBaseTexture = m_spTextures[s].Get();
}

uint32_t BasePassTest::AddQuad(int surface, float x0, float y0, float x1, float y1, float z, uint8_t listKind,
                               int16_t page)
{
    const float corners[4][4] = {{x0, y0, 0, 0}, {x1, y0, 1, 0}, {x1, y1, 1, 1}, {x0, y1, 0, 1}};
    // Splits the quad along the diagonal from corner 0 to corner 2, both triangles keeping the
    // fan's winding.
    const int order[6] = {0, 1, 2, 0, 2, 3};
    const int n = listKind == PRIMLIST_FAN ? 4 : 6;
    const uint32_t p = ++NumOfWorldPolys;
    const uint32_t first = VertexRefCounter;
    PrimFirstVertexRef[p] = first;
    // A reference list starts with its length, followed by the vertex indices. For a first fan
    // quad, entry 1 holds 4, entries 2 to 5 hold the vertices, and the counter moves on to 6.
    VertexRefs[first] = uint32_t(n);
    for (int k = 0; k < n; ++k)
    {
        const float* c = corners[listKind == PRIMLIST_FAN ? k : order[k]];
        const uint32_t v = ++VertexCounter;
        VertexPos[v] = VVertex3f(c[0], c[1], z);
        // Texture coordinates are stored as 1024 units per repeat; DrawReference divides by the
        // same factor.
        VertexU[v] = c[2] * 1024.0f;
        VertexV[v] = c[3] * 1024.0f;
        VertexNormal[v] = {0, 0, 127};
        VertexRefs[first + 1 + k] = v;
        // Lightmap coordinates belong to the reference, not the vertex, so they share the index of
        // the entry in VertexRefs.
        VertexRefLightmapU[first + 1 + k] = c[2];
        VertexRefLightmapV[first + 1 + k] = c[3];
    }
    VertexRefCounter = first + 1 + uint32_t(n);
    PrimType[p] = 0;
    PrimListKind[p] = listKind;
    PrimSurface[p] = int16_t(surface);
    PrimLit[p] = uint8_t(WorldSurfaces[surface].m_iLightingMode);
    PrimTranslucency[p] = uint16_t(WorldSurfaces[surface].m_iTransparencyType);
    PrimVisible[p] = 1;
    PrimLightmapPage[p] = page;
    if (listKind == PRIMLIST_FAN)
        ComputePolygonPlane(n, &VertexRefs[first + 1], p);
    m_Polygons.push_back(p);
    return p;
}

uint32_t BasePassTest::AddPatch(int surface, float x0, float y0, float x1, float y1, float bulge)
{
    VVertex3f points[16];
    float texCoords[16][2] = {};
    for (int k = 0; k < 16; ++k)
    {
        const int row = k / 4, column = k % 4;
        // True for control points 5, 6, 9 and 10 of the 4 x 4 net. The twelve on the border stay
        // at height 0.
        const bool inner = row > 0 && row < 3 && column > 0 && column < 3;
        points[k] = VVertex3f(x0 + (x1 - x0) * float(column) / 3.0f, y0 + (y1 - y0) * float(row) / 3.0f,
                              inner ? bulge : 0.0f);
        // The inner four carry the corners' coordinates, which the patch interpolates.
        texCoords[k][0] = inner && column == 2 ? 1.0f : 0.0f;
        texCoords[k][1] = inner && row == 2 ? 1.0f : 0.0f;
    }
    return AddPatchFrom(surface, points, texCoords, 3);
}

uint32_t BasePassTest::AddPatchFrom(int surface, const VVertex3f points[16], const float texCoords[16][2],
                                    int curvatureClass)
{
    uint32_t vertices[16];
    for (int k = 0; k < 16; ++k)
    {
        const uint32_t v = vertices[k] = ++VertexCounter;
        VertexPos[v] = points[k];
        VertexU[v] = texCoords[k][0] * 1024.0f;
        VertexV[v] = texCoords[k][1] * 1024.0f;
    }
    const uint32_t p = qtest::AddPatchPrimitive(vertices, surface, 129);
    PrimLit[p] = uint8_t(WorldSurfaces[surface].m_iLightingMode);
    PrimTranslucency[p] = uint16_t(WorldSurfaces[surface].m_iTransparencyType);
    PrimLightmapPage[p] = 1;
    const uint16_t patch = CreateBezierPatch(p, 0, curvatureClass);
    // Patches and heightfields share this link from primitive to record; DrawReferenceGrid tells
    // them apart by primitive type.
    PrimPatchIndex[p] = int16_t(patch);
    BezierPatchRecord& record = BezierPatches[patch];
    record.m_fLightmapScaleU = record.m_fLightmapScaleV = 1.0f;
    return p;
}

uint32_t BasePassTest::AddHeightfield(int surface, float x0, float y0, float x1, float y1)
{
    const uint32_t p = ++NumOfWorldPolys;
    const uint32_t field = ++HeightfieldCounter;
    PrimType[p] = 140;
    PrimSurface[p] = int16_t(surface);
    PrimLit[p] = uint8_t(WorldSurfaces[surface].m_iLightingMode);
    PrimTranslucency[p] = uint16_t(WorldSurfaces[surface].m_iTransparencyType);
    PrimVisible[p] = 1;
    PrimPatchIndex[p] = int16_t(field);
    PrimLightmapPage[p] = 1;
    HeightfieldRecord& record = Heightfields[field];
    record.m_iPrimitive = p;
    std::vector<WorldVertex_t> vertices;
    for (int k = 0; k < 9; ++k)
        vertices.push_back(GridVertex(k, x0, y0, x1, y1));
    record.m_iVertexCount = 9;
    record.m_pVertices = HeapCopy(vertices);
    record.m_bRegularGrid = 1;
    record.m_iElementCount = 16;
    // The first element is the index count, then come two strips: 0 3 1 4 2 5 for the lower row of
    // cells and 3 6 4 7 5 8 for the upper. Each strip gives four triangles, two per cell.
    record.m_pIndices = HeapCopy(std::vector<uint16_t>{12, 0, 3, 1, 4, 2, 5, 3, 6, 4, 7, 5, 8});
    record.m_bLightmapped = PrimLit[p] != 0;
    return p;
}

void BasePassTest::BuildChunks()
{
    BuildPolygonChunks();
}

void BasePassTest::MakeLightmapPages(Rgba page1)
{
    FreeLightMapPages();
    // The allocator returns raw memory, so both pages are constructed in place before SetTexture
    // is called on them.
    void* block = KestoAlloc_dbg(sizeof(LightmapPage) * 2, __FILE__, __LINE__);
    LightMapPages = static_cast<LightmapPage*>(block);
    for (int i = 0; i < 2; ++i)
        new (&LightMapPages[i]) LightmapPage();
    LightMapPageTableSize = 2;
    // Rows of 12 bytes: RGB rows keep the default unpack alignment of 4.
    uint8_t grey[48], colour[48];
    for (int i = 0; i < 16; ++i)
    {
        grey[3 * i] = grey[3 * i + 1] = grey[3 * i + 2] = 128;
        colour[3 * i] = page1.r, colour[3 * i + 1] = page1.g, colour[3 * i + 2] = page1.b;
    }
    LightMapPages[0].SetTexture(CreateLightmapPageTexture(4, 4, grey), 4, 4);
    LightMapPages[1].SetTexture(CreateLightmapPageTexture(4, 4, colour), 4, 4);
}

void BasePassTest::Clear(Rgba colour)
{
    // The colour's own alpha is ignored; the clear alpha is fixed at 1.
    glClearColor(colour.r / 255.0f, colour.g / 255.0f, colour.b / 255.0f, 1.0f);
    ClearScreenCore(1 | 4);
}

void BasePassTest::EndFrame()
{
    glFinish();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

Rgba BasePassTest::Pixel(int x, int y) const
{
    uint8_t p[4] = {};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    // Alpha is reported as 255 whatever the framebuffer holds, so comparisons depend on the colour
    // alone.
    return Rgba{p[0], p[1], p[2], 255};
}

std::vector<uint8_t> BasePassTest::Frame() const
{
    std::vector<uint8_t> pixels(size_t(qtest::kScreenWidth) * qtest::kScreenHeight * 3);
    // Rows are packed without padding to match the buffer's size. With the default alignment of 4,
    // a width whose rows are not a multiple of 4 bytes would write past the end.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, qtest::kScreenWidth, qtest::kScreenHeight, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

float BasePassTest::Depth(int x, int y) const
{
    float depth = 0.0f;
    glReadPixels(x, y, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    return depth;
}

void BasePassTest::ResyncStateCache()
{
    InvalidateGLStateCache();
}

namespace
{
// Combines the textures as base colour times lightmap: unit 0 replaces the fragment colour and
// unit 1 modulates it, so a base of 200 under a grey of 128 gives about 100. Unit 0 is left
// active.
void BindReferenceTextures(uint32_t primitive, bool lightmapped)
{
    // The texture manager binds (its shadows stay true); everything else is plain OpenGL.
    glActiveTexture(GL_TEXTURE1);
    if (lightmapped)
    {
        g_TextureManager.BindTexture2D(GetPrimitiveLightmapPageTexture(primitive), 1);
        // Selected again because the bind goes through the texture manager, which may leave
        // another unit active.
        glActiveTexture(GL_TEXTURE1);
        glEnable(GL_TEXTURE_2D);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    }
    else
        glDisable(GL_TEXTURE_2D);
    glActiveTexture(GL_TEXTURE0);
    g_TextureManager.BindTexture2D(GetPrimitiveBaseTexture(primitive), 0);
    glActiveTexture(GL_TEXTURE0);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
}

void ReferenceVertex(const WorldVertex_t& v)
{
    glMultiTexCoord2f(GL_TEXTURE0, v.u, v.v);
    glMultiTexCoord2f(GL_TEXTURE1, v.lu, v.lv);
    glVertex3f(v.x, v.y, v.z);
}
} // namespace

// Draws primitives that have a reference list, as AddQuad makes them. Only texture state is set
// here; blending, alpha test and depth state are whatever is current.
void BasePassTest::DrawReference(const std::vector<uint32_t>& primitives, bool lightmapped)
{
    for (uint32_t p : primitives)
    {
        BindReferenceTextures(p, lightmapped);
        const uint32_t first = PrimFirstVertexRef[p];
        glBegin(PrimListKind[p] == PRIMLIST_FAN ? GL_TRIANGLE_FAN : GL_TRIANGLES);
        for (uint32_t k = 0; k < VertexRefs[first]; ++k)
        {
            const uint32_t ref = first + 1 + k, v = VertexRefs[ref];
            glMultiTexCoord2f(GL_TEXTURE0, VertexU[v] / 1024.0f, VertexV[v] / 1024.0f);
            glMultiTexCoord2f(GL_TEXTURE1, VertexRefLightmapU[ref], VertexRefLightmapV[ref]);
            glVertex3f(VertexPos[v].x, VertexPos[v].y, VertexPos[v].z);
        }
        glEnd();
    }
}

// Reads the tessellation stored in the record, so a patch must have been prepared by a pass before
// this is called. A heightfield has its own from AddHeightfield.
void BasePassTest::DrawReferenceGrid(uint32_t primitive, bool lightmapped)
{
    BindReferenceTextures(primitive, lightmapped);
    const int index = PrimPatchIndex[primitive];
    if (PrimType[primitive] < PRIMTYPE_FIRST_HEIGHTFIELD)
    {
        const BezierPatchRecord& record = BezierPatches[index];
        glBegin(GL_TRIANGLE_STRIP);
        // Entry 0 of a patch's indices is their count, so the strip itself starts at entry 1.
        for (uint32_t i = 1; i <= record.m_pIndices[0]; ++i)
            ReferenceVertex(record.m_pSampleVertices[record.m_pIndices[i]]);
        glEnd();
        return;
    }
    const HeightfieldRecord& record = Heightfields[index];
    // Relies on the layout AddHeightfield writes: strip 0 reads entries 1 to 6 and strip 1 entries
    // 7 to 12, skipping the count in entry 0.
    for (int strip = 0; strip < 2; ++strip)
    {
        glBegin(GL_TRIANGLE_STRIP);
        for (int i = 0; i < 6; ++i)
            ReferenceVertex(record.m_pVertices[record.m_pIndices[1 + strip * 6 + i]]);
        glEnd();
    }
}

} // namespace basetest
