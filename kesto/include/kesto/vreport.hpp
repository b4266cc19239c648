// Reports: a list of entries (a kind, a title, an explanation and a detail text) that the engine
// collects during a load and shows in one dialog.
#pragma once

#include "kestomemory.hpp"
#include "vplist.hpp"
#include "vstring.hpp"

enum VReportType
{
    VREPORTTYPE_INFO = 0,
    VREPORTTYPE_WARNING = 1,
    VREPORTTYPE_ERROR = 2
};

class VReportEntry : public KestoObject
{
public:
    explicit VReportEntry(VReportType type = VREPORTTYPE_INFO);
    ~VReportEntry() override = default;

    // A new entry of the kind (1 warning, 2 error, anything else information).
    static VReportEntry* CreateNewEntry(int kind);

    VReportType GetType() const { return m_eType; }
    // "Information", "Warning" or "Error".
    const char* GetTypeName() const;

    void SetInfoStr(const char* text) { m_sInfo = text; }         // the title
    void SetDescrStr(const char* text) { m_sDescription = text; } // the explanation
    void SetDetailStr(const char* text) { m_sDetail = text; }     // a heading and a list
    const char* GetInfoStr() const { return m_sInfo.GetSafeStr(); }
    const char* GetDescrStr() const { return m_sDescription.GetSafeStr(); }
    const char* GetDetailStr() const { return m_sDetail.GetSafeStr(); }

private:
    VReportType m_eType;
    VString m_sInfo;
    VString m_sDescription;
    VString m_sDetail;
};

class VReport
{
public:
    VReport() = default;
    ~VReport() { Reset(); }
    VReport(const VReport&) = delete;
    VReport& operator=(const VReport&) = delete;

    // Deletes every entry.
    void Reset();
    // The report owns the entry from here on; null is ignored.
    void AddEntry(VReportEntry* entry);
    int GetReportCount() const { return m_Entries.GetLength(); }
    VReportEntry* GetEntry(int index) const { return static_cast<VReportEntry*>(m_Entries.Get(index)); }

    // Shows the entries, each as "[type] title", the explanation and the detail text. The text
    // always goes to the library's message hook line by line; a message box shows it too (cut to
    // 8 KB) when dialogs are possible (KGLCanShowDialogs). Never blocks without a box. `flags` is
    // accepted and not used. Returns 1 when there was something to show, else 0.
    int ShowDialog(const char* title, int flags);

private:
    VPList m_Entries;
};
