// The configuration records: the default record's bytes at their offsets, the check and copy of a
// host's record (sizes, versions, range warnings, the limits it fixes), the widening of the short
// form, and the record reaching the renderer.
#include <engine/Quelta.hpp>

#include <renderer/qelcorerendercache.hpp>
#include <renderer/qelcorerenderer.hpp>

#include "messagecapture.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>

namespace
{
// Pins down the configuration record byte by byte and follows a host's record from the check to
// the renderer. Quelta::CheckAndCopyConfig copies a source into a target whose size must be set
// beforehand, fixes some limits on the way and leaves the source as it was.
// Quelta::WidenSimpleConfig turns the short record into a long one of version 3, which Init then
// checks as well. Results are read by member or by byte offset. A MessageCapture gathers the
// messages and takes over fatal errors, so the call under test returns. Quelta::Config is global,
// so tests that call Init also call DeInit.
int32_t WordAt(const QelConfig3_t& record, int offset)
{
    int32_t value;
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(&record) + offset, sizeof(value));
    return value;
}

// The bytes are copied because reading them through a cast float pointer would break the aliasing
// rules. The caller has to keep offset + 4 within the record's 508 bytes.
float FloatAt(const QelConfig3_t& record, int offset)
{
    float value;
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(&record) + offset, sizeof(value));
    return value;
}

// Reads exactly two bytes, so the other half of a 32-bit word does not mix in, as with the pair at
// 0x148 and 0x14A.
int16_t ShortAt(const QelConfig3_t& record, int offset)
{
    int16_t value;
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(&record) + offset, sizeof(value));
    return value;
}

// A target as Quelta::Init prepares it.
QelConfig3_t Target()
{
    QelConfig3_t target;
    // The constructor has already set the defaults, and they would hide a field that the copy
    // forgets. With this filling, an untouched 32-bit field reads 0xEEEEEEEE and fails the
    // comparison.
    std::memset(static_cast<void*>(&target), 0xEE, sizeof(target));
    // The check refuses a target whose size is not the current one, so this has to come after the
    // memset.
    target.size = QelConfig3_t::SIZE;
    return target;
}
} // namespace

