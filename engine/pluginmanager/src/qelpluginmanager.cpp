// Serves the engine's start and stop: plug-in modules.
// Engine plug-in modules: search, loading and unloading through the platform's module loader, and
// the plug-in directories of Quelta::Plugins.
#include <engine/qelapicallback.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapigloballistener.hpp>
#include <engine/qelapipluginmanager.hpp>
#include <engine/qelapiquelta.hpp>

#include <services/qelcoregloballisteners.hpp>
#include <services/qelcoreresourcesystem.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vassert.hpp>
#include <kesto/vfilehelper.hpp>
#include <kesto/vstring.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <new>
#include <typeinfo>
#include <unistd.h>

namespace
{
constexpr int kPathBuffer = KESTO_MAX_PATH; // names from the file layer
constexpr int kWorkDirBuffer = 4096;        // the remembered working directory

// True when the file starts like an ELF object.
bool LooksLikeSharedObject(const char* nativePath)
{
    FILE* file = std::fopen(nativePath, "rb");
    if (!file)
        return true; // let the loader say what is wrong
    unsigned char magic[4] = {};
    size_t read = std::fread(magic, 1, sizeof(magic), file);
    std::fclose(file);
    // A file shorter than four bytes fails on the read count, before its contents matter.
    return read == sizeof(magic) && magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

// The loader keeps one link_map for a loaded module, so comparing these pointers tells whether two
// things belong to the same module. dlinfo reports success with 0.
struct link_map* ModuleMap(void* handle)
{
    struct link_map* map = nullptr;
    if (!handle || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0)
        return nullptr;
    return map;
}

// The module an address belongs to, or null.
struct link_map* MapOfAddress(const void* address)
{
    Dl_info info;
    struct link_map* map = nullptr;
    // Unlike dlinfo, dladdr1 reports failure with 0. An address outside the loaded modules, such
    // as one on the heap, ends here and gives null.
    if (!dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP))
        return nullptr;
    return map;
}

// Live reflected objects whose class lives in the module.
int CountLiveObjects(void* handle)
{
    struct link_map* module = ModuleMap(handle);
    if (!module)
        return 0;
    int count = 0;
    // typeid on the dereferenced object yields its dynamic class, whose type_info lies in the
    // module that defines it. An object of an engine class is therefore not counted, even when
    // code of the plug-in created it.
    for (VarManager_cl* object = VarManager_cl::GetFirstLiveObject(); object;
         object = object->GetNextLiveObject())
        if (MapOfAddress(&typeid(*object)) == module)
            ++count;
    return count;
}

// An object belongs to the module when it lies in the module's memory or its class comes from it.
template <class T>
bool BelongsTo(T* object, const struct link_map* module)
{
    // Two tests are needed: a heap object lies in no module and is recognised by its class, while
    // a static object of an engine class is recognised by its own address.
    return MapOfAddress(object) == module || MapOfAddress(&typeid(*object)) == module;
}

// The pointer's bytes are copied because C++ does not guarantee a cast between function and object
// pointers; the assertion makes sure that both have the same size.
template <class F>
bool FunctionIn(F function, const struct link_map* module)
{
    void* address;
    static_assert(sizeof(address) == sizeof(function));
    std::memcpy(&address, &function, sizeof(address));
    return MapOfAddress(address) == module;
}

// Holds a pointer to member, so the table can be constant data and is applied to Quelta::Callbacks
// only when it is walked.
struct NamedCallbackList
{
    const char* name;
    QelCallback_cl QelCallbackManager_cl::*list;
};

// TakeOutRegistrations looks only at the lists named here. A new callback list needs an entry, or
// handlers left in it by a module are not taken out.
const NamedCallbackList kCallbackLists[] = {
    {"OnWorldLoadFinished", &QelCallbackManager_cl::OnWorldLoadFinished},
    {"OnWorldDeInit", &QelCallbackManager_cl::OnWorldDeInit},
    {"OnWorldLoadProgress", &QelCallbackManager_cl::OnWorldLoadProgress},
    {"OnUpdateSceneBegin", &QelCallbackManager_cl::OnUpdateSceneBegin},
    {"OnUpdateSceneFinished", &QelCallbackManager_cl::OnUpdateSceneFinished},
    {"OnEngineInit", &QelCallbackManager_cl::OnEngineInit},
    {"OnEngineDeInit", &QelCallbackManager_cl::OnEngineDeInit},
    {"OnModelLoaded", &QelCallbackManager_cl::OnModelLoaded},
    {"Reserved8", &QelCallbackManager_cl::Reserved8},
    {"Reserved9", &QelCallbackManager_cl::Reserved9},
};

// Takes out of the engine's registries what the module left registered after it was told to stop:
// callback handlers, global listeners, resource managers and message callbacks whose code lives in
// the module would otherwise be called after the module is gone. Each one is named in a warning.
void TakeOutRegistrations(void* handle, const char* kind, const char* fileName)
{
    const struct link_map* module = ModuleMap(handle);
    if (!module)
        return;
    // The text in what brings its own trailing space when a name follows, as in "a handler of
    // callback list " with "OnWorldDeInit".
    auto warn = [&](const char* what, const char* name)
    {
        Quelta::Error.Warning("%s '%s' left %s%s registered: taken out before the module is released", kind,
                              fileName, what, name);
    };
    for (const NamedCallbackList& named : kCallbackLists)
    {
        QelCallback_cl& list = Quelta::Callbacks.*named.list;
        // The index advances only past entries that stay. After a removal the same index is looked
        // at again, because the next handler is expected to have moved into the gap.
        for (int i = 0; i < list.GetCallbackCount();)
        {
            IQelCallbackHandler_cl* handler = list.Get(unsigned(i));
            if (handler && BelongsTo(handler, module))
            {
                warn("a handler of callback list ", named.name);
                list.RemoveHandler(handler);
            }
            else
                ++i;
        }
    }
    // Here the index also advances after a removal, and empty entries are skipped by the null
    // check.
    for (unsigned int i = 0; i < QelGlobalListener_cl::ElementManagerGetSize(); ++i)
    {
        QelGlobalListener_cl* listener = QelGlobalListener_cl::ElementManagerGet(i);
        if (listener && BelongsTo(listener, module))
        {
            warn("a global listener", "");
            RemoveGlobalListenerEntry(listener);
        }
    }
    for (int i = 0; i < g_CoreResourceSystem.GetManagerCount(); ++i)
    {
        VResourceManager* manager = g_CoreResourceSystem.GetManagerByIndex(i);
        if (manager && BelongsTo(manager, module))
        {
            // The name is copied and the warning given before the manager is unregistered, so
            // nothing is read from it afterwards. Names too long for the buffer are cut by
            // snprintf.
            char name[300];
            std::snprintf(name, sizeof(name), "'%s'", manager->GetName());
            warn("resource manager ", name);
            g_CoreResourceSystem.UnregisterManager(manager);
        }
    }
    for (unsigned int i = 0; i < Quelta::Error.GetCallbackSlotCount(); ++i)
    {
        void* userData = nullptr;
        QelMessageCallback_t callback = Quelta::Error.GetCallback(i, &userData);
        // Code and user data are tested separately: a callback of the engine can still carry a
        // pointer into the module's memory, which dangles after the release.
        if (callback && (FunctionIn(callback, module) || (userData && MapOfAddress(userData) == module)))
        {
            warn("a message callback", "");
            Quelta::Error.RemoveCallback(callback, userData);
        }
    }
}

using EntryPoint_t = void (*)();

// An entry point the module itself defines (not one found in its dependencies), or null.
EntryPoint_t FindEntryPoint(void* handle, const char* name)
{
    // dlsym also searches the libraries the module depends on. Without comparing the maps, a
    // plug-in lacking the entry point could run one that belongs to another module.
    void* symbol = dlsym(handle, name);
    if (!symbol || MapOfAddress(symbol) != ModuleMap(handle))
        return nullptr;
    EntryPoint_t function;
    static_assert(sizeof(function) == sizeof(symbol));
    std::memcpy(&function, &symbol, sizeof(function));
    return function;
}

// The arguments are the stored texts themselves, not pointers to the elements as with qsort. Names
// that differ only in case are ordered by strcmp, "A" before "a", so the load order does not
// depend on the order readdir delivers.
int CompareNames(const void* a, const void* b)
{
    int order = kstricmp(static_cast<const char*>(a), static_cast<const char*>(b));
    if (order == 0)
        order = std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// The length includes the terminator, so "abc" takes 4 bytes. The caller owns the copy and
// releases it with KestoDealloc_dbg; null means that the allocation failed and was reported.
char* CopyText(const char* text)
{
    size_t length = std::strlen(text) + 1;
    char* copy = static_cast<char*>(KestoAlloc_dbg(length, __FILE__, __LINE__));
    if (!copy)
    {
        Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "plug-in manager", int(length));
        return nullptr;
    }
    std::memcpy(copy, text, length);
    return copy;
}
} // namespace

