// Serves every step that moves or destroys a parent object: module-system links.
#include <engine/qelapimodulesystem.hpp>

#include <kesto/vassert.hpp>

QelModuleSystemChild_cl::QelModuleSystemChild_cl(QelModuleSystemParent_cl* parent)
{
    ModSysConnect(parent);
}

QelModuleSystemChild_cl::~QelModuleSystemChild_cl()
{
    ModSysDisConnect();
}

// The parent holds no counted reference; its removal with the delete flag gives up its claim on
// the child. A child that someone holds a reference to stays alive, unconnected, until the last
// holder releases it.
void QelModuleSystemChild_cl::ModSysNotifyFunctionOnDisconnect(int deleteFlag)
{
    if (deleteFlag && GetRefCount() == 0)
        delete this;
}

void QelModuleSystemChild_cl::ModSysConnect(QelModuleSystemParent_cl* parent)
{
    m_pModSysParent = parent;
    if (parent)
        parent->ModSysAddChild(this);
}

void QelModuleSystemChild_cl::ModSysDisConnect()
{
    QelModuleSystemParent_cl* parent = m_pModSysParent;
    if (!parent)
        return;
    m_pModSysParent = nullptr;
    parent->ModSysRemoveChild(this, 0);
}

QelModuleSystemParent_cl::~QelModuleSystemParent_cl()
{
    for (unsigned int i = 0; i < m_ModSysChildList.GetSize(); ++i)
        if (QelModuleSystemChild_cl* child = m_ModSysChildList.Get(i))
            ModSysRemoveChild(child, 1);
    m_ModSysChildList.Reset();
}

int QelModuleSystemParent_cl::FindChild(const QelModuleSystemChild_cl* child) const
{
    for (unsigned int i = 0; i < m_ModSysChildList.GetSize(); ++i)
        if (m_ModSysChildList.Get(i) == child)
            return int(i);
    return -1;
}

void QelModuleSystemParent_cl::ModSysAddChild(QelModuleSystemChild_cl* child)
{
    VASSERT_TEXT(child, "child");
    if (!child || FindChild(child) >= 0)
        return;
    // The first free slot, or one past the end.
    m_ModSysChildList[m_ModSysChildList.FindFreeIndex()] = child;
    child->ModSysNotifyFunctionOnConnect();
}

void QelModuleSystemParent_cl::ModSysRemoveChild(QelModuleSystemChild_cl* child, int deleteFlag)
{
    if (!child)
        return;
    int slot = FindChild(child);
    if (slot < 0)
        return;
    // A child that still names a parent leaves it first; that comes back here with flag 0 and
    // clears the slot.
    if (child->ModSysGetParent())
        child->ModSysDisConnect();
    // Clear the slot before the notification, which may delete the child.
    m_ModSysChildList[unsigned(slot)] = nullptr;
    child->ModSysNotifyFunctionOnDisconnect(deleteFlag);
}

void QelModuleSystemParent_cl::ModSysNotifyFunctionParentAltered(int flags)
{
    for (unsigned int i = 0; i < m_ModSysChildList.GetSize(); ++i)
        if (QelModuleSystemChild_cl* child = m_ModSysChildList.Get(i))
            child->ModSysNotifyFunctionParentAltered(flags);
}

void QelModuleSystemParent_cl::ModSysNotifyFunctionParentDestroyed()
{
    for (unsigned int i = 0; i < m_ModSysChildList.GetSize(); ++i)
        if (QelModuleSystemChild_cl* child = m_ModSysChildList.Get(i))
            child->ModSysNotifyFunctionParentDestroyed();
}

void QelModuleSystemParent_cl::ModSysNotifyFunctionHandle()
{
    for (unsigned int i = 0; i < m_ModSysChildList.GetSize(); ++i)
        if (QelModuleSystemChild_cl* child = m_ModSysChildList.Get(i))
            child->ModSysNotifyFunctionHandle();
}

void QelModuleSystemParent_cl::ModSysNotifyFunctionCommand(int command)
{
    for (unsigned int i = 0; i < m_ModSysChildList.GetSize(); ++i)
        if (QelModuleSystemChild_cl* child = m_ModSysChildList.Get(i))
            child->ModSysNotifyFunctionCommand(command);
}
