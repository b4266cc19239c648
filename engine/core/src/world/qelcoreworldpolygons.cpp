// Serves the world load: planes of polygon primitives and their grouping into polygon chunks.
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcoreworldpolygons.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vstring.hpp>

#include <cmath>
#include <cstring>

// Computes a plane for a polygon from its vertex positions, groups visible world primitives into
// numbered chunks, and finds primitives by key. The chunk builder gathers primitive numbers in a
// scratch list and hands each full batch to CloseChunk, which stores a copy in the global chunk
// table. Those copies belong to the table until FreeChunkPrimitiveLists releases them, so it must
// run before chunks are built again.
void ComputePolygonPlane(int vertexCount, const uint32_t* vertices, uint32_t primitive)
{
    float nx = 0.0f, ny = 0.0f, nz = 0.0f;
    float best = 0.0f;
    for (int i = 0; i < vertexCount; ++i)
    {
        const VVertex3f& a = VertexPos[vertices[i]];
        const VVertex3f& next = VertexPos[vertices[(i + 1) % vertexCount]];
        VVertex3f e1 = next - a;
        for (int j = 0; j < vertexCount; ++j)
        {
            VVertex3f e2 = VertexPos[vertices[j]] - a;
            float cx = e1.y * e2.z - e1.z * e2.y;
            float cy = e1.z * e2.x - e1.x * e2.z;
            float cz = e1.x * e2.y - e1.y * e2.x;
            float square = cx * cx + cy * cy + cz * cz;
            // The longest cross product wins, so short edges or collinear corners don't decide the
            // normal.
            if (square >= best)
            {
                best = square;
                nx = cx;
                ny = cy;
                nz = cz;
            }
        }
    }
    if (best > 0.0f)
    {
        // For (0,0,5), (2,0,5), (0,2,5) the best cross product is (0,0,4), so best is 16, scale
        // 0.25, the normal (0,0,1) and d -5.
        float scale = 1.0f / std::sqrt(best);
        nx *= scale;
        ny *= scale;
        nz *= scale;
    }
    else
    {
        // With no area there is no direction, so the normal and d end up zero.
        nx = ny = nz = 0.0f;
    }
    QelPlane_cl& plane = PrimPlane[primitive];
    plane.nx = nx;
    plane.ny = ny;
    plane.nz = nz;
    plane.d = 0.0f;
    if (vertexCount > 0)
    {
        const VVertex3f& first = VertexPos[vertices[0]];
        plane.d = -(nx * first.x + ny * first.y + nz * first.z);
    }
}

namespace
{
// Closes the chunk of the listed primitives; false after the fatal error of a full chunk table.
bool CloseChunk(const uint32_t* list, uint32_t count)
{
    // Chunks are numbered from 1, so a capacity of 8 holds chunks 1 to 7.
    const uint32_t chunk = NumPolygonChunks + 1;
    if (chunk >= GetPolygonChunkCapacity())
    {
        Quelta::Error.FatalError("Too many polygon chunks defined!");
        return false;
    }
    auto* primitives = static_cast<uint32_t*>(KestoAlloc_dbg(sizeof(uint32_t) * count, __FILE__, __LINE__));
    if (!primitives)
    {
        Quelta::Error.FatalError("Could not allocate temporary memory for polygon chunk generation");
        return false;
    }
    std::memcpy(primitives, list, sizeof(uint32_t) * count);
    PolygonChunkRecord& record = PolygonChunks[chunk];
    record = PolygonChunkRecord{};
    record.primitives = primitives;
    record.primitiveCount = count;
    // The count rises only after the record is filled, so a failure leaves the table as it was.
    NumPolygonChunks = chunk;
    return true;
}
} // namespace

void BuildPolygonChunks()
{
    // Resets the count without freeing any lists.
    NumPolygonChunks = 0;
    if (!PolygonChunks || !PrimType)
        return;
    auto* list = static_cast<uint32_t*>(
        KestoAlloc_dbg(sizeof(uint32_t) * 2 * CHUNK_MAX_PRIMITIVES, __FILE__, __LINE__));
    if (!list)
    {
        Quelta::Error.FatalError("Could not allocate temporary memory for polygon chunk generation");
        return;
    }
    uint32_t count = 0, vertices = 0;
    bool full = false;
    for (uint32_t p = 1; p <= NumOfWorldPolys && !full; ++p)
    {
        if (!PrimVisible[p] || PrimType[p] >= PRIMTYPE_FIRST_PATCH)
            continue;
        list[count++] = p;
        // This number is provisional: it matches the one CloseChunk will take, and goes back to 0
        // if closing fails.
        PrimChunk[p] = NumPolygonChunks + 1;
        // The first entry of a primitive's vertex references is used as its vertex count.
        vertices += VertexRefs[PrimFirstVertexRef[p]];
        // The vertex total is tested after adding, so the primitive that crosses the limit stays
        // in this chunk.
        if (count >= CHUNK_MAX_PRIMITIVES || vertices > CHUNK_MAX_VERTICES)
        {
            full = !CloseChunk(list, count);
            if (full)
                for (uint32_t i = 0; i < count; ++i)
                    PrimChunk[list[i]] = 0;
            count = vertices = 0;
        }
    }
    // Closes the last, partly filled chunk, which reached neither limit in the loop.
    if (count > 0 && !full && !CloseChunk(list, count))
        for (uint32_t i = 0; i < count; ++i)
            PrimChunk[list[i]] = 0;
    KestoDealloc_dbg(list);
}

void FreeChunkPrimitiveLists()
{
    if (PolygonChunks)
    {
        for (uint32_t c = 1; c <= NumPolygonChunks; ++c)
        {
            // Frees the copy made by CloseChunk.
            KestoDealloc_dbg(PolygonChunks[c].primitives);
            PolygonChunks[c].primitives = nullptr;
            PolygonChunks[c].primitiveCount = 0;
        }
    }
    NumPolygonChunks = 0;
}

int FindWorldPrimitivesByKey(const char* key, int* numbers, int max)
{
    if (!key || !PrimKey)
        return 0;
    int found = 0;
    for (uint32_t i = 1; i <= NumOfWorldPolys; ++i)
    {
        if (!PrimKey[i] || kstricmp(PrimKey[i], key) != 0)
            continue;
        if (numbers)
        {
            // A negative max means no limit. Without an output array max is ignored and every
            // match is counted, so a caller can size the array first.
            if (max >= 0 && found >= max)
                break;
            numbers[found] = int(i);
        }
        ++found;
    }
    return found;
}
