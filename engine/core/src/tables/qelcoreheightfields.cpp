// Serves the world load and the heightfield code that follows it: heightfield records from the world
// file, their base plane, neighbours and box, heights and vertices from the heightmap, and the split
// streams of their eight levels.
#include <tables/qelcoreheightfields.hpp>

#include <tables/qelcoreworldtables.hpp>

#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <services/qelcoreframestate.hpp>
#include <services/qelcoreprofiling.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vassert.hpp>

#include <cmath>
#include <cstring>

// Height error, in the scaled units GetHeightfieldHeight returns, that a triangle may show before
// BuildTesselationInstructions splits it, one value per level. The values rise, so level 0 is the
// finest. Each is added to the record's lodBias and raised to at least 2.0: with a bias of -3,
// levels 0 and 1 both end at 2.0 and level 2 at 5.0.
const float LodThresholds[HEIGHTFIELD_LEVELS] = {2.0f, 4.0f, 8.0f, 12.0f, 20.0f, 32.0f, 56.0f, 96.0f};

namespace
{
// A split tree deeper than this makes its triangle a leaf; grids within the record limits never get
// there (each level of two halves the hypotenuse), odd grids of non-square rectangles are bounded.
constexpr int kMaxSplitDepth = 64;
// Used points a level's render data may hold: 16-bit indices address 65,536 vertices, and a border
// repair may add 256 taken from the neighbours.
constexpr uint32_t kMaxLevelPoints = 65536 - 256;

// Called with the heightfield number, while the collision function below is called with the
// primitive number. Either may be null, and then the release does nothing.
HeightfieldRenderRelease_t g_pRenderRelease = nullptr;
HeightfieldCollisionRelease_t g_pCollisionRelease = nullptr;

// The heightfield the base-position functions served last, with what they keep of it.
struct BaseSampler_t
{
    // -1 matches no heightfield, since numbers start at 1, so the first call fills the cache. The
    // cache is keyed by number alone and does not notice a changed grid or moved corners;
    // ResetHeightfieldSampler drops it.
    int heightfield = -1;
    // One over the grid's width and height in steps, or 0 for an empty side, so that a grid
    // without extent maps to its first edge instead of dividing by zero.
    float inverseW = 0.0f, inverseH = 0.0f;
};
struct InterpolationSampler_t
{
    int heightfield = -1;
    // Corners 0 and 1 of the base, with the edge vectors from corner 0 to 3 and from corner 1 to
    // 2. A position is interpolated along both edges, then between them.
    float corner0[3] = {}, corner1[3] = {}, along03[3] = {}, along12[3] = {};
};
BaseSampler_t g_BaseSampler;
InterpolationSampler_t g_InterpolationSampler;

// Indexes without a range check, so the number must lie within the table. Slot 0 stands for no
// heightfield; CreateHeightfield hands out numbers from 1.
HeightfieldRecord& Record(int heightfield)
{
    return Heightfields[heightfield];
}

// World vertex number of corner k (0..3) of the heightfield's primitive; 0 when it has none.
uint32_t CornerVertex(const HeightfieldRecord& record, int k)
{
    const uint32_t primitive = record.primitive;
    if (!PrimFirstVertexRef || primitive < 1 || primitive > NumOfWorldPolys)
        return 0;
    // The reference points at an entry of VertexRefs that holds the primitive's vertex count, with
    // the vertex numbers right behind it; hence the + 1 below.
    const uint32_t ref = PrimFirstVertexRef[primitive];
    // With fewer than four vertices, corner 3 would read into whatever follows this primitive's
    // list.
    if (VertexRefs[ref] < 4)
        return 0;
    return VertexRefs[ref + 1 + uint32_t(k)];
}

void CornerPosition(const HeightfieldRecord& record, int k, float out[3])
{
    const uint32_t vertex = CornerVertex(record, k);
    // A missing corner becomes the origin. When all four are missing, the base collapses to a
    // point and ComputeHeightfieldPlane yields a zero axis.
    if (!vertex)
    {
        out[0] = out[1] = out[2] = 0.0f;
        return;
    }
    out[0] = VertexPos[vertex].x;
    out[1] = VertexPos[vertex].y;
    out[2] = VertexPos[vertex].z;
}

// The heightmap value of texel (x, y) in 8-bit units, read directly (no address mode).
float ReadTexel(const uint8_t* data, int width, int depth, bool compressed, int x, int y)
{
    if (compressed)
    {
        // The value comes in the units of the depth, so it is scaled down to the same 0 to 256
        // range as the uncompressed branch below.
        const float v = ReadCompressedHeightmapTexel(data, width, depth, x, y);
        switch (depth)
        {
        case 16: return v * (1.0f / 256.0f);
        case 24: return v * (1.0f / 65536.0f);
        case 32: return v * (1.0f / 16777216.0f);
        default: return v;
        }
    }
    const size_t at = size_t(y) * size_t(width) + size_t(x);
    switch (depth)
    {
    case 8: return float(data[at]);
    case 16:
    {
        // Low byte first, read byte by byte, so neither alignment nor the machine's byte order
        // matters. Bytes 0x80, 0x7F make 0x7F80 = 32640, and 32640 / 256 = 127.5, half a step
        // above the zero height.
        const uint8_t* p = data + at * 2;
        return float(uint32_t(p[0]) | uint32_t(p[1]) << 8) * (1.0f / 256.0f);
    }
    case 24:
    {
        const uint8_t* p = data + at * 3;
        return float(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16) * (1.0f / 65536.0f);
    }
    case 32:
    {
        const uint8_t* p = data + at * 4;
        const uint32_t word =
            uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        return float(word) * (1.0f / 16777216.0f);
    }
    // GetHeightfieldHeight subtracts 127, so an unknown depth gives a flat field at height 0.
    default: return 127.0f;
    }
}

bool IsPowerOfTwo(int n)
{
    return n > 0 && (n & (n - 1)) == 0;
}

// A coordinate in the address range of `range` points by the texture's address mode.
int AddressCoordinate(int c, int range, bool clamped, bool powerOfTwo)
{
    if (clamped)
    {
        if (c < 0)
            return 0;
        // Overshoot lands on the last even coordinate, not simply the last one. At half resolution
        // that is the last point with a texel of its own: a width of 128 gives a range of 256, so
        // 256 becomes 254, which is texel 127.
        if (c >= range)
            return (range - 1) & ~1;
        return c;
    }
    // The mask wraps negative coordinates as well: -1 & 255 is 255. It needs a power-of-two range,
    // which doubling for half resolution preserves.
    if (powerOfTwo)
        return c & (range - 1);
    // The remainder taken into 0..range - 1 for every c (a negative multiple of the range included).
    const int r = c % range;
    return r < 0 ? r + range : r;
}

// Height of a point halfway between two texels of a half-resolution grid, from the two nearest on
// each side. It sums to 0.75 of the inner pair less 0.25 of the outer pair: 0, 2, 4, 6 give 3, the
// straight line, while 0, 10, 10, 0 give 15, a rounded crest. x must be odd and y even relative to
// the grid origin, so that the four lookups reach texels and the recursion through
// GetHeightfieldHeight ends.
float HeightAlongX(int32_t x, int32_t y, int heightfield)
{
    const float a = GetHeightfieldHeight(x + 1, y, heightfield),
                b = GetHeightfieldHeight(x + 3, y, heightfield);
    const float c = GetHeightfieldHeight(x - 1, y, heightfield),
                e = GetHeightfieldHeight(x - 3, y, heightfield);
    return 0.5f * (c + a) + 0.25f * (a - b) + 0.25f * (c - e);
}

// The same curve along y, for an odd y and an even x.
float HeightAlongY(int32_t x, int32_t y, int heightfield)
{
    const float a = GetHeightfieldHeight(x, y + 1, heightfield),
                b = GetHeightfieldHeight(x, y + 3, heightfield);
    const float c = GetHeightfieldHeight(x, y - 1, heightfield),
                e = GetHeightfieldHeight(x, y - 3, heightfield);
    return 0.5f * (c + a) + 0.25f * (a - b) + 0.25f * (c - e);
}

// ---------------------------------------------------------------------------------------------
// Split streams

// The flag bytes of one build: one byte per decision, grown when an odd grid needs more.
struct FlagBuffer_t
{
    // Owned by whoever sets up the buffer: there is no destructor, and
    // BuildTesselationInstructions frees it at its end.
    uint8_t* data = nullptr;
    uint32_t size = 0, capacity = 0;
    bool Push(uint8_t flag)
    {
        if (size == capacity)
        {
            // Doubling keeps the number of copies low. If the allocation fails, the old bytes stay
            // in place and owned, so the caller can still free them.
            const uint32_t grown = capacity ? capacity * 2 : 64;
            auto* more = static_cast<uint8_t*>(KestoAlloc_dbg(grown, __FILE__, __LINE__));
            if (!more)
            {
                Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY,
                                         "creating tesselation instructions for terrain patches", int(grown));
                return false;
            }
            if (data)
                std::memcpy(more, data, size);
            KestoDealloc_dbg(data);
            data = more;
            capacity = grown;
        }
        data[size++] = flag;
        return true;
    }
};

