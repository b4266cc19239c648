// Serves the library's load and the frame's profiling step: the profiling service's timers, its
// registry of groups and elements and the value queries. The pages, charts and icons are in
// frame/qelapiprofilingdisplay.cpp.
#include <engine/qelapiprofiling.hpp>

#include <services/qelcoreframestate.hpp>
#include <services/qelcoreprofiling.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vassert.hpp>

#include <cstring>
#include <strings.h>

namespace
{
// Keeps a registry of named timing elements, sorted into groups, and answers queries about the
// cycle sums and call counts gathered under their IDs. The constructor copies the constant tables
// into m_GroupNames and m_Elements; an element joins the group added last, so a group has to be
// added before its elements. Slot, ID and position within a group are three different numbers: the
// slot indexes m_Elements, the ID indexes the global counters, and FindElementSlot turns a
// position into a slot. Removal leaves null slots, which the lookups skip. The value queries find
// the record first and then read the counter for its ID.
struct ElementEntry_t
{
    int iID;
    const char* szName;
    // Ends up in the record's m_bChartFlag, which keeps only the low eight bits.
    int iChart;
};

// Only points at a name and a table; the strings and numbers are copied when the group is
// registered.
struct GroupEntry_t
{
    const char* szName;
    const ElementEntry_t* pElements;
    int iCount;
};

// Takes the element count from the array type, so iCount follows the table when rows are added or
// removed.
template <int N>
constexpr GroupEntry_t Group(const char* name, const ElementEntry_t (&elements)[N])
{
    return {name, elements, N};
}

// Row order fixes the slots: these eleven rows are registered first and take slots 0 to 10. The
// leading blanks belong to the names and are stored with them.
constexpr ElementEntry_t kMain[] = {
    {256, "total loop duration", 1},
    {257, "  overall rendering time", 1},
    {261, "  render loop (custom + preparation)", 0},
    {265, "  render loop (custom or default only)", 0},
    {263, "  miscellaneous stuff", 0},
    {150, "  game loop", 1},
    {4, "  physics system", 1},
    {264, "frame buffer swapping", 0},
    {352, "finishing (waiting for the graphics card)", 0},
    {550, "render to texture operations", 0},
    {647, "render context switches", 0},
};
constexpr ElementEntry_t kBasicScene[] = {
    {267, "visibility determination", 1},     {269, "updating visible scene elements", 0},
    {268, "visible lightsource handling", 0}, {283, "initialising new frame", 0},
    {346, "event area handling", 0},
};
constexpr ElementEntry_t kRenderingMisc[] = {
    {258, "  screen masks (handling + rendering)", 0},
    {262, "  debug lines", 0},
    {293, "  particles", 0},
    {287, "  sky", 0},
    {259, "  portals", 0},
    {260, "  debug + profiling info output", 0},
    {294, "  coronas + flares + volumetric glares", 0},
    {266, "  clear screen", 0},
};
constexpr ElementEntry_t kWorldPrimitives[] = {
    {272, "  world primitive base rendering", 0},
    {270, "  shaders on world surfaces", 0},
    {271, "  shaders on individual primitives", 0},
    {276, "  specific shaders on world primitives", 0},
    {273, "  wall marks", 0},
    {275, "  modifiable lights", 0},
    {301, "  preparing polygon geometry", 1},
};
// The two rows with ID 281 read the same counter and so report the same value; a lookup by ID
// finds the first of them.
constexpr ElementEntry_t kEntities[] = {
    {277, "entity base rendering (total)", 0},
    {278, "entities with shaders (total)", 0},
    {279, "entities with surface shader lists (total)", 0},
    {280, "light influence computation (total)", 0},
    {281, "  updating light influence table", 0},
    {281, "  creating light influence table", 0},
    {290, "  light grid lookup and tracking", 0},
    {380, "matrix creation", 0},
    {381, "LOD handling", 0},
    {382, "irrelevant poly elimination", 0},
    {383, "add to cache", 0},
    {384, "vertex animations", 0},
    {389, "lighting computation", 0},
    {393, "chunk rendering", 0},
    {394, "skinning", 0},
    {395, "gl matrix setup", 0},
    {396, "gl state setup", 0},
    {397, "object sorting", 0},
    {510, "LOD/Element Cache", 0},
    {512, "OpenGL Light Setup", 0},
    {519, "fast memory transfer", 0},
    {342, "bone matrix xform", 0},
};
constexpr ElementEntry_t kMeshBuffers[] = {
    {640, "vertex buffer overall", 0},   {648, "vertex buffer sorting", 0},
    {641, "vertex buffer rendering", 0}, {649, "  default texture setup", 0},
    {650, "  shader texture setup", 0},  {651, "  matrix setup", 0},
    {652, "  draw primitives", 0},
};
constexpr ElementEntry_t kAdvancedLights[] = {
    {426, "render full-screen quad", 0},
    {427, "get visible geometry from light", 0},
    {428, "get visible geometry from light range", 0},
    {429, "get visible geometry from static light", 0},
    {430, "get light shaders", 0},
    {431, "get most relevant dynamic lights", 0},
    {432, "optimize occluder list", 0},
    {653, "Track entity lightgrid info", 0},
    {654, "  Interpolated lightgrid lookup", 0},
    {655, "  Track shader lightgrid info", 0},
};
constexpr ElementEntry_t kPatches[] = {
    {500, "curved surfaces overall", 1},
    {501, "rendering calls (base+shaders)", 0},
    {330, "normal extraction", 0},
    {324, "base rendering/lighting/mapping", 0},
    {329, "tesselation", 0},
    {328, "mapping", 0},
    {545, "shader overlays", 1},
    {520, "fast memory transfer", 0},
};
constexpr ElementEntry_t kHeightfields[] = {
    {492, "heightfield rendering overall", 1},
    {471, "first tesselation level", 0},
    {472, "finalizing tesselation", 0},
    {546, "shader overlays", 0},
    {473, "    rendering only", 0},
    {481, "    bounding volume computation", 0},
    {482, "    create base tesselation", 0},
    {490, "    update changed heightfields", 0},
    {483, "    normal computation", 0},
    {484, "    texture map coords", 0},
    {491, "heightfield collision mesh computation", 0},
    {521, "fast memory transfer", 0},
};
// IDs 545 and 546 also stand in kPatches and kHeightfields, and each pair shares one counter.
constexpr ElementEntry_t kShaders[] = {
    {541, "texture setup", 0},
    {542, "state setup", 0},
    {543, "init/deinit", 0},
    {544, "cube map creation", 0},
    {545, "overlays on patches", 0},
    {546, "overlays on heightfields", 0},
    {547, "overlays on polygons/trilists", 0},
    {548, "overlays on entities", 0},
};
constexpr ElementEntry_t kCollisionMeshes[] = {
    {344, "entities: vertices", 0},
    {345, "entities: polygons", 0},
    {630, "  trilist/strip collision meshes", 1},
};
constexpr ElementEntry_t kVisibility[] = {
    {347, "visibility overall", 0},
    {348, "assigment to vis areas", 0},
    {349, "main visibility function", 0},
    {350, "  primitive visibility", 0},
    {351, "  portalization", 0},
    {635, "  hardware occlusion test: volumes", 0},
    {636, "  hardware occlusion test: querying", 0},
    {637, "  hardware occlusion test: visibility objects", 0},
    {642, "  filter world polygons", 0},
};
constexpr ElementEntry_t kStencilShadows[] = {
    {425, "stencil shadow volumes overall", 0},
    {614, "stencil shadow basic state setup", 0},
    {600, "prepare polygons", 0},
    {601, "compute polygons", 0},
    {602, "render polygons", 0},
    {603, "prepare objects", 0},
    {604, "compute objects", 0},
    {605, "render objects", 0},
    {606, "prepare patches", 0},
    {607, "compute patches", 0},
    {608, "render patches", 0},
    {609, "prepare heightfields", 0},
    {610, "compute heightfields", 0},
    {611, "render heightfields", 0},
};
constexpr ElementEntry_t kMisc[] = {
    {346, "  event area handling", 0},
    {644, "Handle resource manager (overall)", 0},
    {645, "  Check for resource changes (profiling)", 0},
    {646, "  Update resource viewer", 0},
};
constexpr ElementEntry_t kGLStates[] = {
    {311, "texture environment", 0},
    {312, "blend function", 0},
    {313, "toggling blend function", 0},
    {314, "shading model", 0},
    {315, "texturing enable/disable", 0},
    {316, "texturing wrapping", 0},
    {317, "texture filtering", 0},
    {318, "depth masking", 0},
    {319, "depth function", 0},
    {320, "bind texture", 0},
    {321, "client state", 0},
};
// IDs 150 and 4 are also in kMain. As that table is registered first, GetElementNumberByID returns
// its slots 5 and 6 for them, not the ones made here.
constexpr ElementEntry_t kGameLoop[] = {
    {150, "overall", 0},
    {5, "particle handling", 0},
    {10, "entity state updates", 0},
    {8, "entity prethink functions", 0},
    {7, "entity think functions", 0},
    {9, "entity eventmaker events", 0},
    {6, "entity animation handling", 0},
    {11, "entity modulesystem callbacks", 0},
    {4, "physics module", 0},
    {2, "tracelines", 0},
};
constexpr ElementEntry_t kCustomCode[] = {
    {163, "handlewater", 0}, {162, "camera", 0},     {164, "textureanims", 0}, {166, "profiling", 0},
    {167, "messages", 0},    {168, "key-events", 0}, {169, "frontend", 0},     {176, "handle lightsrc", 0},
};
constexpr ElementEntry_t kTemp[] = {
    {450, "temp1", 0}, {451, "temp2", 0}, {452, "temp3", 0}, {453, "temp4", 0},
    {454, "temp5", 0}, {455, "temp6", 0}, {456, "temp7", 0}, {457, "temp8", 0},
};

// Groups 2 to 15, the core's.
constexpr GroupEntry_t kCoreGroups[] = {
    Group("basic scene handling", kBasicScene),
    Group("rendering (miscellaneous)", kRenderingMisc),
    Group("world primitive rendering", kWorldPrimitives),
    Group("entity rendering", kEntities),
    Group("mesh buffer rendering", kMeshBuffers),
    Group("advanced light handling", kAdvancedLights),
    Group("bezier patch rendering", kPatches),
    Group("heightfield rendering", kHeightfields),
    Group("shaders", kShaders),
    Group("collision/shadow meshes", kCollisionMeshes),
    Group("visibility", kVisibility),
    Group("stencil shadows", kStencilShadows),
    Group("misc", kMisc),
    Group("gl state changes", kGLStates),
};
// Groups 16 to 18.
constexpr GroupEntry_t kLaterGroups[] = {
    Group("game loop", kGameLoop),
    Group("custom cpp code", kCustomCode),
    Group("temp", kTemp),
};

// The next ID for GetFreeElementID. It lives outside the class, so constructing a QelProfiling_cl
// restarts the numbering for any other instance too.
int g_iFreeElementCounter = PROFILING_FIRST_FREE_ELEMENT;

// Gives the registry its own copy, so the caller may reuse or free its string. The copy has to be
// released with KestoDealloc_dbg. A null name or a failed allocation gives null, and FindGroup
// passes over such a group.
char* CopyName(const char* name)
{
    if (!name)
        return nullptr;
    const size_t length = std::strlen(name);
    // One byte more than strlen reports, for the terminator that the memcpy brings along: "misc"
    // needs 5 bytes.
    char* copy = static_cast<char*>(KestoAlloc_dbg(length + 1, __FILE__, __LINE__));
    if (copy)
        std::memcpy(copy, name, length + 1);
    return copy;
}
} // namespace

