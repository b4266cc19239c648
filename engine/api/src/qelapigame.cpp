/*
 * Runs the game service that the rest of the engine calls for listeners, messages, entities and
 * lights. Listeners, entities and lights sit in element tables, so the methods walk slot numbers
 * and skip the empty ones. Posted messages wait in an array until ProcessMessageQueue delivers
 * them, while SendMsg bypasses that array. Entities are built by CreateEntity in a fixed order of
 * steps, and FreeAllEntities shuts them all down before it deletes them. DeInitWorld ties the
 * freeing steps together at the end of a world.
 */
#include <engine/qelapibaseentity.hpp>
#include <engine/qelapientityclass.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapigloballistener.hpp>
#include <engine/qelapilightsource.hpp>
#include <engine/qelapimouse.hpp>
#include <engine/qelapiprofiling.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapiscreenmask.hpp>
#include <engine/qelapistatistics.hpp>
#include <engine/qelapitextureanim.hpp>
#include <engine/qelapitimer.hpp>

#include "qelcoreentitytables.hpp"
#include "qelcorerenderer.hpp"

#include <kesto/kgl.hpp>
#include <kesto/vassert.hpp>

#include <cstring>
#include <strings.h>

// Global listeners: the game is their front; the listener class's element table is the registry.

int QelGame_cl::AddGlobalListenerEntry(QelGlobalListener_cl* listener)
{
    // A listener already in the table is refused with 0, so it can't take a second slot and hear
    // each event twice.
    if (!listener || listener->IsListed())
        return 0;
    listener->ElementManagerAdd();
    return 1;
}

int QelGame_cl::RemoveGlobalListenerEntry(QelGlobalListener_cl* listener)
{
    // Taking out a listener that isn't listed returns 0 and changes nothing, so a repeated removal
    // does no harm.
    if (!listener || !listener->IsListed())
        return 0;
    listener->ElementManagerRemove();
    return 1;
}

void QelGame_cl::RemoveAllGlobalListeners()
{
    // The bound is read before the first removal, so a count that drops during the walk can't cut
    // it short. Listeners are only unlisted here, not deleted.
    unsigned int count = QelGlobalListener_cl::g_iElementCount;
    for (unsigned int i = 0; i < count; ++i)
        if (QelGlobalListener_cl* listener = QelGlobalListener_cl::elementTable.Get(i))
            listener->ElementManagerRemove();
}

void QelGame_cl::NotifyListenersNewWorldLoaded()
{
    // The bound is fixed at the start but each slot is read when its turn comes. A listener added
    // by a callback in a slot past the bound therefore misses this event.
    unsigned int count = QelGlobalListener_cl::g_iElementCount;
    for (unsigned int i = 0; i < count; ++i)
        if (QelGlobalListener_cl* listener = QelGlobalListener_cl::elementTable.Get(i))
            listener->NewWorldLoaded();
}

void QelGame_cl::NotifyListenersUnloadWorld()
{
    unsigned int count = QelGlobalListener_cl::g_iElementCount;
    for (unsigned int i = 0; i < count; ++i)
        if (QelGlobalListener_cl* listener = QelGlobalListener_cl::elementTable.Get(i))
            listener->UnloadWorld();
}

// ---------------------------------------------------------------------------------------------------
// Messages

void QelGame_cl::SendMsg(QelBase_cl* dest, int id, intptr_t param1, intptr_t param2)
{
    // Delivery is immediate: the receiver's MessageFunction has finished when this returns. Use
    // PostMsg when the receiver must not run inside the caller.
    VASSERT_TEXT(dest, "0 && (pDest)");
    if (dest)
        dest->MessageFunction(id, param1, param2);
}

void QelGame_cl::PostMsg(QelBase_cl* dest, int id, intptr_t param1, intptr_t param2)
{
    VASSERT_TEXT(dest, "0 && (pDest)");
    if (!dest)
        return;
    // The count, not the array's size, says which records are live. The slot at the count may hold
    // an old delivered record, so all four fields are overwritten. Only the pointer is stored: a
    // receiver destroyed before delivery needs a DropMessagesTo call first.
    QueuedMessage_t& message = m_MessageQueue[unsigned(m_iMessageCount)];
    message.pDest = dest;
    message.iId = id;
    message.iParam1 = param1;
    message.iParam2 = param2;
    ++m_iMessageCount;
}

void QelGame_cl::ProcessMessageQueue()
{
    // The count is read anew each time: a message posted by a MessageFunction is delivered in the
    // same call. The record is copied out first, since posting may grow the array.
    for (int i = 0; i < m_iMessageCount; ++i)
    {
        // A null receiver marks a record struck out by DropMessagesTo. Example: with two messages
        // waiting and the first handler posting one more, the loop delivers three.
        QueuedMessage_t message = m_MessageQueue.Get(unsigned(i));
        if (message.pDest)
            message.pDest->MessageFunction(message.iId, message.iParam1, message.iParam2);
    }
    // Cleared only after the loop, because handlers that post during delivery append at the count.
    // The next post starts again at slot 0.
    m_iMessageCount = 0;
}

