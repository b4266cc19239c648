// Serves the world load and the console: variable lists of reflected objects.
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapivarmanager.hpp>

#include <kesto/varchive.hpp>
#include <kesto/vstring.hpp>

#include "qelnamecompare.hpp"

// Lets code read, write and reset an object's members by name, through per-class lists of Variable
// descriptors. A class's list is built on first request by a build function, which runs the
// parent's build function before adding its own entries, and it stays in a static pointer until
// VarList_DeInit drops it. The member functions take a descriptor from the list that GetVarList
// returns and apply it to the object's own memory. The constructor and destructor keep a chain of
// live objects that starts at g_pFirstLiveObject. Loading from an archive restores the class ID
// and then puts the reflected members back to their defaults.
VType VarManager_cl::classVarManager_cl = {"VarManager_cl",
                                           &VarManager_cl::CreateObject,
                                           int(sizeof(VarManager_cl)),
                                           1,
                                           &QelTypedEngineObject_cl::classQelTypedEngineObject_cl,
                                           &g_QueltaEngineModule,
                                           nullptr,
                                           0,
                                           {0, 0}};

VType BaseEntity_cl::classBaseEntity_cl = {"BaseEntity_cl",
                                           &BaseEntity_cl::CreateObject,
                                           int(sizeof(BaseEntity_cl)),
                                           1,
                                           &VarManager_cl::classVarManager_cl,
                                           &g_QueltaEngineModule,
                                           nullptr,
                                           0,
                                           {0, 0}};

LinkedList_cl<Variable*>* VarManager_cl::g_pAssignedVarList = nullptr;
LinkedList_cl<Variable*>* VarManager_cl::g_pVarList = nullptr;
VarManager_cl* VarManager_cl::g_pFirstLiveObject = nullptr;
LinkedList_cl<Variable*>* BaseEntity_cl::g_pAssignedVarList = nullptr;
LinkedList_cl<Variable*>* BaseEntity_cl::g_pVarList = nullptr;

// Variable lists

LinkedList_cl<Variable*>* VarList_GetClassList(LinkedList_cl<Variable*>*& classList, VarListBuildFn build)
{
    // The test is for a null pointer, not for an empty list, so a class without variables is still
    // built just once.
    if (classList)
        return classList;
    classList = LinkedList_cl<Variable*>::Create();
    if (!classList)
    {
        Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "variable list",
                                 int(sizeof(LinkedList_cl<Variable*>)));
        return nullptr;
    }
    // The caller's pointer is already set at this point, so a request for the same list during the
    // build gets the unfinished list instead of starting a second one.
    if (build)
        build(classList);
    return classList;
}

void VarList_DeInit(LinkedList_cl<Variable*>* list, LinkedList_cl<Variable*>*& classList)
{
    // A given list takes precedence and is merely emptied, its container staying with the caller.
    // With null the class's own list is emptied and destroyed as well.
    LinkedList_cl<Variable*>* target = list ? list : classList;
    if (!target)
        return;
    // The nodes hold raw pointers, so the descriptors must be deleted while the nodes can still be
    // walked; RemoveAll comes afterwards.
    for (auto* node = target->GetHead(); node; node = node->next)
        Variable::DeleteVariable(node->value);
    target->RemoveAll();
    if (!list)
    {
        LinkedList_cl<Variable*>::Destroy(classList);
        // Clearing the pointer makes the next VarList_GetClassList call build the list afresh
        // instead of returning a destroyed one.
        classList = nullptr;
    }
}

Variable* VarList_Add(LinkedList_cl<Variable*>* list, const char* name, const char* description, int type,
                      int offset, const char* defaultValue, intptr_t extra)
{
    if (!list)
        return nullptr;
    Variable* variable = Variable::NewVariable(name, description, type, offset, defaultValue, extra);
    // Once appended, the variable belongs to the list and VarList_DeInit deletes it. If the append
    // fails nothing else refers to it, so it is deleted here and the caller gets null.
    if (variable && !list->Append(variable))
    {
        Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "variable list", int(sizeof(void*) * 3));
        Variable::DeleteVariable(variable);
        return nullptr;
    }
    return variable;
}

