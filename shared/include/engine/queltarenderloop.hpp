// QueltaRenderLoop_cl: the engine's default render loop. Its passes come with the render pipeline;
// so far it clears the frame and draws the frame's debug lines.
#pragma once

#include <engine/qelapirenderloop.hpp>

class QueltaRenderLoop_cl : public IQelRenderLoop_cl
{
public:
    QueltaRenderLoop_cl() = default;
    ~QueltaRenderLoop_cl() override = default;

    // Ignores the user data.
    void OnDoRenderLoop(void* userData) override;
};
