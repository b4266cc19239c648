// Uploads read back from OpenGL: texture detail, raw mip levels, the colour key, multi-image files,
// cube maps from six files, memory textures and their rectangles, repaired files and the mipmap
// builder (also against gluBuild2DMipmaps).
#include "texturetest.hpp"

#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
using texturetest::TextureTest;

// Colours each texel by its place, so neighbouring texels differ in all three channels. Red and
// green wrap at 256: x = 63 gives red 252 and x = 64 gives 0 again, so in the 256 wide file red
// repeats every 64 columns. Tests that need a texel to identify its place should not use it on
// larger images.
void Pattern(int x, int y, uint8_t* t)
{
    t[0] = uint8_t(x * 4);
    t[1] = uint8_t(y * 4);
    t[2] = uint8_t((x + y) & 1 ? 255 : 0);
}

TEST_F(TextureTest, TextureDetailDropsLevelsUnlessFullResolution)
{
    WriteTga("wide.tga", 256, 64, 3, Pattern);
    WriteTga("tiny.tga", 4, 4, 3, Pattern);
    struct Case
    {
        const char* name;
        int detail;
        unsigned int flags;
        int width, height, skipped;
    };
    // Each detail step halves both sides once: 256 x 64 at detail 2 gives 64 x 16 with two levels
    // skipped. The second row adds 0x20 to the flags and keeps the full size at the same detail.
    // The 4 x 4 file at detail 4 stops at 1 x 1 after two halvings, so the count is 2 and not 4.
    const Case cases[] = {
        {"wide.tga", 2, 0x80, 64, 16, 2},
        {"wide.tga", 2, 0xA0, 256, 64, 0},
        {"tiny.tga", 4, 0x80, 1, 1, 2},
    };
    for (const Case& c : cases)
    {
        g_TextureManager.SetTextureDetail(c.detail);
        // Declared inside the loop so that the test holds no reference to one case's texture while
        // the next case loads, which matters for the two cases that name the same file.
        VTextureObjectPtr texture;
        ASSERT_TRUE(g_TextureManager.LoadTextureFile(texture, 0, nullptr, 0.0f, c.flags | 0x4, c.name));
        int w = 0, h = 0;
        ReadLevel(texture, 0, w, h);
        EXPECT_EQ(w, c.width) << c.name;
        EXPECT_EQ(h, c.height) << c.name;
        EXPECT_EQ(texture->GetMipLevelsSkipped(), c.skipped) << c.name;
    }
}

TEST_F(TextureTest, ARawNineLevelFileAtDetailOneUploadsLevelsOneToEight)
{
    texbuild::TexFile file;
    file.m_iWidth = file.m_iHeight = 256;
    file.m_iFormat = texbuild::TEX_RGBA8;
    // Nine levels are the full chain of a 256 texel square: 256, 128 and so on down to 1.
    file.m_iMipLevels = 9;
    std::vector<uint8_t> levels;
    // The levels lie one after another in a single frame, largest first. Red is the level number
    // times 20 (0 to 160, so it fits a byte), which lets one texel tell which of the file's levels
    // was uploaded.
    for (int level = 0, side = 256; level < 9; ++level, side /= 2)
        for (int i = 0; i < side * side; ++i)
            levels.insert(levels.end(), {uint8_t(level * 20), uint8_t(i & 255), 7, 255});
    file.m_Frames.push_back(levels);
    WriteBytes("mips.tex", texbuild::WriteTex(file));
    g_TextureManager.SetTextureDetail(1);
    VTextureObjectPtr texture;
    ASSERT_TRUE(g_TextureManager.LoadTextureFile(texture, 0, nullptr, 0.0f,
                                                 BuildTextureFlags(0, 0, 1, 1, 0, 0), "mips.tex"));
    // Nine levels in the file less the one that detail 1 leaves out.
    EXPECT_EQ(LevelCount(texture), 8);
    for (int level = 0; level < 8; ++level)
    {
        int w = 0, h = 0;
        const std::vector<uint8_t> texels = ReadLevel(texture, level, w, h);
        // The uploaded sides run from 128 at level 0 to 1 at level 7. Red runs from 20 to 160
        // alongside, so a chain rebuilt from the largest image would show here as a wrong colour
        // even though its sizes were right.
        EXPECT_EQ(w, 128 >> level);
        EXPECT_EQ(texels[0], (level + 1) * 20) << "level " << level << " is the file's level " << level + 1;
    }
    // Without mipmaps a single level with its filter made plain.
    VTextureObjectPtr plain;
    // Back to detail 0, so that no level is dropped for the detail and the count of one below
    // comes from the flags alone.
    g_TextureManager.SetTextureDetail(0);
    ASSERT_TRUE(g_TextureManager.LoadTextureFile(plain, 0, nullptr, 0.0f, 0x5080, "mips.tex"));
    EXPECT_EQ(LevelCount(plain), 1);
}

