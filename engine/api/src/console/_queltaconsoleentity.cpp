// Serves the frame's think pass: the console entity, its edit line, history, key repeat and drawing.
#include <console/_queltaconsoleentity.hpp>

#include <engine/qelapierror.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapikey.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirenderer.hpp>
#include <engine/qelapiscreenmask.hpp>
#include <engine/qelapishaders.hpp>
#include <engine/qelapiskeletalanimationset.hpp>
#include <engine/qelapitexturemanager.hpp>
#include <engine/qelapitimer.hpp>
#include <engine/qelapivideo.hpp>
#include <engine/queltaapp.hpp>

#include <kesto/vactionmanager.hpp>
#include <kesto/vfilestream.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

// Runs a command console as a single engine entity that is found by its key. Opening it, by
// message, switches its think function on; from then on a frame reads the keys, changes the edit
// line, runs it on Enter and draws the result. Action output arrives through a broadcast receiver
// and is split into lines that join the typed commands in one history, which drawing, recall and
// saving all read. PrintCommand has to run before ShowCursor, because it works out the scroll
// column and row count that place the cursor. Closing frees the drawing frames but keeps the
// history.
LinkedList_cl<Variable*>* QueltaConsoleEntity_cl::g_pAssignedVarList = nullptr;
LinkedList_cl<Variable*>* QueltaConsoleEntity_cl::g_pVarList = nullptr;

// The console reaches keyboard and clipboard only through this table, so other functions can be
// put in their place. The entries go by position and must keep the order of Platform_t.
QueltaConsoleEntity_cl::Platform_t QueltaConsoleEntity_cl::s_Platform = {
    &KGLIsKeyPressed, &KGLGetKeyTable, &KGLKeyOnce, &KGLSetClipboardText, &KGLGetClipboardText};

namespace
{
// Key codes of the base library's keyboard layer.
constexpr int KEY_BACKSPACE = 8;
constexpr int KEY_ENTER = 13;
constexpr int KEY_ESCAPE = 27;
constexpr int KEY_CONSOLE = 36;
constexpr int KEY_CONSOLE2 = 148;
constexpr int KEY_INSERT = 97;

constexpr const char* kFontTexture = "courier_12";
constexpr const char* kFontDefinition = "courier_12.def";
constexpr unsigned int kFontTextureFlags = 0x11020;
constexpr int kFrameSlack = 512;
constexpr int kDefaultTabStep = 8;
constexpr int kDefaultTabCount = 14;

// The copy includes the terminator and belongs to the caller, who frees it with delete[]; the
// history does so in AddHistoryEntry and ReleaseHistory.
char* DuplicateText(const char* text)
{
    const size_t length = std::strlen(text);
    char* copy = new char[length + 1];
    std::memcpy(copy, text, length + 1);
    return copy;
}

bool IsCloseKey(int code)
{
    return code == KEY_ESCAPE || code == KEY_CONSOLE || code == KEY_CONSOLE2;
}
} // namespace

QueltaConsoleEntity_cl::QueltaConsoleEntity_cl() : m_HistoryTexts(512, nullptr), m_HistoryCommandFlags(512, 0)
{
    ClearEditLine();
    m_pActionManager = Quelta::GetActionManager();
    m_Receiver.SetCallback(&QueltaConsoleEntity_cl::ConsoleReceiveActionOutput, this);
    if (m_pActionManager)
        m_pActionManager->GetBroadcaster().Add(&m_Receiver);
    // KEY_UP_TIME marks a key as released, so the first poll of a held key counts as a fresh
    // press.
    for (float& timer : m_KeyTimers)
        timer = KEY_UP_TIME;
    // With no background mask and no font yet, this mainly stores the height. RunFrame applies it
    // when it creates the mask, and LoadFont derives the row count from it.
    SetConsoleHeight(DEFAULT_HEIGHT, 0);
    // All bytes at 255 give a plain white, opaque image, so the colour set in UpdateColors decides
    // how each mask looks.
    std::memset(m_MaskImage, 255, sizeof(m_MaskImage));
    SetTabs(0, nullptr, ' ');
}

QueltaConsoleEntity_cl::~QueltaConsoleEntity_cl()
{
    // Removed again in case the entity goes without its de-initialisation.
    if (m_pActionManager)
        m_pActionManager->GetBroadcaster().Remove(&m_Receiver);
    // After DeInitFunction this finds nothing to do, since the count is already 0; the frame array
    // was set to null there as well.
    ReleaseHistory();
    delete[] m_pFrames;
    // The masks stay with the world objects; the console only gives up its hold on them.
    for (QelScreenMask_cl* mask : {m_pFontMask, m_pBackgroundMask, m_pCursorMask, m_pSelectionMask})
        if (mask)
            mask->Release();
}

LinkedList_cl<Variable*>* QueltaConsoleEntity_cl::GetVarList()
{
    return VarList_GetClassList(g_pVarList, &QueltaConsoleEntity_cl_BuildVarList);
}

// Only the base class adds variables; the console has none of its own to list.
void QueltaConsoleEntity_cl::QueltaConsoleEntity_cl_BuildVarList(LinkedList_cl<Variable*>* list)
{
    QelBaseEntity_cl::QelBaseEntity_cl_BuildVarList(list);
}

void QueltaConsoleEntity_cl::QueltaConsoleEntity_cl_DeInitVarList(LinkedList_cl<Variable*>* list)
{
    VarList_DeInit(list, g_pVarList);
}