// QelPluginInfo_cl

QelPluginInfo_cl::QelPluginInfo_cl(const char* fileName, void* moduleHandle) : m_hModule(moduleHandle)
{
    kstrncpy(m_szFileName, fileName, sizeof(m_szFileName));
}

// QelPluginType_cl

QelPluginType_cl::QelPluginType_cl(const char* typeName, const char* extension)
    : m_sTypeName(typeName), m_sExtension(extension)
{
}

// Releases the records that LoadByPath allocated, without going through Unload: no hook is called
// and no registration taken out here. Modules have to be unloaded before this runs.
QelPluginType_cl::~QelPluginType_cl()
{
    for (int i = 0; i < m_Plugins.GetLength(); ++i)
    {
        QelPluginInfo_cl* plugin = GetPlugin(i);
        plugin->~QelPluginInfo_cl();
        KestoDealloc_dbg(plugin);
    }
    m_Plugins.Reset();
}

// Does nothing by default. LoadByPath calls it after the module is open and before the record is
// in the list.
void QelPluginType_cl::OnPluginLoaded(QelPluginInfo_cl* plugin)
{
    (void)plugin;
}

// Does nothing by default. Unload calls it while the module's code can still run.
void QelPluginType_cl::OnPluginUnloading(QelPluginInfo_cl* plugin)
{
    (void)plugin;
}

