// Module-system links: a parent tells the objects attached to it (its children) that it moved, is
// going away, or has a handle or command notification for them. The parent does not hold
// references on its children; a child is listed with at most one parent, once.
#pragma once

#include <kesto/dynarray.hpp>
#include <kesto/vrefcounter.hpp>

class QelModuleSystemParent_cl;

class QelModuleSystemChild_cl : public VRefCounter
{
public:
    explicit QelModuleSystemChild_cl(QelModuleSystemParent_cl* parent = nullptr);
    // Disconnects from the parent. Derived parts are gone by then, so the parent's removal reaches
    // only this class's notifications.
    ~QelModuleSystemChild_cl() override;
    QelModuleSystemChild_cl(const QelModuleSystemChild_cl&) = delete;
    QelModuleSystemChild_cl& operator=(const QelModuleSystemChild_cl&) = delete;

    // flags: 1 position, 2 orientation changed (transform notification), 4 / 8 the same from the
    // frame's think pass; 0 when forced without a change.
    virtual void ModSysNotifyFunctionParentAltered(int flags) { (void)flags; }
    virtual void ModSysNotifyFunctionParentDestroyed() {}
    virtual void ModSysNotifyFunctionOnConnect() {}
    // A non-zero delete flag makes the default child delete itself, unless references to it are
    // held: then the last release deletes it.
    virtual void ModSysNotifyFunctionOnDisconnect(int deleteFlag);
    virtual void ModSysNotifyFunctionHandle() {}
    virtual void ModSysNotifyFunctionCommand(int command) { (void)command; }

    // Does not leave a previous parent: callers disconnect first.
    void ModSysConnect(QelModuleSystemParent_cl* parent);
    void ModSysDisConnect();
    QelModuleSystemParent_cl* ModSysGetParent() const { return m_pModSysParent; }

    QelModuleSystemParent_cl* m_pModSysParent = nullptr;
};

class QelModuleSystemParent_cl
{
public:
    QelModuleSystemParent_cl() : m_ModSysChildList(0, nullptr) {}
    // Removes every child with the delete flag 1.
    virtual ~QelModuleSystemParent_cl();
    QelModuleSystemParent_cl(const QelModuleSystemParent_cl&) = delete;
    QelModuleSystemParent_cl& operator=(const QelModuleSystemParent_cl&) = delete;

    void ModSysAddChild(QelModuleSystemChild_cl* child);
    void ModSysRemoveChild(QelModuleSystemChild_cl* child, int deleteFlag);

    void ModSysNotifyFunctionParentAltered(int flags);
    void ModSysNotifyFunctionParentDestroyed();
    void ModSysNotifyFunctionHandle();
    void ModSysNotifyFunctionCommand(int command);

    // Listed children (null slots are free).
    unsigned int ModSysGetChildListSize() const { return m_ModSysChildList.GetSize(); }
    QelModuleSystemChild_cl* ModSysGetChild(unsigned int slot) const { return m_ModSysChildList.Get(slot); }

protected:
    DynArray_cl<QelModuleSystemChild_cl*> m_ModSysChildList;

private:
    int FindChild(const QelModuleSystemChild_cl* child) const;
};
