// Serves effect assignment and the shader interface: effects become compiled effects, single
// shaders become shader instances, under the GPU's features and the host's filter and tags.
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapishaders.hpp>

#include <materials/qelcoreshaderfx.hpp>
#include <materials/qelcoreshaderregistry.hpp>
#include <materials/qelcoreshadertextures.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vassert.hpp>
#include <kesto/vfilehelper.hpp>

#include <cctype>
#include <cstddef>
#include <cstring>

namespace
{
// Sizes the array of passes on the stack in CreateEffectInstance, which stops adding passes at
// this count. The two tag limits below size the stack buffers of MatchExclusionTags in the same
// way, and SplitTags enforces them, so the arrays and the checks have to change together.
constexpr int MAX_FALLBACK_PASSES = 256;
constexpr int MAX_EXCLUSION_TAGS = 256;
constexpr int EXCLUSION_TAG_BYTES = 1024;

// Index of an extension flag.
#define QEL_EXT(name) (offsetof(GLExtensions_t, name))

// Each byte is mixed in by xor and then multiplied, so the order of the bytes matters; for a size
// of zero the result is the seed. Equal hashes do not prove equal content: the callers use the
// hash to pick a bucket and compare the entries in full afterwards.
uint64_t HashBytes(const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint64_t hash = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i)
    {
        hash ^= bytes[i];
        hash *= 1099511628211ull;
    }
    return hash;
}

void AppendLower(std::string& key, const char* text)
{
    // The cast keeps bytes above 127 from reaching tolower as negative values, which it does not
    // accept.
    if (text)
        for (; *text; ++text)
            key.push_back(char(std::tolower(static_cast<unsigned char>(*text))));
    // The terminator is part of the key and keeps neighbouring fields apart: "ab" with "c" and "a"
    // with "bc" would otherwise give the same key. A null text adds just the terminator, so it
    // gives the same key as an empty one.
    key.push_back('\0');
}

// Builds the key under which IndexEffect files an effect and FindCompiledEffect looks for it; both
// must come through here with the fields in the same order. Name "Glow", params "A=1", flag 1 and
// no further string give "glow", 0, "a=1", 0, 0, 1. Lower case puts spellings that differ only in
// case into one bucket, where IsEqual decides.
std::string EffectKey(const char* name, const char* params, uint8_t flag, const char* further)
{
    std::string key;
    AppendLower(key, name);
    AppendLower(key, params);
    AppendLower(key, further);
    key.push_back(char(flag));
    return key;
}