TEST(ConfigRecord, TheDefaultRecordAsAHostSeesItsBytes)
{
    const QelConfig3_t d;
    // Every 32-bit field with its default, by offset (the layout is checked at compile time too).
    struct Word
    {
        int offset;
        int32_t value;
    };
    // Offset 0x004 holds the record's own size. The last entry, at 0x1F8, ends at 0x1FC = 508,
    // which is the size checked further down.
    const Word words[] = {
        {0x000, 5},        {0x004, 508},   {0x008, 32000},    {0x00C, 160},      {0x01C, 1},
        {0x020, 0},        {0x028, 1},     {0x02C, 11},       {0x030, 1},        {0x034, 1},
        {0x038, 1},        {0x03C, 2},     {0x040, 4},        {0x044, 0x200000}, {0x048, 0x200000},
        {0x04C, 0x200000}, {0x050, 0},     {0x054, 0x100000}, {0x058, 0x80000},  {0x05C, 0x1000000},
        {0x060, 0},        {0x064, 0},     {0x068, 1},        {0x06C, 384},      {0x070, 256},
        {0x074, 4},        {0x078, 4096},  {0x07C, 1},        {0x080, 100},      {0x084, 100},
        {0x088, 1},        {0x08C, 4},     {0x090, 2},        {0x094, 0},        {0x098, 2},
        {0x09C, 1},        {0x0A0, 1},     {0x0A4, 3},        {0x0A8, 4},        {0x0AC, 0},
        {0x0B0, 1},        {0x0B4, 1},     {0x0B8, 1},        {0x0BC, 1},        {0x0C0, 1},
        {0x0C4, 1},        {0x0C8, 32000}, {0x0CC, 4},        {0x0D0, 127},      {0x0D4, 2},
        {0x0D8, 4},        {0x0DC, 1},     {0x0E0, 0x400000}, {0x0E4, 0},        {0x0E8, 1},
        {0x0EC, 0},        {0x0F4, 1},     {0x0F8, 0},        {0x0FC, 0},        {0x100, 1},
        {0x104, 1},        {0x108, 48000}, {0x10C, 128000},   {0x110, 1},        {0x114, 1},
        {0x118, 0},        {0x11C, 0},     {0x120, 2},        {0x124, 1},        {0x128, 1},
        {0x12C, 20},       {0x134, 2},     {0x138, 1},        {0x13C, 1},        {0x140, 20},
        {0x14C, 1},        {0x150, 0},     {0x154, 1},        {0x158, 1},        {0x15C, 2},
        {0x160, 1},        {0x164, 1},     {0x168, 0},        {0x16C, 1},        {0x170, 4},
        {0x174, 0x800000}, {0x17C, 0},     {0x180, 2},        {0x184, 1},        {0x188, 1},
        {0x18C, 0},        {0x190, 1},     {0x194, 0},        {0x198, 1},        {0x19C, 1},
        {0x1A0, 8},        {0x1A4, 0},     {0x1A8, 0},        {0x1AC, 0},        {0x1B0, 1},
        {0x1B8, 1},        {0x1BC, 1},     {0x1C0, 1},        {0x1C4, 1},        {0x1C8, 1},
        {0x1CC, 0},        {0x1D0, 220},   {0x1D4, 100},      {0x1D8, 512},      {0x1DC, 512},
        {0x1E0, 128},      {0x1E4, 2048},  {0x1E8, 0},        {0x1EC, 0},        {0x1F0, 1},
        {0x1F4, 0},        {0x1F8, 0},
    };
    for (const Word& word : words)
    {
        // These six entries are narrower than 32 bits: 0x0D0 is a single byte and the others are
        // 16-bit fields. Reading four bytes there would pull in what follows, so they are widened
        // first and then compared.
        if (word.offset == 0x0D0 || word.offset == 0x0F8 || word.offset == 0x12C || word.offset == 0x134 ||
            word.offset == 0x140 || word.offset == 0x1B8)
            EXPECT_EQ(word.offset == 0x0D0 ? int32_t(reinterpret_cast<const uint8_t*>(&d)[0x0D0])
                                           : int32_t(ShortAt(d, word.offset)),
                      word.value)
                << std::hex << word.offset;
        else
            EXPECT_EQ(WordAt(d, word.offset), word.value) << std::hex << word.offset;
    }
    EXPECT_EQ(ShortAt(d, 0x148), 4);
    EXPECT_EQ(ShortAt(d, 0x14A), 8);
    // Floats stay out of the word table, where their bit patterns would be compared as integers:
    // 1.0f would read 0x3F800000.
    EXPECT_FLOAT_EQ(FloatAt(d, 0x0F0), 1.0f);
    EXPECT_FLOAT_EQ(FloatAt(d, 0x130), 0.95f);
    EXPECT_FLOAT_EQ(FloatAt(d, 0x144), 1.4f);
    EXPECT_FLOAT_EQ(FloatAt(d, 0x178), 0.002f);
    EXPECT_FLOAT_EQ(FloatAt(d, 0x1B4), 5.0f);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&d);
    EXPECT_EQ(bytes[0x024] | bytes[0x025] | bytes[0x026], 0) << "black blanking colour";
    EXPECT_EQ(sizeof(QelConfig3_t), 508u);
    EXPECT_EQ(sizeof(QelConfigSimple_t), 92u);
}