// The order of registration decides the numbering: main is group index 0, the core groups take 1
// to 14 and the later groups 15 to 17. Moving a step here changes the group indices and slots that
// callers see.
QelProfiling_cl::QelProfiling_cl()
{
    // Set before anything is added, because the code below reads a null entry as an empty slot.
    m_Elements.SetDefaultValue(nullptr);
    m_GroupNames.SetDefaultValue(nullptr);
    g_iFreeElementCounter = PROFILING_FIRST_FREE_ELEMENT;
    AddGroup("main");
    for (const ElementEntry_t& element : kMain)
        AddElement(element.iID, element.szName, element.iChart);
    RegisterProfilingElements();
    for (const GroupEntry_t& group : kLaterGroups)
    {
        AddGroup(group.szName);
        for (int i = 0; i < group.iCount; ++i)
            AddElement(group.pElements[i].iID, group.pElements[i].szName, group.pElements[i].iChart);
    }
    ResetProfilingMaxValues();
    CalibrateCpuCycles();
}

// Releases what the registry owns: the records, the group names and the snapshot base name. The
// loops run over the arrays' full size and not over the counts, so they do not depend on how far
// RemoveGroup has lowered those.
QelProfiling_cl::~QelProfiling_cl()
{
    for (unsigned int i = 0; i < m_Elements.GetSize(); ++i)
    {
        KestoDealloc_dbg(m_Elements[i]);
        m_Elements[i] = nullptr;
    }
    for (unsigned int i = 0; i < m_GroupNames.GetSize(); ++i)
    {
        KestoDealloc_dbg(m_GroupNames[i]);
        m_GroupNames[i] = nullptr;
    }
    KestoDealloc_dbg(m_pszSnapshotBaseName);
    m_pszSnapshotBaseName = nullptr;
    m_Elements.Reset();
    m_GroupNames.Reset();
}