// Cuts a tag list into at most 256 tags of at most 1024 bytes with their terminators.
int SplitTags(const char* text, char* buffer, const char** tags)
{
    // The tags are copied one after another into the buffer and the pointers in tags lead into it,
    // so they are valid only as long as the caller's buffer. For "a|bc" the buffer holds "a", 0,
    // "bc", 0, used ends at 5 and the count is 2.
    int count = 0;
    size_t used = 0;
    bool cut = false;
    const char* p = text;
    while (*p)
    {
        // The test for the end must come first: strchr also finds the terminator of its own list,
        // so without it the loop would count the end of the text as a separator and run past it.
        while (*p && std::strchr("| ,;", *p))
            ++p;
        if (!*p)
            break;
        const char* start = p;
        while (*p && !std::strchr("| ,;", *p))
            ++p;
        const size_t length = size_t(p - start);
        // The extra byte is for the terminator: a lone tag of 1023 characters still fits, one of
        // 1024 does not. The first tag that does not fit ends the split, so shorter tags after it
        // are dropped too.
        if (count >= MAX_EXCLUSION_TAGS || used + length + 1 > size_t(EXCLUSION_TAG_BYTES))
        {
            cut = true;
            break;
        }
        std::memcpy(buffer + used, start, length);
        buffer[used + length] = '\0';
        tags[count++] = buffer + used;
        used += length + 1;
    }
    if (cut)
        Quelta::Error.Warning("Exclusion tags cut after %d tags: '%.64s'", count, text);
    return count;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// GPU feature record

void GpuFeatureRecord::Clear()
{
    m_iTextureUnits = 0;
    m_iStageCount = 0;
    std::memset(m_Flags, 0, sizeof(m_Flags));
}

// Used as the offer of a filter that holds nothing back: every flag is 1, and up to 16 texture
// units and stages are allowed.
void GpuFeatureRecord::SetAll()
{
    m_iTextureUnits = 16;
    m_iStageCount = 16;
    std::memset(m_Flags, 1, sizeof(m_Flags));
}

// Translates a program's syntax number into the flags it needs. Flags are only ever set here, so
// calls for several programs add up. Syntax 2 and 5 also set the flag of the simpler form, 1 and
// 4; a number not listed adds no requirement.
void GpuFeatureRecord::AddProgramSyntax(int syntax)
{
    switch (syntax)
    {
    case 1: m_Flags[QEL_EXT(vertex_program)] = 1; break;
    case 2:
        m_Flags[QEL_EXT(vertex_program)] = 1;
        m_Flags[QEL_EXT(vertex_program1_1)] = 1;
        break;
    case 3: m_Flags[QEL_EXT(vertex_shader)] = 1; break;
    case 4: m_Flags[QEL_EXT(register_combiners)] = 1; break;
    case 5:
        m_Flags[QEL_EXT(register_combiners)] = 1;
        m_Flags[QEL_EXT(register_combiners2)] = 1;
        break;
    case 6: m_Flags[QEL_EXT(texture_shader)] = 1; break;
    case 7: m_Flags[QEL_EXT(fragment_shader)] = 1; break;
    case 10: m_Flags[QEL_EXT(shader_objects)] = 1; break;
    default: break;
    }
}

// Derives the needs from a pass as it stands, including the programs already attached to it. Flags
// add to those present unless clearFirst is set, while the unit and stage counts are replaced by
// those of this pass.
void GpuFeatureRecord::AddShaderPass(const Shader_t& pass, bool clearFirst)
{
    if (clearFirst)
        Clear();
    // The clamp is for the loop over m_Stages below, which must stay within eight entries. The
    // record itself keeps the count of the pass unclamped, so a pass that claims 12 stages also
    // asks the offer for 12.
    const int stages = pass.m_iStageCount < 0 ? 0 : (pass.m_iStageCount > 8 ? 8 : pass.m_iStageCount);
    if (pass.m_iStageCount > 1)
        m_Flags[QEL_EXT(multitexture)] = 1;
    const VShaderProgramBaseClass* programs[] = {pass.m_spVertexProgram.Get(), pass.m_spFragmentProgram.Get(),
                                                 pass.m_spTextureShaderProgram.Get(),
                                                 pass.m_spCombinerProgram.Get()};
    for (const VShaderProgramBaseClass* program : programs)
        if (program)
            AddProgramSyntax(program->GetSyntax());
    m_iStageCount = uint16_t(pass.m_iStageCount);
    m_iTextureUnits = uint16_t(pass.m_iTextureUnitsInUse);
    for (int i = 0; i < stages; ++i)
    {
        const ShaderStage_t& stage = pass.m_Stages[i];
        if (stage.m_cSourceKind == 6)
            m_Flags[QEL_EXT(texture_cube_map)] = 1;
        if (stage.m_cSourceKind == 10)
        {
            m_Flags[QEL_EXT(pbuffer)] = 1;
            m_Flags[QEL_EXT(pixel_format)] = 1;
            if (stage.m_bDepthCompare)
                m_Flags[QEL_EXT(shadow)] = 1;
        }
        if (stage.m_cTexEnvMode == 5)
            m_Flags[QEL_EXT(texture_env_add)] = 1;
        if (stage.m_cTexEnvMode >= 6 && stage.m_cTexEnvMode <= 8)
            m_Flags[QEL_EXT(texture_env_combine)] = 1;
        for (int c = 0; c < 3; ++c)
            if (stage.m_cGenMode[c] == 5)
                m_Flags[QEL_EXT(texgen_reflection)] = 1;
    }
}

// Tells the needs of a shader before any of its programs is built. AddShaderPass sees only what
// the template already carries, so the programs still to be registered are added by their syntax
// numbers.
void GpuFeatureRecord::AddSingleShader(const VSingleShader& shader, bool clearFirst)
{
    if (clearFirst)
        Clear();
    AddShaderPass(shader.m_Template, false);
    // Up to two general combiners with shared constants make do with syntax 4; three of them, or
    // constants per stage, need 5. CreateShaderInstance picks the syntax by the same rule, and the
    // two must agree, or the check would test other features than the program uses.
    if (shader.m_bHasCombiners)
        AddProgramSyntax(shader.m_CombinerSetup.m_bPerStageConstants == 0 &&
                                 shader.m_CombinerSetup.m_iGeneralCombiners <= 2
                             ? 4
                             : 5);
    if (shader.m_bHasTextureShader)
        AddProgramSyntax(6);
    if (shader.m_bHasFragmentProgram)
        AddProgramSyntax(shader.m_iFragmentSyntax);
    if (shader.m_bHasVertexProgram)
        AddProgramSyntax(shader.m_iVertexSyntax);
}

bool GpuFeatureRecord::IsSatisfiedBy(const GpuFeatureRecord* offer) const
{
    // Declared outside the block because offer may point to it until the function returns.
    GpuFeatureRecord running;
    if (!offer)
    {
        g_ShaderSystemLinks.pfnGetRunningGpuFeatures(running);
        offer = &running;
    }
    // The counts are compared as signed values. A stage count of -1 is stored as 65535 and reads
    // back as -1, so it asks for nothing.
    if (int16_t(m_iTextureUnits) > int16_t(offer->m_iTextureUnits) ||
        int16_t(m_iStageCount) > int16_t(offer->m_iStageCount))
        return false;
    for (size_t i = 0; i < sizeof(m_Flags); ++i)
        if (m_Flags[i] > offer->m_Flags[i])
            return false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Shader lists

QelShaderInstance_cl* ShaderInstanceManager::FindShaderInstance(const Shader_t& pass) const
{
    // The hash covers the raw bytes of the pass, so an instance is found only if its bytes matched
    // when it was indexed. IsEqual then sorts out passes that merely share the hash.
    const auto found = m_Index.find(HashBytes(&pass, sizeof(Shader_t)));
    if (found == m_Index.end())
        return nullptr;
    QelShaderInstance_cl* first = nullptr;
    // Several equal instances can exist, since alwaysNew skips the search. The lowest number wins,
    // so the result does not depend on the order within the bucket.
    for (QelShaderInstance_cl* instance : found->second)
        if (instance->m_Shader.IsEqual(pass) && (!first || instance->GetNumber() < first->GetNumber()))
            first = instance;
    return first;
}

QelShaderInstance_cl* ShaderInstanceManager::GetOrCreateShaderInstance(const Shader_t& pass, const char* name,
                                                                       bool alwaysNew)
{
    if (!alwaysNew)
        if (QelShaderInstance_cl* found = FindShaderInstance(pass))
            return found;
    auto* instance = K_NEW QelShaderInstance_cl(this);
    if (!instance)
    {
        Quelta::Error.FatalError("malloc failed (variable: %s)", "pNewShader");
        return nullptr;
    }
    instance->SetFilename(name);
    instance->m_Shader.CopyFrom(pass);
    instance->EnsureLoaded();
    // Indexing comes last because the key is computed from m_Shader at this moment; before
    // CopyFrom the instance would be filed under the hash of other content.
    IndexInstance(instance);
    return instance;
}

namespace
{
// Shared by the shader and the effect index. It goes by the key stored when the item was added
// instead of computing it again, so an item is still found after its content has changed. An item
// that is not indexed is ignored, which makes a second removal harmless.
template <class Map, class Keys, class T>
void RemoveFromIndex(Map& index, Keys& keys, const T* item)
{
    const auto key = keys.find(item);
    if (key == keys.end())
        return;
    const auto bucket = index.find(key->second);
    if (bucket != index.end())
    {
        auto& list = bucket->second;
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i] == item)
            {
                list.erase(list.begin() + std::ptrdiff_t(i));
                break;
            }
        // Empty buckets are removed so that the index does not grow with every key ever used.
        if (list.empty())
            index.erase(bucket);
    }
    // Must stay last: key->second is needed to find the bucket.
    keys.erase(key);
}
} // namespace

