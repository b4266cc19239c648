// The base library's box octree.
#include <kesto/kestomemory.hpp>
#include <kesto/vbboxoctree.hpp>

#include <cstdint>
#include <cstring>
#include <new>

namespace
{
// Ends a descent that does not separate anything: boxes of zero size at one point would all fall
// into the same octant at every level.
constexpr int kMaxDepth = 16;
}

VBBoxOctree::~VBBoxOctree()
{
    Free(m_pRoot);
    delete[] m_pElements;
}

void VBBoxOctree::Free(VBBoxOctreeNode* node)
{
    if (!node)
        return;
    for (VBBoxOctreeNode* child : node->m_pChildren)
        Free(child);
    delete[] node->m_pElements;
    delete node;
}

// The old tree is dropped first, so a refused call leaves the octree empty. The elements are
// copied; the caller's array is not needed afterwards.
bool VBBoxOctree::Build(const VBBoxOctreeElement* elements, int count, int leafSize)
{
    Free(m_pRoot);
    m_pRoot = nullptr;
    delete[] m_pElements;
    m_pElements = nullptr;
    m_iCount = 0;
    if (!elements || count <= 0 || leafSize < 1)
        return false;
    for (int i = 0; i < count; ++i)
        if (!elements[i].m_Box.IsValid())
            return false;
    m_pElements = new (std::nothrow) VBBoxOctreeElement[count];
    int* order = new (std::nothrow) int[count];
    m_pRoot = new (std::nothrow) VBBoxOctreeNode;
    if (!m_pElements || !order || !m_pRoot)
    {
        delete[] order;
        delete m_pRoot;
        m_pRoot = nullptr;
        delete[] m_pElements;
        m_pElements = nullptr;
        return false;
    }
    m_iCount = count;
    for (int i = 0; i < count; ++i)
    {
        m_pElements[i] = elements[i];
        order[i] = i;
        m_pRoot->m_Box.AddBox(elements[i].m_Box);
    }
    // Nodes copy the positions they keep, so the order array can go once the split is done.
    Split(m_pRoot, order, count, leafSize, 0);
    delete[] order;
    return true;
}

// The array holds positions in m_pElements, not m_iIndex values. It is only read here, since it
// may be a slice of the parent's scratch array.
void VBBoxOctree::Split(VBBoxOctreeNode* node, int* elements, int count, int leafSize, int depth)
{
    // An element goes to the octant that holds its whole box; one that straddles a split plane
    // stays with the node.
    int octantCount[8] = {};
    float centre[3];
    for (int a = 0; a < 3; ++a)
        centre[a] = 0.5f * (node->m_Box.m_fMin[a] + node->m_Box.m_fMax[a]);
    // Bit a is set when the box lies on the upper side of axis a. With the centre at (5, 5, 5), a
    // box spanning 6..8, 1..5 and 5..9 gives 1 + 4 = 5. A box that only touches the plane from
    // below counts as lower.
    auto octant = [&](const VBBoxf& box) -> int
    {
        int o = 0;
        for (int a = 0; a < 3; ++a)
        {
            if (box.m_fMin[a] >= centre[a])
                o |= 1 << a;
            else if (box.m_fMax[a] > centre[a])
                return -1;
        }
        return o;
    };
    int kept = 0;
    if (count > leafSize && depth < kMaxDepth)
    {
        for (int i = 0; i < count; ++i)
        {
            const int o = octant(m_pElements[elements[i]].m_Box);
            if (o < 0)
                ++kept;
            else
                ++octantCount[o];
        }
    }
    // Nothing would move down: this node is a leaf.
    if (count <= leafSize || depth >= kMaxDepth || kept == count)
    {
        node->m_pElements = new (std::nothrow) int[count > 0 ? count : 1];
        if (node->m_pElements)
        {
            std::memcpy(node->m_pElements, elements, sizeof(int) * size_t(count));
            node->m_iElementCount = count;
        }
        return;
    }
    int* scratch = new (std::nothrow) int[count];
    if (!scratch)
        return;
    int start[8];
    int fill[8];
    // Kept elements go to the front of scratch, followed by one run per octant. With 2 kept, 3 in
    // octant 0 and 1 in octant 3, the runs start at 2 and 5.
    int next = kept;
    for (int o = 0; o < 8; ++o)
    {
        start[o] = next;
        fill[o] = next;
        next += octantCount[o];
    }
    int keptFill = 0;
    for (int i = 0; i < count; ++i)
    {
        const int o = octant(m_pElements[elements[i]].m_Box);
        if (o < 0)
            scratch[keptFill++] = elements[i];
        else
            scratch[fill[o]++] = elements[i];
    }
    if (kept > 0)
    {
        node->m_pElements = new (std::nothrow) int[kept];
        if (node->m_pElements)
        {
            std::memcpy(node->m_pElements, scratch, sizeof(int) * size_t(kept));
            node->m_iElementCount = kept;
        }
    }
    for (int o = 0; o < 8; ++o)
    {
        if (octantCount[o] == 0)
            continue;
        VBBoxOctreeNode* child = new (std::nothrow) VBBoxOctreeNode;
        if (!child)
            continue;
        // The child's box is fitted to its elements rather than being an eighth of the parent's,
        // so queries can reject it earlier and its centre follows the contents.
        for (int i = 0; i < octantCount[o]; ++i)
            child->m_Box.AddBox(m_pElements[scratch[start[o] + i]].m_Box);
        node->m_pChildren[o] = child;
        // The child works on its slice of scratch, which must therefore stay allocated until the
        // loop ends.
        Split(child, scratch + start[o], octantCount[o], leafSize, depth + 1);
    }
    delete[] scratch;
}

// Appends to the result without clearing it. No element is reported twice by one query, because a
// position is stored in at most one node.
void VBBoxOctree::GetRelevantElements(const VBBoxf& query, VPList& result) const
{
    if (m_pRoot)
        Collect(m_pRoot, query, result);
}

void VBBoxOctree::Collect(const VBBoxOctreeNode* node, const VBBoxf& query, VPList& result) const
{
    // A node's box encloses everything below it, so a miss here rules out the whole subtree.
    if (!node->m_Box.Overlaps(query))
        return;
    for (int i = 0; i < node->m_iElementCount; ++i)
    {
        const VBBoxOctreeElement& element = m_pElements[node->m_pElements[i]];
        // The list receives the element's m_iIndex converted to a pointer value, not an address to
        // follow.
        if (element.m_Box.Overlaps(query))
            result.Append(reinterpret_cast<void*>(intptr_t(element.m_iIndex)));
    }
    for (const VBBoxOctreeNode* child : node->m_pChildren)
        if (child)
            Collect(child, query, result);
}
