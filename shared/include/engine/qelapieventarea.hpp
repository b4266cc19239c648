// Event makers and event areas.
//
// QelEventMaker_cl: a timed or positional trigger owned by an entity. Armed by Set, it sends its
// owner the event-maker message once when it fires. So far makers are armed, cleared, tested for a
// crossing, fired by time and archived; firing by position comes with the event system.
//
// QelEventArea_cl: a convex region of the world bounded by planes whose normals point inside. An
// area takes part in the entity queries once it has four planes. Areas are listed in their element
// table from their keyed construction until their destruction. So far an area keeps its planes, its
// key and its physics settings; the area queries and the physics hooks come with the event system.
#pragma once

#include <engine/qelapielementmanager.hpp>
#include <engine/qelapimodulesystem.hpp>
#include <engine/qelapiplane.hpp>
#include <engine/qelapitypedengineobject.hpp>
#include <engine/qelapivector.hpp>

#include <kesto/dynarray.hpp>
#include <kesto/vstring.hpp>

class QelBaseEntity_cl;

// The message an event maker sends to its entity.
constexpr int QEL_MSG_EVENTMAKER = 0x10000;

class QelEventMaker_cl : public QelTypedEngineObject_cl
{
public:
    static constexpr uint8_t MODE_NONE = 0;
    static constexpr uint8_t MODE_TIMED = 1;
    static constexpr uint8_t MODE_POSITIONAL = 2;

    QelEventMaker_cl() = default;
    ~QelEventMaker_cl() override = default;

    VType* GetTypeId() const override { return &classQelEventMaker_cl; }
    void Serialize(VArchive& archive) override;

    // Arms a timed maker (fires delay seconds from now) or a positional one (fires when its owner
    // crosses the target); either sets the owner's has-events flag.
    void Set(float delay, int parameter);
    void Set(const QelVector_cl& target, int parameter);
    // Disarms; owner and parameter stay.
    void Clear();
    int IsActive() const { return m_iActive; }
    uint8_t GetMode() const { return m_iMode; }
    float GetLastDistance() const { return m_fLastDistance; }
    void SetOwner(QelBaseEntity_cl* owner) { m_pOwner = owner; }
    QelBaseEntity_cl* GetOwner() const { return m_pOwner; }
    // An active timed maker: HandleTime with the current timer time.
    void Handle();
    // Fires when active, timed and due: Clear, then the message to the owner (unless the parameter
    // is 0).
    void HandleTime(float now);
    // The crossing test of a positional maker for a move from start by motion; stores the distance
    // from start to the target.
    int IsPositionReached(const QelVector_cl& start, const QelVector_cl& motion);

    static VTypedObject* CreateObject();
    static VType* GetClassTypeId() { return &classQelEventMaker_cl; }
    static VType classQelEventMaker_cl;

private:
    void MarkOwner();

    float m_fFireTime = 0.0f; // timer seconds
    QelVector_cl m_vTarget;
    int32_t m_iActive = 0;
    uint8_t m_iMode = MODE_NONE;
    float m_fLastDistance = 0.0f;
    QelBaseEntity_cl* m_pOwner = nullptr;
    int32_t m_iParameter = 0; // first message parameter; 0 sends no message
};

VArchive& operator>>(VArchive& archive, QelEventMaker_cl*& maker);

class QelEventArea_cl : public QelTypedEngineObject_cl,
                        public QelModuleSystemChild_cl,
                        public QelElementManager_cl<QelEventArea_cl*>
{
public:
    // Both the typed-object part and the module child part bring the base library's allocator.
    using QelTypedEngineObject_cl::operator new;
    using QelTypedEngineObject_cl::operator delete;

    // Listed in the element table under the key.
    explicit QelEventArea_cl(const char* key);
    // Not listed (the archive's create function).
    QelEventArea_cl();
    ~QelEventArea_cl() override;

    VType* GetTypeId() const override { return &classQelEventArea_cl; }

    // Adds a copy of the plane; returns its index.
    int AddPlane(const QelPlane_cl& plane);
    int GetNumberOfPlanes() const { return m_iNumPlanes; }
    bool IsValid() const { return m_bValid != 0; }
    // The smallest signed distance of p to the planes (positive inside); 1e9 without planes.
    float GetPointDistance(const QelVector_cl& p) const;
    const char* GetKey() const { return m_sKey.GetSafeStr(); }

    // A non-zero force defines physics for the area.
    void SetForce(const QelVector_cl& force);
    const QelVector_cl& GetForce() const { return m_vForce; }
    int IsPhysicsDefined() const { return (m_iPhysicsFlag || m_iCustomFlag) ? 1 : 0; }

    static VTypedObject* CreateObject();
    static VType* GetClassTypeId() { return &classQelEventArea_cl; }
    static VType classQelEventArea_cl;

private:
    void FreePlanes();

    VString m_sKey;
    int m_iNumPlanes = 0;
    DynArray_cl<QelPlane_cl*> m_pPlane{0, nullptr};
    uint8_t m_bValid = 0;
    QelVector_cl m_vForce;
    int m_iPhysicsFlag = 0;
    int m_iCustomFlag = 0;
};

VArchive& operator>>(VArchive& archive, QelEventArea_cl*& area);
