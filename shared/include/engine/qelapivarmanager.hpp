// VarManager_cl: the root of every reflected object, and BaseEntity_cl, the internal base of all
// entity classes with the five fields every entity has.
//
// A reflected class publishes its variables in a static <Class>_BuildVarList that first calls its
// base class's one and then appends its own, so a class's list holds the inherited variables first
// (base class first), each class's in declaration order. A class keeps two class-static list
// pointers (assigned list, own list) and overrides GetTypeId, GetAssignedVarList,
// SetAssignedVarList and GetVarList; its own list is built on the first GetVarList call and freed
// by <Class>_DeInitVarList(nullptr). A derived class looks like this:
//
//   class MyEntity_cl : public BaseEntity_cl
//   {
//   public:
//       LinkedList_cl<Variable*>* GetAssignedVarList() override { return g_pAssignedVarList; }
//       LinkedList_cl<Variable*>* SetAssignedVarList(LinkedList_cl<Variable*>* list) override
//       {
//           return g_pAssignedVarList = list;
//       }
//       LinkedList_cl<Variable*>* GetVarList() override
//       {
//           return VarList_GetClassList(g_pVarList, &MyEntity_cl_BuildVarList);
//       }
//       static void MyEntity_cl_BuildVarList(LinkedList_cl<Variable*>* list)
//       {
//           BaseEntity_cl::BaseEntity_cl_BuildVarList(list);
//           VarList_Add(list, "health", "Health", QEL_VARTYPE_INT, QEL_VAR_OFFSET(MyEntity_cl, m_iHealth),
//                       "100", 0);
//       }
//       static void MyEntity_cl_DeInitVarList(LinkedList_cl<Variable*>* list)
//       {
//           VarList_DeInit(list, g_pVarList);
//       }
//       int m_iHealth = 0;
//       static LinkedList_cl<Variable*>* g_pAssignedVarList; // defined in the class's .cpp
//       static LinkedList_cl<Variable*>* g_pVarList;
//   };
#pragma once

#include <engine/qelapilinkedlist.hpp>
#include <engine/qelapitypedengineobject.hpp>
#include <engine/qelapivariable.hpp>

#include <kesto/vvertex.hpp>

using VarListBuildFn = void (*)(LinkedList_cl<Variable*>* list);

// The class's own list, built with `build` into a new list on the first call.
LinkedList_cl<Variable*>* VarList_GetClassList(LinkedList_cl<Variable*>*& classList, VarListBuildFn build);
// Deletes every variable of `list` and empties it; with null, does the same to `classList`, deletes
// that list and sets it to null.
void VarList_DeInit(LinkedList_cl<Variable*>* list, LinkedList_cl<Variable*>*& classList);
// Appends a new variable (Variable::NewVariable) to the list; null when it could not be allocated.
Variable* VarList_Add(LinkedList_cl<Variable*>* list, const char* name, const char* description, int type,
                      int offset, const char* defaultValue, intptr_t extra);
// The first variable of the list whose name equals `name` ignoring case, or null.
Variable* VarList_Find(LinkedList_cl<Variable*>* list, const char* name);

class VarManager_cl : public QelTypedEngineObject_cl
{
public:
    VarManager_cl();
    ~VarManager_cl() override;
    // A reflected object owns heap strings through its variables: copies would share them.
    VarManager_cl(const VarManager_cl&) = delete;
    VarManager_cl& operator=(const VarManager_cl&) = delete;

    VType* GetTypeId() const override { return &classVarManager_cl; }
    // Writes (saving) or reads (loading) the class id; loading then gives every variable its default.
    void Serialize(VArchive& archive) override;

    virtual LinkedList_cl<Variable*>* GetAssignedVarList();
    virtual LinkedList_cl<Variable*>* SetAssignedVarList(LinkedList_cl<Variable*>* list);
    // The most derived class's full list.
    virtual LinkedList_cl<Variable*>* GetVarList();

    // Sets the named variable (ignoring case) from text; false when the class has none of that name.
    bool setVariable(const char* name, const char* value);
    // Writes the named variable's text form into `out` (outSize bytes); false when there is none.
    bool getVariable(const char* name, char* out, int outSize = QEL_VARIABLE_TEXT_BUFFER);
    int getNumVariables();
    // Null past the end.
    Variable* getVariableByIndex(int index);
    // Every variable of the class gets its default, in list order.
    void setDefaults();
    // Frees the heap strings of the heap-string variables and sets those fields to null.
    void FreeOwnedData();

    static void VarManager_cl_BuildVarList(LinkedList_cl<Variable*>* list);
    static void VarManager_cl_DeInitVarList(LinkedList_cl<Variable*>* list);
    static VTypedObject* CreateObject();
    static VType* GetClassTypeId() { return &classVarManager_cl; }
    static VType classVarManager_cl;

    // Live reflected objects, newest first: the plug-in service checks them before it unmaps the
    // code of a module.
    static VarManager_cl* GetFirstLiveObject() { return g_pFirstLiveObject; }
    VarManager_cl* GetNextLiveObject() const { return m_pNextLiveObject; }

    // Position of the object's class in the entity-class registry when the registry created it; 0
    // from the constructor.
    int m_iClassID = 0;

    static LinkedList_cl<Variable*>* g_pAssignedVarList;
    static LinkedList_cl<Variable*>* g_pVarList;

private:
    VarManager_cl* m_pPreviousLiveObject = nullptr;
    VarManager_cl* m_pNextLiveObject = nullptr;
    static VarManager_cl* g_pFirstLiveObject;
};

VArchive& operator>>(VArchive& archive, VarManager_cl*& object);

// The internal base of all entity classes: the text-facing copies of origin, orientation, scale,
// entity key and model file. The entity applies them to its real state itself.
class BaseEntity_cl : public VarManager_cl
{
public:
    BaseEntity_cl() = default;
    // Frees the two heap strings.
    ~BaseEntity_cl() override;

    VType* GetTypeId() const override { return &classBaseEntity_cl; }
    LinkedList_cl<Variable*>* GetAssignedVarList() override { return g_pAssignedVarList; }
    LinkedList_cl<Variable*>* SetAssignedVarList(LinkedList_cl<Variable*>* list) override
    {
        return g_pAssignedVarList = list;
    }
    LinkedList_cl<Variable*>* GetVarList() override;

    static void BaseEntity_cl_BuildVarList(LinkedList_cl<Variable*>* list);
    static void BaseEntity_cl_DeInitVarList(LinkedList_cl<Variable*>* list);
    static VTypedObject* CreateObject();
    static VType* GetClassTypeId() { return &classBaseEntity_cl; }
    static VType classBaseEntity_cl;

    VVertex3f m_vOrigin;           // "origin"
    VVertex3f m_vOrientation;      // "orientation": Euler angles in degrees
    VVertex3f m_vScale;            // "scale", default 1/1/1
    char* m_szEntityKey = nullptr; // "entityKey", heap string (null when empty)
    char* m_szModelFile = nullptr; // "modelFile", heap string (null when empty)

    static LinkedList_cl<Variable*>* g_pAssignedVarList;
    static LinkedList_cl<Variable*>* g_pVarList;
};

VArchive& operator>>(VArchive& archive, BaseEntity_cl*& object);

// Registry creators: allocate and construct one object (no defaults, no class id).
VarManager_cl* CreateVarManagerInstance();
VarManager_cl* CreateBaseEntityInstance();
