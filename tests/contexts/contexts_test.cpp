// Render contexts, their table, context cameras and the camera facade on the engine's offscreen
// 640 x 480 context: the applied view against the hand-computed and the driver's projection, pixels
// of debug lines against the context's projection, contexts in their own viewports, a second OpenGL
// context switched by the frame set-up, the records and walkers, and the cameras.
#include "startedengine.hpp"

#include <pipeline/qelcorescenestep.hpp>
#include <renderer/qelcorecamera.hpp>
#include <renderer/qelcoredebugdraw.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcorerenderhelpers.hpp>
#include <renderer/qelcoreview.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorevisibility.hpp>

#include <engine/Quelta.hpp>

#include <kesto/kgl.hpp>

#include <GL/gl.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

namespace
{

// The expected numbers in the tests are worked out from this size. Half of 640 over tan 45 gives
// 320 pixels per unit at unit depth, and half of 480 gives the middle row 240. Another size means
// working them out again.
constexpr int kWidth = 640;
constexpr int kHeight = 480;

// Reads the matrix from the OpenGL context current at the call. The 16 floats come column by
// column, so elements 10 and 14 hold the two depth terms that the projection tests look at.
std::vector<float> GetMatrix(GLenum name)
{
    std::vector<float> m(16);
    glGetFloatv(name, m.data());
    return m;
}

// A camera at eye looking along direction with up as its up axis.
QelMatrix3x3_cl Rotation(const QelVector_cl& direction, const QelVector_cl& up)
{
    // For direction (1, 0, 0) and up (0, 0, 1) the cross product gives left = (0, 1, 0). Direction
    // and up must be unit vectors at right angles, or left is not of unit length and the matrix is
    // no rotation.
    const QelVector_cl left = up.Cross(direction);
    return QelMatrix3x3_cl(direction.x, left.x, up.x, direction.y, left.y, up.y, direction.z, left.z, up.z);
}

// The eye has three different non-zero coordinates, so a swapped axis or a forgotten translation
// changes the results.
const QelVector_cl kEye(100.0f, -40.0f, 25.0f);
// The square roots make this a unit vector at 45 degrees between x and y. A point at kEye +
// kDirection * 100 therefore has a depth of 100, up to rounding, and left comes out as (-0.707,
// 0.707, 0).
const QelVector_cl kDirection(std::sqrt(0.5f), std::sqrt(0.5f), 0.0f);
const QelVector_cl kUp(0.0f, 0.0f, 1.0f);

// Gives each test an engine with a 640 x 480 main context whose camera stands at kEye. Tests that
// change the main context or global state either put it back or leave it to the engine's stop in
// TearDown.
class ContextTest : public qtest::StartedEngineTest<>
{
protected:
    void BeforeStart(QelAppConfig_cl& config) override
    {
        config.m_videoConfig = VVideoConfig(kWidth, kHeight);
    }
    // The base class goes first, because the main context and its camera are there only once the
    // engine has started. If the main context is null, the fatal assertion ends SetUp and
    // googletest skips the test body.
    void SetUp() override
    {
        qtest::StartedEngineTest<>::SetUp();
        m_pMain = QelRenderContext_cl::GetMainRenderContext();
        ASSERT_NE(m_pMain, nullptr);
        Quelta::Camera.Set(Rotation(kDirection, kUp), kEye);
    }
    // The checks run before the base class tears down, while there is still an OpenGL context for
    // glGetError to ask. An OpenGL error or a fatal message left by a test fails it here even if
    // its own expectations held.
    void TearDown() override
    {
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        EXPECT_EQ(m_Capture.Count(qtest::kFatal), 0) << m_Capture.Dump();
        qtest::StartedEngineTest<>::TearDown();
    }
    // Counts messages, not occurrences: a message that contains the text twice adds one. The match
    // is by substring, so a prefix or suffix around the text does not matter.
    int Count(const std::string& text) const
    {
        int count = 0;
        for (const qtest::CapturedMessage& message : m_Capture.Messages())
            if (message.text.find(text) != std::string::npos)
                ++count;
        return count;
    }
    // A context drawing into the window through the main context's handles.
    RefCountedPtr<QelRenderContext_cl> MakeWindowContext(int x, int y, int w, int h)
    {
        // The context shares the main camera, so whatever it draws is seen from kEye. A vertical
        // angle of 0 asks for it to be derived from the horizontal one and the shape of the view.
        RefCountedPtr<QelRenderContext_cl> context = K_NEW QelRenderContext_cl(
            Quelta::Camera.GetMainCamera(), 90.0f, 0.0f, w, h, 5.0f, 32000.0f, QEL_RENDERFLAG_DEBUGLINES);
        // A null target stands for the window. EXPECT is needed here because googletest's ASSERT
        // macros return without a value and do not compile in a function that returns one.
        EXPECT_TRUE(context->SetRenderTarget(nullptr));
        context->SetViewport(x, y, w, h);
        return context;
    }
    // The pointer comes in by reference so that the caller's own reference is dropped too.
    // ReleaseContext has to run first, while that reference still keeps the object alive.
    void Release(RefCountedPtr<QelRenderContext_cl>& context)
    {
        context->ReleaseContext();
        context = nullptr;
    }

