// Serves effect creation and the shader interface: finishing pass records and applying effect
// parameter strings to them, code by code through the base library's code table.
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <materials/qelcoreshaderfx.hpp>
#include <materials/qelcoreshadertextures.hpp>
#include <materials/qelcoretexturemanager.hpp>

#include <kesto/vshadercodes.hpp>
#include <kesto/vshaderenum.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
// Both limits leave out the terminator, for which the buffers in ApplyEffectParameters have one
// more byte. Longer input is cut there with a warning.
constexpr int PARAM_NAME_LENGTH = 255;
constexpr int PARAM_VALUE_LENGTH = 1023;
constexpr float kByteScale = 0.003921569f;

int ClampInt(int value, int low, int high)
{
    return value < low ? low : (value > high ? high : value);
}

// Writes value i of the parameter into a field of the row's type.
void StoreValue(uint8_t* field, VShaderFieldType_e type, int index, const ShaderParsedParam_t& param,
                VShaderValueForm_e form, uint8_t flags)
{
    // A double holds each 32-bit integer exactly, so the three value forms can share one path
    // without loss.
    double value = 0.0;
    if (form == VSHADERFORM_ENUM)
        value = double(int(param.m_pEnums[index]));
    else if (form == VSHADERFORM_FLOAT)
        value = param.m_pFloats[index];
    else
        value = param.m_pInts[index];
    if (flags & VSHADERCODE_SCALE255)
        value *= kByteScale;
    // Comes after the scaling and replaces the value by 0 or 1, so an inverted 5 is stored as 0
    // and an inverted 0 as 1.
    if (flags & VSHADERCODE_INVERTED)
        value = value == 0.0 ? 1.0 : 0.0;
    switch (type)
    {
    case VSHADERFIELD_U8:
        // Colour bytes from integers are clamped; switches and enumerations fit a byte.
        field[index] = uint8_t(form == VSHADERFORM_INT ? ClampInt(int(value), 0, 255) : int(value));
        break;
    case VSHADERFIELD_U16:
    {
        const uint16_t v = uint16_t(int(value));
        // The field is addressed through a byte pointer, so memcpy is used instead of a typed
        // store, which would need matching type and alignment. The same holds for the wider cases
        // below.
        std::memcpy(field + 2 * index, &v, 2);
        break;
    }
    case VSHADERFIELD_I32:
    case VSHADERFIELD_U32:
    {
        // Signed and unsigned fields share this path. An enumeration value with the top bit set
        // was read as a negative int above, and storing it as int32_t restores the same bits.
        const int32_t v = int32_t(value);
        std::memcpy(field + 4 * index, &v, 4);
        break;
    }
    case VSHADERFIELD_F32:
    {
        const float v = float(value);
        std::memcpy(field + 4 * index, &v, 4);
        break;
    }
    default: break;
    }
}

// Tells whether the array for this form is there with at least one value. The apply functions test
// this before they read element 0, and a form not listed here counts as having no values.
bool HasValues(const ShaderParsedParam_t& param, VShaderValueForm_e form)
{
    if (param.m_iCount < 1)
        return false;
    switch (form)
    {
    case VSHADERFORM_ENUM: return param.m_pEnums != nullptr;
    case VSHADERFORM_FLOAT: return param.m_pFloats != nullptr;
    case VSHADERFORM_INT: return param.m_pInts != nullptr;
    case VSHADERFORM_TEXT: return param.m_szText != nullptr;
    default: return false;
    }
}

// A row with a field: up to the row's count of values into it.
bool ApplyRow(uint8_t* base, const VShaderCodeInfo_t* row, const ShaderParsedParam_t& param)
{
    // False means the row has no field to write. A parameter without usable values returns true
    // further down: the code is known, but the field keeps its value.
    if (!row || row->m_iOffset < 0 || row->m_eFieldType == VSHADERFIELD_NONE)
        return false;
    if (!HasValues(param, row->m_eForm))
        return true;
    // The smallest of three counts wins, so surplus values are ignored and can't run past the
    // field. Five values for a row that allows 4 in a field of 3 write 3; two values write 2 and
    // leave the third element alone.
    const int count = std::min(param.m_iCount, int(std::min(row->m_iMaxValues, row->m_iFieldCount)));
    for (int i = 0; i < count; ++i)
        StoreValue(base + row->m_iOffset, row->m_eFieldType, i, param, row->m_eForm, row->m_iFlags);
    return true;
}

