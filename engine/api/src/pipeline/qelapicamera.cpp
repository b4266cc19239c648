// Serves the frame's render step: context cameras and the camera facade.
#include <engine/qelapicamera.hpp>

#include <engine/qelapifrustum.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirendercontext.hpp>
#include <engine/qelapiworld.hpp>

#include <pipeline/qelcorescenestep.hpp>
#include <renderer/qelcorecamera.hpp>
#include <renderer/qelcoreview.hpp>
#include <renderer/qelcoreviewfrustum.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorevisibility.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vassert.hpp>

#include <cmath>
#include <new>

// Turns a context camera's rotation and position into the state and matrices that rendering reads.
// A camera is either placed by Set or attached to an entity, whose placement Update fetches
// through g_CameraEntityHooks. Both ways end in ApplyIfActive, which writes the global core camera
// and view when the camera belongs to the current context. QelCamera_cl forwards to the main
// camera if there is one, and the world's matrix getters build their results from the main render
// context's camera.
CameraEntityHooks_t g_CameraEntityHooks;

namespace
{
// The world service's matrices of the main context's camera; each call overwrites its own.
float g_fWorldInverseEyeMatrix[16];
float g_fWorldGLMatrix[16];
float g_fWorldGlobalTransform[16];

// The returned pointer refers to the static array, which outlives the local matrix it was copied
// from; a caller that must keep the values has to copy them.
float* Store(const QelMatrix4x4_cl& matrix, float* target)
{
    for (int i = 0; i < 16; ++i)
        target[i] = matrix[i];
    return target;
}

const QelContextCamera_cl* GetMainContextCamera()
{
    const QelRenderContext_cl* main = QelRenderContext_cl::GetMainRenderContext();
    return main ? main->GetCamera() : nullptr;
}
} // namespace

QelContextCamera_cl::QelContextCamera_cl()
{
    static_assert(sizeof(VisibilityAreaInfo_t) <= sizeof(m_VisibilityAreaStorage),
                  "the visibility-area storage holds the record");
    static_assert(alignof(VisibilityAreaInfo_t) <= 16, "the visibility-area storage is aligned enough");
    // The record is built inside raw member storage, so its lifetime is managed by hand: this line
    // starts it and the destructor has to end it explicitly.
    new (m_VisibilityAreaStorage) VisibilityAreaInfo_t;
    ElementManagerAdd();
    QelMatrix3x3_cl identity;
    identity.Identity();
    // Set also clears the attach flags and the entity, so Update on a fresh camera returns at
    // once. It has to run before the next line reads m_vPosition.
    Set(identity, QelVector_cl(0.0f, 0.0f, 0.0f));
    GetVisibilityAreaInfo().SetPosition(m_vPosition);
    m_iVisibilityArea = 0;
}

QelContextCamera_cl::~QelContextCamera_cl()
{
    ElementManagerRemove();
    GetVisibilityAreaInfo().~VisibilityAreaInfo_t();
}

VisibilityAreaInfo_t& QelContextCamera_cl::GetVisibilityAreaInfo()
{
    return *std::launder(reinterpret_cast<VisibilityAreaInfo_t*>(m_VisibilityAreaStorage));
}

const VisibilityAreaInfo_t& QelContextCamera_cl::GetVisibilityAreaInfo() const
{
    return *std::launder(reinterpret_cast<const VisibilityAreaInfo_t*>(m_VisibilityAreaStorage));
}

void QelContextCamera_cl::Set(const QelMatrix3x3_cl& rotation, const QelVector_cl& position)
{
    // Placing the camera directly ends an attachment; otherwise the next Update would overwrite
    // the new placement with the entity's.
    m_iAttachFlags = 0;
    m_pEntity = nullptr;
    m_vPosition = position;
    m_mRotation = rotation;
    ApplyIfActive();
}

void QelContextCamera_cl::AttachToEntity(QelBaseEntity_cl* entity, const QelVector_cl& offset,
                                         const QelMatrix3x3_cl* rotation)
{
    if (!entity)
    {
        m_pEntity = nullptr;
        m_iAttachFlags = 0;
        return;
    }
    m_pEntity = entity;
    m_vOffset = offset;
    // Bit 1 means attached and bit 2 means a relative rotation was given, so attaching with a
    // rotation yields 3. The camera does not move until Update runs.
    m_iAttachFlags = 1;
    if (rotation)
    {
        m_mRelativeRotation = *rotation;
        m_iAttachFlags |= 2;
    }
    else
        m_mRelativeRotation.Identity();
}

void QelContextCamera_cl::Update()
{
    if (!(m_iAttachFlags & 1) || !m_pEntity || !g_CameraEntityHooks.pfnGetPlacement)
        return;
    QelMatrix3x3_cl rotation;
    QelVector_cl position;
    if (!g_CameraEntityHooks.pfnGetPlacement(m_pEntity, rotation, position))
        return;
    // The offset is in the entity's own space, so it is turned by the entity's rotation before the
    // position is added. With an identity rotation, an entity at (100, 0, 0) and an offset of (0,
    // 0, 50) put the camera at (100, 0, 50).
    QelVector_cl offset = m_vOffset;
    offset.MultiplyByMatrix(rotation);
    m_vPosition = offset + position;
    m_mRotation = (m_iAttachFlags & 2) ? rotation * m_mRelativeRotation : rotation;
    ApplyIfActive();
}