void QelProfiling_cl::RegisterProfilingElements()
{
    for (const GroupEntry_t& group : kCoreGroups)
    {
        // The group comes first, since AddElement files a record under the group with the highest
        // index.
        AddGroup(group.szName);
        for (int i = 0; i < group.iCount; ++i)
            AddElement(group.pElements[i].iID, group.pElements[i].szName, group.pElements[i].iChart);
    }
}

// ---- Timers

void QelProfiling_cl::StartElementProfiling(int element)
{
    StartProfilingTimer(element);
}

void QelProfiling_cl::StopElementProfiling(int element)
{
    StopProfilingTimer(element);
}

// Stores the host's wish and has the timer switch worked out again. IsProfilingEnabled asks the
// timers and not this flag, so it need not return the value passed here.
void QelProfiling_cl::SetProfilingEnabled(bool on)
{
    m_bHostProfiling = on;
    UpdateTimerSwitch();
}

bool QelProfiling_cl::IsProfilingEnabled() const
{
    return ProfilingTimersOn();
}

// ---- Registry

void QelProfiling_cl::AddGroup(const char* name)
{
    // The old count is the new index, so a group is always appended. Names are not compared; of
    // two equal ones, FindGroup returns the first.
    m_GroupNames[m_iNumGroups] = CopyName(name);
    ++m_iNumGroups;
}

