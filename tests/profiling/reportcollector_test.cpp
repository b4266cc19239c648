// The load report collector: one report entry per group kind with its fixed wording.
#include <engine/Quelta.hpp>

#include <services/qelcorereportcollector.hpp>

#include <kesto/vreport.hpp>

#include <gtest/gtest.h>

#include <string>

namespace
{
// One row drives one pass of EveryKindHasItsWording. Title is compared in full, while explanation
// and heading are compared only as beginnings, so the wording after them can change without
// failing the table.
struct KindCase
{
    // Passed to AddGroupEntry as the group number, and streamed into the failure messages so that
    // a broken row can be found in the loop.
    int kind;
    VReportType type;
    const char* title;
    const char* explanationStart; // the explanation begins with this
    const char* heading;          // the detail text begins with this
};

// The severity follows the kind number: 0 to 11 are errors, 12 to 17 are warnings and 18 alone is
// an info. A new kind needs its own row, because the loop only visits what is listed. The heading
// of kind 1 stops before the name of the replacement texture, which has a separate test below.
const KindCase kKinds[] = {
    {0, VREPORTTYPE_ERROR, "File(s) not found", "One or more files are missing or could not be loaded",
     "The following files could not be loaded:\r\n"},
    {1, VREPORTTYPE_ERROR, "Texture file(s) not found", "The engine could not load one or several textures",
     "The following texture files are missing and replaced by "},
    {2, VREPORTTYPE_ERROR, "Entity class does not exist", "The engine could not create entities since",
     "The following entity classes are missing:\r\n"},
    {3, VREPORTTYPE_ERROR, "Failed to load Shader Effect library (.ksf)",
     "One or more Shader Effect libraries are missing",
     "The following Effect libraries could not be loaded:\r\n"},
    {4, VREPORTTYPE_ERROR, "Specified bone does not exist",
     "The game code created one or more QelBone_cl instances with an invalid bone name.Please",
     "The following bone names are not found:\r\n"},
    {5, VREPORTTYPE_ERROR, "Texture file(s) for projected lightsource(s) not found",
     "The game code specified one or more missing textures for projected lightsources.Please",
     "The following texture files are not found:\r\n"},
    {6, VREPORTTYPE_ERROR, "Animation sequence(s) not found",
     "The engine could not create one or more animation sequences.",
     "The following animation sequences are not found:\r\n"},
    {7, VREPORTTYPE_ERROR, "No animated texture(s) found for one or more primitive keys",
     "The engine could not find animated textures for one or more primitive keys.",
     "For the following primitive keys no animated textures are found:\r\n"},
    {8, VREPORTTYPE_ERROR, "No animated texture(s) found for one or more entity bones",
     "The engine could not find animated textures for one or more entity bones.",
     "For the following entity bones no animated textures are found:\r\n"},
    {9, VREPORTTYPE_ERROR, "Failed to create colorkey for texture(s)",
     "One or more textures can not be colorkeyed due to fileformat (e.g. compressed dds)",
     "The following textures are not colorkeyed:\r\n"},
    {10, VREPORTTYPE_ERROR, "Failed to load model file (.k3o)",
     "One or more model files are missing or could not be loaded.",
     "The following model files could not be loaded:\r\n"},
    {11, VREPORTTYPE_ERROR, "Failed to load bitmap file", "One or more bitmap file is missing",
     "The following bitmap files could not be loaded:\r\n"},
    {12, VREPORTTYPE_WARNING, "Shader effect does not exist",
     "One or more Shader effects do not exist in any of the loaded libraries",
     "The following effects are not found:\r\n"},
    {13, VREPORTTYPE_WARNING, "Cubemap entity key(s) not found",
     "One or more cubemap entities are referenced by shader effects",
     "The following cubemap entity keys were not found in this map:\r\n"},
    {14, VREPORTTYPE_WARNING, "Multiple GetSequence calls for one animation sequence",
     "The game code did multiple GetSequence calls for the same animation sequence.",
     "For the following animation sequences multiple GetSequence calls are done:\r\n"},
    {15, VREPORTTYPE_WARNING, "Textures have invalid sizes", "One or several textures have invalid sizes",
     "The following texture files had to be rescaled at loading time: \r\n"},
    {16, VREPORTTYPE_WARNING, "Filename contains invalid character(s)",
     "One or several filenames contain invalid characters, e.g. '%'. Please rename files!",
     "The following filenames contained invalid characters (already replaced by '_'):: \r\n"},
    {17, VREPORTTYPE_WARNING, "Callback function(s) not available",
     "One or more callback functions are required by shaders but could not be found.",
     "The following callback functions are not available:\r\n"},
    {18, VREPORTTYPE_INFO, "One or more resources survived unloading the world",
     "One or more resources survived unloading the world.",
     "The following resources still have references (resourcename (category), #ref) :\r\n"},
};

// With a start position of 0, rfind can only match at index 0, so the text is not searched any
// further. A text shorter than the start yields npos and therefore false.
bool StartsWith(const std::string& text, const std::string& start)
{
    return text.rfind(start, 0) == 0;
}
} // namespace

