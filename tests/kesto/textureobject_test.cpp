// Texture objects: the flag word parsed into type, wraps and filters, the internal size table, the
// name conversion and animation frames; texture animation files.
#include "messagecapture.hpp"

#include <kesto/vresourcemanager.hpp>
#include <kesto/vtexaniminfo.hpp>
#include <kesto/vtextureobject.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
// Created on first use and shared by all the tests here, so it outlives the textures that they
// register with it.
VResourceManager& Manager()
{
    static VResourceManager manager("TestTextures", 0, 0);
    return manager;
}

// Ties a texture to a test's scope. Purge in the destructor ends it even when an assertion leaves
// the test early. Don't copy a holder: both copies would purge the same texture.
struct TextureHolder
{
    TextureHolder() : texture(new VTextureObject(&Manager(), "t", 0)) {}
    ~TextureHolder() { texture->Purge(); }
    VTextureObject* texture;
};
} // namespace

TEST(TextureObject, ParseFlagsGivesTypeWrapsAndFilters)
{
    struct Case
    {
        // The lowest hex digit of the filters is the min filter at bits 12 to 15, followed by the
        // mag filter at bits 16 to 19: 0x5001 gives min 5 and mag 0, and 0x11000 gives 1 for both.
        // Bits 0x100, 0x200 and 0x400 turn on wrap S, T and R. The digit above the filters is a
        // type number, not a set of single flags, as 0x300000 shows.
        unsigned int flags;
        unsigned int type;
        int wrapS, wrapT, wrapR, minFilter, magFilter;
        bool mipmaps;
    };
    const Case cases[] = {
        {0x0, VTEXTYPE_2D, 0, 0, 0, 0, 0, false},
        {0x11000, VTEXTYPE_2D, 0, 0, 0, 1, 1, false},
        {0x5001, VTEXTYPE_2D, 0, 0, 0, 5, 0, true},
        {0x4001 | 0x300, VTEXTYPE_2D, 1, 1, 0, 4, 0, true},
        {0x1 | 0x400, VTEXTYPE_2D, 0, 0, 1, 0, 0, false}, // mipmap flag with a plain filter
        {0x700 | 0x200000, VTEXTYPE_CUBEMAP, 1, 1, 1, 0, 0, false},
        {0x100000, VTEXTYPE_3D, 0, 0, 0, 0, 0, false},
        {0x300000 | 0x11000, VTEXTYPE_HEIGHTMAP, 0, 0, 0, 1, 1, false},
        {0x400000, VTEXTYPE_SOLID_PBUFFER, 0, 0, 0, 0, 0, false},
        {0x9F000, VTEXTYPE_2D, 0, 0, 0, 0, 0, false}, // indexes outside the table are linear
    };
    // One texture goes through all the cases, so ParseFlags must also reset whatever the previous
    // case had set.
    TextureHolder holder;
    VTextureObject& t = *holder.texture;
    for (const Case& c : cases)
    {
        // The flag is cleared first, so the check at the end of the round proves that this call to
        // ParseFlags raised it again.
        t.RemoveStatusFlag(VTextureObject::STATUS_APPLY_SAMPLING);
        t.ParseFlags(c.flags);
        EXPECT_EQ(t.GetLoadFlags(), c.flags);
        EXPECT_EQ(t.GetTextureType(), c.type) << std::hex << c.flags;
        EXPECT_EQ(t.GetWrapS(), c.wrapS) << std::hex << c.flags;
        EXPECT_EQ(t.GetWrapT(), c.wrapT) << std::hex << c.flags;
        EXPECT_EQ(t.GetWrapR(), c.wrapR) << std::hex << c.flags;
        EXPECT_EQ(t.GetMinFilter(), c.minFilter) << std::hex << c.flags;
        EXPECT_EQ(t.GetMagFilter(), c.magFilter) << std::hex << c.flags;
        EXPECT_EQ(t.HasMipMaps(), c.mipmaps) << std::hex << c.flags;
        EXPECT_TRUE(t.GetStatus() & VTextureObject::STATUS_APPLY_SAMPLING);
    }
    t.ParseFlags(0x200000);
    EXPECT_TRUE(t.IsCubemap());
    EXPECT_FALSE(t.IsTexture2D());
    t.SetFiltering(1, 5);
    EXPECT_EQ(t.GetMagFilter(), 1);
    EXPECT_EQ(t.GetMinFilter(), 5);
    t.SetClamping(2, 1, 0);
    EXPECT_EQ(t.GetWrapS(), 2);
    // Values below 1 are raised to 1, the setting without anisotropy.
    t.SetAnisotropy(0.5f);
    EXPECT_EQ(t.GetAnisotropy(), 1.0f);
}

