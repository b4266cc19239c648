/*
 * Drives VChunkFile through its hooks: the tests write containers into streams, build whole and
 * damaged ones by hand, and compare bytes, hook order, error codes and warnings. When loading,
 * ParseFile calls OnStartChunk for a chunk found whole, the handler reads as much of it as it
 * likes, and OnEndChunk follows unless the handler failed or stopped the parse. When saving,
 * writes go between StartChunk and EndChunk, and Close ends either use. The first error sticks
 * until the next Open, makes later reads and writes fail, and raises one warning, which a message
 * capture counts.
 */
#include <kesto/vchunkfile.hpp>

#include "messagecapture.hpp"
#include "tempdir.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
constexpr uint32_t kHEAD = VCHUNKID('H', 'E', 'A', 'D');
constexpr uint32_t kPAGE = VCHUNKID('P', 'A', 'G', 'E');

// Little-endian byte builder for hand-made files.
struct Bytes
{
    std::string data;
    Bytes& Raw(const std::string& text)
    {
        data += text;
        return *this;
    }
    // Appends the low byte first, so 0x01020304 becomes the bytes 04 03 02 01 on a host of either
    // byte order.
    Bytes& U32(uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            data += char(uint8_t(value >> (8 * i)));
        return *this;
    }
    Bytes& Header() { return Raw("KCHK").U32(1); }
    // id must point at four characters or more, as exactly four are copied. The stored length
    // counts the payload alone, so a chunk with 4 bytes of payload takes 12 bytes in the file.
    Bytes& Chunk(const char* id, const std::string& payload)
    {
        return Raw(std::string(id, 4)).U32(uint32_t(payload.size())).Raw(payload);
    }
};

// Records the hooks and, per chunk, reads what its script says.
class Recorder : public VChunkFile
{
public:
    enum Action
    {
        kNothing, // leaves the chunk unread
        kOneInt,  // reads one integer
        kAllInts, // reads integers while bytes are left
        kTwoInts, // reads two integers in one call
        kString,  // reads one string into a 260-byte buffer
        kStop     // reads nothing and stops the parse
    };
    Action action = kNothing;
    std::vector<std::string> log;
    std::vector<int32_t> ints;
    std::vector<bool> results;
    std::string text;

    void OnStartLoading() override { log.push_back("start"); }
    void OnFinishLoading() override { log.push_back("finish"); }
    void OnStartSaving() override { log.push_back("start saving"); }
    void OnFinishSaving() override { log.push_back("finish saving"); }
    // Logs the chunk as name and length, then carries out the action. It returns true even when a
    // read failed, so it is the file's own failed state that must end the parse; false is kept for
    // kStop.
    bool OnStartChunk(uint32_t id, int32_t length) override
    {
        // The identifier is taken apart from its high byte down, so 0x48454144 gives "HEAD"; the
        // fifth element ends the string.
        char name[5] = {char(id >> 24), char(id >> 16), char(id >> 8), char(id), 0};
        log.push_back(std::string(name) + ":" + std::to_string(length));
        int32_t values[2] = {};
        switch (action)
        {
        case kNothing: break;
        case kOneInt:
            results.push_back(ReadInt(values));
            ints.push_back(values[0]);
            break;
        case kAllInts:
            while (GetChunkBytesLeft() > 0)
            {
                results.push_back(ReadInt(values));
                ints.push_back(values[0]);
                if (HasFailed())
                    break;
            }
            break;
        case kTwoInts:
            // Values that a failed read must leave in place; a read that stored one integer before
            // noticing the shortage would show.
            values[0] = values[1] = 77;
            results.push_back(ReadInt(values, 2));
            ints.push_back(values[0]);
            ints.push_back(values[1]);
            break;
        case kString:
        {
            // Text that a failed ReadString must replace with an empty string, unlike an integer
            // read, which leaves its target alone.
            char buffer[260] = "untouched";
            results.push_back(ReadString(buffer, sizeof(buffer)));
            text = buffer;
            break;
        }
        // Stops the parse without an error, and OnEndChunk is not called for this chunk.
        case kStop: return false;
        }
        return true;
    }
    void OnEndChunk(uint32_t) override { log.push_back("end"); }
    // Passes the message on after logging it, so overriding this hook does not cut off the base
    // class's own handling.
    void OnError(const char* message) override
    {
        log.push_back(std::string("error ") + message);
        VChunkFile::OnError(message);
    }
};

