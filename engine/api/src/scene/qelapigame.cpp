// Serves every frame and the world's teardown: the game service's entity lists and freeing.
// The game service's central work: entity creation, removal and freeing, the free-all passes over
// the world objects, messages, searches by key and the listener front.
#include <engine/qelapibaseentity.hpp>
#include <engine/qelapientityclass.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapieventarea.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapigloballistener.hpp>
#include <engine/qelapilightsource.hpp>
#include <engine/qelapimeshbufferobject.hpp>
#include <engine/qelapimodelinterface.hpp>
#include <engine/qelapimouse.hpp>
#include <engine/qelapiparticlegroup.hpp>
#include <engine/qelapipath.hpp>
#include <engine/qelapiprofiling.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirendercontext.hpp>
#include <engine/qelapiscreenmask.hpp>
#include <engine/qelapisky.hpp>
#include <engine/qelapistatistics.hpp>
#include <engine/qelapitexanimgroup.hpp>
#include <engine/qelapitextureanim.hpp>
#include <engine/qelapitimer.hpp>
#include <engine/qelapivisibilityobject.hpp>
#include <engine/qelapivolumetricglare.hpp>
#include <engine/qelapiwallmark.hpp>

#include <collision/qelcoretraceline.hpp>
#include <materials/qelcoreshaders.hpp>
#include <materials/qelcoretextureanim.hpp>
#include <materials/qelcoretexturemanager.hpp>
#include <pipeline/qelcoresky.hpp>
#include <pipeline/qelcorewallmarks.hpp>
#include <renderer/qelcoredebugdraw.hpp>
#include <renderer/qelcoredynlightshaders.hpp>
#include <services/qelcoregloballisteners.hpp>
#include <services/qelcoreresourcesystem.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>

#include <kesto/kgl.hpp>
#include <kesto/vassert.hpp>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace
{
// The generator is seeded with the low 32 bits of the calendar time.
void SeedRandomFromClock()
{
    // Two calls within the same second give the same seed and so the same random sequence.
    KGLSRand(uint32_t(uint64_t(std::time(nullptr))));
}

// True when the object's key matches: the all-key compared with case, any other key ignoring case.
bool KeyMatches(const char* objectKey, const char* key, bool all)
{
    // An object without a key is found by the all-key alone.
    return all || (objectKey && kstricmp(objectKey, key) == 0);
}

// The common walk of the searches over one element table.
template <class T, class KeyOf>
T* SearchTable(const char* key, const char* allKey, DynArray_cl<T*>* list, KeyOf keyOf, bool skipRemoved)
{
    // Works in two ways: without a list it stops at the first match, with one it gathers the
    // matches in table order and returns the first. A null key returns before the list is touched.
    if (!key)
        return nullptr;
    // Wipes results of an earlier search, so that no old pointer is left if nothing matches.
    if (list)
        list->Fill(nullptr);
    const bool all = std::strcmp(key, allKey) == 0;
    unsigned int found = 0;
    const unsigned int count = T::ElementManagerGetSize();
    for (unsigned int i = 0; i < count; ++i)
    {
        T* object = T::ElementTableAt(i);
        if (!object)
            continue;
        // Decided at compile time, as the other element types need not have IsRemoved for the
        // template to build.
        if constexpr (std::is_same_v<T, QelBaseEntity_cl>)
            if (skipRemoved && object->IsRemoved())
                continue;
        if (!KeyMatches(keyOf(object), key, all))
            continue;
        if (!list)
            return object;
        (*list)[found++] = object;
    }
    if (!list)
        return nullptr;
    // Cuts the list to the number of matches, so a list of 64 slots with three hits ends at 3 and
    // callers can loop up to GetSize.
    list->Resize(found);
    return list->Get(0);
}

// The new instance as an entity; an instance of a registered class that makes no entity (such as
// VarManager_cl) is deleted and gives null.
QelBaseEntity_cl* AsNewEntity(VarManager_cl* object)
{
    // The check also makes the cast below valid. Null passes straight through, so both kinds of
    // failure reach the caller as null.
    if (object && !object->IsOfType(&QelBaseEntity_cl::classQelBaseEntity_cl))
    {
        delete object;
        return nullptr;
    }
    return static_cast<QelBaseEntity_cl*>(object);
}
} // namespace

QelGame_cl::QelGame_cl()
{
    m_MessageQueue.SetDefaultValue(QueuedMessage_t());
    SeedRandomFromClock();
}

QelGame_cl::~QelGame_cl() = default;

