// The base library's effect libraries, pass record, parameter codes and assignment files.
#include <kesto/kestomessage.hpp>
#include <kesto/vfilehelper.hpp>
#include <kesto/vfilestreammanager.hpp>
#include <kesto/vshadercodes.hpp>
#include <kesto/vshaderfxlib.hpp>
#include <kesto/vsurfacefxconfig.hpp>

#include "ksfwrite.hpp"
#include "sourcefiles.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace
{
// Loads a library text; the error text when it fails.
VShaderFXLib* Load(VShaderFXLibManager& manager, const std::string& text, const char* name = "test.ksf",
                   int force = 0, std::string* error = nullptr)
{
    // The stream and the manager get the same name, which is the one that error texts begin with
    // and that the manager finds the library under.
    VMemoryInStream stream(text.data(), text.size(), false, name);
    // With force at 0, a library already loaded under this name is returned as it is and the new
    // text has no effect. Tests that load a name again to see new content must pass 1.
    VShaderFXLib* lib = manager.LoadKSFFile(&stream, name, KSF_LOADSAVE_ENGINE, force);
    if (!lib && error)
    {
        // GetLastError hands back the line number through its argument. It is dropped here; a test
        // that needs the line calls GetLastError again straight after the load.
        int line = 0;
        *error = VShaderFXLib::GetLastError(line);
    }
    return lib;
}

// A texture that counts its references.
VTextureObject* NewTexture()
{
    // The new object starts without a counted reference, so the caller must put it in a smart
    // pointer, which then owns it. The counts in the test below start from that first holder.
    return new VTextureObject(nullptr, "t.tga", 0);
}
} // namespace

// CopyFrom has to do more than copy bytes: it must count the texture references and turn a pointer
// to a stage's own matrix into a pointer to the copy's matrix. IsEqual looks at pointer values, so
// a correct copy can still compare unequal.
TEST(ShaderStruct, ZeroFilledCopiedWithReferencesAndComparedByBytes)
{
    Shader_t a;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&a);
    // Reading byte by byte also covers padding between fields. Padding with leftover values would
    // make two records with equal fields differ in a comparison by bytes.
    for (size_t i = 0; i < sizeof(Shader_t); ++i)
        ASSERT_EQ(bytes[i], 0) << "byte " << i;

    VSmartPtr<VTextureObject> texture = NewTexture();
    a.m_Stages[2].m_spTexture = texture;
    // A stage pointing at its own matrix is the case that CopyFrom must re-point. Without that,
    // the copy would go on reading the matrix of the source record and would dangle once the
    // source is gone.
    a.m_Stages[2].m_pTexMatrix = a.m_Stages[2].m_TexMatrix;
    a.m_Stages[3].m_pTexMatrix = a.m_Stages[2].m_TexMatrix; // another stage's matrix stays as it is
    a.m_bNoBasePass = 1;
    // The two references are the local smart pointer and stage 2 of the record.
    EXPECT_EQ(texture->GetRefCount(), 2);
    {
        // The inner scope ends the copy's life before the last count check, so the count going
        // from 3 back to 2 shows that the record's destructor releases its stage textures.
        Shader_t b;
        b.CopyFrom(a);
        EXPECT_EQ(texture->GetRefCount(), 3);
        EXPECT_EQ(b.m_Stages[2].m_pTexMatrix, b.m_Stages[2].m_TexMatrix);
        EXPECT_EQ(b.m_Stages[3].m_pTexMatrix, a.m_Stages[2].m_TexMatrix);
        EXPECT_FALSE(b.IsEqual(a)); // the re-pointed matrix differs
        // Pointing the copy back at the source's matrix removes the one difference between the
        // records, which proves that everything else was copied exactly.
        b.m_Stages[2].m_pTexMatrix = a.m_Stages[2].m_TexMatrix;
        EXPECT_TRUE(b.IsEqual(a));
        b.m_bFurther[1] = 1;
        EXPECT_FALSE(b.IsEqual(a));
        // A copy that released its old textures before taking the new ones could free a texture
        // here, because source and target are the same record.
        b.CopyFrom(b); // self-copy keeps the counts
        EXPECT_EQ(texture->GetRefCount(), 3);
    }
    EXPECT_EQ(texture->GetRefCount(), 2);
    // The flag set through m_bNoBasePass is looked up by its raw position, which fixes the field
    // at byte 20. Moving or inserting fields ahead of it makes this fail.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&a)[20], 1);
}