// A version-3 record ends at 464 bytes, versions 4 and 5 at 508. The version and the size are
// judged separately, so a case can raise a fatal error, a warning or both, as size 600 does. A
// corrected size goes into the copy alone.
TEST(ConfigRecord, SizesAndVersionsAreCheckedAndFixed)
{
    struct Case
    {
        int32_t version;
        int32_t size;
        const char* fatal;   // null: none
        const char* warning; // null: none
        int32_t takenSize;   // the size the copy stands for, which the target carries
        bool fieldsCopied;   // a field at offset 0x78 comes along
    };
    const Case cases[] = {
        {5, 508, nullptr, nullptr, 508, true},
        {4, 508, nullptr, nullptr, 508, true},
        {3, 464, nullptr, nullptr, 464, true},
        {3, 508, nullptr, "A config version of 3 with an unexpected size was passed. Fixing it", 464, true},
        {4, 400, nullptr, "A config version of 4 with an unexpected size was passed. Fixing it", 508, true},
        // A record that declares no bytes gives nothing beyond its header fields' defaults.
        {5, 0, nullptr, "A config version of 5 with an unexpected size", 508, false},
        {5, 600, "The size of the passed config structure was too big.", "A config version of 5 with an", 508,
         true},
        {2, 508, "The config version must not be lower than 3", nullptr, 508, true},
        {6, 508, "The config version must not be greater than 5. That's for the future.", nullptr, 508, true},
        {6, -40, "The config version must not be greater than 5", nullptr, 508, false},
    };
    for (const Case& c : cases)
    {
        qtest::MessageCapture capture;
        QelConfig3_t source;
        source.version = c.version;
        source.size = c.size;
        source.octreeLeafSize = 777;
        QelConfig3_t target = Target();
        // The result is true even in the fatal cases, because the capture takes the error over and
        // the copy still happens.
        EXPECT_TRUE(Quelta::CheckAndCopyConfig(&source, &target));
        SCOPED_TRACE(testing::Message() << "version " << c.version << ", size " << c.size);
        EXPECT_EQ(capture.Count(qtest::kFatal), c.fatal ? 1 : 0) << capture.Dump();
        if (c.fatal)
        {
            EXPECT_TRUE(capture.Contains(qtest::kFatal, c.fatal)) << capture.Dump();
        }
        EXPECT_EQ(capture.Count(qtest::kWarning), c.warning ? 1 : 0) << capture.Dump();
        if (c.warning)
        {
            EXPECT_TRUE(capture.Contains(qtest::kWarning, c.warning)) << capture.Dump();
        }
        EXPECT_EQ(source.size, c.size) << "the host's record is left as it was passed";
        EXPECT_EQ(target.size, c.takenSize);
        // The field's offset 0x78 is 120, which lies inside the 400 bytes of the fifth case, so
        // 777 comes along there. With sizes 0 and -40 it is not reached and takes the default 4096
        // instead of keeping the 0xEE filling.
        EXPECT_EQ(target.octreeLeafSize, c.fieldsCopied ? 777 : 4096);
    }
}

// A host's record is read no further than the size it declares: a version-5 record of 300 bytes in
// a block of exactly that size.
TEST(ConfigRecord, AShortRecordIsReadOnlyUpToItsDeclaredSize)
{
    // 300 is 0x12C, so the copy has to stop just before the field at that offset. The remaining
    // 508 - 300 = 208 bytes come from the defaults.
    constexpr int32_t kDeclared = 300;
    const QelConfig3_t defaults;
    // The heap block ends where the declared record does, so a memory checker can catch a read of
    // even one byte more, which a complete record on the stack would hide.
    std::unique_ptr<unsigned char[]> block(new unsigned char[kDeclared]);
    std::memcpy(block.get(), &defaults, kDeclared);
    const int32_t size = kDeclared;
    const int32_t leafSize = 777;
    // The bytes taken from the defaults still say 508 here. The block is no complete record, so
    // its fields are written and read with memcpy at their offsets.
    std::memcpy(block.get() + offsetof(QelConfig3_t, size), &size, sizeof(size));
    std::memcpy(block.get() + offsetof(QelConfig3_t, octreeLeafSize), &leafSize, sizeof(leafSize));

    qtest::MessageCapture capture;
    QelConfig3_t target = Target();
    EXPECT_TRUE(Quelta::CheckAndCopyConfig(reinterpret_cast<QelConfig3_t*>(block.get()), &target));
    EXPECT_TRUE(capture.Contains(qtest::kWarning, "A config version of 5 with an unexpected size"))
        << capture.Dump();
    int32_t hostSize = 0;
    std::memcpy(&hostSize, block.get() + offsetof(QelConfig3_t, size), sizeof(hostSize));
    EXPECT_EQ(hostSize, kDeclared) << "the host's record is left as it was passed";
    EXPECT_EQ(target.octreeLeafSize, 777);
    EXPECT_EQ(target.size, 508);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const unsigned char*>(&target) + kDeclared,
                          reinterpret_cast<const unsigned char*>(&defaults) + kDeclared,
                          sizeof(QelConfig3_t) - kDeclared),
              0)
        << "the bytes past the declared size take the defaults";
}

