// The effect configuration record: its stream form byte by byte, its archive form, and reading
// damaged streams.
#include "effecttest.hpp"
#include "memoryarchive.hpp"

#include <engine/qelapieffectconfig.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vstreamhelper.hpp>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using effecttest::EffectTest;
using Bytes = std::vector<uint8_t>;

// Holds a single effect with one pass. A stored record carries the effect's name, so the reads
// below succeed only while a library offering "Plain" is loaded, and "Missing" must stay absent
// from this text.
const char* const kLibrary = R"(shader plain
field StageCount = 1
param Color Color
end
effect Plain
fallback plain
end
)";

// A stored string: i32 length (-1 = null), then the bytes.
void PutString(Bytes& out, const char* text)
{
    // Null and empty stay distinct: null becomes length -1 and writes FF FF FF FF, while ""
    // becomes length 0 and writes four zero bytes.
    const int32_t length = text ? int32_t(std::strlen(text)) : -1;
    // Lowest byte first, so the length 5 of "Plain" comes out as 5, 0, 0, 0. The shift works on
    // the unsigned value, which keeps -1 well defined.
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(uint32_t(length) >> (8 * i)));
    if (text)
        out.insert(out.end(), text, text + std::strlen(text));
}

// Builds the expected record by hand, without calling the code under test, so a change of the
// stored layout shows up as a byte difference. A negative flag leaves the flag byte off.
Bytes Stored(const char* name, const char* params, const char* further, int flag)
{
    // The effect count is a 16-bit value, low byte first; this is the count 1.
    Bytes out = {1, 0};
    PutString(out, name);
    PutString(out, params);
    PutString(out, further);
    if (flag >= 0)
        out.push_back(uint8_t(flag));
    return out;
}

// The bytes are copied out of the stream's buffer before the stream goes out of scope.
Bytes Write(const QelEffectConfig_cl& config, int* result = nullptr)
{
    VMemoryOutStream out;
    const int written = config.WriteToStream(&out);
    if (result)
        *result = written;
    return Bytes(out.GetData(), out.GetData() + out.GetSize());
}

// The stream is built directly over the caller's bytes, which must therefore live until the read
// returns. The tests expect 1 for success and 0 for failure.
int Read(QelEffectConfig_cl& config, const Bytes& bytes)
{
    VMemoryInStream in(bytes.data(), bytes.size());
    return config.ReadFromStream(&in);
}

// Accepts the first `limit` bytes, then writes nothing.
class ShortOutStream : public IVFileOutStream
{
public:
    explicit ShortOutStream(size_t limit) : m_iLimit(limit) {}
    // With a limit of 5, a write of 2 leaves 3, a following write of 4 returns 3, and further
    // writes return 0. The caller can notice the shortage only through the returned size.
    size_t Write(const void*, size_t size) override
    {
        const size_t taken = size <= m_iLimit ? size : m_iLimit;
        m_iLimit -= taken;
        return taken;
    }

private:
    size_t m_iLimit;
};

class EffectConfigTest : public EffectTest
{
protected:
    void SetUp() override
    {
        // A fatal assertion in the base class only leaves that function, so without the check
        // below the setup would go on with a half-prepared engine.
        EffectTest::SetUp();
        if (HasFatalFailure())
            return;
        m_pLibrary = Library("config.ksf", kLibrary);
        ASSERT_NE(m_pLibrary, nullptr);
    }
    // The arguments follow the order of Create (flag before further), whereas Stored takes the
    // flag last. ASSERT macros need a void function, so a failed creation is recorded here and
    // null is still returned.
    QelCompiledEffect_cl* Plain(const char* params, uint8_t flag, const char* further)
    {
        QelCompiledEffect_cl* effect = Create(Effect(m_pLibrary, "Plain"), params, flag, further);
        EXPECT_NE(effect, nullptr);
        return effect;
    }

    VShaderFXLib* m_pLibrary = nullptr;
};

TEST_F(EffectConfigTest, EmptyRecordWritesOnlyTheCount)
{
    QelEffectConfig_cl config;
    int result = 0;
    EXPECT_EQ(Write(config, &result), (Bytes{0, 0}));
    EXPECT_EQ(result, 1);
    EXPECT_EQ(config.GetEffectCount(), 0);
    EXPECT_FALSE(config.HasEffect());
}

