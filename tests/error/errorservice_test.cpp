// The error service: formatting, the ring buffer, callbacks, the log file and the report.
#include "errortestsupport.hpp"

#include <messagecapture.hpp>

#include <kesto/kestomessage.hpp>

#include <cstring>

using namespace errortest;

TEST_F(ErrorServiceTest, FormatsPrefixesAndLineEnds)
{
    Recorder recorder;
    Quelta::Error.SystemMessage("loaded %d of %s", 3, "five");
    Quelta::Error.Warning("missing %s", "wall.tga");
    Quelta::Error.FatalError("broken %c", 'z');
    // Callbacks receive the finished text: prefix by kind, formatted arguments and a CR LF that
    // the caller did not write.
    const std::vector<Recorded> expected = {{QEL_MSGTYPE_SYSTEM, "loaded 3 of five\r\n"},
                                            {QEL_MSGTYPE_WARNING, "WARNING: missing wall.tga\r\n"},
                                            {QEL_MSGTYPE_FATALERROR, "ERROR: broken z\r\n"}};
    EXPECT_EQ(recorder.messages, expected);
    // The ring keeps fatal errors without their prefix.
    EXPECT_EQ(ReadLogBuffer(), "loaded 3 of five\r\nWARNING: missing wall.tga\r\nbroken z\r\n");
}

TEST_F(ErrorServiceTest, KindFormTexts)
{
    Recorder recorder;
    Quelta::Error.FatalError(QEL_ERROR_UNKNOWN);
    Quelta::Error.FatalError(QEL_ERROR_TEXT, "Unable to initialize video mode!");
    Quelta::Error.FatalError(QEL_ERROR_FILENOTFOUND, "Texture", "wall.tga");
    Quelta::Error.FatalError(QEL_ERROR_VERSIONMISMATCH, "Archive", 7, 9);
    Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "m_pVertices", 1024);
    // A kind outside the known ones and a null text both still raise a fatal error, but with
    // nothing in it except the line end.
    Quelta::Error.FatalError(QelErrorType_e(7));
    Quelta::Error.FatalError(QEL_ERROR_TEXT, static_cast<const char*>(nullptr));
    Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, VString("m_pIndices"), size_t(64)); // 64-bit size
    // Every one reaches the callbacks: a fatal error that a callback took over does not silence
    // the next one.
    const std::vector<std::string> expected = {
        "ERROR: Unknown fatal Error\r\n",
        "Unable to initialize video mode!\r\n",
        "ERROR: Texture file not found: wall.tga\r\n",
        "ERROR: Archive(Current: 7; Needed: 9 )\r\n",
        "ERROR: Could not allocate memory for m_pVertices (1024 Bytes)\r\n",
        "\r\n",
        "\r\n",
        "ERROR: Could not allocate memory for m_pIndices (64 Bytes)\r\n"};
    EXPECT_EQ(recorder.Texts(), expected);
    // The kind form changes only the text. All eight arrive with the fatal type, including those
    // without the "ERROR: " prefix.
    for (const Recorded& message : recorder.messages)
        EXPECT_EQ(message.type, QEL_MSGTYPE_FATALERROR);
}

TEST_F(ErrorServiceTest, FatalErrorDuringAFatalErrorIsIgnored)
{
    // The callback raises its own error only on the first call. If the service did pass it on, the
    // second call would add a text and stop, so the test would fail instead of recursing without
    // end.
    struct Nested
    {
        std::vector<std::string> texts;
        static int Callback(const char* text, QelApiMessageType_e, void* userData)
        {
            auto* self = static_cast<Nested*>(userData);
            self->texts.emplace_back(text);
            if (self->texts.size() == 1)
                Quelta::Error.FatalError(QEL_ERROR_TEXT, "raised while handling the first");
            return 0;
        }
    } nested;
    ASSERT_EQ(Quelta::Error.AddCallback(Nested::Callback, &nested), 1);
    Quelta::Error.FatalError(QEL_ERROR_TEXT, "first");
    Quelta::Error.RemoveCallback(Nested::Callback, &nested);
    EXPECT_EQ(nested.texts, std::vector<std::string>{"first\r\n"});
    // The nested error is missing from the ring as well, so it is dropped before it is stored and
    // not merely kept from the callbacks.
    EXPECT_EQ(ReadLogBuffer(), "first\r\n");
}