TEST(ConfigRecord, AVersion3RecordTakesTheDefaultsBeyondItsEnd)
{
    qtest::MessageCapture capture;
    QelConfig3_t source;
    source.version = 3;
    source.size = 464;
    // 464 is 0x1D0, the offset of this very field, so the two counts and inaccurateLighting lie
    // past the version-3 layout. Their values must not get through; the copy shows the defaults
    // 220, 128 and off.
    source.globalMaxDynamicLights = 1;
    source.globalMaxObjectTypes = 1;
    source.inaccurateLighting = QEL_CFG_ON;
    source.proceduralTextures = QEL_CFG_OFF; // the last field of the version-3 layout is copied
    QelConfig3_t target = Target();
    Quelta::CheckAndCopyConfig(&source, &target);
    EXPECT_EQ(target.globalMaxDynamicLights, 220);
    EXPECT_EQ(target.globalMaxObjectTypes, 128);
    EXPECT_EQ(target.inaccurateLighting, QEL_CFG_OFF);
    EXPECT_EQ(target.proceduralTextures, QEL_CFG_OFF);
    EXPECT_EQ(target.version, 3);
    EXPECT_EQ(target.size, 464) << "the copy takes the record's own size along";
    EXPECT_EQ(capture.Messages().size(), 0u) << capture.Dump();

    // A version-4 record with a wrong size: the warning, then the bytes it declares, and the defaults
    // for the rest. (Quelta::Init sets the target's size before every check.)
    target.size = QelConfig3_t::SIZE;
    QelConfig3_t four;
    four.version = 4;
    four.size = 100;
    // The field covers bytes 92 to 95 of the 100 declared, so it is copied. inaccurateLighting
    // lies beyond byte 464 and falls back to its default.
    four.renderCacheSize = 0x400000; // offset 0x5C, inside the declared bytes
    four.inaccurateLighting = QEL_CFG_ON;
    Quelta::CheckAndCopyConfig(&four, &target);
    EXPECT_EQ(target.renderCacheSize, 0x400000);
    EXPECT_EQ(target.inaccurateLighting, QEL_CFG_OFF);
    // The declared 100 limits how much is read, while the version decides the size that the copy
    // carries.
    EXPECT_EQ(target.size, 508);
    EXPECT_EQ(four.size, 100);
}

