// The frame lists of screen masks: a mask given frame lists draws one quad per frame record instead
// of its own rectangle. They sit at the services level because the resource system keeps the frames
// of its memory chart in them. The lists and their records belong to the host; the mask only keeps
// the pointer.
#pragma once

#include <kesto/vcolorref.hpp>

#include <cstdint>

// One quad of a frame list (56 bytes): a window of the mask's texture drawn at a screen rectangle,
// skipped unless the window and the rectangle are at least 1 in each size and its visible bits meet
// the drawing pass's filter mask.
struct QelMaskFrame_t
{
    float fTexX = 0.0f, fTexY = 0.0f;          // texture window, texels
    float fTexWidth = 0.0f, fTexHeight = 0.0f; // texels
    float fPosX = 0.0f, fPosY = 0.0f;          // screen position, pixels from the top left
    float fWidth = 0.0f, fHeight = 0.0f;       // screen size, pixels
    VColorRef iColor = VColorRef(255, 255, 255, 255);
    uint8_t bOwnColor = 0; // 1: drawn in iColor, 0: in the mask's colour
    uint8_t bRotate = 0;   // 1: turned by the angle (degrees) about position + centre
    float fRotationAngle = 0.0f;
    float fRotationCenterX = 0.0f, fRotationCenterY = 0.0f;
    uint32_t iVisibleBitmask = 0xFFFFFFFFu;
};
static_assert(sizeof(QelMaskFrame_t) == 56, "a frame record is 56 bytes");

struct QelMaskFrameList_t
{
    int32_t iMaskCount = 0;
    QelMaskFrame_t* pMasks = nullptr;
};
