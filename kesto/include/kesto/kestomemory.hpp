// Memory with the caller's source position. Every block is 16-byte aligned and recorded, so a leak
// report can list what is still allocated. Allocation never throws: null means out of memory.
#pragma once

#include "kestobase.hpp"

#include <new>

void* KestoAlloc_dbg(size_t size, const char* sourceFile, int line);
void KestoDealloc_dbg(void* block);

// Frees blocks that the library allocated for a caller (texts read from archives and streams).
void KGLFree(void* block);

// Live blocks and bytes of the debug allocator.
size_t KestoGetLiveBlockCount();
size_t KestoGetLiveByteCount();
// A counter that rises with every allocation; blocks allocated after a mark can be listed alone.
uint64_t KestoGetAllocationMark();
// Lists blocks allocated after the mark (0 = all) through the message hook, at most maxLines lines.
// Returns the number of such blocks.
size_t KestoDumpMemoryLeaks(uint64_t sinceMark, size_t maxLines);

// Reports that an allocation the caller cannot do without failed, and ends the process.
[[noreturn]] void KestoOutOfMemory(size_t size, const char* sourceFile, int line);

// Test hook: the next `count` allocations fail (0 disables).
void KestoFailNextAllocations(int count);

// The library's object root: new and delete go through the debug allocator.
// `new(0, __FILE__, __LINE__) T` names the caller's position; plain `new T` works too.
class KestoObject
{
public:
    virtual ~KestoObject() = default;

    static void* operator new(size_t size) noexcept { return KestoAlloc_dbg(size, "unknown", 0); }
    static void* operator new(size_t size, int flag, const char* sourceFile, int line) noexcept
    {
        (void)flag;
        return KestoAlloc_dbg(size, sourceFile, line);
    }
    static void* operator new[](size_t size) noexcept { return KestoAlloc_dbg(size, "unknown", 0); }
    static void* operator new[](size_t size, int flag, const char* sourceFile, int line) noexcept
    {
        (void)flag;
        return KestoAlloc_dbg(size, sourceFile, line);
    }
    static void operator delete(void* block) noexcept { KestoDealloc_dbg(block); }
    static void operator delete(void* block, int, const char*, int) noexcept { KestoDealloc_dbg(block); }
    static void operator delete[](void* block) noexcept { KestoDealloc_dbg(block); }
    static void operator delete[](void* block, int, const char*, int) noexcept { KestoDealloc_dbg(block); }
};

// Allocation of KestoObject-derived classes with the caller's source position.
#define K_NEW new (0, __FILE__, __LINE__)
