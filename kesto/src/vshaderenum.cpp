/*
 * Maps words to numbers and back, and describes where each numbered shader setting is stored.
 * Constant word lists are bound to VShaderEnum objects, and the rows of one code table point at
 * those objects and at byte offsets in Shader_t or ShaderStage_t. Callers reach a row by index, by
 * code or by name and get a pointer into the table, or null when nothing matches. Codes whose top
 * hex digit is 2 belong to a stage and carry its number in the low byte, which the lookups mask
 * off or extract. All of it is constant data, so the calls need no order.
 */
#include <kesto/vshadercodes.hpp>
#include <kesto/vshaderenum.hpp>
#include <kesto/vshaderfxlib.hpp>
#include <kesto/vshaderstruct.hpp>
#include <kesto/vstring.hpp>

#include <cstddef>

// Returns 0 for an unknown or null name. In lists that have a real 0 entry, such as "zero" in
// kBlend, that result is ambiguous; use the two-argument overload there to tell a match from a
// miss.
int VShaderEnum::GetEnumFromName(const char* name) const
{
    // Must start at 0, because the overload below leaves its output alone when nothing matches.
    int value = 0;
    GetEnumFromName(name, value);
    return value;
}

// Walks the entries in order and stops at the first name that kstricmp reports as equal. On a null
// or unknown name it returns false and does not write out, so a caller can preload out with a
// default.
bool VShaderEnum::GetEnumFromName(const char* name, int& out) const
{
    if (!name)
        return false;
    for (int i = 0; i < m_iCount; ++i)
        if (kstricmp(m_pEntries[i].m_szName, name) == 0)
        {
            out = m_pEntries[i].m_iValue;
            return true;
        }
    return false;
}

// Reverse lookup. Several words may share a value, and the entry listed first wins: 0 in kSwitch
// gives "off", not "false" or "0". The returned string belongs to the table, so the caller must
// not free it. A value without an entry gives null.
const char* VShaderEnum::GetNameFromEnum(int value) const
{
    for (int i = 0; i < m_iCount; ++i)
        if (m_pEntries[i].m_iValue == value)
            return m_pEntries[i].m_szName;
    return nullptr;
}