// Up to n floats into out (times 1/255 with scale); missing ones are left.
void CopyFloats(float* out, int n, const ShaderParsedParam_t& param, bool scale)
{
    // The float pointer is not tested here, so callers check HasValues for the float form first.
    const int count = std::min(param.m_iCount, n);
    for (int i = 0; i < count; ++i)
        out[i] = scale ? param.m_pFloats[i] * kByteScale : param.m_pFloats[i];
}

// Stores the pointer even when it is null, so a failed lookup removes the previous texture. The
// source kind changes just for a cube map (6) or a 2D texture (5) and otherwise keeps its value.
bool SetStageTexture(ShaderStage_t& stage, VTextureObject* texture)
{
    stage.m_spTexture = texture;
    if (!texture)
        return false;
    if (texture->IsCubemap())
        stage.m_cSourceKind = 6;
    else if (texture->IsTexture2D())
        stage.m_cSourceKind = 5;
    return true;
}
} // namespace

// Derives the summary fields from the stages and programs, so it has to run after the pass has
// been filled. Later changes to stages or programs do not reach these fields by themselves.
void FinalizeShaderPass(Shader_t& pass)
{
    pass.m_bStaticTexture = 1;
    pass.m_bFinished = 1;
    pass.m_iSummaryFlags = 0;
    // A light grid flag without its program is cleared before the summary bits are built from it,
    // so the order of these tests matters.
    if (!pass.m_spVertexProgram)
        pass.m_bVPLightGrid = 0;
    if (!pass.m_spFragmentProgram)
        pass.m_bFPLightGrid = 0;
    if (pass.m_bVPLightGrid)
        pass.m_iSummaryFlags |= SHADER_SUMMARY_VP_LIGHTGRID;
    if (pass.m_bFPLightGrid)
        pass.m_iSummaryFlags |= SHADER_SUMMARY_FP_LIGHTGRID;
    pass.m_iTextureUnitsInUse = 0;
    const int stages = std::clamp(pass.m_iStageCount, 0, SHADER_MAX_STAGES);
    for (int i = 0; i < stages; ++i)
    {
        ShaderStage_t& stage = pass.m_Stages[i];
        // A copy taken before the replacement below. Kind 4 becomes 5 in the stage, yet still
        // clears m_bStaticTexture through this copy; kind 7 is replaced too but leaves the flag
        // set.
        const uint8_t kind = stage.m_cSourceKind;
        if (kind == 4 || kind == 7)
        {
            Quelta::Error.Warning(
                "One or more shader use texture type SHADER_TEXTURE or SURFACE_SHADER_TEXTURE. "
                "Replaced by plain white texture");
            stage.m_cSourceKind = 5;
            stage.m_spTexture = g_TextureManager.GetPlainWhiteTexture();
        }
        if (kind == 1 || kind == 2 || kind == 3 || kind == 4 || kind == 8 || kind == 9)
            pass.m_bStaticTexture = 0;
        for (uint8_t& mode : stage.m_cGenMode)
        {
            // Modes 8 and 2 are recorded per stage: in stage 2, mode 8 sets bit 2 (0x4) and mode 2
            // sets bit 10 (0x400). This precedes the rewriting below, so a mode 13 that turns into
            // 8 does not set the bit for 8.
            if (mode == 8)
                pass.m_iSummaryFlags |= 1u << i;
            if (mode == 2)
                pass.m_iSummaryFlags |= 1u << (8 + i);
            // Mode 0 is resolved by the source kind: kinds 2 and 3 get 11, the others 10.
            if (mode == 0)
                mode = (kind == 2 || kind == 3) ? 11 : 10;
            else if (mode == 13)
                mode = 8;
        }
        // Keeps the highest active stage plus one, not the number of active stages. With stages 0
        // and 2 on and 1 off the result is 3.
        if (!stage.m_bStageOff)
            pass.m_iTextureUnitsInUse = i + 1;
    }
}

