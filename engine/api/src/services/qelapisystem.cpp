// Serves the engine's start: processor information and the checked allocator.
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapisystem.hpp>

#include <kesto/kestomemory.hpp>

namespace
{
// Keeps one process-wide processor-information record, handed out read-only or writable, and wraps
// the Kesto debug heap so that a failed allocation is reported as a fatal error.
CPUfeatures_t g_CPUFeatures = {};
} // namespace

const CPUfeatures_t* QelSystem_cl::GetCPUInfo() const
{
    return &g_CPUFeatures;
}

CPUfeatures_t& QelSystem_cl::GetWritableCPUInfo()
{
    return g_CPUFeatures;
}

void* QelSystem_cl::Malloc(unsigned int size)
{
    // A zero size gives null without the out-of-memory report, and Free accepts that null.
    if (size == 0)
        return nullptr;
    void* block = KestoAlloc_dbg(size, __FILE__, __LINE__);
    if (!block)
        Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "System_cl::Malloc", int(size));
    return block;
}

void QelSystem_cl::Free(void* block)
{
    if (block)
        KestoDealloc_dbg(block);
}
