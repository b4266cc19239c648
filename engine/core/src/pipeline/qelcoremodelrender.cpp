// Serves the render loop's entity passes: the per-entity model render call with its detail choice,
// tangent preparation, vertex animation and the draws over the render queue.
#include <pipeline/qelcoremodelrender.hpp>

#include <engine/qelapicamera.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirendercontext.hpp>
#include <engine/qelapishadereffect.hpp>
#include <engine/qelapisurface.hpp>
#include <engine/qelapivector.hpp>
#include <engine/qelapiworld.hpp>

#include <kesto/vassert.hpp>
#include <kesto/vshaderstruct.hpp>

#include <materials/qelcoreshaders.hpp>
#include <materials/qelcoretextureanim.hpp>
#include <models/qelcoremodelanimation.hpp>
#include <models/qelcoremodelupcalls.hpp>
#include <pipeline/qelcorelooppasses.hpp>
#include <renderer/qelcorefastgeom.hpp>
#include <renderer/qelcoregl.hpp>
#include <renderer/qelcorehardwarelights.hpp>
#include <renderer/qelcoremodelpass.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcoreshaderpasses.hpp>
#include <renderer/qelcoreskinning.hpp>
#include <renderer/qelcoreview.hpp>
#include <services/qelcoreframestate.hpp>
#include <services/qelcoreprofiling.hpp>
#include <tables/qelcoreelementqueues.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcorelightrelevance.hpp>
#include <tables/qelcoreskeleton.hpp>

#include <cmath>
#include <cstring>

// The entity interface's pair of a shader pass and the model surface it draws.
struct ModelSurfaceShader_t
{
    // A null pass draws nothing: RenderModelWithShader returns 4 for it.
    Shader_t* m_pShader;
    // Serves as the filter of RenderModelWithShader: only this surface is drawn, or all surfaces
    // when it is null.
    QelSurface_cl* m_pSurface;
};

// Identity until the first model is drawn; RenderEntityModel then writes the matrix of the entity
// at hand.
constinit float g_fCurrentObjectMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