// Walks the whole code table and looks each row up again by name and by code. The lookups must
// return the very same row, so a duplicate that hides a later row is caught.
TEST(ShaderCodes, EveryCodeAndNameIsUniqueAndFound)
{
    // Names are lowered before they go into the set, so two names that differ only in case count
    // as duplicates. Stage rows and pass rows share this one set and may not reuse each other's
    // names either.
    std::set<std::string> names;
    for (int i = 0; i < VShaderCodeTable_GetCount(); ++i)
    {
        const VShaderCodeInfo_t* row = VShaderCodeTable_Get(i);
        std::string key = row->m_szName;
        for (char& c : key)
            c = char(std::tolower(c));
        EXPECT_TRUE(names.insert(key).second) << row->m_szName;
        // The second argument tells the lookup whether a stage name is wanted, and is taken from
        // the row's own flag.
        EXPECT_EQ(VShaderCodeTable_FindName(row->m_szName, (row->m_iFlags & VSHADERCODE_STAGE) != 0), row);
        // Rows with code 0 can be reached by name only, so the lookup by code is left out for
        // them.
        if (row->m_iCode)
        {
            EXPECT_EQ(VShaderCodeTable_FindCode(row->m_iCode), row) << row->m_szName;
            // A code gives an enumeration only when its row has the enumerated form; for other
            // forms the answer must be null, even if the row has an enumeration attached.
            EXPECT_EQ(Shader_t::GetEnumFromModifier(row->m_iCode),
                      row->m_eForm == VSHADERFORM_ENUM ? row->m_pEnum : nullptr);
        }
        if (row->m_iOffset >= 0 && row->m_eFieldType == VSHADERFIELD_U8 && row->m_eForm == VSHADERFORM_ENUM)
        {
            EXPECT_NE(row->m_pEnum, nullptr) << row->m_szName;
        }
    }
    // The stage codes carry their stage in the low byte.
    EXPECT_EQ(Shader_t::GetEnumFromModifier(0x20000303), &g_ShaderEnumTexEnv);
    // 0x20000307 ends in 07 and gives stage 7, the last one. 0x20000308 would be stage 8 and gives
    // a negative number, and so does 0x10002200, which is no stage code although its low byte is a
    // valid 0.
    EXPECT_EQ(ShaderParameter_t::GetShaderStageFromModifier(0x20000307), 7);
    EXPECT_LT(ShaderParameter_t::GetShaderStageFromModifier(0x20000308), 0);
    EXPECT_LT(ShaderParameter_t::GetShaderStageFromModifier(0x10002200), 0);
    EXPECT_EQ(Shader_t::GetEnumFromModifier(0x10002200), nullptr);
    EXPECT_EQ(VShaderCodeTable_FindCode(0x10009999), nullptr);
}

TEST(ShaderEnum, NamesIgnoreCaseAndUnknownNamesGiveZero)
{
    EXPECT_EQ(g_ShaderEnumCompare.GetEnumFromName("LessEqual"), 4);
    EXPECT_EQ(g_ShaderEnumBlend.GetEnumFromName("srcalphasaturate"), 10);
    EXPECT_EQ(g_ShaderEnumCompare.GetEnumFromName("sometimes"), 0);
    EXPECT_EQ(g_ShaderEnumCompare.GetEnumFromName(nullptr), 0);
    // The form with an output argument reports failure by its return value and leaves the output
    // alone, hence the 77 that must survive. The form above returns 0 for an unknown name, which a
    // caller can't tell from an entry whose value is 0.
    int value = 77;
    EXPECT_FALSE(g_ShaderEnumCompare.GetEnumFromName("sometimes", value));
    EXPECT_EQ(value, 77);
    EXPECT_TRUE(g_ShaderEnumSwitch.GetEnumFromName("TRUE", value));
    EXPECT_EQ(value, 1);
    // Vertex and fragment programs have separate syntax tables, so a name valid in one may be
    // unknown in the other, as "rc" shows.
    EXPECT_EQ(VShaderFXLib::g_vp_syntax.GetEnumFromName("glsl"), 10);
    EXPECT_EQ(VShaderFXLib::g_fs_syntax.GetEnumFromName("rc2"), 5);
    EXPECT_EQ(VShaderFXLib::g_vp_syntax.GetEnumFromName("rc"), 0); // a fragment syntax only
}

// Empty text gives no tokens, but a comma always separates two, so "a," gives "a" and an empty
// token. With keepQuoted, a comma between quotes does not split and the quotes stay in the token;
// without it, quotes are ordinary characters.
TEST(ShaderFXLib, SplitValTable)
{
    struct Case
    {
        const char* text;
        bool trim, keepQuoted;
        std::vector<std::string> tokens;
    } cases[] = {
        {"", true, true, {}},
        {"a", true, true, {"a"}},
        {" a , b ,c ", true, false, {"a", "b", "c"}},
        {" a , b ", false, false, {" a ", " b "}},
        {"a,,b", true, false, {"a", "", "b"}},
        {"a,", true, false, {"a", ""}},
        {"cubemap(\"x,y\"),2", true, true, {"cubemap(\"x,y\")", "2"}},
        {"cubemap(\"x,y\"),2", true, false, {"cubemap(\"x", "y\")", "2"}},
        {"\t1\t,\t2", true, false, {"1", "2"}},
    };
    for (const Case& c : cases)
    {
        VString tokens[KSF_MAX_SPLIT_TOKENS];
        const int n = VShaderFXLib::Helper_SplitVal(c.text, tokens, c.trim, c.keepQuoted);
        // The count is asserted rather than expected because the loop below uses it to index the
        // expected tokens.
        ASSERT_EQ(n, int(c.tokens.size())) << c.text;
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(std::string(tokens[i].GetSafeStr()), c.tokens[size_t(i)]) << c.text;
    }
    // Seventy numbers, each followed by a comma, make 71 tokens with the empty one at the end. The
    // split must stop at the array's size and return that size, so that callers can loop up to the
    // result without leaving the array.
    std::string many;
    for (int i = 0; i < 70; ++i)
        many += std::to_string(i) + ",";
    VString tokens[KSF_MAX_SPLIT_TOKENS];
    EXPECT_EQ(VShaderFXLib::Helper_SplitVal(many.c_str(), tokens, true, false), KSF_MAX_SPLIT_TOKENS);
    EXPECT_STREQ(tokens[63].GetSafeStr(), "63");
}

