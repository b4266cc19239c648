// Serves the world load and the frame's think pass: paths and path nodes.
#include <engine/qelapigame.hpp>
#include <engine/qelapipath.hpp>
#include <engine/qelapiquelta.hpp>

#include <kesto/varchive.hpp>

#include <cmath>

namespace
{
// Evaluates paths made of straight or cubic Bezier segments between neighbouring nodes. EvalPoint
// gives every segment an equal share of t, while EvalPointSmooth goes by the length travelled and
// so relies on the segment lengths that CalcLen stores. Changes to the nodes therefore have to
// reset the cached length, and GetLen then recomputes it on demand. A path holds a counted
// reference to each node, so nodes can be shared between paths. Nodes and paths enter themselves
// in element tables, which is how drawing by key finds its paths.
float Distance(const QelVector_cl& a, const QelVector_cl& b)
{
    return (a - b).GetLength();
}

// t in [0, 1) for any finite t; 0 for NaN and infinities.
float Wrap01(float t)
{
    // Rounding down makes negative values wrap too: -0.25 gives 0.75. For a tiny negative t the
    // subtraction can round to exactly 1, which the range test turns into 0.
    float wrapped = t - std::floor(t);
    return (wrapped >= 0.0f && wrapped < 1.0f) ? wrapped : 0.0f;
}

// A reading loop stops at this many nodes even if the archive claims more: the nodes are read one
// by one, so the claim never sizes an allocation, and a failed archive ends the loop at once.
constexpr int kReserveLimit = 1024;
} // namespace

// ---------------------------------------------------------------------------------------------------
// Path nodes

QelPathNode_cl::QelPathNode_cl(const QelVector_cl& position, const QelVector_cl& controlIn,
                               const QelVector_cl& controlOut, unsigned char type)
    : m_vPosition(position), m_vControlVertices{controlIn, controlOut}, m_iType(type)
{
    ElementManagerAdd();
}

// The copy starts its own reference count and takes its own place in the element table; only the
// geometry and the type come from other.
QelPathNode_cl::QelPathNode_cl(const QelPathNode_cl& other)
    : VRefCounter(), QelElementManager_cl<QelPathNode_cl*>(),
      m_vPosition(other.m_vPosition), m_vControlVertices{other.m_vControlVertices[0],
                                                         other.m_vControlVertices[1]},
      m_iType(other.m_iType)
{
    ElementManagerAdd();
}

QelPathNode_cl::~QelPathNode_cl()
{
    ElementManagerRemove();
}

void QelPathNode_cl::MakeControlVerticesColinear(int which)
{
    // Mirrors the other control vertex through the node, so the curve passes without a kink: with
    // the node at 5 and the other vertex at 3, this one goes to 7. Index 0 is the incoming vertex,
    // 1 the outgoing one.
    if (which != 0 && which != 1)
        return;
    m_vControlVertices[which] = m_vPosition * 2.0f - m_vControlVertices[1 - which];
}

void QelPathNode_cl::EvalPoint(const QelPathNode_cl& next, float t, QelVector_cl& point,
                               QelVector_cl* firstDerivative, QelVector_cl* secondDerivative) const
{
    const QelVector_cl& p0 = m_vPosition;
    const QelVector_cl& p3 = next.m_vPosition;
    const PathNodeType_e outType = GetTypeOut();
    const PathNodeType_e inType = next.GetTypeIn();
    // A straight segment is plain interpolation. The derivative outputs are not written here, so
    // they keep what the caller put in.
    if (outType == QEL_PATHNODETYPE_LINEAR && inType == QEL_PATHNODETYPE_LINEAR)
    {
        point = p0 + (p3 - p0) * t;
        return;
    }
    // An end that is not of the Bezier type uses its node position as the control point, so a
    // segment may be curved at one end only.
    const QelVector_cl& c1 = outType == QEL_PATHNODETYPE_BEZIER ? m_vControlVertices[1] : p0;
    const QelVector_cl& c2 = inType == QEL_PATHNODETYPE_BEZIER ? next.m_vControlVertices[0] : p3;
    const float u = 1.0f - t;
    // The four weights sum to 1; at t = 0.5 they are 1/8 for each node and 3/8 for each control
    // point.
    point = p0 * (u * u * u) + p3 * (t * t * t) + c1 * (3.0f * t * u * u) + c2 * (3.0f * t * t * u);

    // The derivatives take both control vertices, whatever the end types.
    const QelVector_cl& k1 = m_vControlVertices[1];
    const QelVector_cl& k2 = next.m_vControlVertices[0];
    if (firstDerivative)
        *firstDerivative = p0 * (-3.0f * t * t + 6.0f * t - 3.0f) + k1 * (9.0f * t * t - 12.0f * t + 3.0f) +
                           k2 * (-9.0f * t * t + 6.0f * t) + p3 * (3.0f * t * t);
    if (secondDerivative)
        *secondDerivative =
            p0 * (6.0f - 6.0f * t) + k1 * (18.0f * t - 12.0f) + k2 * (6.0f - 18.0f * t) + p3 * (6.0f * t);
}

