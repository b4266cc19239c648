// QelSystem_cl (Quelta::System): processor information and an allocator that stops the engine when
// memory runs out.
#pragma once

#include <cstdint>

struct CPUfeatures_t
{
    uint8_t bHasISSE;  // SSE: selects the SSE paths of the fast square root and vector length
    uint8_t bHas3DNow; // 3DNow! (never on x86-64)
    uint8_t bHasMMX;
    uint8_t bHasFPU;
    int32_t iFamily; // processor family number
};

class QelSystem_cl
{
public:
    // The engine's one record, filled by the core's processor detection at start.
    const CPUfeatures_t* GetCPUInfo() const;
    // Null for size 0; a failed allocation is a fatal error.
    void* Malloc(unsigned int size);
    // Ignores null.
    void Free(void* block);

    // Used by the core's processor detection.
    static CPUfeatures_t& GetWritableCPUInfo();
};
