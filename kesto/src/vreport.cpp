/*
 * Collects report entries and shows them as log lines and, where dialogs are possible, in a
 * message box. An added entry belongs to the report: Reset deletes the entries before it empties
 * the list, which holds bare pointers. ShowDialog builds one text for both outputs, and the log
 * receives it whole while the box shows at most its beginning.
 */
#include <kesto/kestomessage.hpp>
#include <kesto/kgl.hpp>
#include <kesto/vreport.hpp>

#include <SDL.h>

#include <cstring>

VReportEntry::VReportEntry(VReportType type) : m_eType(type) {}

// Any number other than warning or error gives an information entry, so an unknown kind is not
// refused.
VReportEntry* VReportEntry::CreateNewEntry(int kind)
{
    VReportType type = VREPORTTYPE_INFO;
    if (kind == VREPORTTYPE_WARNING || kind == VREPORTTYPE_ERROR)
        type = VReportType(kind);
    return K_NEW VReportEntry(type);
}

const char* VReportEntry::GetTypeName() const
{
    switch (m_eType)
    {
    case VREPORTTYPE_WARNING: return "Warning";
    case VREPORTTYPE_ERROR: return "Error";
    default: return "Information";
    }
}

void VReport::Reset()
{
    for (int i = 0; i < m_Entries.GetLength(); ++i)
        delete GetEntry(i);
    m_Entries.Reset();
}

// Null is dropped here, which lets ShowDialog use each entry without a check.
void VReport::AddEntry(VReportEntry* entry)
{
    if (entry)
        m_Entries.Append(entry);
}

namespace
{
// Hands a text to the message hook one line at a time ("\r\n" and "\n" both end a line, empty
// lines are left out), so that no bounded buffer on the way cuts a long list.
void EmitLines(const char* text)
{
    const char* line = text;
    while (*line)
    {
        // The line is not zero-terminated at its end, so the message below is bounded by this
        // length.
        size_t length = std::strcspn(line, "\r\n");
        if (length > 0)
            KestoMessage(KESTO_MSG_SYSTEM, "%.*s", int(length), line);
        line += length;
        // Steps over one line end, where "\r\n" counts once. "A\r\n\nB" gives the two lines A and
        // B, because the empty one between them has length 0.
        if (*line == '\r')
            ++line;
        if (*line == '\n')
            ++line;
    }
}
} // namespace

// Returns 0 for an empty report and 1 otherwise, even if the text went only to the log.
int VReport::ShowDialog(const char* title, int flags)
{
    (void)flags;
    if (GetReportCount() < 1)
        return 0;
    const char* safeTitle = title ? title : "";
    VString text;
    for (int i = 0; i < GetReportCount(); ++i)
    {
        const VReportEntry* entry = GetEntry(i);
        VString block;
        block.Format("[%s] %s\n%s\n%s\n", entry->GetTypeName(), entry->GetInfoStr(), entry->GetDescrStr(),
                     entry->GetDetailStr());
        text += block;
    }
    KestoMessage(KESTO_MSG_SYSTEM, "%s (%d entries)", safeTitle, GetReportCount());
    EmitLines(text.GetSafeStr());
    if (KGLCanShowDialogs())
    {
        // The limit applies to the box alone: of a text of 10000 bytes it shows the first 8192,
        // while EmitLines has already logged all of it.
        constexpr int kBoxLimit = 8 * 1024;
        VString boxText(text.GetSafeStr(),
                        size_t(text.GetLength() < kBoxLimit ? text.GetLength() : kBoxLimit));
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, safeTitle, boxText.GetSafeStr(),
                                 SDL_GetKeyboardFocus());
    }
    return 1;
}
