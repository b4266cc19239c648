/*
 * Stores non-zero values in an array that grows in fixed steps, with the slots past the last entry
 * kept at zero.
 */
#include <engine/qelapirendercollection.hpp>

#include <cstring>

QelRenderCollection_cl::QelRenderCollection_cl(int initialSize, int granularity)
{
    // Set first, because AppendEntry adds this many slots whenever the array is full.
    SetGranularity(granularity);
    if (initialSize > 0)
    {
        m_pEntries = static_cast<uintptr_t*>(
            KestoAlloc_dbg(sizeof(uintptr_t) * size_t(initialSize), __FILE__, __LINE__));
        if (!m_pEntries)
            KestoOutOfMemory(sizeof(uintptr_t) * size_t(initialSize), __FILE__, __LINE__);
        std::memset(m_pEntries, 0, sizeof(uintptr_t) * size_t(initialSize));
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
    // Unused slots hold zero, so a stored zero could not be told from one.
    if (!value)
        return;
    if (m_iNumEntries >= m_iSize)
    {
        // With 8 slots and a granularity of 4, the ninth entry moves the array to 12 slots.
        int newSize = m_iSize + m_iGranularity;
        auto* entries =
            static_cast<uintptr_t*>(KestoAlloc_dbg(sizeof(uintptr_t) * size_t(newSize), __FILE__, __LINE__));
        if (!entries)
            KestoOutOfMemory(sizeof(uintptr_t) * size_t(newSize), __FILE__, __LINE__);
        // An array created with size 0 has nothing to copy.
        if (m_iSize)
            std::memcpy(entries, m_pEntries, sizeof(uintptr_t) * size_t(m_iSize));
        std::memset(entries + m_iSize, 0, sizeof(uintptr_t) * size_t(m_iGranularity));
        KestoDealloc_dbg(m_pEntries);
        m_pEntries = entries;
        m_iSize = newSize;
    }
    m_pEntries[m_iNumEntries++] = value;
}