TEST(ShaderProgram, ChecksumIsFnv1a)
{
    // With no bytes to hash, the result is the FNV-1a start value. A length of -1 hashes up to the
    // terminating zero, while a length of 6 stops before "XX" and so gives the same value as
    // "foobar" alone.
    EXPECT_EQ(VShaderProgramBaseClass::Helper_GetUniqueChecksum("", -1), 2166136261u);
    EXPECT_EQ(VShaderProgramBaseClass::Helper_GetUniqueChecksum("a", -1), 0xE40C292Cu);
    EXPECT_EQ(VShaderProgramBaseClass::Helper_GetUniqueChecksum("foobar", -1), 0xBF9CF968u);
    EXPECT_EQ(VShaderProgramBaseClass::Helper_GetUniqueChecksum("foobarXX", 6), 0xBF9CF968u);
}

TEST(ShaderFXLib, ConvertLibFilename)
{
    // Forward slashes become backslashes and ".ksf" is added only when it is absent, with the
    // letter case kept. Empty, null and overlong names return 0, so callers must check the result
    // before using the buffer.
    char out[KESTO_MAX_PATH];
    EXPECT_EQ(VShaderFXLib::ConvertLibFilename(out, "shaders/lightgrid"), 1);
    EXPECT_STREQ(out, "shaders\\lightgrid.ksf");
    EXPECT_EQ(VShaderFXLib::ConvertLibFilename(out, "Shaders\\LightmapDot3.ksf"), 1);
    EXPECT_STREQ(out, "Shaders\\LightmapDot3.ksf");
    EXPECT_EQ(VShaderFXLib::ConvertLibFilename(out, ""), 0);
    EXPECT_EQ(VShaderFXLib::ConvertLibFilename(out, nullptr), 0);
    EXPECT_EQ(VShaderFXLib::ConvertLibFilename(out, std::string(300, 'a').c_str()), 0);
}

// A library with every kind of field, as a C++ description.
ksfwrite::Library FullLibrary()
{
    // The values are chosen to differ from one another and to sit in the first, last and middle
    // elements of arrays, so that a swapped field or a wrong index shows up in the loading test.
    ksfwrite::Library library;
    library.version = {3, 1, 0, 7};
    library.platform = "linux-gl";
    // Registers 64 and 95 are the two ends of the range that a library may set. They must show up
    // as the lowest and the highest bit of the changed mask.
    library.constants.push_back({64, {1.0f, 0.5f, -2.0f, 0.0f}});
    library.constants.push_back({95, {0.0f, 0.0f, 0.0f, 1.0f}});
    ksfwrite::Shader s;
    s.name = "everything";
    s.hasVertexProgram = true;
    s.vertexSyntax = VSHADERSYNTAX_NV_VP11;
    // The carriage returns belong to the program text. The reader must take program blocks by
    // their byte count and may not tidy the line ends, or the comparison of the sources fails.
    s.vertexSource = "!!VP1.0\r\n$BASETRANSFORM\r\nMOV o[COL0], v[COL0];\r\nEND\r\n";
    s.altVertexSource = "!!VP1.0 alternative\nEND"; // no line end at the end
    s.noAlternative = true;
    s.hasFragmentProgram = true;
    s.fragmentSyntax = VSHADERSYNTAX_ATI_FS;
    // The source ends in an empty line, which would be lost if the reader trimmed the block.
    s.fragmentSource = "#include \"common.inc\"\n\n";
    s.hasCombiners = true;
    s.combiners.m_iGeneralCombiners = 3;
    s.combiners.m_bPerStageConstants = 1;
    s.combiners.m_Constant0[1][2] = 0.25f;
    s.combiners.m_iNumInputs = 2;
    s.combiners.m_Inputs[0] = {0x8550, 0x1907, 0x8523, 0x84C0, 0x8536, 0x1907};
    s.combiners.m_Inputs[1] = {0x8551, 0x1906, 0x8524, 0x8580, 0x8537, 0x1906};
    s.combiners.m_iNumOutputs = 1;
    s.combiners.m_Outputs[0] = {0x8550, 0x1907, 0x8589, 0, 0, 0, 0, 1, 0, 0, 0};
    s.combiners.m_iNumFinalInputs = 1;
    s.combiners.m_FinalInputs[0] = {0x8523, 0x8589, 0x8536, 0x1907};
    s.hasTextureShader = true;
    s.textureShader.m_Stages[0].m_iOperation = 0x0DE1;
    s.textureShader.m_Stages[1].m_iOperation = 0x86E8;
    s.textureShader.m_Stages[1].m_iPreviousInput = 0x84C0;
    s.textureShader.m_Stages[1].m_OffsetMatrix[0] = 0.5f;
    s.textureShader.m_Stages[1].m_ConstEye[2] = -1.0f;
    s.textureShader.m_Stages[1].m_iFurther = 9;
    s.perTick = "CB_ScrollTick";
    s.perPrimitive = "none";
    s.perRenderScene = "CB_Camera";
    s.lightRef = "light(\"lamp\")";
    s.stageTextures[0] = "base.tga";
    // The comma lies inside quotes, so this checks that a texture reference is kept as one value
    // and not split.
    s.stageTextures[7] = "cubemap(\"sky,1\")";
    s.exclusionTags = "bump|water";
    s.params.push_back({"Color", 0x10002200, ""});
    s.params.push_back({"Fog", 0x10000300, "1"});
    s.params.push_back({"Scroll", 0x20000d03, ""});
    // This code has no row in the code table, so there is no name for it. The parameter must still
    // come through writing and loading with its number intact.
    s.params.push_back({"Odd", 0x10009999, ""});
    // The reference is only a short way to write to the shader's template. All fields must be set
    // before the shader is added to the library, because adding it stores a copy.
    Shader_t& t = s.templ;
    t.m_bAlphaTest = 1;
    t.m_cCullMode = 3;
    t.m_cBlendSrc = 6;
    t.m_cBlendDest = 7;
    t.m_bNoBasePass = 1;
    t.m_bFurther[2] = 1;
    t.m_cLightMode = 2;
    t.m_fDepthBias = -0.125f;
    t.m_iNearFarDistance = -300;
    t.m_Color = VColorRef(1, 2, 3, 4);
    t.m_iTrackTransform[3] = 0x862B;
    t.m_iVertexConstCount = 2;
    t.m_VertexConst[15][3] = 3.5f;
    // A very small number checks that the writer puts out enough digits, or an exponent, for the
    // same float to be read back.
    t.m_UserValues[9] = 1e-20f;
    t.m_iRenderContextMask = 0xFFFF0001u;
    t.m_iStageCount = 8;
    t.m_Stages[1].m_cGenMode[2] = 13;
    // The largest value of a 16-bit field, to catch a reader that stores it in a narrower or
    // signed type.
    t.m_Stages[1].m_iSourceNumber = 65535;
    t.m_Stages[1].m_TexMatrix[13] = 0.75f;
    t.m_Stages[4].m_bStageOff = 1;
    t.m_Stages[7].m_fRotSpeed = 20.0f;
    t.m_Stages[7].m_Color[3] = 255;
    library.shaders.push_back(s);
    ksfwrite::Shader plain;
    plain.name = "plain";
    library.shaders.push_back(plain);
    // The middle fallback is empty on purpose: it must keep its place, so that the third one stays
    // at index 2.
    library.effects.push_back({"Main", {{"everything", "plain"}, {}, {"plain"}}});
    library.effects.push_back({"Second", {{"plain", "plain"}}});
    return library;
}

