// VPList: an ordered list of pointer-sized entries. Entries can be flagged for removal: a flagged
// entry stays readable, Find skips it, and RemoveFlagged compacts the list in order.
#pragma once

#include "kestobase.hpp"

class VPList
{
public:
    explicit VPList(int initialCapacity = 16);
    VPList(const VPList& other);
    VPList& operator=(const VPList& other);
    ~VPList();

    // Appends and returns the new entry's index.
    int Append(void* entry);
    int GetLength() const { return m_iLength; }
    void* operator[](int index) const { return Get(index); }
    void* Get(int index) const { return index >= 0 && index < m_iLength ? m_ppEntries[index] : nullptr; }
    void Set(int index, void* entry);

    // Index of the first unflagged entry equal to `entry`, or -1.
    int Find(const void* entry) const;
    // Removes entry `index`; later entries move down and keep their order.
    void RemoveAt(int index);

    void FlagForRemovalAt(int index);
    bool IsFlaggedForRemoval(int index) const
    {
        return index >= 0 && index < m_iLength && m_pFlags[index] != 0;
    }
    void RemoveFlagged();

    void Reset();
    // Sorts with a comparison of two entries returning -1, 0 or 1 (stability is not promised).
    void Sort(int (*compare)(const void* entryA, const void* entryB));

private:
    void Reserve(int capacity);

    void** m_ppEntries = nullptr;
    uint8_t* m_pFlags = nullptr;
    int m_iLength = 0;
    int m_iCapacity = 0;
};
