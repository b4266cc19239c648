// Serves the frame's think pass: event makers and event areas.
#include <engine/qelapibaseentity.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapieventarea.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapitimer.hpp>

#include <models/qelcoremodel.hpp>
#include <scene/qelcoreeventarea.hpp>
#include <tables/qelcoreentitytables.hpp>

#include <kesto/varchive.hpp>
#include <kesto/vassert.hpp>

#include <cstring>
#include <new>

// Event makers

VType QelEventMaker_cl::classQelEventMaker_cl = {"QelEventMaker_cl",
                                                 &QelEventMaker_cl::CreateObject,
                                                 int(sizeof(QelEventMaker_cl)),
                                                 0,
                                                 &QelTypedEngineObject_cl::classQelTypedEngineObject_cl,
                                                 &g_QueltaEngineModule,
                                                 nullptr,
                                                 0,
                                                 {0, 0}};

// ORs the bit into the flags already set, so the owner's other status bits survive. A maker
// without an owner marks nothing.
void QelEventMaker_cl::MarkOwner()
{
    if (m_pOwner)
        m_pOwner->SetStatusFlags(m_pOwner->GetStatusFlags() | QelBaseEntity_cl::STATUS_HAS_EVENTS);
}

void QelEventMaker_cl::Set(float delay, int parameter)
{
    m_iActive = 1;
    m_iMode = MODE_TIMED;
    m_fFireTime = Quelta::Timer.GetTime() + delay;
    m_iParameter = parameter;
    MarkOwner();
}

void QelEventMaker_cl::Set(const QelVector_cl& target, int parameter)
{
    m_iActive = 1;
    m_iMode = MODE_POSITIONAL;
    m_vTarget = target;
    m_iParameter = parameter;
    MarkOwner();
}

// Leaves m_iParameter and m_pOwner alone. HandleTime and HandlePos rely on this, as they clear
// first and then send the parameter to the owner.
void QelEventMaker_cl::Clear()
{
    m_iActive = 0;
    m_iMode = MODE_NONE;
    m_vTarget.SetZero();
    m_fFireTime = 0.0f;
}

// Drives timed makers only. A positional maker needs the start and motion of a step, which come in
// through HandlePos.
void QelEventMaker_cl::Handle()
{
    if (m_iActive && m_iMode == MODE_TIMED)
        HandleTime(Quelta::Timer.GetTime());
}

void QelEventMaker_cl::HandleTime(float now)
{
    if (!m_iActive || m_iMode != MODE_TIMED || m_fFireTime > now)
        return;
    // Disarmed before the message goes out: SendMsg runs the owner's MessageFunction at once, and
    // that may call Set again. Clearing afterwards would wipe the new event. A parameter of 0 lets
    // the event expire without a message.
    Clear();
    if (m_iParameter != 0)
        Quelta::Game.SendMsg(m_pOwner, QEL_MSG_EVENTMAKER, m_iParameter, 0);
}

// Tests one movement step against the target and returns 1 if the step reaches it. Without an
// entity the event still fires, but nothing is moved.
int QelEventMaker_cl::HandlePos(QelBaseEntity_cl* entity, const QelVector_cl& start,
                                const QelVector_cl& motion)
{
    if (!m_iActive || m_iMode != MODE_POSITIONAL || !IsPositionReached(start, motion))
        return 0;
    // Puts the entity exactly on the target, ahead of the message, so the owner's handler already
    // finds it there and not short of or past it.
    if (entity)
        entity->SetPosition(m_vTarget);
    Clear();
    if (m_iParameter != 0)
        Quelta::Game.SendMsg(m_pOwner, QEL_MSG_EVENTMAKER, m_iParameter, 0);
    return 1;
}

int QelEventMaker_cl::IsPositionReached(const QelVector_cl& start, const QelVector_cl& motion)
{
    QelVector_cl toTarget = m_vTarget - start;
    float distance = toTarget.GetLength();
    m_fLastDistance = distance;
    // Already on the target counts as reached even when the step has no motion.
    if (distance == 0.0f)
        return 1;
    // A step shorter than the gap cannot arrive: with the target 10 units away, a motion of 8
    // fails here and one of 12 goes on to the axis test.
    if (distance > motion.GetLength())
        return 0;
    // Length alone ignores direction, so each axis is compared too. An offset of (3,4,0) is 5 long
    // and a motion of (5,1,0) about 5.1, yet the y ratio of 4 exceeds 1.1 and the step is
    // rejected.
    for (int axis = 0; axis < 3; ++axis)
    {
        // An axis without motion cannot be divided by, so the target must match the start on it
        // exactly.
        if (motion[axis] == 0.0f)
        {
            if (toTarget[axis] != 0.0f)
                return 0;
            continue;
        }
        // Negative ratios pass.
        if (toTarget[axis] / motion[axis] > 1.1f)
            return 0;
    }
    return 1;
}