float QelPathNode_cl::GetLen(const QelPathNode_cl& next) const
{
    // Adds up 100 chords, which approximates the curve slightly from below. The parameter is
    // summed in floats, so the last point lies next to the end node but need not hit it exactly.
    QelVector_cl previous = m_vPosition;
    QelVector_cl point;
    float sum = 0.0f;
    float t = 0.01f;
    for (int step = 0; step < 100; ++step)
    {
        EvalPoint(next, t, point, nullptr, nullptr);
        sum += Distance(point, previous);
        previous = point;
        t += 0.01f;
    }
    return sum;
}

void QelPathNode_cl::EvalPointSmooth(const QelPathNode_cl& next, float length, float distance,
                                     QelVector_cl& point, QelVector_cl* firstDerivative,
                                     QelVector_cl* secondDerivative) const
{
    // Written as a negation so that a NaN distance or length ends here too, as does a segment of
    // length 0. The derivatives are not written in this case.
    if (!(length > distance))
    {
        point = next.m_vPosition;
        return;
    }
    // The segment in power form, a·t³ + b·t² + c·t + d, so that each step of the walk is a few
    // multiplications; the points are those of EvalPoint.
    const QelVector_cl& p0 = m_vPosition;
    const QelVector_cl& p3 = next.m_vPosition;
    const bool straight =
        GetTypeOut() == QEL_PATHNODETYPE_LINEAR && next.GetTypeIn() == QEL_PATHNODETYPE_LINEAR;
    const QelVector_cl& c1 = GetTypeOut() == QEL_PATHNODETYPE_BEZIER ? m_vControlVertices[1] : p0;
    const QelVector_cl& c2 = next.GetTypeIn() == QEL_PATHNODETYPE_BEZIER ? next.m_vControlVertices[0] : p3;
    float a[3], b[3], c[3], d[3];
    for (int i = 0; i < 3; ++i)
    {
        d[i] = p0[i];
        if (straight)
        {
            a[i] = b[i] = 0.0f;
            c[i] = p3[i] - p0[i];
            continue;
        }
        // For one coordinate with nodes 0 and 3 and control points 1 and 2, this gives c = 3, b =
        // 0 and a = 0, that is 3t, an even run from 0 to 3.
        c[i] = 3.0f * (c1[i] - p0[i]);
        b[i] = 3.0f * (p0[i] - 2.0f * c1[i] + c2[i]);
        a[i] = p3[i] - p0[i] + 3.0f * (c1[i] - c2[i]);
    }

    // Walk forward in parameter steps of 0.01, halving the step whenever it would overshoot. A
    // sound segment needs about 120 steps; the bound ends the walk on degenerate ones (points that
    // rounding keeps from moving).
    float travelled = 0.0f;
    // t is the last accepted parameter and travelled the length up to it; both stay put when a
    // step overshoots.
    float t = 0.0f;
    float step = 0.01f;
    float last = 0.0f; // the parameter evaluated last
    float previous[3] = {p0.x, p0.y, p0.z};
    float current[3] = {p0.x, p0.y, p0.z};
    // Seven halvings bring the step from 0.01 to about 0.00008, below the limit, so the last point
    // evaluated normally lies within about 0.00016 of t.
    for (int guard = 0; step > 0.0001f && guard < 4096; ++guard)
    {
        last = t + step;
        float squared = 0.0f;
        for (int i = 0; i < 3; ++i)
        {
            current[i] = ((a[i] * last + b[i]) * last + c[i]) * last + d[i];
            const float delta = current[i] - previous[i];
            squared += delta * delta;
            // Moves on even after an overshoot. The retry at half the step lies midway between t
            // and the overshot point, so its distance to either is about the same and the sum
            // stays right.
            previous[i] = current[i];
        }
        const float dist = std::sqrt(squared);
        if (travelled + dist <= distance)
        {
            travelled += dist;
            t += step;
        }
        else
            step *= 0.5f;
    }
    point.Set(current[0], current[1], current[2]);
    // The derivatives are those of the point evaluated last.
    if (!straight && (firstDerivative || secondDerivative))
    {
        QelVector_cl unused;
        // Called for the derivatives alone; the point was already set from the walk.
        EvalPoint(next, last, unused, firstDerivative, secondDerivative);
    }
}

