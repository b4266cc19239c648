// Reports, the error box and the log window of the base library, headless.
#include <gtest/gtest.h>

#include <kesto/kestomessage.hpp>
#include <kesto/kgl.hpp>
#include <kesto/vreport.hpp>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{
// The handler is a plain function without a context argument, so the lines collect in a global
// that the test clears first.
std::vector<std::string> g_lines;

void RecordLine(int kind, const char* text)
{
    EXPECT_EQ(kind, KESTO_MSG_SYSTEM);
    g_lines.emplace_back(text);
}
} // namespace

TEST(Report, ShowDialogWritesEveryEntryLineByLine)
{
    VReport report;
    EXPECT_EQ(report.ShowDialog("Title", 0), 0);

    VReportEntry* warning = VReportEntry::CreateNewEntry(1);
    warning->SetInfoStr("Some warning");
    warning->SetDescrStr("What it means");
    warning->SetDetailStr("Heading:\r\nfirst.tga\r\nsecond.tga\r\n");
    report.AddEntry(warning);
    // Type 7 comes back as information below, while 1 gives a warning and 2 an error.
    report.AddEntry(VReportEntry::CreateNewEntry(7));
    report.AddEntry(nullptr);
    ASSERT_EQ(report.GetReportCount(), 2);
    EXPECT_EQ(report.GetEntry(0)->GetType(), VREPORTTYPE_WARNING);
    EXPECT_EQ(report.GetEntry(1)->GetType(), VREPORTTYPE_INFO);
    VReportEntry* error = VReportEntry::CreateNewEntry(2);
    EXPECT_EQ(error->GetType(), VREPORTTYPE_ERROR);
    // This entry was not added to the report, so the test still has to free it.
    delete error;

    g_lines.clear();
    KestoMessageHandler previous = KestoSetMessageHandler(RecordLine);
    EXPECT_EQ(report.ShowDialog("Title", 0), 1); // headless: never waits
    KestoSetMessageHandler(previous);
    // Details are split at each line break without a trailing empty line, and the empty texts of
    // the second entry leave only its heading.
    const std::vector<std::string> expected = {
        "Title (2 entries)", "[Warning] Some warning", "What it means", "Heading:", "first.tga",
        "second.tga",        "[Information] "};
    EXPECT_EQ(g_lines, expected);

    report.Reset();
    EXPECT_EQ(report.GetReportCount(), 0);
}

TEST(Dialogs, HeadlessBoxesGoToStandardError)
{
    EXPECT_FALSE(KGLCanShowDialogs());
    testing::internal::CaptureStderr();
    KGLErrorMessage("ERROR: something broke\r\n", "Error");
    KGLErrorMessage("no newline", "Caption");
    // A newline is appended only where the text lacks one.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: ERROR: something broke\r\nCaption: no newline\n");
}

TEST(LogWindow, PrintsToStandardErrorUnlessSilenced)
{
    // An inherited value could silence the first line.
    unsetenv("KESTO_LOG_WINDOW");
    KGLLogInit();
    testing::internal::CaptureStderr();
    KGLLogPrint("line one\r\n");
    // Set after KGLLogInit, yet it must hide the next line, so the variable cannot be read only at
    // initialisation.
    setenv("KESTO_LOG_WINDOW", "0", 1);
    KGLLogPrint("hidden\r\n");
    unsetenv("KESTO_LOG_WINDOW");
    // The variable is unset again first, so the missing output here comes from the null text.
    KGLLogPrint(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "line one\r\n");
}
