// The console entity: its edit line as a model driven by a fake key source and given frame times,
// key repeat, output lines, history recall, the built-in commands and the drawn console.
#include <gtest/gtest.h>

#include "sourcefiles.hpp"
#include "startedengine.hpp"

#include <console/_queltaconsoleentity.hpp>

#include <engine/Quelta.hpp>

#include <kesto/image.hpp>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// The keys held down and the clipboard, as the console reads them.
std::set<int> g_HeldKeys;
std::string g_Clipboard;
int g_iClipboardWrites = 0;

int FakeIsKeyPressed(int code)
{
    return g_HeldKeys.count(code) ? 1 : 0;
}
int FakeKeyOnce(int, int)
{
    return 0;
}
int FakeSetClipboard(const char* text)
{
    g_Clipboard = text;
    ++g_iClipboardWrites;
    return 0;
}
int FakeGetClipboard(char* buffer, int size)
{
    const size_t length = std::min(g_Clipboard.size(), size_t(size - 1));
    std::memcpy(buffer, g_Clipboard.data(), length);
    buffer[length] = '\0';
    return int(length);
}

class ConsoleTest : public qtest::StartedSampleDataTest<>
{
protected:
    void SetUp() override
    {
        StartedSampleDataTest::SetUp();
        if (HasFatalFailure())
            return;
        qtest::LoadEmptyWorldWithDebugFont();
        m_SavedPlatform = QueltaConsoleEntity_cl::s_Platform;
        QueltaConsoleEntity_cl::s_Platform = {&FakeIsKeyPressed, &KGLGetKeyTable, &FakeKeyOnce,
                                              &FakeSetClipboard, &FakeGetClipboard};
        g_HeldKeys.clear();
        g_Clipboard.clear();
        g_iClipboardWrites = 0;
        ASSERT_EQ(QueltaConsoleEntity_cl::CreateConsole(), 1);
        m_pConsole = QueltaConsoleEntity_cl::FindConsole();
        ASSERT_NE(m_pConsole, nullptr);
    }
    void TearDown() override
    {
        QueltaConsoleEntity_cl::CloseConsole();
        QueltaConsoleEntity_cl::s_Platform = m_SavedPlatform;
        StartedSampleDataTest::TearDown();
    }

    // One console frame with the keys held.
    void Frame(std::initializer_list<int> keys, float frameTime = 0.1f)
    {
        g_HeldKeys = keys;
        m_pConsole->RunFrame(frameTime);
        g_HeldKeys.clear();
    }
    // Presses each key of the text for one frame, with a frame between (released).
    void Type(const char* text)
    {
        for (const char* p = text; *p; ++p)
        {
            const char c = *p;
            const bool shifted = c >= 'A' && c <= 'Z';
            const int code = c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
            if (shifted)
                Frame({KGL_KEY_LSHIFT, code});
            else
                Frame({code});
            Frame({});
        }
    }
    std::vector<std::string> History() const
    {
        std::vector<std::string> lines;
        for (int i = 0; i < m_pConsole->GetHistoryCount(); ++i)
        {
            const char* text = m_pConsole->GetHistoryText(i);
            lines.push_back(std::string(m_pConsole->IsHistoryCommand(i) ? ">" : "") + (text ? text : ""));
        }
        return lines;
    }

    QueltaConsoleEntity_cl::Platform_t m_SavedPlatform{};
    QueltaConsoleEntity_cl* m_pConsole = nullptr;
};

TEST_F(ConsoleTest, OpensAndClosesWithTheKeyboardServiceSwitched)
{
    EXPECT_TRUE(m_pConsole->IsOpen());
    EXPECT_EQ(Quelta::Key.GetKeyboardStatus(), 0);
    EXPECT_EQ(m_pConsole->GetThinkFunctionStatus(), 1);
    // A second request finds the same console.
    EXPECT_EQ(QueltaConsoleEntity_cl::CreateConsole(), 1);
    EXPECT_EQ(QueltaConsoleEntity_cl::FindConsole(), m_pConsole);
    Frame({});
    ASSERT_NE(m_pConsole->GetBackgroundMask(), nullptr);
    EXPECT_TRUE(m_pConsole->GetBackgroundMask()->IsVisible());
    Frame({KGL_KEY_ESCAPE});
    EXPECT_FALSE(m_pConsole->IsOpen());
    EXPECT_EQ(Quelta::Key.GetKeyboardStatus(), 1);
    EXPECT_FALSE(m_pConsole->GetBackgroundMask()->IsVisible());
    EXPECT_EQ(m_pConsole->GetThinkFunctionStatus(), 0);
    EXPECT_EQ(QueltaConsoleEntity_cl::CloseConsole(), 1);
}