// Appends a record to the last group and returns its slot, not its ID. The result is -1 when the
// ID is above 4095 or the allocation fails. Duplicate IDs are accepted, and an empty slot between
// live records is not filled again.
int QelProfiling_cl::AddElement(int elementID, const char* name, int chartFlag)
{
    VASSERT_TEXT(elementID <= 4095, "elementID<=4095");
    if (elementID > 4095)
        return -1;
    auto* record = static_cast<ProfilingElementRecord*>(
        KestoAlloc_dbg(sizeof(ProfilingElementRecord), __FILE__, __LINE__));
    if (!record)
        return -1;
    std::memset(record, 0, sizeof(*record));
    // The cleared record supplies the terminator: at most one byte less than the buffer is copied,
    // so a longer name is cut and still ends in a zero.
    if (name)
        std::strncpy(record->m_szName, name, sizeof(record->m_szName) - 1);
    record->m_iElementID = elementID;
    // With 18 groups registered the record gets index 17, whatever group the caller had in mind.
    record->m_iGroup = int(m_iNumGroups) - 1;
    // Only the low byte survives: 0x101 is stored as 1, but 0x100 as 0.
    record->m_bChartFlag = uint8_t(chartFlag & 0xFF);
    const unsigned int slot = m_iNumElementSlots;
    m_Elements[slot] = record;
    ++m_iNumElementSlots;
    return int(slot);
}

// Hands out rising IDs and returns -1 once they are used up. RemoveElement does not give an ID
// back, so a caller should keep the one it got.
int QelProfiling_cl::GetFreeElementID()
{
    if (g_iFreeElementCounter >= PROFILING_ELEMENT_COUNT)
        return -1;
    ++g_iFreeElementCounter;
    // The counter has already moved on, so the ID handed out is one below it. The highest ID
    // returned is PROFILING_ELEMENT_COUNT - 2; the call after that gets -1.
    return g_iFreeElementCounter < PROFILING_ELEMENT_COUNT ? g_iFreeElementCounter - 1 : -1;
}

// Removes the first record with this ID; a further record under the same ID stays. The slot
// becomes null and the slot count is unchanged, so the other elements keep their slots. An unknown
// ID is ignored.
void QelProfiling_cl::RemoveElement(int elementID)
{
    const int slot = GetElementNumberByID(elementID);
    if (slot < 0)
        return;
    // The chart refers to its element by slot, so it is hidden before the record there is freed.
    if (m_pChartMask && slot == m_iChartElementSlot)
        HideChart();
    KestoDealloc_dbg(m_Elements[unsigned(slot)]);
    m_Elements[unsigned(slot)] = nullptr;
}

