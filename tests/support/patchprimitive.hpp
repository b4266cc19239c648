// Test support: a patch primitive in world tables that the test allocated.
#pragma once

#include <cstdint>

namespace qtest
{
// The next primitive (NumOfWorldPolys + 1) as a patch of the type on the surface, visible, over the
// 16 control vertex numbers (appended to the vertex references); its number. The caller creates its
// patch record.
uint32_t AddPatchPrimitive(const uint32_t vertices[16], int surface, int type);
} // namespace qtest
