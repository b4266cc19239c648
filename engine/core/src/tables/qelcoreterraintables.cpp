// Serves the world load and teardown: the heightfield records of the world tables.
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <tables/qelcoreworldtables.hpp>
#include <terrain/qelcoreheightfield.hpp>

#include <kesto/kestomemory.hpp>

#include <new>

// ---------------------------------------------------------------------------------------------
// Heightfields

HeightfieldRecord* Heightfields = nullptr;

namespace
{
// The highest record number the table can hold. It is zero while no table is allocated, which
// makes both CreateHeightfield and FreeHeightfieldRecord refuse their request.
uint32_t g_iHeightfieldCapacity = 0;
}

uint32_t GetHeightfieldCapacity()
{
    return g_iHeightfieldCapacity;
}

bool AllocateHeightfields(uint32_t n)
{
    // The table is replaced, not grown: old records go first, so a failure below leaves capacity
    // zero.
    FreeHeightfields();
    if (n == 0)
        return true;
    uint64_t before = WorldAllocatedBytes;
    if (!AllocWorldObjectArray(Heightfields, uint64_t(n) + 1))
        return false;
    g_iHeightfieldCapacity = n;
    ReportWorldTableAllocation(before, "Heightfields");
    return true;
}

void FreeHeightfields()
{
    // The release needs the old capacity to cover every element, so the reset to zero comes after
    // it.
    FreeWorldObjectArray(Heightfields, uint64_t(g_iHeightfieldCapacity) + 1);
    g_iHeightfieldCapacity = 0;
}

uint16_t CreateHeightfield(uint32_t primitive, float value, bool fixedStep, int detailBias,
                           VTextureObject* heightmap, const int rectMin[2], const int rectMax[2],
                           const float texCoords[8], const uint8_t bytes[3], const uint8_t descriptor[2],
                           bool buildTesselation)
{
    // Two bounds apply: the world's stated count and the allocated table. With a count of 3 and a
    // capacity of 19, the fourth call fails on the first test.
    if (HeightfieldCounter + 1 > WorldTableCounts[WTC_HEIGHTFIELDS] ||
        HeightfieldCounter + 1 > g_iHeightfieldCapacity)
    {
        Quelta::Error.FatalError("Invalid number of heightfields specified in world.");
        return 0;
    }
    // Numbers start at 1, which keeps 0 free as the failure result.
    uint32_t number = ++HeightfieldCounter;
    HeightfieldRecord& record = Heightfields[number];
    record.m_iPrimitive = primitive;
    record.m_fValue = value;
    record.m_bFixedStep = fixedStep ? 1 : 0;
    record.m_iDetailBias = int8_t(detailBias);
    record.m_spHeightmap = heightmap;
    for (int i = 0; i < 2; ++i)
    {
        record.m_iRectMin[i] = rectMin[i];
        record.m_iRectMax[i] = rectMax[i];
        record.m_iDescriptor[i] = descriptor[i];
    }
    for (int i = 0; i < 8; ++i)
        record.m_fTexCoords[i] = texCoords[i];
    for (int i = 0; i < 3; ++i)
        record.m_iBytes[i] = bytes[i];
    record.m_bBuildTesselation = buildTesselation;
    return uint16_t(number);
}

void FreeHeightfieldRecord(int heightfield)
{
    if (heightfield < 1 || uint32_t(heightfield) > g_iHeightfieldCapacity)
        return;
    // Destroying and rebuilding in place leaves a fresh record that the array release can destroy
    // again. HeightfieldCounter stays, so the number is not handed out again.
    Heightfields[heightfield].~HeightfieldRecord();
    new (&Heightfields[heightfield]) HeightfieldRecord();
}
