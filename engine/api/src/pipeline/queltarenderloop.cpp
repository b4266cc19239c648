// Serves the frame's render step: the default render loop.
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirenderloophelper.hpp>
#include <engine/queltarenderloop.hpp>

#include <pipeline/qelcorescenestep.hpp>

void QueltaRenderLoop_cl::OnDoRenderLoop(void* userData)
{
    (void)userData;
    Quelta::RenderLoopHelper.ClearScreen(0);
    RenderDebugQueue();
}
