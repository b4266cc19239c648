// Reference-counting handles. Set adds the new reference before releasing the old one, so assigning
// the object a handle already holds is safe: the count never reaches zero in between.
#pragma once

#include <kesto/vresource.hpp>

// MANAGED selects the release: VManagedResource::Release for resources owned by a resource manager,
// VRefCounter::Release otherwise.
template <class T, bool MANAGED>
class QelCountedHandle_cl
{
public:
    QelCountedHandle_cl() = default;
    QelCountedHandle_cl(T* object) { Set(object); }
    QelCountedHandle_cl(const QelCountedHandle_cl& other) { Set(other.Get()); }
    ~QelCountedHandle_cl()
    {
        if (m_pPtr)
            ReleaseObject(m_pPtr);
    }

    QelCountedHandle_cl& operator=(const QelCountedHandle_cl& other)
    {
        Set(other.Get());
        return *this;
    }
    QelCountedHandle_cl& operator=(T* object)
    {
        Set(object);
        return *this;
    }

    void Set(T* object)
    {
        if (object)
            object->AddRef();
        T* old = m_pPtr;
        m_pPtr = object;
        if (old)
            ReleaseObject(old);
    }

    T* Get() const { return m_pPtr; }
    T* operator->() const { return m_pPtr; }
    operator T*() const { return m_pPtr; }

private:
    static void ReleaseObject(T* object)
    {
        if constexpr (MANAGED)
            static_cast<VManagedResource*>(object)->Release();
        else
            object->Release();
    }

    T* m_pPtr = nullptr;
};

// Holds an object derived from VRefCounter.
template <class T>
using RefCountedPtr = QelCountedHandle_cl<T, false>;

// Holds a resource owned by a resource manager (a VManagedResource): its release goes through
// VManagedResource::Release.
template <class T>
using ManagedResourcePtr = QelCountedHandle_cl<T, true>;