namespace
{
// N is deduced from the array argument, so adding a word to a list updates its count without a
// second edit. The array is taken by reference because a plain pointer parameter would lose its
// length. The function has to stay constexpr for the constinit objects below to compile.
template <size_t N>
constexpr VShaderEnum MakeEnum(const char* name, const VShaderEnumEntry_t (&entries)[N])
{
    return VShaderEnum(name, entries, int(N));
}

// Numbering starts at 1, so a 0 from the one-argument GetEnumFromName can only mean that the word
// was not found.
constexpr VShaderEnumEntry_t kCompare[] = {{"never", 1},     {"always", 2},  {"less", 3},
                                           {"lessequal", 4}, {"equal", 5},   {"greaterequal", 6},
                                           {"greater", 7},   {"notequal", 8}};
// Numbered 0 to 10 without gaps. Since "zero" is itself 0, a misspelt factor looks the same as
// "zero" through the one-argument lookup.
constexpr VShaderEnumEntry_t kBlend[] = {
    {"zero", 0},         {"one", 1},          {"destcolor", 2},        {"srccolor", 3},
    {"invdestcolor", 4}, {"invsrccolor", 5},  {"srcalpha", 6},         {"invsrcalpha", 7},
    {"destalpha", 8},    {"invdestalpha", 9}, {"srcalphasaturate", 10}};
// Here 0 is a real choice, "none", which is also what the one-argument lookup yields for an
// unknown word.
constexpr VShaderEnumEntry_t kCull[] = {{"none", 0}, {"front", 1}, {"back", 2}, {"both", 3}};
// Has no entry for 0, so GetNameFromEnum returns null for a field that still holds 0.
constexpr VShaderEnumEntry_t kShade[] = {{"smooth", 1}, {"flat", 2}};
// Also starts at 1. These are the table's own numbers and not GL values, unlike the texture shader
// lists further down.
constexpr VShaderEnumEntry_t kTexEnv[] = {{"decal", 1},      {"replace", 2}, {"modulate", 3},
                                          {"blend", 4},      {"add", 5},     {"modulate2x", 6},
                                          {"modulate4x", 7}, {"subtract", 8}};
// Three spellings for each state. Keep "off" and "on" ahead of the others: GetNameFromEnum returns
// the first entry with a value, so reordering would change the word it gives for 0 and 1.
constexpr VShaderEnumEntry_t kSwitch[] = {{"off", 0},  {"on", 1}, {"false", 0},
                                          {"true", 1}, {"0", 0},  {"1", 1}};
constexpr VShaderEnumEntry_t kOrder[] = {{"none", 0}, {"prebasepass", 1}, {"postbasepass", 2}};
// The values are 0, 1, 2 and 4. There is no entry for 3, so GetNameFromEnum(3) returns null; do
// not treat the value as a position in the list.
constexpr VShaderEnumEntry_t kLightMode[] = {{"none", 0}, {"fixed", 1}, {"lightsource", 2}, {"camera", 4}};
constexpr VShaderEnumEntry_t kTexGen[] = {{"none", 0},      {"objectlinear", 1}, {"eyelinear", 2},
                                          {"spheremap", 3}, {"normalmap", 4},    {"reflectionmap", 5}};
// The values have gaps and none is 0: 4 to 7, then 10. Code that walks this list has to go by
// entry, not by counting values upwards.
constexpr VShaderEnumEntry_t kSourceKind[] = {
    {"shadertexture", 4}, {"texture", 5}, {"cubemap", 6}, {"surfaceshadertexture", 7}, {"rendertarget", 10}};
// glTrackMatrixNV transforms.
constexpr VShaderEnumEntry_t kTrackMatrix[] = {{"none", 0},
                                               {"identity", 0x862A},
                                               {"inverse", 0x862B},
                                               {"transpose", 0x862C},
                                               {"inversetranspose", 0x862D}};
// NV_texture_shader operations and their GL values.
constexpr VShaderEnumEntry_t kTexShaderOp[] = {{"none", 0},
                                               {"texture_1d", 0x0DE0},
                                               {"texture_2d", 0x0DE1},
                                               {"texture_rectangle_nv", 0x84F5},
                                               {"texture_cube_map_arb", 0x8513},
                                               {"pass_through_nv", 0x86E6},
                                               {"cull_fragment_nv", 0x86E7},
                                               {"offset_texture_2d_nv", 0x86E8},
                                               {"offset_texture_2d_scale_nv", 0x86E2},
                                               {"offset_texture_rectangle_nv", 0x864C},
                                               {"offset_texture_rectangle_scale_nv", 0x864D},
                                               {"dependent_ar_texture_2d_nv", 0x86E9},
                                               {"dependent_gb_texture_2d_nv", 0x86EA},
                                               {"dot_product_nv", 0x86EC},
                                               {"dot_product_depth_replace_nv", 0x86ED},
                                               {"dot_product_texture_2d_nv", 0x86EE},
                                               {"dot_product_texture_rectangle_nv", 0x864E},
                                               {"dot_product_texture_cube_map_nv", 0x86F0},
                                               {"dot_product_diffuse_cube_map_nv", 0x86F1},
                                               {"dot_product_reflect_cube_map_nv", 0x86F2},
                                               {"dot_product_const_eye_reflect_cube_map_nv", 0x86F3}};
// The GL texture unit constants, which are consecutive: unit n is 0x84C0 + n, so "texture3_arb" is
// 0x84C3.
constexpr VShaderEnumEntry_t kTexShaderPrevious[] = {
    {"texture0_arb", 0x84C0}, {"texture1_arb", 0x84C1}, {"texture2_arb", 0x84C2}, {"texture3_arb", 0x84C3},
    {"texture4_arb", 0x84C4}, {"texture5_arb", 0x84C5}, {"texture6_arb", 0x84C6}, {"texture7_arb", 0x84C7}};
// GL's own values again, so there is no 0 entry and a 0 from the one-argument lookup means an
// unknown word.
constexpr VShaderEnumEntry_t kTexShaderMapping[] = {{"unsigned_identity_nv", 0x8536},
                                                    {"expand_normal_nv", 0x8538}};
// These are GL's comparison constants, not the numbering of kCompare, where "less" is 3 and
// "greaterequal" is 6. The spelling differs too: "gequal" is known here and "greaterequal" is not,
// so the two lists cannot stand in for each other.
constexpr VShaderEnumEntry_t kTexShaderCull[] = {{"less", 0x0201}, {"gequal", 0x0206}};

// The numbers come from the shared VSHADERSYNTAX constants, so code that switches on those
// constants agrees with the words here without a copy of the values.
constexpr VShaderEnumEntry_t kVertexSyntax[] = {{"vp10", VSHADERSYNTAX_NV_VP10},
                                                {"vp11", VSHADERSYNTAX_NV_VP11},
                                                {"extvs", VSHADERSYNTAX_EXT_VS},
                                                {"glsl", VSHADERSYNTAX_GLSL}};
// "glsl" appears in both syntax lists with the same constant, so that value alone does not tell a
// vertex program from a fragment program.
constexpr VShaderEnumEntry_t kFragmentSyntax[] = {{"rc", VSHADERSYNTAX_NV_RC},
                                                  {"rc2", VSHADERSYNTAX_NV_RC2},
                                                  {"ts", VSHADERSYNTAX_NV_TS},
                                                  {"atifs", VSHADERSYNTAX_ATI_FS},
                                                  {"glsl", VSHADERSYNTAX_GLSL}};
} // namespace