TEST(TextureObject, InternalSizeTable)
{
    struct Case
    {
        int width, height;
        unsigned int format, flags;
        int64_t bytes;
    };
    // Block formats are counted in whole 4x4 blocks: 16x16 in DXT1 is 16 blocks of 8 bytes, 128 in
    // all, and 2x2 in DXT5 still takes one full block of 16. In a mip chain a side never goes
    // below 1, so 8x2 goes on to 4x1, 2x1 and 1x1.
    const Case cases[] = {
        {256, 64, 0x1907, 0, 256 * 64 * 3},          // GL_RGB
        {256, 64, 0x1908, 0, 256 * 64 * 4},          // GL_RGBA
        {4, 4, 0x1908, 0x5001, 64 + 16 + 4},         // mip chain 4x4, 2x2, 1x1
        {8, 2, 0x1908, 0x5001, 64 + 16 + 8 + 4},     // 8x2, 4x1, 2x1, 1x1
        {16, 16, 0x83F0, 0, 128},                    // DXT1: half a byte a texel
        {2, 2, 0x83F3, 0, 16},                       // DXT5: a partly covered block counts whole
        {64, 64, 0x8051, 0x200000, 64 * 64 * 3 * 6}, // GL_RGB8 cube map
        {32, 16, 2, 0x300000, 32 * 16 * 2},          // 16-bit heightmap
        {32, 32, 0x80E5, 0, 1024},                   // GL_COLOR_INDEX8_EXT
        {32, 32, 0, 0, 0},                           // no internal format yet
    };
    TextureHolder holder;
    VTextureObject& t = *holder.texture;
    // Must come before the sizes are calculated, because a texture that isn't loaded counts as 0
    // bytes.
    t.FlagAsLoaded();
    for (const Case& c : cases)
    {
        t.ParseFlags(c.flags);
        t.SetTextureSize(c.width, c.height);
        t.SetInternalFormat(c.format);
        EXPECT_EQ(t.CalculateInternalSize(true), c.bytes)
            << c.width << "x" << c.height << " " << std::hex << c.format;
        // The calculation also stores its result, which is what GetMemSize returns.
        EXPECT_EQ(t.GetMemSize(), c.bytes);
    }
    t.EnsureUnloaded();
    EXPECT_EQ(t.CalculateInternalSize(true), 0) << "an unloaded texture takes nothing";
    EXPECT_EQ(t.GetMemSize(), 0);
    t.SetInternalFormat(0x83F1);
    EXPECT_TRUE(t.IsCompressed());
    // The stored depth is 4 bits a texel, while the same texel takes 32 bits once it is unpacked.
    EXPECT_EQ(t.GetColorDepth(), 4);
    EXPECT_EQ(t.GetUncompressedColorDepth(), 32);
}

TEST(TextureObject, ConvertTextureFilename)
{
    struct Case
    {
        const char* name;
        const char* converted; // null: refused
    };
    // The output holds 260 bytes, so 259 characters and the terminator just fit and 260 must be
    // refused. The strings are named variables because the table keeps pointers to their text.
    const std::string long259(259, 'a'), long260(260, 'a');
    // Quotes and outer blanks go, slashes are unified, and dot parts are resolved: in
    // ".\a\.\b\..\c.dds" the ".." removes "b", which leaves "a/c.dds". Absolute paths, and paths
    // that climb above their start, are refused.
    const Case cases[] = {
        {"Editor\\textures\\missing.tga", "Editor/textures/missing.tga"},
        {"  \"textures//Floor.TGA\" ", "textures/Floor.TGA"},
        {".\\a\\.\\b\\..\\c.dds", "a/c.dds"},
        {long259.c_str(), long259.c_str()},
        {long260.c_str(), nullptr},
        {"", nullptr},
        {"\"\"", nullptr},
        {"/abs/file.tga", nullptr},
        {"C:\\file.tga", nullptr},
        {"..\\up.tga", nullptr},
        {"a/../../up.tga", nullptr},
    };
    for (const Case& c : cases)
    {
        // The buffer starts with text in it, so that a refused name must be seen to empty it.
        char out[260] = "x";
        EXPECT_EQ(VTextureObject::ConvertTextureFilename(out, c.name), c.converted != nullptr) << c.name;
        EXPECT_STREQ(out, c.converted ? c.converted : "") << c.name;
    }
}