Variable* VarList_Find(LinkedList_cl<Variable*>* list, const char* name)
{
    if (!list || !name)
        return nullptr;
    // Linear search that ignores case and stops at the first match. Parent entries come first in a
    // list, so a derived entry with the same name would not be found.
    for (auto* node = list->GetHead(); node; node = node->next)
        if (NamesEqualNoCase(node->value->name, name))
            return node->value;
    return nullptr;
}

// VarManager_cl

VarManager_cl::VarManager_cl()
{
    // New objects go to the front. After creating A and then B, the chain starts at B, B's next is
    // A and A's previous is B.
    m_pNextLiveObject = g_pFirstLiveObject;
    if (g_pFirstLiveObject)
        g_pFirstLiveObject->m_pPreviousLiveObject = this;
    g_pFirstLiveObject = this;
}

VarManager_cl::~VarManager_cl()
{
    // An object without a predecessor is the head, so the global pointer moves on to its
    // successor; otherwise the predecessor skips over it. No walk along the chain is needed.
    if (m_pPreviousLiveObject)
        m_pPreviousLiveObject->m_pNextLiveObject = m_pNextLiveObject;
    else
        g_pFirstLiveObject = m_pNextLiveObject;
    if (m_pNextLiveObject)
        m_pNextLiveObject->m_pPreviousLiveObject = m_pPreviousLiveObject;
}

void VarManager_cl::Serialize(VArchive& archive)
{
    VTypedObject::Serialize(archive);
    if (archive.IsSaving())
    {
        // The ID is written as an int after the base class data, and loading must read it back in
        // the same order and width.
        archive << int(m_iClassID);
    }
    else
    {
        int classID = 0;
        archive >> classID;
        m_iClassID = classID;
        // The reflected values are not stored: a loaded object holds its class's defaults. Applying
        // a default drops a heap string without freeing it, so the strings the object holds go first.
        FreeOwnedData();
        setDefaults();
    }
}

LinkedList_cl<Variable*>* VarManager_cl::GetAssignedVarList()
{
    return g_pAssignedVarList;
}

LinkedList_cl<Variable*>* VarManager_cl::SetAssignedVarList(LinkedList_cl<Variable*>* list)
{
    return g_pAssignedVarList = list;
}

LinkedList_cl<Variable*>* VarManager_cl::GetVarList()
{
    return VarList_GetClassList(g_pVarList, &VarManager_cl_BuildVarList);
}

bool VarManager_cl::setVariable(const char* name, const char* value)
{
    Variable* variable = VarList_Find(GetVarList(), name);
    if (!variable)
        return false;
    // The result tells whether the name was found, not whether the text could be converted.
    variable->SetValueFromString(this, value, true);
    return true;
}

bool VarManager_cl::getVariable(const char* name, char* out, int outSize)
{
    Variable* variable = VarList_Find(GetVarList(), name);
    if (!variable)
        return false;
    // The text goes into the caller's buffer, with outSize passed on as its limit. For an unknown
    // name the buffer is left untouched.
    variable->GetValueAsString(this, out, true, outSize);
    return true;
}

int VarManager_cl::getNumVariables()
{
    LinkedList_cl<Variable*>* list = GetVarList();
    return list ? list->GetCount() : 0;
}

Variable* VarManager_cl::getVariableByIndex(int index)
{
    LinkedList_cl<Variable*>* list = GetVarList();
    auto* node = list ? list->GetAt(index) : nullptr;
    return node ? node->value : nullptr;
}

void VarManager_cl::setDefaults()
{
    LinkedList_cl<Variable*>* list = GetVarList();
    if (!list)
        return;
    for (auto* node = list->GetHead(); node; node = node->next)
        node->value->SetToDefault(this, true);
}

