// Serves entity creation and the frame's pre-think, think and update passes: the entity's life.
// The entity's life: construction, Init and the core slot, models, the per-frame animation step,
// variables from text, the physics object, the weak reference, Remove, Free and the destructor.
#include <engine/qelapianimation.hpp>
#include <engine/qelapibaseentity.hpp>
#include <engine/qelapicamera.hpp>
#include <engine/qelapientityclass.hpp>
#include <engine/qelapientityloader.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapieventarea.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapimath.hpp>
#include <engine/qelapimodelinterface.hpp>
#include <engine/qelapiphysicsmodule.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirendercontext.hpp>
#include <engine/qelapiworld.hpp>
#include <engine/queltaapp.hpp>

#include <materials/qelcoreshaderfx.hpp>
#include <materials/qelcoreshaders.hpp>
#include <materials/qelcoretexturemanager.hpp>
#include <models/qelcoremodel.hpp>
#include <models/qelcoremodelanimation.hpp>
#include <pipeline/qelcoremodelrender.hpp>
#include <renderer/qelcoreskinning.hpp>
#include <scene/qelcoreentityanimation.hpp>
#include <services/qelcoreframestate.hpp>
#include <services/qelcoreresourcesystem.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcorelightrelevance.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorevisibility.hpp>

#include <kesto/vassert.hpp>

#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

VType QelBaseEntity_cl::classQelBaseEntity_cl = {"QelBaseEntity_cl",
                                                 &QelBaseEntity_cl::CreateObject,
                                                 int(sizeof(QelBaseEntity_cl)),
                                                 1,
                                                 &QelObject3D_cl::classQelObject3D_cl,
                                                 &g_QueltaEngineModule,
                                                 nullptr,
                                                 0,
                                                 {0, 0}};

LinkedList_cl<Variable*>* QelBaseEntity_cl::g_pAssignedVarList = nullptr;
LinkedList_cl<Variable*>* QelBaseEntity_cl::g_pVarList = nullptr;

namespace
{
// The animation status record lives in a zero-filled block of the base library's allocator.
ObjectAnimationStatus_t* NewAnimationStatus()
{
    // The record is built by placement new in the allocator's block, so it must be ended by
    // DeleteAnimationStatus and never by a plain delete. A failed allocation gives nullptr, which
    // the callers report.
    void* memory = KestoAlloc_dbg(sizeof(ObjectAnimationStatus_t), __FILE__, __LINE__);
    return memory ? new (memory) ObjectAnimationStatus_t : nullptr;
}

// Runs the destructor by hand and returns the block to the allocator it came from. A null record
// is accepted, so callers need not test the table entry first.
void DeleteAnimationStatus(ObjectAnimationStatus_t* status)
{
    if (!status)
        return;
    status->~ObjectAnimationStatus_t();
    KestoDealloc_dbg(status);
}

// Returns 0 so that SetModelInternal can warn and fail in a single return statement.
int NoWorldModel(const char* modelFile)
{
    Quelta::Error.Warning(
        "Entity model %s: no model could be built from the world primitives of its number; the "
        "entity has no model",
        modelFile);
    return 0;
}
} // namespace

// Construction and destruction

QelBaseEntity_cl::QelBaseEntity_cl()
{
    static_assert(sizeof(VisibilityAreaInfo_t) <= sizeof(m_VisibilityAreaStorage),
                  "the visibility-area record fits its storage");
    static_assert(alignof(VisibilityAreaInfo_t) <= 16, "the visibility-area storage is aligned enough");
    // The record lives in raw storage inside the entity, so nothing destroys it automatically; the
    // destructor of the entity calls the record's destructor explicitly.
    new (m_VisibilityAreaStorage) VisibilityAreaInfo_t;
}

// The order matters: everything that needs the entity number, such as leaving the render contexts,
// releasing the model and freeing the light record, runs before the number is given back to the
// element table.
QelBaseEntity_cl::~QelBaseEntity_cl()
{
    // Holders of the weak reference may outlive the entity; from here on they find a null target
    // instead of a dangling pointer.
    if (m_spWeakReference)
        m_spWeakReference->SetTarget(nullptr);

    // Cameras that follow the entity let go of it.
    for (unsigned int i = 0; i < QelContextCamera_cl::ElementManagerGetSize(); ++i)
    {
        QelContextCamera_cl* camera = QelContextCamera_cl::ElementTableAt(i);
        if (camera && camera->GetEntity() == this)
            camera->AttachToEntity(nullptr, QelVector_cl(), nullptr);
    }

    // An entity normally has a number by now. The exception is one that is being read from an
    // archive and may be destroyed before it was listed.
    VASSERT_TEXT(IsListed() || m_bBeingRead, "GetNumber()>=0");

    QelModuleSystemParent_cl::ModSysNotifyFunctionParentDestroyed();
    // Messages queued for the entity must not reach it after it is gone.
    Quelta::Game.DropMessagesTo(this);

    delete[] m_pEventAreaList;
    m_pEventAreaList = nullptr;
    m_iEventAreaCapacity = 0;
    m_iEventAreaCursor = -1;
    for (QelAnimation_cl*& animation : m_pSkeletalAnims)
    {
        delete animation;
        animation = nullptr;
    }
    for (QelAnimation_cl*& animation : m_pMuscleAnims)
    {
        delete animation;
        animation = nullptr;
    }
    for (QelEventMaker_cl*& maker : m_pEventMakers)
    {
        delete maker;
        maker = nullptr;
    }

    // The key is released with free, so whoever sets it must allocate it with the malloc family
    // and not with new.
    std::free(m_pszEntityKey);
    m_pszEntityKey = nullptr;
    SetCustomTraceBBox(nullptr);

    if (IsListed())
        QelRenderContext_cl::RemoveEntityFromAllContexts(int(Slot()));
    // ReleaseModel clears the table entries of this number, which only works while the entity is
    // still listed.
    if (m_spModelInterface)
        ReleaseModel();

    if (IsListed())
    {
        uint32_t n = Slot();
        // The light influence table goes with the entity's render state.
        if (ObjectLightList)
        {
            FreeLightRelevanceRecord(int(n));
            ObjectLightingChanged[n] = 0;
        }
        // The entity is still in the table here, so the number is lowered once before the search.
        // With 1, 2 and 5 in use, removing 5 tries 4 and 3, finds both empty and stops at 2.
        if (n == g_iHighestEntityNumber && g_iHighestEntityNumber > 0)
        {
            --g_iHighestEntityNumber;
            while (g_iHighestEntityNumber != 0 && !ElementTableAt(g_iHighestEntityNumber))
                --g_iHighestEntityNumber;
        }
        QelElementManager_cl<QelBaseEntity_cl*>::ElementManagerRemove();
    }
    SetChangeCallback(nullptr);

    m_spWeakReference = nullptr;
    m_spCollisionMesh = nullptr;
    m_spPhysicsObject = nullptr;
    GetVisibilityAreaInfo().~VisibilityAreaInfo_t();
    m_spModelInterface = nullptr;
}

