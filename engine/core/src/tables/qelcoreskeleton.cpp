// Serves model drawing, collision meshes and bone queries: the bone tree walk that turns an
// entity's animation status into bone matrices, its animated box, the custom and hidden bones.
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <models/qelcoremodel.hpp>
#include <models/qelcoremodelanimation.hpp>
#include <services/qelcoreframestate.hpp>
#include <services/qelcoreprofiling.hpp>
#include <tables/qelcoreelementqueues.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreskeleton.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vassert.hpp>

#include <cmath>
#include <cstring>

// The table itself is defined with the library's static objects.
QelMatrix4x4_cl* const g_pBoneMatrices = g_BoneMatrices;
const uint32_t g_iBoneMatrixCapacity = BONE_MATRIX_TABLE_SIZE;
// Constant initialisation means that static initialisers elsewhere can fill in hooks without a
// later constructor here wiping them. Each callback may be null, and the code that uses it then
// falls back to a default.
constinit SkeletonHooks_t g_SkeletonHooks;

namespace
{
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The status the walk reads for an entity without a record (a model with bones but no animation
// set): no components, every bone in its bind pose.
const ObjectAnimationStatus_t& NoAnimation()
{
    static const ObjectAnimationStatus_t none;
    return none;
}

bool IsValidEntity(int entity)
{
    return entity >= 1 && uint32_t(entity) <= g_iEntityTableCapacity;
}

// Gives callers a status they can read without a null check: a missing table, an invalid entity
// and an empty slot all lead to the shared empty status.
const ObjectAnimationStatus_t* StatusOf(int entity)
{
    const ObjectAnimationStatus_t* status =
        ObjectAnimationStatus && IsValidEntity(entity) ? ObjectAnimationStatus[entity] : nullptr;
    return status ? status : &NoAnimation();
}

// The keyframe matrix of a 1-based bone in an entry (identity when the animation does not hold the
// bone or the keyframe does not exist).
const float* KeyframeMatrix(const CoreAnimSequence* anim, int keyframe, int bone)
{
    const CoreAnimFrame* frame = anim ? anim->GetFrame(keyframe) : nullptr;
    if (!frame || !frame->m_pMatrices || !AnimationContainsBone(anim, bone))
        return kIdentity;
    // A frame stores matrices only for the bones its animation holds, so the bone number is
    // translated through the animation's index table first.
    return frame->GetMatrix(anim->m_iAnimationIndex[bone - 1]);
}

// The output may be the input itself; the blend functions use this to divide a sum by its weight
// in place.
void Scale(const float* m, float w, float* out)
{
    for (int e = 0; e < 16; ++e)
        out[e] = m[e] * w;
}

void AddScaled(const float* m, float w, float* out)
{
    for (int e = 0; e < 16; ++e)
        out[e] += m[e] * w;
}

// out = (1 - v) x out + v x m, element by element.
void Mix(float* out, const float* m, float v)
{
    for (int e = 0; e < 16; ++e)
        out[e] = (1.0f - v) * out[e] + v * m[e];
}

// A neighbour keyframe outside 0..last wraps to the other end or is clamped.
int NeighbourKeyframe(int k, int last, bool wrap)
{
    // With last = 9, the neighbour before keyframe 0 is 9 when wrapping and 0 when clamped.
    if (k < 0)
        return wrap ? last : 0;
    if (k > last)
        return wrap ? 0 : last;
    return k;
}

// One Catmull-Rom pair of a component times its summed weight; false when the pair is not used.
bool SplinePair(const SkeletalAnimComponent_t& c, int first, int bone, bool force, float* out, float& weight)
{
    // The pair starts at entry 0 or 2. Its two entries are the keyframes on either side of the
    // current time in one animation, which the assertion below checks.
    const CoreAnimSequence* anim = c.pSkelAnim[first];
    if (!anim || !(force || AnimationContainsBone(anim, bone)))
        return false;
    VASSERT_TEXT(c.pSkelAnim[first] == c.pSkelAnim[first + 1],
                 first == 0 ? "pComp->GetSkeletalAnim(0) == pComp->GetSkeletalAnim(1)"
                            : "pComp->GetSkeletalAnim(2) == pComp->GetSkeletalAnim(3)");
    const int last = anim->GetNumFrames() - 1;
    const bool wrap = (c.m_iFlags & ANIMCOMP_WRAP) != 0;
    const int k1 = c.m_iKeyframes[first], k2 = c.m_iKeyframes[first + 1];
    // The curve needs one more keyframe on each side of the pair. A keyframe that does not exist,
    // or a bone the animation lacks under force, enters as identity.
    const float* p0 = KeyframeMatrix(anim, NeighbourKeyframe(k1 - 1, last, wrap), bone);
    const float* p1 = KeyframeMatrix(anim, k1, bone);
    const float* p2 = KeyframeMatrix(anim, k2, bone);
    const float* p3 = KeyframeMatrix(anim, NeighbourKeyframe(k2 + 1, last, wrap), bone);
    const float w0 = c.m_fWeights[first], w1 = c.m_fWeights[first + 1];
    weight = w0 + w1;
    // The position between the two keyframes comes from their weights: 0.3 and 0.1 sum to 0.4, and
    // t = 1 - 0.3 / 0.4 = 0.25, a quarter of the way to the second keyframe. A zero sum would
    // divide by zero, so t is then 0.
    const float t = weight != 0.0f ? 1.0f - w0 / weight : 0.0f;
    const float t2 = t * t, t3 = t2 * t;
    // The cubic passes through p1 at t = 0 and through p2 at t = 1. The result stays multiplied by
    // the pair's weight so that two pairs can be added and divided by their total afterwards.
    for (int e = 0; e < 16; ++e)
        out[e] =
            0.5f *
            (2.0f * p1[e] + (-p0[e] + p2[e]) * t + (2.0f * p0[e] - 5.0f * p1[e] + 4.0f * p2[e] - p3[e]) * t2 +
             (-p0[e] + 3.0f * p1[e] - 3.0f * p2[e] + p3[e]) * t3) *
            weight;
    return true;
}

// One component for a bone as the primary (forced) or a further component: a single entry is its
// keyframe matrix times its weight with sum 1.
float EvaluateComponent(const SkeletalAnimComponent_t& c, int bone, bool near, bool force,
                        QelMatrix4x4_cl& out)
{
    if (c.m_iNumBlendedAnims < 2)
    {
        Scale(KeyframeMatrix(c.pSkelAnim[0], c.m_iKeyframes[0], bone), c.m_fWeights[0], out.GetFloatPtr());
        return 1.0f;
    }
    // The spline needs complete pairs of entries and is used only within the animation distance;
    // otherwise the cheaper linear blend reads the two middle keyframes without their neighbours.
    if (near && (c.m_iNumBlendedAnims % 2) == 0 && (c.m_iFlags & ANIMCOMP_SPLINE))
        return BlendSkeletalAnimPair(c, bone, out, force);
    return BlendSkeletalAnimLinear(c, bone, out, force);
}

bool ComponentContainsBone(const SkeletalAnimComponent_t& c, int bone)
{
    // A component has four entry slots, so a larger count is cut off here as in the other loops
    // over entries.
    for (int e = 0; e < c.m_iNumBlendedAnims && e < 4; ++e)
        if (AnimationContainsBone(c.pSkelAnim[e], bone))
            return true;
    return false;
}

bool RenormalizesBones(int entity)
{
    // Entity 0, an entity out of range and a missing instance table count as wanting renormalised
    // bones; a valid entity decides by its instance flag.
    if (entity == 0)
        return true;
    return !ObjectModelInstance || !IsValidEntity(entity) ||
           (ObjectModelInstance[entity].m_iFlags & QelCoreModelInstance::FLAG_RENORMALIZE_MATRIX) != 0;
}

int32_t RoundToInt(float v)
{
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
    return int32_t(std::lround(v));
}
} // namespace

bool AnimationContainsBone(const CoreAnimSequence* anim, int bone)
{
    return anim && anim->m_iAnimationIndex && bone >= 1 && bone <= anim->m_iNumBones &&
           anim->m_iAnimationIndex[bone - 1] != ANIMBONE_NONE;
}

// Scales the first three elements of the upper three rows to length 1 and leaves the fourth, the
// translation, as it is. A row (0, 3, 4, 7) has length 5 and becomes (0, 0.6, 0.8, 7). A zero row
// is skipped to avoid dividing by zero.
void RenormalizeMatrixAxes(QelMatrix4x4_cl& matrix)
{
    float* m = matrix.GetFloatPtr();
    for (int row = 0; row < 3; ++row)
    {
        float* r = m + 4 * row;
        const float length = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
        if (length > 0.0f)
        {
            const float inv = 1.0f / length;
            r[0] *= inv;
            r[1] *= inv;
            r[2] *= inv;
        }
    }
}

// Blends one or two Catmull-Rom pairs and divides by the weight that took part, so a pair lacking
// the bone does not shrink the matrix. The returned sum tells ComputeBoneMatrix how much of the
// component applies to this bone. If no pair takes part, out is cleared and 0 is returned.
float BlendSkeletalAnimPair(const SkeletalAnimComponent_t& c, int bone, QelMatrix4x4_cl& out, bool force)
{
    float* result = out.GetFloatPtr();
    float sum = 0.0f;
    float weight = 0.0f;
    const bool first = SplinePair(c, 0, bone, force, result, weight);
    if (first)
        sum += weight;
    if (c.m_iNumBlendedAnims == 4)
    {
        float second[16];
        if (SplinePair(c, 2, bone, force, second, weight))
        {
            // When the first pair was not used, result holds nothing meaningful yet, so the second
            // pair is copied over it rather than added.
            sum += weight;
            if (first)
                AddScaled(second, 1.0f, result);
            else
                std::memcpy(result, second, sizeof(second));
        }
        else if (!first)
            std::memset(result, 0, 16 * sizeof(float));
    }
    else if (!first)
        std::memset(result, 0, 16 * sizeof(float));
    VASSERT_TEXT(sum >= 0.0f && sum <= 1.0001f, "fSummedWeights >= 0.0 && fSummedWeights <= 1.0001f");
    if (sum != 0.0f)
        Scale(result, 1.0f / sum, result);
    else
        out.Clear();
    return sum;
}

// Adds up keyframe matrices times their weights, then divides by the sum of the weights used. With
// weights 0.5 and 0.5 and the bone only in the first animation, the sum is 0.5 and the division
// restores the first matrix in full, while the returned 0.5 records that half of the component had
// no say. Under force, an animation lacking the bone joins in with the identity and its full
// weight.
float BlendSkeletalAnimLinear(const SkeletalAnimComponent_t& c, int bone, QelMatrix4x4_cl& out, bool force)
{
    float* result = out.GetFloatPtr();
    float sum = 0.0f;
    if (force || AnimationContainsBone(c.pSkelAnim[0], bone))
    {
        Scale(KeyframeMatrix(c.pSkelAnim[0], c.m_iKeyframes[0], bone), c.m_fWeights[0], result);
        sum = c.m_fWeights[0];
    }
    else
        out.Clear();
    for (int e = 1; e < c.m_iNumBlendedAnims && e < 4; ++e)
    {
        if (!force && !AnimationContainsBone(c.pSkelAnim[e], bone))
            continue;
        AddScaled(KeyframeMatrix(c.pSkelAnim[e], c.m_iKeyframes[e], bone), c.m_fWeights[e], result);
        sum += c.m_fWeights[e];
    }
    if (sum != 0.0f)
        Scale(result, 1.0f / sum, result);
    return sum;
}

// Builds a bone's local matrix from the animation status: a primary component provides the base,
// and the others are mixed in by index order, each on top of the result so far, so reordering
// components changes the outcome.
void ComputeBoneMatrix(QelMatrix4x4_cl& out, int bone, int entity, const ObjectAnimationStatus_t* status,
                       bool near)
{
    const int count = status ? (status->m_iNumComponents < 4 ? status->m_iNumComponents : 4) : 0;
    // With no components out is left as it came, so the caller has to supply the starting matrix;
    // GetBoneMatrixLocal sets it to identity beforehand.
    if (count == 0)
        return;
    // The primary component: the first holding a basic animation of the bone, else the last one
    // holding a basic animation at all, else the last one.
    int candidate = -1;
    bool hit = false;
    for (int c = 0; c < count && !hit; ++c)
    {
        const SkeletalAnimComponent_t& comp = status->components[c];
        for (int e = 0; e < comp.m_iNumBlendedAnims && e < 4; ++e)
        {
            const CoreAnimSequence* anim = comp.pSkelAnim[e];
            if (!anim || anim->IsModifier())
                continue;
            // Overwritten by each later component that holds a basic animation, until one of them
            // also contains the bone and ends the search.
            candidate = c;
            if (AnimationContainsBone(anim, bone))
            {
                hit = true;
                break;
            }
        }
    }
    const int primary = candidate >= 0 ? candidate : count - 1;
    const SkeletalAnimComponent_t& base = status->components[primary];
    // Forced, so a bone missing from the base animation gets the identity instead of an empty
    // matrix. The primary component's own weighting is not applied, because there is nothing
    // beneath it to mix with.
    EvaluateComponent(base, bone, near, true, out);
    bool blended = base.m_iNumBlendedAnims >= 2;

    for (int c = 0; c < count; ++c)
    {
        const SkeletalAnimComponent_t& comp = status->components[c];
        if (c == primary || comp.m_fWeighting == 0.0f || comp.m_iNumBlendedAnims == 0 ||
            !ComponentContainsBone(comp, bone))
            continue;
        QelMatrix4x4_cl t;
        const float s = EvaluateComponent(comp, bone, near, false, t);
        const float w = comp.m_fWeighting;
        // The first entry decides for the whole component. A modifier is multiplied with the
        // result so far and faded in by the component weighting alone; a basic animation replaces
        // part of the result instead.
        if (comp.pSkelAnim[0] && comp.pSkelAnim[0]->IsModifier())
        {
            QelMatrix4x4_cl p = t;
            p *= out;
            if (w != 1.0f)
                Mix(out.GetFloatPtr(), p.GetFloatPtr(), w);
            else
                out = p;
        }
        else
            Mix(out.GetFloatPtr(), t.GetFloatPtr(), s * w);
        blended = true;
    }
    // Mixing matrices element by element shortens their axes, so they are brought back to length
    // 1. A single keyframe that nothing was mixed into skips this.
    if (blended && RenormalizesBones(entity))
        RenormalizeMatrixAxes(out);
}

// Writes the bone's final matrix to its slot in g_BoneMatrices. The parent has to be final
// already, because it is multiplied in here. A custom matrix either replaces the result, replaces
// only the local part, or joins the animated local matrix on one side or the other.
void EvaluateBone(const QelMatrix4x4_cl& parent, int bone, int entity, const ObjectAnimationStatus_t* status,
                  const CoreModel* model, bool near)
{
    VASSERT_TEXT(status, "animstatus");
    QelMatrix4x4_cl& m = g_BoneMatrices[bone];
    const BoneRecord& record = model->m_pBones[bone - 1];
    const QelMatrix4x4_cl* custom = record.m_pCustomMatrix;
    // Replaces everything, the parent included, so the custom matrix must already be in the space
    // the walk is producing.
    if (custom && record.m_iCustomMatrixUsage == CUSTOM_MATRIX_REPLACE)
    {
        m = *custom;
        return;
    }
    if (custom && record.m_iCustomMatrixUsage == CUSTOM_MATRIX_REPLACE_LOCAL)
    {
        m = parent;
        m *= *custom;
        return;
    }
    QelMatrix4x4_cl local;
    ComputeBoneMatrix(local, bone, entity, status, near);
    m = parent;
    if (!custom)
    {
        m *= local;
        return;
    }
    // The two remaining usages differ only in order: here the custom matrix follows the animated
    // local one, below it comes between the parent and the local one.
    if (record.m_iCustomMatrixUsage == CUSTOM_MATRIX_POSTMULTIPLY_LOCAL)
    {
        m *= local;
        m *= *custom;
        return;
    }
    VASSERT_TEXT(record.m_iCustomMatrixUsage == CUSTOM_MATRIX_PREMULTIPLY_LOCAL,
                 "Bone->eCustomMatrixUsage==QelBone_cl::MATRIX_PREMULTIPLY_LOCAL");
    m *= *custom;
    m *= local;
}

void WalkBoneHierarchy(const QelMatrix4x4_cl& parent, int bone, int entity,
                       const ObjectAnimationStatus_t* status, const CoreModel* model, bool near)
{
    // Siblings in a loop, children by recursion: the depth is that of the tree (at most 255), whose
    // links the model build checked.
    for (int b = bone; b >= 1 && uint32_t(b) <= model->m_iNumBones && b < BONE_MATRIX_TABLE_SIZE;
         b = model->m_pBones[b - 1].m_iNextSibling)
    {
        EvaluateBone(parent, b, entity, status, model, near);
        const int child = model->m_pBones[b - 1].m_iFirstChild;
        if (child)
        {
            // A copy, so the parent matrix stays fixed while the recursion writes the descendants
            // to the table.
            const QelMatrix4x4_cl own = g_BoneMatrices[b];
            WalkBoneHierarchy(own, child, entity, status, model, near);
        }
    }
}

// Fills the shared matrix table for one entity. The next entity evaluated overwrites the same
// slots, so the matrices have to be used or copied before then. Custom matrices take part only if
// ApplyEntityCustomBones was called beforehand, since this function does not do so itself.
void UpdateEntitySkeleton(int entity, CoreModel* model, const QelMatrix4x4_cl& parent)
{
    if (!model || !model->m_pBones || model->m_iNumBones == 0)
        return;
    ProfilingScope creation(kProfileMatrixCreation);
    ProfilingScope xform(kProfileBoneMatrixXform);
    const ObjectAnimationStatus_t* status = StatusOf(entity);
    for (int i = 0; i < model->m_RootBones.GetLength(); ++i)
    {
        // The list holds 1-based bone numbers stored in pointer-sized entries, not addresses.
        const int root = int(reinterpret_cast<uintptr_t>(model->m_RootBones.Get(i)));
        const bool near = IsWithinAnimationDistance(entity);
        WalkBoneHierarchy(parent, root, entity, status, model, near);
    }
}

// ---------------------------------------------------------------------------------------------
// Animated box and animation distance

const BBox_t& ComputeAnimatedBoundingBox(int entity)
{
    // The box lives in the entity table and doubles as a cache, so the returned reference changes
    // when it is next computed.
    BBox_t& box = ObjectVisBox[entity];
    const uint32_t stamp = ObjectVisBoxStamp[entity];
    // An entity last changed before the box was computed keeps it. A change in the same frame as
    // the computation does not pass this test, so the box is computed again in a later frame.
    if (stamp != 0 && ObjectChangeStamp[entity] < stamp)
        return box;
    // A box never computed (stamp 0) is computed also in frame 0, before any frame has run.
    if (stamp != 0 && stamp >= g_FrameState.m_iFrameCounter)
        return box;
    ObjectVisBoxStamp[entity] = g_FrameState.m_iFrameCounter;

    QelMatrix4x4_cl object;
    GetEntityObjectMatrix(entity, object);
    const CoreModel* model = ObjectModelPtr[entity];
    // An entity without a model keeps this zero box, and its result shrinks to a point at the
    // object's position.
    float source[6] = {0, 0, 0, 0, 0, 0};
    if (model)
    {
        const QelBoundingBox_cl& b = model->m_BoundingBox;
        const float scale = ObjectIsScaled && ObjectIsScaled[entity] && ObjectScaleFactor[entity] > 0.0f
                                ? ObjectScaleFactor[entity]
                                : 1.0f;
        const float from[6] = {b.m_vMin.x, b.m_vMin.y, b.m_vMin.z, b.m_vMax.x, b.m_vMax.y, b.m_vMax.z};
        // The scaled model box is rounded to whole units before it is transformed: 10.4 at scale
        // 1.5 is 15.6 and becomes 16.
        for (int i = 0; i < 6; ++i)
            source[i] = float(RoundToInt(from[i] * scale));
        const ObjectAnimationStatus_t* status =
            ObjectAnimationStatus ? ObjectAnimationStatus[entity] : nullptr;
        const bool boxSet = box.m_iMinX != 0 || box.m_iMinY != 0 || box.m_iMinZ != 0 || box.m_iMaxX != 0 ||
                            box.m_iMaxY != 0 || box.m_iMaxZ != 0;
        // With custom deltas a box that is already there is kept as it is. Six zeros count as not
        // set, so such a box is still computed from the model.
        if (status && status->m_pCustomDeltas && boxSet)
            return box;
        // Without the hook, keyframe boxes are used by default.
        const bool useKeyframes =
            !g_SkeletonHooks.pfnUseAnimationBoundingBoxes || g_SkeletonHooks.pfnUseAnimationBoundingBoxes();
        if (status && model->m_bVersion143 && useKeyframes && model->m_iNumSkeletalAnimSets > 0 &&
            status->m_iNumComponents > 0)
        {
            // Starts inside out, so the first keyframe box replaces all six values and later ones
            // can only widen the union.
            int32_t u[6] = {32000000, 32000000, 32000000, -32000000, -32000000, -32000000};
            for (int c = 0; c < status->m_iNumComponents && c < 4; ++c)
                for (int e = 0; e < status->components[c].m_iNumBlendedAnims && e < 4; ++e)
                {
                    const CoreAnimFrame* frame = status->GetSkeletalKeyframe(c, e);
                    VASSERT_TEXT(frame, "pFrame");
                    if (!frame)
                        continue;
                    for (int a = 0; a < 3; ++a)
                    {
                        u[a] = frame->m_iBox[a] < u[a] ? frame->m_iBox[a] : u[a];
                        u[a + 3] = frame->m_iBox[a + 3] > u[a + 3] ? frame->m_iBox[a + 3] : u[a + 3];
                    }
                }
            for (int i = 0; i < 6; ++i)
                source[i] = float(u[i]);
        }
    }
    int32_t out[6] = {32000000, 32000000, 32000000, -32000000, -32000000, -32000000};
    const float* o = object.GetFloatPtr();
    // A rotated box is no longer aligned to the axes, so its eight corners are transformed and
    // enclosed anew. The bits of corner choose minimum or maximum for x, y and z: corner 5 is
    // binary 101 and takes maximum x, minimum y and maximum z.
    for (int corner = 0; corner < 8; ++corner)
    {
        const float x = source[(corner & 1) ? 3 : 0], y = source[(corner & 2) ? 4 : 1],
                    z = source[(corner & 4) ? 5 : 2];
        for (int a = 0; a < 3; ++a)
        {
            const float* r = o + 4 * a;
            const int32_t v = RoundToInt(r[0] * x + r[1] * y + r[2] * z + r[3]);
            out[a] = v < out[a] ? v : out[a];
            out[a + 3] = v > out[a + 3] ? v : out[a + 3];
        }
    }
    box.m_iMinX = out[0];
    box.m_iMinY = out[1];
    box.m_iMinZ = out[2];
    box.m_iMaxX = out[3];
    box.m_iMaxY = out[4];
    box.m_iMaxZ = out[5];
    return box;
}

// Decides whether bones are blended with the spline or linearly. A distance of 0 means no limit,
// as does a missing table or an invalid entity. The check may recompute the entity's animated box
// as a side effect.
bool IsWithinAnimationDistance(int entity)
{
    if (!ObjectAnimationLODDistance || !IsValidEntity(entity))
        return true;
    const int distance = ObjectAnimationLODDistance[entity];
    if (distance == 0)
        return true;
    // Without a render context (or its camera) the camera stands at the origin.
    float camera[3] = {0.0f, 0.0f, 0.0f};
    // A hook that reports failure may already have written to the array, so the origin is set
    // again.
    if (!g_SkeletonHooks.pfnGetCameraPosition || !g_SkeletonHooks.pfnGetCameraPosition(camera))
        camera[0] = camera[1] = camera[2] = 0.0f;
    const BBox_t& box = ComputeAnimatedBoundingBox(entity);
    // The centre is found by integer division, which drops the fraction towards zero: -3 and 0
    // give -1.
    const float dx = float((box.m_iMinX + box.m_iMaxX) / 2) - camera[0];
    const float dy = float((box.m_iMinY + box.m_iMaxY) / 2) - camera[1];
    const float dz = float((box.m_iMinZ + box.m_iMaxZ) / 2) - camera[2];
    const long d = std::lround(std::sqrt(dx * dx + dy * dy + dz * dz));
    // The distance is rounded first, so 500.4 still counts as within a limit of 500, while 500.6
    // becomes 501 and does not.
    return d <= distance;
}

// ---------------------------------------------------------------------------------------------
// Custom and hidden bones

void ConcatMatrix4x4(const QelMatrix4x4_cl& a, const QelMatrix4x4_cl& b, QelMatrix4x4_cl& out)
{
    // Works on a local product, so out may be the same object as a or b.
    QelMatrix4x4_cl product = b;
    product *= a;
    out = product;
}

// Creates a record with an identity matrix and usage 0 and puts it at the head of the entity's
// list. The bone number is not checked against the model here; ApplyEntityCustomBones skips
// numbers the model does not have. The caller gets a pointer to a record that the list also refers
// to, so it must be released through RemoveCustomBone or FreeEntityCustomBones.
CustomBoneRecord_t* CreateCustomBone(int entity, int bone)
{
    if (bone == 0 || !IsValidEntity(entity))
        return nullptr;
    auto* record =
        static_cast<CustomBoneRecord_t*>(KestoAlloc_dbg(sizeof(CustomBoneRecord_t), __FILE__, __LINE__));
    auto* matrix = static_cast<float*>(KestoAlloc_dbg(16 * sizeof(float), __FILE__, __LINE__));
    if (!record || !matrix)
    {
        KestoDealloc_dbg(record);
        KestoDealloc_dbg(matrix);
        Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "custom bone", int(sizeof(CustomBoneRecord_t)));
        return nullptr;
    }
    std::memcpy(matrix, kIdentity, 16 * sizeof(float));
    record->m_iBone = uint16_t(bone);
    record->m_iUsage = 0;
    record->m_pMatrix = matrix;
    record->m_pPrev = nullptr;
    record->m_pNext = ObjectCustomBones[entity];
    // Kept so that RemoveCustomBone can find the list head from the record alone.
    record->m_iEntity = uint32_t(entity);
    if (record->m_pNext)
        record->m_pNext->m_pPrev = record;
    ObjectCustomBones[entity] = record;
    return record;
}

