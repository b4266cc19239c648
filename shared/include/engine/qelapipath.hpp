// Paths: ordered lists of path nodes along which scene objects are moved. Between two neighbouring
// nodes the path is a straight line or a cubic Bezier curve. A point is found by the curve
// parameter (EvalPoint: each segment takes an equal share of 0..1) or by the distance along the
// path (EvalPointSmooth: 0..1 of the path's length).
//
// Nodes and paths are reference counted; a path holds one reference to each of its nodes, so nodes
// can be shared. Every path is listed in the path element table from construction to destruction
// (Quelta::Game.SearchPathA walks it).
#pragma once

#include <engine/qelapielementmanager.hpp>
#include <engine/qelapivector.hpp>

#include <kesto/dynarray.hpp>
#include <kesto/vcolorref.hpp>
#include <kesto/vrefcounter.hpp>
#include <kesto/vstring.hpp>

#include <cstdint>

class VArchive;

class QelPathNode_cl;
// The table is the library's own, defined once with its other static objects.
template <>
DynArray_cl<QelPathNode_cl*> QelElementManager_cl<QelPathNode_cl*>::elementTable;

// Every node is listed in the path-node element table from construction to destruction.
class QelPathNode_cl : public VRefCounter, public QelElementManager_cl<QelPathNode_cl*>
{
public:
    // The type of one end of a segment: a linear end uses the node position as its control point,
    // a Bezier end the node's control vertex of that side.
    enum PathNodeType_e : uint8_t
    {
        QEL_PATHNODETYPE_LINEAR = 0,
        QEL_PATHNODETYPE_BEZIER = 1
    };

    explicit QelPathNode_cl(const QelVector_cl& position = QelVector_cl(0.0f, 0.0f, 0.0f),
                            const QelVector_cl& controlIn = QelVector_cl(-8.0f, 0.0f, 0.0f),
                            const QelVector_cl& controlOut = QelVector_cl(-8.0f, 0.0f, 0.0f),
                            unsigned char type = 0);
    // Copies position, control vertices and type (not the reference count).
    QelPathNode_cl(const QelPathNode_cl& other);
    QelPathNode_cl& operator=(const QelPathNode_cl&) = delete;
    ~QelPathNode_cl() override;

    const QelVector_cl& GetPos() const { return m_vPosition; }
    void SetPos(const QelVector_cl& position) { m_vPosition = position; }
    void GetControlVertices(QelVector_cl& in, QelVector_cl& out) const
    {
        in = m_vControlVertices[0];
        out = m_vControlVertices[1];
    }
    void SetControlVertices(const QelVector_cl& in, const QelVector_cl& out)
    {
        m_vControlVertices[0] = in;
        m_vControlVertices[1] = out;
    }

    // Bits 0..3 the incoming type (the segment from the previous node ends here), bits 4..7 the
    // outgoing type (the segment to the next node starts here).
    unsigned char GetType() const { return m_iType; }
    PathNodeType_e GetTypeIn() const { return PathNodeType_e(m_iType & 0x0F); }
    PathNodeType_e GetTypeOut() const { return PathNodeType_e(m_iType >> 4); }
    void SetTypeIn(PathNodeType_e type) { m_iType = uint8_t((m_iType & 0xF0) + type); }
    void SetTypeOut(PathNodeType_e type) { m_iType = uint8_t((type << 4) + (m_iType & 0x0F)); }

    // Control vertex `which` (0 incoming, 1 outgoing) := 2 * position - the other one.
    void MakeControlVerticesColinear(int which);

    // Length of the segment from this node to `next`: the sum of 100 chords.
    float GetLen(const QelPathNode_cl& next) const;

    // "x/y/z, x/y/z, x/y/z, in/out": position, incoming and outgoing control vertex, the two types.
    VString ToString() const;

    // Position, incoming and outgoing control vertex (each the vector's archive form), type byte.
    void SerializeX(VArchive& archive);

private:
    friend class QelPath_cl;

    // The point at parameter t (0 at this node, 1 at `next`) of the segment to `next`. A straight
    // segment (both ends linear) leaves the derivative outputs untouched.
    void EvalPoint(const QelPathNode_cl& next, float t, QelVector_cl& point, QelVector_cl* firstDerivative,
                   QelVector_cl* secondDerivative) const;
    // The point at `distance` along the segment to `next`, whose length is `length` (GetLen(next)).
    void EvalPointSmooth(const QelPathNode_cl& next, float length, float distance, QelVector_cl& point,
                         QelVector_cl* firstDerivative, QelVector_cl* secondDerivative) const;

