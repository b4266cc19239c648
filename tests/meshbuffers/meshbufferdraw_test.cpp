// Mesh-buffer objects drawn on the offscreen context: what their collections draw read back as
// pixels (placement, projection, render ranges, masks), the order and flags of OnRender, the pass
// callback's answers, and the OpenGL calls of the set-up the drawing core shares between objects.
#include "../effectpasses/effectpasses.hpp"
#include "tempdir.hpp"

#include <pipeline/qelcorelooppasses.hpp>
#include <pipeline/qelcorevertexbuffer.hpp>
#include <renderer/qelcorefastgeom.hpp>
#include <services/qelcoreframestate.hpp>
#include <services/qelcoreresourcesystem.hpp>

#include <engine/Quelta.hpp>

#include <kesto/vshaderstruct.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{
using Buffer = QelMeshBuffer_cl;
using fxtest::ReadPixel;
using qtest::Rgb;

constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0};

// Position and colour: a 16-byte vertex without texture coordinates.
struct ColouredVertex
{
    float x, y, z;
    uint8_t rgba[4];
};

QelMBVertexDescriptor_t ColouredDescriptor()
{
    QelMBVertexDescriptor_t d;
    d.m_iStride = sizeof(ColouredVertex);
    d.m_iPosOfs = 0;
    d.m_iColorOfs = 12;
    return d;
}

// A triangle list of squares of side `size` centred at (x, y) in object space (z 0), two triangles
// each, in one colour; both faces drawn.
QelMeshBufferPtr Squares(const std::vector<std::pair<float, float>>& centres, float size, Rgb colour,
                         int fastGeometry = 0)
{
    const int n = int(centres.size()) * 6;
    QelMeshBufferPtr buffer =
        K_NEW Buffer(ColouredDescriptor(), n, Buffer::MB_PRIMTYPE_TRILIST, 0, -1, fastGeometry, 0);
    buffer->SetCullMode(0);
    auto* v = static_cast<ColouredVertex*>(buffer->LockVertices(0));
    const float h = size * 0.5f;
    int i = 0;
    for (const auto& [cx, cy] : centres)
    {
        const float corners[6][2] = {{-h, -h}, {h, -h}, {h, h}, {-h, -h}, {h, h}, {-h, h}};
        for (const auto& c : corners)
            v[i++] = {
                cx + c[0], cy + c[1], 0.0f, {uint8_t(colour.r), uint8_t(colour.g), uint8_t(colour.b), 255}};
    }
    buffer->UnLockVertices();
    return buffer;
}

// Records every OnRender it receives, and draws unless told not to.
struct RenderCall
{
    const QelMeshBufferObject_cl* object;
    int flags, first, count;
};
std::vector<RenderCall> g_Calls;

class RecordingObject : public QelMeshBufferObject_cl
{
public:
    explicit RecordingObject(QelMeshBuffer_cl* buffer, bool draw = true)
        : QelMeshBufferObject_cl(buffer), m_bDraw(draw)
    {
    }
    void OnRender(int flags, int first, int count, Shader_t* pass) override
    {
        g_Calls.push_back({this, flags, first, count});
        if (m_bDraw)
            QelMeshBufferObject_cl::OnRender(flags, first, count, pass);
    }

private:
    bool m_bDraw;
};

class MeshBufferDrawTest : public fxtest::EffectPassTest
{
protected:
    void SetUp() override
    {
        fxtest::EffectPassTest::SetUp();
        g_Calls.clear();
        g_iMeshBufferOrderSummary = 0;
        QelMeshBufferObject_cl::SetEnableSubOrderSorting(0);
        m_iSavedRenderToTexture = g_iRenderToTextureMode;
    }
    void TearDown() override
    {
        g_iRenderToTextureMode = m_iSavedRenderToTexture;
        QelMeshBufferObject_cl::SetEnableSubOrderSorting(0);
        g_MeshBufferManager.PurgeUnusedResources();
        fxtest::EffectPassTest::TearDown();
    }
    // Draws the objects, in this order, with the mask and pass.
    static void Draw(std::initializer_list<QelMeshBufferObject_cl*> objects, uint32_t mask = 0xFFFFFFFFu,
                     Shader_t* pass = nullptr)
    {
        QelMeshBufferObjectCollection_cl collection;
        for (QelMeshBufferObject_cl* object : objects)
            collection.AppendEntry(object);
        RenderMeshBufferObjectCollection(collection, mask, pass);
    }
    // The pixel of a point at depth 100 in front of the camera, x to the right and y down.
    static Rgb PixelAt(float x, float y) { return ReadPixel(int(32.0f + 2.56f * x), int(24.0f + 2.56f * y)); }

