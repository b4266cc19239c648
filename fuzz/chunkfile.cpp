// Fuzzes the chunk-file reader over arbitrary bytes. Chunks with an even identifier are read by a
// script taken from their own bytes (every typed read, strings into small and large buffers,
// counted reads, stopping the parse); chunks with an odd identifier are copied whole into a chunk
// file being written, which must read back as the same chunks.
#include <kesto/kestomessage.hpp>
#include <kesto/vchunkfile.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
void Quiet(int, const char*) {}

// Writes straight to stderr because Quiet swallows the library's messages, and aborts so that the
// fuzzer reports the input that led here.
[[noreturn]] void Mismatch(const char* what)
{
    std::fprintf(stderr, "chunk copy mismatch: %s\n", what);
    std::abort();
}

// An odd chunk as read from the input. The order in m_copied is the order of writing, which
// CopyChecker relies on.
struct Copied
{
    uint32_t id;
    std::string payload;
};

// m_pCopy must point to a chunk file already created for writing before ParseFile runs, since an
// odd chunk is written to it at once.
class ScriptReader : public VChunkFile
{
public:
    VChunkFile* m_pCopy = nullptr;
    std::vector<Copied> m_copied;

    bool OnStartChunk(uint32_t id, int32_t length) override
    {
        if (GetChunkBytesLeft() != length)
            Mismatch("bytes left at the start of a chunk");
        if (id & 1)
        {
            // An empty chunk skips the read but is still written and recorded, so the chunk counts
            // agree later.
            std::string payload(size_t(length), '\0');
            if (length > 0 && Read(payload.data(), payload.size()) != payload.size())
                Mismatch("a whole chunk could not be read");
            m_pCopy->StartChunk(id);
            m_pCopy->Write(payload.data(), payload.size());
            m_pCopy->EndChunk();
            m_copied.push_back({id, payload});
            return true;
        }
        // The step limit bounds the work for one chunk; bytes the script does not reach are left
        // unread when the method returns.
        for (int step = 0; step < 64 && !HasFailed() && GetChunkBytesLeft() > 0; ++step)
        {
            char op = 0;
            if (!ReadChar(&op))
                break;
            int32_t ints[8];
            float floats[4];
            char small[5];
            char large[260];
            // The cast keeps bytes above 127 positive: 0xFE is 254, and 254 % 8 picks case 6,
            // while a signed char would give -2 and land in the default case.
            switch (uint8_t(op) % 8)
            {
            case 0: ReadInt(ints); break;
            case 1: ReadFloat(floats, 4); break;
            case 2: ReadString(small, sizeof(small)); break;
            case 3: ReadString(large, sizeof(large)); break;
            case 4:
            {
                char count = 0;
                // The remainder is at most 8, the size of ints: a count byte of 17 asks for 17 % 9
                // = 8 values.
                if (ReadChar(&count))
                    ReadInt(ints, uint8_t(count) % 9);
                break;
            }
            case 5:
            {
                char count = 0;
                // A count byte reaches 255 at most, which fits the 260 bytes of large.
                if (ReadChar(&count))
                    Read(large, uint8_t(count));
                break;
            }
            case 6: return false;
            default: ReadChar(small, 3); break;
            }
        }
        return true;
    }
};

class CopyChecker : public VChunkFile
{
public:
    const std::vector<Copied>* m_pExpected = nullptr;
    size_t m_iNext = 0;

    bool OnStartChunk(uint32_t id, int32_t length) override
    {
        if (m_iNext >= m_pExpected->size())
            Mismatch("more chunks than were copied");
        const Copied& expected = (*m_pExpected)[m_iNext++];
        if (id != expected.id || size_t(length) != expected.payload.size())
            Mismatch("identifier or length");
        std::string payload(size_t(length), '\0');
        if (length > 0 && Read(payload.data(), payload.size()) != payload.size())
            Mismatch("payload could not be read");
        if (payload != expected.payload)
            Mismatch("payload bytes");
        return true;
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = []
    {
        KestoSetMessageHandler(Quiet);
        return true;
    }();
    (void)quiet;

    VMemoryOutStream out;
    VChunkFile copy;
    copy.Create(&out, "copy");

    ScriptReader reader;
    reader.m_pCopy = &copy;
    // The result of the parse is ignored, as arbitrary bytes may be refused and a script may stop
    // it.
    if (reader.Open(new VMemoryInStream(data, size, false), "fuzz"))
        reader.ParseFile();
    reader.Close();
    copy.Close();
    if (copy.HasFailed())
        Mismatch("the copy could not be written");

    CopyChecker checker;
    checker.m_pExpected = &reader.m_copied;
    if (!checker.Open(new VMemoryInStream(out.GetData(), out.GetSize(), false), "copy") ||
        !checker.ParseFile())
        Mismatch("the copy does not parse");
    checker.Close();
    // CopyChecker catches a surplus chunk itself, but a missing one shows only here: with 3 copied
    // and 2 parsed, m_iNext is 2.
    if (checker.m_iNext != reader.m_copied.size())
        Mismatch("fewer chunks than were copied");
    return 0;
}
