// QelGame_cl (Quelta::Game): the game service. It creates entities by class name and frees them,
// keeps the world's container entity, finds objects by key and carries messages between scene
// objects; global listeners register through it. So far: creation by class name, freeing, the
// container entity, light searches, messages at once and the debug-box requests (drawn by nothing
// yet).
#pragma once

#include <kesto/dynarray.hpp>
#include <kesto/vcolorref.hpp>

#include <cstdint>

class QelBase_cl;
class QelBaseEntity_cl;
class QelBoundingBox_cl;
class QelGlobalListener_cl;
class QelLightSource_cl;
class QelMatrix3x3_cl;
class QelVector_cl;

// Room for a normalised model file name (255 characters and the terminator).
constexpr int QEL_MODELFILENAME_LENGTH = 256;

// The entity form of a model file name: every '/' becomes '\', and a ".k3o" extension (any case)
// is cut. Longer names are cut to 255 characters.
void NormalizeEntityModelFileName(const char* name, char out[QEL_MODELFILENAME_LENGTH]);

class QelGame_cl
{
public:
    // False for null or an already registered listener; otherwise lists it in the first free slot.
    int AddGlobalListener(QelGlobalListener_cl* listener) { return AddGlobalListenerEntry(listener); }
    // False for null or a listener that is not registered; otherwise unlists it.
    int RemoveGlobalListener(QelGlobalListener_cl* listener) { return RemoveGlobalListenerEntry(listener); }
    void RemoveAllGlobalListeners();
    void NotifyListenersNewWorldLoaded();
    void NotifyListenersUnloadWorld();

    // An entity of the registered class: variables from the "key=value" string, Init, then the
    // orientation and key variables, then InitFunction. Null (with a warning and a report entry)
    // for a class that is not registered.
    QelBaseEntity_cl* CreateEntity(const char* className, const QelVector_cl& position,
                                   QelBaseEntity_cl* parent = nullptr, const char* modelFile = nullptr,
                                   const char* variables = nullptr);
    // Frees every listed entity marked removed. Returns how many.
    int FreeRemovedEntities();
    // DeInitFunction of every entity, then deletes them all; nothing while the core's entity tables
    // are kept across a load. Returns how many.
    int FreeAllEntities();
    // The world's container entity (made by PrepareWorld), or null.
    QelBaseEntity_cl* GetContainerEntity() const { return m_pContainerEntity; }
    // Makes the container entity when there is none and gives it its key.
    void PrepareWorld();

    // The first light source whose key equals key ignoring case ("QUELTA_ALLLIGHTSOURCES" matches
    // every light). With a list, every match goes into it and the first is returned.
    QelLightSource_cl* SearchLightSource(const char* key, DynArray_cl<QelLightSource_cl*>* list);

    // Delivers the message to the destination's MessageFunction at once, on the caller's stack. A
    // null destination is an assertion failure and nothing is delivered.
    void SendMsg(QelBase_cl* dest, int id, intptr_t param1, intptr_t param2);

    // Debug boxes for the frame's line list (not drawn yet).
    void DrawBoundingBox(const QelBoundingBox_cl& box, VColorRef colour, float width);
    void DrawOrientedBoundingBox(const QelBoundingBox_cl& box, const QelMatrix3x3_cl& rotation,
                                 const QelVector_cl& position, VColorRef colour, float width);

private:
    int AddGlobalListenerEntry(QelGlobalListener_cl* listener);
    int RemoveGlobalListenerEntry(QelGlobalListener_cl* listener);

    QelBaseEntity_cl* m_pContainerEntity = nullptr;
};
