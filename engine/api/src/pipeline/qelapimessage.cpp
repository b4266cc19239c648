// Serves the frame's overlay drawing (the message list and the queued prints of a rendered context)
// and the end of a world load (the debug font).
#include <engine/qelapiconfig.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapifont.hpp>
#include <engine/qelapimatrix.hpp>
#include <engine/qelapimessage.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirendercontext.hpp>
#include <engine/qelapitimer.hpp>
#include <engine/qelapivector.hpp>

#include <pipeline/qelcoremessage.hpp>
#include <pipeline/qelcorescenestep.hpp>
#include <renderer/qelcorefont.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcoreview.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vfilehelper.hpp>
#include <kesto/vfilestream.hpp>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace
{
// The ring is shorter than the longest list the line arrays can hold. The 50th text goes into the
// slot of the first, so a line still pointing at that slot shows the new text.
constexpr int kRingLines = 49;
// Includes the terminator: a message line keeps at most 127 characters and the rest is cut off.
constexpr int kRingLineSize = 128;
constexpr int kFormatSize = 4096;

// The texts of the message lines: the list points into it, so a slot written again shows its new
// text in every line that points at it.
struct MessageRing_t
{
    char szLines[kRingLines][kRingLineSize];
    int16_t iNext; // the slot written next
};
// One ring for the whole program, so the message objects share its slots and its write position.
MessageRing_t MessageRing = {};

// The colour of later prints.
VColorRef g_CurrentTextColor = VColorRef(255, 255, 255, 255);
} // namespace

// One queued print: where, in which colour, and the text after the record.
struct QelMessage_cl::PrintRecord_t
{
    PrintRecord_t* pNext;
    int32_t iFont;
    int32_t iX, iY;
    VColorRef colour;
    // The text sits directly behind the record in the same allocation, so one allocation of record
    // size plus length plus 1 holds both and one release frees both.
    char* Text() { return reinterpret_cast<char*>(this + 1); }
};

QelMessage_cl::~QelMessage_cl()
{
    // Prints that were queued but never drawn are still owned by the list and are freed here.
    while (PrintRecord_t* record = m_pFirstPrint)
    {
        m_pFirstPrint = record->pNext;
        KestoDealloc_dbg(record);
    }
    m_pLastPrint = nullptr;
}

void QelMessage_cl::Add(const char* text, short font)
{
    (void)font;
    if (!text)
        return;
    ++m_iLineCount;
    if (m_iLineCount > m_iMaxNum)
        erase(0);
    const int line = m_iLineCount;
    // Copied first: the text may be a line of the ring itself.
    char copy[kRingLineSize];
    std::snprintf(copy, sizeof(copy), "%s", text);
    char* slot = MessageRing.szLines[MessageRing.iNext];
    std::memcpy(slot, copy, sizeof(copy));
    if (line >= 0 && line <= MAX_LINES)
    {
        // Each line takes the duration in force when it is added; a later SetDuration does not
        // change lines already in the list.
        m_fLineTime[line] = Quelta::Config.messageDuration;
        m_pLineText[line] = slot;
    }
    MessageRing.iNext = int16_t(MessageRing.iNext >= kRingLines - 1 ? 0 : MessageRing.iNext + 1);
}

// Formats first and hands the finished text to the other Add, so the text is cut at 4095
// characters here and at 127 there. A null format adds an empty line.
void QelMessage_cl::Add(int font, const char* format, ...)
{
    char text[kFormatSize] = "";
    if (format)
    {
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof(text), format, args);
        va_end(args);
    }
    Add(text, short(font));
}

void QelMessage_cl::ChangeLast(const char* text)
{
    if (m_iLineCount < 1 || !text)
        return;
    // The newest text is in the slot before the write position; when that position has just
    // wrapped to 0, it is slot 48. The slot is rewritten in place, and the line keeps the time it
    // has left.
    const int last = MessageRing.iNext == 0 ? kRingLines - 1 : MessageRing.iNext - 1;
    char copy[kRingLineSize];
    std::snprintf(copy, sizeof(copy), "%s", text);
    char* slot = MessageRing.szLines[last];
    std::memcpy(slot, copy, sizeof(copy));
    if (m_iLineCount <= MAX_LINES)
        m_pLineText[m_iLineCount] = slot;
}

void QelMessage_cl::erase(short n)
{
    (void)n;
    if (m_iLineCount < 1)
        return;
    for (int i = 1; i < m_iMaxNum && i < MAX_LINES; ++i)
    {
        m_pLineText[i] = m_pLineText[i + 1];
        m_fLineTime[i] = m_fLineTime[i + 1];
    }
    --m_iLineCount;
}

