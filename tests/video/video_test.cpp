// The video service and the renderer start on the engine's offscreen context: the hardware limits
// against glGet, the integer mode set, refused and repeated mode sets, resolution changes, and the
// frame set-up's order, view matrices and clear colour read back from OpenGL.
#include "glrecording.hpp"
#include "kfnbytes.hpp"
#include "startedengine.hpp"
#include "tempdir.hpp"

#include <materials/qelcoretexturemanager.hpp>
#include <pipeline/qelcorescenestep.hpp>
#include <pipeline/qelcorescreenmask.hpp>
#include <renderer/qelcoredepthsort.hpp>
#include <renderer/qelcorefastgeom.hpp>
#include <renderer/qelcoregl.hpp>
#include <renderer/qelcoreocclusion.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcoreview.hpp>
#include <services/qelcoreframestate.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>

#include <engine/Quelta.hpp>
#include <engine/qelapifont.hpp>
#include <engine/qelapirenderloophelper.hpp>
#include <engine/qelapiscreenmask.hpp>

#include <kesto/image.hpp>
#include <kesto/kestomemory.hpp>
#include <kesto/vfilestream.hpp>

#include <GL/glu.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

// For names that yield one value. Names with several, such as GL_VIEWPORT with four, would write
// past the single integer and need an array, as the tests below use for them.
int GetInt(GLenum name)
{
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

// The 16 values come in OpenGL's column order, so a translation stands in elements 12 to 14.
std::vector<float> GetMatrix(GLenum name)
{
    std::vector<float> m(16);
    glGetFloatv(name, m.data());
    return m;
}

void ExpectMatrixNear(const std::vector<float>& actual, const std::vector<float>& expected, float tolerance,
                      const char* what)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(actual[size_t(i)], expected[size_t(i)], tolerance) << what << " element " << i;
}

// Captured messages that contain the text.
int CountContaining(const qtest::MessageCapture& capture, const std::string& text)
{
    // Counts messages, not occurrences: a message that contains the text twice counts once.
    int count = 0;
    for (const qtest::CapturedMessage& message : capture.Messages())
        if (message.text.find(text) != std::string::npos)
            ++count;
    return count;
}

// Runs each test on a started engine. The capture is already collecting during the start, which is
// why tests can count log lines the start has written.
class VideoTest : public qtest::StartedEngineTest<>
{
protected:
    int Count(const std::string& text) const { return CountContaining(m_Capture, text); }

    // An OpenGL error left behind by a test, or a captured fatal message, fails that test even if
    // its own checks passed. This comes before the base class's TearDown because glGetError needs
    // a current context.
    void TearDown() override
    {
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        EXPECT_EQ(m_Capture.Count(qtest::kFatal), 0) << m_Capture.Dump();
        qtest::StartedEngineTest<>::TearDown();
    }
};

// The engine's record is compared with what OpenGL answers on the same context, so no number is
// tied to a particular driver.
TEST_F(VideoTest, TheHardwareLimitsAreTheDriversOwn)
{
    const GLScreenInfo_t* info = Quelta::Video.GetGLScreenInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->iRedBits, GetInt(GL_RED_BITS));
    EXPECT_EQ(info->iGreenBits, GetInt(GL_GREEN_BITS));
    EXPECT_EQ(info->iBlueBits, GetInt(GL_BLUE_BITS));
    EXPECT_EQ(info->iAlphaBits, GetInt(GL_ALPHA_BITS));
    EXPECT_EQ(info->iDepthBits, GetInt(GL_DEPTH_BITS));
    EXPECT_EQ(info->iStencilBits, GetInt(GL_STENCIL_BITS));
    EXPECT_EQ(info->iTextureUnits, GetInt(GL_MAX_TEXTURE_UNITS_ARB));
    // The GLSL back-end's own limit where the driver has GLSL.
    EXPECT_EQ(info->iTextureImageUnits,
              GLExtensions.shader_objects ? GetInt(GL_MAX_TEXTURE_IMAGE_UNITS_ARB) : info->iTextureUnits);
    EXPECT_EQ(info->iSubpixelBits, GetInt(GL_SUBPIXEL_BITS));
    EXPECT_EQ(info->iMaxLights, GetInt(GL_MAX_LIGHTS));
    EXPECT_EQ(info->iMaxTextureSize, GetInt(GL_MAX_TEXTURE_SIZE));
    // The strings are compared by content, as the engine may hold copies of its own.
    EXPECT_STREQ(info->pszVendor, reinterpret_cast<const char*>(glGetString(GL_VENDOR)));
    EXPECT_STREQ(info->pszRenderer, reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    EXPECT_STREQ(info->pszVersion, reinterpret_cast<const char*>(glGetString(GL_VERSION)));
    EXPECT_STREQ(info->pszExtensions, reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS)));
    // One start writes one such line. The mode set test counts the same text to see that a second
    // start took place.
    EXPECT_EQ(Count("Vendor: "), 1) << m_Capture.Dump();
}

TEST(StencilClearValues, ByStencilBitCount)
{
    // From 3 bits on the value is 2^(bits - 1): 8 bits give 128 and 15 give 16384. It stops
    // growing at 16 bits, so 24 bits also give 32768. Two bits give 1, and one bit, none or a
    // negative count give 0.
    const int cases[][2] = {{-1, 0}, {0, 0},   {1, 0},      {2, 1},      {3, 4},
                            {4, 8},  {8, 128}, {15, 16384}, {16, 32768}, {24, 32768}};
    for (const auto& c : cases)
        EXPECT_EQ(GetStencilClearValue(c[0]), c[1]) << c[0] << " bits";
}

TEST_F(VideoTest, TheStencilBufferClearsToTheMiddleOfItsRange)
{
    // The 128 below belongs to 8 stencil bits, so the test stops if the context offers another
    // number.
    ASSERT_EQ(GetInt(GL_STENCIL_BITS), 8);
    EXPECT_EQ(GetInt(GL_STENCIL_CLEAR_VALUE), 128);
    Quelta::RenderLoopHelper.ClearScreen(2);
    // Starts at 0, so a read that stored nothing cannot pass for 128.
    GLubyte stencil = 0;
    glReadPixels(3, 3, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &stencil);
    EXPECT_EQ(stencil, 128);
}

