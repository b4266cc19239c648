// Serves the world load and the stop: the load report collector.
#include <services/qelcorereportcollector.hpp>

#include <engine/qelapierror.hpp>

#include <services/qelcoreupcalls.hpp>

#include <kesto/vreport.hpp>

namespace
{
// Collects problem texts under group numbers and later turns them into one report entry per group.
// AddGroupEntry stores a text once for each group. BuildReport sorts the stored entries by group
// number, joins each run of equal numbers into one detail text, adds the finished entries to the
// caller's report and then empties the collector. A group number is also the row index into
// kGroupTexts, so the order of the rows matters as much as their wording. The list holds pointers
// to heap objects that the collector owns and Reset deletes.
struct GroupText_t
{
    VReportType eType;
    const char* szTitle;
    const char* szDescription; // the explanation
    const char* szHeading;     // first line of the detail text, before the collected texts
};

// The wording of each report group, by group number (kind 1's heading names the replacement texture
// in between its two parts).
constexpr GroupText_t kGroupTexts[] = {
    {VREPORTTYPE_ERROR, "File(s) not found", "One or more files are missing or could not be loaded",
     "The following files could not be loaded:\r\n"},
    {VREPORTTYPE_ERROR, "Texture file(s) not found", "The engine could not load one or several textures",
     "The following texture files are missing and replaced by "},
    {VREPORTTYPE_ERROR, "Entity class does not exist",
     "The engine could not create entities since the specified entity classes are not registered.",
     "The following entity classes are missing:\r\n"},
    {VREPORTTYPE_ERROR, "Failed to load Shader Effect library (.ksf)",
     "One or more Shader Effect libraries are missing or could not be loaded",
     "The following Effect libraries could not be loaded:\r\n"},
    {VREPORTTYPE_ERROR, "Specified bone does not exist",
     "The game code created one or more QelBone_cl instances with an invalid bone name.Please check the "
     "passed bone names for spelling mistakes.",
     "The following bone names are not found:\r\n"},
    {VREPORTTYPE_ERROR, "Texture file(s) for projected lightsource(s) not found",
     "The game code specified one or more missing textures for projected lightsources.Please check the "
     "texture files which you passed during the SetType_Projected calls for spelling mistakes.",
     "The following texture files are not found:\r\n"},
    {VREPORTTYPE_ERROR, "Animation sequence(s) not found",
     "The engine could not create one or more animation sequences. Please check the animation sequence "
     "names passed during the GetSequence calls for spelling mistakes",
     "The following animation sequences are not found:\r\n"},
    {VREPORTTYPE_ERROR, "No animated texture(s) found for one or more primitive keys",
     "The engine could not find animated textures for one or more primitive keys. Please check the "
     "primitive key passed to the AddWorldTextures function for spelling mistakes, and make sure that the "
     "primitive has an animated texture applied.",
     "For the following primitive keys no animated textures are found:\r\n"},
    {VREPORTTYPE_ERROR, "No animated texture(s) found for one or more entity bones",
     "The engine could not find animated textures for one or more entity bones. Please check the bone "
     "name passed to the AddEntityTextures function for spelling mistakes, and make sure that the model "
     "has an animated texture.",
     "For the following entity bones no animated textures are found:\r\n"},
    {VREPORTTYPE_ERROR, "Failed to create colorkey for texture(s)",
     "One or more textures can not be colorkeyed due to fileformat (e.g. compressed dds)",
     "The following textures are not colorkeyed:\r\n"},
    {VREPORTTYPE_ERROR, "Failed to load model file (.k3o)",
     "One or more model files are missing or could not be loaded. The application might run unstable "
     "because of missing animations etc.",
     "The following model files could not be loaded:\r\n"},
    {VREPORTTYPE_ERROR, "Failed to load bitmap file",
     "One or more bitmap file is missing or could not be loaded. Bitmap files are used e.g. for "
     "lightsource color animations, which might not look correct.",
     "The following bitmap files could not be loaded:\r\n"},
    {VREPORTTYPE_WARNING, "Shader effect does not exist",
     "One or more Shader effects do not exist in any of the loaded libraries",
     "The following effects are not found:\r\n"},
    {VREPORTTYPE_WARNING, "Cubemap entity key(s) not found",
     "One or more cubemap entities are referenced by shader effects, but do not exist in the map. The "
     "surfaces using this effect may look plain white.",
     "The following cubemap entity keys were not found in this map:\r\n"},
    {VREPORTTYPE_WARNING, "Multiple GetSequence calls for one animation sequence",
     "The game code did multiple GetSequence calls for the same animation sequence. GetSequence creates "
     "the animation sequence, additional calls of GetSequence will return NULL pointers. Use the function "
     "GetSequenceByID instead to get a pointer to an exising animation sequence.",
     "For the following animation sequences multiple GetSequence calls are done:\r\n"},
    {VREPORTTYPE_WARNING, "Textures have invalid sizes",
     "One or several textures have invalid sizes (possibly non power of two). Please rescale textures to "
     "valid size, e.g. 2,4,8,16,32,64,128,256,512,1024!",
     "The following texture files had to be rescaled at loading time: \r\n"},
    {VREPORTTYPE_WARNING, "Filename contains invalid character(s)",
     "One or several filenames contain invalid characters, e.g. '%'. Please rename files!",
     "The following filenames contained invalid characters (already replaced by '_'):: \r\n"},
    {VREPORTTYPE_WARNING, "Callback function(s) not available",
     "One or more callback functions are required by shaders but could not be found. The respective "
     "shader(s) might look incorrect. Make sure the callback function(s) get registered and check (case "
     "sensitive!) spelling.",
     "The following callback functions are not available:\r\n"},
    {VREPORTTYPE_INFO, "One or more resources survived unloading the world",
     "One or more resources survived unloading the world. The reason might be that the application still "
     "has smart pointer references.If this is not intended, please verify that the application code "
     "releases all references.\r\nTo disable this report entries, call "
     "Quelta::ResourceSystem.SetReportSurvivingResources(FALSE); in the API",
     "The following resources still have references (resourcename (category), #ref) :\r\n"},
};
// This checks the number of rows, not their order: the 19 rows serve the numbers 0 to 18, and a
// new group's row must stand at the index equal to its number.
static_assert(sizeof(kGroupTexts) / sizeof(kGroupTexts[0]) == 19, "one wording per report group");

// The arguments are the entries themselves, not the addresses of list slots. Only the group number
// is compared, so nothing here fixes the order of texts within a group. Comparing instead of
// subtracting also avoids overflow with extreme numbers.
int CompareKinds(const void* a, const void* b)
{
    int kindA = static_cast<const ReportCollectorEntry*>(a)->m_iKind;
    int kindB = static_cast<const ReportCollectorEntry*>(b)->m_iKind;
    return kindA < kindB ? -1 : (kindA > kindB ? 1 : 0);
}
} // namespace

