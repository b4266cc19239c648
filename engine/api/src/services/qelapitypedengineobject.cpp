// Serves saving and loading: the root of serialisable engine objects.
#include <engine/qelapitypedengineobject.hpp>

// Defines the engine's module record and the type record of its root serialisable class, which
// ties the class name to a factory, a size and the VTypedObject base record, and uses that type
// record when reading such an object from an archive.
VModule g_QueltaEngineModule = {0x00010000u, "Quelta Engine", "Quelta", "Quelta Engine Module",
                                nullptr,     nullptr,         nullptr,  nullptr};

VType QelTypedEngineObject_cl::classQelTypedEngineObject_cl = {"QelTypedEngineObject_cl",
                                                               &QelTypedEngineObject_cl::CreateObject,
                                                               int(sizeof(QelTypedEngineObject_cl)),
                                                               0,
                                                               &VTypedObject::classVTypedObject,
                                                               &g_QueltaEngineModule,
                                                               nullptr,
                                                               0,
                                                               {0, 0}};

VTypedObject* QelTypedEngineObject_cl::CreateObject()
{
    return K_NEW QelTypedEngineObject_cl;
}

VArchive& operator>>(VArchive& archive, QelTypedEngineObject_cl*& object)
{
    // The expected type goes to the archive with the request; the static_cast itself makes no
    // run-time check.
    object = static_cast<QelTypedEngineObject_cl*>(
        archive.ReadObject(&QelTypedEngineObject_cl::classQelTypedEngineObject_cl));
    return archive;
}