TEST(ConfigRecord, RangeWarningsNameTheMemberAndPassTheValueOn)
{
    struct Case
    {
        const char* member;
        // Each row sets one of the two member pointers and leaves the other null. The five-step
        // fields accept 0 to 4 and the three-step fields 0 to 2, so 5 and 3 are the first values
        // out of range.
        QEL_CFG_Detail5Steps QelConfig3_t::*field5;
        QEL_CFG_Detail3Steps QelConfig3_t::*field3;
        int bad;
    };
    const Case cases[] = {
        {"objectLevelOfDetail", &QelConfig3_t::objectLevelOfDetail, nullptr, 7},
        {"portalCullingAccuracy", &QelConfig3_t::portalCullingAccuracy, nullptr, 5},
        {"curveDetail", &QelConfig3_t::curveDetail, nullptr, -1},
        {"heightfieldDetail", &QelConfig3_t::heightfieldDetail, nullptr, 5},
        {"heightfieldCollisionAccurary", &QelConfig3_t::heightfieldCollisionAccurary, nullptr, 9},
        {"modelShadowLOD", &QelConfig3_t::modelShadowLOD, nullptr, 5},
        {"shadowTextureDetail", &QelConfig3_t::shadowTextureDetail, nullptr, 100},
        {"curveLightingDetail", nullptr, &QelConfig3_t::curveLightingDetail, 3},
        {"curveCollisionAccuracy", nullptr, &QelConfig3_t::curveCollisionAccuracy, -2},
        {"DEPRECATED_reflectionsDetail", nullptr, &QelConfig3_t::DEPRECATED_reflectionsDetail, 3},
    };
    for (const Case& c : cases)
    {
        qtest::MessageCapture capture;
        QelConfig3_t source;
        if (c.field5)
            source.*c.field5 = QEL_CFG_Detail5Steps(c.bad);
        else
            source.*c.field3 = QEL_CFG_Detail3Steps(c.bad);
        QelConfig3_t target = Target();
        Quelta::CheckAndCopyConfig(&source, &target);
        ASSERT_EQ(capture.Count(qtest::kWarning), 1) << c.member << "\n" << capture.Dump();
        // The whole text is compared, so the member's spelling counts, including that of
        // heightfieldCollisionAccurary. Index 0 can be read because the count was asserted just
        // before.
        EXPECT_EQ(capture.Messages()[0].text,
                  std::string("WARNING: Invalid enum value for config3 member '") + c.member +
                      "' : " + std::to_string(c.bad));
        EXPECT_EQ(c.field5 ? int(target.*c.field5) : int(target.*c.field3), c.bad) << "nothing is corrected";
    }
    // Several at once come in the fixed order.
    qtest::MessageCapture capture;
    QelConfig3_t source;
    // The field that is reported last is set first, which shows that the order of the warnings
    // comes from the check and not from the assignments.
    source.DEPRECATED_reflectionsDetail = QEL_CFG_Detail3Steps(9);
    source.objectLevelOfDetail = QEL_CFG_Detail5Steps(9);
    QelConfig3_t target = Target();
    Quelta::CheckAndCopyConfig(&source, &target);
    ASSERT_EQ(capture.Count(qtest::kWarning), 2);
    EXPECT_NE(capture.Messages()[0].text.find("objectLevelOfDetail"), std::string::npos);
    EXPECT_NE(capture.Messages()[1].text.find("DEPRECATED_reflectionsDetail"), std::string::npos);
}

TEST(ConfigRecord, TheLimitsTheCheckFixes)
{
    qtest::MessageCapture capture;
    QelConfig3_t source;
    // The three values are treated differently: 0 object types become 128 with a warning, 0 lights
    // stay 0 with a warning, and a negative globalMaxSize2 becomes 512 without one.
    source.globalMaxObjectTypes = 0;
    source.globalMaxDynamicLights = 0;
    source.globalMaxSize2 = -3;
    QelConfig3_t target = Target();
    Quelta::CheckAndCopyConfig(&source, &target);
    EXPECT_TRUE(capture.Contains(
        qtest::kWarning, "QelConfig3_t::globalMaxObjectTypes is not set. Using default of 128 models"));
    EXPECT_EQ(target.globalMaxObjectTypes, 128);
    EXPECT_TRUE(capture.Contains(
        qtest::kWarning, "QelConfig3_t::globalMaxDynamicLights is not set. Dynamic lights will not work"));
    EXPECT_EQ(target.globalMaxDynamicLights, 0) << "only warned about";
    EXPECT_EQ(target.globalMaxSize2, 512);
    EXPECT_EQ(capture.Count(qtest::kWarning), 2) << "the third fix is silent";

    // A faulty source is repaired and copied, but a target of the wrong size is refused with false
    // and a fatal message.
    QelConfig3_t wrongTarget = Target();
    wrongTarget.size = 100;
    EXPECT_FALSE(Quelta::CheckAndCopyConfig(&source, &wrongTarget));
    EXPECT_TRUE(
        capture.Contains(qtest::kFatal, "Internal error: Target config structure must be of current size."));
}