void QelEventMaker_cl::Serialize(VArchive& archive)
{
    QelTypedEngineObject_cl::Serialize(archive);
    if (archive.IsSaving())
    {
        // Time is stored as what remains, since the clock may stand elsewhere on loading. A fire
        // time of 13.5 saved at 12.0 writes 1.5; read back at 3.0 it becomes 4.5.
        float remaining = m_fFireTime - Quelta::Timer.GetTime();
        archive << remaining << m_vTarget << int(m_iActive) << (unsigned char)(m_iMode) << m_fLastDistance
                << int(m_iParameter) << static_cast<const VTypedObject*>(m_pOwner);
        return;
    }
    // The locals have the types used for writing, and the reads follow the same order. A change to
    // one side must be made on the other.
    float remaining = 0.0f;
    int active = 0, parameter = 0;
    unsigned char mode = 0;
    archive >> remaining >> m_vTarget >> active >> mode >> m_fLastDistance >> parameter;
    m_fFireTime = Quelta::Timer.GetTime() + remaining;
    m_iActive = active;
    m_iMode = mode;
    m_iParameter = parameter;
    m_pOwner = static_cast<QelBaseEntity_cl*>(archive.ReadObject(&QelBaseEntity_cl::classQelBaseEntity_cl));
}

VTypedObject* QelEventMaker_cl::CreateObject()
{
    return K_NEW QelEventMaker_cl;
}

VArchive& operator>>(VArchive& archive, QelEventMaker_cl*& maker)
{
    maker = static_cast<QelEventMaker_cl*>(archive.ReadObject(&QelEventMaker_cl::classQelEventMaker_cl));
    return archive;
}

// Event areas

VType QelEventArea_cl::classQelEventArea_cl = {"QelEventArea_cl",
                                               &QelEventArea_cl::CreateObject,
                                               int(sizeof(QelEventArea_cl)),
                                               0,
                                               &QelTypedEngineObject_cl::classQelTypedEngineObject_cl,
                                               &g_QueltaEngineModule,
                                               nullptr,
                                               0,
                                               {0, 0}};

// An area made with a key joins the element table at once, so SearchEventArea can find it.
QelEventArea_cl::QelEventArea_cl(const char* key) : QelModuleSystemChild_cl(nullptr), m_sKey(key)
{
    VASSERT_TEXT(!IsListed(), "m_iListIndex==-1");
    ElementManagerAdd();
}

// Stays out of the element table until Serialize has read its key and lists it.
QelEventArea_cl::QelEventArea_cl() : QelModuleSystemChild_cl(nullptr) {}

QelEventArea_cl::~QelEventArea_cl()
{
    FreeQuery();
    FreePlanes();
    // A default area whose reading never listed it has no slot to leave.
    if (IsListed())
        ElementManagerRemove();
}

// Deletes at once, with no deferred pass as entities have. The area must come from new, and the
// caller's pointer is dead afterwards.
void QelEventArea_cl::Remove()
{
    delete this;
}

// The area owns its planes as heap copies. Dropping them also takes back the valid mark and makes
// the box stale.
void QelEventArea_cl::FreePlanes()
{
    for (int i = 0; i < m_iNumPlanes; ++i)
    {
        QelPlane_cl* plane = m_pPlane.Get(unsigned(i));
        VASSERT_TEXT(plane, "m_pPlane[i]");
        delete plane;
    }
    m_iNumPlanes = 0;
    m_pPlane.Reset();
    m_bValid = 0;
    m_bBoxDirty = 1;
}

void QelEventArea_cl::FreeQuery()
{
    delete[] m_pQueryList;
    m_pQueryList = nullptr;
    m_iQueryCursor = 0;
}

int QelEventArea_cl::AddPlane(const QelPlane_cl& plane)
{
    m_bBoxDirty = 1;
    // The nothrow form returns null on failure, which the check below needs; plain new would throw
    // past it.
    auto* copy = new (std::nothrow) QelPlane_cl(plane);
    if (!copy)
    {
        Quelta::Error.FatalError("malloc failed (variable: %s)", "pPlane");
        return -1;
    }
    const int index = m_iNumPlanes++;
    m_pPlane[unsigned(index)] = copy;
    // Fewer than four planes cannot enclose a volume, so the mark goes up with the fourth, at
    // index 3. Whether the planes really close is not tested.
    if (m_iNumPlanes >= 4)
        m_bValid = 1;
    return index;
}