VarManager_cl* CreateConsoleEntityInstance()
{
    return K_NEW QueltaConsoleEntity_cl;
}

// ---- Finding, opening and closing

QueltaConsoleEntity_cl* QueltaConsoleEntity_cl::FindConsole()
{
    // The cast relies on ENTITY_KEY being carried by a console entity only. InitFunction sets that
    // key.
    return static_cast<QueltaConsoleEntity_cl*>(Quelta::Game.SearchEntity(ENTITY_KEY));
}

namespace
{
// Counts the calls of CreateConsole, including those that merely reopen the entity or fail to
// create it.
int g_iCreateConsoleCount = 0;
} // namespace

int QueltaConsoleEntity_cl::GetCreateConsoleCount()
{
    return g_iCreateConsoleCount;
}

// Reuses an existing console, so a second call opens the same entity with its history intact. Only
// a failed creation returns 0.
int QueltaConsoleEntity_cl::CreateConsole()
{
    ++g_iCreateConsoleCount;
    QelBaseEntity_cl* console = FindConsole();
    if (!console)
        console = Quelta::Game.CreateEntity("QueltaConsoleEntity_cl", QelVector_cl(0.0f, 0.0f, 0.0f), nullptr,
                                            nullptr, nullptr);
    if (!console)
    {
        Quelta::Error.Warning("Could not create Console Entity");
        return 0;
    }
    console->MessageFunction(0, 1, 0);
    return 1;
}

int QueltaConsoleEntity_cl::CloseConsole()
{
    QueltaConsoleEntity_cl* console = FindConsole();
    if (!console)
        return 0;
    console->MessageFunction(0, 0, 0);
    return 1;
}

void QueltaConsoleEntity_cl::InitFunction()
{
    SetThinkFunctionStatus(0);
    SetEntityKey(ENTITY_KEY);
}

// The receiver goes first, so no further output is delivered while the history and the frames are
// being released.
void QueltaConsoleEntity_cl::DeInitFunction()
{
    if (m_pActionManager)
        m_pActionManager->GetBroadcaster().Remove(&m_Receiver);
    ReleaseHistory();
    ReleaseConsole();
}

// Only message 0 is handled: a non-zero param1 opens the console, zero closes it.
void QueltaConsoleEntity_cl::MessageFunction(int id, intptr_t param1, intptr_t param2)
{
    (void)param2;
    if (id != 0)
        return;
    if (param1)
        OpenConsole();
    else
        CloseConsoleNow();
}

void QueltaConsoleEntity_cl::ShowMasks(bool visible)
{
    for (QelScreenMask_cl* mask : {m_pBackgroundMask, m_pFontMask, m_pCursorMask})
        if (mask)
            mask->SetVisible(visible);
    // The selection mask is shown only while there is an anchor; a negative anchor means nothing
    // is selected.
    if (m_pSelectionMask)
        m_pSelectionMask->SetVisible(visible && m_iSelectionAnchor >= 0);
}

void QueltaConsoleEntity_cl::OpenConsole()
{
    m_bOpen = 1;
    SetThinkFunctionStatus(1);
    ShowMasks(true);
    // Keyboard status 0 holds while the console is open, and ReleaseConsole sets it back to 1.
    // Both must stay paired, or the setting would outlast the console.
    Quelta::Key.SetKeyboardStatus(0);
    for (int code = 1; code < 256; ++code)
        s_Platform.pfnKeyOnce(code, IsCloseKey(code) ? 1 : 0);
}

void QueltaConsoleEntity_cl::CloseConsoleNow()
{
    ReleaseConsole();
}

void QueltaConsoleEntity_cl::ReleaseConsole()
{
    m_bOpen = 0;
    SetThinkFunctionStatus(0);
    ShowMasks(false);
    Quelta::Key.SetKeyboardStatus(1);
    // The mask has to let go of the frame list before the array behind it is deleted below.
    if (m_pFontMask)
        m_pFontMask->SetFrames(nullptr, 0);
    m_FrameList.iMaskCount = 0;
    m_FrameList.pMasks = nullptr;
    delete[] m_pFrames;
    m_pFrames = nullptr;
    // A capacity of 0 makes AllocFrames build a new array at the next opening, matching the null
    // pointer.
    m_iFrameCapacity = 0;
}

void QueltaConsoleEntity_cl::ConsoleReceiveActionOutput(void* userData, int kind, const char* text)
{
    (void)userData;
    (void)kind;
    // The entity is looked up by key instead of through userData, so text that arrives when no
    // console can be found is dropped.
    if (QueltaConsoleEntity_cl* console = FindConsole())
        console->OutputTextLine(text);
}

// ---- History and output

void QueltaConsoleEntity_cl::SetConsoleHeight(int height, int anchoredAtTop)
{
    // A negative height stands for the full height of the screen.
    if (height < 0)
        height = Quelta::Video.GetYRes();
    m_iConsoleHeight = height;
    m_bAnchoredAtTop = anchoredAtTop;
    if (m_pBackgroundMask)
    {
        m_pBackgroundMask->SetTargetSize(float(Quelta::Video.GetXRes()), float(height));
        m_iTop = ComputeTop();
        m_pBackgroundMask->SetPos(0.0f, float(m_iTop));
    }
    // The division rounds down, so only whole rows count: a height of 300 with lines of 14 gives
    // 21. Before the font is loaded there is no line height to divide by, and LoadFont repeats
    // this step.
    if (m_iLineHeight > 0)
        m_iRowsThatFit = m_iConsoleHeight / m_iLineHeight;
}

