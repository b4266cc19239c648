// Reference counting. The count starts at 0; the object deletes itself when Release brings it to 0.
#pragma once

#include "kestomemory.hpp"
#include "vassert.hpp"

class VRefCounter : public KestoObject
{
public:
    VRefCounter() = default;
    VRefCounter(const VRefCounter&) : m_iRefCount(0) {}
    VRefCounter& operator=(const VRefCounter&) { return *this; }
    ~VRefCounter() override = default;

    void AddRef() { ++m_iRefCount; }
    void Release()
    {
        VASSERT_TEXT(m_iRefCount > 0, "m_iRefCount>0");
        if (m_iRefCount <= 0)
            return;
        if (--m_iRefCount == 0)
            delete this;
    }
    int GetRefCount() const { return m_iRefCount; }

protected:
    int m_iRefCount = 0;
};

// Holder of a reference for the library's own records. Adds the new reference before releasing the
// old one, so assigning the held object again is safe.
template <class T>
class VSmartPtr
{
public:
    VSmartPtr() = default;
    VSmartPtr(T* object) { Set(object); }
    VSmartPtr(const VSmartPtr& other) { Set(other.m_pPtr); }
    ~VSmartPtr()
    {
        if (m_pPtr)
            m_pPtr->Release();
    }
    VSmartPtr& operator=(const VSmartPtr& other)
    {
        Set(other.m_pPtr);
        return *this;
    }
    VSmartPtr& operator=(T* object)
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

// A reference-counted target that names one object. The object holds the target and clears it when
// it goes; holders keep their own references, so the target outlives the object and then names none.
template <class T>
class VWeakRefTarget : public VRefCounter
{
public:
    explicit VWeakRefTarget(T* target = nullptr) : m_pTarget(target) {}

    T* Get() const { return m_pTarget; }
    void SetTarget(T* target) { m_pTarget = target; }

private:
    T* m_pTarget;
};
