// The engine started for a benchmark: quiet messages, an offscreen window of 64 x 48 and the empty
// world; stopped again when the object goes.
#pragma once

#include <engine/Quelta.hpp>

#include <kesto/kestomessage.hpp>

#include <cstdlib>

namespace benchsupport
{
inline void QuietMessages(int, const char*) {}
inline int QuietEngine(const char*, QelApiMessageType_e, void*)
{
    return 0;
}

// Offscreen video, no dialogs, and the messages of the base library and the engine kept quiet.
inline void QuietHeadless()
{
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("KESTO_NO_DIALOGS", "1", 0);
    KestoSetMessageHandler(QuietMessages);
    Quelta::Error.AddCallback(QuietEngine, nullptr);
}

class HeadlessEngine
{
public:
    HeadlessEngine()
    {
        QuietHeadless();
        m_spApp = K_NEW QueltaApp_cl();
        Quelta::SetApplication(m_spApp);
        QelAppConfig_cl config(64, 48, 0);
        m_bStarted = m_spApp->InitEngine(&config);
        if (m_bStarted)
            Quelta::LoadWorld(nullptr);
    }
    ~HeadlessEngine()
    {
        while (m_spApp && m_spApp->IsInitialized())
            m_spApp->DeInitEngine();
        Quelta::SetApplication(nullptr);
    }
    HeadlessEngine(const HeadlessEngine&) = delete;
    HeadlessEngine& operator=(const HeadlessEngine&) = delete;
    bool Started() const { return m_bStarted; }

private:
    RefCountedPtr<QueltaApp_cl> m_spApp;
    bool m_bStarted = false;
};
} // namespace benchsupport
