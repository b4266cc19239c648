// Serves the owners of per-frame geometry (chunks, patches, heightfields, models, sky, mesh
// buffers, shadow volumes): fast geometry blocks, index memory, locks, pointers and draws.
#include <renderer/qelcorefastgeom.hpp>

#include <renderer/qelcoregl.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <services/qelcoreframestate.hpp>

#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <kesto/kestomemory.hpp>

#include <cstdlib>
#include <cstring>
#include <new>

// Sum of iSize over the linked blocks. AllocFastGeometryMemory adds the rounded size and
// FreeFastGeometryMemory subtracts the same field, so the sum is back at 0 once the list is empty.
constinit int64_t g_iTotalAllocatedFastGeomMem = 0;
constinit int g_iFastGeomFailuresThisFrame = 0;
constinit FastMemCacheEval_t g_FastMemCacheEval = {};
// TransposeBoneMatrices leaves slot 0 alone: the first matrix of a model lands in slot 1, so the
// table takes BONE_MATRIX_SLOTS - 1 bones.
alignas(16) constinit float g_BoneMatrixTable[BONE_MATRIX_SLOTS][16] = {};
// The stencil-shadow vertex buffers keep their vertices in system memory (no buffer objects).
constinit bool g_bShadowBuffersInSystemMemory = false;

namespace
{
// Head and tail are sentinel records without a buffer of their own; real blocks sit between them.
// A non-null head is also the sign that geometry memory is set up.
constinit FastGeometryBlock_t* g_pHead = nullptr;
constinit FastGeometryBlock_t* g_pTail = nullptr;
// The index is a uint8_t and there are 256 entries, so a kind needs no range check. A null entry
// means that the owner is not told when its block goes.
constinit FastGeometryOwnerRelease_t g_OwnerRelease[256] = {};
constinit void* g_pScratch = nullptr;
constinit int g_iScratchCapacity = 0;

constexpr GLenum kUsage[3] = {GL_STATIC_DRAW_ARB, GL_DYNAMIC_DRAW_ARB, GL_STREAM_DRAW_ARB};

uint32_t SceneNumber()
{
    return g_FrameState.m_iFrameCounter;
}

// Both conditions count: the setting may be on while no list was built, and the list may exist
// while the setting has been switched off.
bool FastGeometryOn()
{
    return g_RendererCore.bFastGeomMemory != 0 && g_pHead != nullptr;
}

FastGeometryBlock_t* NewBlockRecord()
{
    auto* block =
        static_cast<FastGeometryBlock_t*>(KestoAlloc_dbg(sizeof(FastGeometryBlock_t), __FILE__, __LINE__));
    if (block)
        std::memset(block, 0, sizeof(*block));
    return block;
}

// Takes a block out of the list and clears its own links. A linked block has a sentinel or another
// block on either side, so the head and tail pointers never need to change.
void Unlink(FastGeometryBlock_t* block)
{
    if (block->pPrevious)
        block->pPrevious->pNext = block->pNext;
    if (block->pNext)
        block->pNext->pPrevious = block->pPrevious;
    block->pNext = block->pPrevious = nullptr;
}

void VBOFatal()
{
    Quelta::Error.FatalError("Fatal error using VBO: Data corruption occured!");
}
} // namespace

// Registers the callback that FreeFastGeometryMemory runs for blocks of this kind. A second call
// for the same kind replaces the first, and null removes it.
void SetFastGeometryOwnerRelease(uint8_t kind, FastGeometryOwnerRelease_t release)
{
    g_OwnerRelease[kind] = release;
}

bool IsFastGeometryMemoryActive()
{
    return g_pHead != nullptr;
}

FastGeometryBlock_t* GetFastGeometryHead()
{
    return g_pHead;
}

// Builds the empty list, head and tail pointing at each other; a second call returns at once.
// Without buffer objects the head stays null, which makes AllocFastGeometryMemory return null, and
// shadow volumes are switched to system memory.
void InitFastGeometryMemory()
{
    if (g_pHead)
        return;
    if (!GLExtensions.vertex_buffer_object)
    {
        Quelta::Error.SystemMessage(
            "Vertex Buffer Object extension not found - disabling fast geometry memory!");
        g_RendererCore.bFastGeomMemory = 0;
        g_bShadowBuffersInSystemMemory = true;
        return;
    }
    if (g_RendererCore.iFastGeomMemType != 1)
        Quelta::Error.SystemMessage("Using ARB_vertex_buffer_object for fast geometry memory!");
    g_pHead = NewBlockRecord();
    g_pTail = NewBlockRecord();
    g_pHead->pNext = g_pTail;
    g_pTail->pPrevious = g_pHead;
    g_iTotalAllocatedFastGeomMem = 0;
}