// Loads two files with the same flags: one without an alpha channel, where the key decides the
// alpha, and one with its own alpha, which has to survive. The limit is tested from both sides,
// with channels of 1 and of 2.
TEST_F(TextureTest, TheColourKeyClearsAlphaWhereRedGreenAndBlueAreBelowTwo)
{
    WriteTga("keyed.tga", 4, 1, 3,
             [](int x, int, uint8_t* t)
             {
                 // The first two texels have all three channels below two and become transparent.
                 // The third fails by its red of 2, the fourth by its blue of 200 although its red
                 // and green pass, so one dark channel is not enough.
                 const uint8_t values[4][3] = {{0, 0, 0}, {1, 1, 1}, {2, 0, 0}, {0, 1, 200}};
                 t[0] = values[x][0];
                 t[1] = values[x][1];
                 t[2] = values[x][2];
             });
    WriteTga("alpha.tga", 4, 1, 4,
             [](int x, int, uint8_t* t)
             {
                 // All four texels are black, so a key applied to this file would clear every
                 // alpha. The four different alphas show that the file's own values come through.
                 t[0] = t[1] = t[2] = 0;
                 t[3] = uint8_t(x * 60);
             });
    VTextureObjectPtr keyed, alpha;
    ASSERT_TRUE(g_TextureManager.LoadTextureFile(keyed, 0, nullptr, 0.0f, 0x88, "keyed.tga"));
    ASSERT_TRUE(g_TextureManager.LoadTextureFile(alpha, 0, nullptr, 0.0f, 0x88, "alpha.tga"));
    int w = 0, h = 0;
    std::vector<uint8_t> texels = ReadLevel(keyed, 0, w, h);
    // The level is read back with four bytes a texel, so the alphas stand at bytes 3, 7, 11 and
    // 15.
    EXPECT_EQ((std::vector<int>{texels[3], texels[7], texels[11], texels[15]}),
              (std::vector<int>{0, 0, 255, 255}));
    // Byte 14 is the blue of the fourth texel: the colours themselves pass through the key
    // unchanged.
    EXPECT_EQ(texels[14], 200);
    texels = ReadLevel(alpha, 0, w, h);
    EXPECT_EQ((std::vector<int>{texels[3], texels[7], texels[11], texels[15]}),
              (std::vector<int>{0, 60, 120, 180}))
        << "an opacity map is kept";
}

// The texture that is loaded serves as frame 0 itself, and its animation info holds the other
// frames: slot s is frame s + 1. Four images therefore need three slots while the frame count
// still says four.
TEST_F(TextureTest, AFourImageFileFillsThreeFrameSlots)
{
    texbuild::TexFile file;
    file.m_iWidth = file.m_iHeight = 4;
    file.m_iFormat = texbuild::TEX_RGB8;
    file.m_iAnimType = 1;
    file.m_iTimingMs = 100;
    // Each frame is one flat grey, 0, 50, 100 or 150, so its first byte identifies it.
    for (int frame = 0; frame < 4; ++frame)
        file.m_Frames.push_back(std::vector<uint8_t>(4 * 4 * 3, uint8_t(frame * 50)));
    WriteBytes("anim.tex", texbuild::WriteTex(file));
    VTextureObjectPtr texture;
    ASSERT_TRUE(g_TextureManager.LoadTextureFile(texture, 0, nullptr, 0.0f, 0x80, "anim.tex"));
    TextureAnimInfo_t* info = texture->GetTextureAnimInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->GetFrameCount(), 4);
    // The file gives 100 ms a frame, which is 1000 / 100 = 10 frames a second.
    EXPECT_FLOAT_EQ(info->m_fFrameRate, 10.0f);
    for (int slot = 0; slot < 3; ++slot)
    {
        VTextureObject* frame = info->GetFrameSlot(slot);
        ASSERT_NE(frame, nullptr) << slot;
        EXPECT_EQ(frame->GetFrameIndex(), slot + 1);
        EXPECT_TRUE(frame->IsLoaded()) << "uploaded with the first frame";
        int w = 0, h = 0;
        EXPECT_EQ(ReadLevel(frame, 0, w, h)[0], (slot + 1) * 50);
    }
    // One past the last slot in use is null, not a repeat of the first frame.
    EXPECT_EQ(info->GetFrameSlot(3), nullptr);

    // Reuse by name takes the texture of the frame asked for.
    for (int frame = 0; frame < 4; ++frame)
    {
        VTextureObjectPtr again;
        // The last argument is the frame wanted. Asking for frame 2 must return the object in slot
        // 1, not a new texture and not the first frame.
        ASSERT_TRUE(g_TextureManager.LoadTextureFile(again, 0, nullptr, 0.0f, 0x80, "anim.tex", frame))
            << frame;
        EXPECT_EQ(again.Get(), frame == 0 ? texture.Get() : info->GetFrameSlot(frame - 1)) << frame;
    }
}