int QueltaConsoleEntity_cl::ComputeTop() const
{
    // Anchored at the bottom, a console of height 400 on a screen of 1080 rows starts at 680.
    return m_bAnchoredAtTop ? 0 : Quelta::Video.GetYRes() - m_iConsoleHeight;
}

void QueltaConsoleEntity_cl::SetTabs(int count, const int* stops, char fill)
{
    // A 0 ends the list of stops, so the old ones are wiped before a shorter list goes in. Stops
    // must be given in ascending order, since NextTabStop takes the first one beyond the column.
    // The default is 14 stops: 8, 16 and so on up to 112.
    std::memset(m_TabStops, 0, sizeof(m_TabStops));
    if (count < 1 || !stops)
    {
        m_cTabFill = ' ';
        for (int i = 0; i < kDefaultTabCount; ++i)
            m_TabStops[i] = (i + 1) * kDefaultTabStep;
        return;
    }
    m_cTabFill = fill;
    count = std::min(count, MAX_TAB_STOPS);
    std::copy(stops, stops + count, m_TabStops);
}

// Finds the first stop strictly beyond the column: with the default stops, column 3 gives 8 and
// column 8 gives 16. Past the last stop the column itself comes back, so column 120 stays 120 and
// the tab adds nothing.
int QueltaConsoleEntity_cl::NextTabStop(int column) const
{
    int last = column;
    for (int i = 0; i < MAX_TAB_STOPS && m_TabStops[i] != 0; ++i)
    {
        if (m_TabStops[i] > column)
            return m_TabStops[i];
        last = m_TabStops[i];
    }
    return std::max(last, column);
}

// Empty text is stored as null, which is drawn as a blank row. Each new entry also moves the
// recall position and the view to the end, so output that arrives while the user has scrolled up
// brings the view back down.
void QueltaConsoleEntity_cl::AddHistoryEntry(const char* text, bool isCommand)
{
    const unsigned int slot = unsigned(m_iHistoryCount);
    delete[] m_HistoryTexts[slot];
    m_HistoryTexts[slot] = text && *text ? DuplicateText(text) : nullptr;
    m_HistoryCommandFlags[slot] = isCommand ? 1 : 0;
    ++m_iHistoryCount;
    m_iRecallPosition = m_iViewEnd = m_iHistoryCount;
}

void QueltaConsoleEntity_cl::ReleaseHistory()
{
    for (int i = 0; i < m_iHistoryCount; ++i)
    {
        delete[] m_HistoryTexts[unsigned(i)];
        m_HistoryTexts[unsigned(i)] = nullptr;
    }
    m_iHistoryCount = m_iRecallPosition = m_iViewEnd = 0;
}

// Null has two meanings here: an index out of range, or a blank entry. Callers treat both as
// nothing to draw or recall.
const char* QueltaConsoleEntity_cl::GetHistoryText(int index) const
{
    return index >= 0 && index < m_iHistoryCount ? m_HistoryTexts.Get(unsigned(index)) : nullptr;
}

bool QueltaConsoleEntity_cl::IsHistoryCommand(int index) const
{
    return index >= 0 && index < m_iHistoryCount && m_HistoryCommandFlags.Get(unsigned(index)) != 0;
}

void QueltaConsoleEntity_cl::OutputTextLine(const char* text)
{
    if (!text || !*text)
    {
        AddHistoryEntry(nullptr, false);
        return;
    }
    char line[MAX_LINE_LENGTH + 1];
    int length = 0;
    // The terminator is handled like a line break, so the last piece is stored too. Text that ends
    // in a line break therefore adds a blank entry: "a\n" gives "a" and then an empty row.
    for (const char* p = text;; ++p)
    {
        if (*p == '\n' || *p == '\0')
        {
            line[length] = '\0';
            AddHistoryEntry(line, false);
            length = 0;
            if (*p == '\0')
                return;
            continue;
        }
        if (*p == '\t')
        {
            // The stop is capped at MAX_LINE_LENGTH, so the fill cannot run past the buffer. With
            // the default stops, "ab", a tab and "c" become "ab", six fill characters and "c".
            const int stop = std::min(NextTabStop(length), MAX_LINE_LENGTH);
            while (length < stop)
                line[length++] = m_cTabFill;
            continue;
        }
        // Characters beyond the maximum are dropped until the next line break; they do not wrap
        // onto a new entry.
        if (length < MAX_LINE_LENGTH)
            line[length++] = *p;
    }
}

void QueltaConsoleEntity_cl::SaveHistory(const char* fileName)
{
    if (!fileName || !*fileName)
        return;
    IVFileOutStream* out = Quelta::File.Create(fileName, nullptr, 0);
    if (!out)
    {
        Quelta::Error.FatalError("Couldn't save history file '%s'", fileName);
        return;
    }
    for (int i = 0; i < m_iHistoryCount; ++i)
    {
        const char* text = m_HistoryTexts.Get(unsigned(i));
        // Blank entries are left out of the file. Commands are told from output by a leading ">".
        if (!text)
            continue;
        if (m_HistoryCommandFlags.Get(unsigned(i)))
            out->Write(">", 1);
        out->Write(text, std::strlen(text));
        out->Write("\r\n", 2);
    }
    out->Close();
}

// ---- Commands

