// The sample host's frame loop: Escape, the screenshot key, the last frame and the frame times.
#include "sample_frames.hpp"

#include <engine/Quelta.hpp>

#include <kesto/kgl.hpp>

#include <stb_image_write.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace
{
// The first "grabNNNN.jpg" that does not exist in the working folder (the host's first data
// folder, where the file service writes); false when all exist.
bool NextScreenShotName(char (&name)[32])
{
    for (int i = 0; i <= 9999; ++i)
    {
        std::snprintf(name, sizeof(name), "grab%04d.jpg", i);
        struct stat info;
        if (stat(name, &info) != 0)
            return true;
    }
    return false;
}
} // namespace

void SampleScene::OnFinishScene()
{
    QueltaScene_cl::OnFinishScene();
    IQelApp_cl* application = Quelta::GetApplication();
    // Both keys are single-hit: a press shorter than a frame still counts, once.
    if (Quelta::Key.IsPressed(KGL_KEY_ESCAPE))
        application->Quit();
    if (Quelta::Key.IsPressed(KGL_KEY_F12))
        SaveScreenShot();
    // A frame after which Run answers false is the last one, whatever ended the run (Escape, the
    // window closed, the frame count).
    if (m_bKeepNext || application->WantsToQuit())
        KeepFrame();
    m_bKeepNext = false;
}

// The back buffer before the swap holds the frame just drawn, in a window as offscreen.
void SampleScene::KeepFrame()
{
    const int width = Quelta::Video.GetXRes(), height = Quelta::Video.GetYRes();
    m_iKeptWidth = m_iKeptHeight = 0;
    if (width <= 0 || height <= 0)
        return;
    m_Kept.assign(size_t(width) * size_t(height) * 3, 0);
    Quelta::Game.WriteScreenToBuffer(0, 0, width, height, m_Kept.data(), 0);
    m_iKeptWidth = width;
    m_iKeptHeight = height;
}

void SampleScene::SaveScreenShot()
{
    char name[32];
    if (!NextScreenShotName(name))
        std::printf("queltasample: no free screenshot name (grab0000.jpg to grab9999.jpg exist)\n");
    else if (Quelta::Game.SaveScreenShot(name, 1, 0))
        std::printf("queltasample: screenshot saved as %s\n", name);
    else
        std::printf("queltasample: the screenshot %s could not be written\n", name);
}

const std::vector<uint8_t>& SampleScene::GetKeptFrame(int& width, int& height) const
{
    width = m_iKeptWidth;
    height = m_iKeptHeight;
    return m_Kept;
}

SampleFrameLoop::SampleFrameLoop(IQelApp_cl& application) : m_App(application), m_spScene(K_NEW SampleScene())
{
    m_App.SetSceneNode(m_spScene);
    Quelta::Key.SetSingleHit(KGL_KEY_ESCAPE, 1);
    Quelta::Key.SetSingleHit(KGL_KEY_F12, 1);
}

long SampleFrameLoop::Run(long frames)
{
    using Clock = std::chrono::steady_clock;
    long ran = 0;
    const Clock::time_point start = Clock::now();
    for (bool going = true; going && (frames == 0 || ran < frames);)
    {
        if (frames != 0 && ran + 1 == frames)
            m_spScene->KeepNextFrame();
        going = m_App.Run();
        ++ran;
    }
    m_fSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    m_iFrames += ran;
    return ran;
}

void SampleFrameLoop::PrintTiming() const
{
    if (m_iFrames <= 0 || m_fSeconds <= 0.0)
        return;
    const double average = m_fSeconds / double(m_iFrames);
    std::printf("queltasample: frame time: average %.2f ms over %ld frame(s) (%.1f frames per second)\n",
                average * 1000.0, m_iFrames, 1.0 / average);
}

bool SampleFrameLoop::WriteLastFrame(const char* fileName) const
{
    int width = 0, height = 0;
    const std::vector<uint8_t>& pixels = m_spScene->GetKeptFrame(width, height);
    if (width <= 0 || height <= 0)
    {
        std::printf("queltasample: no frame was kept; %s not written\n", fileName);
        return false;
    }
    if (std::all_of(pixels.begin(), pixels.end(), [](uint8_t value) { return value == 0; }))
    {
        std::printf("queltasample: the last frame read back black (nothing drawn where it was read); %s not "
                    "written\n",
                    fileName);
        return false;
    }
    // OpenGL's rows run bottom to top.
    stbi_flip_vertically_on_write(1);
    if (stbi_write_png(fileName, width, height, 3, pixels.data(), width * 3) == 0)
    {
        std::printf("queltasample: %s could not be written\n", fileName);
        return false;
    }
    return true;
}