// ---------------------------------------------------------------------------------------------------
// Global listeners: the game is their front; the listener class's element table is the registry.

int QelGame_cl::AddGlobalListenerEntry(QelGlobalListener_cl* listener)
{
    // The leading :: picks the free function; without it the member would call itself without end.
    return ::AddGlobalListenerEntry(listener);
}

int QelGame_cl::RemoveGlobalListenerEntry(QelGlobalListener_cl* listener)
{
    return ::RemoveGlobalListenerEntry(listener);
}

// Takes the listeners out of the table without deleting them. The count is read once up front, so
// the walk covers the slots present at the start even while listeners leave.
void QelGame_cl::RemoveAllGlobalListeners()
{
    unsigned int count = QelGlobalListener_cl::g_iElementCount;
    for (unsigned int i = 0; i < count; ++i)
        if (QelGlobalListener_cl* listener = QelGlobalListener_cl::elementTable.Get(i))
            listener->ElementManagerRemove();
}

// Each slot is read just before its call, so changes a listener makes to the table show up in
// later steps. Slots beyond the starting count are not visited in this pass.
void QelGame_cl::NotifyListenersNewWorldLoaded()
{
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
    VASSERT_TEXT(dest, "0 && (pDest)");
    // Delivered on the spot: the receiver's MessageFunction has finished when this returns.
    // PostMsg is the deferred form.
    if (dest)
        dest->MessageFunction(id, param1, param2);
}

// Stores the message for ProcessMessageQueue. The queue keeps a bare pointer, so a receiver that
// dies with messages waiting must first go through DropMessagesTo.
void QelGame_cl::PostMsg(QelBase_cl* dest, int id, intptr_t param1, intptr_t param2)
{
    VASSERT_TEXT(dest, "0 && (pDest)");
    if (!dest)
        return;
    QueuedMessage_t& message = m_MessageQueue[unsigned(m_iMessageCount)];
    message.pDest = dest;
    message.iId = id;
    message.iParam1 = param1;
    message.iParam2 = param2;
    ++m_iMessageCount;
    // Counts the records that point at this receiver. Delivery and discarding lower it again, and
    // DropMessagesTo uses it to skip its search.
    ++dest->m_iQueuedMessages;
}

void QelGame_cl::ProcessMessageQueue()
{
    // The count is read anew each time: a message posted by a MessageFunction is delivered in the
    // same call. The record is copied out first, since posting may grow the array.
    for (int i = 0; i < m_iMessageCount; ++i)
    {
        QueuedMessage_t message = m_MessageQueue.Get(unsigned(i));
        // A null receiver marks a message that DropMessagesTo cancelled while it was waiting.
        if (!message.pDest)
            continue;
        // Lowered before the call, since the handler may delete the receiver, which must not be
        // touched afterwards.
        --message.pDest->m_iQueuedMessages;
        message.pDest->MessageFunction(message.iId, message.iParam1, message.iParam2);
    }
    m_iMessageCount = 0;
}

// Discards the waiting messages undelivered. The counts of their receivers are lowered first, as
// those objects may live on and would otherwise claim messages that no longer exist.
void QelGame_cl::FreeMessageQueue()
{
    for (int i = 0; i < m_iMessageCount; ++i)
        if (QelBase_cl* dest = m_MessageQueue.Get(unsigned(i)).pDest)
            --dest->m_iQueuedMessages;
    m_MessageQueue.Reset();
    m_iMessageCount = 0;
}

// Cancels by clearing the receiver in place instead of closing the gap. The positions stay as they
// are, so this can run from a handler while ProcessMessageQueue is walking the queue.
void QelGame_cl::DropMessagesTo(const QelBase_cl* dest)
{
    if (!dest || dest->m_iQueuedMessages == 0)
        return;
    for (int i = 0; i < m_iMessageCount; ++i)
        if (m_MessageQueue.Get(unsigned(i)).pDest == dest)
            m_MessageQueue[unsigned(i)].pDest = nullptr;
    dest->m_iQueuedMessages = 0;
}

// ---------------------------------------------------------------------------------------------------
// Entity creation