// Compares with the complete path stored at loading, ignoring case. A bare file name does not
// match here, although IsEnginePluginLoaded accepts one.
QelPluginInfo_cl* QelPluginType_cl::FindPlugin(const char* fileName) const
{
    if (!fileName)
        return nullptr;
    for (int i = 0; i < m_Plugins.GetLength(); ++i)
        if (kstricmp(GetPlugin(i)->GetFileName(), fileName) == 0)
            return GetPlugin(i);
    return nullptr;
}

bool QelPluginType_cl::LoadPlugin(const char* fileName)
{
    const char* kind = GetTypeName();
    if (!fileName || !fileName[0])
    {
        Quelta::Error.SystemMessage("Failed to load %s '%s'.", kind, "");
        return false;
    }
    // An absolute path is taken as it stands: no search takes place and no extension is added.
    if (VFileHelper::IsAbsolutePath(fileName))
        return LoadByPath(fileName);

    // The current directory first, then the plug-in directories in their order.
    char currentDir[kPathBuffer];
    bool haveCurrentDir = VFileHelper::MakeAbsoluteDir(currentDir, nullptr);
    char candidate[kPathBuffer];
    auto foundIn = [&](const char* searchDir)
    {
        // With the extension ".kpluginD", the name "Foo" in directory "D" becomes
        // "D\Foo.kpluginD". LoadByPath converts the separators for the platform later.
        int length =
            std::snprintf(candidate, sizeof(candidate), "%s\\%s%s", searchDir, fileName, GetExtension());
        // snprintf returns the length the whole text would need, so a value at or above the buffer
        // size means a cut path, which must not be probed.
        return length > 0 && length < int(sizeof(candidate)) && VFileHelper::Exists(candidate);
    };
    if (haveCurrentDir && foundIn(currentDir))
        return LoadByPath(candidate);
    // The first null directory ends the search, so GetPluginDirectory has to return null past its
    // last entry.
    for (int i = 0; const char* searchDir = Quelta::Plugins.GetPluginDirectory(i); ++i)
        if (foundIn(searchDir))
            return LoadByPath(candidate);
    // The name as given, relative to the current directory (it may carry its extension already).
    if (haveCurrentDir && VFileHelper::CombineDirAndFile(candidate, currentDir, fileName) &&
        VFileHelper::Exists(candidate))
        return LoadByPath(candidate);

    Quelta::Error.Warning("%s '%s' not found in the current directory or the plug-in directories", kind,
                          fileName);
    Quelta::Error.SystemMessage("Failed to load %s '%s'.", kind, fileName);
    return false;
}

