// The sample host's physics: a crate dropped onto room A's floor by the engine's physics module,
// and the mouse camera walked into room A's west wall, where its box stops it.
#pragma once

class SampleFrameLoop;

// Drops the crate, runs frames until it rests (at most 600), walks the camera into the wall and
// prints where both ended.
void RunPhysicsSample(SampleFrameLoop& frameLoop);
