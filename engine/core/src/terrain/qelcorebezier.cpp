/*
 * Hands out Bezier patch records from a table by counting up, so numbers start at 1 and 0 means
 * failure. Freeing blanks a record but leaves the counter and the pointer entry as they were.
 */
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <tables/qelcoreworldtables.hpp>
#include <terrain/qelcorebezier.hpp>

uint16_t CreateBezierPatch(uint32_t primitive, int param, int detail)
{
    // Tested before the increment, so a refused call leaves the counter unchanged.
    if (PatchCounter + 1 > WorldTableCounts[WTC_PATCHES] || PatchCounter + 1 > GetPatchCapacity())
    {
        Quelta::Error.FatalError("Invalid number of patches specified in world");
        return 0;
    }
    uint32_t patch = ++PatchCounter;
    BezierPatchRecord& record = BezierPatches[patch];
    record.m_iPrimitive = primitive;
    record.m_iParam = param;
    record.m_iDetail = detail;
    BezierPatchPointers[patch] = &record;
    return uint16_t(patch);
}

void FreeBezierPatch(int patch)
{
    if (patch < 1 || uint32_t(patch) > GetPatchCapacity())
        return;
    BezierPatches[patch] = BezierPatchRecord{};
}