// Deletes a group with its records and closes the gap in the group numbers. An index that a caller
// holds for a later group is one too high afterwards, while the slots of the remaining records do
// not move. An index out of range is ignored.
void QelProfiling_cl::RemoveGroup(int groupIndex)
{
    if (groupIndex < 0 || unsigned(groupIndex) >= m_iNumGroups)
        return;
    // When the current page's own group goes, the page before it becomes current, so 3 turns into
    // 2. Page 0 has none before it; the value becomes -1 and both page and chart are hidden.
    if (groupIndex == m_iCurrentPage)
    {
        --m_iCurrentPage;
        if (m_iCurrentPage < 0)
        {
            Hide();
            HideChart();
        }
    }
    else if (groupIndex < m_iCurrentPage)
        --m_iCurrentPage; // the shown page moves down with the groups after the removed one
    // Counts down with an unsigned index: the comparison comes before the decrement, so the last
    // pass handles slot 0 and the wrapped value is never used.
    for (unsigned int slot = m_iNumElementSlots; slot-- > 0;)
    {
        ProfilingElementRecord* record = m_Elements[slot];
        if (!record || record->m_iGroup != groupIndex)
            continue;
        if (m_pChartMask && int(slot) == m_iChartElementSlot)
            HideChart();
        KestoDealloc_dbg(record);
        m_Elements[slot] = nullptr;
    }
    // The later groups move down one place; their records follow.
    KestoDealloc_dbg(m_GroupNames[unsigned(groupIndex)]);
    // Only the pointers move. With five groups and index 2 removed, entry 3 goes to 2 and entry 4
    // to 3.
    for (unsigned int group = unsigned(groupIndex); group + 1 < m_iNumGroups; ++group)
        m_GroupNames[group] = m_GroupNames[group + 1];
    // The last entry still points to a name that has moved down, or to the name just freed if the
    // last group was removed. Clearing it keeps the destructor from freeing that memory again.
    m_GroupNames[m_iNumGroups - 1] = nullptr;
    // This has to follow the deletion loop. Renumbering first would put the next group's records
    // on groupIndex, and they would be deleted as well.
    for (unsigned int slot = 0; slot < m_iNumElementSlots; ++slot)
        if (ProfilingElementRecord* record = m_Elements[slot]; record && record->m_iGroup > groupIndex)
            --record->m_iGroup;
    // Drops empty slots at the end only, so that AddElement takes them again; holes between live
    // records stay. With ten slots, of which 7 to 9 are empty, the count becomes 7.
    unsigned int last = m_iNumElementSlots;
    while (last > 0 && !m_Elements.Get(last - 1))
        --last;
    m_iNumElementSlots = last;
    --m_iNumGroups;
}

const char* QelProfiling_cl::GetGroupName(unsigned int index) const
{
    return index < m_iNumGroups ? m_GroupNames.Get(index) : nullptr;
}

// Compares without regard to case. The name must not be null; the callers here deal with null
// before they call.
int QelProfiling_cl::FindGroup(const char* group) const
{
    for (unsigned int i = 0; i < m_iNumGroups; ++i)
    {
        const char* name = m_GroupNames.Get(i);
        if (name && strcasecmp(name, group) == 0)
            return int(i);
    }
    return -1;
}

// Without a group the result is the number of slots, empty ones included, which is the bound for
// index queries without a group. With a group only live records count, so the result can be used
// as the bound for positions in it.
int QelProfiling_cl::GetNumOfElements(const char* group) const
{
    if (!group)
        return int(m_iNumElementSlots);
    const int groupIndex = FindGroup(group);
    int count = 0;
    for (unsigned int slot = 0; slot < m_iNumElementSlots; ++slot)
    {
        const ProfilingElementRecord* record = m_Elements.Get(slot);
        if (record && record->m_iGroup == groupIndex)
            ++count;
    }
    return count;
}

// Searches from slot 0, so the earliest registered record wins when several share the ID.
int QelProfiling_cl::GetElementNumberByID(int elementID) const
{
    for (unsigned int slot = 0; slot < m_iNumElementSlots; ++slot)
    {
        const ProfilingElementRecord* record = m_Elements.Get(slot);
        if (record && record->m_iElementID == elementID)
            return int(slot);
    }
    return -1;
}

int QelProfiling_cl::GetElementGroupNumber(unsigned int slot) const
{
    if (slot >= m_iNumElementSlots)
        return -1;
    const ProfilingElementRecord* record = m_Elements.Get(slot);
    return record ? record->m_iGroup : -1;
}

