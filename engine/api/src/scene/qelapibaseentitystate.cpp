// Serves any step of game code: the entity's state setters and queries.
// The entity's state setters and queries: most read or write one slot of the core's per-entity
// tables under the entity's number; the rest work on the entity's own fields or ask the
// visibility, render-context, model and shader services.
#include <engine/qelapibaseentity.hpp>
#include <engine/qelapibone.hpp>
#include <engine/qelapientityclass.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapieventarea.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapilightsource.hpp>
#include <engine/qelapimodelinterface.hpp>
#include <engine/qelapiphysics.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirendercontext.hpp>
#include <engine/qelapisurface.hpp>

#include <materials/qelcoreshaders.hpp>
#include <models/qelcoremodel.hpp>
#include <models/qelcoremodelanimation.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <scene/qelcoreeventarea.hpp>
#include <services/qelcoreframestate.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorevisibility.hpp>

#include <kesto/vassert.hpp>

#include <cstdlib>
#include <cstring>
#include <new>

namespace
{
// SetMaxShadowVolumeDistance stores this when it is given zero or a negative distance.
constexpr float kDefaultMaxShadowVolumeDistance = 64000.0f;
// Fits the 16-bit distance table, whose largest value is 65535, so a capped distance can be
// narrowed without wrapping.
constexpr int kMaxAnimationLODDistance = 64000;

// The nine floats lie row by row, so a column is read in steps of three: column 1 takes elements
// 1, 4 and 7.
QelVector_cl Column(const QelMatrix3x3_cl& m, int column)
{
    return QelVector_cl(m[column], m[3 + column], m[6 + column]);
}

// The portal closest to the entity as given, after a warning that names the operation when there is
// none (0).
int WarnIfNoPortal(int portal, const char* operation)
{
    if (!portal)
        Quelta::Error.Warning(
            "QelBaseEntity_cl::%s: Couldn't find a portal which is within the bounding box of "
            "the entity!",
            operation);
    return portal;
}
} // namespace

// Simple slot values

void QelBaseEntity_cl::SetVisibleBitmask(int mask)
{
    ObjectVisibleBitmask[Slot()] = uint32_t(mask);
}

int QelBaseEntity_cl::GetVisibleBitmask() const
{
    return int(ObjectVisibleBitmask[Slot()]);
}

// Overwrites the whole visible bitmask. Showing the entity again sets all 32 bits and does not
// bring back a mask set earlier through SetVisibleBitmask.
void QelBaseEntity_cl::SetInvisible(int invisible)
{
    SetVisibleBitmask(invisible ? 0 : int(0xFFFFFFFFu));
}

// Looks at bit 0 of the mask alone: a mask of 1 counts as visible, while a mask of 2 reads as
// invisible although it is not zero.
int QelBaseEntity_cl::IsInvisible() const
{
    return (ObjectVisibleBitmask[Slot()] & 1u) ? 0 : 1;
}

void QelBaseEntity_cl::SetAlwaysInForeGround(int on)
{
    ObjectAlwaysInForeground[Slot()] = uint8_t(on);
}

int QelBaseEntity_cl::IsObjectAlwaysInForegroundEnabled() const
{
    return ObjectAlwaysInForeground[Slot()] != 0 ? 1 : 0;
}

void QelBaseEntity_cl::SetExcludeFromVisTest(int exclude)
{
    ObjectExcludeFromVisTest[Slot()] = uint8_t(exclude);
}

int QelBaseEntity_cl::GetExcludeFromVisTest() const
{
    return ObjectExcludeFromVisTest[Slot()];
}

void QelBaseEntity_cl::SetFarClipDistance(int distance)
{
    ObjectFarClipDistance[Slot()] = distance;
}

int QelBaseEntity_cl::GetFarClipDistance() const
{
    return ObjectFarClipDistance[Slot()];
}

// A negative distance is ignored and leaves the old value in place; one above the cap is lowered
// to it, so 70000 is stored as 64000.
void QelBaseEntity_cl::SetAnimationLODDistance(int distance)
{
    if (distance < 0)
        return;
    if (distance > kMaxAnimationLODDistance)
        distance = kMaxAnimationLODDistance;
    ObjectAnimationLODDistance[Slot()] = uint16_t(distance);
}