void QelMessage_cl::reset()
{
    while (m_iLineCount >= 1)
        erase(0);
}

void QelMessage_cl::SetDuration(float seconds)
{
    // Add uses this exact value for new lines, while m_iDuration keeps a whole-second copy held to
    // the 16-bit range: 2.9 gives 2, 40000 gives 32767 and NaN gives 0.
    Quelta::Config.messageDuration = seconds;
    // Whole seconds; a duration from a configuration record may lie outside the 16-bit range.
    if (!(seconds > -32768.0f)) // NaN too
        m_iDuration = seconds < 0.0f ? INT16_MIN : 0;
    else
        m_iDuration = seconds >= 32767.0f ? int16_t(INT16_MAX) : int16_t(seconds);
}

void QelMessage_cl::SetMaxNum(short count)
{
    // The line arrays hold 255 lines.
    const short kept = count < 0 ? short(0) : count > MAX_LINES ? short(MAX_LINES) : count;
    Quelta::Config.messageMaxNum = kept;
    m_iMaxNum = kept;
}

short QelMessage_cl::GetPossibleMaxNum(short font) const
{
    (void)font;
    // The added 1 is the pixel between lines and matches the line height in DrawList. A screen 600
    // high with a font height of 11 has room for 600 / 12 = 50 lines.
    return short(g_ScreenSize.iHeight / (Quelta::DebugFont.GetFontHeight() + 1));
}

// Nothing is drawn here. The formatted text is queued with its position and colour until
// FlushPrintQueue draws and frees it, so the caller's strings need not outlive the call.
void QelMessage_cl::Print(int font, int x, int y, const char* format, ...)
{
    char text[kFormatSize] = "";
    if (format)
    {
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof(text), format, args);
        va_end(args);
    }
    const size_t length = std::strlen(text);
    auto* record =
        static_cast<PrintRecord_t*>(KestoAlloc_dbg(sizeof(PrintRecord_t) + length + 1, __FILE__, __LINE__));
    if (!record)
        return;
    record->pNext = nullptr;
    record->iFont = font;
    record->iX = x;
    record->iY = y;
    // The colour is taken at the time of the call, so a later SetTextColor leaves queued prints as
    // they are.
    record->colour = g_CurrentTextColor;
    std::memcpy(record->Text(), text, length + 1);
    // Appending at the tail keeps the prints in call order, which is the order they are drawn in.
    if (m_pLastPrint)
        m_pLastPrint->pNext = record;
    else
        m_pFirstPrint = record;
    m_pLastPrint = record;
}

void QelMessage_cl::SetTextColor(VColorRef colour)
{
    g_CurrentTextColor = colour;
}

VColorRef QelMessage_cl::GetTextColor() const
{
    return g_CurrentTextColor;
}

int QelMessage_cl::DrawMessage3D(const char* text, const QelVector_cl& position, short font)
{
    if (!text)
        return 0;
    float x = 0.0f, y = 0.0f;
    // The text goes through "%s" so that percent signs in it are printed and not read as format
    // codes. A point that cannot be projected queues nothing, yet the method still returns 1.
    if (ProjectPointToScreen(position, &x, &y))
        Print(font, int(x), int(y), "%s", text);
    return 1;
}

// Queues one print for every three consecutive elements, 14 pixels apart, at y, y + 14 and y + 28.
void QelMessage_cl::PrintMatrix(int first, int x, int y, const QelMatrix3x3_cl& matrix)
{
    (void)first;
    for (int row = 0; row < 3; ++row)
        Print(1, x, y + 14 * row, "(%.2f, %.2f, %.2f)", double(matrix[3 * row]), double(matrix[3 * row + 1]),
              double(matrix[3 * row + 2]));
}

void QelMessage_cl::PrintMatrix(int first, int x, int y, const QelMatrix4x4_cl& matrix)
{
    (void)first;
    for (int row = 0; row < 4; ++row)
        Print(1, x, y + 14 * row, "(%.2f, %.2f, %.2f, %.2f)", double(matrix[4 * row]),
              double(matrix[4 * row + 1]), double(matrix[4 * row + 2]), double(matrix[4 * row + 3]));
}