bool RemoveCustomBone(CustomBoneRecord_t* record)
{
    if (!record)
        return false;
    // A record without a predecessor is the head, and the entity's slot has to move on to the next
    // one. The comparison keeps a head that is some other record from being overwritten.
    if (record->m_pPrev)
        record->m_pPrev->m_pNext = record->m_pNext;
    else if (ObjectCustomBones && IsValidEntity(int(record->m_iEntity)) &&
             ObjectCustomBones[record->m_iEntity] == record)
        ObjectCustomBones[record->m_iEntity] = record->m_pNext;
    if (record->m_pNext)
        record->m_pNext->m_pPrev = record->m_pPrev;
    // While custom bones are applied, the model's bones point straight at this matrix, so a record
    // must not be removed between applying and clearing.
    KestoDealloc_dbg(record->m_pMatrix);
    KestoDealloc_dbg(record);
    return true;
}

bool SetCustomBoneMatrix(CustomBoneRecord_t* record, const float matrix[16], int usage)
{
    if (!record)
        return false;
    // The 16 floats are copied, so the caller's array need not outlive the call.
    std::memcpy(record->m_pMatrix, matrix, 16 * sizeof(float));
    record->m_iUsage = uint8_t(usage);
    return true;
}

CustomBoneRecord_t* FindCustomBone(int entity, int bone)
{
    if (!ObjectCustomBones || !IsValidEntity(entity))
        return nullptr;
    // New records are added at the head, so of several for one bone the latest created is found.
    for (CustomBoneRecord_t* record = ObjectCustomBones[entity]; record; record = record->m_pNext)
        if (record->m_iBone == bone)
            return record;
    return nullptr;
}

