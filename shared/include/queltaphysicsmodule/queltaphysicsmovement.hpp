// The frame step of the engine's physics module: QueltaPhysicsCollision_cl (swept box tests against
// the world and against other objects), QueltaPhysicsContactResolution_cl (what happens at a
// contact: collision messages, collide-and-slide, stairs, bounces, pushing and riders) and
// QueltaPhysicsMovement_cl, which moves every dynamic object once per frame with them.
#pragma once

#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapicollisioninfo.hpp>
#include <engine/qelapiplane.hpp>
#include <engine/qelapivector.hpp>
#include <queltaphysicsmodule/queltaphysicsobject.hpp>
#include <queltaphysicsmodule/queltaphysicsstack.hpp>

#include <kesto/dynarray.hpp>
#include <kesto/vplist.hpp>

#include <cmath>
#include <cstdint>

class QueltaPhysicsModule_cl;
class QelMatrix3x3_cl;

// Collision messages sent to entities, parameter 1 the record's address, parameter 2 its size.
constexpr int QEL_MSG_PHYSICS_COLLISION = 10000;       // to the moving object's owner
constexpr int QEL_MSG_PHYSICS_COLLISION_OTHER = 10001; // to the other object's owner (flag 128)
constexpr int QEL_MSG_PHYSICS_TRIGGER = 10002;         // to a trigger object's owner (flag 0x100)

// Responses that game code writes into the record while it handles message 10000.
enum QelCollisionResponse_e
{
    QEL_COLRESPONSE_DEFAULT = 0, // slide for world and polygons, stop for boxes
    QEL_COLRESPONSE_BOUNCE = 1,  // bounce (world, polygons) or reverse (boxes)
    QEL_COLRESPONSE_SLIDE = 2,
    QEL_COLRESPONSE_STOP = 3,
    QEL_COLRESPONSE_KEEPROTATION = 4 // keep a colliding rotation (rotation behaviour 1)
};

// One swept triangle or box test.
struct QelPhysicsPrediction_t
{
    const float* pVertex[3] = {nullptr, nullptr, nullptr};
    const QelPlane_cl* pPlane = nullptr;
    uint16_t iFlags = 0;
    int iTriangle = 0;
    QelVector_cl vNormal;
    QelVector_cl vPoint;
    float fTime = 0.0f; // of first contact along the lengthened motion, 0 .. 1
    int iMeshKind = 0;  // 1 polygon mesh, 2 triangle array or entity mesh
    int iFront = 1;     // 1 the box meets the front face, 0 the back face
};

class QueltaPhysicsCollision_cl
{
public:
    QueltaPhysicsCollision_cl() : m_DrawnKeys(0, 0) {}

    // Sweeps the object's world box by the motion through the world; fills the record on contact.
    int CheckWorldCollision(QueltaPhysicsObject_cl* object, QelCollisionAccuracy_e accuracy,
                            const QelVector_cl& motion, QelCollisionInfo_t* info);
    // Sweeps the moving object against the standing other object.
    int CheckEntityCollision(QueltaPhysicsObject_cl* object, QelCollisionAccuracy_e accuracy,
                             const QelVector_cl& motion, QueltaPhysicsObject_cl* other,
                             QelCollisionAccuracy_e otherAccuracy, QelCollisionInfo_t* info);

    // The swept tests (m is the lengthened motion of box a; triangles and box b stand).
    int PredictBoxBox(const QelCollisionBBox_cl& a, const QelCollisionBBox_cl& b, const QelVector_cl& m,
                      QelPhysicsPrediction_t& result);
    int PredictBoxTriangle(const QelCollisionBBox_cl& box, const QelVector_cl& m,
                           QelPhysicsPrediction_t& tri) const;
    // The motion lengthened by one unit (zero stays zero): every test sweeps one unit further and
    // reports the distance one unit short of the contact.
    static QelVector_cl Lengthen(const QelVector_cl& motion);
    // The cheap test before the box test: the enclosing spheres overlap (no motion), or the centres
    // are no further apart on any axis than the motion's component and the two radii.
    static bool MayTouch(const QelCollisionBBox_cl& a, const QelCollisionBBox_cl& b, const QelVector_cl& m)
    {
        const QelVector_cl offset = a.m_vCenter - b.m_vCenter;
        const float reach = a.m_fRadius + b.m_fRadius;
        if (!m.IsNonZero())
            return offset.Dot(offset) <= reach * reach;
        for (int k = 0; k < 3; ++k)
        {
            const float limit = std::fabs(m[k]) + reach;
            if (offset[k] * offset[k] > limit * limit)
                return false;
        }
        return true;
    }
    // Whether the new prediction beats the best one for a box centred at centre.
    static bool IsBetterCandidate(const QelPhysicsPrediction_t& candidate, const QelPhysicsPrediction_t& best,
                                  const QelVector_cl& centre);

