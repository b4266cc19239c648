// Test plug-in A: an entity class registered from a static object, its class record, a console
// command, and both entry points, which report themselves through the error service.
#include <engine/qelapientityclass.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <kesto/vaction.hpp>
#include <kesto/varglist.hpp>

// Provides a loadable module with one entity class and one console command, and reports when the
// host starts and stops it. Static objects at the end hand the class and the command to the host
// while the library is being loaded, so both are known before InitEnginePlugin runs; the entry
// points only send messages. The entity has two factories, one reached through its class record
// and one through the entity registry. Its variable list hangs on one static pointer that
// GetVarList and the clean-up callback share.
class PluginAEntity_cl : public BaseEntity_cl
{
public:
    VType* GetTypeId() const override { return &classPluginAEntity_cl; }
    LinkedList_cl<Variable*>* GetVarList() override
    {
        return VarList_GetClassList(g_pVarList, &PluginAEntity_cl_BuildVarList);
    }
    static void PluginAEntity_cl_BuildVarList(LinkedList_cl<Variable*>* list)
    {
        // The base variables go in first, so an instance also answers to the inherited names.
        BaseEntity_cl_BuildVarList(list);
        // The default is text and is separate from the member initialiser: an entity made through
        // the registry reads back "3" for "power", although m_iPower starts as 0.
        VarList_Add(list, "power", "Power", QEL_VARTYPE_INT, QEL_VAR_OFFSET(PluginAEntity_cl, m_iPower), "3",
                    0);
    }
    static void PluginAEntity_cl_DeInitVarList(LinkedList_cl<Variable*>* list)
    {
        VarList_DeInit(list, g_pVarList);
    }
    // Used by the class record; CreateInstance below does the same work for RegisterEntityClass,
    // which takes a factory with a different return type.
    static VTypedObject* CreateObject() { return K_NEW PluginAEntity_cl; }
    static VarManager_cl* CreateInstance() { return K_NEW PluginAEntity_cl; }

    int m_iPower = 0;
    static VType classPluginAEntity_cl;
    static LinkedList_cl<Variable*>* g_pVarList;
};

LinkedList_cl<Variable*>* PluginAEntity_cl::g_pVarList = nullptr;
VType PluginAEntity_cl::classPluginAEntity_cl = {"PluginAEntity_cl",
                                                 &PluginAEntity_cl::CreateObject,
                                                 int(sizeof(PluginAEntity_cl)),
                                                 1,
                                                 &BaseEntity_cl::classBaseEntity_cl,
                                                 &g_QueltaEngineModule,
                                                 nullptr,
                                                 0,
                                                 {0, 0}};

class PluginACommand : public VAction
{
public:
    VType* GetTypeId() const override { return &classPluginACommand; }
    int Do(VArgList& args) override
    {
        // Argument 1 is the first word after the command name, so "PluginACommand now" prints
        // "plugin_a command now".
        Print("plugin_a command %s", args.AsString(1));
        // This value comes back to the caller of Execute, which gets 0 once the command is gone.
        return 1;
    }
    static VTypedObject* CreateObject() { return K_NEW PluginACommand; }
    static VType classPluginACommand;
};

VType PluginACommand::classPluginACommand = {"PluginACommand",
                                             &PluginACommand::CreateObject,
                                             int(sizeof(PluginACommand)),
                                             0xFFFF,
                                             &VAction::classVAction,
                                             &g_QueltaEngineModule,
                                             nullptr,
                                             0,
                                             {0, 0}};

V_REGISTER_CLASS(PluginAEntity_cl);
// The constructor runs during the load of the module, and the destructor when its statics are
// destroyed.
static RegisterEntityClass g_RegisterPluginAEntity("PluginAEntity_cl",
                                                   &PluginAEntity_cl::PluginAEntity_cl_BuildVarList,
                                                   &PluginAEntity_cl::PluginAEntity_cl_DeInitVarList,
                                                   &PluginAEntity_cl::CreateInstance, "plug-in A entity", 0,
                                                   "");
V_REGISTER_CLASS(PluginACommand);
static VActionType g_PluginACommandType(&g_QueltaEngineModule, "PluginACommand",
                                        &PluginACommand::classPluginACommand, nullptr, nullptr);

extern "C" void InitEnginePlugin()
{
    Quelta::Error.SystemMessage("plugin_a: InitEnginePlugin");
}

// A class number of 0 or more means the entity class is still known, so the text shows whether
// this call came before the static objects were destroyed.
extern "C" void DeInitEnginePlugin()
{
    // Says whether the module's own static objects still exist when it is told to stop.
    Quelta::Error.SystemMessage("plugin_a: DeInitEnginePlugin (class %s)",
                                PluginManager_GetClassID("PluginAEntity_cl") >= 0 ? "registered" : "gone");
}