void QueltaConsoleEntity_cl::OnExecuteCommand(const char* line)
{
    // The built-in words are compared with the whole line, ignoring case, so "Clear" matches but
    // "clear all" goes on to the action manager. A line that neither side accepts gets an error
    // line in the history.
    if (!line)
        return;
    if (strcasecmp(line, "textures") == 0)
    {
        static const int kStops[] = {25, 40, 46, 58, 66, 80, 90, 100, 112};
        // The tab stops are shared by all output, so the wide table layout is set just for this
        // text and the default is restored right after it.
        SetTabs(int(std::size(kStops)), kStops, '_');
        // The buffer starts zeroed and is one byte larger than the limit passed on, which leaves
        // room for a terminator.
        std::unique_ptr<char[]> buffer(new char[100001]());
        QelTextureManager_cl::GetCurrentUsedTextureTableString(buffer.get(), 100000);
        OutputTextLine(buffer.get());
        SetTabs(0, nullptr, ' ');
    }
    else if (strcasecmp(line, "exit") == 0 || strcasecmp(line, "quit") == 0)
    {
        if (IQelApp_cl* application = Quelta::GetApplication())
            application->Quit();
    }
    else if (strcasecmp(line, "clear") == 0)
        ReleaseHistory();
    else if (strcasecmp(line, "save") == 0)
        SaveHistory("console_output.txt");
    else if (strcasecmp(line, "dynlight") == 0)
    {
        short a = 0, b = 0, c = 0, d = 0;
        Quelta::Renderer.GetDynLightFileVersion(a, b, c, d);
        char text[96];
        std::snprintf(text, sizeof(text), "Dynlight Version V.%d.%d.%d.%d", a, b, c, d);
        OutputTextLine(text);
    }
    else if (strcasecmp(line, "shaders") == 0)
    {
        std::unique_ptr<char[]> buffer(new char[30000]());
        Quelta::Shaders.GetShaderConsoleInformation(buffer.get());
        OutputTextLine(buffer.get());
    }
    else if (strcasecmp(line, "kmo") == 0)
    {
        static const int kStops[] = {32, 40, 50, 60, 70, 80};
        SetTabs(int(std::size(kStops)), kStops, '_');
        std::unique_ptr<char[]> buffer(new char[100001]());
        QelSkeletalAnimationSet_cl::PrintSkeletalAnimSetTable(buffer.get(), 100000);
        OutputTextLine(buffer.get());
        SetTabs(0, nullptr, ' ');
    }
    else if (!m_pActionManager || !m_pActionManager->Execute(VString(line), 0, 0))
        OutputTextLine("*** Error : Could not execute command");
}

// ---- Keys and the frame

int QueltaConsoleEntity_cl::IsKeyPressed(int code)
{
    // Codes outside 0 to 255 have no slot in the timer array, so they report the plain key state
    // without repeat.
    if (code < 0 || code > 255)
        return s_Platform.pfnIsKeyPressed(code);
    float& timer = m_KeyTimers[code];
    if (!s_Platform.pfnIsKeyPressed(code))
    {
        timer = KEY_UP_TIME;
        return 0;
    }
    const float frameTime = m_fFrameTime;
    // A fresh press fires at once and moves the timer off KEY_UP_TIME. A second poll of the same
    // key in the same frame is no longer a fresh press, so each key should be polled at one place.
    if (timer == KEY_UP_TIME)
    {
        timer += frameTime;
        return 1;
    }
    timer += frameTime;
    if (timer >= KEY_REPEAT_PERIOD)
    {
        // The remainder is kept instead of a reset to 0, so uneven frame times do not make the
        // repeat rate drift.
        timer = std::fmod(timer, KEY_REPEAT_PERIOD);
        return 1;
    }
    return 0;
}

void QueltaConsoleEntity_cl::ThinkFunction()
{
    float frameTime = Quelta::Timer.GetTimeDifference();
    // Dividing by the time scale gives back real time, so key repeat and blinking do not slow down
    // with the game: 0.01 seconds at a scale of 0.25 count as 0.04.
    if (Quelta::Timer.GetSlowMotion() == QEL_CFG_ON && Quelta::Timer.GetSlowMotionTimeScale() > 0.0f)
        frameTime /= Quelta::Timer.GetSlowMotionTimeScale();
    RunFrame(frameTime);
}

QelScreenMask_cl* QueltaConsoleEntity_cl::CreatePlainMask(const char* failure)
{
    auto* mask = K_NEW QelScreenMask_cl(m_MaskImage, 2, 2, 32);
    if (!mask)
    {
        Quelta::Error.FatalError("%s", failure);
        return nullptr;
    }
    // The reference taken here belongs to the console, which gives it up in its destructor.
    mask->AddRef();
    return mask;
}