int QelEventArea_cl::AddPlaneByPoints(const QelVector_cl& a, const QelVector_cl& b, const QelVector_cl& c)
{
    return AddPlane(QelPlane_cl(a, b, c));
}

// Overwrites the stored plane in place, so indices stay the same and a pointer from GetPlane now
// shows the new values. An unknown index returns 0 and changes nothing.
int QelEventArea_cl::ReplacePlane(int index, const QelPlane_cl& plane)
{
    const bool known = index >= 0 && index < m_iNumPlanes && m_pPlane.Get(unsigned(index));
    VASSERT_TEXT(known, "iIndex<m_iNumPlanes && m_pPlane.GetDataPtr()[iIndex]");
    if (!known)
        return 0;
    *m_pPlane.Get(unsigned(index)) = plane;
    m_bBoxDirty = 1;
    return 1;
}

const QelPlane_cl* QelEventArea_cl::GetPlane(int index) const
{
    const bool known = index >= 0 && index < m_iNumPlanes && m_pPlane.Get(unsigned(index));
    VASSERT_TEXT(known, "iIndex<m_iNumPlanes && m_pPlane.GetDataPtr()[iIndex]");
    return known ? m_pPlane.Get(unsigned(index)) : nullptr;
}

// The smallest of the plane distances decides: 5, -2 and 9 give -2, so one plane with the point on
// its negative side makes the result negative. An area without planes reports 1e9.
float QelEventArea_cl::GetPointDistance(const QelVector_cl& p) const
{
    if (m_iNumPlanes == 0)
        return 1e9f;
    float smallest = 1e9f;
    for (int i = 0; i < m_iNumPlanes; ++i)
    {
        const QelPlane_cl* plane = m_pPlane.Get(unsigned(i));
        VASSERT_TEXT(plane, "pPlane[i]");
        if (!plane)
            continue;
        const float distance = plane->GetDistance(p);
        if (i == 0 || distance < smallest)
            smallest = distance;
    }
    return smallest;
}

float QelEventArea_cl::GetEntityDistanceToArea(const QelBaseEntity_cl* entity) const
{
    VASSERT_TEXT(entity, "entity");
    if (!entity)
        return 1e9f;
    return GetPointDistance(entity->GetPosition());
}

// The box is worked out on demand: changes to the planes just set the dirty mark, so adding six
// planes in a row costs one computation at the next request.
void QelEventArea_cl::UpdateBoundingBox() const
{
    if (!m_bBoxDirty)
        return;
    if (m_iNumPlanes > 0)
        ComputeBoundingBox();
    m_bBoxDirty = 0;
}

void QelEventArea_cl::ComputeBoundingBox() const
{
    // Starts inside out, with the minimum at the top of the range and the maximum at the bottom,
    // so the first polygon point replaces both. The box stays so if no polygon survives the
    // clipping.
    m_SimpleBox = BBox_t{2147483647, 2147483647, 2147483647, -2147483647, -2147483647, -2147483647};
    for (int i = 0; i < m_iNumPlanes; ++i)
    {
        const QelPlane_cl* plane = m_pPlane.Get(unsigned(i));
        if (!plane)
            continue;
        EventAreaPolygon_t polygon;
        MakePlanePolygon(*plane, polygon);
        // Each plane's polygon is cut down to the face it gives the area. One that is clipped away
        // adds nothing to the box.
        if (polygon.iVertexCount > 0 && ClipPolygonByAreaPlanes(polygon, *this, i))
            ExtendBoxByPolygon(m_SimpleBox, polygon);
    }
}

const BBox_t* QelEventArea_cl::GetSimpleBoundingBox() const
{
    UpdateBoundingBox();
    return &m_SimpleBox;
}

void QelEventArea_cl::GetBoundingBox(QelBoundingBox_cl& box) const
{
    const BBox_t* simple = GetSimpleBoundingBox();
    VASSERT_TEXT(simple, "sbox");
    box.SetFromIntBox(*simple);
}

int QelEventArea_cl::Overlaps(const BBox_t& box) const
{
    return EventAreaOverlapsBox(*this, box);
}

int QelEventArea_cl::Overlaps(const QelBoundingBox_cl& box) const
{
    BBox_t integerBox;
    integerBox.Set(box, 0);
    return EventAreaOverlapsBox(*this, integerBox);
}

int QelEventArea_cl::Overlaps(const BSphere_t& sphere) const
{
    return EventAreaOverlapsSphere(*this, sphere);
}