LinkedList_cl<Variable*>* QelBaseEntity_cl::GetVarList()
{
    return VarList_GetClassList(g_pVarList, &QelBaseEntity_cl_BuildVarList);
}

VisibilityAreaInfo_t& QelBaseEntity_cl::GetVisibilityAreaInfo()
{
    // The object was created by placement new in a byte array, and std::launder is what makes
    // access through the cast storage pointer valid.
    return *std::launder(reinterpret_cast<VisibilityAreaInfo_t*>(m_VisibilityAreaStorage));
}

const VisibilityAreaInfo_t& QelBaseEntity_cl::GetVisibilityAreaInfo() const
{
    return *std::launder(reinterpret_cast<const VisibilityAreaInfo_t*>(m_VisibilityAreaStorage));
}

// Hooks

void QelBaseEntity_cl::ThinkFunction()
{
    // The default hook switches itself off. An override that calls this base version sets the flag
    // as well and needs SetThinkFunctionStatus(1) to clear it.
    m_iStatusFlags |= STATUS_THINK_OFF;
}

void QelBaseEntity_cl::PreThinkFunction()
{
    // Works as in ThinkFunction: the default hook turns off its own pass through the status flag.
    m_iStatusFlags |= STATUS_PRETHINK_OFF;
}

// Init and the core slot

void QelBaseEntity_cl::Init(QelVector_cl* position, QelBaseEntity_cl* parent, const char* modelFile)
{
    // A name too long to normalise is refused (with a warning) and counts as no name given.
    char normalized[QEL_MODELFILENAME_LENGTH];
    // The names are tried in this order: the given name if it can be normalised, the name the
    // entity already holds, then the default of the entity's plug-in class.
    const char* name = m_szModelFile;
    if (modelFile && *modelFile && NormalizeEntityModelFileName(modelFile, normalized))
    {
        name = normalized;
    }
    else if (!m_szModelFile || !*m_szModelFile)
    {
        PluginDescriptor* descriptor = PluginManager_GetPluginByIndex(m_iClassID);
        if (descriptor && descriptor->defaultModelFile)
            name = descriptor->defaultModelFile;
    }

    QelVector_cl origin;
    QelVector_cl* start = position ? position : &origin;
    // The model has to be set before InitCoreStatus, because SetupModel, called there, fills the
    // tables from m_spModelInterface.
    SetModelInternal(name, start);
    QelVector_cl orientation;
    InitCoreStatus(start, &orientation, parent);
    // InitCoreStatus leaves the entity unlisted when the tables do not exist or no number is free.
    // The steps below need a number and are skipped then.
    if (!IsListed())
        return;
    RegisterModelShaders();
    SetLightInfluenceBitMask(1);
    m_iReserved = -1;
}

// Returns the lowest free number, so numbers of destroyed entities are used again, or 0 when none
// is free. The caller must enter the entity in the table itself, or the next call returns the same
// number.
uint32_t QelBaseEntity_cl::AllocateEntityNumber()
{
    // Numbers are 16-bit values: the search ends below the capacity and never passes 65535, so it
    // cannot wrap around to the unused slot 0.
    uint32_t limit =
        g_iEntityTableCapacity < ENTITY_NUMBER_LIMIT + 1 ? g_iEntityTableCapacity : ENTITY_NUMBER_LIMIT + 1;
    uint32_t n = 1;
    while (n < limit && ElementTableAt(n))
        ++n;
    if (n >= limit)
    {
        Quelta::Error.FatalError(QEL_ERROR_VERSIONMISMATCH, "Too many entities generated. Impossible Error.",
                                 int(n), int(g_iEntityTableCapacity));
        return 0;
    }
    if (n > g_iHighestEntityNumber)
        g_iHighestEntityNumber = n;
    // The tables grow ahead of need, as soon as the highest number comes within the margin of the
    // capacity. With a capacity of 1024 and a margin of 16, for example, number 1009 would be the
    // first to trigger it.
    if (g_iHighestEntityNumber + ENTITY_TABLE_MARGIN > g_iEntityTableCapacity)
    {
        uint32_t grown = g_iEntityTableCapacity + ENTITY_TABLE_GROWTH;
        // Growth stops at the last 16-bit number. Once the capacity has reached that limit nothing
        // grows any more, and the search above ends in the error when the table is full.
        if (grown > ENTITY_NUMBER_LIMIT + 1)
            grown = ENTITY_NUMBER_LIMIT + 1;
        if (grown > g_iEntityTableCapacity)
            GrowEntityTables(grown);
    }
    return n;
}

