// Screen text on a headless frame: a known string printed with the committed debug font shows each
// glyph pixel as the file's pixel times the colour, its near-black pixels stay clear, and nothing is
// drawn without render flag 0x800. The font loads once per start; a missing font is fatal.
#include "messagecapture.hpp"
#include "sourcefiles.hpp"
#include "startedengine.hpp"

#include <pipeline/qelcoremessage.hpp>
#include <renderer/qelcorefont.hpp>
#include <renderer/qelcoregl.hpp>
#include <renderer/qelcoreview.hpp>

#include <engine/Quelta.hpp>
#include <engine/qelapifont.hpp>
#include <engine/qelapimessage.hpp>
#include <engine/qelapiprofiling.hpp>

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{
// A glyph as the font file holds it, read here without the engine's font class so that the
// expected pixels come from an independent source.
struct FileGlyph
{
    int width = 0, height = 0, offset = 0;
    std::vector<uint8_t> bgr; // rows from the top
};

// Joins two bytes, low byte first, and reads them as signed, so FF FF gives -1 and a glyph's
// offset may be negative. The caller has to make sure that both bytes exist.
int Get16(const std::vector<uint8_t>& d, size_t at)
{
    return int16_t(uint16_t(d[at] | d[at + 1] << 8));
}

// The glyph records of a well-formed .kfn file, by character.
std::map<int, FileGlyph> FileGlyphs(const std::vector<uint8_t>& d)
{
    std::map<int, FileGlyph> glyphs;
    // A 3 in the four bytes from offset 4 means records with headers of 16 bytes instead of 8; the
    // fields read below lie in the first 8 either way.
    const bool extra = d.size() > 8 && d[4] == 3 && d[5] == 0 && d[6] == 0 && d[7] == 0;
    // The records follow one another from byte 1040: a header, then width * height * 3 bytes of
    // pixels, so a glyph of 10 by 12 takes 360 bytes after its header. The size of one record
    // leads to the next, and fewer than 8 bytes left end the walk.
    for (size_t at = 1040; at + 8 <= d.size();)
    {
        FileGlyph g;
        g.width = Get16(d, at);
        g.height = Get16(d, at + 2);
        const int code = Get16(d, at + 4);
        g.offset = Get16(d, at + 6);
        at += extra ? 16 : 8;
        const size_t bytes = size_t(g.width * g.height * 3);
        g.bgr.assign(d.begin() + long(at), d.begin() + long(at + bytes));
        at += bytes;
        glyphs[code] = g;
    }
    return glyphs;
}

// The frame's colour buffer, rows from the top.
std::vector<uint8_t> ReadFrame(int width = qtest::kScreenWidth, int height = qtest::kScreenHeight)
{
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    // Rows are read without padding; the default alignment of 4 would pad a row whose width * 3
    // isn't a multiple of 4 and shift the ones after it.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    std::vector<uint8_t> top(rgb.size());
    const size_t row = size_t(width) * 3;
    // OpenGL delivers the bottom row first, so row y from the top is row height - 1 - y of the
    // read buffer.
    for (int y = 0; y < height; ++y)
        std::copy_n(rgb.begin() + long(row * size_t(height - 1 - y)), row,
                    top.begin() + long(row * size_t(y)));
    return top;
}

void ClearBlack()
{
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

class ScreenText : public qtest::StartedSampleDataTest<>
{
protected:
    void SetUp() override
    {
        qtest::StartedSampleDataTest<>::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so this one has to
        // stop by itself before it touches an engine that did not start.
        if (HasFatalFailure())
            return;
        // LoadFont returns 1 for a missing file too, so the texture check below is what proves the
        // load.
        ASSERT_EQ(Quelta::Message.LoadFont("allyouneed"), 1);
        ASSERT_TRUE(Quelta::DebugFont.HasTexture()) << m_Capture.Dump();
    }
    void TearDown() override
    {
        EXPECT_EQ(m_Capture.Count(qtest::kFatal), 0) << m_Capture.Dump();
        glEnable(GL_DEPTH_TEST);
        qtest::StartedSampleDataTest<>::TearDown();
    }
};

TEST_F(ScreenText, AKnownStringShowsTheFontsPixelsTimesTheColour)
{
    const std::map<int, FileGlyph> glyphs = FileGlyphs(qtest::ReadSourceFile("data/base/allyouneed.kfn"));
    ASSERT_TRUE(glyphs.count('H') && glyphs.count('i') && glyphs.count('4'));
    ClearBlack();
    const VColorRef colour(200, 100, 50, 255);
    Quelta::Message.SetTextColor(colour);
    Quelta::Message.Print(0, 3, 5, "Hi%d", 4);
    // The colour goes back to white before anything is drawn: Print has to keep the colour of its
    // call, as DrawList draws the queued text later.
    Quelta::Message.SetTextColor(VColorRef(255, 255, 255, 255));
    Quelta::Message.DrawList(0x800, 0.0f);
    const std::vector<uint8_t> frame = ReadFrame();

    // Marks the pixels inside glyph boxes, so that the loop at the end can demand black everywhere
    // else.
    std::vector<bool> covered(frame.size() / 3, false);
    int x = 3, lit = 0;
    for (char c : {'H', 'i', '4'})
    {
        const FileGlyph& g = glyphs.at(c);
        for (int gy = 0; gy < g.height; ++gy)
            for (int gx = 0; gx < g.width; ++gx)
            {
                const int sx = x + gx, sy = 5 + g.offset + gy;
                ASSERT_TRUE(sx < qtest::kScreenWidth && sy >= 0 && sy < qtest::kScreenHeight);
                covered[size_t(sy * qtest::kScreenWidth + sx)] = true;
                const uint8_t* file = &g.bgr[size_t(gy * g.width + gx) * 3];
                const uint8_t* screen = &frame[size_t(sy * qtest::kScreenWidth + sx) * 3];
                const bool clear = file[0] < 4 && file[1] < 4 && file[2] < 4;
                // The file has blue first and the frame red first, so file[2] meets colour.r. A
                // red of 128 gives 128 * 200 / 255 = 100.4, so 100; the comparison allows one step
                // for rounding by OpenGL.
                const int expected[3] = {clear ? 0 : int(std::lround(file[2] * colour.r / 255.0)),
                                         clear ? 0 : int(std::lround(file[1] * colour.g / 255.0)),
                                         clear ? 0 : int(std::lround(file[0] * colour.b / 255.0))};
                lit += clear ? 0 : 1;
                for (int k = 0; k < 3; ++k)
                    ASSERT_NEAR(screen[k], expected[k], 1)
                        << c << " pixel " << gx << ", " << gy << " channel " << k;
            }
        x += g.width + 1;
    }
    EXPECT_GT(lit, 20) << "the glyphs have lit pixels";
    for (size_t i = 0; i < covered.size(); ++i)
    {
        if (!covered[i])
        {
            ASSERT_EQ(frame[i * 3] | frame[i * 3 + 1] | frame[i * 3 + 2], 0) << "outside the glyphs at " << i;
        }
    }
}

TEST_F(ScreenText, TheListDrawsAtTheTopLeftAndNothingWithoutScreenText)
{
    Quelta::Message.SetMaxNum(4);
    Quelta::Message.Add("MM", 0);
    Quelta::Message.Print(0, 30, 30, "MM");
    ClearBlack();
    Quelta::Message.DrawList(0, 0.0f);
    for (uint8_t value : ReadFrame())
        ASSERT_EQ(value, 0) << "nothing without render flag 0x800";

    // The queued print went with that frame; the line stays and is drawn from (2, 2).
    ClearBlack();
    Quelta::Message.DrawList(0x800, 0.0f);
    const std::vector<uint8_t> frame = ReadFrame();
    int topLeft = 0, elsewhere = 0;
    // The conditional picks one of the two counters and the ++ outside raises it. The box holds
    // two glyphs from (2, 2); the print at (30, 30) would count as elsewhere if it were still
    // queued.
    for (int y = 0; y < qtest::kScreenHeight; ++y)
        for (int x = 0; x < qtest::kScreenWidth; ++x)
            if (frame[size_t(y * qtest::kScreenWidth + x) * 3] > 128)
                (x >= 2 && x < 24 && y >= 2 && y < 2 + Quelta::DebugFont.GetFontHeight() + 1 ? topLeft
                                                                                             : elsewhere)++;
    EXPECT_GT(topLeft, 10);
    EXPECT_EQ(elsewhere, 0);
    Quelta::Message.reset();
    Quelta::Message.SetMaxNum(1);
}

// One quad per glyph in immediate mode, as screen text was drawn before it was batched: the
// reference the batch must match pixel for pixel. The user pointer holds the screen's width and
// height.
void DrawGlyphImmediately(void* user, unsigned char character, int x, int y, VColorRef colour)
{
    const QelFont_cl& font = Quelta::DebugFont;
    const int screenWidth = *static_cast<const int*>(user), screenHeight = static_cast<const int*>(user)[1];
    const float w2 = float(screenWidth / 2), h2 = float(screenHeight / 2);
    const int width = font.GetGlyphWidth(character), height = font.GetGlyphHeight(character);
    float ua = 0, va = 0, ub = 0, vb = 0;
    font.GetGlyphTexCoords(character, ua, va, ub, vb);
    // Turns pixels from the top left into OpenGL's range of -1 to 1 with y upwards. On 640 by 480,
    // x 320 gives 0; a 12 high glyph at y 0 has its lower edge at (480 - 12 - 240) / 240 = 0.95
    // and its upper edge at 1.
    const float x0 = (float(x) - w2) / w2, y0 = (float(screenHeight - y - height) - h2) / h2;
    const float gw = float(width) / w2, gh = float(height) / h2;
    glColor4ub(colour.r, colour.g, colour.b, 255);
    glBegin(GL_QUADS);
    // va is the glyph's upper edge in the texture and vb its lower one, so vb goes with the lower
    // vertices.
    glTexCoord2f(ua, vb);
    glVertex2f(x0, y0);
    glTexCoord2f(ub, vb);
    glVertex2f(x0 + gw, y0);
    glTexCoord2f(ub, va);
    glVertex2f(x0 + gw, y0 + gh);
    glTexCoord2f(ua, va);
    glVertex2f(x0, y0 + gh);
    glEnd();
}

// Screen text on a screen of the sample host's size.
class PageText : public ScreenText
{
protected:
    static constexpr int kWidth = 640, kHeight = 480;
    // The size has to be in the configuration before the engine starts, so it's set in this hook
    // and not in SetUp.
    void BeforeStart(QelAppConfig_cl& config) override
    {
        config.m_videoConfig = VVideoConfig(kWidth, kHeight);
    }
};

TEST_F(PageText, TheBatchedPageEqualsOneQuadPerGlyphPixelForPixel)
{
    // The profiling page "main" in the message list, and prints in runs of three colours: more
    // glyphs than one batch holds, so a full batch is drawn on the way.
    Quelta::Profiling.SetPage(0);
    Quelta::Profiling.UpdateProfilingDisplay();
    struct Printed
    {
        int x, y;
        VColorRef colour;
        std::string text;
    };
    std::vector<Printed> prints;
    const VColorRef colours[3] = {VColorRef(255, 80, 40, 255), VColorRef(90, 255, 120, 255),
                                  VColorRef(255, 255, 255, 255)};
    // Each colour holds for two prints before it changes, and the texts carry a tab and a column
    // code, so the batch has to keep both colours and positions right from one print to the next.
    for (int i = 0; i < 36; ++i)
        prints.push_back(
            {200 + (i % 3) * 4, 12 * i, colours[(i / 2) % 3],
             "Row " + std::to_string(i) + "\tcol@140:x " + std::string(size_t(20 + i % 7), 'M')});
    int glyphs = 0;
    const int shown = std::min<int>(Quelta::Message.GetLineCount(), Quelta::Message.GetMaxNum());
    for (int line = 1; line <= shown; ++line)
        if (const char* text = Quelta::Message.GetLineText(line))
            glyphs += int(std::strlen(text));
    for (const Printed& p : prints)
        glyphs += int(p.text.size());
    ASSERT_GT(glyphs, 1200) << "the page and the prints fill more than one batch";
    ASSERT_NE(Quelta::Message.GetLineText(1), nullptr) << "the page is in the list";

    ClearBlack();
    for (const Printed& p : prints)
    {
        Quelta::Message.SetTextColor(p.colour);
        Quelta::Message.Print(0, p.x, p.y, "%s", p.text.c_str());
    }
    Quelta::Message.SetTextColor(VColorRef(255, 255, 255, 255));
    Quelta::Message.DrawList(0x800, 0.0f);
    const std::vector<uint8_t> batched = ReadFrame(kWidth, kHeight);

    // The same text in the same state, one immediate-mode quad per glyph.
    ClearBlack();
    BeginScreenText(0x800);
    // The texture is bound by a direct OpenGL call that the engine's state cache doesn't see;
    // InvalidateGLStateCache below makes the engine forget what it believes is bound.
    glBindTexture(GL_TEXTURE_2D, Quelta::DebugFont.GetTexture()->m_handle);
    const int lineHeight = Quelta::DebugFont.GetFontHeight() + 1;
    int screen[2] = {kWidth, kHeight};
    for (int line = 1; line <= shown; ++line)
        if (const char* text = Quelta::Message.GetLineText(line))
            LayoutFontString(Quelta::DebugFont, text, 2, 2 + (line - 1) * lineHeight, g_DefaultTextColor,
                             DrawGlyphImmediately, screen);
    // Prints come after the list lines and in their order of call: where texts overlap the later
    // glyph wins, so both pictures need the same order.
    for (const Printed& p : prints)
        LayoutFontString(Quelta::DebugFont, p.text.c_str(), p.x, p.y, p.colour, DrawGlyphImmediately, screen);
    EndScreenText();
    InvalidateGLStateCache();
    const std::vector<uint8_t> reference = ReadFrame(kWidth, kHeight);

    size_t lit = 0, differing = 0, first = 0;
    for (size_t i = 0; i < reference.size(); ++i)
    {
        // Counts colour bytes, not pixels. Two black frames would be equal, so enough bright bytes
        // must exist for the equality to mean something.
        lit += reference[i] > 64 ? 1 : 0;
        if (batched[i] != reference[i] && differing++ == 0)
            first = i;
    }
    EXPECT_GT(lit, 5000u);
    EXPECT_EQ(differing, 0u) << "first at pixel " << first / 3 << " (x " << first / 3 % qtest::kScreenWidth
                             << ", y from the top " << first / 3 / qtest::kScreenWidth << ")";
    Quelta::Profiling.Hide();
    Quelta::Message.reset();
}

TEST_F(ScreenText, TheDisplayCentresAndMeasuresWithTheDebugFont)
{
    int width = 0, height = 0;
    Quelta::Display.GetStringDimension("M M", 0, width, height);
    const int m = Quelta::DebugFont.GetGlyphWidth('M');
    // Two glyphs of width + 1 and a blank of half the font height, which has no extra pixel.
    EXPECT_EQ(width, 2 * (m + 1) + Quelta::DebugFont.GetFontHeight() / 2);
    EXPECT_EQ(height, Quelta::DebugFont.GetFontHeight());
}

TEST_F(ScreenText, TheFontIsReadOnceAndAMissingFontIsFatal)
{
    // SetUp has already called LoadFont; its messages have to go first, or the check for "Loading
    // Font" could find them.
    m_Capture.Clear();
    EXPECT_EQ(Quelta::Message.LoadFont("allyouneed"), 1);
    EXPECT_FALSE(m_Capture.Contains(qtest::kSystem, "Loading Font")) << "read once per start";
    // A held texture keeps LoadFont from reading, so it's released to make the next call go to the
    // file.
    Quelta::DebugFont.ReleaseTexture();
    EXPECT_EQ(Quelta::Message.LoadFont("nosuchfont"), 1);
    EXPECT_TRUE(m_Capture.Contains(qtest::kSystem, "Loading Font nosuchfont.KFN")) << m_Capture.Dump();
    EXPECT_TRUE(m_Capture.Contains(qtest::kFatal, "ERROR: Font file not found: nosuchfont.kfn"))
        << m_Capture.Dump();
    EXPECT_FALSE(Quelta::DebugFont.HasTexture());
    // The expected fatal message would otherwise fail the check in TearDown, which allows none.
    m_Capture.Clear();
}
} // namespace