namespace
{
CoreModel* ModelOf(int entity)
{
    // Entities are numbered from 1, so 0 and below have no model. The upper end is not checked
    // here; RenderEntityModel does that.
    return ObjectModelPtr && entity > 0 ? ObjectModelPtr[entity] : nullptr;
}

bool IsCacheable(int entity)
{
    return ObjectCacheability[entity] != 0;
}

// The model is lit by world lights (a vertex-lit surface).
bool IsLitByLights(const CoreModel* model)
{
    return model->m_bHasLitSurfaces != 0;
}

// The render queue's first surface block (after block 0).
const RenderQueueEntry_t* FirstSurfaceBlock(const RenderQueueEntry_t* queue)
{
    // Two words head the queue (surface count, sub-queue count) and two head each block, the
    // second being the length of its data. If block 0 has 10 data words, the first surface block
    // starts at word 2 + 2 + 10 = 14.
    const RenderQueueEntry_t* block0 = queue + 2;
    return block0 + 2 + block0[1];
}

// The lights of the entity on, for a pass that asks for them.
void SetUpHardwareLighting(int entity)
{
    UpdateHardwareLightState(entity);
    GLEnableLighting();
    // The lights may still be those of another entity, so they are marked as changed before they
    // are set up.
    g_bHardwareLightsDirty = 1;
    SetupHardwareLights();
}

void LightingOff()
{
    GLDisableLighting();
}

// The model's arrays, then for a skinned entity its skinned vertices and normals.
void SetEntityVertexArrays(int entity, bool skinned)
{
    SetModelVertexArrays(entity);
    if (skinned)
        SetSkeletalVertexArrays(entity);
}

// Whether a sub-queue of the surface block has an index block to draw: a block that draws nothing
// for this entity (every triangle dropped) is not set up either.
bool BlockDrawsSomething(const RenderQueueEntry_t* block, int subQueues)
{
    const RenderQueueEntry_t* sub = block + 2;
    // A sub-queue has four head words and then sub[3] words of data: with 12 of them the next
    // marker is 16 words further on. The walk ends early where the marker is missing.
    // DrawQueueBlocks relies on the same layout.
    for (int s = 0; s < subQueues && sub[0] == RENDERQUEUE_SUBQUEUE_MARKER; ++s, sub += 4 + sub[3])
        if (sub[2] && sub[3] > 0)
            return true;
    return false;
}

bool IsSkinned(int entity, const CoreModel* model)
{
    // A model with bones whose entity has no vertex cache is drawn like an unskinned one.
    return model->m_iNumBones > 0 && HasSkeletalVertexCache(entity);
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Level of detail

const int kModelLodSteps[MODEL_LOD_STEP_COUNT] = {1,    256,  512,  1024, 1536,  2048,
                                                  3072, 4096, 6144, 8192, 16384, 32000};

// Snaps a value to one of twelve steps, with limits lying about halfway between neighbours: 700 is
// below 768 and gives 512, while 768 itself gives 1024. Small movements thus mostly keep the same
// step, which matters because a new step makes RenderEntityModel rebuild the element queues.
int QuantiseModelLod(int value)
{
    static constexpr int kBelow[MODEL_LOD_STEP_COUNT - 1] = {128,  384,  768,  1280,  1792, 2560,
                                                             3584, 5120, 7168, 12000, 24000};
    for (int i = 0; i < MODEL_LOD_STEP_COUNT - 1; ++i)
        if (value < kBelow[i])
            return kModelLodSteps[i];
    return kModelLodSteps[MODEL_LOD_STEP_COUNT - 1];
}

// Turns the distance from the camera into a detail value, where a larger number stands for a model
// further away. Without a model, or with level of detail switched off for this kind of mesh, the
// result is 1, the step for the nearest models.
int ChooseModelLod(int entity, bool shadowMesh)
{
    const CoreModel* model = ModelOf(entity);
    if (!model || !g_RendererCore.bObjectLODStatus[shadowMesh ? 1 : 0])
        return 1;
    const BBox_t& box = ComputeAnimatedBoundingBox(entity);
    const QelVector_cl centre(float((box.m_iMinX + box.m_iMaxX) / 2), float((box.m_iMinY + box.m_iMaxY) / 2),
                              float((box.m_iMinZ + box.m_iMaxZ) / 2));
    // Without a camera the distance is measured from the origin.
    QelVector_cl camera(0.0f, 0.0f, 0.0f);
    const QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    if (context && context->GetCamera())
        camera = context->GetCamera()->GetPosition();
    QelVector_cl corners[8];
    // Measures to the nearest of eight corners, so a large model counts as near as soon as one end
    // of it is. The corners come from the model's own box and are moved to the centre of the
    // animated one.
    model->m_BoundingBox.GetCorners(corners);
    // Also the upper limit: a corner further away than this does not change it.
    float distance = 1000000.0f;
    for (const QelVector_cl& corner : corners)
    {
        const QelVector_cl d(centre.x - camera.x + corner.x, centre.y - camera.y + corner.y,
                             centre.z - camera.z + corner.z);
        const float length = d.GetLength();
        if (length < distance)
            distance = length;
    }
    const float factor = g_RendererCore.fObjectLODFactor;
    // Guards the divisions below against a scale of zero.
    const float scale = float(g_CoreView.iZScaleX > 0 ? g_CoreView.iZScaleX : 1);
    double value;
    // A shadow mesh takes the normal formula when the entity can cast shadows on itself, so that
    // it gets the same detail value as the visible mesh.
    const bool normal =
        !shadowMesh || (ObjectCastShadows[entity] && g_RendererCore.bAllowModelSelfShadowing &&
                        g_RendererCore.bEntitiesCastShadows);
    if (normal)
    {
        // A distance of 500 with factor 1 and scale 1024 gives 1000, which snaps to 1024.
        value = 2048.0 * double(distance) * double(factor) / double(scale);
        // A bias of 0 changes nothing and 32 doubles the value: 1000 becomes 2000, which snaps to
        // 2048.
        value *= double(ObjectLODBias[entity]) / 32.0 + 1.0;
    }
    else
    {
        // Indexed by shadow level: the multiplier of the distance and the lowest value allowed.
        // Level 1 never goes below 10000, which snaps to 8192; level 4 has no such floor. Level 0
        // does not use the tables and takes a constant 20000, which snaps to 16384.
        static constexpr int kShadowScale[5] = {0, 9000, 6000, 3072, 2048};
        static constexpr int kShadowFloor[5] = {0, 10000, 6000, 4000, 0};
        const int level = g_RendererCore.iModelShadowLOD < 0   ? 0
                          : g_RendererCore.iModelShadowLOD > 4 ? 4
                                                               : g_RendererCore.iModelShadowLOD;
        if (level == 0)
            value = 20000.0;
        else
        {
            value =
                std::trunc(double(kShadowScale[level]) * double(distance) * double(factor) / double(scale));
            if (value < kShadowFloor[level])
                value = kShadowFloor[level];
        }
    }
    value = std::trunc(value);
    // Written as a negated test so that a value that is not a number also ends up as 1. The upper
    // limit is applied before the conversion, which would be undefined for a double too large for
    // int.
    const int clamped = !(value >= 1.0) ? 1 : value > 32000.0 ? 32000 : int(value);
    return QuantiseModelLod(clamped);
}

// Decides whether the entity keeps its detail or gets a new one. changed tells the caller that the
// old element queues no longer fit; a model without level of detail reports detail 0 and no
// change.
void UpdateEntityModelLod(int entity, int& detail, bool& changed)
{
    ProfilingScope scope(kProfileModelLod);
    changed = false;
    const CoreModel* model = ModelOf(entity);
    if (!model || !model->m_bLevelOfDetail)
    {
        detail = 0;
        return;
    }
    // Only the low 16 bits hold the detail, as RenderEntityModel stores it.
    const int current = int(ObjectCurrentLOD[entity] & 0xFFFF);
    detail = current;
    const bool queues = ObjectElementQueuesValid[entity] != 0;
    // The entity was already prepared in this frame. Keeping its detail lets the later passes draw
    // the same triangles as the first one.
    if (queues && ObjectLODFrame[entity] == g_FrameState.m_iFrameCounter)
        return;
    const QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    // With usable queues the detail is chosen anew only if the context has render flag 0x1000;
    // other contexts go on with what is there.
    if (!queues || (context && (context->GetRenderFlags() & 0x1000)))
        detail = ChooseModelLod(entity, false);
    // Missing queues count as a change even when the detail stays the same, because they still
    // have to be built.
    changed = !(detail == current && queues);
}

// Computes the tangents of a skinned model in a posed skeleton. Each triangle's tangents are
// worked out with its vertices moved by their bones, summed per vertex, then turned back by the
// inverse bone matrix, so that the stored tangent is relative to the bone. Models with fewer than
// two bones are left alone, and their prepared flag stays clear.
void PrepareModelTangents(int entity, CoreModel* model)
{
    if (!model || model->m_iNumBones < 2 || !model->m_pModelVertices || !model->m_pRenderVertices ||
        !model->m_pPolygons)
        return;
    model->m_bTangentsPrepared = 1;
    model->ResetCurrentVertices();
    const uint32_t count = model->m_iNumVertices;
    // Two counters per vertex: 2 * v counts tangents of about unit length, 2 * v + 1 the longer
    // ones. The extra pair keeps the size above zero for an empty model.
    auto* counters = static_cast<uint16_t*>(
        KestoAlloc_dbg(sizeof(uint16_t) * 2 * (size_t(count) + 1), __FILE__, __LINE__));
    if (!counters)
    {
        Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "tangent counters", int(4 * count));
        return;
    }
    std::memset(counters, 0, sizeof(uint16_t) * 2 * (size_t(count) + 1));
    // The pose: the rest pose for entity 0, else a copy of the entity's status.
    ObjectAnimationStatus_t pose;
    const ObjectAnimationStatus_t* status =
        entity > 0 && ObjectAnimationStatus ? ObjectAnimationStatus[entity] : nullptr;
    // The bone walk gets a pointer it could write through, so it works on a copy and leaves the
    // entity's own status alone.
    if (status)
        pose = *status;
    const QelMatrix4x4_cl identity;
    // The list keeps bone numbers in pointer-sized entries, hence the cast back to int.
    for (int i = 0; i < model->m_RootBones.GetLength(); ++i)
        WalkBoneHierarchy(identity, int(reinterpret_cast<uintptr_t>(model->m_RootBones.Get(i))), entity,
                          &pose, model, true);
    RenderVertex* render = model->m_pRenderVertices;
    // The triangle loop adds to these sums, so they have to start at zero.
    for (uint32_t v = 0; v < count; ++v)
        render[v].m_fTangent[0] = render[v].m_fTangent[1] = render[v].m_fTangent[2] = 0.0f;
    // Takes only the first bone of a vertex. A number beyond the table falls back to matrix 0,
    // which keeps the read inside the array.
    auto bone = [&](uint32_t v) -> const float*
    {
        const uint16_t b = model->m_pModelVertices[v].m_iBones[0];
        return g_BoneMatrices[b < BONE_MATRIX_TABLE_SIZE ? b : 0].GetFloatPtr();
    };
    for (uint32_t t = 0; t < model->m_iNumPolygons; ++t)
    {
        float positions[3][3], normals[3][3], coords[3][2], frames[3][9];
        uint32_t corner[3];
        for (int k = 0; k < 3; ++k)
        {
            // Polygons number their vertices from 1, so vertex 1 is render[0].
            corner[k] = model->m_pPolygons[t].m_iVertices[k] - 1u;
            const float* m = bone(corner[k]);
            const float* p = render[corner[k]].m_fPosition;
            const float* n = render[corner[k]].m_fNormal;
            for (int r = 0; r < 3; ++r)
            {
                // The matrix is stored by rows, with the translation at 3, 7 and 11.
                positions[k][r] = m[4 * r] * p[0] + m[4 * r + 1] * p[1] + m[4 * r + 2] * p[2] + m[4 * r + 3];
                // A normal is a direction, so the translation is left out.
                normals[k][r] = m[4 * r] * n[0] + m[4 * r + 1] * n[1] + m[4 * r + 2] * n[2];
            }
            coords[k][0] = render[corner[k]].m_fTexCoord0[0];
            coords[k][1] = render[corner[k]].m_fTexCoord0[1];
        }
        // A triangle without a usable tangent space adds neither to the sums nor to the counters.
        if (!g_ModelUpcalls.pfnComputeTriangleTangentSpace(positions, normals, coords, frames))
            continue;
        for (int k = 0; k < 3; ++k)
        {
            // Of the nine floats per corner only the first three, the tangent, are used.
            const float* tangent = frames[k];
            const float length =
                std::sqrt(tangent[0] * tangent[0] + tangent[1] * tangent[1] + tangent[2] * tangent[2]);
            float* sum = render[corner[k]].m_fTangent;
            // The length of a tangent tells two kinds apart, with 1.5 as the border. The longer
            // kind is scaled to length 1 before it is added, so that it weighs no more than a
            // plain one, and the counters remember which kind was more frequent.
            const bool plain = length <= 1.5f;
            const float scale = plain || length == 0.0f ? 1.0f : 1.0f / length;
            for (int r = 0; r < 3; ++r)
                sum[r] += tangent[r] * scale;
            uint16_t& counter = counters[2 * corner[k] + (plain ? 0 : 1)];
            // Stops at 65535, since wrapping to 0 would turn the later comparison around.
            if (counter < UINT16_MAX)
                ++counter;
        }
    }
    // Has to wait until all triangles are done, because they need the forward matrices. From here
    // on the table holds inverses, so it must be filled again before skinning; RenderEntityModel
    // updates the skeleton after this call.
    for (uint32_t b = 1; b <= model->m_iNumBones && b < uint32_t(BONE_MATRIX_TABLE_SIZE); ++b)
    {
        float inverse[16];
        InvertAffineMatrix4x4(g_BoneMatrices[b].GetFloatPtr(), inverse);
        // Only the rotation part is used below; the last row is set to that of an affine matrix.
        inverse[12] = inverse[13] = inverse[14] = 0.0f;
        inverse[15] = 1.0f;
        std::memcpy(g_BoneMatrices[b].GetFloatPtr(), inverse, sizeof(inverse));
    }
    for (uint32_t v = 0; v < count; ++v)
    {
        const float* m = bone(v);
        float* t = render[v].m_fTangent;
        const float x = m[0] * t[0] + m[1] * t[1] + m[2] * t[2];
        const float y = m[4] * t[0] + m[5] * t[1] + m[6] * t[2];
        const float z = m[8] * t[0] + m[9] * t[1] + m[10] * t[2];
        const float squared = x * x + y * y + z * z;
        // No triangle touched the vertex, or its tangents cancelled out. A constant direction
        // stands in, as dividing by this length would give no usable result.
        if (squared <= 1.17549e-38f)
        {
            t[0] = -1.0f, t[1] = 0.0f, t[2] = 0.0f;
            continue;
        }
        // The more frequent kind sets the final length, and a tie goes to length 1: counts of 3
        // and 3 give 1, counts of 2 and 3 give 1.7320508.
        const float target = counters[2 * v] >= counters[2 * v + 1] ? 1.0f : 1.7320508f;
        const float s = target / std::sqrt(squared);
        t[0] = x * s, t[1] = y * s, t[2] = z * s;
    }
    KestoDealloc_dbg(counters);
}

// ---------------------------------------------------------------------------------------------
// Vertex animation

bool HasMuscleAnimationChanged(int entity)
{
    ProfilingScope scope(kProfileMuscleAnimation);
    CoreModel* model = ModelOf(entity);
    if (!model || (!model->m_MuscleAnims.HasEntries() && !model->m_bCustomMuscleAnim))
        return false;
    const ObjectAnimationStatus_t* status = ObjectAnimationStatus ? ObjectAnimationStatus[entity] : nullptr;
    // Nothing to compare with; ApplyMuscleAnimation then returns without doing anything.
    if (!status)
        return true;
    // The snapshot belongs to the model and not to the entity, because the animated vertices are
    // shared too. When two entities with the same model differ in pose, each counts as changed
    // after the other was drawn.
    const ObjectAnimationStatus_t& snapshot = model->m_AnimSnapshot;
    // Custom deltas can be rewritten in place while the pointer stays the same, so their stamp is
    // tested too. In frame 100 a stamp of 99 or later counts as changed, 98 does not.
    bool changed =
        status->nummusclephases != snapshot.nummusclephases ||
        status->m_pCustomDeltas != snapshot.m_pCustomDeltas ||
        status->m_iCustomDeltaCount != snapshot.m_iCustomDeltaCount ||
        status->m_fCustomDeltaWeight != snapshot.m_fCustomDeltaWeight ||
        (status->m_pCustomDeltas && status->m_iCustomDeltaStamp + 1 >= g_FrameState.m_iFrameCounter);
    // The status arrays are read up to eight entries, whatever the count says.
    const int count = status->nummusclephases < 8 ? status->nummusclephases : 8;
    for (int i = 0; i < count && !changed; ++i)
        changed = status->pMuscleAnim[i] != snapshot.pMuscleAnim[i] ||
                  status->m_iMuscleKeyframes[i] != snapshot.m_iMuscleKeyframes[i] ||
                  status->m_fMuscleWeights[i] != snapshot.m_fMuscleWeights[i];
    // Recorded before the pose is applied, so a caller that gets true has to call
    // ApplyMuscleAnimation; the next query would report no change.
    if (changed)
        std::memcpy(static_cast<void*>(&model->m_AnimSnapshot), status, sizeof(ObjectAnimationStatus_t));
    return changed;
}

// Writes the blended vertex positions and normals into the model's render vertices and, on
// request, into its fast geometry copy. Keyframe deltas come first, custom deltas after them.
void ApplyMuscleAnimation(int entity, bool force, bool buffer)
{
    (void)force;
    ProfilingScope scope(kProfileMuscleAnimation);
    CoreModel* model = ModelOf(entity);
    const ObjectAnimationStatus_t* status = ObjectAnimationStatus ? ObjectAnimationStatus[entity] : nullptr;
    if (!model || !status || !model->m_pModelVertices || !model->m_pRenderVertices)
        return;
    // Skinned vertices and tangents made from the old positions must not pass for current, so
    // their stamps are cleared.
    if (SkeletalVertexCache_t* cache =
            ObjectSkeletalVertexCache ? ObjectSkeletalVertexCache[entity] : nullptr)
        cache->m_iVertexStamp = cache->m_iTangentStamp = 0;
    model->ResetCurrentVertices();
    RenderVertex* render = model->m_pRenderVertices;
    const ModelVertex* vertices = model->m_pModelVertices;
    const uint32_t count = model->m_iNumVertices;
    // The fast copy of a model without bones takes the same positions and normals.
    WorldVertex_t* fast = nullptr;
    if (buffer && IsFastGeometryMemoryActive() && model->m_pVertexBufferBlock && model->m_iNumBones == 0)
        fast = static_cast<WorldVertex_t*>(
            LockGeometryMemory(nullptr, model->m_pVertexBufferBlock, GEOMMEM_FAST_BLOCK));
    // A null normal leaves the stored one in place. The fast copy is filled from the render
    // vertex, so both hold the same position and normal afterwards.
    auto store = [&](uint32_t v, const float* position, const float* normal)
    {
        std::memcpy(render[v].m_fPosition, position, sizeof(float) * 3);
        if (normal)
            std::memcpy(render[v].m_fNormal, normal, sizeof(float) * 3);
        if (fast)
        {
            fast[v].x = render[v].m_fPosition[0], fast[v].y = render[v].m_fPosition[1],
            fast[v].z = render[v].m_fPosition[2];
            fast[v].nx = render[v].m_fNormal[0], fast[v].ny = render[v].m_fNormal[1],
            fast[v].nz = render[v].m_fNormal[2];
        }
    };
    if (model->m_MuscleAnims.HasEntries() && !model->m_bCustomMuscleAnim)
    {
        const int anims = status->nummusclephases < 8 ? status->nummusclephases : 8;
        const VertexDelta* deltas[8] = {};
        int left[8] = {};
        float weights[8] = {};
        for (int i = 0; i < anims; ++i)
        {
            const MuscleFrame* frame = status->GetMuscleKeyframe(i);
            VASSERT_TEXT(frame != nullptr, "pFrame");
            // Leaves the count at 0, so the blend loop never reads the null pointer of this
            // animation.
            if (!frame)
                continue;
            deltas[i] = frame->m_pDeltas;
            left[i] = frame->m_pDeltas ? frame->m_iNumDeltas : 0;
            weights[i] = status->m_fMuscleWeights[i];
        }
        const bool normals = model->m_bAnimateNormals != 0;
        for (uint32_t v = 0; v < count; ++v)
        {
            if (!vertices[v].m_bAnimated)
                continue;
            // Deltas number their vertices from 1.
            const int32_t number = int32_t(v + 1);
            // Starts from the base position and not from the last result, so offsets do not pile
            // up from frame to frame.
            float position[3] = {vertices[v].m_fPosition[0], vertices[v].m_fPosition[1],
                                 vertices[v].m_fPosition[2]};
            float normal[3] = {0.0f, 0.0f, 0.0f};
            float weightSum = 0.0f;
            bool contributed = false;
            for (int i = 0; i < anims; ++i)
            {
                // Deltas are sorted by vertex number; one cursor per animation.
                while (left[i] > 0 && deltas[i]->m_iVertex < number)
                    ++deltas[i], --left[i];
                if (left[i] <= 0 || deltas[i]->m_iVertex != number)
                    continue;
                const VertexDelta& d = *deltas[i];
                for (int r = 0; r < 3; ++r)
                {
                    position[r] += weights[i] * d.m_fDelta[r];
                    normal[r] += weights[i] * float(d.m_iNormal[r]);
                }
                weightSum += weights[i];
                contributed = true;
                // Moves past the delta just used; the cursor never goes back, so each list is read
                // once over the whole vertex loop.
                ++deltas[i], --left[i];
            }
            // A copy of an earlier vertex takes that vertex's new position.
            const uint16_t id = vertices[v].m_iIdVertex;
            // The number counts from 1, and only a vertex before this one is copied, because later
            // ones do not have their new position yet. Number 4 means index 3 and is used from
            // vertex index 4 on.
            if (id > 0 && id - 1u < v)
                std::memcpy(position, render[id - 1].m_fPosition, sizeof(position));
            const float* newNormal = nullptr;
            if (normals && contributed)
            {
                // The base normal fills the weight that the animations leave over, scaled by 127
                // to match the integer normals of the deltas. With weights adding up to 0.75 it
                // enters with 0.25 * 127.
                const float rest = 1.0f - weightSum;
                if (rest != 0.0f)
                    for (int r = 0; r < 3; ++r)
                        normal[r] += rest * 127.0f * vertices[v].m_fNormal[r];
                const float length =
                    std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
                // A normal that cancels to zero cannot be scaled to length 1; the stored normal
                // then stays as it is.
                if (length > 0.0f)
                {
                    for (float& c : normal)
                        c /= length;
                    newNormal = normal;
                }
            }
            else if (normals)
                newNormal = vertices[v].m_fNormal;
            store(v, position, newNormal);
        }
    }
    if (status->m_pCustomDeltas)
    {
        // A custom delta moves its vertex from its base position (base + weight x offset).
        const float weight = status->m_fCustomDeltaWeight;
        for (int32_t i = 0; i < status->m_iCustomDeltaCount; ++i)
        {
            const QelObjectVertexDelta_t& d = status->m_pCustomDeltas[i];
            // Custom deltas count vertices from 0, unlike the keyframe deltas, and numbers past
            // the end are passed over.
            if (d.m_iVertex >= count)
                continue;
            const float* base = vertices[d.m_iVertex].m_fPosition;
            const float position[3] = {base[0] + weight * d.m_fDelta[0], base[1] + weight * d.m_fDelta[1],
                                       base[2] + weight * d.m_fDelta[2]};
            // Replaces the position from the keyframes instead of adding to it, and leaves the
            // normal alone.
            store(d.m_iVertex, position, nullptr);
        }
    }
    if (fast)
        UnlockGeometryMemory(nullptr, model->m_pVertexBufferBlock, GEOMMEM_FAST_BLOCK, 0);
}

// ---------------------------------------------------------------------------------------------
// Queries of the passes

bool IsEntityBeyondDistance(int entity, int distance)
{
    const CoreModel* model = ModelOf(entity);
    const int32_t* r = g_CoreView.iCameraRotation;
    const float* c = g_CoreView.fCameraPosition;
    const QelVector_cl& p = ObjectPosition[entity];
    // Distance along the view direction, not in a straight line. The third row of the camera
    // rotation is an integer vector in which 16384 stands for 1, hence the division.
    const float depth =
        (float(r[6]) * (p.x - c[0]) + float(r[7]) * (p.y - c[1]) + float(r[8]) * (p.z - c[2])) / 16384.0f;
    const float radius =
        model ? model->m_fRadius * (ObjectIsScaled[entity] ? ObjectScaleFactor[entity] : 1.0f) : 0.0f;
    // Measured to the near side of the bounding sphere, limit included: depth 1100 with radius 100
    // is beyond 1000.
    return std::lround(depth - radius) >= distance;
}

// True when an enabled pass of the surface's effect asks for no base pass; MODELRENDER_BASE_PASS
// then leaves the surface out. Disabled passes do not count, so the base pass comes back with
// them.
bool SurfaceHasEntityShader(int entity, int surface)
{
    const SurfaceShaderSet* set = ObjectShaders ? ObjectShaders[entity] : nullptr;
    if (!set)
        return false;
    VASSERT_TEXT(surface >= 0 && surface < set->m_iSurfaceCount,
                 "surface>=0 && surface<pInfo->m_iSurfaceCount");
    if (surface < 0 || surface >= set->m_iSurfaceCount)
        return false;
    QelCompiledEffect_cl* effect = set->GetSurfaceEntry(surface);
    if (!effect)
        return false;
    RefCountedPtr<QelShaderInstance_cl>* passes = effect->GetShaderList();
    for (uint16_t i = 0; passes && i < effect->GetShaderCount(); ++i)
        if (const QelShaderInstance_cl* pass = passes[i].Get())
            if (IsShaderEnabledInCurrentContext(&pass->m_Shader) && pass->m_Shader.m_bNoBasePass)
                return true;
    return false;
}

// Looks for the current cube map among the textures of the entity's enabled passes.
// RenderEntityModel skips such entities in render-to-texture mode 2, as GL leaves it undefined to
// read a texture that is being drawn into.
bool EntityUsesRenderTargetTexture(int entity)
{
    const SurfaceShaderSet* set = ObjectShaders ? ObjectShaders[entity] : nullptr;
    if (!set || !g_pCurrentCubeMapTexture)
        return false;
    for (uint16_t s = 0; s < set->m_iSurfaceCount; ++s)
    {
        QelCompiledEffect_cl* effect = set->GetSurfaceEntry(s);
        RefCountedPtr<QelShaderInstance_cl>* passes = effect ? effect->GetShaderList() : nullptr;
        for (uint16_t i = 0; passes && i < effect->GetShaderCount(); ++i)
        {
            const QelShaderInstance_cl* pass = passes[i].Get();
            if (!pass || !IsShaderEnabledInCurrentContext(&pass->m_Shader))
                continue;
            const Shader_t& shader = pass->m_Shader;
            const int stages =
                shader.m_iStageCount < SHADER_MAX_STAGES ? shader.m_iStageCount : SHADER_MAX_STAGES;
            for (int k = 0; k < stages; ++k)
                if (shader.m_Stages[k].m_cSourceKind == 6 &&
                    shader.m_Stages[k].m_spTexture.Get() == g_pCurrentCubeMapTexture)
                    return true;
        }
    }
    return false;
}

// The two arrays must not overlap: in place, entries would be overwritten before they are read.
void TransposeMatrix4x4(const float* source, float* destination)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            destination[c * 4 + r] = source[r * 4 + c];
}