int QelBaseEntity_cl::GetAnimationLODDistance() const
{
    return ObjectAnimationLODDistance[Slot()];
}

void QelBaseEntity_cl::SetReceivesNoWorldShadows(int on)
{
    uint32_t n = Slot();
    // Narrowed before the comparison so that the test sees the same byte that is stored below.
    // Setting an unchanged value leaves the cache flag alone.
    uint8_t value = uint8_t(on);
    if (value != ObjectReceivesNoWorldShadows[n])
        ObjectCacheInvalid[n] = 1;
    ObjectReceivesNoWorldShadows[n] = value;
}

int QelBaseEntity_cl::IsReceivesNoWorldShadowsEnabled() const
{
    return ObjectReceivesNoWorldShadows[Slot()] != 0 ? 1 : 0;
}

// Any value other than exactly 1 turns shadow casting off, so passing 2 stores 0.
void QelBaseEntity_cl::SetCastShadows(int on)
{
    ObjectCastShadows[Slot()] = on == 1 ? 1 : 0;
}

int QelBaseEntity_cl::GetCastShadows() const
{
    return ObjectCastShadows[Slot()];
}

void QelBaseEntity_cl::SetPrimarySortingKey(signed char key)
{
    ObjectPrimarySortingKey[Slot()] = key;
}

signed char QelBaseEntity_cl::GetPrimarySortingKey() const
{
    return ObjectPrimarySortingKey[Slot()];
}

void QelBaseEntity_cl::SetTranslucencyWriteToZBuffer(int on)
{
    ObjectTranslucencyWriteToZBuffer[Slot()] = uint8_t(on);
}

int QelBaseEntity_cl::IsTranslucencyWriteToZBufferEnabled() const
{
    return ObjectTranslucencyWriteToZBuffer[Slot()] != 0 ? 1 : 0;
}

// The bias is clamped to the range -30 to 100: -128 is stored as -30 and 127 as 100.
void QelBaseEntity_cl::SetLODBias(signed char bias)
{
    if (bias < -30)
        bias = -30;
    if (bias > 100)
        bias = 100;
    ObjectLODBias[Slot()] = bias;
}

signed char QelBaseEntity_cl::GetLODBias() const
{
    return ObjectLODBias[Slot()];
}

void QelBaseEntity_cl::SetCollisionMeshDetail(int detailA, int detailB)
{
    ObjectCollisionMeshDetailB[Slot()] = uint8_t(detailB);
    ObjectCollisionMeshDetailA[Slot()] = uint8_t(detailA);
}

void QelBaseEntity_cl::SetLightInfluenceBitMask(unsigned int mask)
{
    ObjectLightInfluenceBitMask[Slot()] = mask;
}

unsigned int QelBaseEntity_cl::GetLightInfluenceBitMask() const
{
    return ObjectLightInfluenceBitMask[Slot()];
}

void QelBaseEntity_cl::SetAmbientColor(VColorRef colour)
{
    uint32_t n = Slot();
    // An unchanged colour returns before the cache flag is touched, so repeated calls with the
    // same colour invalidate nothing.
    if (colour == ObjectModelInstance[n].m_AmbientColor)
        return;
    ObjectCacheInvalid[n] = 1;
    ObjectModelInstance[n].m_AmbientColor = colour;
}

VColorRef QelBaseEntity_cl::GetAmbientColor() const
{
    return ObjectModelInstance[Slot()].m_AmbientColor;
}

void QelBaseEntity_cl::SetMaxShadowVolumeDistance(float distance)
{
    ObjectModelInstance[Slot()].m_fMaxShadowVolumeDistance =
        distance <= 0.0f ? kDefaultMaxShadowVolumeDistance : distance;
}

float QelBaseEntity_cl::GetMaxShadowVolumeDistance() const
{
    return ObjectModelInstance[Slot()].m_fMaxShadowVolumeDistance;
}