// Call once per instance. A second call would add another bucket entry while m_IndexKeys keeps a
// single key, and UnindexInstance would then take out only one of the entries.
void ShaderInstanceManager::IndexInstance(QelShaderInstance_cl* instance)
{
    const uint64_t key = HashBytes(&instance->m_Shader, sizeof(Shader_t));
    m_Index[key].push_back(instance);
    m_IndexKeys[instance] = key;
}

void ShaderInstanceManager::UnindexInstance(QelShaderInstance_cl* instance)
{
    RemoveFromIndex(m_Index, m_IndexKeys, instance);
}

// ---------------------------------------------------------------------------------------------
// Effects

ShaderFXManager::ShaderFXManager()
    : QelResourceManager_cl("Effects"), m_pCurrentShaderList(&g_ShaderInstanceManager)
{
    // Until the host sets a filter, only the running GPU limits which shaders are accepted, apart
    // from the limit of 16 units and stages.
    m_CustomFilter.SetAll();
}

void ShaderFXManager::SetCurrentShaderList(ShaderInstanceManager* list)
{
    // Null selects the global list, so the pointer is never left empty. The change affects only
    // passes built from now on; existing instances stay in the list that created them.
    m_pCurrentShaderList = list ? list : &g_ShaderInstanceManager;
}

