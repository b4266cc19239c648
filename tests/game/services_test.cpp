// The game service's further services: the debug drawing queue and what it draws, random numbers,
// screenshots and read-back, projection of points, world primitive and surface lists and portals by
// key.
#include "gametest.hpp"

#include <frame/qelcoremain.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorevisibility.hpp>

#include "startedcore.hpp"
#include "tempdir.hpp"

#include <kesto/kgl.hpp>

#include <cstring>
#include <string>

using namespace gametest;

namespace
{
// Checks three sides of the game service. DebugQueue and Random call it without starting an engine
// and look at the queued lines, boxes and triangles and at the random numbers; GameScreen runs
// whole frames and reads the pixels or the written files back; WorldLists fills the world tables
// by hand and looks their entries up by key. The debug queue, the random seed and the world tables
// are global state, so fixtures and tests reset, reseed or restore what they touch.
const VColorRef kRed(255, 0, 0);
const VColorRef kGreen(0, 255, 0);

class DebugQueue : public testing::Test
{
protected:
    // The queue belongs to the global game object, so it is emptied on both sides of a test:
    // leftovers would shift the line numbers that the tests index by.
    void SetUp() override { Quelta::Game.ResetLineBuffer(); }
    void TearDown() override { Quelta::Game.ResetLineBuffer(); }
    // Fetches the array anew on each call, since a reset lets its storage go. The index must be
    // below the line count.
    static const DebugLine_t& Line(int i) { return Quelta::Game.GetDebugLines()[i]; }
    static bool Is(const DebugLine_t& line, QelVector_cl a, QelVector_cl b)
    {
        // Compares exactly and with direction, so a line from b to a does not match. That works
        // because the expected coordinates are small numbers that floats hold exactly.
        return line.x1 == a.x && line.y1 == a.y && line.z1 == a.z && line.x2 == b.x && line.y2 == b.y &&
               line.z2 == b.z;
    }
    qtest::MessageCapture m_Capture;
};

TEST_F(DebugQueue, LinesNeedAPositiveWidth)
{
    QelGame_cl& game = Quelta::Game;
    // A width of zero or less must be dropped in each of the three forms, the vector, the
    // coordinate and the 2D one.
    game.DrawSingleLine(QelVector_cl(0, 0, 0), QelVector_cl(1, 1, 1), kRed, 0.0f);
    game.DrawSingleLine(0, 0, 0, 1, 1, 1, kRed, -1.0f);
    game.DrawSingleLine2D(0, 0, 5, 5, kRed, 0.0f);
    EXPECT_EQ(game.GetDebugLineCount(), 0);
    // The byte casts pick the form that takes red, green and blue separately.
    game.DrawSingleLine(QelVector_cl(1, 2, 3), QelVector_cl(4, 5, 6), uint8_t(10), uint8_t(20), uint8_t(30),
                        2.0f);
    game.DrawSingleLine2D(7, 8, 9, 10, kGreen, 3.0f);
    ASSERT_EQ(game.GetDebugLineCount(), 2);
    EXPECT_TRUE(Is(Line(0), {1, 2, 3}, {4, 5, 6}));
    EXPECT_EQ(Line(0).fWidth, 2.0f);
    EXPECT_EQ(Line(0).r, 10);
    EXPECT_EQ(Line(0).b, 30);
    EXPECT_EQ(Line(0).b2D, 0);
    // A 2D line is stored in the same structure with z at 0 and the b2D flag set.
    EXPECT_TRUE(Is(Line(1), {7, 8, 0}, {9, 10, 0}));
    EXPECT_EQ(Line(1).b2D, 1);
    game.ResetLineBuffer();
    EXPECT_EQ(game.GetDebugLineCount(), 0);
    EXPECT_EQ(game.GetDebugLines(), nullptr) << "the storage is let go";
}

TEST_F(DebugQueue, BoxesCubesAndFrustums)
{
    QelGame_cl& game = Quelta::Game;
    // The size is the full edge length: 2 around (10, 20, 30) gives corners at 9 and 11, 19 and
    // 21, 29 and 31.
    game.DrawCube(QelVector_cl(10, 20, 30), 2.0f, kRed);
    ASSERT_EQ(game.GetDebugLineCount(), 12);
    // The rectangle at the low z, then the one at the high z, then the four edges between them.
    EXPECT_TRUE(Is(Line(0), {9, 19, 29}, {11, 19, 29}));
    // The fourth line ends where the first one starts and closes the rectangle.
    EXPECT_TRUE(Is(Line(3), {9, 21, 29}, {9, 19, 29}));
    EXPECT_TRUE(Is(Line(4), {9, 19, 31}, {11, 19, 31}));
    EXPECT_TRUE(Is(Line(8), {9, 19, 29}, {9, 19, 31}));
    EXPECT_TRUE(Is(Line(11), {11, 21, 29}, {11, 21, 31}));
    // DrawCube() was given no width, and its lines come out with a width of 1.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(Line(i).fWidth, 1.0f);
    game.ResetLineBuffer();

    // A quarter turn about z: (x, y) becomes (-y, x), then the box moves by the position.
    QelMatrix3x3_cl rotation(0, -1, 0, 1, 0, 0, 0, 0, 1);
    game.DrawOrientedBoundingBox(QelBoundingBox_cl(0, 0, 0, 1, 2, 3), rotation, QelVector_cl(100, 0, 0), kRed,
                                 1.5f);
    ASSERT_EQ(game.GetDebugLineCount(), 12);
    // Corner (0, 2, 0) turns into (-2, 0, 0) and moves by 100 to (98, 0, 0).
    EXPECT_TRUE(Is(Line(0), {100, 0, 0}, {98, 0, 0}));  // c0 - c1: (0,0,0) - (0,2,0)
    EXPECT_TRUE(Is(Line(8), {100, 0, 0}, {100, 1, 0})); // c0 - c4: (0,0,0) - (1,0,0)
    // Corner (0, 2, 3) turns into (-2, 0, 3) and (1, 2, 3) into (-2, 1, 3); adding 100 to x gives
    // the two ends.
    EXPECT_TRUE(Is(Line(10), {98, 0, 3}, {98, 1, 3}));  // c2 - c6
    game.ResetLineBuffer();

    QelFrustum_cl frustum;
    // The eye is at the origin, and the box face at x 10 with y and z at +-1 gives the four corner
    // rays.
    ASSERT_TRUE(frustum.Set(QelVector_cl(0, 0, 0), QelBoundingBox_cl(10, -1, -1, 12, 1, 1), false, 0.0f));
    game.DrawFrustum(frustum, 5.0f, kGreen, 3.0f);
    ASSERT_EQ(game.GetDebugLineCount(), 12);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(Line(i).fWidth, (i >= 4 && i < 8) ? 1.0f : 3.0f) << i;
    // The outward edges run from a corner 5 units away from the eye; the near rectangle lies at x 10.
    for (int i = 0; i < 4; ++i)
    {
        const DebugLine_t& edge = Line(i);
        QelVector_cl corner(edge.x1, edge.y1, edge.z1), end(edge.x2, edge.y2, edge.z2);
        // The 5 units are measured along the corner ray, not along x: from (10, 1, 1) the end lies
        // at about x 14.95.
        EXPECT_NEAR((end - corner).GetLength(), 5.0f, 1e-4f);
        EXPECT_NEAR(edge.x1, 10.0f, 1e-4f);
        EXPECT_TRUE(Is(Line(8 + i), end, {Line((i + 1) % 4).x2, Line((i + 1) % 4).y2, Line((i + 1) % 4).z2}));
    }
}

TEST_F(DebugQueue, TrianglesCarryTheirRenderState)
{
    Quelta::Game.DrawSingleTriangle(QelVector_cl(0, 0, 0), QelVector_cl(1, 0, 0), QelVector_cl(0, 1, 0),
                                    VColorRef(1, 2, 3, 4), QEL_TRANSP_ADDITIVE, 0x1F);
    ASSERT_EQ(Quelta::Game.GetDebugTriangleCount(), 1);
    const DebugTriangle_t& triangle = Quelta::Game.GetDebugTriangles()[0];
    EXPECT_EQ(triangle.vCorners[1].x, 1.0f);
    EXPECT_EQ(triangle.colour.a, 4);
    EXPECT_EQ(triangle.renderState.GetTransparency(), QEL_TRANSP_ADDITIVE);
    EXPECT_EQ(triangle.renderState.GetFlags(), 0x1Fu);
    Quelta::Game.ResetLineBuffer();
    EXPECT_EQ(Quelta::Game.GetDebugTriangleCount(), 0);
}

TEST(Random, RangesAndSeeding)
{
    QelGame_cl& game = Quelta::Game;
    KGLSRand(1);
    EXPECT_EQ(game.GetRand(), 16838) << "the generator of the platform decisions";
    KGLSRand(1);
    // The same seed gives the same number through the game and through KGLRand(), so both draw
    // from one generator.
    EXPECT_EQ(KGLRand(), 16838);
    KGLSRand(12345);
    // The extremes start outside the possible ranges, so the first draw replaces them.
    int lo = 1 << 30, hi = -(1 << 30), loNeg = 1 << 30, hiNeg = -(1 << 30);
    float loF = 2, hiF = -2, loFN = 2, hiFN = -2;
    // Each call has 32768 possible results, so 400000 rounds meet every value about 12 times on
    // average and both ends can be demanded. The fixed seed makes the outcome repeatable.
    for (int i = 0; i < 400000; ++i)
    {
        int r = game.GetRand();
        lo = std::min(lo, r);
        hi = std::max(hi, r);
        int n = game.GetRandNeg();
        // 2r is even and 32767 is odd, so 0 never comes out; r = 0 gives -32767 and r = 32767
        // gives 32767.
        ASSERT_NE(n % 2, 0) << "2r - 32767 is odd";
        loNeg = std::min(loNeg, n);
        hiNeg = std::max(hiNeg, n);
        float f = game.GetFloatRand();
        loF = std::min(loF, f);
        hiF = std::max(hiF, f);
        float fn = game.GetFloatRandNeg();
        loFN = std::min(loFN, fn);
        hiFN = std::max(hiFN, fn);
    }
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 32767);
    EXPECT_EQ(loNeg, -32767);
    EXPECT_EQ(hiNeg, 32767);
    EXPECT_EQ(loF, 0.0f);
    EXPECT_EQ(hiF, 1.0f);
    EXPECT_EQ(loFN, -1.0f);
    // The upper end may miss 1 by rounding but must not pass it, hence the two checks.
    EXPECT_NEAR(hiFN, 1.0f, 1e-6f);
    EXPECT_LE(hiFN, 1.0f);