// The parameter is the inverse of the stored flag: a nonzero argument clears
// FLAG_RENORMALIZE_MATRIX and 0 sets it. The entity must be listed, because its number is the
// index into the model instance table.
void QelBaseEntity_cl::SetObjectNoMatrixRenormalization(int off)
{
    VASSERT_TEXT(IsListed(), "GetNumber() != -1");
    if (!IsListed())
        return;
    uint32_t& flags = ObjectModelInstance[Slot()].m_iFlags;
    if (off)
        flags &= ~QelCoreModelInstance::FLAG_RENORMALIZE_MATRIX;
    else
        flags |= QelCoreModelInstance::FLAG_RENORMALIZE_MATRIX;
}

int QelBaseEntity_cl::GetObjectNoMatrixRenormalization() const
{
    VASSERT_TEXT(IsListed(), "GetNumber() != -1");
    if (!IsListed())
        return 0;
    return (ObjectModelInstance[Slot()].m_iFlags & QelCoreModelInstance::FLAG_RENORMALIZE_MATRIX) ? 0 : 1;
}

void QelBaseEntity_cl::SetCacheability(int on)
{
    uint32_t n = Slot();
    // A model interface with specular surfaces overrides the request and forces caching off;
    // without an interface the request stands.
    if (m_spModelInterface && m_spModelInterface->HasSpecularSurfaces())
        on = 0;
    // Runs even if the setting stays the same, so a repeated call still invalidates the cache and
    // renews both stamps.
    ObjectCacheInvalid[n] = 1;
    ObjectChangeStamp[n] = g_FrameState.m_iFrameCounter;
    ObjectPositionStamp[n] = g_FrameState.m_iFrameCounter;
    ObjectCacheability[n] = uint8_t(on);
    ObjectCacheState[n] = 0;
}

int QelBaseEntity_cl::IsCacheabilityEnabled() const
{
    return ObjectCacheability[Slot()] != 0 ? 1 : 0;
}

int QelBaseEntity_cl::HasPreBasepassShaders() const
{
    return (ObjectShaderPassFlags[Slot()] & 1) ? 1 : 0;
}

int QelBaseEntity_cl::HasPostBasepassShaders() const
{
    return (ObjectShaderPassFlags[Slot()] & 2) ? 1 : 0;
}

void QelBaseEntity_cl::SetUpdateOnAnimation(bool on)
{
    if (on)
        m_iUpdateOnAnimation |= 1u;
    else
        m_iUpdateOnAnimation &= ~1u;
}

// Exactly 1 enables blocking. The accuracy is stored either way, and GetBlockCoronaAccuracy
// reports QEL_TRACEACC_NONE while blocking is off.
void QelBaseEntity_cl::SetBlockCoronas(int on, QelTraceAccuracy_e accuracy)
{
    m_bBlockCoronas = on == 1 ? 1 : 0;
    m_eCoronaTraceAccuracy = accuracy;
}

QelTraceAccuracy_e QelBaseEntity_cl::GetBlockCoronaAccuracy() const
{
    return m_bBlockCoronas ? m_eCoronaTraceAccuracy : QEL_TRACEACC_NONE;
}

// The entity owns a copy of the box, so the caller's box may go away after the call. Null deletes
// the copy; otherwise it is allocated once and later calls overwrite it in place.
void QelBaseEntity_cl::SetCustomTraceBBox(const QelBoundingBox_cl* box)
{
    if (!box)
    {
        delete m_pCustomTraceBox;
        m_pCustomTraceBox = nullptr;
        return;
    }
    if (!m_pCustomTraceBox)
    {
        m_pCustomTraceBox = new (std::nothrow) QelBoundingBox_cl;
        if (!m_pCustomTraceBox)
        {
            Quelta::Error.FatalError("malloc failed (variable: %s)", "m_pCustomTraceBBox");
            return;
        }
    }
    m_pCustomTraceBox->m_vMin = box->m_vMin;
    m_pCustomTraceBox->m_vMax = box->m_vMax;
}

void QelBaseEntity_cl::CopyOwnerDirection()
{
    if (m_pOwner)
        SetOrientation(m_pOwner->GetOrientation());
}