    void SetIgnoreBackFaces(int on) { m_iIgnoreBackFaces = on; }
    int GetIgnoreBackFaces() const { return m_iIgnoreBackFaces; }
    void SetIgnoreTransparentFaces(int on) { m_iIgnoreTransparentFaces = on; }
    void SetRenderCollisionMesh(int on) { m_iRenderCollisionMesh = on; }
    void SetUseCollisionFlags(int on) { m_iUseCollisionFlags = on; }
    int GetUseCollisionFlags() const { return m_iUseCollisionFlags; }
    // Start of a physics step: every drawn key back to 0.
    void ResetDrawnTriangleKeys();
    const BBox_t& GetRelevantBox() const { return m_RelevantBox; }

private:
    bool PredictBoxTriArrays(int primitive, const QelCollisionBBox_cl& box, const QelVector_cl& m,
                             QelPhysicsPrediction_t& best);
    bool PredictBoxPolygons(int primitive, const QelCollisionBBox_cl& box, const QelVector_cl& m,
                            QelPhysicsPrediction_t& best);
    bool PredictBoxEntityPolygons(const QelCollisionBBox_cl& box, QueltaPhysicsObject_cl* meshOwner,
                                  const QelVector_cl& m, QelPhysicsPrediction_t& best);
    // Tests one triangle of a world primitive; a hit earlier than the best replaces it (true).
    bool KeepEarlierHit(int primitive, const QelCollisionBBox_cl& box, const QelVector_cl& m,
                        QelPhysicsPrediction_t& tri, QelPhysicsPrediction_t& best);
    void DrawHitTriangle(int primitive, const QelPhysicsPrediction_t& tri);

    float m_fBoxMatrix[18] = {};
    BBox_t m_RelevantBox = {0, 0, 0, 0, 0, 0};
    int m_iIgnoreBackFaces = 1;
    int m_iIgnoreTransparentFaces = 0;
    int m_iRenderCollisionMesh = 0;
    DynArray_cl<int> m_DrawnKeys;
    int m_iUseCollisionFlags = 1;
    // The relevant-primitive list: count first, then the primitives (capacity + 1 entries).
    DynArray_cl<int> m_RelevantPrimitives;
};

// The contacts of one MoveObject call.
struct QelPhysicsContactStack_t
{
    static constexpr int MAX_CONTACTS = 10;
    QelPlane_cl contactPlane[MAX_CONTACTS];
    QelPlane_cl surfacePlane[MAX_CONTACTS];
    QelVector_cl contactPoint[MAX_CONTACTS];
    int key[MAX_CONTACTS] = {};
    // Walk, custom and fall velocity and frame motion when the contact was recorded.
    QelVector_cl snapshot[MAX_CONTACTS][4];
    int iCount = 0;
    QelPhysicsStack_t<int> touchedKeys;
};

// One link of a push movement: the owner positions saved before each push and the objects pushed.
struct QelPhysicsPushLink_t
{
    QelPhysicsStack_t<QelVector_cl> saved;
    QelPhysicsStack_t<QueltaPhysicsObject_cl*> visited;
};

class QueltaPhysicsContactResolution_cl
{
public:
    // World and object-polygon contacts.
    void ResolveWithContactStack(QueltaPhysicsObject_cl* object, QelCollisionInfo_t& info,
                                 QelPhysicsContactStack_t& stack, float dt);
    // Box contacts with another object.
    void ResolveBoxContact(QueltaPhysicsObject_cl* object, QelCollisionInfo_t& info);
    // Lifts the object by its stair height, moves it on and drops it; 1 when it climbed.
    int TryClimbStairs(QueltaPhysicsObject_cl* object, const QelVector_cl& motion, QelCollisionInfo_t& info,
                       int rotationMode, const QelMatrix3x3_cl* rotation);
    // Messages 10000 and 10001; the response the game code wrote.
    int SendCollisionMessages(QueltaPhysicsObject_cl* object, QelCollisionInfo_t& info);
    // Message 10002 to a trigger.
    void SendTriggerMessage(QelCollisionInfo_t& info);

