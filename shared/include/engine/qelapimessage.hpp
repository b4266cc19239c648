// QelMessage_cl (Quelta::Message): on-screen messages and text. So far it keeps its settings and the
// font it was last asked to load; drawing comes with the bitmap fonts.
#pragma once

#include <kesto/kestobase.hpp>
#include <kesto/vcolorref.hpp>
#include <kesto/vstring.hpp>

class QelVector_cl;

class QelMessage_cl
{
public:
    QelMessage_cl() = default;
    QelMessage_cl(const QelMessage_cl&) = delete;
    QelMessage_cl& operator=(const QelMessage_cl&) = delete;

    // How long a message stays on screen (seconds), and how many are shown at once.
    void SetDuration(float seconds) { m_fDuration = seconds; }
    float GetDuration() const { return m_fDuration; }
    void SetMaxNum(short count) { m_iMaxNum = count; }
    short GetMaxNum() const { return m_iMaxNum; }

    // Queues the formatted text for the current frame at that pixel position.
    void Print(int font, int x, int y, const char* format, ...) KESTO_PRINTF(5, 6);
    // The colour of the text printed next (white at start).
    void SetTextColor(VColorRef colour) { m_TextColor = colour; }
    VColorRef GetTextColor() const { return m_TextColor; }
    // Prints the text at the screen position of a world point seen by the current context.
    void DrawMessage3D(const char* text, const QelVector_cl& position, int font);
    // Loads a bitmap font by name (the end of every world load loads "allyouneed").
    void LoadFont(const char* fontName) { m_sFontName = fontName; }
    const char* GetFontName() const { return m_sFontName.GetSafeStr(); }

private:
    float m_fDuration = 5.0f;
    short m_iMaxNum = 1;
    VString m_sFontName;
    VColorRef m_TextColor{255, 255, 255, 255};
};
