// Serves the world load's end: visibility areas.
// Visibility areas at the end of a world load: the area primitive references of the VISAREA
// records, the default area of a world without areas, and the steps that prepare the area search and
// the light assignment.
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <services/qelcoreloadprogress.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorevisibility.hpp>
#include <world/qelcoreworldfile.hpp>

#include <kesto/kestomemory.hpp>

#include <cmath>
#include <cstring>

// Flattens the loaded per-area lists into one array in which each area owns a consecutive range,
// and derives each primitive's single owning area from the same pass. The temporary load lists are
// used up by this, so it runs once per load, after the area records and primitives are in place.
void BuildAreaPrimitiveReferences()
{
    WorldLoadState_t& load = g_WorldLoad;
    KestoDealloc_dbg(AreaPrimitiveRefs);
    AreaPrimitiveRefs = nullptr;
    const uint32_t total = load.m_iAreaPrimitiveCount;
    AreaPrimitiveRefCounter = 0;
    if (total > 0 && VisAreas)
    {
        // References are 1-based, so one extra element covers the unused index 0. The total counts
        // dropped entries as well, so the array can be larger than what is finally kept.
        const size_t bytes = sizeof(uint32_t) * (size_t(total) + 1);
        AreaPrimitiveRefs = static_cast<uint32_t*>(KestoAlloc_dbg(bytes, __FILE__, __LINE__));
        if (!AreaPrimitiveRefs)
        {
            load.m_bFailed = true;
            Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "referenced poly array", int(bytes));
            return;
        }
        std::memset(AreaPrimitiveRefs, 0, bytes);
        // PrimVisArea is 0 from the load; 0xFFFF marks a primitive that a second area lists.
        constexpr uint16_t kSeveral = 0xFFFF;
        for (uint32_t area = 1; area <= VisAreaCounter; ++area)
        {
            const AreaPrimitiveList_t list = load.m_AreaPrimitiveLists.Get(area);
            VisibilityAreaRecord& record = VisAreas[area];
            // Areas are filled in ascending order without gaps: if area 1 keeps 3 primitives and
            // area 2 keeps 2, their ranges start at 1 and 4. BuildAreaSplitTrees relies on this
            // order when it compacts the ranges in place.
            record.m_iFirstPrimRef = AreaPrimitiveRefCounter + 1;
            uint32_t kept = 0, dropped = 0, firstDropped = 0;
            for (uint32_t i = 0; i < list.m_iCount; ++i)
            {
                const uint32_t prim = load.m_AreaPrimitives.Get(list.m_iFirst + i);
                if (prim < 1 || prim > NumOfWorldPolys)
                {
                    // Only the first bad number is remembered, so a damaged record produces one
                    // warning with a count instead of one per entry.
                    if (dropped++ == 0)
                        firstDropped = prim;
                    continue;
                }
                AreaPrimitiveRefs[++AreaPrimitiveRefCounter] = prim;
                ++kept;
                // A primitive listed by areas 2 and 5 goes from 0 to 2 and then to the marker, and
                // a later area leaves the marker in place. The same area listing it twice changes
                // nothing.
                if (PrimVisArea[prim] == 0)
                    PrimVisArea[prim] = uint16_t(area);
                else if (PrimVisArea[prim] != area)
                    PrimVisArea[prim] = kSeveral;
            }
            record.m_iPrimRefCount = kept;
            if (dropped)
                Quelta::Error.Warning("%s, line %i: VISAREA record lists %u primitive number(s) outside the "
                                      "primitives 1 to %u (the first: %u); they are dropped",
                                      load.m_szFileName, list.m_iLine, dropped, NumOfWorldPolys,
                                      firstDropped);
        }
        // The marker must not outlive this function. Shared primitives end with 0, the same value
        // as primitives that no area lists.
        for (uint32_t prim = 1; prim <= NumOfWorldPolys; ++prim)
            if (PrimVisArea[prim] == kSeveral)
                PrimVisArea[prim] = 0;
    }
    load.m_AreaPrimitives.Reset();
    load.m_AreaPrimitiveLists.Reset();
    load.m_iAreaPrimitiveCount = 0;
}