// Returns true when the code belongs to a pass parameter, even if the values are missing and
// nothing changes. The switch handles codes that need clamping or side effects; the rest go
// through their table row in ApplyRow.
bool ApplyPassParameter(Shader_t& pass, const ShaderParsedParam_t& param)
{
    const uint32_t code = param.m_iCode;
    const VShaderCodeInfo_t* row = VShaderCodeTable_FindCode(code);
    // Stage codes belong to ApplyStageParameter. The row must also carry exactly this code, so a
    // row found for a different one is refused.
    if (code == 0 || !row || (row->m_iFlags & VSHADERCODE_STAGE) || row->m_iCode != code)
        return false;
    auto* base = reinterpret_cast<uint8_t*>(&pass);
    const bool floats = HasValues(param, VSHADERFORM_FLOAT);
    const bool ints = HasValues(param, VSHADERFORM_INT);
    switch (code)
    {
    // This count and the two after it are clamped to the SHADER_MAX limits before they are stored,
    // so a value of -1 becomes 0.
    case 0x10000f00:
        if (ints)
            pass.m_iVertexConstCount = ClampInt(param.m_pInts[0], 0, SHADER_MAX_VERTEX_CONSTANTS);
        return true;
    case 0x10002000:
        if (ints)
            pass.m_iStageCount = ClampInt(param.m_pInts[0], 0, SHADER_MAX_STAGES);
        return true;
    case 0x10006001:
        if (ints)
            pass.m_iFragmentConstCount = ClampInt(param.m_pInts[0], 0, SHADER_MAX_FRAGMENT_CONSTANTS);
        return true;
    case 0x10001500:
        // The mode is switched to 1 even when no position values came with the parameter.
        pass.m_cLightMode = 1;
        if (floats)
            CopyFloats(pass.m_TrackedLightPos, 4, param, false);
        return true;
    case 0x10001600:
        if (floats)
            CopyFloats(pass.m_TrackedLightColor, 4, param, true);
        // A colour moves mode 2 back to 1 but leaves other modes alone, unlike the position above,
        // which sets 1 in each case.
        if (pass.m_cLightMode == 2)
            pass.m_cLightMode = 1;
        return true;
    case 0x10001701:
    {
        if (!param.m_szText)
            return true;
        int number = 0;
        // Text that does not parse leaves both the light number and the mode as they were, yet
        // still counts as handled.
        if (ParseLightSourceReference(param.m_szText, number))
        {
            pass.m_iLightSourceNumber = number;
            pass.m_cLightMode = 2;
        }
        return true;
    }
    case 0x10001702:
        if (!ints)
            return true;
        pass.m_cLightMode = 2;
        pass.m_iLightSourceNumber = param.m_pInts[0];
        return true;
    case 0x10002205:
    case 0x10002305:
        if (ints)
        {
            // One integer sets red, green and blue alike, giving a grey: 300 is clamped to 255 and
            // yields white. No other component is written.
            VColorRef& colour = code == 0x10002205 ? pass.m_Color : pass.m_Color2;
            const uint8_t value = uint8_t(ClampInt(param.m_pInts[0], 0, 255));
            colour.r = colour.g = colour.b = value;
        }
        return true;
    case 0x10005000:
    case 0x10005001:
    case 0x10005002:
    case 0x10005003:
    {
        CombinerSetup_t* setup = GetCombinerSetup(&pass);
        if (!setup)
            return false;
        if (!floats)
            return true;
        // Codes ending in 0 and 2 address the first constant, 1 and 3 the second, at index 0 in
        // both. The first two codes write up to four components, the last two write component 3
        // alone, so colour and alpha can be set separately.
        float* colour =
            (code == 0x10005000 || code == 0x10005002) ? setup->m_Constant0[0] : setup->m_Constant1[0];
        if (code >= 0x10005002)
            colour[3] = param.m_pFloats[0] * kByteScale;
        else
            CopyFloats(colour, 4, param, true);
        return true;
    }
    default: break;
    }
    if (code >= 0x10007000 && code < 0x10007000 + SHADER_MAX_FRAGMENT_CONSTANTS)
    {
        // The offset from 0x10007000 is the constant's index, so 0x10007003 writes constant 3. The
        // scale switch is read at this moment; changing it later does not convert constants
        // already stored.
        if (floats)
            CopyFloats(pass.m_FragmentConst[code - 0x10007000], 4, param, pass.m_bFragmentConstScale != 0);
        return true;
    }
    return ApplyRow(base, row, param);
}

