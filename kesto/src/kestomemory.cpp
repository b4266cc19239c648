/*
 * Allocates memory with a bookkeeping header in front of each block and links the live blocks in a
 * list, newest first. Freeing finds the header just before the payload, checks its magic and
 * unlinks it. Block and byte totals follow both operations, while the serial only grows, so a mark
 * taken earlier separates older blocks from newer ones in a leak dump.
 */
#include <kesto/kestomemory.hpp>
#include <kesto/kestomessage.hpp>

#include <cstdlib>
#include <cstring>

namespace
{
// Every block starts with this header; its size keeps the payload 16-byte aligned.
struct alignas(16) BlockHeader
{
    BlockHeader* prev;
    BlockHeader* next;
    const char* sourceFile;
    size_t size;
    uint64_t serial;
    int32_t line;
    uint32_t magic;
};
static_assert(sizeof(BlockHeader) % 16 == 0, "payload must stay 16-byte aligned");

constexpr uint32_t kLiveMagic = 0x4B4D454Du; // "KMEM"
constexpr uint32_t kDeadMagic = 0x4B444544u; // "KDED"

// Constant-initialised, so blocks allocated by other libraries' static initialisers are recorded.
BlockHeader* g_pFirstBlock = nullptr;
size_t g_iLiveBlocks = 0;
size_t g_iLiveBytes = 0;
uint64_t g_iSerial = 0;
int g_iFailCount = 0;
} // namespace

void* KestoAlloc_dbg(size_t size, const char* sourceFile, int line)
{
    if (size == 0)
        return nullptr;
    // Simulated failures are used up by nonzero requests only, as a size of 0 has already returned
    // null.
    if (g_iFailCount > 0)
    {
        --g_iFailCount;
        return nullptr;
    }
    if (size > SIZE_MAX - sizeof(BlockHeader))
        return nullptr;
    // The total is rounded up to a multiple of 16 to match the alignment: with a 48-byte header,
    // 10 bytes give 73 & ~15 = 64.
    auto* header =
        static_cast<BlockHeader*>(std::aligned_alloc(16, (sizeof(BlockHeader) + size + 15) & ~size_t(15)));
    if (!header)
        return nullptr;
    header->prev = nullptr;
    header->next = g_pFirstBlock;
    if (g_pFirstBlock)
        g_pFirstBlock->prev = header;
    g_pFirstBlock = header;
    // Only the pointer is kept, so the file name has to outlive the block, as a string literal
    // does.
    header->sourceFile = sourceFile ? sourceFile : "unknown";
    header->size = size;
    // Serials start at 1, so a mark of 0 covers every block.
    header->serial = ++g_iSerial;
    header->line = line;
    header->magic = kLiveMagic;
    ++g_iLiveBlocks;
    g_iLiveBytes += size;
    return header + 1;
}

void KestoDealloc_dbg(void* block)
{
    if (!block)
        return;
    BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
    // A block with a wrong magic is reported and left alone, so neither the list nor the totals
    // change.
    if (header->magic != kLiveMagic)
    {
        KestoMessage(KESTO_MSG_WARNING, "KestoDealloc_dbg: block %p was not allocated here or is freed twice",
                     block);
        return;
    }
    header->magic = kDeadMagic;
    if (header->prev)
        header->prev->next = header->next;
    else
        g_pFirstBlock = header->next;
    if (header->next)
        header->next->prev = header->prev;
    --g_iLiveBlocks;
    g_iLiveBytes -= header->size;
    std::free(header);
}

void KGLFree(void* block)
{
    KestoDealloc_dbg(block);
}

size_t KestoGetLiveBlockCount()
{
    return g_iLiveBlocks;
}

size_t KestoGetLiveByteCount()
{
    return g_iLiveBytes;
}

uint64_t KestoGetAllocationMark()
{
    return g_iSerial;
}

// Counts every live block newer than the mark, but prints at most maxLines of them. With maxLines
// 0 it counts silently.
size_t KestoDumpMemoryLeaks(uint64_t sinceMark, size_t maxLines)
{
    size_t count = 0;
    for (BlockHeader* header = g_pFirstBlock; header; header = header->next)
    {
        if (header->serial <= sinceMark)
            continue;
        if (count < maxLines)
            KestoMessage(KESTO_MSG_WARNING, "Leak: %zu bytes at %p allocated in %s(%d)", header->size,
                         static_cast<void*>(header + 1), header->sourceFile, header->line);
        ++count;
    }
    return count;
}

// Does not return: the process aborts after the message.
void KestoOutOfMemory(size_t size, const char* sourceFile, int line)
{
    KestoMessage(KESTO_MSG_WARNING, "out of memory: %zu bytes needed in %s(%d)", size, sourceFile, line);
    std::abort();
}

// Replaces any failures still pending; zero or a negative count cancels them.
void KestoFailNextAllocations(int count)
{
    g_iFailCount = count > 0 ? count : 0;
}