TEST_F(ConsoleTest, EditLineLimitsAndSelection)
{
    for (int i = 0; i < 600; ++i)
        m_pConsole->InsertCharacter('x');
    EXPECT_EQ(m_pConsole->GetLength(), 511);
    EXPECT_EQ(std::strlen(m_pConsole->GetEditLine()), 511u);
    // Pasting into a full line inserts nothing.
    g_Clipboard = "ab";
    m_pConsole->EditPaste();
    EXPECT_EQ(m_pConsole->GetLength(), 511);
    m_pConsole->ClearEditLine();

    // A multi-line clipboard pastes its first line only, at the cursor.
    Type("hello");
    m_pConsole->CursorHome(false);
    g_Clipboard = "one two\r\nthree";
    m_pConsole->EditPaste();
    EXPECT_STREQ(m_pConsole->GetEditLine(), "one twohello");
    EXPECT_EQ(m_pConsole->GetCursor(), 7);

    // Shift+Left twice selects "wo"; Backspace removes the selection only.
    Frame({KGL_KEY_LSHIFT, 30});
    Frame({});
    Frame({KGL_KEY_LSHIFT, 30});
    EXPECT_EQ(m_pConsole->GetSelectionAnchor(), 7);
    Frame({KGL_KEY_BACKSPACE});
    EXPECT_STREQ(m_pConsole->GetEditLine(), "one thello");
    EXPECT_EQ(m_pConsole->GetCursor(), 5);
    EXPECT_EQ(m_pConsole->GetSelectionAnchor(), -1);
    // Undo brings the selection's text back, a second undo takes it away again.
    m_pConsole->EditUndo();
    EXPECT_STREQ(m_pConsole->GetEditLine(), "one twohello");
    m_pConsole->EditUndo();
    EXPECT_STREQ(m_pConsole->GetEditLine(), "one thello");

    // Copy and cut through the clipboard; the delete key with a selection removes it only.
    m_pConsole->CursorEnd(false);
    m_pConsole->CursorLeft(true);
    m_pConsole->CursorLeft(true);
    m_pConsole->EditCopy();
    EXPECT_EQ(g_Clipboard, "lo");
    EXPECT_STREQ(m_pConsole->GetClipboardText().AsChar(), "lo");
    Frame({22});
    EXPECT_STREQ(m_pConsole->GetEditLine(), "one thel");
    m_pConsole->CursorHome(true);
    m_pConsole->EditCut();
    EXPECT_EQ(g_Clipboard, "one thel");
    EXPECT_EQ(m_pConsole->GetLength(), 0);
    // Copy without a selection leaves the clipboard alone.
    const int writes = g_iClipboardWrites;
    m_pConsole->EditCopy();
    EXPECT_EQ(g_iClipboardWrites, writes);
}

TEST_F(ConsoleTest, OverwriteModeReplacesTheCharacterAtTheCursor)
{
    Type("abc");
    m_pConsole->CursorHome(false);
    Frame({KGL_KEY_INSERT});
    EXPECT_EQ(m_pConsole->GetInsertMode(), 0);
    Frame({});
    Type("x");
    EXPECT_STREQ(m_pConsole->GetEditLine(), "xbc");
}

