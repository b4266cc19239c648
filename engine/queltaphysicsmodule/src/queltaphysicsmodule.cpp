// Serves the frame's physics step and the world load: the engine's physics module, its object lists
// and the static objects' octree.
#include <queltaphysicsmodule/queltaphysicsmodule.hpp>

#include <engine/qelapibaseentity.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapimatrix.hpp>
#include <engine/qelapiprofiling.hpp>
#include <engine/qelapiquelta.hpp>

#include <services/qelcoreprofiling.hpp>

#include <kesto/vbboxoctree.hpp>

#include <cmath>
#include <new>

// Set by OnInitPhysics and cleared by OnDeInitPhysics only while it still points at the module
// being shut down, so closing an older module does not unhook a newer one.
QueltaPhysicsModule_cl* g_pQueltaPhysicsModule = nullptr;

namespace
{
struct ProfilingRow_t
{
    int id;
    const char* name;
};
constexpr ProfilingRow_t kProfilingRows[] = {
    {1910, "overall"},
    {1901, "entity against entity collisions"},
    {1900, "entity against world collisions"},
    {1903, "box to triarrays prediction"},
    {1904, "box to polygons prediction"},
    {1902, "box to box prediction"},
    {1905, "box to entitypolygons prediction"},
    {1906, "get relevant primitives"},
    {1907, "push movement"},
    {1908, "collision messages gamecode"},
    {1909, "physics contact resolution"},
};

// Axis components this small become 0.
constexpr float kAxisEpsilon = 1e-5f;
} // namespace

QueltaPhysicsModule_cl::QueltaPhysicsModule_cl()
{
    // The movement code reaches the object lists, the static octree and the global gravity through
    // this pointer, so it has to be set before the first step.
    m_Movement.SetPhysicsModule(this);
    SetGlobalGravity(QelVector_cl(0.0f, 0.0f, -2000.0f));
    SetFakeProjectionThreshold(0.5f);
}

QueltaPhysicsModule_cl::~QueltaPhysicsModule_cl()
{
    if (m_bInitialized)
        OnDeInitPhysics();
    DropOctree();
}

int QueltaPhysicsModule_cl::OnInitPhysics()
{
    // A second init tears the first one down, objects included, instead of stacking on top of it.
    if (m_bInitialized)
        OnDeInitPhysics();
    g_pQueltaPhysicsModule = this;
    m_bInitialized = 1;
    // This flag outlives OnDeInitPhysics, so initialising the same module again does not add the
    // group and its rows twice.
    if (!m_bProfilingGroupRegistered)
    {
        Quelta::Profiling.AddGroup("quelta physics module");
        for (const ProfilingRow_t& row : kProfilingRows)
            Quelta::Profiling.AddElement(row.id, row.name, 0);
        m_bProfilingGroupRegistered = 1;
    }
    return 1;
}

int QueltaPhysicsModule_cl::OnDeInitPhysics()
{
    // Each object once: the lists are emptied first, so that no destructor finds itself in them. An
    // entity lets its reference go (the object is deleted with its last one); an object nobody holds
    // is deleted here; one still held elsewhere only leaves the module.
    VPList objects(m_DynamicObjects.GetLength() + m_StaticObjects.GetLength() + 1);
    // A flagged dynamic entry is gone already (destroyed, or moved to the static list).
    for (int i = 0; i < m_DynamicObjects.GetLength(); ++i)
        if (!m_DynamicObjects.IsFlaggedForRemoval(i))
            objects.Append(m_DynamicObjects.Get(i));
    for (int i = 0; i < m_StaticObjects.GetLength(); ++i)
        if (!m_StaticObjects.IsFlaggedForRemoval(i))
            objects.Append(m_StaticObjects.Get(i));
    m_DynamicObjects.Reset();
    m_StaticObjects.Reset();
    m_bRemovals = 0;
    DropOctree();
    // Keeps the module alive while the objects let their references go.
    AddRef();
    for (int i = 0; i < objects.GetLength(); ++i)
    {
        auto* object = static_cast<QueltaPhysicsObject_cl*>(objects.Get(i));
        if (!object)
            continue;
        object->DetachFromModule();
        QelBaseEntity_cl* entity = object->GetEntity();
        if (entity && entity->GetPhysicsObject() == object)
            entity->SetPhysicsObject(nullptr);
        else if (object->GetRefCount() == 0)
            delete object;
    }
    // A different module may have registered itself since; its pointer stays.
    if (g_pQueltaPhysicsModule == this)
        g_pQueltaPhysicsModule = nullptr;
    m_bInitialized = 0;
    // Not Release: the count may be 0 again here (a module nobody holds, being destroyed).
    --m_iRefCount;
    return 1;
}

void QueltaPhysicsModule_cl::OnWorldLoaded()
{
    RestructurePhysicsObjectList();
}

