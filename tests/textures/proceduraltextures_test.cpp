// The host's texture manager: procedural textures registered, created by name, updated per
// rendered scene and read back from OpenGL; pre-caching flags; images read into memory; binding.
#include "texturetest.hpp"

#include <services/qelcoreframestate.hpp>

#include <cstring>
#include <vector>

namespace
{
using texturetest::TextureTest;

// Drives the host's texture manager through OpenGL: a procedural record is registered, becomes a
// texture through the name PROCTEX(key), is refreshed by UpdateProceduralTextures and is checked
// by reading its texels back. The callback Fill and the tests meet in the shared g_Calls, which
// holds what the callback saw and what it hands over, so a test sets it before the call that
// triggers an update. The records live in a global manager; the fixture therefore resets g_Calls
// before a test and frees the records after it. The later tests need no records and use the plain
// texture fixture.
QelTextureManager_cl& TM()
{
    return Quelta::TextureManager;
}

// What the update functions saw and give.
struct Calls
{
    int count = 0;
    // Starts at neither of the flag's values, so a callback that did not run differs from one that
    // saw 0.
    int visible = -1;
    // While this is empty, Fill hands over nothing and leaves the record's pixels, changed flag
    // and rectangle alone.
    std::vector<uint8_t> pixels;
    int rectWidth = 0, rectHeight = 0;
    bool changed = true;
};
Calls g_Calls;

// Update function of the plain records. It counts the call and notes the visibility before the
// early return, so a call that gives no pixels is still seen by the test.
void Fill(QelTextureManipulationData_t* data)
{
    ++g_Calls.count;
    g_Calls.visible = data->bVisible;
    if (g_Calls.pixels.empty())
        return;
    // Lends the vector's storage without copying it: the vector must not be resized while the
    // manager may still read from this pointer.
    data->pPixels = g_Calls.pixels.data();
    data->bChanged = g_Calls.changed ? 1 : 0;
    data->iRectWidth = g_Calls.rectWidth;
    data->iRectHeight = g_Calls.rectHeight;
}

class ProceduralTest : public TextureTest
{
protected:
    void SetUp() override
    {
        TextureTest::SetUp();
        // g_Calls outlives the fixture, so counters and pixels of the previous test would
        // otherwise leak into this one.
        g_Calls = Calls();
    }
    void TearDown() override
    {
        // Must come before the base fixture's teardown. A record left behind would also break the
        // tests that expect exact slot numbers and counts.
        TM().FreeProceduralTextures();
        TextureTest::TearDown();
    }
    // Stands in for drawing: stamps the texture with the current frame counter. One stamp serves
    // several updates as long as that counter does not move.
    static void MarkVisible(VTextureObject* texture)
    {
        texture->SetTextureVisible(g_FrameState.m_iFrameCounter);
    }
    // The red byte of every texel.
    static std::vector<int> Reds(VTextureObject* texture)
    {
        int w = 0, h = 0;
        const std::vector<uint8_t> texels = ReadLevel(texture, 0, w, h);
        std::vector<int> reds;
        // ReadLevel gives four bytes a texel whatever the texture's own format, so the reds of a 2
        // x 2 texture are at offsets 0, 4, 8 and 12.
        for (size_t i = 0; i < texels.size(); i += 4)
            reds.push_back(texels[i]);
        return reds;
    }
};

TEST_F(ProceduralTest, RecordsByNameTakeTheFirstMatchWithoutCase)
{
    EXPECT_EQ(TM().RegisterProceduralTexture(nullptr, 4, 4, 24, QEL_PROCTEX_UPDATE_WHENVISIBLE, Fill), 0);
    EXPECT_EQ(TM().RegisterProceduralTexture("water", 4, 4, 24, QEL_PROCTEX_UPDATE_WHENVISIBLE, Fill), 1);
    // A duplicate key is accepted and gets its own slot, but lookups by name stop at the 4 x 4
    // record in front of it.
    EXPECT_EQ(TM().RegisterProceduralTexture("water", 8, 8, 32, QEL_PROCTEX_UPDATE_WHENVISIBLE, Fill), 1);
    EXPECT_EQ(TM().GetNumOfProceduralTextures(), 2);
    EXPECT_STREQ(TM().GetProcTexKey(1), "water");
    // Two records fill slots 0 and 1, so 2 is the first index past the end; like -1, it gives
    // null.
    EXPECT_EQ(TM().GetProcTexKey(2), nullptr);
    EXPECT_EQ(TM().GetProcTexKey(-1), nullptr);
    EXPECT_EQ(TM().SetProcTexUpdateMode("WATER", QEL_PROCTEX_UPDATE_BYHOST), 1);
    EXPECT_EQ(TM().SetProcTexUpdateMode("lava", QEL_PROCTEX_UPDATE_BYHOST), 0);
    EXPECT_EQ(TM().SetProcTexUpdateFunction("lava", Fill), 0);
    // A third spelling of the key must reach the record that the upper-case call changed: width 4
    // tells it from the 8 x 8 duplicate.
    QelTextureManager_cl::ProcTexRecord* first = TM().FindProceduralTexture("Water");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->iWidth, 4);
    EXPECT_EQ(first->eUpdateMode, QEL_PROCTEX_UPDATE_BYHOST);
}