namespace
{
// One call is queued for each successful load, so this can run several times at exit. Runs after
// the first try again only what is still in the list.
void UnloadEnginePluginsAtExit()
{
    g_EnginePluginType.UnloadAllPlugins();
}
} // namespace

bool QelPluginType_cl::LoadByPath(const char* path)
{
    const char* kind = GetTypeName();
    // The record holds the path in a fixed buffer. A cut path would no longer be found by
    // FindPlugin, so a path that does not fit is refused before anything is loaded.
    if (std::strlen(path) >= size_t(QEL_PLUGIN_FILENAME_LENGTH))
    {
        Quelta::Error.Warning("%s name '%s' is longer than %i characters", kind, path,
                              QEL_PLUGIN_FILENAME_LENGTH - 1);
        Quelta::Error.SystemMessage("Failed to load %s '%s'.", kind, path);
        return false;
    }
    // Counts as success without a second dlopen, which would raise the loader's reference count
    // and let the module survive the single dlclose in Unload.
    if (FindPlugin(path))
    {
        Quelta::Error.SystemMessage("%s '%s' already loaded!", kind, path);
        return true;
    }
    Quelta::Error.SystemMessage("Loading %s '%s'.", kind, path);
    char native[kPathBuffer];
    void* handle = nullptr;
    // Each failing branch gives its own warning and leaves the handle null, so one check below
    // covers them. RTLD_NOW makes unresolved functions fail here instead of at their first call;
    // RTLD_LOCAL keeps the module's symbols out of the lookup of modules loaded later.
    if (!VFileHelper::ToNativePath(native, path))
        Quelta::Error.Warning("%s name '%s' cannot be converted to a native path", kind, path);
    else if (!LooksLikeSharedObject(native))
        Quelta::Error.Warning("%s '%s' is not a shared object", kind, path);
    else if (!(handle = dlopen(native, RTLD_NOW | RTLD_LOCAL)))
        Quelta::Error.Warning("%s '%s' could not be loaded: %s", kind, path, dlerror());
    if (!handle)
    {
        Quelta::Error.SystemMessage("Failed to load %s '%s'.", kind, path);
        return false;
    }
    void* memory = KestoAlloc_dbg(sizeof(QelPluginInfo_cl), __FILE__, __LINE__);
    if (!memory)
    {
        Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "QelPluginInfo_cl", int(sizeof(QelPluginInfo_cl)));
        // Without a record nothing could unload the module later, so it is closed again at once.
        dlclose(handle);
        return false;
    }
    auto* plugin = new (memory) QelPluginInfo_cl(path, handle);
    // The module's initialisation runs before the record is appended. During it FindPlugin and
    // IsEnginePluginLoaded do not know the module yet, and a plug-in loaded from within it comes
    // earlier in the list.
    OnPluginLoaded(plugin);
    m_Plugins.Append(plugin);
    // The module's static objects were registered for destruction at exit while it loaded. An exit step
    // registered after them runs before them, so a module still loaded at exit is unloaded (its
    // "DeInitEnginePlugin" called) while its own objects still exist.
    std::atexit(UnloadEnginePluginsAtExit);
    return true;
}