// The check runs both ways. First the loaded library is compared with the description field by
// field, then it is described and written again, and the text must match to the byte. The second
// step also finds values that the reader took in but that have no comparison here.
TEST(ShaderFXLib, DescribedLibraryLoadsEveryFieldAndRegeneratesByteForByte)
{
    const ksfwrite::Library described = FullLibrary();
    const std::string text = ksfwrite::Write(described);
    VShaderFXLibManager manager("EffectLibs", 4, 0);
    std::string error;
    VShaderFXLib* lib = Load(manager, text, "full.ksf", 0, &error);
    ASSERT_NE(lib, nullptr) << error << "\n" << text;
    EXPECT_EQ(lib->GetVersion(0), 3);
    EXPECT_EQ(lib->GetVersion(3), 7);
    // The tag "linux-gl" must match the platform that the test runs on. A foreign tag still loads
    // and only sets this flag.
    EXPECT_EQ(lib->m_bWrongPlatform, 0);
    // Bit n stands for register 64 + n: register 64 sets bit 0 and register 95 sets bit 31,
    // together 0x80000001.
    EXPECT_EQ(lib->GetGlobalTableRegisterChangedMask(), 0x80000001u);
    ASSERT_NE(lib->GetGlobalConstantTableEntry(64), nullptr);
    EXPECT_EQ(lib->GetGlobalConstantTableEntry(64)[2], -2.0f);
    // A register that the library didn't set gives null and not four zeros, so callers have to
    // test the pointer.
    EXPECT_EQ(lib->GetGlobalConstantTableEntry(65), nullptr);

    const VSingleShader* s = lib->GetShaderByIndex(0);
    const ksfwrite::Shader& d = described.shaders[0];
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->m_Template.IsEqual(d.templ));
    EXPECT_EQ(std::string(s->m_sVertexSource.GetSafeStr()), d.vertexSource);
    EXPECT_EQ(std::string(s->m_sVertexSourceAlt.GetSafeStr()), d.altVertexSource);
    EXPECT_EQ(std::string(s->m_sFragmentSource.GetSafeStr()), d.fragmentSource);
    // The plain numbers fix the values of the syntax constants that were used by name in the
    // description.
    EXPECT_EQ(s->m_iVertexSyntax, 2);
    EXPECT_EQ(s->m_iFragmentSyntax, 7);
    EXPECT_EQ(s->m_bNoAlternative, 1);
    // Comparing raw memory covers the fields that have no check of their own, but it needs both
    // structures to have equal padding bytes as well.
    EXPECT_EQ(std::memcmp(&s->m_CombinerSetup, &d.combiners, sizeof(CombinerSetup_t)), 0);
    EXPECT_EQ(std::memcmp(&s->m_TextureShaderSetup, &d.textureShader, sizeof(GF3PixelShaderSetup_t)), 0);
    EXPECT_STREQ(s->m_sPerTickCallback.GetSafeStr(), "CB_ScrollTick");
    EXPECT_STREQ(s->m_sLightSourceRef.GetSafeStr(), "light(\"lamp\")");
    EXPECT_STREQ(s->m_sStageTexture[7].GetSafeStr(), "cubemap(\"sky,1\")");
    EXPECT_STREQ(s->m_sExclusionTags.GetSafeStr(), "bump|water");
    ASSERT_EQ(s->m_Params.GetLength(), 4);
    EXPECT_EQ(s->m_Params.Get(2)->m_iCode, 0x20000d03u);
    EXPECT_STREQ(s->m_Params.Get(1)->GetSwitchValue(), "1");
    EXPECT_EQ(s->m_Params.Get(3)->m_iCode, 0x10009999u);

    // The effect was written as "Main", so this lookup also shows that effect names ignore case.
    VShaderEffect* effect = manager.GetEffectByName("main");
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->GetFXLib(), lib);
    EXPECT_STREQ(effect->GetFXLibName(), "full.ksf");
    ASSERT_EQ(effect->GetFallbackCount(), 3);
    int count = 0;
    // The indices refer to the library's shader list, where "everything" is 0 and "plain" is 1.
    const int16_t* indices = effect->GetFallback(0)->GetShaderIndices(count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(indices[0], 0);
    EXPECT_EQ(indices[1], 1);
    // The count still holds 2 from the call before, so the empty fallback must write 0 to it and
    // not just return.
    effect->GetFallback(1)->GetShaderIndices(count);
    EXPECT_EQ(count, 0);

    EXPECT_EQ(ksfwrite::Write(ksfwrite::Describe(*lib)), text);
}