VString QelPathNode_cl::ToString() const
{
    VString text;
    const QelVector_cl& p = m_vPosition;
    const QelVector_cl& a = m_vControlVertices[0];
    const QelVector_cl& b = m_vControlVertices[1];
    text.Format("%f/%f/%f, %f/%f/%f, %f/%f/%f, %d/%d", double(p.x), double(p.y), double(p.z), double(a.x),
                double(a.y), double(a.z), double(b.x), double(b.y), double(b.z), int(GetTypeIn()),
                int(GetTypeOut()));
    return text;
}

// One method for both directions keeps the field order the same for reading and writing.
void QelPathNode_cl::SerializeX(VArchive& archive)
{
    m_vPosition.SerializeX(archive);
    m_vControlVertices[0].SerializeX(archive);
    m_vControlVertices[1].SerializeX(archive);
    if (archive.IsLoading())
        archive >> m_iType;
    else
        archive << m_iType;
}

// The archive's own mode decides between loading and saving, not the operator used.
VArchive& operator<<(VArchive& archive, QelPathNode_cl& node)
{
    node.SerializeX(archive);
    return archive;
}

VArchive& operator<<(VArchive& archive, QelPathNode_cl* node)
{
    node->SerializeX(archive);
    return archive;
}

VArchive& operator>>(VArchive& archive, QelPathNode_cl& node)
{
    node.SerializeX(archive);
    return archive;
}

// Fills a node that already exists; no node is created here, so the pointer must be valid.
VArchive& operator>>(VArchive& archive, QelPathNode_cl* node)
{
    node->SerializeX(archive);
    return archive;
}

// ---------------------------------------------------------------------------------------------------
// Paths

QelPath_cl::QelPath_cl(int initialSize, int closed, const char* key) : m_bClosed(closed == 1), m_sKey(key)
{
    m_Nodes.SetDefaultValue(nullptr);
    m_SegmentLengths.SetDefaultValue(0.0f);
    // This only makes room; the node count does not change, and AddPathNode still fills from its
    // current count. A path of 4 nodes has 3 segments, hence one length less.
    if (initialSize > 0)
    {
        m_Nodes.Resize(unsigned(initialSize));
        m_SegmentLengths.Resize(unsigned(initialSize - 1));
    }
    ElementManagerAdd();
}

QelPath_cl::QelPath_cl(const QelPath_cl& other)
    : VRefCounter(), QelElementManager_cl<QelPath_cl*>(), m_iNodeCount(other.m_iNodeCount),
      m_bClosed(other.m_bClosed), m_fCachedLength(other.m_fCachedLength), m_sKey(other.m_sKey),
      m_Nodes(other.m_Nodes), m_SegmentLengths(other.m_SegmentLengths)
{
    // The nodes are shared, not cloned: editing one shows in both paths. The added references
    // match the releases in DeleteAllPathNodes.
    for (int i = 0; i < m_iNodeCount; ++i)
        if (QelPathNode_cl* node = m_Nodes.Get(unsigned(i)))
            node->AddRef();
    ElementManagerAdd();
}