TEST(ConfigRecord, TheShortFormIsWidened)
{
    QelConfigSimple_t s;
    s.textureDetail = 1;
    s.objectDetail = 2;
    s.curveDetail = 3;
    s.heightfieldDetail = 1;
    s.bumpmap = 0;
    s.specularMode = 2;
    s.value52 = 55;
    s.lightingMode = 3;
    s.shadowMode = 1;
    s.modelShadows = 1;
    s.shadowsOnEntities = 1;
    s.worldShadows = 0;
    s.fastGeomMemory = 0;
    // The long record starts with its defaults and the widening overwrites just a part of them,
    // which the two checks at the end rely on.
    QelConfig3_t c;
    Quelta::WidenSimpleConfig(s, c);
    // The short record's fields.
    EXPECT_EQ(c.textureDetail, 1);
    // One short field can feed several long ones: objectDetail sets the object detail and the
    // model shadow detail, and curveDetail sets the curve, lighting and collision fields.
    EXPECT_EQ(c.objectLevelOfDetail, 2);
    EXPECT_EQ(c.modelShadowLOD, 2);
    EXPECT_EQ(c.curveDetail, 3);
    EXPECT_EQ(c.curveLightingDetail, QEL_D3_MEDIUM) << "three-step form of 3";
    EXPECT_EQ(c.curveCollisionAccuracy, QEL_D3_MEDIUM);
    EXPECT_EQ(c.heightfieldDetail, 1);
    EXPECT_EQ(c.heightfieldCollisionAccurary, 1);
    EXPECT_EQ(c.bumpmap, QEL_CFG_OFF);
    EXPECT_EQ(c.reserved8[1], 55);
    EXPECT_EQ(c.lightingMode, 3);
    EXPECT_EQ(c.reserved7, 1);
    EXPECT_EQ(c.fastGeomMemory, QEL_CFG_OFF);
    // The fixed values.
    EXPECT_EQ(c.version, 3);
    EXPECT_EQ(c.size, 508);
    EXPECT_EQ(c.modelSortingCriterion, 3);
    EXPECT_EQ(c.tessellationCacheSize, 0x80000);
    // This differs from the default long record, which has 0x1000000 here, so a host with the
    // short form gets a smaller render cache.
    EXPECT_EQ(c.renderCacheSize, 0x800000);
    EXPECT_EQ(c.surfaceManipulationValues[0], 256);
    EXPECT_EQ(c.surfaceManipulationValues[1], 128);
    EXPECT_EQ(c.maxShadowDistance, 4096);
    EXPECT_EQ(c.reserved5, 1);
    EXPECT_EQ(c.shadowTextureDetail, 3);
    EXPECT_EQ(c.shadowExtra[1], 0x100000);
    EXPECT_FLOAT_EQ(c.lensFlareFloat, 1.0f);
    EXPECT_EQ(c.lensFlareShort2, 2);
    EXPECT_EQ(c.checkForGLErrors, QEL_CFG_OFF);
    // Untouched defaults.
    EXPECT_EQ(c.octreeLeafSize, 4096);
    EXPECT_EQ(c.globalMaxDynamicLights, 220);
}