// Compares instead of subtracting, because the difference of two distant 32-bit keys can overflow.
// The key has to be the first four bytes of the sorted record.
int CompareKeysDescending(const void* a, const void* b)
{
    const int32_t x = *static_cast<const int32_t*>(a);
    const int32_t y = *static_cast<const int32_t*>(b);
    return x < y ? 1 : x > y ? -1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Drawing

int DrawQueueBlocks(int entity, const RenderQueueEntry_t* words, int subQueues)
{
    // Counts the words walked, including sub-queues that draw nothing, since their data still has
    // to be stepped over.
    int consumed = 0;
    for (int s = 0; s < subQueues && words[consumed] == RENDERQUEUE_SUBQUEUE_MARKER; ++s)
    {
        const RenderQueueEntry_t* sub = words + consumed;
        // The third head word holds the address of the index list.
        if (sub[2] && sub[3] > 0)
            DrawModelIndexList(entity, reinterpret_cast<const ModelIndexList_t*>(sub[2]));
        consumed += 4 + int(sub[3]);
    }
    return consumed;
}

// Draws the surface blocks with one shader pass. A result of 4 means the pass was skipped, 8 is
// the callback's request to be drawn again, and 0 is the result without a callback. Block and
// surface counts come from the model's render queue.
int RenderModelWithShader(int entity, bool lightingAllowed, Shader_t* pass, const QelSurface_cl* filter,
                          const RenderQueueEntry_t* firstBlock, int subQueues, int surfaceCount)
{
    VASSERT_TEXT(pass != nullptr, "pShader");
    if (!pass || !IsShaderEnabledInCurrentContext(pass))
        return 4;
    // With a limit of 1000, a near-only pass is dropped when the entity's near side is at 1000 or
    // more, and a far-only pass when it is closer.
    if (pass->m_bNearOnly && IsEntityBeyondDistance(entity, pass->m_iNearFarDistance))
        return 4;
    if (pass->m_bFarOnly && !IsEntityBeyondDistance(entity, pass->m_iNearFarDistance))
        return 4;
    int result = 0;
    if (pass->m_pPerPrimitive)
    {
        // Called before lighting and surface state are set up, so a callback that returns 4 leaves
        // them unchanged.
        result = pass->m_pPerPrimitive(1, entity, pass);
        if (result == 4)
            return 4;
    }
    if (pass->m_bLighting && lightingAllowed)
        SetUpHardwareLighting(entity);
    else
        LightingOff();
    CoreModel* model = ModelOf(entity);
    const RenderQueueEntry_t* block = firstBlock;
    // Moving to the next block is part of the loop header, so a skipped surface still advances the
    // pointer by its two head words and its data.
    for (int b = 0; b < surfaceCount; ++b, block += 2 + block[1])
    {
        const RenderQueueEntry_t surface = block[0];
        if (surface >= model->m_iNumSurfaces)
            continue;
        QelSurface_cl* s = &model->m_pSurface[surface];
        if ((filter && s != filter) || !BlockDrawsSomething(block, subQueues))
            continue;
        RenderModelSurfaceFixedFunction(entity, s, pass);
        SetEntityVertexArrays(entity, IsSkinned(entity, model));
        DrawQueueBlocks(entity, block + 2, subQueues);
    }
    return result;
}

void DrawEntityModelPasses(int entity, int pass, int shaderCount, QelShaderInstance_cl** shaders,
                           int pairCount, ModelSurfaceShader_t* pairs)
{
    CoreModel* model = ModelOf(entity);
    if (!model || !model->m_pRenderQueue)
        return;
    const RenderQueueEntry_t* queue = model->m_pRenderQueue;
    const int surfaces = int(queue[0]);
    const int subQueues = int(queue[1]);
    const RenderQueueEntry_t* first = FirstSurfaceBlock(queue);
    const bool skinned = IsSkinned(entity, model);
    // Skinned vertices already contain the entity's placement, so they need only the eye matrix;
    // other models take the entity's own matrix.
    SetMatrixMode(3);
    if (skinned)
        LoadEyeMatrix();
    else
        LoadEntityModelMatrix(entity);
    SetEntityVertexArrays(entity, skinned);
    // Cacheable entities have their light computed into vertex colours, so the hardware lights are
    // left to the others.
    const bool dynamicLighting = IsLitByLights(model) && !IsCacheable(entity);
    switch (pass)
    {
    case MODELRENDER_DEPTH_FILL:
    {
        ProfilingScope scope(kProfileModelDepthFill);
        DisableAlphaTest();
        SetDepthFunc(2);
        ResetShaderPassState();
        LightingOff();
        RenderEntityBasePass(entity, nullptr, MODELPASS_UNTEXTURED, nullptr);
        // Word 4 lies behind the queue head and the head of block 0, whose lists are drawn in one
        // go without regard to surfaces.
        DrawQueueBlocks(entity, queue + 4, subQueues);
        // Undoes the two state changes made for the depth fill.
        EnableAlphaTest();
        SetDepthFunc(4);
        break;
    }
    case MODELRENDER_BASE_PASS:
    {
        if (dynamicLighting)
            SetUpHardwareLighting(entity);
        else
            LightingOff();
        ResetShaderPassState();
        const bool fog = Quelta::World.IsDepthFogEnabled();
        if (fog)
            EnableModelFog(entity);
        const RenderQueueEntry_t* block = first;
        for (int b = 0; b < surfaces; ++b, block += 2 + block[1])
        {
            const int index = int(block[0]);
            if (index >= int(model->m_iNumSurfaces) || !BlockDrawsSomething(block, subQueues) ||
                SurfaceHasEntityShader(entity, index))
                continue;
            QelSurface_cl* surface = &model->m_pSurface[index];
            VTextureObject* base = surface->GetBaseTextureObject();
            const int type = surface->m_iPrimitiveType;
            // A surface without a texture is drawn only for these primitive types.
            if (!base && type != 1 && type != 2 && type != 128)
                continue;
            VTextureObject* frame = GetAnimatedTextureFrame(base, GetObjectTextureAnimInstance(entity, base));
            // An animation frame is passed on only when it differs from the surface's own texture;
            // null means no replacement.
            RenderEntityBasePass(entity, surface, MODELPASS_TEXTURED, frame != base ? frame : nullptr);
            if (dynamicLighting)
            {
                // Decided for each surface, because the one before may have switched the lights
                // the other way.
                if (surface->m_iLightingMode == 2)
                {
                    GLEnableLighting();
                    SetupSurfaceMaterial(surface, true);
                }
                else
                    LightingOff();
            }
            DrawQueueBlocks(entity, block + 2, subQueues);
        }
        if (fog)
            DisableModelFog(entity);
        // Surfaces may leave a colour behind that would tint whatever is drawn next.
        GLColor4ub(255, 255, 255, 255);
        break;
    }
    case MODELRENDER_SHADERS:
    {
        ProfilingScope scope(kProfileModelShaderPasses);
        BeginShaderPasses();
        for (int s = 0; s < shaderCount && shaders; ++s)
        {
            VASSERT_TEXT(shaders[s] != nullptr, "pShader");
            if (!shaders[s])
                continue;
            // Repeats while the callback returns 8. It must return something else in the end, or
            // this loop does not finish.
            while (RenderModelWithShader(entity, dynamicLighting, &shaders[s]->m_Shader, nullptr, first,
                                         subQueues, surfaces) == 8)
            {
            }
        }
        break;
    }
    case MODELRENDER_SURFACE_SHADERS:
    {
        ProfilingScope scope(kProfileModelShaderPasses);
        BeginShaderPasses();
        for (int s = 0; s < pairCount && pairs; ++s)
            while (RenderModelWithShader(entity, dynamicLighting, pairs[s].m_pShader, pairs[s].m_pSurface,
                                         first, subQueues, surfaces) == 8)
            {
            }
        break;
    }
    default: break;
    }
}

// Prepares an entity's model and draws the requested pass. The model's vertices and bones are
// shared between entities, so the order matters: reset the vertices, apply custom bones, choose
// the detail's queues, animate, skin, light, then draw and take the custom bones off again. Detail
// is chosen at the first draw of a frame and kept for later passes.
void RenderEntityModel(int entity, int pass, int shaderCount, QelShaderInstance_cl** shaders, int pairCount,
                       ModelSurfaceShader_t* pairs)
{
    // Entity numbers run from 1 to the capacity inclusive.
    if (!ObjectModelPtr || entity <= 0 || uint32_t(entity) > g_iEntityTableCapacity)
        return;
    // A different number in ObjectLODFrame marks the first draw of this frame, which restarts the
    // triangle count; later passes add to it.
    const uint32_t frame = g_FrameState.m_iFrameCounter;
    // 1. Stamps.
    if (ObjectLODFrame[entity] != frame)
        ObjectTriangleCount[entity] = 0;
    ObjectVisibleFrame[entity] = frame;
    QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    VASSERT_TEXT(context != nullptr, "pContext != 0");
    if (context)
        context->SetEntityVisibilityStamp(entity, frame);
    // 2.
    CoreModel* model = ModelOf(entity);
    if (!model || model->m_iNumVertices == 0 || model->m_iNumPolygons == 0 || !model->m_pRenderQueue ||
        !model->m_pModelVertices || !model->m_pRenderVertices)
        return;
    if (g_iRenderToTextureMode == 2 && EntityUsesRenderTargetTexture(entity))
        return;
    // 3.
    const bool bones = model->m_iNumBones > 0;
    // Another entity with the same model may have left its pose in the shared vertices.
    if (bones)
        model->ResetCurrentVertices();
    if (!model->m_bTangentsPrepared)
        PrepareModelTangents(entity, model);
    // 4, 5.
    const int32_t triangles = g_FrameState.m_iFrameTriangleCount;
    ResetLodScratchPointers();
    int detail = 0;
    bool changed = false;
    UpdateEntityModelLod(entity, detail, changed);
    ObjectLODChanged[entity] = changed ? 1 : 0;
    // 6, 7.
    ObjectAnimationStatus_t* status = ObjectAnimationStatus ? ObjectAnimationStatus[entity] : nullptr;
    if (bones)
    {
        // Custom bones go into the shared model, so each way out from here on has to clear them
        // and release the lock on the animations.
        ApplyEntityCustomBones(entity);
        if (status)
            status->LockAnimations();
    }
    QelMatrix4x4_cl object;
    GetEntityObjectMatrix(entity, object);
    std::memcpy(g_fCurrentObjectMatrix, object.GetFloatPtr(), sizeof(g_fCurrentObjectMatrix));
    // 8, 9.
    bool force = ObjectPositionStamp[entity] > ObjectLODFrame[entity] ||
                 (ObjectCacheInvalid[entity] && IsLitByLights(model));
    // A new number makes marks set for the entity before this one count as old.
    ++g_iHiddenVertexStamp;
    // Kept because the stamp is overwritten next, while the vertex colours further down still need
    // to know whether this is the frame's first draw. UpdateEntityModelLod has already read it by
    // now.
    const uint32_t oldStamp = ObjectLODFrame[entity];
    ObjectLODFrame[entity] = frame;
    // 10, 11.
    BuildLodVertexReplacement(entity, detail);
    if (ObjectHiddenBonesFirst[entity])
        MarkHiddenBoneVertices(entity);
    if (bones)
        UpdateEntitySkeleton(entity, model, object);
    // The flags have to be there before the queues are built from them.
    if (changed || !ObjectElementQueuesValid[entity])
        BuildTriangleKillFlags(entity);
    // 12.
    {
        ProfilingScope scope(kProfileElementQueues);
        // Frees under the old detail, so it has to happen before ObjectCurrentLOD takes the new
        // one.
        if (changed && ObjectElementQueuesValid[entity])
            FreeElementQueues(entity, int(ObjectCurrentLOD[entity]));
        if (!ObjectElementQueuesValid[entity])
        {
            BuildElementQueues(entity, detail);
            AddToQueueList(entity);
            ObjectElementQueuesValid[entity] = 1;
        }
        else
            ApplyElementQueues(entity, detail);
        ObjectCurrentLOD[entity] = uint32_t(detail) & 0xFFFF;
    }
    // 13.
    if (IsCacheable(entity) && !ObjectDisplayCache[entity])
    {
        if (!AddToObjectDisplayCache(entity))
        {
            // Not drawn in this scene render; the shared model keeps no custom bone of this entity.
            if (bones)
            {
                ClearEntityCustomBones(entity);
                if (status)
                    status->UnlockAnimations();
            }
            return;
        }
        // A new display cache holds no colours of this entity yet, so they must be computed
        // whatever the stamps say.
        force = true;
    }
    // 14, 15.
    bool animated = false;
    if ((model->m_MuscleAnims.HasEntries() || model->m_bCustomMuscleAnim) &&
        HasMuscleAnimationChanged(entity))
    {
        ApplyMuscleAnimation(entity, force, true);
        animated = true;
    }
    // Comes after the muscle animation because that changes the vertices the bones move; a new
    // detail or new shape asks for skinning again.
    if (bones)
        SkinObjectVertices(entity, changed || animated,
                           model->m_bLevelOfDetail ? g_pCurrentVertexFlags : nullptr);
    // 16.
    if (oldStamp != frame && IsLitByLights(model) && IsCacheable(entity))
    {
        // Done at most once per frame for an entity, since later passes find the stamp already
        // equal to the frame.
        ComputeModelVertexColours(entity, force);
        ObjectCacheInvalid[entity] = 0;
    }
    // 17.
    if (IsFastGeometryMemoryActive())
    {
        if (!model->m_pVertexBufferBlock)
            CreateModelVertexBuffer(model);
        if (IsCacheable(entity) && model->m_pVertexBufferBlock && !ObjectDisplayCacheCopy[entity] &&
            !CreateEntityColourBuffer(entity))
            ObjectDisplayCacheCopy[entity] = nullptr;
        // Records the use in this frame, so the age of a block can be told from its stamp.
        if (model->m_pVertexBufferBlock)
            model->m_pVertexBufferBlock->iLastUse = frame;
        if (auto* copy = static_cast<FastGeometryBlock_t*>(ObjectDisplayCacheCopy[entity]))
            copy->iLastUse = frame;
    }
    // 18 to 20.
    DrawEntityModelPasses(entity, pass, shaderCount, shaders, pairCount, pairs);
    // 21.
    ObjectTriangleCount[entity] += uint32_t(g_FrameState.m_iFrameTriangleCount - triangles);
    if (bones)
    {
        ClearEntityCustomBones(entity);
        if (status)
            status->UnlockAnimations();
    }
}

// Drops the render state kept for an entity. The model must still be assigned, because its queues
// and display cache are released only then; without one just the table entries are cleared.
void ReleaseEntityModelRenderState(int entity)
{
    if (ModelOf(entity))
    {
        // Needs the detail the queues were built with, so it runs before ObjectCurrentLOD is set
        // to 0.
        FreeElementQueues(entity, int(ObjectCurrentLOD[entity]));
        RemoveFromObjectDisplayCache(entity);
    }
    // Makes the next RenderEntityModel build the queues from scratch.
    ObjectElementQueuesValid[entity] = 0;
    ObjectLODChanged[entity] = 0;
    ObjectOwnElementQueues[entity] = 0;
    ObjectQueueVertexFlags[entity] = nullptr;
    ObjectQueuePolygonFlags[entity] = nullptr;
    ObjectQueueIndexList[entity] = nullptr;
    ObjectQueueVertexRemap[entity] = nullptr;
    ObjectCurrentLOD[entity] = 0;
    ObjectTriangleCount[entity] = 0;
    ObjectDisplayCache[entity] = nullptr;
    FreeLightRelevanceRecord(entity);
}
