/*
 * Owns the world's surface array, its recorded size and the entity table globals. Allocation
 * replaces any previous array, so pointers into the old one become invalid.
 */
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapisurface.hpp>

#include <qelcoreentitytables.hpp>
#include <qelcoreworldtables.hpp>

uint32_t g_iEntityTableCapacity = 0;
uint32_t g_iHighestEntityNumber = 0;

uint8_t* ObjectCacheInvalid = nullptr;
uint8_t* ObjectReceivesNoWorldShadows = nullptr;
uint8_t* ObjectCacheability = nullptr;
uint8_t* ObjectCacheState = nullptr;

uint8_t g_bEntityTableFlag = 1;

namespace
{
uint32_t g_iSurfaceTableSize = 0;
}

bool AllocateSurfaces(uint32_t count)
{
    FreeSurfaces();
    uint64_t before = WorldAllocatedBytes;
    // One element more than asked for, so index count itself is valid; GetSurfaceCapacity reports
    // count without the extra one.
    QelSurface_cl* surfaces = new (0, __FILE__, __LINE__) QelSurface_cl[size_t(count) + 1];
    if (!surfaces)
    {
        Quelta::Error.FatalError("malloc failed (variable: %s)", "Surfaces");
        return false;
    }
    WorldSurfaces = surfaces;
    g_iSurfaceTableSize = count;
    WorldAllocatedBytes += uint64_t(sizeof(QelSurface_cl)) * (uint64_t(count) + 1);
    // The shift turns bytes into whole kB, rounding down: 5000 bytes are reported as 4.
    Quelta::Error.SystemMessage("Quelta Core: Allocated %i kB of memory for %s",
                                int((WorldAllocatedBytes - before) >> 10), "Surfaces");
    return true;
}

void FreeSurfaces()
{
    delete[] WorldSurfaces;
    WorldSurfaces = nullptr;
    // Reset together with the pointer, so the capacity never describes a freed array.
    g_iSurfaceTableSize = 0;
}

uint32_t GetSurfaceCapacity()
{
    return g_iSurfaceTableSize;
}

void FreeEntityTables()
{
    FreeSurfaces();
}