void QueltaConsoleEntity_cl::RunFrame(float frameTime)
{
    // A frame time of 0 would leave a pressed key's timer at KEY_UP_TIME, and the key would fire
    // again as a fresh press in the next frame.
    if (frameTime == 0.0f || !m_bOpen)
        return;
    // IsKeyPressed reads this member, so it has to be set before the first key is polled.
    m_fFrameTime = frameTime;
    if (!m_pBackgroundMask)
    {
        m_pBackgroundMask = CreatePlainMask("Could not create Console screenmask!");
        if (!m_pBackgroundMask)
            return;
        m_pBackgroundMask->SetVisible(true);
        m_pBackgroundMask->SetTargetSize(float(Quelta::Video.GetXRes()), float(m_iConsoleHeight));
        m_iTop = ComputeTop();
        m_pBackgroundMask->SetPos(0.0f, float(m_iTop));
        m_pBackgroundMask->SetOrder(-1000);
        UpdateColors();
    }
    // The phase runs from 0 to 1 twice a second, and ShowCursor shows the cursor during the first
    // half: 0.25 seconds on, 0.25 off. A phase of 0.9 plus a frame of 0.1 seconds wraps from 1.1
    // to 0.1.
    m_fBlinkPhase = float(std::fmod(double(m_fBlinkPhase) + 2.0 * double(frameTime), 1.0));
    for (int code : {KEY_ESCAPE, KEY_CONSOLE, KEY_CONSOLE2})
        if (IsKeyPressed(code))
        {
            MessageFunction(0, 0, 0);
            return;
        }
    // The modifiers are read as plain states, without the repeat timing, because they must count
    // as held in each frame.
    const bool shift = s_Platform.pfnIsKeyPressed(2) || s_Platform.pfnIsKeyPressed(3);
    const bool control = s_Platform.pfnIsKeyPressed(4) || s_Platform.pfnIsKeyPressed(5);
    if (IsKeyPressed(KEY_INSERT))
        m_bInsertMode = m_bInsertMode ? 0 : 1;

    // The editing keys: the first entry whose key fires is carried out.
    auto fires = [this](int a, int b) { return IsKeyPressed(a) || (b >= 0 && IsKeyPressed(b)); };
    if (fires(KEY_BACKSPACE, -1))
    {
        // Backspace steps the cursor back and deletes the character it then stands on. With a
        // selection the selected text goes instead, and at the start of the line no text changes.
        if (m_iCursor > 0 && m_iSelectionAnchor < 0)
        {
            --m_iCursor;
            DeleteCharacter(m_iCursor);
        }
        else
            DeleteSelection();
    }
    else if (fires(22, 96))
        DeleteCharacter(m_iCursor);
    else if (fires(24, 98))
        CursorEnd(shift);
    else if (fires(23, 104))
        CursorHome(shift);
    else if (fires(30, 101))
        CursorLeft(shift);
    else if (fires(31, 103))
        CursorRight(shift);
    else if (fires(28, 105))
        GetPrevHistory();
    else if (fires(29, 99))
        GetNextHistory();
    else if (fires(25, 106))
        --m_iViewEnd;
    else if (fires(26, 100))
        ++m_iViewEnd;

    // With Control held no characters are typed, so Control and C copies without also adding a "c"
    // to the line.
    if (control)
    {
        if (IsKeyPressed('X'))
            EditCut();
        else if (IsKeyPressed('C'))
            EditCopy();
        else if (IsKeyPressed('V'))
            EditPaste();
        else if (IsKeyPressed('Z'))
            EditUndo();
    }
    else
    {
        const KGLKey_t* keys = s_Platform.pfnGetKeyTable();
        for (int code = 1; code <= 254; ++code)
        {
            // Enter is tested first so that it is not polled here: that would use up the fresh
            // press, and the check below would miss it.
            if (code == KEY_ENTER || !IsKeyPressed(code) || !keys)
                continue;
            // A zero in the key table means that the key types no character.
            const char c = shift ? keys[code].cShifted : keys[code].cNormal;
            if (c)
                InsertCharacter(c);
        }
    }

    if (IsKeyPressed(KEY_ENTER) && m_iLength > 0)
    {
        TrimEditLine();
        // The line is copied: the command may type into the console.
        char line[EDIT_LINE_SIZE];
        std::memcpy(line, m_szEditLine, sizeof(line));
        // The command joins the history before it runs, so its output appears below it. For the
        // same reason Save writes its own line as well, and Clear removes it along with the rest.
        AddHistoryEntry(line, true);
        OnExecuteCommand(line);
        ClearEditLine();
        // The command may have closed the console. Drawing on would allocate frames again and show
        // the font mask of a closed console.
        if (!m_bOpen)
            return;
    }
    PrintCommand();
    ShowCursor(m_bInsertMode);
}

// ---- The edit line

void QueltaConsoleEntity_cl::SaveUndo()
{
    // There is one level of undo: each save replaces the previous text, so this must be called
    // before the line is changed.
    m_sUndo = m_szEditLine;
}

void QueltaConsoleEntity_cl::ClearEditLine()
{
    SaveUndo();
    std::memset(m_szEditLine, 0, sizeof(m_szEditLine));
    m_iCursor = m_iLength = 0;
    m_iSelectionAnchor = -1;
}

void QueltaConsoleEntity_cl::DeleteSelection()
{
    SaveUndo();
    if (m_iSelectionAnchor < 0)
        return;
    const int start = std::clamp(std::min(m_iCursor, m_iSelectionAnchor), 0, m_iLength);
    const int end = std::clamp(std::max(m_iCursor, m_iSelectionAnchor), 0, m_iLength);
    // With "abcdef", cursor 4 and anchor 1, the two characters after the selection move to
    // position 1 and leave "aef".
    std::memmove(m_szEditLine + start, m_szEditLine + end, size_t(m_iLength - end));
    m_iLength -= end - start;
    // Bytes beyond the length must stay zero, because InsertCharacter writes no terminator and
    // finds the new length with strlen.
    std::memset(m_szEditLine + m_iLength, 0, size_t(EDIT_LINE_SIZE - m_iLength));
    m_iCursor = start;
    m_iSelectionAnchor = -1;
}