    // A plain pointer that holds no reference. A test that releases the main context must keep a
    // counted pointer of its own until it has given the context back.
    QelRenderContext_cl* m_pMain = nullptr;
};

// The lit columns of one row and the lit rows of one column (from the top), of a frame read back.
struct Frame
{
    // Three bytes a pixel without padding, 921600 in all, with the bottom row first as OpenGL
    // delivers it.
    std::vector<unsigned char> rgb = std::vector<unsigned char>(size_t(kWidth) * kHeight * 3);
    void Read()
    {
        // With an alignment of 1 the rows follow each other without padding, which the index in
        // Lit relies on. A row of 640 x 3 = 1920 bytes would also fit the default of 4, but other
        // widths might not.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kWidth, kHeight, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    }
    // Turns the row counted from the top into the buffer's row counted from the bottom: (160, 240)
    // is buffer row 239, so its bytes start at (239 x 640 + 160) x 3 = 459360. The coordinates are
    // not checked and must lie inside the frame. All three channels must exceed 128, so a strongly
    // coloured pixel does not count as lit.
    bool Lit(int x, int yFromTop) const
    {
        const size_t i = (size_t(kHeight - 1 - yFromTop) * kWidth + size_t(x)) * 3;
        return rgb[i] > 128 && rgb[i + 1] > 128 && rgb[i + 2] > 128;
    }
    // The columns come in ascending order, and the list is empty if nothing in the row is lit.
    // Callers check for that before they use an element.
    std::vector<int> LitColumns(int yFromTop) const
    {
        std::vector<int> columns;
        for (int x = 0; x < kWidth; ++x)
            if (Lit(x, yFromTop))
                columns.push_back(x);
        return columns;
    }
    // The rows are counted from the top and ascend, so front() is the upper end of a vertical line
    // and back() the lower one.
    std::vector<int> LitRows(int x) const
    {
        std::vector<int> rows;
        for (int y = 0; y < kHeight; ++y)
            if (Lit(x, y))
                rows.push_back(y);
        return rows;
    }
};

const VColorRef kWhite(255, 255, 255, 255);

// The frame shows a cross of lines through the pixel (x, y): the lit pixels of the row and the
// column `offset` pixels beside the centre lie within a pixel of it.
void ExpectCrossAt(float x, float y, int offset)
{
    // The row through the centre would be lit along the whole horizontal line and say nothing
    // about x. A row `offset` pixels lower meets only the vertical line, and a column `offset`
    // pixels to the right only the horizontal one. The lines must therefore reach further than
    // `offset` pixels from the centre on the screen.
    Frame frame;
    frame.Read();
    const std::vector<int> columns = frame.LitColumns(int(std::lround(y)) + offset);
    const std::vector<int> rows = frame.LitRows(int(std::lround(x)) + offset);
    // An empty list would let the loops below pass without checking anything. These assertions
    // leave only this helper; the calling test goes on.
    ASSERT_FALSE(columns.empty());
    ASSERT_FALSE(rows.empty());
    // Column c covers c to c + 1, so its centre is c + 0.5. For x = 320 the tolerance of 1 accepts
    // the columns 319 and 320.
    for (int c : columns)
        EXPECT_NEAR(float(c) + 0.5f, x, 1.0f);
    for (int r : rows)
        EXPECT_NEAR(float(r) + 0.5f, y, 1.0f);
}

// ---------------------------------------------------------------------------------------------
// The applied view and the projection

TEST_F(ContextTest, TheMainViewAt640x480HasItsFinalAnglesPerspectiveAndTheDriversFrustum)
{
    // The context keeps the 0 it was given as the vertical angle, while GetFinalFOV completes it
    // from the view's shape: 2 x atan(240 / 320) = 73.7398 degrees.
    float fovX = 0, fovY = 0;
    m_pMain->GetFOV(fovX, fovY);
    EXPECT_EQ(fovX, 90.0f);
    EXPECT_EQ(fovY, 0.0f);
    Quelta::Renderer.GetFinalFOV(fovX, fovY);
    EXPECT_FLOAT_EQ(fovX, 90.0f);
    EXPECT_NEAR(fovY, 73.7398f, 1e-4f);
    Quelta::Renderer.GetFOV(fovX, fovY);
    EXPECT_EQ(fovY, 0.0f) << "the last angles given, not the completed ones";

    // The pixel perspective in single precision; the same product in double lands just below 320.
    float px = 0, py = 0;
    // The core holds the scale as an integer, so a product a hair below 320 would be cut to 319
    // and shift everything drawn. That is why these are exact comparisons.
    m_pMain->GetPerspectiveScale(px, py);
    EXPECT_EQ(px, 320.0f);
    EXPECT_EQ(py, 320.0f);
    EXPECT_EQ(g_CoreView.iZScaleX, 320);
    EXPECT_EQ(g_CoreView.iZScaleY, 320);
    const float globalY = QelRenderer_cl::AngleXToPerspective(73.7398f);
    // The global perspective is 160 / tan(angle / 2), here 160 / 0.75 = 213.33. On paper 480 / 320
    // times that is 320, but in double it lands just under and is cut to 319, which shows the
    // difference the precision makes.
    EXPECT_EQ(int(480.0 / 320.0 * double(g_CoreView.fGlobalPerspective[1])), 319);
    EXPECT_NEAR(globalY, g_CoreView.fGlobalPerspective[1], 1e-3f);

    // The frame set-up loads the context's projection into OpenGL, so the matrix can be read only
    // after it.
    SetupFrame();
    // By hand: half width x near / px = 320 x 5 / 320, half height x near / py = 240 x 5 / 320.
    const float n = 5.0f, f = 32000.0f, r = 5.0f, t = 3.75f;
    // Written column by column as OpenGL stores it. With these values the terms are 1 and 1.3333
    // for the two scales, about -1.00031 for element 10 and about -10.0016 for element 14.
    const float hand[16] = {
        n / r, 0, 0, 0, 0, n / t, 0, 0, 0, 0, -(f + n) / (f - n), -1, 0, 0, -2 * f * n / (f - n), 0};
    // The loaded matrix must be copied before glLoadIdentity and glFrustum replace it with the
    // driver's own.
    const std::vector<float> loaded = GetMatrix(GL_PROJECTION_MATRIX);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-5, 5, -3.75, 3.75, 5, 32000);
    const std::vector<float> driver = GetMatrix(GL_PROJECTION_MATRIX);
    for (int i = 0; i < 16; ++i)
    {
        // The tolerances differ by origin: the hand-computed and the driver's values may round
        // differently, but what was loaded must be the context's matrix bit for bit.
        EXPECT_NEAR(m_pMain->GetProjectionMatrix()[i], hand[i], 1e-5f) << i;
        EXPECT_NEAR(m_pMain->GetProjectionMatrix()[i], driver[size_t(i)], 1e-6f) << i;
        EXPECT_EQ(loaded[size_t(i)], m_pMain->GetProjectionMatrix()[i]) << i;
    }
    // The frame's constants: 1 / half size, and the depth terms of the render depth and near plane.
    EXPECT_FLOAT_EQ(g_CoreView.fProjection[0], 1.0f / 320.0f);
    EXPECT_FLOAT_EQ(g_CoreView.fProjection[1], 1.0f / 240.0f);
    EXPECT_FLOAT_EQ(g_CoreView.fProjection[2], -(f + n) / (f - n));
    EXPECT_FLOAT_EQ(g_CoreView.fProjection[3], -2 * f * n / (f - n));
    // The matrix mode is OpenGL state that outlasts the test body. Left on the projection, later
    // matrix calls would change the wrong stack.
    glMatrixMode(GL_MODELVIEW);
}

// The driver builds the orthographic matrix and the test reads it back, so the comparison after
// the frame set-up can be exact and no layout is assumed by hand.
TEST_F(ContextTest, AnOrthographicMatrixLoadsUnchangedAsTheContextsOwnProjection)
{
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-320, 320, -240, 240, 1, 1000);
    const std::vector<float> ortho = GetMatrix(GL_PROJECTION_MATRIX);
    // Clears the driver's copy, so a match later can come only from the frame set-up loading the
    // custom matrix.
    glLoadIdentity();
    QelMatrix4x4_cl matrix;
    for (int i = 0; i < 16; ++i)
        matrix[i] = ortho[size_t(i)];
    m_pMain->SetCustomProjectionMatrix(&matrix);
    EXPECT_TRUE(m_pMain->HasCustomProjection());
    SetupFrame();
    EXPECT_EQ(GetMatrix(GL_PROJECTION_MATRIX), ortho);

    // Null removes the custom projection, and the next frame set-up goes back to the field of view
    // and clip planes.
    m_pMain->SetCustomProjectionMatrix(nullptr);
    SetupFrame();
    EXPECT_NE(GetMatrix(GL_PROJECTION_MATRIX), ortho) << "without it the frustum is built again";
    glMatrixMode(GL_MODELVIEW);
}