    KGLSRand(99);
    // A braced list evaluates its entries from left to right, so the array holds the numbers in
    // the order drawn.
    int first[4] = {game.GetRand(), game.GetRand(), game.GetRand(), game.GetRand()};
    KGLSRand(99);
    for (int value : first)
        EXPECT_EQ(game.GetRand(), value) << "the same seed gives the same numbers";
}

// ---------------------------------------------------------------------------------------------------
// Drawing, read-back, screenshots and projection in a running engine

using GameScreen = ReadyMadeEngineTest;

TEST_F(GameScreen, QueuedLinesAndTrianglesAreDrawnOnceIntoTheFrame)
{
    QelGame_cl& game = Quelta::Game;
    // The main camera stands at the origin and looks along +x, +y to its left and +z up.
    game.DrawSingleLine(QelVector_cl(100, 60, 0), QelVector_cl(100, -60, 0), kRed, 1.0f); // centre row
    // Row 5 covers y from 5 to 6, so 5.5 runs through the pixel centres and no rounding can move
    // the line to a neighbouring row.
    game.DrawSingleLine2D(0.0f, 5.5f, 64.0f, 5.5f, kGreen, 1.0f);                         // row 5
    game.DrawSingleTriangle(QelVector_cl(50, 30, 30), QelVector_cl(50, 10, 30), QelVector_cl(50, 10, 10),
                            VColorRef(0, 0, 255, 255), QEL_TRANSP_NONE, 3);
    ASSERT_TRUE(m_spApp->Run());
    EXPECT_EQ(game.GetDebugLineCount(), 0) << "the buffer swap drops the queue";
    std::vector<Rgb> screen = Screen();
    EXPECT_EQ(At(screen, 32, 5), (Rgb{0, 255, 0}));
    EXPECT_EQ(At(screen, 10, 5), (Rgb{0, 255, 0}));
    EXPECT_NE(At(screen, 10, 7), (Rgb{0, 255, 0}));
    // Stays -1 when no red pixel is found, which then fails the check. Column 32 is searched from
    // top to bottom and the last red row is kept.
    int redRow = -1;
    for (int y = 0; y < kHeight; ++y)
        if (At(screen, 32, y) == (Rgb{255, 0, 0}))
            redRow = y;
    // The centre lies at y 24, on the border between rows 23 and 24, so either one is accepted.
    EXPECT_NEAR(redRow, kHeight / 2, 1) << "the world line crosses the middle of the view";
    // 120 units across at distance 100 span 38.4 pixels.
    EXPECT_NEAR(Count(screen, {255, 0, 0}), 38, 2);
    // The triangle's corners land on (12.8, 4.8), (25.6, 4.8) and (25.6, 17.6).
    EXPECT_EQ(At(screen, 22, 8), (Rgb{0, 0, 255}));
    EXPECT_NE(At(screen, 14, 15), (Rgb{0, 0, 255}));
    // The area is 12.8 * 12.8 / 2 = 81.9 pixels; the tolerance allows for how the edges are
    // rasterized.
    EXPECT_NEAR(Count(screen, {0, 0, 255}), 82, 12);

    // The next frame draws nothing of it again.
    ASSERT_TRUE(m_spApp->Run());
    screen = Screen();
    EXPECT_EQ(Count(screen, {255, 0, 0}) + Count(screen, {0, 255, 0}) + Count(screen, {0, 0, 255}), 0);

    // A context without the debug-line flag draws none of them.
    QelRenderContext_cl* main = QelRenderContext_cl::GetMainRenderContext();
    main->SetRenderFlags(main->GetRenderFlags() & ~QEL_RENDERFLAG_DEBUGLINES);
    game.DrawSingleLine2D(0.0f, 5.5f, 64.0f, 5.5f, kGreen, 1.0f);
    ASSERT_TRUE(m_spApp->Run());
    EXPECT_EQ(Count(Screen(), {0, 255, 0}), 0);
    main->SetRenderFlags(main->GetRenderFlags() | QEL_RENDERFLAG_DEBUGLINES);
}