TEST_F(EffectConfigTest, StreamFormHoldsNameStringsAndFlag)
{
    QelEffectConfig_cl config;
    config.SetEffect(Plain("Color=1,2,3", 1, "more"));
    // 35 bytes: 2 for the count, 4+5 for the name, 4+11 for the parameters, 4+4 for the further
    // text and 1 for the flag.
    EXPECT_EQ(Write(config), Stored("Plain", "Color=1,2,3", "more", 1));

    // Missing texts are stored as the null string.
    config.SetEffect(Plain(nullptr, 0, nullptr));
    EXPECT_EQ(Write(config), Stored("Plain", nullptr, nullptr, 0));
}

TEST_F(EffectConfigTest, RoundTripGivesTheSameCompiledEffect)
{
    QelCompiledEffect_cl* effect = Plain("Color=4,5,6", 0, "x");
    QelEffectConfig_cl written;
    written.SetEffect(effect);
    QelEffectConfig_cl read;
    // The record stores texts, not a pointer. Reading asks for the effect by name, parameters,
    // flag and further text, and an equal key yields the object that already exists, hence the
    // pointer comparison below.
    EXPECT_EQ(Read(read, Write(written)), 1);
    EXPECT_EQ(read.GetEffect(0), effect);
    EXPECT_EQ(read.GetEffectCount(), 1);

    // And through the archive form, with the pointer and the reference operators.
    QelEffectConfig_cl archived;
    // Both operators write a complete record, so the archive holds two in a row and the reader has
    // to consume two as well.
    const Bytes bytes = qtest::WriteArchive(nullptr, [&](VArchive& ar) { ar << &written << written; });
    EXPECT_TRUE(qtest::ReadArchive(bytes, nullptr, [&](VArchive& ar) { ar >> &archived >> archived; }));
    EXPECT_EQ(archived.GetEffect(0), effect);
}

TEST_F(EffectConfigTest, StoredFlagOtherThanZeroReadsAsOne)
{
    // The effect is created with flag 1 while the stream holds 2. Were the 2 kept, the reuse key
    // would differ and another object would come back.
    QelCompiledEffect_cl* withFlag = Plain(nullptr, 1, nullptr);
    QelEffectConfig_cl config;
    EXPECT_EQ(Read(config, Stored("Plain", nullptr, nullptr, 2)), 1);
    EXPECT_EQ(config.GetEffect(0), withFlag);
    EXPECT_EQ(config.GetEffect(0)->GetFlag(), 1);
}

TEST_F(EffectConfigTest, CountZeroKeepsTheHeldEffect)
{
    QelCompiledEffect_cl* effect = Plain(nullptr, 0, nullptr);
    QelEffectConfig_cl config;
    config.SetEffect(effect);
    // A count of zero means there is nothing to read, not that the record should be cleared.
    EXPECT_EQ(Read(config, Bytes{0, 0}), 1);
    EXPECT_EQ(config.GetEffect(0), effect);
    EXPECT_TRUE(qtest::ReadArchive(qtest::WriteArchive(nullptr, [](VArchive& ar) { ar << short(0); }),
                                   nullptr, [&](VArchive& ar) { config.SerializeX(ar); }));
    EXPECT_EQ(config.GetEffect(0), effect);
}

TEST_F(EffectConfigTest, UnknownEffectEmptiesTheRecordWithoutFailingTheRead)
{
    QelEffectConfig_cl config;
    config.SetEffect(Plain(nullptr, 0, nullptr));
    // The stream itself is well formed, so the read reports success; only the lookup fails, and
    // the effect held before is dropped.
    EXPECT_EQ(Read(config, Stored("Missing", nullptr, nullptr, 0)), 1);
    EXPECT_FALSE(config.HasEffect());
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, "Could not find effect Missing !")) << m_Capture.Dump();
}

// Damaged streams fail the read and leave the held effect; nothing read is leaked (the sanitizer
// checks the freed texts).
TEST_F(EffectConfigTest, DamagedStreamsFailAndKeepTheRecord)
{
    QelCompiledEffect_cl* effect = Plain(nullptr, 0, nullptr);
    const Bytes full = Stored("Plain", "Color=1,2,3", "more", 1);
    struct Case
    {
        const char* what;
        Bytes bytes;
    };
    // The length bytes are -2. Only -1 stands for null, so other negative lengths are damage.
    Bytes badLength = {1, 0, 0xFE, 0xFF, 0xFF, 0xFF};
    // The length is 0x40000000, one GiB, but a single byte follows.
    Bytes hugeLength = {1, 0, 0x00, 0x00, 0x00, 0x40, 'P'};
    // The cut cases slice the valid record: its first 8 bytes are the count, the name's length and
    // "Pl", and dropping the last byte removes just the flag.
    const Case cases[] = {
        {"nothing", {}},
        {"half a count", {0}},
        {"count 2", {2, 0}},
        {"count -1", {0xFF, 0xFF}},
        {"no strings", {1, 0}},
        {"no flag", Bytes(full.begin(), full.end() - 1)},
        {"cut in the name", Bytes(full.begin(), full.begin() + 8)},
        {"length -2", badLength},
        {"length past the end", hugeLength},
    };
    for (const Case& c : cases)
    {
        // Each case starts with a fresh record, so one case that loses the effect cannot spoil the
        // next.
        QelEffectConfig_cl config;
        config.SetEffect(effect);
        EXPECT_EQ(Read(config, c.bytes), 0) << c.what;
        EXPECT_EQ(config.GetEffect(0), effect) << c.what;
    }
}