    uint8_t m_iSavedRenderToTexture = 0;
};

// A pass that draws with the buffer's colours and counts its per-primitive callback.
int g_iCallbackCalls = 0;
std::vector<int> g_CallbackAnswers;
int AnswerFromList(int kind, int number, Shader_t*)
{
    EXPECT_EQ(kind, 4) << "mesh-buffer objects";
    (void)number;
    const size_t call = size_t(g_iCallbackCalls++);
    return call < g_CallbackAnswers.size() ? g_CallbackAnswers[call] : 0;
}

Shader_t PlainPass()
{
    Shader_t pass;
    pass.m_iRenderContextMask = 0xFFFFFFFFu;
    pass.m_bDepthWrite = 1;
    pass.m_cDepthCompare = 4;
    return pass;
}
} // namespace

TEST_F(MeshBufferDrawTest, ObjectsDrawTheirBufferWherePlacedAndClipSpaceBuffersOverTheView)
{
    QelMeshBufferPtr red = Squares({{0, 0}}, 4, kRed);
    QelMeshBufferObject_cl centre(red), turned(red);
    centre.SetPosition(QelVector_cl(0, 0, 100));
    // Turned a quarter about z and placed to the right: the square's offset (4, 0) in object space
    // becomes (0, 4).
    QelMeshBufferPtr offset = Squares({{4, 0}}, 2, kGreen);
    turned.SetMeshBuffer(offset);
    turned.SetPosition(QelVector_cl(-8, 0, 100));
    turned.SetOrientation(90, 0, 0);
    // Positions in clip space: the left half of the view, drawn first; the projected objects after
    // it load the projection again.
    QelMeshBufferPtr clip = Squares({{-0.5f, 0}}, 1, Rgb{0, 0, 255});
    clip->SetUseProjection(0);
    clip->SetDepthWrite(false);
    QelMeshBufferObject_cl screen(clip);
    Clear();
    Draw({&screen, &centre, &turned});
    EXPECT_EQ(PixelAt(0, 0), kRed);
    EXPECT_EQ(PixelAt(2.5f, 0), Background()) << "the square is 4 units wide";
    EXPECT_EQ(PixelAt(-8, 4), kGreen);
    EXPECT_EQ(PixelAt(-4, 0), (Rgb{0, 0, 255})) << "clip-space quad over the left half, behind nothing";
    EXPECT_EQ(ReadPixel(8, 20), (Rgb{0, 0, 255}));
    EXPECT_EQ(ReadPixel(40, 20), Background());
    EXPECT_EQ(ReadPixel(8, 4), Background()) << "the quad is half the view high";
    EndFrame();
}

TEST_F(MeshBufferDrawTest, RenderRangesAndMasksChooseWhatIsDrawn)
{
    // Ten squares in a row, one primitive pair each: as a list of 20 triangles, range (4, -1) draws
    // squares 2 to 9.
    std::vector<std::pair<float, float>> row;
    for (int i = 0; i < 10; ++i)
        row.push_back({float(i) * 2.0f - 9.0f, 0.0f});
    QelMeshBufferPtr squares = Squares(row, 1.5f, kRed);
    RecordingObject object(squares);
    object.SetPosition(QelVector_cl(0, 0, 100));
    object.SetRenderRange(4, -1);
    Clear();
    Draw({&object});
    ASSERT_EQ(g_Calls.size(), 1u);
    EXPECT_EQ(g_Calls[0].first, 4);
    EXPECT_EQ(g_Calls[0].count, 16);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(PixelAt(float(i) * 2.0f - 9.0f, 0) == kRed, i >= 2) << "square " << i;
    // Range (20, -1) on the 20 triangles: OnRender is not called.
    object.SetRenderRange(20, -1);
    g_Calls.clear();
    Draw({&object});
    EXPECT_TRUE(g_Calls.empty());

    // The order mask, the visible bitmask against the context's mask, and the render-to-texture bit.
    object.SetRenderRange(0, -1);
    RecordingObject other(squares, false), hidden(squares, false), intoTexture(squares, false);
    other.SetOrder(0x8, 0);
    hidden.SetVisibleBitmask(0);
    intoTexture.SetOrder(QEL_MBO_ORDER_LAST | QEL_MBO_ORDER_RENDERTOTEXTURE, 0);
    g_Calls.clear();
    Draw({&object, &other, &hidden, &intoTexture}, QEL_MBO_ORDER_LAST);
    ASSERT_EQ(g_Calls.size(), 2u);
    EXPECT_EQ(g_Calls[0].object, &object);
    EXPECT_EQ(g_Calls[1].object, &intoTexture);
    g_iRenderToTextureMode = 1;
    g_Calls.clear();
    Draw({&object, &other, &intoTexture}, 0xFFFFFFFFu);
    ASSERT_EQ(g_Calls.size(), 1u);
    EXPECT_EQ(g_Calls[0].object, &intoTexture);
    g_iRenderToTextureMode = 0;
    EndFrame();
}

