// Serves the world load and the stop: the load report collector.
#include <services/qelcorereportcollector.hpp>

#include <engine/qelapierror.hpp>

#include <kesto/vreport.hpp>

namespace
{
struct GroupText_t
{
    const char* szTitle;
    const char* szHeading;          // first line of the detail text, before the collected texts
    const char* szDescription = ""; // the explanation
};

// The groups with a wording of their own; the others are shown under their number.
GroupText_t GetGroupText(int kind)
{
    switch (kind)
    {
    case QEL_REPORTGROUP_FILE_NOT_FOUND: return {"File(s) not found", ""};
    case QEL_REPORTGROUP_TEXTURE_NOT_FOUND: return {"Texture file(s) not found", ""};
    case QEL_REPORTGROUP_ENTITYCLASS_NOT_FOUND: return {"Entity class does not exist", ""};
    case QEL_REPORTGROUP_EFFECTLIB_NOT_FOUND: return {"Failed to load Shader Effect library (.ksf)", ""};
    case QEL_REPORTGROUP_PROJECTED_TEXTURE_NOT_FOUND:
        return {"Texture file(s) for projected lightsource(s) not found", ""};
    case QEL_REPORTGROUP_BITMAP_NOT_FOUND:
        return {"Failed to load bitmap file", "The following bitmap files could not be loaded:\r\n",
                "One or more bitmap file is missing or could not be loaded. Bitmap files are used e.g. for "
                "lightsource color animations, which might not look correct."};
    case QEL_REPORTGROUP_SURVIVING_RESOURCES:
        return {"One or more resources survived unloading the world",
                "The following resources still have references (resourcename (category), #ref) :\r\n"};
    default: return {nullptr, ""};
    }
}

// Groups 0 to 11 are errors, 12 to 17 warnings, 18 information.
VReportType GetGroupReportType(int kind)
{
    if (kind >= 0 && kind <= 11)
        return VREPORTTYPE_ERROR;
    if (kind >= 12 && kind <= 17)
        return VREPORTTYPE_WARNING;
    return VREPORTTYPE_INFO;
}

int CompareKinds(const void* a, const void* b)
{
    int kindA = static_cast<const ReportCollectorEntry*>(a)->m_iKind;
    int kindB = static_cast<const ReportCollectorEntry*>(b)->m_iKind;
    return kindA < kindB ? -1 : (kindA > kindB ? 1 : 0);
}
} // namespace

void ReportCollector::AddGroupEntry(int kind, const char* text)
{
    VString wanted(text);
    for (int i = 0; i < m_Entries.GetLength(); ++i)
    {
        const ReportCollectorEntry* entry = GetEntry(i);
        if (entry->m_iKind == kind && entry->m_sText == wanted)
            return;
    }
    ReportCollectorEntry* entry = K_NEW ReportCollectorEntry();
    if (!entry)
        return;
    entry->m_iKind = kind;
    entry->m_sText = wanted;
    m_Entries.Append(entry);
}

void ReportCollector::Reset()
{
    for (int i = 0; i < m_Entries.GetLength(); ++i)
        delete GetEntry(i);
    m_Entries.Reset();
}

void ReportCollector::BuildReport(VReport& report)
{
    m_Entries.Sort(CompareKinds);
    int count = m_Entries.GetLength();
    int first = 0;
    while (first < count)
    {
        int kind = GetEntry(first)->m_iKind;
        GroupText_t wording = GetGroupText(kind);
        VString detail(wording.szHeading);
        int next = first;
        for (; next < count && GetEntry(next)->m_iKind == kind; ++next)
        {
            const ReportCollectorEntry* entry = GetEntry(next);
            if (entry->m_sText.IsEmpty())
                continue;
            detail += entry->m_sText.GetSafeStr();
            detail += "\r\n";
        }
        VString title;
        if (wording.szTitle)
            title = wording.szTitle;
        else
            title.Format("Report group %d", kind);
        VReportEntry* reportEntry = K_NEW VReportEntry(GetGroupReportType(kind));
        if (reportEntry)
        {
            reportEntry->SetInfoStr(title);
            reportEntry->SetDescrStr(wording.szDescription);
            reportEntry->SetDetailStr(detail);
            report.AddEntry(reportEntry);
        }
        first = next;
    }
    Reset();
}