// Covers the frames behind the first one as well. At detail 1 a side of 8 becomes 4; a frame
// reduced a second time would come out at 2, the size that belongs to detail 2.
TEST_F(TextureTest, TheFramesOfAMultiImageFileAreScaledOnceByTheTextureDetail)
{
    texbuild::TexFile file;
    file.m_iWidth = file.m_iHeight = 8;
    file.m_iFormat = texbuild::TEX_RGB8;
    for (int frame = 0; frame < 4; ++frame)
        file.m_Frames.push_back(std::vector<uint8_t>(8 * 8 * 3, uint8_t(frame * 50)));
    WriteBytes("detail.tex", texbuild::WriteTex(file));
    for (int detail : {1, 2})
    {
        g_TextureManager.SetTextureDetail(detail);
        VTextureObjectPtr texture;
        ASSERT_TRUE(g_TextureManager.LoadTextureFile(texture, 0, nullptr, 0.0f, 0x84, "detail.tex"));
        TextureAnimInfo_t* info = texture->GetTextureAnimInfo();
        ASSERT_NE(info, nullptr);
        const int side = 8 >> detail;
        for (int frame = 0; frame < 4; ++frame)
        {
            // The same mapping as for any multi-image file: frame 0 is the texture itself, later
            // frames are one slot lower.
            VTextureObject* t = frame == 0 ? texture.Get() : info->GetFrameSlot(frame - 1);
            ASSERT_NE(t, nullptr);
            int w = 0, h = 0;
            const std::vector<uint8_t> texels = ReadLevel(t, 0, w, h);
            EXPECT_EQ(w, side) << "detail " << detail << ", frame " << frame;
            EXPECT_EQ(h, side) << "detail " << detail << ", frame " << frame;
            // The texture keeps reporting the width in the file, 8, while the level in OpenGL has
            // shrunk. Code that works in texels of the source image depends on this difference.
            EXPECT_EQ(t->GetTextureWidth(), 8) << "detail " << detail << ", frame " << frame;
            // An empty read-back must stop the test before the first byte is indexed.
            ASSERT_FALSE(texels.empty());
            EXPECT_EQ(texels[0], frame * 50) << "detail " << detail << ", frame " << frame;
        }
    }
}

// One complete cube is loaded and checked face by face, then three name lists that break one
// condition each: the shape of a face, the number of names and the existence of a file.
TEST_F(TextureTest, CubeMapsFromSixFilesNeedSquareFacesOfOneSize)
{
    // The order of the names is the order of OpenGL's face constants: +X, -X, +Y, -Y, +Z, -Z. Face
    // n has grey n * 40, so two swapped faces would be noticed.
    const char* faces[6] = {"px.tga", "nx.tga", "py.tga", "ny.tga", "pz.tga", "nz.tga"};
    for (int face = 0; face < 6; ++face)
        WriteTga(faces[face], 8, 8, 3,
                 [face](int, int, uint8_t* t) { t[0] = t[1] = t[2] = uint8_t(face * 40); });
    WriteTga("flat.tga", 8, 4, 3, Pattern);
    // Builds a cube map texture that has not been loaded yet: the six file names, each with a bar
    // before it, are set as path name and file name before the flags are parsed. The pixels come
    // with EnsureLoaded. The raw pointer returned is taken into a VTextureObjectPtr by each use
    // below.
    auto cube = [&](const std::string& name)
    {
        VTextureObject* texture = g_TextureManager.CreateStandardTexture();
        texture->SetPathName(name.c_str(), false);
        texture->SetFilename(name.c_str());
        texture->ParseFlags(VTEXTYPE_CUBEMAP | 0x80);
        return texture;
    };
    VTextureObjectPtr good = cube("|px.tga|nx.tga|py.tga|ny.tga|pz.tga|nz.tga");
    ASSERT_TRUE(good->EnsureLoaded());
    EXPECT_EQ(good->GetTextureWidth(), 8);
    for (int face = 0; face < 6; ++face)
    {
        int w = 0, h = 0;
        const std::vector<uint8_t> texels =
            ReadLevel(good, 0, w, h, GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face));
        EXPECT_EQ(w, 8);
        EXPECT_EQ(texels[0], face * 40) << "face " << face;
    }
    VTextureObjectPtr bad = cube("|px.tga|nx.tga|flat.tga|ny.tga|pz.tga|nz.tga");
    EXPECT_FALSE(bad->EnsureLoaded()) << "a non-square face";
    VTextureObjectPtr short_ = cube("|px.tga|nx.tga|py.tga");
    EXPECT_FALSE(short_->EnsureLoaded()) << "three names";
    // Here the count of names is right, but lost.tga was never written.
    VTextureObjectPtr lost = cube("|px.tga|nx.tga|py.tga|ny.tga|pz.tga|lost.tga");
    EXPECT_FALSE(lost->EnsureLoaded());
}