TEST_F(ProceduralTest, AVisibleTextureUploadsWhatItsUpdateGives)
{
    ASSERT_EQ(TM().RegisterProceduralTexture("water", 4, 4, 24, QEL_PROCTEX_UPDATE_WHENVISIBLE, Fill), 1);
    VTextureObject* texture = LoadTextureByName("PROCTEX(water)", 0);
    ASSERT_NE(texture, nullptr);
    // Keeps a reference while the test goes on using the raw pointer.
    VTextureObjectPtr held = texture;
    EXPECT_STREQ(texture->GetFilename(), "PROCTEX(water)");
    EXPECT_EQ(texture->GetSourceKind(), VTEXSOURCE_PROCEDURAL);
    EXPECT_EQ(texture->GetInternalFormat(), unsigned(GL_RGB));
    // The pixels are still empty here, so the call made on creation counts but has nothing to
    // upload, and the handle stays 0.
    EXPECT_EQ(g_Calls.count, 1) << "one call when the texture is made";
    EXPECT_EQ(texture->m_handle, 0u) << "nothing uploaded then";
    // The prefix is matched without case as well, so this spelling finds the existing texture and
    // makes no second one.
    EXPECT_EQ(LoadTextureByName("procTex(water)", 0), texture) << "the same texture again";
    ASSERT_NE(texture->GetTextureDataPtr(), nullptr) << "a zeroed buffer of its own";

    // Not drawn in this frame: left alone.
    g_Calls.pixels.assign(4 * 4 * 3, 0);
    // Texel i gets red i * 10, from 0 to 150. With a different value in each texel, a shifted or
    // partial upload shows up.
    for (int i = 0; i < 16; ++i)
        g_Calls.pixels[size_t(i) * 3] = uint8_t(i * 10);
    TM().UpdateProceduralTextures();
    EXPECT_EQ(g_Calls.count, 1);
    // Drawn: the update runs and its pixels go up; a rectangle of height 0 means the whole texture.
    MarkVisible(texture);
    // 16 is wider than the 4 x 4 texture, which shows that a rectangle with one side 0 is dropped
    // as a whole, width included.
    g_Calls.rectWidth = 16;
    TM().UpdateProceduralTextures();
    EXPECT_EQ(g_Calls.count, 2);
    EXPECT_EQ(g_Calls.visible, 1);
    std::vector<int> expected;
    for (int i = 0; i < 16; ++i)
        expected.push_back(i * 10);
    EXPECT_EQ(Reds(texture), expected);
    // Without the changed flag nothing goes up.
    g_Calls.pixels[0] = 99;
    // The lent buffer already holds 99 at texel 0. Reading 0 back proves that the flag decides
    // about the upload, not a comparison of the bytes.
    g_Calls.changed = false;
    TM().UpdateProceduralTextures();
    EXPECT_EQ(g_Calls.count, 3);
    EXPECT_EQ(Reds(texture)[0], 0);
    // A rectangle goes up from its place in the pixels.
    g_Calls.changed = true;
    // In an image 4 texels wide, texels 5 and 6 are (1,1) and (2,1), since 1 * 4 + 1 = 5: just the
    // 2 x 1 rectangle set below. Texel 0 changes too, but lies outside it.
    g_Calls.pixels[5 * 3] = 201;
    g_Calls.pixels[6 * 3] = 202;
    g_Calls.pixels[0] = 199;
    g_Calls.rectWidth = 2;
    g_Calls.rectHeight = 1;
    // Fill sets the rectangle's size but not its origin, so the origin is written straight into
    // the live record, where it survives the callback.
    QelTextureManager_cl::ProcTexRecord* record = TM().FindProceduralTexture("water");
    record->iRectX = 1;
    record->iRectY = 1;
    TM().UpdateProceduralTextures();
    const std::vector<int> reds = Reds(texture);
    EXPECT_EQ(reds[5], 201);
    EXPECT_EQ(reds[6], 202);
    EXPECT_EQ(reds[0], 0) << "outside the rectangle";
}

