// Serves the render passes, the coronas and the host's projections: the renderer core's small
// geometry and state operations.
#include <renderer/qelcorerenderhelpers.hpp>

#include <math/qelcoresincos.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcoreshaderpasses.hpp>
#include <renderer/qelcoreview.hpp>
#include <tables/qelcoreworldtables.hpp>

#include <cmath>

// Independent geometry and state helpers for the renderer. Corona rotation and screen projection
// both read the camera from g_CoreView, whose rotation rows are integers in 1/16384, so their sums
// are divided by 16384 to get world units. Projected points must pass a minimum depth before the
// perspective division. Switching lighting off also clears the surface material remembered by the
// shader passes.
void SetLightingEnabled(bool on)
{
    if (on)
    {
        GLEnableLighting();
        return;
    }
    GLDisableLighting();
    // Makes the next SetupSurfaceMaterial by number set the material even if its surface is the
    // one remembered.
    ForgetSurfaceMaterial();
}

void RotatePoint2D(float point[2], const float centre[2], float angleDegrees)
{
    // Rounded to the nearest tenth with halves to even (the default rounding mode), then reduced.
    double steps = std::nearbyint(double(angleDegrees) * 10.0);
    // Infinite or NaN angles count as 0, and reducing before the cast keeps large angles within
    // int.
    steps = std::isfinite(steps) ? std::fmod(steps, 3600.0) : 0.0;
    // Adding 3600 turns negative steps into a table index: -0.1 degrees gives -1, then 3599.
    const int i = (int(steps) + 3600) % 3600;
    const float dx = point[0] - centre[0], dy = point[1] - centre[1];
    const float s = SinTable[i], c = CosTable[i];
    point[0] = centre[0] + (dx * c + dy * s);
    point[1] = centre[1] + (-dx * s + dy * c);
}

float ComputeCoronaRotation(int light)
{
    if (!g_RendererCore.bCoronaRotation || !LightSrcPos || light < 1 || uint32_t(light) > GetLightCapacity())
        return 0.0f;
    const CoreView_t& view = g_CoreView;
    const int32_t* r = view.iCameraRotation + 6;
    const VVertex3f& p = LightSrcPos[light];
    const float depth =
        ((p.x - view.fCameraPosition[0]) * float(r[0]) + (p.y - view.fCameraPosition[1]) * float(r[1]) +
         (p.z - view.fCameraPosition[2]) * float(r[2])) /
        16384.0f;
    // A depth of 8000 gives 4000 and wraps to 400; depths behind the camera give negative results.
    return std::fmod(depth * 0.5f, 3600.0f);
}

void PlaneFromTriangle(const float* p, QelPlane_cl& plane)
{
    const QelVector_cl p0(p[0], p[1], p[2]), p1(p[3], p[4], p[5]), p2(p[6], p[7], p[8]);
    QelVector_cl n = (p1 - p0).Cross(p2 - p0);
    const float length = n.GetLength();
    // A triangle without area keeps a zero normal, and d becomes zero as well.
    if (length > 0.0f)
        n *= 1.0f / length;
    plane.nx = n.x;
    plane.ny = n.y;
    plane.nz = n.z;
    plane.d = -p0.Dot(n);
}

float ClampedPlaneLight(float scale, const QelVector_cl& a, const QelVector_cl& b)
{
    const float v = -a.Dot(b) * scale;
    return v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
}

float ClampedPlaneLightScaled(float scale, const QelVector_cl& a, const QelVector_cl& b)
{
    // The extra factor is 1/256: a scale of 25600 and a dot product of -1 give 100.
    const float v = -a.Dot(b) * scale * 0.00390625f;
    return v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
}

bool ProjectToScreenCore(const QelVector_cl& p, float& x, float& y)
{
    return ProjectToScreenInFront(p, 0.001f, x, y);
}

bool ProjectToScreenInFront(const QelVector_cl& p, float minimumDepth, float& x, float& y)
{
    const CoreView_t& view = g_CoreView;
    const float dx = p.x - view.fCameraPosition[0], dy = p.y - view.fCameraPosition[1],
                dz = p.z - view.fCameraPosition[2];
    // The rotation's rows: right, down and forward, in 1/16384.
    const int32_t* r = view.iCameraRotation;
    const float cx = (dx * float(r[0]) + dy * float(r[1]) + dz * float(r[2])) / 16384.0f;
    const float cy = (dx * float(r[3]) + dy * float(r[4]) + dz * float(r[5])) / 16384.0f;
    const float depth = (dx * float(r[6]) + dy * float(r[7]) + dz * float(r[8])) / 16384.0f;
    // Written negated so that a NaN depth fails too; x and y then stay untouched.
    if (!(depth >= minimumDepth))
        return false;
    x = float(view.iZScaleX) * cx / depth + float(g_ScreenSize.iHalfWidth);
    y = float(view.iZScaleY) * cy / depth + float(g_ScreenSize.iHalfHeight);
    return true;
}

const char* Get3DAPIErrorStringCore()
{
    return GetGLErrorString();
}