// Builds a single area that holds every primitive, in dependency order: the record and its planes,
// the octree that refers to it, the primitive references, and last the light assignment and split
// trees. Existing area, plane, portal and octree counters are overwritten.
void CreateDefaultVisArea()
{
    BBox_t box = {-32000000, -32000000, -32000000, 32000000, 32000000, 32000000};
    if (NumOfWorldPolys > 0)
    {
        // Starting from the empty box makes the result the exact union of the primitive boxes. The
        // large fixed box above remains only when the world has no primitives.
        box = {WORLD_BOX_EMPTY_MIN, WORLD_BOX_EMPTY_MIN, WORLD_BOX_EMPTY_MIN,
               WORLD_BOX_EMPTY_MAX, WORLD_BOX_EMPTY_MAX, WORLD_BOX_EMPTY_MAX};
        for (uint32_t i = 1; i <= NumOfWorldPolys; ++i)
            box.Expand(PrimBox[i]);
    }
    if (!VisAreas || GetVisAreaCapacity() < 1 || GetVisAreaPlaneCapacity() < 6)
    {
        Quelta::Error.FatalError("The world tables have no room for the default visibility area.");
        return;
    }
    VisAreaPlaneCounter = 6;
    VisAreaCounter = 1;
    VisAreaPortalCounter = 0;
    PortalVertexCounter = 0;
    OctreeNodeCounter = 0;
    VisibilityAreaRecord& area = VisAreas[1];
    area = VisibilityAreaRecord();
    area.m_iPlaneCount = 6;
    area.m_iFirstPlane = 1;
    area.m_iFirstPortal = 1;
    area.m_Box = box;
    const float distance = 3.2e7f;
    // The normals point inwards, so a point is inside while its signed distance is positive: x =
    // -3.2e7 gives 0 on the first plane. The planes enclose the large fixed cube even when the
    // area's box is tighter.
    VisAreaPlanes[1] = QelPlane_cl(1.0f, 0.0f, 0.0f, distance);
    VisAreaPlanes[2] = QelPlane_cl(-1.0f, 0.0f, 0.0f, distance);
    VisAreaPlanes[3] = QelPlane_cl(0.0f, 1.0f, 0.0f, distance);
    VisAreaPlanes[4] = QelPlane_cl(0.0f, -1.0f, 0.0f, distance);
    VisAreaPlanes[5] = QelPlane_cl(0.0f, 0.0f, 1.0f, distance);
    VisAreaPlanes[6] = QelPlane_cl(0.0f, 0.0f, -1.0f, distance);
    // The leaf assignment compares the octree's boxes with the area's box, so both the root and
    // the area record have to be complete by now.
    InitAreaOctree(box);
    AssignVisAreasToOctreeLeaves();

    // The table of a world without areas holds no reference yet, or none sized for all primitives.
    KestoDealloc_dbg(AreaPrimitiveRefs);
    AreaPrimitiveRefs = nullptr;
    {
        size_t bytes = sizeof(uint32_t) * (size_t(NumOfWorldPolys) + 1);
        AreaPrimitiveRefs = static_cast<uint32_t*>(KestoAlloc_dbg(bytes, __FILE__, __LINE__));
        if (!AreaPrimitiveRefs)
        {
            Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "referenced poly array", int(bytes));
            return;
        }
        std::memset(AreaPrimitiveRefs, 0, bytes);
        AreaPrimitiveRefCounter = 0;
    }
    // The area lists each primitive once, with reference i naming primitive i, so the range covers
    // the whole array from 1 to NumOfWorldPolys.
    area.m_iFirstPrimRef = 1;
    area.m_iPrimRefCount = NumOfWorldPolys;
    for (uint32_t i = 1; i <= NumOfWorldPolys; ++i)
    {
        AreaPrimitiveRefs[i] = i;
        PrimVisArea[i] = 1;
    }
    AreaPrimitiveRefCounter = NumOfWorldPolys;

    AssignStaticLightsToVisAreas();
    // Has to follow the reference fill, because the trees are built from those ranges. With
    // splitting switched on it also shortens the area's range to its dynamic primitives.
    BuildAreaSplitTrees();
}

// ---------------------------------------------------------------------------------------------
// Area octree