TEST_F(GameScreen, ProjectionOfPoints)
{
    QelGame_cl& game = Quelta::Game;
    float x = -1, y = -1;
    EXPECT_EQ(game.Project2D(QelVector_cl(100, 0, 0), x, y), 1);
    EXPECT_NEAR(x, 32.0f, 1e-4f);
    EXPECT_NEAR(y, 24.0f, 1e-4f);
    // 90 degrees across 64 pixels with square pixels: 10 units left or up at distance 100 are 3.2
    // pixels from the centre.
    EXPECT_EQ(game.Project2D(QelVector_cl(100, 10, 10), x, y), 1);
    // The view reaches 32 pixels to the side at 45 degrees, so the offset is 32 * 10 / 100 = 3.2:
    // 32 - 3.2 = 28.8, and 24 - 3.2 = 20.8 as y runs downwards.
    EXPECT_NEAR(x, 28.8f, 1e-3f);
    EXPECT_NEAR(y, 20.8f, 1e-3f);
    // Starts from other values so that the zeros below prove that a failed projection still writes
    // both outputs.
    x = y = 5;
    EXPECT_EQ(game.Project2D(QelVector_cl(-100, 0, 0), x, y), 0) << "behind the camera";
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
    EXPECT_EQ(game.Project2D(QelVector_cl(0.0005f, 3, 3), x, y), 0) << "less than 0.001 in front";
    EXPECT_EQ(game.DrawMessage3D(nullptr, QelVector_cl(100, 0, 0)), 0);
    EXPECT_EQ(game.DrawMessage3D("100% %s %n", QelVector_cl(100, 0, 0)), 1) << "the text is no format";
    // Returns 1 although the point is behind the camera; of the calls here just the null text
    // gives 0.
    EXPECT_EQ(game.DrawMessage3D("behind", QelVector_cl(-100, 0, 0)), 1);
}

