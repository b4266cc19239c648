// Serves the world load: Bezier patch records, their shared edges with the steps of the detail
// levels, their shape, and the surface evaluation every user of patches calls.
#include <tables/qelcorebezierpatches.hpp>

#include <tables/qelcoreworldtables.hpp>
#include <terrain/qelcorebezier.hpp>

#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <services/qelcoreframestate.hpp>

#include <kesto/kestomemory.hpp>

#include <climits>
#include <cmath>

// Builds cubic Bezier patches from world primitives and answers queries about their surface.
// CreateBezierPatch turns the 16 control vertices into one coefficient matrix per coordinate, and
// the point, normal, tangent and deviation functions read only those matrices. Sides with the same
// four vertices, in either direction, share one edge entry found through a hash table, so
// neighbouring patches work from the same subdivision steps. Patches, edges, vertices and
// primitives are numbered from 1, and 0 stands for none. Evaluation falls back on the last good
// normal, which is kept across calls and patches.
uint8_t CurvedSurfaceDetailLevel = 3;
uint8_t CurveCollisionAccuracy = 2;

// One entry per detail level. Level 0 has the smallest tolerance and is therefore the finest;
// SubdivideEdgeLine multiplies these by the curvature factor.
const float kPatchLevelThreshold[8] = {0.666f, 3.4f, 6.5f, 12.0f, 20.0f, 32.0f, 48.0f, 64.0f};
// Indexed by the curvature class without a check, which is why CreateBezierPatch clamps the class
// to 0..5 first.
const float kPatchCurvatureFactor[6] = {0.03125f, 0.0625f, 0.08333f, 0.125f, 0.1666f, 0.25f};
const float kPatchDistanceFactor[5] = {8.0f, 4.5f, 2.5f, 1.5f, 0.7f};
const float kPatchSmallestStep[5] = {0.125f, 0.083334f, 0.05f, 0.03125f, 0.020833f};
const int kPatchFixedLevel[5] = {7, 4, 2, 1, 0};

// Maps a distance index to a detail level in widening bands: 0 and 1 give level 0, 2 to 4 level 1,
// 5 to 8 level 2, 9 to 12 level 3, 13 to 20 level 4, 21 to 32 level 5, 33 to 48 level 6 and larger
// ones level 7. A negative index counts as 0.
int PatchDistanceIndexLevel(int index)
{
    static constexpr int kNear[13] = {0, 0, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3};
    if (index < 13)
        return kNear[index < 0 ? 0 : index];
    if (index <= 20)
        return 4;
    if (index <= 32)
        return 5;
    return index <= 48 ? 6 : 7;
}