// Returns 1 when the scaling is accepted, including when it was already set, and 0 when it is
// refused: for a negative axis, or for a model with bones. Zero on an axis is accepted.
int QelBaseEntity_cl::SetScaling(const QelVector_cl& scaling)
{
    if (scaling.x < 0.0f || scaling.y < 0.0f || scaling.z < 0.0f)
        return 0;
    CoreModel* model = GetCoreModel();
    if (model && model->m_iNumBones > 0)
        return 0;
    if (scaling.x == m_vScaling.x && scaling.y == m_vScaling.y && scaling.z == m_vScaling.z)
        return 1;
    m_vScaling.Set(scaling.x, scaling.y, scaling.z);
    if (!IsListed() || !ObjectModelPtr)
        return 1;
    uint32_t n = Slot();
    ObjectIsScaled[n] = (scaling.x == 1.0f && scaling.y == 1.0f && scaling.z == 1.0f) ? 0 : 1;
    float largest = scaling.x;
    if (scaling.y > largest)
        largest = scaling.y;
    if (scaling.z > largest)
        largest = scaling.z;
    // The table holds one factor per entity, so the largest axis stands for all three: a scaling
    // of (1, 3, 2) stores 3.
    ObjectScaleFactor[n] = largest;
    ObjectChangeStamp[n] = g_FrameState.m_iFrameCounter + 1;
    return 1;
}

void QelBaseEntity_cl::SetDisableThreshold(float threshold)
{
    (void)threshold;
    Quelta::Error.Warning("disable entity threshold is not supported");
}

void QelBaseEntity_cl::ReComputeVisibility()
{
    ObjectRecomputeVisibility[Slot()] = 1;
    // The slot flag is set first so that it is already in place when the notification goes out.
    // The qualified name calls the parent class's version directly.
    QelModuleSystemParent_cl::ModSysNotifyFunctionCommand(1);
}

// The direction is column 0 of the rotation matrix; the two methods below take right from column 1
// and up from column 2.
QelVector_cl QelBaseEntity_cl::GetObjDir() const
{
    return Column(GetRotationMatrix(), 0);
}

QelVector_cl QelBaseEntity_cl::GetObjDir_Right() const
{
    return Column(GetRotationMatrix(), 1);
}

QelVector_cl QelBaseEntity_cl::GetObjDir_Up() const
{
    return Column(GetRotationMatrix(), 2);
}

// Keys and variables

void QelBaseEntity_cl::SetEntityKey(const char* key)
{
    // The new copy is made before the old key is freed, so a caller may pass the entity's current
    // key pointer, and a failed allocation leaves the old key in place. Null clears the key.
    char* copy = nullptr;
    if (key)
    {
        size_t length = std::strlen(key);
        copy = static_cast<char*>(std::malloc(length + 1));
        if (!copy)
        {
            Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "entity key", int(length + 1));
            return;
        }
        std::memcpy(copy, key, length + 1);
    }
    std::free(m_pszEntityKey);
    m_pszEntityKey = copy;
}

int QelBaseEntity_cl::GetNumVariables()
{
    return getNumVariables();
}

const char* QelBaseEntity_cl::GetVariableName(int i)
{
    if (i < 0)
        return nullptr;
    Variable* variable = getVariableByIndex(i);
    return variable ? variable->name : nullptr;
}

int QelBaseEntity_cl::GetVariable(const char* name, char* buffer)
{
    if (!name || !buffer)
        return 0;
    return getVariable(name, buffer) ? 1 : 0;
}

const char* QelBaseEntity_cl::GetClassFullName() const
{
    PluginDescriptor* descriptor = PluginManager_GetPluginByIndex(m_iClassID);
    return descriptor ? descriptor->className : nullptr;
}

// Shadows and lights

int QelBaseEntity_cl::SetExclusiveShadowCastingLightByKey(const char* key)
{
    if (!key)
    {
        ObjectExclusiveShadowLight[Slot()] = 0;
        return 1;
    }
    QelLightSource_cl* light = Quelta::Game.SearchLightSource(key, nullptr);
    if (!light)
        return 0;
    ObjectExclusiveShadowLight[Slot()] = uint16_t(light->GetNumber());
    return 1;
}

void QelBaseEntity_cl::SetExclusiveShadowCastingLightByNumber(unsigned int number)
{
    // Numbers above NumLightSlots are dropped without notice and the earlier light stays; 0 passes
    // the test and clears the choice.
    if (number <= NumLightSlots)
        ObjectExclusiveShadowLight[Slot()] = uint16_t(number);
}

