// Serves the world load: the collision split instructions of each Bezier patch, a curvature-driven
// recursion over its parameter square stored as a bit stream that the collision mesh builder
// replays.
#include <tables/qelcorebezierpatches.hpp>

#include <tables/qelcoreworldtables.hpp>
#include <terrain/qelcorebezier.hpp>

#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <kesto/kestomemory.hpp>

#include <cmath>
#include <cstring>

namespace
{
// Decides how finely each patch is divided for collision and stores the decisions as bits.
// BuildPatchTesselationInstructions sets the limits in the shared g_Split, SplitPatchRegion
// appends two decisions per region while it recurses, and PackSplitInstructionBits copies them
// into a stream owned by the patch record. Since there is a single building state, one patch must
// be finished before the next begins. The stream holds no coordinates, so a reader has to visit
// the regions in the same order as the recursion.
constexpr uint32_t kMaxInstructions = 1023;
constexpr float kSplitStep = 0.0625f;

// The building state: instructions 1..count, the leaves, the limits of the accuracy in use.
struct SplitBuild_t
{
    // Slot 0 stays unused, which keeps the numbering equal to the bit numbers in the packed
    // stream.
    uint8_t instruction[kMaxInstructions + 1];
    uint32_t count;
    // Regions that were not divided further; each yields two collision triangles.
    uint32_t leaves;
    float deviationLimit;
    float smallestExtent;
    bool overflowed;
};
SplitBuild_t g_Split = {};

// Whether a point of the family of lines across the region leaves its chord by the limit: along u
// (the chords run from ua to ub at each v) or along v.
bool LineDeviates(int patch, bool alongU, float a0, float a1, float b0, float b1)
{
    // Over the full square this checks 16 chords at 16 points each, and it stops at the first
    // point that reaches the limit.
    for (float b = b0; b < b1; b += kSplitStep)
    {
        QelVector_cl start, end;
        if (alongU)
        {
            EvaluatePatchPoint(start, a0, b, patch);
            EvaluatePatchPoint(end, a1, b, patch);
        }
        else
        {
            EvaluatePatchPoint(start, b, a0, patch);
            EvaluatePatchPoint(end, b, a1, patch);
        }
        QelVector_cl direction(end.x - start.x, end.y - start.y, end.z - start.z);
        const float length =
            std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
        // A collapsed chord measures the distance from its point.
        if (length > 0.0f)
            direction = QelVector_cl(direction.x / length, direction.y / length, direction.z / length);
        for (float a = a0; a < a1; a += kSplitStep)
        {
            QelVector_cl p;
            if (alongU)
                EvaluatePatchPoint(p, a, b, patch);
            else
                EvaluatePatchPoint(p, b, a, patch);
            if (PointLineDistance(start, direction, p) >= g_Split.deviationLimit)
                return true;
        }
    }
    return false;
}

// Reports a full buffer once and sets the flag that makes the remaining recursion return at once.
bool Append(bool split)
{
    if (g_Split.count >= kMaxInstructions)
    {
        if (!g_Split.overflowed)
            Quelta::Error.FatalError("Insufficient Patch Tesselation Instruction Cache.");
        g_Split.overflowed = true;
        return false;
    }
    g_Split.instruction[++g_Split.count] = split ? 1 : 0;
    return true;
}
} // namespace

void BuildPatchTesselationInstructions(int patch)
{
    if (!IsValidPatch(patch))
        return;
    static constexpr float kDeviation[3] = {12.0f, 6.0f, 3.0f};
    static constexpr float kExtent[3] = {0.25f, 0.125f, 0.0625f};
    // Values above 2 are treated as 2, the last entry of both tables.
    const int accuracy = CurveCollisionAccuracy > 2 ? 2 : CurveCollisionAccuracy;
    g_Split.deviationLimit = kDeviation[accuracy];
    g_Split.smallestExtent = kExtent[accuracy];
    // The state still holds the previous patch and must be cleared before the recursion starts.
    g_Split.count = 0;
    g_Split.leaves = 0;
    g_Split.overflowed = false;
    SplitPatchRegion(patch, 0.0f, 1.0f, 0.0f, 1.0f);
    PackSplitInstructionBits(patch);
    BezierPatches[patch].m_iCollisionTriangleCount = uint16_t(2 * g_Split.leaves);
}

// Writes the u decision, then the v decision, then the children: lower u half before upper, and
// within each the lower v half first. A region that neither direction splits is a leaf, so a flat
// patch takes two zero bits and gives two triangles.
void SplitPatchRegion(int patch, float ua, float ub, float va, float vb)
{
    if (g_Split.overflowed)
        return;
    // A side must be wider than twice the smallest extent to be halved. With 0.0625 a width of
    // 0.25 may still be split, while 0.125 may not.
    const bool splitU = ub - ua > 2.0f * g_Split.smallestExtent && LineDeviates(patch, true, ua, ub, va, vb);
    const bool splitV = vb - va > 2.0f * g_Split.smallestExtent && LineDeviates(patch, false, va, vb, ua, ub);
    if (!Append(splitU) || !Append(splitV))
        return;
    const float um = (ua + ub) / 2.0f, vm = (va + vb) / 2.0f;
    if (splitU && splitV)
    {
        SplitPatchRegion(patch, ua, um, va, vm);
        SplitPatchRegion(patch, ua, um, vm, vb);
        SplitPatchRegion(patch, um, ub, va, vm);
        SplitPatchRegion(patch, um, ub, vm, vb);
    }
    else if (splitU)
    {
        SplitPatchRegion(patch, ua, um, va, vb);
        SplitPatchRegion(patch, um, ub, va, vb);
    }
    else if (splitV)
    {
        SplitPatchRegion(patch, ua, ub, va, vm);
        SplitPatchRegion(patch, ua, ub, vm, vb);
    }
    else
        ++g_Split.leaves;
}

void PackSplitInstructionBits(int patch)
{
    if (!IsValidPatch(patch))
        return;
    // Releases the earlier stream and leaves the pointer null, which is also its state if the
    // allocation below fails.
    FreePatchSplitInstructions(patch);
    const uint32_t bytes = SplitInstructionBytes(g_Split.count);
    auto* stream = static_cast<uint8_t*>(KestoAlloc_dbg(bytes, __FILE__, __LINE__));
    if (!stream)
    {
        Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "Patch Tesselation Instructions", 0);
        return;
    }
    // Only the set bits are written afterwards, so the rest must start as zero.
    std::memset(stream, 0, bytes);
    for (uint32_t k = 1; k <= g_Split.count; ++k)
        if (g_Split.instruction[k])
            stream[k / 8] = uint8_t(stream[k / 8] | (1u << (k % 8)));
    BezierPatches[patch].m_pSplitInstructions = stream;
}

void FreePatchSplitInstructions(int patch)
{
    if (!BezierPatches || patch < 1 || uint32_t(patch) > GetPatchCapacity())
        return;
    // Clearing the pointer afterwards keeps a second call from releasing the same memory again.
    KestoDealloc_dbg(BezierPatches[patch].m_pSplitInstructions);
    BezierPatches[patch].m_pSplitInstructions = nullptr;
}

// k counts from 1, as in the builder. Without a stream each decision reads as no split. The end is
// not checked, so the reader must follow the recursion and ask for no more than two bits per
// region.
bool ReadSplitInstructionBit(const uint8_t* stream, uint32_t k)
{
    if (!stream)
        return false;
    return (stream[k / 8] >> (k % 8)) & 1u;
}