void QueltaConsoleEntity_cl::InsertCharacter(char c)
{
    // The last byte of the buffer is kept for the terminator, so a line of EDIT_LINE_SIZE - 1
    // characters takes no more.
    if (m_iCursor >= EDIT_LINE_SIZE - 1 || m_iLength >= EDIT_LINE_SIZE - 1)
        return;
    // This also saves the undo text, even when nothing is selected.
    DeleteSelection();
    // Insert mode opens a gap at the cursor; otherwise the character there is overwritten, and at
    // the end of the line the text simply grows.
    if (m_bInsertMode)
        std::memmove(m_szEditLine + m_iCursor + 1, m_szEditLine + m_iCursor, size_t(m_iLength - m_iCursor));
    m_szEditLine[m_iCursor] = c;
    ++m_iCursor;
    m_iLength = int(std::strlen(m_szEditLine));
}

void QueltaConsoleEntity_cl::DeleteCharacter(int position)
{
    SaveUndo();
    if (m_iSelectionAnchor >= 0)
    {
        DeleteSelection();
        return;
    }
    if (position < 0 || position >= m_iLength)
        return;
    // The count takes the terminator along: deleting position 1 of "abc" moves two bytes, the "c"
    // and the zero, and leaves "ac".
    std::memmove(m_szEditLine + position, m_szEditLine + position + 1, size_t(m_iLength - position));
    --m_iLength;
    m_szEditLine[m_iLength] = '\0';
}

void QueltaConsoleEntity_cl::TrimEditLine()
{
    m_iSelectionAnchor = -1;
    // Trailing spaces go first, so a line of nothing but spaces is already empty when the leading
    // ones are counted. "  ab " becomes "  ab" and then "ab".
    while (m_iLength > 0 && m_szEditLine[m_iLength - 1] == ' ')
        m_szEditLine[--m_iLength] = '\0';
    int lead = 0;
    while (lead < m_iLength && m_szEditLine[lead] == ' ')
        ++lead;
    if (lead > 0)
    {
        std::memmove(m_szEditLine, m_szEditLine + lead, size_t(m_iLength - lead));
        m_iLength -= lead;
        std::memset(m_szEditLine + m_iLength, 0, size_t(EDIT_LINE_SIZE - m_iLength));
    }
    m_iCursor = std::min(m_iCursor, m_iLength);
}

namespace
{
// Must run before the cursor moves, since a new selection is anchored at the old position: Shift
// and a step left from 5 give anchor 5 and cursor 4. A move without Shift drops the selection.
void ApplySelectionRule(bool shift, int cursor, int& anchor)
{
    if (!shift)
        anchor = -1;
    else if (anchor < 0)
        anchor = cursor;
}
} // namespace

void QueltaConsoleEntity_cl::CursorLeft(bool shift)
{
    ApplySelectionRule(shift, m_iCursor, m_iSelectionAnchor);
    // Restarting the blink keeps the cursor visible while it moves.
    m_fBlinkPhase = 0.0f;
    m_iCursor = std::max(m_iCursor - 1, 0);
}

void QueltaConsoleEntity_cl::CursorRight(bool shift)
{
    ApplySelectionRule(shift, m_iCursor, m_iSelectionAnchor);
    m_fBlinkPhase = 0.0f;
    m_iCursor = std::min(m_iCursor + 1, m_iLength);
}

void QueltaConsoleEntity_cl::CursorHome(bool shift)
{
    ApplySelectionRule(shift, m_iCursor, m_iSelectionAnchor);
    m_iCursor = 0;
}

void QueltaConsoleEntity_cl::CursorEnd(bool shift)
{
    ApplySelectionRule(shift, m_iCursor, m_iSelectionAnchor);
    m_iCursor = m_iLength;
}

void QueltaConsoleEntity_cl::RecallHistory(int step)
{
    int position = m_iRecallPosition;
    // Output and blank entries are stepped over. If entries 0 and 2 are commands and entry 1 is
    // output, going back from position 3 recalls 2 and then 0. When no command is left in that
    // direction, the edit line stays as it is.
    while (step < 0 ? position > 0 : position < m_iHistoryCount - 1)
    {
        position += step;
        const char* text = GetHistoryText(position);
        if (text && IsHistoryCommand(position))
        {
            m_iRecallPosition = position;
            // Saves the present text for undo and zeroes the buffer, so the copy below, one byte
            // short of the full size, is terminated.
            ClearEditLine();
            std::strncpy(m_szEditLine, text, EDIT_LINE_SIZE - 1);
            m_iLength = m_iCursor = int(std::strlen(m_szEditLine));
            return;
        }
    }
    m_iRecallPosition = position;
}

void QueltaConsoleEntity_cl::GetPrevHistory()
{
    RecallHistory(-1);
}

void QueltaConsoleEntity_cl::GetNextHistory()
{
    RecallHistory(1);
}

void QueltaConsoleEntity_cl::EditCopy()
{
    // Without a selection the clipboard keeps its contents.
    if (m_iSelectionAnchor < 0 || m_iSelectionAnchor == m_iCursor)
        return;
    const int start = std::clamp(std::min(m_iCursor, m_iSelectionAnchor), 0, m_iLength);
    const int end = std::clamp(std::max(m_iCursor, m_iSelectionAnchor), 0, m_iLength);
    char text[EDIT_LINE_SIZE];
    std::memcpy(text, m_szEditLine + start, size_t(end - start));
    text[end - start] = '\0';
    m_sClipboard = text;
    s_Platform.pfnSetClipboardText(text);
}

void QueltaConsoleEntity_cl::EditCut()
{
    EditCopy();
    DeleteSelection();
}

