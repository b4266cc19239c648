// The core's per-entity animation records and the model subsystem's skeleton evaluation: the
// animation status record that the animation components fill every frame, the skeletal vertex
// cache, custom and hidden bones. The entity tables hold the records and free them
// (qelcoreentitytables.hpp), with the animated bounding box and the model render state.
#pragma once

#include <engine/qelapimatrix.hpp>

#include <kesto/kestomemory.hpp>

#include <cstdint>
#include <cstring>

class CoreModel;
struct CoreAnimSequence;
struct MuscleAnim;
struct QelObjectVertexDelta_t;

// One skeletal component of the animation status record.
struct SkeletalAnimComponent_t
{
    CoreAnimSequence* pSkelAnim[4];
    int16_t m_iKeyframes[4];
    float m_fWeights[4];
    float m_fWeighting; // weight of the whole component
    uint8_t m_iFlags;   // interpolation method
    uint8_t m_iNumBlendedAnims;
};

// The entity's animation state of this frame; zero-filled.
struct ObjectAnimationStatus_t
{
    ObjectAnimationStatus_t() { Clear(); }
    void Clear() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }

    MuscleAnim* pMuscleAnim[8];
    uint16_t m_iMuscleKeyframes[8];
    float m_fMuscleWeights[8];
    const QelObjectVertexDelta_t* m_pCustomDeltas;
    int32_t m_iCustomDeltaCount;
    float m_fCustomDeltaWeight;
    uint32_t m_iCustomDeltaStamp; // frame counter when they were set
    SkeletalAnimComponent_t components[4];
    uint8_t m_iNumComponents;
    uint8_t nummusclephases;
};

struct FastGeometryBlock_t;

// The entity's skinned vertices of the current pose; zero-filled.
struct SkeletalVertexCache_t : public KestoObject
{
    uint32_t m_iFrame = 0;
    uint32_t m_iVertexCount = 0;
    float* m_pVertices = nullptr; // position and normal per vertex (24 bytes)
    // The same vertices in a fast-geometry block, and the three-component coordinates the skeletal
    // step fills for shader passes (12 bytes per vertex); neither owned here.
    FastGeometryBlock_t* m_pBlock = nullptr;
    float* m_pTexCoords3 = nullptr;

    ~SkeletalVertexCache_t() override { KestoDealloc_dbg(m_pVertices); }
};

// A custom bone matrix of an entity (a singly linked list per entity).
struct CustomBoneRecord_t
{
    CustomBoneRecord_t* m_pNext;
    uint32_t m_iBone;
    QelMatrix4x4_cl m_mMatrix;
};

// A hidden bone of an entity (a singly linked list per entity).
struct HiddenBoneRecord_t
{
    HiddenBoneRecord_t* m_pNext;
    uint32_t m_iBone;
};

// Skeleton evaluation of one entity for the debug drawing: custom bones in, the entity's object
// matrix (GetEntityObjectMatrix of the entity tables), the bone matrices of the current pose
// (g_pBoneMatrices, one per bone from 1 on), custom bones out.
void ApplyEntityCustomBones(int entity);
void ClearEntityCustomBones(int entity);
void UpdateEntitySkeleton(int entity, CoreModel* model, const QelMatrix4x4_cl& objectMatrix);
// Bone matrices of the last evaluated skeleton, indexed by bone number (element 0 unused).
extern QelMatrix4x4_cl* g_pBoneMatrices;
extern uint32_t g_iBoneMatrixCapacity;
