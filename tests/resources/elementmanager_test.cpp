// QelRMElementManager_cl and the bitmap resource.
#include "messagecapture.hpp"

#include <engine/qelapibitmap.hpp>
#include <engine/qelapirmelementmanager.hpp>
#include <engine/qelapismartptr.hpp>

#include <services/qelcoreresourcesystem.hpp>

#include <gtest/gtest.h>

namespace
{
// Both static pointers below have to be set before a Sound_cl is built, and taking the address of
// this object needs no code to run at start-up.
QelResourceManager_cl g_SoundManager("Sounds");
// Declared early because the specializations below name these types and must come before the
// classes that use g_pResourceManager. They stand outside the unnamed namespace because a
// specialization belongs to its template's namespace.
class Sound_cl;
class Orphan_cl;
} // namespace

// Each resource class names its manager; Orphan_cl has none.
template <>
QelResourceManager_cl* QelRMElementManager_cl<Sound_cl*>::g_pResourceManager = &g_SoundManager;
template <>
QelResourceManager_cl* QelRMElementManager_cl<Orphan_cl*>::g_pResourceManager = nullptr;

namespace
{
class Sound_cl : public VManagedResource, public QelRMElementManager_cl<Sound_cl*>
{
public:
    // g_pResourceManager is found in the QelRMElementManager_cl base, so the resource registers
    // with the same manager that the static access calls ask.
    Sound_cl() : VManagedResource(g_pResourceManager) {}
};

class Orphan_cl : public VManagedResource, public QelRMElementManager_cl<Orphan_cl*>
{
};
} // namespace

namespace
{

TEST(RMElementManager, GivesIndexAccessThroughTheClassManager)
{
    auto* first = new Sound_cl;
    auto* second = new Sound_cl;
    ManagedResourcePtr<Sound_cl> held(second);
    EXPECT_EQ(first->GetParentManager(), &g_SoundManager);
    EXPECT_EQ(Sound_cl::ElementManagerGetSize(), 2u);
    EXPECT_EQ(Sound_cl::ElementManagerGetUsedCount(), 2u);
    EXPECT_EQ(Sound_cl::ElementManagerGet(1), second);
    // Only the manager refers to first, so Purge frees slot 0 and first must not be used again.
    // The size stays 2 because second still sits in slot 1.
    first->Purge();
    EXPECT_EQ(Sound_cl::ElementManagerGet(0), nullptr);
    EXPECT_EQ(Sound_cl::ElementManagerGetSize(), 2u);
    EXPECT_EQ(Sound_cl::ElementManagerGetUsedCount(), 1u);
    held = nullptr;
    g_SoundManager.PurgeUnusedResources();
    EXPECT_EQ(Sound_cl::ElementManagerGetSize(), 0u);
}

TEST(RMElementManager, AssertsWithoutAManager)
{
    // The capture has to exist before the three calls, since each one adds one assert and then
    // falls back to 0 or null.
    qtest::MessageCapture capture;
    EXPECT_EQ(Orphan_cl::ElementManagerGetSize(), 0u);
    EXPECT_EQ(Orphan_cl::ElementManagerGetUsedCount(), 0u);
    EXPECT_EQ(Orphan_cl::ElementManagerGet(0), nullptr);
    EXPECT_EQ(capture.Count(qtest::kAssert), 3);
    EXPECT_TRUE(capture.Contains(qtest::kAssert, "g_pResourceManager"));
}

TEST(Bitmap, AnEmptyBitmapIsALoadedBuiltResource)
{
    g_BitmapManager.PurgeUnusedResources(); // what other tests dropped
    {
        BitmapPtr bitmap(new QelBitmap_cl("<ProfilingChart>", 512, 256));
        EXPECT_EQ(bitmap->GetParentManager(), &g_BitmapManager);
        EXPECT_EQ(QelBitmap_cl::ElementManagerGet(unsigned(bitmap->GetNumber())), bitmap.Get());
        EXPECT_TRUE(bitmap->IsLoaded());
        EXPECT_TRUE(bitmap->IsResourceFlagSet(VRESOURCEFLAG_BUILT));
        // A texel takes 4 bytes, so a row of 512 takes 2048.
        EXPECT_EQ(bitmap->GetRowBytes(), 2048);
        EXPECT_EQ(bitmap->GetMemSize(), 512 * 256 * 4);
        EXPECT_EQ(bitmap->GetPixelData()[1000], VColorRef());
        EXPECT_EQ(g_BitmapManager.PurgeUnusedResources(), 0) << "held";
    }
    // The handle is gone and only the manager's reference is left. The count is exactly 1 because
    // the purge at the top removed earlier leftovers.
    EXPECT_EQ(g_BitmapManager.PurgeUnusedResources(), 1);
    EXPECT_EQ(g_BitmapManager.GetCurrentMemoryUsage(), 0);
}

TEST(Bitmap, TexelAddressingWrapsOrClampsPerAxis)
{
    BitmapPtr bitmap(new QelBitmap_cl("four-by-two", 4, 2));
    VColorRef* base = bitmap->GetPixelData();
    struct Case
    {
        int x, y, mode;
        int expectedX, expectedY;
    };
    // For x = 5 on a width of 4, clamping gives 3 and wrapping gives 1. For x = -5 wrapping gives
    // -5 + 8 = 3, while x = -1 clamps to 0.
    const Case cases[] = {{5, 1, 0, 3, 1},   {5, 1, 2, 1, 1},   {5, 1, 4, 3, 1}, {-1, 0, 1, 3, 0},
                          {-5, -1, 1, 3, 1}, {-1, -1, 0, 0, 0}, {2, 7, 2, 2, 1}, {2, 7, 4, 2, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(bitmap->GetTexel(c.x, c.y, c.mode), base + c.expectedY * 4 + c.expectedX)
            << c.x << "," << c.y << " mode " << c.mode;
    bitmap->EnsureUnloaded();
    EXPECT_EQ(bitmap->GetWidth(), 0);
    EXPECT_EQ(bitmap->GetMemSize(), 0);
}

} // namespace