bool OpenBytes(VChunkFile& file, const std::string& bytes)
{
    return file.Open(new VMemoryInStream(bytes.data(), bytes.size()), "test.chk");
}

std::string Written(const VMemoryOutStream& out)
{
    return std::string(reinterpret_cast<const char*>(out.GetData()), out.GetSize());
}
} // namespace

// PLRF and LPRF differ only in the order of two letters, so they would catch swapped bytes. In the
// file the four letters stand in reading order, H first, whereas a length is stored low byte
// first, so the two cannot be written the same way.
TEST(ChunkFile, IdentifiersHaveTheFirstCharacterInTheHighByte)
{
    EXPECT_EQ(VCHUNKID('H', 'E', 'A', 'D'), 0x48454144u);
    EXPECT_EQ(VCHUNKID('P', 'A', 'G', 'E'), 0x50414745u);
    EXPECT_EQ(VCHUNKID('P', 'L', 'R', 'F'), 0x504C5246u);
    EXPECT_EQ(VCHUNKID('L', 'P', 'R', 'F'), 0x4C505246u);
    EXPECT_EQ(VCHUNKID('S', 'M', 'A', 'P'), 0x534D4150u);
}

// The writer's bytes are the documented layout, and reading them back gives every value.
TEST(ChunkFile, WritesTheDocumentedBytesAndReadsThemBack)
{
    qtest::MessageCapture capture;
    VMemoryOutStream out;
    Recorder writer;
    ASSERT_TRUE(writer.Create(&out, "out.chk"));
    EXPECT_FALSE(writer.IsLoading());
    EXPECT_TRUE(writer.StartChunk(kHEAD));
    EXPECT_EQ(writer.GetCurrentChunkID(), kHEAD);
    EXPECT_TRUE(writer.WriteInt(-2));
    EXPECT_TRUE(writer.WriteFloat(1.5f));
    EXPECT_TRUE(writer.WriteChar('x'));
    EXPECT_TRUE(writer.WriteString("ab"));
    EXPECT_TRUE(writer.WriteString(nullptr));
    EXPECT_TRUE(writer.WriteString(""));
    EXPECT_TRUE(writer.EndChunk());
    EXPECT_TRUE(writer.StartChunk(kPAGE));
    EXPECT_TRUE(writer.EndChunk());
    // Close runs OnFinishSaving, so the log is compared after it. The chunk hooks belong to
    // loading and leave no entry here.
    writer.Close();
    EXPECT_FALSE(writer.HasFailed());
    EXPECT_EQ(writer.log, (std::vector<std::string>{"start saving", "finish saving"}));

    // -2 is stored as 0xFFFFFFFE and 1.5 as 0x3FC00000, both low byte first. The char takes one
    // byte with no padding, a null string is the length -1 alone, and an empty one the length 0
    // alone, which makes 4 + 4 + 1 + 6 + 4 + 4 = 23 bytes.
    std::string payload =
        Bytes().U32(0xFFFFFFFEu).U32(0x3FC00000u).Raw("x").U32(2).Raw("ab").U32(0xFFFFFFFFu).U32(0).data;
    std::string expected = Bytes().Header().Chunk("HEAD", payload).Chunk("PAGE", "").data;
    ASSERT_EQ(Written(out), expected);

    // A reader that takes each field.
    struct Reader : VChunkFile
    {
        int32_t i = 0;
        float f = 0;
        char c = 0;
        // Filled with "?" so that an empty result proves that ReadString wrote to the buffer. The
        // null string written comes back as an empty one, so this way of reading does not tell the
        // two apart.
        char s1[8] = "?", s2[8] = "?", s3[8] = "?";
        bool ok = false;
        int chunks = 0;
        bool OnStartChunk(uint32_t id, int32_t) override
        {
            ++chunks;
            // The reads follow the order of the writes, and && stops at the first that fails. The
            // last term checks that they used up the payload exactly.
            if (id == kHEAD)
                ok = ReadInt(&i) && ReadFloat(&f) && ReadChar(&c) && ReadString(s1, 8) && ReadString(s2, 8) &&
                     ReadString(s3, 8) && GetChunkBytesLeft() == 0;
            return true;
        }
    } reader;
    ASSERT_TRUE(OpenBytes(reader, expected));
    EXPECT_TRUE(reader.IsLoading());
    EXPECT_TRUE(reader.ParseFile());
    reader.Close();
    EXPECT_FALSE(reader.HasFailed());
    EXPECT_TRUE(reader.ok);
    EXPECT_EQ(reader.chunks, 2);
    EXPECT_EQ(reader.i, -2);
    EXPECT_EQ(reader.f, 1.5f);
    EXPECT_EQ(reader.c, 'x');
    EXPECT_STREQ(reader.s1, "ab");
    EXPECT_STREQ(reader.s2, "");
    EXPECT_STREQ(reader.s3, "");
    EXPECT_EQ(capture.Messages().size(), 0u) << capture.Dump();
}