TEST_F(ContextTest, ViewChangesOfAContextThatIsNotCurrentWaitForItsActivation)
{
    RefCountedPtr<QelRenderContext_cl> other = MakeWindowContext(0, 0, 320, 240);
    // These setters change only the context's own values. The core globals describe the current
    // context, still the main one, so the checks below find its scale of 320, its planes at 5 and
    // 32000 and its screen width.
    other->SetFOV(60.0f, 0.0f);
    other->SetClipPlanes(10.0f, 5000.0f);
    other->SetRenderFlags(QEL_RENDERFLAG_REVERSECULLING);
    EXPECT_EQ(g_CoreView.iZScaleX, 320);
    EXPECT_EQ(g_CoreView.fNearClip, 5.0f);
    EXPECT_EQ(g_CoreView.iRenderDepth, 32000);
    EXPECT_EQ(g_CoreView.bReverseCull, 0);
    EXPECT_EQ(g_ScreenSize.iWidth, kWidth);

    other->Activate();
    EXPECT_EQ(QelRenderContext_cl::GetCurrentContext(), other.Get());
    // The screen size in the core is that of the current context's viewport, not of the window.
    EXPECT_EQ(g_ScreenSize.iWidth, 320);
    EXPECT_EQ(g_ScreenSize.iHeight, 240);
    EXPECT_EQ(g_CoreView.fNearClip, 10.0f);
    EXPECT_EQ(g_CoreView.iRenderDepth, 5000);
    EXPECT_EQ(g_CoreView.bReverseCull, 1);
    // 60 degrees over 320 pixels: 160 / tan 30 x 320 / 320.
    EXPECT_EQ(g_CoreView.iZScaleX, int(160.0f / std::tan(30.0f * 3.1415927f / 180.0f)));

    // Re-activating the current context still applies its view.
    g_CoreView.iZScaleX = 1;
    other->Activate();
    EXPECT_EQ(g_CoreView.iZScaleX, int(160.0f / std::tan(30.0f * 3.1415927f / 180.0f)));
    // The setters of the current context apply at once.
    other->SetRenderFlags(0);
    EXPECT_EQ(g_CoreView.bReverseCull, 0);

    int w = 0, h = 0;
    // GetSize tells the size of the target, so the 320 x 240 viewport plays no part in it.
    other->GetSize(w, h);
    EXPECT_EQ(w, kWidth) << "a window context reports the main context's size";
    EXPECT_EQ(h, kHeight);

    // A released context must not stay current, so the main one takes over, and its view comes
    // with it: the screen width is 640 again.
    Release(other);
    EXPECT_EQ(QelRenderContext_cl::GetCurrentContext(), m_pMain) << "releasing the current context";
    EXPECT_EQ(g_ScreenSize.iWidth, kWidth);
}

TEST_F(ContextTest, FarPlanesBeyondTheIntegerRangeSaturateAndClampWithAWarning)
{
    // 1e12 does not fit a 32-bit integer, so it has to be limited before the conversion. Both the
    // core's render depth and the configuration receive the limited value, and the warning appears
    // once.
    m_pMain->SetClipPlanes(5.0f, 1.0e12f);
    EXPECT_EQ(g_CoreView.iRenderDepth, 160000000);
    EXPECT_EQ(Quelta::Config.renderDepth, 160000000);
    EXPECT_EQ(Count("Tried to set RenderDepth beyond limit! Clamped to 160000000 units!"), 1);
    // An ordinary far plane afterwards is taken as it is; the limit leaves nothing behind.
    m_pMain->SetClipPlanes(5.0f, 32000.0f);
    EXPECT_EQ(g_CoreView.iRenderDepth, 32000);
}

TEST_F(ContextTest, ClipPlanesThatLeaveNoDepthRangeGetAFarPlaneBeyondTheNearOne)
{
    // The far plane reaches the core as an integer render depth: 5.5 would be 5, 0.9 would be 0.
    struct Case
    {
        float nearClip, farClip, widenedFar;
    };
    // A far plane that does not lie beyond the near one as an integer becomes the next whole
    // number past the near plane: near 5 gives 6 and near 0.5 gives 1. In the last case 3 already
    // lies beyond 2.5 and stays.
    const Case cases[] = {{5.0f, 5.5f, 6.0f}, {0.5f, 0.9f, 1.0f}, {5.0f, 5.0f, 6.0f}, {2.5f, 3.0f, 3.0f}};
    for (const Case& c : cases)
    {
        m_pMain->SetClipPlanes(c.nearClip, c.farClip);
        float nearClip = 0, farClip = 0;
        m_pMain->GetClipPlanes(nearClip, farClip);
        EXPECT_EQ(nearClip, c.nearClip);
        EXPECT_EQ(farClip, c.widenedFar) << c.nearClip << " to " << c.farClip;
        // Strictly greater, because equal values would make f - n zero in the depth terms.
        EXPECT_GT(float(g_CoreView.iRenderDepth), g_CoreView.fNearClip) << c.nearClip << " to " << c.farClip;
        SetupFrame();
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << c.nearClip << " to " << c.farClip;
        // A division by f - n = 0 would show as an infinity or a NaN in the loaded matrix, which
        // glGetError need not report.
        const std::vector<float> projection = GetMatrix(GL_PROJECTION_MATRIX);
        for (float value : projection)
            EXPECT_TRUE(std::isfinite(value)) << c.nearClip << " to " << c.farClip;
        // The depth terms of the frustum: -(f + n) / (f - n) and -2 f n / (f - n).
        const float n = c.nearClip, f = c.widenedFar;
        EXPECT_NEAR(projection[10], -(f + n) / (f - n), 1e-4f) << c.nearClip << " to " << c.farClip;
        EXPECT_NEAR(projection[14], -2.0f * f * n / (f - n), 1e-4f) << c.nearClip << " to " << c.farClip;
    }
    glMatrixMode(GL_MODELVIEW);

    // No far plane fits behind a near plane at the render-depth limit, none in front of one at 0.
    m_pMain->SetClipPlanes(5.0f, 32000.0f);
    m_pMain->SetClipPlanes(2.0e8f, 3.0e8f);
    EXPECT_EQ(Count("Near clip distance 2e+08 is beyond the render depth limit; the clip planes stay 5 to "
                    "32000"),
              1);
    // With a near plane at 0 the term -2 f n / (f - n) would be 0 and all depths would fall
    // together. The call raises an assert, which the counter below records as expected.
    m_pMain->SetClipPlanes(0.0f, 100.0f);
    EXPECT_TRUE(m_Capture.Contains(qtest::kAssert, "fNearClipDist <= fFarClipDist && fNearClipDist > 0"));
    ++m_iExpectedAsserts;
    float nearClip = 0, farClip = 0;
    m_pMain->GetClipPlanes(nearClip, farClip);
    EXPECT_EQ(nearClip, 5.0f);
    EXPECT_EQ(farClip, 32000.0f);
    EXPECT_EQ(g_CoreView.iRenderDepth, 32000);
}

TEST_F(ContextTest, ProjectToScreenAndProject2DUseTheFinalAngleForAStoredZero)
{
    // Values that no successful projection in this test gives, so outputs that were never written
    // cannot pass as results.
    float x = -1, y = -1;
    // Straight ahead: the middle of the view.
    ASSERT_EQ(Quelta::World.Project2D(kEye + kDirection * 100.0f, x, y), 1);
    EXPECT_FLOAT_EQ(x, 320.0f);
    EXPECT_FLOAT_EQ(y, 240.0f);
    // 10 up at distance 100: 320 pixels per unit at unit depth, y counted down.
    ASSERT_EQ(Quelta::World.Project2D(kEye + kDirection * 100.0f + kUp * 10.0f, x, y), 1);
    EXPECT_NEAR(x, 320.0f, 1e-3f);
    EXPECT_NEAR(y, 240.0f - 32.0f, 1e-2f);
    EXPECT_TRUE(std::isfinite(y));
    // Behind the camera, or less than 0.001 in front.
    EXPECT_EQ(Quelta::World.Project2D(kEye - kDirection * 10.0f, x, y), 0);
    EXPECT_EQ(Quelta::World.Project2D(kEye + kDirection * 0.0005f, x, y), 0);
}

