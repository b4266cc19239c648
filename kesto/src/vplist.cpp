/*
 * A growing array of untyped pointers, with a parallel array holding one removal flag per entry.
 * The list does not own what the pointers refer to, so removing entries or destroying the list
 * deletes none of it. Removal can take two steps, flagging and then RemoveFlagged, which keeps the
 * indices steady while a caller walks the list. Whatever moves an entry must move its flag too.
 */
#include <kesto/vplist.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>

VPList::VPList(int initialCapacity)
{
    Reserve(initialCapacity > 0 ? initialCapacity : 1);
}

VPList::VPList(const VPList& other)
{
    *this = other;
}

// Copies the pointers and their flags, not the objects behind them.
VPList& VPList::operator=(const VPList& other)
{
    if (this == &other)
        return *this;
    m_iLength = 0;
    Reserve(other.m_iLength > 0 ? other.m_iLength : 1);
    if (other.m_iLength)
    {
        std::memcpy(m_ppEntries, other.m_ppEntries, sizeof(void*) * size_t(other.m_iLength));
        std::memcpy(m_pFlags, other.m_pFlags, size_t(other.m_iLength));
    }
    m_iLength = other.m_iLength;
    return *this;
}

VPList::~VPList()
{
    std::free(m_ppEntries);
    std::free(m_pFlags);
}

// Only grows. m_iCapacity rises once both arrays have the new size; if the second realloc fails,
// the old capacity still holds for both.
void VPList::Reserve(int capacity)
{
    if (capacity <= m_iCapacity)
        return;
    void** entries = static_cast<void**>(std::realloc(m_ppEntries, sizeof(void*) * size_t(capacity)));
    if (!entries)
        return;
    m_ppEntries = entries;
    uint8_t* flags = static_cast<uint8_t*>(std::realloc(m_pFlags, size_t(capacity)));
    if (!flags)
        return;
    m_pFlags = flags;
    m_iCapacity = capacity;
}

// Returns the new entry's index, or -1 if no room could be made. A full list of 4 grows to 8, so
// most calls need no allocation.
int VPList::Append(void* entry)
{
    if (m_iLength == m_iCapacity)
        Reserve(m_iCapacity * 2);
    if (m_iLength == m_iCapacity)
        return -1;
    m_ppEntries[m_iLength] = entry;
    // The slot may still carry the flag of an entry that was removed earlier.
    m_pFlags[m_iLength] = 0;
    return m_iLength++;
}

void VPList::Set(int index, void* entry)
{
    if (index >= 0 && index < m_iLength)
        m_ppEntries[index] = entry;
}

// Returns the first match. Flagged entries count as gone, although they keep their index until
// RemoveFlagged.
int VPList::Find(const void* entry) const
{
    for (int i = 0; i < m_iLength; ++i)
        if (m_ppEntries[i] == entry && !m_pFlags[i])
            return i;
    return -1;
}

void VPList::RemoveAt(int index)
{
    if (index < 0 || index >= m_iLength)
        return;
    // The number of entries behind the removed one: removing index 1 of 5 moves 3 down.
    size_t tail = size_t(m_iLength - index - 1);
    std::memmove(m_ppEntries + index, m_ppEntries + index + 1, sizeof(void*) * tail);
    std::memmove(m_pFlags + index, m_pFlags + index + 1, tail);
    --m_iLength;
}

void VPList::FlagForRemovalAt(int index)
{
    if (index >= 0 && index < m_iLength)
        m_pFlags[index] = 1;
}

// Closes the gaps in one pass and keeps the order. kept does not overtake i, so no entry is
// overwritten before it is read: of A, B, C with B flagged, C moves to index 1 and the length
// becomes 2.
void VPList::RemoveFlagged()
{
    int kept = 0;
    for (int i = 0; i < m_iLength; ++i)
    {
        if (m_pFlags[i])
            continue;
        m_ppEntries[kept] = m_ppEntries[i];
        m_pFlags[kept] = 0;
        ++kept;
    }
    m_iLength = kept;
}

// Keeps the arrays for reuse. A caller that owns the entries must delete them before this call.
void VPList::Reset()
{
    m_iLength = 0;
}

// compare receives the entries themselves and not pointers to them, as qsort would pass; a
// negative result puts the first one ahead. Equal entries keep their order. If the working copy
// cannot be allocated, the list stays unsorted.
void VPList::Sort(int (*compare)(const void* entryA, const void* entryB))
{
    if (!compare || m_iLength < 2)
        return;
    // Flags travel with their entries. A merge sort stays in bounds even for an inconsistent comparison.
    struct Item
    {
        void* entry;
        uint8_t flag;
    };
    Item* items = static_cast<Item*>(std::malloc(sizeof(Item) * size_t(m_iLength)));
    if (!items)
        return;
    for (int i = 0; i < m_iLength; ++i)
        items[i] = {m_ppEntries[i], m_pFlags[i]};
    std::stable_sort(items, items + m_iLength,
                     [compare](const Item& a, const Item& b) { return compare(a.entry, b.entry) < 0; });
    for (int i = 0; i < m_iLength; ++i)
    {
        m_ppEntries[i] = items[i].entry;
        m_pFlags[i] = items[i].flag;
    }
    std::free(items);
}
