// Screen text with the debug font: the layout of a string (blanks, tabs, column codes) and its
// drawing as glyph quads.
#pragma once

#include <kesto/vcolorref.hpp>

class QelFont_cl;

// The display's default text colour (white), used by the message list and Quelta::Display.
inline constexpr VColorRef g_DefaultTextColor = VColorRef(255, 255, 255, 255);

// Receives each glyph a layout places: its character, top-left corner (with the glyph's vertical
// offset added) and colour.
using FontGlyphSink_t = void (*)(void* user, unsigned char character, int x, int y, VColorRef colour);

// Lays the text out from (x, y), the top left of the line, and hands every drawn glyph to the sink.
// A blank, or a character without glyph, moves x by half the font height; a tab moves it to the
// next multiple of 64; "@<digits>" and "@<digits>:" move it to at least the line start plus the
// number, read as a C integer literal (a leading 0 is octal). Tab and '@' are codes only when the
// font has a glyph for them. Coordinates are 16-bit, as the string drawing keeps them.
void LayoutFontString(const QelFont_cl& font, const char* text, int x, int y, VColorRef colour,
                      FontGlyphSink_t sink, void* user);

// Draws the text at (x, y) with Quelta::DebugFont, only when the render flags allow screen text
// (0x800). The 2D state must be set up (BeginScreenText) or be left from a caller that set it up.
void DrawFontStringWithFlags(int renderFlags, const char* text, int x, int y, VColorRef colour);
// The same in the current render context with its render flags; the font argument is not used.
void DrawFontString(const char* text, short font, short x, short y, VColorRef colour);

// The width and height a string takes: per character its glyph width + 1, or half the font height
// for a blank or a character without glyph (tabs and column codes count like characters); the
// height is the font height.
void MeasureFontString(const QelFont_cl& font, const char* text, int& width, int& height);
