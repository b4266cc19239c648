// The sample host's skeleton page: the figure walks for a few frames; its phase and animated box
// are printed afterwards.
#pragma once

class SampleFrameLoop;

void RunSkeletonSample(SampleFrameLoop& frameLoop);
