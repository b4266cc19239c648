// What the fuzz targets share: the engine's (or the base library's) messages are taken over (fatal
// errors of bad input must not end the process), and an assertion aborts so that libFuzzer keeps
// the input.
#pragma once

#include <engine/qelapierror.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/queltaapp.hpp>

#include <kesto/kestomessage.hpp>
#include <kesto/vassert.hpp>
#include <kesto/vfilestream.hpp>
#include <kesto/vfilestreammanager.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzzsupport
{
inline int Silent(const char*, QelApiMessageType_e, void*)
{
    return 0;
}

inline int AbortOnAssert(const char* file, int line, const char* expression)
{
    std::fprintf(stderr, "assertion %s(%d): %s\n", file, line, expression);
    std::abort();
}

inline void SilenceEngineAndAbortOnAssert()
{
    Quelta::Error.AddCallback(Silent, nullptr);
    KestoSetAssertHandler(AbortOnAssert);
}

inline void SilentKesto(int, const char*) {}

// For targets of the base library alone, which start no engine.
inline void SilenceKestoAndAbortOnAssert()
{
    KestoSetMessageHandler(SilentKesto);
    KestoSetAssertHandler(AbortOnAssert);
}

// The engine of the targets that need a real OpenGL context: started on SDL's offscreen driver,
// whatever driver the caller set, in a 64 x 48 window. Aborts when it cannot start.
inline RefCountedPtr<QueltaApp_cl>& HeadlessApp()
{
    static RefCountedPtr<QueltaApp_cl> app;
    return app;
}

inline void StartHeadlessEngine()
{
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    HeadlessApp() = K_NEW QueltaApp_cl();
    Quelta::SetApplication(HeadlessApp());
    QelAppConfig_cl config(64, 48, 0);
    if (!HeadlessApp()->InitEngine(&config))
        std::abort();
}

// Stops the engine before the statics go, so that no texture outlives its context.
inline void StopHeadlessEngine();

// The headless engine for the whole run, its messages taken over, stopped at exit.
inline void StartHeadlessEngineForRun()
{
    StartHeadlessEngine();
    SilenceEngineAndAbortOnAssert();
    std::atexit(StopHeadlessEngine);
}

inline void StopHeadlessEngine()
{
    RefCountedPtr<QueltaApp_cl>& app = HeadlessApp();
    while (app && app->IsInitialized())
        app->DeInitEngine();
    Quelta::SetApplication(nullptr);
    app = nullptr;
}

// A fresh folder "/tmp/fuzz_<target>XXXXXX", added to the engine's data directories.
inline std::string AddTempDataFolder(const char* target)
{
    std::string folder = std::string("/tmp/fuzz_") + target + "XXXXXX";
    if (!mkdtemp(folder.data()) || !Quelta::File.AddDataDirectory(folder.c_str()))
        std::abort();
    return folder;
}

// A file manager that serves the same bytes under any name, installed as the engine's.
class BytesFileManager : public IVFileStreamManager
{
public:
    const char* GetName() override { return "FuzzBytes"; }
    IVFileInStream* Open(const char*) override
    {
        return new (0, __FILE__, __LINE__) VMemoryInStream(m_pData, m_iSize, false);
    }
    IVFileOutStream* Create(const char*, int) override { return nullptr; }
    int Exists(const char*) override { return 1; }
    int GetTimeStamp(const char*, VFileTime&) override { return 0; }
    int GetNumDataDirectories() override { return 0; }
    bool SetDataDirectory(int, const char*) override { return false; }
    const char* GetDataDirectory(int) override { return nullptr; }

    // Makes one, held for the whole run, the engine's file manager.
    static BytesFileManager* Install()
    {
        auto* manager = new (0, __FILE__, __LINE__) BytesFileManager;
        manager->AddRef();
        Quelta::File.SetManager(manager);
        return manager;
    }

    const uint8_t* m_pData = nullptr;
    size_t m_iSize = 0;
};

// The committed data/base folder (the debug font and the dynamic-light library every world load
// reads), added to the engine's data directories.
inline void AddBaseDataFolder()
{
    if (!Quelta::File.AddDataDirectory(QUELTA_FUZZ_BASE_DATA))
        std::abort();
}

inline void WriteFile(const std::string& path, const void* data, size_t size)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        std::abort();
    if (size)
        std::fwrite(data, 1, size, file);
    std::fclose(file);
}
} // namespace fuzzsupport
