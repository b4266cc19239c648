/*
 * Appends a patch to the world primitive tables and its vertex numbers to the shared reference
 * list, moving both counters on; the tables must already have room.
 */
#include "patchprimitive.hpp"

#include <tables/qelcoreworldtables.hpp>

namespace qtest
{
uint32_t AddPatchPrimitive(const uint32_t vertices[16], int surface, int type)
{
    const uint32_t p = ++NumOfWorldPolys;
    PrimType[p] = int16_t(type);
    PrimSurface[p] = int16_t(surface);
    PrimVisible[p] = 1;
    const uint32_t first = VertexRefCounter;
    PrimFirstVertexRef[p] = first;
    // The count goes in front of the numbers, so a patch takes 17 entries.
    VertexRefs[first] = 16;
    for (int k = 0; k < 16; ++k)
        VertexRefs[first + 1 + uint32_t(k)] = vertices[k];
    VertexRefCounter = first + 17;
    return p;
}
} // namespace qtest