// constinit makes the build fail if one of these objects would need construction at run time. They
// are therefore ready before any dynamic initialiser runs, and static objects in other source
// files may use them during start-up.
constinit const VShaderEnum g_ShaderEnumCompare = MakeEnum("compare", kCompare);
constinit const VShaderEnum g_ShaderEnumBlend = MakeEnum("blend", kBlend);
constinit const VShaderEnum g_ShaderEnumCull = MakeEnum("cull", kCull);
constinit const VShaderEnum g_ShaderEnumShade = MakeEnum("shade", kShade);
constinit const VShaderEnum g_ShaderEnumTexEnv = MakeEnum("texenv", kTexEnv);
// Nearly all on/off rows of the code table share this object through SW, so a new spelling added
// to kSwitch is accepted for all of those settings at once.
constinit const VShaderEnum g_ShaderEnumSwitch = MakeEnum("switch", kSwitch);
constinit const VShaderEnum g_ShaderEnumOrder = MakeEnum("order", kOrder);
constinit const VShaderEnum g_ShaderEnumLightMode = MakeEnum("lightmode", kLightMode);
constinit const VShaderEnum g_ShaderEnumTexGen = MakeEnum("texgen", kTexGen);
constinit const VShaderEnum g_ShaderEnumSourceKind = MakeEnum("sourcekind", kSourceKind);
constinit const VShaderEnum g_ShaderEnumTrackMatrix = MakeEnum("trackmatrix", kTrackMatrix);
constinit const VShaderEnum g_ShaderEnumTexShaderOp = MakeEnum("texshaderop", kTexShaderOp);
constinit const VShaderEnum g_ShaderEnumTexShaderPrevious = MakeEnum("texshaderprevious", kTexShaderPrevious);
constinit const VShaderEnum g_ShaderEnumTexShaderMapping = MakeEnum("texshadermapping", kTexShaderMapping);
constinit const VShaderEnum g_ShaderEnumTexShaderCull = MakeEnum("texshadercull", kTexShaderCull);
// Static members of VShaderFXLib, defined here because their word lists are local to this source
// file.
constinit const VShaderEnum VShaderFXLib::g_vp_syntax = MakeEnum("vp_syntax", kVertexSyntax);
constinit const VShaderEnum VShaderFXLib::g_fs_syntax = MakeEnum("fs_syntax", kFragmentSyntax);

// ---------------------------------------------------------------------------------------------
// The code table