// Flagged entries are purged before the step starts, because during the step the dynamic list is
// walked by index and must not shrink. The purge and the stored frame time happen even when the
// module is not initialised; only the movement is skipped.
void QueltaPhysicsModule_cl::OnRunPhysics(float frameTime)
{
    ProfilingScope scope(kProfilePhysicsOverall);
    RestructurePhysicsObjectList();
    m_fLastFrameTime = frameTime;
    if (m_bInitialized)
        m_Movement.UpdateAllPhysicsObjects(frameTime);
}

// Returns null when the module is not initialised. The new object enters exactly one list: static
// objects go straight into the static one and invalidate the octree, the others join the dynamic
// one and are picked up by the step's loop.
IQelPhysicsObject_cl* QueltaPhysicsModule_cl::CreatePhysicsObject(QelBaseEntity_cl* entity, bool isStatic)
{
    VASSERT_TEXT(m_bInitialized, "m_bInitialized");
    if (!m_bInitialized)
        return nullptr;
    auto* object = K_NEW QueltaPhysicsObject_cl(this, entity);
    VASSERT_TEXT(object, "pNewObject");
    if (!object)
        return nullptr;
    if (isStatic)
    {
        m_StaticObjects.Append(object);
        DropOctree();
        // The object is listed before this call, so that a MoveObjectToStaticList on it finds it
        // there and returns without searching the dynamic list.
        object->SetStatic();
    }
    else
        m_DynamicObjects.Append(object);
    return object;
}

// Takes the object off its list without deleting it; false means null or not listed. A static
// entry goes at once, a dynamic one is only flagged, since the step may be walking that list by
// index at this moment.
bool QueltaPhysicsModule_cl::RemovePhysicsObject(QueltaPhysicsObject_cl* object)
{
    VASSERT_TEXT(object, "pPhysicsObject");
    if (!object)
        return false;
    if (object->IsStatic())
    {
        const int position = m_StaticObjects.Find(object);
        VASSERT_TEXT(position != -1, "0 && (iPos != -1)");
        if (position == -1)
            return false;
        m_StaticObjects.RemoveAt(position);
        // The octree stores positions in the static list, and every entry behind the removed one
        // has just moved down by one.
        DropOctree();
        return true;
    }
    const int position = m_DynamicObjects.Find(object);
    VASSERT_TEXT(position != -1, "0 && (iPos != -1)");
    if (position == -1)
        return false;
    m_DynamicObjects.FlagForRemovalAt(position);
    m_bRemovals = 1;
    return true;
}

void QueltaPhysicsModule_cl::MoveObjectToStaticList(QueltaPhysicsObject_cl* object)
{
    // A static object made by CreatePhysicsObject is in the static list already.
    if (m_StaticObjects.Find(object) != -1)
        return;
    const int position = m_DynamicObjects.Find(object);
    VASSERT_TEXT(position != -1, "iPos != -1");
    if (position == -1)
        return;
    // The object sits in both lists until the next purge. Loops over the dynamic list therefore
    // have to test the flag, or they would handle it twice.
    m_DynamicObjects.FlagForRemovalAt(position);
    m_bRemovals = 1;
    m_StaticObjects.Append(object);
    DropOctree();
}

// Closes the gaps left by flagged entries, which shifts the indices behind them. Call it only
// while nothing walks the dynamic list by index.
void QueltaPhysicsModule_cl::RestructurePhysicsObjectList()
{
    if (!m_bRemovals)
        return;
    m_DynamicObjects.RemoveFlagged();
    m_bRemovals = 0;
}

// To be called after each change to the static list or the leaf size. The next
// GetStaticObjectOctree builds a new tree, so several changes in a row cost one rebuild.
void QueltaPhysicsModule_cl::DropOctree()
{
    delete m_pStaticOctree;
    m_pStaticOctree = nullptr;
}

void QueltaPhysicsModule_cl::SetMaxOctreeLeafSize(int size)
{
    m_iOctreeLeafSize = size;
    DropOctree();
}