namespace
{
struct DamageCase
{
    const char* name;
    std::string bytes;
    Recorder::Action action;
    bool opens;
    int error;                    // VCHUNKERR_NONE when the parse succeeds
    const char* warning;          // text the one warning contains, null for none
    std::vector<std::string> log; // hooks seen after Open
    std::vector<int32_t> ints;    // values the handler stored
};

std::string Partial(const std::string& text, size_t size)
{
    return text.substr(0, size);
}
} // namespace

// Damaged and unusual containers: each gives its error code and one warning through the message
// hook, hands over no chunk that is not whole, and leaves the values of failed reads alone.
TEST(ChunkFile, DamagedContainers)
{
    // four is one integer of value 4. nested is a chunk of 12 bytes and an empty one of 8, so with
    // "xyz" added the outer payload is 23 bytes long. Nothing in it is treated as a chunk: the
    // handler's integer is the letters HEAD read low byte first, 0x44414548.
    const std::string four = Bytes().U32(4).data;
    const std::string nested = Bytes().Chunk("HEAD", four).Chunk("PAGE", "").data;
    // In the row cut to 31 bytes, the header takes 8 and two chunks 12 each, 32 in all, so PAGE at
    // offset 20 lacks its last byte; HEAD before it is still handed over. A chunk whose declared
    // length does not fit gets no OnStartChunk. Where the handler's read fails or it stops the
    // parse, there is no "end" entry, yet "finish" still comes.
    const std::vector<DamageCase> cases = {
        {"empty file",
         "",
         Recorder::kNothing,
         false,
         VCHUNKERR_NOTCHUNKFILE,
         "shorter than its 8-byte header",
         {},
         {}},
        {"short header",
         "KCHK\x01",
         Recorder::kNothing,
         false,
         VCHUNKERR_NOTCHUNKFILE,
         "8-byte header",
         {},
         {}},
        {"bad magic",
         Bytes().Raw("KLIT").U32(1).data,
         Recorder::kNothing,
         false,
         VCHUNKERR_NOTCHUNKFILE,
         "does not start with KCHK",
         {},
         {}},
        {"bad version",
         Bytes().Raw("KCHK").U32(2).data,
         Recorder::kNothing,
         false,
         VCHUNKERR_VERSION,
         "container version 2",
         {},
         {}},
        {"header only",
         Bytes().Header().data,
         Recorder::kNothing,
         true,
         VCHUNKERR_NONE,
         nullptr,
         {"start", "finish"},
         {}},
        {"truncated chunk header",
         Bytes().Header().Raw("HEAD\x04").data,
         Recorder::kNothing,
         true,
         VCHUNKERR_CHUNKHEADER,
         "truncated chunk header: 5 bytes at offset 8",
         {"start", "finish"},
         {}},
        {"truncated chunk after a whole one",
         Partial(Bytes().Header().Chunk("HEAD", four).Chunk("PAGE", four).data, 31),
         Recorder::kOneInt,
         true,
         VCHUNKERR_TRUNCATEDCHUNK,
         "truncated chunk: 'PAGE' at offset 20 declares 4 bytes, 3",
         {"start", "HEAD:4", "end", "finish"},
         {4}},
        {"length past the end",
         Bytes().Header().Raw("HEAD").U32(0xFFFFFFFFu).Raw("abcd").data,
         Recorder::kOneInt,
         true,
         VCHUNKERR_TRUNCATEDCHUNK,
         "declares 4294967295 bytes, 4 are left",
         {"start", "finish"},
         {}},
        {"unknown chunks are skipped unread",
         Bytes()
             .Header()
             .Chunk("ZZZZ", "abcdefg")
             .Chunk("\x01\x02\x03\x04", "")
             .Chunk("HEAD", Bytes().U32(9).data)
             .data,
         Recorder::kNothing,
         true,
         VCHUNKERR_NONE,
         nullptr,
         {"start", "ZZZZ:7", "end", "\x01\x02\x03\x04:0", "end", "HEAD:4", "end", "finish"},
         {}},
        {"a chunk inside a payload is payload",
         Bytes().Header().Chunk("HEAD", nested + "xyz").Chunk("PAGE", four).data,
         Recorder::kOneInt,
         true,
         VCHUNKERR_NONE,
         nullptr,
         {"start", "HEAD:23", "end", "PAGE:4", "end", "finish"},
         {0x44414548, 4}},
        {"read beyond end of chunk",
         Bytes().Header().Chunk("HEAD", "abc").Chunk("PAGE", four).data,
         Recorder::kTwoInts,
         true,
         VCHUNKERR_BEYONDCHUNK,
         "read beyond end of chunk: 8 bytes wanted in 'HEAD', 3",
         {"start", "HEAD:3", "finish"},
         {77, 77}},
        {"count read is all or nothing",
         Bytes().Header().Chunk("HEAD", Bytes().U32(5).Raw("ab").data).data,
         Recorder::kTwoInts,
         true,
         VCHUNKERR_BEYONDCHUNK,
         "8 bytes wanted in 'HEAD', 6 are left",
         {"start", "HEAD:6", "finish"},
         {77, 77}},
        {"string longer than its chunk",
         Bytes().Header().Chunk("HEAD", Bytes().U32(100).Raw("abc").data).data,
         Recorder::kString,
         true,
         VCHUNKERR_BEYONDCHUNK,
         "100 bytes wanted in 'HEAD', 3 are left",
         {"start", "HEAD:7", "finish"},
         {}},
        {"negative string length",
         Bytes().Header().Chunk("HEAD", Bytes().U32(0xFFFFFFF0u).data).data,
         Recorder::kString,
         true,
         VCHUNKERR_BADSTRING,
         "bad string length -16",
         {"start", "HEAD:4", "finish"},
         {}},
        {"handler stops the parse",
         Bytes().Header().Chunk("HEAD", four).Chunk("PAGE", four).data,
         Recorder::kStop,
         true,
         VCHUNKERR_NONE,
         nullptr,
         {"start", "HEAD:4", "finish"},
         {}},
    };
    for (const DamageCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        qtest::MessageCapture capture;
        Recorder file;
        file.action = c.action;
        ASSERT_EQ(OpenBytes(file, c.bytes), c.opens);
        bool parsed = c.opens && file.ParseFile();
        file.Close();
        // A stopped parse returns false although no error is set, so a caller has to look at
        // HasFailed to tell a stop from damage.
        EXPECT_EQ(parsed, c.error == VCHUNKERR_NONE && c.action != Recorder::kStop);
        EXPECT_EQ(file.HasFailed(), c.error != VCHUNKERR_NONE);
        EXPECT_EQ(file.GetErrorCode(), c.error);
        // Error entries are left out of the comparison, since c.log lists the other hooks; the
        // message itself is checked through the warning.
        std::vector<std::string> log;
        for (const std::string& line : file.log)
            if (line.rfind("error ", 0) != 0)
                log.push_back(line);
        EXPECT_EQ(log, c.log);
        EXPECT_EQ(file.ints, c.ints);
        // These two errors come from the handler's own read, so no recorded read may have
        // succeeded. Other errors can follow good reads, as in the row where HEAD is read before
        // the truncated PAGE is found.
        if (c.error == VCHUNKERR_BEYONDCHUNK || c.error == VCHUNKERR_BADSTRING)
        {
            for (bool result : file.results)
                EXPECT_FALSE(result);
        }
        if (c.warning)
        {
            EXPECT_EQ(capture.Count(qtest::kWarning), 1) << capture.Dump();
            EXPECT_TRUE(capture.Contains(qtest::kWarning, c.warning)) << capture.Dump();
            EXPECT_TRUE(capture.Contains(qtest::kWarning, "test.chk")) << capture.Dump();
            EXPECT_NE(std::strstr(file.GetError(), c.warning), nullptr) << file.GetError();
        }
        else
        {
            EXPECT_EQ(capture.Messages().size(), 0u) << capture.Dump();
        }
        if (c.action == Recorder::kString && c.error != VCHUNKERR_NONE)
        {
            EXPECT_EQ(file.text, "");
        }
    }
}

