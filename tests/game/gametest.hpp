// Shared by the game-service tests: a fixture that starts the engine headless through the ready-made
// application (64 x 48 pixels) with the empty world, and reading back the front buffer.
#pragma once

#include <engine/Quelta.hpp>

#include "messagecapture.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace gametest
{

constexpr int kWidth = 64;
constexpr int kHeight = 48;

struct Rgb
{
    int r, g, b;
    bool operator==(const Rgb& other) const { return r == other.r && g == other.g && b == other.b; }
};
inline std::ostream& operator<<(std::ostream& out, const Rgb& c)
{
    return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

class EngineTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_spApp = K_NEW QueltaApp_cl();
        Quelta::SetApplication(m_spApp);
        QelAppConfig_cl config(kWidth, kHeight, 0);
        ASSERT_TRUE(m_spApp->InitEngine(&config)) << m_Capture.Dump();
        Quelta::LoadWorld(nullptr);
        Quelta::Editor.SetInEditor(false);
        m_Capture.Clear();
    }
    void TearDown() override
    {
        while (m_spApp->IsInitialized())
            m_spApp->DeInitEngine();
        Quelta::SetApplication(nullptr);
        m_spApp = nullptr;
        EXPECT_EQ(m_Capture.Count(qtest::kAssert), m_iExpectedAsserts) << m_Capture.Dump();
    }

    // The front buffer, rows from the top of the screen.
    static std::vector<Rgb> Screen()
    {
        std::vector<unsigned char> bytes(size_t(kWidth) * kHeight * 3);
        EXPECT_EQ(Quelta::Game.WriteScreenToBuffer(0, 0, kWidth, kHeight, bytes.data(), 1), 1);
        std::vector<Rgb> pixels(size_t(kWidth) * kHeight);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
            {
                const unsigned char* p = &bytes[(size_t(kHeight - 1 - y) * kWidth + size_t(x)) * 3];
                pixels[size_t(y) * kWidth + size_t(x)] = {p[0], p[1], p[2]};
            }
        return pixels;
    }
    static Rgb At(const std::vector<Rgb>& screen, int x, int y)
    {
        return screen[size_t(y) * kWidth + size_t(x)];
    }
    // Pixels of exactly this colour.
    static int Count(const std::vector<Rgb>& screen, const Rgb& colour)
    {
        int n = 0;
        for (const Rgb& c : screen)
            n += c == colour ? 1 : 0;
        return n;
    }

    qtest::MessageCapture m_Capture;
    int m_iExpectedAsserts = 0;
    RefCountedPtr<QueltaApp_cl> m_spApp;
};

} // namespace gametest