AreaOctreeNode g_AreaOctree[AREA_OCTREE_MAX_NODES];
VisAreaSplitConfig_t g_VisAreaSplitConfig = {1, 384, 256};

namespace
{
// Query state shared by every octree query.
BBox_t s_QueryBox;
// Element 0 of the result list is the number of hits and the area ids follow from element 1.
uint16_t* s_pQueryList = nullptr;
// Incremented for each query and copied into every area examined, which spares clearing a visited
// flag on all areas beforehand.
uint32_t s_iQueryStamp = 0;

bool BoxesOverlap(const BBox_t& a, const BBox_t& b)
{
    return a.Overlaps(b) != 0;
}

BBox_t NodeBox(const AreaSplitTreeNode& node)
{
    return {node.m_iMin[0], node.m_iMin[1], node.m_iMin[2], node.m_iMax[0], node.m_iMax[1], node.m_iMax[2]};
}

// True when the inner box lies strictly inside the outer one on every axis.
bool IsStrictlyInside(const BBox_t& inner, const BBox_t& outer)
{
    // A shared face already counts as not inside. The split trees depend on this to keep
    // primitives that touch a cut in the parent node.
    return inner.m_iMinX > outer.m_iMinX && inner.m_iMinY > outer.m_iMinY && inner.m_iMinZ > outer.m_iMinZ &&
           inner.m_iMaxX < outer.m_iMaxX && inner.m_iMaxY < outer.m_iMaxY && inner.m_iMaxZ < outer.m_iMaxZ;
}

// The result is positive on the side the normal points to, which is the interior for an area's
// planes. It is a true distance only for a normal of unit length.
float PlaneDistance(const QelPlane_cl& plane, float x, float y, float z)
{
    return plane.nx * x + plane.ny * y + plane.nz * z + plane.d;
}

// Each bit of i picks the maximum on one axis: i = 5 (binary 101) is maximum x, minimum y, maximum
// z.
void BoxCorners(const BBox_t& box, float corners[8][3])
{
    for (int i = 0; i < 8; ++i)
    {
        corners[i][0] = float((i & 1) ? box.m_iMaxX : box.m_iMinX);
        corners[i][1] = float((i & 2) ? box.m_iMaxY : box.m_iMinY);
        corners[i][2] = float((i & 4) ? box.m_iMaxZ : box.m_iMinZ);
    }
}

const QelPlane_cl& AreaPlane(const VisibilityAreaRecord& area, int i)
{
    return VisAreaPlanes[area.m_iFirstPlane + i];
}
} // namespace

// Resets the tree to one leaf covering the world. The root is node 1 because index 0 means no
// node, both in child links and in QueryAreaOctree.
void InitAreaOctree(const BBox_t& worldBox)
{
    // A new world warns afresh.
    g_bLightReachDepthWarned = false;
    g_bAntiportalLimitWarned = false;
    std::memset(g_AreaOctree, 0, sizeof(g_AreaOctree));
    OctreeNodeCounter = 1;
    AreaOctreeNode& root = g_AreaOctree[1];
    root.m_Box = worldBox;
    root.m_iLeaf = 1;
}

// Gives each leaf a consecutive range of the areas whose boxes overlap it. An area that spans
// several leaves is listed in each of them, so queries have to filter repeats.
void AssignVisAreasToOctreeLeaves()
{
    if (!OctreeLeafAreaRefs || !VisAreas)
        return;
    // Room for two references per area of the world file, at least one area; never beyond the table.
    uint64_t fileAreas = WorldTableCounts[WTC_VISAREAS];
    if (fileAreas == WORLD_COUNT_MISSING || fileAreas < 1)
        fileAreas = 1;
    // A file with 10 areas allows 20 references, and a missing count allows 2. With capacity for
    // only 8 areas the limit drops from 20 to 16.
    uint64_t limit = 2 * fileAreas;
    if (limit > 2 * uint64_t(GetVisAreaCapacity()))
        limit = 2 * uint64_t(GetVisAreaCapacity());
    uint32_t count = 0;
    for (uint32_t n = 1; n <= OctreeNodeCounter && n < AREA_OCTREE_MAX_NODES; ++n)
    {
        AreaOctreeNode& node = g_AreaOctree[n];
        if (node.m_iLeaf != 1)
            continue;
        node.m_iFirstArea = uint16_t(count + 1);
        node.m_iAreaCount = 0;
        for (uint32_t area = 1; area <= VisAreaCounter; ++area)
        {
            if (!BoxesOverlap(VisAreas[area].m_Box, node.m_Box))
                continue;
            // Checked before the write, so the reference that would exceed the limit is never
            // stored. The leaves after this point are then left unassigned.
            if (count + 1 > limit)
            {
                Quelta::Error.FatalError("Too many Vis Areas referenced!");
                return;
            }
            OctreeLeafAreaRefs[++count] = uint16_t(area);
            ++node.m_iAreaCount;
        }
    }
}

