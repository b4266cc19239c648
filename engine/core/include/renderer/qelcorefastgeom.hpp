// Fast geometry memory: vertex data of the geometry drawn every frame kept in OpenGL array buffer
// objects. Blocks are allocated against a byte budget (g_RendererCore.iFastGeomMemSize) and the
// ones not used for more than the cache time-out are evicted when the total goes over it. Also here:
// index memory (system memory with an optional element buffer), locking either kind for writing,
// the array-pointer setters and draws that read from either kind, the aligned scratch buffer and
// bone table of CPU skinning, and the fence hooks.
#pragma once

#include <cstddef>
#include <cstdint>

// Owner kinds: whose references a freed block clears.
enum FastGeometryOwnerKind_e : uint8_t
{
    FASTGEOM_OWNER_SENTINEL = 0,
    FASTGEOM_OWNER_MODEL = 1,
    FASTGEOM_OWNER_PATCH = 2,
    FASTGEOM_OWNER_HEIGHTFIELD = 4,
    FASTGEOM_OWNER_CHUNK = 8,
    FASTGEOM_OWNER_MODEL_OBJECT = 16,
    FASTGEOM_OWNER_SKIN_CACHE_FIRST = 17,
    FASTGEOM_OWNER_SKIN_CACHE_SECOND = 18,
    FASTGEOM_OWNER_SKY = 32,
    FASTGEOM_OWNER_SHADOW_BUFFER = 64,
    FASTGEOM_OWNER_MESH_BUFFER = 128
};

// Memory kinds of the lock operations and of the index memory.
constexpr int GEOMMEM_FAST_BLOCK = 2;
constexpr int GEOMMEM_INDEX = 5;

struct FastGeometryBlock_t
{
    FastGeometryBlock_t* pNext;
    FastGeometryBlock_t* pPrevious;
    uint32_t iBuffer;   // the array buffer object
    uint32_t iSize;     // the requested size raised to a multiple of 16
    uint8_t iOwnerKind; // FastGeometryOwnerKind_e
    uintptr_t owner;    // an index into the owner's table or a pointer to the owner, by kind
    uint32_t iLastUse;  // scene number at creation; owners that draw from it renew it
    uint8_t bUploaded;  // the patch and heightfield draws set it after filling the block
    uint32_t iUsage;    // GL_STATIC_DRAW_ARB, GL_DYNAMIC_DRAW_ARB or GL_STREAM_DRAW_ARB
};

// How an owner kind lets go of a freed block: it clears its references to it, so the owner sees its
// data is gone and rebuilds it when needed. The owning subsystems install theirs; a kind without
// one has nothing to clear.
using FastGeometryOwnerRelease_t = void (*)(uintptr_t owner, FastGeometryBlock_t* block);
void SetFastGeometryOwnerRelease(uint8_t kind, FastGeometryOwnerRelease_t release);

// The total size of all real blocks and the failed allocations since the frame set-up last reset it.
extern int64_t g_iTotalAllocatedFastGeomMem;
extern int g_iFastGeomFailuresThisFrame;
// Set when buffer objects are missing: the stencil-shadow vertex buffers stay in system memory.
extern bool g_bShadowBuffersInSystemMemory;

// Start: without ARB_vertex_buffer_object the facility goes off (system message); else the list's
// two sentinels. Only while the fast-geometry switch is on.
void InitFastGeometryMemory();
// Frees every block and the sentinels; nothing when never started.
void DeInitFastGeometryMemory();
// Frees every real block and keeps the sentinels.
void FreeAllFastGeometryBlocks();
// True while the list exists (started with buffer objects).
bool IsFastGeometryMemoryActive();
// The list's head sentinel (null while inactive); real blocks run from its next to the tail.
FastGeometryBlock_t* GetFastGeometryHead();

// A block of size raised to a multiple of 16 (usage 0 static, 1 dynamic, 2 stream) after the head;
// over the budget the stale blocks are evicted first. Null (also through out) when it cannot be
// created or the usage is outside 0 to 2.
FastGeometryBlock_t* AllocFastGeometryMemory(int size, uint8_t ownerKind, uintptr_t owner,
                                             FastGeometryBlock_t** out, int usage);
