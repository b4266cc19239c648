// QelMeshBufferObject_cl: a mesh buffer placed in the world, with a position and orientation, an
// order mask that names the render-loop passes that draw it, a sub-order for sorting within a pass,
// a mask of the render contexts that draw it, an optional visibility box with a hardware occlusion
// test, an optional effect of its own and a range of primitives. Objects are held through counted
// references and listed in their element table from construction to destruction; a world's
// teardown frees those nobody holds.
//
// Each frame the render loop helper lists the visible objects, and the render loop's passes draw
// those whose order shares a bit with the pass's mask, sorted when sub-order sorting is on, through
// the virtual OnRender. While the engine renders into a texture or a cube-map face only objects with
// order bit QEL_MBO_ORDER_RENDERTOTEXTURE are drawn.
#pragma once

#include <engine/qelapieffectconfig.hpp>
#include <engine/qelapielementmanager.hpp>
#include <engine/qelapimatrix.hpp>
#include <engine/qelapismartptr.hpp>
#include <engine/qelapivector.hpp>
#include <engine/qelapivertexbuffer.hpp>
#include <engine/qelapivisibilityobject.hpp>

#include <kesto/vrefcounter.hpp>

#include <cstdint>

class QelBoundingBox_cl;
class QelCompiledEffect_cl;
class QelMeshBufferObject_cl;
struct Shader_t;

// The order bits of the default render loop's passes, one per place in its sequence; the default
// is the last pass. Objects with QEL_MBO_ORDER_RENDERTOTEXTURE are also drawn into textures.
enum QelMeshBufferObjectOrder_e : uint32_t
{
    QEL_MBO_ORDER_AFTER_SKY = 0x2,
    QEL_MBO_ORDER_AFTER_OPAQUE_SHADERS = 0x8,
    QEL_MBO_ORDER_AFTER_ENTITIES = 0x20,
    QEL_MBO_ORDER_AFTER_TRANSLUCENT_LIT = 0x80,
    QEL_MBO_ORDER_AFTER_SECOND_SHADERS = 0x200,
    QEL_MBO_ORDER_AFTER_TRANSLUCENT_UNLIT = 0x800,
    QEL_MBO_ORDER_BEFORE_PARTICLES = 0x8000,
    QEL_MBO_ORDER_AFTER_PARTICLES = 0x20000,
    QEL_MBO_ORDER_AFTER_FOREGROUND = 0x80000,
    QEL_MBO_ORDER_BEFORE_SCREENMASKS = 0x200000,
    QEL_MBO_ORDER_LAST = 0x800000,
    QEL_MBO_ORDER_RENDERTOTEXTURE = 0x2000000
};

// Render flags OnRender receives (for host classes; the engine's drawing does not read them).
enum QelMeshBufferObjectRenderFlag_e : int
{
    QEL_MBO_RENDERFLAG_WITHSHADER = 0x10000, // a pass was given to the whole drawing
    QEL_MBO_RENDERFLAG_SAMEBUFFER = 0x20000  // the previous object drew the same mesh buffer
};

// The table is the library's own, defined once with its other static objects.
template <>
DynArray_cl<QelMeshBufferObject_cl*> QelElementManager_cl<QelMeshBufferObject_cl*>::elementTable;

class QelMeshBufferObject_cl : public VRefCounter, public QelElementManager_cl<QelMeshBufferObject_cl*>
{
public:
    // Listed, at the origin with no rotation, order 0x800000 and sub-order 0, drawn in every context,
    // holding the mesh buffer (which may be null).
    explicit QelMeshBufferObject_cl(QelMeshBuffer_cl* meshBuffer = nullptr);
    ~QelMeshBufferObject_cl() override;
    QelMeshBufferObject_cl(const QelMeshBufferObject_cl&) = delete;
    QelMeshBufferObject_cl& operator=(const QelMeshBufferObject_cl&) = delete;

