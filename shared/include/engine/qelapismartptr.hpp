// Reference-counting handles. Set adds the new reference before releasing the old one, so assigning
// the object a handle already holds is safe: the count never reaches zero in between.
#pragma once

template <class T>
class QelCountedHandle_cl
{
public:
    QelCountedHandle_cl() = default;
    QelCountedHandle_cl(T* object) { Set(object); }
    QelCountedHandle_cl(const QelCountedHandle_cl& other) { Set(other.Get()); }
    ~QelCountedHandle_cl()
    {
        if (m_pPtr)
            m_pPtr->Release();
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
            old->Release();
    }

    T* Get() const { return m_pPtr; }
    T* operator->() const { return m_pPtr; }
    operator T*() const { return m_pPtr; }

private:
    T* m_pPtr = nullptr;
};

// Holds an object derived from VRefCounter.
template <class T>
using RefCountedPtr = QelCountedHandle_cl<T>;

// Holds a resource owned by a resource manager (VManagedResource): its Release gives the reference
// back to the manager's bookkeeping.
template <class T>
using ManagedResourcePtr = QelCountedHandle_cl<T>;
