// QelEditorManager_cl (Quelta::Editor): the editor mode, which decides which passes of the frame
// loop run. Outside the editor everything runs; inside it, game logic (pre-think, physics, think)
// runs only while playing, and animation (shader animation, listener ticks, particle groups) while
// animating or playing.
#pragma once

enum EditorMode_e
{
    EDITORMODE_NONE = 0, // editing: neither game logic nor animation
    EDITORMODE_ANIMATING = 1,
    EDITORMODE_PLAYING = 2
};

class QelEditorManager_cl
{
public:
    constexpr QelEditorManager_cl() = default;

    void SetInEditor(bool inEditor) { m_bInEditor = inEditor; }
    bool IsInEditor() const { return m_bInEditor; }
    void SetMode(EditorMode_e mode) { m_eMode = mode; }
    EditorMode_e GetMode() const { return m_eMode; }

    bool IsAnimatingOrPlaying() const
    {
        return !m_bInEditor || m_eMode == EDITORMODE_ANIMATING || m_eMode == EDITORMODE_PLAYING;
    }
    bool IsPlaying() const { return !m_bInEditor || m_eMode == EDITORMODE_PLAYING; }

private:
    bool m_bInEditor = false;
    EditorMode_e m_eMode = EDITORMODE_NONE;
};