// A zero vector clears the force but leaves m_iPhysicsFlag as it was, because SetPhysics_Gravity
// raises the same flag.
void QelEventArea_cl::SetPhysics_Force(const QelVector_cl& force)
{
    if (force.IsNonZero())
    {
        m_vForce = force;
        m_iPhysicsFlag = 1;
        return;
    }
    m_vForce.SetZero();
}

// Unlike a zero force, a zero gravity is taken as a setting of its own and raises both flags.
void QelEventArea_cl::SetPhysics_Gravity(const QelVector_cl& gravity)
{
    m_vGravity = gravity;
    m_iPhysicsFlag = 1;
    m_iGravityFlag = 1;
}

void QelEventArea_cl::ResetQuery()
{
    UpdateBoundingBox();
    FreeQuery();
    // The collection list keeps its room between queries.
    static DynArray_cl<int32_t> s_Collected(64, 0);
    // Slot 0 holds the count and the entities follow from slot 1. The static list is shared by all
    // areas and still holds the last query, so the count must be cleared here, and the result is
    // copied out below.
    s_Collected[0] = 0;
    CollectEntitiesInEventArea(*this, s_Collected);
    const int32_t count = s_Collected[0];
    if (count <= 0)
        return;
    m_pQueryList = new (std::nothrow) int32_t[size_t(count) + 1];
    if (!m_pQueryList)
    {
        Quelta::Error.FatalError("malloc failed (variable: %s)", "m_pQueryList");
        return;
    }
    std::memcpy(m_pQueryList, s_Collected.GetDataPtr(), sizeof(int32_t) * (size_t(count) + 1));
    m_iQueryCursor = 0;
}

// Walks the list from ResetQuery. With a count of 3, three calls read slots 1 to 3; the fourth
// frees the list and returns null, as do later calls until the next ResetQuery.
QelBaseEntity_cl* QelEventArea_cl::QueryEntitiesInArea()
{
    if (!m_pQueryList)
        return nullptr;
    ++m_iQueryCursor;
    if (m_iQueryCursor > m_pQueryList[0])
    {
        FreeQuery();
        return nullptr;
    }
    // The list holds table indices, not pointers, and each is looked up anew, so a slot emptied
    // since ResetQuery gives null.
    const unsigned int entity = unsigned(m_pQueryList[m_iQueryCursor]);
    return entity < QelBaseEntity_cl::ElementManagerGetSize() ? QelBaseEntity_cl::elementTable.Get(entity)
                                                              : nullptr;
}

void QelEventArea_cl::Serialize(VArchive& archive)
{
    QelTypedEngineObject_cl::Serialize(archive);
    if (archive.IsSaving())
    {
        archive << m_sKey << m_vForce << m_vGravity << int(m_iPhysicsFlag) << int(m_iGravityFlag)
                << int(m_iCustomFlag) << (unsigned int)(m_iNumPlanes);
        for (int i = 0; i < m_iNumPlanes; ++i)
            archive << *m_pPlane.Get(unsigned(i));
        return;
    }
    archive >> m_sKey;
    // Listed once the key is known. An area that already has a slot must not take a second.
    if (!IsListed())
        ElementManagerAdd();
    FreeQuery();
    m_bBoxDirty = 1;
    int physics = 0, gravity = 0, custom = 0;
    unsigned int planes = 0;
    archive >> m_vForce >> m_vGravity >> physics >> gravity >> custom >> planes;
    m_iPhysicsFlag = physics;
    m_iGravityFlag = gravity;
    m_iCustomFlag = custom;
    // A count from the archive is trusted only as far as the archive holds planes.
    for (unsigned int i = 0; i < planes && !archive.HasFailed(); ++i)
    {
        QelPlane_cl plane;
        archive >> plane;
        if (!archive.HasFailed())
            AddPlane(plane);
    }
    // A failed archive may rightly have given fewer planes than announced, so the counts are
    // compared only after a full read. Planes are appended, so the area is expected to start
    // without any.
    if (!archive.HasFailed())
        VASSERT_TEXT(planes == unsigned(GetNumberOfPlanes()), "iNumPlanes==GetNumberOfPlanes()");
}

VTypedObject* QelEventArea_cl::CreateObject()
{
    return K_NEW QelEventArea_cl;
}

VArchive& operator>>(VArchive& archive, QelEventArea_cl*& area)
{
    area = static_cast<QelEventArea_cl*>(archive.ReadObject(&QelEventArea_cl::classQelEventArea_cl));
    return archive;
}
