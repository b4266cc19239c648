// Textures by name: the flag builders, the load-flag rules, reuse, deferred loads, the missing-texture
// policy, the plain colour textures, deletion and the texture table report.
#include "texturetest.hpp"

#include <cstring>

namespace
{
using texturetest::TextureTest;

// Checks how g_TextureManager turns a name, flag word, modifier and frame into a shared texture
// object. The tests write small TGA files to the scratch directory, load them into smart pointers
// and compare identity, stored flags or texels. The manager is global: the fixture restores the
// compression mode and the mipmap switch, but a test that changes the missing-texture policy or
// the data directories must undo that itself. Who holds a smart pointer matters too, since
// deletion depends on it.
const uint8_t kGrey[12] = {90, 90, 90, 90, 90, 90, 90, 90, 90, 90, 90, 90};

// Gives 200 and not 255, so a loaded file can be told from the plain white replacement by its
// texels.
void White(int, int, uint8_t* t)
{
    t[0] = t[1] = t[2] = 200;
}

TEST(TextureFlags, TheBuildersMakeTheDocumentedWords)
{
    struct Case
    {
        bool s, t, filter, mips, compress, key;
        unsigned int word;
    };
    // Mipmaps bring 0x1, with 0x5000 when filtered; no filtering brings 0x11000, and no
    // compression 0x80. The fourth row is thus 0x11000 + 0x1 + 0x80 = 0x11081. Clamping both ways
    // gives 0x300 and the colour key 0x8.
    const Case cases[] = {
        {false, false, true, false, false, false, 0x80}, {true, true, true, false, true, false, 0x300},
        {false, false, true, true, true, false, 0x5001}, {false, false, false, true, false, false, 0x11081},
        {false, false, true, false, true, true, 0x8},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BuildTextureFlags(c.s, c.t, c.filter, c.mips, c.compress, c.key), c.word)
            << std::hex << c.word;
    EXPECT_EQ(BuildMemoryTextureFlags(true, false), 0x700u);
    // Both memory words share 0x700; the colour key and the missing filter add the same bits as in
    // the table above.
    EXPECT_EQ(BuildMemoryTextureFlags(false, true), 0x700u | 0x8u | 0x11000u);
    EXPECT_TRUE(VTextureManager::IsPowerOfTwo(1));
    // Zero needs a case of its own, since the usual test n & (n - 1) would accept it.
    EXPECT_FALSE(VTextureManager::IsPowerOfTwo(0));
    EXPECT_FALSE(VTextureManager::IsPowerOfTwo(6));
    // Zero and negative sizes give 2, although 1 counts as a power of two. A size that is already
    // a power, such as 64, is not doubled.
    EXPECT_EQ(VTextureManager::GetNextPowerOfTwo(0), 2);
    EXPECT_EQ(VTextureManager::GetNextPowerOfTwo(-5), 2);
    EXPECT_EQ(VTextureManager::GetNextPowerOfTwo(5), 8);
    EXPECT_EQ(VTextureManager::GetNextPowerOfTwo(64), 64);
}

// The flag word a load stores, by compression mode, hardware-mipmap switch and name.
TEST_F(TextureTest, TheStoredFlagWordFollowsCompressionModeMipmapSwitchAndName)
{
    for (const char* name : {"stone_nos3tc.tga", "Stone_NoS3tc.tga", "stone.tga"})
        WriteTga(name, 4, 4, 3, White);
    struct Case
    {
        int mode, mipmapsOff;
        const char* name;
        unsigned int flags, stored;
    };
    // The load adds 0x400 in these rows. 0x80 joins in mode 0 and, in mode 2, for a name with
    // "nos3tc" in either case; the mipmap switch clears 0x1. Mode 0 with mipmaps off gives 0x5001
    // + 0x400 + 0x80 - 0x1 = 0x5480. In mode 5 the name adds nothing.
    const Case cases[] = {
        {2, 0, "stone_nos3tc.tga", 0x5001, 0x5481},  {2, 0, "Stone_NoS3tc.tga", 0x5001, 0x5481},
        {2, 0, "stone.tga", 0x5001, 0x5401},         {0, 0, "stone.tga", 0x5001, 0x5481},
        {2, 1, "stone.tga", 0x5001, 0x5400},         {0, 1, "stone.tga", 0x5001, 0x5480},
        {5, 0, "stone_nos3tc.tga", 0x300000, 0x400}, // the type is cleared; other modes compress
    };
    for (const Case& c : cases)
    {
        // Both settings act while the flag word is stored, so they must be set before the load.
        g_TextureManager.SetCompressionMode(c.mode);
        g_TextureManager.SetHardwareMipmapsDisabled(c.mipmapsOff);
        VTextureObjectPtr texture;
        // The rows share names and flags, so without the no-reuse flag a row could get a texture
        // stored under an earlier row's mode. The flag is masked out again before the comparison.
        g_TextureManager.LoadTextureFile(texture, 0, nullptr, 0.0f, c.flags | TEXFLAG_NEVER_REUSE, c.name);
        ASSERT_NE(texture.Get(), nullptr) << c.name;
        EXPECT_EQ(texture->GetLoadFlags() & ~TEXFLAG_NEVER_REUSE, c.stored) << c.name << " mode " << c.mode;
    }
}

TEST_F(TextureTest, ReuseNeedsTheSameNameFlagsModifierAndFrame)
{
    WriteTga("rock.tga", 8, 8, 3, White);
    VTextureObjectPtr first, second, other, never;
    ASSERT_TRUE(g_TextureManager.LoadTextureFile(first, 0, nullptr, 0.0f, 0x80, "rock.tga"));
    EXPECT_FALSE(first->GetReUseFlag());
    // The name is compared without case. The reuse flag sits on the shared object, so after this
    // load the first pointer reports it as well.
    ASSERT_TRUE(g_TextureManager.LoadTextureFile(second, 0, nullptr, 0.0f, 0x80, "ROCK.TGA"));
    EXPECT_EQ(second.Get(), first.Get());
    EXPECT_TRUE(second->GetReUseFlag());
    ASSERT_TRUE(g_TextureManager.LoadTextureFile(other, 0, nullptr, 0.0f, 0x180, "rock.tga"));
    EXPECT_NE(other.Get(), first.Get()) << "another flag word is another texture";
    ASSERT_TRUE(g_TextureManager.LoadTextureFile(never, 0, nullptr, 0.0f, 0x84, "rock.tga"));
    EXPECT_NE(never.Get(), first.Get()) << "0x4 never reuses";

    VTextureObjectPtr a, b, c;
    g_TextureManager.LoadTextureFile(a, 0, TexModBumpmapRgbVec, 1.0f, 0x80, "rock.tga");
    // Modifier parameters match within a tolerance: 0.00005 apart shares the texture and 0.001
    // apart does not, so the limit lies between the two.
    g_TextureManager.LoadTextureFile(b, 0, TexModBumpmapRgbVec, 1.00005f, 0x80, "rock.tga");
    g_TextureManager.LoadTextureFile(c, 0, TexModBumpmapRgbVec, 1.001f, 0x80, "rock.tga");
    EXPECT_EQ(a.Get(), b.Get());
    EXPECT_NE(a.Get(), c.Get());
    EXPECT_NE(a.Get(), first.Get()) << "a modifier makes another texture";
}

TEST_F(TextureTest, ADeferredLoadReadsTheFileOnFirstUse)
{
    WriteTga("later.tga", 8, 4, 3, White);
    VTextureObjectPtr texture;
    // True here does not mean that texels are there: the object exists, but it is unloaded and has
    // no GL handle.
    ASSERT_TRUE(
        g_TextureManager.LoadTextureFile(texture, 0, nullptr, 0.0f, 0x80 | TEXFLAG_DEFERRED, "later.tga"));
    EXPECT_FALSE(texture->IsLoaded());
    EXPECT_EQ(texture->m_handle, 0u);
    // Binding is the first use and triggers the load. It must come before ReadLevel, which binds
    // m_handle directly and would read GL's default texture while that is 0.
    g_TextureManager.BindTexture2D(texture, 0);
    EXPECT_TRUE(texture->IsLoaded());
    int w = 0, h = 0;
    const std::vector<uint8_t> texels = ReadLevel(texture, 0, w, h);
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 4);
    EXPECT_EQ(texels[0], 200);
}