// Hangs the entity's custom matrices on the bones of its model for EvaluateBone to find. They sit
// on the model rather than the entity, so another entity evaluated with the same model would pick
// them up; ClearEntityCustomBones has to follow once the evaluation is done. If several records
// name one bone, the last in the list, which is the oldest, takes effect.
void ApplyEntityCustomBones(int entity)
{
    CoreModel* model = IsValidEntity(entity) && ObjectModelPtr ? ObjectModelPtr[entity] : nullptr;
    if (!model || !model->m_pBones || !ObjectCustomBones)
        return;
    for (const CustomBoneRecord_t* record = ObjectCustomBones[entity]; record; record = record->m_pNext)
    {
        if (record->m_iBone == 0 || record->m_iBone > model->m_iNumBones)
            continue;
        BoneRecord& bone = model->m_pBones[record->m_iBone - 1];
        static_assert(sizeof(QelMatrix4x4_cl) == 16 * sizeof(float), "a custom matrix is 16 floats");
        // Points into the record instead of copying, which the size check above makes possible.
        bone.m_pCustomMatrix = reinterpret_cast<const QelMatrix4x4_cl*>(record->m_pMatrix);
        bone.m_iCustomMatrixUsage = record->m_iUsage;
    }
}

void ClearEntityCustomBones(int entity)
{
    CoreModel* model = IsValidEntity(entity) && ObjectModelPtr ? ObjectModelPtr[entity] : nullptr;
    if (!model || !model->m_pBones || !ObjectCustomBones)
        return;
    // Goes through the entity's list again rather than all the bones, so the list must be the same
    // as when it was applied. The usage may stay, because EvaluateBone looks at it only when a
    // matrix is set.
    for (const CustomBoneRecord_t* record = ObjectCustomBones[entity]; record; record = record->m_pNext)
        if (record->m_iBone >= 1 && record->m_iBone <= model->m_iNumBones)
            model->m_pBones[record->m_iBone - 1].m_pCustomMatrix = nullptr;
}

