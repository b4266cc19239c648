// QueltaPhysicsModule_cl: the engine's own physics module (kind 1). It keeps its physics objects in
// two lists: dynamic objects, which its movement moves every frame with swept box tests,
// collide-and-slide, stair climbing and pushing, and static objects, which never move and are found
// through a box octree. It holds the global gravity and the module-wide collision settings.
#pragma once

#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapiphysicsmodule.hpp>
#include <engine/qelapivector.hpp>
#include <queltaphysicsmodule/queltaphysicsmovement.hpp>
#include <queltaphysicsmodule/queltaphysicsobject.hpp>

#include <kesto/vassert.hpp>
#include <kesto/vplist.hpp>

class VBBoxOctree;

class QueltaPhysicsModule_cl : public IQelPhysicsModule_cl
{
public:
    static constexpr int MODULE_TYPE = 1;

    QueltaPhysicsModule_cl();
    ~QueltaPhysicsModule_cl() override;
    QueltaPhysicsModule_cl(const QueltaPhysicsModule_cl&) = delete;
    QueltaPhysicsModule_cl& operator=(const QueltaPhysicsModule_cl&) = delete;

    // A second call de-initialises first; registers the profiling group once. 1.
    int OnInitPhysics() override;
    // Destroys every physics object (an entity's reference is let go) and empties the lists. 1.
    int OnDeInitPhysics() override;
    // Compacts the dynamic list.
    void OnWorldLoaded() override;
    // Compacts the dynamic list and moves every dynamic object.
    void OnRunPhysics(float frameTime) override;
    int GetPhysicsModuleType() override { return MODULE_TYPE; }
    // A new object for the entity, static or dynamic; null while not initialised.
    IQelPhysicsObject_cl* CreatePhysicsObject(QelBaseEntity_cl* entity, bool isStatic) override;

    // A static object leaves its list at once; a dynamic one is flagged until the next step.
    bool RemovePhysicsObject(QueltaPhysicsObject_cl* object);
    // Dynamic objects, flagged ones included.
    int GetNumPhysicsObjects() const { return m_DynamicObjects.GetLength(); }
    int GetNumStaticPhysicsObjects() const { return m_StaticObjects.GetLength(); }
    // Null while not initialised or past the end; a flagged entry is still returned.
    QueltaPhysicsObject_cl* GetPhysicsObject(int index) const
    {
        VASSERT_TEXT(m_bInitialized, "m_bInitialized");
        return m_bInitialized ? static_cast<QueltaPhysicsObject_cl*>(m_DynamicObjects.Get(index)) : nullptr;
    }
    QueltaPhysicsObject_cl* GetStaticPhysicsObject(int index) const
    {
        VASSERT_TEXT(m_bInitialized, "m_bInitialized");
        return m_bInitialized ? static_cast<QueltaPhysicsObject_cl*>(m_StaticObjects.Get(index)) : nullptr;
    }
    bool IsFlaggedForRemoval(int index) const { return m_DynamicObjects.IsFlaggedForRemoval(index); }

    void SetGlobalGravity(QelVector_cl gravity) { m_vGravity = gravity; }
    QelVector_cl GetGlobalGravity() const { return m_vGravity; }
    void SetIgnoreBackFaces(int on) { m_Movement.GetCollision().SetIgnoreBackFaces(on); }
    void SetIgnoreTransparentFaces(int on) { m_Movement.GetCollision().SetIgnoreTransparentFaces(on); }
    void SetRenderCollisionMesh(int on) { m_Movement.GetCollision().SetRenderCollisionMesh(on); }
    void SetUseCollisionFlags(int on) { m_Movement.GetCollision().SetUseCollisionFlags(on); }
    void SetSlideThreshold(float threshold) { m_fSlideThreshold = threshold; }
    float GetSlideThreshold() const { return m_fSlideThreshold; }
    void SetFakeProjectionThreshold(float threshold) { m_fFakeProjectionThreshold = threshold; }
    float GetFakeProjectionThreshold() const { return m_fFakeProjectionThreshold; }
    QueltaPhysicsMovement_cl& GetMovementInstance() { return m_Movement; }
    // Built first when missing; null without static objects.
    VBBoxOctree* GetStaticObjectOctree();
    // The octree's node boxes as debug boxes.
    void RenderStaticOctree();
    void SetMaxOctreeLeafSize(int size);
    float GetLastFrameTime() const { return m_fLastFrameTime; }
    int IsInitialized() const { return m_bInitialized; }

    // An object-space box as a physics box of the object's owner, turned with it when oriented.
    static void ConvertVBoxToPhysBox(const QueltaPhysicsObject_cl* object, const QelBoundingBox_cl& box,
                                     QelCollisionBBox_cl& result, int oriented);
    static void ConvertPhysBoxToVBox(const QelCollisionBBox_cl& box, QelBoundingBox_cl& result);

    // Used by QueltaPhysicsObject_cl::SetStatic.
    void MoveObjectToStaticList(QueltaPhysicsObject_cl* object);

private:
    void RestructurePhysicsObjectList();
    void DropOctree();

    VPList m_DynamicObjects;
    VPList m_StaticObjects;
    VBBoxOctree* m_pStaticOctree = nullptr;
    float m_fSlideThreshold = 0.0f;
    float m_fFakeProjectionThreshold = 0.5f;
    QueltaPhysicsMovement_cl m_Movement;
    QelVector_cl m_vGravity;
    int m_bInitialized = 0;
    int m_bProfilingGroupRegistered = 0;
    int m_bRemovals = 0;
    int m_iOctreeLeafSize = 7;
    float m_fLastFrameTime = 0.0f;
};

// The module that is initialised, or null.
extern QueltaPhysicsModule_cl* g_pQueltaPhysicsModule;
