// Heap copies of the texts that the world's records and surfaces keep (names, keys, field texts).
#pragma once

// A heap copy of the text from the debug allocator (null for null); running out of memory is fatal.
// Released with WorldFreeString.
char* WorldDupString(const char* text);
void WorldFreeString(char* text);