unsigned int QelBaseEntity_cl::GetExclusiveShadowCastingLightNumber() const
{
    return ObjectExclusiveShadowLight[Slot()];
}

const char* QelBaseEntity_cl::GetExclusiveShadowCastingLightKey() const
{
    unsigned int number = ObjectExclusiveShadowLight[Slot()];
    if (number == 0)
        return nullptr;
    QelLightSource_cl* light = QelLightSource_cl::ElementTableAt(number);
    return light ? light->GetKey() : nullptr;
}

// Boxes

void QelBaseEntity_cl::GetCurrentVisBoundingBox(QelBoundingBox_cl& box) const
{
    box.SetFromIntBox(ComputeAnimatedBoundingBox(int(Slot())));
}

void QelBaseEntity_cl::SetCurrentVisBoundingBox(const QelBoundingBox_cl& box)
{
    uint32_t n = Slot();
    ComputeAnimatedBoundingBox(int(n));
    BBox_t& stored = ObjectVisBox[n];
    // Each bound moves half a unit outward, then truncates toward zero.
    stored.m_iMinX = int32_t(box.m_vMin.x - 0.5f);
    // For example, a minimum of 10.2 becomes 9.7 and is stored as 9, while 10.7 becomes 10.2 and
    // is stored as 10. A maximum of 10.6 becomes 11.1 and is stored as 11.
    stored.m_iMinY = int32_t(box.m_vMin.y - 0.5f);
    stored.m_iMinZ = int32_t(box.m_vMin.z - 0.5f);
    stored.m_iMaxX = int32_t(box.m_vMax.x + 0.5f);
    stored.m_iMaxY = int32_t(box.m_vMax.y + 0.5f);
    stored.m_iMaxZ = int32_t(box.m_vMax.z + 0.5f);
    ObjectVisBoxStamp[n] = g_FrameState.m_iFrameCounter + 1;
}

void QelBaseEntity_cl::SetCustomProjectionMatrixForForegroundObject(const QelMatrix4x4_cl* matrix)
{
    // A reference to the table entry, so the assignments below change the table itself; with a
    // plain pointer copy the slot would still point at the freed block after the null case.
    float*& stored = ObjectCustomProjection[Slot()];
    if (!matrix)
    {
        KestoDealloc_dbg(stored);
        stored = nullptr;
        return;
    }
    if (stored)
        return;
    stored = static_cast<float*>(KestoAlloc_dbg(16 * sizeof(float), __FILE__, __LINE__));
    if (!stored)
    {
        Quelta::Error.FatalError("Could not allocate 64 bytes for custom projection matrix!");
        return;
    }
    std::memcpy(stored, matrix->GetFloatPtr(), 16 * sizeof(float));
}

// Entry 0 of the list holds the count and the IDs start at entry 1. A negative max means no limit,
// and null ids asks for the count alone. With 5 areas and a max of 3, three IDs are written and 3
// is returned.
int QelBaseEntity_cl::GetVisibilityAreaIDs(int* ids, int max) const
{
    const VisibilityAreaInfo_t& record = GetVisibilityAreaInfo();
    int count = record.m_AreaIDs.Get(0);
    if (max >= 0 && count > max)
        count = max;
    if (count >= 0 && ids)
        for (int i = 0; i < count; ++i)
            ids[i] = record.m_AreaIDs.Get(unsigned(i) + 1);
    return count;
}

int QelBaseEntity_cl::IsShadowVolumeVisible(const QelVector_cl& lightDirection) const
{
    QelBoundingBox_cl box;
    GetCurrentVisBoundingBox(box);
    // The box is swept against the given direction by the maximum shadow distance, exactly that
    // far if the direction has unit length. With z from 0 to 10, direction (0, 0, 1) and distance
    // 100, it grows to cover z from -100 to 10.
    QelVector_cl extent = -lightDirection * GetMaxShadowVolumeDistance();
    QelVector_cl lowered = box.m_vMin + extent;
    QelVector_cl raised = box.m_vMax + extent;
    box.Inflate(lowered);
    box.Inflate(raised);
    // The view frustum is entry 0 of the frustum stack.
    return IsBoxInFrustum(box.m_vMin, box.m_vMax, g_FrustumStack[0]) ? 1 : 0;
}

// Portals

