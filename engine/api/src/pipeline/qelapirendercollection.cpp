// Serves the frame's render step: render collections.
#include <engine/qelapirendercollection.hpp>

#include <cstring>

namespace
{
// A new block of `newSize` entries: the `oldSize` old ones, then zeros.
uintptr_t* GrownCopy(const uintptr_t* entries, int oldSize, int newSize)
{
    const size_t bytes = sizeof(uintptr_t) * size_t(newSize);
    auto* grown = static_cast<uintptr_t*>(KestoAlloc_dbg(bytes, __FILE__, __LINE__));
    if (!grown)
        KestoOutOfMemory(bytes, __FILE__, __LINE__);
    if (oldSize > 0)
        std::memcpy(grown, entries, sizeof(uintptr_t) * size_t(oldSize));
    std::memset(grown + oldSize, 0, sizeof(uintptr_t) * size_t(newSize - oldSize));
    return grown;
}
} // namespace

QelRenderCollection_cl::QelRenderCollection_cl(int initialSize, int granularity)
{
    SetGranularity(granularity);
    if (initialSize > 0)
    {
        m_pEntries = GrownCopy(nullptr, 0, initialSize);
        m_iSize = initialSize;
    }
}

QelRenderCollection_cl::~QelRenderCollection_cl()
{
    KestoDealloc_dbg(m_pEntries);
}

void QelRenderCollection_cl::AppendEntry(uintptr_t value)
{
    VASSERT_TEXT(value, "iValue");
    if (!value)
        return;
    if (m_iNumEntries >= m_iSize)
    {
        const int newSize = m_iSize + m_iGranularity;
        uintptr_t* entries = GrownCopy(m_pEntries, m_iSize, newSize);
        KestoDealloc_dbg(m_pEntries);
        m_pEntries = entries;
        m_iSize = newSize;
    }
    m_pEntries[m_iNumEntries++] = value;
}
