// QueltaConsoleEntity_cl: the in-game console, an entity found by its key "QueltaConsoleEntity".
// It shows the history of command and output lines over the bottom (or top) of the screen with an
// edit line, a blinking cursor and a selection, and runs what is typed: a few built-in commands
// itself, everything else through the engine's action manager, whose broadcast brings the commands'
// text back as output lines. It draws through four screen masks: a background, one font mask whose
// frame list carries every visible character (glyphs of the texture "courier_12" and its table
// "courier_12.def"), the cursor and the selection highlight.
//
// Life: created closed (think function off) -> MessageFunction (0, 1, 0) opens it: thinking, masks
// shown, the engine's keyboard service off -> each frame ThinkFunction reads the keys and rebuilds
// the frame list -> MessageFunction (0, 0, 0) or a close key closes it: masks hidden, keyboard back,
// frame records freed; masks, font, history and edit line stay for the next opening.
#pragma once

#include <engine/qelapibaseentity.hpp>
#include <engine/qelapimaskframes.hpp>

#include <kesto/dynarray.hpp>
#include <kesto/kgl.hpp>
#include <kesto/vbroadcaster.hpp>
#include <kesto/vcolorref.hpp>
#include <kesto/vstring.hpp>

#include <cstdint>

class QelScreenMask_cl;
class VActionManager;

class QueltaConsoleEntity_cl : public QelBaseEntity_cl
{
public:
    static constexpr const char* ENTITY_KEY = "QueltaConsoleEntity";
    static constexpr int EDIT_LINE_SIZE = 512; // 511 characters and the terminating zero
    static constexpr int MAX_LINE_LENGTH = 512;
    static constexpr int MAX_TAB_STOPS = 127;
    static constexpr int DEFAULT_HEIGHT = 240;
    static constexpr float KEY_UP_TIME = -0.4f;
    static constexpr float KEY_REPEAT_PERIOD = 0.04f;

    // The base library calls the console reads its keys and the clipboard through; tests install
    // fakes.
    struct Platform_t
    {
        int (*pfnIsKeyPressed)(int code);
        const KGLKey_t* (*pfnGetKeyTable)();
        int (*pfnKeyOnce)(int code, int on);
        int (*pfnSetClipboardText)(const char* text);
        int (*pfnGetClipboardText)(char* buffer, int size);
    };
    static Platform_t s_Platform;

    QueltaConsoleEntity_cl();
    ~QueltaConsoleEntity_cl() override;

    LinkedList_cl<Variable*>* GetAssignedVarList() override { return g_pAssignedVarList; }
    LinkedList_cl<Variable*>* SetAssignedVarList(LinkedList_cl<Variable*>* list) override
    {
        return g_pAssignedVarList = list;
    }
    LinkedList_cl<Variable*>* GetVarList() override;

    // Message 0 opens (param1 non-zero) or closes the console; other ids are ignored.
    void MessageFunction(int id, intptr_t param1, intptr_t param2) override;
    void InitFunction() override;
    void DeInitFunction() override;
    void ThinkFunction() override;
    // Runs one command line: a built-in, else the action manager.
    virtual void OnExecuteCommand(const char* line);

    // Finds or creates the console and opens it: 1, or 0 with a warning when it cannot be created.
    static int CreateConsole();
    // How many times CreateConsole was called (the input step's console keys are counted by it).
    static int GetCreateConsoleCount();
    // Closes the console: 1, or 0 when there is none.
    static int CloseConsole();
    // The console, or null.
    static QueltaConsoleEntity_cl* FindConsole();

    // Adds output text: one entry per line (LF ends a line), tabs expanded to the tab stops, each line
    // cut at 512 characters; null or empty text adds one empty entry.
    void OutputTextLine(const char* text);
    // A negative height is the full screen height.
    void SetConsoleHeight(int height, int anchoredAtTop);
    // A count below 1 or no stops installs 8, 16, ... 112 with ' '.
    void SetTabs(int count, const int* stops, char fill);
    void AddHistoryEntry(const char* text, bool isCommand);
    void ReleaseHistory();
    // Writes the history (commands marked with a leading '>'), CR LF after each line.
    void SaveHistory(const char* fileName);

    // One frame of input and drawing for a given frame time; ThinkFunction passes the timer's.
    void RunFrame(float frameTime);
    // Key repeat: fires at the press, again after 0.44 s, then every 0.04 s, at most once a call.
    int IsKeyPressed(int code);

    // ---- The edit line
    void SaveUndo();
    void ClearEditLine();
    void TrimEditLine();
    void DeleteSelection();
    void InsertCharacter(char c);
    void DeleteCharacter(int position);
    void CursorLeft(bool shift);
    void CursorRight(bool shift);
    void CursorHome(bool shift);
    void CursorEnd(bool shift);
    void GetPrevHistory();
    void GetNextHistory();
    void EditCopy();
    void EditCut();
    void EditPaste();
    void EditUndo();

    // ---- Drawing
    void LoadFont();
    void UpdateColors();
    void ShowCursor(int insertMode);
    void PrintCommand();
    void AddPrintChar(char c, int x, int y, VColorRef color);
    void AllocFrames(int count);
    void ReleaseConsole();