// The result tells only whether the directory could be read. Modules that fail to load report it
// themselves and do not change the result to false.
bool QelPluginType_cl::LoadAllPlugins(const char* directory)
{
    const char* kind = GetTypeName();
    char absolute[kPathBuffer];
    if (!VFileHelper::MakeAbsoluteDir(absolute, directory))
        return false;
    char native[kPathBuffer];
    DIR* scan = VFileHelper::ToNativePath(native, absolute) ? opendir(native) : nullptr;
    if (!scan)
    {
        Quelta::Error.Warning("Cannot read the %s directory <%s>", kind, absolute);
        return false;
    }
    // The modules' initialisers run with the directory as the working directory.
    char previous[kWorkDirBuffer];
    // When the change of directory fails, loading goes on from the old one; the module paths are
    // absolute and do not depend on it.
    bool changed = getcwd(previous, sizeof(previous)) && chdir(native) == 0;
    Quelta::Error.SystemMessage("Loading %ss of directory <%s> ...", kind, absolute);

    // Names are collected and the directory is closed before the first module's code runs. They
    // are copied because readdir may reuse the entry's memory at the next call.
    VPList names;
    while (struct dirent* entry = readdir(scan))
        if (EndsWithI(entry->d_name, GetExtension()))
            if (char* copy = CopyText(entry->d_name))
                names.Append(copy);
    closedir(scan);
    names.Sort(CompareNames);

    char path[kPathBuffer];
    for (int i = 0; i < names.GetLength(); ++i)
    {
        const char* name = static_cast<const char*>(names.Get(i));
        if (!VFileHelper::CombineDirAndFile(path, absolute, name))
            Quelta::Error.Warning("%s '%s' in <%s>: the joined name is too long", kind, name, absolute);
        else if (VFileHelper::Exists(path)) // skips folders that carry the extension
            LoadByPath(path);
        // The copy is released whether or not the module was loaded, as the record keeps a path of
        // its own.
        KestoDealloc_dbg(names.Get(i));
    }
    if (changed && chdir(previous) != 0)
        Quelta::Error.Warning("Could not return to the working directory <%s>", previous);
    return true;
}

// The order matters: live objects are counted first, then the module is told to stop, then
// leftover registrations are taken out, and only then is it closed. The index must be valid, as it
// is not checked here.
bool QelPluginType_cl::Unload(int index)
{
    QelPluginInfo_cl* plugin = GetPlugin(index);
    const char* kind = GetTypeName();
    // Objects whose class code would vanish block the unload. The count is taken before
    // "DeInitEnginePlugin" runs, so objects the module would delete there count too.
    int live = CountLiveObjects(plugin->GetModuleHandle());
    if (live > 0)
    {
        Quelta::Error.Warning("%s '%s' is not unloaded: %i objects of its classes still exist", kind,
                              plugin->GetFileName(), live);
        return false;
    }
    Quelta::Error.SystemMessage("Unloading %s '%s'.", kind, plugin->GetFileName());
    OnPluginUnloading(plugin);
    TakeOutRegistrations(plugin->GetModuleHandle(), kind, plugin->GetFileName());
    // A failing dlclose only gives a warning; the record is removed all the same and the plug-in
    // counts as unloaded.
    if (dlclose(plugin->GetModuleHandle()) != 0)
        Quelta::Error.Warning("%s '%s': %s", kind, plugin->GetFileName(), dlerror());
    m_Plugins.RemoveAt(index);
    plugin->~QelPluginInfo_cl();
    KestoDealloc_dbg(plugin);
    return true;
}

bool QelPluginType_cl::UnloadPlugin(const char* fileName)
{
    QelPluginInfo_cl* plugin = FindPlugin(fileName);
    if (!plugin)
    {
        // A null name also arrives here, since FindPlugin returns null for it; it is replaced by
        // an empty text for the message.
        Quelta::Error.SystemMessage("%s '%s' not loaded!", GetTypeName(), fileName ? fileName : "");
        return false;
    }
    return Unload(m_Plugins.Find(plugin));
}

// A successful unload moves the next plug-in to the same index, so the index grows only after a
// refusal. With A, B and C loaded and B refused, A goes at 0, B stays, and C goes at 1.
void QelPluginType_cl::UnloadAllPlugins()
{
    int index = 0;
    while (index < m_Plugins.GetLength())
        if (!Unload(index))
            ++index;
}

// QelEnginePluginType_cl

QelEnginePluginType_cl::QelEnginePluginType_cl() : QelPluginType_cl("Engine Plugin", ".kpluginD") {}