struct Corner
{
    int32_t x, y;
};

// The division truncates: (0, 5) and (4, 0) meet at (2, 2). TesselationBuild and StreamWalk_t both
// split here; different rounding in one of them would make the same bits describe other triangles.
Corner Mid(Corner a, Corner b)
{
    return {(a.x + b.x) / 2, (a.y + b.y) / 2};
}

int32_t Abs(int32_t v)
{
    return v < 0 ? -v : v;
}

int32_t Sign(int32_t v)
{
    return (v > 0) - (v < 0);
}

// Every coordinate difference of the triangle's sides is below 2: it cannot be split.
bool IsUnsplittable(Corner p0, Corner p1, Corner p2)
{
    // Splitting such a triangle would add no new point: the midpoint of (0, 1) and (1, 0)
    // truncates to (0, 0), which is already its third corner.
    return Abs(p0.x - p2.x) < 2 && Abs(p0.y - p2.y) < 2 && Abs(p1.x - p2.x) < 2 && Abs(p1.y - p2.y) < 2 &&
           Abs(p1.x - p0.x) < 2 && Abs(p1.y - p0.y) < 2;
}

// Builds the flags of one level. The caller passes the two root triangles in turn, and the
// recursion appends each node before its children, 1 for a split and 0 for a leaf. Corners are
// implied by the order of the flags alone, so the order of the roots and of the two children is
// part of the stream's format and must match its readers.
class TesselationBuild
{
public:
    TesselationBuild(int heightfield, bool quick, float threshold, FlagBuffer_t& flags)
        : m_iHeightfield(heightfield), m_bQuick(quick), m_fThreshold(threshold), m_Flags(flags),
          m_iX0(Heightfields[heightfield].gridRect[0]), m_iY0(Heightfields[heightfield].gridRect[1]),
          m_bHalf(Heightfields[heightfield].halfResolution != 0)
    {
    }

    // Corners are grid offsets from (x0, y0), as the decoder walks them; heights are read at the
    // heightmap coordinates.
    void Triangle(Corner p0, Corner p1, Corner p2, int depth)
    {
        // Once a flag could not be stored, the rest of the recursion unwinds without adding more;
        // a gap would shift the meaning of all later flags.
        if (m_bFailed)
            return;
        // The height test comes last because it may read many points, while the depth and size
        // tests are cheap and settle the smallest triangles.
        if (depth >= kMaxSplitDepth || IsUnsplittable(p0, p1, p2) || !NeedsSplit(p0, p1, p2))
        {
            m_bFailed = !m_Flags.Push(0);
            ++m_iLeaves;
            return;
        }
        m_bFailed = !m_Flags.Push(1);
        // The midpoint becomes the third corner of both children, so the side each child splits
        // next is one of this triangle's shorter sides. From (0, 8), (8, 0), (0, 0) the midpoint
        // is (4, 4); the children then split at (0, 4) and (4, 0).
        const Corner m = Mid(p0, p1);
        Triangle(p2, p0, m, depth + 1);
        Triangle(p1, p2, m, depth + 1);
    }

    // The number of 0 flags, which is the number of triangles the level draws; it becomes the
    // record's triangleCount.
    uint32_t Leaves() const { return m_iLeaves; }
    bool Failed() const { return m_bFailed; }

private:
    float H(Corner c) const { return GetHeightfieldHeight(m_iX0 + c.x, m_iY0 + c.y, m_iHeightfield); }

    bool Exceeds(float sampled, float estimate) const { return std::fabs(sampled - estimate) > m_fThreshold; }

