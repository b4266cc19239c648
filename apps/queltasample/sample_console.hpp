// The sample host's console: the command lines given with --exec (repeatable; a few of the sample's
// own without one) run in the in-game console after the world has loaded, one frame is drawn with
// the console open showing their output ("frame-console.png"), and a performance snapshot is
// written ("PerformanceSnapshot<n>.txt" with its three pictures).
#pragma once

class SampleFrameLoop;

// Takes the --exec options (each with its command line) out of the arguments, before the host's own
// options are parsed.
void TakeConsoleOptions(int& argc, char** argv);

// Runs the commands in the open console, writes the frame and the snapshot, and closes the console.
void RunConsoleSample(SampleFrameLoop& frameLoop);
