// The load report collector of the error service: pairs of a report group and a text, kept without
// duplicates and turned into one report entry per group when the report dialog is shown.
#pragma once

#include <kesto/kestomemory.hpp>
#include <kesto/vplist.hpp>
#include <kesto/vstring.hpp>

class VReport;

struct ReportCollectorEntry : public KestoObject
{
    int m_iKind = 0; // a QelReportGroupType_e value
    VString m_sText; // empty when none was given
};

class ReportCollector : public KestoObject
{
public:
    ReportCollector() = default;
    ~ReportCollector() override { Reset(); }
    ReportCollector(const ReportCollector&) = delete;
    ReportCollector& operator=(const ReportCollector&) = delete;

    // Ignores a pair already held (texts compare exactly; null is the empty text).
    void AddGroupEntry(int kind, const char* text);
    void Reset();
    // Adds one entry per group to the report, in ascending group order, with the group's texts one
    // per line, then empties the collector.
    void BuildReport(VReport& report);

    int GetEntryCount() const { return m_Entries.GetLength(); }

private:
    ReportCollectorEntry* GetEntry(int index) const
    {
        return static_cast<ReportCollectorEntry*>(m_Entries.Get(index));
    }

    VPList m_Entries;
};
