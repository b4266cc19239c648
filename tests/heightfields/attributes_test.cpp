// Vertex attributes of heightfield render data and the shadow adjacency of its triangles.
#include "heightfieldworld.hpp"

#include <renderer/qelcorerenderer.hpp>
#include <services/qelcoreframestate.hpp>
#include <tables/qelcoreentitytables.hpp>

#include <cmath>
#include <set>

using namespace hftest;

namespace
{
using Attributes = HeightfieldTest;

constexpr float kNormalTolerance = 2e-3f; // the fast inverse length

// The render vertex at grid point (x, y), or -1.
int VertexAt(const HeightfieldRecord& record, int x, int y)
{
    for (uint32_t i = 0; i < record.vertexCount; ++i)
        if (record.gridCoords[2 * i] == float(x) && record.gridCoords[2 * i + 1] == float(y))
            return int(i);
    return -1;
}

// Every link names a triangle that shares the edge's two corners, running the other way, and links
// back; returns the links made.
int CheckLinks(int heightfield)
{
    const HeightfieldRecord& record = Heightfields[heightfield];
    int links = 0;
    for (uint32_t t = 0; t < record.indexCount / 3; ++t)
        for (int k = 0; k < 3; ++k)
        {
            const PatchShadowAdjacency_t& entry = record.adjacency[t];
            const uint32_t owner = entry.m_iNeighbourPatch[k];
            if (owner == HEIGHTFIELD_NO_NEIGHBOUR)
                continue;
            ++links;
            const HeightfieldRecord& other = Heightfields[owner];
            const uint32_t n = entry.m_iNeighbourTriangle[k];
            const float* ca = record.gridCoords;
            const float* cb = other.gridCoords;
            const uint16_t a0 = record.triangleIndices[3 * t + uint32_t(k)],
                           a1 = record.triangleIndices[3 * t + uint32_t(k + 1) % 3];
            bool found = false;
            for (int j = 0; j < 3 && !found; ++j)
            {
                const uint16_t b0 = other.triangleIndices[3 * n + uint32_t(j)],
                               b1 = other.triangleIndices[3 * n + uint32_t(j + 1) % 3];
                const bool reversed = ca[2 * a0] == cb[2 * b1] && ca[2 * a0 + 1] == cb[2 * b1 + 1] &&
                                      ca[2 * a1] == cb[2 * b0] && ca[2 * a1 + 1] == cb[2 * b0 + 1];
                if (reversed)
                {
                    found = true;
                    EXPECT_EQ(other.adjacency[n].m_iNeighbourPatch[j], uint32_t(heightfield));
                    EXPECT_EQ(other.adjacency[n].m_iNeighbourTriangle[j], t);
                }
            }
            EXPECT_TRUE(found) << "triangle " << t << " edge " << k;
        }
    return links;
}
} // namespace

TEST_F(Attributes, TextureAndLightmapCoordinatesAreBlendedOverTheGrid)
{
    FieldDesc desc;
    desc.type = 141;
    desc.fixedStep = 1;
    desc.rect[0] = 4, desc.rect[1] = 2, desc.rect[2] = 20, desc.rect[3] = 18;
    const float uv[8] = {0.25f, 0.5f, 0.25f, 3.5f, 2.25f, 3.5f, 2.25f, 0.5f};
    std::copy(uv, uv + 8, desc.texCoords);
    const int field =
        AddHeightfield(desc, Heightmap8("a_coords", 32, 32, [](int x, int) { return 127 + x; }));
    HeightfieldRecord& record = Heightfields[field];
    EXPECT_EQ(record.lightmapped, 1);
    record.lightmapScale[0] = 0.125f, record.lightmapScale[1] = 0.0625f;
    record.lightmapOffset[0] = 0.5f, record.lightmapOffset[1] = 0.25f;
    NextFrame();
    Prepare(field);
    ComputeHeightfieldTextureCoords(field);
    ASSERT_EQ(record.texCoordsDone, 1);
    const int first = VertexAt(record, 4, 2), last = VertexAt(record, 20, 18), inner = VertexAt(record, 8, 6);
    ASSERT_GE(first, 0);
    ASSERT_GE(last, 0);
    ASSERT_GE(inner, 0);
    EXPECT_FLOAT_EQ(record.vertexBlock[first].u, 0.25f);
    EXPECT_FLOAT_EQ(record.vertexBlock[first].v, 0.5f);
    EXPECT_FLOAT_EQ(record.vertexBlock[last].u, 2.25f);
    EXPECT_FLOAT_EQ(record.vertexBlock[last].v, 3.5f);
    EXPECT_FLOAT_EQ(record.vertexBlock[inner].u, 0.25f + 2.0f * 4.0f / 16.0f);
    EXPECT_FLOAT_EQ(record.vertexBlock[inner].v, 0.5f + 3.0f * 4.0f / 16.0f);
    EXPECT_FLOAT_EQ(record.vertexBlock[inner].lu, 4 * 0.125f + 0.5f);
    EXPECT_FLOAT_EQ(record.vertexBlock[inner].lv, 4 * 0.0625f + 0.25f);
}