TEST(TextureObject, AnimationFramesAndCopiedProperties)
{
    TextureHolder first, second, third;
    VTextureObject* t = first.texture;
    EXPECT_EQ(t->GetTextureAnimFrame(0), t) << "a still texture is its only frame";
    auto* info = new TextureAnimInfo_t;
    // Three slots are made but only 0 and 1 are filled, which leaves slot 2 as the empty one for
    // the checks below.
    info->AllocFrames(3);
    info->m_fFrameRate = 10.0f;
    info->SetFrameSlot(0, second.texture);
    info->SetFrameSlot(1, third.texture);
    info->SetFrameSpeed(1, 4.0f);
    t->SetTextureAnimInfo(info);
    EXPECT_TRUE(t->IsAnimated());
    EXPECT_EQ(second.texture->GetRefCount(), 2) << "the slot holds a reference";
    // Frames of one image file: frame 0 is the texture.
    EXPECT_EQ(t->GetTextureAnimFrame(0), t);
    // Here frame k is slot k - 1, because frame 0 is the texture itself. After the switch to the
    // file form below, the same slots answer one index earlier.
    EXPECT_EQ(t->GetTextureAnimFrame(1), second.texture);
    EXPECT_EQ(t->GetTextureAnimFrame(2), third.texture);
    EXPECT_EQ(t->GetTextureAnimFrame(3), nullptr);
    // Frames of an animation file: frame k is slot k.
    info->m_eFill = TEXANIM_FILL_FILE;
    EXPECT_EQ(t->GetTextureAnimFrame(0), second.texture);
    EXPECT_EQ(t->GetTextureAnimFrame(2), nullptr);
    EXPECT_EQ(info->GetFrameSpeed(1), 4.0f);
    EXPECT_EQ(info->GetFrameSpeed(0), 10.0f) << "unset speeds are the frame rate";
    t->SetTextureAnimInfo(nullptr);
    // Dropping the animation info releases the slots' references, so info must not be used from
    // here on.
    EXPECT_EQ(second.texture->GetRefCount(), 1);

    t->ParseFlags(0x5301);
    t->SetTextureSize(64, 32);
    t->SetInternalFormat(0x83F3);
    t->SetAnisotropy(4.0f);
    t->SetSourceKind(VTEXSOURCE_IMAGE_FILE);
    second.texture->CopyPropertiesFrom(*t);
    EXPECT_EQ(second.texture->GetLoadFlags(), 0x5301u);
    EXPECT_EQ(second.texture->GetMinFilter(), 5);
    EXPECT_EQ(second.texture->GetTextureWidth(), 64);
    EXPECT_EQ(second.texture->GetInternalFormat(), 0x83F3u);
    EXPECT_EQ(second.texture->GetAnisotropy(), 4.0f);
    EXPECT_STREQ(second.texture->GetFilename(), "t");
}

TEST(TexAnimInfo, LinesOfFileAndSpeed)
{
    // The speed is the last word of a line and the rest is the file name, so "fire 01.tga" keeps
    // its blank. Comments, empty lines, tabs and the carriage return must not get into the names.
    const std::string text = "# flames\n\nfire 01.tga 10\r\n  sub\\fire02.dds\t2.5  \n# end\n";
    VTexAnimInfo info;
    ASSERT_EQ(info.LoadFromText(text.data(), text.size(), "fire.texanim"), 0);
    ASSERT_EQ(info.GetFrameCount(), 2);
    const char* file = nullptr;
    float speed = 0.0f;
    ASSERT_TRUE(info.GetFrame(0, file, speed));
    EXPECT_STREQ(file, "fire 01.tga");
    EXPECT_EQ(speed, 10.0f);
    ASSERT_TRUE(info.GetFrame(1, file, speed));
    EXPECT_STREQ(file, "sub\\fire02.dds");
    EXPECT_EQ(speed, 2.5f);
    EXPECT_FALSE(info.GetFrame(2, file, speed));

    for (const char* bad :
         {"fire.tga\n", "fire.tga fast\n", "fire.tga -1\n", "fire.tga nan\n", "# only\n", ""})
    {
        // A new capture in each round makes the count of one warning apply to this text alone.
        qtest::MessageCapture capture;
        EXPECT_EQ(info.LoadFromText(bad, std::strlen(bad), "bad.texanim"), -2) << bad;
        // The same object held two frames from the good text, so a failed load must clear the old
        // frames too.
        EXPECT_EQ(info.GetFrameCount(), 0);
        EXPECT_EQ(capture.Count(qtest::kWarning), 1);
        EXPECT_TRUE(capture.Contains(qtest::kWarning, "bad.texanim"));
    }
}
