// Bezier patches as the world load makes them: the record of a patch primitive with its coefficient
// matrices, the shared edge table with the step each detail level needs per edge, the patch's
// bounding box, control-vertex normals, flatness, cull planes and collision split instructions, and
// the surface evaluation every other user of patches calls (tessellation, visibility, collision
// meshes, models from world geometry). The per-frame tessellation is renderer/
// qelcorebeziertessellation.hpp.
#pragma once

#include <engine/qelapiplane.hpp>
#include <engine/qelapivector.hpp>

#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Settings (written by QelRenderer_cl::SetCurvedSurfaces)

// The curved-surface detail level, 0..4 (default 3): picks the distance factor, the smallest step
// and the fixed level of the edge steps.
extern uint8_t CurvedSurfaceDetailLevel;
// The curve collision accuracy, 0 low .. 2 high (default 2): the limits of the split instructions of
// the patches created afterwards.
extern uint8_t CurveCollisionAccuracy;

// ---------------------------------------------------------------------------------------------
// Tables of constants

// Deviation thresholds of the detail levels 0..7 (world units at curvature factor 1).
extern const float kPatchLevelThreshold[8];
// Curvature factors by curvature class 0..5.
extern const float kPatchCurvatureFactor[6];
// By CurvedSurfaceDetailLevel 0..4: distance factor, smallest step, fixed level.
extern const float kPatchDistanceFactor[5];
extern const float kPatchSmallestStep[5];
extern const int kPatchFixedLevel[5];
// Distance step index 0..65 to detail level.
int PatchDistanceIndexLevel(int index);
// The finest step an edge may measure: 1 / 64, so that no edge has more than 65 samples and every
// grid fits the 128-entry row and column tables of the tessellation.
constexpr float PATCH_FINEST_STEP = 1.0f / 64.0f;

// ---------------------------------------------------------------------------------------------
// Creation and release

// The next patch record for the primitive (its 16 control vertex references), returned by number:
// coefficient matrices, the four edges with their level steps, bounding box, cull planes, split
// instructions, control-vertex normals, flatness and the lightmapped flag. A curvature class outside
// 0..5 is clamped with a warning. Fatal "Invalid number of patches specified in world" above the
// declared patch count (0 then).
uint16_t CreateBezierPatch(uint32_t primitive, int reserved, int curvatureClass);
// Frees the patch's cull planes, its tessellation and its split instructions and clears the record.
void FreeBezierPatch(int patch);
// How FreeBezierPatch lets go of a patch's tessellation, which lives in renderer memory: the
// tessellation installs its release before it builds the first one; none until then.
using PatchTesselationRelease_t = void (*)(int patch);
void SetPatchTesselationRelease(PatchTesselationRelease_t release);
// True for a number of a created patch (1 to PatchCounter, within the table).
bool IsValidPatch(int patch);
// The world vertex number of the patch's control vertex k (0..15), 0 when its primitive holds none.
uint32_t GetPatchControlVertex(int patch, int k);

// ---------------------------------------------------------------------------------------------
// Evaluation

// The positions of the 16 control vertices (row by row; u along a row). Missing vertices give 0.
void GetPatchControlPoints(int patch, float x[16], float y[16], float z[16]);
// P(u, v), u and v in 0..1. An invalid patch gives (0, 0, 0).
void EvaluatePatchPoint(QelVector_cl& out, float u, float v, int patch);
// dP/du x dP/dv scaled to unit length, the fourth float 0; false (out unchanged) when its length is
// below 0.0001.
bool EvaluatePatchNormal(float out[4], float u, float v, int patch);
// The normal as the lighting uses it: a flat patch's is its primitive's plane normal; else that of
// EvaluatePatchNormal, or, where the surface degenerates, the last normal this call found for any
// patch. The tangent (when asked for) is dP/du scaled to unit length.
void EvaluatePatchNormalAndTangent(QelVector_cl& normal, QelVector_cl* tangent, float u, float v, int patch);
// d2P/dv2 at v = t along u = 0, 1/3, 2/3, 1 (lines 0..3), d2P/du2 at u = t along v = 0, 1/3, 2/3, 1
// (lines 4..7).
void EvaluatePatchSecondDerivative(QelVector_cl& out, float t, int line, int patch);
// |h^2 (P''(m + h) + P''(m - h)) / 4| along the line: how far the chord of [m - h, m + h] leaves it.
float ComputeChordDeviation(float m, float h, int line, int patch);
// The point of the edge's border curve at parameter t of the edge (the order of its control
// vertices): the same point, bit for bit, for every patch along the edge.
void EvaluatePatchEdgePoint(QelVector_cl& out, float t, uint32_t edge);

// ---------------------------------------------------------------------------------------------
// Edges and level of detail

