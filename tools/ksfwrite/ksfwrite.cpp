/*
 * Turns a Library description into the text of an effect library, and turns a loaded library back
 * into such a description. Write works from the top down: a header line, the global constants, the
 * shaders and the effects, with helpers that append to one shared output string. Template fields
 * are left out where they equal the default template, and combiner constants and texture stage
 * fields where they are zero, so a reader has to start from the same defaults. Describe copies
 * everything in the order the loaded library holds it, which Write then keeps.
 */
#include "ksfwrite.hpp"

#include <kesto/vshadercodes.hpp>

#include <cstdio>
#include <cstring>

namespace ksfwrite
{
namespace
{
// Nine significant digits are enough for a 32-bit float to come back unchanged when the text is
// parsed: 0.1f becomes "0.100000001", while 1.0f stays "1".
std::string FormatFloat(float value)
{
    // The longest finite results, such as "-3.40282347e+38", take 15 characters and the
    // terminator, so the buffer has room to spare.
    char text[32];
    std::snprintf(text, sizeof(text), "%.9g", double(value));
    return text;
}

// Formats one value read from raw record bytes. The integer types are widened to 64 bits first, so
// a large unsigned value keeps its size, a negative one keeps its sign, and all of them share the
// name lookup at the end. Floats return early and never use the enumeration.
std::string FormatValue(const uint8_t* field, VShaderFieldType_e type, const VShaderEnum* enumeration)
{
    int64_t value = 0;
    switch (type)
    {
    case VSHADERFIELD_F32:
    {
        float f = 0.0f;
        // The bytes are copied out because field is a plain byte pointer; reading through a cast
        // pointer would break the alignment and aliasing rules.
        std::memcpy(&f, field, 4);
        return FormatFloat(f);
    }
    case VSHADERFIELD_U8: value = *field; break;
    case VSHADERFIELD_U16:
    {
        uint16_t v = 0;
        std::memcpy(&v, field, 2);
        value = v;
        break;
    }
    case VSHADERFIELD_I32:
    {
        int32_t v = 0;
        std::memcpy(&v, field, 4);
        value = v;
        break;
    }
    case VSHADERFIELD_U32:
    {
        uint32_t v = 0;
        std::memcpy(&v, field, 4);
        value = v;
        break;
    }
    // A type without a case above gives empty text and no error.
    default: return "";
    }
    // The lookup takes an int, so a value outside that range, such as an unsigned 0x80000000,
    // skips it and is written as a number. A value that has no name also falls through to the
    // decimal form.
    if (enumeration && value >= INT32_MIN && value <= INT32_MAX)
        if (const char* name = enumeration->GetNameFromEnum(int(value)))
            return name;
    return std::to_string(value);
}

// Joins count values that lie back to back, each one type width after the last: three floats give
// "1, 0.5, 0". A count of 0 gives empty text.
std::string FormatValues(const uint8_t* base, VShaderFieldType_e type, int count,
                         const VShaderEnum* enumeration)
{
    std::string text;
    for (int i = 0; i < count; ++i)
    {
        if (i)
            text += ", ";
        text += FormatValue(base + size_t(i) * VShaderField_GetWidth(type), type, enumeration);
    }
    return text;
}

// The template lines of one pass or stage: every row whose bytes differ from the default template
// and are not all covered by rows written before.
void WriteFields(std::string& out, const uint8_t* record, const uint8_t* defaults, size_t size, bool stage,
                 int stageIndex)
{
    // One flag per byte of the record. Table rows may overlap, and the first differing row in
    // table order claims its bytes, so the order of the code table decides which name appears in
    // the file.
    std::vector<bool> written(size, false);
    for (int i = 0; i < VShaderCodeTable_GetCount(); ++i)
    {
        const VShaderCodeInfo_t* row = VShaderCodeTable_Get(i);
        // Pass rows and stage rows share one table, and their offsets count from different
        // structures, so a row of the wrong kind must not be applied to this record. A negative
        // offset has no place in the record at all.
        if (((row->m_iFlags & VSHADERCODE_STAGE) != 0) != stage || row->m_iOffset < 0)
            continue;
        const size_t offset = size_t(row->m_iOffset);
        const size_t bytes = VShaderField_GetWidth(row->m_eFieldType) * row->m_iFieldCount;
        // The comparison is by bytes, so -0.0f counts as different from 0.0f. A row equal to the
        // default leaves its bytes unclaimed.
        if (std::memcmp(record + offset, defaults + offset, bytes) == 0)
            continue;
        // If a row over bytes 0 to 15 was written, a later row over bytes 4 to 7 is dropped, but
        // one over bytes 12 to 19 is still written because bytes 16 to 19 are new.
        bool covered = true;
        for (size_t b = offset; b < offset + bytes; ++b)
            covered = covered && written[b];
        if (covered)
            continue;
        for (size_t b = offset; b < offset + bytes; ++b)
            written[b] = true;
        out += stage ? "stage " + std::to_string(stageIndex) + " " : std::string("field ");
        out += row->m_szName;
        out += " = ";
        out += FormatValues(record + offset, row->m_eFieldType, row->m_iFieldCount, row->m_pEnum);
        out += "\n";
    }
}

// The head line ends with the length of the text in bytes, so the text may hold line breaks or a
// line reading "end" without being cut short. The text "abc" gets the length 3; the newline added
// after it is not counted.
void WriteBlock(std::string& out, const std::string& head, const std::string& text)
{
    out += head + " " + std::to_string(text.size()) + "\n" + text + "\n";
}

// Gives the name under which a parameter code is written, with ":" and the stage number added for
// stage codes, so stage 2 ends in ":2".
std::string CodeName(uint32_t code)
{
    const VShaderCodeInfo_t* row = VShaderCodeTable_FindCode(code);
    const int stage = ShaderParameter_t::GetShaderStageFromModifier(code);
    char hex[16];
    std::snprintf(hex, sizeof(hex), "0x%08X", code);
    // The hex form keeps a code that a name could not express: one without a table row, or one
    // marked as a stage code by its top four bits whose low part yields no stage.
    if (!row || (((code & 0xF0000000u) == 0x20000000u) && stage < 0))
        return hex;
    std::string name = row->m_szName;
    if (row->m_iFlags & VSHADERCODE_STAGE)
        name += ":" + std::to_string(stage);
    return name;
}

// The opening line is written even if every setting is zero, so the presence of a combiner setup
// is not lost. Inputs, outputs and final inputs carry no index; their order in the text is their
// position in the setup.
void WriteCombiners(std::string& out, const CombinerSetup_t& setup)
{
    out += "combiners\n";
    if (setup.m_iGeneralCombiners)
        out += "combiner GeneralCombiners = " + std::to_string(setup.m_iGeneralCombiners) + "\n";
    if (setup.m_bPerStageConstants)
        out += "combiner PerStageConstants = 1\n";
    const float zero[4] = {};
    for (int s = 0; s < 8; ++s)
        if (std::memcmp(setup.m_Constant0[s], zero, sizeof(zero)) != 0)
            out += "combiner Constant0 " + std::to_string(s) + " = " +
                   FormatValues(reinterpret_cast<const uint8_t*>(setup.m_Constant0[s]), VSHADERFIELD_F32, 4,
                                nullptr) +
                   "\n";
    for (int s = 0; s < 8; ++s)
        if (std::memcmp(setup.m_Constant1[s], zero, sizeof(zero)) != 0)
            out += "combiner Constant1 " + std::to_string(s) + " = " +
                   FormatValues(reinterpret_cast<const uint8_t*>(setup.m_Constant1[s]), VSHADERFIELD_F32, 4,
                                nullptr) +
                   "\n";
    // The loop stops at COMBINER_MAX_RECORDS even if the stored count is larger, and a negative
    // count writes nothing. Each record is read as six consecutive 32-bit values, so the member
    // order of the input structure is part of the file format.
    for (int i = 0; i < setup.m_iNumInputs && i < COMBINER_MAX_RECORDS; ++i)
        out +=
            "combiner Input = " +
            FormatValues(reinterpret_cast<const uint8_t*>(&setup.m_Inputs[i]), VSHADERFIELD_U32, 6, nullptr) +
            "\n";
    for (int i = 0; i < setup.m_iNumOutputs && i < COMBINER_MAX_RECORDS; ++i)
    {
        const CombinerOutput_t& o = setup.m_Outputs[i];
        // The first seven values come straight from memory and the three flags are added by name,
        // ten in all. Moving members within CombinerOutput_t would change the meaning of the line.
        out += "combiner Output = " +
               FormatValues(reinterpret_cast<const uint8_t*>(&o), VSHADERFIELD_U32, 7, nullptr) + ", " +
               std::to_string(o.m_bABDotProduct) + ", " + std::to_string(o.m_bCDDotProduct) + ", " +
               std::to_string(o.m_bMuxSum) + "\n";
    }
    for (int i = 0; i < setup.m_iNumFinalInputs && i < COMBINER_MAX_RECORDS; ++i)
        out += "combiner FinalInput = " +
               FormatValues(reinterpret_cast<const uint8_t*>(&setup.m_FinalInputs[i]), VSHADERFIELD_U32, 4,
                            nullptr) +
               "\n";
}

void WriteTextureShader(std::string& out, const GF3PixelShaderSetup_t& setup)
{
    out += "textureshader\n";
    for (int s = 0; s < 8; ++s)
    {
        const uint8_t* base = reinterpret_cast<const uint8_t*>(&setup.m_Stages[s]);
        for (int i = 0; i < VShaderTextureShaderFields_GetCount(); ++i)
        {
            const VShaderSetupField_t& f = *VShaderTextureShaderFields_Get(i);
            const size_t bytes = VShaderField_GetWidth(f.m_eType) * size_t(f.m_iCount);
            // The default here is plain zero, not a template: a field gets a line as soon as one
            // of its bytes is set.
            bool zero = true;
            for (size_t b = 0; b < bytes; ++b)
                zero = zero && base[f.m_iOffset + b] == 0;
            if (!zero)
                out += "tsstage " + std::to_string(s) + " " + f.m_szName + " = " +
                       FormatValues(base + f.m_iOffset, f.m_eType, f.m_iCount, f.m_pEnum) + "\n";
        }
    }
}

// The text fills the rest of the line unescaped, so it must not contain a newline.
void WriteText(std::string& out, const char* keyword, const std::string& text)
{
    if (!text.empty())
        out += std::string(keyword) + " " + text + "\n";
}
} // namespace

std::string Write(const Library& library)
{
    std::string out = "ksf " + std::to_string(library.version[0]) + "." + std::to_string(library.version[1]) +
                      "." + std::to_string(library.version[2]) + "." + std::to_string(library.version[3]) +
                      " " + library.platform + "\n";
    for (const Constant& constant : library.constants)
        out += "constant " + std::to_string(constant.reg) + " = " +
               FormatValues(reinterpret_cast<const uint8_t*>(constant.value.data()), VSHADERFIELD_F32, 4,
                            nullptr) +
               "\n";
    // The Shader constructor fills templ with the same call, so a description needs to set only
    // the fields that differ. The two must stay in step.
    Shader_t defaults;
    VSingleShader::MakeDefaultTemplate(defaults);
    for (const Shader& shader : library.shaders)
    {
        out += "shader " + shader.name + "\n";
        // Pass rows are measured from the start of Shader_t. The stage rows in the loop below are
        // measured from the start of each ShaderStage_t, hence the separate base pointers.
        WriteFields(out, reinterpret_cast<const uint8_t*>(&shader.templ),
                    reinterpret_cast<const uint8_t*>(&defaults), sizeof(Shader_t), false, 0);
        for (int s = 0; s < SHADER_MAX_STAGES; ++s)
            WriteFields(out, reinterpret_cast<const uint8_t*>(&shader.templ.m_Stages[s]),
                        reinterpret_cast<const uint8_t*>(&defaults.m_Stages[s]), sizeof(ShaderStage_t), true,
                        s);
        for (int s = 0; s < SHADER_MAX_STAGES; ++s)
            if (!shader.stageTextures[size_t(s)].empty())
                out += "texture " + std::to_string(s) + " = " + shader.stageTextures[size_t(s)] + "\n";
        if (shader.hasVertexProgram)
        {
            // The flag decides whether the block appears, so a program with empty source still
            // gives a block of length 0. A syntax number without a name is written as "?".
            const char* syntax = VShaderFXLib::g_vp_syntax.GetNameFromEnum(shader.vertexSyntax);
            WriteBlock(out, std::string("vertexprogram ") + (syntax ? syntax : "?"), shader.vertexSource);
        }
        if (!shader.altVertexSource.empty())
            WriteBlock(out, "altvertexprogram", shader.altVertexSource);
        if (shader.noAlternative)
            out += "noalternative\n";
        if (shader.hasFragmentProgram)
        {
            const char* syntax = VShaderFXLib::g_fs_syntax.GetNameFromEnum(shader.fragmentSyntax);
            WriteBlock(out, std::string("fragmentprogram ") + (syntax ? syntax : "?"), shader.fragmentSource);
        }
        if (shader.hasCombiners)
            WriteCombiners(out, shader.combiners);
        if (shader.hasTextureShader)
            WriteTextureShader(out, shader.textureShader);
        WriteText(out, "pertick", shader.perTick);
        WriteText(out, "perprimitive", shader.perPrimitive);
        WriteText(out, "perrenderscene", shader.perRenderScene);
        WriteText(out, "light", shader.lightRef);
        WriteText(out, "exclude", shader.exclusionTags);
        for (const Param& param : shader.params)
        {
            out += "param " + param.alias + " " + CodeName(param.code);
            if (!param.switchValue.empty())
                out += " " + param.switchValue;
            out += "\n";
        }
        out += "end\n";
    }
    // Effects follow the shaders, so the names in a fallback point back to blocks already written.
    // Each fallback is one line with its shader names in order, as in "fallback a, b".
    for (const Effect& effect : library.effects)
    {
        out += "effect " + effect.name + "\n";
        for (const std::vector<std::string>& fallback : effect.fallbacks)
        {
            out += "fallback";
            for (size_t i = 0; i < fallback.size(); ++i)
                out += (i ? ", " : " ") + fallback[i];
            out += "\n";
        }
        out += "end\n";
    }
    return out;
}

// Copies the library's contents into values the description owns, undoing what loading did: shader
// indices become names again, and flags stored as numbers become bools.
Library Describe(const VShaderFXLib& lib)
{
    Library library;
    for (int i = 0; i < 4; ++i)
        library.version[size_t(i)] = lib.GetVersion(i);
    library.platform = lib.GetPlatform();
    // A null entry means that the register has no value, so it gets no constant; a register that
    // holds four zeros is still listed.
    for (int reg = KSF_FIRST_GLOBAL_REGISTER; reg < KSF_FIRST_GLOBAL_REGISTER + KSF_NUM_GLOBAL_REGISTERS;
         ++reg)
        if (const float* value = lib.GetGlobalConstantTableEntry(reg))
        {
            Constant constant;
            constant.reg = reg;
            std::memcpy(constant.value.data(), value, sizeof(float) * 4);
            library.constants.push_back(constant);
        }
    for (int i = 0; i < lib.GetNumShaders(); ++i)
    {
        const VSingleShader& s = *lib.GetShaderByIndex(i);
        Shader shader;
        shader.name = s.GetName();
        shader.hasVertexProgram = s.m_bHasVertexProgram != 0;
        shader.vertexSyntax = s.m_iVertexSyntax;
        shader.vertexSource = s.m_sVertexSource.GetSafeStr();
        shader.altVertexSource = s.m_sVertexSourceAlt.GetSafeStr();
        shader.noAlternative = s.m_bNoAlternative != 0;
        shader.hasFragmentProgram = s.m_bHasFragmentProgram != 0;
        shader.fragmentSyntax = s.m_iFragmentSyntax;
        shader.fragmentSource = s.m_sFragmentSource.GetSafeStr();
        shader.hasCombiners = s.m_bHasCombiners != 0;
        shader.combiners = s.m_CombinerSetup;
        shader.hasTextureShader = s.m_bHasTextureShader != 0;
        shader.textureShader = s.m_TextureShaderSetup;
        shader.perTick = s.m_sPerTickCallback.GetSafeStr();
        shader.perPrimitive = s.m_sPerPrimitiveCallback.GetSafeStr();
        shader.perRenderScene = s.m_sPerRenderSceneCallback.GetSafeStr();
        shader.lightRef = s.m_sLightSourceRef.GetSafeStr();
        for (int t = 0; t < SHADER_MAX_STAGES; ++t)
            shader.stageTextures[size_t(t)] = s.m_sStageTexture[t].GetSafeStr();
        shader.exclusionTags = s.m_sExclusionTags.GetSafeStr();
        for (int p = 0; p < s.m_Params.GetLength(); ++p)
        {
            const ShaderParameter_t* parameter = s.m_Params.Get(p);
            shader.params.push_back({parameter->GetAlias(), parameter->m_iCode, parameter->GetSwitchValue()});
        }
        // The whole template is taken over, defaults included; Write later picks out the fields
        // that differ.
        shader.templ = s.m_Template;
        library.shaders.push_back(shader);
    }
    for (int i = 0; i < lib.GetNumEffects(); ++i)
    {
        const VShaderEffect& e = *lib.GetEffectByIndex(i);
        Effect effect;
        effect.name = e.GetEffectName();
        for (int f = 0; f < e.GetFallbackCount(); ++f)
        {
            std::vector<std::string> names;
            int count = 0;
            // The call returns the indices and sets count. Names replace the indices because a
            // description refers to shaders by name, and every index must therefore belong to a
            // shader of this library.
            const int16_t* indices = e.GetFallback(f)->GetShaderIndices(count);
            for (int k = 0; k < count; ++k)
                names.push_back(lib.GetShaderByIndex(indices[k])->GetName());
            effect.fallbacks.push_back(names);
        }
        library.effects.push_back(effect);
    }
    return library;
}
} // namespace ksfwrite
