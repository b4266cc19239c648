// QelMessage_cl (Quelta::Message): on-screen text with the debug font: a list of scrolling lines at
// the top left, each with its remaining time, and one-frame prints queued during the frame and drawn
// once.
#pragma once

#include <kesto/kestobase.hpp>
#include <kesto/vcolorref.hpp>

#include <cstdint>

class QelMatrix3x3_cl;
class QelMatrix4x4_cl;
class QelVector_cl;

class QelMessage_cl
{
public:
    // The two line arrays hold entries 1 to MAX_LINES.
    static constexpr int MAX_LINES = 255;

    QelMessage_cl() = default;
    // Frees every queued print.
    ~QelMessage_cl();
    QelMessage_cl(const QelMessage_cl&) = delete;
    QelMessage_cl& operator=(const QelMessage_cl&) = delete;

    // Adds a line (cut to 127 characters) with the configured duration; when the list is full the
    // oldest line goes. The font argument is not used.
    void Add(const char* text, short font);
    // Formats printf-style into 4,096 characters, then adds the line.
    void Add(int font, const char* format, ...) KESTO_PRINTF(3, 4);
    // Replaces the text of the newest line, when there is one.
    void ChangeLast(const char* text);
    // Removes the oldest line; the argument is not used.
    void erase(short n);
    // Removes every line.
    void reset();

    // The duration of new lines in seconds (0: they never expire), and the most lines kept (0 to
    // 255); both also go into the configuration record.
    void SetDuration(float seconds);
    // The duration in whole seconds.
    int GetDuration() const { return m_iDuration; }
    void SetMaxNum(short count);
    short GetMaxNum() const { return m_iMaxNum; }
    // How many lines fit the screen height with the debug font; the argument is not used.
    short GetPossibleMaxNum(short font) const;

    // Queues the formatted text (4,096 characters) for the current frame at that pixel position in
    // the current text colour.
    void Print(int font, int x, int y, const char* format, ...) KESTO_PRINTF(5, 6);
    // The colour of later prints.
    void SetTextColor(VColorRef colour);
    VColorRef GetTextColor() const;
    // Queues the text (unchanged, not a format) where the position lands on the screen; 0 for a
    // null text, else 1.
    int DrawMessage3D(const char* text, const QelVector_cl& position, short font);
    // Prints the rows of the matrix at (x, y + 14 per row) in font 1 with two decimals; the first
    // argument is not used.
    void PrintMatrix(int first, int x, int y, const QelMatrix3x3_cl& matrix);
    void PrintMatrix(int first, int x, int y, const QelMatrix4x4_cl& matrix);
    // Loads the debug font from name + ".kfn" once per run (a missing file is fatal); returns 1.
    short LoadFont(const char* name);

    // The lines, 1 to GetLineCount(): the text (null while unset) and the remaining seconds.
    int GetLineCount() const { return m_iLineCount; }
    const char* GetLineText(int line) const;
    float GetLineTime(int line) const;

    // The list's step of a rendered context: lines run out by the frame time, the list is drawn at
    // the top left and the queued prints are drawn and freed (render flags: the context's).
    void DrawList(int renderFlags, float frameTime);
    // Draws and frees the queued prints in queue order.
    void FlushPrintQueue(int renderFlags);

private:
    struct PrintRecord_t;

    float m_fLineTime[MAX_LINES + 1] = {};
    const char* m_pLineText[MAX_LINES + 1] = {};
    int16_t m_iLineCount = 0;
    int16_t m_iDuration = 5;
    int16_t m_iMaxNum = 1;
    // The print queue, first in, first out.
    PrintRecord_t* m_pFirstPrint = nullptr;
    PrintRecord_t* m_pLastPrint = nullptr;
};
