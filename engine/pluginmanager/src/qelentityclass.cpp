// Serves the library's load and entity creation: the entity-class registry.
// The entity-class registry, the class descriptors and their registration objects.
#include <engine/qelapientityclass.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapipluginmanager.hpp>
#include <engine/qelapiquelta.hpp>

#include <services/qelcoreloadmessages.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vassert.hpp>
#include <kesto/vstring.hpp>

#include "qelnamecompare.hpp"

#include <cstring>
#include <new>

namespace
{
// Descriptors in registration order; the list does not own them (their registration objects do).
constinit LinkedList_cl<PluginDescriptor*>* g_pRegistry = nullptr;
// The number the next registration message prints; it only grows.
constinit int g_iRegisteredClassCount = 0;

// The descriptor of a class and its position, or null and -1.
PluginDescriptor* FindClass(const char* className, int* position)
{
    *position = -1;
    // A missing registry or a null name counts as not found, so the lookups built on this also
    // answer before the first registration and after PluginManager_DeInit.
    if (!g_pRegistry || !className)
        return nullptr;
    int index = 0;
    // The position is counted during the walk and stored nowhere. With A, B and C registered, C is
    // at 2; once A is deregistered, C is at 1, so a position is no lasting handle.
    for (auto* node = g_pRegistry->GetHead(); node; node = node->next, ++index)
    {
        if (NamesEqualNoCase(node->value->className, className))
        {
            *position = index;
            return node->value;
        }
    }
    return nullptr;
}

// The registry is made on first use because registration objects can be constructed before
// PluginManager_Init runs. Its pointer is constant-initialised, so it is already null when the
// first of them arrives.
bool CreateRegistry()
{
    if (g_pRegistry)
        return true;
    g_pRegistry = LinkedList_cl<PluginDescriptor*>::Create();
    if (!g_pRegistry)
        Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "entity class registry",
                                 int(sizeof(LinkedList_cl<PluginDescriptor*>)));
    return g_pRegistry != nullptr;
}

// The caller passes the position that belongs to the descriptor. When a lookup failed, the
// descriptor is null and the position of -1 is never used.
VarManager_cl* CreateWith(PluginDescriptor* descriptor, int position)
{
    if (!descriptor || !descriptor->funcCreateProc)
        return nullptr;
    VarManager_cl* object = descriptor->funcCreateProc();
    if (!object)
        return nullptr;
    // The position is written after the defaults, so setDefaults cannot leave another value in
    // m_iClassID.
    object->setDefaults();
    object->m_iClassID = position;
    return object;
}
} // namespace

// PluginDescriptor

PluginDescriptor::PluginDescriptor()
    : funcBuildProc(nullptr), funcDeInitProc(nullptr), funcCreateProc(nullptr), description(nullptr),
      flags(0), defaultModelFile(nullptr), dataSize(0), classID(0), dynamic(0)
{
    className[0] = '\0';
}

// The clean-up procedure runs twice: first with the list while its entries are still there, then
// with null once the list has been emptied. Without a procedure, both calls and the emptying are
// skipped.
PluginDescriptor::~PluginDescriptor()
{
    VASSERT_TEXT(funcDeInitProc, "funcDeInitProc");
    if (!funcDeInitProc)
        return;
    funcDeInitProc(&varList);
    varList.RemoveAll();
    funcDeInitProc(nullptr);
}

// Lays the variables out back to back, without padding, in list order. An int, a float vector and
// a double take 4, 12 and 8 bytes, so their dataOffset values are 0, 4 and 16 and dataSize ends at
// 24.
void PluginDescriptor::buildVariableList()
{
    if (!funcBuildProc)
        return;
    funcBuildProc(&varList);
    dataSize = 0;
    for (auto* node = varList.GetHead(); node; node = node->next)
    {
        node->value->dataOffset = dataSize;
        dataSize += node->value->GetBlockSize();
    }
}

Variable* PluginDescriptor::findVariable(const char* name)
{
    return VarList_Find(&varList, name);
}

// RegisterEntityClass

RegisterEntityClass::RegisterEntityClass(const char* className, VarListBuildFn buildVarList,
                                         VarListBuildFn deInitVarList, EntityCreateFn create,
                                         const char* description, int flags, const char* defaultModelFile)
    : m_pDescriptor(nullptr)
{
    // Raw memory plus placement new is undone in the destructor by an explicit destructor call and
    // KestoDealloc_dbg; the two sides must change together.
    void* memory = KestoAlloc_dbg(sizeof(PluginDescriptor), __FILE__, __LINE__);
    if (!memory)
    {
        Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "RegisterEntityClass", int(sizeof(PluginDescriptor)));
        return;
    }
    m_pDescriptor = new (memory) PluginDescriptor;
    const char* name = className ? className : "";
    if (std::strlen(name) >= size_t(QEL_CLASSNAME_LENGTH))
        Quelta::Error.Warning("Entity class name '%s' is longer than %i characters, cut", name,
                              QEL_CLASSNAME_LENGTH - 1);
    kstrncpy(m_pDescriptor->className, name, sizeof(m_pDescriptor->className));
    m_pDescriptor->funcBuildProc = buildVarList;
    m_pDescriptor->funcDeInitProc = deInitVarList;
    m_pDescriptor->funcCreateProc = create;
    m_pDescriptor->description = description;
    m_pDescriptor->flags = flags;
    m_pDescriptor->defaultModelFile = defaultModelFile;
    // Registration comes last because it reads className and runs funcBuildProc through
    // buildVariableList.
    QelPluginManager_cl::AddEntityClass(m_pDescriptor);
}

