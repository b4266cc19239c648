// The sample host's texture report (sample_textures.cpp).
#pragma once

class QueltaApp_cl;

// Prints the lens flares and texture modifiers the engine holds, then draws room B's screen with its
// animated texture at its first and third image, writes both frames through `writeFrame` as
// "texanim_frame0.png" and "texanim_frame2.png" and prints how many pixels differ.
void ReportSampleTextures(QueltaApp_cl& application, bool (*writeFrame)(const char* fileName));
