// Bitmaps read from image files: flags, shared loads, the missing-file stand-in with its report
// group, colour and filtered lookups, and the archive form.
#include "memoryarchive.hpp"
#include "messagecapture.hpp"
#include "tempdir.hpp"
#include "texbuild.hpp"

#include <engine/qelapibitmap.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapiquelta.hpp>

#include <services/qelcorereportcollector.hpp>
#include <services/qelcoreresourcesystem.hpp>

#include <kesto/varchive.hpp>
#include <kesto/vreport.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// A data folder with a 3 x 2 RGBA TGA (each texel different) and a 2 x 2 grey one.
class BitmapFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Purging here and in TearDown keeps bitmaps of earlier tests out of this one, since
        // LoadBitmapA hands back an already loaded bitmap when name and flags match.
        g_BitmapManager.PurgeUnusedResources();
        const std::vector<uint8_t> rgba = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120,
                                           11, 21, 31, 41, 51, 61, 71, 81, 91, 101, 111, 121};
        // The texels lie row by row, four bytes each, so texel (x, y) starts at byte (y * 3 + x) *
        // 4. Texel (2, 1) starts at byte 20 and reads 91, 101, 111, 121, the colour the first test
        // looks up.
        const std::vector<uint8_t> tga = texbuild::WriteTga(3, 2, 4, rgba.data(), true, false);
        const std::vector<uint8_t> grey = {0, 100, 200, 50};
        const std::vector<uint8_t> greyTga = texbuild::WriteTga(2, 2, 1, grey.data(), false, true);
        ASSERT_TRUE(m_Data.Write("maps/colours.tga", std::string(tga.begin(), tga.end())));
        ASSERT_TRUE(m_Data.Write("maps/grey.tga", std::string(greyTga.begin(), greyTga.end())));
        ASSERT_TRUE(Quelta::File.AddDataDirectory(m_Data.Path().c_str()));
    }
    void TearDown() override
    {
        // The directory list and the bitmap manager outlive the fixture, so both are emptied;
        // otherwise a later test would still search this temporary folder.
        Quelta::File.RemoveAllDataDirectories();
        g_BitmapManager.PurgeUnusedResources();
    }
    qtest::TempDir m_Data;
};
} // namespace

TEST_F(BitmapFiles, FlagsGiveDistinctBitmapsOfTheFile)
{
    // Backslashes become slashes in the stored name and its letter case is kept, while the file
    // search and the sharing of bitmaps ignore case.
    BitmapPtr full = QelBitmap_cl::LoadBitmapA("maps\\COLOURS.tga", 0);
    // The flags are part of a bitmap's identity, so the same file loaded with another flag gives a
    // second object.
    BitmapPtr row = QelBitmap_cl::LoadBitmapA("maps/colours.tga", QEL_BITMAPFLAG_FIRST_ROW);
    ASSERT_TRUE(full.Get() && row.Get());
    EXPECT_NE(full.Get(), row.Get());
    EXPECT_EQ(full->GetHeight(), 2);
    EXPECT_EQ(row->GetHeight(), 1);
    EXPECT_EQ(row->GetWidth(), 3);
    EXPECT_STREQ(full->GetFilename(), "maps/COLOURS.tga") << "the converted name";
    EXPECT_EQ(full->LookupTexelColor(2, 1, 0), VColorRef(91, 101, 111, 121));
    // With the last argument 0 the row is clamped: y = 5 lies past the only row and becomes 0, and
    // x = 1 is its second texel.
    EXPECT_EQ(row->LookupTexelColor(1, 5, 0), VColorRef(50, 60, 70, 80)) << "the first image row";
    EXPECT_EQ(full->GetMemSize(), 3 * 2 * 4);
    // 0x10000 has none of its low 16 bits set, so this is the same request as flags 0 and returns
    // the shared object.
    EXPECT_EQ(QelBitmap_cl::LoadBitmapA("MAPS/colours.TGA", 0x10000), full.Get()) << "the low 16 bits count";
    EXPECT_EQ(QelBitmap_cl::FindBitmap("../colours.tga", 0), nullptr);

    // Scaled to powers of two: 3 x 2 becomes 4 x 2; a grey image is opaque.
    BitmapPtr scaled = QelBitmap_cl::LoadBitmapA("maps/colours.tga", QEL_BITMAPFLAG_POWER_OF_TWO);
    EXPECT_EQ(scaled->GetWidth(), 4);
    BitmapPtr grey = QelBitmap_cl::LoadBitmapA("maps/grey.tga", 0);
    // Texel (0, 1) is entry 1 * 2 + 0 = 2 of the grey list, 200, which fills all three colour
    // channels.
    EXPECT_EQ(grey->LookupTexelColor(0, 1, 0), VColorRef(200, 200, 200, 255));

    // Unloaded, a lookup reads the file again.
    full->EnsureUnloaded();
    // Unloading drops the size with the texels, but the object keeps its file name, which is what
    // the next lookup loads from.
    EXPECT_EQ(full->GetWidth(), 0);
    EXPECT_EQ(full->LookupTexelColor(0, 0, 0), VColorRef(10, 20, 30, 40));
}