// Frees the block behind the head until the tail follows it. Each round reads the head's link
// afresh, because the record just freed can no longer be asked for its successor.
void FreeAllFastGeometryBlocks()
{
    if (!g_pHead)
        return;
    while (g_pHead->pNext && g_pHead->pNext != g_pTail)
        FreeFastGeometryMemory(g_pHead->pNext);
}

void DeInitFastGeometryMemory()
{
    if (!g_pHead)
        return;
    // The blocks go before the sentinels, since unlinking a block writes to its neighbours. After
    // that the total must have come down to 0.
    FreeAllFastGeometryBlocks();
    KestoDealloc_dbg(g_pHead);
    KestoDealloc_dbg(g_pTail);
    g_pHead = g_pTail = nullptr;
    VASSERT_TEXT(g_iTotalAllocatedFastGeomMem == 0, "TotalAllocatedFastGeomMem==0");
    Quelta::Error.SystemMessage("Deallocated fast Geometry Buffer.");
}

// Makes a buffer object with uninitialised storage and links its record at the front of the list.
// On a bad argument, a missing list or a failed allocation it returns null and *out is null too,
// so an owner's pointer never keeps an old block.
FastGeometryBlock_t* AllocFastGeometryMemory(int size, uint8_t ownerKind, uintptr_t owner,
                                             FastGeometryBlock_t** out, int usage)
{
    if (out)
        *out = nullptr;
    VASSERT_TEXT(usage >= 0 && usage <= 2, "usage 0 to 2");
    if (usage < 0 || usage > 2 || size < 0 || !g_pHead)
        return nullptr;
    // Rounds up to a multiple of 16: 100 becomes 115 and, with the low four bits cleared, 112; 16
    // stays 16 and 17 becomes 32.
    const uint32_t raised = (uint32_t(size) + 15u) & ~15u;
    // The budget is soft. The new size is not counted in this test, and going over it only evicts
    // stale blocks; the allocation goes ahead even if nothing could be evicted.
    if (g_iTotalAllocatedFastGeomMem > int64_t(g_RendererCore.iFastGeomMemSize))
        EvictStaleFastGeometryBlocks();
    FastGeometryBlock_t* block = NewBlockRecord();
    GLuint buffer = 0;
    if (block && g_GL.GenBuffersARB)
        g_GL.GenBuffersARB(1, &buffer);
    if (!block || buffer == 0)
    {
        // Nothing is linked for a block that could not be made.
        if (block)
            KestoDealloc_dbg(block);
        ++g_iFastGeomFailuresThisFrame;
        return nullptr;
    }
    block->iBuffer = buffer;
    block->iSize = raised;
    block->iOwnerKind = ownerKind;
    block->owner = owner;
    block->iUsage = kUsage[usage];
    g_GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, buffer);
    g_GL.BufferDataARB(GL_ARRAY_BUFFER_ARB, GLsizeiptrARB(raised), nullptr, block->iUsage);
    QEL_GL_CHECK();
    block->iLastUse = SceneNumber();
    // The head's link is overwritten last, because the line before it still reaches the old first
    // block through that link.
    block->pPrevious = g_pHead;
    block->pNext = g_pHead->pNext;
    g_pHead->pNext->pPrevious = block;
    g_pHead->pNext = block;
    g_iTotalAllocatedFastGeomMem += raised;
    if (out)
        *out = block;
    return block;
}

// Gives up the block, its buffer object and its share of the total. The pointer is dead
// afterwards; null and records of the sentinel kind are ignored.
void FreeFastGeometryMemory(FastGeometryBlock_t* block)
{
    if (!block || block->iOwnerKind == FASTGEOM_OWNER_SENTINEL)
        return;
    Unlink(block);
    // The owner is told while the record and the buffer name are still intact, so that it can drop
    // its pointer. The callback must not free the same block again, since this call is about to do
    // so.
    if (g_OwnerRelease[block->iOwnerKind])
        g_OwnerRelease[block->iOwnerKind](block->owner, block);
    if (block->iBuffer && g_GL.DeleteBuffersARB)
    {
        const GLuint buffer = block->iBuffer;
        g_GL.DeleteBuffersARB(1, &buffer);
        QEL_GL_CHECK();
    }
    g_iTotalAllocatedFastGeomMem -= block->iSize;
    KestoDealloc_dbg(block);
}