// Gives the entity its number and writes start values into the tables kept per number. It may run
// once only for an entity; a second call returns without changing anything.
void QelBaseEntity_cl::InitCoreStatus(QelVector_cl* position, QelVector_cl* orientation,
                                      QelBaseEntity_cl* parent)
{
    VASSERT_TEXT(!IsListed(), "m_iListIndex==-1");
    if (IsListed())
        return;
    if (!ObjectModelPtr)
    {
        Quelta::Error.Warning("QelBaseEntity_cl::InitCoreStatus: the core's entity tables do not exist");
        return;
    }
    uint32_t n = AllocateEntityNumber();
    if (n == 0)
        return;
    // The number is stored first because SetupModel and the table writes below find their entries
    // through it.
    m_iListIndex = n;
    m_iStatusFlags = 0;
    // These flags make the UpdateEntityChangedStatus call below store the position and rotation of
    // the new entity in the core tables.
    SetObjectFlags(QEL_OBJECTFLAG_POSITION_CHANGED | QEL_OBJECTFLAG_ORIENTATION_CHANGED | QEL_OBJECTFLAG_NEW);
    SetUseEulerAngles(1);
    SetType(QEL_OBJECT3D_TYPE_ENTITY);
    m_iCustomFlags = 0;
    m_bRemoved = 0;

    SetupModel();
    ElementManagerSetAt(n, this);

    m_pOwner = parent;
    QelVector_cl zero;
    SetPosition(position ? *position : zero);
    SetOrientation(orientation ? *orientation : zero);

    // Numbers are reused, so the entries may still hold values of an earlier entity. A new table
    // indexed by entity number needs its start value here too.
    ObjectTranslucencyWriteToZBuffer[n] = 1;
    ObjectAlwaysInForeground[n] = 0;
    ObjectVisibleBitmask[n] = 0xFFFFFFFFu;
    ObjectExcludeFromVisTest[n] = 0;
    ObjectFarClipDistance[n] = 0;
    ObjectAnimationLODDistance[n] = 0;
    ObjectCacheState[n] = 0;
    ObjectScaleFactor[n] = 1.0f;
    ObjectIsScaled[n] = 0;
    ObjectVisBoxStamp[n] = 0;

    SetCacheability(0);
    SetReceivesNoWorldShadows(1);
    SetPrimarySortingKey(0);
    SetUpdateOnAnimation(true);
    m_bBlockCoronas = 0;
    m_eCoronaTraceAccuracy = QEL_TRACEACC_AABOX;

    UpdateEntityChangedStatus();

    SetCastShadows(0);
    ObjectTaListEntryTable[n] = nullptr;
    BuildObjectTextureAnimList(int(n));
    SetTraceAccuracy(QEL_TRACEACC_NONE);
    SetCustomTraceBBox(nullptr);
    ObjectCustomBones[n] = nullptr;
    ObjectHiddenBonesFirst[n] = nullptr;
    ObjectHiddenBonesLast[n] = nullptr;
    // The parent is cleared before SetParentObject runs further down, so that call starts from an
    // entity attached to nothing.
    m_pParentObject = nullptr;

    // Must come after UpdateEntityChangedStatus, which writes frame-based values into the change
    // and position stamps; these values replace them.
    ObjectChangeStamp[n] = STAMP_ALWAYS_CHANGED;
    ObjectAnimChangeStamp[n] = STAMP_ALWAYS_CHANGED;
    ObjectPositionStamp[n] = STAMP_ALWAYS_CHANGED;
    ObjectShaderPassFlags[n] = 0;
    ObjectVisAreaStamp[n] = 0;
    ObjectVisAreaState[n] = 0;
    ObjectExclusiveShadowLight[n] = 0;
    QelCoreModelInstance& instance = ObjectModelInstance[n];
    instance.m_AmbientColor.Clear();
    instance.m_fMaxShadowVolumeDistance = 64000.0f;
    instance.m_iFlags = QelCoreModelInstance::FLAG_RENORMALIZE_MATRIX;

    SetParentObject(parent);
    GetVisibilityAreaInfo().SetPosition(GetPosition());
    ObjectVisArea[n] = 0;
    ObjectLODBias[n] = 0;
    m_iLastHitTriangle = -1;
    SetObjectNoMatrixRenormalization(0);
    // Registered last, when the table entries that the change notification writes to have their
    // start values.
    SetChangeCallback(&EntityChangeCallback);
}

// Models

int QelBaseEntity_cl::SetModel(const char* modelFile, QelVector_cl* offset)
{
    // An entity without a number only stores the model here; InitCoreStatus runs SetupModel for it
    // later. The return value is 1 whether or not a model was found, so use HasModel to learn
    // that.
    SetModelInternal(modelFile, offset);
    if (IsListed())
    {
        SetupModel();
        RegisterModelShaders();
    }
    return 1;
}

