// A small growable stack of values (pointers, positions) for the physics module: capacity 10
// at first, doubled when full, kept between uses so that a frame's steady state allocates nothing.
#pragma once

#include <kesto/kestomemory.hpp>

#include <new>

template <class T>
class QelPhysicsStack_t
{
public:
    QelPhysicsStack_t() = default;
    ~QelPhysicsStack_t() { delete[] m_pData; }
    QelPhysicsStack_t(const QelPhysicsStack_t&) = delete;
    QelPhysicsStack_t& operator=(const QelPhysicsStack_t&) = delete;

    // False when the storage could not grow (the value is dropped).
    bool Push(const T& value)
    {
        if (m_iCount == m_iCapacity && !Grow())
            return false;
        m_pData[m_iCount++] = value;
        return true;
    }
    // The top value, removed; a value-initialised T (null) when empty.
    T Pop() { return m_iCount > 0 ? m_pData[--m_iCount] : T{}; }
    bool Contains(const T& value) const
    {
        for (int i = 0; i < m_iCount; ++i)
            if (m_pData[i] == value)
                return true;
        return false;
    }
    // Removes the first entry equal to the value; the later ones move down. False when absent.
    bool Remove(const T& value)
    {
        for (int i = 0; i < m_iCount; ++i)
            if (m_pData[i] == value)
            {
                for (int k = i + 1; k < m_iCount; ++k)
                    m_pData[k - 1] = m_pData[k];
                --m_iCount;
                return true;
            }
        return false;
    }
    bool IsEmpty() const { return m_iCount == 0; }
    int GetCount() const { return m_iCount; }
    const T& operator[](int i) const { return m_pData[i]; }
    void Clear() { m_iCount = 0; }

private:
    bool Grow()
    {
        const int capacity = m_iCapacity == 0 ? 10 : 2 * m_iCapacity;
        T* data = new (std::nothrow) T[capacity];
        if (!data)
            return false;
        for (int i = 0; i < m_iCount; ++i)
            data[i] = m_pData[i];
        delete[] m_pData;
        m_pData = data;
        m_iCapacity = capacity;
        return true;
    }

    int m_iCount = 0;
    int m_iCapacity = 0;
    T* m_pData = nullptr;
};
