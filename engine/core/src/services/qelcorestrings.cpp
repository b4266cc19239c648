// Serves the world load and surface set-up: heap copies of names and keys.
#include <services/qelcorestrings.hpp>

#include <kesto/kestomemory.hpp>

#include <cstring>

char* WorldDupString(const char* text)
{
    if (!text)
        return nullptr;
    size_t length = std::strlen(text);
    char* copy = static_cast<char*>(KestoAlloc_dbg(length + 1, __FILE__, __LINE__));
    if (!copy)
        KestoOutOfMemory(length + 1, __FILE__, __LINE__);
    std::memcpy(copy, text, length + 1);
    return copy;
}

void WorldFreeString(char* text)
{
    KestoDealloc_dbg(text);
}
