// Serves the host: handles on the loaded world's visibility areas, read straight from the core's
// area table on every call.
#include <engine/qelapibaseentity.hpp>
#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapirendercontext.hpp>
#include <engine/qelapivisibility.hpp>

#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorevisibility.hpp>

#include <kesto/vassert.hpp>

#include <climits>

namespace
{
// Area numbers run from 1 to VisAreaCounter inclusive. The lookup is repeated on each call, so a
// handle whose number no longer fits the loaded table gives null instead of a stale record.
const VisibilityAreaRecord* Record(unsigned int id)
{
    return (VisAreas && id >= 1 && id <= VisAreaCounter) ? &VisAreas[id] : nullptr;
}

// Depth first: node primitives, then the left subtree, then the right. With out given copies until
// remaining reaches 0; without it counts whole nodes.
int CollectSplitTreePrimitives(const AreaSplitTreeNode* node, int* out, int& remaining)
{
    // The budget is shared by reference across the whole recursion, so once it is used up every
    // remaining subtree returns 0.
    if (!node || remaining <= 0)
        return 0;
    int n = 0;
    if (out)
    {
        for (uint32_t i = 0; i < node->m_iPrimCount && remaining > 0; ++i)
        {
            VASSERT_TEXT(node->m_piPrims[i] > 0, "node->primitives[i]>0");
            out[n++] = int(node->m_piPrims[i]);
            --remaining;
        }
    }
    else
    {
        // Counting may overshoot: with 5 remaining, a node of 8 adds 8 and leaves -3, which stops
        // the descent. The caller clamps the sum.
        n = int(node->m_iPrimCount < uint32_t(INT_MAX) ? node->m_iPrimCount : uint32_t(INT_MAX));
        remaining -= n;
    }
    n += CollectSplitTreePrimitives(node->m_pLeft, out ? out + n : nullptr, remaining);
    // Marks the end of what this node and its left subtree have written, which is where the right
    // subtree's output must begin.
    const int left = n;
    n += CollectSplitTreePrimitives(node->m_pRight, out ? out + left : nullptr, remaining);
    return n;
}
} // namespace

int QelVisibilityArea_cl::IsValid() const
{
    return Record(m_iAreaID) != nullptr;
}

void QelVisibilityArea_cl::GetBoundingBox(QelBoundingBox_cl& box) const
{
    const VisibilityAreaRecord* area = Record(m_iAreaID);
    // An invalid handle leaves the caller's box unchanged.
    if (!area)
        return;
    const BBox_t& b = area->m_Box;
    box.m_vMin.Set(float(b.m_iMinX), float(b.m_iMinY), float(b.m_iMinZ));
    box.m_vMax.Set(float(b.m_iMaxX), float(b.m_iMaxY), float(b.m_iMaxZ));
}

int QelVisibilityArea_cl::GetNumNeighborAreas() const
{
    const VisibilityAreaRecord* area = Record(m_iAreaID);
    return area ? int(area->m_iPortalCount) : 0;
}

// Since area numbers start at 1, 0 can serve as the answer for a bad handle, a portal position out
// of range or a portal that leads nowhere.
int QelVisibilityArea_cl::GetNeighborAreaID(int portal) const
{
    const VisibilityAreaRecord* area = Record(m_iAreaID);
    if (!area || portal < 0 || portal >= int(area->m_iPortalCount) || !VisAreaPortals)
        return 0;
    // The caller's portal position counts from 0, while the table index counts from 1: a first
    // portal of 7 and position 2 give index 9.
    const uint32_t index = uint32_t(area->m_iFirstPortal) + uint32_t(portal);
    if (index < 1 || index > VisAreaPortalCounter)
        return 0;
    const VisibilityPortalRecord& record = VisAreaPortals[index];
    VASSERT_TEXT(area == &VisAreas[record.m_iSourceArea], "m_pCoreArea == &VisAreas[pPortal->source]");
    // A portal without a target (or an antiportal in the range) leads nowhere: 0.
    const bool hasTarget = record.m_iTargetArea >= 1 && record.m_iTargetArea <= VisAreaCounter;
    VASSERT_TEXT(hasTarget, "pPortal->target>0");
    return hasTarget ? int(record.m_iTargetArea) : 0;
}

int QelVisibilityArea_cl::IsVisible(const QelRenderContext_cl* context) const
{
    if (!Record(m_iAreaID))
        return 0;
    // Without a context the current one is asked; if there is none either, the area counts as not
    // visible.
    if (!context)
        context = QelRenderContext_cl::GetCurrentContext();
    return context ? int(context->GetAreaVisible(int(m_iAreaID))) : 0;
}

float QelVisibilityArea_cl::GetLastTimeVisible() const
{
    const VisibilityAreaRecord* area = Record(m_iAreaID);
    // An invalid handle gives 0, the same as an area whose recorded time is 0; IsValid tells them
    // apart.
    return area ? area->m_fLastTimeVisible : 0.0f;
}

// Lists the area's flat references first and then the primitives in its split tree. With a null
// out it only counts, so a caller can size the buffer with a first call.
int QelVisibilityArea_cl::GetAssignedPrimitives(int* out, int max) const
{
    const VisibilityAreaRecord* area = Record(m_iAreaID);
    if (!area || !AreaPrimitiveRefs)
        return 0;
    // A negative max lifts the limit, so out must then have room for everything counted.
    if (max < 0)
        max = INT_MAX;
    const int flat = area->m_iPrimRefCount < uint32_t(INT_MAX) ? int(area->m_iPrimRefCount) : INT_MAX;
    const int copied = flat < max ? flat : max;
    if (out)
        for (int i = 0; i < copied; ++i)
            out[i] = int(AreaPrimitiveRefs[area->m_iFirstPrimRef + uint32_t(i)]);
    int remaining = max - copied;
    // The tree is consulted only if there is room left and split trees are switched on; otherwise
    // the flat list is the whole answer.
    if (remaining < 1 || !g_VisAreaSplitConfig.m_bSplitTrees || !area->m_pSplitTree)
        return copied;
    const int inTree =
        CollectSplitTreePrimitives(area->m_pSplitTree, out ? out + copied : nullptr, remaining);
    // Counting goes by whole nodes: the total is clamped to max.
    const long long total = (long long)copied + inTree;
    // With max 100, 98 flat references and a tree node of 8, the count comes to 106 and is
    // returned as 100. The sum is formed in a wider type so that it can't overflow.
    return total > max ? max : int(total);
}

int QelVisibilityArea_cl::GetAssignedEntities(QelBaseEntity_cl** out, int max) const
{
    const VisibilityAreaRecord* area = Record(m_iAreaID);
    if (!area)
        return 0;
    int n = area->m_iEntityCount;
    // A negative max means no limit. With a null out the count is still returned, limited by max.
    if (max >= 0 && n > max)
        n = max;
    if (out && n > 0 && ReferencedObjects)
        for (int k = 0; k < n; ++k)
        {
            const uint32_t slot = uint32_t(area->m_iEntityFirst) + uint32_t(k);
            // A reference slot beyond the table is written as null and still counted, so callers
            // must be ready for null entries among the n returned.
            out[k] = slot <= ReferencedObjectCounter
                         ? QelBaseEntity_cl::elementTable.Get(ReferencedObjects[slot])
                         : nullptr;
        }
    return n;
}