    bool NeedsSplit(Corner p0, Corner p1, Corner p2) const
    {
        // Quick mode reads at most seven heights: the corners, the middles of the sides and the
        // centroid. A peak between those points goes unnoticed, which is the price for not
        // scanning the whole triangle.
        if (m_bQuick)
        {
            const float h0 = H(p0), h1 = H(p1), h2 = H(p2);
            if (Exceeds(H(Mid(p0, p1)), (h0 + h1) / 2.0f) || Exceeds(H(Mid(p0, p2)), (h0 + h2) / 2.0f) ||
                Exceeds(H(Mid(p1, p2)), (h1 + h2) / 2.0f))
                return true;
            const Corner centroid{(p0.x + p1.x + p2.x) / 3, (p0.y + p1.y + p2.y) / 3};
            return Exceeds(H(centroid), (h0 + h1 + h2) * 0.33333334f);
        }
        // The full test scans the grid points in the triangle. Splitting alternates between two
        // shapes: legs along the axes, handled first, and legs along the diagonals, handled
        // further down by cutting the triangle in two.
        const Corner d0{p0.x - p2.x, p0.y - p2.y}, d1{p1.x - p2.x, p1.y - p2.y};
        if (d0.x == 0 || d1.x == 0)
        {
            // Grid steps along a leg. For (0, 8), (8, 0), (0, 0) this is 8, with steps of (0, 1)
            // and (1, 0) leading from p2 to p0 and p1.
            int32_t n = p0.x != p2.x ? Abs(p0.x - p2.x) : Abs(p1.x - p2.x);
            if (n == 0)
                return false;
            Corner step0{d0.x / n, d0.y / n}, step1{d1.x / n, d1.y / n};
            // At half resolution every second point is tested, as the ones between are
            // interpolated from texels. Half as many steps of twice the length cover the same leg:
            // 8 steps of (0, 1) become 4 of (0, 2). Legs of 2 or less keep the single step.
            if (m_bHalf && n > 2)
            {
                n /= 2;
                step0 = {step0.x * 2, step0.y * 2};
                step1 = {step1.x * 2, step1.y * 2};
            }
            // The slopes are per step, so the plane passes through all three corners: from 10 at
            // p2 to 30 at p0 over 4 steps it rises by 5 a step.
            const float hA = H(p2);
            return PlaneExceeded(p2, step0, step1, n, hA, (H(p0) - hA) / float(n), (H(p1) - hA) / float(n));
        }
        const int32_t n = Abs(p0.x - p2.x);
        if (n == 0)
            return false;
        const Corner m = Mid(p0, p1);
        // The mean of the two ends, not the sampled height, because that is where the unsplit
        // triangle's flat surface lies at the midpoint. The scan then compares the real height
        // there with it as its first point.
        const float hM = (H(p0) + H(p1)) * 0.5f;
        return HalfExceeded(m, p1, p2, n, hM) || HalfExceeded(m, p0, p2, n, hM);
    }

    bool HalfExceeded(Corner m, Corner q, Corner p2, int32_t n, float hM) const
    {
        // Seen from the midpoint of the long side, both legs run along the axes, so the signs
        // alone give steps of one grid point.
        Corner stepQ{Sign(q.x - m.x), Sign(q.y - m.y)}, step2{Sign(p2.x - m.x), Sign(p2.y - m.y)};
        if (m_bHalf && n > 2)
        {
            n /= 2;
            stepQ = {stepQ.x * 2, stepQ.y * 2};
            step2 = {step2.x * 2, step2.y * 2};
        }
        return PlaneExceeded(m, stepQ, step2, n, hM, (H(q) - hM) / float(n), (H(p2) - hM) / float(n));
    }

    // Points origin + a step0 + b step1 (a = 0..n, b = 0..n - a) against the plane h + a gA + b gB.
    bool PlaneExceeded(Corner origin, Corner step0, Corner step1, int32_t n, float h, float gA,
                       float gB) const
    {
        // Covers (n + 1)(n + 2) / 2 points, 15 for n = 4, and stops at the first one too far off
        // the plane, so the full cost falls on triangles that stay whole.
        for (int32_t a = 0; a <= n; ++a)
            for (int32_t b = 0; b <= n - a; ++b)
            {
                const Corner p{origin.x + a * step0.x + b * step1.x, origin.y + a * step0.y + b * step1.y};
                if (Exceeds(H(p), h + float(a) * gA + float(b) * gB))
                    return true;
            }
        return false;
    }

    int m_iHeightfield;
    bool m_bQuick;
    float m_fThreshold;
    // Shared by all levels of one build; the caller resets its size before each level.
    FlagBuffer_t& m_Flags;
    int32_t m_iX0, m_iY0;
    bool m_bHalf;
    uint32_t m_iLeaves = 0;
    bool m_bFailed = false;
};

// A walk of a stream over the split tree: a split is refused on an unsplittable triangle or below
// the depth limit (the build never makes one), and the walk never reads past `bits`.
struct StreamWalk_t
{
    const uint8_t* stream;
    // Length of the stream in bits, eight per byte passed in, so the padding of the last byte
    // counts as readable.
    uint32_t bits;
    uint32_t cursor = 0;
    uint32_t leaves = 0;
    // Stays false once set, which ends the remaining recursion. The leaf count and cursor then
    // hold what was reached so far.
    bool valid = true;

    void Triangle(Corner p0, Corner p1, Corner p2, int depth)
    {
        if (!valid)
            return;
        // The stream ended while the tree still expects a node, so it is cut short or its splits
        // do not add up.
        if (cursor >= bits)
        {
            valid = false;
            return;
        }
        // Lowest bit first, the order in which PackTesselationBits stores the flags.
        const bool split = (stream[cursor / 8] >> (cursor % 8)) & 1;
        ++cursor;
        if (!split)
        {
            ++leaves;
            return;
        }
        // Checked after the bit is read, since a leaf is legal at any depth or size and just the
        // split is refused. This also bounds the recursion, whatever the bits say.
        if (depth >= kMaxSplitDepth || IsUnsplittable(p0, p1, p2))
        {
            valid = false;
            return;
        }
        const Corner m = Mid(p0, p1);
        Triangle(p2, p0, m, depth + 1);
        Triangle(p1, p2, m, depth + 1);
    }
};