TEST_F(ConsoleTest, CursorAndSelectionMasksFollowTheEditLine)
{
    m_pConsole->SetConsoleHeight(-1, 1);
    Type("abcd");
    const float cell = float(m_pConsole->GetCellWidth()), line = float(m_pConsole->GetLineHeight());
    QelScreenMask_cl* cursor = m_pConsole->GetCursorMask();
    QelScreenMask_cl* selection = m_pConsole->GetSelectionMask();
    ASSERT_TRUE(cursor && selection);
    float x = 0, y = 0, w = 0, h = 0;
    // Insert mode: a bar of 3 pixels behind the last character; no selection shown.
    cursor->GetPos(x, y);
    cursor->GetTargetSize(w, h);
    EXPECT_EQ(x, 4 * cell);
    EXPECT_EQ(w, 3.0f);
    EXPECT_EQ(h, line);
    EXPECT_FALSE(selection->IsVisible());
    // Shift+Home selects the line: the highlight covers its four cells.
    Frame({KGL_KEY_LSHIFT, 23});
    selection->GetPos(x, y);
    selection->GetTargetSize(w, h);
    EXPECT_TRUE(selection->IsVisible());
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(w, 4 * cell);
    // Overwrite mode: a block of one cell at 60 percent.
    Frame({});
    Frame({KGL_KEY_INSERT});
    cursor->GetTargetSize(w, h);
    EXPECT_EQ(w, cell);
    EXPECT_NEAR(cursor->GetTransparencyAlpha(), 0.6f, 0.01f);
    // The cursor blinks: shown in the first half of its 0.5 s cycle, which a cursor move restarts.
    m_pConsole->CursorLeft(false);
    m_pConsole->CursorRight(false);
    Frame({}, 0.15f);
    EXPECT_TRUE(cursor->IsVisible());
    Frame({}, 0.15f);
    EXPECT_FALSE(cursor->IsVisible());
    Frame({}, 0.25f);
    EXPECT_TRUE(cursor->IsVisible());
}

TEST_F(ConsoleTest, KeyRepeatFiresAtThePressAfter044SecondsThenEvery004)
{
    // Frames of 0.1 s with 'A' held: the press, then nothing until 0.44 s have passed, then once in
    // every frame (the surplus time is dropped).
    std::string typed;
    for (int frame = 0; frame < 8; ++frame)
    {
        const int before = m_pConsole->GetLength();
        Frame({'A'}, 0.1f);
        typed += m_pConsole->GetLength() > before ? 'x' : '.';
    }
    EXPECT_EQ(typed, "x...xxxx");
    // Frames of 0.01 s: the second character comes 0.44 s after the press.
    m_pConsole->ClearEditLine();
    Frame({});
    int frames = 0;
    std::vector<int> fired;
    for (; frames < 60; ++frames)
    {
        const int before = m_pConsole->GetLength();
        Frame({'A'}, 0.01f);
        if (m_pConsole->GetLength() > before)
            fired.push_back(frames);
    }
    ASSERT_GE(fired.size(), 3u);
    EXPECT_EQ(fired[0], 0);
    EXPECT_NEAR(fired[1], 44, 1);
    EXPECT_NEAR(fired[2] - fired[1], 4, 1);
    // A frame time of exactly 0 types nothing.
    m_pConsole->ClearEditLine();
    Frame({});
    Frame({'A'}, 0.0f);
    EXPECT_EQ(m_pConsole->GetLength(), 0);
}

TEST_F(ConsoleTest, OutputLinesSplitAndExpandTabs)
{
    m_pConsole->ReleaseHistory();
    m_pConsole->OutputTextLine("a\tb");
    m_pConsole->OutputTextLine("two\nlines\n");
    m_pConsole->OutputTextLine("");
    m_pConsole->OutputTextLine(nullptr);
    // A tab beyond the last stop adds nothing.
    m_pConsole->OutputTextLine((std::string(120, 'y') + "\tz").c_str());
    const std::vector<std::string> expected = {
        "a       b", "two", "lines", "", "", "", std::string(120, 'y') + "z"};
    EXPECT_EQ(History(), expected);
    // Lines are cut at 512 characters.
    m_pConsole->OutputTextLine(std::string(700, 'q').c_str());
    EXPECT_EQ(std::strlen(m_pConsole->GetHistoryText(m_pConsole->GetHistoryCount() - 1)), 512u);
    // Any new line scrolls the view to the bottom.
    EXPECT_EQ(m_pConsole->GetViewEnd(), m_pConsole->GetHistoryCount());
}