// Follows one memory texture through an accepted rectangle and two refused ones, then does the
// same upload on a texture that has no storage yet. Refusals are seen in two ways: by the captured
// warning and by texels that keep their value.
TEST_F(TextureTest, MemoryTexturesTakeRectanglesInsideAndRefuseTheRest)
{
    std::vector<uint8_t> grey(8 * 8 * 4, 100);
    VTextureObjectPtr texture;
    g_TextureManager.CreateMemoryTexture(&texture, 8, 8, GL_RGBA, 0, nullptr, 0.0f, 0, grey.data(), nullptr);
    ASSERT_NE(texture.Get(), nullptr);
    EXPECT_STREQ(texture->GetFilename(), "<memorymask>");
    EXPECT_EQ(texture->GetSourceKind(), VTEXSOURCE_ENGINE);
    const std::vector<uint8_t> red(2 * 2 * 4, 250);
    // The rectangle starts at column 2, row 4 and is 2 x 2, so it covers columns 2 and 3 and rows
    // 4 and 5. The checks below take two of its corners and a neighbour on either side.
    g_TextureManager.UploadTextureData(texture, 2, 4, 2, 2, GL_RGBA, red.data());
    int w = 0, h = 0;
    std::vector<uint8_t> texels = ReadLevel(texture, 0, w, h);
    // Red of a texel, with 8 texels a row and 4 bytes each: (2, 4) is byte (4 * 8 + 2) * 4 = 136.
    // The vector is captured by reference, so the same function reads whatever was last read back,
    // including the second texture, which is 8 wide too.
    auto at = [&](int x, int y) { return int(texels[size_t(y * 8 + x) * 4]); };
    EXPECT_EQ(at(2, 4), 250);
    EXPECT_EQ(at(3, 5), 250);
    EXPECT_EQ(at(1, 4), 100);
    EXPECT_EQ(at(4, 5), 100);

    m_Capture.Clear();
    // From 7 with a size of 2 the rectangle ends at 9, one past the side of 8. It is refused whole
    // rather than clipped: texel (7, 7), which lies inside, still has its 100 further down.
    g_TextureManager.UploadTextureData(texture, 7, 7, 2, 2, GL_RGBA, red.data());
    EXPECT_EQ(m_Capture.Count(qtest::kWarning), 1) << "outside the texture";
    g_TextureManager.UploadTextureData(texture, 0, 0, 4, 4, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, red.data());
    EXPECT_TRUE(
        m_Capture.Contains(qtest::kWarning, "Update only parts of a compressed texture is not allowed"));
    texels = ReadLevel(texture, 0, w, h);
    EXPECT_EQ(at(7, 7), 100);

    // An empty texture without a GL name gets full-size storage and then the rectangle.
    VTextureObjectPtr empty = g_TextureManager.CreateEmpty2DTexture("<empty>", 8, 8);
    // No OpenGL name exists until the first upload, so that upload has to create the storage at 8
    // x 8 and not at the rectangle's 2 x 2.
    EXPECT_EQ(empty->m_handle, 0u);
    g_TextureManager.UploadTextureData(empty, 4, 0, 2, 2, GL_RGBA, red.data());
    texels = ReadLevel(empty, 0, w, h);
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 8);
    EXPECT_EQ(at(4, 0), 250);
    EXPECT_EQ(at(5, 1), 250);
}