// Sets m_spModelInterface only and leaves the tables of the number to SetupModel. The result is 1
// if the entity now has a model interface and 0 if it has none.
int QelBaseEntity_cl::SetModelInternal(const char* modelFile, QelVector_cl* offset)
{
    // The old model goes before the new one is looked up, so a failed change leaves the entity
    // without a model instead of with the old one.
    if (m_spModelInterface)
        ReleaseModel();
    VASSERT_TEXT(modelFile, "szModelFile");
    if (!modelFile)
        modelFile = "";

    char normalized[QEL_MODELFILENAME_LENGTH];
    NormalizeEntityModelFileName(modelFile, normalized);
    // Models are shared by normalised name: entities that ask for the same name hold the same
    // interface. ModelSetupFunction is not run again for a model found here.
    if (auto* existing = static_cast<QelModelInterface_cl*>(g_ModelManager.GetResourceByName(normalized)))
    {
        // A model whose file could not be read is tried again; while it cannot be, the entity has
        // no model.
        if (existing->GetModelType() == QEL_MODELTYPE_FILE && !existing->EnsureLoaded())
            return 0;
        // A world model that could not be built (or was unloaded) is not built again here.
        if (existing->GetModelType() == QEL_MODELTYPE_WORLDMODEL && !existing->GetModel())
            return NoWorldModel(modelFile);
        m_spModelInterface = existing;
        return 1;
    }

    QelVector_cl v;
    if (!QelModelInterface_cl::IsWorldEntityModel(modelFile))
    {
        // The offset parameter plays no part for model files; only world models, in the other
        // branch, are built with it.
        QelModelInterfacePtr model =
            K_NEW QelModelInterface_cl(QelModelInterface_cl::KIND_FILE, normalized, v);
        // A model file that cannot be read (the load report names it) leaves the entity without a
        // model; an empty name is no model at all.
        if (model && model->GetModelType() == QEL_MODELTYPE_FILE && !model->IsLoaded())
            return 0;
        m_spModelInterface = model;
    }
    else
    {
        if (offset)
            v = *offset;
        m_spModelInterface = Quelta::World.CreateWorldEntityModel(modelFile, v, 0, 1, nullptr);
        // A world model of a reference that no world primitive carries (or one outside the valid
        // numbers) leaves the entity without a model, as a model file that cannot be read does.
        if (!m_spModelInterface)
            return NoWorldModel(modelFile);
    }
    if (!m_spModelInterface)
    {
        Quelta::Error.FatalError("malloc failed (variable: %s)", "m_spModelInterface");
        return 0;
    }
    // Runs only for an interface that was just created; the shared ones returned further up.
    ModelSetupFunction(m_spModelInterface);
    return 1;
}

// Fills the table entries of the entity's number from the current model. The entity must have its
// number, and the earlier model must already be released, because the old pointers are
// overwritten.
void QelBaseEntity_cl::SetupModel()
{
    uint32_t n = Slot();
    CoreModel* model = m_spModelInterface ? m_spModelInterface->GetModel() : nullptr;
    ObjectModelPtr[n] = model;
    // The collision mesh was made for the earlier model and must not outlive the change.
    m_spCollisionMesh = nullptr;
    // Not freed here: ReleaseModel freed the record when a model was replaced.
    ObjectAnimationStatus[n] = nullptr;
    if (model)
    {
        // Only a model with muscle animations or a skeleton gets a status record. For other models
        // the entry stays null, which HandleAnimations takes as nothing to do.
        if (model->m_MuscleAnims.HasEntries() || model->IsSkeletal())
        {
            ObjectAnimationStatus[n] = NewAnimationStatus();
            if (!ObjectAnimationStatus[n])
                Quelta::Error.FatalError("malloc failed (variable: %s)", "ObjectAnimationStatus[number]");
        }
        ObjectSkeletalVertexCache[n] = nullptr;
        if (model->IsSkeletal())
        {
            ObjectSkeletalVertexCache[n] = K_NEW SkeletalVertexCache_t;
            if (!ObjectSkeletalVertexCache[n])
                Quelta::Error.FatalError("malloc failed (variable: %s)",
                                         "ObjectSkeletalVertexCache[GetNumber()]");
        }
    }
    // Returns at once if no record was created above.
    InitAnimationStatus();
}

void QelBaseEntity_cl::InitAnimationStatus()
{
    ObjectAnimationStatus_t* status = ObjectAnimationStatus[Slot()];
    if (!status)
        return;
    VASSERT_TEXT(m_spModelInterface, "m_spModelInterface");
    CoreModel* model = m_spModelInterface ? m_spModelInterface->GetModel() : nullptr;
    // The start pose is keyframe 0 of the model's first skeletal animation at full weight. A model
    // with muscle animations only has no skeletal animation, so the pointer may be null.
    status->m_iNumComponents = 1;
    SkeletalAnimComponent_t& component = status->components[0];
    component.m_iNumBlendedAnims = 1;
    component.pSkelAnim[0] = model ? model->GetSkeletalAnimation(0) : nullptr;
    component.m_fWeights[0] = 1.0f;
    component.m_iKeyframes[0] = 0;
    component.m_fWeighting = 1.0f;
    status->nummusclephases = 0;
    status->m_iMuscleKeyframes[0] = 0;
    status->m_iMuscleKeyframes[1] = 0;
    status->m_fMuscleWeights[0] = 1.0f;
    status->m_fMuscleWeights[1] = 0.0f;
}

void QelBaseEntity_cl::RegisterModelShaders()
{
    // Reads the model through the core table, so SetupModel has to run first.
    CoreModel* model = GetCoreModel();
    // A model with assigned effects gives the entity its surfaces' configured effects.
    if (model && model->m_bHasEffects)
        g_ShaderFXManager.RestoreEntityEffects(this);
}