// Rejects the box only if the bounding boxes miss each other or one plane has all eight corners
// outside. A box diagonally beyond an edge of the area can therefore still be reported as
// touching.
bool DoesBoxTouchVisArea(const BBox_t& box, const VisibilityAreaRecord& area)
{
    if (!BoxesOverlap(box, area.m_Box))
        return false;
    float corners[8][3];
    BoxCorners(box, corners);
    for (int p = 0; p < area.m_iPlaneCount; ++p)
    {
        const QelPlane_cl& plane = AreaPlane(area, p);
        bool allOutside = true;
        for (const float* c : corners)
            if (PlaneDistance(plane, c[0], c[1], c[2]) > -1.0f)
            {
                allOutside = false;
                break;
            }
        if (allOutside)
            return false;
    }
    return true;
}

void QueryAreaOctree(uint32_t nodeIndex)
{
    if (nodeIndex == 0 || nodeIndex >= AREA_OCTREE_MAX_NODES)
        return;
    const AreaOctreeNode& node = g_AreaOctree[nodeIndex];
    if (node.m_iLeaf != 1)
    {
        // Child boxes are tested before descending, so subtrees away from the query cost one
        // comparison. Links of 0 or below are empty.
        for (int16_t child : node.m_iChildren)
            if (child > 0 && child < int(AREA_OCTREE_MAX_NODES) &&
                BoxesOverlap(g_AreaOctree[child].m_Box, s_QueryBox))
                QueryAreaOctree(uint32_t(child));
        return;
    }
    if (!BoxesOverlap(node.m_Box, s_QueryBox))
        return;
    for (uint32_t i = 0; i < node.m_iAreaCount; ++i)
    {
        const uint16_t areaId = OctreeLeafAreaRefs[node.m_iFirstArea + i];
        VisibilityAreaRecord& area = VisAreas[areaId];
        if (area.m_iQueryStamp == s_iQueryStamp)
            continue;
        // Stamped before the exact test, so an area that fails in one leaf is not tested again
        // when another leaf lists it.
        area.m_iQueryStamp = s_iQueryStamp;
        // The counter is raised first and then used as the index, so the first hit goes to element
        // 1.
        if (DoesBoxTouchVisArea(s_QueryBox, area))
            s_pQueryList[++s_pQueryList[0]] = areaId;
    }
}

// Fills the caller's list, which needs room for the count plus one entry per area that can match.
// The box and list pointer live in shared state for the recursion, so one query has to finish
// before the next begins.
void FindVisAreasInBox(const BBox_t& box, uint16_t* list)
{
    s_QueryBox = box;
    s_pQueryList = list;
    // Set before the table checks so that callers read an empty result when no areas or octree
    // exist.
    list[0] = 0;
    ++s_iQueryStamp;
    if (!VisAreas || !OctreeLeafAreaRefs || OctreeNodeCounter == 0)
        return;
    QueryAreaOctree(1);
}

// Searches with the sphere's bounding box, so the list may include areas beyond the radius: for
// radius 10 at the origin, the point (9, 9, 9) lies in the box although it is about 15.6 away.
void FindVisAreasInSphere(float x, float y, float z, float radius, uint16_t* list)
{
    const BBox_t box = {int32_t(x - radius), int32_t(y - radius), int32_t(z - radius),
                        int32_t(x + radius), int32_t(y + radius), int32_t(z + radius)};
    FindVisAreasInBox(box, list);
}

// ---------------------------------------------------------------------------------------------
// Split trees

