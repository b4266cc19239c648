/*
 * Maps strings to untyped pointers with a hash table whose buckets are linked chains. An entry
 * holds its own copy of the key, while values are stored as given and not freed by the map. The
 * bucket array is allocated at the first insertion, so its size can still be chosen before that.
 * Each entry also keeps its full hash, which shortens searches and tells the iteration which
 * bucket to continue from. Iteration follows the buckets and not the order of insertion.
 */
#include <kesto/vmapstrtoptr.hpp>

#include <cstring>

VMapStrToPtr::VMapStrToPtr(int blockSize)
{
    (void)blockSize;
}

VMapStrToPtr::~VMapStrToPtr()
{
    RemoveAll();
}

// This is 32-bit FNV-1a, which relies on unsigned overflow wrapping round. Reading the bytes as
// unsigned keeps the hash independent of whether char is signed.
unsigned int VMapStrToPtr::HashKey(const char* key)
{
    unsigned int hash = 2166136261u;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(key); *p; ++p)
        hash = (hash ^ *p) * 16777619u;
    return hash;
}

// Has an effect only while the map is empty, because stored entries are not moved to new buckets.
// The size is held to 1 to 65536: 0 would make the later modulo divide by zero.
void VMapStrToPtr::InitHashTable(unsigned int size)
{
    if (m_iCount > 0)
        return;
    if (size < 1)
        size = 1;
    if (size > 65536)
        size = 65536;
    KestoDealloc_dbg(m_pBuckets);
    m_pBuckets = nullptr;
    m_iBucketCount = size;
}

bool VMapStrToPtr::EnsureBuckets()
{
    if (m_pBuckets)
        return true;
    size_t bytes = sizeof(Assoc*) * m_iBucketCount;
    m_pBuckets = static_cast<Assoc**>(KestoAlloc_dbg(bytes, __FILE__, __LINE__));
    if (!m_pBuckets)
        return false;
    // A null head marks an empty chain, so the array must be zeroed before Find or SetAt follows
    // it.
    std::memset(m_pBuckets, 0, bytes);
    return true;
}

// Comparing the stored hash first means that strcmp runs only for keys with the same hash.
VMapStrToPtr::Assoc* VMapStrToPtr::Find(const char* key, unsigned int hash) const
{
    if (!m_pBuckets)
        return nullptr;
    for (Assoc* assoc = m_pBuckets[hash % m_iBucketCount]; assoc; assoc = assoc->m_pNext)
        if (assoc->m_iHash == hash && std::strcmp(assoc->m_pKey, key) == 0)
            return assoc;
    return nullptr;
}

// A null key is stored as the empty string. For a key already present only the value changes, so
// the entry and its key text stay where they are.
void VMapStrToPtr::SetAt(const char* key, void* value)
{
    if (!key)
        key = "";
    unsigned int hash = HashKey(key);
    if (Assoc* existing = Find(key, hash))
    {
        existing->m_pValue = value;
        return;
    }
    if (!EnsureBuckets())
        KestoOutOfMemory(sizeof(Assoc*) * m_iBucketCount, __FILE__, __LINE__);
    size_t keyLength = std::strlen(key);
    Assoc* assoc = static_cast<Assoc*>(KestoAlloc_dbg(sizeof(Assoc) + keyLength + 1, __FILE__, __LINE__));
    if (!assoc)
        KestoOutOfMemory(sizeof(Assoc) + keyLength + 1, __FILE__, __LINE__);
    // The key's text lies in the same block, directly behind the entry. One deallocation frees
    // both, and a key pointer from GetNextAssoc ends with its entry.
    assoc->m_pKey = reinterpret_cast<char*>(assoc + 1);
    std::memcpy(assoc->m_pKey, key, keyLength + 1);
    assoc->m_iHash = hash;
    assoc->m_pValue = value;
    Assoc*& head = m_pBuckets[hash % m_iBucketCount];
    assoc->m_pNext = head;
    head = assoc;
    ++m_iCount;
}

// On a miss, which includes a null key, value keeps what the caller had in it.
bool VMapStrToPtr::Lookup(const char* key, void*& value) const
{
    Assoc* assoc = key ? Find(key, HashKey(key)) : nullptr;
    if (!assoc)
        return false;
    value = assoc->m_pValue;
    return true;
}

bool VMapStrToPtr::RemoveKey(const char* key)
{
    if (!key || !m_pBuckets)
        return false;
    unsigned int hash = HashKey(key);
    // link is the address of the pointer that leads to the entry, be it the bucket's head or a
    // predecessor's m_pNext. Unlinking the first entry therefore needs no special case.
    for (Assoc** link = &m_pBuckets[hash % m_iBucketCount]; *link; link = &(*link)->m_pNext)
    {
        Assoc* assoc = *link;
        if (assoc->m_iHash == hash && std::strcmp(assoc->m_pKey, key) == 0)
        {
            *link = assoc->m_pNext;
            KestoDealloc_dbg(assoc);
            --m_iCount;
            return true;
        }
    }
    return false;
}

// Frees the buckets too but keeps m_iBucketCount, so the map can be filled again at the same size.
void VMapStrToPtr::RemoveAll()
{
    if (m_pBuckets)
    {
        for (unsigned int i = 0; i < m_iBucketCount; ++i)
        {
            Assoc* assoc = m_pBuckets[i];
            while (assoc)
            {
                // Must be read before the entry that holds it is freed.
                Assoc* next = assoc->m_pNext;
                KestoDealloc_dbg(assoc);
                assoc = next;
            }
        }
        KestoDealloc_dbg(m_pBuckets);
        m_pBuckets = nullptr;
    }
    m_iCount = 0;
}

VPOSITION VMapStrToPtr::GetStartPosition() const
{
    if (!m_pBuckets || m_iCount == 0)
        return nullptr;
    for (unsigned int i = 0; i < m_iBucketCount; ++i)
        if (m_pBuckets[i])
            return m_pBuckets[i];
    return nullptr;
}

// Returns the entry at position and moves position on to the rest of the chain, then to the next
// filled bucket, and to null after the last. The successor is found before returning, so the
// caller may remove the returned key, but not the one that follows.
void VMapStrToPtr::GetNextAssoc(VPOSITION& position, const char*& key, void*& value) const
{
    Assoc* assoc = static_cast<Assoc*>(position);
    if (!assoc)
    {
        key = nullptr;
        value = nullptr;
        return;
    }
    key = assoc->m_pKey;
    value = assoc->m_pValue;
    Assoc* next = assoc->m_pNext;
    if (!next)
    {
        for (unsigned int i = assoc->m_iHash % m_iBucketCount + 1; i < m_iBucketCount && !next; ++i)
            next = m_pBuckets[i];
    }
    position = next;
}