// Frees blocks whose last use lies more than the timeout behind the current frame, except those of
// the sky and the shadow buffers. With a timeout of 10, a block last used in frame 90 survives
// frame 100 and goes in frame 101.
void EvictStaleFastGeometryBlocks()
{
    if (!g_pHead)
        return;
    const uint32_t now = SceneNumber();
    const uint32_t limit = uint32_t(g_RendererCore.iCacheTimeoutFrames);
    FastGeometryBlock_t* block = g_pHead->pNext;
    while (block && block != g_pTail)
    {
        // The successor is read first because the free destroys the record.
        FastGeometryBlock_t* next = block->pNext;
        // The unsigned difference stays right when the frame counter wraps: frame 2 minus frame
        // 0xFFFFFFFE gives 4.
        if (block->iOwnerKind != FASTGEOM_OWNER_SKY && block->iOwnerKind != FASTGEOM_OWNER_SHADOW_BUFFER &&
            now - block->iLastUse > limit)
            FreeFastGeometryMemory(block);
        block = next;
    }
}

// Gives the buffer new storage of the same size and usage with undefined contents. The driver can
// then keep the old storage for draws still under way instead of making the next write wait.
void RespecifyFastGeometryBlock(FastGeometryBlock_t* block)
{
    if (!block || !g_RendererCore.bFastGeomMemory)
        return;
    g_GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, block->iBuffer);
    g_GL.BufferDataARB(GL_ARRAY_BUFFER_ARB, GLsizeiptrARB(block->iSize), nullptr, block->iUsage);
    QEL_GL_CHECK();
}

// BufferDataARB replaces the whole store, so size is the length of the new store and not of a part
// of the old one.
void UploadVertexBufferData(FastGeometryBlock_t* block, const void* data, int size)
{
    if (!block || size < 0)
        return;
    g_GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, block->iBuffer);
    g_GL.BufferDataARB(GL_ARRAY_BUFFER_ARB, GLsizeiptrARB(size), data, GL_STREAM_DRAW_ARB);
    QEL_GL_CHECK();
}

// The system memory is handed out in every case. An element buffer of the same size is added only
// for GEOMMEM_INDEX while geometry memory is on; otherwise *bufferName stays 0, which the draw
// functions read as "take the indices from system memory".
void* AllocIndexMemory(int size, int memoryKind, uint32_t* bufferName)
{
    if (bufferName)
        *bufferName = 0;
    if (size < 0)
        return nullptr;
    void* memory = KestoAlloc_dbg(size_t(size), __FILE__, __LINE__);
    if (memoryKind == GEOMMEM_INDEX && FastGeometryOn())
    {
        VASSERT_TEXT(bufferName, "an element buffer needs somewhere to go");
        if (bufferName)
        {
            GLuint buffer = 0;
            g_GL.GenBuffersARB(1, &buffer);
            g_GL.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, buffer);
            g_GL.BufferDataARB(GL_ELEMENT_ARRAY_BUFFER_ARB, GLsizeiptrARB(size), nullptr, GL_STREAM_DRAW_ARB);
            QEL_GL_CHECK();
            *bufferName = buffer;
        }
    }
    return memory;
}

void FreeIndexMemory(void* memory, int memoryKind, uint32_t bufferName)
{
    KestoDealloc_dbg(memory);
    if (memoryKind == GEOMMEM_INDEX && bufferName != 0 && FastGeometryOn())
    {
        const GLuint buffer = bufferName;
        g_GL.DeleteBuffersARB(1, &buffer);
        QEL_GL_CHECK();
    }
}

// Returns a place to write vertices or indices. For a block the whole buffer is mapped and the
// offset added afterwards, which is why the length is not needed. The mapping is write-only, and
// it must be unlocked before the buffer is drawn from. Other kinds, or a block kind without a
// handle, give a pointer into system memory.
void* LockGeometryMemoryRange(void* systemMemory, void* handle, int memoryKind, int offset, int length)
{
    (void)length;
    if (memoryKind == GEOMMEM_FAST_BLOCK && handle)
    {
        auto* block = static_cast<FastGeometryBlock_t*>(handle);
        g_GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, block->iBuffer);
        void* mapping = g_GL.MapBufferARB(GL_ARRAY_BUFFER_ARB, GL_WRITE_ONLY_ARB);
        QEL_GL_CHECK();
        if (!mapping)
        {
            VBOFatal();
            return nullptr;
        }
        return static_cast<uint8_t*>(mapping) + offset;
    }
    return systemMemory ? static_cast<uint8_t*>(systemMemory) + offset : nullptr;
}