void QelBaseEntity_cl::ReleaseModel()
{
    // Callers test the pointer before the call; releasing twice is not expected.
    VASSERT_TEXT(m_spModelInterface, "m_spModelInterface");
    // An entity without a number has no table entries, so only its reference to the model is
    // dropped.
    if (IsListed() && ObjectModelPtr)
    {
        int n = int(Slot());
        DeleteAnimationStatus(ObjectAnimationStatus[n]);
        ObjectAnimationStatus[n] = nullptr;
        FreeObjectTextureAnimList(n);
        FreeEntityCustomBones(n);
        ReleaseEntityModelRenderState(n);
        FreeSkeletalVertexCache(n);
        FreeSkeletalTangentCache(n);
        // The cache object is deleted after the two calls that free what hangs on this number's
        // caches.
        delete ObjectSkeletalVertexCache[n];
        ObjectSkeletalVertexCache[n] = nullptr;
        // The surface effects belong to this model: the next holder of the number must not find
        // them.
        FreeEntitySurfaceEffects(n);
        // The core pointer is cleared before the reference below is dropped. That reference may be
        // the last one, and the table would then point to a destroyed model.
        ObjectModelPtr[n] = nullptr;
    }
    m_spModelInterface = nullptr;
}

int QelBaseEntity_cl::HasModel() const
{
    // Looks at the core table and not at m_spModelInterface, so an entity that is not yet listed
    // counts as having no model.
    return GetCoreModel() ? 1 : 0;
}

CoreModel* QelBaseEntity_cl::GetCoreModel() const
{
    if (!IsListed() || !ObjectModelPtr)
        return nullptr;
    return ObjectModelPtr[Slot()];
}

// Status

void QelBaseEntity_cl::SetThinkFunctionStatus(int on)
{
    // The flag has the opposite sense: set means off. Switching on therefore clears the bit.
    if (on)
        m_iStatusFlags &= ~STATUS_THINK_OFF;
    else
        m_iStatusFlags |= STATUS_THINK_OFF;
}

void QelBaseEntity_cl::SetPreThinkFunctionStatus(int on)
{
    if (on)
        m_iStatusFlags &= ~STATUS_PRETHINK_OFF;
    else
        m_iStatusFlags |= STATUS_PRETHINK_OFF;
}

int QelBaseEntity_cl::IsCoreUpdateRequired() const
{
    // Either a pending object flag or an animation change is enough to need an update.
    return (GetObjectFlags() != 0 || (m_iStatusFlags & STATUS_ANIMATION_CHANGED)) ? 1 : 0;
}

// Components

QelAnimation_cl* QelBaseEntity_cl::CreateAnimComponent(int type)
{
    QelAnimation_cl* animation = K_NEW QelAnimation_cl;
    if (!animation)
    {
        Quelta::Error.FatalError("malloc failed (variable: %s)", "pAnim");
        return nullptr;
    }
    if (type == QelAnimation_cl::TYPE_SKELETAL)
        animation->InitSkeletal(this);
    else
        animation->InitMuscle(this);
    return animation;
}

// The component is created on first access and kept until the destructor deletes it. Even a call
// that only means to read therefore allocates one for an unused index.
QelAnimation_cl& QelBaseEntity_cl::SkeletalAnim(int i)
{
    QelAnimation_cl*& slot = m_pSkeletalAnims[ClampAnimIndex(i)];
    if (!slot)
        slot = CreateAnimComponent(QelAnimation_cl::TYPE_SKELETAL);
    // A reference must be returned and cannot be null, so a failed allocation goes to the
    // out-of-memory handler.
    if (!slot)
        KestoOutOfMemory(sizeof(QelAnimation_cl), __FILE__, __LINE__);
    return *slot;
}

// Works like SkeletalAnim on a separate array, so the same index names two different components.
QelAnimation_cl& QelBaseEntity_cl::MuscleAnim(int i)
{
    QelAnimation_cl*& slot = m_pMuscleAnims[ClampAnimIndex(i)];
    if (!slot)
        slot = CreateAnimComponent(QelAnimation_cl::TYPE_MUSCLE);
    if (!slot)
        KestoOutOfMemory(sizeof(QelAnimation_cl), __FILE__, __LINE__);
    return *slot;
}

QelEventMaker_cl* QelBaseEntity_cl::CreateEventMakerInstance()
{
    QelEventMaker_cl* maker = K_NEW QelEventMaker_cl;
    if (!maker)
    {
        Quelta::Error.FatalError("malloc failed (variable: %s)", "pEventMaker");
        return nullptr;
    }
    maker->Clear();
    maker->SetOwner(this);
    return maker;
}

// Event makers are created on demand in the same way as the animation components, and the entity
// owns them.
QelEventMaker_cl& QelBaseEntity_cl::Event(int i)
{
    QelEventMaker_cl*& slot = m_pEventMakers[ClampEventIndex(i)];
    if (!slot)
        slot = CreateEventMakerInstance();
    if (!slot)
        KestoOutOfMemory(sizeof(QelEventMaker_cl), __FILE__, __LINE__);
    return *slot;
}

// Animation

