// Heightfield records: the base plane, neighbours and box of a new heightfield, heights by address
// mode and half resolution, and the split streams of its eight levels against a direct tessellation.
#include "heightfieldworld.hpp"

#include "heightfieldprimitive.hpp"

#include <services/qelcoreframestate.hpp>
#include <tables/qelcoreentitytables.hpp>

#include <engine/qelapiplane.hpp>

#include <kesto/vtextureobject.hpp>

#include <cmath>
#include <random>
#include <set>

using namespace hftest;

namespace
{
using Records = HeightfieldTest;

// A direct tessellation of a level: a triangle is split when a grid point inside it (edges included)
// lies farther from the plane of its corners than the threshold, and it can be split.
struct Oracle
{
    std::function<double(int x, int y)> height;
    double threshold;
    std::vector<std::array<int, 6>> leaves;
    std::vector<uint8_t> bits;

    void Triangle(int x0, int y0, int x1, int y1, int x2, int y2, int depth)
    {
        const bool splittable = !(std::abs(x0 - x2) < 2 && std::abs(y0 - y2) < 2 && std::abs(x1 - x2) < 2 &&
                                  std::abs(y1 - y2) < 2 && std::abs(x1 - x0) < 2 && std::abs(y1 - y0) < 2);
        if (splittable && depth < 64 && Exceeds(x0, y0, x1, y1, x2, y2))
        {
            bits.push_back(1);
            const int mx = (x0 + x1) / 2, my = (y0 + y1) / 2;
            Triangle(x2, y2, x0, y0, mx, my, depth + 1);
            Triangle(x1, y1, x2, y2, mx, my, depth + 1);
            return;
        }
        bits.push_back(0);
        leaves.push_back({x0, y0, x1, y1, x2, y2});
    }

    bool Exceeds(int x0, int y0, int x1, int y1, int x2, int y2) const
    {
        const double det = double((x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0));
        if (det == 0.0)
            return false;
        const int lx = std::min({x0, x1, x2}), hx = std::max({x0, x1, x2});
        const int ly = std::min({y0, y1, y2}), hy = std::max({y0, y1, y2});
        for (int y = ly; y <= hy; ++y)
            for (int x = lx; x <= hx; ++x)
            {
                const double a = double((x1 - x) * (y2 - y) - (x2 - x) * (y1 - y)) / det;
                const double b = double((x2 - x) * (y0 - y) - (x0 - x) * (y2 - y)) / det;
                const double c = 1.0 - a - b;
                if (a < -1e-9 || b < -1e-9 || c < -1e-9)
                    continue;
                const double plane = a * height(x0, y0) + b * height(x1, y1) + c * height(x2, y2);
                if (std::fabs(height(x, y) - plane) > threshold + 1e-4)
                    return true;
            }
        return false;
    }
};
} // namespace

TEST_F(Records, PlaneNeighboursAndBoxOfNewHeightfields)
{
    // Two heightfields side by side: the second shares the first's edge 2 (corners 2 and 3) as its
    // edge 0 (corners 0 and 1), named the other way round; a third lies on those positions with
    // vertices of its own.
    VTextureObject* heightmap = Heightmap8("r_box", 33, 17, [](int x, int) { return 127 + x; });
    FieldDesc a;
    a.rect[2] = 16;
    const int fa = AddHeightfield(a, heightmap);
    FieldDesc b;
    b.corner[0] = {64, 0, 0}, b.corner[1] = {64, 64, 0}, b.corner[2] = {128, 64, 0},
    b.corner[3] = {128, 0, 0};
    b.cornerVertex[0] = a.cornerVertex[3];
    b.cornerVertex[1] = a.cornerVertex[2];
    b.rect[0] = 16, b.rect[2] = 32;
    const int fb = AddHeightfield(b, heightmap);
    FieldDesc c = b;
    for (uint32_t& v : c.cornerVertex)
        v = 0;
    const int fc = AddHeightfield(c, heightmap);
    EXPECT_EQ(Heightfields[fa].neighbour[2], uint32_t(fb));
    EXPECT_EQ(Heightfields[fb].neighbour[0], uint32_t(fa));
    EXPECT_EQ(Heightfields[fa].neighbour[0] + Heightfields[fa].neighbour[1] + Heightfields[fa].neighbour[3],
              0u);
    for (uint32_t n : Heightfields[fc].neighbour)
        EXPECT_EQ(n, 0u) << "positions alone link nothing";

    // Corners 0 -> 1 run along +y and 0 -> 3 along +x: the base quad's normal is -z, and the heights
    // are measured along it.
    const HeightfieldRecord& record = Heightfields[fa];
    EXPECT_FLOAT_EQ(record.heightAxis[0], 0.0f);
    EXPECT_FLOAT_EQ(record.heightAxis[2], -1.0f);
    const QelPlane_cl& plane = PrimPlane[record.primitive];
    EXPECT_FLOAT_EQ(plane.nz, -1.0f);
    EXPECT_FLOAT_EQ(plane.d, 0.0f);
    // The box holds every grid vertex: heights 0 .. 16 units below the quad.
    const BBox_t& box = PrimBox[record.primitive];
    EXPECT_EQ(box.m_iMinX, 0);
    EXPECT_EQ(box.m_iMaxX, 64);
    EXPECT_EQ(box.m_iMaxY, 64);
    EXPECT_EQ(box.m_iMinZ, -16);
    EXPECT_EQ(box.m_iMaxZ, 0);
    float p[3];
    GetHeightfieldGridVertex(fa, 8, 4, p);
    EXPECT_FLOAT_EQ(p[0], 32.0f);
    EXPECT_FLOAT_EQ(p[1], 16.0f);
    EXPECT_FLOAT_EQ(p[2], -8.0f);
}

