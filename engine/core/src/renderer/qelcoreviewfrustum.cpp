// Gathers the view frustum's inputs from the core's view state.
#include <renderer/qelcorecamera.hpp>
#include <renderer/qelcoreview.hpp>
#include <renderer/qelcoreviewfrustum.hpp>

ViewFrustumInput_t GetCurrentViewFrustumInput()
{
    ViewFrustumInput_t input;
    input.iWidth = g_ScreenSize.iWidth;
    input.iHeight = g_ScreenSize.iHeight;
    input.iHalfWidth = g_ScreenSize.iHalfWidth;
    input.iHalfHeight = g_ScreenSize.iHalfHeight;
    input.iFocalX = g_CoreView.iZScaleX;
    input.iFocalY = g_CoreView.iZScaleY;
    input.iFarClip = g_CoreView.iRenderDepth;
    input.iProjectionMode = g_CoreView.iRenderPassMode;
    // The core camera's rows are the camera axes (right, down, forward) in world space; the frustum
    // build takes the matrix whose adjugate maps camera-space row vectors to world space.
    const float* rows = g_CoreCamera.fRotation;
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            input.fRotation[column * 3 + row] = rows[row * 3 + column];
    for (int i = 0; i < 3; ++i)
        input.fPosition[i] = g_CoreView.fCameraPosition[i];
    return input;
}

void BuildViewFrustum()
{
    BuildViewFrustum(GetCurrentViewFrustumInput());
}