namespace
{
// The cubic Bernstein basis matrix (symmetric).
constexpr float kBasis[16] = {-1, 3, -3, 1, 3, -6, 3, 0, -3, 3, 0, 0, 1, 0, 0, 0};

// The control vertices of each side, in side order.
constexpr int kSideVertices[4][4] = {{0, 1, 2, 3}, {12, 13, 14, 15}, {0, 4, 8, 12}, {3, 7, 11, 15}};

// Called by FreeBezierPatch before it takes the record apart; null means there is nothing to call.
PatchTesselationRelease_t g_pfnReleaseTesselation = nullptr;

// The last normal EvaluatePatchNormalAndTangent found, used where a surface degenerates.
QelVector_cl g_vLastPatchNormal(0.0f, 0.0f, 1.0f);

// Does no range check, so callers test IsValidPatch or the capacity first.
BezierPatchRecord& Record(int patch)
{
    return BezierPatches[patch];
}

bool ValidVertex(uint32_t vertex)
{
    return VertexPos && vertex >= 1 && vertex <= GetVertexCapacity();
}

// The world vertex number of the patch's control vertex k, 0 when the primitive holds none.
uint32_t ControlVertex(const BezierPatchRecord& record, int k)
{
    // The reference list of a primitive starts with its count, followed by the vertex numbers,
    // hence the + 1 when control vertex k is read below.
    const uint32_t primitive = record.m_iPrimitive;
    if (!PrimFirstVertexRef || primitive < 1 || primitive > GetPrimitiveCapacity())
        return 0;
    // The sum is formed in 64 bits so that a huge start index from the world data cannot wrap
    // around and pass the capacity test.
    const uint32_t first = PrimFirstVertexRef[primitive];
    if (!VertexRefs || uint64_t(first) + 16 > GetVertexRefCapacity() || VertexRefs[first] < 16)
        return 0;
    const uint32_t vertex = VertexRefs[first + 1 + uint32_t(k)];
    return ValidVertex(vertex) ? vertex : 0;
}

// An unusable vertex number gives the origin, so a patch with missing control vertices still gets
// defined coefficients.
QelVector_cl VertexPosition(uint32_t vertex)
{
    if (!ValidVertex(vertex))
        return QelVector_cl(0.0f, 0.0f, 0.0f);
    const VVertex3f& p = VertexPos[vertex];
    return QelVector_cl(p.x, p.y, p.z);
}

// Horner's rule on four coefficients, highest power first.
inline float Cubic(float c0, float c1, float c2, float c3, float t)
{
    return ((c0 * t + c1) * t + c2) * t + c3;
}

// Evaluates matrix row r as a cubic in u. Rows run from v cubed down to the constant term, columns
// likewise in u.
inline float Row(const float* m, int r, float u)
{
    return Cubic(m[r * 4], m[r * 4 + 1], m[r * 4 + 2], m[r * 4 + 3], u);
}

// P(u, v) of the three coefficient matrices: Horner's rule in v down each column, then in u over
// the four results, with the shortcuts of u and v at 0 (the constant terms) and 1 (the sums), which
// are decided once for the three coordinates.
void Evaluate(const BezierPatchRecord& record, float u, float v, float out[3])
{
    // With u and v both 0 the result is m[i][15], which is control vertex 0 itself, so corners
    // come out without the rounding of the general path.
    const float* m[3] = {record.m_fCoeffX, record.m_fCoeffY, record.m_fCoeffZ};
    float a[3][4];
    if (v == 0.0f)
        for (int i = 0; i < 3; ++i)
            for (int c = 0; c < 4; ++c)
                a[i][c] = m[i][12 + c];
    else if (v == 1.0f)
        for (int i = 0; i < 3; ++i)
            for (int c = 0; c < 4; ++c)
                a[i][c] = m[i][c] + m[i][4 + c] + m[i][8 + c] + m[i][12 + c];
    else
        for (int i = 0; i < 3; ++i)
            for (int c = 0; c < 4; ++c)
                a[i][c] = Cubic(m[i][c], m[i][4 + c], m[i][8 + c], m[i][12 + c], v);
    for (int i = 0; i < 3; ++i)
        out[i] = u == 0.0f ? a[i][3]
                           : (u == 1.0f ? a[i][0] + a[i][1] + a[i][2] + a[i][3]
                                        : Cubic(a[i][0], a[i][1], a[i][2], a[i][3], u));
}

// dP/du and dP/dv of one coordinate.
void Derivatives(const float* m, float u, float v, float& du, float& dv)
{
    // Column 3 is constant in u and drops out of dP/du, so only three columns are needed; in the
    // same way row 3 drops out of dP/dv below.
    const float a0 = Cubic(m[0], m[4], m[8], m[12], v), a1 = Cubic(m[1], m[5], m[9], m[13], v),
                a2 = Cubic(m[2], m[6], m[10], m[14], v);
    du = (3.0f * a0 * u + 2.0f * a1) * u + a2;
    const float b0 = Row(m, 0, u), b1 = Row(m, 1, u), b2 = Row(m, 2, u);
    dv = (3.0f * b0 * v + 2.0f * b1) * v + b2;
}

// dP/du and dP/dv of the patch.
void Tangents(const BezierPatchRecord& record, float u, float v, QelVector_cl& du, QelVector_cl& dv)
{
    Derivatives(record.m_fCoeffX, u, v, du.x, dv.x);
    Derivatives(record.m_fCoeffY, u, v, du.y, dv.y);
    Derivatives(record.m_fCoeffZ, u, v, du.z, dv.z);
}

QelVector_cl Cross(const QelVector_cl& a, const QelVector_cl& b)
{
    return QelVector_cl(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

float Length(const QelVector_cl& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

// Which side of the patch lies on the edge: the first side that names it.
int SideOfEdge(const BezierPatchRecord& record, uint32_t edge)
{
    // When two sides of a patch share one edge, as on a closed tube, the lower side number is the
    // answer for both.
    for (int side = 0; side < 4; ++side)
        if (record.m_iEdge[side] == edge)
            return side;
    return -1;
}

// Takes the positive edge number; callers holding the signed result of RegisterPatchEdge remove
// the sign first.
bool ValidEdge(uint32_t edge)
{
    return BezierPatchEdges && edge >= 1 && edge <= PatchEdgeCounter && edge <= PatchEdgeCapacity;
}

uint32_t BucketOf(const uint32_t vertices[4])
{
    // The same bucket in either order: the two ends, unordered.
    const uint32_t lo = vertices[0] < vertices[3] ? vertices[0] : vertices[3];
    // The inner two vertices do not enter the hash, so different curves between the same ends land
    // in one chain and are told apart by the full comparison in RegisterPatchEdge. The mask needs
    // PatchEdgeBucketCount to be a power of two.
    const uint32_t hi = vertices[0] < vertices[3] ? vertices[3] : vertices[0];
    return ((lo * 2654435761u) ^ (hi * 2246822519u)) & (PatchEdgeBucketCount - 1);
}

// Forms basis * points * basis for each coordinate. The second factor should be the transposed
// basis, but the matrix is symmetric and serves for both. The control vertices are laid out row by
// row: u grows along a row, v from row to row.
void ComputeCoefficients(BezierPatchRecord& record)
{
    float x[16], y[16], z[16];
    for (int k = 0; k < 16; ++k)
    {
        const QelVector_cl p = VertexPosition(ControlVertex(record, k));
        x[k] = p.x, y[k] = p.y, z[k] = p.z;
    }
    float t[16];
    MultiplyMatrix4x4(kBasis, x, t);
    MultiplyMatrix4x4(t, kBasis, record.m_fCoeffX);
    MultiplyMatrix4x4(kBasis, y, t);
    MultiplyMatrix4x4(t, kBasis, record.m_fCoeffY);
    MultiplyMatrix4x4(kBasis, z, t);
    MultiplyMatrix4x4(t, kBasis, record.m_fCoeffZ);
}

// Keeps the class usable as an index into kPatchCurvatureFactor: -3 becomes 0 and 9 becomes 5,
// each with a warning.
int ClampCurvatureClass(int patch, uint32_t primitive, int curvatureClass)
{
    if (curvatureClass >= 0 && curvatureClass <= 5)
        return curvatureClass;
    const int clamped = curvatureClass < 0 ? 0 : 5;
    Quelta::Error.Warning("Patch %i (primitive %i): curvature class %i is outside 0..5, %i is used.", patch,
                          int(primitive), curvatureClass, clamped);
    return clamped;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Creation and release

bool IsValidPatch(int patch)
{
    // PatchCounter limits this to numbers already handed out. FreeBezierPatch does not lower the
    // counter, so a freed number still passes.
    return BezierPatches && patch >= 1 && uint32_t(patch) <= PatchCounter &&
           uint32_t(patch) <= GetPatchCapacity();
}

// Gives 0 for an invalid patch, for k outside 0..15 and for a vertex that cannot be used.
uint32_t GetPatchControlVertex(int patch, int k)
{
    return IsValidPatch(patch) && k >= 0 && k < 16 ? ControlVertex(Record(patch), k) : 0;
}

void SetPatchTesselationRelease(PatchTesselationRelease_t release)
{
    g_pfnReleaseTesselation = release;
}

// Takes the next patch number and fills its record in dependency order: class and coefficients,
// then edges, then everything that samples the surface. Returns 0 when the count announced by the
// world or the table capacity is used up.
uint16_t CreateBezierPatch(uint32_t primitive, int reserved, int curvatureClass)
{
    (void)reserved;
    if (PatchCounter + 1 > WorldTableCounts[WTC_PATCHES] || PatchCounter + 1 > GetPatchCapacity())
    {
        Quelta::Error.FatalError("Invalid number of patches specified in world");
        return 0;
    }
    // Raised before anything else because the functions called below reject a number above
    // PatchCounter.
    const int patch = int(++PatchCounter);
    BezierPatchRecord& record = Record(patch);
    record = BezierPatchRecord{};
    record.m_iCurvatureClass = int8_t(ClampCurvatureClass(patch, primitive, curvatureClass));
    record.m_iPrimitive = primitive;
    record.m_iTesselationStamp = g_FrameState.m_iFrameCounter - 5;
    // The pointer leads into the record table itself, so that table must stay where it is while
    // the pointers are in use.
    BezierPatchPointers[patch] = &record;
    // Has to come before the edges, whose level steps are measured on these coefficients.
    ComputeCoefficients(record);

    for (int side = 0; side < 4; ++side)
    {
        uint32_t vertices[4];
        for (int i = 0; i < 4; ++i)
            vertices[i] = ControlVertex(record, kSideVertices[side][i]);
        const int edge = RegisterPatchEdge(vertices, patch, side);
        // Stored without its sign, and before ComputeEdgeLevelSteps, which finds the side by
        // looking for this number in the record.
        record.m_iEdge[side] = uint32_t(edge < 0 ? -edge : edge);
        if (edge != 0)
            ComputeEdgeLevelSteps(edge, patch);
    }

    // The instruction builder releases whatever stream the record holds before storing a new one,
    // so the pointer must be null here.
    record.m_pSplitInstructions = nullptr;
    ComputePatchBoundingBox(patch);
    ComputePatchCullPlanes(patch);
    BuildPatchTesselationInstructions(patch);
    SetPatchControlVertexNormals(patch);
    // Decided after the vertex normals, because SetPatchControlVertexNormals clears the flag to
    // get normals from the surface rather than from the primitive's plane.
    record.m_bFlat = IsPatchFlat(patch) ? 1 : 0;
    const bool valid = PrimType && primitive >= 1 && primitive <= GetPrimitiveCapacity();
    record.m_bLightmapped = valid && PrimLit[primitive] != 0 && PrimType[primitive] == 129 ? 1 : 0;
    return uint16_t(patch);
}

// Tests against the capacity and not against PatchCounter, so slots can still be released when the
// counter no longer covers them.
void FreeBezierPatch(int patch)
{
    if (!BezierPatches || patch < 1 || uint32_t(patch) > GetPatchCapacity())
        return;
    // Runs first, while the record is still complete.
    if (g_pfnReleaseTesselation)
        g_pfnReleaseTesselation(patch);
    BezierPatchRecord& record = Record(patch);
    // The planes and the split stream are released before the record is reset, since the reset
    // would lose their pointers.
    delete[] record.cullplanes;
    record.cullplanes = nullptr;
    FreePatchSplitInstructions(patch);
    record = BezierPatchRecord{};
}

// ---------------------------------------------------------------------------------------------
// Evaluation

void GetPatchControlPoints(int patch, float x[16], float y[16], float z[16])
{
    // An invalid patch fills all three arrays with zeros.
    for (int k = 0; k < 16; ++k)
    {
        const QelVector_cl p = IsValidPatch(patch) ? VertexPosition(ControlVertex(Record(patch), k))
                                                   : QelVector_cl(0.0f, 0.0f, 0.0f);
        x[k] = p.x, y[k] = p.y, z[k] = p.z;
    }
}

// Both parameters run from 0 to 1 across the patch and are not clamped. An invalid patch yields
// the origin.
void EvaluatePatchPoint(QelVector_cl& out, float u, float v, int patch)
{
    if (!IsValidPatch(patch))
    {
        out.x = out.y = out.z = 0.0f;
        return;
    }
    float p[3];
    Evaluate(Record(patch), u, v, p);
    out.x = p[0];
    out.y = p[1];
    out.z = p[2];
}

// Gives the unit vector along dP/du x dP/dv. On false, for an invalid patch or a point where the
// tangents vanish or are parallel, out is left untouched, so callers must test the result.
bool EvaluatePatchNormal(float out[4], float u, float v, int patch)
{
    if (!IsValidPatch(patch))
        return false;
    QelVector_cl du, dv;
    Tangents(Record(patch), u, v, du, dv);
    const QelVector_cl n = Cross(du, dv);
    // Written as a negated comparison so that a NaN length is refused as well.
    const float length = Length(n);
    if (!(length >= 0.0001f))
        return false;
    out[0] = n.x / length;
    out[1] = n.y / length;
    out[2] = n.z / length;
    // The fourth component is no plane distance, only a zero.
    out[3] = 0.0f;
    return true;
}

// Unlike EvaluatePatchNormal this always delivers a normal. Where the surface gives none it
// repeats the last one found, which may belong to another patch, so results at such points depend
// on the order of calls.
void EvaluatePatchNormalAndTangent(QelVector_cl& normal, QelVector_cl* tangent, float u, float v, int patch)
{
    if (!IsValidPatch(patch))
    {
        normal = g_vLastPatchNormal;
        if (tangent)
            *tangent = QelVector_cl(0.0f, 0.0f, 0.0f);
        return;
    }
    const BezierPatchRecord& record = Record(patch);
    QelVector_cl du, dv;
    Tangents(record, u, v, du, dv);
    const uint32_t primitive = record.m_iPrimitive;
    // A flat patch takes the normal IsPatchFlat stored in the primitive's plane, so it is the same
    // at every point. This path does not update the remembered normal.
    if (record.m_bFlat && PrimPlane && primitive >= 1 && primitive <= GetPrimitiveCapacity())
    {
        const QelPlane_cl& plane = PrimPlane[primitive];
        normal = QelVector_cl(plane.nx, plane.ny, plane.nz);
    }
    else
    {
        const QelVector_cl n = Cross(du, dv);
        const float length = Length(n);
        if (length >= 0.0001f)
        {
            normal = QelVector_cl(n.x / length, n.y / length, n.z / length);
            g_vLastPatchNormal = normal;
        }
        else
            normal = g_vLastPatchNormal;
    }
    if (tangent)
    {
        // The tangent follows u. A zero derivative is handed out as it is instead of being divided
        // by its length.
        const float length = Length(du);
        *tangent = length > 0.0f ? QelVector_cl(du.x / length, du.y / length, du.z / length) : du;
    }
}

void EvaluatePatchSecondDerivative(QelVector_cl& out, float t, int line, int patch)
{
    out = QelVector_cl(0.0f, 0.0f, 0.0f);
    if (!IsValidPatch(patch) || line < 0 || line > 7)
        return;
    const BezierPatchRecord& record = Record(patch);
    static constexpr float kAcross[4] = {0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f};
    const float across = kAcross[line & 3];
    const float* m[3] = {record.m_fCoeffX, record.m_fCoeffY, record.m_fCoeffZ};
    float result[3];
    for (int i = 0; i < 3; ++i)
    {
        if (line < 4)
            result[i] = 6.0f * Row(m[i], 0, across) * t + 2.0f * Row(m[i], 1, across);
        else
        {
            // Collapses v first, leaving a cubic in u whose two highest coefficients are all the
            // second derivative needs.
            const float a0 = Cubic(m[i][0], m[i][4], m[i][8], m[i][12], across);
            const float a1 = Cubic(m[i][1], m[i][5], m[i][9], m[i][13], across);
            result[i] = 6.0f * a0 * t + 2.0f * a1;
        }
    }
    out = QelVector_cl(result[0], result[1], result[2]);
}

// Distance between the curve at m and the middle of the chord from m - h to m + h. The second
// derivative of a cubic is linear, so a + b is twice its value at m and the result, |P''(m)| * h *
// h / 2, is exact. For x = 8t² over the whole line, h = 0.5 and (16 + 16) * 0.0625 = 2: the
// chord's middle is at 4, the curve at 2.
float ComputeChordDeviation(float m, float h, int line, int patch)
{
    QelVector_cl a, b;
    EvaluatePatchSecondDerivative(a, m + h, line, patch);
    EvaluatePatchSecondDerivative(b, m - h, line, patch);
    const float scale = h * h / 4.0f;
    return Length(QelVector_cl((a.x + b.x) * scale, (a.y + b.y) * scale, (a.z + b.z) * scale));
}

// Evaluates the edge from its own four vertices, so every patch on it gets identical points. t
// runs in the stored vertex order; a side for which IsPatchSideReversed holds meets the same point
// at 1 - t.
void EvaluatePatchEdgePoint(QelVector_cl& out, float t, uint32_t edge)
{
    out = QelVector_cl(0.0f, 0.0f, 0.0f);
    if (!ValidEdge(edge))
        return;
    const BezierPatchEdge& record = BezierPatchEdges[edge];
    const float s = 1.0f - t;
    const float w[4] = {s * s * s, 3.0f * t * s * s, 3.0f * t * t * s, t * t * t};
    for (int i = 0; i < 4; ++i)
    {
        const QelVector_cl p = VertexPosition(record.m_iVertex[i]);
        out.x += w[i] * p.x;
        out.y += w[i] * p.y;
        out.z += w[i] * p.z;
    }
}

// ---------------------------------------------------------------------------------------------
// Edges and level of detail

int RegisterPatchEdge(const uint32_t vertices[4], int patch, int side)
{
    (void)side;
    if (!BezierPatchEdges || !PatchEdgeBuckets)
        return 0;
    const uint32_t bucket = BucketOf(vertices);
    for (uint32_t edge = PatchEdgeBuckets[bucket]; edge != 0; edge = BezierPatchEdges[edge].m_iNextInBucket)
    {
        BezierPatchEdge& record = BezierPatchEdges[edge];
        bool same = true, reversed = true;
        for (int i = 0; i < 4; ++i)
        {
            same = same && record.m_iVertex[i] == vertices[i];
            reversed = reversed && record.m_iVertex[i] == vertices[3 - i];
        }
        if (!same && !reversed)
            continue;
        // A patch that meets the edge with a second side is not entered twice.
        if (!IsPatchOnEdge(patch, int(edge)))
        {
            // With the list full the patch still receives the edge number and only goes unlisted
            // as a neighbour.
            if (record.m_iAdjacentCount >= PATCH_EDGE_MAX_ADJACENT)
                Quelta::Error.Warning("Too many adjacent patch edges in patch %i. Tesselation and Shadowing "
                                      "might be erroneous.",
                                      patch);
            else
                record.m_iAdjacent[record.m_iAdjacentCount++] = uint32_t(patch);
        }
        return same ? int(edge) : -int(edge);
    }
    // Each patch brings at most four new edges. The product is formed in 64 bits to keep a large
    // count from wrapping.
    if (PatchEdgeCounter + 1 > 4 * uint64_t(WorldTableCounts[WTC_PATCHES]) ||
        PatchEdgeCounter + 1 > PatchEdgeCapacity)
    {
        Quelta::Error.FatalError("Inconsistent number of patch edges!");
        return 0;
    }
    const uint32_t edge = ++PatchEdgeCounter;
    BezierPatchEdge& record = BezierPatchEdges[edge];
    record = BezierPatchEdge{};
    for (int i = 0; i < 4; ++i)
        record.m_iVertex[i] = vertices[i];
    record.m_iLodStamp = g_FrameState.m_iFrameCounter - 1;
    record.m_iAdjacent[0] = uint32_t(patch);
    record.m_iAdjacentCount = 1;
    // 1 is the coarsest step, the whole side in one piece; ComputeEdgeLevelSteps only ever lowers
    // it.
    for (float& step : record.m_fLevelStep)
        step = 1.0f;
    // The new edge becomes the head of its chain.
    record.m_iNextInBucket = PatchEdgeBuckets[bucket];
    PatchEdgeBuckets[bucket] = edge;
    return int(edge);
}

// Lowers the shared steps to what this patch needs. As the smallest value wins, an edge ends up
// with the finest demand of the patches measured on it, whatever their order. Accepts the signed
// edge number.
void ComputeEdgeLevelSteps(int edge, int patch)
{
    const uint32_t id = uint32_t(edge < 0 ? -edge : edge);
    if (!IsValidPatch(patch) || !ValidEdge(id))
        return;
    const int side = SideOfEdge(Record(patch), id);
    if (side < 0)
        return;
    // The border line and the next inner one of each side.
    static constexpr int kLines[4][2] = {{4, 5}, {7, 6}, {0, 1}, {3, 2}};
    BezierPatchEdge& record = BezierPatchEdges[id];
    for (int line : kLines[side])
    {
        // Each line starts from fresh steps of 1: the recursion stops where no step shrinks, so
        // starting from already lowered values would cut the measurement short.
        float steps[PATCH_DETAIL_LEVELS];
        for (float& step : steps)
            step = 1.0f;
        SubdivideEdgeLine(steps, 0.0f, 1.0f, patch, line);
        for (int i = 0; i < PATCH_DETAIL_LEVELS; ++i)
            if (steps[i] < record.m_fLevelStep[i])
                record.m_fLevelStep[i] = steps[i];
    }
    // Marks an edge on which the levels hardly matter: even level 0 needs no step below 0.25, or
    // levels 0 and 7 agree.
    record.m_bFixed =
        record.m_fLevelStep[0] >= 0.25f || record.m_fLevelStep[0] == record.m_fLevelStep[7] ? 1 : 0;
}

// Halves the interval while the curve strays too far from its chord, recording for each level the
// smallest half width needed. The first call over 0..1 can set 0.5, the next depth 0.25. The steps
// are shared by the whole recursion and only shrink.
void SubdivideEdgeLine(float steps[8], float t0, float t1, int patch, int line)
{
    if (!IsValidPatch(patch))
        return;
    const float h = (t1 - t0) / 2.0f, m = (t0 + t1) / 2.0f;
    const float d = ComputeChordDeviation(m, h, line, patch);
    const float factor = kPatchCurvatureFactor[Record(patch).m_iCurvatureClass];
    bool changed = false;
    for (int i = 0; i < PATCH_DETAIL_LEVELS; ++i)
    {
        // The floor of 0.2 keeps gentle classes from demanding needless detail. With class 0 the
        // factor is 0.03125: level 0 gives about 0.02 and is raised to 0.2, level 7 gives 2.
        float threshold = kPatchLevelThreshold[i] * factor;
        if (threshold < 0.2f)
            threshold = 0.2f;
        // Never finer than the grids' tables allow.
        if (d > threshold && h < steps[i] && h >= PATCH_FINEST_STEP)
        {
            steps[i] = h;
            changed = true;
        }
    }
    // Going on only after a change ends the recursion, because h halves each time and nothing
    // changes below PATCH_FINEST_STEP.
    if (changed)
    {
        SubdivideEdgeLine(steps, t0, m, patch, line);
        SubdivideEdgeLine(steps, m, t1, patch, line);
    }
}

// Accepts the signed edge number. Patches that found the neighbour list full are not reported.
bool IsPatchOnEdge(int patch, int edge)
{
    const uint32_t id = uint32_t(edge < 0 ? -edge : edge);
    if (!ValidEdge(id))
        return false;
    const BezierPatchEdge& record = BezierPatchEdges[id];
    for (uint32_t i = 0; i < record.m_iAdjacentCount && i < PATCH_EDGE_MAX_ADJACENT; ++i)
        if (record.m_iAdjacent[i] == uint32_t(patch))
            return true;
    return false;
}

int FindPatchSideOnEdge(int patch, uint32_t edge)
{
    return IsValidPatch(patch) ? SideOfEdge(Record(patch), edge) : -1;
}

bool IsPatchSideReversed(int patch, int side)
{
    if (!IsValidPatch(patch) || side < 0 || side > 3)
        return false;
    const BezierPatchRecord& record = Record(patch);
    const uint32_t edge = record.m_iEdge[side];
    if (!ValidEdge(edge))
        return false;
    // Compares only the first vertex of the side with the first of the edge, since registration
    // has already matched all four.
    return BezierPatchEdges[edge].m_iVertex[0] != ControlVertex(record, kSideVertices[side][0]);
}

// Counts the points at 0, step, 2 * step and so on below 1, plus the end point: 0.25 gives 5, and
// 1 gives 2.
uint32_t PatchEdgeSampleCount(float step)
{
    // Also catches zero, negative and NaN steps, with which the loop below would not end or not
    // count properly.
    if (!(step >= PATCH_FINEST_STEP))
        step = PATCH_FINEST_STEP;
    uint32_t count = 0;
    for (float t = 0.0f; t < 1.0f; t += step)
        ++count;
    return count + 1;
}

// Writes to the shared edge, so the step applies to every patch on it, not only to the one named.
void SetPatchEdgeStep(int patch, int side, float step)
{
    if (!IsValidPatch(patch) || side < 0 || side > 3)
        return;
    const uint32_t edge = Record(patch).m_iEdge[side];
    if (!ValidEdge(edge))
        return;
    BezierPatchEdges[edge].m_fStep = step;
    BezierPatchEdges[edge].m_iSampleCount = PatchEdgeSampleCount(step);
}

// ---------------------------------------------------------------------------------------------
// Shape

void SetPatchControlVertexNormals(int patch)
{
    if (!IsValidPatch(patch))
        return;
    BezierPatchRecord& record = Record(patch);
    // Cleared so that the normals come from the surface and not from the primitive's plane, which
    // is not settled until IsPatchFlat has run.
    record.m_bFlat = 0;
    // The samples lie inside the patch because a side drawn together into one point has no usable
    // tangents on the border.
    static constexpr float kAt[4] = {0.15f, 0.3333f, 0.6666f, 0.85f};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
        {
            const uint32_t vertex = ControlVertex(record, r * 4 + c);
            QelVector_cl n;
            EvaluatePatchNormalAndTangent(n, nullptr, kAt[c], kAt[r], patch);
            // Packed into signed bytes, with the fraction cut off: 0.7071 * 127 = 89.8 is stored
            // as 89.
            if (vertex && VertexNormal)
                VertexNormal[vertex] = {int8_t(n.x * 127.0f), int8_t(n.y * 127.0f), int8_t(n.z * 127.0f)};
        }
}

// Compares normals at 20 scattered points with the first one found; a difference above 0.001 in a
// component means curved. Points without a normal are skipped, so a patch that has none at all
// counts as flat, as does an invalid one.
bool IsPatchFlat(int patch)
{
    if (!IsValidPatch(patch))
        return true;
    static constexpr float kPoints[20][2] = {{0.2f, 0.86f},  {0.5f, 0.55f},  {0.7f, 0.37f},  {0.4f, 0.88f},
                                             {0.5f, 0.97f},  {0.9f, 0.25f},  {0.15f, 0.22f}, {0.16f, 0.14f},
                                             {0.64f, 0.22f}, {0.83f, 0.74f}, {0.39f, 0.23f}, {0.77f, 0.65f},
                                             {0.58f, 0.34f}, {0.92f, 0.12f}, {0.88f, 0.66f}, {0.87f, 0.84f},
                                             {0.29f, 0.25f}, {0.34f, 0.74f}, {0.12f, 0.27f}, {0.25f, 0.88f}};
    const uint32_t primitive = Record(patch).m_iPrimitive;
    bool first = true;
    float reference[4] = {};
    for (const auto& point : kPoints)
    {
        float n[4];
        if (!EvaluatePatchNormal(n, point[0], point[1], patch))
            continue;
        if (first)
        {
            first = false;
            for (int i = 0; i < 4; ++i)
                reference[i] = n[i];
            // A side effect callers rely on: the reference normal goes into the primitive's plane,
            // whatever the outcome, and is what flat patches return later. The plane's distance is
            // not touched.
            if (PrimPlane && primitive >= 1 && primitive <= GetPrimitiveCapacity())
            {
                PrimPlane[primitive].nx = n[0];
                PrimPlane[primitive].ny = n[1];
                PrimPlane[primitive].nz = n[2];
            }
            continue;
        }
        for (int i = 0; i < 3; ++i)
            if (std::fabs(n[i] - reference[i]) > 0.001f)
                return false;
    }
    return true;
}

void ComputePatchBoundingBox(int patch)
{
    if (!IsValidPatch(patch))
        return;
    const uint32_t primitive = Record(patch).m_iPrimitive;
    if (!PrimBox || primitive < 1 || primitive > GetPrimitiveCapacity())
        return;
    float lo[3] = {32000000.0f, 32000000.0f, 32000000.0f}, hi[3] = {-32000000.0f, -32000000.0f, -32000000.0f};
    // Both borders are sampled, so the box holds the whole surface.
    for (int j = 0; j <= 16; ++j)
        for (int i = 0; i <= 16; ++i)
        {
            QelVector_cl p;
            // i / 16 is exact in float, so the borders hit the 0 and 1 shortcuts of the
            // evaluation.
            EvaluatePatchPoint(p, float(i) / 16.0f, float(j) / 16.0f, patch);
            const float c[3] = {p.x, p.y, p.z};
            for (int a = 0; a < 3; ++a)
            {
                if (c[a] < lo[a])
                    lo[a] = c[a];
                if (c[a] > hi[a])
                    hi[a] = c[a];
            }
        }
    // Rounded outward, within the 32-bit range (a world file may hold any float).
    auto saturate = [](double f)
    { return f <= -2147483648.0 ? INT32_MIN : (f >= 2147483647.0 ? INT32_MAX : int32_t(f)); };
    // Works in double because float cannot represent 2147483647, and converting a value beyond the
    // int32_t range is undefined. Rounding outward turns -3.2 into -4 and 3.2 into 4.
    auto down = [&](float f) { return saturate(std::floor(double(f))); };
    auto up = [&](float f) { return saturate(std::ceil(double(f))); };
    PrimBox[primitive] = BBox_t{down(lo[0]), down(lo[1]), down(lo[2]), up(hi[0]), up(hi[1]), up(hi[2])};
}

// ---------------------------------------------------------------------------------------------
// Small operations

void MultiplyMatrix4x4(const float a[16], const float b[16], float out[16])
{
    // Collected in a local array so that out may be the same array as a or b.
    float r[16];
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
        {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += a[row * 4 + k] * b[k * 4 + column];
            r[row * 4 + column] = sum;
        }
    for (int i = 0; i < 16; ++i)
        out[i] = r[i];
}

// Works element by element, so out may be m itself.
void ScaleMatrix4x4(const float m[16], float s, float out[16])
{
    for (int i = 0; i < 16; ++i)
        out[i] = m[i] * s;
}

void AddMatrix4x4(const float a[16], const float b[16], float out[16])
{
    for (int i = 0; i < 16; ++i)
        out[i] = a[i] + b[i];
}

// A zero vector stays as it is.
void NormalizeVector3(float v[3])
{
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length > 0.0f)
        for (int i = 0; i < 3; ++i)
            v[i] /= length;
}

float PointDistance(const float a[3], const float b[3])
{
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Uses the first three components only; the fourth is ignored.
float FastDistance(const float a[4], const float b[4])
{
    return PointDistance(a, b);
}

// Compares each axis separately, with less than one unit allowed on each. An invalid vertex number
// takes part as the origin.
bool DoVerticesCoincide(uint32_t a, uint32_t b)
{
    const QelVector_cl p = VertexPosition(a), q = VertexPosition(b);
    return std::fabs(p.x - q.x) < 1.0f && std::fabs(p.y - q.y) < 1.0f && std::fabs(p.z - q.z) < 1.0f;
}

// The normal is the reversed cross product of the edges from p0, and out satisfies n * p + out[3]
// = 0 on the plane. For (0,0,5), (1,0,5), (0,1,5) it is (0, 0, -1) with distance 5. Corners on one
// line return false and leave out unchanged.
bool ComputeTrianglePlane(const float p0[3], const float p1[3], const float p2[3], float out[4])
{
    const float e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    const float e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
    const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                        e1[0] * e2[1] - e1[1] * e2[0]};
    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (length == 0.0f)
        return false;
    const float scale = -1.0f / length;
    for (int i = 0; i < 3; ++i)
        out[i] = n[i] * scale;
    out[3] = -(out[0] * p1[0] + out[1] * p1[1] + out[2] * p1[2]);
    return true;
}