// Replaces the units and the flags but leaves the filter's stage count as it was. Without
// extensions every flag is allowed and only the number of units restricts. The filter is read
// while a pass is built, so effects already compiled are not tested again.
void ShaderFXManager::SetCustomExtensionFilter(int units, const GLExtensions_t* extensions)
{
    m_CustomFilter.m_iTextureUnits = uint16_t(units);
    if (extensions)
        std::memcpy(m_CustomFilter.m_Flags, extensions, sizeof(m_CustomFilter.m_Flags));
    else
        std::memset(m_CustomFilter.m_Flags, 1, sizeof(m_CustomFilter.m_Flags));
}

int ShaderFXManager::PurgeUnused()
{
    // Effects are purged before shader instances because they are built on them: instances used
    // only by a purged effect can then go in the same call.
    int freed = PurgeUnusedResources();
    VASSERT_TEXT(m_pCurrentShaderList, "m_pCurrentShaderList");
    if (m_pCurrentShaderList)
        freed += m_pCurrentShaderList->PurgeUnusedResources();
    return freed;
}

void ShaderFXManager::IndexEffect(QelCompiledEffect_cl* effect)
{
    std::string key = EffectKey(effect->GetFilename(), effect->GetParamString(), effect->GetFlag(),
                                effect->GetFurtherString());
    m_Index[key].push_back(effect);
    m_IndexKeys[effect] = std::move(key);
}

void ShaderFXManager::UnindexEffect(QelCompiledEffect_cl* effect)
{
    RemoveFromIndex(m_Index, m_IndexKeys, effect);
}

// The key narrows the search to one bucket and IsEqual confirms each candidate. Among equal
// effects the lowest number is returned, whatever order they were indexed in.
QelCompiledEffect_cl* ShaderFXManager::FindCompiledEffect(const char* name, const char* params, uint8_t flag,
                                                          const char* further) const
{
    const auto found = m_Index.find(EffectKey(name, params, flag, further));
    if (found == m_Index.end())
        return nullptr;
    QelCompiledEffect_cl* first = nullptr;
    for (QelCompiledEffect_cl* effect : found->second)
        if (effect->IsEqual(name, params, flag, further) &&
            (!first || effect->GetNumber() < first->GetNumber()))
            first = effect;
    return first;
}