// Skips one subtree: a 1 bit is followed by two subtrees.
void SkipSplitNode(const uint8_t* stream, uint32_t& cursor)
{
    // Follows the bits without a length or grid to check against, so the stream must be complete.
    // The bits 1, 0, 0 are one split with two leaves and move the cursor by 3.
    const bool split = (stream[cursor / 8] >> (cursor % 8)) & 1;
    ++cursor;
    if (!split)
        return;
    SkipSplitNode(stream, cursor);
    SkipSplitNode(stream, cursor);
}

// The finest level whose decoded points leave room for the border repair in 16-bit indices;
// HEIGHTFIELD_LEVELS when no level does. Warns once when a finer level had to be left out.
void FindFinestDrawableLevel(int heightfield)
{
    HeightfieldRecord& record = Record(heightfield);
    record.finestDrawableLod = 0;
    // Fixed-step heightfields get no split streams at creation, so there is nothing to count and
    // level 0 stands.
    if (record.fixedStep)
        return;
    // If even the full grid fits, no level can exceed the limit and decoding is skipped. A 254 by
    // 254 grid has 255 * 255 = 65,025 points and returns here; a 256 by 256 grid has 66,049 and is
    // counted level by level.
    const uint64_t points =
        uint64_t(HeightfieldGridWidth(record) + 1) * uint64_t(HeightfieldGridHeight(record) + 1);
    if (points <= kMaxLevelPoints)
        return;
    const uint32_t maskBytes = UsedPointMaskBytes(record);
    auto* mask = static_cast<uint8_t*>(KestoAlloc_dbg(maskBytes, __FILE__, __LINE__));
    if (!mask)
    {
        Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "Heightfield tesselation preparation",
                                 int(maskBytes));
        return;
    }
    int level = 0;
    for (; level < HEIGHTFIELD_LEVELS; ++level)
    {
        // A level whose build failed has no stream and cannot be the finest drawn.
        if (!record.splitStream[level])
            continue;
        // The mask is reused, and bits left from a finer level would be counted again.
        std::memset(mask, 0, maskBytes);
        // Both calls below share the cursor, as the second root triangle's bits start right where
        // the first one's end. They also share the mask, so points on the common diagonal count
        // once.
        uint32_t count = 0, cursor = 0;
        const int32_t w = HeightfieldGridWidth(record), h = HeightfieldGridHeight(record);
        DecodeTesselation(record, 0, w, 0, h, 0, 0, nullptr, count, record.triangleCount[level], mask,
                          record.splitStream[level], cursor);
        DecodeTesselation(record, w, 0, w, 0, h, h, nullptr, count, record.triangleCount[level], mask,
                          record.splitStream[level], cursor);
        uint32_t used = 0;
        for (uint32_t i = 0; i < maskBytes; ++i)
            used += uint32_t(__builtin_popcount(mask[i]));
        if (used <= kMaxLevelPoints)
            break;
    }
    KestoDealloc_dbg(mask);
    // After a break this is the first level that fits; after a full run it equals
    // HEIGHTFIELD_LEVELS, the value for none.
    record.finestDrawableLod = uint8_t(level);
    if (level == HEIGHTFIELD_LEVELS)
        Quelta::Error.Warning("Heightfield %i: every level needs more than %u vertices, more than its 16-bit "
                              "indices address; it is not drawn.",
                              heightfield, kMaxLevelPoints);
    else if (level > 0)
        Quelta::Error.Warning("Heightfield %i: levels below %i need more than %u vertices, more than its "
                              "16-bit indices address; level %i is the finest drawn.",
                              heightfield, level, kMaxLevelPoints, level);
}
} // namespace

// ---------------------------------------------------------------------------------------------
// The table

bool IsValidHeightfield(int heightfield)
{
    // The test against 1 comes before the casts, because a negative number cast to unsigned would
    // turn into a huge one.
    return Heightfields && heightfield >= 1 && uint32_t(heightfield) <= HeightfieldCount &&
           uint32_t(heightfield) <= GetHeightfieldCapacity();
}

void SetHeightfieldRenderRelease(HeightfieldRenderRelease_t release)
{
    g_pRenderRelease = release;
}

void SetHeightfieldCollisionRelease(HeightfieldCollisionRelease_t release)
{
    g_pCollisionRelease = release;
}

void ReleaseHeightfieldCollisionMesh(int heightfield)
{
    if (g_pCollisionRelease && IsValidHeightfield(heightfield))
        g_pCollisionRelease(int(Record(heightfield).primitive));
}