void QelContextCamera_cl::IncPosition(const QelVector_cl& delta, int flags)
{
    VisibilityAreaInfo_t& membership = GetVisibilityAreaInfo();
    // The old position has to be stored before the move, because the trace at the end works from
    // this record to the new position.
    membership.SetPosition(m_vPosition);
    if ((m_iAttachFlags & 1) && m_pEntity)
    {
        // An attached camera moves its entity and then derives its own placement again; a delta
        // added to m_vPosition alone would be lost at the next Update.
        if (g_CameraEntityHooks.pfnIncPosition)
            g_CameraEntityHooks.pfnIncPosition(m_pEntity, delta);
        Update();
    }
    else
    {
        m_vPosition += delta;
        ApplyIfActive();
    }
    int area = 0;
    // Without flag bit 1, or when the trace reports failure, the previous area number stays in
    // force.
    if ((flags & 1) && TraceCameraVisibilityArea(membership, m_iVisibilityArea, m_vPosition, area))
        m_iVisibilityArea = area;
}

bool QelContextCamera_cl::IsActive() const
{
    const QelRenderContext_cl* current = QelRenderContext_cl::GetCurrentContext();
    // The existence check has to come before the context's camera is read, since the current
    // pointer alone does not prove that the context is still registered.
    return current && QelRenderContext_cl::DoesExist(current) && current->GetCamera() == this;
}

void QelContextCamera_cl::ApplyIfActive()
{
    if (IsActive())
        ApplyToCore();
}

void QelContextCamera_cl::ApplyToCore()
{
    QelVector_cl direction, left, up;
    m_mRotation.GetVectors(direction, left, up);
    // The core's eye rows: screen x = -left, screen y = -up, viewing axis = the direction.
    const QelVector_cl rows[3] = {-left, -up, direction};
    CoreCamera_t& camera = g_CoreCamera;
    for (int row = 0; row < 3; ++row)
    {
        camera.fRotation[row * 3] = rows[row].x;
        camera.fRotation[row * 3 + 1] = rows[row].y;
        camera.fRotation[row * 3 + 2] = rows[row].z;
    }
    // The pixel perspective from the view size and the global perspective; the fixed-point rotation
    // is scaled by 16384 / (view width / 320).
    camera.iScreenWidth = g_ScreenSize.iWidth;
    camera.iScreenHeight = g_ScreenSize.iHeight;
    camera.iPerspective = g_ScreenSize.iWidth;
    camera.fHorizontalFactor = g_CoreView.fGlobalPerspective[0];
    camera.fVerticalFactor = g_CoreView.fGlobalPerspective[1];
    // Rotation, screen size and perspective factors must be in place before these two calls, and
    // the scales are copied into the view after them.
    CopyCameraMatrixTransposed();
    UpdateCameraProjectionConstants();

    CoreView_t& view = g_CoreView;
    view.iZScaleX = camera.iScaleX;
    view.iZScaleY = camera.iScaleY;
    // Fixed point with 1.0 = 16384: 0.5 becomes 8192 and -0.70711 becomes -11585. Rounding to
    // nearest treats positive and negative values alike.
    for (int i = 0; i < 9; ++i)
        view.iCameraRotation[i] = int32_t(std::lround(camera.fRotation[i] * 16384.0f));
    SetCoreCameraPosition(m_vPosition.x, m_vPosition.y, m_vPosition.z);

    if (QelRenderContext_cl* current = QelRenderContext_cl::GetCurrentContext())
        current->SetPerspectiveScale(float(camera.iScaleX), float(camera.iScaleY));
}

void QelCamera_cl::Init()
{
    // A repeated call keeps the existing camera together with its placement and attachment.
    if (!m_spMainCamera)
        m_spMainCamera = K_NEW QelContextCamera_cl();
}

void QelCamera_cl::Set(const QelMatrix3x3_cl& rotation, const QelVector_cl& position)
{
    if (m_spMainCamera)
        m_spMainCamera->Set(rotation, position);
}

void QelCamera_cl::AttachToEntity(QelBaseEntity_cl* entity, const QelVector_cl& offset,
                                  const QelMatrix3x3_cl* rotation)
{
    if (m_spMainCamera)
        m_spMainCamera->AttachToEntity(entity, offset, rotation);
}

void QelCamera_cl::Update()
{
    if (m_spMainCamera)
        m_spMainCamera->Update();
}

void QelCamera_cl::ReComputeVisibility()
{
    if (m_spMainCamera)
        m_spMainCamera->ReComputeVisibility();
}

QelBaseEntity_cl* QelCamera_cl::GetEntity() const
{
    return m_spMainCamera ? m_spMainCamera->GetEntity() : nullptr;
}