namespace
{
// Gives the byte offset of a Shader_t member. The result is a signed 16-bit number so that -1 can
// mean "no field", which limits usable offsets to 32767. The explicit cast also silences the
// compiler's narrowing check, so keep that limit in mind when Shader_t grows.
#define PASS_FIELD(member) int16_t(offsetof(Shader_t, member))
// The same for ShaderStage_t. The offset counts from the start of one stage, so the caller has to
// pick the stage first and then add it.
#define STAGE_FIELD(member) int16_t(offsetof(ShaderStage_t, member))

// The flags are bits and are combined in rows such as S | SC or S | M1, so test them with & and
// not with ==. S decides which lookups can see a row: FindCode and FindName both skip a row whose
// S bit differs from the kind they are searching for.
constexpr uint8_t S = VSHADERCODE_STAGE;
constexpr uint8_t SC = VSHADERCODE_SCALE255;
constexpr uint8_t M1 = VSHADERCODE_MISSING_ONE;
constexpr uint8_t INV = VSHADERCODE_INVERTED;

// The form of a row's value. GetEnumFromModifier hands out a word list for ENUM rows alone, so a
// row that gets a list but another form would have that list ignored there.
constexpr VShaderValueForm_e NONE = VSHADERFORM_NONE;
constexpr VShaderValueForm_e ENUM = VSHADERFORM_ENUM;
constexpr VShaderValueForm_e FLT = VSHADERFORM_FLOAT;
constexpr VShaderValueForm_e INT = VSHADERFORM_INT;
constexpr VShaderValueForm_e TEXT = VSHADERFORM_TEXT;

// The type of the stored field, which can differ from the form of the value: "DepthCompare" is an
// ENUM value kept in a U8. NOF goes together with offset -1 and field count 0; keep the three in
// step when adding a row without a field.
constexpr VShaderFieldType_e NOF = VSHADERFIELD_NONE;
constexpr VShaderFieldType_e U8 = VSHADERFIELD_U8;
constexpr VShaderFieldType_e U16 = VSHADERFIELD_U16;
constexpr VShaderFieldType_e I32 = VSHADERFIELD_I32;
constexpr VShaderFieldType_e U32 = VSHADERFIELD_U32;
constexpr VShaderFieldType_e F32 = VSHADERFIELD_F32;

// The address of an object with static storage is a constant expression, which is what lets the
// constexpr rows below hold this pointer.
constexpr const VShaderEnum* SW = &g_ShaderEnumSwitch;

// Builds one row for a four-float vertex constant. The argument is both turned into text and added
// to the code, so it must be a plain number: VCONST(10) gives the name "VertexConst10" and the
// code 0x1000180A.
#define VCONST(k)                                                                                            \
    {                                                                                                        \
        "VertexConst" #k, 0x10001800u + k, FLT, 4, 0, nullptr, PASS_FIELD(m_VertexConst[k]), F32, 4          \
    }
// Builds one row for a single float of m_UserValues; USER(15) gives "User15" and code 0x1000300F.
// The "UserValues" row covers the same 16 floats in one piece, so both ways reach the same memory.
#define USER(k)                                                                                              \
    {                                                                                                        \
        "User" #k, 0x10003000u + k, FLT, 1, 0, nullptr, PASS_FIELD(m_UserValues[k]), F32, 1                  \
    }
// Like VCONST, with its own base code: FCONST(7) gives "FragmentConst7" and code 0x10007007.
#define FCONST(k)                                                                                            \
    {                                                                                                        \
        "FragmentConst" #k, 0x10007000u + k, FLT, 4, 0, nullptr, PASS_FIELD(m_FragmentConst[k]), F32, 4      \
    }

// A row holds name, code, value form, value count, flags, word list, field offset, field type and
// field count. In rows with a field the two counts agree: "TexMatrix" takes 16 floats and fills
// 16. "Blend" covers two bytes starting at m_cBlendSrc, so it relies on the destination factor
// directly following the source factor. Codes of stage rows must end in 00, since FindCode clears
// the low byte before comparing; pass codes may use that byte, as "BlendDest" does with
// 0x10000a01. Rows with code 0 can be found by name or index but not by code.
constexpr VShaderCodeInfo_t kCodes[] = {
    // Pass codes.
    {"BasePass", 0x10000100, ENUM, 1, 0, SW, PASS_FIELD(m_bBasePass), U8, 1},
    {"Lighting", 0x10000200, ENUM, 1, 0, SW, PASS_FIELD(m_bLighting), U8, 1},
    {"Fog", 0x10000300, ENUM, 1, 0, SW, PASS_FIELD(m_bFog), U8, 1},
    {"DepthWrite", 0x10000400, ENUM, 1, 0, SW, PASS_FIELD(m_bDepthWrite), U8, 1},
    {"DepthCompare", 0x10000500, ENUM, 1, 0, &g_ShaderEnumCompare, PASS_FIELD(m_cDepthCompare), U8, 1},
    {"Order", 0x10000600, ENUM, 1, 0, &g_ShaderEnumOrder, PASS_FIELD(m_cOrder), U8, 1},
    {"NearOnly", 0x10000700, ENUM, 1, 0, SW, PASS_FIELD(m_bNearOnly), U8, 1},
    {"FarOnly", 0x10000800, ENUM, 1, 0, SW, PASS_FIELD(m_bFarOnly), U8, 1},
    {"Blending", 0x10000900, ENUM, 1, 0, SW, PASS_FIELD(m_bBlending), U8, 1},
    {"AlphaTest", 0x10000910, ENUM, 1, 0, SW, PASS_FIELD(m_bAlphaTest), U8, 1},
    {"AlphaRef", 0x10000920, FLT, 1, 0, nullptr, PASS_FIELD(m_fAlphaRef), F32, 1},
    {"Blend", 0x10000a00, ENUM, 2, 0, &g_ShaderEnumBlend, PASS_FIELD(m_cBlendSrc), U8, 2},
    {"BlendDest", 0x10000a01, ENUM, 1, 0, &g_ShaderEnumBlend, PASS_FIELD(m_cBlendDest), U8, 1},
    {"VertexColor", 0x10000b00, ENUM, 1, 0, SW, PASS_FIELD(m_bVertexColor), U8, 1},
    {"Reserved0C", 0x10000c00, NONE, 0, 0, nullptr, -1, NOF, 0},
    {"Reserved0D", 0x10000d00, NONE, 0, 0, nullptr, -1, NOF, 0},
    {"Reserved0E", 0x10000e00, NONE, 0, 0, nullptr, -1, NOF, 0},
    {"Reserved60", 0x10006000, NONE, 0, 0, nullptr, -1, NOF, 0},
    {"VertexConstCount", 0x10000f00, INT, 1, 0, nullptr, PASS_FIELD(m_iVertexConstCount), I32, 1},
    {"TrackModelview", 0x10001200, ENUM, 1, 0, &g_ShaderEnumTrackMatrix, PASS_FIELD(m_iTrackTransform[0]),
     I32, 1},
    {"TrackProjection", 0x10001300, ENUM, 1, 0, &g_ShaderEnumTrackMatrix, PASS_FIELD(m_iTrackTransform[1]),
     I32, 1},
    {"TrackModelviewProjection", 0x10001400, ENUM, 1, 0, &g_ShaderEnumTrackMatrix,
     PASS_FIELD(m_iTrackTransform[2]), I32, 1},
    {"LightPosition", 0x10001500, FLT, 4, 0, nullptr, PASS_FIELD(m_TrackedLightPos), F32, 4},
    {"LightColor", 0x10001600, FLT, 4, SC, nullptr, PASS_FIELD(m_TrackedLightColor), F32, 4},
    {"LightMode", 0x10001700, ENUM, 1, 0, &g_ShaderEnumLightMode, PASS_FIELD(m_cLightMode), U8, 1},
    {"LightSourceRef", 0x10001701, TEXT, 1, 0, nullptr, -1, NOF, 0},
    {"LightSourceNumber", 0x10001702, INT, 1, 0, nullptr, PASS_FIELD(m_iLightSourceNumber), I32, 1},
    VCONST(0),
    VCONST(1),
    VCONST(2),
    VCONST(3),
    VCONST(4),
    VCONST(5),
    VCONST(6),
    VCONST(7),
    VCONST(8),
    VCONST(9),
    VCONST(10),
    VCONST(11),
    VCONST(12),
    VCONST(13),
    VCONST(14),
    VCONST(15),
    {"StageCount", 0x10002000, INT, 1, 0, nullptr, PASS_FIELD(m_iStageCount), I32, 1},
    {"NoBasePass", 0x10002100, ENUM, 1, INV, SW, PASS_FIELD(m_bNoBasePass), U8, 1},
    {"FurtherSwitch1", 0x10002a00, ENUM, 1, INV, SW, PASS_FIELD(m_bFurther[0]), U8, 1},
    {"FurtherSwitch2", 0x10002900, ENUM, 1, INV, SW, PASS_FIELD(m_bFurther[1]), U8, 1},
    {"FurtherSwitch3", 0x10002b00, ENUM, 1, INV, SW, PASS_FIELD(m_bFurther[2]), U8, 1},
    {"Color", 0x10002200, INT, 4, 0, nullptr, PASS_FIELD(m_Color), U8, 4},
    {"ColorAlpha", 0x10002204, INT, 1, 0, nullptr, PASS_FIELD(m_Color.a), U8, 1},
    {"ColorRGB", 0x10002205, INT, 1, 0, nullptr, -1, NOF, 0},
    {"Color2", 0x10002300, INT, 4, 0, nullptr, PASS_FIELD(m_Color2), U8, 4},
    {"Color2Alpha", 0x10002304, INT, 1, 0, nullptr, PASS_FIELD(m_Color2.a), U8, 1},
    {"Color2RGB", 0x10002305, INT, 1, 0, nullptr, -1, NOF, 0},
    {"CullMode", 0x10002400, ENUM, 1, 0, &g_ShaderEnumCull, PASS_FIELD(m_cCullMode), U8, 1},
    {"ShadeModel", 0x10002500, ENUM, 1, 0, &g_ShaderEnumShade, PASS_FIELD(m_cShadeModel), U8, 1},
    {"DepthBias", 0x10002600, FLT, 1, 0, nullptr, PASS_FIELD(m_fDepthBias), F32, 1},
    {"NearFarDistance", 0x10002800, INT, 1, 0, nullptr, PASS_FIELD(m_iNearFarDistance), I32, 1},
    USER(0),
    USER(1),
    USER(2),
    USER(3),
    USER(4),
    USER(5),
    USER(6),
    USER(7),
    USER(8),
    USER(9),
    USER(10),
    USER(11),
    USER(12),
    USER(13),
    USER(14),
    USER(15),
    {"UserValues", 0x10004000, FLT, 16, 0, nullptr, PASS_FIELD(m_UserValues), F32, 16},
    {"CombinerConst0", 0x10005000, FLT, 4, SC, nullptr, -1, NOF, 0},
    {"CombinerConst1", 0x10005001, FLT, 4, SC, nullptr, -1, NOF, 0},
    {"CombinerConst0Alpha", 0x10005002, FLT, 1, SC, nullptr, -1, NOF, 0},
    {"CombinerConst1Alpha", 0x10005003, FLT, 1, SC, nullptr, -1, NOF, 0},
    {"FragmentConstCount", 0x10006001, INT, 1, 0, nullptr, PASS_FIELD(m_iFragmentConstCount), I32, 1},
    {"FragmentConstScale", 0x10006002, INT, 1, 0, nullptr, PASS_FIELD(m_bFragmentConstScale), I32, 1},
    FCONST(0),
    FCONST(1),
    FCONST(2),
    FCONST(3),
    FCONST(4),
    FCONST(5),
    FCONST(6),
    FCONST(7),
    // Pass template fields without a code.
    {"PrimTransparency", 0, ENUM, 1, 0, SW, PASS_FIELD(m_bPrimTransparency), U8, 1},
    {"Wireframe", 0, ENUM, 1, 0, SW, PASS_FIELD(m_bWireframe), U8, 1},
    {"TrackTexture", 0, ENUM, 1, 0, &g_ShaderEnumTrackMatrix, PASS_FIELD(m_iTrackTransform[3]), I32, 1},
    {"VertexProgramLightGrid", 0, ENUM, 1, 0, SW, PASS_FIELD(m_bVPLightGrid), U8, 1},
    {"FragmentProgramLightGrid", 0, ENUM, 1, 0, SW, PASS_FIELD(m_bFPLightGrid), U8, 1},
    {"RenderContextMask", 0, INT, 1, 0, nullptr, PASS_FIELD(m_iRenderContextMask), U32, 1},
    // Stage codes (the low byte of a parameter's code is the stage).
    {"SourceNumber", 0x20000100, INT, 1, S, nullptr, STAGE_FIELD(m_iSourceNumber), U16, 1},
    {"SourceKind", 0x20000200, ENUM, 1, S, &g_ShaderEnumSourceKind, STAGE_FIELD(m_cSourceKind), U8, 1},
    {"TexEnv", 0x20000300, ENUM, 1, S, &g_ShaderEnumTexEnv, STAGE_FIELD(m_cTexEnvMode), U8, 1},
    {"StageColor", 0x20000400, INT, 4, S, nullptr, STAGE_FIELD(m_Color), U8, 4},
    {"TexGenS", 0x20000500, ENUM, 1, S, &g_ShaderEnumTexGen, STAGE_FIELD(m_cGenMode[0]), U8, 1},
    {"TexGenT", 0x20000600, ENUM, 1, S, &g_ShaderEnumTexGen, STAGE_FIELD(m_cGenMode[1]), U8, 1},
    {"TexGenR", 0x20000700, ENUM, 1, S, &g_ShaderEnumTexGen, STAGE_FIELD(m_cGenMode[2]), U8, 1},
    {"TexGenQ", 0x20000800, ENUM, 1, S, &g_ShaderEnumTexGen, STAGE_FIELD(m_cGenMode[3]), U8, 1},
    {"PlaneS", 0x20000900, FLT, 4, S, nullptr, STAGE_FIELD(m_Planes[0]), F32, 4},
    {"PlaneT", 0x20000a00, FLT, 4, S, nullptr, STAGE_FIELD(m_Planes[1]), F32, 4},
    {"PlaneR", 0x20000b00, FLT, 4, S, nullptr, STAGE_FIELD(m_Planes[2]), F32, 4},
    {"PlaneQ", 0x20000c00, FLT, 4, S, nullptr, STAGE_FIELD(m_Planes[3]), F32, 4},
    {"Scroll", 0x20000d00, FLT, 3, S, nullptr, STAGE_FIELD(m_Scroll), F32, 3},
    {"Texture", 0x20000e00, TEXT, 1, S, nullptr, -1, NOF, 0},
    {"TextureFile", 0x20000f00, TEXT, 1, S, nullptr, -1, NOF, 0},
    {"TexMatrix", 0x20001000, FLT, 16, S, nullptr, STAGE_FIELD(m_TexMatrix), F32, 16},
    {"TexScale", 0x20001100, FLT, 3, S | M1, nullptr, -1, NOF, 0},
    {"TexTranslate", 0x20001200, FLT, 3, S, nullptr, STAGE_FIELD(m_TexMatrix[12]), F32, 3},
    {"CubeMap", 0x20002500, TEXT, 1, S, nullptr, -1, NOF, 0},
    {"Reserved30", 0x20003000, NONE, 0, S, nullptr, -1, NOF, 0},
    {"RotCenter", 0x20003100, FLT, 2, S, nullptr, STAGE_FIELD(m_RotCenter), F32, 2},
    {"Rotation", 0x20003200, ENUM, 1, S, SW, STAGE_FIELD(m_bRotation), U8, 1},
    {"RotScale", 0x20003300, FLT, 2, S, nullptr, STAGE_FIELD(m_RotScale), F32, 2},
    {"RotAngle", 0x20003500, FLT, 1, S, nullptr, STAGE_FIELD(m_fRotAngle), F32, 1},
    {"RotSpeed", 0x20003600, FLT, 1, S, nullptr, STAGE_FIELD(m_fRotSpeed), F32, 1},
    {"Reserved40", 0x20004000, NONE, 0, S, nullptr, -1, NOF, 0},
    {"TSOperation", 0x20004100, ENUM, 1, S, &g_ShaderEnumTexShaderOp, -1, NOF, 0},
    {"TSPrevious", 0x20004200, ENUM, 1, S, &g_ShaderEnumTexShaderPrevious, -1, NOF, 0},
    {"TSDotMapping", 0x20004300, ENUM, 1, S, &g_ShaderEnumTexShaderMapping, -1, NOF, 0},
    {"TSCullModes", 0x20004400, ENUM, 1, S, &g_ShaderEnumTexShaderCull, -1, NOF, 0},
    {"TSOffsetBias", 0x20004500, FLT, 1, S, nullptr, -1, NOF, 0},
    {"TSOffsetScale", 0x20004600, FLT, 1, S, nullptr, -1, NOF, 0},
    {"TSOffsetMatrix", 0x20004700, FLT, 4, S, nullptr, -1, NOF, 0},
    {"TSConstEye", 0x20004800, FLT, 4, S, nullptr, -1, NOF, 0},
    {"TSOffsetMatrixDiagonal", 0x20004900, FLT, 2, S | M1, nullptr, -1, NOF, 0},
    {"CombinerStageConst0", 0x20005000, FLT, 4, S | SC, nullptr, -1, NOF, 0},
    {"CombinerStageConst1", 0x20005100, FLT, 4, S | SC, nullptr, -1, NOF, 0},
    // Stage template fields without a code.
    {"TexMatrixOn", 0, ENUM, 1, S, SW, STAGE_FIELD(m_bTexMatrix), U8, 1},
    {"Scroll4", 0, FLT, 1, S, nullptr, STAGE_FIELD(m_fScroll4), F32, 1},
    {"DepthCompareOn", 0, ENUM, 1, S, SW, STAGE_FIELD(m_bDepthCompare), U8, 1},
    {"DepthCompareFunc", 0, ENUM, 1, S, &g_ShaderEnumCompare, STAGE_FIELD(m_cDepthCompareFunc), U8, 1},
    {"StageOff", 0, ENUM, 1, S, SW, STAGE_FIELD(m_bStageOff), U8, 1},
};
#undef VCONST
#undef USER
#undef FCONST
#undef PASS_FIELD
#undef STAGE_FIELD
// Taken from the array itself, so it follows the table when rows are added or removed.
constexpr int kCodeCount = int(sizeof(kCodes) / sizeof(kCodes[0]));

// Describes the fields of TextureShaderStage_t by name, offset, element type, element count and
// word list. The matching "TS" rows of kCodes carry offset -1 because their values do not live in
// ShaderStage_t. A null word list marks a field holding plain numbers.
constexpr VShaderSetupField_t kTextureShaderFields[] = {
    {"Operation", offsetof(TextureShaderStage_t, m_iOperation), VSHADERFIELD_U32, 1,
     &g_ShaderEnumTexShaderOp},
    {"Previous", offsetof(TextureShaderStage_t, m_iPreviousInput), VSHADERFIELD_U32, 1,
     &g_ShaderEnumTexShaderPrevious},
    {"CullModes", offsetof(TextureShaderStage_t, m_iCullModes), VSHADERFIELD_U32, 1,
     &g_ShaderEnumTexShaderCull},
    {"DotMapping", offsetof(TextureShaderStage_t, m_iDotMapping), VSHADERFIELD_U32, 1,
     &g_ShaderEnumTexShaderMapping},
    {"OffsetMatrix", offsetof(TextureShaderStage_t, m_OffsetMatrix), VSHADERFIELD_F32, 4, nullptr},
    {"OffsetBias", offsetof(TextureShaderStage_t, m_fOffsetBias), VSHADERFIELD_F32, 1, nullptr},
    {"OffsetScale", offsetof(TextureShaderStage_t, m_fOffsetScale), VSHADERFIELD_F32, 1, nullptr},
    {"ConstEye", offsetof(TextureShaderStage_t, m_ConstEye), VSHADERFIELD_F32, 3, nullptr},
    {"Further", offsetof(TextureShaderStage_t, m_iFurther), VSHADERFIELD_U32, 1, nullptr},
};
constexpr int kTextureShaderFieldCount = int(sizeof(kTextureShaderFields) / sizeof(kTextureShaderFields[0]));
} // namespace