TEST_F(ErrorServiceTest, LongMessagesAreCutWithAMarker)
{
    Recorder recorder;
    // 5000 characters are more than the message buffer holds. The four calls cover the three
    // message kinds and the kind form of the fatal error, which adds no prefix.
    std::string text(5000, 'x');
    Quelta::Error.SystemMessage("%s", text.c_str());
    Quelta::Error.Warning("%s", text.c_str());
    Quelta::Error.FatalError("%s", text.c_str());
    Quelta::Error.FatalError(QEL_ERROR_TEXT, text.c_str());
    const std::string prefixes[] = {"", "WARNING: ", "ERROR: ", ""};
    ASSERT_EQ(recorder.messages.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
    {
        const std::string& message = recorder.messages[i].text;
        // One character of the buffer is left for the terminating null.
        EXPECT_EQ(message.size(), size_t(QelError_cl::MESSAGE_BUFFER_SIZE - 1)) << i;
        EXPECT_EQ(message.compare(0, prefixes[i].size(), prefixes[i]), 0) << i;
        // The last 7 characters are the 5 of the marker and the 2 of the line end, so a cut
        // message still ends its line.
        EXPECT_EQ(message.substr(message.size() - 7), "[...]\r\n") << i;
        // The text begins right after the prefix, so the cut takes characters from the end of the
        // message and none from its start.
        EXPECT_EQ(message[prefixes[i].size()], 'x') << i;
    }
}

TEST_F(ErrorServiceTest, RingBufferWrapsAtItsCapacity)
{
    // 64000 characters of text, then a message of exactly the remaining 1536 (no wrap) or of one
    // character more (wrap).
    for (int extra : {0, 1})
    {
        SCOPED_TRACE(extra);
        // A stop and a start empty the ring, so each round begins writing at position 0.
        Quelta::Error.DeInit();
        Quelta::Error.Init();
        Recorder recorder; // keeps the log window quiet
        for (int i = 0; i < 16; ++i)
        {
            // Each body has 3998 characters (5 + 3993 for the first) and gets 2 for the line end:
            // 16 * 4000 = 64000. The bodies are short enough not to be cut, which would spoil the
            // count.
            std::string body = i == 0 ? "START" + std::string(3993, 'a') : std::string(3998, char('a' + i));
            Quelta::Error.SystemMessage("%s", body.c_str());
        }
        // 1534 characters plus the line end make 1536, and 64000 + 1536 fills the ring exactly.
        // With extra = 1 the total is one character above the capacity, so the "S" of "START" is
        // overwritten.
        Quelta::Error.SystemMessage("%s", std::string(size_t(1534 + extra), 'q').c_str());
        std::string ring = ReadLogBuffer();
        ASSERT_EQ(ring.size(), size_t(QelError_cl::LOG_BUFFER_SIZE));
        EXPECT_EQ(ring.substr(ring.size() - 3), "q\r\n");
        // Wrapped, the oldest text starts at the write position: one character of it is gone.
        EXPECT_EQ(ring.substr(0, 5), extra ? "TARTa" : "START");

        // Three more characters replace the three oldest ones. The size stays at the capacity, and
        // the newest text is still read last, wherever the write position is.
        Quelta::Error.SystemMessage("Z");
        ring = ReadLogBuffer();
        EXPECT_EQ(ring.size(), size_t(QelError_cl::LOG_BUFFER_SIZE));
        EXPECT_EQ(ring.substr(ring.size() - 3), "Z\r\n");
    }
}

TEST_F(ErrorServiceTest, LogBufferQueries)
{
    // Called without a buffer, the query returns the size that a caller must provide.
    EXPECT_EQ(Quelta::Error.GetLogBuffer(nullptr, 0), QelError_cl::LOG_BUFFER_SIZE);
    std::vector<char> buffer(QelError_cl::LOG_BUFFER_SIZE, '#');
    // A buffer one character too small is refused as a whole: the result is 0 and, as the count of
    // '#' shows, nothing is copied, not even a part.
    EXPECT_EQ(Quelta::Error.GetLogBuffer(buffer.data(), QelError_cl::LOG_BUFFER_SIZE - 1), 0);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), '#'), QelError_cl::LOG_BUFFER_SIZE);
    EXPECT_EQ(ReadLogBuffer(), "");

    Quelta::Error.DeInit();
    // A stopped service has no ring and answers with this fixed text, while a running service with
    // an empty ring answers with an empty string.
    EXPECT_EQ(ReadLogBuffer(), "The log buffer is empty, no log messages have been stored!");
    Recorder recorder;
    Quelta::Error.SystemMessage("after the stop");
    EXPECT_EQ(recorder.messages.size(), 1u); // callbacks still get messages without a ring
    EXPECT_EQ(ReadLogBuffer(), "The log buffer is empty, no log messages have been stored!");
}