// Builds a small library for each template row of the code table, sets that single field by name,
// and then looks at the bytes where the row says the field lies. A wrong offset, type or count in
// the table is caught here without a hand-written list of fields.
TEST(ShaderFXLib, EveryTemplateFieldNameReachesItsField)
{
    VShaderFXLibManager manager("EffectLibs", 4, 0);
    Shader_t defaults;
    // The bytes outside the field are compared with these defaults rather than with zero, since a
    // fresh pass may have defaults that are not zero.
    VSingleShader::MakeDefaultTemplate(defaults);
    for (int i = 0; i < VShaderCodeTable_GetCount(); ++i)
    {
        const VShaderCodeInfo_t* row = VShaderCodeTable_Get(i);
        // A negative offset marks a row that has no place in the template, so there is nothing to
        // read back.
        if (row->m_iOffset < 0)
            continue;
        const bool stage = (row->m_iFlags & VSHADERCODE_STAGE) != 0;
        // The value 3 in the last element of the field (2 for enumerated ones that lack 3).
        std::string values;
        // A field of four elements gets "0, 0, 0, 3". Only the last element is distinctive, so the
        // check fails when the reader stops early or uses a wrong element size.
        for (int k = 0; k < row->m_iFieldCount; ++k)
            values += k + 1 < row->m_iFieldCount
                          ? "0, "
                          : (row->m_pEnum && !row->m_pEnum->GetNameFromEnum(3) ? "2" : "3");
        // Stage rows are written to stage 5 rather than stage 0, so that a reader ignoring the
        // stage number would be noticed.
        const std::string text = "ksf 1.0.0.0 any\nshader s\n" + std::string(stage ? "stage 5 " : "field ") +
                                 row->m_szName + " = " + values + "\nend\n";
        std::string error;
        // The name is the same in each round, so force must be 1; otherwise the library of the
        // first round would be returned again.
        VShaderFXLib* lib = Load(manager, text, "fields.ksf", 1, &error);
        ASSERT_NE(lib, nullptr) << row->m_szName << ": " << error;
        const Shader_t& t = lib->GetShaderByIndex(0)->m_Template;
        const uint8_t* base =
            stage ? reinterpret_cast<const uint8_t*>(&t.m_Stages[5]) : reinterpret_cast<const uint8_t*>(&t);
        const uint8_t* defaultBase = stage ? reinterpret_cast<const uint8_t*>(&defaults.m_Stages[5])
                                           : reinterpret_cast<const uint8_t*>(&defaults);
        const size_t width = row->m_eFieldType == VSHADERFIELD_U8    ? 1
                             : row->m_eFieldType == VSHADERFIELD_U16 ? 2
                                                                     : 4;
        // Offset of the last element: a float field of four elements at offset 40 would have it at
        // 40 + 4 * 3 = 52.
        const size_t last = size_t(row->m_iOffset) + width * size_t(row->m_iFieldCount - 1);
        const int expected = row->m_pEnum && !row->m_pEnum->GetNameFromEnum(3) ? 2 : 3;
        // Floats are compared as a whole. For the integer types only the first byte of the element
        // is read, which holds the value 3 or 2 on a little-endian machine.
        if (row->m_eFieldType == VSHADERFIELD_F32)
        {
            float value = 0.0f;
            std::memcpy(&value, base + last, 4);
            EXPECT_EQ(value, float(expected)) << row->m_szName;
        }
        else
            EXPECT_EQ(base[last], expected) << row->m_szName;
        // Nothing outside the field changed.
        const size_t size = stage ? sizeof(ShaderStage_t) : sizeof(Shader_t);
        // The skipped range runs from the field's offset to the end of its last element. The
        // assertion stops at the first stray byte, which keeps a shifted field from printing a
        // failure for each byte after it.
        for (size_t b = 0; b < size; ++b)
        {
            if (b < size_t(row->m_iOffset) || b >= last + width)
            {
                ASSERT_EQ(base[b], defaultBase[b]) << row->m_szName << " byte " << b;
            }
        }
    }
}