QelPath_cl::~QelPath_cl()
{
    DeleteAllPathNodes();
    ElementManagerRemove();
}

void QelPath_cl::AddPathNode(QelPathNode_cl* node)
{
    if (!node)
        return;
    // The path takes a reference of its own, and the caller keeps the one it had. A node added
    // twice is counted twice and later released twice.
    m_Nodes[unsigned(m_iNodeCount)] = node;
    ++m_iNodeCount;
    node->AddRef();
    ResetCachedLength();
}

void QelPath_cl::DeleteAllPathNodes()
{
    // Emptying a path also opens it, so a loader has to read the closed state after this call.
    m_bClosed = false;
    for (int i = 0; i < m_iNodeCount; ++i)
    {
        QelPathNode_cl* node = m_Nodes.Get(unsigned(i));
        // The slot is cleared before the release, which may destroy the node, so the array does
        // not hold a dead pointer.
        m_Nodes[unsigned(i)] = nullptr;
        if (node)
            node->Release();
    }
    m_iNodeCount = 0;
    m_Nodes.Reset();
    m_SegmentLengths.Reset();
    ResetCachedLength();
}

const QelPathNode_cl* QelPath_cl::GetPathNode(int i) const
{
    return (i >= 0 && i < m_iNodeCount) ? m_Nodes.Get(unsigned(i)) : nullptr;
}

QelPathNode_cl* QelPath_cl::GetPathNode(int i, int willChange)
{
    // The reset happens before the caller edits the node. If the length is asked for in between,
    // the edit needs another call with willChange set.
    if (willChange)
        ResetCachedLength();
    return (i >= 0 && i < m_iNodeCount) ? m_Nodes.Get(unsigned(i)) : nullptr;
}

void QelPath_cl::SetClosed(int closed)
{
    // Only the value 1 closes the path; other non-zero values leave it open.
    m_bClosed = closed == 1;
    ResetCachedLength();
}

void QelPath_cl::MakeControlVerticesColinear(int which)
{
    for (int i = 0; i < m_iNodeCount; ++i)
        if (QelPathNode_cl* node = m_Nodes.Get(unsigned(i)))
            node->MakeControlVerticesColinear(which);
    ResetCachedLength();
}

void QelPath_cl::CalcLen()
{
    // Starting from 0 also marks the length as known, so a path with fewer than two nodes is not
    // computed again on each request.
    m_fCachedLength = 0.0f;
    if (m_iNodeCount < 2)
    {
        m_SegmentLengths.Fill(0.0f);
        return;
    }
    // Entry i - 1 holds the segment from node i - 1 to node i; segments of 3 and 4 give a total of
    // 7. No segment leads from the last node back to the first, even on a closed path, so a
    // seamless loop repeats its first position at the end.
    for (int i = 1; i < m_iNodeCount; ++i)
    {
        const QelPathNode_cl* from = m_Nodes.Get(unsigned(i - 1));
        const QelPathNode_cl* to = m_Nodes.Get(unsigned(i));
        float length = from->GetLen(*to);
        m_SegmentLengths[unsigned(i - 1)] = length;
        m_fCachedLength += length;
    }
}

float QelPath_cl::GetLen()
{
    // A negative value means the length is not known.
    if (m_fCachedLength < 0.0f)
        CalcLen();
    return m_fCachedLength;
}

