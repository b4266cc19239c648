// A minimal host built against the installed engine: the application object, the engine's start,
// the installed data folders, the sample world, a few frames and the engine's stop. QUELTA_DATA_DIR
// is the installed data folder: Quelta_DATA_DIR of the CMake package, or
// `pkg-config --variable=datadir quelta`.
#include <engine/Quelta.hpp>

#include <cstdio>

int main()
{
    RefCountedPtr<QueltaApp_cl> app = K_NEW QueltaApp_cl();
    Quelta::SetApplication(app);
    QelAppConfig_cl config(640, 480, QEL_APPINIT_INPUT);
    if (!app->InitEngine(&config))
        return 1;
    if (!Quelta::File.AddDataDirectory(QUELTA_DATA_DIR "/base") ||
        !Quelta::File.AddDataDirectory(QUELTA_DATA_DIR "/sample"))
    {
        app->DeInitEngine();
        return 1;
    }
    Quelta::LoadWorld("sample");
    const int primitives = Quelta::World.GetNumOfPrimitives();
    int frames = 0;
    while (frames < 3 && app->Run())
        ++frames;
    std::printf("tiny host: %s, %d primitives, %d frames\n", g_QueltaEngineModule.m_szName, primitives,
                frames);
    app->DeInitEngine();
    return primitives > 0 ? 0 : 1;
}