// Walks the whole list before adding, so the cost grows with the number of stored entries. The
// number is not checked here; BuildReport copes with one that has no row in the table.
void ReportCollector::AddGroupEntry(int kind, const char* text)
{
    VString wanted(text);
    for (int i = 0; i < m_Entries.GetLength(); ++i)
    {
        const ReportCollectorEntry* entry = GetEntry(i);
        // Both number and text must match: the same file name may stand once under group 0 and
        // once more under group 10.
        if (entry->m_iKind == kind && entry->m_sText == wanted)
            return;
    }
    ReportCollectorEntry* entry = K_NEW ReportCollectorEntry();
    // Without memory the text is dropped and the list stays as it was, so no null pointer gets
    // into it.
    if (!entry)
        return;
    entry->m_iKind = kind;
    entry->m_sText = wanted;
    m_Entries.Append(entry);
}

void ReportCollector::Reset()
{
    // The objects have to go before the list is emptied, because the list holds the only pointers
    // to them.
    for (int i = 0; i < m_Entries.GetLength(); ++i)
        delete GetEntry(i);
    m_Entries.Reset();
}

void ReportCollector::BuildReport(VReport& report)
{
    // Sorting puts equal numbers side by side, which the single pass below relies on. It also
    // orders the report: among the known groups errors (0 to 11) come first, then warnings (12 to
    // 17), then the info group 18.
    m_Entries.Sort(CompareKinds);
    int count = m_Entries.GetLength();
    int first = 0;
    while (first < count)
    {
        const int kind = GetEntry(first)->m_iKind;
        // Guards every access to the table below, since any int, even a negative one, can have
        // been stored as a group number.
        const bool known = kind >= 0 && kind < int(sizeof(kGroupTexts) / sizeof(kGroupTexts[0]));
        VString detail;
        if (known)
            detail = kGroupTexts[kind].szHeading;
        // This group's heading stops after "replaced by ", so the texture name and the line end
        // are added here, before the first collected text.
        if (kind == QEL_REPORTGROUP_TEXTURE_NOT_FOUND)
        {
            detail += g_ServiceUpcalls.pfnGetMissingTextureReplacementName();
            detail += ": \r\n";
        }
        // With the sorted numbers 0, 0, 3 the first round starts at 0 and leaves next at 2; the
        // second starts at 2 and leaves it at 3, which ends the outer loop.
        int next = first;
        for (; next < count && GetEntry(next)->m_iKind == kind; ++next)
        {
            const ReportCollectorEntry* entry = GetEntry(next);
            // An empty text adds no blank line, but its group still gets a report entry, if need
            // be with the heading alone.
            if (entry->m_sText.IsEmpty())
                continue;
            detail += entry->m_sText.GetSafeStr();
            detail += "\r\n";
        }
        // A number without a row is still reported, for example as "Report group 25", with type
        // info, an empty description and no heading above its texts.
        VString title;
        if (known)
            title = kGroupTexts[kind].szTitle;
        else
            title.Format("Report group %d", kind);
        VReportEntry* reportEntry = K_NEW VReportEntry(known ? kGroupTexts[kind].eType : VREPORTTYPE_INFO);
        // If the allocation fails, only this group is missing from the report; the loop goes on
        // with the next one.
        if (reportEntry)
        {
            reportEntry->SetInfoStr(title);
            reportEntry->SetDescrStr(known ? kGroupTexts[kind].szDescription : "");
            reportEntry->SetDetailStr(detail);
            // The entry is not deleted here; from this call on it is left to the report.
            report.AddEntry(reportEntry);
        }
        // The entry at first matches its own number, so next has moved on by at least one and the
        // loop is sure to end.
        first = next;
    }
    // The texts are used up by the report: a second call with nothing added in between adds no
    // entries.
    Reset();
}