// A failed forced load must be all or nothing: the error is recorded, and the library loaded
// earlier under the same name stays in place.
TEST(ShaderFXLib, BadLibrariesNameTheLineAndLeaveLoadedOnesAlone)
{
    VShaderFXLibManager manager("EffectLibs", 4, 0);
    ASSERT_NE(Load(manager, "ksf 1.0.0.0 any\nshader a\nend\neffect e\nfallback a\nend\n", "lib.ksf"),
              nullptr);
    struct Case
    {
        const char* text;
        int line;
        const char* reason;
    } cases[] = {
        {"", 0, "does not start with"},
        {"shader a\nend\n", 1, "does not start with"},
        {"ksf 1.0.0 any\n", 1, "bad version number"},
        {"ksf 1.0.0.70000 any\n", 1, "bad version number"},
        {"ksf 1.0.0.0\n", 1, "platform tag"},
        {"ksf 1.0.0.0 any\n\nconstant 63 = 1\n", 3, "not 64 to 95"},
        {"ksf 1.0.0.0 any\nconstant 64 = 1,2,3,4,5\n", 2, "5 values"},
        {"ksf 1.0.0.0 any\nshader a\nfield Nope = 1\nend\n", 3, "unknown pass field 'Nope'"},
        {"ksf 1.0.0.0 any\nshader a\nfield Texture = 1\nend\n", 3, "unknown pass field"},
        {"ksf 1.0.0.0 any\nshader a\nstage 8 TexEnv = add\nend\n", 3, "stage number"},
        {"ksf 1.0.0.0 any\nshader a\ntexture 8 = base.tga\nend\n", 3, "texture stage is not 0 to 7"},
        {"ksf 1.0.0.0 any\nshader a\nfield CullMode = sideways\nend\n", 3, "bad value 'sideways'"},
        {"ksf 1.0.0.0 any\nshader a\nfield Lighting = 256\nend\n", 3, "bad value '256'"},
        {"ksf 1.0.0.0 any\nshader a\nvertexprogram rc 4\nabcd\nend\n", 3, "unknown vertex program syntax"},
        {"ksf 1.0.0.0 any\nshader a\nvertexprogram vp10 400\nabcd\nend\n", 3, "runs past the end"},
        {"ksf 1.0.0.0 any\nshader a\nvertexprogram vp10 2\nabcd\nend\n", 4, "not followed by a line end"},
        // Lines after a program block: its lines and its own line end count.
        {"ksf 1.0.0.0 any\nshader a\nvertexprogram vp10 7\nab\ncd\ne\nfield Nope = 1\nend\n", 7,
         "unknown pass field 'Nope'"},
        {"ksf 1.0.0.0 any\nshader a\nvertexprogram vp10 0\n\nfield Nope = 1\nend\n", 5,
         "unknown pass field 'Nope'"},
        {"ksf 1.0.0.0 any\nshader a\nfragmentprogram glsl 3\nab\n\nend\nshader a\nend\n", 7, "second shader"},
        {"ksf 1.0.0.0 any\nshader a\nparam Color Bogus\nend\n", 3, "unknown code 'Bogus'"},
        {"ksf 1.0.0.0 any\nshader a\nparam Color Color:2\nend\n", 3, "no stage code"},
        {"ksf 1.0.0.0 any\nshader a\nparam Wire Wireframe\nend\n", 3, "unknown code"},
        {"ksf 1.0.0.0 any\nshader a\ncombiner Input = 1,2\nend\n", 3, "2 values where 6"},
        {"ksf 1.0.0.0 any\nshader a\ntsstage 0 Operation = spin\nend\n", 3, "bad value 'spin'"},
        {"ksf 1.0.0.0 any\nshader a\nend\nshader A\nend\n", 4, "second shader"},
        {"ksf 1.0.0.0 any\nshader a\n", 2, "has no \"end\""},
        {"ksf 1.0.0.0 any\nshader a\nend\neffect e\nfallback a, b\nend\n", 5, "names no shader 'b'"},
        {"ksf 1.0.0.0 any\neffect e\nend\neffect E\nend\n", 4, "second effect"},
        {"ksf 1.0.0.0 any\nmaterial x\n", 2, "unknown keyword 'material'"},
        {"ksf 1.0.0.0 any\nshader a\nlight x\0y\nend\n", 3, "zero byte"},
    };
    for (const Case& c : cases)
    {
        std::string text(c.text);
        // The zero byte ends the C string in the table at "light x", so this case is built again
        // from an array whose size is known.
        if (std::strstr(c.reason, "zero byte"))
        {
            static constexpr char kZero[] = "ksf 1.0.0.0 any\nshader a\nlight x\0y\nend\n";
            // One is taken off for the terminator that the compiler adds, while the zero byte in
            // the middle stays part of the text.
            text = std::string(kZero, sizeof(kZero) - 1);
        }
        std::string error;
        // Without force the manager would return the good "lib.ksf" that is already loaded, and
        // the bad text would never be parsed.
        EXPECT_EQ(Load(manager, text, "lib.ksf", 1, &error), nullptr) << c.text;
        int line = -1;
        VShaderFXLib::GetLastError(line);
        EXPECT_EQ(line, c.line) << c.text << "\n" << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // Searching backwards from position 0 can match only at the start, so this tests that the
        // message begins with the library's name.
        EXPECT_EQ(error.rfind("lib.ksf", 0), 0u) << error;
        // The library loaded before is still there, with its effect.
        EXPECT_EQ(manager.GetNumOfLibs(), 1);
        EXPECT_NE(manager.GetEffectByName("e"), nullptr);
    }
    int line = 0;
    // A load that succeeds must clear the error left by the last bad case, or callers would see a
    // stale message.
    ASSERT_NE(Load(manager, "ksf 1.0.0.0 any\n"), nullptr);
    EXPECT_STREQ(VShaderFXLib::GetLastError(line), "");
}