void QelPath_cl::EvalPoint(float t, QelVector_cl& point, QelVector_cl* firstDerivative,
                           QelVector_cl* secondDerivative) const
{
    const int n = m_iNodeCount;
    if (n <= 0)
    {
        point.Set(0.0f, 0.0f, 0.0f);
        return;
    }
    const QelPathNode_cl* last = m_Nodes.Get(unsigned(n - 1));
    // The negated test also catches NaN: an open path then gives its first node, a closed one
    // wraps to its start.
    if (!(t >= 0.0f))
    {
        if (!m_bClosed)
        {
            point = m_Nodes.Get(0)->GetPos();
            return;
        }
        t = Wrap01(t);
    }
    // The whole part of x picks the segment and the rest is the parameter inside it: with 5 nodes
    // and t = 0.625, x is 2.5, the middle of segment 2.
    float x = float(n - 1) * t;
    // Beyond the int range counts as past the end.
    int i = x < float(n) ? int(x) : n;
    // On a closed path t = 1 already wraps to the first node, and with 5 nodes t = 1.25 becomes
    // 0.25 and starts segment 1. An open path keeps i and ends at its last node below.
    if (i >= n - 1 && m_bClosed)
    {
        t = Wrap01(t);
        x = float(n - 1) * t;
        i = int(x);
    }
    if (i < n - 1)
        m_Nodes.Get(unsigned(i))
            ->EvalPoint(*m_Nodes.Get(unsigned(i + 1)), x - float(i), point, firstDerivative,
                        secondDerivative);
    else
        point = last->GetPos();
}

void QelPath_cl::EvalPointSmooth(float t, QelVector_cl& point, QelVector_cl* firstDerivative,
                                 QelVector_cl* secondDerivative)
{
    const int n = m_iNodeCount;
    if (n <= 0)
    {
        point.Set(0.0f, 0.0f, 0.0f);
        return;
    }
    // Must come before the walk over the segments, since it fills m_SegmentLengths when the length
    // is unknown.
    const float length = GetLen();
    float s = length * t;
    if (!(s < length))
    {
        if (!m_bClosed || n < 2)
        {
            point = m_Nodes.Get(unsigned(n - 1))->GetPos();
            return;
        }
        // Wraps t, not the distance: with a length of 8, t = 1.25 gives 2, and the same formula
        // below turns t = -0.25 into 6.
        s = Wrap01(t) * length;
    }
    if (!(s >= 0.0f))
    {
        if (!m_bClosed)
        {
            point = m_Nodes.Get(0)->GetPos();
            return;
        }
        s = Wrap01(t) * length;
    }

    int segment = 0;
    float start = 0.0f;
    // Goes on from the segment found last time if s is not before its start, which spares callers
    // moving forward the scan from the first segment. For a smaller s the search starts over. This
    // memory belongs to the path, so evaluating changes it.
    if (m_iCachedSegment >= 0 && m_iCachedSegment < n - 1 && m_fCachedSegmentStart <= s)
    {
        segment = m_iCachedSegment;
        start = m_fCachedSegmentStart;
        s -= start;
    }
    for (; segment < n - 1; ++segment)
    {
        const float segmentLength = m_SegmentLengths.Get(unsigned(segment));
        // With lengths 3 and 4 and s = 5, the first segment is passed and 2 remain in the second.
        // A distance exactly on a boundary counts as the end of the earlier segment.
        if (s <= segmentLength)
        {
            const QelPathNode_cl* from = m_Nodes.Get(unsigned(segment));
            from->EvalPointSmooth(*m_Nodes.Get(unsigned(segment + 1)), segmentLength, s, point,
                                  firstDerivative, secondDerivative);
            m_iCachedSegment = segment;
            m_fCachedSegmentStart = start;
            return;
        }
        s -= segmentLength;
        start += segmentLength;
    }
    // Rounding of the running sums can leave a sliver past the last segment: that is the end.
    point = m_Nodes.Get(unsigned(n - 1))->GetPos();
}

int QelPath_cl::CountUsedNodeEntries() const
{
    // Searches from the back for the highest filled entry, so empty slots before it are counted.
    // Indexing with i - 1 keeps the unsigned counter from wrapping below zero.
    for (unsigned int i = m_Nodes.GetSize(); i > 0; --i)
        if (m_Nodes.Get(i - 1))
            return int(i);
    return 0;
}

void QelPath_cl::DrawPath(VColorRef colour, float width) const
{
    const int k = CountUsedNodeEntries();
    if (k < 1)
        return;
    // Ten line pieces for each entry, spread evenly over t: 3 entries give 30 pieces with a step
    // of 1/30.
    const int m = 10 * k;
    const float step = 1.0f / float(m);
    QelVector_cl from, to;
    EvalPoint(0.0f, from);
    for (int j = 0; j < m; ++j)
    {
        // Multiplying afresh each time keeps rounding errors from adding up along the path.
        EvalPoint(float(j + 1) * step, to);
        Quelta::Game.DrawSingleLine(from, to, colour, width);
        from = to;
    }
}