void QelEnginePluginType_cl::OnPluginLoaded(QelPluginInfo_cl* plugin)
{
    Quelta::Error.SystemMessage("Plugin '%s' loaded", plugin->GetFileName());
    // The entry point is optional: without it the plug-in stays loaded and a warning is given.
    if (EntryPoint_t init = FindEntryPoint(plugin->GetModuleHandle(), "InitEnginePlugin"))
        init();
    else
        Quelta::Error.Warning("...but InitEnginePlugin not called!");
}

// A module without this entry point is unloaded without a message about it.
void QelEnginePluginType_cl::OnPluginUnloading(QelPluginInfo_cl* plugin)
{
    if (EntryPoint_t deInit = FindEntryPoint(plugin->GetModuleHandle(), "DeInitEnginePlugin"))
        deInit();
}

// QelPluginManager_cl

QelPluginManager_cl::QelPluginManager_cl() : m_PluginDirectories(0, nullptr) {}

QelPluginManager_cl::~QelPluginManager_cl()
{
    // The plug-ins live in g_EnginePluginType, so that object must still exist when the manager is
    // destroyed.
    UnloadAllEnginePlugins();
    for (unsigned int i = 0; i < m_PluginDirectories.GetSize(); ++i)
        KestoDealloc_dbg(m_PluginDirectories.Get(i));
    m_PluginDirectories.Reset();
}

bool QelPluginManager_cl::LoadEnginePlugin(const char* fileName)
{
    return g_EnginePluginType.LoadPlugin(fileName);
}

bool QelPluginManager_cl::LoadAllEnginePlugins(const char* directory)
{
    return g_EnginePluginType.LoadAllPlugins(directory);
}

bool QelPluginManager_cl::UnloadEnginePlugin(const char* fileName)
{
    return g_EnginePluginType.UnloadPlugin(fileName);
}

void QelPluginManager_cl::UnloadAllEnginePlugins()
{
    g_EnginePluginType.UnloadAllPlugins();
}

int QelPluginManager_cl::GetEnginePluginCount() const
{
    return g_EnginePluginType.GetPluginCount();
}

const QelPluginInfo_cl* QelPluginManager_cl::GetEnginePluginInfo(int index) const
{
    return g_EnginePluginType.GetPlugin(index);
}

// An absolute path is compared with the whole stored path, anything else only with the file name
// part. The extension counts: "Foo.kpluginD" matches where "Foo" does not.
bool QelPluginManager_cl::IsEnginePluginLoaded(const char* fileName) const
{
    VASSERT_TEXT(fileName, "szFilename");
    if (!fileName)
        return false;
    bool absolute = VFileHelper::IsAbsolutePath(fileName);
    for (int i = 0; i < g_EnginePluginType.GetPluginCount(); ++i)
    {
        const char* stored = g_EnginePluginType.GetPlugin(i)->GetFileName();
        if (kstricmp(absolute ? stored : VFileHelper::GetFilename(stored), fileName) == 0)
            return true;
    }
    return false;
}

int QelPluginManager_cl::GetEntityClassCount() const
{
    return PluginManager_GetPluginCount();
}

PluginDescriptor* QelPluginManager_cl::GetEntityClassInfo(int position) const
{
    return PluginManager_GetPluginByIndex(position);
}

// The directory is made absolute at once, so later changes of the working directory do not affect
// it. Returns its index, which also sets its place in the search order of LoadPlugin, or -1 on
// failure.
int QelPluginManager_cl::AddPluginDirectory(const char* directory)
{
    char absolute[kPathBuffer];
    if (!VFileHelper::MakeAbsoluteDir(absolute, directory))
        return -1;
    char* copy = CopyText(absolute);
    if (!copy)
        return -1;
    unsigned int index = m_PluginDirectories.FindFreeIndex();
    m_PluginDirectories[index] = copy;
    return int(index);
}

const char* QelPluginManager_cl::GetPluginDirectory(int index) const
{
    // Negative values are caught before the conversion, which would turn -1 into 4294967295.
    return index < 0 ? nullptr : m_PluginDirectories.Get(unsigned(index));
}
