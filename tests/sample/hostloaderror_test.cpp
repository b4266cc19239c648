// The sample host on a world file that cannot be read: it stops with the reader's message and a
// non-zero exit code instead of running frames of an empty world.
#include "sourcefiles.hpp"
#include "tempdir.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>

namespace
{
struct HostRun
{
    int m_iExitCode = -1;
    std::string m_sOutput; // standard output and standard error
};

// Runs the host of this build on the data folder, headless, for one frame.
HostRun RunHost(const std::string& data, const std::string& workdir)
{
    const char* binary = std::getenv("QUELTA_BINARY_DIR");
    const std::string host = std::string(binary ? binary : ".") + "/bin/queltasample";
    const std::string command = "cd '" + workdir + "' && SDL_VIDEODRIVER=offscreen KESTO_NO_DIALOGS=1 '" +
                                host + "' --frames 1 --data '" + data + "' 2>&1";
    HostRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    size_t read;
    while ((read = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        run.m_sOutput.append(buffer, read);
    const int status = pclose(pipe);
    run.m_iExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(SampleHost, AWorldFileCutShortStopsTheHostWithTheReadersMessage)
{
    namespace fs = std::filesystem;
    qtest::TempDir dir;
    fs::create_directories(dir / "data");
    fs::copy(qtest::SourcePath("data/base"), dir / "data/base", fs::copy_options::recursive);
    fs::copy(qtest::SourcePath("data/sample"), dir / "data/sample", fs::copy_options::recursive);
    // Half the world file: its vertices end part way, its lighting file stays beside it.
    const std::string world = dir / "data/sample/sample.k3d";
    const auto size = fs::file_size(world);
    fs::resize_file(world, size / 2);
    ASSERT_TRUE(fs::exists(dir / "data/sample/sample.lit"));

    const HostRun run = RunHost(dir / "data", dir.Path());
    EXPECT_NE(run.m_iExitCode, 0) << run.m_sOutput;
    EXPECT_NE(run.m_sOutput.find("ERROR: K3D file sample.k3d ends inside its "), std::string::npos)
        << run.m_sOutput;
    EXPECT_NE(run.m_sOutput.find("the file is cut short."), std::string::npos) << run.m_sOutput;
    EXPECT_EQ(run.m_sOutput.find("lit file"), std::string::npos) << "the lighting file is not blamed";
    EXPECT_EQ(run.m_sOutput.find("frame(s) at"), std::string::npos) << "no frames of an empty world";
}
} // namespace