void VarManager_cl::FreeOwnedData()
{
    LinkedList_cl<Variable*>* list = GetVarList();
    if (!list)
        return;
    // Owned strings are replaced through their descriptor, which knows where the member lies, so
    // no member has to be named here. Other variables keep their values.
    for (auto* node = list->GetHead(); node; node = node->next)
        if (node->value->IsOwnedString())
            node->value->SetValueFromString(this, "", true);
}

void VarManager_cl::VarManager_cl_BuildVarList(LinkedList_cl<Variable*>* list)
{
    (void)list; // the root class declares no variables
}

void VarManager_cl::VarManager_cl_DeInitVarList(LinkedList_cl<Variable*>* list)
{
    VarList_DeInit(list, g_pVarList);
}

VTypedObject* VarManager_cl::CreateObject()
{
    return K_NEW VarManager_cl;
}

VArchive& operator>>(VArchive& archive, VarManager_cl*& object)
{
    // The class passed to ReadObject states what the caller expects; the static_cast adds no
    // runtime check of its own.
    object = static_cast<VarManager_cl*>(archive.ReadObject(&VarManager_cl::classVarManager_cl));
    return archive;
}

VarManager_cl* CreateVarManagerInstance()
{
    return K_NEW VarManager_cl;
}

// BaseEntity_cl

BaseEntity_cl::~BaseEntity_cl()
{
    // The base destructor just unlinks the object from the live chain, so the two strings have to
    // be released here.
    KestoDealloc_dbg(m_szEntityKey);
    KestoDealloc_dbg(m_szModelFile);
}

LinkedList_cl<Variable*>* BaseEntity_cl::GetVarList()
{
    return VarList_GetClassList(g_pVarList, &BaseEntity_cl_BuildVarList);
}

void BaseEntity_cl::BaseEntity_cl_BuildVarList(LinkedList_cl<Variable*>* list)
{
    // The parent's entries must be added first, so that they keep their places at the front when
    // this class gains variables. The parent adds none at present, which leaves the five below.
    VarManager_cl_BuildVarList(list);
    VarList_Add(list, "origin", "Origin", QEL_VARTYPE_FLOATVECTOR, QEL_VAR_OFFSET(BaseEntity_cl, m_vOrigin),
                nullptr, 0);
    VarList_Add(list, "orientation", "Orientation", QEL_VARTYPE_FLOATVECTOR,
                QEL_VAR_OFFSET(BaseEntity_cl, m_vOrientation), nullptr, 0);
    // Scale has an explicit default with one number per axis, which setDefaults applies after a
    // load.
    VarList_Add(list, "scale", "Scale", QEL_VARTYPE_FLOATVECTOR, QEL_VAR_OFFSET(BaseEntity_cl, m_vScale),
                "1/1/1", 0);
    VarList_Add(list, "entityKey", "Entity key", QEL_VARTYPE_STRING,
                QEL_VAR_OFFSET(BaseEntity_cl, m_szEntityKey), nullptr, 32);
    VarList_Add(list, "modelFile", "Model file name", QEL_VARTYPE_MODELFILE,
                QEL_VAR_OFFSET(BaseEntity_cl, m_szModelFile), nullptr, 0);
}

void BaseEntity_cl::BaseEntity_cl_DeInitVarList(LinkedList_cl<Variable*>* list)
{
    VarList_DeInit(list, g_pVarList);
}

VTypedObject* BaseEntity_cl::CreateObject()
{
    return K_NEW BaseEntity_cl;
}

VArchive& operator>>(VArchive& archive, BaseEntity_cl*& object)
{
    object = static_cast<BaseEntity_cl*>(archive.ReadObject(&BaseEntity_cl::classBaseEntity_cl));
    return archive;
}

VarManager_cl* CreateBaseEntityInstance()
{
    return K_NEW BaseEntity_cl;
}
