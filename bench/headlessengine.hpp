// The engine started for a benchmark: quiet messages and an offscreen window, either of 64 x 48 with
// the empty world or as the sample host starts it with the sample world; stopped again when the
// object goes.
#pragma once

#include <engine/Quelta.hpp>

#include <kesto/kestomessage.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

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

// As the sample host starts it: width x height without waiting for the vertical retrace, the
// committed data folders (QUELTA_DATA_DIR), the sample world and its effect assignments. A scratch
// folder comes first: the engine writes into the first data folder (the world load its heightfield
// tessellation file), never into the committed data.
class SampleEngine
{
public:
    SampleEngine(int width, int height)
    {
        QuietHeadless();
        m_spApp = K_NEW QueltaApp_cl();
        Quelta::SetApplication(m_spApp);
        QelAppConfig_cl config(width, height, 0);
        config.m_engineConfig.videoWait[1] = QEL_CFG_OFF;
        if (!m_spApp->InitEngine(&config))
            return;
        const std::string data = QUELTA_DATA_DIR;
        std::error_code error;
        std::filesystem::create_directories(m_Scratch, error);
        if (error || !Quelta::File.AddDataDirectory(m_Scratch.c_str()) ||
            !Quelta::File.AddDataDirectory((data + "/base").c_str()) ||
            !Quelta::File.AddDataDirectory((data + "/sample").c_str()))
            return;
        Quelta::LoadWorld("sample");
        Quelta::Shaders.LoadAssignmentFile("sample", 1);
        m_bStarted = Quelta::World.GetNumOfPrimitives() > 0;
    }
    ~SampleEngine()
    {
        while (m_spApp && m_spApp->IsInitialized())
            m_spApp->DeInitEngine();
        Quelta::SetApplication(nullptr);
        Quelta::File.RemoveAllDataDirectories();
        std::error_code error;
        std::filesystem::remove_all(m_Scratch, error);
    }
    SampleEngine(const SampleEngine&) = delete;
    SampleEngine& operator=(const SampleEngine&) = delete;
    bool Started() const { return m_bStarted; }
    QueltaApp_cl& App() { return *m_spApp; }

private:
    const std::filesystem::path m_Scratch =
        std::filesystem::temp_directory_path() / ("quelta-bench-" + std::to_string(getpid()));
    RefCountedPtr<QueltaApp_cl> m_spApp;
    bool m_bStarted = false;
};
} // namespace benchsupport