void QueltaConsoleEntity_cl::EditPaste()
{
    m_sClipboard.Reset();
    char text[EDIT_LINE_SIZE + 1];
    if (s_Platform.pfnGetClipboardText(text, int(sizeof(text))) > 0)
    {
        // Only the first line of the clipboard is used, since the edit line holds a single line.
        text[strcspn(text, "\r\n")] = '\0';
        m_sClipboard = text;
    }
    DeleteSelection();
    const int length = m_sClipboard.GetLength();
    // Text that does not fit is refused as a whole, not shortened. The selection has been removed
    // by then, but undo brings it back.
    if (length == 0 || m_iLength + length >= EDIT_LINE_SIZE)
        return;
    std::memmove(m_szEditLine + m_iCursor + length, m_szEditLine + m_iCursor, size_t(m_iLength - m_iCursor));
    std::memcpy(m_szEditLine + m_iCursor, m_sClipboard.AsChar(), size_t(length));
    m_iLength += length;
    m_iCursor += length;
}

void QueltaConsoleEntity_cl::EditUndo()
{
    char previous[EDIT_LINE_SIZE] = {};
    std::strncpy(previous, m_sUndo.GetSafeStr(), EDIT_LINE_SIZE - 1);
    // Undo swaps the two texts, so a second undo restores what the first one took away. The old
    // text therefore has to be copied out before m_sUndo is overwritten.
    m_sUndo = m_szEditLine;
    std::memcpy(m_szEditLine, previous, sizeof(m_szEditLine));
    m_iLength = int(std::strlen(m_szEditLine));
    m_iCursor = std::min(m_iCursor, m_iLength);
    m_iSelectionAnchor = -1;
}

// ---- Drawing

void QueltaConsoleEntity_cl::UpdateColors()
{
    const struct
    {
        QelScreenMask_cl* mask;
        VColorRef color;
    } masks[] = {{m_pBackgroundMask, m_BackgroundColor},
                 {m_pFontMask, m_CommandColor},
                 {m_pCursorMask, m_CursorColor},
                 {m_pSelectionMask, m_SelectionColor}};
    // Masks that do not exist yet are skipped, which is why this is called again after each one is
    // created. It also resets the cursor's transparency, which ShowCursor sets anew when it draws.
    for (const auto& entry : masks)
        if (entry.mask)
        {
            entry.mask->SetTransparency(QEL_TRANSP_ALPHA, 1.0f);
            entry.mask->SetColor(entry.color);
        }
}

void QueltaConsoleEntity_cl::LoadFont()
{
    VTextureObject* texture = Quelta::TextureManager.Load2DTexture(kFontTexture, kFontTextureFlags);
    m_pFontMask = K_NEW QelScreenMask_cl();
    m_pFontMask->AddRef();
    m_pFontMask->SetTextureObject(texture);
    m_pFontMask->SetVisible(false);
    m_pFontMask->SetOrder(-2000);
    m_pFontMask->SetUseOpenGLTexelShift(1);
    UpdateColors();

    IVFileInStream* in = Quelta::File.Open(kFontDefinition, nullptr);
    if (!in)
    {
        Quelta::Error.FatalError("Couldn't open font definition '%s'", kFontDefinition);
        return;
    }
    m_iCellWidth = m_iLineHeight = 0;
    uint8_t record[10];
    // Each record is five 16-bit values, low byte first: character code, left, top, right and
    // bottom. A short read ends the loop.
    while (in->Read(record, sizeof(record)) == sizeof(record))
    {
        int16_t values[5];
        for (int i = 0; i < 5; ++i)
            values[i] = int16_t(uint16_t(record[2 * i]) | uint16_t(record[2 * i + 1] << 8));
        if (values[0] < 0 || values[0] > 255)
            continue;
        // A left edge of 10 and a right edge of 18 give a width of 8. The largest width and height
        // become the cell, so the text is laid out on a fixed grid.
        const int width = values[3] - values[1], height = values[4] - values[2];
        m_iCellWidth = std::max(m_iCellWidth, width);
        m_iLineHeight = std::max(m_iLineHeight, height);
        m_Glyphs[values[0]] = {values[1], values[2], int16_t(width), int16_t(height)};
    }
    in->Close();
    if (m_iLineHeight > 0)
        m_iRowsThatFit = m_iConsoleHeight / m_iLineHeight;
}

void QueltaConsoleEntity_cl::AllocFrames(int count)
{
    if (count <= m_iFrameCapacity)
        return;
    // The slack keeps this from running for each character: the first one allocates 513 frames,
    // and the next growth comes at frame 514, to 1026.
    auto* frames = new QelMaskFrame_t[size_t(count) + kFrameSlack];
    if (m_pFrames)
        std::copy(m_pFrames, m_pFrames + m_iFrameCapacity, frames);
    delete[] m_pFrames;
    m_pFrames = frames;
    m_iFrameCapacity = count + kFrameSlack;
}

void QueltaConsoleEntity_cl::AddPrintChar(char c, int x, int y, VColorRef color)
{
    AllocFrames(m_FrameList.iMaskCount + 1);
    // The cast keeps characters above 127 from turning into a negative index where char is signed.
    const Glyph_t& glyph = m_Glyphs[uint8_t(c)];
    QelMaskFrame_t& frame = m_pFrames[m_FrameList.iMaskCount];
    frame.fTexX = float(glyph.x);
    frame.fTexY = float(glyph.y);
    frame.fTexWidth = float(glyph.width);
    frame.fTexHeight = float(glyph.height);
    frame.fPosX = float(x);
    frame.fPosY = float(y);
    frame.fWidth = float(glyph.width);
    frame.fHeight = float(glyph.height);
    frame.iColor = color;
    // With a colour per frame, one font mask can draw commands, output and the edit line together.
    frame.bOwnColor = 1;
    ++m_FrameList.iMaskCount;
}

