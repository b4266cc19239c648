// The sample host: starts the engine through the ready-made application, runs a number of frames,
// writes the last frame as "lastframe.png" into the working directory and stops the engine. The
// engine's log goes to "Quelta.log" there.
//
//   queltasample [--frames N]      (60 frames by default)
//
// Without a display (no DISPLAY or WAYLAND_DISPLAY) it runs headless on SDL's offscreen driver,
// unless SDL_VIDEODRIVER names another.
#include <engine/Quelta.hpp>

#include <stb_image_write.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
constexpr char kFrameFile[] = "lastframe.png";

bool ParseFrames(int argc, char** argv, long& frames)
{
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc)
        {
            char* end = nullptr;
            frames = std::strtol(argv[++i], &end, 10);
            if (!end || *end || frames < 1)
            {
                std::fprintf(stderr, "queltasample: --frames needs a positive number, not '%s'\n", argv[i]);
                return false;
            }
            continue;
        }
        std::fprintf(stderr, "usage: queltasample [--frames N]\n");
        return false;
    }
    return true;
}

// The front buffer holds the frame the last Run presented.
bool WriteLastFrame(const char* fileName)
{
    int width = Quelta::Video.GetXRes();
    int height = Quelta::Video.GetYRes();
    if (width <= 0 || height <= 0)
        return false;
    std::vector<unsigned char> pixels(size_t(width) * size_t(height) * 3);
    Quelta::Game.WriteScreenToBuffer(0, 0, width, height, pixels.data(), 1);
    // OpenGL's rows run bottom to top.
    stbi_flip_vertically_on_write(1);
    return stbi_write_png(fileName, width, height, 3, pixels.data(), width * 3) != 0;
}
} // namespace

int main(int argc, char** argv)
{
    long frames = 60;
    if (!ParseFrames(argc, argv, frames))
        return 2;
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("SDL_VIDEODRIVER", "offscreen", 0);

    RefCountedPtr<QueltaApp_cl> application = K_NEW QueltaApp_cl();
    Quelta::SetApplication(application);
    // Every kind of message to "Quelta.log" and the log window.
    Quelta::Error.SetOutput(1, 1, 1, 1, 1, 1);

    QelAppConfig_cl config(640, 480, QEL_APPINIT_INPUT);
    if (!application->InitEngine(&config))
    {
        std::fprintf(stderr, "queltasample: the engine did not start\n");
        return 1;
    }
    Quelta::LoadWorld(nullptr); // the empty world: there is nothing to draw but the cleared screen

    long ran = 0;
    while (ran < frames && application->Run())
        ++ran;
    bool written = WriteLastFrame(kFrameFile);
    std::printf("queltasample: %ld frame(s) at %d x %d; last frame %s\n", ran, Quelta::Video.GetXRes(),
                Quelta::Video.GetYRes(), written ? "written to lastframe.png" : "not written");

    application->DeInitEngine();
    return written ? 0 : 1;
}