// After the first error every read fails, leaves its target alone and reports nothing more.
TEST(ChunkFile, FailedFileReadsNothingAndReportsOnce)
{
    qtest::MessageCapture capture;
    struct Reader : VChunkFile
    {
        int32_t values[3] = {1, 2, 3};
        bool later = true;
        bool OnStartChunk(uint32_t, int32_t) override
        {
            // The first message is the one kept; the second must neither replace it nor raise
            // another warning.
            SetError("Unsupported thing");
            SetError("second error");
            char c = 'q';
            // The || chain moves on only while the reads fail, so later becomes false just when
            // all three fail and c still holds 'q'. Read returns a byte count, hence the
            // comparison with 0.
            later = ReadInt(values) || ReadChar(&c) || Read(&c, 1) != 0 || c != 'q';
            return true;
        }
    } file;
    // HEAD has 8 bytes, enough for the reads tried, so they can fail only because of the error set
    // before them.
    std::string bytes = Bytes().Header().Chunk("HEAD", Bytes().U32(5).U32(6).data).Chunk("PAGE", "").data;
    ASSERT_TRUE(OpenBytes(file, bytes));
    EXPECT_FALSE(file.ParseFile());
    file.Close();
    EXPECT_TRUE(file.HasFailed());
    EXPECT_EQ(file.GetState(), VCHUNKFILE_FAILED);
    EXPECT_EQ(file.GetErrorCode(), VCHUNKERR_USER);
    EXPECT_STREQ(file.GetError(), "Unsupported thing");
    EXPECT_FALSE(file.later);
    EXPECT_EQ(file.values[0], 1);
    EXPECT_EQ(capture.Count(qtest::kWarning), 1) << capture.Dump();
    EXPECT_TRUE(capture.Contains(qtest::kWarning, "chunk file 'test.chk': Unsupported thing"))
        << capture.Dump();

    // The next Open starts clean.
    ASSERT_TRUE(OpenBytes(file, Bytes().Header().data));
    EXPECT_FALSE(file.HasFailed());
    EXPECT_EQ(file.GetErrorCode(), VCHUNKERR_NONE);
}