TEST_F(BitmapFiles, AMissingFileIsReportedAndMayBecomeAStandIn)
{
    qtest::MessageCapture capture;
    BitmapPtr dummy = QelBitmap_cl::LoadBitmapA("maps/lost.tga", QEL_BITMAPFLAG_DUMMY_IF_MISSING);
    ASSERT_TRUE(dummy.Get());
    EXPECT_EQ(dummy->GetWidth(), 1);
    EXPECT_EQ(dummy->GetHeight(), 1);
    EXPECT_EQ(dummy->LookupTexelColor(0, 0, 0), VColorRef::FromUInt(0));
    BitmapPtr none = QelBitmap_cl::LoadBitmapA("maps/lost.tga", QEL_BITMAPFLAG_FIRST_ROW);
    EXPECT_EQ(none->GetPixelData(), nullptr);
    EXPECT_EQ(none->LookupTexelColor(0, 0, 0), VColorRef::FromUInt(0xFFFFFFFFu)) << "white without texels";
    QelVector_cl colour;
    // The filtered lookup writes its components in the range 0 to 255, not 0 to 1.
    none->LookupTexelColor(colour, 0.5f, 0.5f, 0);
    EXPECT_EQ(colour.x, 255.0f);
    EXPECT_EQ(colour.w, 255.0f);
    EXPECT_TRUE(capture.Contains(qtest::kWarning, "maps/lost.tga")) << capture.Dump();
    // A corrupt file too: one warning naming it.
    ASSERT_TRUE(
        m_Data.Write("maps/broken.tga", std::string("\0\0\x02\0\0\0\0\0\0\0\0\0\x40\0\x40\0\x18\0abc", 21)));
    // The broken file is written with an explicit length of 21 because its zero bytes would end a
    // plain C string at once. Clearing the capture keeps the warnings about lost.tga out of the
    // count below.
    capture.Clear();
    BitmapPtr broken = QelBitmap_cl::LoadBitmapA("maps/broken.tga", 0);
    EXPECT_EQ(capture.Count(qtest::kWarning), 1) << capture.Dump();
    EXPECT_EQ(broken->GetWidth(), 0);

    // Report group 11 with its texts.
    ReportCollector collector;
    // The entry is added by hand, so this part checks the texts of the group and not whether a
    // failed load adds an entry.
    collector.AddGroupEntry(QEL_REPORTGROUP_BITMAP_NOT_FOUND, "maps/lost.tga");
    VReport report;
    collector.BuildReport(report);
    ASSERT_EQ(report.GetReportCount(), 1);
    EXPECT_STREQ(report.GetEntry(0)->GetInfoStr(), "Failed to load bitmap file");
    EXPECT_STREQ(report.GetEntry(0)->GetDescrStr(),
                 "One or more bitmap file is missing or could not be loaded. Bitmap files are used e.g. for "
                 "lightsource color animations, which might not look correct.");
    // The detail text is a heading line followed by the entry's name, each closed by a carriage
    // return and line feed.
    EXPECT_STREQ(report.GetEntry(0)->GetDetailStr(),
                 "The following bitmap files could not be loaded:\r\nmaps/lost.tga\r\n");
}