// A fallback may list as many shaders as the limit, in their order; one more fails the read.
TEST(ShaderFXLib, AFallbackListsUpToTheMaximumOfShaders)
{
    std::string text = "ksf 1.0.0.0 any\n";
    // The loop includes the limit itself, so there is one shader more than a fallback may list: s0
    // to s256.
    for (int i = 0; i <= KSF_MAX_FALLBACK_SHADERS; ++i)
        text += "shader s" + std::to_string(i) + "\nend\n";
    std::string list;
    // The list runs downwards from s256 to s1 and leaves out s0. Shaders were defined in rising
    // order, so an index equals the number in the name, and a reader that sorted the list would
    // give 1 first and not 256.
    for (int i = 0; i < KSF_MAX_FALLBACK_SHADERS; ++i)
        list += (i ? ", s" : "s") + std::to_string(KSF_MAX_FALLBACK_SHADERS - i);
    VShaderFXLibManager manager("EffectLibs", 4, 0);
    std::string error;
    VShaderFXLib* lib = Load(manager, text + "effect e\nfallback " + list + "\nend\n", "lib.ksf", 0, &error);
    ASSERT_NE(lib, nullptr) << error;
    const VShaderEffect* effect = lib->GetEffectByName("e");
    ASSERT_NE(effect, nullptr);
    ASSERT_EQ(effect->GetFallbackCount(), 1);
    int count = 0;
    const int16_t* indices = effect->GetFallback(0)->GetShaderIndices(count);
    ASSERT_EQ(count, KSF_MAX_FALLBACK_SHADERS);
    EXPECT_EQ(indices[0], KSF_MAX_FALLBACK_SHADERS) << "s256 first";
    EXPECT_EQ(indices[count - 1], 1);

    // Adding the spare s0 makes 257 entries, one too many. The shader exists, so the length is the
    // only reason to refuse it.
    EXPECT_EQ(Load(manager, text + "effect f\nfallback " + list + ", s0\nend\n", "more.ksf", 0, &error),
              nullptr);
    EXPECT_NE(error.find("a fallback of more than 256 shaders"), std::string::npos) << error;
}

TEST(ShaderFXLib, ManagerReusesReplacesAndReleasesLibraries)
{
    VShaderFXLibManager manager("EffectLibs", 4, 0);
    VShaderFXLib* first = Load(manager, "ksf 1.0.0.0 any\neffect one\nend\n", "a.ksf");
    ASSERT_NE(first, nullptr);
    // The name is matched without regard to case, and the version 2 text has no effect because
    // force is 0.
    EXPECT_EQ(Load(manager, "ksf 2.0.0.0 any\n", "A.KSF"), first); // reused without force
    VShaderFXLib* other = Load(manager, "ksf 1.0.0.0 win32-d3d\neffect two\nend\n", "b.ksf");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->m_bWrongPlatform, 1);
    EXPECT_EQ(manager.GetNumOfLibs(), 2);
    EXPECT_EQ(manager.GetLibByIndex(1), other);
    EXPECT_EQ(manager.GetLibByIndex(2), nullptr);
    // A forced load takes the place of the old library under that name, so the count stays at 2
    // and the effects of the old one can't be found any more. Pointers to the replaced library
    // must not be used after this.
    VShaderFXLib* forced = Load(manager, "ksf 2.0.0.0 any\neffect three\nend\n", "a.ksf", 1);
    ASSERT_NE(forced, nullptr);
    EXPECT_EQ(manager.GetLibByName("a.ksf"), forced);
    EXPECT_EQ(manager.GetNumOfLibs(), 2);
    EXPECT_EQ(manager.GetEffectByName("one"), nullptr);
    EXPECT_NE(manager.GetEffectByName("three"), nullptr);
    EXPECT_EQ(manager.ReleaseLib("b.ksf"), 1);
    // A null name releases all libraries that are left, here just one.
    EXPECT_EQ(manager.ReleaseLib(nullptr), 1);
    EXPECT_EQ(manager.GetNumOfLibs(), 0);
}