    // ---- State, for the frame and the tests
    bool IsOpen() const { return m_bOpen != 0; }
    const char* GetEditLine() const { return m_szEditLine; }
    int GetCursor() const { return m_iCursor; }
    int GetLength() const { return m_iLength; }
    int GetSelectionAnchor() const { return m_iSelectionAnchor; }
    void SetSelectionAnchor(int anchor) { m_iSelectionAnchor = anchor; }
    int GetInsertMode() const { return m_bInsertMode; }
    int GetHistoryCount() const { return m_iHistoryCount; }
    // The entry's text (null for an empty one) and whether it is a typed command.
    const char* GetHistoryText(int index) const;
    bool IsHistoryCommand(int index) const;
    int GetViewEnd() const { return m_iViewEnd; }
    int GetTop() const { return m_iTop; }
    int GetCellWidth() const { return m_iCellWidth; }
    int GetLineHeight() const { return m_iLineHeight; }
    int GetRowsShown() const { return m_iRowsShown; }
    int GetFirstVisibleColumn() const { return m_iFirstVisibleColumn; }
    float GetBlinkPhase() const { return m_fBlinkPhase; }
    const VString& GetClipboardText() const { return m_sClipboard; }
    const QelMaskFrameList_t& GetFrameList() const { return m_FrameList; }
    QelScreenMask_cl* GetFontMask() const { return m_pFontMask; }
    QelScreenMask_cl* GetBackgroundMask() const { return m_pBackgroundMask; }
    QelScreenMask_cl* GetCursorMask() const { return m_pCursorMask; }
    QelScreenMask_cl* GetSelectionMask() const { return m_pSelectionMask; }

    static void QueltaConsoleEntity_cl_BuildVarList(LinkedList_cl<Variable*>* list);
    static void QueltaConsoleEntity_cl_DeInitVarList(LinkedList_cl<Variable*>* list);
    static LinkedList_cl<Variable*>* g_pAssignedVarList;
    static LinkedList_cl<Variable*>* g_pVarList;

private:
    struct Glyph_t
    {
        int16_t x, y, width, height;
    };

    // The screen y of the upper edge for the current height and anchor.
    int ComputeTop() const;
    void OpenConsole();
    void CloseConsoleNow();
    // A mask of the 2 x 2 white image; failure is fatal with the message.
    QelScreenMask_cl* CreatePlainMask(const char* failure);
    static void ConsoleReceiveActionOutput(void* userData, int kind, const char* text);
    // The next tab stop above the column, or the last stop; the column itself when none is above.
    int NextTabStop(int column) const;
    void ShowMasks(bool visible);
    // From the recall position one entry at a time (step -1 back, +1 forward) to the next typed
    // command with text, which replaces the edit line; the line stays when there is none.
    void RecallHistory(int step);

    int m_bOpen = 0;
    int m_iConsoleHeight = DEFAULT_HEIGHT;
    int m_bAnchoredAtTop = 0;
    int m_iTop = 0;
    int m_iCellWidth = 0;
    int m_iLineHeight = 0;
    int m_iFirstVisibleColumn = 0;
    int m_iRowsShown = 0;
    int m_iRowsThatFit = 0;
    float m_fBlinkPhase = 0.0f;
    int m_bInsertMode = 1;
    int m_TabStops[MAX_TAB_STOPS + 1] = {};
    char m_cTabFill = ' ';
    VActionManager* m_pActionManager = nullptr;
    VReceiver m_Receiver;
    int m_iHistoryCount = 0;
    int m_iRecallPosition = 0;
    int m_iViewEnd = 0;
    DynArray_cl<char*> m_HistoryTexts;
    DynArray_cl<unsigned char> m_HistoryCommandFlags;
    QelMaskFrame_t* m_pFrames = nullptr;
    int m_iFrameCapacity = 0;
    QelScreenMask_cl* m_pFontMask = nullptr;
    QelScreenMask_cl* m_pBackgroundMask = nullptr;
    QelScreenMask_cl* m_pCursorMask = nullptr;
    QelScreenMask_cl* m_pSelectionMask = nullptr;
    VColorRef m_BackgroundColor = VColorRef(0, 0, 48, 153);
    VColorRef m_CommandColor = VColorRef(255, 255, 255, 255);
    VColorRef m_OutputColor = VColorRef(255, 200, 0, 255);
    VColorRef m_CursorColor = VColorRef(255, 255, 0, 255);
    VColorRef m_SelectionColor = VColorRef(240, 140, 0, 102);
    uint8_t m_MaskImage[16];
    char m_szEditLine[EDIT_LINE_SIZE] = {};
    VString m_sUndo;
    VString m_sClipboard;
    Glyph_t m_Glyphs[256] = {};
    float m_KeyTimers[256];
    float m_fFrameTime = 0.0f; // the frame time of the running frame, for the key repeat
    QelMaskFrameList_t m_FrameList;
    int m_iCursor = 0;
    int m_iLength = 0;
    int m_iSelectionAnchor = -1;
};

// Registry creator.
VarManager_cl* CreateConsoleEntityInstance();