TEST_F(ConsoleTest, HistoryRecallSkipsOutputAndEmptyEntries)
{
    m_pConsole->ReleaseHistory();
    m_pConsole->AddHistoryEntry("first", true);
    m_pConsole->OutputTextLine("output");
    m_pConsole->AddHistoryEntry(nullptr, true);
    m_pConsole->AddHistoryEntry("second", true);
    m_pConsole->OutputTextLine("more output");
    Frame({28});
    EXPECT_STREQ(m_pConsole->GetEditLine(), "second");
    Frame({});
    Frame({28});
    EXPECT_STREQ(m_pConsole->GetEditLine(), "first");
    EXPECT_EQ(m_pConsole->GetCursor(), 5);
    // Past the oldest command the line stays.
    Frame({});
    Frame({28});
    EXPECT_STREQ(m_pConsole->GetEditLine(), "first");
    Frame({});
    Frame({29});
    EXPECT_STREQ(m_pConsole->GetEditLine(), "second");
    // Past the newest command the line stays.
    Frame({});
    Frame({29});
    EXPECT_STREQ(m_pConsole->GetEditLine(), "second");
}

TEST_F(ConsoleTest, EnterRunsTheTrimmedLineAfterAddingItToTheHistory)
{
    m_pConsole->ReleaseHistory();
    // Enter on an empty line does nothing.
    Frame({KGL_KEY_ENTER});
    EXPECT_EQ(m_pConsole->GetHistoryCount(), 0);
    // A line of spaces becomes an empty command for the action manager, which cannot run it.
    Type("   ");
    Frame({KGL_KEY_ENTER});
    EXPECT_EQ(History(), (std::vector<std::string>{">", "*** Error : Could not execute command"}));
    EXPECT_EQ(m_pConsole->GetLength(), 0);
    // A command's output reaches the console through the action manager.
    m_pConsole->ReleaseHistory();
    Type("  VTSet 2 ");
    Frame({KGL_KEY_ENTER});
    EXPECT_EQ(History(), (std::vector<std::string>{">VTSet 2", "-> Invalid argument !",
                                                   "   (0 = Disable; 1 = Enable)"}));
}