TEST(SurfaceFXConfig, AssignmentFileFixtures)
{
    VDiskFileStreamManager* files = new VDiskFileStreamManager;
    // The smart pointer keeps the file manager alive for the whole test and releases it at the
    // end; the raw pointer is only used for calls.
    VSmartPtr<IVFileStreamManager> holder = files;
    ASSERT_TRUE(files->SetDataDirectory(0, qtest::SourcePath("tests/kesto/fixtures").c_str()));
    VSurfaceFXConfig config;
    ASSERT_TRUE(config.LoadKSAFile("world.ksa", files));
    // The counts are asserted because the lines that follow use the entries without testing them
    // for null.
    ASSERT_EQ(config.GetNumLibFiles(), 2);
    EXPECT_STREQ(config.GetLibFilename(1), "shaders\\extra");
    ASSERT_EQ(config.GetNumAssignments(), 4);
    EXPECT_FALSE(config.GetAssignment(0)->IsPolygonKey());
    EXPECT_STREQ(config.GetAssignment(1)->GetEffectParams(), "Color=255,128,0;Fog=1");
    EXPECT_TRUE(config.GetAssignment(2)->IsPolygonKey());
    EXPECT_STREQ(config.GetAssignment(2)->GetSurfaceName(), "door_key");
    EXPECT_STREQ(config.GetAssignment(3)->GetEffectParams(), "");
    EXPECT_STREQ(config.GetAssignment(3)->GetModelFile(), "models/robot.model");
    float start = 0.0f, end = 0.0f;
    uint8_t r = 0, g = 0, b = 0;
    ASSERT_TRUE(config.GetLinearDepthFogSetup(start, end, r, g, b));
    EXPECT_EQ(start, 100.5f);
    EXPECT_EQ(end, 2000.0f);
    // The three colour bytes are packed into one number, red lowest, so a single comparison covers
    // them all: 64 + 96 * 256 + 128 * 65536.
    EXPECT_EQ(r + (g << 8) + (b << 16), 64 + (96 << 8) + (128 << 16));

    const std::string k3s = qtest::ReadSourceText("tests/kesto/fixtures/robot.k3s");
    VMemoryInStream stream(k3s.data(), k3s.size(), false, "robot.k3s");
    VSurfaceFXConfig model;
    ASSERT_TRUE(model.LoadK3SFile(&stream));
    short major = 0, minor = 0;
    model.GetK3SVersion(major, minor);
    EXPECT_EQ(major, 1);
    // The version is read as two whole numbers around the dot, so "1.10" has the minor version 10
    // and not 1.
    EXPECT_EQ(minor, 10);
    ASSERT_EQ(model.GetNumAssignments(), 2);
    EXPECT_STREQ(model.GetAssignment(0)->GetEffectParams(), "Color=200;Fog=1");
    EXPECT_STREQ(model.GetAssignment(1)->GetEffectName(), "robot_visor");
    // Model files have no fog line, and the getter reports that by returning false. The fog values
    // read from the world file above are not carried over, because this is a separate object.
    EXPECT_FALSE(model.GetLinearDepthFogSetup(start, end, r, g, b));
}

TEST(SurfaceFXConfig, BadAssignmentFilesWarnWithTheLineAndChangeNothing)
{
    struct Case
    {
        const char* text;
        bool k3s;
        const char* message;
    } cases[] = {
        {"surface a\n", false, "x.ksa, line 1: an assignment needs"},
        {"library a\n\nsurface , e\n", false, "x.ksa, line 3: an assignment needs a surface"},
        {"fog 1, 2, 3, 4, 300\n", false, "line 1: fog needs"},
        {"fog 1, 2, 3\n", false, "line 1: fog needs"},
        {"shader x\n", false, "line 1: unknown keyword shader"},
        {"surface a, b, c, d, e\n", false, "line 1: an assignment needs"},
        {"library x\n", true, "x.ksa, line 1: the file does not start with a \"version\" line"},
        {"version one\n", true, "line 1: bad version"},
        {"version 1.10\nsurface a, b, c, model\n", true, "line 2: an assignment needs"},
        {"version 1.10\nfog 1, 2, 3, 4, 5\n", true, "line 2: unknown keyword fog"},
        {"", true, "does not start with"},
    };
    for (const Case& c : cases)
    {
        VSurfaceFXConfig config;
        // One entry is put in beforehand, so the test can tell a configuration left as it was from
        // one that was emptied.
        config.AddLibFilename("kept.ksf");
        std::string warning;
        // The call returns the handler that was installed before; it is kept so that it can be put
        // back after the parse.
        KestoMessageHandler previous = KestoSetMessageHandler(nullptr);
        // A lambda passed as a plain function pointer can't capture anything, so it reaches the
        // text through this static pointer. The pointer is set anew in each round because the
        // string it points to lives only that long.
        static std::string* s_pWarning;
        s_pWarning = &warning;
        KestoSetMessageHandler([](int, const char* text) { *s_pWarning += text; });
        EXPECT_FALSE(config.ParseText(c.text, std::strlen(c.text), "x.ksa", c.k3s)) << c.text;
        // The old handler goes back before the checks, so that no later message is written to a
        // string that no longer exists.
        KestoSetMessageHandler(previous);
        EXPECT_NE(warning.find(c.message), std::string::npos) << c.text << " -> " << warning;
        EXPECT_EQ(config.GetNumLibFiles(), 1);
        EXPECT_EQ(config.GetNumAssignments(), 0);
    }
}

TEST(ShaderFXLib, SampleLibraryIsCurrent)
{
    const std::string committed =
        qtest::ReadSourceText(std::string("data/sample/") + ksfwrite::kSampleLibraryFile);
    // The committed sample must equal what the builder writes now. A change to the writer or to
    // the sample's description therefore needs the file to be regenerated.
    EXPECT_EQ(ksfwrite::Write(ksfwrite::BuildSampleLibrary()), committed)
        << "regenerate with: ksfwrite data/sample";
    VShaderFXLibManager manager("EffectLibs", 4, 0);
    VShaderFXLib* lib = Load(manager, committed, "shaders/sample.ksf");
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(lib->GetNumEffects(), 3);
    const std::string ksa = qtest::ReadSourceText("data/sample/sample.ksa");
    VSurfaceFXConfig config;
    EXPECT_TRUE(config.ParseText(ksa.data(), ksa.size(), "sample.ksa", false));
    // Checks the two sample files against each other: an effect renamed in the library but not in
    // the assignment file fails here.
    for (int i = 0; i < config.GetNumAssignments(); ++i)
        EXPECT_NE(lib->GetEffectByName(config.GetAssignment(i)->GetEffectName()), nullptr);
}