TEST(ReportCollector, EveryKindHasItsWording)
{
    for (const KindCase& c : kKinds)
    {
        // Collector and report are both new for each row; entries left from an earlier kind would
        // break the count of one below.
        ReportCollector collector;
        collector.AddGroupEntry(c.kind, "first");
        // A null text must neither add a second report entry nor put a line after "first", which
        // the check on the end of the detail text relies on.
        collector.AddGroupEntry(c.kind, nullptr);
        VReport report;
        collector.BuildReport(report);
        // This has to be an ASSERT, since the entry pointer is dereferenced right after it.
        ASSERT_EQ(report.GetReportCount(), 1) << c.kind;
        const VReportEntry* entry = report.GetEntry(0);
        EXPECT_EQ(entry->GetType(), c.type) << c.kind;
        EXPECT_STREQ(entry->GetInfoStr(), c.title);
        EXPECT_TRUE(StartsWith(entry->GetDescrStr(), c.explanationStart)) << entry->GetDescrStr();
        const std::string detail = entry->GetDetailStr();
        EXPECT_TRUE(StartsWith(detail, c.heading)) << detail;
        // The seven characters are the five letters of "first" plus the carriage return and line
        // feed, so each text closes with its own line break and nothing follows the last one.
        EXPECT_EQ(detail.substr(detail.size() - 7), "first\r\n") << c.kind;
    }
}

TEST(ReportCollector, TheTextureKindNamesTheReplacement)
{
    ReportCollector collector;
    // One entry is enough here, as the checks locate the replacement's name from the text around
    // it.
    collector.AddGroupEntry(1, "wall.tga");
    VReport report;
    collector.BuildReport(report);
    ASSERT_EQ(report.GetReportCount(), 1);
    const std::string detail = report.GetEntry(0)->GetDetailStr();
    const std::string heading = "The following texture files are missing and replaced by ";
    ASSERT_TRUE(StartsWith(detail, heading)) << detail;
    // The searched piece is 14 characters long: colon and blank, a line break of two, the eight of
    // "wall.tga" and another line break. Found at the very end, its position plus 14 equals the
    // length. If it is missing, npos + 14 wraps around to 13, which is shorter than the heading
    // already asserted, so the comparison still fails.
    const size_t colon = detail.find(": \r\nwall.tga\r\n");
    EXPECT_EQ(colon + 14, detail.size()) << detail; // the replacement's name sits between the two
}

TEST(ReportCollector, DuplicatesOrderAndReset)
{
    // Seven calls with the kinds 1, 1, 15, 12, 0, 12, 12 give four report entries in the order 0,
    // 1, 12, 15. Entries are grouped by kind and sorted by its number, not by the time they were
    // added.
    ReportCollector collector;
    collector.AddGroupEntry(1, "a.tga");
    collector.AddGroupEntry(1, "a.tga");
    // The same text under another kind is no duplicate; it still gets its own entry, the last one
    // of the report.
    collector.AddGroupEntry(15, "a.tga");
    collector.AddGroupEntry(12, "fx1");
    collector.AddGroupEntry(0, "x.k3d");
    collector.AddGroupEntry(12, "fx2");
    collector.AddGroupEntry(12, "FX2"); // texts compare with case
    VReport report;
    collector.BuildReport(report);
    // Building hands the entries over and leaves the collector empty.
    EXPECT_EQ(collector.GetEntryCount(), 0);
    ASSERT_EQ(report.GetReportCount(), 4);
    EXPECT_STREQ(report.GetEntry(0)->GetInfoStr(), "File(s) not found");
    const std::string textures = report.GetEntry(1)->GetDetailStr();
    // The first and the last occurrence coincide, so the repeated text was not written twice.
    EXPECT_EQ(textures.find("a.tga"), textures.rfind("a.tga")); // one line
    EXPECT_STREQ(report.GetEntry(2)->GetInfoStr(), "Shader effect does not exist");
    const std::string effects = report.GetEntry(2)->GetDetailStr();
    // The line break belongs to the searched text, which ties each match to the end of a line.
    for (const char* name : {"fx1\r\n", "fx2\r\n", "FX2\r\n"})
        EXPECT_NE(effects.find(name), std::string::npos) << name;
    EXPECT_STREQ(report.GetEntry(3)->GetInfoStr(), "Textures have invalid sizes");

    // A second build with the emptied collector adds nothing, and it does not clear the report it
    // is given, so the four entries stay.
    collector.BuildReport(report);
    EXPECT_EQ(report.GetReportCount(), 4);
}