TEST_F(ContextTest, ADebugLineThroughAWorldPointLandsWithinAPixelOfItsProjection)
{
    // The last term is at right angles to kDirection, so the depth stays 200. It lies 12.73 to the
    // left and 17 up, which puts the point near (299.6, 212.8).
    const QelVector_cl point = kEye + kDirection * 200.0f + kUp * 17.0f + QelVector_cl(-9.0f, 9.0f, 0.0f);
    float x = 0, y = 0;
    ASSERT_EQ(m_pMain->ProjectToScreen(point, x, y), 1);
    // A vertical line (along up) and a horizontal one (along left) through the point.
    IVRenderInterface* draw = QelRenderContext_cl::GetRenderInterface();
    const QelVector_cl left = kUp.Cross(kDirection);
    const auto v = [](const QelVector_cl& p) { return VVertex3f(p.x, p.y, p.z); };
    // 30 units at depth 200 are 48 pixels, so each line reaches well past the 20 pixels at which
    // the cross is checked.
    draw->DrawLine(v(point - kUp * 30.0f), v(point + kUp * 30.0f), kWhite, 1.0f);
    draw->DrawLine(v(point - left * 30.0f), v(point + left * 30.0f), kWhite, 1.0f);
    // DrawLine only queues; the pixels appear when the scene is rendered. The frame has to be read
    // back after that.
    RenderSceneCore();
    ExpectCrossAt(x, y, 20);
    // Rendering does not empty the queue. Without the reset the lines would be drawn again in any
    // later scene.
    ResetDebugQueue();
}

TEST_F(ContextTest, TheCoresProjectionMatchesTheContextsAndADebugLineLandsOnIt)
{
    // ProjectToScreenCore takes no context and works from the core's current view. Activating the
    // main context makes sure both projections describe the same one.
    m_pMain->Activate();
    const QelVector_cl left = kUp.Cross(kDirection);
    // The offsets use only up and left, so the three points stay at depth 200. The second one, 17
    // up and 40 to the left, lands at (320 - 64, 240 - 27.2) = (256, 212.8).
    for (const QelVector_cl& offset :
         {QelVector_cl(0, 0, 0), kUp * 17.0f + left * 40.0f, kUp * -60.0f - left * 9.0f})
    {
        const QelVector_cl point = kEye + kDirection * 200.0f + offset;
        float x = 0, y = 0, cx = 0, cy = 0;
        ASSERT_EQ(m_pMain->ProjectToScreen(point, x, y), 1);
        ASSERT_TRUE(ProjectToScreenCore(point, cx, cy));
        EXPECT_NEAR(cx, x, 0.05f);
        EXPECT_NEAR(cy, y, 0.05f);
    }
    float x = 0, y = 0;
    EXPECT_FALSE(ProjectToScreenCore(kEye + kDirection * 0.0005f, x, y)) << "too close in front";
    EXPECT_FALSE(ProjectToScreenCore(kEye - kDirection * 10.0f, x, y)) << "behind";

    // A short cross of debug lines through a point: the lit pixels lie at its projection.
    const QelVector_cl point = kEye + kDirection * 150.0f + kUp * 11.0f - left * 23.0f;
    ASSERT_TRUE(ProjectToScreenCore(point, x, y));
    IVRenderInterface* draw = QelRenderContext_cl::GetRenderInterface();
    const auto v = [](const QelVector_cl& p) { return VVertex3f(p.x, p.y, p.z); };
    draw->DrawLine(v(point - kUp * 20.0f), v(point + kUp * 20.0f), kWhite, 1.0f);
    draw->DrawLine(v(point - left * 20.0f), v(point + left * 20.0f), kWhite, 1.0f);
    RenderSceneCore();
    ExpectCrossAt(x, y, 15);
    ResetDebugQueue();
}

TEST_F(ContextTest, ContextsInSlotsZeroAndOneDrawInTheirOwnViewports)
{
    RefCountedPtr<QelRenderContext_cl> leftHalf = MakeWindowContext(0, 0, 320, 480);
    RefCountedPtr<QelRenderContext_cl> rightHalf = MakeWindowContext(320, 0, 320, 480);
    // The right half is rendered second. OpenGL's clear is not limited by the viewport, so a clear
    // here could wipe the line already drawn in the left half.
    rightHalf->SetClearScreenFlag(false);
    Quelta::Contexts.SetContext(0, leftHalf);
    Quelta::Contexts.SetContext(1, rightHalf);
    // One bit for each used slot: slots 0 and 1 give 1 + 2 = 3.
    EXPECT_EQ(Quelta::Contexts.GetUsedContextMask(), 3u);
    // A vertical line straight ahead: the middle column of each viewport.
    const QelVector_cl ahead = kEye + kDirection * 100.0f;
    // Queued once and drawn by both passes of the loop, since the queue keeps its lines until it
    // is reset.
    Quelta::Game.DrawSingleLine(ahead - kUp * 10.0f, ahead + kUp * 10.0f, kWhite, 1.0f);
    for (int slot = 0; slot < 2; ++slot)
    {
        // The scene is rendered into the current context, so each slot's context must be activated
        // before its pass.
        Quelta::Contexts.GetContext(slot)->Activate();
        RenderSceneCore();
    }
    Frame frame;
    frame.Read();
    const std::vector<int> columns = frame.LitColumns(240);
    // Exactly two lit columns: one line of width 1 in each half, with no trace of one view in the
    // other. The middles are 0 + 160 and 320 + 160.
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_NEAR(columns[0], 160, 1);
    EXPECT_NEAR(columns[1], 480, 1);
    // A viewport taller than wide: the 90 degrees are vertical, 240 pixels per unit at unit depth,
    // so 10 at distance 100 is 24 pixels each way.
    const std::vector<int> rows = frame.LitRows(columns[1]);
    ASSERT_FALSE(rows.empty());
    EXPECT_NEAR(rows.front(), 240 - 24, 1);
    EXPECT_NEAR(rows.back(), 240 + 24, 1);

    // Emptying the slot of the current context activates the main one; another slot does not.
    Quelta::Contexts.SetContext(0, nullptr);
    EXPECT_EQ(QelRenderContext_cl::GetCurrentContext(), rightHalf.Get());
    Quelta::Contexts.SetContext(1, nullptr);
    EXPECT_EQ(QelRenderContext_cl::GetCurrentContext(), m_pMain);
    EXPECT_EQ(Quelta::Contexts.GetUsedContextMask(), 0u);
    ResetDebugQueue();
    Release(leftHalf);
    Release(rightHalf);
}