TEST_F(ErrorServiceTest, CallbackRegistration)
{
    // The two integers only supply distinct addresses as user data. No message is sent while they
    // are registered, so the callback never runs on them.
    int a = 0, b = 0;
    EXPECT_EQ(Quelta::Error.AddCallback(nullptr, &a), 0);
    // A registration is identified by function and user data together. The same pair is refused
    // the second time, while the same function with other data counts as a new one.
    EXPECT_EQ(Quelta::Error.AddCallback(Recorder::Callback, &a), 1);
    EXPECT_EQ(Quelta::Error.AddCallback(Recorder::Callback, &a), 0);
    EXPECT_EQ(Quelta::Error.AddCallback(Recorder::Callback, &b), 1); // same function, other data
    auto other = [](const char*, QelApiMessageType_e, void*) { return 1; };
    // Removal needs the full pair too: known data with a function that was never added removes
    // nothing.
    EXPECT_EQ(Quelta::Error.RemoveCallback(other, &a), 0);
    EXPECT_EQ(Quelta::Error.RemoveCallback(Recorder::Callback, &a), 1);
    // The pair is already gone, so a repeated removal reports 0 and leaves the registration with
    // &b alone.
    EXPECT_EQ(Quelta::Error.RemoveCallback(Recorder::Callback, &a), 0);
    EXPECT_EQ(Quelta::Error.RemoveCallback(Recorder::Callback, &b), 1);
    EXPECT_EQ(Quelta::Error.RemoveCallback(nullptr, nullptr), 0);
}

TEST_F(ErrorServiceTest, CallbackOrderAndSuppression)
{
    std::vector<std::string> calls;
    struct Named
    {
        std::vector<std::string>* calls;
        std::string name;
        int result;
    };
    // One function serves all three registrations. The user data tells them apart, gives the
    // result to return and leads to the shared list in which the order of the calls is noted.
    auto callback = [](const char*, QelApiMessageType_e, void* userData)
    {
        auto* self = static_cast<Named*>(userData);
        self->calls->push_back(self->name);
        return self->result;
    };
    Named first{&calls, "first", 0}, second{&calls, "second", 0}, third{&calls, "third", 0};
    Quelta::Error.AddCallback(callback, &first);
    Quelta::Error.AddCallback(callback, &second);
    // Removing the first callback leaves a free slot before the second. The third fills it, so it
    // is called before the second although it was added later.
    Quelta::Error.RemoveCallback(callback, &first);
    Quelta::Error.AddCallback(callback, &third); // takes the freed first slot

    struct Case
    {
        int secondResult, thirdResult;
        bool defaultOutput;
    };
    // Every callback is called whatever the others return. The default output runs as soon as one
    // of them returns 1, no matter which, and is left out only when all return 0.
    for (Case c : {Case{0, 0, false}, Case{1, 0, true}, Case{0, 1, true}})
    {
        calls.clear();
        second.result = c.secondResult;
        third.result = c.thirdResult;
        // The log window writes to stderr here, so the captured text shows whether the default
        // output ran.
        testing::internal::CaptureStderr();
        Quelta::Error.Warning("offered");
        std::string window = testing::internal::GetCapturedStderr();
        EXPECT_EQ(calls, (std::vector<std::string>{"third", "second"}));
        EXPECT_EQ(window, c.defaultOutput ? "WARNING: offered\r\n" : "");
    }
    Quelta::Error.RemoveCallback(callback, &second);
    Quelta::Error.RemoveCallback(callback, &third);

    // With every callback removed (the table keeps its slots) warnings and system messages reach
    // no output, the log file included; they are still kept in the ring.
    Quelta::Error.SetOutput(1, 1, 1, 1, 0, 0);
    // The switches just set would allow output, so the empty stderr and the absent file come from
    // the empty callback table alone.
    testing::internal::CaptureStderr();
    Quelta::Error.SystemMessage("nobody listens");
    Quelta::Error.Warning("nobody listens either");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(FileExists("Quelta.log"));
    EXPECT_NE(ReadLogBuffer().find("nobody listens either"), std::string::npos);
}

