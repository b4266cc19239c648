// The sample host's console: --exec command lines run in the open console, the console frame and a
// performance snapshot.
#include "sample_console.hpp"

#include "sample_frames.hpp"

#include <engine/Quelta.hpp>

#include <console/_queltaconsoleentity.hpp>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
constexpr int kFramesPerSecond = 30;
constexpr int kFrames = 4;

std::vector<std::string> g_Commands;

// Without --exec: the engine version, the five entities nearest to the camera and the world trace.
const char* const kDefaultCommands[] = {"VHDumpEngineVersion", "VEDumpNearest 5", "VHTraceWorld"};
} // namespace

void TakeConsoleOptions(int& argc, char** argv)
{
    int kept = 1;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--exec") == 0 && i + 1 < argc)
        {
            g_Commands.emplace_back(argv[++i]);
            continue;
        }
        argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
}

void RunConsoleSample(SampleFrameLoop& frameLoop)
{
    if (!Quelta::Profiling.OpenDebugConsole())
    {
        std::printf("queltasample: the console did not open\n");
        return;
    }
    QueltaConsoleEntity_cl* console = QueltaConsoleEntity_cl::FindConsole();
    if (!console)
        return;
    if (g_Commands.empty())
        g_Commands.assign(std::begin(kDefaultCommands), std::end(kDefaultCommands));
    // Each line as if typed: into the history, then run; the result lines follow it.
    for (const std::string& line : g_Commands)
    {
        const int first = console->GetHistoryCount();
        console->AddHistoryEntry(line.c_str(), true);
        console->OnExecuteCommand(line.c_str());
        std::printf("queltasample: console> %s\n", line.c_str());
        for (int i = first + 1; i < console->GetHistoryCount(); ++i)
            std::printf("queltasample: console  %s\n",
                        console->GetHistoryText(i) ? console->GetHistoryText(i) : "");
    }
    Quelta::Timer.ForceFrameRate(kFramesPerSecond);
    frameLoop.Run(kFrames);
    const bool written = frameLoop.WriteLastFrame("frame-console.png");
    std::printf("queltasample: console open with %d line(s) of history; %s\n", console->GetHistoryCount(),
                written ? "written to frame-console.png" : "frame-console.png not written");
    Quelta::Profiling.CloseDebugConsole();

    // The snapshot is written in the next frame's pre-render update.
    if (Quelta::Profiling.SavePerformanceSnapshot("PerformanceSnapshot"))
        frameLoop.Run(1);
    Quelta::Timer.ForceFrameRate(0);
}
