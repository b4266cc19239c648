// QelGame_cl (Quelta::Game): the game service: entity creation by class name, the world's
// container entity, global listeners, the message queue, searches by key, the freeing of removed
// entities and of every world object, and the per-frame hooks of the frame loop.
//
// So far the world objects it frees are the entities and screen masks; the searches cover light
// sources, no container entity is made, and the debug boxes are requested but drawn by nothing yet.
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
class QelPickedElement_cl;
class QelVector_cl;
enum QEL_PICKING_ReturnOrder : int;

// Room for a normalised model file name (255 characters and the terminator).
constexpr int QEL_MODELFILENAME_LENGTH = 256;

// The entity form of a model file name: every '/' becomes '\', and a ".k3o" extension (any case)
// is cut. Longer names are cut to 255 characters.
void NormalizeEntityModelFileName(const char* name, char out[QEL_MODELFILENAME_LENGTH]);

// One message waiting in the queue. The queue holds plain pointers, no references; the parameters
// are wide enough for a pointer.
struct QueuedMessage_t
{
    QelBase_cl* pDest = nullptr;
    int iId = 0;
    intptr_t iParam1 = 0;
    intptr_t iParam2 = 0;

    bool operator==(const QueuedMessage_t& other) const
    {
        return pDest == other.pDest && iId == other.iId && iParam1 == other.iParam1 &&
               iParam2 == other.iParam2;
    }
};

class QelGame_cl
{
public:
    QelGame_cl() = default;
    QelGame_cl(const QelGame_cl&) = delete;
    QelGame_cl& operator=(const QelGame_cl&) = delete;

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
    // The world's container entity, or null (none is made yet).
    QelBaseEntity_cl* GetContainerEntity() const { return m_pContainerEntity; }

    // The first light source whose key equals key ignoring case ("QUELTA_ALLLIGHTSOURCES" matches
    // every light). With a list, every match goes into it and the first is returned.
    QelLightSource_cl* SearchLightSource(const char* key, DynArray_cl<QelLightSource_cl*>* list);

    // Messages: SendMsg delivers at once, on the caller's stack; PostMsg queues, and
    // ProcessMessageQueue delivers the queue in posting order (messages posted meanwhile in the
    // same call). A null destination is an assertion and nothing happens.
    void SendMsg(QelBase_cl* dest, int id, intptr_t param1, intptr_t param2);
    void PostMsg(QelBase_cl* dest, int id, intptr_t param1, intptr_t param2);
    void ProcessMessageQueue();
    // Empties the queue and lets go of its storage.
    void FreeMessageQueue();
    int GetMessageCount() const { return m_iMessageCount; }
    // Drops the queued messages for an object that is freed before the queue reaches them.
    void DropMessagesTo(const QelBase_cl* dest);

    // Frees every listed entity marked removed. Returns how many.
    int FreeRemovedEntities();
    // DeInitFunction of every entity, then deletes them all; nothing while the core's entity tables
    // are kept across a load. Returns how many.
    int FreeAllEntities();
    // Frees every world object, pass after pass until one frees nothing; true when anything was
    // freed.
    bool FreeAllWorldObjects();
    // The number of listed entities.
    int CountEntities() const;

    // A random number 0..32767.
    int GetRand();

    // Picking (qelapipicking.hpp): the elements of the kinds in the mask (QEL_PICKING_*) under the
    // screen position (pixels) of the current view, as a list owned by the caller whose elements are
    // module-system children of the parent; null when nothing is found, and with a warning for a
    // null parent. The pick size (pixels) widens the test of lights and screen masks.
    QelPickedElement_cl* PickElement(QelBaseEntity_cl* parent, float x, float y, int kinds, float size,
                                     QEL_PICKING_ReturnOrder order);
    // The world direction of the view ray through the screen position, scaled to the length.
    void GetTraceDirFromScreenPos(float x, float y, QelVector_cl& direction, float length);

    // Engine-internal steps of the frame loop and of world loading.
    void PrepareWorld();
    void DeInitWorld();
    void HandleParticleGroups() {}
    // The texture animations by the timer's frame time.
    void HandleTextureAnimations();
    void UpdateVisibilityAreaPositions() {}
    // Input and window messages, and the timer skips the paused time.
    void Pause();
    // The frame's debug lines and triangles (none can be queued yet).
    void RenderLines() {}
    void ResetLineBuffer() {}
    // Debug boxes for the frame's line list (not drawn yet).
    void DrawBoundingBox(const QelBoundingBox_cl& box, VColorRef colour, float width);
    void DrawOrientedBoundingBox(const QelBoundingBox_cl& box, const QelMatrix3x3_cl& rotation,
                                 const QelVector_cl& position, VColorRef colour, float width);
    // Reads a rectangle of RGB bytes (rows bottom to top) from the front (front 1) or back buffer.
    void WriteScreenToBuffer(int x, int y, int width, int height, void* buffer, int front);

private:
    int AddGlobalListenerEntry(QelGlobalListener_cl* listener);
    int RemoveGlobalListenerEntry(QelGlobalListener_cl* listener);

    QelBaseEntity_cl* m_pContainerEntity = nullptr;
    // The records live in the array; it keeps its size between frames.
    DynArray_cl<QueuedMessage_t> m_MessageQueue;
    int m_iMessageCount = 0;
};