TEST_F(ContextTest, WithASecondOpenGLContextActivationSchedulesAndTheFrameSetUpSwitches)
{
    // Remembers the window and OpenGL context the engine started with; the switches are judged
    // against them, and the test ends by making them current again.
    void* window = KGLGetCurrentWindow();
    void* mainRC = KGLGetCurrentContext();
    // SDL makes a newly created context current at once. The main one has to be made current
    // again, or the engine would go on working in the second without knowing.
    SDL_GLContext second = SDL_GL_CreateContext(static_cast<SDL_Window*>(window));
    ASSERT_NE(second, nullptr) << SDL_GetError();
    ASSERT_EQ(SDL_GL_MakeCurrent(static_cast<SDL_Window*>(window), mainRC), 0);

    RefCountedPtr<QelRenderContext_cl> context = MakeWindowContext(0, 0, 200, 100);
    context->SetGLContextHandles(window, second);
    EXPECT_TRUE(context->HasGLContext());
    context->Activate();
    EXPECT_EQ(QelRenderContext_cl::GetCurrentContext(), context.Get());
    EXPECT_EQ(KGLGetCurrentContext(), mainRC) << "activation only schedules the switch";
    context->Activate();
    EXPECT_EQ(KGLGetCurrentContext(), mainRC) << "activating the current context again changes nothing";

    SetupFrame();
    EXPECT_EQ(KGLGetCurrentContext(), second);
    // A new OpenGL context has its own viewport state, so the view must be set there too. OpenGL
    // counts y from the bottom: a view of height 100 at the top of the window starts at 480 - 100
    // = 380.
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[0], 0);
    EXPECT_EQ(viewport[1], kHeight - 100) << "the view is applied again in the new context";
    EXPECT_EQ(viewport[2], 200);
    EXPECT_EQ(viewport[3], 100);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    // Back to the main context: scheduled again, switched by the next frame set-up.
    m_pMain->Activate();
    EXPECT_EQ(KGLGetCurrentContext(), second);
    SetupFrame();
    EXPECT_EQ(KGLGetCurrentContext(), mainRC);
    // By now the main OpenGL context is current and nothing is pending, so the render context can
    // go first and then the OpenGL context whose handle it held.
    Release(context);
    SDL_GL_DeleteContext(second);
    // Makes the main OpenGL context current explicitly, as TearDown calls glGetError and the
    // engine's stop follows.
    ASSERT_EQ(SDL_GL_MakeCurrent(static_cast<SDL_Window*>(window), mainRC), 0);
}

TEST_F(ContextTest, ContextsOnTheMainWindowNeverScheduleASwitch)
{
    // A pending switch shows in the view it applies again: the core's scale comes back.
    RefCountedPtr<QelRenderContext_cl> same = MakeWindowContext(0, 0, 640, 480);
    same->Activate();
    // Set after the activation, which writes the real scale. If the value survives the next call,
    // no switch was pending and no view was applied.
    g_CoreView.iZScaleX = 1;
    QelRenderContext_cl::ApplyPendingContextSwitch();
    EXPECT_EQ(g_CoreView.iZScaleX, 1) << "nothing was pending";
    m_pMain->Activate();
    g_CoreView.iZScaleX = 1;
    QelRenderContext_cl::ApplyPendingContextSwitch();
    EXPECT_EQ(g_CoreView.iZScaleX, 1);
    // Activating again writes the real scale over the 1 left by the check.
    m_pMain->Activate();
    Release(same);
}

TEST_F(ContextTest, ATextureTargetIsKeptButCannotBeDrawnIntoYet)
{
    RefCountedPtr<QelRenderContext_cl> context = MakeWindowContext(0, 0, 64, 64);
    // The handles are taken before the target changes, so that the refused target can be shown to
    // leave them alone.
    void* dc = nullptr;
    void* rc = nullptr;
    context->GetGLContextHandles(dc, rc);
    VTextureObjectPtr texture = K_NEW VTextureObject(nullptr, "target", 0);
    texture->SetTextureSize(128, 32);
    // The result says that the target cannot be drawn into, yet the context remembers the texture
    // and takes its size from it. A caller must not read false as "nothing changed".
    EXPECT_FALSE(context->SetRenderTarget(texture));
    EXPECT_EQ(context->GetRenderTarget(), texture.Get());
    void* dc2 = nullptr;
    void* rc2 = nullptr;
    context->GetGLContextHandles(dc2, rc2);
    EXPECT_EQ(dc2, dc);
    EXPECT_EQ(rc2, rc);
    int w = 0, h = 0;
    context->GetSize(w, h);
    EXPECT_EQ(w, 128) << "a context with a render target has the texture's size";
    EXPECT_EQ(h, 32);
    // A context with a render target is not the last rendered screen context.
    context->StoreRenderCamera();
    EXPECT_NE(QelRenderContext_cl::GetLastRenderedScreenContext(), context.Get());
    // Goes back to the window, which succeeds, so the context no longer refers to the texture when
    // it is released.
    EXPECT_TRUE(context->SetRenderTarget(nullptr));
    Release(context);
}

TEST_F(ContextTest, ReleasingTheMainContextWhileCurrentLeavesNoCurrentContext)
{
    // This counted reference keeps the object alive through ReleaseContext; m_pMain alone would
    // not.
    RefCountedPtr<QelRenderContext_cl> main = m_pMain;
    main->ReleaseContext();
    EXPECT_EQ(QelRenderContext_cl::GetMainRenderContext(), nullptr);
    EXPECT_EQ(QelRenderContext_cl::GetCurrentContext(), nullptr);
    EXPECT_TRUE(QelRenderContext_cl::DoesExist(main)) << "alive while referenced";
    // The engine's stop expects a main context: give it back.
    QelRenderContext_cl::g_spMainRenderContext = main;
    main->Activate();
    EXPECT_EQ(QelRenderContext_cl::GetCurrentContext(), main.Get());
}

// ---------------------------------------------------------------------------------------------
// Frame camera, constants, records

TEST_F(ContextTest, TheFrameCameraIsTheCoresEyeAndProjectsWithThePerspectiveScale)
{
    // Copies the camera into the context's frame camera and notes the context as the last one
    // rendered to the screen. ProjectWithFrameCamera works from that copy.
    m_pMain->StoreRenderCamera();
    EXPECT_EQ(QelRenderContext_cl::GetLastRenderedScreenContext(), m_pMain);
    const float* r = m_pMain->GetFrameCameraRotation();
    const QelVector_cl left = kUp.Cross(kDirection);
    // Three rows: right, down and forward. Left and up are negated because screen x grows to the
    // right and screen y downwards.
    const float expected[9] = {-left.x, -left.y,      -left.z,      -kUp.x,      -kUp.y,
                               -kUp.z,  kDirection.x, kDirection.y, kDirection.z};
    for (int i = 0; i < 9; ++i)
        EXPECT_FLOAT_EQ(r[i], expected[i]) << i;
    EXPECT_EQ(m_pMain->GetFrameCameraPosition()[0], kEye.x);
    float x = 0, y = 0;
    const QelVector_cl p = kEye + kDirection * 100.0f + kUp * 10.0f;
    ASSERT_TRUE(m_pMain->ProjectWithFrameCamera(p.x, p.y, p.z, x, y));
    EXPECT_NEAR(x, 320.0f, 1e-3f);
    EXPECT_NEAR(y, 240.0f - 32.0f, 1e-3f);
    // 4.9 ahead is short of the near plane at 5, so the point is refused. The world projections
    // above refuse only below 0.001.
    const QelVector_cl near = kEye + kDirection * 4.9f;
    EXPECT_FALSE(m_pMain->ProjectWithFrameCamera(near.x, near.y, near.z, x, y)) << "inside the near plane";
}