TEST_F(TextureTest, AFileThatCannotBeDecodedIsReadOnceUntilItChanges)
{
    WriteBytes("fixme.tga", {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 8, 0, 24, 0, 1, 2});
    // The file times are set by hand, one second apart, so that "newer" does not depend on the
    // clock or on the file system's time resolution.
    ASSERT_TRUE(m_Dir.SetTime("fixme.tga", 1000000000));
    m_Capture.Clear();
    VTextureObjectPtr texture;
    EXPECT_FALSE(g_TextureManager.LoadTextureFile(texture, 0, nullptr, 0.0f, 0x80, "fixme.tga"));
    // A failed load still hands back the texture object. It is what remembers the failure and what
    // recovers later.
    ASSERT_NE(texture.Get(), nullptr);
    EXPECT_FALSE(texture->IsLoaded());
    EXPECT_EQ(m_Capture.Count(qtest::kWarning), 1) << m_Capture.Dump();
    // Binds and a second load do not read it again, and the second load fails as the first did.
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_FALSE(texture->EnsureLoaded());
        g_TextureManager.BindTexture2D(texture, 0);
    }
    VTextureObjectPtr again;
    EXPECT_FALSE(g_TextureManager.LoadTextureFile(again, 0, nullptr, 0.0f, 0x80, "fixme.tga"));
    // The second load finds the same object by name, and the warning count stays at 1, which shows
    // that the file was not decoded again.
    EXPECT_EQ(again.Get(), texture.Get());
    EXPECT_EQ(m_Capture.Count(qtest::kWarning), 1) << m_Capture.Dump();

    // Repaired (a newer file), it loads.
    WriteTga("fixme.tga", 8, 8, 3, Pattern);
    ASSERT_TRUE(m_Dir.SetTime("fixme.tga", 1000000001));
    // The object that failed before recovers in place through EnsureLoaded, so its holders need no
    // new load.
    EXPECT_TRUE(texture->EnsureLoaded());
    int w = 0, h = 0;
    ReadLevel(texture, 0, w, h);
    EXPECT_EQ(w, 8);
    VTextureObjectPtr third;
    EXPECT_TRUE(g_TextureManager.LoadTextureFile(third, 0, nullptr, 0.0f, 0x80, "fixme.tga"));
}

// An animation file may list another animation, so a file can reach itself directly or through a
// second one. Such a frame is left as an empty slot with a warning, and the load as a whole still
// succeeds instead of recursing.
TEST_F(TextureTest, TextureAnimationsThatNameThemselvesLeaveTheCycleOut)
{
    WriteTga("red.tga", 4, 4, 3, [](int, int, uint8_t* t) { t[0] = 200, t[1] = t[2] = 0; });
    ASSERT_TRUE(m_Dir.Write("self.texanim", "self.texanim 1\nred.tga 2\n"));
    ASSERT_TRUE(m_Dir.Write("ping.texanim", "pong.texanim 1\nred.tga 1\n"));
    ASSERT_TRUE(m_Dir.Write("pong.texanim", "ping.texanim 1\n"));
    m_Capture.Clear();
    VTextureObjectPtr self;
    ASSERT_TRUE(g_TextureManager.LoadTextureFile(self, 0, nullptr, 0.0f, 0x80, "self.texanim"));
    TextureAnimInfo_t* info = self->GetTextureAnimInfo();
    ASSERT_NE(info, nullptr);
    // The count keeps the entry that was left out, so red.tga stays in slot 1. In these files slot
    // n is the n-th line, unlike a multi-image file, where slot 0 already holds the second image.
    ASSERT_EQ(info->GetFrameCount(), 2);
    EXPECT_EQ(info->GetFrameSlot(0), nullptr) << "the frame that is the animation itself";
    ASSERT_NE(info->GetFrameSlot(1), nullptr);
    EXPECT_STREQ(info->GetFrameSlot(1)->GetPathName(), "red.tga");
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, "self.texanim")) << m_Capture.Dump();

    // Two that name each other: the outer one keeps the inner, the inner loses the way back.
    m_Capture.Clear();
    VTextureObjectPtr ping;
    ASSERT_TRUE(g_TextureManager.LoadTextureFile(ping, 0, nullptr, 0.0f, 0x80, "ping.texanim"));
    TextureAnimInfo_t* pingInfo = ping->GetTextureAnimInfo();
    ASSERT_NE(pingInfo, nullptr);
    VTextureObject* pong = pingInfo->GetFrameSlot(0);
    ASSERT_NE(pong, nullptr);
    EXPECT_STREQ(pong->GetPathName(), "pong.texanim");
    ASSERT_NE(pong->GetTextureAnimInfo(), nullptr);
    EXPECT_EQ(pong->GetTextureAnimInfo()->GetFrameSlot(0), nullptr);
    // One warning for the pair: the cycle is cut in one place, where pong would lead back to ping.
    EXPECT_EQ(m_Capture.Count(qtest::kWarning), 1) << m_Capture.Dump();
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, "ping.texanim")) << m_Capture.Dump();
}