// Turns a query's index into a slot. Without a group the index is the slot itself; with one it is
// the position among that group's live records. As registered by the constructor, index 1 in
// "basic scene handling" is slot 12, ID 269, because main fills slots 0 to 10.
int QelProfiling_cl::FindElementSlot(int index, const char* group) const
{
    if (index < 0)
        return -1;
    if (!group)
        return unsigned(index) < m_iNumElementSlots && m_Elements.Get(unsigned(index)) ? index : -1;
    const int groupIndex = FindGroup(group);
    int position = 0;
    for (unsigned int slot = 0; slot < m_iNumElementSlots; ++slot)
    {
        const ProfilingElementRecord* record = m_Elements.Get(slot);
        // Skipped records do not advance the position, so removing an element moves the later ones
        // of its group down by one.
        if (!record || record->m_iGroup != groupIndex)
            continue;
        if (position == index)
            return int(slot);
        ++position;
    }
    return -1;
}

// Shared by the ID, name and value queries. The pointer refers to the registry's own record and is
// valid only until that element or its group is removed.
const ProfilingElementRecord* QelProfiling_cl::FindElement(int index, const char* group) const
{
    const int slot = FindElementSlot(index, group);
    return slot < 0 ? nullptr : m_Elements.Get(unsigned(slot));
}

int QelProfiling_cl::GetElementID(int index, const char* group) const
{
    const ProfilingElementRecord* record = FindElement(index, group);
    return record ? record->m_iElementID : -1;
}

const char* QelProfiling_cl::GetElementName(int index, const char* group) const
{
    const ProfilingElementRecord* record = FindElement(index, group);
    return record ? record->m_szName : nullptr;
}

// Returns the cycle sum, limited to the int range. A 0 can mean that nothing was measured, but
// also that there is no such element.
int QelProfiling_cl::GetElementValue(int index, const char* group) const
{
    const ProfilingElementRecord* record = FindElement(index, group);
    // AddElement sets only an upper limit on the ID, so the ID is tested here before it serves as
    // an array index.
    if (!record || !IsProfilingElement(record->m_iElementID))
        return 0;
    return SaturateToInt(g_iProfilingCycleSums[record->m_iElementID]);
}

int QelProfiling_cl::GetElementCallCounter(int index, const char* group) const
{
    const ProfilingElementRecord* record = FindElement(index, group);
    if (!record || !IsProfilingElement(record->m_iElementID))
        return 0;
    return SaturateToInt(g_iProfilingCallCounts[record->m_iElementID]);
}

// Divides in double, so the fraction is kept: 1,500,000 cycles at 3,000,000 per millisecond give
// 0.5.
float QelProfiling_cl::GetElementValueInMs(int index, const char* group) const
{
    const ProfilingElementRecord* record = FindElement(index, group);
    if (!record || !IsProfilingElement(record->m_iElementID))
        return 0.0f;
    return float(double(g_iProfilingCycleSums[record->m_iElementID]) / double(g_iProfilingCyclesPerMs));
}

// The element's share of the kProfileFrame sum. Sums of 1,250 and 10,000 cycles give 12.5,
// returned as 12.
float QelProfiling_cl::GetElementValueInPercentage(int index, const char* group) const
{
    const ProfilingElementRecord* record = FindElement(index, group);
    if (!record || !IsProfilingElement(record->m_iElementID))
        return 0.0f;
    const uint64_t sum = g_iProfilingCycleSums[record->m_iElementID];
    const uint64_t frame = g_iProfilingCycleSums[kProfileFrame];
    // Also keeps an empty frame sum from becoming a divisor of zero.
    if (sum < 1 || frame < 1)
        return 0.0f;
    // Whole per cent, truncated toward zero.
    const double percent = double(sum) / (double(frame) / 100.0);
    // Converting a double beyond the int range is undefined in C++, so large ratios are capped
    // before the cast.
    return percent >= double(INT_MAX) ? float(INT_MAX) : float(int(percent));
}

int QelProfiling_cl::GetNumCyclesPerMS() const
{
    return g_iProfilingCyclesPerMs;
}

void QelProfiling_cl::ResetProfilingMaxValues()
{
    std::memset(g_fProfilingMaxValues, 0, sizeof(g_fProfilingMaxValues));
}

int QelProfiling_cl::GetOverallPolygonCount() const
{
    return g_FrameState.m_iFrameTriangleCount;
}

// The performance snapshot's request and writer are the frame area's (frame/qelapiperformancesnapshot.cpp).