TEST_F(GameScreen, ScreenshotsAndReadBack)
{
    qtest::TempDir dir;
    // The temporary directory becomes a data directory, so the screenshots land in it and can be
    // read back from there.
    ASSERT_TRUE(Quelta::File.AddDataDirectory(dir.Path().c_str()));
    QelGame_cl& game = Quelta::Game;
    EXPECT_EQ(game.WriteScreenToBuffer(0, 0, 4, 4, nullptr), 0);
    EXPECT_EQ(game.WriteScreenToBuffer(0, 0, 4, 4, nullptr, 0), 0);
    game.DrawSingleLine2D(0.0f, 5.5f, 64.0f, 5.5f, kGreen, 1.0f);
    ASSERT_TRUE(m_spApp->Run());

    // Numbered names follow one counter for both kinds and skip names that exist.
    EXPECT_EQ(game.GetScreenShotJPGQuality(), 75);
    ASSERT_EQ(game.SaveScreenShot(nullptr, 1), 1);
    std::string first;
    // The counter's current value is not known here, so the name is found by trying the numbers in
    // order until a file turns up.
    for (int i = 0; i < 10000 && first.empty(); ++i)
    {
        char name[32];
        std::snprintf(name, sizeof(name), "grab%04d.jpg", i);
        if (!qtest::ReadNativeFile(dir / name).empty())
            first = name;
    }
    ASSERT_FALSE(first.empty());
    // Skips the four letters of "grab"; atoi() stops at the dot.
    const int number = std::atoi(first.c_str() + 4);
    char expected[32];
    std::snprintf(expected, sizeof(expected), "grab%04d.bmp", number + 2);
    // Blocks number + 2 in advance. The next picture takes number + 1, and the one after it has to
    // move on to number + 3.
    ASSERT_TRUE(dir.Write(expected, "taken"));
    ASSERT_EQ(game.SaveScreenShot(nullptr, 0), 1);
    std::snprintf(expected, sizeof(expected), "grab%04d.bmp", number + 1);
    std::string bmp = qtest::ReadNativeFile(dir / expected);
    // The headers take 54 bytes and the pixels 64 * 48 * 3 = 9216. A row of 192 bytes is a
    // multiple of four, so BMP adds no padding.
    ASSERT_GE(bmp.size(), 54u + size_t(kWidth) * kHeight * 3) << expected;
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    ASSERT_EQ(game.SaveScreenShot(nullptr, 0, 0), 1);
    std::snprintf(expected, sizeof(expected), "grab%04d.bmp", number + 3);
    EXPECT_FALSE(qtest::ReadNativeFile(dir / expected).empty()) << "the existing number was skipped";

    std::string jpeg = qtest::ReadNativeFile(dir / first);
    ASSERT_GE(jpeg.size(), 4u);
    // JPEG data starts with the bytes FF D8.
    EXPECT_EQ(uint8_t(jpeg[0]), 0xFF);
    EXPECT_EQ(uint8_t(jpeg[1]), 0xD8);

    // A name without a dot gets the extension; one with a dot is used as it is.
    EXPECT_EQ(game.SaveScreenShot("named", 1), 1);
    EXPECT_FALSE(qtest::ReadNativeFile(dir / "named.jpg").empty());
    EXPECT_EQ(game.SaveScreenShot("plain.v1", 0), 1);
    // The name decides nothing about the format: "plain.v1" still holds a BMP because 0 was
    // passed.
    EXPECT_EQ(qtest::ReadNativeFile(dir / "plain.v1").substr(0, 2), "BM");
    EXPECT_EQ(game.SaveScreenShot("../outside", 1), 0) << "a name climbing out of the data directory";

    // The BMP holds the frame: its rows run from the bottom, in blue, green, red.
    const uint8_t* pixels = reinterpret_cast<const uint8_t*>(bmp.data()) + 54;
    // Row 5 from the top is row 48 - 1 - 5 = 42 from the bottom. In column 20 the second byte is
    // green and the third red.
    const size_t row5 = size_t(kHeight - 1 - 5) * kWidth * 3;
    EXPECT_EQ(pixels[row5 + 3 * 20 + 1], 255);
    EXPECT_EQ(pixels[row5 + 3 * 20 + 2], 0);

    // The fixture has to be told about the assertion before the call that raises it.
    m_iExpectedAsserts = 1;
    game.SetScreenShotJPGQuality(101);
    EXPECT_TRUE(m_Capture.Contains(qtest::kAssert, "iPercentage>=0 && iPercentage<=100"));
    EXPECT_EQ(game.GetScreenShotJPGQuality(), 101) << "kept whatever the assertion decided";
    // The quality belongs to the global game object and would carry over to later tests.
    game.SetScreenShotJPGQuality(75);
    // Runs before the directory object goes out of scope at the end of the test, so the file
    // system no longer refers to it by then.
    Quelta::File.RemoveAllDataDirectories();
}

