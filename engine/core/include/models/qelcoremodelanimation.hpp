// The core's per-entity animation records and the skeleton evaluation: the animation status record
// that the animation components fill every frame, the bone matrix table the evaluation fills, the
// skeletal vertex cache, custom and hidden bones. The entity tables hold the records and free them
// (qelcoreentitytables.hpp); the evaluation lives with them (tables/qelcoreskeleton.cpp), since it
// reads the entity's placement, flags and box.
#pragma once

#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapimatrix.hpp>

#include <kesto/kestomemory.hpp>

#include <cstdint>
#include <cstring>

class CoreModel;
struct CoreAnimFrame;
struct CoreAnimSequence;
struct MuscleAnim;
struct MuscleFrame;
struct QelObjectVertexDelta_t;

// Interpolation bits of a component: spline between the keyframe pairs, linear, and how a spline's
// outer neighbours behave at the ends of the animation (wrapped or clamped).
constexpr uint8_t ANIMCOMP_SPLINE = 1;
constexpr uint8_t ANIMCOMP_LINEAR = 2;
constexpr uint8_t ANIMCOMP_WRAP = 4;
constexpr uint8_t ANIMCOMP_CLAMP = 8;

// One skeletal component of the animation status record: up to four weighted keyframes. In spline
// mode entries 0/1 and 2/3 are pairs of one animation, the earlier keyframe first.
struct SkeletalAnimComponent_t
{
    CoreAnimSequence* pSkelAnim[4];
    int16_t m_iKeyframes[4];
    float m_fWeights[4];
    float m_fWeighting; // weight of the whole component
    uint8_t m_iFlags;   // interpolation method
    uint8_t m_iNumBlendedAnims;

    // The animation of a used entry (asserted).
    CoreAnimSequence* GetSkeletalAnim(int entry) const;
    // The keyframe of an entry and the first keyframe of its animation (asserted to exist).
    CoreAnimFrame* GetKeyframe(int entry) const;
    CoreAnimFrame* GetFirstKeyframe(int entry) const;
};

// The entity's animation state of this frame; zero-filled.
struct ObjectAnimationStatus_t
{
    ObjectAnimationStatus_t() { Clear(); }
    void Clear() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }

    // The keyframe of entry `entry` of component `comp`, the first keyframe of its animation, and
    // the keyframe of muscle entry i (each asserted to exist).
    CoreAnimFrame* GetSkeletalKeyframe(int comp, int entry) const;
    CoreAnimFrame* GetFirstKeyframe(int comp, int entry) const;
    MuscleFrame* GetMuscleKeyframe(int i) const;
    // A lock on (or its release from) the skeletal animation set of every used entry, so that the
    // sets stay loaded while the entity is drawn.
    void LockAnimations() const;
    void UnlockAnimations() const;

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

// The entity's skinned vertices of the current pose, in fast geometry memory (a block the renderer
// may evict, which clears the pointer and handle) or in system geometry memory; zero-filled.
struct SkeletalVertexCache_t : public KestoObject
{
    FastGeometryBlock_t* m_pFastSkeletalVertexCache = nullptr;
    uint32_t m_iFastVertexBuffer = 0;
    void* m_pSystemSkeletalVertexCache = nullptr;
    uint32_t m_iSystemVertexHandle = 0;
    uint32_t m_iVertexStamp = 0; // frame counter of the last skinning
    FastGeometryBlock_t* m_pFastSkeletalTangentCache = nullptr;
    uint32_t m_iFastTangentBuffer = 0;
    void* m_pSystemSkeletalTangentCache = nullptr;
    uint32_t m_iSystemTangentHandle = 0;
    uint32_t m_iTangentStamp = 0;
};

struct CachedSkeletalVertex_t
{
    float x, y, z;
    float nx, ny, nz;
};
struct CachedSkeletalTangent_t
{
    float tx, ty, tz;
};
static_assert(sizeof(CachedSkeletalVertex_t) == 24 && sizeof(CachedSkeletalTangent_t) == 12,
              "24 and 12 bytes per cached vertex");

// How a custom bone matrix combines with the bone's animation (the bone handles' usage values).
enum CustomMatrixUsage_e : uint8_t
{
    CUSTOM_MATRIX_PREMULTIPLY_LOCAL = 0,  // parent x (custom x local)
    CUSTOM_MATRIX_POSTMULTIPLY_LOCAL = 1, // parent x (local x custom)
    CUSTOM_MATRIX_REPLACE_LOCAL = 2,      // parent x custom
    CUSTOM_MATRIX_REPLACE = 3             // custom alone
};

// A custom bone matrix of an entity: a doubly linked list per entity, new records at the head.
struct CustomBoneRecord_t
{
    uint16_t m_iBone; // 1-based
    uint8_t m_iUsage;
    float* m_pMatrix; // 16 floats, owned
    CustomBoneRecord_t* m_pNext;
    CustomBoneRecord_t* m_pPrev;
    uint32_t m_iEntity;
};

// A hidden bone of an entity: a doubly linked list per entity, new records at the tail.
struct HiddenBoneRecord_t
{
    uint32_t m_iBone;
    uint32_t m_iEntity;
    HiddenBoneRecord_t* m_pNext;
    HiddenBoneRecord_t* m_pPrev;
};

// The bone matrix table: one matrix per bone number (from 1), shared by all entities and
// overwritten by every evaluation. g_pBoneMatrices points at it; g_iBoneMatrixCapacity is its size.
constexpr int BONE_MATRIX_TABLE_SIZE = 256;
extern QelMatrix4x4_cl g_BoneMatrices[BONE_MATRIX_TABLE_SIZE];
extern QelMatrix4x4_cl* const g_pBoneMatrices;
extern const uint32_t g_iBoneMatrixCapacity;

// Skeleton evaluation (tables/qelcoreskeleton.cpp). Every bone of the entity's model into the bone
// matrix table, from the parent matrix (identity for model space, the object matrix for world
// space). Custom bone matrices act between ApplyEntityCustomBones and ClearEntityCustomBones.
void UpdateEntitySkeleton(int entity, CoreModel* model, const QelMatrix4x4_cl& parent);
void ApplyEntityCustomBones(int entity);
void ClearEntityCustomBones(int entity);
// The bone, then its next siblings with the same parent, then its children below its matrix.
void WalkBoneHierarchy(const QelMatrix4x4_cl& parent, int bone, int entity,
                       const ObjectAnimationStatus_t* status, const CoreModel* model, bool near);
// One bone's matrix into the table, with its custom matrix.
void EvaluateBone(const QelMatrix4x4_cl& parent, int bone, int entity, const ObjectAnimationStatus_t* status,
                  const CoreModel* model, bool near);
// The bone's local animated matrix (out unchanged without components).
void ComputeBoneMatrix(QelMatrix4x4_cl& out, int bone, int entity, const ObjectAnimationStatus_t* status,
                       bool near);
// One component's matrix for a bone; both give the weight sum used.
float BlendSkeletalAnimPair(const SkeletalAnimComponent_t& component, int bone, QelMatrix4x4_cl& out,
                            bool force);
float BlendSkeletalAnimLinear(const SkeletalAnimComponent_t& component, int bone, QelMatrix4x4_cl& out,
                              bool force);
// Scales each row of the upper 3x3 part to length 1 (a zero row stays).
void RenormalizeMatrixAxes(QelMatrix4x4_cl& matrix);
// Whether the animation has a slot for the 1-based model bone.
bool AnimationContainsBone(const CoreAnimSequence* anim, int bone);
