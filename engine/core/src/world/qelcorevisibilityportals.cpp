// Serves the world load and the frame's visibility step: portals.
// Portal status, keys, the twin and closest-portal lookups, and small helpers of the visibility code.
#include <engine/qelapiquelta.hpp>
#include <engine/qelapisystem.hpp>

#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorevisibility.hpp>

#include <kesto/vstring.hpp>

#include <cmath>
#include <cstdint>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
// Turns on the intrinsic branches of FastRoundSqrt and FastReciprocal. Where it is not defined,
// the #if tests see 0 and the plain library paths are used.
#define QEL_VIS_SSE 1
#endif

namespace
{
// Portals in the table: the records read, never beyond the table.
uint32_t PortalCount()
{
    // Gives 0 while the table is not allocated, so loops from 1 to this count need no null test of
    // their own.
    uint32_t capacity = GetPortalCapacity();
    return VisAreaPortals ? (VisAreaPortalCounter < capacity ? VisAreaPortalCounter : capacity) : 0;
}

const VisibilityPortalRecord* Portal(uint32_t portal)
{
    // Portals are numbered from 1. Number 0 and anything beyond the count give null, which the
    // public functions below turn into their failure values.
    return portal >= 1 && portal <= PortalCount() ? &VisAreaPortals[portal] : nullptr;
}

bool IsAntiPortal(const VisibilityPortalRecord& portal)
{
    return portal.m_iTargetArea == VISPORTAL_ANTIPORTAL_TARGET;
}
} // namespace

const VVertex3f* GetPortalVertices(const VisibilityPortalRecord& portal)
{
    // Index 0 is never a valid first vertex. The sum may equal the pool size, because the last
    // vertex used is first + count - 1. Null tells callers to skip the portal.
    if (portal.m_iFirstVertex < 1 ||
        uint32_t(portal.m_iFirstVertex) + portal.m_iVertexCount > uint32_t(PORTAL_VERTEX_POOL_SIZE))
        return nullptr;
    return PortalVertexPool + portal.m_iFirstVertex;
}

bool SetVisPortalStatus(uint32_t portal, uint32_t status)
{
    const VisibilityPortalRecord* record = Portal(portal);
    // Antiportals have no open or closed state and are refused, as is any status other than 0
    // (open) or 1 (closed). TraverseVisArea does not pass a portal whose low status byte is
    // nonzero.
    if (!record || IsAntiPortal(*record) || status > 1)
        return false;
    VisAreaPortals[portal].m_iStatus = status;
    return true;
}

uint8_t GetVisPortalStatus(uint32_t portal)
{
    const VisibilityPortalRecord* record = Portal(portal);
    // An invalid number gives 0, the same value as an open portal, so the result alone does not
    // prove that the portal exists.
    return record ? uint8_t(record->m_iStatus & 0xFF) : 0;
}

const char* GetVisPortalKeyString(uint32_t portal)
{
    const VisibilityPortalRecord* record = Portal(portal);
    // The pointer is the table's own string, not a copy. Null can mean an invalid number or a
    // portal without a key.
    return record ? record->m_pKey : nullptr;
}

// The comparison ignores case, and a null key matches every portal. The return value counts all
// matches, while list[0] holds how many were stored. With capacity 4 and six matches the list gets
// 3 followed by three numbers, and the function returns 6.
uint32_t FindVisPortalsByKey(const char* key, int* list, uint32_t capacity)
{
    uint32_t matching = 0;
    uint32_t listed = 0;
    uint32_t count = PortalCount();
    for (uint32_t i = 1; i <= count; ++i)
    {
        const char* portalKey = VisAreaPortals[i].m_pKey;
        if (key && !(portalKey && kstricmp(portalKey, key) == 0))
            continue;
        ++matching;
        // Slot 0 is kept for the count, so a list of a given capacity takes one entry fewer.
        if (list && listed + 1 < capacity)
            list[++listed] = int(i);
    }
    if (list && capacity > 0)
        list[0] = int(listed);
    return matching;
}

uint32_t FindTwinPortal(uint32_t portal)
{
    const VisibilityPortalRecord* p = Portal(portal);
    if (!p || IsAntiPortal(*p))
        return 0;
    const VVertex3f* pVertices = GetPortalVertices(*p);
    if (!pVertices)
        return 0;
    uint32_t count = PortalCount();
    for (uint32_t i = 1; i <= count; ++i)
    {
        const VisibilityPortalRecord& q = VisAreaPortals[i];
        // The twin lies in the same plane but faces the other way, so both normals and both
        // distances must nearly cancel. Normal (1, 0, 0) with d -64 pairs with (-1, 0, 0) and d
        // 64. A portal cannot match itself, since its own unit normal doubles instead of
        // cancelling.
        if (!(std::fabs(q.m_Plane.nx + p->m_Plane.nx) < 0.001f &&
              std::fabs(q.m_Plane.ny + p->m_Plane.ny) < 0.001f &&
              std::fabs(q.m_Plane.nz + p->m_Plane.nz) < 0.001f &&
              std::fabs(q.m_Plane.d + p->m_Plane.d) < 2.0f))
            continue;
        const VVertex3f* qVertices = GetPortalVertices(q);
        if (!qVertices)
            continue;
        uint32_t matched = 0;
        // The vertices are compared without regard to order, because a portal facing the other way
        // may list them from another start or in the opposite direction.
        for (uint32_t a = 0; a < q.m_iVertexCount; ++a)
        {
            for (uint32_t b = 0; b < p->m_iVertexCount; ++b)
            {
                if (std::fabs(qVertices[a].x - pVertices[b].x) < 0.5f &&
                    std::fabs(qVertices[a].y - pVertices[b].y) < 0.5f &&
                    std::fabs(qVertices[a].z - pVertices[b].z) < 0.5f)
                {
                    ++matched;
                    break;
                }
            }
        }
        if (matched == p->m_iVertexCount)
            return i;
    }
    return 0;
}