TEST_F(Records, HeightsByAddressModeAndHalfResolution)
{
    // 8-bit values: 127 is the zero level, 255 gives 128 x the scale.
    VTextureObject* clamped =
        Heightmap8("r_clamped", 7, 5, [](int x, int y) { return x == 6 ? 255 : 100 + 10 * x + y; });
    FieldDesc desc;
    desc.rect[2] = desc.rect[3] = 4;
    desc.heightScale = 0.5f;
    desc.buildNow = 0;
    const int field = AddHeightfield(desc, clamped);
    EXPECT_FLOAT_EQ(GetHeightfieldHeight(6, 0, field), 128.0f * 0.5f);
    EXPECT_FLOAT_EQ(GetHeightfieldHeight(2, 0, field), (120.0f - 127.0f) * 0.5f);
    // Clamped: negative coordinates read 0, those at or beyond the width (width - 1) down to even.
    EXPECT_FLOAT_EQ(GetHeightfieldHeight(-3, 1, field), GetHeightfieldHeight(0, 1, field));
    EXPECT_FLOAT_EQ(GetHeightfieldHeight(9, 1, field), GetHeightfieldHeight(6, 1, field));
    EXPECT_FLOAT_EQ(GetHeightfieldHeight(2, 9, field), GetHeightfieldHeight(2, 4, field));

    // Wrapped, not a power of two: by the remainder, a negative multiple of the width included (the
    // form that adds one width too many read texel 7 of a row of 7).
    VTextureObject* wrapped = Heightmap8(
        "r_wrapped", 7, 5, [](int x, int y) { return 100 + 10 * x + y; }, true);
    FieldDesc w = desc;
    w.cornerVertex[0] = w.cornerVertex[1] = w.cornerVertex[2] = w.cornerVertex[3] = 0;
    const int wf = AddHeightfield(w, wrapped);
    EXPECT_FLOAT_EQ(GetHeightfieldHeight(-7, 2, wf), GetHeightfieldHeight(0, 2, wf));
    EXPECT_FLOAT_EQ(GetHeightfieldHeight(-8, 2, wf), GetHeightfieldHeight(6, 2, wf));
    EXPECT_FLOAT_EQ(GetHeightfieldHeight(9, 7, wf), GetHeightfieldHeight(2, 2, wf));

    // Half resolution: even offsets read texel (x / 2, y / 2); odd ones are interpolated from the
    // even points at distances 1 and 3.
    VTextureObject* half =
        Heightmap8("r_half", 8, 8, [](int x, int y) { return 120 + 2 * x + (x * x) / 2 + y; });
    FieldDesc h;
    h.rect[2] = h.rect[3] = 3; // doubled to 6
    h.halfResolution = 1;
    h.buildNow = 0;
    const int hf = AddHeightfield(h, half);
    EXPECT_EQ(Heightfields[hf].gridRect[2], 6);
    auto texel = [&](int x, int y) { return GetHeightfieldHeight(2 * x, 2 * y, hf); };
    EXPECT_FLOAT_EQ(texel(3, 2), float(120 + 6 + 4 + 2 - 127));
    const float a = texel(3, 1), b = texel(4, 1), c = texel(2, 1), e = texel(1, 1);
    EXPECT_FLOAT_EQ(GetHeightfieldHeight(5, 2, hf), 0.5f * (c + a) + 0.25f * (a - b) + 0.25f * (c - e));
}