    QelVector_cl m_vPosition;
    QelVector_cl m_vControlVertices[2]; // 0 incoming, 1 outgoing
    uint8_t m_iType = 0;
};

// All four forms call SerializeX: the direction follows the archive, not the operator.
VArchive& operator<<(VArchive& archive, QelPathNode_cl& node);
VArchive& operator<<(VArchive& archive, QelPathNode_cl* node);
VArchive& operator>>(VArchive& archive, QelPathNode_cl& node);
VArchive& operator>>(VArchive& archive, QelPathNode_cl* node);

class QelPath_cl;
// The table is the library's own, defined once with its other static objects.
template <>
DynArray_cl<QelPath_cl*> QelElementManager_cl<QelPath_cl*>::elementTable;

class QelPath_cl : public VRefCounter, public QelElementManager_cl<QelPath_cl*>
{
public:
    // Room for initialSize nodes; closed only when `closed` is 1. The path takes the first free slot
    // of the path element table.
    explicit QelPath_cl(int initialSize = 1, int closed = 0, const char* key = nullptr);
    // A new path (own slot) with the other's nodes (one more reference each), flags, key, cached
    // length and segment lengths.
    QelPath_cl(const QelPath_cl& other);
    QelPath_cl& operator=(const QelPath_cl&) = delete;
    // Releases the nodes and leaves the element table.
    ~QelPath_cl() override;

    // Appends the node and takes a reference to it.
    void AddPathNode(QelPathNode_cl* node);
    // Releases every node; the path is open and empty afterwards.
    void DeleteAllPathNodes();
    // Node i (0 <= i < count), else null.
    const QelPathNode_cl* GetPathNode(int i) const;
    // The same for change: a non-zero willChange resets the cached lengths first.
    QelPathNode_cl* GetPathNode(int i, int willChange);
    int GetPathNodeCount() const { return m_iNodeCount; }

    int IsClosed() const { return m_bClosed ? 1 : 0; }
    // Closed only for 1.
    void SetClosed(int closed);
    const char* GetKey() const { return m_sKey.GetSafeStr(); }

    // The node operation on every node.
    void MakeControlVerticesColinear(int which);

    // Sum of the segment lengths, computed on first request after a change.
    float GetLen();

    // The point at parameter t (0 first node, 1 last node). Past the end an open path gives the last
    // node's position and a closed one wraps; a negative t gives the first node's position (an open
    // path) or wraps (a closed one); a path without nodes gives the origin. Derivatives are written
    // only where a curved segment is evaluated.
    void EvalPoint(float t, QelVector_cl& point, QelVector_cl* firstDerivative = nullptr,
                   QelVector_cl* secondDerivative = nullptr) const;
    // The point at distance t * GetLen() along the path, with the same ends as EvalPoint. The
    // segment of the last lookup is cached, so evaluating at rising distances walks on from there.
    void EvalPointSmooth(float t, QelVector_cl& point, QelVector_cl* firstDerivative = nullptr,
                         QelVector_cl* secondDerivative = nullptr);

    // Queues 10 debug lines per node (Quelta::Game.DrawSingleLine) along the parameter.
    void DrawPath(VColorRef colour, float width) const;
    // Draws every path whose key equals key ignoring case; nothing for a null key.
    static void DrawPath(const char* key, VColorRef colour, float width);

    // "length/closed/count" ("%.2f/%d/%d").
    VString ToString();

    // The path's archive form; reading expects a new, empty path.
    void SerializeX(VArchive& archive);

    // The cached length and segment must be recomputed.
    void ResetCachedLength()
    {
        m_fCachedLength = -1.0f;
        m_iCachedSegment = -1;
    }

private:
    void CalcLen();
    // Last node entry that holds a node, plus one.
    int CountUsedNodeEntries() const;

    int32_t m_iNodeCount = 0;
    bool m_bClosed = false;
    float m_fCachedLength = -1.0f;      // -1: not computed
    int32_t m_iCachedSegment = -1;      // segment of the last distance lookup, -1 none
    float m_fCachedSegmentStart = 0.0f; // distance along the path where that segment starts
    VString m_sKey;
    DynArray_cl<QelPathNode_cl*> m_Nodes; // entries 0 .. count - 1 hold a reference each
    DynArray_cl<float> m_SegmentLengths;  // entry i: node i to node i + 1
};

VArchive& operator<<(VArchive& archive, QelPath_cl& path);
VArchive& operator<<(VArchive& archive, QelPath_cl* path);
VArchive& operator>>(VArchive& archive, QelPath_cl& path);
VArchive& operator>>(VArchive& archive, QelPath_cl* path);