// Upper bound for walking the table with VShaderCodeTable_Get; valid indices run from 0 to one
// less than this.
int VShaderCodeTable_GetCount()
{
    return kCodeCount;
}

// The index is a position in the table, not a code, and it shifts when rows are inserted, so it
// should not be stored. Walking by index also reaches the reserved rows and those with code 0. The
// row is static and remains owned by the table.
const VShaderCodeInfo_t* VShaderCodeTable_Get(int index)
{
    // The lower bound needs its own test because index is signed; without it, -1 would address
    // memory before the table.
    return index >= 0 && index < kCodeCount ? &kCodes[index] : nullptr;
}

// Gives the bytes of one element, not of the whole field. Multiply by the row's field count for
// the total: "TexMatrix" is F32 with 16 elements, so 4 * 16 = 64 bytes.
size_t VShaderField_GetWidth(VShaderFieldType_e type)
{
    switch (type)
    {
    case VSHADERFIELD_U8: return 1;
    case VSHADERFIELD_U16: return 2;
    case VSHADERFIELD_I32:
    case VSHADERFIELD_U32:
    case VSHADERFIELD_F32: return 4;
    // Rows without a field end up here, and 0 makes their total size 0 as well.
    default: return 0;
    }
}

// Upper bound for VShaderTextureShaderFields_Get, used in the same way as the pair for the code
// table.
int VShaderTextureShaderFields_GetCount()
{
    return kTextureShaderFieldCount;
}