// ---------------------------------------------------------------------------------------------------
// World primitives, surfaces and portals from the world tables

class WorldLists : public qtest::StartedCoreTest
{
protected:
    void SetUp() override
    {
        StartedCoreTest::SetUp();
        ASSERT_TRUE(AllocatePrimitiveData(16));
        ASSERT_TRUE(AllocateVisAreaPortals(16));
        const char* keys[] = {"Door", nullptr, "door", "Lift", "DOOR", "Door", "door"};
        // Counting up first leaves slot 0 unused: "Door" is 1, the null key 2, "door" 3, "Lift" 4,
        // "DOOR" 5, "Door" 6 and "door" 7.
        for (const char* key : keys)
            PrimKey[++NumOfWorldPolys] = WorldDupString(key);
        m_Capture.Clear();
    }
    void TearDown() override
    {
        // The surfaces one test allocates are freed here, while the core is still running.
        FreeSurfaces();
        StartedCoreTest::TearDown();
    }
    // A portal with a key and a target area (antiportals have none).
    static uint32_t AddPortal(const char* key, uint16_t target = 1)
    {
        // Numbers portals from 1 in the same way. The caller must stay within the allocated count,
        // as nothing here checks it; the number returned lets a test ask the table about this one
        // portal.
        uint32_t i = ++VisAreaPortalCounter;
        VisAreaPortals[i].m_iTargetArea = target;
        VisAreaPortals[i].m_pKey = WorldDupString(key);
        return i;
    }
};

