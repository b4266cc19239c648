// Kesto: the base library under the engine. Common definitions included by every Kesto header.
#pragma once

#include <cstddef>
#include <cstdint>

#define KESTO_VERSION_MAJOR 1
#define KESTO_VERSION_MINOR 0

// printf-style argument checking for the library's formatting functions.
#define KESTO_PRINTF(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))