bool NormalizeEntityModelFileName(const char* name, char out[QEL_MODELFILENAME_LENGTH])
{
    // Set first, so out is a valid empty string on each early return. A null name means no model
    // and counts as success; a name that is too long is refused, never cut.
    out[0] = '\0';
    if (!name)
        return true;
    const size_t length = std::strlen(name);
    if (length > size_t(QEL_MODELFILENAME_LENGTH - 1))
    {
        Quelta::Error.Warning("Model file name of %d characters refused (at most %d): '%.64s...'",
                              int(length), QEL_MODELFILENAME_LENGTH - 1, name);
        return false;
    }
    // Brings both slash styles to one form, so "models/box.k3o" becomes "models\box.k3o" here and
    // "models\box" after the extension is cut below.
    for (size_t i = 0; i < length; ++i)
        out[i] = name[i] == '/' ? '\\' : name[i];
    out[length] = '\0';
    // Looks at the last dot only: "box.k3o.bak" keeps its full name, as does "v1.2\box", where the
    // last dot lies in the folder part.
    if (char* dot = std::strrchr(out, '.'); dot && kstrnicmp(dot, ".k3o", 4) == 0)
        *dot = '\0';
    return true;
}

QelBaseEntity_cl* QelGame_cl::FinishCreation(QelBaseEntity_cl* entity, const char* variables,
                                             const QelVector_cl& position, QelBaseEntity_cl* parent,
                                             const char* modelFile, QelEntityTemplate_cl* creationRecord)
{
    // The steps from here on depend on their order: variables, Init, creation record, the two
    // special variables, then InitFunction.
    entity->SetVariablesByString(variables, 0);
    // Init takes a pointer it could write through; the copy keeps the caller's position unchanged.
    QelVector_cl start = position;
    entity->Init(&start, parent, modelFile);
    // Applied after Init, so the record's settings are not overwritten by it. A creation by class
    // id passes null and skips this step.
    if (creationRecord)
        creationRecord->ApplyToEntity(entity);
    entity->ApplySpecialVariables("orientation");
    entity->ApplySpecialVariables("entityKey");
    // Comes last, so that the entity's own start code finds position, model, orientation and key
    // already set.
    entity->InitFunction();
    return entity;
}

QelBaseEntity_cl* QelGame_cl::CreateEntity(QelEntityTemplate_cl& creationRecord)
{
    const char* className = creationRecord.m_pszClassName;
    // The class is looked up before an instance is asked for. An unknown class and a class that
    // makes no entity both end in the failure branch below.
    QelBaseEntity_cl* entity =
        AsNewEntity(PluginManager_GetPlugin(className) ? PluginManager_CreateInstance(className) : nullptr);
    if (!entity)
    {
        Quelta::Error.AddReportGroupEntry(QEL_REPORTGROUP_ENTITYCLASS_NOT_FOUND, className ? className : "");
        Quelta::Error.Warning(
            "QelGame_cl::CreateEntity: Could not create entity of class %s, entity class is not registered",
            className ? className : "(null)");
        return nullptr;
    }
    return FinishCreation(entity, creationRecord.m_pszVariables, creationRecord.m_vPosition,
                          creationRecord.m_pParent, creationRecord.m_pszModelFile, &creationRecord);
}

// Packs the arguments into a local record and takes the same path as a creation by template. The
// record holds the caller's pointers during the call, and its remaining fields keep the template's
// defaults.
QelBaseEntity_cl* QelGame_cl::CreateEntity(const char* className, const QelVector_cl& position,
                                           QelBaseEntity_cl* parent, const char* modelFile,
                                           const char* variables)
{
    QelEntityTemplate_cl creationRecord;
    creationRecord.m_pszClassName = className;
    creationRecord.m_vPosition = position;
    creationRecord.m_pParent = parent;
    creationRecord.m_pszModelFile = modelFile;
    creationRecord.m_pszVariables = variables;
    return CreateEntity(creationRecord);
}

QelBaseEntity_cl* QelGame_cl::CreateEntity(int classId, const QelVector_cl& position,
                                           QelBaseEntity_cl* parent, const char* modelFile,
                                           const char* variables)
{
    QelBaseEntity_cl* entity = AsNewEntity(
        PluginManager_GetPluginByIndex(classId) ? PluginManager_CreateInstanceByIndex(classId) : nullptr);
    if (!entity)
    {
        // The longest entry is 10 characters, an 11-character number such as -2147483648 and the
        // closing bracket, which makes 23 with the terminator.
        char entry[32];
        std::snprintf(entry, sizeof(entry), "<ClassID: %d>", classId);
        Quelta::Error.AddReportGroupEntry(QEL_REPORTGROUP_ENTITYCLASS_NOT_FOUND, entry);
        Quelta::Error.Warning(
            "QelGame_cl::CreateEntity: Could not create entity of class #%d, entity class is not registered",
            classId);
        return nullptr;
    }
    // Init normalises the name as for a creation by class name.
    return FinishCreation(entity, variables, position, parent, modelFile, nullptr);
}