TEST_F(TextureTest, AMissingFileGivesTheReplacementAndAReportEntry)
{
    g_TextureManager.LoadMissingTextureReplacement("Editor\\textures\\missing.tga");
    EXPECT_FALSE(g_TextureManager.IsReplacementFromFile()) << "no such file in the test's directories";
    VTextureObjectPtr texture;
    // The result is false although the pointer gets filled: a caller can draw with the replacement
    // and still learn that the file was missing.
    EXPECT_FALSE(g_TextureManager.LoadTextureFile(texture, 0, nullptr, 0.0f, 0x80, "gone.tga"));
    ASSERT_NE(texture.Get(), nullptr);
    EXPECT_STREQ(texture->GetFilename(), "<plainwhite>");
    EXPECT_TRUE(texture->IsMissing());
    EXPECT_EQ(Quelta::Error.ShowReportDialog(0), 1);
    EXPECT_TRUE(m_Capture.Contains(qtest::kSystem, "Texture file(s) not found")) << m_Capture.Dump();
    EXPECT_TRUE(m_Capture.Contains(qtest::kSystem, "gone.tga"));

    // Policy 1 replaces without a report; an unconvertible name gives null.
    g_TextureManager.SetMissingTexturePolicy(MISSINGTEXTURE_REPLACE);
    // Cleared so that the replacement found below must come from this load and not from the one
    // before.
    texture = nullptr;
    EXPECT_FALSE(g_TextureManager.LoadTextureFile(texture, 0, nullptr, 0.0f, 0x80, "lost.tga"));
    EXPECT_EQ(texture.Get(), g_TextureManager.GetPlainWhiteTexture());
    // Zero also relies on the earlier show having emptied the list, or gone.tga would still be
    // counted.
    EXPECT_EQ(Quelta::Error.ShowReportDialog(0), 0);
    // The fixture does not restore the policy, so the test puts it back itself.
    g_TextureManager.SetMissingTexturePolicy(MISSINGTEXTURE_REPLACE_AND_REPORT);
    texture = nullptr;
    // The path climbs out of the data directories. Even under a replacing policy the result is
    // null, so callers must check for it.
    EXPECT_FALSE(g_TextureManager.LoadTextureFile(texture, 0, nullptr, 0.0f, 0x80, "../outside.tga"));
    EXPECT_EQ(texture.Get(), nullptr);
    EXPECT_EQ(LoadTextureByName("../outside.tga", 0x80), nullptr);

    // A data directory with the replacement file: the replacement follows it, loaded and marked.
    qtest::TempDir editor;
    // kGrey holds 12 bytes: 2 x 2 texels of 3 channels.
    const std::vector<uint8_t> tga = texbuild::WriteTga(2, 2, 3, kGrey, false, true);
    ASSERT_TRUE(editor.Write("Editor/textures/missing.tga", std::string(tga.begin(), tga.end())));
    // Adding the directory is enough for the replacement to be loaded from the name given at the
    // start, whose backslashes come back as slashes.
    ASSERT_TRUE(Quelta::File.AddDataDirectory(editor.Path().c_str()));
    EXPECT_TRUE(g_TextureManager.IsReplacementFromFile());
    EXPECT_STREQ(g_TextureManager.GetMissingTextureReplacement()->GetFilename(),
                 "Editor/textures/missing.tga");
    EXPECT_TRUE(g_TextureManager.GetMissingTextureReplacement()->IsMissing());
    EXPECT_FALSE(g_TextureManager.DeleteTextureObject(g_TextureManager.GetMissingTextureReplacement()));
    // Must happen before the temporary directory object is destroyed at the end of the test.
    Quelta::File.RemoveDataDirectory(editor.Path().c_str());
}