// Takes the next free slot, fills it from the world file's values, then derives plane, neighbours,
// box and, if asked, split streams. Returns the new number, or 0 when the table is full.
// Heightfields sharing an edge may come in any order, since each new one links itself to those
// already there.
uint32_t CreateHeightfield(uint32_t primitive, float heightScale, uint8_t fixedStep, int8_t lodBias,
                           VTextureObject* heightmap, const int32_t gridOrigin[2], const int32_t gridEnd[2],
                           const float texCoords[8], uint8_t fixedLod, int8_t collisionLodBias,
                           uint8_t releaseCollisionOnChange, uint8_t halfResolution,
                           uint8_t heightmapCompressed, uint8_t buildNow)
{
    VASSERT_TEXT(heightmap, "pHeightmap");
    // Both limits are tested before the count is raised, so a refused heightfield leaves the table
    // as it was.
    if (HeightfieldCount + 1 > WorldTableCounts[WTC_HEIGHTFIELDS] ||
        HeightfieldCount + 1 > GetHeightfieldCapacity())
    {
        Quelta::Error.FatalError("Invalid number of heightfields specified in world.");
        return 0;
    }
    const uint32_t number = ++HeightfieldCount;
    HeightfieldRecord& record = Record(int(number));
    record.collisionLodBias = collisionLodBias;
    record.fixedLod = fixedLod;
    record.releaseCollisionOnChange = releaseCollisionOnChange;
    record.heightmap = heightmap;
    record.heightScale = heightScale;
    record.lodBias = lodBias;
    record.primitive = primitive;
    record.surface =
        PrimSurface && primitive >= 1 && primitive <= GetPrimitiveCapacity() ? PrimSurface[primitive] : 0;
    record.fixedStep = fixedStep;
    record.halfResolution = halfResolution;
    record.heightmapCompressed = heightmapCompressed;
    // At half resolution the grid has two points per texel, so a rectangle of 0 to 64 becomes 0 to
    // 128. The doubled origin is even, which GetHeightfieldHeight relies on to tell points with a
    // texel from those between.
    const int scale = halfResolution ? 2 : 1;
    record.gridRect[0] = gridOrigin[0] * scale;
    record.gridRect[1] = gridOrigin[1] * scale;
    record.gridRect[2] = gridEnd[0] * scale;
    record.gridRect[3] = gridEnd[1] * scale;
    for (int k = 0; k < 4; ++k)
    {
        // Splits four interleaved pairs into two runs: the second pair, texCoords[2] and [3], goes
        // to entries 1 and 5.
        record.baseTexCoords[k] = texCoords[2 * k];
        record.baseTexCoords[4 + k] = texCoords[2 * k + 1];
    }
    const uint32_t frame = g_FrameState.m_iFrameCounter;
    // Five frames back, but not below 0, as the unsigned subtraction would wrap: frame 12 gives 7,
    // frame 3 gives 0.
    record.frameStamp = frame > 5 ? frame - 5 : 0;
    record.currentLod = HEIGHTFIELD_NO_LEVEL;
    if (heightmap && !heightmap->GetTextureDataPtr())
        Quelta::Error.Warning("Heightfield %u: its heightmap '%s' holds no texels; the heightfield is flat.",
                              number, heightmap->GetFilename());

    // The plane must come first, because the box lifts each grid point along the heightAxis it
    // sets. Both need the rectangle, heightmap and scale stored above.
    ComputeHeightfieldPlane(int(number));
    FindHeightfieldNeighbours(int(number));
    ComputeHeightfieldBoundingBox(int(number));
    if (!fixedStep && buildNow)
        BuildTesselationInstructions(int(number), false);
    const bool typed = PrimType && primitive >= 1 && primitive <= GetPrimitiveCapacity();
    record.lightmapped = typed && PrimLit[primitive] != 0 && PrimType[primitive] == 141 ? 1 : 0;
    return number;
}

// Finds the direction heights rise in from the four base corners, and stores it in the record and
// as the primitive's plane. Corner order picks the side: (0, 0, 0), (4, 0, 0), (4, 4, 0), (0, 4,
// 0) give (0, 0, 1), the reverse order (0, 0, -1).
void ComputeHeightfieldPlane(int heightfield)
{
    HeightfieldRecord& record = Record(heightfield);
    float corner[4][3];
    for (int k = 0; k < 4; ++k)
        CornerPosition(record, k, corner[k]);
    float best[3] = {0.0f, 0.0f, 0.0f};
    float bestSquare = 0.0f;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
        {
            const int next = (i + 1) % 4;
            const float e1[3] = {corner[next][0] - corner[i][0], corner[next][1] - corner[i][1],
                                 corner[next][2] - corner[i][2]};
            const float e2[3] = {corner[j][0] - corner[i][0], corner[j][1] - corner[i][1],
                                 corner[j][2] - corner[i][2]};
            const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                e1[0] * e2[1] - e1[1] * e2[0]};
            const float square = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
            // The longest cross product wins, as it comes from the least degenerate corner triple.
            // Products with a repeated corner are zero, so one collapsed edge does not spoil the
            // result.
            if (square >= bestSquare)
            {
                bestSquare = square;
                best[0] = n[0], best[1] = n[1], best[2] = n[2];
            }
        }
    const float length = std::sqrt(bestSquare);
    // When all corners lie on a line or a point, the axis stays zero and the heights move nothing,
    // instead of a division by zero spreading through every vertex.
    if (length > 0.0f)
        for (float& c : best)
            c *= 16384.0f / length;
    // Still scaled by 16384 like the normal, and divided by it below. The plane goes through
    // corner 0: at z = 100 with the axis (0, 0, 1) the distance is -100.
    const float d = -(best[0] * corner[0][0] + best[1] * corner[0][1] + best[2] * corner[0][2]);
    for (int c = 0; c < 3; ++c)
        record.heightAxis[c] = best[c] / 16384.0f;
    if (PrimPlane && record.primitive >= 1 && record.primitive <= GetPrimitiveCapacity())
        PrimPlane[record.primitive] =
            QelPlane_cl(record.heightAxis[0], record.heightAxis[1], record.heightAxis[2], d / 16384.0f);
}

// Links heightfields that share an edge, where edge i runs from corner i to the next. Edges match
// by vertex number, not by position, so two vertices at the same place but with different numbers
// do not connect.
void FindHeightfieldNeighbours(int heightfield)
{
    HeightfieldRecord& record = Record(heightfield);
    for (uint32_t& n : record.neighbour)
        n = 0;
    uint32_t mine[4];
    for (int k = 0; k < 4; ++k)
        mine[k] = CornerVertex(record, k);
    for (uint32_t other = 1; other <= HeightfieldCount; ++other)
    {
        if (int(other) == heightfield)
            continue;
        HeightfieldRecord& h = Record(int(other));
        uint32_t theirs[4];
        for (int k = 0; k < 4; ++k)
            theirs[k] = CornerVertex(h, k);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
            {
                const uint32_t a0 = mine[i], a1 = mine[(i + 1) % 4];
                const uint32_t b0 = theirs[j], b1 = theirs[(j + 1) % 4];
                // Without this, heightfields lacking corners would match each other on vertex
                // number 0.
                if (!a0 || !a1 || !b0 || !b1)
                    continue;
                // Two neighbours wound the same way pass their shared edge in opposite directions,
                // 7 to 9 in one and 9 to 7 in the other, so both orders count.
                if ((a0 == b0 && a1 == b1) || (a0 == b1 && a1 == b0))
                {
                    // Written on both sides, so heightfields created earlier learn of this one
                    // without a second pass.
                    record.neighbour[i] = other;
                    h.neighbour[j] = uint32_t(heightfield);
                }
            }
    }
}

namespace
{
// The box starts inside out, with its minimum above its maximum, so that the first point added
// sets all six sides.
constexpr int32_t kBoxEmptyMin = 32000000;
constexpr int32_t kBoxEmptyMax = -32000000;

BBox_t EmptyBox()
{
    return {kBoxEmptyMin, kBoxEmptyMin, kBoxEmptyMin, kBoxEmptyMax, kBoxEmptyMax, kBoxEmptyMax};
}

void Widen(BBox_t& box, const int32_t p[3])
{
    const BBox_t point = {p[0], p[1], p[2], p[0], p[1], p[2]};
    box.Expand(point);
}

bool HasPrimitiveBox(const HeightfieldRecord& record)
{
    return PrimBox && record.primitive >= 1 && record.primitive <= GetPrimitiveCapacity();
}
} // namespace