TEST_F(Records, SplitStreamsHoldTheDirectTessellationOfEachLevel)
{
    std::mt19937 random(51);
    std::uniform_int_distribution<int> bump(0, 60);
    std::vector<int> heights(17 * 17);
    for (int& v : heights)
        v = 100 + bump(random);
    // A smooth ridge with noise on one side, so the levels differ.
    auto value = [&](int x, int y) { return x < 8 ? 127 + 4 * y : heights[size_t(y * 17 + x)]; };
    VTextureObject* heightmap = Heightmap8("r_streams", 17, 17, value);
    FieldDesc desc;
    desc.lodBias = -1;
    const int field = AddHeightfield(desc, heightmap);
    const HeightfieldRecord& record = Heightfields[field];
    std::set<uint32_t> counts;
    for (int level = 0; level < HEIGHTFIELD_LEVELS; ++level)
    {
        Oracle oracle{[&](int x, int y) { return double(GetHeightfieldHeight(x, y, field)); },
                      std::max(2.0, double(LodThresholds[level] - 1.0f))};
        oracle.Triangle(0, 16, 16, 0, 0, 0, 0);
        oracle.Triangle(16, 0, 0, 16, 16, 16, 0);
        ASSERT_NE(record.splitStream[level], nullptr);
        EXPECT_EQ(record.triangleCount[level], oracle.leaves.size()) << "level " << level;
        for (size_t i = 0; i < oracle.bits.size(); ++i)
            ASSERT_EQ((record.splitStream[level][i / 8] >> (i % 8)) & 1, oracle.bits[i])
                << "level " << level << " bit " << i;
        EXPECT_EQ(GetSplitStreamSize(field, level), int32_t(oracle.bits.size() / 8 + 1));
        // Decoded: the leaves in order, each as (P2, P1, P0).
        std::vector<uint32_t> triangles(record.triangleCount[level] * 3);
        std::vector<uint8_t> mask(UsedPointMaskBytes(record));
        uint32_t count = 0, cursor = 0;
        DecodeTesselation(record, 0, 16, 0, 16, 0, 0, triangles.data(), count, record.triangleCount[level],
                          mask.data(), record.splitStream[level], cursor);
        DecodeTesselation(record, 16, 0, 16, 0, 16, 16, triangles.data(), count, record.triangleCount[level],
                          mask.data(), record.splitStream[level], cursor);
        ASSERT_EQ(count, oracle.leaves.size());
        for (size_t t = 0; t < oracle.leaves.size(); ++t)
        {
            const auto& l = oracle.leaves[t];
            EXPECT_EQ(triangles[3 * t], uint32_t(l[5] * 17 + l[4]));
            EXPECT_EQ(triangles[3 * t + 2], uint32_t(l[1] * 17 + l[0]));
        }
        counts.insert(record.triangleCount[level]);
    }
    EXPECT_GT(counts.size(), 2u) << "the levels differ";
    // The quick test of a rebuild keeps whole trees as well.
    BuildTesselationInstructions(field, true);
    for (int level = 0; level < HEIGHTFIELD_LEVELS; ++level)
    {
        uint32_t leaves = 0, used = 0;
        EXPECT_TRUE(WalkSplitStream(field, record.splitStream[level],
                                    uint32_t(GetSplitStreamSize(field, level)), leaves, used));
        EXPECT_EQ(leaves, record.triangleCount[level]);
    }
}

TEST_F(Records, SmallGridsThresholdsAndTheEstimatedBox)
{
    // 2 x 2 points: two leaves per level, two 0 bits in one byte.
    VTextureObject* heightmap = Heightmap8("r_small", 4, 4, [](int x, int y) { return x * 60 + y * 7; });
    FieldDesc tiny;
    tiny.rect[2] = tiny.rect[3] = 1;
    const int field = AddHeightfield(tiny, heightmap);
    for (int level = 0; level < HEIGHTFIELD_LEVELS; ++level)
    {
        EXPECT_EQ(Heightfields[field].triangleCount[level], 2u);
        EXPECT_EQ(GetSplitStreamSize(field, level), 1);
        EXPECT_EQ(Heightfields[field].splitStream[level][0], 0);
    }
    // The estimate of a grid narrower than 4 points samples every point (a step of 0 never ended).
    // Heights -127 .. -60 along the axis -z, widened by 0.2 of their range each way and truncated.
    EstimateHeightfieldBoundingBox(field);
    const BBox_t& box = PrimBox[Heightfields[field].primitive];
    EXPECT_EQ(box.m_iMinZ, 46);
    EXPECT_EQ(box.m_iMaxZ, 140);
    EXPECT_EQ(box.m_iMaxX, 64);

    // A bias that takes a threshold below 2 uses 2: bias -8 gives the level 0 stream of bias -1.
    VTextureObject* rough =
        Heightmap8("r_rough", 9, 9, [](int x, int y) { return 127 + ((x * 7 + y * 3) % 5); });
    FieldDesc a, b;
    a.rect[2] = a.rect[3] = b.rect[2] = b.rect[3] = 8;
    a.lodBias = -8;
    b.lodBias = -1;
    const int fa = AddHeightfield(a, rough), fb = AddHeightfield(b, rough);
    EXPECT_EQ(Heightfields[fa].triangleCount[0], Heightfields[fb].triangleCount[0]);
    EXPECT_EQ(Heightfields[fa].triangleCount[1], Heightfields[fb].triangleCount[0]);
}
