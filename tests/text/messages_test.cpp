// The message list: its ring of 49 texts, the line limit, expiry by frame time and the newest
// line's replacement; the layout of a string through a recording glyph sink.
#include "kfnbytes.hpp"

#include <renderer/qelcorefont.hpp>

#include <engine/qelapiconfig.hpp>
#include <engine/qelapifont.hpp>
#include <engine/qelapimessage.hpp>
#include <engine/qelapiquelta.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vfilestream.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
// The message list is one global object, so state left by one test would reach the next. Every
// test starts with an empty list, a duration of five seconds and room for 100 lines; TearDown
// empties it again and leaves a limit of one line.
class MessageList : public testing::Test
{
protected:
    void SetUp() override
    {
        Quelta::Message.reset();
        Quelta::Message.SetDuration(5.0f);
        Quelta::Message.SetMaxNum(100);
    }
    void TearDown() override
    {
        Quelta::Message.reset();
        Quelta::Message.SetDuration(5.0f);
        Quelta::Message.SetMaxNum(1);
    }
    // A frame of the list without screen text: only the expiry runs.
    static void Frame(float seconds) { Quelta::Message.DrawList(0, seconds); }
    static std::string Line(int i)
    {
        // Lines count from 1, the oldest first. A null text is turned into a word, since a
        // std::string must not be built from a null pointer; the comparison then fails with a
        // readable value.
        const char* text = Quelta::Message.GetLineText(i);
        return text ? text : "(null)";
    }
};

TEST_F(MessageList, FiftyLinesReuseTheRingSoTheFirstShowsTheFiftieth)
{
    for (int i = 1; i <= 50; ++i)
        Quelta::Message.Add(0, "line %d", i);
    ASSERT_EQ(Quelta::Message.GetLineCount(), 50);
    EXPECT_EQ(Line(1), "line 50") << "49 ring slots: the 50th text went into the first line's slot";
    EXPECT_EQ(Line(50), "line 50");
    EXPECT_EQ(Line(2), "line 2");
    EXPECT_EQ(Line(49), "line 49");
}

TEST_F(MessageList, TheOldestLineGoesWhenTheListIsFullAndLongTextsAreCut)
{
    Quelta::Message.SetMaxNum(3);
    for (int i = 1; i <= 5; ++i)
        Quelta::Message.Add(0, "line %d", i);
    ASSERT_EQ(Quelta::Message.GetLineCount(), 3);
    EXPECT_EQ(Line(1), "line 3");
    EXPECT_EQ(Line(3), "line 5");
    Quelta::Message.Add(std::string(300, 'x').c_str(), 0);
    EXPECT_EQ(Line(3), std::string(127, 'x'));
}

TEST_F(MessageList, TheLineLimitStaysWithinTheTwoLineArrays)
{
    Quelta::Message.SetMaxNum(300);
    EXPECT_EQ(Quelta::Message.GetMaxNum(), 255);
    EXPECT_EQ(Quelta::Config.messageMaxNum, 255);
    for (int i = 1; i <= 300; ++i)
        Quelta::Message.Add(0, "line %d", i);
    EXPECT_EQ(Quelta::Message.GetLineCount(), 255);
    EXPECT_EQ(Line(255), "line 300");
}

TEST_F(MessageList, LinesRunOutOldestFirstAndADurationOfZeroNeverDoes)
{
    Quelta::Message.SetDuration(1.0f);
    Quelta::Message.Add("first", 0);
    Quelta::Message.Add("second", 0);
    EXPECT_FLOAT_EQ(Quelta::Message.GetLineTime(1), 1.0f);
    Frame(0.4f);
    Frame(0.4f);
    EXPECT_EQ(Quelta::Message.GetLineCount(), 2);
    EXPECT_NEAR(Quelta::Message.GetLineTime(2), 0.2f, 1e-5f);
    // Both lines have 0.2 s left and this frame takes 0.4 s, yet one frame removes just the
    // oldest; "second" goes in the next one.
    Frame(0.4f);
    ASSERT_EQ(Quelta::Message.GetLineCount(), 1);
    EXPECT_EQ(Line(1), "second");
    Frame(0.4f);
    EXPECT_EQ(Quelta::Message.GetLineCount(), 0);

    Quelta::Message.SetDuration(0.0f);
    Quelta::Message.Add("stays", 0);
    for (int i = 0; i < 100; ++i)
        Frame(1.0f);
    ASSERT_EQ(Quelta::Message.GetLineCount(), 1);
    EXPECT_EQ(Line(1), "stays");
}

// A configuration record may carry any float as the duration: whole seconds stay within 16 bits.
TEST_F(MessageList, TheWholeSecondsOfAnyDurationStayWithin16Bits)
{
    // The fraction is dropped towards zero, so 2.9 gives 2 and -3.5 gives -3. Values beyond 16
    // bits stop at the nearest limit and NaN gives 0; a plain conversion of such floats to an
    // integer is undefined in C++.
    const struct
    {
        float seconds;
        int whole;
    } rows[] = {{2.9f, 2}, {-3.5f, -3}, {1.0e28f, 32767}, {-1.0e28f, -32768}, {std::nanf(""), 0}};
    for (const auto& row : rows)
    {
        Quelta::Message.SetDuration(row.seconds);
        EXPECT_EQ(Quelta::Message.GetDuration(), row.whole) << row.seconds;
    }
    Quelta::Message.SetDuration(5.0f);
}