// Needs no engine, as it touches only a global table. Entry 0 has no reciprocal, so the builder
// must skip it; the 7 put there first shows that it does, and the last line sets it to 0 for later
// users of the table.
TEST(ReciprocalTable, HoldsOneOverNAndLeavesEntryZero)
{
    g_fReciprocalTable[0] = 7.0f;
    BuildReciprocalTable();
    EXPECT_EQ(g_fReciprocalTable[0], 7.0f);
    EXPECT_EQ(g_fReciprocalTable[1], 1.0f);
    EXPECT_EQ(g_fReciprocalTable[3], 1.0f / 3.0f);
    EXPECT_EQ(g_fReciprocalTable[2047], 1.0f / 2047.0f);
    g_fReciprocalTable[0] = 0.0f;
}

TEST_F(ContextTest, CoronaRecordsAreMadeOnFirstUseAndFreedByTheWalkers)
{
    RefCountedPtr<QelRenderContext_cl> other = MakeWindowContext(0, 0, 64, 64);
    // GetCoronaSetting creates a missing record, while FindCoronaSetting only looks and returns
    // null. The checks after a deletion must use the latter, or they would make the record anew.
    CoronaSetting* s = m_pMain->GetCoronaSetting(3);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(m_pMain->GetCoronaSetting(3), s) << "the same record on later calls";
    EXPECT_EQ(s->m_iLastVisibleFrame, 0xFFFFFFFFu);
    EXPECT_EQ(s->GetCurrentValue(), 0.0f);
    EXPECT_EQ(s->GetTargetValue(), 0.0f);
    EXPECT_EQ(s->GetDepth(), 0.0f);
    EXPECT_EQ(s->m_bFading, 1);
    // A new record starts with fading on, so it has to be switched off before the setter's effect
    // can be seen.
    s->m_bFading = 0;
    s->SetTargetValue(0.0f);
    EXPECT_EQ(s->m_bFading, 0) << "an unchanged target does not start fading";
    s->SetTargetValue(0.5f);
    EXPECT_EQ(s->m_bFading, 1);
    EXPECT_EQ(s->GetTargetValue(), 0.5f);
    s->SetDepth(12.0f);
    EXPECT_EQ(s->GetDepth(), 12.0f);

    other->GetCoronaSetting(3);
    other->GetCoronaSetting(5);
    // Removes record 3 from both contexts and leaves the others: record 5 is still found.
    QelRenderContext_cl::DeleteCoronaSettingInAllContexts(3);
    EXPECT_EQ(m_pMain->FindCoronaSetting(3), nullptr);
    EXPECT_EQ(other->FindCoronaSetting(3), nullptr);
    EXPECT_NE(other->FindCoronaSetting(5), nullptr);

    // The list of visible coronas is kept apart from the records: number 2 goes in although this
    // context has no record for it. The numbers stay in the order they were added.
    other->AddVisibleCorona(5);
    other->AddVisibleCorona(2);
    EXPECT_EQ(other->GetVisibleCoronaCount(), 2u);
    EXPECT_EQ(other->GetVisibleCorona(1), 2);
    other->ResetVisibleCoronas();
    EXPECT_EQ(other->GetVisibleCoronaCount(), 0u);
    QelRenderContext_cl::FreeCoronaSettingsOfAllContexts();
    EXPECT_EQ(other->FindCoronaSetting(5), nullptr);
    Release(other);
}

TEST_F(ContextTest, AFreedLightAndTheWorldsEndTakeTheCoronaRecordsAlong)
{
    QelLightSource_cl* light = K_NEW QelLightSource_cl(QEL_LIGHT_POINT, 50.0f, nullptr);
    // The number is the key of the light's corona records and its index into LightSrcPos. It is
    // read now because the light must not be touched after Remove.
    const int number = light->GetNumber();
    ASSERT_GE(number, 1);
    ASSERT_NE(m_pMain->GetCoronaSetting(number), nullptr);
    // Writes the position straight into the core's table. At 6 along the view direction the light
    // is beyond the near plane at 5; at 4, further down, it is not.
    LightSrcPos[number] =
        VVertex3f(kEye.x, kEye.y, kEye.z) + VVertex3f(kDirection.x, kDirection.y, 0.0f) * 6.0f;
    EXPECT_TRUE(IsLightInFrontOfCamera(number)) << "6 ahead, the near plane at 5";
    LightSrcPos[number] =
        VVertex3f(kEye.x, kEye.y, kEye.z) + VVertex3f(kDirection.x, kDirection.y, 0.0f) * 4.0f;
    EXPECT_FALSE(IsLightInFrontOfCamera(number));
    light->Remove();
    EXPECT_EQ(m_pMain->FindCoronaSetting(number), nullptr);

    // Made without removing a light for it, so the record can vanish only through the end of the
    // world.
    ASSERT_NE(m_pMain->GetCoronaSetting(2), nullptr);
    Quelta::Game.DeInitWorld();
    EXPECT_EQ(m_pMain->FindCoronaSetting(2), nullptr);
}

TEST_F(ContextTest, TheRemovalWalkersZeroTheirRecordsInEveryContext)
{
    RefCountedPtr<QelRenderContext_cl> other = MakeWindowContext(0, 0, 64, 64);
    QelRenderContext_cl* contexts[2] = {m_pMain, other.Get()};
    VTextureObjectPtr mask = K_NEW VTextureObject(nullptr, "mask", 0);
    // Fills the same entries with non-zero values in both contexts, so a walker that reached only
    // the current context would leave some behind.
    for (QelRenderContext_cl* c : contexts)
    {
        c->GetEntityOcclusionRecord(7).m_iState = 1;
        c->GetVisibilityObjectRecord(4).m_iQueryState = 2;
        c->GetVisibilityObjectRecord(4).m_iResult = 3;
        c->GetPortalOcclusionRecord(2).m_iState = 1;
        // The glare record holds a reference to the mask texture. Removing the glare must drop it
        // as well, which the null check below confirms.
        c->GetGlareRecord(1) = QelGlareRecord_t{9, mask};
    }
    QelRenderContext_cl::RemoveEntityFromAllContexts(7);
    QelRenderContext_cl::RemoveVisibilityObjectFromAllContexts(4);
    QelRenderContext_cl::ResetOcclusionQueryInAllContexts(2);
    QelRenderContext_cl::RemoveGlareFromAllContexts(1);
    for (QelRenderContext_cl* c : contexts)
    {
        EXPECT_EQ(c->GetEntityOcclusionResult(7), 0);
        EXPECT_EQ(c->GetVisibilityObjectRecord(4).m_iQueryState, 0);
        EXPECT_EQ(c->GetVisibilityObjectRecord(4).m_iResult, 0);
        EXPECT_EQ(c->GetPortalOcclusionRecord(2).m_iState, 0);
        EXPECT_EQ(c->GetGlareRecord(1).m_iVisibleFrame, 0u);
        EXPECT_EQ(c->GetGlareRecord(1).m_spMask, nullptr);
    }
    // Numbers past the tables change nothing.
    QelRenderContext_cl::RemoveEntityFromAllContexts(100000);
    QelRenderContext_cl::RemoveGlareFromAllContexts(-1);
    Release(other);
}

