// The frame lists of screen masks: a mask given frame lists draws one quad per active record. They
// sit at the services level because the resource system keeps the frames of its memory chart in
// them.
#pragma once

#include <kesto/vcolorref.hpp>

#include <cstdint>

// One quad of a frame list: a window of the mask's texture drawn at a screen rectangle.
struct ChartFrameRecord
{
    float fTexU, fTexV, fTexWidth, fTexHeight; // texture window in texels
    float fPosX, fPosY;                        // screen position in pixels
    float fWidth, fHeight;                     // size in pixels
    VColorRef iColor;
    uint8_t bActive;       // 1: the quad is drawn
    uint8_t bOwnColor = 1; // 1: drawn in iColor, 0: in the mask's colour
};

struct QelMaskFrameList_t
{
    int32_t iMaskCount;
    ChartFrameRecord* pMasks;
    // The list is drawn only where these bits meet the drawing's filter bits.
    uint32_t iFilterBits = 0xFFFFFFFFu;
};
