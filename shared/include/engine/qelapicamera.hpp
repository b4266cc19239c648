// QelContextCamera_cl: the camera of a render context, a position and a rotation, optionally
// attached to an entity with an offset and a relative rotation, and the visibility area it is in.
// QelCamera_cl (Quelta::Camera) owns the main context camera, the camera of the main render context,
// and forwards the familiar camera calls to it.
//
// The rotation's columns are the viewing direction, the left axis and the up axis; the eye axes are
// right = -left, down = -up and forward = the viewing direction. A camera that is the current render
// context's camera (active) applies itself to the renderer core whenever it changes.
#pragma once

#include <engine/qelapielementmanager.hpp>
#include <engine/qelapimatrix.hpp>
#include <engine/qelapismartptr.hpp>
#include <engine/qelapivector.hpp>

#include <kesto/vrefcounter.hpp>

#include <cstdint>

class QelBaseEntity_cl;
class QelFrustum_cl;
struct VisibilityAreaInfo_t;

class QelContextCamera_cl;
// The table is the library's own, defined once with its other static objects.
template <>
DynArray_cl<QelContextCamera_cl*> QelElementManager_cl<QelContextCamera_cl*>::elementTable;

class QelContextCamera_cl : public VRefCounter, public QelElementManager_cl<QelContextCamera_cl*>
{
public:
    // Identity rotation at the origin, in no visibility area; enters the element table.
    QelContextCamera_cl();
    ~QelContextCamera_cl() override;

    // Detaches from any entity and stores the placement.
    void Set(const QelMatrix3x3_cl& rotation, const QelVector_cl& position);
    // A null entity detaches; nothing is recomputed until the next Update. Without a rotation the
    // relative rotation is the identity.
    void AttachToEntity(QelBaseEntity_cl* entity, const QelVector_cl& offset,
                        const QelMatrix3x3_cl* rotation);
    QelBaseEntity_cl* GetEntity() const { return m_pEntity; }
    // An attached camera follows its entity: position = entity rotation x offset + entity position,
    // rotation = entity rotation (x the relative rotation when one is set).
    void Update();
    // Moves an attached camera's entity, else the camera. flags & 1: the visibility area is traced
    // from the position before the move to the new one; the area found on success is kept.
    void IncPosition(const QelVector_cl& delta, int flags);
    // The current render context exists and this is its camera.
    bool IsActive() const;
    // The camera into the renderer core: the eye axes, the projection values from the view size and
    // the global perspective, the eye rotation and position; the current context gets the pixel
    // perspective as its perspective scale.
    void ApplyToCore();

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
    int GetVisAreaID() const { return m_iVisibilityArea; }
    void SetVisAreaID(int area) { m_iVisibilityArea = area; }
    uint32_t GetLastVisibilityFrame() const { return m_iLastVisibilityFrame; }
    void SetLastVisibilityFrame(uint32_t frame) { m_iLastVisibilityFrame = frame; }
    // The area membership record: tracked position, current area id (0xFFFF none) and area list.
    VisibilityAreaInfo_t& GetVisibilityAreaInfo();
    const VisibilityAreaInfo_t& GetVisibilityAreaInfo() const;

private:
    void ApplyIfActive();

    int32_t m_iVisibilityArea = 0;
    uint32_t m_iLastVisibilityFrame = 0;
    uint8_t m_bVisibilityUpdate = 0;
    QelVector_cl m_vPosition;
    QelMatrix3x3_cl m_mRotation;
    uint8_t m_iAttachFlags = 0; // 1 attached to an entity, 2 a relative rotation is applied
    QelVector_cl m_vOffset;
    QelMatrix3x3_cl m_mRelativeRotation;
    QelBaseEntity_cl* m_pEntity = nullptr;
    alignas(16) unsigned char m_VisibilityAreaStorage[64]; // the VisibilityAreaInfo_t record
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

    // Forwards to the main context camera.
    void Set(const QelMatrix3x3_cl& rotation, const QelVector_cl& position);
    void AttachToEntity(QelBaseEntity_cl* entity, const QelVector_cl& offset,
                        const QelMatrix3x3_cl* rotation);
    void Update();
    void ReComputeVisibility();
    QelBaseEntity_cl* GetEntity() const;
    void IncCameraPosition(const QelVector_cl& delta, int flags);
    int GetCameraVisAreaID() const;
    // The identity without a main camera.
    QelMatrix3x3_cl GetCurrentCameraRotation() const;

    // The view frustum of the current render context, as the core builds it (at most 6 planes).
    void GetFrustum(QelFrustum_cl& frustum) const;

private:
    RefCountedPtr<QelContextCamera_cl> m_spMainCamera;
};