TEST_F(ErrorServiceTest, LogFileTextAcrossTwoStarts)
{
    // A callback that asks for the default output, so that the outputs run whatever callbacks
    // earlier tests added and removed.
    Recorder passOn(1);
    // Default switches: the log window only.
    testing::internal::CaptureStderr();
    Quelta::Error.Warning("to the window");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "WARNING: to the window\r\n");
    EXPECT_FALSE(FileExists("Quelta.log"));

    // The first switch sends system messages to the file and the third sends warnings there, so
    // both of the next two texts are written.
    Quelta::Error.SetOutput(1, 0, 1, 0, 1, 0);
    Quelta::Error.SystemMessage("first start");
    Quelta::Error.Warning("a warning");
    Quelta::Error.DeInit();
    Quelta::Error.Init(); // the switches are back to their defaults
    // The switches set before the restart no longer count, so this text must not appear in the
    // file that is compared below.
    Quelta::Error.SystemMessage("window only");
    // Only system messages go to the file now, which is why the warning two lines below is missing
    // from the expected text.
    Quelta::Error.SetOutput(1, 0, 0, 0, 0, 0);
    Quelta::Error.SystemMessage("second start");
    Quelta::Error.Warning("not in the file");
    Quelta::Error.DeInit();
    Quelta::Error.SystemMessage("after the stop"); // the switches stay: the file opens again
    // The file is opened three times in this test and each opening appends. Truncating at an
    // opening would lose "first start" or "second start".
    EXPECT_EQ(ReadFile("Quelta.log"),
              "first start\r\nWARNING: a warning\r\nsecond start\r\nafter the stop\r\n");
    Quelta::Error.Init();

    Quelta::Error.SetOutput(0, 0, 1, 0, 0, 0, "custom.log");
    // Since the file is opened for appending, a copy left by an earlier run would add its text to
    // the comparison.
    std::remove("custom.log");
    Quelta::Error.DeInit(); // the new name takes effect at the next open
    Quelta::Error.Init();
    // The start has reset the switches, so they are set a second time before the warning is sent.
    Quelta::Error.SetOutput(0, 0, 1, 0, 0, 0, "custom.log");
    Quelta::Error.Warning("elsewhere");
    EXPECT_EQ(ReadFile("custom.log"), "WARNING: elsewhere\r\n");
}

TEST_F(ErrorServiceTest, BaseLibraryMessagesReachTheService)
{
    Recorder recorder;
    // Messages of the base library take the same path as those of the engine: its kinds are mapped
    // to the service's types, and prefix and line end are added there.
    KestoMessage(KESTO_MSG_WARNING, "archive %s is broken", "a.zip");
    KestoMessage(KESTO_MSG_SYSTEM, "note");
    const std::vector<Recorded> expected = {{QEL_MSGTYPE_WARNING, "WARNING: archive a.zip is broken\r\n"},
                                            {QEL_MSGTYPE_SYSTEM, "note\r\n"}};
    EXPECT_EQ(recorder.messages, expected);
}

