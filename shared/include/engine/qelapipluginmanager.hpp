// QelPluginManager_cl (Quelta::Plugins): the plug-in directories, loading and unloading of engine
// plug-in modules, and the front of the entity-class registry.
//
// An engine plug-in is a shared object with the extension ".kpluginD". Its static registration
// objects register its entity classes while it is loaded and remove them when it is unloaded. It may
// export two functions without arguments, "InitEnginePlugin" (called after loading) and
// "DeInitEnginePlugin" (called before unloading); both are optional.
//
// Search order for a name that is not absolute: the current directory, then plug-in directory 0, 1,
// 2 ..., each as "<directory>\<name>.kpluginD"; the first file that exists is loaded and recorded by
// that absolute name. When none exists, the name itself is tried relative to the current
// directory. The module loader is only ever handed such an explicit path, never a bare name that
// the system would look up on its own search path.
//
// A module whose classes still have live objects is not unloaded (a warning says so), since that
// would unmap the code under them.
#pragma once

#include <engine/qelapientityclass.hpp>

#include <kesto/dynarray.hpp>
#include <kesto/vplist.hpp>
#include <kesto/vstring.hpp>

constexpr int QEL_PLUGIN_FILENAME_LENGTH = 261; // stored module name with its terminator

// The record of one loaded module.
class QelPluginInfo_cl
{
public:
    QelPluginInfo_cl(const char* fileName, void* moduleHandle);

    const char* GetFileName() const { return m_szFileName; }
    void* GetModuleHandle() const { return m_hModule; }

private:
    char m_szFileName[QEL_PLUGIN_FILENAME_LENGTH]; // the name it was loaded by
    void* m_hModule;                               // the module loader's handle
};

// One kind of loadable module: its loaded modules (in load order), its name and file extension.
class QelPluginType_cl
{
public:
    QelPluginType_cl(const char* typeName, const char* extension);
    // Frees the records of modules still listed (it does not unload them).
    virtual ~QelPluginType_cl();
    QelPluginType_cl(const QelPluginType_cl&) = delete;
    QelPluginType_cl& operator=(const QelPluginType_cl&) = delete;

    virtual void OnPluginLoaded(QelPluginInfo_cl* plugin);
    virtual void OnPluginUnloading(QelPluginInfo_cl* plugin);

    bool LoadPlugin(const char* fileName);
    bool LoadAllPlugins(const char* directory);
    bool UnloadPlugin(const char* fileName);
    // Unloads every module in load order (except those with live objects, which stay listed).
    void UnloadAllPlugins();
    // The record whose stored name equals `fileName` ignoring case, or null.
    QelPluginInfo_cl* FindPlugin(const char* fileName) const;
    int GetPluginCount() const { return m_Plugins.GetLength(); }
    QelPluginInfo_cl* GetPlugin(int index) const
    {
        return static_cast<QelPluginInfo_cl*>(m_Plugins.Get(index));
    }

    const char* GetTypeName() const { return m_sTypeName.GetSafeStr(); }
    const char* GetExtension() const { return m_sExtension.GetSafeStr(); }

private:
    bool LoadByPath(const char* path);
    // Unloads one listed module unless it has live objects; false when it was kept.
    bool Unload(int index);

    VPList m_Plugins; // QelPluginInfo_cl*, owned
    VString m_sTypeName;
    VString m_sExtension;
};

// Engine plug-ins: "Engine Plugin", ".kpluginD"; the hooks call the module's entry points.
class QelEnginePluginType_cl : public QelPluginType_cl
{
public:
    QelEnginePluginType_cl();
    void OnPluginLoaded(QelPluginInfo_cl* plugin) override;
    void OnPluginUnloading(QelPluginInfo_cl* plugin) override;
};

// The one engine plug-in kind, built before Quelta::Plugins and destroyed after it.
extern QelEnginePluginType_cl g_EnginePluginType;

class QelPluginManager_cl
{
public:
    QelPluginManager_cl();
    // Unloads what is still loaded and frees the directory names.
    ~QelPluginManager_cl();
    QelPluginManager_cl(const QelPluginManager_cl&) = delete;
    QelPluginManager_cl& operator=(const QelPluginManager_cl&) = delete;

    bool LoadEnginePlugin(const char* fileName);
    // Loads every module of the directory whose name ends in ".kpluginD" (any case), in name order;
    // false when the directory cannot be made absolute.
    bool LoadAllEnginePlugins(const char* directory);
    // Unloads the module recorded under exactly this name (ignoring case; no directory search).
    bool UnloadEnginePlugin(const char* fileName);
    void UnloadAllEnginePlugins();

    int GetEnginePluginCount() const;
    const QelPluginInfo_cl* GetEnginePluginInfo(int index) const;
    // A name that is not absolute is compared with the file-name part of the recorded names.
    bool IsEnginePluginLoaded(const char* fileName) const;

    int GetEntityClassCount() const;
    PluginDescriptor* GetEntityClassInfo(int position) const;

    // Stores the directory made absolute at the first free index and returns it; -1 on failure.
    int AddPluginDirectory(const char* directory);
    // Null when no directory is stored at the index.
    const char* GetPluginDirectory(int index) const;

    // Called by RegisterEntityClass. They work on the registry alone, also before this object is
    // built and after it is destroyed.
    static void AddEntityClass(PluginDescriptor* descriptor);
    static void RemoveEntityClass(PluginDescriptor* descriptor);

private:
    DynArray_cl<char*> m_PluginDirectories; // heap copies, owned; null marks a free entry
};