// The edge of these four control vertex numbers, registered for the patch: +n when found or made
// in this order, -n when found in the reverse order. A new edge beyond four per declared patch is
// the fatal error "Inconsistent number of patch edges!" (0 then); an edge that already lists seven
// patches keeps them and warns.
int RegisterPatchEdge(const uint32_t vertices[4], int patch, int side);
// Lowers the edge's level steps to what the border and the next inner line of the patch's side on
// that edge need, then sets its fixed flag.
void ComputeEdgeLevelSteps(int edge, int patch);
// Lowers steps[level] to h = (t1 - t0) / 2 where the line's chord deviation over [t0, t1] exceeds
// the level's threshold, recursing into both halves while anything changed (never below
// PATCH_FINEST_STEP).
void SubdivideEdgeLine(float steps[8], float t0, float t1, int patch, int line);
bool IsPatchOnEdge(int patch, int edge);
// The patch's side on the edge, -1 when none; and whether that side runs through the edge's control
// vertices in the other order.
int FindPatchSideOnEdge(int patch, uint32_t edge);
bool IsPatchSideReversed(int patch, int side);
// Stores the step in the edge of that side and its sample count: the values 0, step, step + step,
// ... (single-precision sums) below 1.0, plus 1 for the end. A side outside 0..3 gives count 0.
void SetPatchEdgeStep(int patch, int side, float step);
// The sample count SetPatchEdgeStep gives a step.
uint32_t PatchEdgeSampleCount(float step);

// ---------------------------------------------------------------------------------------------
// Shape

// The normals of the 16 control vertices (signed bytes in the world vertex table) from the surface
// around them; clears the flat flag first.
void SetPatchControlVertexNormals(int patch);
// Whether the normals at 20 fixed points agree within 0.001 (no valid normal counts as flat); the
// first valid one becomes the primitive's plane normal.
bool IsPatchFlat(int patch);
// The primitive's integer box from 17 x 17 surface points (both borders included), rounded outward.
void ComputePatchBoundingBox(int patch);

// ---------------------------------------------------------------------------------------------
// Cull planes

constexpr int QEL_SIMPLEPOLYGON_MAXVERTICES = 32;
// A convex polygon of up to 32 vertices.
struct PatchPolygon_t
{
    float x[QEL_SIMPLEPOLYGON_MAXVERTICES];
    float y[QEL_SIMPLEPOLYGON_MAXVERTICES];
    float z[QEL_SIMPLEPOLYGON_MAXVERTICES];
    int count = 0;
};

// The planes (normals of length 256) that every sampled point of the patch lies on or in front of;
// none for a patch with a collapsed border.
void ComputePatchCullPlanes(int patch);
// Two neighbouring corner control vertices (0 and 3, 0 and 12, 15 and 12, 15 and 3) coincide.
bool HasCollapsedPatchEdge(int patch);
// Whether the point lies on or behind every cull plane of the patch (false without planes); the
// visibility test's IsPatchCulledFromCamera asks it for the camera.
bool IsPatchBehindCullPlanes(int patch, const QelVector_cl& point);
// A square of half size 20000 in the plane, around the axis of its largest normal component; count 0
// for an all-zero normal.
void MakePlaneQuad(const QelPlane_cl& plane, PatchPolygon_t& out);
// Clips the polygon to its part strictly behind the plane; false (polygon unchanged) when fewer than
// 3 vertices remain.
bool SplitPatchPolygon(PatchPolygon_t& polygon, const QelPlane_cl& plane);
float SolvePlaneForX(const QelPlane_cl& plane, float y, float z);
float SolvePlaneForY(const QelPlane_cl& plane, float x, float z);
float SolvePlaneForZ(const QelPlane_cl& plane, float x, float y);
// Unit normal (p1 - p0) x (p2 - p0) and d = -n . p0; false for a zero normal.
bool PlaneFromThreePoints(const QelVector_cl& p0, const QelVector_cl& p1, const QelVector_cl& p2,
                          QelPlane_cl& out);
// Distance of the point from the line through origin along the unit direction.
float PointLineDistance(const QelVector_cl& origin, const QelVector_cl& direction, const QelVector_cl& point);

// ---------------------------------------------------------------------------------------------
// Collision split instructions

// The patch's split instruction bits and collision triangle count, by the curve collision accuracy.
void BuildPatchTesselationInstructions(int patch);
// One step of the recursion over the parameter rectangle.
void SplitPatchRegion(int patch, float ua, float ub, float va, float vb);
// The instruction buffer as the patch's bit stream: instruction k (1..n) is bit k mod 8 of byte k / 8.
void PackSplitInstructionBits(int patch);
void FreePatchSplitInstructions(int patch);
// Instruction k (1-based) of a patch's stream; a reader replays the recursion, which tells it where
// the stream ends.
bool ReadSplitInstructionBit(const uint8_t* stream, uint32_t k);
// Bytes of a stream of n instructions.
constexpr uint32_t SplitInstructionBytes(uint32_t n)
{
    return n / 8 + 1;
}

// ---------------------------------------------------------------------------------------------
// Small operations

// 4 x 4 float matrices row by row.
void MultiplyMatrix4x4(const float a[16], const float b[16], float out[16]);
void ScaleMatrix4x4(const float m[16], float s, float out[16]);
void AddMatrix4x4(const float a[16], const float b[16], float out[16]);
// Scales to unit length; a zero vector stays zero.
void NormalizeVector3(float v[3]);
float PointDistance(const float a[3], const float b[3]);
// Distance between two points of four floats (the fourth is ignored).
float FastDistance(const float a[4], const float b[4]);
// Whether the two world vertices differ by less than 1.0 on every axis.
bool DoVerticesCoincide(uint32_t a, uint32_t b);
// The plane of a triangle: n = (p1 - p0) x (p2 - p0) divided by minus its length, d = -n . p1;
// false for a zero-area triangle.
bool ComputeTrianglePlane(const float p0[3], const float p1[3], const float p2[3], float out[4]);
