// QelElementManager_cl: the per-class table of live objects. Every object of a managed class takes
// the first free slot of its class's table and keeps that index for its lifetime, so other tables
// can use the index directly. A slot is null while free; g_iElementCount is one more than the
// highest slot in use, and loops over 0 .. count - 1 must skip null slots.
// Change the table only through these operations: they keep a lower bound of the first free slot,
// so listing many objects in a row does not rescan the used slots each time.
#pragma once

#include <kesto/dynarray.hpp>
#include <kesto/vassert.hpp>

// ELEMTYPE is a pointer to the managed class, which derives from QelElementManager_cl<ELEMTYPE>.
template <class ELEMTYPE>
class QelElementManager_cl
{
public:
    static constexpr unsigned int kNotListed = 0xFFFFFFFFu;

    QelElementManager_cl() { elementTable.SetDefaultValue(nullptr); }
    // The index stays with the object, not with a copy of it.
    QelElementManager_cl(const QelElementManager_cl&) : QelElementManager_cl() {}
    QelElementManager_cl& operator=(const QelElementManager_cl&) { return *this; }

    // Lists the object in the first free slot.
    void ElementManagerAdd()
    {
        VASSERT_TEXT(m_iListIndex == kNotListed, "m_iListIndex==-1");
        if (m_iListIndex != kNotListed)
            return;
        unsigned int i = FirstFreeSlot();
        if (i >= g_iElementCount)
            g_iElementCount = i + 1;
        elementTable[i] = Self();
        m_iListIndex = i;
        g_iFirstFreeHint = i + 1;
    }

    // Clears the object's slot; trailing free slots leave the count.
    void ElementManagerRemove()
    {
        if (m_iListIndex != kNotListed && m_iListIndex < elementTable.GetSize() &&
            elementTable.Get(m_iListIndex) == Self())
        {
            elementTable[m_iListIndex] = nullptr;
            SlotFreed(m_iListIndex);
            ElementManagerAdjustSize(false);
            m_iListIndex = kNotListed;
            return;
        }
        VASSERT_TEXT(false, "m_iListIndex!=((unsigned int)0xFFFFFFFF) && "
                            "ElementManagerGet(m_iListIndex)==((ELEMTYPE)this)");
    }

    unsigned int GetNumber() const { return m_iListIndex; }
    bool IsListed() const { return m_iListIndex != kNotListed; }

    static ELEMTYPE ElementManagerGet(unsigned int i)
    {
        VASSERT_TEXT(i < elementTable.GetSize(), "index<elementTable.GetSize()");
        return elementTable.Get(i);
    }
    // Like ElementManagerGet without the assertion; the table grows when i is past its size.
    static ELEMTYPE ElementTableAt(unsigned int i) { return elementTable[i]; }
    static unsigned int ElementManagerGetSize() { return g_iElementCount; }

    static unsigned int ElementManagerGetUsedCount()
    {
        unsigned int used = 0;
        for (unsigned int i = 0; i < elementTable.GetSize(); ++i)
            if (elementTable.Get(i))
                ++used;
        return used;
    }

    // Drops trailing null slots from the count; with shrink set, reallocates the table to it.
    static void ElementManagerAdjustSize(bool shrink)
    {
        while (g_iElementCount > 0 && !elementTable.Get(g_iElementCount - 1))
            --g_iElementCount;
        if (shrink)
            elementTable.Resize(g_iElementCount);
    }

    // Puts an object into a given slot (entities, whose slot is their entity number).
    static void ElementManagerSetAt(unsigned int i, ELEMTYPE object)
    {
        elementTable[i] = object;
        if (!object)
            SlotFreed(i);
        if (i + 1 > g_iElementCount)
            g_iElementCount = i + 1;
        ElementManagerAdjustSize(false);
    }

    static void ElementManagerClearAt(unsigned int i)
    {
        elementTable[i] = nullptr;
        SlotFreed(i);
        ElementManagerAdjustSize(false);
    }

    // Deletes every listed object; their destructors clear their slots. Returns how many.
    static int ElementManagerDeleteAll()
    {
        int deleted = 0;
        for (unsigned int i = 0; i < elementTable.GetSize(); ++i)
        {
            ELEMTYPE object = elementTable.Get(i);
            if (!object)
                continue;
            ++deleted;
            delete object;
            VASSERT_TEXT(!elementTable.Get(i), "elementTable[i] == 0");
        }
        g_iElementCount = 0;
        g_iFirstFreeHint = 0;
        return deleted;
    }

    // For reference-counted classes: deletes every listed object that nobody references.
    static int ElementManagerDeleteAllUnRef(bool shrink)
    {
        int deleted = 0;
        for (unsigned int i = 0; i < elementTable.GetSize(); ++i)
        {
            ELEMTYPE object = elementTable.Get(i);
            if (!object || object->GetRefCount() >= 1)
                continue;
            object->AddRef();
            object->Release(); // deletes it; its destructor clears the slot
            ++deleted;
            VASSERT_TEXT(!elementTable.Get(i), "elementTable[i] == 0");
        }
        ElementManagerAdjustSize(shrink);
        return deleted;
    }

    // One table per class, defined below for a class of any module (a host's, a plug-in's). Each
    // of the engine's own classes declares an explicit specialisation beside the class instead,
    // defined once with the library's other static objects: built and destroyed in their fixed
    // order, and by no unit that merely uses the table.
    static DynArray_cl<ELEMTYPE> elementTable;
    inline static constinit unsigned int g_iElementCount = 0;
    // No slot below this one is free.
    inline static constinit unsigned int g_iFirstFreeHint = 0;

protected:
    ~QelElementManager_cl() = default;

    unsigned int m_iListIndex = kNotListed;

private:
    ELEMTYPE Self() { return static_cast<ELEMTYPE>(this); }

    // The first null slot, or the table size when every slot is used.
    static unsigned int FirstFreeSlot()
    {
        unsigned int size = elementTable.GetSize();
        unsigned int i = g_iFirstFreeHint <= size ? g_iFirstFreeHint : 0;
        while (i < size && elementTable.Get(i))
            ++i;
        return i;
    }
    static void SlotFreed(unsigned int i)
    {
        if (i < g_iFirstFreeHint)
            g_iFirstFreeHint = i;
    }
};

// Constant-initialised: the table exists before any initialiser runs.
template <class ELEMTYPE>
constinit DynArray_cl<ELEMTYPE> QelElementManager_cl<ELEMTYPE>::elementTable{};
