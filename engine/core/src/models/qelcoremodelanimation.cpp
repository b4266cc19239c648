#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <models/qelcoremodel.hpp>
#include <models/qelcoremodelanimation.hpp>
#include <services/qelcoreframestate.hpp>
#include <tables/qelcoreentitytables.hpp>

#include <new>

QelMatrix4x4_cl* g_pBoneMatrices = nullptr;
uint32_t g_iBoneMatrixCapacity = 0;

namespace
{
// The last frame each entity's box was computed in is ObjectVisBoxStamp; a box set from outside
// carries frame + 1 and so stays in force for the frame.
void ComputeBox(int entity)
{
    const QelVector_cl& position = ObjectPosition[entity];
    QelBoundingBox_cl world;
    const CoreModel* model = ObjectModelPtr[entity];
    if (!model)
    {
        world = QelBoundingBox_cl(position, position);
    }
    else
    {
        const QelMatrix3x3_cl& rotation = ObjectRotationMatrix[entity];
        float scale = ObjectScaleFactor[entity] > 0.0f ? ObjectScaleFactor[entity] : 1.0f;
        const QelBoundingBox_cl& box = model->m_BoundingBox;
        for (int corner = 0; corner < 8; ++corner)
        {
            QelVector_cl p((corner & 1) ? box.m_vMax.x : box.m_vMin.x,
                           (corner & 2) ? box.m_vMax.y : box.m_vMin.y,
                           (corner & 4) ? box.m_vMax.z : box.m_vMin.z);
            p *= scale;
            p.MultiplyByMatrix(rotation);
            p += position;
            world.Inflate(p);
        }
    }
    ObjectVisBox[entity].Set(world, 0);
}
} // namespace

const BBox_t& ComputeAnimatedBoundingBox(int entity)
{
    uint32_t stamp = ObjectVisBoxStamp[entity];
    if (stamp == 0 || ObjectChangeStamp[entity] >= stamp)
    {
        if (stamp != g_FrameState.m_iFrameCounter)
            ComputeBox(entity);
        ObjectVisBoxStamp[entity] = g_FrameState.m_iFrameCounter;
    }
    return ObjectVisBox[entity];
}

void ReleaseEntityModelRenderState(int entity)
{
    ObjectElementQueuesValid[entity] = 0;
    ObjectLODChanged[entity] = 0;
    ObjectOwnElementQueues[entity] = 0;
    ObjectQueueVertexFlags[entity] = nullptr;
    ObjectQueuePolygonFlags[entity] = nullptr;
    ObjectQueueIndexList[entity] = nullptr;
    ObjectQueueVertexRemap[entity] = nullptr;
    ObjectCurrentLOD[entity] = 0;
    ObjectTriangleCount[entity] = 0;
}

void FreeEntityCustomBones(int entity)
{
    for (CustomBoneRecord_t* bone = ObjectCustomBones[entity]; bone;)
    {
        CustomBoneRecord_t* next = bone->m_pNext;
        KestoDealloc_dbg(bone);
        bone = next;
    }
    ObjectCustomBones[entity] = nullptr;
    for (HiddenBoneRecord_t* bone = ObjectHiddenBonesFirst[entity]; bone;)
    {
        HiddenBoneRecord_t* next = bone->m_pNext;
        KestoDealloc_dbg(bone);
        bone = next;
    }
    ObjectHiddenBonesFirst[entity] = nullptr;
    ObjectHiddenBonesLast[entity] = nullptr;
}

void ApplyEntityCustomBones(int entity)
{
    (void)entity;
}

void ClearEntityCustomBones(int entity)
{
    (void)entity;
}

void GetEntityObjectMatrix(int entity, QelMatrix4x4_cl& matrix)
{
    matrix = ObjectRotationMatrix[entity].Extend(ObjectPosition[entity]);
}

void UpdateEntitySkeleton(int entity, CoreModel* model, const QelMatrix4x4_cl& objectMatrix)
{
    (void)entity;
    if (!model)
        return;
    if (model->m_iNumBones + 1 > g_iBoneMatrixCapacity)
    {
        delete[] g_pBoneMatrices;
        g_iBoneMatrixCapacity = model->m_iNumBones + 1;
        g_pBoneMatrices = new (std::nothrow) QelMatrix4x4_cl[g_iBoneMatrixCapacity];
        if (!g_pBoneMatrices)
        {
            g_iBoneMatrixCapacity = 0;
            Quelta::Error.FatalError("malloc failed (variable: %s)", "g_pBoneMatrices");
            return;
        }
    }
    // Without animation every bone stands in its rest pose: the object matrix.
    for (uint32_t bone = 1; bone <= model->m_iNumBones; ++bone)
        g_pBoneMatrices[bone] = objectMatrix;
}