TEST_F(ErrorServiceTest, ReportGroupsAndEntriesInTheDialog)
{
    RefCountedPtr<FakeApp> app = K_NEW FakeApp();
    Quelta::SetApplication(app);
    qtest::MessageCapture capture;
    // The groups are filled in a different order from the one shown later: the dialog lists files,
    // then textures, then entity classes, whichever was reported first.
    Quelta::Error.AddReportGroupEntry(QEL_REPORTGROUP_ENTITYCLASS_NOT_FOUND, "DoorEntity_cl");
    Quelta::Error.AddReportGroupEntry(QEL_REPORTGROUP_TEXTURE_NOT_FOUND, "wall.tga");
    // The repeated name is kept once, so the expected lines hold a single "wall.tga".
    Quelta::Error.AddReportGroupEntry(QEL_REPORTGROUP_TEXTURE_NOT_FOUND, "wall.tga");
    Quelta::Error.AddReportGroupEntry(QEL_REPORTGROUP_TEXTURE_NOT_FOUND, "floor.tga");
    // A null text still opens its group, which then shows its heading and explanations with no
    // names below.
    Quelta::Error.AddReportGroupEntry(QEL_REPORTGROUP_FILE_NOT_FOUND, nullptr);
    Quelta::Error.AddReportEntry(QEL_REPORTENTRY_WARNING, "Custom", "Explained", "Detail");
    // A type outside the known ones is shown as "[Information]", and its empty texts produce no
    // lines.
    Quelta::Error.AddReportEntry(QelReportEntryType_e(5), "Other", "", "");
    EXPECT_EQ(Quelta::Error.GetNumReportEntries(), 2); // groups become entries at the dialog
    EXPECT_TRUE(Quelta::Error.ReportHasEntries());

    EXPECT_EQ(Quelta::Error.ShowReportDialog(1), 1);
    // The application is shut down and initialised again exactly once around the dialog.
    EXPECT_EQ(app->deInitCalls, 1);
    EXPECT_EQ(app->initCalls, 1);
    EXPECT_TRUE(app->input);
    // The title counts the 2 direct entries and the 3 groups as 5. Direct entries come first
    // because the groups are turned into entries only when the dialog opens.
    const std::vector<std::string> expected = {"Quelta Engine Report Dialog (5 entries)",
                                               "[Warning] Custom",
                                               "Explained",
                                               "Detail",
                                               "[Information] Other",
                                               "[Error] File(s) not found",
                                               "One or more files are missing or could not be loaded",
                                               "The following files could not be loaded:",
                                               "[Error] Texture file(s) not found",
                                               "The engine could not load one or several textures",
                                               "The following texture files are missing and replaced by "
                                               "<plainwhite>: ",
                                               "wall.tga",
                                               "floor.tga",
                                               "[Error] Entity class does not exist",
                                               "The engine could not create entities since the specified "
                                               "entity classes are not registered.",
                                               "The following entity classes are missing:",
                                               "DoorEntity_cl"};
    // Only system messages are compared, so a message of another kind raised meanwhile would not
    // shift the indices used below.
    std::vector<std::string> lines;
    for (const qtest::CapturedMessage& message : capture.Messages())
        if (message.kind == qtest::kSystem)
            lines.push_back(message.text);
    // Texts of one group come in no particular order.
    if (lines.size() == expected.size() && lines[11] == "floor.tga")
        std::swap(lines[11], lines[12]);
    EXPECT_EQ(lines, expected);

    // Showing the dialog empties the report, so a second call finds no entries and returns 0
    // without opening anything.
    EXPECT_EQ(Quelta::Error.GetNumReportEntries(), 0);
    EXPECT_EQ(Quelta::Error.ShowReportDialog(1), 0);

    // While the report is switched off, both kinds of entry are dropped on arrival and not kept
    // for later, so the dialog has nothing to show.
    Quelta::Error.SetReportStatus(0);
    Quelta::Error.AddReportGroupEntry(QEL_REPORTGROUP_FILE_NOT_FOUND, "ignored.k3d");
    Quelta::Error.AddReportEntry(QEL_REPORTENTRY_ERROR, "ignored", "", "");
    EXPECT_EQ(Quelta::Error.ShowReportDialog(1), 0);
    EXPECT_EQ(Quelta::Error.ShowReportDialog(0), 0);
    Quelta::Error.SetReportStatus(1);
    Quelta::SetApplication(nullptr);
    // Still 1 after three further calls: a dialog that returns 0 never touched the application.
    EXPECT_EQ(app->initCalls, 1);
}

TEST_F(ErrorServiceTest, GroupEntryWithoutCollectorAsserts)
{
    Quelta::Error.DeInit();
    // Created after the stop, so the count below holds only what the group entry raises. Callbacks
    // work without a started service, which lets the capture see the assert.
    qtest::MessageCapture capture;
    Quelta::Error.AddReportGroupEntry(QEL_REPORTGROUP_FILE_NOT_FOUND, "lost.k3d");
    // The collector for group entries exists only between Init and DeInit. Without it the call
    // raises one assert and returns to the caller.
    EXPECT_EQ(capture.Count(qtest::kAssert), 1);
    EXPECT_TRUE(capture.Contains(qtest::kAssert, "m_pReportCollector"));
}
