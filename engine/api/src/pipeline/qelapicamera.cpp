// Serves the frame's render step: context cameras.
#include <engine/qelapicamera.hpp>

#include <engine/qelapiquelta.hpp>
#include <engine/qelapirendercontext.hpp>
#include <engine/qelapiworld.hpp>

#include <renderer/qelcoreview.hpp>

#include <kesto/kestomemory.hpp>

namespace
{
// The world service's matrices of the main context's camera; each call overwrites its own.
float g_fWorldInverseEyeMatrix[16];
float g_fWorldGLMatrix[16];
float g_fWorldGlobalTransform[16];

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
    ElementManagerAdd();
}

QelContextCamera_cl::~QelContextCamera_cl()
{
    ElementManagerRemove();
}

void QelContextCamera_cl::Set(const QelMatrix3x3_cl& rotation, const QelVector_cl& position)
{
    m_iAttachFlags = 0;
    m_pEntity = nullptr;
    m_mRotation = rotation;
    m_vPosition = position;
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
    // Following the entity needs the entity's placement, which comes with the entities.
}

void QelCamera_cl::Init()
{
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

void QelContextCamera_cl::ComputeEyeMatrix(QelMatrix4x4_cl& eye) const
{
    QelVector_cl direction, left, up;
    m_mRotation.GetVectors(direction, left, up);
    const QelVector_cl& p = m_vPosition;
    float* m = eye.GetFloatPtr();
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
    eye[12] = eye[13] = eye[14] = 0.0f;
    eye[15] = 1.0f;
    float a[16];
    InvertAffineMatrix4x4(eye.GetFloatPtr(), a);
    float* m = inverse.GetFloatPtr();
    for (int column = 0; column < 3; ++column)
    {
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