TEST_F(MeshBufferDrawTest, NothingToDrawChangesNoOpenGLState)
{
    QelMeshBufferPtr squares = Squares({{0, 0}}, 1, kRed);
    RecordingObject object(squares);
    object.SetOrder(0x8, 0);
    gltest::CountingGL counting;
    Draw({}, 0xFFFFFFFFu);
    Draw({&object}, 0x2); // no object has the bit
    EXPECT_EQ(counting.Total(), 0) << counting.Dump();
    // While rendering into a texture, a collection without any 0x2000000 object does nothing either.
    g_iRenderToTextureMode = 2;
    Draw({&object}, 0x8);
    EXPECT_EQ(counting.Total(), 0) << counting.Dump();
    g_iRenderToTextureMode = 0;
    // An object whose visible bitmask misses the context's mask is gathered out: only the set-up
    // around an empty list would be left, and it does not run.
    object.SetVisibleBitmask(0);
    Draw({&object}, 0x8);
    EXPECT_EQ(counting.Total(), 0) << counting.Dump();
    EXPECT_TRUE(g_Calls.empty());
}

TEST_F(MeshBufferDrawTest, SubOrderSortingPutsHigherSubOrdersAndOneBufferTogether)
{
    QelMeshBufferPtr x = Squares({{0, 0}}, 1, kRed), y = Squares({{0, 0}}, 1, kGreen);
    RecordingObject a(x, false), b(y, false), c(x, false);
    a.SetOrder(QEL_MBO_ORDER_LAST, 5);
    b.SetOrder(QEL_MBO_ORDER_LAST, 1);
    c.SetOrder(QEL_MBO_ORDER_LAST, 5);
    Draw({&a, &b, &c});
    ASSERT_EQ(g_Calls.size(), 3u);
    EXPECT_EQ(g_Calls[0].object, &a) << "sorting off: collection order";
    EXPECT_EQ(g_Calls[1].object, &b);
    EXPECT_EQ(g_Calls[2].flags, 0) << "c follows b, another buffer";

    QelMeshBufferObject_cl::SetEnableSubOrderSorting(2);
    EXPECT_EQ(QelMeshBufferObject_cl::GetEnableSubOrderSorting(), 0) << "on only for 1";
    QelMeshBufferObject_cl::SetEnableSubOrderSorting(1);
    g_Calls.clear();
    Shader_t pass = PlainPass();
    Draw({&a, &b, &c}, QEL_MBO_ORDER_LAST, &pass);
    ASSERT_EQ(g_Calls.size(), 3u);
    EXPECT_NE(g_Calls[0].object, &b);
    EXPECT_NE(g_Calls[1].object, &b) << "5, 5, 1";
    EXPECT_EQ(g_Calls[2].object, &b);
    EXPECT_EQ(g_Calls[0].flags, QEL_MBO_RENDERFLAG_WITHSHADER);
    EXPECT_EQ(g_Calls[1].flags, QEL_MBO_RENDERFLAG_WITHSHADER | QEL_MBO_RENDERFLAG_SAMEBUFFER)
        << "the second of the two objects of x";
    EXPECT_EQ(g_Calls[2].flags, QEL_MBO_RENDERFLAG_WITHSHADER);
}