TEST_F(VideoTest, TheIntegerModeSetStoresColourDepth24As32AndKeepsItsValue)
{
    // The number of contexts before the change. The same number afterwards means that the old
    // context was released and not just joined by a new one.
    const int contexts = int(QelRenderContext_cl::ElementManagerGetUsedCount());
    ASSERT_EQ(Quelta::Video.SetMode(80, 60, 32, 24, 0, 7, 42, 0), 1) << m_Capture.Dump();
    const VVideoConfig* config = Quelta::Video.GetCurrentConfig();
    EXPECT_EQ(config->m_iColorDepth, 32);
    // The second depth was passed as 24 and is stored as 32.
    EXPECT_EQ(config->m_iSecondBpp, 32);
    EXPECT_EQ(config->m_iUserValue, 42);
    EXPECT_EQ(Quelta::Video.GetXRes(), 80);
    EXPECT_EQ(Quelta::Video.GetYRes(), 60);
    // The new context replaced the old one: one main context on the new window, as large as it.
    EXPECT_EQ(int(QelRenderContext_cl::ElementManagerGetUsedCount()), contexts);
    QelRenderContext_cl* main = QelRenderContext_cl::GetMainRenderContext();
    ASSERT_NE(main, nullptr);
    void *window = nullptr, *glContext = nullptr;
    // The engine's main context must name the window and the OpenGL context that are really
    // current, or later drawing would go to the old window.
    main->GetGLContextHandles(window, glContext);
    EXPECT_EQ(window, KGLGetCurrentWindow());
    EXPECT_EQ(glContext, KGLGetCurrentContext());
    int width = 0, height = 0;
    Quelta::Display.GetViewSize(width, height);
    EXPECT_EQ(width, 80);
    EXPECT_EQ(height, 60);
    EXPECT_EQ(Count("Vendor: "), 2) << "the whole start runs again";
    // The new context is usable: a frame clears it to the blanking colour.
    Quelta::Renderer.SetScreenBlanking(QEL_CFG_ON, QEL_CLEARSCREEN_COLOR, VColorRef(10, 200, 30));
    RenderSceneCore();
    GLubyte pixel[3] = {};
    // The last column and row of the 80 x 60 window. The pixel lies outside the former 64 x 48
    // area, so a viewport or buffer that kept the old size would miss it.
    glReadPixels(79, 59, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(pixel[0], 10);
    EXPECT_EQ(pixel[1], 200);
    EXPECT_EQ(pixel[2], 30);
}

TEST_F(VideoTest, AModeOfSizeZeroIsRefusedWithItsLogLinesAndTheOldModeStays)
{
    // The context object and the OpenGL context are remembered, because the refusal has to leave
    // these very objects in place and not equal replacements.
    QelRenderContext_cl* main = QelRenderContext_cl::GetMainRenderContext();
    void* glContext = KGLGetCurrentContext();
    VVideoConfig mode(0, 48);
    EXPECT_EQ(Quelta::Video.SetMode(mode), 0);
    EXPECT_EQ(Count("Setting screen mode to x:0 / y:48"), 1) << m_Capture.Dump();
    EXPECT_EQ(Count("Screen Mode is windowed"), 2);
    EXPECT_EQ(Quelta::Video.GetXRes(), qtest::kScreenWidth);
    EXPECT_EQ(QelRenderContext_cl::GetMainRenderContext(), main);
    EXPECT_EQ(KGLGetCurrentContext(), glContext);
    m_iExpectedAsserts = 0;
}

// A successful change is followed by a failing one, so the state to be restored is 96 x 72 and not
// the size of the start. Restoring defaults instead of the last good settings would fail.
TEST_F(VideoTest, AResolutionChangeResizesTheMainContextAndAFailedOneRestoresIt)
{
    ASSERT_EQ(Quelta::Video.ChangeScreenResolution(96, 72, 0L), 1);
    EXPECT_EQ(Quelta::Video.GetXRes(), 96);
    // The last argument of 0 asks for a window.
    EXPECT_EQ(Quelta::Video.GetCurrentConfig()->m_bFullscreen, false);
    int width = 0, height = 0;
    QelRenderContext_cl::GetMainRenderContext()->GetSize(width, height);
    EXPECT_EQ(width, 96);
    EXPECT_EQ(height, 72);
    int x, y, w, h;
    // The viewport has to grow with the context; otherwise drawing would stay in a corner of the
    // larger window.
    QelRenderContext_cl::GetMainRenderContext()->GetViewport(x, y, w, h);
    EXPECT_EQ(w, 96);
    EXPECT_EQ(h, 72);

    // The window layer refuses a size of 0; the old settings come back whole.
    EXPECT_EQ(Quelta::Video.ChangeScreenResolution(0, 72, 0L), 0);
    EXPECT_EQ(Quelta::Video.GetXRes(), 96);
    QelRenderContext_cl::GetMainRenderContext()->GetSize(width, height);
    EXPECT_EQ(width, 96);
    EXPECT_EQ(height, 72);
}

TEST_F(VideoTest, TheResolutionIsZeroBeforeInitAndAfterDeInit)
{
    // A video object of its own that is never initialised. Its configuration already holds a
    // default width of 800, yet the resolution getters answer 0, so callers can tell a stored
    // setting from a live mode.
    QelVideo_cl video;
    EXPECT_FALSE(video.IsInitialized());
    EXPECT_EQ(video.GetCurrentConfig()->m_iXRes, 800);
    EXPECT_EQ(video.GetXRes(), 0);
    EXPECT_EQ(video.GetYRes(), 0);
    EXPECT_EQ(Quelta::Video.GetXRes(), qtest::kScreenWidth);
    // Repeated until the application reports that it is down, since one call need not be enough.
    while (m_spApp->IsInitialized())
        m_spApp->DeInitEngine();
    EXPECT_FALSE(Quelta::Video.IsInitialized());
    EXPECT_EQ(Quelta::Video.GetXRes(), 0);
    EXPECT_EQ(Quelta::Video.GetYRes(), 0);
    EXPECT_NE(Quelta::Video.GetCurrentConfig()->m_iXRes, 0) << "the configuration itself stays";
}

// The camera of the main context placed and turned: its rotation's columns are the viewing
// direction, the left axis and the up axis.
struct Placement
{
    QelVector_cl eye, direction, left, up;
};

// Places the camera away from the origin and turned by 45 degrees, so that a swapped axis, a wrong
// sign or a missing translation changes the matrices. The axes are returned for the expected
// values.
Placement PlaceMainCamera()
{
    Placement p;
    p.eye = QelVector_cl(100.0f, -40.0f, 25.0f);
    // Looking along (1, 1, 0)/sqrt 2, up = z.
    const float s = std::sqrt(0.5f);
    p.direction = QelVector_cl(s, s, 0.0f);
    p.up = QelVector_cl(0.0f, 0.0f, 1.0f);
    p.left = QelVector_cl(-s, s, 0.0f); // up x direction
    // The arguments go row by row, first the x parts of the three axes, then y, then z. That makes
    // each axis a column of the rotation.
    QelMatrix3x3_cl rotation(p.direction.x, p.left.x, p.up.x, p.direction.y, p.left.y, p.up.y, p.direction.z,
                             p.left.z, p.up.z);
    Quelta::Camera.Set(rotation, p.eye);
    return p;
}

TEST_F(VideoTest, TheFrameSetUpLoadsTheFrustumAndTheLookAtOfTheCamera)
{
    const Placement p = PlaceMainCamera();
    QelRenderContext_cl* main = QelRenderContext_cl::GetMainRenderContext();
    // The vertical angle of 0 leaves it to be derived from the aspect ratio of the screen.
    main->SetFOV(90.0f, 0.0f);
    main->SetClipPlanes(5.0f, 32000.0f);
    SetupFrame();
    // Both matrices are read at once, since the checks below load their own reference matrices
    // over them.
    const std::vector<float> projection = GetMatrix(GL_PROJECTION_MATRIX);
    const std::vector<float> modelview = GetMatrix(GL_MODELVIEW_MATRIX);

    // 90 degrees over 64 pixels: a scale of 32; the height follows the aspect.
    EXPECT_EQ(g_CoreView.iZScaleX, 32);
    EXPECT_EQ(g_CoreView.iZScaleY, 32);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Half the screen in pixels, times the near distance, divided by the scale: 32 * 5 / 32 = 5
    // sideways and 24 * 5 / 32 = 3.75 upwards.
    glFrustum(-32.0 * 5 / 32, 32.0 * 5 / 32, -24.0 * 5 / 32, 24.0 * 5 / 32, 5.0, 32000.0);
    ExpectMatrixNear(projection, GetMatrix(GL_PROJECTION_MATRIX), 1e-5f, "projection");
    // The frustum is kept in the context's projection field.
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(main->GetProjectionMatrix()[i], projection[size_t(i)]);

    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // gluLookAt uses just the direction from the eye to this point, so any distance along the view
    // would do.
    const QelVector_cl at = p.eye + p.direction * 10.0f;
    gluLookAt(p.eye.x, p.eye.y, p.eye.z, at.x, at.y, at.z, p.up.x, p.up.y, p.up.z);
    const std::vector<float> lookAt = GetMatrix(GL_MODELVIEW_MATRIX);
    // The camera's own eye matrix is the look-at; the core's, from the fixed-point rotation (1/16384
    // steps), agrees to the rotation's precision times the distance of the eye from the origin.
    QelMatrix4x4_cl eye;
    main->GetCamera()->ComputeEyeMatrix(eye);
    ExpectMatrixNear(std::vector<float>(eye.GetFloatPtr(), eye.GetFloatPtr() + 16), lookAt, 1e-4f, "camera");
    // The eye is about 110 units from the origin, the root of 100² + 40² + 25². An error of one
    // 1/16384 step in the rotation moves the translation by up to 110 / 16384, about 0.007.
    ExpectMatrixNear(modelview, lookAt, 110.0f / 16384.0f, "core");

    // A cube-map face: 90 degrees both ways, and the view set-up keeps that projection.
    g_CoreView.iRenderPassMode = 2;
    SetupCubeMapFaceProjection();
    SetupViewMatrices();
    // Back to the normal pass before the checks, so that a failing comparison cannot leave the
    // pass mode set for later frames.
    g_CoreView.iRenderPassMode = 0;
    const std::vector<float> face = GetMatrix(GL_PROJECTION_MATRIX);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // At 90 degrees the half extent equals the near distance of 5 in both directions, whatever the
    // aspect of the window.
    glFrustum(-5.0, 5.0, -5.0, 5.0, 5.0, 32000.0);
    ExpectMatrixNear(face, GetMatrix(GL_PROJECTION_MATRIX), 1e-5f, "cube-map face");
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

TEST_F(VideoTest, TheEyeRotationAndTheWorldsMatricesFollowTheMainCamera)
{
    const Placement p = PlaceMainCamera();
    float r[9];
    Quelta::Camera.GetMainCamera()->GetEyeRotation(r);
    // Nine values in rows: right (the negated left axis), down (the negated up axis) and the
    // viewing direction.
    const float expected[9] = {-p.left.x, -p.left.y,     -p.left.z,     -p.up.x,      -p.up.y,
                               -p.up.z,   p.direction.x, p.direction.y, p.direction.z};
    for (int i = 0; i < 9; ++i)
        EXPECT_FLOAT_EQ(r[i], expected[i]) << i;

    // The GL world matrix: rows right, up, back with the translation of the eye.
    const float* world = Quelta::World.GetGLWorldMatrix();
    const QelVector_cl right = -p.left, back = -p.direction;
    // Written in OpenGL's column order: the first four values are the x parts of right, up and
    // back. The last four are the translation, the eye projected on each axis and negated.
    const float eye[16] = {
        right.x, p.up.x, back.x, 0, right.y,           p.up.y,           back.y,           0,
        right.z, p.up.z, back.z, 0, -right.Dot(p.eye), -p.up.Dot(p.eye), -back.Dot(p.eye), 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(world[i], eye[i], 1e-4f) << "world " << i;

    // The inverse eye matrix: the transpose of the rotation, each column (a0, a1, a2) written as
    // (-a0, a2, a1).
    const float* inverse = Quelta::World.GetInverseEyeMatrix();
    for (int column = 0; column < 3; ++column)
    {
        // Steps of four through a column-ordered array pick out one row, so column 0 takes the
        // right axis, 1 the up axis and 2 the back axis. Right is (s, -s, 0) with s = 0.707, and
        // its inverse column has to be (-s, 0, -s).
        const float a0 = eye[column], a1 = eye[4 + column], a2 = eye[8 + column];
        EXPECT_NEAR(inverse[column * 4], -a0, 1e-5f) << column;
        EXPECT_NEAR(inverse[column * 4 + 1], a2, 1e-5f) << column;
        EXPECT_NEAR(inverse[column * 4 + 2], a1, 1e-5f) << column;
        EXPECT_EQ(inverse[column * 4 + 3], 0.0f);
    }
    EXPECT_EQ(inverse[12], 0.0f);
    EXPECT_EQ(inverse[15], 1.0f);

    // The global transform: the eye rotation in the rotation part.
    const float* global = Quelta::World.GetGlobalTransformMatrix();
    // The rotation's places in a 4 x 4 matrix: the fourth element of each group of four, 3, 7 and
    // 11, is passed over.
    const int slots[9] = {0, 1, 2, 4, 5, 6, 8, 9, 10};
    for (int i = 0; i < 9; ++i)
        EXPECT_FLOAT_EQ(global[slots[i]], expected[i]) << i;
    EXPECT_EQ(global[15], 1.0f);

    // The core's inverse eye matrix after the frame set-up is the camera's.
    SetupFrame();
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(g_CoreView.fInverseEyeMatrix[i], inverse[i], 1e-4f) << "core " << i;
}

TEST_F(VideoTest, ScreenPointsMapToDeviceCoordinatesAndMaskDepthsToThePlanes)
{
    SetupFrame();
    // The planes are taken from the core's view state, so the expected depths use the values the
    // code under test works with.
    const float n = g_CoreView.fNearClip, f = float(g_CoreView.iRenderDepth);
    struct Case
    {
        float x, y, eyeDepth;
        float ndcX, ndcY;
    };
    // On the 64 x 48 screen y runs down while device y runs up, so (0, 0) is (-1, 1) and (64, 48)
    // is (1, -1). For (48, 12) both come to 0.5: 48 / 32 - 1 and 1 - 12 / 24.
    const Case cases[] = {
        {0, 0, n, -1, 1}, {64, 48, f, 1, -1}, {32, 24, 100, 0, 0}, {48, 12, 1000, 0.5f, 0.5f}};
    for (const Case& c : cases)
    {
        // The third value is the distance from the eye in fixed point, 16384 to the unit. The
        // fourth starts at 0 and has to come back as 1.
        float point[4] = {c.x, c.y, c.eyeDepth * 16384.0f, 0.0f};
        ScreenToNormalizedDeviceCoords(point);
        EXPECT_NEAR(point[0], c.ndcX, 1e-5f);
        EXPECT_NEAR(point[1], c.ndcY, 1e-5f);
        EXPECT_EQ(point[3], 1.0f);
        // The depth OpenGL gives a point at that eye distance.
        const float expected = (f + n) / (f - n) - 2.0f * f * n / ((f - n) * c.eyeDepth);
        EXPECT_NEAR(point[2], expected, 1e-4f) << c.eyeDepth;
    }

    const float position[2] = {10, 20}, size[2] = {30, 40};
    float corners[4][3];
    ComputeScreenMaskCorners(position, size, 0.0f, false, 0.0f, 0, 0, corners);
    EXPECT_FLOAT_EQ(corners[0][2], 16384.0f * (n + 10.0f)) << "depth 0: 10 beyond the near plane";
    // The corners run top left, top right, bottom right, bottom left, with y down: a size of 30 x
    // 40 at (10, 20) ends at (40, 60).
    const float expectedCorners[4][2] = {{10, 20}, {40, 20}, {40, 60}, {10, 60}};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_FLOAT_EQ(corners[i][0], expectedCorners[i][0]);
        EXPECT_FLOAT_EQ(corners[i][1], expectedCorners[i][1]);
    }
    ComputeScreenMaskCorners(position, size, -1.0f, false, 0.0f, 0, 0, corners);
    EXPECT_FLOAT_EQ(corners[2][2], 16384.0f * (f - 10.0f)) << "depth -1: 10 before the far plane";
    ComputeScreenMaskCorners(position, size, 2.0f, false, 0.0f, 0, 0, corners);
    // A positive depth is a distance from the eye, taken as it is: 2 * 16384 = 32768. The special
    // cases of 0 and -1 above are measured from the planes instead.
    EXPECT_FLOAT_EQ(corners[1][2], 32768.0f);
    // A quarter turn about the centre: the top-left corner goes to the bottom-left (y down).
    ComputeScreenMaskCorners(position, size, 2.0f, true, 90.0f, 15, 20, corners);
    // The centre (15, 20) is relative to the mask and lies at (25, 40) on the screen. The corner's
    // offset of (-15, -20) turns into (-20, 15), which puts it at (5, 55).
    EXPECT_NEAR(corners[0][0], 10 + 15 - 20, 1e-4f);
    EXPECT_NEAR(corners[0][1], 20 + 20 + 15, 1e-4f);

    // Any key that is not -1 would do; it shows that the reset forgets the state of the last mask.
    g_CoreView.iLastScreenMaskKey = 7;
    ResetScreenMaskMatrices();
    EXPECT_EQ(g_CoreView.iLastScreenMaskKey, -1);
    const std::vector<float> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    ExpectMatrixNear(GetMatrix(GL_PROJECTION_MATRIX), identity, 0.0f, "mask projection");
    ExpectMatrixNear(GetMatrix(GL_MODELVIEW_MATRIX), identity, 0.0f, "mask modelview");

    float uv[4];
    // With a shift of half a texel the coordinates fall on texel centres: 0.5 / 64 for the first
    // column and 63.5 / 64 for the last.
    ComputeScreenMaskTexCoords(64, 32, 0, 0, 63, 31, false, 0.5f, uv);
    EXPECT_FLOAT_EQ(uv[0], 0.5f / 64);
    EXPECT_FLOAT_EQ(uv[1], 0.5f / 32);
    EXPECT_FLOAT_EQ(uv[2], 63.5f / 64);
    EXPECT_FLOAT_EQ(uv[3], 31.5f / 32);
    // Upside down, v is counted from 1: the top is 1 - 0 / 32 = 1 and the bottom 1 - 31 / 32 = 1 /
    // 32.
    ComputeScreenMaskTexCoords(64, 32, 0, 0, 63, 31, true, 0.0f, uv);
    EXPECT_FLOAT_EQ(uv[1], 1.0f);
    EXPECT_FLOAT_EQ(uv[3], 1.0f / 32);
}

TEST_F(VideoTest, TheSceneStepRunsInItsOrder)
{
    // The second switch is the one that makes the scene step call glFinish, which the expected
    // order contains.
    Quelta::Renderer.SetVideoWait(QEL_CFG_OFF, QEL_CFG_ON);
    // After an activation the cached setters reach OpenGL.
    QelRenderContext_cl::GetMainRenderContext()->Activate();
    // Recording starts after the activation, so that calls made by the activation itself do not
    // appear in the order.
    gltrace::RecordingGL gl;
    RenderSceneCore();
    std::vector<std::string> order =
        gl.Only({"PolygonMode", "ClearColor", "Frustum", "LoadMatrixf", "DepthRange", "FrontFace",
                 "LightModeli", "DepthFunc", "Finish", "Clear"});
    // Up to the render loop's clear; its passes load the eye matrix after it.
    const auto clear = std::find(order.begin(), order.end(), "Clear");
    if (clear != order.end())
        order.erase(clear + 1, order.end());
    const std::vector<std::string> expected = {"PolygonMode", "ClearColor", "Frustum",     "LoadMatrixf",
                                               "DepthRange",  "FrontFace",  "LightModeli", "DepthFunc",
                                               "Finish",      "Clear"};
    EXPECT_EQ(order, expected);
    // Besides the order, the values set by the frame are read back from OpenGL.
    EXPECT_EQ(GetInt(GL_FRONT_FACE), GL_CCW);
    EXPECT_EQ(GetInt(GL_DEPTH_FUNC), GL_LEQUAL);
    EXPECT_EQ(GetInt(GL_LIGHT_MODEL_TWO_SIDE), 0);
    float range[2];
    glGetFloatv(GL_DEPTH_RANGE, range);
    // The depth range starts a little above 0.
    EXPECT_NEAR(range[0], 0.002f, 1e-6f);
    EXPECT_EQ(range[1], 1.0f);

    // Without the second video wait no glFinish.
    Quelta::Renderer.SetVideoWait(QEL_CFG_OFF, QEL_CFG_OFF);
    // The same recorder goes on, so its list has to be emptied or the Finish of the first frame
    // would still be in it.
    gltrace::g_Calls.clear();
    RenderSceneCore();
    EXPECT_TRUE(gl.Only({"Finish"}).empty());
}

TEST_F(VideoTest, TheSceneStepWaitsForTheDriverBeforeReadingQueriesAndResetsItsFrameCounts)
{
    if (!GLExtensions.occlusion_query || !g_GL.GenOcclusionQueriesNV)
        GTEST_SKIP() << "the driver offers no occlusion queries";
    QelRenderContext_cl* main = QelRenderContext_cl::GetMainRenderContext();
    // The scene step reads query results for contexts that carry this flag, so it is set here and
    // taken away at the end.
    main->SetRenderFlags(main->GetRenderFlags() | QEL_RENDERFLAG_OCCLUSION);
    // A visibility object whose query the previous frame issued.
    RefCountedPtr<QelVisibilityObjectAABox_cl> object =
        K_NEW QelVisibilityObjectAABox_cl(QEL_VISTEST_OCCLUSION);
    object->SetBoundingBox(QelBoundingBox_cl(100, -10, -10, 120, 10, 10));
    object->SetActivate(1, 0, 0);
    // A reference to the context's own record of this object. The results are kept for each
    // context and looked up by the object's number.
    VisibilityObjectContextState& record = main->GetVisibilityObjectRecord(int(object->GetNumber()));
    record.m_iQuery = CreateOcclusionQuery();
    // Nothing is drawn between begin and end, so the query counts no pixel and the object must
    // come out as occluded.
    GLBeginOcclusionQuery(record.m_iQuery);
    GLEndOcclusionQuery(record.m_iQuery);
    record.m_iQueryState = 0x2;
    // Set to a value a frame must clear, so that a 0 afterwards is the frame's work and not the
    // initial state.
    g_iFastGeomFailuresThisFrame = 3;
    g_CoreView.bRenderDepthChanged = 1;
    Quelta::Renderer.SetVideoWait(QEL_CFG_OFF, QEL_CFG_ON);
    {
        // The recorder lives in a block of its own: leaving it puts the dispatch table back before
        // the checks and the cleaning up.
        gltrace::RecordingGL gl;
        RenderSceneCore();
        const std::vector<std::string> order = gl.Only({"Finish", "GetOcclusionQueryuivNV"});
        ASSERT_FALSE(order.empty());
        // A result read before glFinish could still belong to unfinished drawing, so the wait has
        // to be the first of the recorded calls.
        EXPECT_EQ(order.front(), "Finish") << "the occlusion results are read after the driver finished";
        EXPECT_NE(std::find(order.begin(), order.end(), "GetOcclusionQueryuivNV"), order.end());
    }
    EXPECT_EQ(record.m_iResult, QEL_VISHIDDEN_OCCLUDED) << "a query that passed no pixel";
    EXPECT_EQ(g_iFastGeomFailuresThisFrame, 0) << "the frame set-up starts the count afresh";
    EXPECT_EQ(g_CoreView.bRenderDepthChanged, 0) << "the loop's sky has seen the far plane";
    Quelta::Renderer.SetVideoWait(QEL_CFG_OFF, QEL_CFG_OFF);
    main->SetRenderFlags(main->GetRenderFlags() & ~QEL_RENDERFLAG_OCCLUSION);
    // The object is released while the engine is still running and not at the end of the test's
    // scope.
    object = nullptr;
}

// Drives the result pass with hand-written records. The two queries with known results stand for a
// hidden and a seen object, and each case compares the whole record afterwards, including the bits
// that must stay.
TEST_F(VideoTest, TheOcclusionResultPassSettlesPortalsAndEntitiesByTheirQueries)
{
    if (!GLExtensions.occlusion_query || !g_GL.GenOcclusionQueriesNV)
        GTEST_SKIP() << "the driver offers no occlusion queries";
    QelRenderContext_cl* main = QelRenderContext_cl::GetMainRenderContext();
    QelContextCamera_cl* camera = main->GetCamera();
    ASSERT_NE(camera, nullptr);
    // Two queries: one that passed no pixel, one that passed the whole view.
    const uint32_t none = CreateOcclusionQuery(), all = CreateOcclusionQuery();
    GLBeginOcclusionQuery(none);
    GLEndOcclusionQuery(none);
    // With identity matrices the square from -1 to 1 covers the whole viewport, and without the
    // depth test nothing can reject its pixels.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    GLBeginOcclusionQuery(all);
    glBegin(GL_QUADS);
    glVertex2f(-1, -1);
    glVertex2f(1, -1);
    glVertex2f(1, 1);
    glVertex2f(-1, 1);
    glEnd();
    GLEndOcclusionQuery(all);
    glEnable(GL_DEPTH_TEST);
    // The matrices and the depth test were changed directly, so the engine's idea of the state is
    // out of date until this call.
    InvalidateGLStateCache();

    // The flags take the top three bits of the query word and the query's name the bits below, so
    // a record carries both in one number.
    constexpr uint32_t kIssued = 0x80000000u, kHidden = 0x40000000u, kVisible = 0x20000000u;
    struct Case
    {
        const char* what;
        bool entity, due, flag0x400;
        uint32_t query;
        uint8_t state;
        uint32_t expectedQuery;
        uint8_t expectedState;
    };
    // A portal that is not due loses its issued bit and counts as visible without its query being
    // asked; an entity keeps its hidden bit in the same case. Three rows stay untouched: an entity
    // whose state is 0, one whose query name is 0, and a context without the flag.
    const Case cases[] = {
        {"portal, hidden", false, true, true, none | kIssued, 1, none, 0},
        {"portal, seen", false, true, true, all | kIssued, 1, all, 1},
        {"portal, not issued", false, true, true, none, 1, none, 1},
        {"portal, not due", false, false, true, none | kIssued, 0, none, 1},
        {"entity, hidden", true, true, true, none | kIssued | kVisible, 1, none | kHidden, 0},
        {"entity, seen", true, true, true, all | kIssued | kHidden, 1, all | kVisible, 1},
        {"entity, its flag clear", true, true, true, none | kIssued, 0, none | kIssued, 0},
        {"entity, no query name", true, true, true, kIssued, 1, kIssued, 1},
        {"entity, not due", true, false, true, none | kIssued | kHidden, 0, none | kHidden, 1},
        {"context without queries", true, true, false, none | kIssued, 1, none | kIssued, 1},
    };
    // The pass walks the portals and visible entities by these global counts. One of each is
    // enough; both lists count from 1, so entity 3 is put at index 1.
    const uint32_t savedPortals = VisAreaPortalCounter;
    VisAreaPortalCounter = 1;
    g_iNumVisibleEntities = 1;
    ObjectVisibleList[1] = 3;
    for (const Case& c : cases)
    {
        main->SetRenderFlags(c.flag0x400 ? main->GetRenderFlags() | QEL_RENDERFLAG_OCCLUSION
                                         : main->GetRenderFlags() & ~QEL_RENDERFLAG_OCCLUSION);
        // A result is due when the context was rendered later than the camera's last visibility
        // frame: 11 against 10 is due, 10 against 10 is not.
        camera->SetLastVisibilityFrame(10);
        main->MarkRendered(c.due ? 11 : 10);
        QelOcclusionRecord_t& record =
            c.entity ? main->GetEntityOcclusionRecord(3) : main->GetPortalOcclusionRecord(1);
        record.m_iQuery = c.query;
        record.m_iState = c.state;
        FetchOcclusionQueryResults();
        EXPECT_EQ(record.m_iQuery, c.expectedQuery) << c.what;
        EXPECT_EQ(record.m_iState, c.expectedState) << c.what;
        // Clears the record through the reference, so that no case inherits bits from the one
        // before and no record names a query that is deleted below.
        record = QelOcclusionRecord_t();
    }
    VisAreaPortalCounter = savedPortals;
    g_iNumVisibleEntities = 0;
    main->SetRenderFlags(main->GetRenderFlags() & ~QEL_RENDERFLAG_OCCLUSION);
    DeleteOcclusionQuery(none);
    DeleteOcclusionQuery(all);
}

TEST_F(VideoTest, WireframeFollowsTheLineModeAndEveryFrameReappliesIt)
{
    Quelta::Renderer.SetHardwareLineMode(QEL_CFG_ON);
    GLint mode[2] = {};
    // OpenGL returns two values here, one for front and one for back faces.
    glGetIntegerv(GL_POLYGON_MODE, mode);
    EXPECT_EQ(mode[0], GL_LINE);
    // Changed behind the cache; the next activation invalidates it and the frame set-up re-applies.
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    QelRenderContext_cl::GetMainRenderContext()->Activate();
    SetupFrame();
    glGetIntegerv(GL_POLYGON_MODE, mode);
    EXPECT_EQ(mode[0], GL_LINE);
    // Switching off works at once, without waiting for the next frame.
    Quelta::Renderer.SetHardwareLineMode(QEL_CFG_OFF);
    glGetIntegerv(GL_POLYGON_MODE, mode);
    EXPECT_EQ(mode[0], GL_FILL);
}

TEST_F(VideoTest, TheClearColourFollowsTheClearMode)
{
    struct Case
    {
        QEL_CFG_ClearScreenMode mode;
        float rgba[4];
    };
    // Mode, then the colour expected from the same blanking colour each time. The default mode
    // ignores that colour and uses a dark grey of 1/32 with an alpha of 1/4. The fog mode falls
    // back to the blanking colour while depth fog is off.
    const Case cases[] = {
        {QEL_CLEARSCREEN_DEFAULT, {0.03125f, 0.03125f, 0.03125f, 0.25f}},
        {QEL_CLEARSCREEN_COLOR, {51 / 255.0f, 102 / 255.0f, 255 / 255.0f, 1.0f}},
        {QEL_CLEARSCREEN_FOGCOLOR, {51 / 255.0f, 102 / 255.0f, 255 / 255.0f, 1.0f}}, // depth fog off
    };
    for (const Case& c : cases)
    {
        Quelta::Renderer.SetScreenBlanking(QEL_CFG_ON, c.mode, VColorRef(51, 102, 255));
        // The colour is set during the frame set-up, so it has to run before the value is read
        // back.
        SetupFrame();
        float clear[4];
        glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(clear[i], c.rgba[i], 1e-6f) << int(c.mode) << " channel " << i;
    }
}

} // namespace

namespace
{

// A frame of blue with a red rectangle in its lower left (OpenGL's bottom-up rows): x 8 to 23,
// rows 4 to 11 from the bottom.
void DrawScissoredRectangle()
{
    // A scissor left on by earlier drawing would confine the first clear, and the blue would not
    // fill the frame.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    // Two clears make the picture, one of them clipped, so its edges are exact pixels that depend
    // on no geometry or matrices.
    glScissor(8, 4, 16, 8);
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    // The clear colour was changed directly, so it is set again through the renderer's own
    // function.
    SetClearColor();
}

TEST_F(VideoTest, AScreenshotDecodesToTheFrameTopDownInItsColours)
{
    qtest::TempDir dir;
    ASSERT_TRUE(Quelta::File.AddDataDirectory(dir.Path().c_str()));
    DrawScissoredRectangle();
    // Without an extension in the name the second argument chooses the format: 0 writes shot.bmp
    // and 90 writes shot.jpg.
    ASSERT_TRUE(WriteScreenShotFile("shot", 0, false));
    ASSERT_TRUE(WriteScreenShotFile("shot", 90, false));
    for (const char* name : {"shot.bmp", "shot.jpg"})
    {
        Image_cl image;
        ASSERT_EQ(image.Load(name, Quelta::File.GetManager()), 0) << name;
        ASSERT_EQ(image.GetWidth(), qtest::kScreenWidth);
        ASSERT_EQ(image.GetHeight(), qtest::kScreenHeight);
        ImageMap_cl* map = image.GetColorMap(0);
        ASSERT_NE(map, nullptr);
        // Colour maps hold blue, green, red; rows from the top.
        auto at = [&](int x, int yFromTop)
        {
            const uint8_t* p =
                map->GetData() + (size_t(yFromTop) * size_t(qtest::kScreenWidth) + size_t(x)) * 3;
            return qtest::Rgb{p[2], p[1], p[0]};
        };
        // The bitmap has to match exactly. JPEG is lossy and blurs colour near edges, so it gets a
        // margin of 40, still far from mistaking red for blue.
        const int tolerance = std::string(name).find(".jpg") != std::string::npos ? 40 : 0;
        auto expectNear = [&](qtest::Rgb actual, qtest::Rgb expected, const char* where)
        {
            EXPECT_NEAR(actual.r, expected.r, tolerance) << name << " " << where;
            EXPECT_NEAR(actual.g, expected.g, tolerance) << name << " " << where;
            EXPECT_NEAR(actual.b, expected.b, tolerance) << name << " " << where;
        };
        // The rectangle's rows 4 to 11 from the bottom are rows 36 to 43 from the top.
        expectNear(at(15, qtest::kScreenHeight - 1 - 7), {255, 0, 0}, "inside the rectangle");
        expectNear(at(15, 7), {0, 0, 255}, "the same column near the top");
        expectNear(at(40, qtest::kScreenHeight - 1 - 7), {0, 0, 255}, "right of the rectangle");
    }
    // The file service should not keep a directory that is removed when the test ends.
    Quelta::File.RemoveAllDataDirectories();
}

// Names that are too long or lead out of the data directories must fail outright. A shortened name
// could hit another file, so the long name is tried with and without an extension.
TEST_F(VideoTest, ScreenshotNamesAreBoundedAndStayInTheDataDirectories)
{
    qtest::TempDir dir;
    ASSERT_TRUE(Quelta::File.AddDataDirectory(dir.Path().c_str()));
    const std::string longName(400, 'a');
    EXPECT_FALSE(WriteScreenShotFile(longName.c_str(), 0, false));
    EXPECT_FALSE(WriteScreenShotFile((longName + ".bmp").c_str(), 0, false))
        << "a dotted name is not cut short";
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, "Screenshot file name too long"));
    EXPECT_FALSE(WriteScreenShotFile("../escaped", 0, false));
    EXPECT_FALSE(WriteScreenShotFile("/tmp/absolute.bmp", 0, false));
    // A second look from outside the file service: nothing may have appeared beside the temporary
    // directory.
    EXPECT_TRUE(qtest::ReadNativeFile(dir.Path() + "/../escaped.bmp").empty());
    Quelta::File.RemoveAllDataDirectories();
}