namespace
{
AreaSplitTreeNode* NewSplitTreeNode(AreaSplitTreeNode* parent, const BBox_t& box)
{
    auto* node =
        static_cast<AreaSplitTreeNode*>(KestoAlloc_dbg(sizeof(AreaSplitTreeNode), __FILE__, __LINE__));
    if (!node)
    {
        Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "area split computation",
                                 int(sizeof(AreaSplitTreeNode)));
        return nullptr;
    }
    // Zeroing leaves the children and primitive array null and the count 0, so a node can be freed
    // at whatever stage its construction stops.
    std::memset(node, 0, sizeof(*node));
    node->m_pParent = parent;
    node->m_iMin[0] = box.m_iMinX;
    node->m_iMin[1] = box.m_iMinY;
    node->m_iMin[2] = box.m_iMinZ;
    node->m_iMax[0] = box.m_iMaxX;
    node->m_iMax[1] = box.m_iMaxY;
    node->m_iMax[2] = box.m_iMaxZ;
    return node;
}

uint32_t PrimitiveVertexCount(uint32_t prim)
{
    return VertexRefs[PrimFirstVertexRef[prim]];
}

// False after a fatal error (the tree built so far stays consistent and is freed with the others).
bool BuildAreaSplitTreeNode(const VisibilityAreaRecord& area, AreaSplitTreeNode* node)
{
    const BBox_t box = NodeBox(*node);
    const uint32_t first = area.m_iFirstPrimRef, count = area.m_iPrimRefCount;
    uint64_t vertexSum = 0;
    // Primitives already placed in an ancestor are skipped, so the sum shrinks on the way down.
    // Dynamic primitives still count here although the tree never stores them.
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t prim = AreaPrimitiveRefs[first + i];
        if (PrimVisStamp[prim] == 0 && BoxesOverlap(PrimBox[prim], box))
            vertexSum += PrimitiveVertexCount(prim);
    }
    const int64_t extent[3] = {int64_t(node->m_iMax[0]) - node->m_iMin[0],
                               int64_t(node->m_iMax[1]) - node->m_iMin[1],
                               int64_t(node->m_iMax[2]) - node->m_iMin[2]};
    const int64_t sizeLimit = g_VisAreaSplitConfig.m_iNodeSizeLimit;
    const bool longEnough = extent[0] > sizeLimit || extent[1] > sizeLimit || extent[2] > sizeLimit;
    // A split needs both conditions: with a vertex unit of 100, a sum of 300 stays whole and 301
    // splits, provided one side exceeds the size limit. Since each split halves a side, the limit
    // also ends the recursion.
    if (vertexSum > 3 * uint64_t(int64_t(g_VisAreaSplitConfig.m_iVertexUnit)) && longEnough)
    {
        // The longest side is cut and ties go to the earlier axis: extents 10, 10, 5 choose x and
        // 5, 10, 10 choose y.
        int axis = 0;
        if (extent[1] > extent[0])
            axis = 1;
        if (extent[2] > extent[0] && extent[2] > extent[1])
            axis = 2;
        // The sum is formed in 64 bits because two large coordinates could overflow 32. Limits of
        // -100 and 301 give 201 >> 1 = 100, and both halves share that coordinate as a face.
        const int32_t cut = int32_t((int64_t(node->m_iMin[axis]) + node->m_iMax[axis]) >> 1);
        BBox_t left = box, right = box;
        left.Max(axis) = cut;
        right.Min(axis) = cut;
        node->m_pLeft = NewSplitTreeNode(node, left);
        if (!node->m_pLeft)
            return false;
        node->m_pRight = NewSplitTreeNode(node, right);
        if (!node->m_pRight)
            return false;
    }
    if (count > 0)
    {
        const BBox_t leftBox = node->m_pLeft ? NodeBox(*node->m_pLeft) : box;
        const BBox_t rightBox = node->m_pRight ? NodeBox(*node->m_pRight) : box;
        // Two rounds: count, then fill the array. A primitive the area lists twice is counted twice but
        // placed once, so the count is the number the second round wrote.
        uint32_t taken = 0;
        for (int round = 0; round < 2; ++round)
        {
            uint32_t n = 0;
            for (uint32_t i = 0; i < count; ++i)
            {
                const uint32_t prim = AreaPrimitiveRefs[first + i];
                if (PrimVisStamp[prim] != 0 || PrimDynamic[prim] || !BoxesOverlap(PrimBox[prim], box))
                    continue;
                // A primitive strictly inside one half is left for that child; the rest stay here.
                // With a cut at x = 100, one spanning 100 to 150 touches the shared face and
                // stays. A node without children keeps everything that overlaps it.
                if (node->m_pLeft &&
                    (IsStrictlyInside(PrimBox[prim], leftBox) || IsStrictlyInside(PrimBox[prim], rightBox)))
                    continue;
                if (round == 1)
                {
                    // The stamp excludes the primitive from the rest of this round and from both
                    // child nodes, so it is placed only once per area.
                    PrimVisStamp[prim] = 1;
                    node->m_piPrims[n] = prim;
                }
                ++n;
            }
            if (round == 1)
                taken = n;
            if (round == 0)
            {
                taken = n;
                if (taken == 0)
                    break;
                const size_t bytes = sizeof(uint32_t) * taken;
                node->m_piPrims = static_cast<uint32_t*>(KestoAlloc_dbg(bytes, __FILE__, __LINE__));
                if (!node->m_piPrims)
                {
                    Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "area split computation", int(bytes));
                    return false;
                }
            }
        }
        node->m_iPrimCount = taken;
    }
    // The children come after this node's own placement because they skip what it has stamped.
    if (node->m_pLeft && !BuildAreaSplitTreeNode(area, node->m_pLeft))
        return false;
    if (node->m_pRight && !BuildAreaSplitTreeNode(area, node->m_pRight))
        return false;
    return true;
}