short QelMessage_cl::LoadFont(const char* name)
{
    QelFont_cl& font = Quelta::DebugFont;
    // The debug font is loaded once; later calls return here, whatever name they give.
    if (font.HasTexture())
        return 1;
    if (!name)
        name = "";
    Quelta::Error.SystemMessage("Loading Font %s.KFN", name);
    char fileName[KESTO_MAX_PATH + 1];
    std::snprintf(fileName, sizeof(fileName), "%s.kfn", name);
    IVFileInStream* stream = Quelta::File.Open(fileName, nullptr);
    if (!stream)
    {
        Quelta::Error.FatalError(QEL_ERROR_FILENOTFOUND, "Font", fileName);
        return 1;
    }
    // The image belongs to this method from here on and is freed at the end, whether or not a
    // texture was made from it. The stream is closed before the image is checked, so a failed read
    // closes it too.
    uint8_t* image = font.ReadFontStream(*stream, fileName);
    stream->Close();
    if (!image)
    {
        // The size reported counts four bytes per pixel: 256 x 128 gives 131072.
        Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "font texture",
                                 font.GetTextureWidth() * font.GetTextureHeight() * 4);
        return 1;
    }
    // A limit of 0 counts as unknown and lets every size through.
    const int maxSize = g_GLScreenInfo.iMaxTextureSize;
    if (maxSize > 0 && (font.GetTextureWidth() > maxSize || font.GetTextureHeight() > maxSize))
        Quelta::Error.FatalError("Loading font %s: Texture larger than maximum texture size !", fileName);
    else
    {
        VTextureObjectPtr texture =
            CreateSystemFontTexture(image, font.GetTextureWidth(), font.GetTextureHeight());
        font.SetTexture(texture);
    }
    KestoDealloc_dbg(image);
    // The result is 1 on the failing paths as well, so it does not tell whether the font was
    // loaded; the font's HasTexture does.
    return 1;
}

const char* QelMessage_cl::GetLineText(int line) const
{
    // Index 0 is not a line. The current line count is not checked, so an entry beyond it may
    // still give the text of an older line.
    return line >= 1 && line <= MAX_LINES ? m_pLineText[line] : nullptr;
}

float QelMessage_cl::GetLineTime(int line) const
{
    return line >= 1 && line <= MAX_LINES ? m_fLineTime[line] : 0.0f;
}

void QelMessage_cl::DrawList(int renderFlags, float frameTime)
{
    BeginScreenText(renderFlags);
    // The bound is taken before ageing starts, but erase lowers m_iLineCount on the way, which is
    // why the loop tests both.
    const int n = m_iLineCount < m_iMaxNum ? m_iLineCount : m_iMaxNum;
    // A line that runs out takes the oldest one with it; with one duration for all lines the oldest
    // runs out first.
    for (int i = 1; i <= n && i <= m_iLineCount; ++i)
    {
        // A time of 0 means no expiry, as Add stores it when the duration is 0. Such a line is not
        // aged and goes when it becomes the oldest and a line is dropped.
        if (m_fLineTime[i] == 0.0f)
            continue;
        if (m_fLineTime[i] >= 0.0f)
            m_fLineTime[i] -= frameTime;
        if (m_fLineTime[i] <= 0.0f)
            erase(0);
    }
    // Counted again because ageing may have dropped lines.
    const int shown = m_iLineCount < m_iMaxNum ? m_iLineCount : m_iMaxNum;
    // Line i is drawn at y = 2 + (i - 1) * lineHeight: with a font height of 15 the lines start at
    // 2, 18 and 34.
    const int lineHeight = Quelta::DebugFont.GetFontHeight() + 1;
    for (int i = 1; i <= shown; ++i)
        if (m_pLineText[i])
            DrawFontStringWithFlags(renderFlags, m_pLineText[i], 2, 2 + (i - 1) * lineHeight,
                                    g_DefaultTextColor);
    // Queued prints follow the message lines and must be drawn before EndScreenText closes the
    // text drawing begun above.
    FlushPrintQueue(renderFlags);
    EndScreenText();
}

void QelMessage_cl::FlushPrintQueue(int renderFlags)
{
    while (PrintRecord_t* record = m_pFirstPrint)
    {
        // The record is unlinked before it is freed. When the queue runs empty the tail is cleared
        // as well, or the next Print would link its record to freed memory.
        m_pFirstPrint = record->pNext;
        if (!m_pFirstPrint)
            m_pLastPrint = nullptr;
        DrawFontStringWithFlags(renderFlags, record->Text(), record->iX, record->iY, record->colour);
        KestoDealloc_dbg(record);
    }
}

void DrawMessageList()
{
    QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    // Every call takes the frame time off the lines, so a second call in the same frame would make
    // them expire sooner. Without a current context the render flags are 0.
    Quelta::Message.DrawList(context ? context->GetRenderFlags() : 0, Quelta::Timer.GetTimeDifference());
}
