// Serves the frame's render step: the core camera.
#include <engine/qelapimath.hpp>
#include <renderer/qelcorecamera.hpp>
#include <renderer/qelcoreview.hpp>

// Holds the core camera and turns its screen size, factors and perspective into truncated integer
// constants. CopyCameraMatrixTransposed must run before UpdateCameraProjectionConstants when the
// rotation changes, since the fixed-point rotation is made from the transposed copy. The position
// is kept in g_CoreView.
CoreCamera_t g_CoreCamera;

void CopyCameraMatrixTransposed()
{
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            g_CoreCamera.fTransposed[row][column] = g_CoreCamera.fRotation[column * 3 + row];
}

void UpdateCameraProjectionConstants()
{
    CoreCamera_t& camera = g_CoreCamera;
    // Single precision, as the core's other camera values.
    const float scaleX = float(camera.iScreenWidth) / 320.0f * camera.fHorizontalFactor;
    const float scaleY = float(camera.iScreenHeight) / 320.0f * camera.fVerticalFactor;
    // iPerspective must not be zero. At 320 the factor is 16384, so a matrix element of 1.0
    // becomes 16384; at 160 it becomes 32768.
    const float factor = 16384.0f / (float(camera.iPerspective) / 320.0f);
    camera.iScaleX = QelTruncateToInt32(scaleX);
    camera.iScaleY = QelTruncateToInt32(scaleY);
    camera.iFixedFactor = QelTruncateToInt32(factor);
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            camera.iFixedRotation[row * 3 + column] =
                QelTruncateToInt32(factor * camera.fTransposed[row][column]);
}

void SetCoreCameraPosition(float x, float y, float z)
{
    g_CoreView.fCameraPosition[0] = x;
    g_CoreView.fCameraPosition[1] = y;
    g_CoreView.fCameraPosition[2] = z;
}

CoreViewState_t CoreViewState;