TEST_F(ContextTest, TheRenderInterfaceQueuesLinesAndTrianglesAsTheGameDoes)
{
    // Starts from an empty queue, so the counts and the index 0 below refer to what this test
    // adds.
    ResetDebugQueue();
    IVRenderInterface* draw = QelRenderContext_cl::GetRenderInterface();
    draw->DrawLine(VVertex3f(1, 2, 3), VVertex3f(4, 5, 6), VColorRef(10, 20, 30, 40), 2.0f);
    draw->DrawLine(VVertex3f(1, 2, 3), VVertex3f(4, 5, 6), kWhite, 0.0f);
    ASSERT_EQ(g_DebugQueue.iLineCount, 1) << "a line of width 0 is not queued";
    const DebugLine_t& line = g_DebugQueue.lines[0];
    EXPECT_EQ(line.x1, 1.0f);
    EXPECT_EQ(line.z2, 6.0f);
    EXPECT_EQ(line.fWidth, 2.0f);
    EXPECT_EQ(line.g, 20);
    EXPECT_EQ(line.b2D, 0);
    draw->DrawTriangle(VVertex3f(0, 0, 0), VVertex3f(1, 0, 0), VVertex3f(0, 1, 0), kWhite,
                       SimpleRenderState_t(QEL_TRANSP_ADDITIVE, 0x9));
    ASSERT_EQ(g_DebugQueue.iTriangleCount, 1);
    EXPECT_EQ(g_DebugQueue.triangles[0].renderState.GetTransparency(), QEL_TRANSP_ADDITIVE);
    EXPECT_EQ(g_DebugQueue.triangles[0].renderState.GetFlags(), 0x9u);
    EXPECT_EQ(g_DebugQueue.triangles[0].vCorners[1].x, 1.0f);
    // Text leaves the message service's colour white.
    draw->DrawText(10, 20, "text", VColorRef(1, 2, 3, 4));
    EXPECT_EQ(Quelta::Message.GetTextColor().ToUInt(), 0xFFFFFFFFu);
    ResetDebugQueue();
}

TEST_F(ContextTest, TheSurfaceFilterKeepsPrimitivesInOrderAndFlagFourDropsThemAll)
{
    ASSERT_TRUE(AllocatePrimitiveData(16));
    // Surfaces of primitives 1..6: 1, 1, 2, 2, 3, 1.
    const int16_t surfaces[7] = {0, 1, 1, 2, 2, 3, 1};
    for (int i = 1; i <= 6; ++i)
    {
        PrimSurface[i] = surfaces[i];
        g_VisiblePrimitives[i] = uint32_t(i);
    }
    NumVisiblePrimitives = 6;
    // Static, so the callback can count without capturing anything. It is set to 0 separately
    // because a static keeps its value if the test is run again in the same process.
    static int s_iCalls = 0;
    s_iCalls = 0;
    Quelta::World.SetSurfaceRenderFilterCallback(
        [](int surface, QelRenderContext_cl* context)
        {
            ++s_iCalls;
            return (context == QelRenderContext_cl::GetCurrentContext() && surface != 2) ? 1 : 0;
        });
    FilterVisiblePrimitivesBySurface();
    const std::vector<uint32_t> kept(g_VisiblePrimitives + 1, g_VisiblePrimitives + 1 + NumVisiblePrimitives);
    // Primitives 3 and 4 lie on surface 2 and are dropped; the rest close up in their old order.
    EXPECT_EQ(kept, (std::vector<uint32_t>{1, 2, 5, 6}));
    // The runs are 1 1, 2 2, 3 and 1. Surface 1 is asked about twice because only neighbours are
    // compared, so a callback must not count on one call per surface.
    EXPECT_EQ(s_iCalls, 4) << "once per run of equal surfaces";
    Quelta::World.SetSurfaceRenderFilterCallback(nullptr);

    // SetRenderFlags replaces the whole set, so the main context's own flag has to be given along
    // with the new one, and again when the test restores it.
    m_pMain->SetRenderFlags(QEL_RENDERFLAG_MAINCONTEXT | QEL_RENDERFLAG_NOWORLD);
    FilterVisiblePrimitivesBySurface();
    EXPECT_EQ(NumVisiblePrimitives, 0u);
    m_pMain->SetRenderFlags(QEL_RENDERFLAG_MAINCONTEXT);
}

TEST_F(ContextTest, ALineFromTheCameraHitsAPolygonWhereItCrossesItsPlane)
{
    // One square polygon in the plane x = 500 around (500, 0, 0), seen from the camera at the origin.
    ASSERT_TRUE(AllocatePrimitiveData(16));
    ASSERT_TRUE(AllocateWorldVertices(16));
    ASSERT_TRUE(AllocateVertexReferences(16));
    // Primitive 2 is the same square wound the other way: the test takes either winding.
    const float corners[4][3] = {{500, -10, -10}, {500, 10, -10}, {500, 10, 10}, {500, -10, 10}};
    for (int i = 0; i < 4; ++i)
        VertexPos[i + 1].Set(corners[i][0], corners[i][1], corners[i][2]);
    // Each polygon's entry is a count followed by its vertex numbers. Entries 0 to 4 read 4, 1, 2,
    // 3, 4 and entries 5 to 9 read 4, 4, 3, 2, 1, which is why the second polygon starts at 5.
    VertexRefs[0] = VertexRefs[5] = 4;
    for (uint32_t i = 1; i <= 4; ++i)
    {
        VertexRefs[i] = i;
        VertexRefs[5 + i] = 5 - i;
    }
    PrimFirstVertexRef[1] = 0;
    PrimFirstVertexRef[2] = 5;
    // The plane equation is x - 500 = 0, so the distance term is the negative of the plane's
    // position.
    PrimPlane[1] = PrimPlane[2] = QelPlane_cl(1, 0, 0, -500);
    Quelta::Camera.Set(Rotation(QelVector_cl(1, 0, 0), kUp), QelVector_cl(0, 0, 0));
    // Each point gives a line from the camera at the origin. It meets the plane at the point times
    // 500 / x: (250, 6, 0) reaches (500, 12, 0), outside the square's edge at 10, and (1000, 19.9,
    // 19.9) reaches (500, 9.95, 9.95), just inside.
    struct Case
    {
        float x, y, z;
        bool hit;
    } cases[] = {
        {100, 0, 0, true},  // short of the plane: the line goes on
        {250, 4, -4, true}, // reaches (500, 8, -8)
        {250, 6, 0, false}, // reaches (500, 12, 0)
        {-100, 0, 0, true}, // the line, not the ray
        {0, 100, 0, false}, // parallel to the plane
        {1000, 19.9f, 19.9f, true},
    };
    for (const Case& c : cases)
        for (int primitive : {1, 2})
            EXPECT_EQ(DoesLineHitPrimitive(primitive, c.x, c.y, c.z), c.hit)
                << primitive << ": " << c.x << " " << c.y << " " << c.z;
    // Number 0 is no primitive, so nothing can be hit, even along a line that strikes the square.
    EXPECT_FALSE(DoesLineHitPrimitive(0, 100, 0, 0));
}

// ---------------------------------------------------------------------------------------------
// Cameras

