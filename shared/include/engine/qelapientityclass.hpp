// Entity classes: the description of one class (PluginDescriptor), the static object by which a
// class registers itself (RegisterEntityClass), and the entity-class registry.
//
// The registry is one ordered list of the descriptors of every class registered at the moment, by
// the library's own registration objects at load time or by those of a plug-in module while it is
// loaded. A class's id is its position in that list, from 0: removing a class moves the ones behind
// it forward. Names compare ignoring case; no two registered classes share a name.
#pragma once

#include <engine/qelapilinkedlist.hpp>
#include <engine/qelapivarmanager.hpp>

constexpr int QEL_CLASSNAME_LENGTH = 64; // class name with its terminator

using EntityCreateFn = VarManager_cl* (*)();

class PluginDescriptor
{
public:
    // Empty name, no functions, data size 0, static.
    PluginDescriptor();
    // Deletes the descriptor's variables and the class's own variable list through funcDeInitProc.
    ~PluginDescriptor();
    PluginDescriptor(const PluginDescriptor&) = delete;
    PluginDescriptor& operator=(const PluginDescriptor&) = delete;

    // Builds varList with funcBuildProc and lays out the packed data block: each variable's
    // dataOffset in list order, without alignment, and dataSize as their sum.
    void buildVariableList();
    // The first variable of varList whose name equals `name` ignoring case, or null.
    Variable* findVariable(const char* name);

    char className[QEL_CLASSNAME_LENGTH];
    VarListBuildFn funcBuildProc;
    VarListBuildFn funcDeInitProc;
    EntityCreateFn funcCreateProc;
    const char* description; // not owned
    int flags;               // handed out, not interpreted
    const char* defaultModelFile;
    int dataSize;
    int classID; // position in the registry as last numbered
    uint8_t dynamic;
    LinkedList_cl<Variable*> varList; // with data offsets; separate from the class's own list
};

// One static object per entity class: registers the class at load time (or when its module is
// loaded) and removes and deletes its descriptor at exit (or when the module is unloaded).
class RegisterEntityClass
{
public:
    RegisterEntityClass(const char* className, VarListBuildFn buildVarList, VarListBuildFn deInitVarList,
                        EntityCreateFn create, const char* description, int flags,
                        const char* defaultModelFile);
    ~RegisterEntityClass();
    RegisterEntityClass(const RegisterEntityClass&) = delete;
    RegisterEntityClass& operator=(const RegisterEntityClass&) = delete;

    PluginDescriptor* GetDescriptor() const { return m_pDescriptor; }

private:
    PluginDescriptor* m_pDescriptor;
};

// The registry. Unknown names give null / -1 and report nothing (the callers warn).
PluginDescriptor* PluginManager_GetPlugin(const char* className);
int PluginManager_GetClassID(const char* className);
int PluginManager_GetPluginCount();
PluginDescriptor* PluginManager_GetPluginByIndex(int position);
// Creates an instance through the class's creator, gives it its defaults and its class id.
VarManager_cl* PluginManager_CreateInstance(const char* className);
VarManager_cl* PluginManager_CreateInstanceByIndex(int position);
// Engine start: creates the list when there is none, numbers the classes and lists them.
void PluginManager_Init();
void PluginManager_ListPlugins();
// Library exit: frees the list; the descriptors stay with their registration objects.
void PluginManager_DeInit();

// For callers outside the library: the entity classes the library offers. GetEntityPluginInfo
// fills className, the three functions, description, flags and defaultModelFile of the class at
// `index` (0 QelBaseEntity_cl, 1 CubeMapHandle_cl) when that class is registered, and writes
// nothing otherwise.
extern "C" int GetEntityPluginCount();
extern "C" void GetEntityPluginInfo(int index, PluginDescriptor* out);