int QelBaseEntity_cl::GetClosestPortalNumber()
{
    CoreModel* model = GetCoreModel();
    if (!model)
    {
        Quelta::Error.Warning(
            "QelBaseEntity_cl::GetClosestPortalNumber: Can't autodetect the portal since the "
            "entity doesn't have shape/model");
        return 0;
    }
    // The model's box is moved to the entity's position but neither rotated nor scaled before the
    // search.
    QelBoundingBox_cl box(model->m_BoundingBox.m_vMin + GetPosition(),
                          model->m_BoundingBox.m_vMax + GetPosition());
    BBox_t integerBox;
    integerBox.Set(box, 0);
    return int(FindClosestPortalToBox(integerBox));
}

// Sets the portal closest to the entity and its twin, and returns 1 when both were set. With no
// twin, the first portal has already taken its new status when 0 is returned.
int QelBaseEntity_cl::SetVisPortalStatus(int open)
{
    int portal = WarnIfNoPortal(GetClosestPortalNumber(), "SetVisPortalStatus");
    if (!portal)
        return 0;
    // The core counts the other way round: status 0 is open and 1 is closed.
    uint32_t status = open ? 0 : 1;
    ::SetVisPortalStatus(uint32_t(portal), status);
    uint32_t friendPortal = FindTwinPortal(uint32_t(portal));
    if (!friendPortal)
    {
        Quelta::Error.Warning(
            "QelBaseEntity_cl::SetVisPortalStatus: Couldn't find a friend portal which is within "
            "the bounding box of the entity!");
        return 0;
    }
    ::SetVisPortalStatus(friendPortal, status);
    return 1;
}

int QelBaseEntity_cl::GetVisPortalStatus()
{
    int portal = WarnIfNoPortal(GetClosestPortalNumber(), "GetVisPortalStatus");
    if (!portal)
        return 0;
    // The leading :: reaches the core's function; without it the name would resolve to this
    // method, which takes no argument. A return of 0 can mean closed or no portal found.
    return ::GetVisPortalStatus(uint32_t(portal)) == 0 ? 1 : 0;
}

// When no portal is found the query yields 0, so a request to open follows and a warning comes
// from both calls.
int QelBaseEntity_cl::TriggerVisPortalStatus()
{
    return SetVisPortalStatus(GetVisPortalStatus() ? 0 : 1);
}

const char* QelBaseEntity_cl::GetVisPortalKey()
{
    int portal = WarnIfNoPortal(GetClosestPortalNumber(), "GetVisPortalKey");
    if (!portal)
        return nullptr;
    return GetVisPortalKeyString(uint32_t(portal));
}

// Event areas

void QelBaseEntity_cl::ResetEventAreasQuery(int physicsOnly)
{
    // The query stays inactive until the list is complete, so after a failed allocation
    // QueryEventAreas gives null instead of reading a missing list.
    m_iEventAreaCursor = -1;
    int32_t buffer[EVENT_AREA_QUERY_WORDS];
    GetEventAreasContainingEntity(int(Slot()), buffer, EVENT_AREA_QUERY_WORDS, physicsOnly != 0);
    // Element 0 is the number of areas and the IDs follow, so three areas take four words.
    const int words = buffer[0] + 1;
    // The list is kept between queries and replaced when a longer one is needed. Capacity drops to
    // 0 before allocating, so that after a failure the next reset tries again.
    if (words > m_iEventAreaCapacity)
    {
        delete[] m_pEventAreaList;
        m_iEventAreaCapacity = 0;
        m_pEventAreaList = new (std::nothrow) int32_t[size_t(words)];
        if (!m_pEventAreaList)
        {
            Quelta::Error.FatalError("malloc failed (variable: %s)", "m_pEventAreaList");
            return;
        }
        m_iEventAreaCapacity = words;
    }
    std::memcpy(m_pEventAreaList, buffer, sizeof(int32_t) * size_t(words));
    // Points at the count; the query advances the cursor before reading, so its first read is
    // element 1.
    m_iEventAreaCursor = 0;
}