TEST_F(ConsoleTest, BuiltInCommands)
{
    // After "clear" a following "save" writes a file whose only line is its own command.
    for (const char* save : {"SAVE", "Save", "save"})
    {
        SCOPED_TRACE(save);
        m_pConsole->AddHistoryEntry("clear", true);
        m_pConsole->OnExecuteCommand("clear");
        EXPECT_EQ(m_pConsole->GetHistoryCount(), 0);
        m_pConsole->AddHistoryEntry(save, true);
        m_pConsole->OnExecuteCommand(save);
        std::ifstream file(m_Scratch.Path() + "/console_output.txt", std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        EXPECT_EQ(text.str(), std::string(">") + save + "\r\n");
    }
    // "save" with more words is not the built-in.
    m_pConsole->ReleaseHistory();
    m_pConsole->OnExecuteCommand("save now");
    EXPECT_EQ(History(), (std::vector<std::string>{"*** Error : Could not execute command"}));

    m_pConsole->ReleaseHistory();
    m_pConsole->OnExecuteCommand("dynlight");
    ASSERT_EQ(m_pConsole->GetHistoryCount(), 1);
    EXPECT_EQ(std::string(m_pConsole->GetHistoryText(0)).rfind("Dynlight Version V.", 0), 0u);

    // "textures" aligns with '_' and leaves the default tab stops afterwards.
    m_pConsole->ReleaseHistory();
    m_pConsole->OnExecuteCommand("textures");
    m_pConsole->OutputTextLine("a\tb");
    EXPECT_EQ(History().back(), "a       b");

    // "quit" ends the application after the frame.
    m_pConsole->OnExecuteCommand("Quit");
    EXPECT_TRUE(m_spApp->WantsToQuit());
}

TEST_F(ConsoleTest, PageKeysScrollWithinTheHistoryAndTheEditLineScrollsSideways)
{
    // The whole screen (48 pixels): rows that fit less one for the edit line.
    m_pConsole->SetConsoleHeight(-1, 1);
    m_pConsole->ReleaseHistory();
    for (const char* line : {"zero", "one", "two", "three", "four"})
        m_pConsole->OutputTextLine(line);
    Frame({});
    ASSERT_GT(m_pConsole->GetLineHeight(), 0);
    const int rows = Quelta::Video.GetYRes() / m_pConsole->GetLineHeight() - 1;
    ASSERT_GT(rows, 0);
    ASSERT_LT(rows, 5);
    EXPECT_EQ(m_pConsole->GetRowsShown(), rows);
    EXPECT_EQ(m_pConsole->GetViewEnd(), 5);
    // Page Up once: one line back; far beyond the oldest: clamped so that the first rows show.
    Frame({25});
    EXPECT_EQ(m_pConsole->GetViewEnd(), 4);
    for (int i = 0; i < 10; ++i)
    {
        Frame({});
        Frame({25});
    }
    EXPECT_EQ(m_pConsole->GetViewEnd(), rows);
    // The first frame's character is the first row's, the oldest line's "z".
    EXPECT_EQ(m_pConsole->GetFrameList().pMasks[0].fPosY, float(m_pConsole->GetTop()));
    // Page Down beyond the newest is clamped too; a new line scrolls to the bottom.
    for (int i = 0; i < 10; ++i)
    {
        Frame({});
        Frame({26});
    }
    EXPECT_EQ(m_pConsole->GetViewEnd(), 5);
    m_pConsole->OutputTextLine("five");
    EXPECT_EQ(m_pConsole->GetViewEnd(), 6);

    // The edit line scrolls by 8 characters once the cursor's cell comes within 4 pixels of the
    // right edge; the history rows move with it.
    const int width = Quelta::Video.GetXRes(), cell = m_pConsole->GetCellWidth();
    int typed = 0;
    while ((typed + 2) * cell + 4 < width)
    {
        Type("x");
        ++typed;
    }
    EXPECT_EQ(m_pConsole->GetFirstVisibleColumn(), 0);
    Type("x");
    EXPECT_EQ(m_pConsole->GetFirstVisibleColumn(), 8);
    const QelMaskFrameList_t& frames = m_pConsole->GetFrameList();
    EXPECT_EQ(frames.pMasks[frames.iMaskCount - 1].fPosX, float((typed - 8) * cell));
    EXPECT_EQ(frames.pMasks[0].fPosX, float(-8 * cell));
}

TEST_F(ConsoleTest, DrawsTheEditLineWithTheFontGlyphs)
{
    m_pConsole->SetConsoleHeight(-1, 1);
    Type("W");
    ASSERT_GT(m_pConsole->GetCellWidth(), 0);
    ASSERT_GT(m_pConsole->GetLineHeight(), 0);
    // No history: the edit line is the first row, at the top.
    EXPECT_EQ(m_pConsole->GetRowsShown(), 0);
    const QelMaskFrameList_t& frames = m_pConsole->GetFrameList();
    ASSERT_EQ(frames.iMaskCount, 1);
    EXPECT_EQ(frames.pMasks[0].fPosX, 0.0f);
    EXPECT_EQ(frames.pMasks[0].fPosY, 0.0f);
    // The cursor blinks off during the second half of its 0.5 s cycle: keep it on.
    m_pConsole->CursorLeft(false);
    m_pConsole->CursorRight(false);
    m_pConsole->RunFrame(0.01f);
    ASSERT_TRUE(m_spApp->Run());

    // The glyph sheet as the font mask reads it: where 'W' covers its cell the screen is
    // white by its coverage, where it leaves the cell empty it shows the console's background.
    Image_cl sheet;
    std::ifstream file(qtest::SourcePath("data/base/courier_12"), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    ASSERT_EQ(sheet.LoadFromMemory(bytes.data(), bytes.size(), "courier_12"), 0);
    ImageMap_cl* alpha = sheet.GetOpacityMap(0);
    ASSERT_NE(alpha, nullptr);
    const int gx = frames.pMasks[0].fTexX, gy = frames.pMasks[0].fTexY;
    const int width = Quelta::Video.GetXRes(), height = Quelta::Video.GetYRes();
    std::vector<unsigned char> screen(size_t(width) * size_t(height) * 3);
    Quelta::Game.WriteScreenToBuffer(0, 0, width, height, screen.data(), 1);
    int covered = 0, empty = 0;
    for (int y = 0; y < m_pConsole->GetLineHeight(); ++y)
        for (int x = 3; x < m_pConsole->GetCellWidth(); ++x) // the cursor bar covers x 0 to 2
        {
            const uint8_t a = alpha->GetData()[(gy + y) * alpha->GetWidth() + gx + x];
            const unsigned char* pixel = &screen[(size_t(height - 1 - y) * size_t(width) + size_t(x)) * 3];
            if (a >= 192)
            {
                // White blended over the background by the glyph's coverage.
                ++covered;
                EXPECT_GE(pixel[0], a - 24) << x << "," << y;
                EXPECT_GE(pixel[1], a - 24) << x << "," << y;
            }
            else if (a == 0)
            {
                ++empty;
                EXPECT_LT(pixel[0], 60) << x << "," << y;
                EXPECT_GT(pixel[2], pixel[0]) << x << "," << y;
            }
        }
    EXPECT_GT(covered, 3);
    EXPECT_GT(empty, 10);
}
} // namespace

namespace
{
// The snapshot writes into the first data folder, the scratch folder.
bool FileExists(const std::string& name)
{
    std::ifstream file(name, std::ios::binary);
    return file.good();
}

std::string ReadText(const std::string& name)
{
    std::ifstream file(name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST_F(ConsoleTest, PerformanceSnapshotNumbersItsFilesAndWritesTheNineSections)
{
    const std::string dir = m_Scratch.Path() + "/";
    for (const char* existing : {"Snap1.txt", "Snap2.txt"})
        std::ofstream(dir + existing) << "earlier";
    QelProfiling_cl& profiling = Quelta::Profiling;
    EXPECT_EQ(profiling.SavePerformanceSnapshot(nullptr), 0);
    EXPECT_EQ(profiling.SavePerformanceSnapshot("Snap"), 1);
    // A second request in the same frame is refused; one file is written.
    EXPECT_EQ(profiling.SavePerformanceSnapshot("Other"), 0);
    ASSERT_TRUE(m_spApp->Run());
    EXPECT_EQ(profiling.GetSnapshotState(), QelProfiling_cl::SNAPSHOT_NONE);
    EXPECT_FALSE(FileExists(dir + "Other1.txt"));
    ASSERT_TRUE(FileExists(dir + "Snap3.txt"));
    for (const char* picture : {"Snap3-Normal.JPG", "Snap3-Portal.JPG", "Snap3-WireFrame.JPG"})
        EXPECT_TRUE(FileExists(dir + picture)) << picture;
    EXPECT_EQ(ReadText(dir + "Snap1.txt"), "earlier");

    const std::string text = ReadText(dir + "Snap3.txt");
    const std::string rule = "----------------------------------------------------------------\r\n";
    // Without a loaded world the "World:" line is missing: the first section follows the title rule.
    EXPECT_EQ(text.rfind("Quelta Performance Snapshot File\r\n" + std::string(40, '=') + "\r\n\r\n\r\n\r\n" +
                             rule + "------------------------- Geometry Info ------------------------\r\n" +
                             rule + "\r\n",
                         0),
              0u);
    const char* const titles[] = {"Geometry Info",      "Renderer Info",  "Entities Info",
                                  "Lightsources Info ", "Texture Info",   "Shader instances Info",
                                  "Particle Info",      "Profiling Info", "Log Info"};
    size_t at = 0;
    for (const char* title : titles)
    {
        const size_t found = text.find(title, at);
        ASSERT_NE(found, std::string::npos) << title;
        at = found;
    }
    EXPECT_NE(text.find("HardwareLighting enabled: 1\r\n"), std::string::npos);
    EXPECT_NE(text.find("# of overall particle groups: 0\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nPROFILING GROUP: MAIN\r\n"), std::string::npos);
    // The console entity, without a model: zeros in all twelve model columns.
    char row[512];
    std::snprintf(
        row, sizeof(row),
        "%-30s %-30s %-30s  %-5d  %-8d  %-5d  %-10d  %-7d  %-5d  %-5d  %-6d  %-6d  %-5d  %-5d  %-3d  %-4d  "
        "%-6d  %-8d  %-10d  %-10d \r\n",
        "QueltaConsoleEntity", "", "QueltaConsoleEntity_cl", 0, 1, m_pConsole->IsCacheabilityEnabled(),
        m_pConsole->IsReceivesNoWorldShadowsEnabled(), int(m_pConsole->GetLODBias()), 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0);
    EXPECT_NE(text.find(row), std::string::npos) << text.substr(text.find("Entities Info"), 800);
    for (const char* file : {"Snap1.txt", "Snap2.txt", "Snap3.txt", "Snap3-Normal.JPG", "Snap3-Portal.JPG",
                             "Snap3-WireFrame.JPG"})
        std::remove((dir + file).c_str());
}
} // namespace
