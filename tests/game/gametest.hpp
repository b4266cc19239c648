// Shared by the game-service tests: a fixture that starts the engine headless through the ready-made
// application (64 x 48 pixels) with the empty world, and reading back the front buffer.
#pragma once

#include "startedengine.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace gametest
{

constexpr int kWidth = qtest::kScreenWidth;
constexpr int kHeight = qtest::kScreenHeight;

using qtest::Rgb;

// The started engine with the messages of the start left out of the capture.
class ReadyMadeEngineTest : public qtest::StartedEngineTest<>
{
protected:
    void SetUp() override
    {
        StartedEngineTest::SetUp();
        m_Capture.Clear();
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
};

} // namespace gametest