void FreeFastGeometryMemory(FastGeometryBlock_t* block);
// Frees every block older than the cache time-out, save the sky's and the shadow buffers'.
void EvictStaleFastGeometryBlocks();
// Discards the block's contents (a store of its size without data, its usage).
void RespecifyFastGeometryBlock(FastGeometryBlock_t* block);
// Replaces the block's whole store with size bytes, stream usage.
void UploadVertexBufferData(FastGeometryBlock_t* block, const void* data, int size);

// System memory; with memory kind 5 and fast geometry on also an element buffer of the same size
// into bufferName (which kind 5 needs).
void* AllocIndexMemory(int size, int memoryKind, uint32_t* bufferName);
void FreeIndexMemory(void* memory, int memoryKind, uint32_t bufferName);

// A writable pointer: kind 2 maps the block write-only (fatal when the driver gives none), any
// other kind gives the system memory; plus the offset.
void* LockGeometryMemory(void* systemMemory, void* handle, int memoryKind);
void* LockGeometryMemoryRange(void* systemMemory, void* handle, int memoryKind, int offset, int length);
// Kind 2 unmaps the block (fatal when the contents were lost); any other kind uploads the whole
// system copy (size bytes) to the element buffer named by the handle. A null handle does nothing.
void UnlockGeometryMemory(void* systemMemory, void* handle, int memoryKind, int size);
void UnlockGeometryMemoryRange(void* systemMemory, void* handle, int memoryKind, int offset, int size);

// Array pointers from system memory or, with a block, the block's buffer at the byte offset.
void SetVertexPointer(const void* pointer, int stride, int components, const FastGeometryBlock_t* block,
                      int offset);
void SetTexCoordPointer(const void* pointer, int stride, int components, const FastGeometryBlock_t* block,
                        int offset);
void SetColorPointer(const void* pointer, int stride, int components, const FastGeometryBlock_t* block,
                     int offset);
void SetNormalPointer(const void* pointer, int stride, const FastGeometryBlock_t* block, int offset);
// 16-bit indices from the pointer (from index `first` on) or from the element buffer.
void DrawIndexedTriangleStrip(int count, const uint16_t* indices, uint32_t elementBuffer, int first);
void DrawIndexedTriangles(int count, const uint16_t* indices, uint32_t elementBuffer, int first);
void DrawIndexedQuads(int count, const uint16_t* indices, uint32_t elementBuffer, int first);
void DrawTriangleStrip(int first, int count);
void DrawTriangles(int first, int count);
void DrawTriangleFan(int first, int count);
void DrawQuads(int first, int count);

// The CPU skinning path's scratch buffer (16-byte aligned, never shrinks) and bone table (256 slots
// of 4 x 4 floats, 1-based); the scratch operations only with fast geometry on.
void ReserveAlignedScratchBuffer(int size);
void FreeAlignedScratchBuffer();
void* GetAlignedScratchBuffer();
int GetAlignedScratchCapacity();
constexpr int BONE_MATRIX_SLOTS = 256;
extern float g_BoneMatrixTable[BONE_MATRIX_SLOTS][16];
// Bones 1 to boneCount of the skinning matrices (matrices[0] is bone 1) into their slots,
// transposed. A count over 255 warns and fills only the slots the table has.
void TransposeBoneMatrices(const float (*matrices)[16], int boneCount);

// What the profiling page shows of fast geometry memory.
struct FastMemCacheEval_t
{
    int32_t iBudget;    // bytes
    int32_t iReserved;  // not written here
    int32_t iAllocated; // bytes in blocks
};
extern FastMemCacheEval_t g_FastMemCacheEval;
// With fast geometry memory on: the budget and the allocated total into g_FastMemCacheEval.
void FillFastMemCacheEval();

// Fence hooks: fences are not used, each is an empty operation (create gives 0).
uint32_t CreateFastGeometryFence();
void DeleteFastGeometryFence(uint32_t fence);
void FinishFastGeometryFence(uint32_t fence);
void SetShadowBufferFence(int buffer);
void FinishShadowBufferFence(int buffer);
void DeleteShadowBufferFences();
