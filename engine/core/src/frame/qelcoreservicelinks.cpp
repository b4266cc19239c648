// Load: what the services take from the areas above them, set before any static object is built.
#include <engine/qelapiquelta.hpp>
#include <engine/qelapivideo.hpp>

#include <console/_queltaconsoleentity.hpp>
#include <services/qelcoreupcalls.hpp>
#include <tables/qelcoreentitytables.hpp>

namespace
{
void LeaveVideoMode()
{
    Quelta::Video.DeInit();
}
} // namespace

constinit const ServiceUpcalls_t g_ServiceUpcalls = {
    .pfnLeaveVideoMode = LeaveVideoMode,
    .pfnOpenConsole = QueltaConsoleEntity_cl::CreateConsole,
    .pfnSetEntityCaching = SetEntityCaching,
};
