// DynArray_cl: a growable array with a stored default value. New slots receive the default value,
// which also marks a free slot; indexing past the end grows the array (at least 16 slots, doubling).
// There is no separate count of used elements: the size is the allocated size.
#pragma once

#include "kestomemory.hpp"
#include "vassert.hpp"

#include <new>
#include <type_traits>
#include <utility>

template <class T>
class DynArray_cl
{
public:
    // Size 0, no storage. Constant-initialised, so static tables exist before any initialiser runs.
    constexpr DynArray_cl() = default;

    DynArray_cl(unsigned int size, const T& defaultValue)
    {
        Resize(size);
        Fill(defaultValue);
    }

    DynArray_cl(const DynArray_cl& other) : m_defaultValue(other.m_defaultValue)
    {
        Resize(other.m_iSize);
        for (unsigned int i = 0; i < m_iSize; ++i)
            m_pData[i] = other.m_pData[i];
    }

    DynArray_cl& operator=(const DynArray_cl& other)
    {
        if (this == &other)
            return *this;
        Reset();
        m_defaultValue = other.m_defaultValue;
        Resize(other.m_iSize);
        for (unsigned int i = 0; i < m_iSize; ++i)
            m_pData[i] = other.m_pData[i];
        return *this;
    }

    virtual ~DynArray_cl() { Reset(); }

    // Every element and the stored default value become `value`.
    void Fill(const T& value)
    {
        m_defaultValue = value;
        for (unsigned int i = 0; i < m_iSize; ++i)
            m_pData[i] = value;
    }

    void SetDefaultValue(const T& value) { m_defaultValue = value; }
    const T& GetDefaultValue() const { return m_defaultValue; }

    // Element i; an index at or past the end first grows the array.
    T& operator[](unsigned int i)
    {
        if (i >= m_iSize)
            Grow(i);
        return m_pData[i];
    }

    // Read access without growth; past the end it gives the default value.
    const T& Get(unsigned int i) const { return i < m_iSize ? m_pData[i] : m_defaultValue; }

    // Reallocates to exactly n elements; kept elements are copied, new ones get the default value.
    void Resize(unsigned int n)
    {
        if (n == m_iSize)
            return;
        T* newData = nullptr;
        if (n > 0)
        {
            newData = static_cast<T*>(KestoAlloc_dbg(sizeof(T) * size_t(n), __FILE__, __LINE__));
            if (!newData)
                return; // allocation failure leaves the array as it was
            for (unsigned int i = 0; i < n; ++i)
                new (&newData[i]) T(m_defaultValue);
        }
        unsigned int keep = n < m_iSize ? n : m_iSize;
        for (unsigned int i = 0; i < keep; ++i)
            newData[i] = m_pData[i];
        DestroyData();
        m_pData = newData;
        m_iSize = n;
    }

    // Frees the storage; size 0.
    void Reset()
    {
        DestroyData();
        m_pData = nullptr;
        m_iSize = 0;
    }

    unsigned int GetSize() const { return m_iSize; }
    T* GetDataPtr() { return m_pData; }
    const T* GetDataPtr() const { return m_pData; }

    // The first index whose element equals the default value; the size when there is none.
    unsigned int FindFreeIndex() const
    {
        for (unsigned int i = 0; i < m_iSize; ++i)
            if (m_pData[i] == m_defaultValue)
                return i;
        return m_iSize;
    }

private:
    // Growth rule: at least 16, doubled until index fits. Running out of memory here ends the
    // process: the caller holds a reference into the array and has no way to see a failure.
    void Grow(unsigned int index)
    {
        uint64_t n = m_iSize < 16 ? 16 : m_iSize;
        while (n < uint64_t(index) + 1)
            n *= 2;
        if (n > 0xFFFFFFFFu)
            n = uint64_t(index) + 1;
        Resize(static_cast<unsigned int>(n));
        if (index >= m_iSize)
            KestoOutOfMemory(sizeof(T) * size_t(n), __FILE__, __LINE__);
    }

    void DestroyData()
    {
        if (!m_pData)
            return;
        if constexpr (!std::is_trivially_destructible_v<T>)
            for (unsigned int i = 0; i < m_iSize; ++i)
                m_pData[i].~T();
        KestoDealloc_dbg(m_pData);
    }

    unsigned int m_iSize = 0;
    T* m_pData = nullptr;
    T m_defaultValue{};
};
