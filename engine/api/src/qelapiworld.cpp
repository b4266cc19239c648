#include <engine/qelapiquelta.hpp>
#include <engine/qelapiworld.hpp>

#include "qelcoreentitytables.hpp"
#include "qelcoreworldload.hpp"

int QelWorld_cl::LoadWorld(const char* name, int withEntities)
{
    return LoadWorldEx(name, withEntities ? 0xFFFF : 0xFFBF);
}

int QelWorld_cl::LoadWorldEx(const char* name, int loadFlags)
{
    g_bEntityTablesInUse = (loadFlags & 0x20000) == 0;
    Quelta::BeginWorldLoad();
    SetWorldName(name);
    LoadWorldFile(name, loadFlags);
    Quelta::EndWorldLoad();
    g_bEntityTablesInUse = true;
    return 1;
}
