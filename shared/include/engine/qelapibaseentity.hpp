// QelBaseEntity_cl: the entity, the central scene object that game code derives from and that
// rendering, animation, collision and physics work on.
//
// An entity is a 3D object that owns a number in the core's per-entity tables. The number is taken
// by Init (or by reading the entity from an archive); it is at once the entity's slot in the entity
// element table and in every per-entity table, so code that holds only the number reaches the
// entity and its core state directly. Most of what the renderer and the animation system know about
// an entity lives in those tables; this object fills and reads them.
//
// Life: constructed (no number) -> Init: numbered, listed, model set, core slot written -> each
// frame the scene calls PreThinkFunction, HandleAnimations and ThinkFunction while the game plays
// and reads the change flags always -> Remove marks it -> the frame loop frees it with Free ->
// destroyed, and the number is free again. The game service owns every entity; nothing else
// deletes one.
//
// Hooks that a class does not replace are called once: the base ThinkFunction and PreThinkFunction
// switch themselves off.
#pragma once

#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapicollisiontoolkit.hpp>
#include <engine/qelapielementmanager.hpp>
#include <engine/qelapiobject3d.hpp>
#include <engine/qelapismartptr.hpp>

#include <kesto/vcolorref.hpp>
#include <kesto/vrefcounter.hpp>
#include <kesto/vresource.hpp>
#include <kesto/vstring.hpp>

#include <cstdint>

class CoreModel;
class IQelPhysicsObject_cl;
class QelAnimation_cl;
class QelEventArea_cl;
class QelEventMaker_cl;
class QelModelInterface_cl;
class QelRenderContext_cl;
struct QelObjectVertexDelta_t;
struct Shader_t;
class QelSurface_cl;
struct VisibilityAreaInfo_t;

// One result pair of QelBaseEntity_cl::GetSurfaceShaderList: a shader pass and the model surface.
struct ModelSurfaceShader_t
{
    Shader_t* m_pShader;
    QelSurface_cl* m_pSurface;
};

class QelBaseEntity_cl;
// The table is the library's own, defined once with its other static objects.
template <>
DynArray_cl<QelBaseEntity_cl*> QelElementManager_cl<QelBaseEntity_cl*>::elementTable;

class QelBaseEntity_cl : public QelObject3D_cl, public QelElementManager_cl<QelBaseEntity_cl*>
{
public:
    // Bits of the status word.
    static constexpr uint32_t STATUS_SKELETAL_CHANGED = 0x8000;    // the skeletal pose changed
    static constexpr uint32_t STATUS_VERTEXANIM_CHANGED = 0x10000; // the vertex-delta animation changed
    static constexpr uint32_t STATUS_THINK_OFF = 0x40000;          // ThinkFunction is not called
    static constexpr uint32_t STATUS_ANIMATING = 0x80000;          // the pre-think pass animates it
    static constexpr uint32_t STATUS_HAS_EVENTS = 0x100000;        // an event maker was armed
    static constexpr uint32_t STATUS_MATRIX_STAMPED = 0x800000;    // transformation stamped since the
                                                                   // collision mesh was last updated
    static constexpr uint32_t STATUS_PRETHINK_OFF = 0x1000000;     // PreThinkFunction is not called
    static constexpr uint32_t STATUS_ANIMATION_CHANGED = STATUS_SKELETAL_CHANGED | STATUS_VERTEXANIM_CHANGED;

    // The stamp that InitCoreStatus writes: compared unsigned, it counts as a change later than every
    // frame until the first real stamp.
    static constexpr uint32_t STAMP_ALWAYS_CHANGED = 4000000000u;
    static constexpr int NUM_ANIM_COMPONENTS = 4;
    static constexpr int NUM_EVENT_MAKERS = 3;
    // Words of the event-area query buffer: the count and at most 255 event areas.
    static constexpr int EVENT_AREA_QUERY_WORDS = 256;

    // No number yet; the core tables are not touched until Init.
    QelBaseEntity_cl();
    ~QelBaseEntity_cl() override;

    VType* GetTypeId() const override { return &classQelBaseEntity_cl; }
    void Serialize(VArchive& archive) override;
    LinkedList_cl<Variable*>* GetAssignedVarList() override { return g_pAssignedVarList; }
    LinkedList_cl<Variable*>* SetAssignedVarList(LinkedList_cl<Variable*>* list) override
    {
        return g_pAssignedVarList = list;
    }
    LinkedList_cl<Variable*>* GetVarList() override;

