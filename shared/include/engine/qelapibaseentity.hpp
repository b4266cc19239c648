// QelBaseEntity_cl: the entity, the central scene object. Game code derives from it and replaces
// its hooks; the scene's passes call them each frame (QueltaScene_cl).
//
// So far the entity carries what the frame loop needs: its status flags, the removed mark, its
// hooks, its three event makers and the change bookkeeping of its object part. An entity enters
// the entity element table with Init and leaves it when it is freed. Its core slot, model,
// animation, visibility and archive form come with the entities.
#pragma once

#include <engine/qelapielementmanager.hpp>
#include <engine/qelapiobject3d.hpp>

class QelEventMaker_cl;
class QelModelInterface_cl;

class QelBaseEntity_cl : public QelObject3D_cl, public QelElementManager_cl<QelBaseEntity_cl*>
{
public:
    // Status flags.
    enum Status_e : uint32_t
    {
        STATUS_SKELETAL_CHANGED = 0x8000,
        STATUS_VERTEXANIM_CHANGED = 0x10000,
        STATUS_THINK_OFF = 0x40000,
        STATUS_ANIMATING = 0x80000,
        STATUS_HAS_EVENTS = 0x100000,
        STATUS_MATRIX_STAMPED = 0x800000,
        STATUS_PRETHINK_OFF = 0x1000000
    };

    QelBaseEntity_cl() = default;
    // Leaves the entity element table, drops the messages queued for it and deletes its event
    // makers.
    ~QelBaseEntity_cl() override;

    VType* GetTypeId() const override { return &classQelBaseEntity_cl; }
    LinkedList_cl<Variable*>* GetAssignedVarList() override { return g_pAssignedVarList; }
    LinkedList_cl<Variable*>* SetAssignedVarList(LinkedList_cl<Variable*>* list) override
    {
        return g_pAssignedVarList = list;
    }
    LinkedList_cl<Variable*>* GetVarList() override;

    // Hooks. The base ThinkFunction and PreThinkFunction switch themselves off, so a class that
    // does not replace one has it called once.
    virtual void InitFunction() {}
    virtual void DeInitFunction() {}
    virtual void ModelSetupFunction(QelModelInterface_cl* model) { (void)model; }
    virtual void ThinkFunction() { m_iStatus |= STATUS_THINK_OFF; }
    virtual void PreThinkFunction() { m_iStatus |= STATUS_PRETHINK_OFF; }

    // Lists the entity in the entity element table and runs InitFunction.
    void Init();

    uint32_t GetStatusFlags() const { return m_iStatus; }
    void SetStatusFlags(uint32_t flags) { m_iStatus = flags; }
    // Non-zero clears STATUS_THINK_OFF, zero sets it; the same for the pre-think hook.
    void SetThinkFunctionStatus(int on);
    int GetThinkFunctionStatus() const { return (m_iStatus & STATUS_THINK_OFF) ? 0 : 1; }
    void SetPreThinkFunctionStatus(int on);
    int GetPreThinkFunctionStatus() const { return (m_iStatus & STATUS_PRETHINK_OFF) ? 0 : 1; }

    // Event maker i (0 to 2; any other i selects 2), created on first use.
    QelEventMaker_cl& Event(int i);
    // The maker of slot i when it exists (the scene's pre-think pass), else null.
    QelEventMaker_cl* GetEventMaker(int i) const { return i >= 0 && i < 3 ? m_pEventMakers[i] : nullptr; }

    // Advances the entity's animations by the frame time (none exist yet).
    void HandleAnimations(float timeDelta) { (void)timeDelta; }
    bool HasCustomMuscleAnim() const { return false; }
    // 1 when any object flag is set or an animation changed the pose.
    int IsCoreUpdateRequired() const;
    // Brings the core's copy of the entity up to date with its changes.
    void UpdateEntityChangedStatus();
    // Has the visibility areas of the entity searched again.
    void ReComputeVisibility() { m_bRecomputeVisibility = 1; }
    bool NeedsVisibilityUpdate() const { return m_bRecomputeVisibility != 0; }

    // Marks the entity; the frame loop frees it after delivering the queued messages.
    void Remove() { m_bRemoved = 1; }
    bool IsRemoved() const { return m_bRemoved != 0; }
    // DeInitFunction, the owned strings, then the object itself.
    void Free();

    static void QelBaseEntity_cl_BuildVarList(LinkedList_cl<Variable*>* list);
    static void QelBaseEntity_cl_DeInitVarList(LinkedList_cl<Variable*>* list);
    static VTypedObject* CreateObject();
    static VType* GetClassTypeId() { return &classQelBaseEntity_cl; }
    static VType classQelBaseEntity_cl;
    static LinkedList_cl<Variable*>* g_pAssignedVarList;
    static LinkedList_cl<Variable*>* g_pVarList;

protected:
    uint32_t m_iStatus = 0;
    uint8_t m_bRemoved = 0;
    uint8_t m_bRecomputeVisibility = 0;
    QelEventMaker_cl* m_pEventMakers[3] = {};
};

// Registry creator.
VarManager_cl* CreateEntityInstance();
