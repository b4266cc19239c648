// QelWallmark_cl: a mark on the world (a bullet hole, a scorch), held through counted references and
// listed in its element table from construction to destruction. So far only the frame's wallmark
// step exists; wallmarks themselves come with the render pipeline.
#pragma once

#include <engine/qelapielementmanager.hpp>

#include <kesto/vrefcounter.hpp>

class QelWallmark_cl : public VRefCounter, public QelElementManager_cl<QelWallmark_cl*>
{
public:
    QelWallmark_cl() { ElementManagerAdd(); }
    ~QelWallmark_cl() override { ElementManagerRemove(); }

    // Once per frame before rendering: fading and removal by the frame time (seconds).
    static void HandleAllWallmarks(float frameTime);
};