uint32_t FindClosestPortalToBox(const BBox_t& box)
{
    const QelVector_cl boxMin(float(box.m_iMinX), float(box.m_iMinY), float(box.m_iMinZ));
    const QelVector_cl boxMax(float(box.m_iMaxX), float(box.m_iMaxY), float(box.m_iMaxZ));
    const QelBoundingBox_cl floatBox(boxMin, boxMax);
    const float lo[3] = {boxMin.x, boxMin.y, boxMin.z};
    const float hi[3] = {boxMax.x, boxMax.y, boxMax.z};
    uint32_t best = 0;
    // The excess of a portal is the furthest any vertex sticks out of the box along one axis. For
    // a box from 0 to 100 with vertices reaching x 130 and y 110, it is 30. The smallest excess
    // wins, and on a tie the lower number stays.
    float bestExcess = 1e8f;
    uint32_t count = PortalCount();
    for (uint32_t i = 1; i <= count; ++i)
    {
        const VisibilityPortalRecord& q = VisAreaPortals[i];
        if (q.m_iTargetArea == 0 || IsAntiPortal(q))
            continue;
        const VVertex3f* vertices = GetPortalVertices(q);
        if (!vertices || q.m_iVertexCount == 0)
            continue;
        // The box must reach the slab of 1 unit around the portal's plane.
        if (!(floatBox.GetMaxDistanceToPlane(q.m_Plane) >= -1.0f &&
              floatBox.GetMinDistanceToPlane(q.m_Plane) < 1.0f))
            continue;

        // Per axis: whether every vertex lies above the box, or every one below it.
        bool allAbove[3] = {true, true, true}, allBelow[3] = {true, true, true};
        bool allInside = true;
        float excess = 0.0f;
        for (uint32_t v = 0; v < q.m_iVertexCount; ++v)
        {
            const float c[3] = {vertices[v].x, vertices[v].y, vertices[v].z};
            for (int a = 0; a < 3; ++a)
            {
                allAbove[a] = allAbove[a] && c[a] > hi[a];
                allBelow[a] = allBelow[a] && c[a] < lo[a];
                float outside = c[a] < lo[a] ? lo[a] - c[a] : (c[a] > hi[a] ? c[a] - hi[a] : 0.0f);
                if (outside > 0.0f)
                    allInside = false;
                if (outside > excess)
                    excess = outside;
            }
        }
        // If all vertices lie beyond the same side of the box, the portal cannot touch it, however
        // close its plane runs.
        if (allAbove[0] || allBelow[0] || allAbove[1] || allBelow[1] || allAbove[2] || allBelow[2])
            continue;
        // Nothing can beat an excess of 0, so the first portal wholly inside ends the search.
        if (allInside)
            return i;
        if (excess < bestExcess)
        {
            bestExcess = excess;
            best = i;
        }
    }
    return best;
}

int FastRoundSqrt(float value)
{
    // Square roots of distances: nothing below 0 (or NaN) and nothing beyond the integer range.
    if (!(value > 0.0f))
        return 0;
    // The root of 4.5e18 is about 2.12e9, just under INT32_MAX, so the conversions below cannot
    // overflow.
    if (value >= 4.5e18f)
        return INT32_MAX;
    const CPUfeatures_t* cpu = Quelta::System.GetCPUInfo();
#if QEL_VIS_SSE
    // Both instructions are estimates with a small relative error, so a result near 10000 can be
    // off by a few units. This branch rounds to the nearest integer while the next one truncates,
    // so results can differ by processor.
    if (cpu->bHasISSE)
        return _mm_cvtss_si32(_mm_rcp_ss(_mm_rsqrt_ss(_mm_set_ss(value))));
    if (cpu->bHas3DNow)
        return int(value * _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(value))));
#endif
    (void)cpu;
    return int(std::lround(std::sqrt(value)));
}

float FastReciprocal(float value)
{
#if QEL_VIS_SSE
    // An estimate here and an exact division below. Zero is not caught, so the caller has to rule
    // it out if infinity is unwelcome.
    if (Quelta::System.GetCPUInfo()->bHasISSE)
        return _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(value)));
#endif
    return 1.0f / value;
}