TEST_F(ProceduralTest, AHostUpdatedTextureIsNotCalledPerFrame)
{
    ASSERT_EQ(TM().RegisterProceduralTexture("map", 2, 2, 32, QEL_PROCTEX_UPDATE_BYHOST, Fill), 1);
    VTextureObjectPtr texture = LoadTextureByName("PROCTEX(map)", 0);
    ASSERT_NE(texture.Get(), nullptr);
    EXPECT_EQ(texture->GetInternalFormat(), unsigned(GL_RGBA));
    // Restarts the count so that a call made on creation does not matter and just the per-frame
    // update is measured.
    g_Calls.count = 0;
    // With the texture visible, the update mode is the one reason left for Fill not being called.
    MarkVisible(texture);
    TM().UpdateProceduralTextures();
    EXPECT_EQ(g_Calls.count, 0);
    // The host fills the record through the query and uploads it.
    QelTextureManipulationData_t data;
    // The query reports its own mode, QUERY, in place of the registered BYHOST, and sets bChanged,
    // so the same struct can go to UpdateColorMap once it has pixels.
    ASSERT_EQ(TM().GetInfoFromTextureObject(texture, data), 1);
    EXPECT_EQ(data.pTexture, texture.Get());
    EXPECT_EQ(data.iBitsPerPixel, 32);
    EXPECT_EQ(data.eUpdateMode, QEL_PROCTEX_UPDATE_QUERY);
    EXPECT_EQ(data.bChanged, 1);
    EXPECT_EQ(data.bVisible, 1);
    std::vector<uint8_t> pixels(2 * 2 * 4, 0);
    // At four bytes a texel, byte 4 is the red of texel 1, so the reds read back as 0, 150, 0, 0.
    pixels[4] = 150;
    data.pPixels = pixels.data();
    EXPECT_EQ(TM().UpdateColorMap(data), 1);
    EXPECT_EQ(Reds(texture), (std::vector<int>{0, 150, 0, 0}));
    // A depth the format cannot take is refused with the warning.
    data.iBitsPerPixel = 24;
    data.iFormat = GL_RGBA;
    EXPECT_EQ(TM().UpdateColorMap(data), 0);
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning,
                                   "QelTextureManager_cl::UpdateColorMap: Could not update color "
                                   "map. Compressed texture used or invalid bitmap size/depth set."));
}

TEST_F(ProceduralTest, ADepthWithoutAFormatIsMadeButNotUploaded)
{
    // Registration takes the depth of 12 bits without complaint, and creation falls back to
    // GL_RGB. The refusal comes when pixels are to be uploaded.
    ASSERT_EQ(TM().RegisterProceduralTexture("odd", 4, 4, 12, QEL_PROCTEX_UPDATE_WHENVISIBLE, Fill), 1);
    VTextureObjectPtr texture = LoadTextureByName("PROCTEX(odd)", 0);
    ASSERT_NE(texture.Get(), nullptr);
    EXPECT_EQ(texture->GetInternalFormat(), unsigned(GL_RGB));
    // Pixels are given and the texture is visible, so the depth remains as the reason for the
    // refusal.
    g_Calls.pixels.assign(4 * 4 * 3, 1);
    MarkVisible(texture);
    TM().UpdateProceduralTextures();
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning,
                                   "QelTextureManager_cl::UpdateTexture: Could not update procedural "
                                   "texture. Compressed texture used or invalid bitmap size/depth "
                                   "set."));
    // The refusal comes before a GL texture is made, so the handle is still 0.
    EXPECT_EQ(texture->m_handle, 0u);
    // A key nobody registered is fatal.
    EXPECT_EQ(LoadTextureByName("PROCTEX(nobody)", 0), nullptr);
    EXPECT_TRUE(m_Capture.Contains(qtest::kFatal, "Unspecified procedural texture name: nobody"));
    // Takes the provoked fatal message out of the capture, so that it cannot count against a later
    // look at it.
    m_Capture.Clear();
}