int QelGame_cl::GetClassID(const char* className)
{
    return PluginManager_GetClassID(className);
}

// The string belongs to the class descriptor, so the caller must not free it. An unknown id gives
// null.
const char* QelGame_cl::GetClassNameFromID(int classId)
{
    PluginDescriptor* descriptor = PluginManager_GetPluginByIndex(classId);
    return descriptor ? descriptor->className : nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Removal and freeing

void QelGame_cl::RemoveEntity(QelBaseEntity_cl* entity)
{
    if (entity)
        entity->Remove();
}

// Collects the matches first and removes them afterwards, so removal does not disturb the search.
// The result is 1 or 0, not the number removed. The all-key matches every entity not yet removed,
// the container entity included.
int QelGame_cl::RemoveEntity(const char* key)
{
    if (!key)
        return 0;
    DynArray_cl<QelBaseEntity_cl*> list(4, nullptr);
    SearchEntity(key, &list);
    int removed = 0;
    for (unsigned int i = 0; i < list.GetSize(); ++i)
        if (QelBaseEntity_cl* entity = list.Get(i))
        {
            RemoveEntity(entity);
            ++removed;
        }
    return removed > 0 ? 1 : 0;
}

int QelGame_cl::FreeRemovedEntities()
{
    // An entity that a freed one removes in its DeInitFunction marks the table again.
    if (!QelBaseEntity_cl::TakeRemovalPending())
        return 0;
    int freed = 0;
    // One pass over the slots present now. If freeing slot 9 removes the entity in slot 4, that
    // one waits for the next call, which the new mark lets through.
    const unsigned int count = QelBaseEntity_cl::ElementManagerGetSize();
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

int QelGame_cl::RemoveEntityAndFreeModel(QelBaseEntity_cl* entity, int freeAllUsers)
{
    if (!entity)
        return 0;
    // Takes a reference of its own, since freeing the entity may drop the last one held by an
    // entity and the model is still examined below.
    QelModelInterfacePtr model = entity->GetModelInterface();
    entity->Free();
    if (!model)
        return 0;
    if (freeAllUsers)
    {
        const unsigned int count = QelBaseEntity_cl::ElementManagerGetSize();
        for (unsigned int i = 0; i < count; ++i)
        {
            QelBaseEntity_cl* other = QelBaseEntity_cl::ElementTableAt(i);
            // The container entity is spared because m_pContainerEntity still points at it.
            // Comparing the model's address finds the entities that share this very instance.
            if (other && other != m_pContainerEntity && other->GetModelInterface() == model.Get())
                other->Free();
        }
    }
    // The manager holds one reference and this function another: nobody else uses the model.
    if (model->GetRefCount() <= 2)
    {
        VASSERT_TEXT(model->GetRefCount() > 1, "spModel->GetRefCount()>1");
        // The local reference must go before FreeModel runs, so the plain pointer is kept for the
        // call. The manager's reference keeps the model alive in between. With a count of 3,
        // someone else still uses the model and the function returns 0.
        QelModelInterface_cl* purged = model.Get();
        model = nullptr;
        return FreeModel(purged);
    }
    return 0;
}

// Works in two passes. The first shuts entities down while the others still exist, so a
// DeInitFunction can reach its neighbours; deleting in the same pass would leave it with dangling
// pointers.
int QelGame_cl::FreeAllEntities()
{
    if (!g_bEntityTableFlag)
        return 0;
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
    // Read again, as a DeInitFunction may have made the table grow. A new entity that is not
    // marked stays, and the loop in FreeAllWorldObjects comes back for it.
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
    // The container entity sat in the same table and is gone too. With the pointer cleared,
    // PrepareWorld makes a new one.
    m_pContainerEntity = nullptr;
    return deleted;
}

bool QelGame_cl::FreeAllWorldObjects()
{
    FreeLensFlareTextures();
    ResetDynlightShaders();
    bool freedAny = false;
    // Repeats until a full round frees nothing, because deleting one object can drop the last
    // reference to another that this round has already passed over. If the first round frees 5 and
    // the second 0, the loop ends and the result is true.
    for (;;)
    {
        int freed = FreeAllEntities();
        freed += QelWallmark_cl::ElementManagerDeleteAllUnRef(true);
        // The scratch data is shared by wallmarks, so it goes only once the table is empty. A
        // wallmark still referenced elsewhere keeps it.
        if (QelWallmark_cl::ElementManagerGetSize() == 0)
            FreeWallmarkScratch();
        freed += QelTextureAnimInstance_cl::ElementManagerDeleteAllUnRef(true);
        freed += QelScreenMask_cl::ElementManagerDeleteAllUnRef(true);
        freed += QelEventArea_cl::ElementManagerDeleteAll();
        freed += QelParticleGroup_cl::ElementManagerDeleteAllUnRef(true);
        // Paths are reference counted: one that the host holds stays until its last handle goes.
        freed += QelPath_cl::ElementManagerDeleteAllUnRef(true);
        freed += QelVolumetricGlare_cl::ElementManagerDeleteAll();
        freed += QelLightSource_cl::ElementManagerDeleteAll();
        // The next run-time light numbers from the next world's lights.
        QelLightSource_cl::ResetFirstDynamicNumber();
        freed += QelSky_cl::ElementManagerDeleteAll();
        // Called whether or not a sky was deleted, and not counted in freed, so it cannot keep the
        // loop going.
        ReleaseActiveSky();
        freed += QelMeshBufferObject_cl::ElementManagerDeleteAllUnRef(true);
        freed += QelVisibilityObject_cl::ElementManagerDeleteAllUnRef(true);
        // Event areas again: deleting the objects above may have made new ones go.
        freed += QelEventArea_cl::ElementManagerDeleteAll();
        // Shaders and effects follow the world objects, so what those release in this round can be
        // purged in the same round.
        freed += PurgeShaderPrograms();
        freed += PurgeEffectsAndShaderInstances();
        freed += FreeEffectLoaderCaches();
        freed += g_EffectLibManager.PurgeUnusedResources();
        if (freed == 0)
            break;
        freedAny = true;
    }
    // Runs once after the loop. Its count affects the return value but starts no further round.
    if (QelAnimTexGroup_cl::ElementManagerDeleteAll() != 0)
        freedAny = true;
    return freedAny;
}

int QelGame_cl::CountEntities() const
{
    // Counts occupied slots, not the table's size. The container entity and removed entities still
    // waiting to be freed are therefore included.
    return int(QelBaseEntity_cl::ElementManagerGetUsedCount());
}

// ---------------------------------------------------------------------------------------------------
// Searches

QelBaseEntity_cl* QelGame_cl::SearchEntity(const char* key, DynArray_cl<QelBaseEntity_cl*>* list)
{
    // The last argument leaves out entities that are marked removed but not yet freed, so a key
    // stops matching as soon as its entity is removed.
    return SearchTable<QelBaseEntity_cl>(
        key, "QUELTA_ALLENTITIES", list, [](const QelBaseEntity_cl* e) { return e->GetEntityKey(); }, true);
}

QelPath_cl* QelGame_cl::SearchPathA(const char* key, DynArray_cl<QelPath_cl*>* list)
{
    return SearchTable<QelPath_cl>(
        key, "QUELTA_ALLPATHS", list, [](const QelPath_cl* p) { return p->GetKey(); }, false);
}

QelLightSource_cl* QelGame_cl::SearchLightSource(const char* key, DynArray_cl<QelLightSource_cl*>* list)
{
    return SearchTable<QelLightSource_cl>(
        key, "QUELTA_ALLLIGHTSOURCES", list, [](const QelLightSource_cl* l) { return l->GetKey(); }, false);
}

QelEventArea_cl* QelGame_cl::SearchEventArea(const char* key, DynArray_cl<QelEventArea_cl*>* list)
{
    return SearchTable<QelEventArea_cl>(
        key, "QUELTA_ALLEVENTAREAS", list, [](const QelEventArea_cl* a) { return a->GetKey(); }, false);
}

// Models live in the resource manager and not in an element table, so this has a walk of its own
// with the same list rules as SearchTable. There is no all-key here, and file names are compared
// ignoring case.
QelModelInterface_cl* QelGame_cl::SearchModelInterface(const char* fileName,
                                                       DynArray_cl<QelModelInterface_cl*>* list)
{
    if (!fileName)
        return nullptr;
    if (list)
        list->Fill(nullptr);
    unsigned int found = 0;
    const int count = g_ModelManager.GetResourceCount();
    for (int i = 0; i < count; ++i)
    {
        auto* model = static_cast<QelModelInterface_cl*>(g_ModelManager.GetResourceByIndex(i));
        if (!model || kstricmp(model->GetModelFileName(), fileName) != 0)
            continue;
        if (!list)
            return model;
        (*list)[found++] = model;
    }
    if (!list)
        return nullptr;
    list->Resize(found);
    return list->Get(0);
}

// Compares with case, unlike SearchLightSource: "Lamp" does not trigger a light named "lamp". The
// loop goes on after a hit, so lights sharing a key are triggered together.
void QelGame_cl::TriggerLightSource(const char* key)
{
    if (!key)
        return;
    const unsigned int count = QelLightSource_cl::ElementManagerGetSize();
    for (unsigned int i = 1; i < count; ++i)
    {
        QelLightSource_cl* light = QelLightSource_cl::ElementTableAt(i);
        if (light && light->GetKey() && std::strcmp(light->GetKey(), key) == 0)
            light->Trigger();
    }
}

// ---------------------------------------------------------------------------------------------------
// Frame and world steps

void QelGame_cl::PrepareWorld()
{
    // An existing container entity is kept. A new one is made on the first call or after
    // FreeAllEntities has cleared the pointer.
    if (!m_pContainerEntity)
        m_pContainerEntity = CreateEntity("QelBaseEntity_cl", QelVector_cl());
    // Creation can fail and give null, so the pointer is tested again before the key is set.
    if (m_pContainerEntity)
        m_pContainerEntity->SetEntityKey("OsmarinContainerEntity");
    g_DebugQueue.iLineCount = 0;
    g_DebugQueue.iTriangleCount = 0;
    SeedRandomFromClock();
}

// Undoes a world. The container entity goes with the other entities, so PrepareWorld must run
// again before code relies on it.
void QelGame_cl::DeInitWorld()
{
    Quelta::Profiling.CloseDebugConsole();
    FreeAllWorldObjects();
    QelRenderContext_cl::FreeCoronaSettingsOfAllContexts();
    Quelta::Statistics.Reset();
    AcquireTraceResultCache(nullptr, 0);
    g_DebugQueue.iLineCount = 0;
    // Drops the stored triangles as well as their count, where PrepareWorld resets the counts
    // alone and leaves the array as it is.
    g_DebugQueue.triangles.Reset();
    g_DebugQueue.iTriangleCount = 0;
}

void QelGame_cl::HandleTextureAnimations()
{
    // Passes the time since the last frame, not the absolute time, so the animations advance by
    // elapsed time and this belongs in each frame once.
    HandleAllTextureAnimations(Quelta::Timer.GetTimeDifference());
}

// Copies current positions into the visibility data of cameras, entities, light sources and
// visibility objects. Anything moved afterwards keeps its old visibility position until the next
// call.
void QelGame_cl::UpdateVisibilityAreaPositions()
{
    const unsigned int cameras = QelContextCamera_cl::ElementManagerGetSize();
    for (unsigned int i = 0; i < cameras; ++i)
        if (QelContextCamera_cl* camera = QelContextCamera_cl::elementTable.Get(i))
            camera->GetVisibilityAreaInfo().SetPosition(camera->GetPosition());
    const unsigned int count = QelBaseEntity_cl::ElementManagerGetSize();
    for (unsigned int i = 0; i < count; ++i)
        if (QelBaseEntity_cl* entity = QelBaseEntity_cl::ElementTableAt(i))
            entity->GetVisibilityAreaInfo().SetPosition(entity->GetPosition());
    const unsigned int lights = QelLightSource_cl::ElementManagerGetSize();
    // Only the light's entry 0 gets the position; other entries are not touched here.
    for (unsigned int i = 0; i < lights; ++i)
        if (QelLightSource_cl* light = QelLightSource_cl::elementTable.Get(i))
            light->GetVisibilityAreaInfo(0).SetPosition(light->GetPos());
    const unsigned int objects = QelVisibilityObject_cl::ElementManagerGetSize();
    // A visibility object is placed by the centre of its bounding box.
    for (unsigned int i = 0; i < objects; ++i)
        if (QelVisibilityObject_cl* object = QelVisibilityObject_cl::elementTable.Get(i))
            object->GetVisibilityAreaInfo().SetPosition(object->GetBoundingBoxPtr()->GetCenter());
}

// Stands in for a frame while the game is halted: mouse input and pending messages are still
// served, and the timer is then told to skip a frame.
void QelGame_cl::Pause()
{
    Quelta::Mouse.Handle();
    KGLProcessMessage();
    Quelta::Timer.SkipOneFrame();
}