TEST_F(MessageList, ChangeLastReplacesTheNewestLineAndNothingOnAnEmptyList)
{
    Quelta::Message.Add("kept", 0);
    // The pointer leads into the ring itself. It stays readable after the reset, which empties the
    // list but leaves the text in its slot, and so shows whether ChangeLast writes there without a
    // line.
    const char* slot = Quelta::Message.GetLineText(1);
    Quelta::Message.reset();
    ASSERT_EQ(Quelta::Message.GetLineCount(), 0);
    Quelta::Message.ChangeLast("changed");
    Quelta::Message.erase(0);
    EXPECT_EQ(Quelta::Message.GetLineCount(), 0) << "erasing an empty list leaves it empty";
    EXPECT_STREQ(slot, "kept") << "the ring slot written last is untouched";

    Quelta::Message.Add("a", 0);
    Quelta::Message.Add("b", 0);
    Quelta::Message.ChangeLast("c");
    EXPECT_EQ(Line(1), "a");
    EXPECT_EQ(Line(2), "c");
    Quelta::Message.ChangeLast(Quelta::Message.GetLineText(1));
    EXPECT_EQ(Line(2), "a");
}

// --- layout ---

struct Placed
{
    unsigned char c;
    int x, y;
};

// The glyph sink given to LayoutFontString, called once per placed glyph. The user pointer must be
// a vector of Placed, as the cast can't check it; the colour is dropped.
void Record(void* user, unsigned char character, int x, int y, VColorRef)
{
    static_cast<std::vector<Placed>*>(user)->push_back({character, x, y});
}

// A font read from records; its glyphs have no texture.
struct TestFont
{
    explicit TestFont(const std::vector<qtest::KfnGlyph>& glyphs)
    {
        const std::vector<uint8_t> bytes = qtest::BuildKfn(glyphs);
        VMemoryInStream stream(bytes.data(), bytes.size(), false, "layout.kfn");
        KestoDealloc_dbg(font.ReadFontStream(stream, "layout.kfn"));
    }
    QelFont_cl font;
};

std::vector<int> Columns(const QelFont_cl& font, const char* text, int x = 0)
{
    std::vector<Placed> placed;
    LayoutFontString(font, text, x, 0, VColorRef(), Record, &placed);
    std::vector<int> columns;
    for (const Placed& p : placed)
        columns.push_back(p.x);
    return columns;
}

TEST(StringLayout, BlanksTabsAndColumnCodes)
{
    // 'a' 10 wide and 'b' 5 wide, both 12 high (half height 6); tab, '@' and ':' have glyphs.
    TestFont coded({{'a', 10, 12, 0, {}},
                    {'b', 5, 12, 3, {}},
                    {'\t', 4, 12, 0, {}},
                    {'@', 4, 12, 0, {}},
                    {':', 4, 12, 0, {}}});
    TestFont plain({{'a', 10, 12, 0, {}}});
    struct Case
    {
        const QelFont_cl* font;
        const char* text;
        // A start other than 0 tells tab stops from offsets: from 70 the pen is at 81 after 'a'
        // and the tab goes to 128, a multiple of 64 counted from 0 and not from the start.
        int start;
        // Columns of placed glyphs only: blanks, tabs and column codes move the pen without an
        // entry. In "a@0x20a" the code names column 0, left of the pen at 11, so nothing moves;
        // three blanks of 6 then lead to 29.
        std::vector<int> columns;
    } cases[] = {
        {&coded.font, "ab", 0, {0, 11}},  // glyph width + 1
        {&coded.font, "a a", 0, {0, 17}}, // a blank is half the font height
        {&coded.font,
         "a\xF0"
         "a",
         0,
         {0, 17}},                         // so is a character without glyph
        {&coded.font, "a\ta", 0, {0, 64}}, // a tab goes to the next multiple of 64
        {&coded.font, "a\ta", 70, {70, 128}},
        {&coded.font, "a@300:a", 0, {0, 300}},  // a column from the line start
        {&coded.font, "a@0300:a", 0, {0, 192}}, // octal
        {&coded.font, "a@300a", 0, {0, 300}},   // the ':' is optional
        {&coded.font, "a@5:a", 0, {0, 11}},     // never to the left
        {&coded.font, "a@5:a", 20, {20, 31}},
        {&coded.font, "a@:a", 0, {0, 11}},    // no digits: nothing changes
        {&coded.font, "a@0x20a", 0, {0, 29}}, // "@0", then 'x', '2', '0' without glyphs
        {&plain.font, "a\ta", 0, {0, 17}},    // without their glyphs tab and '@' are blanks
        {&plain.font, "a@300:a", 0, {0, 11 + 5 * 6}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Columns(*c.font, c.text, c.start), c.columns) << c.text << " from " << c.start;

    std::vector<Placed> placed;
    LayoutFontString(coded.font, "ab", 5, 7, VColorRef(), Record, &placed);
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_EQ(placed[0].y, 7);
    EXPECT_EQ(placed[1].y, 10) << "the glyph's vertical offset is added";

    int width = 0, height = 0;
    // Glyphs add their width + 1 and the blank adds 6, which makes 39. The layout would send the
    // same tab from 34 to 64, so the measured width isn't the drawn extent once a text has tabs.
    MeasureFontString(coded.font, "ab a\t", width, height);
    EXPECT_EQ(width, 11 + 6 + 6 + 11 + 5) << "tabs are measured like any character";
    EXPECT_EQ(height, 12);
}
} // namespace