    // Hooks.
    virtual void InitFunction() {}
    virtual void DeInitFunction() {}
    // Called when the entity's model interface is created (not when an existing one is reused).
    virtual void ModelSetupFunction(QelModelInterface_cl* model) { (void)model; }
    virtual void ThinkFunction();
    virtual void PreThinkFunction();

    // Set-up by the creators after the variables are set: model, number, position (the orientation
    // is 0,0,0) and parent.
    void Init(QelVector_cl* position, QelBaseEntity_cl* parent, const char* modelFile);
    // Takes a number and writes the core slot; also used when the entity is read from an archive.
    void InitCoreStatus(QelVector_cl* position, QelVector_cl* orientation, QelBaseEntity_cl* parent);
    // Replaces the model (offset: for world-geometry models); returns 1.
    int SetModel(const char* modelFile, QelVector_cl* offset = nullptr);
    // Sets variables from "key=value" pairs separated by commas (double quotes protect commas). 1
    // when every variable set existed, 0 otherwise or for null text. With applySpecial, the special
    // keys take effect at once.
    int SetVariablesByString(const char* text, int applySpecial);
    // Applies "origin", "orientation", "scale" or "entityKey" from the reflected variables; null
    // applies all four.
    void ApplySpecialVariables(const char* key);

    // The lowest free entity number (1 ..), growing the tables before they fill; 0 after the fatal
    // error when every number up to 65535 is taken.
    static uint32_t AllocateEntityNumber();

    // Status.
    void SetThinkFunctionStatus(int on);
    int GetThinkFunctionStatus() const { return (m_iStatusFlags & STATUS_THINK_OFF) ? 0 : 1; }
    void SetPreThinkFunctionStatus(int on);
    int GetPreThinkFunctionStatus() const { return (m_iStatusFlags & STATUS_PRETHINK_OFF) ? 0 : 1; }
    uint32_t GetStatusFlags() const { return m_iStatusFlags; }
    // For the animation units, event makers and the scene's passes.
    void SetStatusFlags(uint32_t flags)
    {
        m_iStatusFlags = flags;
        if (flags & STATUS_ANIMATION_CHANGED)
            s_bFrameChangesPending = true;
    }
    int GetCustomFlags() const { return int(m_iCustomFlags); }
    void SetCustomFlags(int flags) { m_iCustomFlags = uint32_t(flags); }
    // 1 when any object flag is set or the pose changed.
    int IsCoreUpdateRequired() const;
    // For the frame passes, which walk every entity: starts loading what a pass reads of this entity
    // (the pointer to the table of virtual operations and the flag words, and for the think pass the
    // module-system child list), so that the loads of several entities overlap.
    void PrefetchPassState(bool childList) const
    {
        __builtin_prefetch(this);
        __builtin_prefetch(&m_iObjectFlags);
        __builtin_prefetch(&m_iStatusFlags);
        if (childList)
            __builtin_prefetch(&m_ModSysChildList);
    }

    // Components, created on first use. Animation indices outside 0..3 select 3, event-maker
    // indices outside 0..2 select 2.
    QelAnimation_cl& SkeletalAnim(int i);
    QelAnimation_cl& MuscleAnim(int i);
    QelEventMaker_cl& Event(int i);
    // The component if it exists (no creation), for the frame passes.
    QelAnimation_cl* GetSkeletalAnimComponent(int i) const { return m_pSkeletalAnims[ClampAnimIndex(i)]; }
    QelAnimation_cl* GetMuscleAnimComponent(int i) const { return m_pMuscleAnims[ClampAnimIndex(i)]; }
    QelEventMaker_cl* GetEventMaker(int i) const { return m_pEventMakers[ClampEventIndex(i)]; }

    // Custom vertex deltas (not copied: the caller keeps them alive). Nothing happens (with a
    // warning) for an entity without a core model.
    void SetCustomMuscleAnim(QelObjectVertexDelta_t* deltas, int count, const QelBoundingBox_cl& box,
                             float weighting);
    // Nothing happens (with a warning) for an entity without an animation status record.
    void SetCustomMuscleAnimWeighting(float weighting);
    bool HasCustomMuscleAnim() const;
    // The per-frame animation step.
    void HandleAnimations(float timeDelta);

    // Model.
    QelModelInterface_cl* GetModelInterface() const { return m_spModelInterface.Get(); }
    int HasModel() const;
    CoreModel* GetCoreModel() const;

    // Changes: stamps and copies the placement into the core slot when it changed.
    void UpdateEntityChangedStatus();
    // Tells attached objects that the placement changed (always with force), then stamps.
    void NotifyTransformChanged(int force);
    void StoreRotationMatrix();
    // The change callback of the object part.
    static void EntityChangeCallback(QelObject3D_cl* object);

