// QelWallmark_cl: a mark on the world (a bullet hole, a scorch), listed in its element table. So far
// only the frame's wallmark step exists; wallmarks themselves come with the render pipeline.
#pragma once

#include <engine/qelapielementmanager.hpp>

class QelWallmark_cl : public QelElementManager_cl<QelWallmark_cl*>
{
public:
    // Once per frame before rendering: fading and removal by the frame time (seconds).
    static void HandleAllWallmarks(float frameTime);

protected:
    QelWallmark_cl() = default;
    ~QelWallmark_cl() = default;
};