TEST_F(MeshBufferDrawTest, APassCallbackSkipsOrRepeatsTheDrawing)
{
    QelMeshBufferPtr squares = Squares({{0, 0}, {4, 0}}, 2, kRed);
    QelMeshBufferObject_cl object(squares);
    object.SetPosition(QelVector_cl(0, 0, 100));
    Shader_t pass = PlainPass();
    pass.m_pPerPrimitive = AnswerFromList;
    struct Case
    {
        std::vector<int> answers;
        int calls, triangles;
        bool drawn;
    };
    const Case cases[] = {{{4}, 1, 0, false}, {{8, 8, 0}, 3, 12, true}, {{0}, 1, 4, true}};
    for (const Case& c : cases)
    {
        g_CallbackAnswers = c.answers;
        g_iCallbackCalls = 0;
        Clear();
        const int before = g_FrameState.m_iFrameTriangleCount;
        Draw({&object}, 0xFFFFFFFFu, &pass);
        EXPECT_EQ(g_iCallbackCalls, c.calls);
        EXPECT_EQ(g_FrameState.m_iFrameTriangleCount - before, c.triangles);
        EXPECT_EQ(PixelAt(0, 0) == kRed, c.drawn);
        EndFrame();
    }
}

// The drawing core sets up a buffer's arrays once while the buffer stays the same, and applies a
// render state once while its key stays the same: counted at OpenGL, with the state cache made
// invalid before every object so that a repeated application could not hide in it.
TEST_F(MeshBufferDrawTest, SharedSetUpReachesOpenGLOncePerBufferAndRenderState)
{
    struct Invalidating : public QelMeshBufferObject_cl
    {
        using QelMeshBufferObject_cl::QelMeshBufferObject_cl;
        void OnRender(int flags, int first, int count, Shader_t* pass) override
        {
            InvalidateGLStateCache();
            QelMeshBufferObject_cl::OnRender(flags, first, count, pass);
        }
    };
    QelMeshBufferPtr x = Squares({{0, 0}}, 1, kRed), y = Squares({{3, 0}}, 1, kGreen);
    Invalidating a(x), b(x), c(y);
    for (Invalidating* o : {&a, &b, &c})
        o->SetPosition(QelVector_cl(0, 0, 100));
    {
        gltest::CountingGL counting;
        Draw({&a, &b, &c});
        EXPECT_EQ(counting.Count("VertexPointer"), 2) << "x once, y once: " << counting.Dump();
        EXPECT_EQ(counting.Count("ColorPointer"), 2);
        EXPECT_EQ(counting.Count("DepthMask"), 1) << "one key for all three";
        EXPECT_EQ(counting.Count("DrawArrays"), 3);
    }
    // With one given pass: the pass state once; each buffer its own arrays.
    Shader_t pass = PlainPass();
    {
        gltest::CountingGL counting;
        Draw({&a, &b, &c}, 0xFFFFFFFFu, &pass);
        EXPECT_EQ(counting.Count("VertexPointer"), 2) << counting.Dump();
        EXPECT_EQ(counting.Count("ColorPointer"), 2);
        EXPECT_EQ(counting.Count("DepthMask"), 2) << "the pass applied once, its state reset at the end";
        EXPECT_EQ(counting.Count("DrawArrays"), 3);
    }
    // A different key between them: applied again.
    y->SetTransparencyType(3);
    gltest::CountingGL counting;
    Draw({&a, &c, &b});
    EXPECT_EQ(counting.Count("VertexPointer"), 3) << counting.Dump();
    EXPECT_EQ(counting.Count("DepthMask"), 3);
}