// Returns null outside the table, so a loop may also run until the first null.
const VShaderSetupField_t* VShaderTextureShaderFields_Get(int index)
{
    return index >= 0 && index < kTextureShaderFieldCount ? &kTextureShaderFields[index] : nullptr;
}

// Finds the row for a parameter's code by linear search. A stage code is compared without its
// stage number: 0x20000302 becomes 0x20000300 and finds "TexEnv". A pass code has to match
// exactly: 0x10000a01 finds "BlendDest" and not "Blend". An unknown code gives null.
const VShaderCodeInfo_t* VShaderCodeTable_FindCode(uint32_t code)
{
    // Code 0 marks rows that have no code. Without this test the search would return the first of
    // them, "PrimTransparency", for a parameter whose code was never set.
    if (code == 0)
        return nullptr;
    // Tests the whole top digit, so a code starting with 3 is not taken for a stage code although
    // it shares a bit with 2.
    const bool stage = (code & 0xF0000000u) == 0x20000000u;
    // The stage number is dropped without a range check, so a code naming a stage that is too high
    // still finds its row. GetShaderStageFromModifier does the range check.
    const uint32_t key = stage ? (code & ~0xFFu) : code;
    for (const VShaderCodeInfo_t& row : kCodes)
        if (row.m_iCode == key && ((row.m_iFlags & VSHADERCODE_STAGE) != 0) == stage)
            return &row;
    return nullptr;
}