void QelPath_cl::DrawPath(const char* key, VColorRef colour, float width)
{
    if (!key)
        return;
    const unsigned int count = ElementManagerGetSize();
    for (unsigned int i = 0; i < count; ++i)
    {
        const QelPath_cl* path = elementTable.Get(i);
        // Keys need not be unique: each path whose key matches is drawn.
        if (path && kstricmp(path->GetKey(), key) == 0)
            path->DrawPath(colour, width);
    }
}

VString QelPath_cl::ToString()
{
    VString text;
    // Not const, because GetLen may have to compute the length first.
    text.Format("%.2f/%d/%d", double(GetLen()), IsClosed(), m_iNodeCount);
    return text;
}

void QelPath_cl::SerializeX(VArchive& archive)
{
    if (archive.IsSaving())
    {
        archive << m_iNodeCount << m_bClosed << m_fCachedLength << m_iCachedSegment << m_fCachedSegmentStart
                << m_sKey;
        for (int i = 0; i < m_iNodeCount; ++i)
            m_Nodes.Get(unsigned(i))->SerializeX(archive);
        unsigned int used = m_SegmentLengths.GetSize();
        // Trailing zeros are unused room and are left out: lengths 3, 4, 0, 0 are written as two
        // entries. A zero between other lengths is kept.
        while (used > 0 && m_SegmentLengths.Get(used - 1) == 0.0f)
            --used;
        archive << used;
        for (unsigned int i = 0; i < used; ++i)
            archive << m_SegmentLengths.Get(i);
        return;
    }

    // Old nodes must go before the header is read, as emptying the path would overwrite the closed
    // state just loaded.
    if (m_iNodeCount > 0)
        DeleteAllPathNodes();
    int count = 0;
    archive >> count >> m_bClosed >> m_fCachedLength >> m_iCachedSegment >> m_fCachedSegmentStart >> m_sKey;
    // The limit bounds this first sizing alone: a claim of 5000 nodes makes room for 1024, and the
    // array grows as nodes really arrive. A negative count reads none.
    if (count > 0)
        m_Nodes.Resize(unsigned(count < kReserveLimit ? count : kReserveLimit));
    for (int i = 0; i < count && !archive.HasFailed(); ++i)
    {
        QelPathNode_cl* node = K_NEW QelPathNode_cl();
        if (!node)
        {
            archive.SetFailed("QelPath_cl: out of memory for a path node");
            break;
        }
        node->SerializeX(archive);
        // The node is added even if reading it failed, so that the cleanup below releases it with
        // the rest.
        AddPathNode(node);
    }
    unsigned int used = 0;
    archive >> used;
    m_SegmentLengths.Reset();
    for (unsigned int i = 0; i < used && !archive.HasFailed(); ++i)
    {
        float length = 0.0f;
        archive >> length;
        m_SegmentLengths[i] = length;
    }
    // A failed load leaves an open path without nodes, not a half-read one.
    if (archive.HasFailed())
    {
        DeleteAllPathNodes();
        return;
    }
    // Only the entries read are kept (the array may have grown past them).
    m_SegmentLengths.Resize(used);
}

// Writes the path with its nodes in full, so nodes shared by two paths are stored once for each.
VArchive& operator<<(VArchive& archive, QelPath_cl& path)
{
    path.SerializeX(archive);
    return archive;
}

VArchive& operator<<(VArchive& archive, QelPath_cl* path)
{
    path->SerializeX(archive);
    return archive;
}

VArchive& operator>>(VArchive& archive, QelPath_cl& path)
{
    path.SerializeX(archive);
    return archive;
}

// Loads into an existing path and replaces its nodes; the pointer must be valid.
VArchive& operator>>(VArchive& archive, QelPath_cl* path)
{
    path->SerializeX(archive);
    return archive;
}
