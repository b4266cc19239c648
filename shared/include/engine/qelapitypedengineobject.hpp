// QelTypedEngineObject_cl: the root of the engine's serialisable objects, with its class record.
#pragma once

#include <kesto/varchive.hpp>
#include <kesto/vtype.hpp>

// The engine library's module record: every engine class record and console command names it.
extern VModule g_QueltaEngineModule;

class QelTypedEngineObject_cl : public VTypedObject
{
public:
    QelTypedEngineObject_cl() = default;
    ~QelTypedEngineObject_cl() override = default;

    VType* GetTypeId() const override { return &classQelTypedEngineObject_cl; }
    void AssertValid() override { VTypedObject::AssertValid(); }
    void Initialize() override { VTypedObject::Initialize(); }

    static VTypedObject* CreateObject();
    static VType* GetClassTypeId() { return &classQelTypedEngineObject_cl; }

    static VType classQelTypedEngineObject_cl;
};

VArchive& operator>>(VArchive& archive, QelTypedEngineObject_cl*& object);