    // Physics: the object of the application's physics module, made on first request.
    IQelPhysicsObject_cl* CreatePhysicsObject(bool isStatic);
    void SetPhysicsObject(IQelPhysicsObject_cl* physicsObject);
    IQelPhysicsObject_cl* GetPhysicsObject() const { return m_spPhysicsObject.Get(); }
    VManagedResource* GetCollisionMesh() const { return m_spCollisionMesh.Get(); }
    void SetCollisionMesh(VManagedResource* mesh) { m_spCollisionMesh = mesh; }
    int GetLastHitTriangle() const { return m_iLastHitTriangle; }
    void SetLastHitTriangle(int triangle) { m_iLastHitTriangle = triangle; }

    // End of life: Remove marks the entity, the frame loop frees it with Free.
    void Remove();
    void Free();
    bool IsRemoved() const { return m_bRemoved != 0; }
    // Marks the entity without the container check (the game's free-all).
    void MarkRemoved()
    {
        m_bRemoved = 1;
        s_bRemovalPending = true;
    }
    // True when an entity may have been marked removed since the last call, which clears the mark:
    // the freeing walk skips the entity table while nothing was marked.
    static bool TakeRemovalPending()
    {
        const bool pending = s_bRemovalPending;
        s_bRemovalPending = false;
        return pending;
    }
    // The same without clearing the mark.
    static bool IsRemovalPending() { return s_bRemovalPending; }
    // The entity's weak-reference target, made on first request; it names null once the entity is
    // gone.
    VWeakRefTarget<QelBaseEntity_cl>* GetWeakReference();

    // Visibility-area record of the entity.
    VisibilityAreaInfo_t& GetVisibilityAreaInfo();
    const VisibilityAreaInfo_t& GetVisibilityAreaInfo() const;

    // Drawing and visibility settings (each reads or writes the entity's core slot).
    void SetVisibleBitmask(int mask);
    int GetVisibleBitmask() const;
    void SetInvisible(int invisible);
    int IsInvisible() const;
    void SetAlwaysInForeGround(int on);
    int IsObjectAlwaysInForegroundEnabled() const;
    void SetExcludeFromVisTest(int exclude);
    int GetExcludeFromVisTest() const;
    void SetFarClipDistance(int distance);
    int GetFarClipDistance() const;
    // Negative distances are ignored; above 64000 is stored as 64000.
    void SetAnimationLODDistance(int distance);
    int GetAnimationLODDistance() const;
    void SetReceivesNoWorldShadows(int on);
    int IsReceivesNoWorldShadowsEnabled() const;
    // Only exactly 1 switches shadows on.
    void SetCastShadows(int on);
    int GetCastShadows() const;
    void SetPrimarySortingKey(signed char key);
    signed char GetPrimarySortingKey() const;
    void SetTranslucencyWriteToZBuffer(int on);
    int IsTranslucencyWriteToZBufferEnabled() const;
    // Clamped to -30..100.
    void SetLODBias(signed char bias);
    signed char GetLODBias() const;
    void SetCollisionMeshDetail(int detailA, int detailB);
    void SetLightInfluenceBitMask(unsigned int mask);
    unsigned int GetLightInfluenceBitMask() const;
    void SetAmbientColor(VColorRef colour);
    VColorRef GetAmbientColor() const;
    // A distance of 0 or below is stored as 64000.
    void SetMaxShadowVolumeDistance(float distance);
    float GetMaxShadowVolumeDistance() const;
    void SetObjectNoMatrixRenormalization(int off);
    int GetObjectNoMatrixRenormalization() const;
    // Specular models are never cacheable.
    void SetCacheability(int on);
    int IsCacheabilityEnabled() const;
    int HasPreBasepassShaders() const;
    int HasPostBasepassShaders() const;
    void SetUpdateOnAnimation(bool on);
    // Only exactly 1 switches the blocking on.
    void SetBlockCoronas(int on, QelTraceAccuracy_e accuracy);
    QelTraceAccuracy_e GetBlockCoronaAccuracy() const;
    void SetTraceAccuracy(QelTraceAccuracy_e accuracy) { m_eTraceAccuracy = accuracy; }
    QelTraceAccuracy_e GetTraceAccuracy() const { return m_eTraceAccuracy; }
    // The bits a trace's entity flags must share for the entity to be traced (all by default).
    void SetTraceBitmask(uint32_t mask) { m_iTraceBitmask = mask; }
    uint32_t GetTraceBitmask() const { return m_iTraceBitmask; }
    // The collision-mesh triangle the last any-hit trace hit, tried first by the next; negative none.
    int GetLastTraceTriangle() const { return m_iLastTraceTriangle; }
    void SetLastTraceTriangle(int triangle) { m_iLastTraceTriangle = triangle; }
    // Copies the box into the entity's own box; null removes it.
    void SetCustomTraceBBox(const QelBoundingBox_cl* box);
    const QelBoundingBox_cl* GetCustomTraceBBox() const { return m_pCustomTraceBox; }
    void SetParentObject(QelBaseEntity_cl* parent) { m_pParentObject = parent; }
    QelBaseEntity_cl* GetParentObject() const { return m_pParentObject; }
    void SetOwner(QelBaseEntity_cl* owner) { m_pOwner = owner; }
    QelBaseEntity_cl* GetOwner() const { return m_pOwner; }
    void CopyOwnerDirection();
    const VVertex3f& GetScaling() const { return m_vScaling; }
    // Refuses negative components and models with bones (0); 1 otherwise.
    int SetScaling(const QelVector_cl& scaling);
    void SetDisableThreshold(float threshold);
    void ReComputeVisibility();
    QelVector_cl GetObjDir() const;
    QelVector_cl GetObjDir_Right() const;
    QelVector_cl GetObjDir_Up() const;

