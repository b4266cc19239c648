// The fatal path ends the process: each case runs in a child process.
#include "errortestsupport.hpp"

#include <kesto/kestomemory.hpp>
#include <kesto/vassert.hpp>

using namespace errortest;

namespace
{
int QuietAssert(const char*, int, const char*)
{
    return 0;
}

class FatalPathTest : public ErrorServiceTest
{
protected:
    void SetUp() override
    {
        ErrorServiceTest::SetUp();
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};
} // namespace

TEST_F(FatalPathTest, WritesTheOutputsReleasesInputAndExits)
{
    EXPECT_EXIT(
        {
            KestoSetAssertHandler(QuietAssert);
            Quelta::Error.SetOutput(0, 1, 0, 1, 1, 1);
            Quelta::SetApplication(K_NEW FakeApp());
            Quelta::Error.AddReportGroupEntry(QEL_REPORTGROUP_FILE_NOT_FOUND, "lost.k3d");
            Quelta::Error.FatalError("cannot go on with %s", "world.k3d");
        },
        testing::ExitedWithCode(255),
        // Log window, input release, the error box (headless: standard error), then the report
        // dialog of the engine stop.
        "ERROR: cannot go on with world.k3d.*input released.*Error: ERROR: cannot go on with world.k3d.*"
        "File\\(s\\) not found.*lost.k3d");
    EXPECT_EQ(ReadFile("Quelta.log"), "ERROR: cannot go on with world.k3d\r\n");
}

TEST_F(FatalPathTest, RemovedCallbacksDoNotSwallowFatalErrors)
{
    EXPECT_EXIT(
        {
            KestoSetAssertHandler(QuietAssert);
            Quelta::Error.SetOutput(0, 0, 0, 0, 1, 0);
            {
                Recorder gone;
            }
            Quelta::Error.FatalError(QEL_ERROR_TEXT, "Unable to initialize video mode!");
        },
        testing::ExitedWithCode(255), "Error: Unable to initialize video mode!");
    EXPECT_EQ(ReadFile("Quelta.log"), "Unable to initialize video mode!\r\n");
}

TEST_F(FatalPathTest, FatalErrorDuringTheShutdownIsLoggedOnce)
{
    // An application whose input release fails fatally every time, input staying up: the second
    // error is logged, and the first one's shutdown finishes the exit instead of starting over
    // (which would recurse without end).
    struct RaisingApp : FakeApp
    {
        bool DeInitInput() override
        {
            std::fputs("input released\n", stderr);
            Quelta::Error.FatalError("raised during the shutdown");
            return true;
        }
    };
    EXPECT_EXIT(
        {
            KestoSetAssertHandler(QuietAssert);
            Quelta::Error.SetOutput(0, 0, 0, 0, 1, 0);
            Quelta::SetApplication(K_NEW RaisingApp());
            Quelta::Error.FatalError("first");
        },
        testing::ExitedWithCode(255), "input released.*Error: ERROR: first");
    EXPECT_EQ(ReadFile("Quelta.log"), "ERROR: first\r\nERROR: raised during the shutdown\r\n");
}

TEST_F(FatalPathTest, TakenOverFatalErrorReturnsToTheCaller)
{
    Recorder recorder;
    Quelta::Error.SetOutput(0, 0, 0, 0, 1, 1);
    Quelta::Error.FatalError("handled by the host");
    Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "buffer", 16);
    const std::vector<std::string> expected = {"ERROR: handled by the host\r\n",
                                               "ERROR: Could not allocate memory for buffer (16 Bytes)\r\n"};
    EXPECT_EQ(recorder.Texts(), expected);
    EXPECT_FALSE(FileExists("Quelta.log"));
}