void QelBaseEntity_cl::SetCustomMuscleAnim(QelObjectVertexDelta_t* deltas, int count,
                                           const QelBoundingBox_cl& box, float weighting)
{
    // Without deltas nothing changes, and deltas set earlier stay in force.
    if (!deltas || count < 1)
        return;
    CoreModel* model = GetCoreModel();
    if (!model)
    {
        Quelta::Error.Warning(
            "QelBaseEntity_cl::SetCustomMuscleAnim: the entity has no model (EntityKey '%s')",
            GetEntityKeySafe());
        return;
    }
    uint32_t n = Slot();
    // A model without animations got no status record in SetupModel, so one is created here to
    // hold the deltas. ReleaseModel frees it with the others.
    if (!ObjectAnimationStatus[n])
    {
        ObjectAnimationStatus[n] = NewAnimationStatus();
        if (!ObjectAnimationStatus[n])
        {
            Quelta::Error.FatalError("malloc failed (variable: %s)", "ObjectAnimationStatus[number]");
            return;
        }
    }
    // The preparation belongs to the model and not to the entity, so it is skipped when the shared
    // model already has it.
    if (!model->m_bCustomMuscleAnim)
        model->PrepareForCustomVertexDeltas();
    ObjectAnimationStatus_t* status = ObjectAnimationStatus[n];
    // Only the pointer is stored. The array stays with the caller and must live as long as the
    // status refers to it.
    status->m_pCustomDeltas = deltas;
    status->m_iCustomDeltaCount = count;
    status->m_fCustomDeltaWeight = weighting;
    status->m_iCustomDeltaStamp = g_FrameState.m_iFrameCounter;
    SetStatusFlags(m_iStatusFlags | STATUS_VERTEXANIM_CHANGED);

    ComputeAnimatedBoundingBox(int(n));
    const QelVector_cl& p = GetPosition();
    BBox_t& visBox = ObjectVisBox[n];
    // The conversion cuts towards zero, and the margin of 1 keeps the box from shrinking. A
    // maximum of 10.5 at position 100.2 gives 111.7, stored as 111, which still covers 110.7. Only
    // the position is added; the given box is not rotated or scaled here.
    visBox.m_iMinX = int32_t(box.m_vMin.x + p.x - 1.0f);
    visBox.m_iMinY = int32_t(box.m_vMin.y + p.y - 1.0f);
    visBox.m_iMinZ = int32_t(box.m_vMin.z + p.z - 1.0f);
    visBox.m_iMaxX = int32_t(box.m_vMax.x + p.x + 1.0f);
    visBox.m_iMaxY = int32_t(box.m_vMax.y + p.y + 1.0f);
    visBox.m_iMaxZ = int32_t(box.m_vMax.z + p.z + 1.0f);
    status->m_iCustomDeltaStamp = g_FrameState.m_iFrameCounter;
}

void QelBaseEntity_cl::SetCustomMuscleAnimWeighting(float weighting)
{
    // The weight is kept in the status record, so an entity without one gets a warning and no
    // change.
    ObjectAnimationStatus_t* status =
        (IsListed() && ObjectAnimationStatus) ? ObjectAnimationStatus[Slot()] : nullptr;
    if (!status)
    {
        Quelta::Error.Warning(
            "QelBaseEntity_cl::SetCustomMuscleAnimWeighting: the entity has no animation status "
            "(EntityKey '%s')",
            GetEntityKeySafe());
        return;
    }
    status->m_fCustomDeltaWeight = weighting;
    SetStatusFlags(m_iStatusFlags | STATUS_VERTEXANIM_CHANGED);
}

bool QelBaseEntity_cl::HasCustomMuscleAnim() const
{
    return HasCustomMuscleAnimCore(*this);
}

// Runs the playing components for one frame, makes sure that the skeletal result has a base to
// build on, and passes a changed pose on to attached parts.
void QelBaseEntity_cl::HandleAnimations(float timeDelta)
{
    ObjectAnimationStatus_t* status =
        (IsListed() && ObjectAnimationStatus) ? ObjectAnimationStatus[Slot()] : nullptr;
    if (!status)
        return;
    // The count is cleared before the updates and read after them. If it is still 0, no skeletal
    // component has contributed a pose.
    status->m_iNumComponents = 0;
    for (QelAnimation_cl* animation : m_pSkeletalAnims)
        if (animation && animation->IsPlaying())
            animation->Update(timeDelta);

    bool basic = status->m_iNumComponents == 0;
    if (!basic)
    {
        // The bounds of 4 keep the loops inside the fixed arrays even if a count is larger.
        for (int c = 0; c < status->m_iNumComponents && c < 4 && !basic; ++c)
        {
            const SkeletalAnimComponent_t& component = status->components[c];
            for (int b = 0; b < component.m_iNumBlendedAnims && b < 4; ++b)
            {
                CoreAnimSequence* anim = component.pSkelAnim[b];
                VASSERT_TEXT(anim, "pAnim");
                // One sequence that is not a modifier is enough, whichever component plays it.
                // Modifiers alone have no pose to change.
                if (anim && !anim->IsModifier())
                {
                    basic = true;
                    break;
                }
            }
        }
        if (!basic)
        {
            for (QelAnimation_cl* animation : m_pSkeletalAnims)
                if (animation)
                    animation->Stop();
            Quelta::Error.Warning(
                "QelBaseEntity_cl: Playing a modifier without a basic animation is not allowed "
                "(EntityKey '%s')",
                GetEntityKeySafe());
        }
    }
    // Falls back to a single component at keyframe 0 with full weight, both when nothing is
    // playing and when only modifiers were found.
    if (status->m_iNumComponents == 0 || !basic)
    {
        status->m_iNumComponents = 1;
        SkeletalAnimComponent_t& component = status->components[0];
        component.m_iNumBlendedAnims = 1;
        component.m_iKeyframes[0] = 0;
        component.m_fWeights[0] = 1.0f;
        component.m_fWeighting = 1.0f;
    }

    status->nummusclephases = 0;
    for (QelAnimation_cl* animation : m_pMuscleAnims)
        if (animation && animation->IsPlaying())
            animation->Update(timeDelta);

    // A new pose can move attached parts although the entity itself has not moved, so the
    // notification is forced even without position or orientation bits.
    if (m_iStatusFlags & STATUS_SKELETAL_CHANGED)
        NotifyTransformChanged(1);
}