TEST_F(VideoTest, TheViewSizeRefreshesOnChangeOrWhenForced)
{
    SetScreenViewport(64, 48, 32, 24, 4, 6);
    int width = 0, height = 0;
    Quelta::Display.GetViewSize(width, height);
    EXPECT_EQ(width, 32);
    EXPECT_EQ(height, 24);
    // The caller counts y from the top and OpenGL from the bottom: 48 - 24 - 6 = 18, the value the
    // viewport query below returns as well.
    EXPECT_EQ(g_ScreenSize.iGLViewY, 48 - 24 - 6);
    EXPECT_EQ(g_ScreenSize.iHalfWidth, 16);
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[0], 4);
    EXPECT_EQ(viewport[1], 18);
    EXPECT_EQ(viewport[2], 32);
    // The same sizes again leave the screen size alone; the force flag refreshes it.
    g_ScreenSize.iWidth = 1;
    SetScreenViewport(64, 48, 32, 24, 4, 6);
    EXPECT_EQ(g_ScreenSize.iWidth, 1);
    g_ScreenSize.bForce = 1;
    SetScreenViewport(64, 48, 32, 24, 4, 6);
    EXPECT_EQ(g_ScreenSize.iWidth, 32);
    // The force flag works once; the refresh clears it.
    EXPECT_EQ(g_ScreenSize.bForce, 0);
    // Gives the context its full viewport back, which the length scale below relies on for the
    // width of 64.
    QelRenderContext_cl::GetMainRenderContext()->SetViewport(0, 0, 64, 48);

    // On-screen lengths scale with the projection scale and the context's width.
    EXPECT_EQ(Quelta::Display.GetOnScreenLengthScale(0.0001f), 0.0f);
    EXPECT_FLOAT_EQ(Quelta::Display.GetOnScreenLengthScale(0.001f),
                    float(g_CoreView.iZScaleX) * 64.0f * 1000.0f);
}

} // namespace

