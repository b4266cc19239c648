// The sample host's render targets and debug drawing: room C rendered by a second render context
// into an off-screen texture and shown in room A's view ("frame-monitor.png"), and a frame with the
// portal outlines ("frame-debug.png").
#pragma once

class SampleFrameLoop;

void RunRenderTargetSample(SampleFrameLoop& frameLoop);
