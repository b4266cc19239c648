// Serves the world load and teardown: the heightfield table of the world tables, with the slot
// lists of the heightfield tessellation and render caches.
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <tables/qelcoreheightfields.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <terrain/qelcoreheightfield.hpp>

#include <kesto/kestomemory.hpp>

// ---------------------------------------------------------------------------------------------
// Heightfields

HeightfieldRecord* Heightfields = nullptr;

namespace
{
uint32_t g_iHeightfieldCapacity = 0;
}

uint32_t GetHeightfieldCapacity()
{
    return g_iHeightfieldCapacity;
}

bool AllocateHeightfields(uint32_t n)
{
    FreeHeightfields();
    if (n == 0)
        return true;
    uint64_t before = WorldAllocatedBytes;
    if (!AllocWorldObjectArray(Heightfields, uint64_t(n) + 1) ||
        !AllocWorldArray(TesselationCacheList, uint64_t(n) + 1) ||
        !AllocWorldArray(HeightfieldRenderCacheList, uint64_t(n) + 1))
        return false;
    g_iHeightfieldCapacity = n;
    ReportWorldTableAllocation(before, "Heightfields");
    return true;
}

void FreeHeightfields()
{
    FreeWorldObjectArray(Heightfields, uint64_t(g_iHeightfieldCapacity) + 1);
    FreeWorldArray(TesselationCacheList);
    FreeWorldArray(HeightfieldRenderCacheList);
    g_iHeightfieldCapacity = 0;
}