TEST_F(MeshBufferDrawTest, FastGeometryAndIndexedBuffersDrawTheSamePixels)
{
    if (!IsFastGeometryMemoryActive())
        GTEST_SKIP() << "no vertex buffer objects";
    QelMeshBufferPtr fast = Squares({{-4, 0}}, 2, kRed, 1);
    ASSERT_TRUE(fast->HasFastGeometryVertices());
    // An indexed strip over four vertices of a square.
    QelMeshBufferPtr strip =
        K_NEW Buffer(ColouredDescriptor(), 4, Buffer::MB_PRIMTYPE_INDEXED_TRISTRIP, 4, -1, 1, 0);
    strip->SetCullMode(0);
    auto* v = static_cast<ColouredVertex*>(strip->LockVertices(0));
    const float corners[4][2] = {{3, -1}, {5, -1}, {3, 1}, {5, 1}};
    for (int i = 0; i < 4; ++i)
        v[i] = {corners[i][0], corners[i][1], 0, {0, 255, 0, 255}};
    strip->UnLockVertices();
    unsigned short* indices = strip->LockIndices(0);
    for (unsigned short i = 0; i < 4; ++i)
        indices[i] = i;
    strip->UnLockIndices();
    QelMeshBufferObject_cl left(fast), right(strip);
    left.SetPosition(QelVector_cl(0, 0, 100));
    right.SetPosition(QelVector_cl(0, 0, 100));
    Clear();
    Draw({&left, &right});
    EXPECT_EQ(PixelAt(-4, 0), kRed);
    EXPECT_EQ(PixelAt(4, 0), kGreen);
    EXPECT_EQ(fast->GetFastGeometryBlock()->iLastUse, g_FrameState.m_iFrameCounter) << "stamped at use";
    EndFrame();
}

TEST_F(MeshBufferDrawTest, TheStateDumpGoesToItsFile)
{
    const std::string name = "mbstates.txt";
    std::remove(name.c_str());
    QelMeshBufferObject_cl::DumpRenderStates(name.c_str());
    const std::string text = qtest::ReadNativeFile(name);
    EXPECT_NE(text.find("Depth Test: Enabled=1"), std::string::npos) << text;
    std::remove(name.c_str());
    QelMeshBufferObject_cl::DumpRenderStates("no/such/folder/states.txt");
}

// In a real frame: the render loop helper lists the visible objects (every object's order joins the
// summary), and the default loop's last pass draws them where the main camera sees them.
class MeshBufferFrameTest : public qtest::StartedEngineTest<>
{
};

TEST_F(MeshBufferFrameTest, TheDefaultRenderLoopDrawsListedObjects)
{
    // The main camera sits at the origin and looks along +x with z up; a square in the y-z plane
    // 100 units ahead, both faces drawn.
    QelMeshBufferPtr square = K_NEW Buffer(ColouredDescriptor(), 6, Buffer::MB_PRIMTYPE_TRILIST, 0, -1, 1, 0);
    square->SetCullMode(0);
    auto* v = static_cast<ColouredVertex*>(square->LockVertices(0));
    const float corners[6][2] = {{-10, -10}, {10, -10}, {10, 10}, {-10, -10}, {10, 10}, {-10, 10}};
    for (int i = 0; i < 6; ++i)
        v[i] = {0, corners[i][0], corners[i][1], {255, 0, 255, 255}};
    square->UnLockVertices();
    RefCountedPtr<QelMeshBufferObject_cl> shown = K_NEW QelMeshBufferObject_cl(square);
    RefCountedPtr<QelMeshBufferObject_cl> invisible = K_NEW QelMeshBufferObject_cl(square);
    shown->SetPosition(QelVector_cl(100, 0, 0));
    invisible->SetOrder(0x40000000, 0);
    invisible->SetVisible(false);
    Quelta::Camera.Set(QelMatrix3x3_cl(1, 0, 0, 0, 1, 0, 0, 0, 1), QelVector_cl(0, 0, 0));
    ASSERT_TRUE(m_spApp->Run());
    const QelMeshBufferObjectCollection_cl& listed = Quelta::RenderLoopHelper.GetVisibleMeshBufferObjects();
    ASSERT_EQ(listed.GetNumEntries(), 1u);
    EXPECT_EQ(listed.GetDataPtr()[0], shown.Get());
    EXPECT_EQ(g_iMeshBufferOrderSummary, QEL_MBO_ORDER_LAST | 0x40000000u) << "the invisible one's bits too";
    uint8_t rgb[3] = {};
    Quelta::Game.WriteScreenToBuffer(qtest::kScreenWidth / 2, qtest::kScreenHeight / 2, 1, 1, rgb, 1);
    EXPECT_EQ((Rgb{rgb[0], rgb[1], rgb[2]}), (Rgb{255, 0, 255}));
    shown = nullptr;
    invisible = nullptr;
}