namespace
{

TEST(DepthSort, EntitiesByKeyThenDistance)
{
    struct Case
    {
        const char* what;
        std::vector<ObjectDepthSortEntry_t> in;
        bool descending;
        std::vector<uint16_t> order; // entity numbers
    };
    // Each entry is a key, a distance and an entity number. The key is signed and decides first:
    // -16777216 comes before 0 although its distance of 900 is the largest. The distance is an
    // unsigned 16-bit value; read as signed, 40000 would be negative and sort before 100. Both
    // far-to-near and near-to-far lists share the key 0.
    const std::vector<Case> cases = {
        {"near to far", {{0, 300, 1}, {0, 10, 2}, {0, 65535, 3}, {0, 0, 4}}, false, {4, 2, 1, 3}},
        {"far to near", {{0, 300, 1}, {0, 10, 2}, {0, 65535, 3}, {0, 0, 4}}, true, {3, 1, 2, 4}},
        {"key first", {{16777216, 0, 1}, {-16777216, 900, 2}, {0, 5, 3}}, false, {2, 3, 1}},
        {"distance is unsigned", {{0, 40000, 1}, {0, 100, 2}}, false, {2, 1}},
        {"one entry", {{5, 5, 7}}, false, {7}},
    };
    for (const Case& c : cases)
    {
        // The function sorts in place, and the table is constant, so it works on a copy.
        std::vector<ObjectDepthSortEntry_t> entries = c.in;
        SortDepthEntries(entries.data(), int(entries.size()), c.descending);
        std::vector<uint16_t> order;
        for (const ObjectDepthSortEntry_t& e : entries)
            order.push_back(e.m_iEntity);
        EXPECT_EQ(order, c.order) << c.what;
    }
}

TEST(DepthSort, TranslucentFarthestFirstEqualDistancesHigherNumberFirst)
{
    struct Case
    {
        const char* what;
        std::vector<PrimSortEntry_t> in;
        std::vector<uint32_t> order;
    };
    // Entries are a distance and a primitive number. Equal distances need a fixed order, or
    // translucent surfaces could change places from frame to frame. The number is compared by its
    // low 16 bits: 0x10002 counts as 2 and so comes after 3.
    const std::vector<Case> cases = {
        {"far to near", {{10, 1}, {300, 2}, {20, 3}}, {2, 3, 1}},
        {"a tie", {{50, 4}, {50, 9}, {50, 6}}, {9, 6, 4}},
        {"the low 16 bits break the tie", {{50, 0x10002}, {50, 3}}, {3, 0x10002}},
    };
    for (const Case& c : cases)
    {
        std::vector<PrimSortEntry_t> entries = c.in;
        SortTranslucentEntries(entries.data(), int(entries.size()));
        std::vector<uint32_t> order;
        for (const PrimSortEntry_t& e : entries)
            order.push_back(e.m_iPrimitive);
        EXPECT_EQ(order, c.order) << c.what;
    }
}

} // namespace