    // Draws primitives first .. first + count - 1 of the mesh buffer, with the pass or, without one,
    // with the object's effect, the buffer's default effect or plainly. Asserts a buffer and a
    // range within its computed primitive count.
    virtual void OnRender(int renderFlags, int firstPrimitive, int primitiveCount, Shader_t* pass);

    void SetMeshBuffer(QelMeshBuffer_cl* meshBuffer) { m_spMeshBuffer = meshBuffer; }
    QelMeshBuffer_cl* GetCurrentMeshBuffer() const { return m_spMeshBuffer; }

    // Stores both; the order joins the mask of every object's order bits.
    void SetOrder(uint32_t order, int subOrder);
    uint32_t GetOrder() const { return m_iOrder; }
    int GetSubOrder() const { return m_iSubOrder; }

    // Moves the visibility box along with the object.
    void SetPosition(const QelVector_cl& position);
    QelVector_cl GetPosition() const { return m_vPosition; }
    // Euler angles in degrees (convention one); the visibility box does not turn with it.
    void SetOrientation(float angle0, float angle1, float angle2);
    const QelMatrix3x3_cl& GetOrientation() const { return m_mOrientation; }
    // A box relative to the position: the object gets (once) a visibility object with a hardware
    // occlusion test, activated with that box; null deactivates it (it stays attached).
    void SetVisibilityBoundingBox(const QelBoundingBox_cl* box);
    QelVisibilityObject_cl* GetVisibilityObject() const;
    bool HasVisibilityBoundingBox() const { return m_bHasVisibilityBox != 0; }

    // The object's own effect (flag 1), which replaces the buffer's default one; null (and no own
    // effect) when it cannot be made.
    QelCompiledEffect_cl* SetEffect(const char* effectName, const char* params, const char* further);
    const QelEffectConfig_cl& GetEffectConfig() const { return m_Effect; }

    // First primitive and count; a count of -1 draws to the end of the buffer's current count.
    void SetRenderRange(int firstPrimitive, int primitiveCount)
    {
        m_iRenderRangeFirst = firstPrimitive;
        m_iRenderRangeCount = primitiveCount;
    }
    void GetRenderRange(int& firstPrimitive, int& primitiveCount) const
    {
        firstPrimitive = m_iRenderRangeFirst;
        primitiveCount = m_iRenderRangeCount;
    }

    // Drawn only in render contexts whose mesh-buffer-object mask shares a bit with it.
    void SetVisibleBitmask(uint32_t mask) { m_iVisibleBitmask = mask; }
    uint32_t GetVisibleBitmask() const { return m_iVisibleBitmask; }
    // An invisible object is not collected for drawing.
    void SetVisible(bool visible) { m_bVisible = visible ? 1 : 0; }
    bool IsVisible() const { return m_bVisible != 0; }

    // Sorting of each pass's objects by sub-order (higher first; within one sub-order the objects of
    // one mesh buffer together): on only for the value 1, off at start.
    static void SetEnableSubOrderSorting(int on);
    static int GetEnableSubOrderSorting();
    // The renderer's OpenGL state as text into the file ("QueltaStateDump.txt" for null); nothing
    // is written when there is no text or the file cannot be opened.
    static void DumpRenderStates(const char* fileName);

private:
    ManagedResourcePtr<QelMeshBuffer_cl> m_spMeshBuffer;
    QelVector_cl m_vPosition;
    QelMatrix3x3_cl m_mOrientation;
    QelEffectConfig_cl m_Effect;
    uint32_t m_iOrder = QEL_MBO_ORDER_LAST;
    int32_t m_iSubOrder = 0;
    uint32_t m_iVisibleBitmask = 0xFFFFFFFFu;
    uint8_t m_bVisible = 1;
    uint8_t m_bHasVisibilityBox = 0;
    RefCountedPtr<QelVisibilityObjectAABox_cl> m_spVisObj;
    int32_t m_iRenderRangeFirst = 0;
    int32_t m_iRenderRangeCount = -1;
};