    // Keys and variables.
    void SetEntityKey(const char* key);
    const char* GetEntityKey() const { return m_pszEntityKey; }
    const char* GetEntityKeySafe() const { return m_pszEntityKey ? m_pszEntityKey : ""; }
    void GetEntityKey(VString& out) const { out = GetEntityKeySafe(); }
    int GetNumVariables();
    const char* GetVariableName(int i);
    int GetVariable(const char* name, char* buffer);
    const char* GetClassFullName() const;

    // Shadows and lights.
    int SetExclusiveShadowCastingLightByKey(const char* key);
    void SetExclusiveShadowCastingLightByNumber(unsigned int number);
    unsigned int GetExclusiveShadowCastingLightNumber() const;
    const char* GetExclusiveShadowCastingLightKey() const;

    // Boxes and drawing.
    void GetCurrentVisBoundingBox(QelBoundingBox_cl& box) const;
    void SetCurrentVisBoundingBox(const QelBoundingBox_cl& box);
    // Copies the matrix when none is stored yet (null removes the stored one).
    void SetCustomProjectionMatrixForForegroundObject(const QelMatrix4x4_cl* matrix);
    // The number of visibility areas (at most max when max >= 0), copied into ids when given.
    int GetVisibilityAreaIDs(int* ids, int max) const;
    int IsInShadowRange() const;
    int IsShadowVolumeVisible(const QelVector_cl& lightDirection) const;
    int WasVisibleLastFrame(QelRenderContext_cl* context) const;
    int HasPassedOcclusionQuery() const;
    int HasPassedPortalTest(QelRenderContext_cl* context) const;

    // The portal whose plane passes through the entity's model box.
    int SetVisPortalStatus(int open);
    int GetVisPortalStatus();
    int TriggerVisPortalStatus();
    const char* GetVisPortalKey();

    // Event areas: a reset, then each area once, then null.
    void ResetEventAreasQuery(int physicsOnly);
    QelEventArea_cl* QueryEventAreas();
    // The smallest distance of an active positional event maker this motion reaches; -99.0 when none.
    float GetNearestPosEvent(const QelVector_cl& motion);

    // Shaders.
    int GetSurfaceShaderList(ModelSurfaceShader_t* out, int max, int lighting) const;
    int RequiresBasepass() const;

    // Debug drawing (queued with the game service).
    int DrawBoundingBox(int oriented, VColorRef colour, float width);
    int DrawBoundingBox(int oriented, uint8_t red, uint8_t green, uint8_t blue, float width)
    {
        return DrawBoundingBox(oriented, VColorRef(red, green, blue), width);
    }
    int DrawBoneBoundingBoxes(VColorRef colour, float width);
    int DrawBoneBoundingBoxes(uint8_t red, uint8_t green, uint8_t blue, float width)
    {
        return DrawBoneBoundingBoxes(VColorRef(red, green, blue), width);
    }
    int DrawBoneBoundingBox(const char* bone, VColorRef colour, float width);
    int DrawBoneBoundingBox(const char* bone, uint8_t red, uint8_t green, uint8_t blue, float width)
    {
        return DrawBoneBoundingBox(bone, VColorRef(red, green, blue), width);
    }
    // A copy of the name of bone i (the caller frees it with free), or null.
    char* GetBoneName(unsigned int i) const;

