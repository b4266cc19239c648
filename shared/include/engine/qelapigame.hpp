// QelGame_cl (Quelta::Game): the game service: global listeners, the message queue, the freeing of
// removed entities and of every world object, and the per-frame hooks of the frame loop.
//
// So far the world objects it frees are the entities, screen masks and light sources; the debug
// lines, entity creation and searches come with the entities.
#pragma once

#include <kesto/dynarray.hpp>

class QelBase_cl;
class QelGlobalListener_cl;

// One message waiting in the queue. The queue holds plain pointers, no references.
struct QueuedMessage_t
{
    QelBase_cl* pDest = nullptr;
    int iId = 0;
    int iParam1 = 0;
    int iParam2 = 0;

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

    // Messages: SendMsg delivers at once; PostMsg queues, and ProcessMessageQueue delivers the
    // queue in posting order (messages posted meanwhile in the same call). A null destination is
    // an assertion and nothing happens.
    void SendMsg(QelBase_cl* dest, int id, int param1, int param2);
    void PostMsg(QelBase_cl* dest, int id, int param1, int param2);
    void ProcessMessageQueue();
    // Empties the queue and lets go of its storage.
    void FreeMessageQueue();
    int GetMessageCount() const { return m_iMessageCount; }
    // Drops the queued messages for an object that is freed before the queue reaches them.
    void DropMessagesTo(const QelBase_cl* dest);

    // Frees every listed entity that is marked removed.
    void FreeRemovedEntities();
    // Frees every entity (DeInitFunction, owned strings, the object); returns how many.
    int FreeAllEntities();
    // Frees every world object, pass after pass until one frees nothing; true when anything was
    // freed.
    bool FreeAllWorldObjects();
    // The number of listed entities.
    int CountEntities() const;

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
    // Reads a rectangle of RGB bytes (rows bottom to top) from the front (front 1) or back buffer.
    void WriteScreenToBuffer(int x, int y, int width, int height, void* buffer, int front);

private:
    int AddGlobalListenerEntry(QelGlobalListener_cl* listener);
    int RemoveGlobalListenerEntry(QelGlobalListener_cl* listener);

    // The records live in the array; it keeps its size between frames.
    DynArray_cl<QueuedMessage_t> m_MessageQueue;
    int m_iMessageCount = 0;
};