TEST(ConfigRecord, TheDerivedFieldsOfTheShortForm)
{
    struct Case
    {
        // The first six numbers of a row go into the short record, and the six behind the comment
        // mark are expected in the long one. Short fields without a column keep their defaults.
        int modelShadows, shadowsOnEntities, shadowMode, specularMode, bumpmap, worldShadows;
        int selfShadowing, shadowExtra0, collapsedWorld, collapsedModels, specularity, specularPass;
    };
    // In these rows allowModelSelfShadowing needs both shadow switches and shadowMode 1, and
    // shadowExtra[0] is 0 just for shadowMode 1. A specularMode other than 0 sets specularity, and
    // 2 also sets the specular pass. The first two rows differ in shadowsOnEntities alone:
    // switching it off turns selfShadowing off and collapsedWorld on.
    const Case cases[] = {
        {1, 1, 1, 0, 0, 0, /**/ 1, 0, 0, 1, 0, 0}, {1, 0, 1, 0, 0, 0, /**/ 0, 0, 1, 1, 0, 0},
        {1, 1, 2, 1, 0, 0, /**/ 0, 1, 1, 0, 1, 0}, {0, 0, 0, 2, 0, 0, /**/ 0, 1, 0, 0, 1, 1},
        {0, 0, 0, 0, 1, 0, /**/ 0, 1, 0, 1, 0, 0}, {0, 0, 0, 0, 0, 1, /**/ 0, 1, 1, 0, 0, 0},
    };
    for (const Case& k : cases)
    {
        QelConfigSimple_t s;
        s.modelShadows = k.modelShadows;
        s.shadowsOnEntities = k.shadowsOnEntities;
        s.shadowMode = k.shadowMode;
        s.specularMode = k.specularMode;
        s.bumpmap = k.bumpmap;
        s.worldShadows = k.worldShadows;
        QelConfig3_t c;
        Quelta::WidenSimpleConfig(s, c);
        // The trace shows the six inputs as one run of digits, 111000 for the first row.
        SCOPED_TRACE(testing::Message() << k.modelShadows << k.shadowsOnEntities << k.shadowMode
                                        << k.specularMode << k.bumpmap << k.worldShadows);
        EXPECT_EQ(c.allowModelSelfShadowing, k.selfShadowing);
        EXPECT_EQ(c.shadowExtra[0], k.shadowExtra0);
        EXPECT_EQ(c.collapsedGLLighting[0], k.collapsedWorld);
        EXPECT_EQ(c.collapsedGLLighting[1], k.collapsedModels);
        EXPECT_EQ(c.specularity, k.specularity);
        EXPECT_EQ(c.performSpecularPassForStaticLights, k.specularPass);
        EXPECT_EQ(c.perPixelLighting[0], k.bumpmap);
        EXPECT_EQ(c.perPixelLighting[1], k.bumpmap);
    }
    // The three-step form of every five-step value.
    const int threeSteps[] = {0, 0, 1, 1, 2};
    // The loop goes one step past both ends of the five-step scale. -1 and 5 must give 0, and the
    // range test in the check keeps them from indexing the array.
    for (int value = -1; value <= 5; ++value)
    {
        QelConfigSimple_t s;
        s.curveDetail = value;
        QelConfig3_t c;
        Quelta::WidenSimpleConfig(s, c);
        EXPECT_EQ(int(c.curveLightingDetail), value >= 0 && value <= 4 ? threeSteps[value] : 0) << value;
    }
}

TEST(ConfigRecord, InitWithTheShortFormWarnsOnceAndRefusesBadRecords)
{
    {
        qtest::MessageCapture capture;
        QelConfigSimple_t simple;
        simple.textureDetail = 0;
        // Init widens the short record before checking it, and the widened form, version 3 with
        // 508 bytes, raises the single warning. The warning thus appears even though the short
        // record itself has the right version and size.
        Quelta::Init(&simple);
        EXPECT_EQ(capture.Count(qtest::kWarning), 1) << capture.Dump();
        EXPECT_TRUE(
            capture.Contains(qtest::kWarning, "A config version of 3 with an unexpected size was passed."));
        EXPECT_EQ(Quelta::Config.version, 3);
        EXPECT_EQ(Quelta::Config.textureDetail, 0);
        EXPECT_EQ(Quelta::Config.globalMaxDynamicLights, 220) << "beyond the version-3 part: defaults";
        Quelta::DeInit();
    }
    struct Case
    {
        // The short form has its own version, 1, and its own size, 92 bytes. Each row breaks one
        // of the two, so its message can be told apart.
        int32_t version;
        int32_t size;
        const char* fatal;
    };
    const Case cases[] = {
        {2, 92, "Wrong config version passed to init. Must be: 1, Passed: 2"},
        {1, 88, "Illegal size of simple configuration structure passed (88 instead of 92)."},
    };
    for (const Case& c : cases)
    {
        qtest::MessageCapture capture;
        QelConfigSimple_t simple;
        simple.version = c.version;
        simple.size = c.size;
        Quelta::Init(&simple);
        EXPECT_TRUE(capture.Contains(qtest::kFatal, c.fatal)) << capture.Dump();
        // With the fatal error taken over, the start goes on with the record as it is.
        EXPECT_TRUE(Quelta::IsInitialized());
        Quelta::DeInit();
    }
}