// Every level of the builder equals a truncating box filter of the one before.
TEST_F(TextureTest, TheMipmapBuilderMakesTruncatingBoxFilteredLevels)
{
    struct Case
    {
        int width, height;
        GLenum format;
        int bytes, levels;
    };
    // The level counts follow from halving the longer side down to 1: 8 x 2 has 8, 4, 2, 1 and so
    // four levels. The 1 x 4 case has a side that cannot be halved, and 1 x 1 has no further level
    // at all.
    const Case cases[] = {
        {8, 2, GL_RGB, 3, 4}, {1, 4, GL_RGBA, 4, 3}, {4, 4, GL_RGBA, 4, 3}, {1, 1, GL_RGBA, 4, 1}};
    for (const Case& c : cases)
    {
        std::vector<uint8_t> image(size_t(c.width * c.height * c.bytes));
        // A fixed, uneven pattern: neighbouring values differ enough for some sums to be
        // indivisible by four, which is where truncating and rounding part.
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = uint8_t((i * 37 + 11) & 255);
        std::vector<uint8_t> expected = image;
        GLuint name = 0;
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        // The builder may write into the image it is given, so it gets a copy and the original
        // stays for the comparison after the loop.
        std::vector<uint8_t> buffer = image;
        ASSERT_EQ(BuildMipmaps2D(GL_TEXTURE_2D, c.format, c.width, c.height, c.format, GL_UNSIGNED_BYTE,
                                 buffer.data()),
                  0);
        int w = c.width, h = c.height;
        for (int level = 0; level < c.levels; ++level)
        {
            GLint gw = 0, gh = 0;
            glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &gw);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &gh);
            ASSERT_EQ(gw, w);
            ASSERT_EQ(gh, h);
            std::vector<uint8_t> got(size_t(w * h * c.bytes));
            // Rows are read back without padding. With the default alignment of 4 a row of two RGB
            // texels, 6 bytes, would be padded to 8 and no longer match the tightly packed vector.
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glGetTexImage(GL_TEXTURE_2D, level, c.format, GL_UNSIGNED_BYTE, got.data());
            EXPECT_EQ(got, expected) << c.width << "x" << c.height << " level " << level;
            const int nw = w > 1 ? w / 2 : 1, nh = h > 1 ? h / 2 : 1;
            std::vector<uint8_t> next(size_t(nw * nh * c.bytes));
            for (int y = 0; y < nh; ++y)
                for (int x = 0; x < nw; ++x)
                    for (int k = 0; k < c.bytes; ++k)
                    {
                        int sum = 0, n = 0;
                        // Four texels are averaged, or two where one side is already 1, and n
                        // counts them.
                        for (int dy = 0; dy < (h > 1 ? 2 : 1); ++dy)
                            for (int dx = 0; dx < (w > 1 ? 2 : 1); ++dx, ++n)
                                sum += expected[size_t(((2 * y + dy) * w + 2 * x + dx) * c.bytes + k)];
                        // Integer division drops the remainder. In the 8 x 2 RGB case the first
                        // red of level 1 is (11 + 122 + 131 + 242) / 4 = 506 / 4, which gives 126.
                        next[size_t((y * nw + x) * c.bytes + k)] = uint8_t(sum / n);
                    }
            expected = next;
            w = nw;
            h = nh;
        }
        // The level after the last one must not exist; OpenGL reports its width as 0.
        GLint beyond = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, c.levels, GL_TEXTURE_WIDTH, &beyond);
        EXPECT_EQ(beyond, 0);
        if (c.width == 4 && c.height == 4)
        {
            EXPECT_NE(buffer, image) << "the caller's image holds the reduced levels";
        }
        glDeleteTextures(1, &name);
    }
    // What the in-place builder does not take goes to the generic chain: sides to powers of two.
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    std::vector<uint8_t> luminance(6 * 4, 90);
    EXPECT_EQ(
        BuildMipmaps2D(GL_TEXTURE_2D, GL_LUMINANCE, 6, 4, GL_LUMINANCE, GL_UNSIGNED_BYTE, luminance.data()),
        0);
    GLint w = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    EXPECT_EQ(w, 8) << "6 is scaled to the nearest power of two, the larger on a tie";
    std::vector<float> floats(4 * 4 * 3, 0.5f);
    EXPECT_EQ(BuildMipmaps2D(GL_TEXTURE_2D, GL_RGB, 4, 4, GL_RGB, GL_FLOAT, floats.data()), 0);
    float texel[3] = {};
    // Level 2 of a 4 x 4 image is the single last texel. The average of equal values is the value
    // itself, so it shows that the float chain was built to its end.
    glGetTexImage(GL_TEXTURE_2D, 2, GL_RGB, GL_FLOAT, texel);
    EXPECT_NEAR(texel[0], 0.5f, 0.01f);
    EXPECT_EQ(BuildMipmaps2D(GL_TEXTURE_2D, GL_RGB, 4, 4, GL_RGB, GL_UNSIGNED_BYTE, nullptr), -1);

    // What GLU refuses, refused with GLU's code; what it takes beyond the chain's types, built by it.
    struct Refused
    {
        int width, height;
        GLenum format, type;
        GLint expected;
    };
    // The table holds a zero and a negative size, an unknown format, an unknown type, a format
    // that is no pixel format here, and a packed type of three components paired with four. The
    // last row pairs that packed type with RGB, where it fits, and succeeds.
    const Refused refused[] = {
        {0, 4, GL_RGB, GL_UNSIGNED_BYTE, GLU_INVALID_VALUE},
        {4, -1, GL_RGBA, GL_FLOAT, GLU_INVALID_VALUE},
        {4, 4, 0x1234, GL_UNSIGNED_BYTE, GLU_INVALID_ENUM},
        {4, 4, GL_RGB, 0x1234, GLU_INVALID_ENUM},
        {4, 4, GL_INTENSITY, GL_UNSIGNED_BYTE, GLU_INVALID_ENUM},
        {4, 4, GL_RGBA, GL_UNSIGNED_BYTE_3_3_2, GLU_INVALID_OPERATION},
        {4, 4, GL_RGB, GL_UNSIGNED_BYTE_3_3_2, 0},
    };
    // Sixteen bytes a texel are enough for four floats, so no format and type in the table can
    // read past the end.
    std::vector<uint8_t> bytes(4 * 4 * 16, 100);
    for (const Refused& r : refused)
    {
        // GLU is called with the same arguments first, so the expected codes are checked against
        // the library itself and not just against the table.
        EXPECT_EQ(
            gluBuild2DMipmaps(GL_TEXTURE_2D, GL_RGBA, r.width, r.height, r.format, r.type, bytes.data()),
            r.expected);
        EXPECT_EQ(BuildMipmaps2D(GL_TEXTURE_2D, GL_RGBA, r.width, r.height, r.format, r.type, bytes.data()),
                  r.expected)
            << r.width << " x " << r.height << ", format " << std::hex << r.format << ", type " << r.type;
        // Error flags raised by a refused call are drained here. glGetError returns one flag at a
        // time, hence the loop; otherwise they would surface in a later check.
        while (glGetError() != GL_NO_ERROR)
        {
        }
    }
    glDeleteTextures(1, &name);
    // This test bound its textures directly through OpenGL, so the manager's record of what is
    // bound has to be dropped.
    g_TextureManager.ResetTextureUnitCache();
}