// Changes

void QelBaseEntity_cl::UpdateEntityChangedStatus()
{
    if (!IsListed() || !ObjectModelPtr)
        return;
    uint32_t n = Slot();
    uint32_t f = g_FrameState.m_iFrameCounter;
    uint32_t flags = GetObjectFlags();
    // A new entity counts as moved, so its position reaches the core table even if no setter
    // reported a change.
    if (flags & (QEL_OBJECTFLAG_POSITION_CHANGED | QEL_OBJECTFLAG_NEW))
    {
        // In frame 100 the position stamp becomes 101 and the collision stamp 99. Comparisons
        // therefore see the position as newer than this frame and the collision data as older.
        ObjectPositionStamp[n] = f + 1;
        ObjectCollisionStamp[n] = f - 1;
        ObjectPosition[n] = GetPosition();
    }
    // An animation change counts here only if bit 0 of m_iUpdateOnAnimation is set; moves and
    // turns count in any case.
    if ((flags &
         (QEL_OBJECTFLAG_POSITION_CHANGED | QEL_OBJECTFLAG_ORIENTATION_CHANGED | QEL_OBJECTFLAG_NEW)) ||
        ((m_iUpdateOnAnimation & 1) && (m_iStatusFlags & STATUS_ANIMATION_CHANGED)))
    {
        ObjectChangeStamp[n] = f + 1;
        m_iStatusFlags |= STATUS_MATRIX_STAMPED;
        StoreRotationMatrix();
    }
}

void QelBaseEntity_cl::NotifyTransformChanged(int force)
{
    // The bits say what changed: 1 for position, 2 for orientation, 3 for both. A forced call
    // without either reports 0, so listeners must accept that value.
    uint32_t flags = GetObjectFlags();
    int bits = ((flags & QEL_OBJECTFLAG_POSITION_CHANGED) ? 1 : 0) |
               ((flags & QEL_OBJECTFLAG_ORIENTATION_CHANGED) ? 2 : 0);
    if (bits != 0 || force != 0)
        QelModuleSystemParent_cl::ModSysNotifyFunctionParentAltered(bits);
    UpdateEntityChangedStatus();
}

void QelBaseEntity_cl::StoreRotationMatrix()
{
    if (IsListed() && ObjectRotationMatrix)
        ObjectRotationMatrix[Slot()] = GetRotationMatrix();
}

void QelBaseEntity_cl::EntityChangeCallback(QelObject3D_cl* object)
{
    // The cast holds because InitCoreStatus registers this callback on entities only.
    static_cast<QelBaseEntity_cl*>(object)->NotifyTransformChanged(0);
}

// Variables

int QelBaseEntity_cl::SetVariablesByString(const char* text, int applySpecial)
{
    // Text is a list of assignments separated by commas. Each is applied on its own, so when one
    // fails the others still take effect and only the return value, 0, tells of it. Empty text
    // counts as success.
    if (!text)
        return 0;
    size_t length = std::strlen(text);
    // A key or a value can be no longer than the whole text, so each buffer holds the full length
    // with some room to spare. The size in the error below is the sum of all three: 3 * length +
    // 21.
    char* copy = static_cast<char*>(KestoAlloc_dbg(length + 1, __FILE__, __LINE__));
    char* key = static_cast<char*>(KestoAlloc_dbg(length + 10, __FILE__, __LINE__));
    char* value = static_cast<char*>(KestoAlloc_dbg(length + 10, __FILE__, __LINE__));
    if (!copy || !key || !value)
    {
        KestoDealloc_dbg(copy);
        KestoDealloc_dbg(key);
        KestoDealloc_dbg(value);
        Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "SetVariablesByString", int(length * 3 + 21));
        return 0;
    }
    std::memcpy(copy, text, length + 1);
    std::memset(key, 0, length + 10);
    std::memset(value, 0, length + 10);

    bool failed = false;
    bool set = false;
    bool quoted = false;
    char* pairStart = copy;
    auto setPair = [&]()
    {
        SplitKeyValueAssignment(pairStart, key, value);
        // A piece without a key or without a value is skipped and does not count as a failure,
        // which lets doubled or trailing commas pass.
        if (key[0] && value[0])
        {
            if (setVariable(key, value))
                set = true;
            else
                failed = true;
        }
    };
    for (size_t i = 0; i < length; ++i)
    {
        char c = copy[i];
        if (c == '"')
            quoted = !quoted;
        // A comma inside quotes belongs to the value: 1,"2,3" has two pieces and not three. The
        // quotes stay in the text that is split.
        const bool endsPair = c == ',' && !quoted;
        if (endsPair)
        {
            copy[i] = '\0';
            setPair();
            pairStart = copy + i + 1;
        }
        else if (i + 1 == length)
        {
            setPair();
        }
        // The key buffer still holds the name just set. Setting the variable changes only the
        // member; this call carries it over into the entity's real state.
        if (set && applySpecial)
            ApplySpecialVariables(key);
        set = false;
    }
    KestoDealloc_dbg(copy);
    KestoDealloc_dbg(key);
    KestoDealloc_dbg(value);
    return failed ? 0 : 1;
}