void FreeSplitTreeNode(AreaSplitTreeNode* node)
{
    if (!node)
        return;
    // The children go first because their pointers are read from the node that is released last.
    FreeSplitTreeNode(node->m_pLeft);
    FreeSplitTreeNode(node->m_pRight);
    KestoDealloc_dbg(node->m_piPrims);
    KestoDealloc_dbg(node);
}
} // namespace

// Moves each area's static primitives into its tree and then packs the dynamic ones into shortened
// ranges. The full lists are gone afterwards, so building the trees again requires the references
// to be rebuilt first.
void BuildAreaSplitTrees()
{
    if (!g_VisAreaSplitConfig.m_bSplitTrees || !VisAreas)
        return;
    for (uint32_t a = 1; a <= VisAreaCounter; ++a)
    {
        VisibilityAreaRecord& area = VisAreas[a];
        // The stamps are cleared per area, so a primitive listed by two areas is placed in the
        // trees of both.
        for (uint32_t i = 0; i < area.m_iPrimRefCount; ++i)
            PrimVisStamp[AreaPrimitiveRefs[area.m_iFirstPrimRef + i]] = 0;
        FreeSplitTreeNode(area.m_pSplitTree);
        area.m_pSplitTree = NewSplitTreeNode(nullptr, area.m_Box);
        if (!area.m_pSplitTree || !BuildAreaSplitTreeNode(area, area.m_pSplitTree))
            return;
    }
    // Each flat range keeps only the primitives whose geometry may change; the tree holds the rest.
    uint32_t write = 0;
    for (uint32_t a = 1; a <= VisAreaCounter; ++a)
    {
        VisibilityAreaRecord& area = VisAreas[a];
        const uint32_t first = write + 1;
        uint32_t kept = 0;
        for (uint32_t i = 0; i < area.m_iPrimRefCount; ++i)
        {
            const uint32_t read = area.m_iFirstPrimRef + i;
            const uint32_t prim = AreaPrimitiveRefs[read];
            if (!PrimDynamic[prim])
                continue;
            // Packing in place works only while the write position has not passed the read
            // position; equality just rewrites the same element. With ranges 1-4 and 5-7 and
            // dynamic entries at 3, 5 and 6, area 1 ends with slot 1 and area 2 with slots 2-3.
            if (write + 1 > read)
            {
                Quelta::Error.FatalError("Polygon to VisAreas reassignment inconsistency");
                return;
            }
            AreaPrimitiveRefs[++write] = prim;
            ++kept;
        }
        area.m_iFirstPrimRef = first;
        area.m_iPrimRefCount = kept;
    }
    // The placed markers share the stamp that the camera pass compares with its scene number.
    for (uint32_t prim = 1; prim <= NumOfWorldPolys; ++prim)
        PrimVisStamp[prim] = 0;
}