QelEventArea_cl* QelBaseEntity_cl::QueryEventAreas()
{
    if (m_iEventAreaCursor < 0)
        return nullptr;
    while (++m_iEventAreaCursor <= m_pEventAreaList[0])
    {
        // An area freed since the reset is passed over.
        if (QelEventArea_cl* area =
                QelEventArea_cl::ElementTableAt(unsigned(m_pEventAreaList[m_iEventAreaCursor])))
            return area;
    }
    m_iEventAreaCursor = -1;
    return nullptr;
}

float QelBaseEntity_cl::GetNearestPosEvent(const QelVector_cl& motion)
{
    // The value returned when no positional event is reached. The found flag is needed because a
    // first distance such as 5 is not less than -99 and would not replace it.
    float nearest = -99.0f;
    bool found = false;
    for (QelEventMaker_cl* maker : m_pEventMakers)
    {
        if (!maker || maker->IsActive() != 1 || maker->GetMode() != QelEventMaker_cl::MODE_POSITIONAL)
            continue;
        if (maker->IsPositionReached(GetPosition(), motion) != 1)
            continue;
        if (!found || maker->GetLastDistance() < nearest)
            nearest = maker->GetLastDistance();
        found = true;
    }
    return nearest;
}

// Shaders

int QelBaseEntity_cl::GetSurfaceShaderList(ModelSurfaceShader_t* out, int max, int lighting) const
{
    CoreModel* model = GetCoreModel();
    const SurfaceShaderSet* set = model ? ObjectShaders[Slot()] : nullptr;
    if (!set)
        return 0;
    int count = 0;
    for (uint32_t surface = 0; surface < model->m_iNumSurfaces && surface < set->m_iSurfaceCount; ++surface)
    {
        QelCompiledEffect_cl* effect = set->GetSurfaceEntry(int(surface));
        if (!effect)
            continue;
        RefCountedPtr<QelShaderInstance_cl>* shaders = effect->GetShaderList();
        for (uint16_t i = 0; i < effect->GetShaderCount(); ++i)
        {
            QelShaderInstance_cl* instance = shaders[i];
            if (!instance)
                continue;
            const bool beforeBasePass = instance->m_Shader.m_cOrder == 1;
            if (beforeBasePass != (lighting != 0))
                continue;
            out[count].m_pShader = &instance->m_Shader;
            out[count].m_pSurface = model->GetSurface(int(surface));
            ++count;
            if (max > 0 && count >= max)
                return count;
        }
    }
    return count;
}

// A missing shader set or a surface without an effect needs the base pass. Otherwise one shader
// that is enabled in the current context and has m_bNoBasePass at 0 is enough. Effects without
// shaders do not ask for it.
int QelBaseEntity_cl::RequiresBasepass() const
{
    const SurfaceShaderSet* set = ObjectShaders[Slot()];
    if (!set)
        return 1;
    for (uint16_t surface = 0; surface < set->m_iSurfaceCount; ++surface)
    {
        QelCompiledEffect_cl* effect = set->GetSurfaceEntry(surface);
        if (!effect)
            return 1;
        RefCountedPtr<QelShaderInstance_cl>* shaders = effect->GetShaderList();
        for (uint16_t i = 0; i < effect->GetShaderCount(); ++i)
        {
            QelShaderInstance_cl* instance = shaders[i];
            if (instance && IsShaderEnabledInCurrentContext(&instance->m_Shader) &&
                instance->m_Shader.m_bNoBasePass == 0)
                return 1;
        }
    }
    return 0;
}

// Debug drawing

int QelBaseEntity_cl::DrawBoneBoundingBox(const char* bone, VColorRef colour, float width)
{
    QelBone_cl handle(this, bone, 0);
    if (!handle.IsValid())
        return 0;
    QelBoundingBox_cl box;
    handle.GetBoundingBox(box);
    QelMatrix4x4_cl matrix;
    handle.GetGlobalBoneMatrix(matrix);
    QelMatrix3x3_cl rotation;
    matrix.GetRotationMatrix(rotation);
    QelVector_cl translation;
    matrix.GetTranslation(translation);
    Quelta::Game.DrawOrientedBoundingBox(box, rotation, translation, colour, width);
    return 1;
}