// A string longer than the buffer is cut with a warning; its rest is skipped and the next field reads.
TEST(ChunkFile, LongStringIsCutAndTheRestSkipped)
{
    qtest::MessageCapture capture;
    struct Reader : VChunkFile
    {
        // Room for three characters and the terminator: of "abcdef" it keeps "abc", and "def" must
        // be skipped for the next integer to be 42.
        char name[4] = {};
        int32_t after = 0;
        bool ok = false;
        bool OnStartChunk(uint32_t, int32_t) override
        {
            ok = ReadString(name, sizeof(name)) && ReadInt(&after);
            return true;
        }
    } file;
    std::string bytes = Bytes().Header().Chunk("HEAD", Bytes().U32(6).Raw("abcdef").U32(42).data).data;
    ASSERT_TRUE(OpenBytes(file, bytes));
    EXPECT_TRUE(file.ParseFile());
    EXPECT_TRUE(file.ok);
    EXPECT_STREQ(file.name, "abc");
    EXPECT_EQ(file.after, 42);
    // A cut string is a warning and not an error, so the parse goes on.
    EXPECT_FALSE(file.HasFailed());
    EXPECT_TRUE(capture.Contains(qtest::kWarning, "a string of 6 bytes was cut to 3")) << capture.Dump();
}