// Fills pass from the shader's template, registers its programs, resolves textures and callbacks,
// and checks the features before and after. On failure it returns false and may leave pass half
// filled, so the caller must discard it. The reason is in m_sLastError, which stays empty for a
// null shader.
bool ShaderFXManager::CreateShaderInstance(const VSingleShader* shader, Shader_t& pass, uint8_t flag)
{
    m_sLastError.Reset();
    if (!shader)
        return false;
    GpuFeatureRecord needs;
    needs.AddSingleShader(*shader, true);
    // Testing first against the GPU and then against the host's filter avoids registering programs
    // that could not be used, and lets the message tell which of the two refused.
    if (!needs.IsSatisfiedBy(nullptr))
    {
        m_sLastError = "GPU feature not available";
        return false;
    }
    if (!needs.IsSatisfiedBy(&m_CustomFilter))
    {
        m_sLastError = "GPU feature filtered out";
        return false;
    }

    pass.CopyFrom(shader->m_Template);

    bool combined = false;
    if (shader->m_bHasVertexProgram)
    {
        // The alternative source is taken only if flag is set and the shader does not rule it out.
        // The flag is part of the effect key, so both variants can exist side by side.
        const VString& source =
            (flag && !shader->m_bNoAlternative) ? shader->m_sVertexSourceAlt : shader->m_sVertexSource;
        int syntax = shader->m_iVertexSyntax;
        GpuFeatureRecord running;
        g_ShaderSystemLinks.pfnGetRunningGpuFeatures(running);
        // A program of syntax 1 is registered as syntax 2 where the running GPU offers it. The
        // first feature check has only seen syntax 1; the check at the end works from the
        // registered programs.
        if (syntax == 1 && running.m_Flags[QEL_EXT(vertex_program1_1)])
            syntax = 2;
        if (syntax == 10)
        {
            // Syntax 10 registers vertex and fragment source together as one program, which is
            // kept in m_spFragmentProgram; m_spVertexProgram is not assigned. That is why a
            // fragment source of another syntax is refused, and why the separate registrations
            // below are skipped once combined is set.
            VSingleProgramSourceDesc_t sources[2];
            int count = 1;
            sources[0].m_szSource = source.GetSafeStr();
            sources[0].m_iSourceLength = source.GetLength();
            sources[0].m_iFlags = VSHADERPROGRAM_VERTEX;
            if (shader->m_bHasFragmentProgram)
            {
                if (shader->m_iFragmentSyntax != 10)
                {
                    m_sLastError = "fragment shader must also be of type 'glsl'";
                    return false;
                }
                sources[1].m_szSource = shader->m_sFragmentSource.GetSafeStr();
                sources[1].m_iSourceLength = shader->m_sFragmentSource.GetLength();
                sources[1].m_iFlags = VSHADERPROGRAM_FRAGMENT;
                count = 2;
            }
            pass.m_spFragmentProgram = RegisterProgramMultiple(10, count, sources, m_sLastError);
            if (!pass.m_spFragmentProgram)
                return false;
            combined = true;
        }
        else
        {
            pass.m_spVertexProgram = RegisterProgram(syntax, source.GetSafeStr(), source.GetLength(),
                                                     m_sLastError, VSHADERPROGRAM_VERTEX);
            if (!pass.m_spVertexProgram)
                return false;
        }
    }
    if (!combined)
    {
        if (shader->m_bHasFragmentProgram)
        {
            pass.m_spFragmentProgram =
                RegisterProgram(shader->m_iFragmentSyntax, shader->m_sFragmentSource.GetSafeStr(),
                                shader->m_sFragmentSource.GetLength(), m_sLastError, VSHADERPROGRAM_FRAGMENT);
            if (!pass.m_spFragmentProgram)
                return false;
        }
        if (shader->m_bHasCombiners)
        {
            const int syntax = shader->m_CombinerSetup.m_bPerStageConstants == 0 &&
                                       shader->m_CombinerSetup.m_iGeneralCombiners <= 2
                                   ? 4
                                   : 5;
            pass.m_spCombinerProgram =
                RegisterProgram(syntax, &shader->m_CombinerSetup, int(sizeof(CombinerSetup_t)), m_sLastError,
                                VSHADERPROGRAM_FRAGMENT);
            if (!pass.m_spCombinerProgram)
                return false;
        }
        if (shader->m_bHasTextureShader)
        {
            pass.m_spTextureShaderProgram =
                RegisterProgram(6, &shader->m_TextureShaderSetup, int(sizeof(GF3PixelShaderSetup_t)),
                                m_sLastError, VSHADERPROGRAM_FRAGMENT);
            if (!pass.m_spTextureShaderProgram)
                return false;
        }
    }

    // The same clamp as in AddShaderPass keeps the loop within the eight entries of m_Stages.
    const int stages = pass.m_iStageCount < 0 ? 0 : (pass.m_iStageCount > 8 ? 8 : pass.m_iStageCount);
    static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (int i = 0; i < stages; ++i)
    {
        ShaderStage_t& stage = pass.m_Stages[i];
        const char* expression = shader->m_sStageTexture[i].GetSafeStr();
        if (expression[0])
        {
            int number = 0;
            // What the expression means depends on the stage's source kind: a light index for 3, a
            // number from 0 to 3 for 2, nothing for 0 and 1, a texture for the rest. If a number
            // cannot be parsed, the stage keeps the one from the template.
            switch (stage.m_cSourceKind)
            {
            case 3:
                if (ParseLightsourceIndex(expression, number))
                    stage.m_iSourceNumber = uint16_t(number);
                break;
            case 2:
                if (ParseIntInRange(expression, number, 0, 3))
                    stage.m_iSourceNumber = uint16_t(number);
                break;
            case 0:
            case 1: break;
            default: stage.m_spTexture = ParseShaderTextureExpression(expression, nullptr, false); break;
            }
        }
        // The matrix is switched on only where it has an effect. The comparison is by bytes, so a
        // -0.0 in place of 0.0 counts as a difference and merely switches it on without need.
        if (std::memcmp(stage.m_TexMatrix, kIdentity, sizeof(kIdentity)) != 0 || stage.m_Scroll[0] != 0.0f ||
            stage.m_Scroll[1] != 0.0f || stage.m_Scroll[2] != 0.0f || stage.m_fScroll4 != 0.0f ||
            stage.m_bRotation)
            stage.m_bTexMatrix = 1;
        // These two generation modes use the inverse eye matrix by pointer instead of the stage's
        // own matrix. This must follow the test above, which may just have set m_bTexMatrix.
        if (stage.m_cGenMode[0] == 4 || stage.m_cGenMode[0] == 5)
        {
            stage.m_bTexMatrix = 0;
            stage.m_pTexMatrix = g_ShaderSystemLinks.pfnGetInverseEyeMatrix();
        }
    }

    int light = 0;
    if (ParseLightSourceReference(shader->m_sLightSourceRef.GetSafeStr(), light))
        pass.m_iLightSourceNumber = light;

    // The three callbacks are looked up by name for each pass and overwrite whatever pointers came
    // with the template.
    pass.m_pPerTick = reinterpret_cast<ShaderCallbackPerTick_t>(
        g_PerTickCallbacks.Lookup(shader->m_sPerTickCallback.GetSafeStr()));
    pass.m_pPerRenderScene = reinterpret_cast<ShaderCallbackPerRenderScene_t>(
        g_PerRenderSceneCallbacks.Lookup(shader->m_sPerRenderSceneCallback.GetSafeStr()));
    pass.m_pPerPrimitive = reinterpret_cast<ShaderCallbackPerPrimitive_t>(
        g_PerPrimitiveCallbacks.Lookup(shader->m_sPerPrimitiveCallback.GetSafeStr()));

    FinalizeShaderPass(pass);

    // The needs are worked out afresh from the finished pass, because programs, textures and
    // finalizing may have changed it since the first check.
    needs.AddShaderPass(pass, true);
    if (!needs.IsSatisfiedBy(nullptr))
    {
        m_sLastError = "GPU feature not available";
        return false;
    }
    if (!needs.IsSatisfiedBy(&m_CustomFilter))
    {
        m_sLastError = "GPU feature filtered out";
        return false;
    }
    return true;
}

