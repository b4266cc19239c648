// The core camera: the renderer's current camera record, which the context camera of the rendered
// context is applied to, and its fixed-point projection values.
#pragma once

#include <cstdint>

struct CoreCamera_t
{
    float fRotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}; // row by row
    float fTransposed[3][4] = {};                     // rows of four floats; the fourth is not written
    int16_t iScreenWidth = 0;
    int16_t iScreenHeight = 0;
    int32_t iPerspective = 160;
    float fHorizontalFactor = 1.0f;
    float fVerticalFactor = 1.0f;
    // Fixed-point projection values.
    int32_t iScaleX = 0;
    int32_t iScaleY = 0;
    int32_t iFixedFactor = 0;
    int32_t iFixedRotation[9] = {}; // the fixed factor times each element of the transposed matrix
};
extern CoreCamera_t g_CoreCamera;

// Copies the rotation, transposed, into the second matrix.
void CopyCameraMatrixTransposed();
// x-scale = w / 320 × horizontal factor, y-scale = h / 320 × vertical factor, f = 16384 / (p / 320),
// and f × each element of the transposed matrix, all computed in floating point and stored as
// 32-bit integers truncated toward zero (saturated at the 32-bit range; NaN gives 0).
void UpdateCameraProjectionConstants();
// The position of the camera the frame is drawn from (g_CoreView), from which the patches measure
// their edge steps.
void SetCoreCameraPosition(float x, float y, float z);

// The core's state of the current view, set when a context camera is applied for rendering and read
// by picking. A world offset w (from the camera position) maps to the view coordinates (row 0 · w,
// row 1 · w, row 2 · w): x to the right, y down, z the depth; a view point with z > 0 lands on
// screen at (cx + sx·x/z, cy + sy·y/z) pixels.
struct CoreViewState_t
{
    float fRotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}; // rows of the camera rotation
    float fOffset[3] = {};                            // world offset of the view
    int16_t iCenterX = 0;                             // projection centre in pixels
    int16_t iCenterY = 0;
    int32_t iScaleX = 1; // projection scales
    int32_t iScaleY = 1;
};
extern CoreViewState_t CoreViewState;