TEST_F(TextureTest, PlainWhiteAndBlackAreFourByFourMemoryTextures)
{
    VTextureObject* white = LoadTextureByName("", 0);
    ASSERT_NE(white, nullptr);
    EXPECT_EQ(white, g_TextureManager.GetPlainWhiteTexture());
    EXPECT_STREQ(white->GetFilename(), "<plainwhite>");
    VTextureObject* black = g_TextureManager.GetPlainBlackTexture();
    EXPECT_STREQ(black->GetFilename(), "<plainblack>");
    for (auto [texture, value] : {std::pair{white, 255}, std::pair{black, 0}})
    {
        int w = 0, h = 0;
        const std::vector<uint8_t> texels = ReadLevel(texture, 0, w, h);
        EXPECT_EQ(w, 4);
        EXPECT_EQ(h, 4);
        // The read-back includes alpha, so plain black is 0 in all four bytes and thus
        // transparent, not opaque black.
        for (uint8_t t : texels)
            EXPECT_EQ(t, value);
        EXPECT_TRUE(texture->IsAlwaysResident());
    }
    EXPECT_FALSE(g_TextureManager.DeleteTextureObject(white)) << "plain white is refused";
    EXPECT_FALSE(g_TextureManager.DeleteTextureObject(nullptr));
}