// Returns a matching compiled effect if there is one. Otherwise it tries the fallbacks in order
// and takes the first whose shaders all pass the exclusion tags and can be built. Null means that
// nothing was usable.
QelCompiledEffect_cl* ShaderFXManager::CreateEffectInstance(VShaderEffect* effect, const char* params,
                                                            uint8_t flag, const char* further)
{
    if (!effect)
        return nullptr;
    VShaderFXLib* library = effect->GetFXLib();
    VASSERT_TEXT(library, "pLib");
    if (!library)
        return nullptr;
    if (QelCompiledEffect_cl* found = FindCompiledEffect(effect->GetEffectName(), params, flag, further))
        return found;
    if (effect->GetFallbackCount() < 1)
        return nullptr;

    // A copy is needed because the path is switched to the library's directory for each shader and
    // has to be put back afterwards.
    char savedPath[SHADER_TEXTURE_PATH_LENGTH + 1];
    kstrncpy(savedPath, GetShaderTexturePath(), sizeof(savedPath));
    char libraryDir[KESTO_MAX_PATH];
    VFileHelper::GetFileDir(effect->GetFXLibName(), libraryDir);

    QelShaderInstance_cl* passes[MAX_FALLBACK_PASSES];
    int passCount = 0;
    int chosen = -1;
    for (int f = 0; f < effect->GetFallbackCount() && chosen < 0; ++f)
    {
        const VEffectFallback* fallback = effect->GetFallback(f);
        int count = 0;
        const int16_t* indices = fallback ? fallback->GetShaderIndices(count) : nullptr;
        if (!indices || count < 1)
            continue;
        bool rejected = false;
        // Each fallback starts its passes afresh. If the third shader of fallback 0 fails, its two
        // finished passes are dropped from the array here and fallback 1 fills it from the start;
        // the instances themselves stay in the shader list.
        passCount = 0;
        for (int i = 0; i < count && !rejected; ++i)
        {
            if (passCount >= MAX_FALLBACK_PASSES)
                break;
            const VSingleShader* shader = library->GetShaderByIndex(indices[i]);
            if (!shader ||
                MatchExclusionTags(GetShaderExclusionTagString(), shader->m_sExclusionTags.GetSafeStr()))
            {
                rejected = true;
                break;
            }
            // The shader's own textures are resolved relative to the library. The caller's path is
            // restored before the result is tested, so a failure cannot leave it switched, and
            // ApplyEffectParameters already runs under the caller's path.
            SetShaderTexturePath(libraryDir);
            // Resetting the working pass keeps programs and textures of the previous shader from
            // leaking into this one.
            m_WorkingPass = Shader_t();
            const bool built = CreateShaderInstance(shader, m_WorkingPass, flag);
            SetShaderTexturePath(savedPath);
            if (!built)
            {
                rejected = true;
                break;
            }
            ApplyEffectParameters(m_WorkingPass, params, &shader->m_Params, effect->GetFXLibName());
            VASSERT_TEXT(m_pCurrentShaderList, "m_pCurrentShaderList");
            // Equal passes share one instance, even across effects, because alwaysNew is false.
            // The search runs after the parameters are applied, so passes with different parameter
            // results stay separate.
            passes[passCount++] =
                m_pCurrentShaderList->GetOrCreateShaderInstance(m_WorkingPass, shader->GetName(), false);
        }
        if (!rejected)
            chosen = f;
    }
    // The working pass is a member and would otherwise hold on to the last shader's programs and
    // textures after the call.
    m_WorkingPass = Shader_t();
    SetShaderTexturePath(savedPath);
    if (chosen < 0)
        return nullptr;

    auto* compiled =
        K_NEW QelCompiledEffect_cl(effect->GetEffectName(), params, flag, further, passes, passCount, chosen);
    if (!compiled)
    {
        Quelta::Error.FatalError("malloc failed (variable: %s)", "pNewFX");
        return nullptr;
    }
    return compiled;
}

