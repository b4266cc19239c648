// The sample host's texture report (sample_textures.cpp).
#pragma once

class SampleFrameLoop;

// Prints the lens flares and texture modifiers the engine holds, then draws room B's screen with its
// animated texture at its first and third image through the frame loop, writes both frames as
// "texanim_frame0.png" and "texanim_frame2.png" and prints how many pixels differ.
void ReportSampleTextures(SampleFrameLoop& frameLoop);