void QelCamera_cl::IncCameraPosition(const QelVector_cl& delta, int flags)
{
    if (m_spMainCamera)
        m_spMainCamera->IncPosition(delta, flags);
}

int QelCamera_cl::GetCameraVisAreaID() const
{
    return m_spMainCamera ? m_spMainCamera->GetVisAreaID() : 0;
}

QelMatrix3x3_cl QelCamera_cl::GetCurrentCameraRotation() const
{
    if (m_spMainCamera)
        return m_spMainCamera->GetRotation();
    QelMatrix3x3_cl identity;
    identity.Identity();
    return identity;
}

void QelCamera_cl::GetFrustum(QelFrustum_cl& frustum) const
{
    // The frustum has to be built and activated first, because the planes are then read from the
    // bottom entry of the frustum stack.
    BuildViewFrustum();
    ActivateViewFrustum();
    const FrustumStackEntry* source = &g_FrustumStack[0];
    VASSERT_TEXT(source->numPlanes <= 6, "pSrc->numplanes<=6");
    // The count is limited again after the assertion, so the six-element array cannot be overrun
    // where assertions are compiled out.
    const int count = source->numPlanes < 6 ? int(source->numPlanes) : 6;
    QelPlane_cl planes[6];
    for (int i = 0; i < count; ++i)
        planes[i] = source->planes[i];
    frustum.SetPlanes(count, planes);
}

void QelContextCamera_cl::ComputeEyeMatrix(QelMatrix4x4_cl& eye) const
{
    QelVector_cl direction, left, up;
    m_mRotation.GetVectors(direction, left, up);
    const QelVector_cl& p = m_vPosition;
    float* m = eye.GetFloatPtr();
    // OpenGL looks along negative z, hence the negated direction. The storage is column by column,
    // and the translation is minus each row times the position. For a camera at (100, 0, 0)
    // looking along +x, m[2] is -1 and m[14] is 100, so the point (150, 0, 0) gets z = -50, which
    // is 50 units ahead.
    const QelVector_cl rows[3] = {-left, up, -direction};
    for (int row = 0; row < 3; ++row)
    {
        m[row] = rows[row].x;
        m[4 + row] = rows[row].y;
        m[8 + row] = rows[row].z;
        m[12 + row] = -(m[row] * p.x + m[4 + row] * p.y + m[8 + row] * p.z);
        m[row * 4 + 3] = 0.0f;
    }
    m[15] = 1.0f;
}

void QelContextCamera_cl::GetInverseEyeMatrix(QelMatrix4x4_cl& inverse) const
{
    QelMatrix4x4_cl eye;
    ComputeEyeMatrix(eye);
    // The translation is cleared so that the inverse holds the rotation alone.
    eye[12] = eye[13] = eye[14] = 0.0f;
    eye[15] = 1.0f;
    float a[16];
    InvertAffineMatrix4x4(eye.GetFloatPtr(), a);
    float* m = inverse.GetFloatPtr();
    for (int column = 0; column < 3; ++column)
    {
        // Each column of the inverse has its first component negated and the other two exchanged:
        // (1, 2, 3) is stored as (-1, 3, 2).
        const float* c = a + column * 4;
        m[column * 4] = -c[0];
        m[column * 4 + 1] = c[2];
        m[column * 4 + 2] = c[1];
        m[column * 4 + 3] = 0.0f;
    }
    m[12] = m[13] = m[14] = 0.0f;
    m[15] = 1.0f;
}

void QelContextCamera_cl::GetEyeRotation(float rotation[9]) const
{
    QelVector_cl direction, left, up;
    m_mRotation.GetVectors(direction, left, up);
    // These are the same axes as the rows in ApplyToCore, row by row; ComputeEyeMatrix uses up and
    // the negated direction instead, so the two results are not interchangeable.
    const float values[9] = {-left.x, -left.y,     -left.z,     -up.x,      -up.y,
                             -up.z,   direction.x, direction.y, direction.z};
    for (int i = 0; i < 9; ++i)
        rotation[i] = values[i];
}

float* QelWorld_cl::GetInverseEyeMatrix()
{
    QelMatrix4x4_cl matrix;
    if (const QelContextCamera_cl* camera = GetMainContextCamera())
        camera->GetInverseEyeMatrix(matrix);
    return Store(matrix, g_fWorldInverseEyeMatrix);
}

float* QelWorld_cl::GetGLWorldMatrix()
{
    QelMatrix4x4_cl matrix;
    if (const QelContextCamera_cl* camera = GetMainContextCamera())
        camera->ComputeEyeMatrix(matrix);
    return Store(matrix, g_fWorldGLMatrix);
}

float* QelWorld_cl::GetGlobalTransformMatrix()
{
    QelMatrix4x4_cl matrix;
    if (const QelContextCamera_cl* camera = GetMainContextCamera())
    {
        float r[9];
        camera->GetEyeRotation(r);
        QelMatrix3x3_cl rotation(r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8]);
        matrix.SetRotationMatrix(rotation);
    }
    return Store(matrix, g_fWorldGlobalTransform);
}
