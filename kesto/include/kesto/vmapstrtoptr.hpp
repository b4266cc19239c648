// VMapStrToPtr: a hash map from text keys to pointers. Keys are copied and compared exactly; the
// map never owns its values.
#pragma once

#include "kestomemory.hpp"

using VPOSITION = void*;

class VMapStrToPtr
{
public:
    // blockSize is accepted for compatibility; entries are allocated one by one.
    explicit VMapStrToPtr(int blockSize = 10);
    ~VMapStrToPtr();
    VMapStrToPtr(const VMapStrToPtr&) = delete;
    VMapStrToPtr& operator=(const VMapStrToPtr&) = delete;

    // Sets the number of hash buckets (clamped to 1..65536). Applies only while the map is empty.
    void InitHashTable(unsigned int size);

    // Stores value under key, replacing an entry of that key.
    void SetAt(const char* key, void* value);
    bool Lookup(const char* key, void*& value) const;
    bool RemoveKey(const char* key);
    void RemoveAll();
    int GetCount() const { return m_iCount; }
    bool IsEmpty() const { return m_iCount == 0; }

    // Iteration in no particular order: start, then GetNextAssoc until the position is null.
    VPOSITION GetStartPosition() const;
    void GetNextAssoc(VPOSITION& position, const char*& key, void*& value) const;

private:
    struct Assoc
    {
        Assoc* m_pNext;
        unsigned int m_iHash;
        void* m_pValue;
        char* m_pKey;
    };

    static unsigned int HashKey(const char* key);
    Assoc* Find(const char* key, unsigned int hash) const;
    bool EnsureBuckets();

    Assoc** m_pBuckets = nullptr;
    unsigned int m_iBucketCount = 17;
    int m_iCount = 0;
};