void FreeEntityCustomBones(int entity)
{
    KestoDealloc_dbg(ObjectCustomProjection[entity]);
    ObjectCustomProjection[entity] = nullptr;
    // RemoveCustomBone moves the head on to the next record, which is what ends this loop.
    while (ObjectCustomBones[entity])
        RemoveCustomBone(ObjectCustomBones[entity]);
    for (HiddenBoneRecord_t* bone = ObjectHiddenBonesFirst[entity]; bone;)
    {
        // Read before the record is freed, since the link is gone afterwards.
        HiddenBoneRecord_t* next = bone->m_pNext;
        KestoDealloc_dbg(bone);
        bone = next;
    }
    ObjectHiddenBonesFirst[entity] = nullptr;
    ObjectHiddenBonesLast[entity] = nullptr;
}

namespace
{
// The entity's element queues are built again, with or without the bone's triangles.
void DropElementQueues(int entity)
{
    FreeElementQueues(entity, int(ObjectCurrentLOD[entity]));
}
} // namespace

// Appends a record to the entity's hidden bone list. There is no check for an existing record, so
// hiding a bone twice makes two, and both have to be passed to UnhideBone before the bone is off
// the list.
HiddenBoneRecord_t* HideBone(int entity, int bone)
{
    if (!IsValidEntity(entity) || !ObjectHiddenBonesFirst)
        return nullptr;
    auto* record =
        static_cast<HiddenBoneRecord_t*>(KestoAlloc_dbg(sizeof(HiddenBoneRecord_t), __FILE__, __LINE__));
    if (!record)
    {
        Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "hidden bone", int(sizeof(HiddenBoneRecord_t)));
        return nullptr;
    }
    record->m_iBone = uint32_t(bone);
    record->m_iEntity = uint32_t(entity);
    record->m_pNext = nullptr;
    record->m_pPrev = ObjectHiddenBonesLast[entity];
    if (record->m_pPrev)
        record->m_pPrev->m_pNext = record;
    else
        ObjectHiddenBonesFirst[entity] = record;
    ObjectHiddenBonesLast[entity] = record;
    // Comes after the list has changed, so that the rebuilt queues take the new state into
    // account.
    DropElementQueues(entity);
    return record;
}

