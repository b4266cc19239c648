// The skeleton of an entity: whether it is near enough for full animation quality, custom and
// hidden bones in the entity's core lists, and single bone matrices in bone, model or world space.
// The bone evaluation itself is declared with the animation records (models/qelcoremodelanimation.hpp).
#pragma once

#include <engine/qelapimatrix.hpp>

#include <models/qelcoremodelanimation.hpp>

#include <cstdint>

// What the skeleton reads from above the tables: the current render context's camera position
// (false without one: the origin is taken) and the renderer's switch for keyframe boxes.
// Installed by the render pipeline with the main context hooks.
struct SkeletonHooks_t
{
    bool (*pfnGetCameraPosition)(float position[3]) = nullptr;
    bool (*pfnUseAnimationBoundingBoxes)() = nullptr;
};
extern SkeletonHooks_t g_SkeletonHooks;

// Animation distance 0 is always near; otherwise the rounded distance from the camera to the
// integer centre of the entity's animated box must not exceed it.
bool IsWithinAnimationDistance(int entity);

// The bone matrix flags of the queries: QEL_BONE_MATRIX_LOCAL and the others (engine/qelapimatrix.hpp).

// out = b x a.
void ConcatMatrix4x4(const QelMatrix4x4_cl& a, const QelMatrix4x4_cl& b, QelMatrix4x4_cl& out);

// Custom bone records: null for bone 0 (and when memory runs out); a new record goes to the head of
// the entity's list with its own identity matrix and usage 0.
CustomBoneRecord_t* CreateCustomBone(int entity, int bone);
bool RemoveCustomBone(CustomBoneRecord_t* record);
bool SetCustomBoneMatrix(CustomBoneRecord_t* record, const float matrix[16], int usage);
CustomBoneRecord_t* FindCustomBone(int entity, int bone);

// A hidden bone record at the tail of the entity's list, and its removal; both make the entity's
// element queues be built again at its next drawing.
HiddenBoneRecord_t* HideBone(int entity, int bone);
void UnhideBone(HiddenBoneRecord_t* record);

// The bone's matrix: with QEL_BONE_MATRIX_LOCAL its local matrix (with the custom bones and as
// evaluated below an identity parent when QEL_BONE_MATRIX_CUSTOM is set), else the chain from its
// root in model space or, with QEL_BONE_MATRIX_WORLD, below the entity's object matrix. False for
// bone 0 or a model without bones.
bool GetBoneMatrixLocal(int entity, int bone, QelMatrix4x4_cl& out, int flags);
bool GetBoneMatrixChain(int entity, int bone, QelMatrix4x4_cl& out, int flags);