TEST(Bitmap, FilteredLookupWeightsFromTheFloor)
{
    BitmapPtr bitmap(new QelBitmap_cl("<two-by-two>", 2, 2));
    // t[0] and t[1] are row 0, t[2] and t[3] row 1. A coordinate times the size, with no
    // half-texel shift, gives the position: its floor picks the first texel and its fraction is
    // the weight of the next.
    VColorRef* t = bitmap->GetPixelData();
    t[0] = VColorRef(0, 0, 0, 0);
    t[1] = VColorRef(100, 0, 0, 0);
    t[2] = VColorRef(0, 200, 0, 0);
    t[3] = VColorRef(40, 80, 120, 160);
    QelVector_cl colour;
    // u = v = 0.5 with wrap: weights 0 at texel (1, 1).
    bitmap->LookupTexelColor(colour, 0.5f, 0.5f, 1);
    EXPECT_EQ(colour.x, 40.0f);
    EXPECT_EQ(colour.w, 160.0f);
    // u = 0.25: half way between texels 0 and 1.
    bitmap->LookupTexelColor(colour, 0.25f, 0.0f, 1);
    EXPECT_EQ(colour.x, 50.0f);
    // Negative coordinates: u = -0.25 is half way between texel -1 (wrapping to 1) and texel 0, so
    // the colour stays between the two instead of running past them.
    bitmap->LookupTexelColor(colour, -0.25f, 0.0f, 1);
    EXPECT_EQ(colour.x, 50.0f);
    bitmap->LookupTexelColor(colour, 0.0f, -0.25f, 1);
    // v = -0.25 is row -0.5: the floor, -1, wraps to row 1, and half of 200 plus half of 0 is 100.
    EXPECT_EQ(colour.y, 100.0f);
    bitmap->LookupTexelColor(colour, -0.25f, 0.0f, 0);
    EXPECT_EQ(colour.x, 0.0f) << "clamped: texel 0 twice";
}

TEST_F(BitmapFiles, ArchiveFormIsTheFileName)
{
    BitmapPtr bitmap = QelBitmap_cl::LoadBitmapA("maps/colours.tga", 0);
    // Three items that the reader must take in the same order: a bitmap, a null bitmap and a bare
    // string. The string can stand where a bitmap is read because a bitmap is stored as nothing
    // but its name.
    const std::vector<uint8_t> bytes =
        qtest::WriteArchive(nullptr,
                            [&](VArchive& archive)
                            {
                                archive << bitmap.Get();
                                QelBitmap_cl::DoArchiveExchange(archive, nullptr);
                                archive << std::string(300, 'a').c_str();
                            });
    BitmapPtr target(new QelBitmap_cl("<target>", 1, 1));
    // Starts out non-null, so that a null after the read can only come from the archive.
    QelBitmap_cl* none = target.Get();
    qtest::MessageCapture capture;
    ASSERT_TRUE(qtest::ReadArchive(bytes, nullptr,
                                   [&](VArchive& archive)
                                   {
                                       // Reads into the existing object, which takes on the stored
                                       // name and with it the file's width of 3 in place of its
                                       // own 1.
                                       archive >> *target;
                                       none = QelBitmap_cl::DoArchiveExchange(archive, nullptr);
                                       // A name longer than 260 characters is cut, with a warning (and is not
                                       // a usable name).
                                       BitmapPtr cut(new QelBitmap_cl("<cut>", 1, 1));
                                       archive >> cut.Get();
                                       EXPECT_STREQ(cut->GetFilename(), "<cut>");
                                   }));
    EXPECT_EQ(none, nullptr) << "an empty name is no bitmap";
    EXPECT_STREQ(target->GetFilename(), "maps/colours.tga");
    EXPECT_EQ(target->GetWidth(), 3);
    EXPECT_TRUE(capture.Contains(qtest::kWarning, "cut to 260 characters")) << capture.Dump();
}