void FreeAreaSplitTrees()
{
    // Trees exist only where they were built, so they are freed whatever the switch says now.
    if (!VisAreas)
        return;
    // Walks the whole table including record 0, not just the areas in use, so a tree is also
    // released if the area counter has since become smaller.
    for (uint32_t a = 0; a <= GetVisAreaCapacity(); ++a)
    {
        FreeSplitTreeNode(VisAreas[a].m_pSplitTree);
        // Cleared because BuildAreaSplitTrees frees whatever tree the record still points to
        // before making a new one.
        VisAreas[a].m_pSplitTree = nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Containment tests

bool IsSphereInsideVisArea(const QelVector_cl& centre, float radius, const VisibilityAreaRecord& area)
{
    const BBox_t box = {int32_t(std::lround(centre.x - radius)), int32_t(std::lround(centre.y - radius)),
                        int32_t(std::lround(centre.z - radius)), int32_t(std::lround(centre.x + radius)),
                        int32_t(std::lround(centre.y + radius)), int32_t(std::lround(centre.z + radius))};
    if (!IsStrictlyInside(box, area.m_Box))
        return false;
    // The centre has to be at least the radius away from every plane: at radius 10, a distance of
    // 10 passes and 9.9 fails.
    for (int p = 0; p < area.m_iPlaneCount; ++p)
        if (PlaneDistance(AreaPlane(area, p), centre.x, centre.y, centre.z) < radius)
            return false;
    return true;
}

// The planes bound a convex space, so testing the eight corners settles the whole box. A corner
// exactly on a plane still counts as inside, but one on the area's bounding box does not.
bool IsBoxInsideVisArea(const BBox_t& box, const VisibilityAreaRecord& area)
{
    if (!IsStrictlyInside(box, area.m_Box))
        return false;
    float corners[8][3];
    BoxCorners(box, corners);
    for (int p = 0; p < area.m_iPlaneCount; ++p)
        for (const float* c : corners)
            if (PlaneDistance(AreaPlane(area, p), c[0], c[1], c[2]) < 0.0f)
                return false;
    return true;
}

// Tests the real vertices instead of the box corners, so a slanted primitive can pass where its
// box would stick out through a plane.
bool IsPrimitiveInsideVisArea(uint32_t prim, const VisibilityAreaRecord& area)
{
    if (!IsStrictlyInside(PrimBox[prim], area.m_Box))
        return false;
    const uint32_t ref = PrimFirstVertexRef[prim];
    for (int p = 0; p < area.m_iPlaneCount; ++p)
        for (uint32_t v = 1; v <= VertexRefs[ref]; ++v)
        {
            const VVertex3f& pos = VertexPos[VertexRefs[ref + v]];
            if (PlaneDistance(AreaPlane(area, p), pos.x, pos.y, pos.z) < 0.0f)
                return false;
        }
    return true;
}

// This is not the opposite of IsPrimitiveInsideVisArea: a primitive crossing the boundary is
// neither inside nor outside. False can also mean that no single plane separates it from the area.
bool IsPrimitiveOutsideVisArea(uint32_t prim, const VisibilityAreaRecord& area)
{
    if (!BoxesOverlap(PrimBox[prim], area.m_Box))
        return true;
    const uint32_t ref = PrimFirstVertexRef[prim];
    for (int p = 0; p < area.m_iPlaneCount; ++p)
    {
        bool allOutside = true;
        for (uint32_t v = 1; v <= VertexRefs[ref] && allOutside; ++v)
        {
            const VVertex3f& pos = VertexPos[VertexRefs[ref + v]];
            // A vertex on the plane counts as outside here, so a primitive that merely lies
            // against the boundary from without is reported as outside. The loop stops at the
            // first vertex in front of the plane.
            allOutside = PlaneDistance(AreaPlane(area, p), pos.x, pos.y, pos.z) <= 0.0f;
        }
        if (allOutside)
            return true;
    }
    return false;
}
