// Test support: the engine started headless through an application, as a host starts it, with the
// empty world loaded.
#pragma once

#include <engine/Quelta.hpp>

#include "messagecapture.hpp"
#include "sourcefiles.hpp"
#include "tempdir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace qtest
{

constexpr int kScreenWidth = 64;
constexpr int kScreenHeight = 48;

// A pixel read back from the screen.
struct Rgb
{
    int r, g, b;
    bool operator==(const Rgb& other) const { return r == other.r && g == other.g && b == other.b; }
};
inline std::ostream& operator<<(std::ostream& out, const Rgb& c)
{
    return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// The screen's width x height pixels from its lower left corner, rows bottom to top.
inline std::vector<Rgb> ReadScreen(int width, int height)
{
    std::vector<unsigned char> rgb(size_t(width) * size_t(height) * 3);
    Quelta::Game.WriteScreenToBuffer(0, 0, width, height, rgb.data(), 1);
    std::vector<Rgb> out(size_t(width) * size_t(height));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = {rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]};
    return out;
}

// The folder of the build tree that holds the committed debug font alone (tests/CMakeLists.txt).
inline std::string DebugFontFolder()
{
    const char* binary = std::getenv("QUELTA_BINARY_DIR");
    return std::filesystem::absolute(std::string(binary ? binary : ".") + "/testdata/debugfont").string();
}

// Every world load ends with the debug font, and a missing font is fatal: the empty world loads
// with the font's folder as a data folder, which goes again afterwards. Later loads of the same
// start keep the font read by this one.
inline void LoadEmptyWorldWithDebugFont()
{
    const std::string folder = DebugFontFolder();
    const bool added = Quelta::File.AddDataDirectory(folder.c_str());
    Quelta::LoadWorld(nullptr);
    if (added)
        Quelta::File.RemoveDataDirectory(folder.c_str());
}

// The engine started through an application of class App on a screen of 64 x 48 pixels without
// input, the empty world loaded and the editor off; after the test the engine is stopped and the
// application let go. The capture records from before the start; an assertion the test does not
// announce in m_iExpectedAsserts fails it.
template <class App = QueltaApp_cl>
class StartedEngineTest : public testing::Test
{
protected:
    void SetUp() override
    {
        StartEngine();
        if (HasFatalFailure())
            return;
        LoadEmptyWorldWithDebugFont();
        Quelta::Editor.SetInEditor(false);
    }
    void TearDown() override
    {
        while (m_spApp->IsInitialized())
            m_spApp->DeInitEngine();
        Quelta::SetApplication(nullptr);
        m_spApp = nullptr;
        EXPECT_EQ(m_Capture.Count(kAssert), m_iExpectedAsserts) << m_Capture.Dump();
    }
    // Called with the application set, before the start: changes to it and to the configuration.
    virtual void BeforeStart(QelAppConfig_cl& config) { (void)config; }

    // The start alone, without a world; SetUp's first step.
    void StartEngine()
    {
        m_spApp = K_NEW App();
        Quelta::SetApplication(m_spApp);
        QelAppConfig_cl config(kScreenWidth, kScreenHeight, 0);
        BeforeStart(config);
        ASSERT_TRUE(m_spApp->InitEngine(&config)) << m_Capture.Dump();
        ASSERT_TRUE(Quelta::IsInitialized());
    }

    MessageCapture m_Capture;
    int m_iExpectedAsserts = 0;
    RefCountedPtr<App> m_spApp;
};

// The engine started without a world, with a scratch folder and the committed data/base and
// data/sample as its data folders; they are removed after the test.
template <class App = QueltaApp_cl>
class StartedSampleDataTest : public StartedEngineTest<App>
{
protected:
    void SetUp() override
    {
        this->StartEngine();
        if (this->HasFatalFailure())
            return;
        // A scratch folder first: the engine writes into the first data folder (a world load its
        // heightfield tessellation file), never into the committed data.
        ASSERT_TRUE(Quelta::File.AddDataDirectory(m_Scratch.Path().c_str()));
        ASSERT_TRUE(Quelta::File.AddDataDirectory(SourcePath("data/base").c_str()));
        ASSERT_TRUE(Quelta::File.AddDataDirectory(SourcePath("data/sample").c_str()));
    }
    void TearDown() override
    {
        StartedEngineTest<App>::TearDown();
        Quelta::File.RemoveAllDataDirectories();
    }
    TempDir m_Scratch;
};

// The same with the sample world loaded; the messages of the start are cleared first, so the capture
// holds those of the world load.
template <class App = QueltaApp_cl>
class StartedSampleWorldTest : public StartedSampleDataTest<App>
{
protected:
    void SetUp() override
    {
        StartedSampleDataTest<App>::SetUp();
        if (this->HasFatalFailure())
            return;
        this->m_Capture.Clear();
        Quelta::LoadWorld("sample");
    }
};

} // namespace qtest
