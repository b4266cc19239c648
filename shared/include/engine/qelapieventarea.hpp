// Event makers and event areas.
//
// QelEventMaker_cl: one armed event of an entity. Armed by Set, it fires once, when the timer
// reaches its time (from the entity's pre-think pass) or when the entity's movement reaches its
// target (from the physics module's HandlePos, which also puts the entity onto the target), and
// then sends its owner the event-maker message unless its parameter is 0.
//
// QelEventArea_cl: a convex trigger volume, the intersection of the inner sides of its planes
// (normals point inside). It has a key for searches, may carry a force, a gravity and a custom hook
// that the physics module applies to entities inside it, keeps an integer box found by clipping its
// planes against each other, and answers which entities it contains and whether a box or sphere
// touches it. An area takes part in the entity queries once it has four planes. Areas are listed in
// their element table from their keyed construction (or their loading) until their destruction; an
// area attached to a parent is deleted with it but does not follow its moves.
#pragma once

#include <engine/qelapiboundingbox.hpp>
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
    // Fires an active positional maker whose target this move reaches: the moving entity is put onto
    // the target, the maker cleared and the message sent. 1 when it fired.
    int HandlePos(QelBaseEntity_cl* entity, const QelVector_cl& start, const QelVector_cl& motion);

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

class QelEventArea_cl;
// The table is the library's own, defined once with its other static objects.
template <>
DynArray_cl<QelEventArea_cl*> QelElementManager_cl<QelEventArea_cl*>::elementTable;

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
    // Not listed (the archive's create function; reading lists it).
    QelEventArea_cl();
    ~QelEventArea_cl() override;
    QelEventArea_cl(const QelEventArea_cl&) = delete;
    QelEventArea_cl& operator=(const QelEventArea_cl&) = delete;

    VType* GetTypeId() const override { return &classQelEventArea_cl; }
    void Serialize(VArchive& archive) override;
    // Called by the physics module for an entity inside an area with custom physics (distance: how
    // deep inside). Does nothing here.
    virtual void PhysicsFunction(QelBaseEntity_cl* entity, float distance)
    {
        (void)entity;
        (void)distance;
    }

    // Deletes the area at once.
    void Remove();

    // Planes: adds a copy and returns its index. The area becomes valid at its fourth plane.
    int AddPlane(const QelPlane_cl& plane);
    // The plane through three points.
    int AddPlaneByPoints(const QelVector_cl& a, const QelVector_cl& b, const QelVector_cl& c);
    int ReplacePlane(int index, const QelPlane_cl& plane);
    int GetNumberOfPlanes() const { return m_iNumPlanes; }
    const QelPlane_cl* GetPlane(int index) const;
    int IsValid() const { return m_bValid; }
    const char* GetKey() const { return m_sKey.GetSafeStr(); }

    // The smallest signed distance of p to the planes (positive inside, negative outside); 1e9
    // without planes.
    float GetPointDistance(const QelVector_cl& p) const;
    float GetEntityDistanceToArea(const QelBaseEntity_cl* entity) const;
    // The integer box, recomputed after a plane change: each plane's large square clipped by the
    // other planes, its vertices truncated toward zero (so it may fall short by less than a unit).
    const BBox_t* GetSimpleBoundingBox() const;
    void GetBoundingBox(QelBoundingBox_cl& box) const;
    // 1 when the box or sphere touches the area, else 0. Conservative near the area's edges.
    int Overlaps(const BBox_t& box) const;
    int Overlaps(const QelBoundingBox_cl& box) const;
    int Overlaps(const BSphere_t& sphere) const;

    // Physics. A zero force clears the force but leaves the physics flag.
    void SetPhysics_Force(const QelVector_cl& force);
    void SetPhysics_Gravity(const QelVector_cl& gravity);
    void SetPhysics_DisableGravity() { m_iGravityFlag = 0; }
    void SetPhysics_EnableCustom() { m_iCustomFlag = 1; }
    int IsPhysicsDefined() const { return (m_iPhysicsFlag || m_iCustomFlag) ? 1 : 0; }
    int IsGravityDefined() const { return m_iGravityFlag; }
    int IsCustomPhysicsEnabled() const { return m_iCustomFlag; }
    QelVector_cl GetForce() const { return QelVector_cl(m_vForce.x, m_vForce.y, m_vForce.z); }
    QelVector_cl GetGravity() const { return QelVector_cl(m_vGravity.x, m_vGravity.y, m_vGravity.z); }

    // Entities inside: ResetQuery takes a snapshot of the entities (with a model) whose box
    // overlaps a valid area, in ascending number; QueryEntitiesInArea then returns them one by one
    // (null for an entity freed since, and null past the end, which ends the snapshot).
    void ResetQuery();
    QelBaseEntity_cl* QueryEntitiesInArea();

    static VTypedObject* CreateObject();
    static VType* GetClassTypeId() { return &classQelEventArea_cl; }
    static VType classQelEventArea_cl;

private:
    void FreePlanes();
    void FreeQuery();
    void UpdateBoundingBox() const;
    void ComputeBoundingBox() const;

    VString m_sKey;
    int32_t* m_pQueryList = nullptr; // word 0 the count, then core entity numbers
    int32_t m_iQueryCursor = 0;
    int m_iNumPlanes = 0;
    DynArray_cl<QelPlane_cl*> m_pPlane{0, nullptr};
    uint8_t m_bValid = 0;
    mutable uint8_t m_bBoxDirty = 1;
    // Empty until first computed.
    mutable BBox_t m_SimpleBox{2147483647, 2147483647, 2147483647, -2147483647, -2147483647, -2147483647};
    QelVector_cl m_vForce;
    QelVector_cl m_vGravity;
    int32_t m_iPhysicsFlag = 0;
    int32_t m_iGravityFlag = 0;
    int32_t m_iCustomFlag = 0;
};

VArchive& operator>>(VArchive& archive, QelEventArea_cl*& area);
