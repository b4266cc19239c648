// Test plug-in B: one entity class and no entry points.
#include <engine/qelapientityclass.hpp>

namespace
{
// Provides a module whose single entity class is registered by a static object alone, with no
// class record and no start or stop function. The "label" variable is a string that each instance
// holds through a pointer.
class PluginBEntity_cl : public BaseEntity_cl
{
public:
    LinkedList_cl<Variable*>* GetVarList() override
    {
        return VarList_GetClassList(g_pVarList, &PluginBEntity_cl_BuildVarList);
    }
    static void PluginBEntity_cl_BuildVarList(LinkedList_cl<Variable*>* list)
    {
        BaseEntity_cl_BuildVarList(list);
        VarList_Add(list, "label", "Label", QEL_VARTYPE_STRING, QEL_VAR_OFFSET(PluginBEntity_cl, m_szLabel),
                    "b", 16);
    }
    static void PluginBEntity_cl_DeInitVarList(LinkedList_cl<Variable*>* list)
    {
        VarList_DeInit(list, g_pVarList);
    }
    static VarManager_cl* CreateInstance() { return K_NEW PluginBEntity_cl; }
    // Called here and not left to the base destructor, because by then m_szLabel is gone and
    // virtual calls no longer reach this class's GetVarList.
    ~PluginBEntity_cl() override { FreeOwnedData(); }

    char* m_szLabel = nullptr;
    static LinkedList_cl<Variable*>* g_pVarList;
};

LinkedList_cl<Variable*>* PluginBEntity_cl::g_pVarList = nullptr;

RegisterEntityClass g_RegisterPluginBEntity("PluginBEntity_cl",
                                            &PluginBEntity_cl::PluginBEntity_cl_BuildVarList,
                                            &PluginBEntity_cl::PluginBEntity_cl_DeInitVarList,
                                            &PluginBEntity_cl::CreateInstance, "plug-in B entity", 0, "");
} // namespace