// Exact but costly: it computes the vertex of every grid point, (w + 1) * (h + 1) of them.
// EstimateHeightfieldBoundingBox is the cheap counterpart.
void ComputeHeightfieldBoundingBox(int heightfield)
{
    ProfilingScope scope(kProfileHeightfieldBox);
    HeightfieldRecord& record = Record(heightfield);
    BBox_t box = EmptyBox();
    const int w = HeightfieldGridWidth(record), h = HeightfieldGridHeight(record);
    for (int i = 0; i <= w; ++i)
        for (int j = 0; j <= h; ++j)
        {
            float p[3];
            InterpolateHeightfieldBase(heightfield, w > 0 ? float(i) / float(w) : 0.0f,
                                       h > 0 ? float(j) / float(h) : 0.0f, p);
            // The same array is base and result, which works because ComputeHeightfieldVertex
            // copies the base before writing.
            ComputeHeightfieldVertex(record.gridRect[0] + i, record.gridRect[1] + j, heightfield, p, p);
            const int32_t q[3] = {int32_t(std::lround(p[0])), int32_t(std::lround(p[1])),
                                  int32_t(std::lround(p[2]))};
            Widen(box, q);
        }
    if (HasPrimitiveBox(record))
        PrimBox[record.primitive] = box;
}

void EstimateHeightfieldBoundingBox(int heightfield)
{
    ProfilingScope scope(kProfileHeightfieldBox);
    HeightfieldRecord& record = Record(heightfield);
    BBox_t box = EmptyBox();
    const int w = HeightfieldGridWidth(record), h = HeightfieldGridHeight(record);
    // A grid narrower than 4 points would give a step of 0: it samples every point.
    const int s = (w + 1) / 4 > 0 ? (w + 1) / 4 : 1;
    float lo = 32000000.0f, hi = -32000000.0f;
    // Takes about five samples per side on a square grid: a width of 64 gives a step of 16 and the
    // points 0, 16, 32, 48 and 64. The step comes from the width and serves both directions.
    for (int i = 0; i < w + 1; i += s)
        for (int j = 0; j < h + 1; j += s)
        {
            const float v = float(std::lround(
                GetHeightfieldHeight(record.gridRect[0] + i, record.gridRect[1] + j, heightfield)));
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
        }
    const float d = hi - lo;
    // Widens the range by a fifth on both ends to allow for peaks between the samples: 10 to 60
    // becomes 0 to 70. A higher peak can still stick out of the box.
    lo -= 0.2f * d;
    hi += 0.2f * d;
    // Base points are blends of the four corners, so the corners lifted to the lowest and highest
    // height enclose every vertex whose height lies in that range; eight points are enough.
    for (int k = 0; k < 4; ++k)
    {
        float c[3];
        CornerPosition(record, k, c);
        for (float height : {lo, hi})
        {
            const int32_t q[3] = {int32_t(c[0] + height * record.heightAxis[0]),
                                  int32_t(c[1] + height * record.heightAxis[1]),
                                  int32_t(c[2] + height * record.heightAxis[2])};
            Widen(box, q);
        }
    }
    if (HasPrimitiveBox(record))
        PrimBox[record.primitive] = box;
}

void ReleaseHeightfieldRenderData(int heightfield)
{
    if (g_pRenderRelease)
        g_pRenderRelease(heightfield);
}

