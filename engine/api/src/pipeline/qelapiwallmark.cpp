// Serves the world load and the frame's render step: wallmarks.
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapiwallmark.hpp>

#include <cmath>

void QelWallmark_cl::HandleAllWallmarks(float frameTime)
{
    (void)frameTime;
}

namespace
{
float ClampAngle(float angle)
{
    if (!(angle >= 0.1f))
        return 0.1f;
    return angle > 179.9f ? 179.9f : angle;
}
} // namespace

QelWallmark_cl* CreateWorldWallmark(const QelVector_cl& position, const QelVector_cl& direction,
                                    const QelVector_cl& up, const QelVector_cl& right, float angle1,
                                    float angle2, float value, VTextureObject* texture, const char* name,
                                    uint8_t byte, const uint8_t color[3], float opacity)
{
    auto* wallmark = K_NEW QelWallmark_cl();
    if (!wallmark)
    {
        Quelta::Error.FatalError("malloc failed (variable: %s)", "pProjectedWM");
        return nullptr;
    }
    QelWallmarkProjection_t& p = wallmark->m_Projection;
    p.m_vPosition = position;
    p.m_vDirection = direction;
    p.m_vUp = up;
    p.m_vRight = right;
    p.m_fAngle[0] = ClampAngle(angle1);
    p.m_fAngle[1] = ClampAngle(angle2);
    p.m_fValue = value;
    p.m_iByte = byte;
    float alpha = opacity * 255.0f;
    int a = !(alpha > 0.0f) ? 0 : (alpha >= 255.0f ? 255 : int(alpha));
    p.m_Color = VColorRef(color[0], color[1], color[2], uint8_t(a));
    wallmark->m_spTexture = texture;
    wallmark->m_sName = name;
    return wallmark;
}