TEST_F(TextureTest, DeletingNeedsATextureInUseThatThePurgeFrees)
{
    WriteTga("gone_soon.tga", 4, 4, 3, White);
    VTextureObjectPtr texture;
    ASSERT_TRUE(g_TextureManager.LoadTextureFile(texture, 0, nullptr, 0.0f, 0x80, "gone_soon.tga"));
    const int index = g_TextureManager.GetTextureIndex(texture);
    ASSERT_GE(index, 0);
    EXPECT_EQ(g_TextureManager.GetTextureByIndex(index), texture.Get());
    // The smart pointer is a reference besides the manager's own, so the purge cannot free the
    // texture and the deletion fails.
    EXPECT_FALSE(g_TextureManager.DeleteTexture(index)) << "held by the test: the purge refuses";
    // Kept for the comparison at the end. Dropping the smart pointer does not free the object: the
    // manager's table still has it under the same index.
    VTextureObject* raw = texture.Get();
    texture = nullptr;
    EXPECT_FALSE(g_TextureManager.DeleteTexture(index)) << "not in use";
    EXPECT_EQ(g_TextureManager.GetTextureByIndex(index), raw);
}

TEST_F(TextureTest, TheReportListsTexturesUntilTheBufferIsFull)
{
    // The piece that does not fit is left out whole, which leaves an empty but terminated string.
    char small[10];
    g_TextureManager.GetCurrentUsedTextureTableString(small, sizeof(small));
    EXPECT_STREQ(small, "") << "the heading does not fit";

    // Sizes at the unit limits: luminance memory textures of 10239 and 10240 bytes.
    std::vector<uint8_t> texels(10240 * 2, 7);
    VTextureObjectPtr bytes, kilo;
    g_TextureManager.CreateMemoryTexture(&bytes, 10239, 1, GL_LUMINANCE, GL_LUMINANCE, nullptr, 0.0f, 0,
                                         texels.data(), "bytes");
    // Luminance takes one byte a texel, so 5120 x 2 makes 10240 bytes, one more than the 10239 x 1
    // texture.
    g_TextureManager.CreateMemoryTexture(&kilo, 5120, 2, GL_LUMINANCE, GL_LUMINANCE, nullptr, 0.0f, 0,
                                         texels.data(), "kilo");
    EXPECT_EQ(bytes->GetInternalSize(), 10239);
    EXPECT_EQ(kilo->GetInternalSize(), 10240);
    std::vector<char> text(8192);
    QelTextureManager_cl::GetCurrentUsedTextureTableString(text.data(), int(text.size()));
    const std::string report = text.data();
    // A search backwards from position 0 can match just there, so this checks that the report
    // begins with the heading and its rule.
    EXPECT_EQ(report.rfind(" filename\tdim\tflags\tsize\tbinded\tref\r\n" + std::string(66, '-') + "\r\n", 0),
              0u)
        << report;
    // 10239 bytes are still printed as bytes, while 10240 = 10 * 1024 becomes 10kB.
    EXPECT_NE(report.find("bytes\t10239x1x1\tRA\t10239B\t"), std::string::npos) << report;
    EXPECT_NE(report.find("kilo\t5120x2x1\tRA\t10kB\t"), std::string::npos) << report;
    EXPECT_NE(report.find("*=missing, R=resident, A=always resident\r\n"), std::string::npos);
    EXPECT_NE(report.find(" on hardware\r\n"), std::string::npos);
    EXPECT_NE(report.find("kB overall mem, "), std::string::npos);
    // A buffer that ends inside the list keeps whole pieces only.
    const size_t cut = report.find("kilo") + 3;
    std::vector<char> part(cut);
    g_TextureManager.GetCurrentUsedTextureTableString(part.data(), int(part.size()));
    EXPECT_LT(std::strlen(part.data()), cut);
    // What did fit must be an unchanged beginning of the full report.
    EXPECT_EQ(report.rfind(part.data(), 0), 0u);
    EXPECT_EQ(std::string(part.data()).find("kilo"), std::string::npos);
}

} // namespace
