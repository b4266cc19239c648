// The editor mode that steers the frame loop's passes, and the statistics record.
#include <gtest/gtest.h>

#include <engine/qelapieditormanager.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapistatistics.hpp>

// Checks two small engine services by calling them directly and reading the results back. The
// first test walks the global editor object through the pairs of editor flag and mode and compares
// the two predicates the frame passes depend on. The second feeds a local statistics record with
// frames, then resets it, to show which words hold the last frame, which hold peaks, and which
// survive a reset.
TEST(Editor, ModesSteerThePasses)
{
    struct Case
    {
        bool inEditor;
        EditorMode_e mode;
        bool animating; // shader animation, listener ticks, particle groups
        bool playing;   // pre-think, physics, think
    };
    // Outside the editor the mode makes no difference and both answers are true. Inside it, only
    // EDITORMODE_ANIMATING separates them: animating without playing.
    const Case cases[] = {
        {false, EDITORMODE_NONE, true, true},      {false, EDITORMODE_ANIMATING, true, true},
        {false, EDITORMODE_PLAYING, true, true},   {true, EDITORMODE_NONE, false, false},
        {true, EDITORMODE_ANIMATING, true, false}, {true, EDITORMODE_PLAYING, true, true},
    };
    QelEditorManager_cl& editor = Quelta::Editor;
    EXPECT_FALSE(editor.IsInEditor());
    EXPECT_EQ(editor.GetMode(), EDITORMODE_NONE);
    for (const Case& c : cases)
    {
        editor.SetInEditor(c.inEditor);
        editor.SetMode(c.mode);
        EXPECT_EQ(editor.IsAnimatingOrPlaying(), c.animating) << c.inEditor << c.mode;
        EXPECT_EQ(editor.IsPlaying(), c.playing) << c.inEditor << c.mode;
    }
    // The editor object is shared by the whole process, so the state asserted at the start is put
    // back for whatever test runs next.
    editor.SetInEditor(false);
    editor.SetMode(EDITORMODE_NONE);
}

TEST(Statistics, FrameStepAndReset)
{
    QelStatistics_cl statistics;
    statistics.UpdateFrame({1200, 10, 40, 8, 480});
    statistics.UpdateFrame({300, 4, 50, 3, -1}); // the screen height is signed
    EXPECT_EQ(statistics.GetWord(QelStatistics_cl::STAT_FRAME_TRIANGLES), 300);
    // Peaks are kept per field, not per frame: patches stay at 10 from the first frame while edges
    // rise to 50 with the second. The height stays 480 because -1 compares as smaller, which an
    // unsigned comparison would get wrong.
    EXPECT_EQ(statistics.GetWord(QelStatistics_cl::STAT_PEAK_CURVED_PATCHES), 10);
    EXPECT_EQ(statistics.GetWord(QelStatistics_cl::STAT_PEAK_PATCH_EDGES), 50);
    EXPECT_EQ(statistics.GetWord(QelStatistics_cl::STAT_PEAK_LIGHT_NUMBER), 8);
    EXPECT_EQ(statistics.GetWord(QelStatistics_cl::STAT_PEAK_SCREEN_HEIGHT), 480);
    for (int word : {14, 16, 17})
        EXPECT_EQ(statistics.GetWord(word), 0);

    statistics.ResetFrameEntityCounter();
    statistics.AddFrameEntities(2);
    statistics.AddFrameEntities(2);
    EXPECT_EQ(statistics.GetWord(QelStatistics_cl::STAT_FRAME_ENTITIES), 4);

    statistics.Reset();
    for (int word = 2; word <= 40; ++word)
        EXPECT_EQ(statistics.GetWord(word), 0) << word;
    // Outside the reset range: the frame counters.
    EXPECT_EQ(statistics.GetWord(QelStatistics_cl::STAT_FRAME_ENTITIES), 4);
    EXPECT_EQ(statistics.GetWord(QelStatistics_cl::STAT_FRAME_TRIANGLES), 300);
    // Indexes outside the record, below as well as above, read as 0.
    EXPECT_EQ(statistics.GetWord(-1), 0);
    EXPECT_EQ(statistics.GetWord(44), 0);
}
