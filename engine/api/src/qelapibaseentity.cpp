/*
 * Carries an entity from its listing to its deletion. Init puts it in the element list and runs
 * InitFunction; Free runs the matching DeInitFunction and deletes the object, whose destructor
 * takes it off the list again. Event makers are created on first use, point back to the entity and
 * are deleted with it. Status bits hold the think switches and the changes that call for a core
 * update.
 */
#include <engine/qelapibaseentity.hpp>
#include <engine/qelapieventarea.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapiquelta.hpp>

VType QelBaseEntity_cl::classQelBaseEntity_cl = {"QelBaseEntity_cl",
                                                 &QelBaseEntity_cl::CreateObject,
                                                 int(sizeof(QelBaseEntity_cl)),
                                                 1,
                                                 &QelObject3D_cl::classQelObject3D_cl,
                                                 &g_QueltaEngineModule,
                                                 nullptr,
                                                 0,
                                                 {0, 0}};

LinkedList_cl<Variable*>* QelBaseEntity_cl::g_pAssignedVarList = nullptr;
LinkedList_cl<Variable*>* QelBaseEntity_cl::g_pVarList = nullptr;

QelBaseEntity_cl::~QelBaseEntity_cl()
{
    if (IsListed())
        QelElementManager_cl<QelBaseEntity_cl*>::ElementManagerRemove();
    // Messages still addressed to this entity must go before its memory does, or they would be
    // delivered to a dead object.
    Quelta::Game.DropMessagesTo(this);
    for (QelEventMaker_cl*& maker : m_pEventMakers)
    {
        delete maker;
        maker = nullptr;
    }
}

LinkedList_cl<Variable*>* QelBaseEntity_cl::GetVarList()
{
    return VarList_GetClassList(g_pVarList, &QelBaseEntity_cl_BuildVarList);
}

void QelBaseEntity_cl::Init()
{
    // The check keeps a repeated Init from listing the entity twice; InitFunction still runs on
    // every call.
    if (!IsListed())
        QelElementManager_cl<QelBaseEntity_cl*>::ElementManagerAdd();
    InitFunction();
}

// The status bit means "off", so switching on clears it and switching off sets it, leaving the
// other bits alone.
void QelBaseEntity_cl::SetThinkFunctionStatus(int on)
{
    if (on)
        m_iStatus &= ~uint32_t(STATUS_THINK_OFF);
    else
        m_iStatus |= STATUS_THINK_OFF;
}

void QelBaseEntity_cl::SetPreThinkFunctionStatus(int on)
{
    if (on)
        m_iStatus &= ~uint32_t(STATUS_PRETHINK_OFF);
    else
        m_iStatus |= STATUS_PRETHINK_OFF;
}

// There are three slots, 0 to 2, and any other index falls back to the last: Event(7) and
// Event(-1) both return the maker of Event(2). The entity deletes its makers in its destructor, so
// the reference must not be kept longer than the entity.
QelEventMaker_cl& QelBaseEntity_cl::Event(int i)
{
    if (i < 0 || i > 2)
        i = 2;
    if (!m_pEventMakers[i])
    {
        m_pEventMakers[i] = K_NEW QelEventMaker_cl();
        if (!m_pEventMakers[i])
            KestoOutOfMemory(sizeof(QelEventMaker_cl), __FILE__, __LINE__);
        m_pEventMakers[i]->SetOwner(this);
    }
    return *m_pEventMakers[i];
}

int QelBaseEntity_cl::IsCoreUpdateRequired() const
{
    return (m_iObjectFlags != 0 || (m_iStatus & (STATUS_SKELETAL_CHANGED | STATUS_VERTEXANIM_CHANGED))) ? 1
                                                                                                        : 0;
}

void QelBaseEntity_cl::UpdateEntityChangedStatus()
{
    // The core's per-entity stamps come with the entity tables; the transformation counts as
    // stamped.
    if (m_iObjectFlags &
        (QEL_OBJECTFLAG_POSITION_CHANGED | QEL_OBJECTFLAG_ORIENTATION_CHANGED | QEL_OBJECTFLAG_NEW))
        m_iStatus |= STATUS_MATRIX_STAMPED;
}

// The entity must live on the heap and must not be touched after this call. DeInitFunction comes
// before FreeOwnedData so that it can still use the owned data.
void QelBaseEntity_cl::Free()
{
    m_bRemoved = 1;
    DeInitFunction();
    FreeOwnedData();
    delete this;
}

// This class adds no variables of its own; the list gets only what the parent class puts in.
void QelBaseEntity_cl::QelBaseEntity_cl_BuildVarList(LinkedList_cl<Variable*>* list)
{
    QelObject3D_cl::QelObject3D_cl_BuildVarList(list);
}

void QelBaseEntity_cl::QelBaseEntity_cl_DeInitVarList(LinkedList_cl<Variable*>* list)
{
    VarList_DeInit(list, g_pVarList);
}

VTypedObject* QelBaseEntity_cl::CreateObject()
{
    return K_NEW QelBaseEntity_cl;
}

VarManager_cl* CreateEntityInstance()
{
    return K_NEW QelBaseEntity_cl;
}