// Searches either the pass rows or the stage rows, depending on stage, so a stage name asked for
// with stage false gives null. Unlike the search by code, this also finds rows with code 0, such
// as "Wireframe" or "StageOff".
const VShaderCodeInfo_t* VShaderCodeTable_FindName(const char* name, bool stage)
{
    if (!name)
        return nullptr;
    for (const VShaderCodeInfo_t& row : kCodes)
        if (((row.m_iFlags & VSHADERCODE_STAGE) != 0) == stage && kstricmp(row.m_szName, name) == 0)
            return &row;
    return nullptr;
}

// Gives the word list for a parameter's code. 0x10000a00 ("Blend") yields g_ShaderEnumBlend, while
// 0x10000920 ("AlphaRef") yields null because its value is a float. Null therefore covers both an
// unknown code and a setting that takes no words.
const VShaderEnum* Shader_t::GetEnumFromModifier(uint32_t code)
{
    const VShaderCodeInfo_t* row = VShaderCodeTable_FindCode(code);
    return row && row->m_eForm == VSHADERFORM_ENUM ? row->m_pEnum : nullptr;
}

// Extracts the stage number from a stage code, or returns -1. With more than two stages available,
// 0x20000302 gives 2. Check for -1 before using the result as an index into the stages.
int ShaderParameter_t::GetShaderStageFromModifier(uint32_t code)
{
    // In a pass code the low byte is part of the setting's identity, so reading it as a stage
    // would turn "BlendDest" (0x10000a01) into stage 1.
    if ((code & 0xF0000000u) != 0x20000000u)
        return -1;
    const int stage = int(code & 0xFFu);
    // The byte can hold up to 255, so it is checked against the number of stages that exist.
    return stage < SHADER_MAX_STAGES ? stage : -1;
}