// Works like ApplyPassParameter for one stage, with the index checked against the size of the
// stage array. False stands for an index or code that does not fit, a setup that is not available,
// or a texture that could not be resolved.
bool ApplyStageParameter(Shader_t& pass, int stageIndex, const ShaderParsedParam_t& param)
{
    if (stageIndex < 0 || stageIndex >= SHADER_MAX_STAGES)
        return false;
    // The low byte is left out of the lookup, so 0x20001102 finds the row of 0x20001100. The case
    // labels below rely on this as well.
    const uint32_t code = param.m_iCode & ~0xFFu;
    const VShaderCodeInfo_t* row = VShaderCodeTable_FindCode(code);
    if (!row || !(row->m_iFlags & VSHADERCODE_STAGE))
        return false;
    ShaderStage_t& stage = pass.m_Stages[stageIndex];
    auto* base = reinterpret_cast<uint8_t*>(&stage);
    const bool floats = HasValues(param, VSHADERFORM_FLOAT);
    switch (code)
    {
    case 0x20000d00:
        if (floats)
        {
            CopyFloats(stage.m_Scroll, 3, param, false);
            // A nonzero scroll value switches the texture matrix on. Zeros do not switch it off,
            // since another parameter may have enabled it.
            for (int i = 0; i < std::min(param.m_iCount, 3); ++i)
                if (param.m_pFloats[i] != 0.0f)
                    stage.m_bTexMatrix = 1;
        }
        return true;
    case 0x20000e00:
    case 0x20000f00:
        if (!param.m_szText)
            return true;
        // The stage's present texture goes into the parser, and the result replaces it even when
        // it is null.
        return SetStageTexture(
            stage, ParseShaderTextureExpression(param.m_szText, stage.m_spTexture, code == 0x20000f00));
    case 0x20001000:
        if (floats)
        {
            CopyFloats(stage.m_TexMatrix, 16, param, false);
            stage.m_bTexMatrix = 1;
        }
        return true;
    case 0x20001100:
    case 0x20001200:
    {
        if (!floats)
            return true;
        // Missing values get the neutral element: 1 for scaling, 0 for translation. A scale of "2"
        // gives 2, 1, 1 in elements 0, 5 and 10; a translation goes to 12, 13 and 14. The two sets
        // do not overlap, so both parameters can be given in either order.
        const float missing = code == 0x20001100 ? 1.0f : 0.0f;
        float v[3] = {missing, missing, missing};
        CopyFloats(v, 3, param, false);
        const int slots[2][3] = {{0, 5, 10}, {12, 13, 14}};
        for (int i = 0; i < 3; ++i)
            stage.m_TexMatrix[slots[code == 0x20001200][i]] = v[i];
        stage.m_bTexMatrix = 1;
        return true;
    }
    case 0x20002500:
    {
        if (!param.m_szText)
            return true;
        char expression[SHADER_EXPRESSION_LENGTH];
        // Wraps the plain name into a cubemap expression so that the common texture parser can
        // resolve it. No current texture is passed in, and kind 6 is set just when a texture comes
        // back.
        std::snprintf(expression, sizeof(expression), "cubemap(\"%s\")", param.m_szText);
        VTextureObject* texture = ParseShaderTextureExpression(expression, nullptr, false);
        stage.m_spTexture = texture;
        if (texture)
            stage.m_cSourceKind = 6;
        return texture != nullptr;
    }
    case 0x20004100:
    case 0x20004200:
    case 0x20004300:
    case 0x20004400:
    case 0x20004500:
    case 0x20004600:
    case 0x20004700:
    case 0x20004800:
    case 0x20004900:
    {
        GF3PixelShaderSetup_t* setup = GetGF3PixelShaderSetup(&pass);
        // These codes write into a separate setup of the pass. Without one the parameter is
        // refused; with one it counts as handled even if its values have the wrong form.
        if (!setup)
            return false;
        TextureShaderStage_t& ts = setup->m_Stages[stageIndex];
        const bool enums = HasValues(param, VSHADERFORM_ENUM);
        switch (code)
        {
        case 0x20004100:
            if (enums)
                ts.m_iOperation = param.m_pEnums[0];
            break;
        case 0x20004200:
            if (enums)
                ts.m_iPreviousInput = param.m_pEnums[0];
            break;
        case 0x20004300:
            if (enums)
                ts.m_iDotMapping = param.m_pEnums[0];
            break;
        case 0x20004400:
            if (enums)
                ts.m_iCullModes = param.m_pEnums[0];
            break;
        case 0x20004500:
            if (floats)
                ts.m_fOffsetBias = param.m_pFloats[0];
            break;
        case 0x20004600:
            if (floats)
                ts.m_fOffsetScale = param.m_pFloats[0];
            break;
        case 0x20004700:
            if (floats)
                CopyFloats(ts.m_OffsetMatrix, 4, param, false);
            break;
        case 0x20004800:
            if (floats)
            {
                CopyFloats(ts.m_ConstEye, 3, param, false);
                // The first three floats are converted as usual, but the fourth is copied bit by
                // bit: 1.0 arrives in m_iFurther as 0x3F800000, not as 1.
                if (param.m_iCount > 3)
                    std::memcpy(&ts.m_iFurther, &param.m_pFloats[3], 4);
            }
            break;
        // Reached by 0x20004900 alone. It writes two values to elements 0 and 3, the diagonal of
        // the 2x2 matrix, with 1 for a missing one; elements 1 and 2 keep what 0x20004700 or an
        // earlier setup put there.
        default:
            if (floats)
            {
                float v[2] = {1.0f, 1.0f};
                CopyFloats(v, 2, param, false);
                ts.m_OffsetMatrix[0] = v[0];
                ts.m_OffsetMatrix[3] = v[1];
            }
            break;
        }
        return true;
    }
    case 0x20005000:
    case 0x20005100:
    {
        CombinerSetup_t* setup = GetCombinerSetup(&pass);
        if (!setup)
            return false;
        // The stage index selects the constant here, so stage 0 shares its entries with the pass
        // codes 0x10005000 to 0x10005003.
        if (floats)
            CopyFloats(code == 0x20005000 ? setup->m_Constant0[stageIndex] : setup->m_Constant1[stageIndex],
                       4, param, true);
        return true;
    }
    default: break;
    }
    return ApplyRow(base, row, param);
}