void UnhideBone(HiddenBoneRecord_t* record)
{
    if (!record)
        return;
    // Saved now, because the record is freed before the queues are dropped.
    const int entity = int(record->m_iEntity);
    if (record->m_pPrev)
        record->m_pPrev->m_pNext = record->m_pNext;
    else if (IsValidEntity(entity) && ObjectHiddenBonesFirst[entity] == record)
        ObjectHiddenBonesFirst[entity] = record->m_pNext;
    // The record may be first, last or both, so the two ends are mended separately; removing a
    // sole record leaves both slots null.
    if (record->m_pNext)
        record->m_pNext->m_pPrev = record->m_pPrev;
    else if (IsValidEntity(entity) && ObjectHiddenBonesLast[entity] == record)
        ObjectHiddenBonesLast[entity] = record->m_pPrev;
    KestoDealloc_dbg(record);
    if (IsValidEntity(entity))
        DropElementQueues(entity);
}

// ---------------------------------------------------------------------------------------------
// Single bone matrices

bool GetBoneMatrixLocal(int entity, int bone, QelMatrix4x4_cl& out, int flags)
{
    VASSERT_TEXT(IsValidEntity(entity), "pEnt");
    CoreModel* model = IsValidEntity(entity) && ObjectModelPtr ? ObjectModelPtr[entity] : nullptr;
    if (bone <= 0 || !model || !model->m_pBones || model->m_iNumBones == 0 ||
        uint32_t(bone) > model->m_iNumBones)
        return false;
    const bool near = IsWithinAnimationDistance(entity);
    const ObjectAnimationStatus_t* status = StatusOf(entity);
    if (flags & QEL_BONE_MATRIX_CUSTOM)
    {
        ApplyEntityCustomBones(entity);
        // Evaluated against a freshly constructed matrix instead of the real parent, which leaves
        // out the rest of the chain. The result passes through the bone's slot in g_BoneMatrices
        // and overwrites what an earlier walk left there.
        EvaluateBone(QelMatrix4x4_cl(), bone, entity, status, model, near);
        out = g_BoneMatrices[bone];
        ClearEntityCustomBones(entity);
    }
    else
    {
        out.Identity();
        ComputeBoneMatrix(out, bone, entity, status, near);
    }
    return true;
}