namespace
{

// A 2 x 2 texture: red, green in the first row, blue, white in the second; nearest filtering.
class KnownTexture
{
public:
    // Creates the texture directly in OpenGL and stores its name in a texture object, so that the
    // drawing code can be given exact texels without any file or loader.
    KnownTexture()
    {
        m_spTexture = K_NEW VTextureObject(&g_TextureManager, "<known>");
        const uint8_t texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
        glGenTextures(1, &m_spTexture->m_handle);
        glBindTexture(GL_TEXTURE_2D, m_spTexture->m_handle);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
        // The default filter for minifying needs mipmaps, and with a single level the texture
        // would be incomplete. Nearest filtering also keeps each texel's colour free of its
        // neighbours.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, 0);
        // The manager's shadows do not know this binding.
        g_TextureManager.ResetTextureUnitCache();
    }
    // The name was created here and is deleted here. Setting the handle to 0 afterwards keeps the
    // texture object from using a name that OpenGL may hand out again.
    ~KnownTexture()
    {
        g_TextureManager.ResetTextureUnitCache();
        glDeleteTextures(1, &m_spTexture->m_handle);
        m_spTexture->m_handle = 0;
    }
    // The pointer is borrowed: it must not be used after this object has gone, so tests that store
    // it in the engine take it out again.
    VTextureObject* Get() const { return m_spTexture; }

private:
    VTextureObjectPtr m_spTexture;
};

// Counts y from the bottom, as glReadPixels does. ScreenPixel below is the version for positions
// from the top.
qtest::Rgb ReadBack(int x, int yFromBottom)
{
    GLubyte p[3] = {};
    glReadPixels(x, yFromBottom, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, p);
    return {p[0], p[1], p[2]};
}

TEST_F(VideoTest, TheDebugTextureIsShownOverTheMiddleOfTheFrame)
{
    KnownTexture texture;
    Quelta::Renderer.SetScreenBlanking(QEL_CFG_ON, QEL_CLEARSCREEN_COLOR, VColorRef(0, 0, 0));
    g_CoreView.pDebugTexture = texture.Get();
    RenderSceneCore();
    // Taken out before the checks, since the texture lives on this test's stack and the engine
    // must not keep it for another frame.
    g_CoreView.pDebugTexture = nullptr;
    // The quad covers x 16..47 and y 7..40 (from the bottom) of 64 x 48; texture row 0 is at its
    // bottom.
    EXPECT_EQ(ReadBack(20, 10), (qtest::Rgb{255, 0, 0})) << "bottom left";
    EXPECT_EQ(ReadBack(43, 10), (qtest::Rgb{0, 255, 0})) << "bottom right";
    EXPECT_EQ(ReadBack(20, 37), (qtest::Rgb{0, 0, 255})) << "top left";
    EXPECT_EQ(ReadBack(43, 37), (qtest::Rgb{255, 255, 255})) << "top right";
    EXPECT_EQ(ReadBack(5, 24), (qtest::Rgb{0, 0, 0})) << "outside";
    // The overlay is drawn in the middle of a frame and must leave the depth test and blending as
    // the rest of the engine expects them.
    EXPECT_EQ(GetInt(GL_DEPTH_FUNC), GL_LEQUAL);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
}

// A font read from .kfn bytes with its texture made; the texture goes with the font.
struct LoadedFont
{
    // The font reader returns the glyph image in a buffer that belongs to the caller. It is used
    // once to make the texture and then freed.
    explicit LoadedFont(const std::vector<qtest::KfnGlyph>& glyphs)
    {
        const std::vector<uint8_t> bytes = qtest::BuildKfn(glyphs);
        VMemoryInStream stream(bytes.data(), bytes.size(), false, "test.kfn");
        uint8_t* image = font.ReadFontStream(stream, "test.kfn");
        texture = CreateSystemFontTexture(image, font.GetTextureWidth(), font.GetTextureHeight());
        font.SetTexture(texture);
        KestoDealloc_dbg(image);
    }
    // Runs before the members are destroyed, so the font gives up its texture while both still
    // exist.
    ~LoadedFont() { font.ReleaseTexture(); }
    QelFont_cl font;
    VTextureObjectPtr texture;
};

TEST_F(VideoTest, AGlyphIsDrawnInItsColourOnlyWithScreenText)
{
    // 'A' 16 x 16 white, 'B' 8 x 8 red.
    qtest::KfnGlyph red{'B', 8, 8, 0, {}};
    // Colours default to white, so clearing blue and green leaves red.
    red.blue = red.green = 0;
    LoadedFont loaded({{'A', 16, 16, 0, {}}, red});
    Quelta::RenderLoopHelper.ClearScreen(5);
    const uint8_t yellow[4] = {255, 255, 0, 255};
    // Without render flag 0x800 nothing is drawn.
    BeginScreenText(0);
    DrawScreenTextGlyph(0, loaded.font, 'A', 8, 8, yellow);
    EndScreenText();
    // The colour of an untouched pixel, taken from the screen and not assumed. The middle of the
    // place where 'A' would be must look the same.
    const qtest::Rgb background = ReadBack(40, 24);
    EXPECT_EQ(ReadBack(16, 48 - 16), background);

    // The white glyph modulated by yellow; its pixel rectangle from the top left.
    BeginScreenText(0x800);
    DrawScreenTextGlyph(0x800, loaded.font, 'A', 8, 8, yellow);
    // Glyphs are collected and reach the screen with the flush, so the pixels can be read before
    // the text is ended.
    FlushScreenText();
    // The glyph covers columns and rows 8 to 23 from the top. Row 48 - 9 = 39 from the bottom is
    // row 8 from the top, its first one.
    EXPECT_EQ(ReadBack(9, 48 - 9), (qtest::Rgb{255, 255, 0})) << "top left pixel of the glyph";
    EXPECT_EQ(ReadBack(22, 48 - 23), (qtest::Rgb{255, 255, 0})) << "bottom right pixel";
    EXPECT_EQ(ReadBack(26, 48 - 16), background) << "right of the glyph";
    // The red glyph at the screen's bottom right.
    DrawScreenTextGlyph(0x800, loaded.font, 'B', 56, 40, yellow);
    EndScreenText();
    // Red modulated by yellow stays red, which tells the glyph's own colour from the text colour.
    // Placed at (56, 40), the 8 x 8 glyph ends exactly at the screen's corner.
    EXPECT_EQ(ReadBack(60, 3), (qtest::Rgb{255, 0, 0}));
    glEnable(GL_DEPTH_TEST);
}

// The system font's texture from glyph pixels: named "<systemfont>", and its texels are the glyphs'.
TEST_F(VideoTest, TheSystemFontTextureHoldsTheGlyphPixels)
{
    // Two 8 x 8 glyphs: green with a blue top row, and blue.
    qtest::KfnGlyph green{'g', 8, 8, 0, {}}, blue{'b', 8, 8, 0, {}};
    // The pixels are given as blue, green, red. The first 8 of 64 are the top row, so a glyph
    // stored upside down would show its blue row at the bottom.
    for (int i = 0; i < 64; ++i)
        green.pixels.insert(green.pixels.end(), {uint8_t(i < 8 ? 255 : 0), uint8_t(i < 8 ? 0 : 255), 0});
    blue.green = blue.red = 0;
    LoadedFont loaded({green, blue});
    ASSERT_TRUE(loaded.texture != nullptr);
    EXPECT_STREQ(loaded.texture->GetFilename(), "<systemfont>");
    Quelta::RenderLoopHelper.ClearScreen(5);
    const uint8_t white[4] = {255, 255, 255, 255};
    BeginScreenText(0x800);
    DrawScreenTextGlyph(0x800, loaded.font, 'g', 0, 0, white);
    DrawScreenTextGlyph(0x800, loaded.font, 'b', 16, 0, white);
    EndScreenText();
    // Row 47 from the bottom is the very top of the screen and the glyph's first row; three rows
    // lower it is green.
    EXPECT_EQ(ReadBack(4, 48 - 1), (qtest::Rgb{0, 0, 255})) << "the glyph's top row is on top";
    EXPECT_EQ(ReadBack(4, 48 - 4), (qtest::Rgb{0, 255, 0}));
    EXPECT_EQ(ReadBack(20, 48 - 4), (qtest::Rgb{0, 0, 255}));
    glEnable(GL_DEPTH_TEST);
}

// The frame set-up, a black screen with its depth cleared, and identity matrices for the masks.
void BeginMaskFrame()
{
    // The order matters: the frame set-up loads its own clear colour and view matrices, so the
    // black clear and the identity matrices have to follow it.
    SetupFrame();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    ResetScreenMaskMatrices();
}

// A pixel by its position from the top left of the 64 x 48 screen.
qtest::Rgb ScreenPixel(int x, int yFromTop)
{
    return ReadBack(x, 47 - yFromTop);
}

TEST_F(VideoTest, AScreenMaskShowsItsTextureInItsColourUpsideDownWhenRendered)
{
    KnownTexture texture;
    texture.Get()->SetTextureSize(2, 2);
    // The address of a local stands in for a pixel buffer: being set is what makes the mask treat
    // the texture as rendered. It is taken out after the loop, as it would dangle.
    int pbuffer = 0;
    struct Case
    {
        int type;
        bool pbuffer;
        bool flipped;
    };
    // Copies of the front buffer (type 3) flip like rendered textures; the screen-mask tests draw one.
    const Case cases[] = {{0, false, false}, {0, true, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " pbuffer " << c.pbuffer);
        texture.Get()->SetPBuffer(c.pbuffer ? &pbuffer : nullptr);
        QelScreenMask_cl mask;
        mask.SetTextureObject(texture.Get());
        // Without the shift the texel borders fall on whole pixels: each of the 2 x 2 texels
        // covers 8 x 8 pixels of the mask.
        mask.SetUseOpenGLTexelShift(0);
        mask.SetPos(8, 8);
        mask.SetTargetSize(16, 16);
        mask.SetColor(VColorRef(255, 255, 0, 255));
        BeginMaskFrame();
        // The mask must add exactly one quad, two triangles, to the frame's count.
        const int triangles = g_FrameState.m_iFrameTriangleCount;
        RenderScreenMaskCore(&mask, 1);
        EXPECT_EQ(g_FrameState.m_iFrameTriangleCount, triangles + 2);
        // Texture row 0 (red, green) on top unless flipped; texels modulated by yellow.
        const qtest::Rgb red{255, 0, 0}, green{0, 255, 0}, black{0, 0, 0}, yellow{255, 255, 0};
        // Yellow has no blue, so the blue texel becomes black and the white one yellow, while red
        // and green stay. A mask drawn without its colour would show blue and white.
        const qtest::Rgb top[2] = {red, green}, bottom[2] = {black, yellow};
        EXPECT_EQ(ScreenPixel(9, 9), c.flipped ? bottom[0] : top[0]) << "top left";
        EXPECT_EQ(ScreenPixel(22, 9), c.flipped ? bottom[1] : top[1]) << "top right";
        EXPECT_EQ(ScreenPixel(9, 22), c.flipped ? top[0] : bottom[0]) << "bottom left";
        EXPECT_EQ(ScreenPixel(22, 22), c.flipped ? top[1] : bottom[1]) << "bottom right";
        EXPECT_EQ(ScreenPixel(25, 9), black) << "right of the mask";
        EXPECT_EQ(ScreenPixel(9, 25), black) << "below the mask";
    }
    texture.Get()->SetPBuffer(nullptr);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(VideoTest, AScreenMaskAtDepthZeroAndAtTheFarPlaneIsDrawnAndRotationTurnsIt)
{
    KnownTexture texture;
    texture.Get()->SetTextureSize(2, 2);
    QelScreenMask_cl mask;
    mask.SetTextureObject(texture.Get());
    mask.SetUseOpenGLTexelShift(0);
    mask.SetPos(16, 8);
    mask.SetTargetSize(32, 8);
    // Depths 0 and -1 mean just beyond the near plane and just before the far plane. A mask placed
    // on a plane itself could be clipped away.
    for (float depth : {0.0f, -1.0f})
    {
        mask.SetZVal(depth);
        BeginMaskFrame();
        RenderScreenMaskCore(&mask, 1);
        EXPECT_EQ(ScreenPixel(17, 9), (qtest::Rgb{255, 0, 0})) << "depth " << depth;
    }
    // A quarter turn about the mask's centre (32, 12): x 28..36 and y -4..28, the texture's top edge
    // now on the left from bottom to top.
    mask.SetZVal(0.0f);
    mask.SetRotationAngle(90.0f);
    // The centre is given relative to the mask: 16 + 16 = 32 and 8 + 4 = 12.
    mask.SetRotationCenter(16, 4);
    BeginMaskFrame();
    RenderScreenMaskCore(&mask, 1);
    EXPECT_EQ(ScreenPixel(18, 12), (qtest::Rgb{0, 0, 0})) << "the unturned area";
    // The left half, x 28 to 32, is the texture's first row: red near the bottom, green near the
    // top. The right half holds the second row, blue below white. The part above row 0 is cut off
    // by the screen.
    EXPECT_EQ(ScreenPixel(30, 25), (qtest::Rgb{255, 0, 0}));
    EXPECT_EQ(ScreenPixel(30, 1), (qtest::Rgb{0, 255, 0}));
    EXPECT_EQ(ScreenPixel(34, 1), (qtest::Rgb{255, 255, 255}));
    EXPECT_EQ(ScreenPixel(34, 25), (qtest::Rgb{0, 0, 255}));
}

TEST_F(VideoTest, AScreenMasksFramesAreDrawnByFilterWithTheirOwnOrTheMasksColour)
{
    KnownTexture texture;
    texture.Get()->SetTextureSize(2, 2);
    QelScreenMask_cl mask;
    mask.SetTextureObject(texture.Get());
    mask.SetColor(VColorRef(255, 255, 0, 255));
    // Texture rectangle, screen rectangle, colour and whether that colour is used. The visibility
    // mask is not set, so frames keep its default, with which the first two are drawn for filter
    // 1.
    auto frame = [](float tx, float ty, float tw, float th, float x, float y, float w, float h, VColorRef c,
                    uint8_t own)
    {
        QelMaskFrame_t f;
        f.fTexX = tx, f.fTexY = ty, f.fTexWidth = tw, f.fTexHeight = th;
        f.fPosX = x, f.fPosY = y, f.fWidth = w, f.fHeight = h;
        f.iColor = c;
        f.bOwnColor = own;
        return f;
    };
    QelMaskFrame_t frames[4];
    // The white texel in the frame's own colour (magenta).
    frames[0] = frame(1, 1, 1, 1, 0, 0, 8, 8, VColorRef(255, 0, 255, 255), 1);
    // The green texel in the mask's colour (yellow): green.
    frames[1] = frame(1, 0, 1, 1, 16, 0, 8, 8, VColorRef(0, 0, 0, 255), 0);
    // Less than a texel wide or less than a pixel high: not drawn.
    frames[2] = frame(0, 0, 0.5f, 1, 32, 0, 8, 8, VColorRef(255, 255, 255, 255), 1);
    frames[3] = frame(0, 0, 1, 1, 48, 0, 8, 0.5f, VColorRef(255, 255, 255, 255), 1);
    // Visible in no context, and in contexts of filter bit 2 only.
    QelMaskFrame_t hidden = frame(0, 0, 1, 1, 0, 16, 8, 8, VColorRef(255, 255, 255, 255), 1);
    hidden.iVisibleBitmask = 0;
    QelMaskFrame_t filtered = frame(0, 0, 1, 1, 16, 16, 8, 8, VColorRef(255, 255, 255, 255), 1);
    filtered.iVisibleBitmask = 2;
    // Each list is a count and a pointer to its frames, here locals that outlive the rendering
    // below.
    QelMaskFrameList_t lists[3] = {{4, frames}, {1, &hidden}, {1, &filtered}};
    mask.SetFrames(lists, 3);

    BeginMaskFrame();
    const int triangles = g_FrameState.m_iFrameTriangleCount;
    RenderScreenMaskCore(&mask, 1);
    // Of the six frames in the three lists two pass, at two triangles each.
    EXPECT_EQ(g_FrameState.m_iFrameTriangleCount, triangles + 4) << "two frames drawn";
    EXPECT_EQ(ScreenPixel(3, 3), (qtest::Rgb{255, 0, 255}));
    EXPECT_EQ(ScreenPixel(19, 3), (qtest::Rgb{0, 255, 0}));
    EXPECT_EQ(ScreenPixel(35, 3), (qtest::Rgb{0, 0, 0})) << "narrower than a texel";
    EXPECT_EQ(ScreenPixel(51, 0), (qtest::Rgb{0, 0, 0})) << "lower than a pixel";
    EXPECT_EQ(ScreenPixel(3, 19), (qtest::Rgb{0, 0, 0})) << "visible nowhere";
    EXPECT_EQ(ScreenPixel(19, 19), (qtest::Rgb{0, 0, 0})) << "filtered out";
    // With the frame's filter bit it is drawn.
    RenderScreenMaskCore(&mask, 3);
    EXPECT_EQ(ScreenPixel(19, 19), (qtest::Rgb{255, 0, 0}));
}

// Masks are drawn in long runs, so equal state is skipped by comparing a key with that of the last
// mask. The test plants a different blend function between masks: if it survives, the state was
// not applied again.
TEST_F(VideoTest, TwoScreenMasksWithTheSameRenderStateApplyItOnce)
{
    KnownTexture texture;
    texture.Get()->SetTextureSize(2, 2);
    QelScreenMask_cl first, second, third;
    for (QelScreenMask_cl* mask : {&first, &second, &third})
    {
        mask->SetTextureObject(texture.Get());
        mask->SetTargetSize(8, 8);
    }
    first.SetTransparency(QEL_TRANSP_ADDITIVE, 1.0f);
    second.SetTransparency(QEL_TRANSP_ADDITIVE, 1.0f);
    third.SetTransparency(QEL_TRANSP_ALPHA, 1.0f);
    BeginMaskFrame();
    RenderScreenMaskCore(&first, 1);
    // Additive masks blend by their alpha onto what is there.
    EXPECT_EQ(GetInt(GL_BLEND_SRC), GL_SRC_ALPHA);
    EXPECT_EQ(GetInt(GL_BLEND_DST), GL_ONE);
    // Something else changes the blending; the second mask's equal state is not applied again.
    SetBlendFunc(0, 3);
    RenderScreenMaskCore(&second, 1);
    EXPECT_EQ(GetInt(GL_BLEND_SRC), GL_ZERO);
    // Its transparency differs from the last mask's, so the key differs and the blend function is
    // set.
    RenderScreenMaskCore(&third, 1);
    EXPECT_EQ(GetInt(GL_BLEND_SRC), GL_SRC_ALPHA);
    EXPECT_EQ(GetInt(GL_BLEND_DST), GL_ONE_MINUS_SRC_ALPHA);
    // After the matrix reset the state is applied again.
    SetBlendFunc(0, 3);
    // The reset sets the last key to -1, so the same mask that was just drawn counts as new.
    ResetScreenMaskMatrices();
    RenderScreenMaskCore(&third, 1);
    EXPECT_EQ(GetInt(GL_BLEND_SRC), GL_SRC_ALPHA);
    DisableBlending();
}

TEST_F(VideoTest, TheFirstFrameMarksEveryEntityChangedAndForgetsTheCachedState)
{
    ASSERT_GT(g_iEntityTableCapacity, 2u);
    // The first two entities and the last one, as entities are numbered from 1 up to and including
    // the capacity. A loop that stopped one short would leave the last slot with its old stamps.
    const uint32_t slots[] = {1, 2, g_iEntityTableCapacity};
    for (uint32_t n : slots)
    {
        ObjectChangeStamp[n] = 5;
        ObjectAnimChangeStamp[n] = 6;
        ObjectPositionStamp[n] = 7;
    }
    g_FrameState.m_iFrameCounter = 1234;
    // Blending switched on through the cache, then off behind its back.
    EnableBlending();
    glDisable(GL_BLEND);
    g_FrameState.m_bFirstFrameAfterCoreStart = true;
    SetupFrame();
    EXPECT_FALSE(g_FrameState.m_bFirstFrameAfterCoreStart);
    for (uint32_t n : slots)
    {
        EXPECT_EQ(ObjectChangeStamp[n], 1234u) << n;
        EXPECT_EQ(ObjectAnimChangeStamp[n], 1234u) << n;
        EXPECT_EQ(ObjectPositionStamp[n], 1234u) << n;
    }
    // A cache that still believed blending to be on would skip the call and leave it off in
    // OpenGL.
    EnableBlending();
    EXPECT_TRUE(glIsEnabled(GL_BLEND)) << "the cache no longer believes blending is on";
    DisableBlending();
    // Later frames leave the stamps.
    ObjectChangeStamp[1] = 9;
    SetupFrame();
    EXPECT_EQ(ObjectChangeStamp[1], 9u);
}

// Copies a collection's primitive numbers in their stored order, so that content and order are
// compared together.
std::vector<uint32_t> Entries(const QelPrimitiveCollection_cl& collection)
{
    std::vector<uint32_t> entries;
    for (unsigned int i = 0; i < collection.GetNumEntries(); ++i)
        entries.push_back(uint32_t(collection.GetDataPtr()[i]));
    return entries;
}

TEST_F(VideoTest, TheSceneStepSplitsThePrimitivesByKindAndSortsTheTranslucentOnesFarthestFirst)
{
    struct Prim
    {
        int16_t type;
        uint16_t translucency;
        uint8_t lit;
        uint8_t visible;
        int32_t distance; // along x from the camera at the origin
    };
    // Types, translucency and the lit field together decide the collection. Primitive 5 is
    // disabled and 6 has type 0, so neither may appear anywhere, although both are in the visible
    // list and lie farthest away.
    const Prim prims[] = {
        {3, 0, 4, 1, 10},    // 1 opaque lightmapped polygon
        {3, 1, 0, 1, 100},   // 2 translucent unlit
        {3, 2, 4, 1, 50},    // 3 translucent lit
        {3, 1, 0, 1, 300},   // 4 translucent unlit, farthest
        {3, 1, 0, 0, 400},   // 5 disabled
        {0, 1, 0, 1, 500},   // 6 unused record
        {129, 0, 0, 1, 20},  // 7 opaque unlit patch
        {3, 1, 0, 1, 100},   // 8 translucent unlit, as far as 2
        {140, 3, 2, 1, 200}, // 9 translucent lit heightfield
    };
    const uint32_t count = uint32_t(std::size(prims));
    // The arrays are used from index 1, with a little room beyond the last primitive.
    ASSERT_TRUE(AllocatePrimitiveData(count + 3));
    NumOfWorldPolys = count;
    for (uint32_t n = 1; n <= count; ++n)
    {
        const Prim& p = prims[n - 1];
        PrimType[n] = p.type;
        PrimTranslucency[n] = p.translucency;
        PrimLit[n] = p.lit;
        PrimVisible[n] = p.visible;
        // A box whose centre lies at the distance: the halves round to it.
        PrimBox[n] = BBox_t{p.distance - 7, -3, -2, p.distance + 7, 3, 2};
        g_VisiblePrimitives[n] = n; // the visibility pass found them in number order
    }
    NumVisiblePrimitives = count;
    // Unturned at the origin, the camera looks along x, so the box centre's x is its distance.
    Quelta::Camera.Set(QelMatrix3x3_cl(1, 0, 0, 0, 1, 0, 0, 0, 1), QelVector_cl(0.0f, 0.0f, 0.0f));
    const QelRenderLoopHelper_cl& helper = Quelta::RenderLoopHelper;

    struct Case
    {
        uint8_t sort;
        std::vector<uint32_t> unlit, lit;
    };
    const Case cases[] = {
        {1, {4, 8, 2}, {9, 3}}, // farthest first, equal distances higher number first
        {0, {2, 4, 8}, {3, 9}}, // visibility order
    };
    const uint8_t sortBefore = g_RendererCore.bSortTranslucent;
    for (const Case& c : cases)
    {
        g_RendererCore.bSortTranslucent = c.sort;
        RenderSceneCore();
        // The list of all visible primitives and the opaque one keep the visibility order in both
        // cases; sorting touches the translucent lists.
        EXPECT_EQ(Entries(helper.GetVisiblePrimitives()), (std::vector<uint32_t>{1, 2, 3, 4, 7, 8, 9}));
        EXPECT_EQ(Entries(helper.GetVisibleOpaquePrimitives()), (std::vector<uint32_t>{1, 7}));
        EXPECT_EQ(Entries(helper.GetVisibleTranslucentUnlitPrimitives()), c.unlit) << int(c.sort);
        EXPECT_EQ(Entries(helper.GetVisibleTranslucentLitPrimitives()), c.lit) << int(c.sort);
    }
    g_RendererCore.bSortTranslucent = sortBefore;

    // A refill starts empty: without a world the collections stay empty.
    FreePrimitiveData();
    NumOfWorldPolys = 0;
    NumVisiblePrimitives = 0;
    RenderSceneCore();
    EXPECT_EQ(helper.GetVisiblePrimitives().GetNumEntries(), 0u);
    EXPECT_EQ(helper.GetVisibleTranslucentUnlitPrimitives().GetNumEntries(), 0u);
}

TEST_F(VideoTest, TheLightingFallbackSwitchesCachingByTheFramesCounted)
{
    struct Case
    {
        uint8_t state;
        uint8_t cacheability;
        uint8_t expectedState, expectedCacheability;
        bool changed;
    };
    // The top bit of the state marks the fallback and the lower bits count frames. Leaving the
    // fallback takes 4 frames and entering it takes 2. Either change starts the count again at 0,
    // turns the cacheability over and stamps the entity as changed.
    const Case cases[] = {
        {0x83, 0, 0x83, 0, false}, // fallback counted 3 frames: stays
        {0x84, 0, 0x00, 1, true},  // fallback counted 4 frames: caching back
        {0x01, 1, 0x01, 1, false}, // 1 frame without fallback: stays
        {0x02, 1, 0x80, 0, true},  // 2 frames: caching off as a fallback
    };
    const uint32_t count = uint32_t(std::size(cases));
    ASSERT_GT(g_iEntityTableCapacity, count);
    // Visible entities are listed from index 1, and entity i is given case i - 1.
    for (uint32_t i = 1; i <= count; ++i)
    {
        ObjectVisibleList[i] = uint16_t(i);
        ObjectCacheState[i] = cases[i - 1].state;
        ObjectCacheability[i] = cases[i - 1].cacheability;
        ObjectChangeStamp[i] = 5;
    }
    g_iNumVisibleEntities = count;
    // A frame number unlike the planted stamp of 5, so a stamp shows whether this frame changed
    // the entity.
    g_FrameState.m_iFrameCounter = 777;
    const uint8_t sortBefore = g_RendererCore.bSortTranslucent,
                  fallbackBefore = g_RendererCore.bHWLightingFallback;
    g_RendererCore.bSortTranslucent = 0;
    // Switched off, the scene step leaves the entities alone.
    g_RendererCore.bHWLightingFallback = 0;
    RenderSceneCore();
    for (uint32_t i = 1; i <= count; ++i)
    {
        EXPECT_EQ(ObjectCacheState[i], cases[i - 1].state) << i;
        // Without planting the 5 again the stamps left by the first frame would look like changes
        // made by the fallback.
        ObjectChangeStamp[i] = 5; // after the first frame's own stamps
    }
    g_RendererCore.bHWLightingFallback = 1;
    RenderSceneCore();
    for (uint32_t i = 1; i <= count; ++i)
    {
        const Case& c = cases[i - 1];
        EXPECT_EQ(ObjectCacheState[i], c.expectedState) << i;
        EXPECT_EQ(ObjectCacheability[i], c.expectedCacheability) << i;
        EXPECT_EQ(ObjectChangeStamp[i], c.changed ? 777u : 5u) << i;
    }
    g_iNumVisibleEntities = 0;
    g_RendererCore.bSortTranslucent = sortBefore;
    g_RendererCore.bHWLightingFallback = fallbackBefore;
}

TEST_F(VideoTest, NumberedScreenshotsSkipTheNumbersOfExistingFiles)
{
    qtest::TempDir dir;
    ASSERT_TRUE(Quelta::File.AddDataDirectory(dir.Path().c_str()));
    // Four digits with leading zeros: number 7 gives grab0007 and the extension.
    auto name = [](int number, const char* extension)
    {
        char text[32];
        std::snprintf(text, sizeof(text), "grab%04d.%s", number, extension);
        return std::string(text);
    };
    // The counter lives for the process: find where it stands from the first numbered shot.
    ASSERT_TRUE(WriteScreenShotFile(nullptr, 0, false));
    int first = -1;
    // The directory is new, so this shot is the first numbered file in it and gives the counter's
    // position.
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        if (std::sscanf(entry.path().filename().string().c_str(), "grab%d.bmp", &first) == 1)
            break;
    ASSERT_GE(first, 0);
    // Both following numbers are taken, so the next shot has to land on first + 3. The text inside
    // shows that neither file was overwritten.
    ASSERT_TRUE(dir.Write(name(first + 1, "bmp"), "kept"));
    ASSERT_TRUE(dir.Write(name(first + 2, "bmp"), "kept"));
    ASSERT_TRUE(WriteScreenShotFile(nullptr, 0, false));
    EXPECT_TRUE(std::filesystem::exists(dir / name(first + 3, "bmp")));
    EXPECT_EQ(qtest::ReadNativeFile(dir / name(first + 1, "bmp")), "kept");
    EXPECT_EQ(qtest::ReadNativeFile(dir / name(first + 2, "bmp")), "kept");
    // The next shot starts one number further; JPEG names are searched by their own extension.
    ASSERT_TRUE(dir.Write(name(first + 5, "bmp"), "kept"));
    // The JPEG shot takes first + 4 and moves the counter that both formats share. The bitmap
    // after it starts at first + 5, finds that taken and ends at first + 6.
    ASSERT_TRUE(WriteScreenShotFile(nullptr, 90, false));
    EXPECT_TRUE(std::filesystem::exists(dir / name(first + 4, "jpg")));
    ASSERT_TRUE(WriteScreenShotFile(nullptr, 0, false));
    EXPECT_TRUE(std::filesystem::exists(dir / name(first + 6, "bmp")));
    EXPECT_EQ(qtest::ReadNativeFile(dir / name(first + 5, "bmp")), "kept");
    Quelta::File.RemoveAllDataDirectories();
}

} // namespace