TEST_F(WorldLists, PrimitivesByKey)
{
    QelGame_cl& game = Quelta::Game;
    int numbers[8] = {};
    // The search ignores case and finds 1, 3, 5, 6 and 7, even though a maximum of 2 was passed.
    EXPECT_EQ(game.GetWorldPrimitives("door", nullptr, 2), 5) << "without an array every match counts";
    EXPECT_EQ(game.GetWorldPrimitives("door", numbers, 2), 2);
    EXPECT_EQ(numbers[0], 1);
    EXPECT_EQ(numbers[1], 3);
    EXPECT_EQ(numbers[2], 0) << "nothing past max";
    EXPECT_EQ(game.GetWorldPrimitives("door", numbers, 0), 0);
    // A negative maximum means no limit, while 0 above stores and counts nothing.
    EXPECT_EQ(game.GetWorldPrimitives("door", numbers, -1), 5);
    EXPECT_EQ(numbers[4], 7);
    EXPECT_EQ(game.GetWorldPrimitives(nullptr, numbers, -1), 0);
    EXPECT_EQ(game.GetWorldPrimitives("window", numbers, -1), 0);

    char* keys[8] = {};
    // Unlike the search, the key list tells case apart. The repeats at 6 and 7 and the null key at
    // 2 are left out, and the order is that of first appearance.
    EXPECT_EQ(game.GetWorldPrimitiveKeyList(keys, 8), 4) << "keys that differ in case are distinct";
    EXPECT_STREQ(keys[0], "Door");
    EXPECT_STREQ(keys[1], "door");
    EXPECT_STREQ(keys[2], "Lift");
    EXPECT_STREQ(keys[3], "DOOR");
    EXPECT_EQ(game.GetWorldPrimitiveKeyList(keys, 2), 2);
    EXPECT_EQ(game.GetWorldPrimitiveKeyList(keys, 0), 0);
    EXPECT_EQ(game.GetWorldPrimitiveKeyList(nullptr, 8), 0);
}

