// The sample host's frames: a scene that keeps the frame it drew last and turns Escape and F12 into
// a quit and a screenshot, and the loop that runs and times the frames.
#pragma once

#include <engine/queltaapp.hpp>

#include <cstdint>
#include <vector>

// QueltaScene_cl, and after each frame's finishing pass (window events and input are read then, the
// buffers not yet swapped): Escape asks the application to quit, F12 saves the back buffer as the
// next free "grabNNNN.jpg", and the frame is kept when it is the last one.
class SampleScene : public QueltaScene_cl
{
public:
    void OnFinishScene() override;

    // The next frame is kept (the frame loop asks for it before the last frame it runs).
    void KeepNextFrame() { m_bKeepNext = true; }
    // The kept frame: RGB rows bottom to top, width x height; empty before a frame was kept.
    const std::vector<uint8_t>& GetKeptFrame(int& width, int& height) const;

private:
    void KeepFrame();
    void SaveScreenShot();

    bool m_bKeepNext = false;
    int m_iKeptWidth = 0, m_iKeptHeight = 0;
    std::vector<uint8_t> m_Kept;
};

// Runs frames until `frames` have run (0: until the application wants to quit) and times them.
class SampleFrameLoop
{
public:
    // Installs a SampleScene in the application and makes Escape and F12 single-hit keys.
    explicit SampleFrameLoop(IQelApp_cl& application);

    // The number of frames that ran; the last one is kept.
    long Run(long frames);
    // "frame time: average ... ms over N frames (F frames per second)".
    void PrintTiming() const;
    // Writes the kept frame as a PNG. False, with a message, when no frame was kept or it reads back
    // as nothing (every pixel black: nothing was drawn where it was read).
    bool WriteLastFrame(const char* fileName) const;
    // The kept frame (RGB rows bottom to top), empty before a frame was kept.
    const std::vector<uint8_t>& GetLastFrame(int& width, int& height) const
    {
        return m_spScene->GetKeptFrame(width, height);
    }

private:
    IQelApp_cl& m_App;
    RefCountedPtr<SampleScene> m_spScene;
    long m_iFrames = 0;
    double m_fSeconds = 0.0;
};