TEST_F(EffectConfigTest, ArchiveWithBadCountFails)
{
    QelCompiledEffect_cl* effect = Plain(nullptr, 0, nullptr);
    QelEffectConfig_cl config;
    config.SetEffect(effect);
    const Bytes bytes = qtest::WriteArchive(nullptr, [](VArchive& ar) { ar << short(2); });
    EXPECT_FALSE(qtest::ReadArchive(bytes, nullptr, [&](VArchive& ar) { ar >> config; }));
    EXPECT_EQ(config.GetEffect(0), effect);
}

TEST_F(EffectConfigTest, ShortWritesFail)
{
    QelEffectConfig_cl config;
    config.SetEffect(Plain("p", 1, nullptr));
    // The full size is 21 bytes. The limits below stop at the start, inside the count, inside the
    // name's length (3 of its 4 bytes) and just before the flag.
    const size_t full = Write(config).size();
    for (size_t limit : {size_t(0), size_t(1), size_t(5), full - 1})
    {
        ShortOutStream out(limit);
        EXPECT_EQ(config.WriteToStream(&out), 0) << limit;
    }
    ShortOutStream enough(full);
    EXPECT_EQ(config.WriteToStream(&enough), 1);
    // The lock taken for writing is given back on every way out.
    EXPECT_EQ(config.GetEffect(0)->GetLockCount(), 0);
}

TEST_F(EffectConfigTest, SetEffectCountsReferences)
{
    QelCompiledEffect_cl* effect = Plain(nullptr, 0, nullptr);
    // Other holders may already count, so the test compares with this value instead of a fixed
    // number.
    const int before = effect->GetRefCount();
    {
        QelEffectConfig_cl config;
        config.SetEffect(effect);
        EXPECT_EQ(effect->GetRefCount(), before + 1);
        config.SetEffect(nullptr);
        EXPECT_EQ(effect->GetRefCount(), before);
        // Set once more so that the record's destructor has a reference to give back at the end of
        // the scope.
        config.SetEffect(effect);
    }
    EXPECT_EQ(effect->GetRefCount(), before);
}

TEST(StreamHelper, StringsRoundTripAndNullStaysNull)
{
    VMemoryOutStream out;
    ASSERT_TRUE(VStreamHelper::WriteStringBinary(&out, "abc"));
    ASSERT_TRUE(VStreamHelper::WriteStringBinary(&out, nullptr));
    ASSERT_TRUE(VStreamHelper::WriteStringBinary(&out, ""));
    EXPECT_EQ(Bytes(out.GetData(), out.GetData() + out.GetSize()),
              (Bytes{3, 0, 0, 0, 'a', 'b', 'c', 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
    VMemoryInStream in(out.GetData(), size_t(out.GetSize()));
    // Starts as true, so the check below proves that a successful read resets it.
    bool failed = true;
    char* text = VStreamHelper::ReadStringBinary(&in, &failed);
    EXPECT_STREQ(text, "abc");
    EXPECT_FALSE(failed);
    // The returned text belongs to the caller, who must release it with KGLFree; this holds for
    // the empty string too, which is not null.
    KGLFree(text);
    // Null is a valid result here. Only the flag tells a stored null from the failed read at the
    // end of the stream further down.
    EXPECT_EQ(VStreamHelper::ReadStringBinary(&in, &failed), nullptr);
    EXPECT_FALSE(failed);
    text = VStreamHelper::ReadStringBinary(&in, &failed);
    EXPECT_STREQ(text, "");
    KGLFree(text);
    EXPECT_EQ(VStreamHelper::ReadStringBinary(&in, &failed), nullptr);
    EXPECT_TRUE(failed);
}
} // namespace
