// Serves the frame's input step: the keyboard.
#include <engine/qelapierror.hpp>
#include <engine/qelapikey.hpp>
#include <engine/qelapiquelta.hpp>

#include <kesto/kgl.hpp>

#include <cstring>

namespace
{
bool IsKeyCode(long key)
{
    // Guards the index into m_SavedSingleHit; 0 and 256 are refused.
    return key >= 1 && key <= 255;
}

// Arguments outside the int range never reach the base library as some other value.
int ToInt(long value)
{
    // A plain cast could turn 0x100000041 into 0x41, a different key; here it becomes -1.
    return value < -1 || value > 0x7FFF ? -1 : int(value);
}
} // namespace

long QelKey_cl::Init(long method)
{
    // Set before the SetSingleHit calls below, which would otherwise only write to the saved
    // table.
    m_bKeyboardStatus = 1;
    std::memset(m_SavedSingleHit, 0, sizeof(m_SavedSingleHit));
    Quelta::Error.SystemMessage("Initialising keyboard");
    long result = KGLInitializeKeyboard(ToInt(method));
    SetSingleHit(KGL_KEY_CONSOLE, 1);
    SetSingleHit(KGL_KEY_CONSOLE2, 1);
    return result;
}

void QelKey_cl::DeInit()
{
    KGLDeInitializeKeyboard();
}

int QelKey_cl::IsPressed(long key)
{
    if (!m_bKeyboardStatus)
        return 0;
    // While ALT is held, these three keys read as not pressed.
    if ((key == KGL_KEY_F6 || key == KGL_KEY_F7 || key == KGL_KEY_F8) && KGLIsKeyPressed(KGL_KEY_ALT))
        return 0;
    if (key == KGL_KEY_ANY)
        return KGLIsAnyKeyPressed();
    return KGLIsKeyPressed(ToInt(key));
}

int QelKey_cl::IsPressed_SC(long scancode)
{
    if (!m_bKeyboardStatus)
        return 0;
    if (scancode == 0)
        return KGLIsAnyKeyPressed_SC();
    return KGLIsKeyPressed_SC(ToInt(scancode));
}

long QelKey_cl::SetSingleHit(long key, int on)
{
    // While the keyboard is off the choice is only saved; SetKeyboardStatus hands it to the base
    // library when switched on again.
    if (!m_bKeyboardStatus && IsKeyCode(key))
    {
        m_SavedSingleHit[key] = on ? 1 : 0;
        return 0;
    }
    return KGLKeyOnce(ToInt(key), on);
}

int QelKey_cl::IsSingleHit(long key)
{
    if (!m_bKeyboardStatus && IsKeyCode(key))
        return m_SavedSingleHit[key];
    return KGLIsKeyOnce(ToInt(key));
}

long QelKey_cl::SetSingleHit_SC(long scancode, int on)
{
    // Scan codes have no saved table, so this reaches the base library even while the keyboard is
    // off.
    return KGLKeyOnce_SC(ToInt(scancode), on);
}

int QelKey_cl::IsSingleHit_SC(long scancode)
{
    return KGLIsKeyOnce_SC(ToInt(scancode));
}

void QelKey_cl::ToggleSingleHit(long key)
{
    int code = ToInt(key);
    KGLKeyOnce(code, !KGLIsKeyOnce(code));
}

long QelKey_cl::GetMethod()
{
    return KGLGetKeyboardMethod();
}

void QelKey_cl::SetKeyboardStatus(int on)
{
    int status = on ? 1 : 0;
    // Without this, a second switch-on would overwrite current flags with old saved ones.
    if (status == m_bKeyboardStatus)
        return;
    m_bKeyboardStatus = status;
    for (int key = 1; key <= 255; ++key)
    {
        // Switching on restores the saved flags; switching off records the current ones.
        if (status)
            KGLKeyOnce(key, m_SavedSingleHit[key]);
        else
            m_SavedSingleHit[key] = KGLIsKeyOnce(key) ? 1 : 0;
    }
}
