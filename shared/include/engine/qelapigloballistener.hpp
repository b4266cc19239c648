// QelGlobalListener_cl: an engine-wide object told when a world has been loaded, when a world is
// about to be unloaded, and once per frame while the scene animates. Being registered (through
// Quelta::Game) means exactly being listed in the class's element table.
#pragma once

#include <engine/qelapielementmanager.hpp>

#include <kesto/kestomemory.hpp>

class QelGlobalListener_cl;
// The table is the library's own, defined once with its other static objects.
template <>
DynArray_cl<QelGlobalListener_cl*> QelElementManager_cl<QelGlobalListener_cl*>::elementTable;

class QelGlobalListener_cl : public KestoObject, public QelElementManager_cl<QelGlobalListener_cl*>
{
public:
    QelGlobalListener_cl() = default;
    // A listener still registered here is warned about and taken out of the table, so its slot is
    // never notified afterwards.
    ~QelGlobalListener_cl() override;

    virtual void NewWorldLoaded() {}
    virtual void UnloadWorld() {}
    virtual void TickFunction() {}

    // Calls TickFunction of every registered listener.
    static void TriggerTickFunction();
};