    static void QelBaseEntity_cl_BuildVarList(LinkedList_cl<Variable*>* list);
    static void QelBaseEntity_cl_DeInitVarList(LinkedList_cl<Variable*>* list);
    static VTypedObject* CreateObject();
    static VType* GetClassTypeId() { return &classQelBaseEntity_cl; }
    static VType classQelBaseEntity_cl;

    static LinkedList_cl<Variable*>* g_pAssignedVarList;
    static LinkedList_cl<Variable*>* g_pVarList;

protected:
    static int ClampAnimIndex(int i)
    {
        return (i >= 0 && i < NUM_ANIM_COMPONENTS) ? i : NUM_ANIM_COMPONENTS - 1;
    }
    static int ClampEventIndex(int i) { return (i >= 0 && i < NUM_EVENT_MAKERS) ? i : NUM_EVENT_MAKERS - 1; }

    // The number as a table index (valid only while the entity has one).
    uint32_t Slot() const { return m_iListIndex; }

    int SetModelInternal(const char* modelFile, QelVector_cl* offset);
    void SetupModel();
    void InitAnimationStatus();
    void RegisterModelShaders();
    void ReleaseModel();
    QelAnimation_cl* CreateAnimComponent(int type);
    QelEventMaker_cl* CreateEventMakerInstance();
    int GetClosestPortalNumber();
    // Archive reading: whether a component is held in one of the entity's slots, and the reading
    // of a component for one of them (null, with the archive failed, when it names another entity
    // or is held already).
    bool HoldsComponent(const VTypedObject* component) const;
    template <class T>
    T* ReadComponent(VArchive& archive, QelBaseEntity_cl* (T::*entityOf)() const);

    static inline bool s_bRemovalPending = false;
    // First, next to the object flags and the number: the frame passes read them together.
    uint8_t m_bRemoved = 0;
    uint8_t m_bBlockCoronas = 0;
    uint32_t m_iStatusFlags = 0;
    char* m_pszEntityKey = nullptr; // owned copy (malloc), null for none
    ManagedResourcePtr<QelModelInterface_cl> m_spModelInterface;
    QelBaseEntity_cl* m_pOwner = nullptr;
    uint32_t m_iUpdateOnAnimation = 1; // bit 1: an animation change counts as a change
    uint32_t m_iCustomFlags = 0;
    QelTraceAccuracy_e m_eCoronaTraceAccuracy = QEL_TRACEACC_NONE;
    QelTraceAccuracy_e m_eTraceAccuracy = QEL_TRACEACC_NONE;
    uint32_t m_iTraceBitmask = 0xffffffffu;
    int32_t m_iLastTraceTriangle = -1;
    int32_t m_iReserved = 0; // -1 after Init; carried in the archive form
    QelAnimation_cl* m_pSkeletalAnims[NUM_ANIM_COMPONENTS] = {};
    QelAnimation_cl* m_pMuscleAnims[NUM_ANIM_COMPONENTS] = {};
    QelEventMaker_cl* m_pEventMakers[NUM_EVENT_MAKERS] = {};
    QelBoundingBox_cl* m_pCustomTraceBox = nullptr;
    QelBaseEntity_cl* m_pParentObject = nullptr;
    // The result of ResetEventAreasQuery (element 0 the count, then event-area element indices). It is
    // kept between queries, so the per-frame reset allocates only when the list outgrows it.
    int32_t* m_pEventAreaList = nullptr;
    int32_t m_iEventAreaCapacity = 0; // words of m_pEventAreaList
    int32_t m_iEventAreaCursor = -1;  // position of QueryEventAreas; -1 when no query is open
    alignas(16) unsigned char m_VisibilityAreaStorage[64]; // the VisibilityAreaInfo_t record
    int32_t m_iLastHitTriangle = -1;
    RefCountedPtr<IQelPhysicsObject_cl> m_spPhysicsObject;
    ManagedResourcePtr<VManagedResource> m_spCollisionMesh;
    VVertex3f m_vScaling{1.0f, 1.0f, 1.0f};
    RefCountedPtr<VWeakRefTarget<QelBaseEntity_cl>> m_spWeakReference;
    // Set while the entity is read from an archive: an entity whose reading fails is deleted by the
    // archive, possibly before it has a number, and that is the archive's failure, not a misuse.
    uint8_t m_bBeingRead = 0;
};

VArchive& operator>>(VArchive& archive, QelBaseEntity_cl*& entity);

// Registry creator: allocates and constructs one entity.
VarManager_cl* CreateEntityInstance();
