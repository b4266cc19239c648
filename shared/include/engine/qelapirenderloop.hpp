// IQelRenderLoop_cl: the object a render context calls once per frame, after the renderer core's
// scene step, to draw the frame. The engine's default is QueltaRenderLoop_cl; hosts may install
// their own on a context (QelRenderContext_cl::SetRenderLoop) or on the main context
// (IQelApp_cl::SetRenderLoop).
#pragma once

#include <kesto/vrefcounter.hpp>

class IQelRenderLoop_cl : public VRefCounter
{
public:
    ~IQelRenderLoop_cl() override = default;

    virtual void OnDoRenderLoop(void* userData) = 0;
};
