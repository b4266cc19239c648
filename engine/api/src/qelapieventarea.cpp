/*
 * Provides the events an entity can wait for and the plane-bounded areas it can stand in. An event
 * maker is armed by one of the Set methods with a time or a target position; a timed one clears
 * itself when due and sends its parameter to its owner as a message. An event area collects planes
 * and becomes valid at the fourth. GetEventAreasContainingEntity then tests an entity against the
 * areas in the shared element list, using their smallest plane distance.
 */
#include <engine/qelapibaseentity.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapieventarea.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapitimer.hpp>

#include <qelcoreentitytables.hpp>
#include <qelcoreeventarea.hpp>
#include <qelcoremodel.hpp>

#include <kesto/varchive.hpp>
#include <kesto/vassert.hpp>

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

// Sets the owner's STATUS_HAS_EVENTS bit and keeps its other status bits; without an owner nothing
// is marked.
void QelEventMaker_cl::MarkOwner()
{
    if (m_pOwner)
        m_pOwner->SetStatusFlags(m_pOwner->GetStatusFlags() | QelBaseEntity_cl::STATUS_HAS_EVENTS);
}

// A maker holds one event at a time, so arming it again replaces the earlier one. The delay
// becomes an absolute time: 3 set at time 12 falls due at 15, and a delay of 0 is due at the next
// Handle.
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

// The parameter and the owner are left in place, which HandleTime depends on: it clears first and
// reads both afterwards.
void QelEventMaker_cl::Clear()
{
    m_iActive = 0;
    m_iMode = MODE_NONE;
    m_vTarget.SetZero();
    m_fFireTime = 0.0f;
}

void QelEventMaker_cl::Handle()
{
    if (m_iActive && m_iMode == MODE_TIMED)
        HandleTime(Quelta::Timer.GetTime());
}

void QelEventMaker_cl::HandleTime(float now)
{
    if (!m_iActive || m_iMode != MODE_TIMED || m_fFireTime > now)
        return;
    // Clearing before sending means that a Set made by the receiver during the send is not wiped
    // out. A parameter of 0 ends the event without a message.
    Clear();
    if (m_iParameter != 0)
        Quelta::Game.SendMsg(m_pOwner, QEL_MSG_EVENTMAKER, m_iParameter, 0);
}

// Tells whether a move from start by motion gets to the target. The target must be no farther than
// the move is long, must match exactly on axes without motion, and may lie at most 10 percent
// beyond the motion on the others. For motion (10, 1, 0), an offset of (8, 1, 0) passes with
// ratios 0.8 and 1, while (5, 2, 0) is near enough but fails on y with ratio 2.
int QelEventMaker_cl::IsPositionReached(const QelVector_cl& start, const QelVector_cl& motion)
{
    QelVector_cl toTarget = m_vTarget - start;
    float distance = toTarget.GetLength();
    m_fLastDistance = distance;
    if (distance == 0.0f)
        return 1;
    if (distance > motion.GetLength())
        return 0;
    for (int axis = 0; axis < 3; ++axis)
    {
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
        // The time is saved as what remains, not as a clock value, so an event with 3 seconds left
        // still has 3 after loading, whatever the timer then shows.
        float remaining = m_fFireTime - Quelta::Timer.GetTime();
        archive << remaining << m_vTarget << int(m_iActive) << (unsigned char)(m_iMode) << m_fLastDistance
                << int(m_iParameter) << static_cast<const VTypedObject*>(m_pOwner);
        return;
    }
    float remaining = 0.0f;
    int active = 0, parameter = 0;
    unsigned char mode = 0;
    // The fields must be read in the order they were written, with the owner last.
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

// Only this constructor lists the area. One made by the default constructor stays unlisted, which
// is why the destructor checks IsListed before removing it.
QelEventArea_cl::QelEventArea_cl(const char* key) : QelModuleSystemChild_cl(nullptr), m_sKey(key)
{
    ElementManagerAdd();
}

QelEventArea_cl::QelEventArea_cl() : QelModuleSystemChild_cl(nullptr) {}

QelEventArea_cl::~QelEventArea_cl()
{
    FreePlanes();
    if (IsListed())
        ElementManagerRemove();
}

// The area owns its planes, so they are deleted before the table is reset. Without them it is no
// longer valid.
void QelEventArea_cl::FreePlanes()
{
    for (int i = 0; i < m_iNumPlanes; ++i)
        delete m_pPlane.Get(unsigned(i));
    m_iNumPlanes = 0;
    m_pPlane.Reset();
    m_bValid = 0;
}

// Stores a copy, so the caller keeps its own plane. Returns the new index, or -1 if memory runs
// out; four planes are the fewest that can enclose a volume, so the area counts as valid from
// there on.
int QelEventArea_cl::AddPlane(const QelPlane_cl& plane)
{
    auto* copy = new (std::nothrow) QelPlane_cl(plane);
    if (!copy)
    {
        Quelta::Error.FatalError("malloc failed (variable: %s)", "pPlane");
        return -1;
    }
    int index = m_iNumPlanes++;
    m_pPlane[unsigned(index)] = copy;
    if (m_iNumPlanes >= 4)
        m_bValid = 1;
    return index;
}

// Returns the smallest signed distance to any plane, so a positive result means the point is on
// the positive side of all of them. With distances 40, 15 and -30 the result is -30, and the point
// is outside. An area without planes returns 1e9.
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
        float distance = plane->nx * p.x + plane->ny * p.y + plane->nz * p.z + plane->d;
        if (i == 0 || distance < smallest)
            smallest = distance;
    }
    return smallest;
}

void QelEventArea_cl::SetForce(const QelVector_cl& force)
{
    m_vForce = force;
    if (force.IsNonZero())
        m_iPhysicsFlag = 1;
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

// Fills out[0] with the number of areas found and the following words with their indices in the
// element list, so outWords of 4 holds three areas. Returns false when none is found or there is
// no room for even the count.
bool GetEventAreasContainingEntity(int entity, int32_t* out, int outWords, bool physicsOnly)
{
    static bool s_bOverflowReported = false;
    if (!out || outWords < 1)
        return false;
    out[0] = 0;
    const QelVector_cl& position = ObjectPosition[entity];
    const CoreModel* model = ObjectModelPtr[entity];
    // The entity is treated as a sphere of its scaled model radius; without a model it is a point.
    float reach = model ? model->m_fRadius * ObjectScaleFactor[entity] : 0.0f;
    int dropped = 0;
    unsigned int count = QelEventArea_cl::ElementManagerGetSize();
    for (unsigned int i = 0; i < count; ++i)
    {
        QelEventArea_cl* area = QelEventArea_cl::ElementTableAt(i);
        if (!area || (physicsOnly && !area->IsPhysicsDefined()) || !area->IsValid())
            continue;
        // An entity centre 30 units outside still counts when its reach is 50, as -30 + 50 is
        // above 0. Just touching, with a sum of exactly 0, does not.
        if (area->GetPointDistance(position) + reach <= 0.0f)
            continue;
        if (out[0] + 1 >= outWords)
        {
            ++dropped;
            continue;
        }
        out[++out[0]] = int32_t(i);
    }
    // The static flag limits this to one warning per program run, whichever entity causes it;
    // later overflows are dropped silently.
    if (dropped > 0 && !s_bOverflowReported)
    {
        s_bOverflowReported = true;
        Quelta::Error.Warning("Entity %d is inside more event areas than its query holds (%d); %d left out",
                              entity, outWords - 1, dropped);
    }
    return out[0] != 0;
}