// Builds the tree on first use and keeps it until DropOctree. The result is null when there are no
// static objects, none with object accuracy, or the build or an allocation fails; callers must
// handle that. The module owns the tree, so don't hold the pointer across a change of the static
// list.
VBBoxOctree* QueltaPhysicsModule_cl::GetStaticObjectOctree()
{
    if (m_StaticObjects.GetLength() == 0)
        return nullptr;
    if (m_pStaticOctree)
        return m_pStaticOctree;
    // Has to come before the indices are taken, since it may shift the entries.
    m_StaticObjects.RemoveFlagged();
    const int count = m_StaticObjects.GetLength();
    auto* elements = new (std::nothrow) VBBoxOctreeElement[count > 0 ? count : 1];
    if (!elements)
        return nullptr;
    int filled = 0;
    for (int i = 0; i < count; ++i)
    {
        auto* object = static_cast<QueltaPhysicsObject_cl*>(m_StaticObjects.Get(i));
        if (!object || object->m_eObjectAccuracy == QEL_COLACC_NONE)
            continue;
        // Stores the list position, not the element's own number. With three objects of which the
        // second has no accuracy, the elements carry 0 and 2 and filled ends at 2.
        elements[filled].m_iIndex = i;
        object->GetOctreeElementBox(elements[filled].m_Box);
        ++filled;
    }
    m_pStaticOctree = new (std::nothrow) VBBoxOctree;
    // No element at all (every static object without object accuracy) leaves no octree, quietly.
    if (m_pStaticOctree && (filled == 0 || !m_pStaticOctree->Build(elements, filled, m_iOctreeLeafSize)))
    {
        VASSERT_TEXT(filled == 0, "octree build failed");
        DropOctree();
    }
    delete[] elements;
    return m_pStaticOctree;
}

namespace
{
// Draws the node's box, then descends into those of its eight children that exist.
void RenderOctreeNode(const VBBoxOctreeNode* node)
{
    const VBBoxf& b = node->GetBox();
    Quelta::Game.DrawBoundingBox(
        QelBoundingBox_cl(b.m_fMin[0], b.m_fMin[1], b.m_fMin[2], b.m_fMax[0], b.m_fMax[1], b.m_fMax[2]),
        VColorRef(255, 0, 255, 255), 1.0f);
    for (int i = 0; i < 8; ++i)
        if (const VBBoxOctreeNode* child = node->GetChild(i))
            RenderOctreeNode(child);
}
} // namespace

// Draws only a tree that is already built. After a DropOctree nothing appears until a sweep asks
// for the octree again.
void QueltaPhysicsModule_cl::RenderStaticOctree()
{
    if (m_pStaticOctree && m_pStaticOctree->GetRootNode())
        RenderOctreeNode(m_pStaticOctree->GetRootNode());
}

void QueltaPhysicsModule_cl::ConvertVBoxToPhysBox(const QueltaPhysicsObject_cl* object,
                                                  const QelBoundingBox_cl& box, QelCollisionBBox_cl& result,
                                                  int oriented)
{
    // Turns a box given relative to the owner into centre, half extents and axes in world space.
    // For min (-10,-20,0) and max (10,20,80) the centre is (0,0,40) and the half extents are
    // (10,20,40). Without an owner the box stays where it is, with the world axes.
    QelVector_cl centre = (box.m_vMin + box.m_vMax) * 0.5f;
    const QelVector_cl half = (box.m_vMax - box.m_vMin) * 0.5f;
    const QelObject3D_cl* owner = object ? object->GetOwner() : nullptr;
    if (oriented && owner)
    {
        const QelMatrix3x3_cl m = owner->GetRotationMatrix();
        // Axis k takes the matrix elements k, k+3 and k+6.
        result.m_vAxis[0].Set(m[0], m[3], m[6]);
        result.m_vAxis[1].Set(m[1], m[4], m[7]);
        result.m_vAxis[2].Set(m[2], m[5], m[8]);
        // The centre is relative to the owner's origin, so it is rotated first and moved to the
        // owner's position afterwards; the other order would swing it around the world origin.
        centre.MultiplyByMatrix(m);
    }
    else
    {
        result.m_vAxis[0].Set(1.0f, 0.0f, 0.0f);
        result.m_vAxis[1].Set(0.0f, 1.0f, 0.0f);
        result.m_vAxis[2].Set(0.0f, 0.0f, 1.0f);
    }
    if (owner)
        centre += owner->GetPosition();
    result.m_vCenter = centre;
    float largest = 0.0f;
    for (int a = 0; a < 3; ++a)
    {
        result.m_fExtent[a] = half[a];
        if (half[a] > largest)
            largest = half[a];
    }
    // The radius treats the box as a cube of its largest half extent, so it encloses the box with
    // room to spare: half extents (10,20,40) give about 69.3, while the true half diagonal is
    // about 45.8.
    result.m_fRadius = std::sqrt(3.0f * largest * largest);
    for (QelVector_cl& axis : result.m_vAxis)
        for (int a = 0; a < 3; ++a)
            if (std::fabs(axis[a]) <= kAxisEpsilon)
                axis[a] = 0.0f;
}

// The axes are not read, so the result matches the box only when they are the world axes.
void QueltaPhysicsModule_cl::ConvertPhysBoxToVBox(const QelCollisionBBox_cl& box, QelBoundingBox_cl& result)
{
    const QelVector_cl half(box.m_fExtent[0], box.m_fExtent[1], box.m_fExtent[2]);
    result.m_vMin = box.m_vCenter - half;
    result.m_vMax = box.m_vCenter + half;
}