void FreeHeightfieldData(int heightfield)
{
    // Tests against the capacity, not the count, so slots beyond the current count can be freed
    // too.
    if (!Heightfields || heightfield < 1 || uint32_t(heightfield) > GetHeightfieldCapacity())
        return;
    HeightfieldRecord& record = Record(heightfield);
    FreeHeightfieldTesselation(heightfield);
    ReleaseHeightfieldRenderData(heightfield);
    for (int level = 0; level < HEIGHTFIELD_LEVELS; ++level)
    {
        KestoDealloc_dbg(record.splitStream[level]);
        // Cleared pointers and counts keep a second call from freeing the same memory again, and
        // make the level read as absent.
        record.splitStream[level] = nullptr;
        record.triangleCount[level] = 0;
    }
    KestoDealloc_dbg(record.collisionPointMask);
    KestoDealloc_dbg(record.collisionTriangles);
    record.collisionPointMask = nullptr;
    record.collisionTriangles = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Heights and positions

void ResetHeightfieldSampler()
{
    // Needed whenever a cached heightfield's rectangle or corners change or its number passes to
    // another record; until then the same number returns positions from the old values.
    g_BaseSampler.heightfield = -1;
    g_InterpolationSampler.heightfield = -1;
}

void ComputeHeightfieldBasePosition(int heightfield, int32_t x, int32_t y, float position[3])
{
    const HeightfieldRecord& record = Record(heightfield);
    if (g_BaseSampler.heightfield != heightfield)
    {
        g_BaseSampler.heightfield = heightfield;
        const int w = HeightfieldGridWidth(record), h = HeightfieldGridHeight(record);
        g_BaseSampler.inverseW = w > 0 ? 1.0f / float(w) : 0.0f;
        g_BaseSampler.inverseH = h > 0 ? 1.0f / float(h) : 0.0f;
    }
    // Turns heightmap coordinates into fractions of the rectangle: with x from 64 to 128, 80 gives
    // 16 / 64 = 0.25. Nothing is clamped, so points outside the rectangle continue the base beyond
    // its edges.
    InterpolateHeightfieldBase(heightfield, float(x - record.gridRect[0]) * g_BaseSampler.inverseW,
                               float(y - record.gridRect[1]) * g_BaseSampler.inverseH, position);
}

// Blends the corners, with u running from corner 0 to 3 and v from corner 0 to 1: (0, 0) is corner
// 0, (0, 1) corner 1, (1, 1) corner 2 and (1, 0) corner 3.
void InterpolateHeightfieldBase(int heightfield, float u, float v, float position[3])
{
    InterpolationSampler_t& s = g_InterpolationSampler;
    if (s.heightfield != heightfield)
    {
        s.heightfield = heightfield;
        const HeightfieldRecord& record = Record(heightfield);
        float c2[3], c3[3];
        CornerPosition(record, 0, s.corner0);
        CornerPosition(record, 1, s.corner1);
        CornerPosition(record, 2, c2);
        CornerPosition(record, 3, c3);
        for (int c = 0; c < 3; ++c)
        {
            s.along03[c] = c3[c] - s.corner0[c];
            s.along12[c] = c2[c] - s.corner1[c];
        }
    }
    for (int c = 0; c < 3; ++c)
    {
        const float a = s.corner0[c] + u * s.along03[c];
        const float b = s.corner1[c] + u * s.along12[c];
        position[c] = (1.0f - v) * a + v * b;
    }
}

void ComputeHeightfieldVertex(int32_t x, int32_t y, int heightfield, const float base[3], float out[3])
{
    const HeightfieldRecord& record = Record(heightfield);
    const float height = GetHeightfieldHeight(x, y, heightfield);
    // Copied first because callers pass the same array as base and out.
    const float b0 = base[0], b1 = base[1], b2 = base[2];
    out[0] = b0 + height * record.heightAxis[0];
    out[1] = b1 + height * record.heightAxis[1];
    out[2] = b2 + height * record.heightAxis[2];
}

void ComputeHeightfieldVertexEx(int32_t x, int32_t y, int heightfield, const float base[3], float out[3])
{
    ComputeHeightfieldVertex(x, y, heightfield, base, out);
}

void GetHeightfieldGridVertex(int heightfield, int32_t x, int32_t y, float out[3])
{
    ComputeHeightfieldBasePosition(heightfield, x, y, out);
    ComputeHeightfieldVertex(x, y, heightfield, out, out);
}

// Height of a grid point relative to the base, in world units. The coordinates are first brought
// into the heightmap's range, then read from a texel or, at half resolution, interpolated from
// several by calling back into this function. Without texels the height is 0 everywhere.
float GetHeightfieldHeight(int32_t x, int32_t y, int heightfield)
{
    const HeightfieldRecord& record = Record(heightfield);
    VTextureObject* texture = record.heightmap.Get();
    const uint8_t* data = texture ? texture->GetTextureDataPtr() : nullptr;
    const int W = texture ? texture->GetTextureWidth() : 0, Ht = texture ? texture->GetTextureHeight() : 0;
    if (!data || W < 1 || Ht < 1)
        return 0.0f;
    const int depth = texture->GetColorDepth();
    const int Wa = record.halfResolution ? 2 * W : W, Ha = record.halfResolution ? 2 * Ht : Ht;
    // One non-zero wrap setting, in whichever direction, clamps both axes.
    const bool clamped = texture->GetWrapS() != 0 || texture->GetWrapT() != 0 || texture->GetWrapR() != 0;
    const bool powerOfTwo = IsPowerOfTwo(W) && IsPowerOfTwo(Ht);
    x = AddressCoordinate(x, Wa, clamped, powerOfTwo);
    y = AddressCoordinate(y, Ha, clamped, powerOfTwo);
    if (record.halfResolution)
    {
        // Points at an odd distance from the grid origin have no texel. The doubled range is even,
        // so wrapping does not change which points these are.
        const bool oddX = ((x - record.gridRect[0]) & 1) != 0, oddY = ((y - record.gridRect[1]) & 1) != 0;
        // The centre of four texels averages the curves along its four sides. Each of those has
        // one odd coordinate left, so the next calls land on texels and the recursion stops there.
        if (oddX && oddY)
            return 0.25f * (HeightAlongX(x, y - 1, heightfield) + HeightAlongX(x, y + 1, heightfield) +
                            HeightAlongY(x - 1, y, heightfield) + HeightAlongY(x + 1, y, heightfield));
        if (oddY)
            return HeightAlongY(x, y, heightfield);
        if (oddX)
            return HeightAlongX(x, y, heightfield);
        // Both coordinates are even here, and halving them gives the texel: 10 becomes 5.
        x >>= 1;
        y >>= 1;
    }
    const bool compressed = texture->GetHeightmapCompression();
    if (texture->IsAnimated() && !compressed)
    {
        const uint8_t* next = nullptr;
        float weight = 0.0f;
        GetAnimatedHeightmapFrames(heightfield, texture, data, next, weight);
        float v = ReadTexel(data, W, depth, false, x, y);
        // 24-bit heightmaps are not blended.
        if (next && depth != 24)
            v = ReadTexel(next, W, depth, false, x, y) * weight + (1.0f - weight) * v;
        // 127 is the zero height, so lower values sink below the base. With a scale of 16, 130
        // gives 48 and 120 gives -112.
        return (v - 127.0f) * record.heightScale;
    }
    const float v = ReadTexel(data, W, depth, compressed, x, y);
    return (v - 127.0f) * record.heightScale;
}

// Takes the slope between the neighbours on either side in both directions. At the heightmap's
// border the point itself replaces the missing neighbour, so x = 0 uses the points 0 and 1.
void ComputeHeightfieldNormal(int heightfield, int32_t x, int32_t y, QelVector_cl& normal)
{
    const HeightfieldRecord& record = Record(heightfield);
    VTextureObject* texture = record.heightmap.Get();
    int W = texture ? texture->GetTextureWidth() : 1, H = texture ? texture->GetTextureHeight() : 1;
    if (record.halfResolution)
        W *= 2, H *= 2;
    // The grid's last point may lie one past the last texel; it is moved back so that its
    // neighbours stay in range.
    if (x == W)
        x = W - 1;
    if (y == H)
        y = H - 1;
    float l[3], r[3], d[3], u[3];
    GetHeightfieldGridVertex(heightfield, x - 1 > 0 ? x - 1 : 0, y, l);
    GetHeightfieldGridVertex(heightfield, x + 1 < W - 1 ? x + 1 : W - 1, y, r);
    GetHeightfieldGridVertex(heightfield, x, y - 1 > 0 ? y - 1 : 0, d);
    GetHeightfieldGridVertex(heightfield, x, y + 1 < H - 1 ? y + 1 : H - 1, u);
    const QelVector_cl a(r[0] - l[0], r[1] - l[1], r[2] - l[2]);
    const QelVector_cl b(u[0] - d[0], u[1] - d[1], u[2] - d[2]);
    const QelVector_cl c(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
    const float inverse = FastInverseLength(c);
    // The product takes x before y, while the heightAxis takes the edge along y first. The
    // negation turns the normal to the side the heights rise to.
    normal = QelVector_cl(-c.x * inverse, -c.y * inverse, -c.z * inverse);
}

// ---------------------------------------------------------------------------------------------
// Split streams

int PackTesselationBits(int n, uint8_t* flags)
{
    // One byte more than needed when n is a multiple of 8: 7 flags take 1 byte, 8 take 2.
    // GetSplitStreamSize and WalkSplitStream use the same formula and must change with it.
    const int size = n / 8 + 1;
    auto* packed = static_cast<uint8_t*>(KestoAlloc_dbg(size_t(size), __FILE__, __LINE__));
    if (!packed)
    {
        Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "heightfield tesselation instruction compression",
                                 size);
        return 0;
    }
    std::memset(packed, 0, size_t(size));
    // The first flag goes to the lowest bit: 1, 0, 1 becomes 5.
    for (int i = 0; i < n; ++i)
        if (flags[i] == 1)
            packed[i / 8] = uint8_t(packed[i / 8] | 1 << (i % 8));
    // The result replaces the flags in the caller's buffer, which must hold the returned size. On
    // failure the flags stay untouched and 0 is returned.
    std::memcpy(flags, packed, size_t(size));
    KestoDealloc_dbg(packed);
    return size;
}

void BuildTesselationInstructions(int heightfield, bool quick)
{
    ProfilingScope scope(kProfileHeightfieldBaseTesselation);
    HeightfieldRecord& record = Record(heightfield);
    // All old levels go first, so a build that stops halfway leaves no stream from the previous
    // one next to the new ones.
    for (int level = 0; level < HEIGHTFIELD_LEVELS; ++level)
    {
        KestoDealloc_dbg(record.splitStream[level]);
        record.splitStream[level] = nullptr;
        record.triangleCount[level] = 0;
    }
    const int32_t w = HeightfieldGridWidth(record), h = HeightfieldGridHeight(record);
    FlagBuffer_t flags;
    // Four flags per point cover a fully split square grid with a power-of-two side: 16 by 16 has
    // 512 leaves and 510 splits, 1022 flags, against 17 * 17 * 4 = 1156. Other grids may need
    // more, and then Push grows the buffer.
    const uint64_t initial = uint64_t(w + 1) * uint64_t(h + 1) * 4;
    flags.data = static_cast<uint8_t*>(KestoAlloc_dbg(size_t(initial), __FILE__, __LINE__));
    if (!flags.data)
    {
        Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY,
                                 "creating tesselation instructions for terrain patches", int(initial));
        return;
    }
    flags.capacity = uint32_t(initial);
    for (int level = 0; level < HEIGHTFIELD_LEVELS; ++level)
    {
        const float threshold = float(record.lodBias) + LodThresholds[level];
        // Packing has overwritten the buffer with the previous level's bits, so each level starts
        // from the beginning.
        flags.size = 0;
        TesselationBuild build(heightfield, quick, threshold < 2.0f ? 2.0f : threshold, flags);
        // The two halves of the grid on either side of the diagonal from (0, h) to (w, 0).
        // WalkSplitStream and FindFinestDrawableLevel visit them in this order too.
        build.Triangle({0, h}, {w, 0}, {0, 0}, 0);
        build.Triangle({w, 0}, {0, h}, {w, h}, 0);
        // Finished levels are kept, and this one and the coarser ones stay without a stream. The
        // buffer is still freed after the loop.
        if (build.Failed())
            break;
        // The packed bits take (n / 8) + 1 bytes, which the flag bytes always hold.
        const int size = PackTesselationBits(int(flags.size), flags.data);
        auto* stream = static_cast<uint8_t*>(KestoAlloc_dbg(size_t(size) + 1, __FILE__, __LINE__));
        // A size of 0 means that packing failed, as it otherwise returns at least 1.
        if (!stream || size == 0)
        {
            KestoDealloc_dbg(stream);
            Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "tesselation instructions", size + 1);
            break;
        }
        std::memcpy(stream, flags.data, size_t(size));
        stream[size] = 0;
        record.splitStream[level] = stream;
        record.triangleCount[level] = build.Leaves();
    }
    KestoDealloc_dbg(flags.data);
    // Runs last, because it decodes the finished streams with their triangle counts.
    FindFinestDrawableLevel(heightfield);
}