void* LockGeometryMemory(void* systemMemory, void* handle, int memoryKind)
{
    return LockGeometryMemoryRange(systemMemory, handle, memoryKind, 0, 0);
}

// The handle depends on the kind: for GEOMMEM_FAST_BLOCK it is the block record, otherwise the
// element buffer's name cast to a pointer. A null handle means plain system memory with nothing to
// send.
void UnlockGeometryMemoryRange(void* systemMemory, void* handle, int memoryKind, int offset, int size)
{
    (void)offset;
    if (!handle)
        return;
    if (memoryKind == GEOMMEM_FAST_BLOCK)
    {
        auto* block = static_cast<FastGeometryBlock_t*>(handle);
        g_GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, block->iBuffer);
        const GLboolean kept = g_GL.UnmapBufferARB(GL_ARRAY_BUFFER_ARB);
        QEL_GL_CHECK();
        // OpenGL returns false when the store's contents were lost while it was mapped; the
        // vertices just written are then gone.
        if (!kept)
            VBOFatal();
        return;
    }
    // An element buffer: the whole system copy goes again, whatever range was written.
    g_GL.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, GLuint(reinterpret_cast<uintptr_t>(handle)));
    // Here size must be the length of the whole index memory, as this call replaces the complete
    // store.
    g_GL.BufferDataARB(GL_ELEMENT_ARRAY_BUFFER_ARB, GLsizeiptrARB(size), systemMemory, GL_STREAM_DRAW_ARB);
    QEL_GL_CHECK();
}

void UnlockGeometryMemory(void* systemMemory, void* handle, int memoryKind, int size)
{
    UnlockGeometryMemoryRange(systemMemory, handle, memoryKind, 0, size);
}

namespace
{
// The pointer to hand OpenGL: with buffer objects, the block's buffer is bound (0 for system
// memory) and a block's offset stands for the pointer.
const void* ArraySource(const void* pointer, const FastGeometryBlock_t* block, int offset)
{
    if (!GLExtensions.vertex_buffer_object)
        return pointer;
    // The binding has to be made before the gl*Pointer call that receives the result, because that
    // call records the buffer bound at the time. For system memory the 0 matters just as much:
    // with a buffer still bound, OpenGL would read the address as an offset.
    g_GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, block ? block->iBuffer : 0);
    return block ? reinterpret_cast<const void*>(uintptr_t(offset)) : pointer;
}

const void* IndexSource(const uint16_t* indices, uint32_t elementBuffer, int first)
{
    if (!GLExtensions.vertex_buffer_object)
        return indices + first;
    g_GL.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, elementBuffer);
    // Indices are two bytes wide, so first = 6 becomes byte offset 12 in a buffer; in system
    // memory the pointer arithmetic does the same.
    return elementBuffer ? reinterpret_cast<const void*>(uintptr_t(first) * 2) : indices + first;
}

void DrawIndexed(GLenum mode, int count, const uint16_t* indices, uint32_t elementBuffer, int first)
{
    g_GL.DrawElements(mode, count, GL_UNSIGNED_SHORT, IndexSource(indices, elementBuffer, first));
    QEL_GL_CHECK();
}

void DrawArrays(GLenum mode, int first, int count)
{
    g_GL.DrawArrays(mode, first, count);
    QEL_GL_CHECK();
}
} // namespace

void SetVertexPointer(const void* pointer, int stride, int components, const FastGeometryBlock_t* block,
                      int offset)
{
    g_GL.VertexPointer(components, GL_FLOAT, stride, ArraySource(pointer, block, offset));
    QEL_GL_CHECK();
}

void SetTexCoordPointer(const void* pointer, int stride, int components, const FastGeometryBlock_t* block,
                        int offset)
{
    g_GL.TexCoordPointer(components, GL_FLOAT, stride, ArraySource(pointer, block, offset));
    QEL_GL_CHECK();
}

void SetColorPointer(const void* pointer, int stride, int components, const FastGeometryBlock_t* block,
                     int offset)
{
    g_GL.ColorPointer(components, GL_UNSIGNED_BYTE, stride, ArraySource(pointer, block, offset));
    QEL_GL_CHECK();
}

