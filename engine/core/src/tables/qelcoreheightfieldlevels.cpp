// Serves the scene step's heightfield preparation and the collision meshes: decoding a level's split
// stream, the byte-budgeted tessellation cache of decoded levels, and the edge queries with which
// render data and collision meshes repair T-junctions.
#include <tables/qelcoreheightfields.hpp>

#include <tables/qelcoreworldtables.hpp>

#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <services/qelcoreframestate.hpp>

#include <kesto/kestomemory.hpp>

#include <cmath>

// Turns split streams into triangle lists and used-point masks, keeps them in a cache limited by
// bytes, and answers which used points lie on a triangle edge. A decoded level is handed to
// InsertTesselationEntry, which stores it in its record and evicts entries from earlier frames
// while the budget is exceeded. The edge queries read the masks of the record itself or of a
// neighbour, so those have to be decoded first. In this list, element 0 is the highest slot handed
// out, and a slot holds a heightfield index or 0 when free.
uint32_t* TesselationCacheList = nullptr;
// Sum of TesselationEntryCost over the cached levels; inserting and freeing must charge the same
// amount for an entry or the total drifts.
uint32_t TesselationCacheUsedBytes = 0;
// In bytes, and a soft limit: levels stamped with the current frame are kept even when they exceed
// it.
uint32_t TesselationCacheBudget = 524288;
uint32_t* HeightfieldRenderCacheList = nullptr;
uint32_t HeightfieldLevelChangeCount = 0;
uint32_t HeightfieldLevelChangeLimit = 255;
uint32_t HeightfieldLastLevelChangeFrame = 0;