// Computes one bone's matrix in model or world space by going only through its ancestors instead
// of walking the whole tree. When both space flags are given, world space applies. On a false
// return out is untouched.
bool GetBoneMatrixChain(int entity, int bone, QelMatrix4x4_cl& out, int flags)
{
    VASSERT_TEXT(flags & (QEL_BONE_MATRIX_MODEL | QEL_BONE_MATRIX_WORLD),
                 "iBoneFlags & (QEL_BONE_MATRIX_MODEL | QEL_BONE_MATRIX_WORLD)");
    VASSERT_TEXT(IsValidEntity(entity), "pEnt");
    CoreModel* model = IsValidEntity(entity) && ObjectModelPtr ? ObjectModelPtr[entity] : nullptr;
    if (bone <= 0 || !model || !model->m_pBones || model->m_iNumBones == 0 ||
        uint32_t(bone) > model->m_iNumBones)
        return false;
    // Models hold at most 255 bones (the build refuses more), so the chain fits the fixed list.
    int chain[BONE_MATRIX_TABLE_SIZE];
    int length = 0;
    // Collected from the bone up to the root, whose parent number below 1 ends the loop. If bone 7
    // hangs on 3 and 3 on 1, the list is 7, 3, 1, and the evaluation below runs through it
    // backwards as 1, 3, 7 so that parents come first.
    for (int b = bone; b >= 1 && uint32_t(b) <= model->m_iNumBones && length < BONE_MATRIX_TABLE_SIZE;
         b = model->m_pBones[b - 1].m_iParent)
        chain[length++] = b;
    const bool custom = (flags & QEL_BONE_MATRIX_CUSTOM) != 0;
    if (custom)
        ApplyEntityCustomBones(entity);
    QelMatrix4x4_cl a;
    // World space differs only in its starting matrix: the object matrix goes in ahead of the root
    // bone.
    if (flags & QEL_BONE_MATRIX_WORLD)
        GetEntityObjectMatrix(entity, a);
    const bool near = IsWithinAnimationDistance(entity);
    const ObjectAnimationStatus_t* status = StatusOf(entity);
    for (int i = length - 1; i >= 0; --i)
    {
        if (custom)
        {
            EvaluateBone(a, chain[i], entity, status, model, near);
            // EvaluateBone has already included the parent, so its result replaces the accumulated
            // matrix, whereas the branch below multiplies the local matrix in itself.
            a = g_BoneMatrices[chain[i]];
        }
        else
        {
            QelMatrix4x4_cl local;
            ComputeBoneMatrix(local, chain[i], entity, status, near);
            a *= local;
        }
    }
    // Done once on the finished matrix, so the steps along the chain still carry any scaling down
    // to the children.
    if (flags & QEL_BONE_MATRIX_NORMALIZE)
        a.Normalize();
    out = a;
    // Balances the call before the loop; a return added in between would leave the custom matrices
    // on the model.
    if (custom)
        ClearEntityCustomBones(entity);
    return true;
}
