// Run-time class records, the typed-object root and the type manager.
//
// A class record (VType) is a static aggregate that the class fills with its name, create function,
// size, a flag word, its base record and its module. V_REGISTER_CLASS collects a record into its
// module's list at load time; the records become visible to archives once the module is registered
// with a type manager.
#pragma once

#include "kestomemory.hpp"

class VArchive;
class VTypedObject;
struct VModule;
struct VType;
class VActionType;

using VCreateObjectFn = VTypedObject* (*)();

struct VType
{
    const char* m_lpszClassName;
    VCreateObjectFn m_pfnCreateObject; // null for classes that cannot be created
    int m_nObjectSize;
    unsigned int m_wFlags; // stored, not interpreted by the library
    VType* m_pBaseClass;
    VModule* m_pModule;
    // Library words, 0 at static initialisation.
    VType* m_pNextClass; // next record of the same module
    int m_iRegistered;   // collected into its module's list
    intptr_t m_reserved[2];

    // True when this record is `base` or derives from it.
    bool IsDerivedFrom(const VType* base) const;
    VTypedObject* CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }
};

// A library module (the engine has one): the records and console commands it brings.
struct VModule
{
    unsigned int m_iVersion;
    const char* m_szName;
    const char* m_szVendor;
    const char* m_szDescription;
    // Library words, 0 at static initialisation.
    VType* m_pFirstType;
    VType* m_pLastType;
    VActionType* m_pFirstAction;
    VActionType* m_pLastAction;
};

// Collects a class record into its module's list once, at static initialisation, and takes it out
// again when destroyed (a plug-in's records go away with the plug-in).
class VClassRegistration
{
public:
    explicit VClassRegistration(VType* record);
    ~VClassRegistration();
    VClassRegistration(const VClassRegistration&) = delete;
    VClassRegistration& operator=(const VClassRegistration&) = delete;

private:
    VType* m_pRecord = nullptr; // the record this object collected, if any
};

#define V_REGISTER_CLASS_CONCAT2(a, b) a##b
#define V_REGISTER_CLASS_CONCAT(a, b) V_REGISTER_CLASS_CONCAT2(a, b)
// V_REGISTER_CLASS(ClassName) registers ClassName::classClassName.
#define V_REGISTER_CLASS(ClassName)                                                                          \
    static VClassRegistration V_REGISTER_CLASS_CONCAT(g_classRegistration_,                                  \
                                                      ClassName)(&ClassName::class##ClassName)

// Root of serialisable objects.
class VTypedObject : public KestoObject
{
public:
    VTypedObject() = default;
    ~VTypedObject() override = default;

    virtual VType* GetTypeId() const { return &classVTypedObject; }
    virtual void Serialize(VArchive& archive) { (void)archive; }
    virtual void AssertValid() {}
    virtual void Initialize() {}

    bool IsOfType(const VType* type) const { return GetTypeId()->IsDerivedFrom(type); }
    static VType* GetClassTypeId() { return &classVTypedObject; }

    static VType classVTypedObject;
};

// The modules a manager has registered, in registration order. Every live list is known, so a module
// can be taken out of all of them when it goes away.
class VModuleList
{
public:
    VModuleList();
    ~VModuleList();
    VModuleList(const VModuleList&) = delete;
    VModuleList& operator=(const VModuleList&) = delete;

    // Adding a module twice or removing one that is not listed asserts and does nothing.
    bool Add(VModule* module);
    bool Remove(VModule* module);
    bool Contains(const VModule* module) const;
    int GetCount() const { return m_iCount; }
    VModule* Get(int index) const { return m_ppModules[index]; }

    static void RemoveFromAll(VModule* module);

private:
    VModule** m_ppModules = nullptr;
    int m_iCount = 0;
    int m_iCapacity = 0;
    VModuleList* m_pNextList = nullptr;
};

// Finds class records by name for archives. Lookup covers the library's own records and those of
// registered modules; names compare exactly; the first registered record of a name wins.
class VTypeManager
{
public:
    VTypeManager() = default;
    VTypeManager(const VTypeManager&) = delete;
    VTypeManager& operator=(const VTypeManager&) = delete;

    // Registering twice or unregistering a module that is not registered asserts and does nothing.
    bool RegisterModule(VModule* module);
    bool UnregisterModule(VModule* module);
    bool IsModuleRegistered(const VModule* module) const { return m_Modules.Contains(module); }
    int GetModuleCount() const { return m_Modules.GetCount(); }

    VType* FindType(const char* className) const;

private:
    VModuleList m_Modules;
};

// Takes its module out of every manager that still lists it when it is destroyed.
class VModuleCleanup
{
public:
    explicit VModuleCleanup(VModule* module) : m_pModule(module) {}
    ~VModuleCleanup();

private:
    VModule* m_pModule;
};