// ---------------------------------------------------------------------------------------------
// Exclusion tags

bool MatchExclusionTags(const char* a, const char* b)
{
    // Without tags on either side nothing is excluded. A string of separators alone gets past this
    // test but splits into no tags, with the same result.
    if (!a || !a[0] || !b || !b[0])
        return false;
    char bufferA[EXCLUSION_TAG_BYTES], bufferB[EXCLUSION_TAG_BYTES];
    const char* tagsA[MAX_EXCLUSION_TAGS];
    const char* tagsB[MAX_EXCLUSION_TAGS];
    const int countA = SplitTags(a, bufferA, tagsA);
    const int countB = SplitTags(b, bufferB, tagsB);
    for (int i = 0; i < countA; ++i)
        for (int j = 0; j < countB; ++j)
            if (kstricmp(tagsA[i], tagsB[j]) == 0)
                return true;
    return false;
}

// The tag string is the shader interface's own copy.
void SetShaderExclusionTagString(const char* tags)
{
    Quelta::Shaders.SetShaderExclusionTagString(tags);
}

// CreateEffectInstance reads the string anew for each shader it tries. An effect that is already
// compiled is returned before this test, so a change of tags affects only effects built later.
const char* GetShaderExclusionTagString()
{
    return Quelta::Shaders.GetShaderExclusionTagString();
}

void FreeShaderExclusionTagString()
{
    // Whether the interface then hands back null or an empty string makes no difference to
    // MatchExclusionTags, which takes both as no tags.
    Quelta::Shaders.SetShaderExclusionTagString(nullptr);
}
