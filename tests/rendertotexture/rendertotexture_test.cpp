// Render-to-texture: a render context drawing into an off-screen buffer, the temporary contexts of
// the renderer's calls (into a buffer, or into the window and copied), frame-buffer copies and the
// six faces of a cube map, each read back from the texture; the cube-map entity's update schedule.
#include "startedengine.hpp"

#include <materials/qelcoretexturemanager.hpp>
#include <pipeline/qelcorelooppasses.hpp>
#include <renderer/qelcoregl.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcorepbuffer.hpp>
#include <renderer/qelcoreview.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorevisibility.hpp>

#include <engine/Quelta.hpp>
#include <engine/qelapicubemaphandle.hpp>

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <utility>
#include <vector>

namespace
{

using qtest::Rgb;

// Clears the view to the renderer's blanking colour, then fills the left half of the viewport red
// by plain OpenGL. The cube-face variant clears to the colour of the camera's view direction.
class QuadLoop : public IQelRenderLoop_cl
{
public:
    // Counts every call, in both variants, so the tests can tell how often a context really
    // rendered.
    void OnDoRenderLoop(void*) override
    {
        ++m_iRuns;
        if (m_bDirectionColour)
        {
            // The camera comes from the context being rendered, so each cube face sees its own
            // rotation. Components from -1 to 1 are mapped to 0 to 1: looking along +x gives about
            // (255, 127, 127).
            const QelContextCamera_cl* camera = QelRenderContext_cl::GetCurrentContext()->GetCamera();
            QelVector_cl direction, left, up;
            camera->GetRotation().GetVectors(direction, left, up);
            glClearColor(0.5f + 0.5f * direction.x, 0.5f + 0.5f * direction.y, 0.5f + 0.5f * direction.z, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            return;
        }
        Quelta::RenderLoopHelper.ClearScreen(0);
        glMatrixMode(GL_PROJECTION);
        // With both matrices at identity the vertices below are clip coordinates, so x from -1 to
        // 0 is the left half of whatever viewport the context has set, at any size.
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_BLEND);
        glDisable(GL_CULL_FACE);
        glColor4ub(255, 0, 0, 255);
        glBegin(GL_QUADS);
        glVertex2f(-1, -1);
        glVertex2f(0, -1);
        glVertex2f(0, 1);
        glVertex2f(-1, 1);
        glEnd();
        // The calls above went past the renderer's state cache. Without this it could take its
        // remembered state for the real one and skip a change it needs.
        InvalidateGLStateCache();
    }
    int m_iRuns = 0;
    bool m_bDirectionColour = false;
};

// Puts a QuadLoop into the main context for each test and gives three colours a fixed meaning: red
// and blue are the two halves of a render, green is window area that nothing has drawn into.
class RenderToTextureTest : public qtest::StartedEngineTest<>
{
protected:
    void SetUp() override
    {
        qtest::StartedEngineTest<>::SetUp();
        m_pMain = QelRenderContext_cl::GetMainRenderContext();
        ASSERT_NE(m_pMain, nullptr);
        // Held by a counted reference, so the original loop outlives its replacement and can be
        // put back in TearDown.
        m_spSavedLoop = m_pMain->GetRenderLoop();
        m_spLoop = K_NEW QuadLoop();
        m_pMain->SetRenderLoop(m_spLoop);
        // This is the colour QuadLoop's ClearScreen uses, so the right half of each render comes
        // out blue.
        Quelta::Renderer.SetScreenBlanking(QEL_CFG_ON, QEL_CLEARSCREEN_COLOR, VColorRef(0, 0, 255, 255));
        // The window shows green until something draws into it.
        glClearColor(0, 1, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // The checks need the running engine and its GL context, so they come before the base class's
    // TearDown. They catch a test that leaves a buffer bound or another context current.
    void TearDown() override
    {
        m_pMain->SetRenderLoop(m_spSavedLoop);
        EXPECT_EQ(g_iBoundFramebuffer, 0u) << "drawing is back in the window";
        EXPECT_EQ(QelRenderContext_cl::GetCurrentContext(), m_pMain);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        EXPECT_EQ(m_Capture.Count(qtest::kFatal), 0) << m_Capture.Dump();
        qtest::StartedEngineTest<>::TearDown();
    }
    // Reads level 0 as tightly packed RGB, bottom row first. With size 0 the texture's own width
    // and height are used; for a cube map, target names one face and the caller passes the edge
    // length.
    static std::vector<unsigned char> ReadTexture(VTextureObject* texture, GLenum target = GL_TEXTURE_2D,
                                                  int size = 0)
    {
        // A single face can be read but not bound: the bind takes the whole cube map, and
        // glGetTexImage below takes the face.
        const GLenum binding = target == GL_TEXTURE_2D ? GL_TEXTURE_2D : GL_TEXTURE_CUBE_MAP;
        const size_t texelCount =
            size ? size_t(size) * size_t(size)
                 : size_t(texture->GetTextureWidth()) * size_t(texture->GetTextureHeight());
        std::vector<unsigned char> texels(texelCount * 3);
        glBindTexture(binding, texture->m_handle);
        // The default alignment of 4 would pad rows: 31 texels are 93 bytes but would take 96, and
        // the read would run past the end of the vector.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(target, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
        // The direct bind bypassed the state cache, so the cache is dropped along with the
        // binding.
        glBindTexture(binding, 0);
        InvalidateGLStateCache();
        return texels;
    }
    // Row 0 is the bottom one. Nothing is range checked, so width must be the width the texels
    // were read with.
    static Rgb At(const std::vector<unsigned char>& texels, int width, int x, int y)
    {
        const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 3;
        return {int(texels[i]), int(texels[i + 1]), int(texels[i + 2])};
    }
    // Reads from the framebuffer bound at the time, counted from the lower left corner. It shows
    // the window only while no off-screen buffer is bound.
    static Rgb WindowPixel(int x, int y)
    {
        unsigned char p[3] = {};
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(x, y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, p);
        return {int(p[0]), int(p[1]), int(p[2])};
    }
    static QelTextureManipulationData_t Dest(VTextureObject* texture)
    {
        QelTextureManipulationData_t dest;
        dest.pTexture = texture;
        dest.eUpdateMode = QEL_PROCTEX_UPDATE_QUERY;
        return dest;
    }

    QelRenderContext_cl* m_pMain = nullptr;
    RefCountedPtr<IQelRenderLoop_cl> m_spSavedLoop;
    RefCountedPtr<QuadLoop> m_spLoop;
};

const Rgb kRed{255, 0, 0}, kBlue{0, 0, 255}, kGreen{0, 255, 0};

TEST_F(RenderToTextureTest, AContextDrawsAColouredQuadInto256By256TexelsAndLeavesTheWindowAlone)
{
    QelPBufferConfig_t config; // 256 x 256
    VTextureObjectPtr target = Quelta::TextureManager.CreatePBuffer("quad", config, nullptr);
    ASSERT_NE(target, nullptr);
    RefCountedPtr<QelRenderContext_cl> context = K_NEW QelRenderContext_cl(
        Quelta::Camera.GetMainCamera(), 90.0f, 0.0f, 16, 16, 5.0f, 1000.0f, QEL_RENDERFLAG_MAINCONTEXT);
    // The context was made for 16 x 16; setting the target replaces that viewport with the
    // texture's size.
    ASSERT_TRUE(context->SetRenderTarget(target));
    int x = 0, y = 0, w = 0, h = 0;
    context->GetViewport(x, y, w, h);
    EXPECT_EQ(w, 256) << "the viewport covers the texture, larger than the 64 x 48 window";
    EXPECT_EQ(h, 256);

    // The last argument decides when the job runs: with 2 the loop has run once by the time the
    // call returns, with 0, further down, the job waits for the next scene.
    ASSERT_EQ(Quelta::Renderer.RenderToTexture(context, 2), 1);
    EXPECT_EQ(m_spLoop->m_iRuns, 1);
    const std::vector<unsigned char> texels = ReadTexture(target);
    // Bottom, middle and top row. The red half ends at clip x = 0, which is column 128 of 256, so
    // 127 is the last red column and 128 the first blue one.
    for (int row : {0, 128, 255})
    {
        EXPECT_EQ(At(texels, 256, 0, row), kRed) << row;
        EXPECT_EQ(At(texels, 256, 127, row), kRed) << row;
        EXPECT_EQ(At(texels, 256, 128, row), kBlue) << row;
        EXPECT_EQ(At(texels, 256, 255, row), kBlue) << row;
    }
    EXPECT_EQ(WindowPixel(5, 5), kGreen) << "nothing reached the window";
    EXPECT_EQ(WindowPixel(60, 40), kGreen);

    // Queued, the job renders at the next scene's start.
    glClearColor(0, 1, 0, 1);
    ASSERT_EQ(Quelta::Renderer.RenderToTexture(context, 0), 1);
    // Still the one run from before: the call has only queued the job.
    EXPECT_EQ(m_spLoop->m_iRuns, 1);
    // The scene is driven by hand here, status update first and then the render, as no application
    // frame runs in this test.
    Quelta::UpdateInternalStatusPreRender();
    Quelta::RenderSceneHelper();
    EXPECT_EQ(m_spLoop->m_iRuns, 3) << "the job, then the main scene";
    EXPECT_EQ(WindowPixel(5, 5), kRed) << "the main scene drew into the window";
    EXPECT_EQ(WindowPixel(60, 5), kBlue);

    // Released while the engine is still running, before the last reference held here goes.
    context->ReleaseContext();
    context = nullptr;
}

TEST_F(RenderToTextureTest, TheRenderersCallsDrawIntoABufferOrIntoTheWindowAndCopy)
{
    const QelMatrix3x3_cl rotation;
    const float fov[2] = {90.0f, 0.0f};
    // Into a render target right away: the window is not touched.
    QelPBufferConfig_t config;
    config.iWidth = config.iHeight = 32;
    VTextureObjectPtr target = Quelta::TextureManager.CreatePBuffer("now", config, nullptr);
    ASSERT_NE(target, nullptr);
    ASSERT_EQ(Quelta::Renderer.RenderToTexture(Dest(target), QelVector_cl(), rotation, fov, 5, 100, 2), 1);
    std::vector<unsigned char> texels = ReadTexture(target);
    // The halves meet at column 16 of 32, so 3 and 28 lie well inside each.
    EXPECT_EQ(At(texels, 32, 3, 16), kRed);
    EXPECT_EQ(At(texels, 32, 28, 16), kBlue);
    // This has to be checked before the next render, which does draw into the window.
    EXPECT_EQ(WindowPixel(5, 5), kGreen);

    // Into a plain texture: drawn in the window's corner and copied.
    VTextureObjectPtr plain = g_TextureManager.CreateEmpty2DTexture("plain", 32, 32);
    // The 32 x 32 render fits into the 64 x 48 window, whose lower left corner serves as the
    // drawing area.
    ASSERT_EQ(Quelta::Renderer.RenderToTexture(Dest(plain), QelVector_cl(), rotation, fov, 5, 100, 2), 1);
    texels = ReadTexture(plain);
    EXPECT_EQ(At(texels, 32, 3, 16), kRed);
    EXPECT_EQ(At(texels, 32, 28, 16), kBlue);
    EXPECT_EQ(WindowPixel(3, 16), kRed) << "the corner of the window holds the render";
    // One run for each of the two calls, whichever way the picture reached its texture.
    EXPECT_EQ(m_spLoop->m_iRuns, 2);
}

TEST_F(RenderToTextureTest, CopyToTextureTakesTheFrameOrARectangleOfIt)
{
    // The window: red left of column 32, green right of it.
    glEnable(GL_SCISSOR_TEST);
    // glClear obeys the scissor box, so only columns 0 to 31 turn red and the rest keeps the green
    // from SetUp.
    glScissor(0, 0, 32, 48);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    InvalidateGLStateCache();
    VTextureObjectPtr texture = g_TextureManager.CreateEmpty2DTexture("copy", 64, 32);
    // Starts at (0, 8) and takes the texture's own 64 x 32, so window rows 8 to 39. Columns map
    // one to one and the edge stays at 32.
    ASSERT_EQ(Quelta::Renderer.CopyToTexture(Dest(texture), 0, 8, 0), 1);
    std::vector<unsigned char> texels = ReadTexture(texture);
    EXPECT_EQ(At(texels, 64, 0, 0), kRed);
    EXPECT_EQ(At(texels, 64, 31, 31), kRed);
    EXPECT_EQ(At(texels, 64, 32, 0), kGreen);
    EXPECT_EQ(At(texels, 64, 63, 31), kGreen);

    // A 16 x 16 rectangle straddling the edge becomes the texture.
    ASSERT_EQ(Quelta::Renderer.CopyToTexture(Dest(texture), 24, 0, 16, 16, 0), 1);
    ASSERT_EQ(texture->GetTextureWidth(), 16);
    texels = ReadTexture(texture);
    EXPECT_EQ(At(texels, 16, 0, 0), kRed);
    EXPECT_EQ(At(texels, 16, 7, 15), kRed);
    EXPECT_EQ(At(texels, 16, 8, 0), kGreen);
    EXPECT_EQ(At(texels, 16, 15, 15), kGreen);
}

TEST_F(RenderToTextureTest, EachCubeMapFaceIsRenderedLookingAlongItsAxis)
{
    if (!GLExtensions.texture_cube_map)
        GTEST_SKIP() << "no cube maps";
    m_spLoop->m_bDirectionColour = true;
    VTextureObject* cube = Quelta::Shaders.CreateEmptyCubemap("faces");
    ASSERT_NE(cube, nullptr);
    ASSERT_EQ(Quelta::Shaders.CreateCubeMap(cube, QelVector_cl(10, 20, 30), 16), 1);
    // One run of the loop for each face.
    EXPECT_EQ(m_spLoop->m_iRuns, 6);
    // The view direction of each face (the first column of its rotation) as a colour.
    const Rgb expected[6] = {{0, 127, 127}, {255, 127, 127}, {127, 127, 255},
                             {127, 127, 0}, {127, 255, 127}, {127, 0, 127}};
    // The six face enums are consecutive, starting at positive X. Face 0 is expected to look along
    // -x: red is 0.5 - 0.5 = 0, and the other two channels stay at the middle.
    for (int face = 0; face < 6; ++face)
    {
        const std::vector<unsigned char> texels =
            ReadTexture(cube, GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face), 16);
        // The first and the last texel, (0, 0) and (15, 15), are enough because the loop clears a
        // face to one colour.
        for (const int i : {0, 15 * 16 + 15})
        {
            const Rgb got = At(texels, 16, i % 16, i / 16);
            // The middle value 0.5 is 127.5 of 255 and may be stored as 127 or 128, hence the
            // tolerance of 1.
            EXPECT_NEAR(got.r, expected[face].r, 1) << face;
            EXPECT_NEAR(got.g, expected[face].g, 1) << face;
            EXPECT_NEAR(got.b, expected[face].b, 1) << face;
        }
    }
    // The global would otherwise still name this test's cube as the current one in later tests.
    g_pCurrentCubeMapTexture = nullptr;
}

} // namespace

namespace
{

TEST_F(RenderToTextureTest, TheCubeMapEntityUpdatesAtItsIntervalAsOftenAsItsCount)
{
    if (!GLExtensions.texture_cube_map)
        GTEST_SKIP() << "no cube maps";
    m_spLoop->m_bDirectionColour = true;
    auto* handle =
        static_cast<CubeMapHandle_cl*>(Quelta::Game.CreateEntity("CubeMapHandle_cl", QelVector_cl()));
    ASSERT_NE(handle, nullptr);
    // Starts as a non-null dummy, so a null afterwards proves that the message wrote its answer.
    // It is never dereferenced.
    VTextureObject* got = reinterpret_cast<VTextureObject*>(1);
    // Message 0x10001 asks for the texture and 0x10002 assigns one. Both pass the address of a
    // texture pointer, with the payload size as the last argument.
    handle->MessageFunction(0x10001, reinterpret_cast<intptr_t>(&got), 4);
    EXPECT_EQ(got, nullptr) << "no cube map before the assignment";

    // 1000 texels on a 64 x 48 screen: halved to 31, with the warning.
    handle->m_iSize = 1000;
    handle->m_bUpdate = 1;
    handle->m_fUpdateInterval = 0.5f;
    handle->m_iUpdateCount = 3;
    m_Capture.Clear();
    handle->InitFunction();
    // 1000 goes through 500, 250, 125 and 62 to 31, the first size that fits the screen's height
    // of 48. All the halvings together give a single warning.
    EXPECT_EQ(handle->m_iSize, 31);
    EXPECT_TRUE(m_Capture.Contains(
        qtest::kWarning, "Cubemap dimension larger than frame buffer resolution. Rescaled texture."));
    EXPECT_EQ(m_Capture.Count(qtest::kWarning), 1);
    EXPECT_EQ(handle->GetThinkFunctionStatus(), 0) << "no texture yet";
    EXPECT_EQ(handle->m_iState, CubeMapHandle_cl::STATE_UPDATING);
    // Called directly although thinking is off, to show that the function itself also copes with a
    // missing texture.
    handle->ThinkFunction();
    EXPECT_EQ(m_spLoop->m_iRuns, 0) << "nothing renders without a texture";

    VTextureObjectPtr first = Quelta::Shaders.CreateEmptyCubemap("first");
    VTextureObjectPtr second = Quelta::Shaders.CreateEmptyCubemap("second");
    VTextureObject* payload = first;
    handle->MessageFunction(0x10002, reinterpret_cast<intptr_t>(&payload), 3);
    EXPECT_EQ(handle->m_spCubeMap.Get(), nullptr) << "a payload of another size is ignored";
    handle->MessageFunction(0x10002, reinterpret_cast<intptr_t>(&payload), 4);
    // Taken after the assignment, so it includes the handle's own reference. Replacing the texture
    // must drop exactly that one.
    const int held = first->GetRefCount();
    payload = second;
    handle->MessageFunction(0x10002, reinterpret_cast<intptr_t>(&payload), 4);
    EXPECT_EQ(first->GetRefCount(), held - 1) << "the previous texture is released";
    handle->MessageFunction(0x10001, reinterpret_cast<intptr_t>(&got), 4);
    EXPECT_EQ(got, second.Get());
    // Having a texture is what turns thinking on; the state was already set to updating by
    // InitFunction.
    EXPECT_EQ(handle->GetThinkFunctionStatus(), 1);

    // Frames of a quarter second: an update at once, then after every half second, three in all.
    Quelta::Timer.ForceFrameRate(4);
    int updatesAt[8] = {};
    for (int frame = 0; frame < 8; ++frame)
    {
        // No application frame runs here, so the timer is stepped by hand, and before the think
        // call so that it sees the new time.
        Quelta::Timer.Update();
        handle->ThinkFunction();
        // A complete update renders six faces, so six runs count as one.
        updatesAt[frame] = m_spLoop->m_iRuns / 6;
    }
    Quelta::Timer.ForceFrameRate(0);
    // The first update comes in frame 0, the next two quarter-second frames later in frame 2, and
    // the third in frame 4. The count of 3 is then used up and nothing more renders.
    const int expected[8] = {1, 1, 2, 2, 3, 3, 3, 3};
    for (int frame = 0; frame < 8; ++frame)
        EXPECT_EQ(updatesAt[frame], expected[frame]) << frame;
    EXPECT_EQ(handle->m_iState, CubeMapHandle_cl::STATE_DONE);
    EXPECT_EQ(handle->GetThinkFunctionStatus(), 0) << "done: thinking stops";
    // The faces hold the colours of their view directions.
    const std::vector<unsigned char> face = ReadTexture(second, GL_TEXTURE_CUBE_MAP_POSITIVE_X + 1, 31);
    // The face after positive X was rendered looking along +x, so red is full. The edge is 31, the
    // size left after the halving, and (15, 15) is its middle texel.
    EXPECT_NEAR(At(face, 31, 15, 15).r, 255, 1);
    handle->Remove();
    g_pCurrentCubeMapTexture = nullptr;
}

TEST_F(RenderToTextureTest, PortalsWithoutTargetAreRedFromBothSidesTheOthersWhiteFromTheFront)
{
    ASSERT_TRUE(AllocateVisAreaPortals(8));
    // The counters are global, so they are kept and put back at the end.
    const uint32_t savedCount = VisAreaPortalCounter, savedVertices = PortalVertexCounter;
    // Two quads in clip space, left and right, both wound clockwise (their back seen); a third,
    // counter-clockwise, at the top.
    const VVertex3f quads[3][4] = {
        {{-0.9f, -0.5f, 0}, {-0.9f, 0.0f, 0}, {-0.1f, 0.0f, 0}, {-0.1f, -0.5f, 0}},
        {{0.1f, -0.5f, 0}, {0.1f, 0.0f, 0}, {0.9f, 0.0f, 0}, {0.9f, -0.5f, 0}},
        {{0.1f, 0.5f, 0}, {0.9f, 0.5f, 0}, {0.9f, 0.9f, 0}, {0.1f, 0.9f, 0}},
    };
    // The first portal has no area behind it; the other two lead to area 1.
    const uint16_t targets[3] = {VISPORTAL_ANTIPORTAL_TARGET, 1, 1};
    for (int p = 0; p < 3; ++p)
    {
        // Entry 0 is left out in both the portal table and the vertex pool: portals use 1 to 3,
        // and their vertices start at 1, 5 and 9.
        VisibilityPortalRecord& portal = VisAreaPortals[p + 1];
        portal.m_iTargetArea = targets[p];
        portal.m_iVertexCount = 4;
        portal.m_iFirstVertex = uint16_t(1 + 4 * p);
        for (int v = 0; v < 4; ++v)
            PortalVertexPool[1 + 4 * p + v] = quads[p][v];
    }
    VisAreaPortalCounter = 3;
    // Identity matrices make the portal vertices clip coordinates, so each quad's place in the
    // window is known.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    InvalidateGLStateCache();
    RenderPortalsCore();
    // 80 / 255 of the colour over black.
    EXPECT_EQ(WindowPixel(16, 18), (Rgb{80, 0, 0})) << "no target: red, drawn from behind";
    // Pixel (48, 18) is about (0.52, -0.23) in clip space, inside the second quad. Black there
    // means the quad was culled, not that the sample missed it.
    EXPECT_EQ(WindowPixel(48, 18), (Rgb{0, 0, 0})) << "a target: culled from behind";
    EXPECT_EQ(WindowPixel(48, 40), (Rgb{80, 80, 80})) << "a target: white from the front";
    // The portal pass has to switch off the blending and culling it used, or what is drawn after
    // it would inherit them.
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    VisAreaPortalCounter = savedCount;
    PortalVertexCounter = savedVertices;
    FreeVisAreaPortals();
}

} // namespace

namespace
{

// The inverse of a general row-major 4 x 4 matrix by Gauss-Jordan elimination with pivoting.
bool GeneralInverse(const double* m, double* r)
{
    // The left four columns hold the matrix and the right four the identity. The row operations
    // that turn the left half into the identity turn the right half into the inverse.
    double a[4][8];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 8; ++j)
            a[i][j] = j < 4 ? m[4 * i + j] : (j - 4 == i ? 1.0 : 0.0);
    for (int c = 0; c < 4; ++c)
    {
        // Taking the largest remaining value in the column avoids dividing by a tiny or zero
        // diagonal element and keeps rounding errors small.
        int pivot = c;
        for (int i = c + 1; i < 4; ++i)
            if (std::fabs(a[i][c]) > std::fabs(a[pivot][c]))
                pivot = i;
        // No usable pivot means the matrix is singular to working precision. The result array is
        // left unwritten in that case.
        if (std::fabs(a[pivot][c]) < 1e-12)
            return false;
        std::swap(a[c], a[pivot]);
        // Copied first because the loop divides a[c][c] too; read in place, it would become 1 and
        // the rest of the row would stay unscaled.
        const double f = a[c][c];
        for (double& v : a[c])
            v /= f;
        for (int i = 0; i < 4; ++i)
            if (i != c)
            {
                // Copied for the same reason: this element becomes 0 when j reaches c, while the
                // later columns still need the old factor.
                const double g = a[i][c];
                for (int j = 0; j < 8; ++j)
                    a[i][j] -= g * a[c][j];
            }
    }
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r[4 * i + j] = a[i][j + 4];
    return true;
}

TEST(AffineInverse, MatchesTheGeneralInverseOnRandomMatricesAndRefusesSingularOnes)
{
    // A fixed seed repeats the same matrices on every run with the same C library, so a failing n
    // can be looked at again.
    std::srand(56);
    // Steps of 0.01 from -10 to 10.
    const auto random = [] { return float(std::rand() % 2001 - 1000) / 100.0f; };
    for (int n = 0; n < 200; ++n)
    {
        float m[16];
        for (float& v : m)
            v = random();
        // A last row of 0, 0, 0, 1 makes the row-major matrix affine, with its translation in
        // elements 3, 7 and 11.
        m[12] = m[13] = m[14] = 0.0f;
        m[15] = 1.0f;
        double d[16], expected[16];
        for (int i = 0; i < 16; ++i)
            d[i] = m[i];
        // A random matrix without an inverse gives nothing to compare with and is skipped.
        if (!GeneralInverse(d, expected))
            continue;
        float r[16];
        // An element the function fails to write stays NaN, and NaN fails the comparison below.
        std::fill(std::begin(r), std::end(r), std::nanf(""));
        ASSERT_TRUE(InvertAffineMatrix4x4(m, r)) << n;
        // The tolerance grows with the value, as nearly singular matrices have large inverses and
        // the float result loses digits: for an element of 100 it is 0.101.
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(r[i], expected[i], 1e-3 * (1.0 + std::fabs(expected[i]))) << n << " element " << i;
    }
    // The identity in every element; a singular matrix reports itself and gives no division by zero.
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float r[16];
    ASSERT_TRUE(InvertAffineMatrix4x4(identity, r));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(r[i], identity[i]) << i;
    // The second row is twice the first, so the determinant is 0.
    const float singular[16] = {1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_FALSE(InvertAffineMatrix4x4(singular, r));
    // The array still held the identity from the call before, so a value that is not finite could
    // only come from the refused inversion.
    for (const float v : r)
        EXPECT_TRUE(std::isfinite(v));
}

} // namespace