// A procedural texture as an object: the base constructor registers the record under the name, and
// the virtual Update takes the part that Fill has for plain records. 2 x 2 texels at 8 bits need 4
// bytes, the size of m_Pixels.
class Ripples : public QelProceduralTexture_cl
{
public:
    explicit Ripples(const char* name)
        : QelProceduralTexture_cl(name, 2, 2, 8, QEL_PROCTEX_UPDATE_WHENVISIBLE)
    {
    }
    // Counts per object, so a test can tell which of two was asked. It sets no rectangle, and the
    // whole image goes up.
    void Update(QelTextureManipulationData_t* data) override
    {
        ++m_iCalls;
        data->pPixels = m_Pixels;
        data->bChanged = 1;
    }
    int m_iCalls = 0;
    uint8_t m_Pixels[4] = {10, 20, 30, 40};
};

TEST_F(ProceduralTest, ObjectsRegisterThemselvesAndLeaveTheirSlotEmpty)
{
    // On the heap so that it can be destroyed before the second object, which leaves a gap at slot
    // 0.
    auto* first = new Ripples("first");
    // Locals are destroyed in reverse order: the texture pointer below lets go first, then this
    // object, and both before TearDown frees the records.
    Ripples second("second");
    ASSERT_EQ(TM().GetNumOfProceduralTextures(), 2);
    VTextureObjectPtr texture = LoadTextureByName("PROCTEX(second)", 0);
    ASSERT_NE(texture.Get(), nullptr);
    EXPECT_EQ(texture->GetInternalFormat(), unsigned(GL_LUMINANCE));
    EXPECT_EQ(second.m_iCalls, 1);
    MarkVisible(texture);
    TM().UpdateProceduralTextures();
    EXPECT_EQ(second.m_iCalls, 2);
    // OpenGL returns luminance in the red component, so the reds are the object's four bytes
    // unchanged.
    EXPECT_EQ(Reds(texture), (std::vector<int>{10, 20, 30, 40}));
    EXPECT_EQ(first->m_iCalls, 0) << "its texture was never asked for";
    delete first;
    // Later slots do not move up when a record goes, so "second" keeps index 1 and a loop over the
    // count must expect null keys.
    EXPECT_EQ(TM().GetProcTexKey(0), nullptr);
    EXPECT_EQ(TM().GetNumOfProceduralTextures(), 2) << "the later slot still counts";
    EXPECT_STREQ(TM().GetProcTexKey(1), "second");
}

TEST_F(TextureTest, PreCachingChoosesTheFlagsOfTheUsage)
{
    WriteTga("pre.tga", 4, 4, 3, [](int, int, uint8_t* t) { t[0] = t[1] = t[2] = 9; });
    QelTextureManager_cl& tm = Quelta::TextureManager;
    // 7 and -1 lie outside the known usages and are refused before a load starts, as the lookup by
    // name confirms.
    EXPECT_EQ(tm.PreCacheTexture("pre.tga", 4, 7), 0);
    EXPECT_EQ(tm.PreCacheTexture("pre.tga", 4, -1), 0);
    EXPECT_EQ(g_TextureManager.FindTexture("pre.tga"), nullptr) << "nothing was loaded";
    EXPECT_EQ(tm.PreCacheTexture("pre.tga", 4, 3), 1);
    // 0x5309 (clamped, mipmapped, filtered, colour key) with the load's clamp in r and, with
    // compression off, the uncompressed bit.
    VTextureObject* texture = g_TextureManager.FindTexture("pre.tga");
    ASSERT_NE(texture, nullptr);
    // The sum is 0x5789: 0x5309 from the usage, the rest added by the load.
    EXPECT_EQ(texture->GetLoadFlags(), 0x5309u | 0x400u | 0x80u);
    // All six switches on give the usage's word alone; the load's two bits are not part of it.
    EXPECT_EQ(tm.Get2DTextureFlags(1, 1, 1, 1, 1, 1), 0x5309u);
    // The 1 means that a texture came back, not that the file was found.
    EXPECT_EQ(tm.PreCacheTexture("missing.tga", 0, 0), 1) << "the replacement came back";
    Quelta::Error.ResetReportEntries();
}