TEST(ConfigRecord, TheRecordReachesTheRenderer)
{
    qtest::MessageCapture capture;
    QelConfig3_t config;
    config.clearScreenMode = QEL_CLEARSCREEN_COLOR;
    config.blankingColor[0] = 1;
    config.blankingColor[1] = 2;
    config.blankingColor[2] = 3;
    // The value differs from the default 0x1000000, so finding it in the renderer proves that it
    // came from this record.
    config.renderCacheSize = 0x123400;
    // Just one element of the pair is switched off. Finding 0 at index 0 and 1 at index 1 later
    // shows that the two are not swapped on the way.
    config.perPixelLighting[0] = QEL_CFG_OFF;
    config.collapsedGLLighting[1] = QEL_CFG_ON;
    config.hardwareStencilBuffer = QEL_CFG_OFF;
    config.messageDuration = 2.5f;
    config.messageMaxNum = 4;
    config.collisionMeshCacheSize = 4096;
    config.globalHWLightIntensityAdjustment = -2.0f;
    Quelta::Init(&config);
    EXPECT_EQ(g_RendererCore.eClearScreenMode, QEL_CLEARSCREEN_COLOR);
    EXPECT_EQ(g_RendererCore.blankingColor, VColorRef(1, 2, 3));
    EXPECT_EQ(g_iRenderCacheSize, 0x123400u);
    EXPECT_EQ(g_RendererCore.bPerPixelLighting[0], 0);
    EXPECT_EQ(g_RendererCore.bPerPixelLighting[1], 1);
    EXPECT_EQ(Quelta::Config.perPixelLighting[0], QEL_CFG_OFF) << "the setter keeps the element order";
    EXPECT_EQ(g_RendererCore.bCollapsedGLLighting[1], 1);
    EXPECT_EQ(g_RendererCore.bStencilBuffer, 0);
    Quelta::Message.Add("a line", 0);
    // Lines are numbered from 1, so the line count is also the newest line's number. Its time is
    // the messageDuration set above.
    EXPECT_FLOAT_EQ(Quelta::Message.GetLineTime(Quelta::Message.GetLineCount()), 2.5f);
    Quelta::Message.reset();
    EXPECT_EQ(Quelta::Message.GetMaxNum(), 4);
    EXPECT_EQ(Quelta::Physics.GetCollisionMeshCacheSize(), 4096);
    EXPECT_FLOAT_EQ(Quelta::Config.globalHWLightIntensityAdjustment, 0.0f) << "a negative factor becomes 0";
    EXPECT_EQ(g_RendererCore.bLightRangeCutoff, 1);
    EXPECT_EQ(g_RendererCore.bEntityStateBracketing, 0);
    EXPECT_TRUE(capture.Contains(qtest::kSystem, "Settings renderer configuration"));
    Quelta::DeInit();
    EXPECT_EQ(Quelta::Config.renderCacheSize, 0x123400) << "the stop keeps the working copy";

    // A record with an out-of-range detail is passed on; the setter reports it.
    QelConfig3_t bad;
    bad.objectLevelOfDetail = QEL_CFG_Detail5Steps(7);
    // The capture still holds the messages of the first start, and the checks below concern the
    // second one alone.
    capture.Clear();
    Quelta::Init(&bad);
    EXPECT_TRUE(capture.Contains(qtest::kWarning, "'objectLevelOfDetail' : 7"));
    // The same value is reported twice: the record's check warns with the member name, and the
    // setter asserts on its own range. Neither corrects it, so Config still holds 7.
    EXPECT_TRUE(capture.Contains(qtest::kAssert, "objectLOD>=QEL_D5_VERYLOW && objectLOD<=QEL_D5_VERYHIGH"));
    EXPECT_EQ(Quelta::Config.objectLevelOfDetail, 7);
    Quelta::DeInit();
}