void SetNormalPointer(const void* pointer, int stride, const FastGeometryBlock_t* block, int offset)
{
    g_GL.NormalPointer(GL_FLOAT, stride, ArraySource(pointer, block, offset));
    QEL_GL_CHECK();
}

// In this and the other indexed draws, count is a number of indices, not of primitives, and first
// counts indices too.
void DrawIndexedTriangleStrip(int count, const uint16_t* indices, uint32_t elementBuffer, int first)
{
    DrawIndexed(GL_TRIANGLE_STRIP, count, indices, elementBuffer, first);
}

void DrawIndexedTriangles(int count, const uint16_t* indices, uint32_t elementBuffer, int first)
{
    DrawIndexed(GL_TRIANGLES, count, indices, elementBuffer, first);
}

void DrawIndexedQuads(int count, const uint16_t* indices, uint32_t elementBuffer, int first)
{
    DrawIndexed(GL_QUADS, count, indices, elementBuffer, first);
}

void DrawTriangleStrip(int first, int count)
{
    DrawArrays(GL_TRIANGLE_STRIP, first, count);
}

void DrawTriangles(int first, int count)
{
    DrawArrays(GL_TRIANGLES, first, count);
}

void DrawTriangleFan(int first, int count)
{
    DrawArrays(GL_TRIANGLE_FAN, first, count);
}

void DrawQuads(int first, int count)
{
    DrawArrays(GL_QUADS, first, count);
}

// Grows the buffer and never shrinks it. The old contents are not carried over, and pointers
// fetched earlier become invalid.
void ReserveAlignedScratchBuffer(int size)
{
    if (!g_RendererCore.bFastGeomMemory || size <= g_iScratchCapacity)
        return;
    std::free(g_pScratch);
    // aligned_alloc wants a multiple of the alignment, so a request for 100 bytes reserves 112,
    // while the capacity is noted as 100.
    g_pScratch = std::aligned_alloc(16, (size_t(size) + 15u) & ~size_t(15));
    g_iScratchCapacity = g_pScratch ? size : 0;
}

void FreeAlignedScratchBuffer()
{
    if (!g_RendererCore.bFastGeomMemory)
        return;
    std::free(g_pScratch);
    g_pScratch = nullptr;
    g_iScratchCapacity = 0;
}

void* GetAlignedScratchBuffer()
{
    return g_pScratch;
}

int GetAlignedScratchCapacity()
{
    return g_iScratchCapacity;
}

// Copies the matrices into the table with rows and columns exchanged. Surplus bones are dropped
// with a warning, and slots beyond the model's bones keep what they held.
void TransposeBoneMatrices(const float (*matrices)[16], int boneCount)
{
    if (!matrices || boneCount <= 0)
        return;
    if (boneCount > BONE_MATRIX_SLOTS - 1)
    {
        Quelta::Error.Warning("Model has %i bones, only %i are skinned", boneCount, BONE_MATRIX_SLOTS - 1);
        boneCount = BONE_MATRIX_SLOTS - 1;
    }
    for (int bone = 1; bone <= boneCount; ++bone)
    {
        const float* source = matrices[bone - 1];
        float* target = g_BoneMatrixTable[bone];
        // Element 3 of the source, row 0 and column 3, lands in element 12 of the target.
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column)
                target[column * 4 + row] = source[row * 4 + column];
    }
}

// Takes a snapshot of budget and total; with geometry memory off, the figures of the last call
// remain.
void FillFastMemCacheEval()
{
    if (!g_RendererCore.bFastGeomMemory)
        return;
    g_FastMemCacheEval.iBudget = g_RendererCore.iFastGeomMemSize;
    g_FastMemCacheEval.iAllocated = int32_t(g_iTotalAllocatedFastGeomMem);
}

// The fence functions from here on do nothing, and callers get 0 as the fence. None of them waits
// for OpenGL.
uint32_t CreateFastGeometryFence()
{
    return 0;
}
void DeleteFastGeometryFence(uint32_t fence)
{
    (void)fence;
}
void FinishFastGeometryFence(uint32_t fence)
{
    (void)fence;
}
void SetShadowBufferFence(int buffer)
{
    (void)buffer;
}
void FinishShadowBufferFence(int buffer)
{
    (void)buffer;
}
void DeleteShadowBufferFences() {}