// Reads pairs of the form "name=value;name=value" and applies them in string order, so a later
// pair overwrites an earlier one for the same field. The return value is 0 on both paths and tells
// nothing about success.
int ApplyEffectParameters(Shader_t& pass, const char* params, const VShaderParamList* declared,
                          const char* libraryName)
{
    if (!params || !params[0] || !declared)
        return 0;
    char name[PARAM_NAME_LENGTH + 1];
    char value[PARAM_VALUE_LENGTH + 1];
    int nameLength = 0, valueLength = 0;
    bool inValue = false, cut = false;
    auto closePair = [&]()
    {
        name[nameLength] = '\0';
        value[valueLength] = '\0';
        if (cut)
            Quelta::Error.Warning("Effect parameter '%.64s' cut to %d name and %d value characters", name,
                                  PARAM_NAME_LENGTH, PARAM_VALUE_LENGTH);
        // An empty name, as from ";;", applies nothing. The search goes on after a match, so one
        // pair reaches each declared parameter with that alias.
        if (nameLength > 0)
            for (int i = 0; i < declared->GetLength(); ++i)
            {
                const ShaderParameter_t* parameter = declared->Get(i);
                if (!parameter)
                    continue;
                const char* compared = name;
                const char* text = value;
                const char* switchValue = parameter->GetSwitchValue();
                // A name with a leading slash is a switch: the slash is dropped for the comparison
                // and the declared switch value is used instead of any text after "=". Parameters
                // without a switch value are compared with the slash included.
                if (switchValue[0] && name[0] == '/')
                {
                    compared = name + 1;
                    text = switchValue;
                }
                if (kstricmp(parameter->GetAlias(), compared) != 0)
                    continue;
                // The token strings and the arrays below back the pointers in parsed, so they have
                // to outlive the apply call at the end of this iteration.
                VString tokens[KSF_MAX_SPLIT_TOKENS];
                const int count = VShaderFXLib::Helper_SplitVal(text, tokens, true, true);
                float floats[KSF_MAX_SPLIT_TOKENS];
                int ints[KSF_MAX_SPLIT_TOKENS];
                uint32_t enums[KSF_MAX_SPLIT_TOKENS];
                ShaderParsedParam_t parsed;
                parsed.m_iCount = count;
                parsed.m_iCode = parameter->m_iCode;
                if (const VShaderEnum* enumeration = Shader_t::GetEnumFromModifier(parameter->m_iCode))
                {
                    for (int v = 0; v < count; ++v)
                    {
                        int found = 0;
                        if (!enumeration->GetEnumFromName(tokens[v].GetSafeStr(), found))
                        {
                            Quelta::Error.Warning(
                                "Unknown value '%s' of effect parameter '%s' in '%s': 0 is used",
                                tokens[v].GetSafeStr(), parameter->GetAlias(),
                                libraryName ? libraryName : "");
                            found = enumeration->GetEnumFromName(tokens[v].GetSafeStr());
                        }
                        enums[v] = uint32_t(found);
                    }
                    parsed.m_pEnums = enums;
                }
                else
                {
                    // Each token is read both ways, because the code's table row decides later
                    // which form it uses: "0.5" gives 0.5 and 0, "128" gives 128.0 and 128. Text
                    // that is no number gives 0 in both, and the first token also stays available
                    // as text.
                    for (int v = 0; v < count; ++v)
                    {
                        floats[v] = float(std::atof(tokens[v].GetSafeStr()));
                        ints[v] = std::atoi(tokens[v].GetSafeStr());
                    }
                    parsed.m_pFloats = floats;
                    parsed.m_pInts = ints;
                    parsed.m_szText = count > 0 ? tokens[0].GetSafeStr() : nullptr;
                }
                // A stage of 0 or more routes the parameter to that stage, a negative one to the
                // pass itself. The results are not checked, so a refused parameter leaves the pass
                // unchanged and the loop continues.
                const int stage = ShaderParameter_t::GetShaderStageFromModifier(parameter->m_iCode);
                if (stage >= 0)
                {
                    parsed.m_iCode &= ~0xFFu;
                    ApplyStageParameter(pass, stage, parsed);
                }
                else
                    ApplyPassParameter(pass, parsed);
            }
        // The buffers are reused, so lengths and flags must be reset even when no parameter
        // matched.
        nameLength = valueLength = 0;
        inValue = cut = false;
    };
    for (const char* p = params;; ++p)
    {
        const char c = *p;
        // The end of the string closes the last pair as well, so a trailing ";" is optional.
        if (c == '\0' || c == ';')
        {
            closePair();
            if (c == '\0')
                break;
            continue;
        }
        // Blanks are dropped inside names and values too, so "a = 1, 2" is read as "a=1,2".
        // Further "=" signs within a value disappear in the same way.
        if (c == ' ' || c == '\t')
            continue;
        if (c == '=')
        {
            inValue = true;
            continue;
        }
        if (!inValue)
        {
            if (nameLength < PARAM_NAME_LENGTH)
                name[nameLength++] = c;
            else
                cut = true;
        }
        else if (valueLength < PARAM_VALUE_LENGTH)
            value[valueLength++] = c;
        else
            cut = true;
    }
    return 0;
}