    // Pushing and riders.
    void DoPushMovement(QueltaPhysicsObject_cl* pusher, QelVector_cl& motion, float length,
                        const QelCollisionInfo_t& contact);
    // 1 when the caller may apply the step, 0 when a positional event placed the entity.
    int MovementStep(QueltaPhysicsObject_cl* object, const QelVector_cl& step);
    void CarryRiders(QueltaPhysicsObject_cl* object, const QelVector_cl& displacement);

    QelPhysicsStack_t<QueltaPhysicsObject_cl*>& GetIgnoreList() { return m_IgnoreList; }
    void SetPhysicsModule(QueltaPhysicsModule_cl* module) { m_pModule = module; }

private:
    // Moves the owner up to the contact (the rest of the frame motion stays), then tries the stairs;
    // true when it climbed.
    bool MoveToContactOrClimb(QueltaPhysicsObject_cl* object, QelCollisionInfo_t& info);
    void RecordContact(QueltaPhysicsObject_cl* object, const QelCollisionInfo_t& info,
                       QelPhysicsContactStack_t& stack);
    float PushObject(QueltaPhysicsObject_cl* object, const QelVector_cl& motion, float length,
                     QelPhysicsStack_t<QelVector_cl>& saved,
                     QelPhysicsStack_t<QueltaPhysicsObject_cl*>& visited);
    void CarryRider(QueltaPhysicsObject_cl* rider, const QelVector_cl& displacement,
                    QueltaPhysicsObject_cl* carrier);
    // An object sweep that reports and then ignores triggers in its way.
    int SweepObjectsPastTriggers(QueltaPhysicsObject_cl* object, const QelVector_cl& motion, float length,
                                 QelCollisionInfo_t& info);
    void DoPushMovementOnce(QueltaPhysicsObject_cl* pusher, QelVector_cl& motion, float length,
                            const QelCollisionInfo_t& contact, int depth);

    static constexpr int MAX_PUSH_LINKS = 19;

    QelPhysicsStack_t<QueltaPhysicsObject_cl*> m_IgnoreList;
    QueltaPhysicsModule_cl* m_pModule = nullptr;
    // The links of the push movement under way; their stacks keep their storage between pushes.
    QelPhysicsPushLink_t m_PushLinks[MAX_PUSH_LINKS];
};

class QueltaPhysicsMovement_cl
{
public:
    void SetPhysicsModule(QueltaPhysicsModule_cl* module)
    {
        m_pModule = module;
        m_ContactResolution.SetPhysicsModule(module);
    }

    int CollideObject_World(QueltaPhysicsObject_cl* object, const QelVector_cl& motion, float length,
                            QelCollisionInfo_t* info);
    int CollideObject_Object(QueltaPhysicsObject_cl* object, QueltaPhysicsObject_cl* other,
                             const QelVector_cl& motion, float length, QelCollisionInfo_t* info);
    int CollideObject_AllObjects(QueltaPhysicsObject_cl* object, const QelVector_cl& motion, float length,
                                 QelCollisionInfo_t* info, int includeTriggers);
    int CollideObject_All(QueltaPhysicsObject_cl* object, const QelVector_cl& motion, float length,
                          QelCollisionInfo_t* info, int includeTriggers);

    void UpdateAllPhysicsObjects(float dt);
    void UpdatePhysicsObject(QueltaPhysicsObject_cl* object, float dt);
    void MoveObject(QueltaPhysicsObject_cl* object, float dt);

    QueltaPhysicsCollision_cl& GetCollision() { return m_Collision; }
    QueltaPhysicsContactResolution_cl& GetContactResolution() { return m_ContactResolution; }

private:
    void HandleEventAreas(QueltaPhysicsObject_cl* object);
    void ApplyRotation(QueltaPhysicsObject_cl* object);
    void ComputeFrameMotion(QueltaPhysicsObject_cl* object, float dt);
    void CheckParent(QueltaPhysicsObject_cl* object);
    static void ApplyFriction(QueltaPhysicsObject_cl* object, float dt);

    QueltaPhysicsCollision_cl m_Collision;
    QueltaPhysicsContactResolution_cl m_ContactResolution;
    QueltaPhysicsModule_cl* m_pModule = nullptr;
    QelPhysicsContactStack_t m_ContactStack;
    VPList m_OctreeResult{100};
};