// Recovers the length from the bits, since the record keeps none. It skips the two root trees and
// rounds as the packing does: 1022 bits give 128 bytes, without the extra zero byte stored behind
// them.
int32_t GetSplitStreamSize(int heightfield, int level)
{
    const HeightfieldRecord& record = Record(heightfield);
    if (level < 0 || level >= HEIGHTFIELD_LEVELS || !record.splitStream[level])
        return 0;
    uint32_t cursor = 0;
    SkipSplitNode(record.splitStream[level], cursor);
    SkipSplitNode(record.splitStream[level], cursor);
    return int32_t(cursor / 8 + 1);
}

// Checks a stream against the heightfield's grid before it is used, without changing the record.
// The two results mean something only when it returns true.
bool WalkSplitStream(int heightfield, const uint8_t* stream, uint32_t bytes, uint32_t& leaves,
                     uint32_t& usedBytes)
{
    leaves = usedBytes = 0;
    // The upper limit keeps bytes * 8 within 32 bits; one byte more would wrap the bit count to 0.
    if (!stream || bytes == 0 || bytes > 0x1FFFFFFFu)
        return false;
    const HeightfieldRecord& record = Record(heightfield);
    const int32_t w = HeightfieldGridWidth(record), h = HeightfieldGridHeight(record);
    StreamWalk_t walk{stream, bytes * 8};
    walk.Triangle({0, h}, {w, 0}, {0, 0}, 0);
    walk.Triangle({w, 0}, {0, h}, {w, h}, 0);
    leaves = walk.leaves;
    // Rounded as in PackTesselationBits, so a tree ending exactly on a byte boundary counts one
    // byte more than its bits fill.
    usedBytes = walk.cursor / 8 + 1;
    return walk.valid;
}

// For streams put into the record by other means than BuildTesselationInstructions, which runs
// this step itself. The streams and their triangle counts must be in place first.
void FinishHeightfieldLevels(int heightfield)
{
    FindFinestDrawableLevel(heightfield);
}
