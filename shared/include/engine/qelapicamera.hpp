// QelContextCamera_cl: the camera of a render context, a position and a rotation, optionally
// attached to an entity. QelCamera_cl (Quelta::Camera) owns the main context camera, the camera of
// the main render context.
//
// The rotation's columns are the viewing direction, the left axis and the up axis. So far a camera
// keeps its placement; following an attached entity and applying the camera to the renderer core
// come with the render pipeline.
#pragma once

#include <engine/qelapielementmanager.hpp>
#include <engine/qelapimatrix.hpp>
#include <engine/qelapismartptr.hpp>
#include <engine/qelapivector.hpp>

#include <kesto/vrefcounter.hpp>

class QelBaseEntity_cl;

class QelContextCamera_cl;
// The table is the library's own, defined once with its other static objects.
template <>
DynArray_cl<QelContextCamera_cl*> QelElementManager_cl<QelContextCamera_cl*>::elementTable;

class QelContextCamera_cl : public VRefCounter, public QelElementManager_cl<QelContextCamera_cl*>
{
public:
    // Identity rotation at the origin; enters the element table.
    QelContextCamera_cl();
    ~QelContextCamera_cl() override;

    // Detaches from any entity and stores the placement.
    void Set(const QelMatrix3x3_cl& rotation, const QelVector_cl& position);
    // A null entity detaches; nothing is recomputed until the next Update.
    void AttachToEntity(QelBaseEntity_cl* entity, const QelVector_cl& offset,
                        const QelMatrix3x3_cl* rotation);
    QelBaseEntity_cl* GetEntity() const { return m_pEntity; }
    // Every frame, for the current context's camera: an attached camera follows its entity.
    void Update();

    void GetPosition(QelVector_cl& position) const { position = m_vPosition; }
    const QelVector_cl& GetPosition() const { return m_vPosition; }
    const QelMatrix3x3_cl& GetRotation() const { return m_mRotation; }

    // The view matrix in OpenGL order: eye x to the right, y up, looking down -z.
    void ComputeEyeMatrix(QelMatrix4x4_cl& eye) const;
    // The inverse of the eye rotation (no translation) with its axes reordered to the engine's, as
    // texture-coordinate generation and GPU programs read it.
    void GetInverseEyeMatrix(QelMatrix4x4_cl& inverse) const;
    // The eye axes right, down and forward, three floats each.
    void GetEyeRotation(float rotation[9]) const;

    // The visibility area must be determined again.
    void ReComputeVisibility() { m_bVisibilityUpdate = 1; }
    bool NeedsVisibilityUpdate() const { return m_bVisibilityUpdate != 0; }
    void ClearVisibilityUpdateFlag() { m_bVisibilityUpdate = 0; }

private:
    uint8_t m_bVisibilityUpdate = 0;
    QelVector_cl m_vPosition;
    QelMatrix3x3_cl m_mRotation;
    uint8_t m_iAttachFlags = 0; // 1 attached to an entity, 2 a relative rotation is applied
    QelVector_cl m_vOffset;
    QelMatrix3x3_cl m_mRelativeRotation;
    QelBaseEntity_cl* m_pEntity = nullptr;
};

class QelCamera_cl
{
public:
    QelCamera_cl() = default;
    QelCamera_cl(const QelCamera_cl&) = delete;
    QelCamera_cl& operator=(const QelCamera_cl&) = delete;

    // Creates the main context camera when there is none (first step of Quelta::Init).
    void Init();
    QelContextCamera_cl* GetMainCamera() const { return m_spMainCamera; }
    // Quelta::DeInit lets go of the main camera before the context cameras are deleted.
    void SetMainCamera(QelContextCamera_cl* camera) { m_spMainCamera = camera; }

    void Set(const QelMatrix3x3_cl& rotation, const QelVector_cl& position);
    void AttachToEntity(QelBaseEntity_cl* entity, const QelVector_cl& offset,
                        const QelMatrix3x3_cl* rotation);
    void Update();
    void ReComputeVisibility();
    QelBaseEntity_cl* GetEntity() const;

private:
    RefCountedPtr<QelContextCamera_cl> m_spMainCamera;
};