TEST_F(WorldLists, SurfaceNames)
{
    ASSERT_TRUE(AllocateSurfaces(3));
    const char* names[] = {"stone", "wood", "glass"};
    // Surfaces are numbered from 1 as well, so the third name is reported with number 3.
    for (int i = 0; i < 3; ++i)
        WorldSurfaces[i + 1].SetName(names[i]);
    SurfaceCounter = 3;
    char* listed[4] = {};
    int numbers[4] = {};
    EXPECT_EQ(Quelta::Game.GetWorldSurfaceNameList(listed, -1, numbers), 3);
    EXPECT_STREQ(listed[0], "stone");
    EXPECT_STREQ(listed[2], "glass");
    EXPECT_EQ(numbers[2], 3);
    // Without an array for the names the call still counts, but here the maximum of 2 does limit
    // it.
    EXPECT_EQ(Quelta::Game.GetWorldSurfaceNameList(nullptr, 2, numbers), 2);
    EXPECT_EQ(Quelta::Game.GetWorldSurfaceNameList(listed, 0, numbers), 0);
}

TEST_F(WorldLists, PortalsByKey)
{
    QelGame_cl& game = Quelta::Game;
    const uint32_t a = AddPortal("Gate");
    AddPortal("other");
    const uint32_t c = AddPortal("GATE");
    const uint32_t anti = AddPortal("gate", VISPORTAL_ANTIPORTAL_TARGET);
    // Case is ignored and the antiportal counts as a match, which makes three.
    EXPECT_EQ(game.GetNumOfVisPortals("gate"), 3);
    EXPECT_EQ(game.GetNumOfVisPortals(nullptr), 4) << "null means every portal";
    EXPECT_EQ(game.DoesVisPortalExist("other"), 1);
    EXPECT_EQ(game.DoesVisPortalExist("none"), 0);

    EXPECT_EQ(game.GetVisPortalStatus("gate"), 1) << "portals start open";
    EXPECT_EQ(game.SetVisPortalStatus("gate", 0), 1);
    // The table's own function counts the other way round: what the game sets to 0 reads as 1
    // here.
    EXPECT_EQ(GetVisPortalStatus(a), 1);
    EXPECT_EQ(GetVisPortalStatus(c), 1);
    EXPECT_EQ(GetVisPortalStatus(anti), 0) << "an antiportal has no status to set";
    EXPECT_EQ(game.GetVisPortalStatus("Gate"), 0);
    // Flips the state, so the portals closed above are open again and the table reads 0.
    EXPECT_EQ(game.TriggerVisPortalStatus("gate"), 1);
    EXPECT_EQ(GetVisPortalStatus(a), 0);
    EXPECT_TRUE(m_Capture.Messages().empty()) << m_Capture.Dump();

    EXPECT_EQ(game.SetVisPortalStatus("none", 1), 0);
    EXPECT_TRUE(
        m_Capture.Contains(qtest::kWarning, "QelGame_cl::SetVisPortalStatus: Couldn't find a portal"));
    m_Capture.Clear();
    EXPECT_EQ(game.TriggerVisPortalStatus("none"), 0);
    EXPECT_EQ(m_Capture.Count(qtest::kWarning), 2) << "both lookups warn";
}

TEST_F(WorldLists, PortalListsNeverTakeMoreThanTheyHold)
{
    // The fixture's table holds just 16 portals, so the core is restarted before a larger one is
    // allocated.
    Quelta::Main.DeInit();
    ASSERT_TRUE(Quelta::Main.InitCore());
    ASSERT_TRUE(AllocateVisAreaPortals(5000));
    for (int i = 0; i < 4200; ++i)
        AddPortal("many");
    m_Capture.Clear();
    // The counting list holds 1022 entries, so 4200 - 1022 = 3178 portals are reported as left
    // out.
    EXPECT_EQ(Quelta::Game.GetNumOfVisPortals("many"), 1022);
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, "more than 1022 portals match the key 'many'; 3178"))
        << m_Capture.Dump();
    m_Capture.Clear();
    // Setting the status works with a larger list of 4094 entries and leaves out 4200 - 4094 =
    // 106.
    EXPECT_EQ(Quelta::Game.SetVisPortalStatus("many", 0), 1);
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, "more than 4094 portals match the key 'many'; 106"))
        << m_Capture.Dump();
    // Portals are taken in table order from 1, so 4094 is the last one changed and 4095 the first
    // one cut.
    EXPECT_EQ(GetVisPortalStatus(4094), 1);
    EXPECT_EQ(GetVisPortalStatus(4095), 0) << "what was cut stays as it was";
}

} // namespace
