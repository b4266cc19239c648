// VBBoxf and VBBoxOctree: a float box, and an octree over elements that each carry an index and a
// box. The octree is built once over an element array and answers which elements' boxes overlap a
// query box.
#pragma once

#include "kestobase.hpp"
#include "vplist.hpp"

struct VBBoxf
{
    float m_fMin[3] = {3.4028235e38f, 3.4028235e38f, 3.4028235e38f};
    float m_fMax[3] = {-3.4028235e38f, -3.4028235e38f, -3.4028235e38f};

    // Empty: the next point added becomes the box.
    void Reset()
    {
        for (int a = 0; a < 3; ++a)
        {
            m_fMin[a] = 3.4028235e38f;
            m_fMax[a] = -3.4028235e38f;
        }
    }
    bool IsValid() const
    {
        return m_fMin[0] <= m_fMax[0] && m_fMin[1] <= m_fMax[1] && m_fMin[2] <= m_fMax[2];
    }
    void AddPoint(float x, float y, float z)
    {
        const float p[3] = {x, y, z};
        for (int a = 0; a < 3; ++a)
        {
            if (p[a] < m_fMin[a])
                m_fMin[a] = p[a];
            if (p[a] > m_fMax[a])
                m_fMax[a] = p[a];
        }
    }
    void AddBox(const VBBoxf& box)
    {
        if (!box.IsValid())
            return;
        AddPoint(box.m_fMin[0], box.m_fMin[1], box.m_fMin[2]);
        AddPoint(box.m_fMax[0], box.m_fMax[1], box.m_fMax[2]);
    }
    // 1 when the point lies inside or on the box.
    int PointInBox(float x, float y, float z) const
    {
        return (x >= m_fMin[0] && x <= m_fMax[0] && y >= m_fMin[1] && y <= m_fMax[1] && z >= m_fMin[2] &&
                z <= m_fMax[2])
                   ? 1
                   : 0;
    }
    // Touching counts as overlapping.
    bool Overlaps(const VBBoxf& other) const
    {
        for (int a = 0; a < 3; ++a)
            if (other.m_fMax[a] < m_fMin[a] || other.m_fMin[a] > m_fMax[a])
                return false;
        return true;
    }
};

// One element handed to Build: an integer chosen by the caller, then its box.
struct VBBoxOctreeElement
{
    int m_iIndex = 0;
    VBBoxf m_Box;
};

class VBBoxOctreeNode
{
public:
    const VBBoxf& GetBox() const { return m_Box; }
    // Child 0..7, null when absent.
    const VBBoxOctreeNode* GetChild(int i) const { return (i >= 0 && i < 8) ? m_pChildren[i] : nullptr; }
    int GetElementCount() const { return m_iElementCount; }

private:
    friend class VBBoxOctree;
    VBBoxf m_Box;
    VBBoxOctreeNode* m_pChildren[8] = {};
    // The elements this node keeps: those of a leaf, or those that straddle the children's split.
    int* m_pElements = nullptr;
    int m_iElementCount = 0;
};

class VBBoxOctree
{
public:
    VBBoxOctree() = default;
    ~VBBoxOctree();
    VBBoxOctree(const VBBoxOctree&) = delete;
    VBBoxOctree& operator=(const VBBoxOctree&) = delete;

    // Builds over a copy of the elements; a node with more than leafSize elements is split into
    // octants (at most 16 levels deep). False (and an empty tree) for no elements, a leaf size
    // below 1 or an element with an empty box.
    bool Build(const VBBoxOctreeElement* elements, int count, int leafSize);
    const VBBoxOctreeNode* GetRootNode() const { return m_pRoot; }
    // Appends to the list (as pointer-sized integers) the caller's index of every element whose box
    // overlaps the query box, each once.
    void GetRelevantElements(const VBBoxf& query, VPList& result) const;

private:
    void Free(VBBoxOctreeNode* node);
    void Split(VBBoxOctreeNode* node, int* elements, int count, int leafSize, int depth);
    void Collect(const VBBoxOctreeNode* node, const VBBoxf& query, VPList& result) const;

    VBBoxOctreeNode* m_pRoot = nullptr;
    VBBoxOctreeElement* m_pElements = nullptr;
    int m_iCount = 0;
};
