// Serves the render loop's mesh-buffer passes: mesh-buffer objects, their placement, visibility box,
// effect and render range, and the render-state dump.
#include <engine/qelapierror.hpp>
#include <engine/qelapimath.hpp>
#include <engine/qelapimeshbufferobject.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapishaders.hpp>
#include <engine/qelapivisibilityobject.hpp>

#include <pipeline/qelcorelooppasses.hpp>
#include <pipeline/qelcorevertexbuffer.hpp>
#include <renderer/qelcoregl.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vassert.hpp>

#include <cstdio>
#include <cstring>
#include <new>

namespace
{
// The tests a mesh-buffer object's visibility object runs: all nine of the visibility flags.
constexpr int kVisibilityTestFlags = 0x1FF;
} // namespace

// Enters the object into the element manager and starts it in the QEL_MBO_ORDER_LAST order with
// all 32 visibility bits set. It goes through SetOrder rather than assigning m_iOrder, so that the
// global order summary learns of the new object too.
QelMeshBufferObject_cl::QelMeshBufferObject_cl(QelMeshBuffer_cl* meshBuffer)
{
    ElementManagerAdd();
    SetOrder(QEL_MBO_ORDER_LAST, 0);
    m_iVisibleBitmask = 0xFFFFFFFFu;
    m_spMeshBuffer = meshBuffer;
}

QelMeshBufferObject_cl::~QelMeshBufferObject_cl()
{
    m_spMeshBuffer = nullptr;
    m_spVisObj = nullptr;
    ElementManagerRemove();
    m_Effect.SetEffect(nullptr);
}

void QelMeshBufferObject_cl::SetOrder(uint32_t order, int subOrder)
{
    m_iOrder = order;
    m_iSubOrder = subOrder;
    // Bits are only ever added here: an object that moves to another order leaves its former bit
    // set, so the summary may name orders that no object uses any more.
    g_iMeshBufferOrderSummary |= order;
}

void QelMeshBufferObject_cl::SetPosition(const QelVector_cl& position)
{
    // The visibility box is held in world space and has to travel with the object. The shift is
    // the difference to the old position, so it must be worked out before m_vPosition is
    // overwritten: a move from x = 10 to x = 15 adds 5 to both box ends.
    if (m_bHasVisibilityBox && m_spVisObj)
    {
        const QelVector_cl delta = position - m_vPosition;
        QelBoundingBox_cl box = m_spVisObj->GetBoundingBox();
        box.m_vMin += delta;
        box.m_vMax += delta;
        m_spVisObj->SetBoundingBox(box);
    }
    m_vPosition = position;
}

void QelMeshBufferObject_cl::SetOrientation(float angle0, float angle1, float angle2)
{
    // Only the matrix changes. The visibility box is not turned with it, so the box given to
    // SetVisibilityBoundingBox has to cover the mesh in its new orientation.
    Quelta::Math.EulerToMatrix(angle0, angle1, angle2, m_mOrientation);
}

void QelMeshBufferObject_cl::SetVisibilityBoundingBox(const QelBoundingBox_cl* box)
{
    // Null switches the tests off but keeps the visibility object and its box. SetPosition goes on
    // moving that box, and a later call with a box reuses the object.
    if (!box)
    {
        if (m_spVisObj)
            m_spVisObj->SetActivate(0, 5, 0);
        return;
    }
    if (!m_spVisObj)
    {
        m_spVisObj = K_NEW QelVisibilityObjectAABox_cl(kVisibilityTestFlags);
        if (!m_spVisObj)
        {
            Quelta::Error.FatalError("malloc failed (variable: %s)", "m_spVisObj");
            return;
        }
    }
    // Hardware occlusion tests every 5 frames while visible, every frame while hidden.
    m_spVisObj->SetActivate(1, 5, 0);
    // The caller's box is relative to the object; the current position makes it a world box. A
    // minimum of (-1, -1, -1) at position (100, 0, 0) is stored as (99, -1, -1).
    QelBoundingBox_cl placed = *box;
    placed.m_vMin += m_vPosition;
    placed.m_vMax += m_vPosition;
    m_spVisObj->SetBoundingBox(placed);
    m_bHasVisibilityBox = 1;
}

QelVisibilityObject_cl* QelMeshBufferObject_cl::GetVisibilityObject() const
{
    return m_spVisObj.Get();
}

QelCompiledEffect_cl* QelMeshBufferObject_cl::SetEffect(const char* effectName, const char* params,
                                                        const char* further)
{
    QelCompiledEffect_cl* effect = Quelta::Shaders.CreateEffect(effectName, params, 1, further);
    m_Effect.SetEffect(effect);
    return effect;
}

void QelMeshBufferObject_cl::OnRender(int renderFlags, int firstPrimitive, int primitiveCount, Shader_t* pass)
{
    (void)renderFlags;
    QelMeshBuffer_cl* buffer = GetCurrentMeshBuffer();
    VASSERT_TEXT(buffer, "GetCurrentMeshBuffer()");
    if (!buffer)
        return;
    // The range must lie within the primitives the buffer reports. With 100 of them, first 90 and
    // count 10 are drawn, while count 11 ends at 101 and is refused. A count of 0 passes the
    // assertions and draws nothing. The deciding sum is taken in 64 bits, so two large values
    // cannot wrap round to a small one.
    const int calc = buffer->GetCalcPrimitiveCount();
    VASSERT_TEXT(firstPrimitive >= 0 && firstPrimitive < calc,
                 "iFirstPrim>=0 && iFirstPrim<GetCurrentMeshBuffer()->GetCalcPrimitiveCount()");
    VASSERT_TEXT(primitiveCount >= 0 && primitiveCount + firstPrimitive <= calc,
                 "iPrimCount>=0 && iPrimCount+iFirstPrim<=GetCurrentMeshBuffer()->GetCalcPrimitiveCount()");
    // A range past the buffer would have OpenGL read past its data: it draws nothing.
    if (firstPrimitive < 0 || primitiveCount <= 0 || int64_t(firstPrimitive) + primitiveCount > calc)
        return;
    RenderMeshBufferObjectCore(this, firstPrimitive, primitiveCount, pass);
}

void QelMeshBufferObject_cl::SetEnableSubOrderSorting(int on)
{
    // Exactly 1 switches sorting on; other values, 2 included, switch it off. The setting is
    // global, not one per object.
    g_MeshBufferDraw.bSubOrderSorting = on == 1;
}

int QelMeshBufferObject_cl::GetEnableSubOrderSorting()
{
    return g_MeshBufferDraw.bSubOrderSorting ? 1 : 0;
}

void QelMeshBufferObject_cl::DumpRenderStates(const char* fileName)
{
    // The text is a heap buffer that this method has to free, whether or not the output file could
    // be opened.
    char* text = DumpGLState();
    if (!text)
        return;
    if (FILE* file = std::fopen(fileName ? fileName : "QueltaStateDump.txt", "wb"))
    {
        std::fwrite(text, 1, std::strlen(text), file);
        std::fclose(file);
    }
    KestoDealloc_dbg(text);
}