TEST_F(ContextTest, ACameraTouchesTheCoreOnlyWhileItIsTheCurrentContextsCamera)
{
    // No context uses this camera, so it is not active. Its setters must change its own placement
    // and leave the core's camera position alone.
    RefCountedPtr<QelContextCamera_cl> camera = K_NEW QelContextCamera_cl();
    EXPECT_FALSE(camera->IsActive());
    EXPECT_TRUE(Quelta::Camera.GetMainCamera()->IsActive());
    const float before = g_CoreView.fCameraPosition[0];
    camera->Set(Rotation(kDirection, kUp), QelVector_cl(1, 2, 3));
    EXPECT_EQ(g_CoreView.fCameraPosition[0], before);
    camera->IncPosition(QelVector_cl(1, 0, 0), 0);
    EXPECT_EQ(camera->GetPosition().x, 2.0f);
    EXPECT_EQ(g_CoreView.fCameraPosition[0], before);

    Quelta::Camera.Set(Rotation(kDirection, kUp), QelVector_cl(7, 8, 9));
    EXPECT_EQ(g_CoreView.fCameraPosition[0], 7.0f) << "the active camera applies itself at once";
    Quelta::Camera.IncCameraPosition(QelVector_cl(1, 0, 0), 0);
    EXPECT_EQ(g_CoreView.fCameraPosition[0], 8.0f);
}

TEST_F(ContextTest, AnAttachedCameraFollowsItsEntityAndMovesIt)
{
    QelBaseEntity_cl* entity = Quelta::Game.CreateEntity("QelBaseEntity_cl", QelVector_cl(10, 20, 30));
    ASSERT_NE(entity, nullptr);
    entity->SetOrientation(QelVector_cl(90, 0, 0));
    const QelMatrix3x3_cl turn = entity->GetRotationMatrix();
    QelMatrix3x3_cl relative = Rotation(QelVector_cl(0, 1, 0), kUp);
    // The offset is in the entity's own axes: it is turned by the entity's rotation before the
    // entity's position is added. The attachment only stores these values; Update does the
    // placing.
    Quelta::Camera.AttachToEntity(entity, QelVector_cl(5, 0, 0), &relative);
    QelContextCamera_cl* camera = Quelta::Camera.GetMainCamera();
    EXPECT_EQ(camera->GetPosition().x, kEye.x) << "nothing until the next update";
    Quelta::Camera.Update();
    QelVector_cl offset(5, 0, 0);
    offset.MultiplyByMatrix(turn);
    const QelVector_cl expected = offset + QelVector_cl(10, 20, 30);
    EXPECT_NEAR(camera->GetPosition().x, expected.x, 1e-4f);
    EXPECT_NEAR(camera->GetPosition().y, expected.y, 1e-4f);
    // The order matters: the relative rotation applies first, inside the entity's frame, and the
    // entity's turn on top of it.
    const QelMatrix3x3_cl rotation = turn * relative;
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(camera->GetRotation()[i], rotation[i], 1e-5f) << i;
    EXPECT_NEAR(g_CoreView.fCameraPosition[1], expected.y, 1e-4f);

    // Moving the attached camera moves the entity; the offset stays.
    Quelta::Camera.IncCameraPosition(QelVector_cl(0, 0, 4), 1);
    EXPECT_EQ(entity->GetPosition().z, 34.0f);
    EXPECT_NEAR(camera->GetPosition().z, expected.z + 4.0f, 1e-4f);
    EXPECT_EQ(Quelta::Camera.GetCameraVisAreaID(), 0) << "without a world the camera has no area";

    // Detached: the next update leaves the placement as it is.
    Quelta::Camera.AttachToEntity(nullptr, QelVector_cl(), nullptr);
    EXPECT_EQ(Quelta::Camera.GetEntity(), nullptr);
    // Moves the entity far away, so a camera that still followed it would show it at the next
    // update.
    entity->IncPosition(QelVector_cl(100, 0, 0));
    const QelVector_cl kept = camera->GetPosition();
    Quelta::Camera.Update();
    EXPECT_EQ(camera->GetPosition().x, kept.x);
    Quelta::Game.RemoveEntity(entity);
}

TEST_F(ContextTest, TheCameraStartsInNoAreaAndTheMembershipCopiesCountedLists)
{
    RefCountedPtr<QelContextCamera_cl> camera = K_NEW QelContextCamera_cl();
    EXPECT_EQ(camera->GetVisAreaID(), 0);
    VisibilityAreaInfo_t& info = camera->GetVisibilityAreaInfo();
    // 0xFFFF marks that there is no current area, although GetVisAreaID reports 0. The cast makes
    // the comparison hold whether the field is signed or not.
    EXPECT_EQ(uint16_t(info.m_iCurrentArea), 0xFFFF);
    // The first number is the count: three areas follow, 7, 8 and 9. The copy must include the
    // count, so four integers are compared.
    const int list[4] = {3, 7, 8, 9};
    info.SetAreaIDs(7, list);
    int current = 0;
    int copy[4] = {};
    info.GetAreaIDs(current, copy);
    EXPECT_EQ(current, 7);
    EXPECT_EQ(std::vector<int>(copy, copy + 4), std::vector<int>(list, list + 4));
    camera->SetVisAreaID(5);
    camera->SetLastVisibilityFrame(11);
    EXPECT_EQ(camera->GetVisAreaID(), 5);
    EXPECT_EQ(camera->GetLastVisibilityFrame(), 11u);
    camera->ReComputeVisibility();
    EXPECT_TRUE(camera->NeedsVisibilityUpdate());
}

TEST_F(ContextTest, GetFrustumGivesTheSixViewPlanesOfTheCurrentCamera)
{
    QelContextCamera_cl* camera = QelRenderContext_cl::GetMainRenderContext()->GetCamera();
    ASSERT_NE(camera, nullptr);
    QelMatrix3x3_cl rotation;
    rotation.Identity();
    camera->Set(rotation, QelVector_cl(10.0f, 20.0f, 30.0f));
    // Brings the core's frustum in line with the new placement before it is read and compared with
    // g_FrustumStack.
    camera->ApplyToCore();

    QelFrustum_cl frustum;
    Quelta::Camera.GetFrustum(frustum);
    ASSERT_EQ(frustum.GetNumPlanes(), 6);
    for (int i = 0; i < 6; ++i)
    {
        QelPlane_cl plane;
        frustum.GetPlane(i, plane);
        // Compared exactly, because the facade hands out the core's own planes and does not
        // compute them again.
        EXPECT_EQ(plane.nx, g_FrustumStack[0].planes[i].nx) << "plane " << i;
        EXPECT_EQ(plane.d, g_FrustumStack[0].planes[i].d) << "plane " << i;
    }
    // The camera's own view line: in front inside, behind outside the near plane.
    QelVector_cl direction, left, up;
    rotation.GetVectors(direction, left, up);
    const QelVector_cl eye(10.0f, 20.0f, 30.0f);
    QelPlane_cl nearPlane;
    frustum.GetPlane(0, nearPlane);
    // A positive distance means outside the plane. The point 1 behind the eye is beyond the near
    // plane, so a sphere of radius 1 at 100 behind is rejected while the one at 100 ahead
    // overlaps.
    EXPECT_GT(nearPlane.GetDistance(eye - direction), 0.0f);
    EXPECT_TRUE(frustum.Overlaps(BSphere_t{eye + direction * 100.0f, 1.0f}));
    EXPECT_FALSE(frustum.Overlaps(BSphere_t{eye - direction * 100.0f, 1.0f}));
}

} // namespace