void QelBaseEntity_cl::ApplySpecialVariables(const char* key)
{
    // A null key applies all four special variables, one after the other.
    if (!key)
    {
        ApplySpecialVariables("origin");
        ApplySpecialVariables("orientation");
        ApplySpecialVariables("scale");
        ApplySpecialVariables("entityKey");
        return;
    }
    if (strcasecmp(key, "origin") == 0)
    {
        SetPosition(QelVector_cl(m_vOrigin.x, m_vOrigin.y, m_vOrigin.z));
        UpdateEntityChangedStatus();
    }
    else if (strcasecmp(key, "orientation") == 0)
    {
        // An orientation of zero is taken as not given, so the rotation the entity already has
        // stays as it is.
        if (m_vOrientation.x == 0.0f && m_vOrientation.y == 0.0f && m_vOrientation.z == 0.0f)
            return;
        QelMatrix3x3_cl rotation;
        // The member holds angles, while the entity takes a matrix, so they are converted first.
        Quelta::Math.EulerToMatrix(m_vOrientation.x, m_vOrientation.y, m_vOrientation.z, rotation);
        SetRotationMatrix(rotation);
        UpdateEntityChangedStatus();
    }
    else if (strcasecmp(key, "scale") == 0)
    {
        SetScaling(QelVector_cl(m_vScale.x, m_vScale.y, m_vScale.z));
        UpdateEntityChangedStatus();
    }
    else if (strcasecmp(key, "entityKey") == 0)
    {
        SetEntityKey(m_szEntityKey);
    }
}

// Physics

IQelPhysicsObject_cl* QelBaseEntity_cl::CreatePhysicsObject(bool isStatic)
{
    // An entity has at most one physics object. If it exists it is returned as it is, and isStatic
    // has no effect.
    if (m_spPhysicsObject)
        return m_spPhysicsObject.Get();
    IQelApp_cl* application = Quelta::GetApplication();
    IQelPhysicsModule_cl* module = application ? application->GetPhysicsModule() : nullptr;
    if (!module)
        return nullptr;
    // The entity keeps a reference to the object, and the returned pointer is only lent. Without
    // an application or a physics module the result is null and the entity is left unchanged.
    m_spPhysicsObject = module->CreatePhysicsObject(this, isStatic);
    return m_spPhysicsObject.Get();
}

void QelBaseEntity_cl::SetPhysicsObject(IQelPhysicsObject_cl* physicsObject)
{
    // Replaces the reference held so far; passing null detaches the entity from its physics
    // object.
    m_spPhysicsObject = physicsObject;
}

// End of life

void QelBaseEntity_cl::Remove()
{
    // The container entity cannot be removed this way; the call warns and leaves it alone.
    if (this == Quelta::Game.GetContainerEntity())
    {
        Quelta::Error.Warning("You are not allowed to delete the container entity");
        VASSERT_TEXT(false, "this != Quelta::Game.GetContainerEntity()");
        return;
    }
    // Nothing is destroyed here, so pointers to the entity stay valid until Free runs.
    MarkRemoved();
}

// Ends the entity for good. DeInitFunction and FreeOwnedData run while the object is still
// complete, before the destructor takes it apart. The entity must have been created with new, and
// nothing may touch it after this call.
void QelBaseEntity_cl::Free()
{
    m_bRemoved = 1;
    DeInitFunction();
    FreeOwnedData();
    delete this;
}

// Created on first request and shared by all later callers. The destructor clears its target, so
// holders can tell that the entity is gone.
VWeakRefTarget<QelBaseEntity_cl>* QelBaseEntity_cl::GetWeakReference()
{
    if (!m_spWeakReference)
    {
        m_spWeakReference = K_NEW VWeakRefTarget<QelBaseEntity_cl>(this);
        if (!m_spWeakReference)
            Quelta::Error.FatalError("malloc failed (variable: %s)", "m_spWeakReference");
    }
    return m_spWeakReference.Get();
}

// Class statics

void QelBaseEntity_cl::QelBaseEntity_cl_BuildVarList(LinkedList_cl<Variable*>* list)
{
    // The entity class lists no variables of its own and passes on those of its parent class.
    QelObject3D_cl_BuildVarList(list);
}

void QelBaseEntity_cl::QelBaseEntity_cl_DeInitVarList(LinkedList_cl<Variable*>* list)
{
    VarList_DeInit(list, g_pVarList);
}

VTypedObject* QelBaseEntity_cl::CreateObject()
{
    return K_NEW QelBaseEntity_cl;
}

VArchive& operator>>(VArchive& archive, QelBaseEntity_cl*& entity)
{
    entity = static_cast<QelBaseEntity_cl*>(archive.ReadObject(&QelBaseEntity_cl::classQelBaseEntity_cl));
    return archive;
}

// Gives the same new object as CreateObject, but as a VarManager_cl pointer. The entity has no
// number until Init is called.
VarManager_cl* CreateEntityInstance()
{
    return K_NEW QelBaseEntity_cl;
}

VisibilityAreaInfo_t* GetEntityTrackingRecord(uint32_t entity)
{
    // Number 0 is never given to an entity, and numbers beyond the table are refused, so both give
    // nullptr, as does a free number.
    if (entity == 0 || entity >= QelBaseEntity_cl::elementTable.GetSize())
        return nullptr;
    QelBaseEntity_cl* object = QelBaseEntity_cl::elementTable.Get(entity);
    // The record lies inside the entity's own memory, so the pointer must not be kept longer than
    // the entity lives.
    return object ? &object->GetVisibilityAreaInfo() : nullptr;
}