TEST_F(Attributes, FlatHeightfieldsHaveNormalsAlongZAndTangentsAlongTheDiagonal)
{
    // Adaptive with central differences, and fixed-step over a small heightmap through its normal map.
    for (uint8_t fixedStep : {0, 1})
    {
        FieldDesc desc;
        desc.fixedStep = fixedStep;
        desc.rect[2] = desc.rect[3] = 8;
        const int field = AddHeightfield(desc, Heightmap8("a_flat", 9, 9, [](int, int) { return 127; }));
        NextFrame();
        Prepare(field);
        ComputeHeightfieldNormals(field);
        ComputeHeightfieldTangents(field);
        const HeightfieldRecord& record = Heightfields[field];
        ASSERT_GT(record.vertexCount, 0u);
        // The normal map keeps each component in a byte: (2 x byte - 255) / 256 is within 0.012.
        const float tolerance = fixedStep ? 0.012f : kNormalTolerance;
        for (uint32_t i = 0; i < record.vertexCount; ++i)
        {
            const WorldVertex_t& v = record.vertexBlock[i];
            EXPECT_NEAR(v.nx, 0.0f, tolerance);
            EXPECT_NEAR(v.ny, 0.0f, tolerance);
            // Along the height axis (-z for corners running +y, then +x), on both paths.
            EXPECT_NEAR(v.nz, -1.0f, tolerance) << "fixed " << int(fixedStep);
            EXPECT_NEAR(v.tx, 0.70710678f, tolerance);
            EXPECT_NEAR(v.ty, 0.70710678f, tolerance);
            EXPECT_NEAR(v.tz, 0.0f, tolerance);
        }
        FreeHeightfieldData(field);
    }

    // A slope: the normal map gives the normal of the central differences.
    FieldDesc desc;
    desc.fixedStep = 1;
    desc.rect[2] = desc.rect[3] = 8;
    desc.corner[1] = {0, 8, 0}, desc.corner[2] = {8, 8, 0}, desc.corner[3] = {8, 0, 0};
    const int field =
        AddHeightfield(desc, Heightmap8("a_slope", 9, 9, [](int x, int) { return 100 + 4 * x; }));
    NextFrame();
    Prepare(field);
    ComputeHeightfieldNormals(field);
    const HeightfieldRecord& record = Heightfields[field];
    const WorldVertex_t& v = record.vertexBlock[VertexAt(record, 4, 4)];
    QelVector_cl direct;
    ComputeHeightfieldNormal(field, 4, 4, direct);
    // Heights 4 per step along x, measured along -z: n = -(16, 0, 4) / |.|.
    EXPECT_NEAR(direct.x, -0.9701f, kNormalTolerance);
    EXPECT_NEAR(direct.z, -0.2425f, kNormalTolerance);
    EXPECT_NEAR(v.nx, direct.x, 0.015f);
    EXPECT_NEAR(v.ny, direct.y, 0.015f);
    EXPECT_NEAR(v.nz, direct.z, 0.015f);
}

TEST_F(Attributes, AnUprightHeightfieldGetsFiniteTangents)
{
    // Corners in the plane x = 0: the normals have no z part.
    FieldDesc desc;
    desc.corner[0] = {0, 0, 0}, desc.corner[1] = {0, 0, 64}, desc.corner[2] = {0, 64, 64},
    desc.corner[3] = {0, 64, 0};
    desc.rect[2] = desc.rect[3] = 8;
    const int field =
        AddHeightfield(desc, Heightmap8("a_upright", 9, 9, [](int x, int y) { return 127 + x * y / 4; }));
    NextFrame();
    Prepare(field);
    ComputeHeightfieldNormals(field);
    ComputeHeightfieldTangents(field);
    const HeightfieldRecord& record = Heightfields[field];
    for (uint32_t i = 0; i < record.vertexCount; ++i)
    {
        const WorldVertex_t& v = record.vertexBlock[i];
        ASSERT_TRUE(std::isfinite(v.tx) && std::isfinite(v.ty) && std::isfinite(v.tz)) << i;
        EXPECT_NEAR(v.tx * v.nx + v.ty * v.ny + v.tz * v.nz, 0.0f, 0.01f) << "in the vertex's plane";
        EXPECT_NEAR(v.tx * v.tx + v.ty * v.ty + v.tz * v.tz, 1.0f, 0.01f);
    }
}

TEST_F(Attributes, ShadowAdjacencyLinksInsideAndAcrossBorders)
{
    VTextureObject* heightmap =
        Heightmap8("a_adjacent", 33, 17, [](int x, int y) { return 127 + (x * y) % 7; });
    FieldDesc left;
    left.fixedStep = 1;
    const int a = AddHeightfield(left, heightmap);
    FieldDesc right = RightOf(left);
    right.fixedStep = 1;
    const int b = AddHeightfield(right, heightmap);
    g_RendererCore.iHeightfieldDetail = 2; // step 2: 9 x 9 vertices, 128 triangles each
    NextFrame();
    Prepare(a);
    Prepare(b);
    DetectHeightfieldAdjacency(a);
    ASSERT_EQ(Heightfields[a].adjacencyState, 1);
    // Inside a grid of 8 x 8 cells: 3 x 128 edges, of which 4 x 8 on the border.
    EXPECT_EQ(CheckLinks(a), 3 * 128 - 32);
    LinkHeightfieldAdjacencyAcrossBorders(a);
    EXPECT_EQ(Heightfields[a].adjacencyState, 2);
    EXPECT_EQ(Heightfields[b].adjacencyState, 1);
    EXPECT_EQ(CheckLinks(a), 3 * 128 - 32 + 8) << "the 8 triangles along the shared side";
    EXPECT_EQ(CheckLinks(b), 3 * 128 - 32 + 8);

    // A rebuild of the neighbour frees both adjacencies; at another step the sides hold different
    // counts and stay unlinked.
    Heightfields[b].lodBias = 1;
    Heightfields[b].lodChangeFrame = 0;
    NextFrame();
    Heightfields[b].lodChangeFrame = g_FrameState.m_iFrameCounter;
    Prepare(b);
    Prepare(a);
    EXPECT_EQ(Heightfields[b].vertexCount, 25u);
    LinkHeightfieldAdjacencyAcrossBorders(a);
    EXPECT_EQ(CheckLinks(a), 3 * 128 - 32);
    EXPECT_EQ(CheckLinks(b), 3 * 32 - 16);
}
