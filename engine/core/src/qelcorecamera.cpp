/*
 * Derives the core camera's transposed rotation, screen scales and fixed-point rotation in the
 * shared g_CoreCamera. CopyCameraMatrixTransposed has to run first after a rotation change,
 * because UpdateCameraProjectionConstants reads fTransposed.
 */
#include "qelcorecamera.hpp"

#include <cmath>

CoreCamera_t g_CoreCamera;

namespace
{
// Converting NaN or an out-of-range double to an integer is undefined in C++, so NaN becomes 0 and
// the rest saturates.
int32_t TruncateToInt32(double value)
{
    if (std::isnan(value))
        return 0;
    if (value <= double(INT32_MIN))
        return INT32_MIN;
    if (value >= double(INT32_MAX))
        return INT32_MAX;
    return int32_t(value);
}
} // namespace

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
    // An iPerspective of 320 gives 16384 and 640 gives 8192.
    const float factor = 16384.0f / (float(camera.iPerspective) / 320.0f);
    camera.iScaleX = TruncateToInt32(scaleX);
    camera.iScaleY = TruncateToInt32(scaleY);
    camera.iFixedFactor = TruncateToInt32(factor);
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            camera.iFixedRotation[row * 3 + column] =
                TruncateToInt32(factor * camera.fTransposed[row][column]);
}

CoreViewState_t CoreViewState;