void QelGame_cl::FreeMessageQueue()
{
    // Waiting messages are discarded undelivered. The count has to go to 0 together with the
    // array, or the next ProcessMessageQueue would walk records that no longer exist.
    m_MessageQueue.Reset();
    m_iMessageCount = 0;
}

void QelGame_cl::DropMessagesTo(const QelBase_cl* dest)
{
    // Records are blanked in place instead of being closed up, so the order of the others stays
    // and a ProcessMessageQueue loop in progress keeps a valid index.
    for (int i = 0; i < m_iMessageCount; ++i)
        if (m_MessageQueue.Get(unsigned(i)).pDest == dest)
            m_MessageQueue[unsigned(i)].pDest = nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Entities

void NormalizeEntityModelFileName(const char* name, char out[QEL_MODELFILENAME_LENGTH])
{
    // Brings model names to one form: "models/door.K3O" becomes "models\door". A null name gives
    // an empty string.
    out[0] = '\0';
    if (!name)
        return;
    // The length is capped to leave room for the terminator. The cut comes before the extension is
    // looked for, so a name cut in the middle of its extension keeps what is left of it.
    size_t length = std::strlen(name);
    if (length > size_t(QEL_MODELFILENAME_LENGTH - 1))
        length = size_t(QEL_MODELFILENAME_LENGTH - 1);
    for (size_t i = 0; i < length; ++i)
        out[i] = name[i] == '/' ? '\\' : name[i];
    out[length] = '\0';
    // Only the last dot counts, and case doesn't matter: "a.b.K3O" becomes "a.b", while "a.b"
    // stays as it is.
    if (char* dot = std::strrchr(out, '.'); dot && strncasecmp(dot, ".k3o", 4) == 0)
        *dot = '\0';
}

QelBaseEntity_cl* QelGame_cl::CreateEntity(const char* className, const QelVector_cl& position,
                                           QelBaseEntity_cl* parent, const char* modelFile,
                                           const char* variables)
{
    // The lookup comes first, so an instance is requested only for a class that has a descriptor.
    PluginDescriptor* descriptor = PluginManager_GetPlugin(className);
    VarManager_cl* object = descriptor ? PluginManager_CreateInstance(className) : nullptr;
    QelBaseEntity_cl* entity = nullptr;
    // A registered class need not be an entity. The type check must come before the cast, and an
    // object of another kind is deleted because nothing else holds it.
    if (object && object->IsOfType(&QelBaseEntity_cl::classQelBaseEntity_cl))
        entity = static_cast<QelBaseEntity_cl*>(object);
    else
        delete object;
    if (!entity)
    {
        Quelta::Error.AddReportGroupEntry(QEL_REPORTGROUP_ENTITYCLASS_NOT_FOUND, className ? className : "");
        Quelta::Error.Warning(
            "QelGame_cl::CreateEntity: Could not create entity of class %s, entity class is "
            "not registered",
            className ? className : "(null)");
        return nullptr;
    }
    // The order matters: the variables are set before Init, and InitFunction runs last, so it
    // finds the variables, position, parent and model already applied.
    entity->SetVariablesByString(variables, 0);
    // Init gets the address of a copy, so the caller's vector can't change through it.
    QelVector_cl start = position;
    entity->Init(&start, parent, modelFile);
    entity->ApplySpecialVariables("orientation");
    entity->ApplySpecialVariables("entityKey");
    entity->InitFunction();
    return entity;
}

// ---------------------------------------------------------------------------------------------------
// Freeing

int QelGame_cl::FreeRemovedEntities()
{
    // Calls Free only on entities already marked removed and returns how many there were; live
    // entities are left alone.
    int freed = 0;
    unsigned int count = QelBaseEntity_cl::ElementManagerGetSize();
    for (unsigned int i = 0; i < count; ++i)
    {
        QelBaseEntity_cl* entity = QelBaseEntity_cl::ElementTableAt(i);
        if (entity && entity->IsRemoved())
        {
            entity->Free();
            ++freed;
        }
    }
    return freed;
}

int QelGame_cl::FreeAllEntities()
{
    // QelWorld_cl::LoadWorldEx clears this flag during a load with bit 0x20000 set. Entities then
    // survive, and the result of 0 also lets FreeAllWorldObjects finish.
    if (!g_bEntityTableFlag)
        return 0;
    // Two passes: the first shuts down and marks every entity while none is deleted yet, so a
    // DeInitFunction can still reach another entity.
    unsigned int count = QelBaseEntity_cl::ElementManagerGetSize();
    for (unsigned int i = 0; i < count; ++i)
    {
        if (QelBaseEntity_cl* entity = QelBaseEntity_cl::ElementTableAt(i))
        {
            entity->DeInitFunction();
            entity->FreeOwnedData();
            entity->MarkRemoved();
        }
    }
    int deleted = 0;
    // The size is read again because a DeInitFunction may have changed the table. An entity
    // created meanwhile and not marked removed is kept for the next call.
    count = QelBaseEntity_cl::ElementManagerGetSize();
    for (unsigned int i = 0; i < count; ++i)
    {
        QelBaseEntity_cl* entity = QelBaseEntity_cl::ElementTableAt(i);
        if (entity && entity->IsRemoved())
        {
            delete entity;
            ++deleted;
        }
    }
    // The container entity may be among those just deleted, so its pointer must not outlive the
    // pass.
    m_pContainerEntity = nullptr;
    return deleted;
}

bool QelGame_cl::FreeAllWorldObjects()
{
    bool freedAny = false;
    // Repeats until a round frees nothing, since shutting one object down can create or release
    // another. If round one frees three entities and one mask and round two frees none, the loop
    // ends and the result is true.
    for (;;)
    {
        int freed = FreeAllEntities();
        freed += QelScreenMask_cl::ElementManagerDeleteAllUnRef(true);
        if (freed == 0)
            break;
        freedAny = true;
    }
    return freedAny;
}

int QelGame_cl::CountEntities() const
{
    return int(QelBaseEntity_cl::ElementManagerGetUsedCount());
}

// ---------------------------------------------------------------------------------------------------
// Frame and world steps

void QelGame_cl::PrepareWorld() {}

void QelGame_cl::DeInitWorld()
{
    Quelta::Profiling.CloseDebugConsole();
    FreeAllWorldObjects();
    Quelta::Statistics.Reset();
}

void QelGame_cl::HandleTextureAnimations()
{
    HandleAllTextureAnimations(Quelta::Timer.GetTimeDifference());
}

void QelGame_cl::Pause()
{
    Quelta::Mouse.Handle();
    KGLProcessMessage();
    Quelta::Timer.SkipOneFrame();
}

void QelGame_cl::WriteScreenToBuffer(int x, int y, int width, int height, void* buffer, int front)
{
    // Only the value 1 selects the front buffer; 0 or 2 reads the back buffer.
    ReadFrameBuffer(x, y, width, height, buffer, front == 1);
}

// ---------------------------------------------------------------------------------------------------
// Searches

QelLightSource_cl* QelGame_cl::SearchLightSource(const char* key, DynArray_cl<QelLightSource_cl*>* list)
{
    if (!key)
        return nullptr;
    // Blanked before the search, so that entries left from an earlier one can't pass for matches.
    if (list)
        list->Fill(nullptr);
    const bool all = std::strcmp(key, "QUELTA_ALLLIGHTSOURCES") == 0;
    unsigned int found = 0;
    unsigned int count = QelLightSource_cl::ElementManagerGetSize();
    for (unsigned int i = 0; i < count; ++i)
    {
        QelLightSource_cl* light = QelLightSource_cl::ElementTableAt(i);
        if (!light)
            continue;
        // Keys are compared without regard to case. A light with no key is found only by the
        // search for all lights.
        if (!all && !(light->GetKey() && strcasecmp(light->GetKey(), key) == 0))
            continue;
        // Without a list, the first match in slot order ends the search.
        if (!list)
            return light;
        (*list)[found++] = light;
    }
    if (!list)
        return nullptr;
    list->Resize(found);
    return list->Get(0);
}

// ---------------------------------------------------------------------------------------------------
// Debug drawing

void QelGame_cl::DrawBoundingBox(const QelBoundingBox_cl& box, VColorRef colour, float width)
{
    (void)box;
    (void)colour;
    (void)width;
}

void QelGame_cl::DrawOrientedBoundingBox(const QelBoundingBox_cl& box, const QelMatrix3x3_cl& rotation,
                                         const QelVector_cl& position, VColorRef colour, float width)
{
    (void)box;
    (void)rotation;
    (void)position;
    (void)colour;
    (void)width;
}

int QelGame_cl::GetRand()
{
    // A linear congruential generator whose state starts at 1, so each process run repeats the
    // same sequence. The unsigned arithmetic wraps, and bits 16 to 30 give a result from 0 to
    // 32767. The first call makes the state 1103527590 and returns 16838.
    static uint32_t s_iState = 1;
    s_iState = s_iState * 1103515245u + 12345u;
    return int((s_iState >> 16) & 0x7FFF);
}