TEST_F(TextureTest, ImagesReadIntoTheCallersBufferOnlyWhenTheyFit)
{
    WriteTga("rgb.tga", 4, 2, 3,
             [](int x, int y, uint8_t* t)
             {
                 t[0] = uint8_t(10 + x);
                 t[1] = uint8_t(20 + y);
                 t[2] = 30;
             });
    WriteTga("rgba.tga", 2, 2, 4,
             [](int x, int, uint8_t* t)
             {
                 t[0] = 1;
                 t[1] = 2;
                 t[2] = 3;
                 t[3] = uint8_t(100 + x);
             });
    QelTextureManager_cl& tm = Quelta::TextureManager;
    int w = 0, h = 0, bits = 0;
    // With a null buffer the call just reports size and depth, so a caller can ask first and then
    // allocate: 4 * 2 texels * 3 bytes = 24 here.
    ASSERT_EQ(tm.LoadTextureFileToBuffer("rgb.tga", w, h, bits, nullptr), 1);
    EXPECT_EQ((std::vector<int>{w, h, bits}), (std::vector<int>{4, 2, 24}));
    ASSERT_EQ(tm.LoadTextureFileToBuffer("rgba.tga", w, h, bits, nullptr), 1);
    EXPECT_EQ(bits, 32);
    EXPECT_EQ(tm.LoadTextureFileToBuffer(nullptr, w, h, bits, nullptr), 0);
    EXPECT_EQ(tm.LoadTextureFileToBuffer("none.tga", w, h, bits, nullptr), 0);

    // Width 64 and height 0: the image's own size, 24 bits in the file's blue, green, red order.
    std::vector<uint8_t> buffer(64, 0xEE);
    // Size and bits are both request and result. A call overwrites them, so they are set again
    // before the next one.
    w = 64;
    h = 0;
    bits = 0;
    ASSERT_EQ(tm.LoadTextureFileToBuffer("rgb.tga", w, h, bits, buffer.data(), buffer.size()), 1);
    EXPECT_EQ((std::vector<int>{w, h, bits}), (std::vector<int>{4, 2, 24}));
    EXPECT_EQ((std::vector<int>{buffer[0], buffer[1], buffer[2]}), (std::vector<int>{30, 20, 10}));
    EXPECT_EQ(buffer[24], 0xEE) << "24 bytes written";
    // 32 bits: red, green, blue, alpha.
    w = h = 0;
    bits = 32;
    ASSERT_EQ(tm.LoadTextureFileToBuffer("rgba.tga", w, h, bits, buffer.data(), buffer.size()), 1);
    // Bytes 4 to 7 are the texel at x = 1, whose alpha is 100 + 1.
    EXPECT_EQ((std::vector<int>{buffer[4], buffer[5], buffer[6], buffer[7]}),
              (std::vector<int>{1, 2, 3, 101}));
    // Scaled to 2 x 1; bits other than 24 and 32 are refused.
    w = 2;
    h = 1;
    bits = 24;
    ASSERT_EQ(tm.LoadTextureFileToBuffer("rgb.tga", w, h, bits, buffer.data(), buffer.size()), 1);
    bits = 16;
    // Asks for the image's own size again, so that the 16 bits are the one thing left to refuse.
    w = h = 0;
    EXPECT_EQ(tm.LoadTextureFileToBuffer("rgb.tga", w, h, bits, buffer.data(), buffer.size()), 0);
    // A buffer too small for the image: a warning and nothing written.
    std::vector<uint8_t> small(23, 0xEE);
    // Zero bits choose the 24-bit form, as above, so the image needs 24 bytes and the buffer is
    // one byte short.
    w = h = bits = 0;
    EXPECT_EQ(tm.LoadTextureFileToBuffer("rgb.tga", w, h, bits, small.data(), small.size()), 0);
    EXPECT_EQ(small, std::vector<uint8_t>(23, 0xEE));
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, "'rgb.tga' needs 24 bytes")) << m_Capture.Dump();
}