RegisterEntityClass::~RegisterEntityClass()
{
    if (!m_pDescriptor)
        return;
    // The descriptor leaves the list before it is destroyed, otherwise the registry would keep a
    // dangling pointer. The call also prints className, which must still exist.
    QelPluginManager_cl::RemoveEntityClass(m_pDescriptor);
    m_pDescriptor->~PluginDescriptor();
    KestoDealloc_dbg(m_pDescriptor);
    m_pDescriptor = nullptr;
}

// Registration

void QelPluginManager_cl::AddEntityClass(PluginDescriptor* descriptor)
{
    if (!descriptor)
        return;
    // The first descriptor of a name wins, ignoring case. A refused one stays with its
    // registration object, but is not listed and never gets its variable list built.
    if (PluginManager_GetPlugin(descriptor->className))
    {
        Quelta::Error.SystemMessage("Entity class '%s' already registered!", descriptor->className);
        return;
    }
    if (!CreateRegistry())
        return;
    if (!g_pRegistry->Append(descriptor))
    {
        Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "entity class registry", int(sizeof(void*) * 3));
        return;
    }
    // The printed number counts registrations and is not a position. After three registrations and
    // one removal the next class prints #3 but sits at position 2.
    Quelta::Error.SystemMessage("Registered entity class #%i '%s'", g_iRegisteredClassCount,
                                descriptor->className);
    ++g_iRegisteredClassCount;
    descriptor->buildVariableList();
}

void QelPluginManager_cl::RemoveEntityClass(PluginDescriptor* descriptor)
{
    if (!g_pRegistry || !descriptor)
        return;
    // The search is by descriptor, not by name, so destroying a refused duplicate leaves the
    // registered class of the same name in place.
    if (auto* node = g_pRegistry->Find(descriptor))
        g_pRegistry->Remove(node);
    Quelta::Error.SystemMessage("Deregistered entity class '%s'", descriptor->className);
}

// The registry's functions

PluginDescriptor* PluginManager_GetPlugin(const char* className)
{
    int position;
    return FindClass(className, &position);
}

int PluginManager_GetClassID(const char* className)
{
    int position;
    FindClass(className, &position);
    return position;
}

int PluginManager_GetPluginCount()
{
    return g_pRegistry ? g_pRegistry->GetCount() : 0;
}

PluginDescriptor* PluginManager_GetPluginByIndex(int position)
{
    auto* node = g_pRegistry ? g_pRegistry->GetAt(position) : nullptr;
    return node ? node->value : nullptr;
}

VarManager_cl* PluginManager_CreateInstance(const char* className)
{
    int position;
    PluginDescriptor* descriptor = FindClass(className, &position);
    return CreateWith(descriptor, position);
}

VarManager_cl* PluginManager_CreateInstanceByIndex(int position)
{
    return CreateWith(PluginManager_GetPluginByIndex(position), position);
}

void PluginManager_Init()
{
    // The registrations' messages of the library's load go out first, ahead of the list.
    ErrorServiceReleaseLoadMessages();
    CreateRegistry();
    PluginManager_ListPlugins();
}

void PluginManager_ListPlugins()
{
    if (!g_pRegistry || g_pRegistry->IsEmpty())
    {
        Quelta::Error.SystemMessage("No plugins found!");
        return;
    }
    Quelta::Error.SystemMessage("List of loaded plugins:");
    int counter = 0;
    for (auto* node = g_pRegistry->GetHead(); node; node = node->next, ++counter)
    {
        PluginDescriptor* descriptor = node->value;
        // classID is refreshed only here. A class registered after this listing keeps the 0 from
        // its constructor until the list is printed again.
        descriptor->classID = counter;
        Quelta::Error.SystemMessage("Plug-in named '%s' loaded %s!", descriptor->className,
                                    descriptor->dynamic ? "dynamically" : "statically");
    }
    Quelta::Error.SystemMessage("**********");
}

void PluginManager_DeInit()
{
    // Only the list goes; the descriptors stay with their registration objects. The null pointer
    // lets their later destructors pass through RemoveEntityClass without touching the list.
    LinkedList_cl<PluginDescriptor*>::Destroy(g_pRegistry);
    g_pRegistry = nullptr;
}

// Entry points for callers outside the library.

extern "C" int GetEntityPluginCount()
{
    // Must equal the number of names in kOfferedClasses, since callers use it as the bound for
    // GetEntityPluginInfo.
    return 2;
}

extern "C" void GetEntityPluginInfo(int index, PluginDescriptor* out)
{
    static const char* const kOfferedClasses[] = {"QelBaseEntity_cl", "CubeMapHandle_cl"};
    // For a null target, an index other than 0 or 1, or a class that is not registered, the
    // function returns without writing, so the caller has to prepare its descriptor beforehand.
    if (!out || index < 0 || index >= int(sizeof(kOfferedClasses) / sizeof(kOfferedClasses[0])))
        return;
    const PluginDescriptor* descriptor = PluginManager_GetPlugin(kOfferedClasses[index]);
    if (!descriptor)
        return;
    // The name is copied into the caller's buffer, the description and model file as pointers
    // only. The variable list, dataSize, classID and dynamic are not handed over.
    kstrncpy(out->className, descriptor->className, sizeof(out->className));
    out->funcBuildProc = descriptor->funcBuildProc;
    out->funcDeInitProc = descriptor->funcDeInitProc;
    out->funcCreateProc = descriptor->funcCreateProc;
    out->description = descriptor->description;
    out->flags = descriptor->flags;
    out->defaultModelFile = descriptor->defaultModelFile;
}