namespace
{
void SetMaskBit(uint8_t* mask, uint32_t n)
{
    // Eight points to a byte, lowest bit first: point 19 is bit 3 of byte 2.
    mask[n / 8] = uint8_t(mask[n / 8] | 1 << (n % 8));
}

int32_t Round(float v)
{
    // Grid positions arrive as floats; rounding to the nearest integer keeps 6.9999 at 7, where a
    // plain cast would give 6.
    return int32_t(std::lround(v));
}

int32_t Sign(int32_t v)
{
    return (v > 0) - (v < 0);
}

int32_t Abs(int32_t v)
{
    return v < 0 ? -v : v;
}

// The neighbour across a side when it is a valid record.
const HeightfieldRecord* Neighbour(const HeightfieldRecord& record, int side)
{
    const uint32_t n = record.neighbour[side];
    return IsValidHeightfield(int(n)) ? &Heightfields[n] : nullptr;
}

// Tells whether the neighbour has a decoded level whose border points can be asked for. Render
// queries take a cache slot as proof, collision queries need both collision arrays.
bool Prepared(const HeightfieldRecord* neighbour, bool collision)
{
    if (!neighbour)
        return false;
    // The collision meshes keep their level in these arrays; a neighbour with them has its mesh.
    return collision ? neighbour->collisionPointMask && neighbour->collisionTriangles
                     : neighbour->cacheSlot != 0;
}

// The neighbour's used points strictly between A and B along the side, in this heightfield's
// offsets; points outside the neighbour's grid are not tested (its rectangle does not line up).
void BorderPoints(const HeightfieldRecord& record, uint8_t side, int32_t ax, int32_t ay, int32_t bx,
                  int32_t by, const HeightfieldRecord& neighbour, const uint8_t* mask, int32_t* outX,
                  int32_t* outY, int& count, const char* overflow)
{
    count = 0;
    if (!mask)
        return;
    const int32_t wn = HeightfieldGridWidth(neighbour), hn = HeightfieldGridHeight(neighbour);
    const int32_t w = HeightfieldGridWidth(record), h = HeightfieldGridHeight(record);
    const bool vertical = side == 0 || side == 2;
    const int32_t from = vertical ? ay : ax, to = vertical ? by : bx;
    const int32_t step = Sign(to - from);
    // Walks from A towards B with both ends left out, so points come out in edge order. When A and
    // B share the coordinate, step is 0 and the loop is not entered, as it would never end.
    for (int32_t t = from + step; step != 0 && t != to; t += step)
    {
        int32_t nx, ny, ox, oy;
        // The shared border has different offsets in the two grids: this heightfield's left column
        // is the neighbour's right column. For side 0, a neighbour 16 wide and an edge from y 0 to
        // 4, the points (16,1) to (16,3) are tested, bits 33, 50 and 67, and reported as (0,1) to
        // (0,3).
        switch (side)
        {
        case 0: nx = wn, ny = t, ox = 0, oy = t; break;
        case 2: nx = 0, ny = t, ox = w, oy = t; break;
        case 3: nx = t, ny = hn, ox = t, oy = 0; break;
        default: nx = t, ny = 0, ox = t, oy = h; break;
        }
        if (nx < 0 || ny < 0 || nx > wn || ny > hn)
            continue;
        if (!IsUsedPointBit(mask, uint32_t(ny) * uint32_t(wn + 1) + uint32_t(nx)))
            continue;
        // The caller's arrays hold HEIGHTFIELD_MAX_EDGE_POINTS entries; the points found up to
        // here stay valid in count.
        if (count == HEIGHTFIELD_MAX_EDGE_POINTS)
        {
            Quelta::Error.FatalError(QEL_ERROR_TEXT, overflow);
            return;
        }
        outX[count] = ox;
        outY[count] = oy;
        ++count;
    }
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Decoding

void DecodeTesselation(const HeightfieldRecord& record, int32_t X0, int32_t X1, int32_t X2, int32_t Y0,
                       int32_t Y1, int32_t Y2, uint32_t* triangles, uint32_t& count, uint32_t capacity,
                       uint8_t* mask, const uint8_t* stream, uint32_t& cursor)
{
    // One bit per tree node, parent before children, lowest bit of a byte first. The bits 1, 0, 0
    // are a triangle split once into two leaves.
    const bool split = (stream[cursor / 8] >> (cursor % 8)) & 1;
    ++cursor;
    if (split)
    {
        // The split point is the middle of the side from corner 0 to corner 1, and it becomes
        // corner 2 of both halves. With (0,0), (4,4), (4,0) it is (2,2). The cursor is shared by
        // reference, so the second half starts at the bit where the first half's subtree ended;
        // the two calls must keep this order.
        const int32_t mx = (X0 + X1) / 2, my = (Y0 + Y1) / 2;
        DecodeTesselation(record, X2, X0, mx, Y2, Y0, my, triangles, count, capacity, mask, stream, cursor);
        DecodeTesselation(record, X1, X2, mx, Y1, Y2, my, triangles, count, capacity, mask, stream, cursor);
        return;
    }
    // A stream with more leaves than its level counts (streams are checked when they are read, so
    // only a caller's own stream) keeps the triangles that fit.
    if (count >= capacity)
        return;
    const uint32_t row = uint32_t(HeightfieldGridWidth(record) + 1);
    // Points are numbered row by row with width + 1 points in a row: in a grid 4 wide, (2,2) is
    // point 12.
    const uint32_t p2 = uint32_t(Y2) * row + uint32_t(X2), p1 = uint32_t(Y1) * row + uint32_t(X1),
                   p0 = uint32_t(Y0) * row + uint32_t(X0);
    // A null triangles pointer still counts leaves and marks points. The mask is required, and
    // since bits are only ever set here, it has to be zeroed before the first call.
    if (triangles)
    {
        triangles[3 * count] = p2;
        triangles[3 * count + 1] = p1;
        triangles[3 * count + 2] = p0;
    }
    SetMaskBit(mask, p2);
    SetMaskBit(mask, p1);
    SetMaskBit(mask, p0);
    ++count;
}

// ---------------------------------------------------------------------------------------------
// The tessellation cache

uint32_t UsedPointMaskBytes(const HeightfieldRecord& record)
{
    // A grid of 16 x 16 cells has 289 points and needs 37 bytes. The added byte covers the
    // remainder of the division, and is a spare when the points divide evenly by 8.
    return uint32_t(
        uint64_t(HeightfieldGridWidth(record) + 1) * uint64_t(HeightfieldGridHeight(record) + 1) / 8 + 1);
}

uint32_t TesselationEntryCost(const HeightfieldRecord& record, int level)
{
    if (level < 0 || level >= HEIGHTFIELD_LEVELS)
        return 0;
    // Twelve bytes are the three 32-bit indices of a triangle: 100 triangles on a 16 x 16 grid
    // cost 1200 + 37 = 1237 bytes.
    return record.triangleCount[level] * 12 + UsedPointMaskBytes(record);
}

// Takes over both buffers, which FreeHeightfieldTesselation later releases. The record's
// currentLod must already name the decoded level, since the cost is taken from it, and an earlier
// entry of the same heightfield must have been freed, as its pointers are overwritten.
void InsertTesselationEntry(int heightfield, uint32_t* triangles, uint8_t* mask)
{
    HeightfieldRecord& record = Heightfields[heightfield];
    TesselationCacheUsedBytes += TesselationEntryCost(record, record.currentLod);
    record.levelTriangles = triangles;
    record.usedPointMask = mask;
    uint32_t* list = TesselationCacheList;
    uint32_t slot = 1;
    // Holes left by freed entries are reused first: with the list 3, 7, 0, 9 the new entry goes to
    // slot 2 and the head stays 3. Without a hole the head grows by one.
    while (slot <= list[0] && list[slot] != 0)
        ++slot;
    if (slot > list[0])
        list[0] = slot;
    list[slot] = uint32_t(heightfield);
    record.cacheSlot = slot;
    // The new entry is in the list by now and can be evicted too unless its frameStamp is the
    // current frame.
    for (int evictions = 0; TesselationCacheUsedBytes > TesselationCacheBudget && evictions < 100;
         ++evictions)
    {
        const uint32_t before = TesselationCacheUsedBytes;
        EvictTesselationEntry();
        // Nothing older than this frame is left.
        if (TesselationCacheUsedBytes == before)
            break;
    }
}

void EvictTesselationEntry()
{
    const uint32_t* list = TesselationCacheList;
    if (!list)
        return;
    const uint32_t frame = g_FrameState.m_iFrameCounter;
    uint32_t oldest = 0, oldestAge = 0;
    for (uint32_t slot = 1; slot <= list[0]; ++slot)
    {
        const uint32_t heightfield = list[slot];
        if (!heightfield)
            continue;
        // Unsigned subtraction keeps the age right when the frame counter wraps: frame 2 minus
        // stamp 0xFFFFFFFE is 4.
        const uint32_t age = frame - Heightfields[heightfield].frameStamp;
        // As oldestAge starts at 0, an entry stamped in this frame is never chosen, so a level in
        // use now is not freed. Among equal ages the lowest slot wins.
        if (age > oldestAge)
        {
            oldestAge = age;
            oldest = heightfield;
        }
    }
    if (oldest)
        FreeHeightfieldTesselation(int(oldest));
}

void FreeHeightfieldTesselation(int heightfield)
{
    if (!Heightfields || heightfield < 1 || uint32_t(heightfield) > GetHeightfieldCapacity())
        return;
    HeightfieldRecord& record = Heightfields[heightfield];
    // Makes a repeated call harmless, and leaves records that never entered the cache alone.
    if (record.cacheSlot == 0)
        return;
    // Computed before currentLod is cleared, because the cost depends on the level. For the same
    // reason triangleCount of that level must not change while the entry is cached.
    const uint32_t cost = TesselationEntryCost(record, record.currentLod);
    TesselationCacheUsedBytes = TesselationCacheUsedBytes > cost ? TesselationCacheUsedBytes - cost : 0;
    record.currentLod = HEIGHTFIELD_NO_LEVEL;
    KestoDealloc_dbg(record.levelTriangles);
    KestoDealloc_dbg(record.usedPointMask);
    record.levelTriangles = nullptr;
    record.usedPointMask = nullptr;
    // After ResetTesselationCache the head is 0 while a record may still hold its old slot; such a
    // slot is no longer part of the list and is not written.
    if (TesselationCacheList && record.cacheSlot <= TesselationCacheList[0])
        TesselationCacheList[record.cacheSlot] = 0;
    record.cacheSlot = 0;
}

void ResetTesselationCache()
{
    // Setting the head to 0 empties the list without clearing its slots, since a slot beyond the
    // head is written before it is read. The records keep their buffers and cacheSlot.
    if (TesselationCacheList)
        TesselationCacheList[0] = 0;
    if (HeightfieldRenderCacheList)
        HeightfieldRenderCacheList[0] = 0;
    TesselationCacheUsedBytes = 0;
}

// ---------------------------------------------------------------------------------------------
// Edge queries

void FindEdgeUsedPoints(const HeightfieldRecord& record, uint32_t a, uint32_t b, uint32_t* out, int& count,
                        const float* coordinates, bool collision)
{
    count = 0;
    const uint8_t* mask = collision ? record.collisionPointMask : record.usedPointMask;
    if (!mask)
        return;
    // Coordinates are x, y pairs in the same space as gridRect; subtracting its corner gives
    // offsets from 0, as the mask's point numbers need.
    const int32_t ax = Round(coordinates[2 * a]) - record.gridRect[0],
                  ay = Round(coordinates[2 * a + 1]) - record.gridRect[1];
    const int32_t bx = Round(coordinates[2 * b]) - record.gridRect[0],
                  by = Round(coordinates[2 * b + 1]) - record.gridRect[1];
    const int32_t dx = bx - ax, dy = by - ay;
    // Edges of the split tree run along the grid or at 45 degrees; another slope (an odd,
    // non-square rectangle) has no grid points on it to walk.
    if (dx != 0 && dy != 0 && Abs(dx) != Abs(dy))
        return;
    const int32_t sx = Sign(dx), sy = Sign(dy);
    const int32_t n = Abs(dx) > Abs(dy) ? Abs(dx) : Abs(dy);
    const int32_t w = HeightfieldGridWidth(record), h = HeightfieldGridHeight(record);
    // Steps one grid point at a time from a to b, ends excluded. In a grid 16 wide, the edge from
    // (0,0) to (4,4) tests points 18, 36 and 54. A used point found here is a corner of some other
    // triangle, which is what makes a T-junction.
    for (int32_t k = 1; k < n; ++k)
    {
        const int32_t x = ax + k * sx, y = ay + k * sy;
        if (x < 0 || y < 0 || x > w || y > h)
            continue;
        const uint32_t point = uint32_t(y) * uint32_t(w + 1) + uint32_t(x);
        if (!IsUsedPointBit(mask, point))
            continue;
        if (count == HEIGHTFIELD_MAX_EDGE_POINTS)
        {
            Quelta::Error.FatalError(QEL_ERROR_TEXT,
                                     "Fatal Heightfield Tesselation Error (IntraPatch_TJunc)");
            return;
        }
        out[count++] = point;
    }
}

bool IsEdgeOnHeightfieldBorder(const HeightfieldRecord& record, uint32_t a, uint32_t b, uint8_t& side,
                               const float* coordinates, bool collision)
{
    // Unlike in the point searches, the corners are not made relative, as they are compared with
    // gridRect directly.
    const int32_t ax = Round(coordinates[2 * a]), ay = Round(coordinates[2 * a + 1]);
    const int32_t bx = Round(coordinates[2 * b]), by = Round(coordinates[2 * b + 1]);
    if (ax == bx)
    {
        // A border edge counts only when the neighbour is prepared; otherwise the result is false
        // and side is left unwritten. The comma expression sets side and then returns true.
        if (ax == record.gridRect[0] && Prepared(Neighbour(record, 0), collision))
            return side = 0, true;
        if (ax == record.gridRect[2] && Prepared(Neighbour(record, 2), collision))
            return side = 2, true;
    }
    if (ay == by)
    {
        if (ay == record.gridRect[1] && Prepared(Neighbour(record, 3), collision))
            return side = 3, true;
        if (ay == record.gridRect[3] && Prepared(Neighbour(record, 1), collision))
            return side = 1, true;
    }
    return false;
}

void FindNeighbourBorderPoints(const HeightfieldRecord& record, uint8_t side, uint32_t a, uint32_t b,
                               int32_t* outX, int32_t* outY, int& count)
{
    count = 0;
    // The side is meant to come from a successful IsEdgeOnHeightfieldBorder, which guarantees a
    // neighbour; another value ends in the fatal error with count at 0.
    const HeightfieldRecord* neighbour = side < 4 ? Neighbour(record, side) : nullptr;
    if (!neighbour)
    {
        Quelta::Error.FatalError(QEL_ERROR_TEXT, "NULL terrain specified");
        return;
    }
    const float* c = record.gridCoords;
    if (!c)
        return;
    // A neighbour without a decoded level has a null mask, for which BorderPoints reports no
    // points.
    BorderPoints(record, side, Round(c[2 * a]) - record.gridRect[0], Round(c[2 * a + 1]) - record.gridRect[1],
                 Round(c[2 * b]) - record.gridRect[0], Round(c[2 * b + 1]) - record.gridRect[1], *neighbour,
                 neighbour->usedPointMask, outX, outY, count,
                 "Fatal Heightfield Tesselation Error (InterPatch_TJunc)");
}

void FindNeighbourBorderPointsForCollision(const HeightfieldRecord& record, uint8_t side, uint32_t a,
                                           uint32_t b, int32_t* outX, int32_t* outY, int& count,
                                           const float* coordinates)
{
    count = 0;
    const HeightfieldRecord* neighbour = side < 4 ? Neighbour(record, side) : nullptr;
    if (!neighbour)
    {
        Quelta::Error.FatalError(QEL_ERROR_TEXT, "NULL terrain specified");
        return;
    }
    // The same condition as in Prepared, so a neighbour with only one of the two arrays gives no
    // points here either.
    if (!neighbour->collisionPointMask || !neighbour->collisionTriangles)
        return;
    // The caller passes the coordinates that a and b index, whereas the render query reads the
    // record's own gridCoords.
    const float* c = coordinates;
    BorderPoints(record, side, Round(c[2 * a]) - record.gridRect[0], Round(c[2 * a + 1]) - record.gridRect[1],
                 Round(c[2 * b]) - record.gridRect[0], Round(c[2 * b + 1]) - record.gridRect[1], *neighbour,
                 neighbour->collisionPointMask, outX, outY, count,
                 "Fatal Heightfield Tesselation Error (InterPatch_TJunc)");
}