// Misuse while writing fails the file with a usage error instead of writing a wrong container.
TEST(ChunkFile, WritingErrors)
{
    struct Step
    {
        const char* name;
        int error;
        const char* warning;
        bool (*run)(VChunkFile&, VMemoryOutStream&);
    };
    // The container of the last row would take 8 bytes of header, 8 of chunk header and 4 of
    // payload, 20 in all, so a limit of 12 must make a call in its chain fail. The other rows
    // break the order of calls, which gives VCHUNKERR_USAGE.
    const Step steps[] = {
        {"nested chunk", VCHUNKERR_USAGE, "chunks are not nested",
         [](VChunkFile& f, VMemoryOutStream&) { return f.StartChunk(kHEAD) && f.StartChunk(kPAGE); }},
        {"write outside a chunk", VCHUNKERR_USAGE, "write outside a chunk",
         [](VChunkFile& f, VMemoryOutStream&) { return f.WriteInt(1); }},
        {"end without a chunk", VCHUNKERR_USAGE, "EndChunk without an open chunk",
         [](VChunkFile& f, VMemoryOutStream&) { return f.EndChunk(); }},
        {"read while writing", VCHUNKERR_USAGE, "read outside a chunk being read",
         [](VChunkFile& f, VMemoryOutStream&)
         {
             int32_t value = 0;
             return f.StartChunk(kHEAD) && f.ReadInt(&value);
         }},
        {"short write", VCHUNKERR_STREAM, "write failed",
         [](VChunkFile& f, VMemoryOutStream& out)
         {
             out.SetWriteLimit(12);
             return f.StartChunk(kHEAD) && f.WriteInt(1) && f.EndChunk();
         }},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        qtest::MessageCapture capture;
        VMemoryOutStream out;
        VChunkFile file;
        ASSERT_TRUE(file.Create(&out, "out.chk"));
        EXPECT_FALSE(step.run(file, out));
        EXPECT_TRUE(file.HasFailed());
        EXPECT_EQ(file.GetErrorCode(), step.error);
        // After an error a write is refused as well, and neither it nor Close may add a second
        // warning.
        EXPECT_FALSE(file.WriteChar('a'));
        file.Close();
        EXPECT_EQ(capture.Count(qtest::kWarning), 1) << capture.Dump();
        EXPECT_TRUE(capture.Contains(qtest::kWarning, step.warning)) << capture.Dump();
    }
}

// Close writes a chunk left open; the file goes through a stream manager both ways.
TEST(ChunkFile, ThroughAFileStreamManager)
{
    qtest::TempDir dir;
    VDiskFileStreamManager* files = new VDiskFileStreamManager;
    // Keeps the manager alive while the raw pointer is in use. The chunk files are declared later
    // and so are destroyed before this releases it.
    VSmartPtr<IVFileStreamManager> holder = files;
    ASSERT_TRUE(files->SetDataDirectory(0, dir.Path().c_str()));

    VChunkFile writer;
    ASSERT_TRUE(writer.Create("lights\\test.lit", files));
    EXPECT_STREQ(writer.GetFilename(), "lights\\test.lit");
    EXPECT_TRUE(writer.StartChunk(kHEAD));
    EXPECT_TRUE(writer.WriteInt(5));
    // No EndChunk was called, so Close has to complete the chunk, length included; the bytes
    // compared below have the length 4.
    writer.Close();
    EXPECT_FALSE(writer.HasFailed());
    EXPECT_EQ(qtest::ReadNativeFile(dir / "lights/test.lit"),
              Bytes().Header().Chunk("HEAD", Bytes().U32(5).data).data);

    qtest::MessageCapture capture;
    Recorder reader;
    reader.action = Recorder::kOneInt;
    // The file is found although the slash and the letter case differ from the name it was written
    // under.
    ASSERT_TRUE(reader.Open("lights/TEST.lit", files));
    EXPECT_TRUE(reader.ParseFile());
    reader.Close();
    EXPECT_EQ(reader.ints, std::vector<int32_t>{5});

    Recorder missing;
    EXPECT_FALSE(missing.Open("nothere.lit", files));
    EXPECT_EQ(missing.GetErrorCode(), VCHUNKERR_NOFILE);
    EXPECT_TRUE(capture.Contains(qtest::kWarning, "chunk file 'nothere.lit': file not found"))
        << capture.Dump();
}