int QelBaseEntity_cl::DrawBoneBoundingBoxes(VColorRef colour, float width)
{
    CoreModel* model = GetCoreModel();
    if (!model || model->m_iNumBones == 0 || !model->m_pBones)
        return 0;
    int n = int(Slot());
    // The custom bones must be applied before the skeleton is updated, or the boxes would not
    // follow them; they are cleared again once the update is done.
    ApplyEntityCustomBones(n);
    QelMatrix4x4_cl objectMatrix;
    GetEntityObjectMatrix(n, objectMatrix);
    UpdateEntitySkeleton(n, model, objectMatrix);
    ClearEntityCustomBones(n);
    if (!g_pBoneMatrices)
        return 0;
    // Bone numbers run from 1 and index the matrix array directly, while the model's records start
    // at 0: bone 1 uses matrix 1 and record 0.
    for (uint32_t bone = 1; bone <= model->m_iNumBones; ++bone)
    {
        const BoneRecord& record = model->m_pBones[bone - 1];
        QelMatrix4x4_cl matrix = g_pBoneMatrices[bone];
        matrix *= record.m_mMatrix;
        QelMatrix3x3_cl rotation;
        matrix.GetRotationMatrix(rotation);
        QelVector_cl translation;
        matrix.GetTranslation(translation);
        Quelta::Game.DrawOrientedBoundingBox(record.GetBox(), rotation, translation, colour, width);
    }
    return 1;
}

// Takes an index from 0, unlike QelBone_cl, whose bone numbers start at 1. The caller owns the
// returned copy and must release it with free, as it comes from malloc.
char* QelBaseEntity_cl::GetBoneName(unsigned int i) const
{
    CoreModel* model = GetCoreModel();
    if (!model || i >= model->m_iNumBones || !model->m_pBones || !model->m_pBones[i].m_szName)
        return nullptr;
    const char* name = model->m_pBones[i].m_szName;
    size_t length = std::strlen(name);
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy)
        std::memcpy(copy, name, length + 1);
    return copy;
}

// Render contexts and the shadow range

int QelBaseEntity_cl::IsInShadowRange() const
{
    int range = g_RendererCore.iMaxShadowDistance;
    if (range == 0)
        return 1;
    QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    QelContextCamera_cl* camera = context ? context->GetCamera() : nullptr;
    if (!camera)
        return 1; // no view to measure from
    const BBox_t& box = ComputeAnimatedBoundingBox(int(Slot()));
    // The centre of the box is measured, not its nearest side, so a large entity that reaches into
    // the range still fails when its centre is outside.
    QelVector_cl centre(float(box.GetCenterX()), float(box.GetCenterY()), float(box.GetCenterZ()));
    return (centre - camera->GetPosition()).GetLength() <= float(range) ? 1 : 0;
}

int QelBaseEntity_cl::HasPassedPortalTest(QelRenderContext_cl* context) const
{
    if (!context)
        context = QelRenderContext_cl::GetCurrentContext();
    if (!context)
        return 0;
    return context->GetEntityVisibilityStamp(int(Slot())) >= context->GetVisibilityFrame() ? 1 : 0;
}

int QelBaseEntity_cl::WasVisibleLastFrame(QelRenderContext_cl* context) const
{
    if (!context)
        context = QelRenderContext_cl::GetCurrentContext();
    if (!context)
        return 0;
    // Both results must come from the same context, so the one resolved above is passed on.
    return (context->GetEntityOcclusionResult(int(Slot())) && HasPassedPortalTest(context)) ? 1 : 0;
}

int QelBaseEntity_cl::HasPassedOcclusionQuery() const
{
    QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    return (context && context->GetEntityOcclusionResult(int(Slot()))) ? 1 : 0;
}

int QelBaseEntity_cl::DrawBoundingBox(int oriented, VColorRef colour, float width)
{
    QelBoundingBox_cl box;
    if (!Quelta::Physics.GetEntityBoundingBox(this, box))
        return 0;
    // The oriented form turns the box with the entity. The other form just shifts it to the
    // entity's position, so the drawn box keeps to the world axes.
    if (oriented)
    {
        Quelta::Game.DrawOrientedBoundingBox(box, GetRotationMatrix(), GetPosition(), colour, width);
        return 1;
    }
    box.m_vMin += GetPosition();
    box.m_vMax += GetPosition();
    Quelta::Game.DrawBoundingBox(box, colour, width);
    return 1;
}