TEST_F(TextureTest, TheHostBindsClampsListsAndDiscardsTextures)
{
    WriteTga("bind.tga", 4, 4, 3, [](int, int, uint8_t* t) { t[0] = t[1] = t[2] = 60; });
    QelTextureManager_cl& tm = Quelta::TextureManager;
    VTextureObjectPtr texture = tm.Load2DTexture("bind.tga", 0x80);
    ASSERT_NE(texture.Get(), nullptr);
    EXPECT_EQ(tm.GetTextureObjectByName("bind.tga"), texture.Get());
    EXPECT_EQ(tm.IsTextureObjectValid(texture), 1);
    EXPECT_EQ(tm.IsTextureObjectValid(nullptr), 0);
    const char* name = nullptr;
    int w = 0, h = 0, depth = 0, compressed = -1, format = 0;
    ASSERT_EQ(tm.GetInfoFromTextureObject(texture, name, w, h, depth, compressed, format), 1);
    EXPECT_STREQ(name, "bind.tga");
    EXPECT_EQ((std::vector<int>{w, h, depth, compressed}), (std::vector<int>{4, 4, 24, 0}));

    tm.BindTextureObject(texture, 2);
    GLint bound = 0;
    // The binding query answers for the active unit, so unit 2 must be active before both reads.
    glActiveTexture(GL_TEXTURE2);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(GLuint(bound), texture->m_handle);
    tm.BindTextureObject(nullptr, 2);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 0);
    tm.BindTextureObject(texture, 99); // outside the units: nothing
    // The raw GL calls changed the active unit behind the manager's back; its cache must be reset
    // or later binds could rely on stale state.
    glActiveTexture(GL_TEXTURE0);
    g_TextureManager.ResetTextureUnitCache();

    EXPECT_EQ(tm.SetTextureClamping(texture, 1, 0), 1);
    EXPECT_EQ(texture->GetWrapS(), VTEXWRAP_CLAMP_TO_EDGE);
    EXPECT_EQ(texture->GetWrapT(), VTEXWRAP_REPEAT);
    DynArray_cl<VTextureObject*> list;
    const int count = tm.GetTextureList(list);
    EXPECT_EQ(int(list.GetSize()), count);
    bool listed = false;
    // The manager may hold other textures too, so the test searches for its own and expects no
    // fixed count.
    for (int i = 0; i < count; ++i)
        listed = listed || list.Get(unsigned(i)) == texture.Get();
    EXPECT_TRUE(listed);
    EXPECT_EQ(tm.DiscardTexture(texture), 1);
    // Discarding unloads the texture but keeps the object, so the pointer stays usable and a
    // second discard succeeds.
    EXPECT_FALSE(texture->IsLoaded());
    EXPECT_EQ(tm.DiscardTexture(texture), 1) << "already unloaded";

    // Uploads of the host's texels, whole and in part.
    VTextureObjectPtr empty = tm.CreateEmpty2DTextureObject("<hostmap>", 2, 2);
    const uint8_t whole[12] = {5, 0, 0, 6, 0, 0, 7, 0, 0, 8, 0, 0};
    EXPECT_EQ(tm.UploadTexture2D(empty, whole, GL_RGB8, QEL_TEXFORMAT_RGB), 1);
    const uint8_t part[3] = {99, 0, 0};
    // Replaces the 1 x 1 block at (1,1), the last texel: its red goes from 8 to 99 and the other
    // three stay.
    EXPECT_EQ(tm.UploadTexture2DSub(empty, part, 1, 1, 1, 1, QEL_TEXFORMAT_RGB), 1);
    int rw = 0, rh = 0;
    const std::vector<uint8_t> texels = ReadLevel(empty, 0, rw, rh);
    EXPECT_EQ((std::vector<int>{texels[0], texels[4], texels[8], texels[12]}),
              (std::vector<int>{5, 6, 7, 99}));
}
} // namespace