void QueltaConsoleEntity_cl::PrintCommand()
{
    if (!m_pFontMask)
        LoadFont();
    m_FrameList.iMaskCount = 0;
    const int screenWidth = Quelta::Video.GetXRes();
    m_iFirstVisibleColumn = 0;
    if (m_iCellWidth > 0)
        while ((m_iCursor - m_iFirstVisibleColumn + 1) * m_iCellWidth + 4 >= screenWidth)
            m_iFirstVisibleColumn += 8;
    // One row is held back for the edit line, so 21 rows that fit show at most 20 entries.
    m_iRowsShown = m_iHistoryCount < m_iRowsThatFit - 1 ? m_iHistoryCount : std::max(m_iRowsThatFit - 1, 0);
    // The scroll keys change m_iViewEnd without limits, and it is brought into range here. With 50
    // entries and 20 rows, a view end of 15 would start at -5, so it becomes 20 and the first
    // entry is 0.
    m_iViewEnd = std::min(m_iViewEnd, m_iHistoryCount);
    int first = m_iViewEnd - m_iRowsShown;
    if (first < 0)
    {
        m_iViewEnd = m_iRowsShown;
        first = 0;
    }
    int y = m_iTop;
    const int x0 = -m_iFirstVisibleColumn * m_iCellWidth;
    for (int row = 0; row < m_iRowsShown; ++row, y += m_iLineHeight)
    {
        const int entry = first + row;
        const char* text = GetHistoryText(entry);
        if (!text)
            continue;
        const VColorRef color = IsHistoryCommand(entry) ? m_CommandColor : m_OutputColor;
        int x = x0;
        for (const char* p = text; *p; ++p)
        {
            // Output had its tabs filled in by OutputTextLine, so a tab met here comes from a
            // command line.
            if (*p == '\t')
            {
                const int column = m_iCellWidth > 0 ? (x - x0) / m_iCellWidth : 0;
                int stop = column;
                for (int i = 0; i < MAX_TAB_STOPS && m_TabStops[i] != 0; ++i)
                {
                    stop = m_TabStops[i];
                    if (stop >= column)
                        break;
                }
                x = x0 + stop * m_iCellWidth;
                continue;
            }
            AddPrintChar(*p, x, y, color);
            x += m_iCellWidth;
        }
    }
    // After the loop y stands on the row below the history, blank entries included. ShowCursor
    // computes the same row from m_iRowsShown, so the two must change together.
    for (int i = 0; i < m_iLength; ++i)
        AddPrintChar(m_szEditLine[i], x0 + i * m_iCellWidth, y, VColorRef(255, 255, 255, 255));
    m_pFontMask->SetVisible(m_FrameList.iMaskCount > 0);
    // The pointer is set only now, since AllocFrames may have moved the array while characters
    // were being added.
    m_FrameList.pMasks = m_pFrames;
    m_pFontMask->SetFrames(&m_FrameList, 1);
}

void QueltaConsoleEntity_cl::ShowCursor(int insertMode)
{
    if (!m_pFontMask)
        LoadFont();
    if (!m_pSelectionMask)
    {
        m_pSelectionMask = CreatePlainMask("Could not create Console cursor screenmask!");
        if (!m_pSelectionMask)
            return;
        m_pSelectionMask->SetVisible(false);
        // The orders step down from the background at -1000 through font and selection to the
        // cursor at -4000; a new mask needs its place in that sequence.
        m_pSelectionMask->SetOrder(-3000);
        UpdateColors();
    }
    if (!m_pCursorMask)
    {
        m_pCursorMask = CreatePlainMask("Could not create Console cursor screenmask!");
        if (!m_pCursorMask)
            return;
        m_pCursorMask->SetVisible(true);
        m_pCursorMask->SetOrder(-4000);
        UpdateColors();
    }
    m_pCursorMask->SetVisible(m_fBlinkPhase < 0.5f);
    // The cursor's shape shows the mode: a bar 3 pixels wide when inserting, a translucent block
    // one cell wide when overwriting.
    if (insertMode)
    {
        m_pCursorMask->SetTransparency(QEL_TRANSP_ALPHA, 1.0f);
        m_pCursorMask->SetTargetSize(3.0f, float(m_iLineHeight));
    }
    else
    {
        m_pCursorMask->SetTransparency(QEL_TRANSP_ALPHA, 0.6f);
        m_pCursorMask->SetTargetSize(float(m_iCellWidth), float(m_iLineHeight));
    }
    const float y = float(m_iRowsShown * m_iLineHeight + m_iTop);
    m_pCursorMask->SetPos(float((m_iCursor - m_iFirstVisibleColumn) * m_iCellWidth), y);
    if (m_iSelectionAnchor >= 0)
    {
        // The selection starts at the smaller of cursor and anchor, so it may run either way.
        // Cursor 7 and anchor 3 with cells of 8 and no scrolling give a start of 24 and a width of
        // 32.
        m_pSelectionMask->SetPos(
            float((std::min(m_iCursor, m_iSelectionAnchor) - m_iFirstVisibleColumn) * m_iCellWidth), y);
        m_pSelectionMask->SetTargetSize(float(std::abs(m_iCursor - m_iSelectionAnchor) * m_iCellWidth),
                                        float(m_iLineHeight));
        m_pSelectionMask->SetVisible(true);
    }
    else
        m_pSelectionMask->SetVisible(false);
}