// The chain's levels read back as doubles (0..255 for bytes), with their sizes.
struct ChainLevel
{
    int width = 0, height = 0;
    std::vector<double> values;
};
// Walks the levels until one has no width. Types other than GL_FLOAT are read as bytes, so new
// types need a branch of their own. The texture stays bound afterwards.
std::vector<ChainLevel> ReadChain(GLuint name, GLenum format, GLenum type, int components)
{
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    std::vector<ChainLevel> chain;
    // Sixteen levels cover sides up to 32768, far beyond the cases here.
    for (int level = 0; level < 16; ++level)
    {
        ChainLevel l;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &l.width);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &l.height);
        if (l.width == 0)
            break;
        const size_t count = size_t(l.width * l.height * components);
        if (type == GL_FLOAT)
        {
            std::vector<float> texels(count);
            glGetTexImage(GL_TEXTURE_2D, level, format, type, texels.data());
            l.values.assign(texels.begin(), texels.end());
        }
        else
        {
            std::vector<uint8_t> texels(count);
            glGetTexImage(GL_TEXTURE_2D, level, format, type, texels.data());
            l.values.assign(texels.begin(), texels.end());
        }
        chain.push_back(std::move(l));
    }
    return chain;
}

// Every level, also of what the in-place builder leaves to the generic chain (a side that is not a
// power of two, luminance, floats), is the box filter of the level before it read back (bytes
// truncate) and has the size of gluBuild2DMipmaps' level. Against GLU's texels: GLU rounds each
// halving where the box filter truncates, so bytes may drift apart by up to 1 a level (within 1
// for levels 0 and 1); floats agree. GLU leaves the last row of level 0 empty when it scales only
// the width (6 x 4 to 8 x 4), so those cases are compared with GLU on level 0's other rows only.
TEST_F(TextureTest, EveryMipLevelIsTheBoxOfTheOneBeforeAndCloseToGlu)
{
    struct Case
    {
        int width, height;
        GLenum internalFormat, format, type;
        int components;
    };
    // The cases mix sides that are powers of two with sides that are not, in one direction or
    // both. The float cases use a 32-bit float internal format, because their values reach 255 /
    // 64, almost 4, and an ordinary format would clamp them to 1.
    const Case cases[] = {{32, 8, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, 4},
                          {16, 2, GL_RGB, GL_RGB, GL_UNSIGNED_BYTE, 3},
                          {6, 4, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, 4},
                          {6, 4, GL_LUMINANCE, GL_LUMINANCE, GL_UNSIGNED_BYTE, 1},
                          {6, 6, GL_LUMINANCE, GL_LUMINANCE, GL_UNSIGNED_BYTE, 1},
                          {12, 3, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, 4},
                          {8, 8, GL_LUMINANCE, GL_LUMINANCE, GL_UNSIGNED_BYTE, 1},
                          {16, 4, GL_RGB32F_ARB, GL_RGB, GL_FLOAT, 3},
                          {6, 4, GL_RGB32F_ARB, GL_RGB, GL_FLOAT, 3},
                          {6, 6, GL_RGB32F_ARB, GL_RGB, GL_FLOAT, 3}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " format " << std::hex << c.format
                                        << " type " << c.type);
        const size_t count = size_t(c.width * c.height * c.components);
        std::vector<uint8_t> bytes(count);
        std::vector<float> floats(count);
        for (size_t i = 0; i < count; ++i)
        {
            bytes[i] = uint8_t((i * 37 + 11 + (i / 7) * 5) & 255);
            // Dividing a byte by 64 is exact in a float, so the comparison of floats starts
            // without any rounding error.
            floats[i] = float(bytes[i]) / 64.0f;
        }
        void* data = c.type == GL_FLOAT ? static_cast<void*>(floats.data()) : bytes.data();
        GLuint names[2] = {};
        glGenTextures(2, names);
        glBindTexture(GL_TEXTURE_2D, names[1]);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        // GLU runs first because BuildMipmaps2D may reduce the image in the caller's memory; in
        // the other order GLU would start from changed data.
        ASSERT_EQ(gluBuild2DMipmaps(GL_TEXTURE_2D, GLint(c.internalFormat), c.width, c.height, c.format,
                                    c.type, data),
                  0);
        glBindTexture(GL_TEXTURE_2D, names[0]);
        ASSERT_EQ(BuildMipmaps2D(GL_TEXTURE_2D, c.internalFormat, c.width, c.height, c.format, c.type, data),
                  0);
        const std::vector<ChainLevel> ours = ReadChain(names[0], c.format, c.type, c.components);
        const std::vector<ChainLevel> glu = ReadChain(names[1], c.format, c.type, c.components);
        ASSERT_EQ(ours.size(), glu.size());
        // True for 6 x 4, which becomes 8 x 4. It is false for 6 x 6 and 12 x 3, where the height
        // is scaled as well.
        const bool widthOnly = glu[0].height == c.height && glu[0].width != c.width;
        for (size_t level = 0; level < ours.size(); ++level)
        {
            const ChainLevel& l = ours[level];
            ASSERT_EQ(l.width, glu[level].width) << "level " << level;
            ASSERT_EQ(l.height, glu[level].height) << "level " << level;
            // Bytes may differ by 1 on levels 0 and 1, by 2 on level 2, by 3 on level 3 and so on.
            // Floats get a fixed small margin.
            const double tolerance = c.type == GL_FLOAT ? 1e-5 : std::max(1.0, double(level));
            // For 6 x 4 RGBA, level 0 is 8 x 4 and its first three rows are compared: 3 * 8 * 4 =
            // 96 of 128 values. On the further levels of such a case nothing is compared with GLU,
            // and the box filter check below is what covers them.
            const size_t compared = !widthOnly   ? l.values.size()
                                    : level == 0 ? size_t((l.height - 1) * l.width * c.components)
                                                 : 0;
            double worst = 0.0;
            for (size_t i = 0; i < compared; ++i)
                worst = std::max(worst, std::abs(l.values[i] - glu[level].values[i]));
            EXPECT_LE(worst, tolerance) << "level " << level << " against GLU";
            if (level == 0)
                continue;
            // The reference is our own previous level as read back, so differences in how level 0
            // was scaled do not carry over into this check.
            const ChainLevel& above = ours[level - 1];
            const int sx = above.width > l.width ? 2 : 1, sy = above.height > l.height ? 2 : 1;
            // Mismatches are counted and reported once a level, as a check for each value would
            // flood the output.
            int wrong = 0;
            for (int y = 0; y < l.height; ++y)
                for (int x = 0; x < l.width; ++x)
                    for (int k = 0; k < c.components; ++k)
                    {
                        double sum = 0.0;
                        for (int dy = 0; dy < sy; ++dy)
                            for (int dx = 0; dx < sx; ++dx)
                                sum += above.values[size_t(
                                    ((sy * y + dy) * above.width + sx * x + dx) * c.components + k)];
                        double box = sum / (sx * sy);
                        if (c.type != GL_FLOAT)
                            box = std::floor(box);
                        if (std::abs(l.values[size_t((y * l.width + x) * c.components + k)] - box) > 1e-6)
                            ++wrong;
                    }
            EXPECT_EQ(wrong, 0) << "level " << level << " against the box filter";
        }
        glDeleteTextures(2, names);
    }
    g_TextureManager.ResetTextureUnitCache();
}

} // namespace
