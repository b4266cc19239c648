// The dynamic-light shader manager: the light passes of "dynlight.ksf", the built-in passes, the
// per-light precalculation and the auxiliary textures.
#include <renderer/qelcoredynlightshaders.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcorerenderersettings.hpp>
#include <renderer/qelcoreview.hpp>

#include <materials/qelcoreshaders.hpp>
#include <materials/qelcoreshadertextures.hpp>
#include <materials/qelcoretexturemanager.hpp>
#include <tables/qelcoreworldtables.hpp>

#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <kesto/vshaderprogram.hpp>

#include <cstdlib>
#include <new>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{
// The four tables are joined into effect names such as "spot_model_bump_spec2". Their order
// matches the indices of m_Entries, so reordering one would assign effects to the wrong lights or
// surfaces.
constexpr const char* kKindNames[2] = {"point", "spot"};
constexpr const char* kTargetNames[2] = {"world", "model"};
constexpr const char* kSurfaceNames[2] = {"flat", "bump"};
constexpr const char* kTermNames[DYNLIGHT_TERMS] = {"diff",  "spec1", "spec2", "spec3", "spec4",
                                                    "spec5", "spec6", "spec7", "spec8"};

// The preprocessor definitions a light effect is instanced with: "INACCURATE" unless the target's
// inaccurate-lighting switch is on, "NOTRANSP" for the transparency variant.
const char* DynlightDefinitions(bool inaccurateSwitch, bool transparencyVariant)
{
    if (!inaccurateSwitch)
        return transparencyVariant ? "INACCURATE;NOTRANSP" : "INACCURATE";
    return transparencyVariant ? "NOTRANSP" : "";
}

// Identity with a 0.5, 0.5, 0 translation: maps -1..1 to 0..1.
constexpr float kBiasMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1};

// Compare, blend, environment and culling values of the engine's enumerations.
constexpr uint8_t kCompareLessEqual = 4, kCompareEqual = 5;
constexpr uint8_t kBlendZero = 0, kBlendOne = 1, kBlendDstColor = 2, kBlendSrcColor = 3,
                  kBlendOneMinusSrcColor = 5, kBlendSrcAlpha = 6, kBlendOneMinusSrcAlpha = 7;
constexpr uint8_t kEnvReplace = 2, kEnvModulate = 3;
constexpr uint8_t kCullBack = 2, kShadeSmooth = 1;

// A 1-based stage number from a slot, or -1.
int SlotStage(const Shader_t& pass, int slot)
{
    // The negated comparison rejects NaN as well as values below 1, which mean that the slot is
    // unused. A value of 2.0 selects stage 1, provided that the pass has at least two stages.
    const float value = pass.m_UserValues[slot];
    if (!(value >= 1.0f) || value > float(SHADER_MAX_STAGES))
        return -1;
    const int stage = int(value) - 1;
    return stage < pass.m_iStageCount ? stage : -1;
}

void SetPlane(float* plane, const float* values)
{
    std::memcpy(plane, values, 4 * sizeof(float));
}

// Four floats: three values and w.
void SetConstant(float* constant, const float* values, float w)
{
    constant[0] = values[0];
    constant[1] = values[1];
    constant[2] = values[2];
    constant[3] = w;
}

// A vertex program of any syntax, or a GLSL program (which sits in the fragment-program slot and
// transforms the vertices too).
bool HasVertexProgram(const Shader_t& pass)
{
    return pass.m_spVertexProgram ||
           (pass.m_spFragmentProgram && pass.m_spFragmentProgram->GetSyntax() == VSHADERSYNTAX_GLSL);
}

// The light's program constants (DynlightProgramConstant_e) from the precalculation record.
void SetProgramLightConstants(Shader_t& pass, const float* f, bool spot, bool model)
{
    // The count can only grow here, so constants the pass already declared beyond the light's own
    // remain in use.
    int count = pass.m_iVertexConstCount;
    if (pass.m_UserValues[DLSLOT_LIGHT_COLOR] > 0.0f)
    {
        // Models take the eye-space position from floats 1 to 3, the world takes the world-space
        // one from 16 to 18. PrecalcFull must have filled the former.
        SetConstant(pass.m_VertexConst[DLCONST_LIGHT_POSITION], model ? f + 1 : f + 16, 1.0f);
        SetConstant(pass.m_VertexConst[DLCONST_LIGHT_COLOR], f + 31, f[34]);
        count = std::max(count, DLCONST_LIGHT_COLOR + 1);
    }
    if (spot && pass.m_UserValues[DLSLOT_VP_PLANES] > 0.0f)
    {
        // Eye space: floats 4 to 15; world space: 19 to 30.
        const float* planes = model ? f + 4 : f + 19;
        for (int i = 0; i < 3; ++i)
            SetPlane(pass.m_VertexConst[DLCONST_CONE_PLANE_U + i], planes + 4 * i);
        // The count has to reach past the highest constant written, hence the last plane's index
        // plus one.
        count = std::max(count, DLCONST_DIRECTION_PLANE + 1);
    }
    pass.m_iVertexConstCount = count;
}

// Limits a channel to 0 to 255 before it is cast to a byte. With this argument order NaN becomes
// 0, since std::max keeps its first argument when the comparison fails.
float ClampColor(float value)
{
    return std::min(255.0f, std::max(0.0f, value));
}
} // namespace

StaticLightShaderEntry g_StaticLightShaderEntry;
// A copy of the bias for use outside the class. UpdateLightRadii refreshes it and sets it to 0
// while the range cutoff is off.
float g_fStoredAttenuationBias = -0.05f;

void LightShaderEntry::Clear()
{
    m_iCount = 0;
    m_spShader[0] = nullptr;
    m_spShader[1] = nullptr;
    m_cFlags[0] = m_cFlags[1] = m_cFlags[2] = 0;
}

DynlightShaderManager::DynlightShaderManager() = default;

DynlightShaderManager::~DynlightShaderManager()
{
    Reset();
}

// Drops the passes but keeps the auxiliary textures and the precalculation tables, so the library
// can be loaded again without losing them. Reset continues from here with the rest.
void DynlightShaderManager::ReleaseEntries()
{
    for (auto& kind : m_Entries)
        for (auto& target : kind)
            for (auto& surface : target)
                for (auto& term : surface)
                    for (LightShaderEntry& entry : term)
                        entry.Clear();
    m_FallbackEntry.Clear();
    m_CustomEntry.Clear();
    m_spUncollapsedLight = nullptr;
    m_spUncollapsedSpec = nullptr;
    m_spCollapsedLight = nullptr;
    m_spShadow = nullptr;
    // This is a plain pointer whose reference was taken by hand in CreateWallmarkShader, so it
    // must be given back by hand, unlike the smart pointers above.
    if (m_pWallmarkShader)
        m_pWallmarkShader->Release();
    m_pWallmarkShader = nullptr;
    g_StaticLightShaderEntry.m_pShader = nullptr;
}

// Releases the passes, textures and light tables. The purge comes last because an instance counts
// as unused only after the references held here are gone.
void DynlightShaderManager::Reset()
{
    ReleaseEntries();
    for (int i = 0; i < DYNLIGHT_TERMS; ++i)
    {
        m_spFalloff[i] = nullptr;
        m_spLookup[i] = nullptr;
    }
    m_spAttenuation = nullptr;
    m_spNormalizationCube = nullptr;
    m_spWallmarkAttenuation = nullptr;
    m_bEnvMapLibLoaded = 0;
    if (m_pPrecalc)
    {
        // The count still describes the old table here and must not be zeroed before this loop, or
        // the records would leak.
        for (int i = 0; i < m_iLightCount; ++i)
            delete m_pPrecalc[i];
        std::free(m_pPrecalc);
        m_pPrecalc = nullptr;
    }
    std::free(m_pPrecalcFlags);
    m_pPrecalcFlags = nullptr;
    m_iLightCount = 0;
    g_DynlightShaderManager.PurgeUnusedResources();
}

// Passes already made hold their own references and do not depend on the library staying
// registered.
void DynlightShaderManager::ReleaseLibrary()
{
    g_EffectLibManager.ReleaseLib("dynlight.ksf");
}

// Reset also frees the light tables, and loading the library does not make them again.
// AllocDynamicLightPrecalcTables has to run before AssignLightShaders can return anything but the
// fallback entry.
void DynlightShaderManager::Reload()
{
    Reset();
    LoadDynlightShaderLib();
}

// Makes one entry for each combination of light kind, target, surface, term and transparency. The
// current shader list, two extension switches and the preprocessor definitions are changed
// meanwhile and put back after the loops, so a return added between those points would leave them
// altered for the rest of the renderer.
void DynlightShaderManager::LoadDynlightShaderLib()
{
    ReleaseEntries();
    g_DynlightShaderManager.PurgeUnusedResources();

    VShaderFXLib* library = LoadShaderFXLib("dynlight", 0, 1, 0);
    if (!library)
    {
        Quelta::Error.FatalError("Error loading 'dynlight.ksf'!");
        return;
    }
    // The reference and the lock together keep the library while its effects are being instanced.
    VSmartPtr<VShaderFXLib> hold(library);
    library->AddLock();
    for (int i = 0; i < 4; ++i)
        m_iVersion[i] = library->GetVersion(i);
    const uint32_t version = (uint32_t(m_iVersion[0]) << 24) | (uint32_t(m_iVersion[1] & 255) << 16) |
                             (uint32_t(m_iVersion[2] & 255) << 8) | uint32_t(m_iVersion[3] & 255);
    if (version < (3u << 24))
    {
        // Not kept under its name, so that a newer file is read at the next load.
        const std::string name = library->GetFilename();
        // The name was copied first, because the library and its string may be gone once the lock
        // and the reference are dropped.
        library->ReleaseLock();
        hold = nullptr;
        g_EffectLibManager.ReleaseLib(name.c_str());
        Quelta::Error.FatalError("dynlight.ksf Version 3.0.0.0 or higher required!");
        return;
    }

    // Variants are used when neither version 1.1 vertex programs nor vertex shaders are available.
    // The flag also decides the depth compare and bias of the passes below.
    m_bTransparencyVariants = (GLExtensions.vertex_program1_1 || GLExtensions.vertex_shader) ? 0 : 1;
    if (GLExtensions.vertex_program && !GLExtensions.vertex_program1_1)
        Quelta::Error.Warning(
            "Vertex Programs V1.1 unsupported. May cause lighting artifacts. Please install recent drivers!");

    // Instances made from here on go into the dynamic-light list, the one that Reset purges.
    ShaderInstanceManager* previousList = g_ShaderFXManager.GetCurrentShaderList();
    g_ShaderFXManager.SetCurrentShaderList(&g_DynlightShaderManager);
    const uint8_t realVertexProgram = GLExtensions.vertex_program;
    // The GLSL passes are the per-pixel lighting of drivers without NV vertex programs: the same
    // switch keeps them out.
    const uint8_t realGLSL = GLExtensions.shader_objects;
    const std::string previousDefinitions = g_ShaderFXManager.GetPreprocessorDefinitions();

    for (int kind = 0; kind < 2; ++kind)
        for (int target = 0; target < 2; ++target)
        {
            // The switches are lowered for a target without per-pixel lighting, so its effects are
            // instanced as if the driver lacked these features. They start from the saved real
            // values for each target, so one target's setting does not carry over to the next.
            GLExtensions.vertex_program =
                (g_RendererCore.bPerPixelLighting[target] && realVertexProgram) ? 1 : 0;
            GLExtensions.shader_objects = (g_RendererCore.bPerPixelLighting[target] && realGLSL) ? 1 : 0;
            for (int surface = 0; surface < 2; ++surface)
                for (int term = 0; term < DYNLIGHT_TERMS; ++term)
                {
                    char name[64];
                    std::snprintf(name, sizeof(name), "%s_%s_%s_%s", kKindNames[kind], kTargetNames[target],
                                  kSurfaceNames[surface], kTermNames[term]);
                    VShaderEffect* effect = library->GetEffectByName(name);
                    for (int transp = 0; transp < 2; ++transp)
                    {
                        LightShaderEntry& entry = m_Entries[kind][target][surface][term][transp];
                        // Clearing comes before any early continue, so an effect that is missing
                        // or fails leaves a count of 0, which AssignLightShaders answers with the
                        // fallback.
                        entry.Clear();
                        if (!effect)
                            continue;
                        // Without variants the parameter string stays empty and the definitions
                        // are equal too, so both transparency slots ask for the same effect.
                        char params[24] = "";
                        if (m_bTransparencyVariants)
                            std::snprintf(params, sizeof(params), "transp=%d", transp);
                        // The variant's definitions, by the target's inaccurate-lighting switch and
                        // the transparency; they also tell the variants' compiled effects apart.
                        const bool inaccurate = target == 0
                                                    ? g_RendererCore.bInaccurateLighting != 0
                                                    : g_RendererSettings.bInaccurateLightingSecond != 0;
                        const char* definitions =
                            DynlightDefinitions(inaccurate, m_bTransparencyVariants && transp);
                        g_ShaderFXManager.SetPreprocessorDefinitions(definitions);
                        RefCountedPtr<QelCompiledEffect_cl> compiled = g_ShaderFXManager.CreateEffectInstance(
                            effect, params, uint8_t(target), definitions);
                        if (!compiled)
                            continue;
                        compiled->SetResourceFlag(512);
                        const int count = compiled->GetShaderCount();
                        VASSERT_TEXT(count > 0 && count <= 2, "cnt>0 && cnt<=2");
                        // An entry has room for two passes, so this test must hold even where the
                        // assertion is compiled out.
                        if (count < 1 || count > 2)
                            continue;
                        entry.m_iCount = uint16_t(count);
                        for (int p = 0; p < count; ++p)
                        {
                            QelShaderInstance_cl* instance = compiled->GetShaderList()[p].Get();
                            entry.m_spShader[p] = instance;
                            if (!instance)
                                continue;
                            Shader_t& pass = instance->m_Shader;
                            if (pass.m_UserValues[DLSLOT_FLAG1] < 0.0f)
                                entry.m_cFlags[1] = 1;
                            if (pass.m_UserValues[DLSLOT_FLAG2] < 0.0f)
                                entry.m_cFlags[2] = 1;
                            // A stage uses its matrix through a pointer, which has to refer to the
                            // array inside this very instance.
                            for (int s = 0; s < std::min(pass.m_iStageCount, SHADER_MAX_STAGES); ++s)
                                if (pass.m_Stages[s].m_bTexMatrix)
                                    pass.m_Stages[s].m_pTexMatrix = pass.m_Stages[s].m_TexMatrix;
                            // An equal compare lights just the pixels whose depth matches what is
                            // already in the depth buffer. With variants, less-or-equal and a bias
                            // of -1 tolerate small differences in depth.
                            pass.m_cDepthCompare =
                                m_bTransparencyVariants ? kCompareLessEqual : kCompareEqual;
                            pass.m_fDepthBias = m_bTransparencyVariants ? -1.0f : 0.0f;
                        }
                    }
                }
        }

    // AssignLightShaders returns this entry for a light number out of range or a combination
    // without passes.
    m_FallbackEntry.Clear();
    m_FallbackEntry.m_iCount = 1;
    m_FallbackEntry.m_spShader[0] = GetUncollapsedLightShader();

    GLExtensions.vertex_program = realVertexProgram;
    GLExtensions.shader_objects = realGLSL;
    g_ShaderFXManager.SetPreprocessorDefinitions(previousDefinitions.c_str());
    // If the dynamic-light list was already current, null is set instead, so that shaders made
    // later do not end up in it.
    g_ShaderFXManager.SetCurrentShaderList(previousList == &g_DynlightShaderManager ? nullptr : previousList);
    // The passes are made: the library is unlocked and purged, so that no world keeps it.
    const std::string name = library->GetFilename();
    library->ReleaseLock();
    hold = nullptr;
    g_EffectLibManager.ReleaseLib(name.c_str());
    // The ranges are brought up to date with the current bias once the passes exist.
    UpdateLightRadii();
}

// Makes a one-stage pass that tests depth without writing it and blends over what is already
// drawn. The caller's member keeps the instance. If none can be made, a fatal error is raised and
// null returned, so callers must check.
QelShaderInstance_cl* DynlightShaderManager::CreateBuiltInPass(const char* variable, uint8_t depthCompare,
                                                               uint8_t blendSrc, uint8_t blendDest,
                                                               uint8_t stageKind, uint8_t modelByte,
                                                               bool shadow)
{
    Shader_t pass;
    pass.m_bStaticTexture = 0;
    pass.m_bBasePass = shadow ? 0 : 1;
    pass.m_bFog = 0;
    pass.m_cCullMode = kCullBack;
    pass.m_bDepthWrite = 0;
    pass.m_cDepthCompare = depthCompare;
    pass.m_bNearOnly = pass.m_bFarOnly = 0;
    pass.m_bBlending = 1;
    pass.m_cBlendSrc = blendSrc;
    pass.m_cBlendDest = blendDest;
    pass.m_bVertexColor = 1;
    pass.m_cShadeModel = kShadeSmooth;
    pass.m_bLighting = modelByte;
    pass.m_Color = VColorRef(255, 255, 255, 255);
    pass.m_fDepthBias = 0.0f;
    pass.m_pPerRenderScene = nullptr;
    pass.m_iStageCount = 1;
    pass.m_Stages[0].m_cTexEnvMode = kEnvModulate;
    pass.m_Stages[0].m_cSourceKind = stageKind;
    std::memset(pass.m_Stages[0].m_cGenMode, 0, sizeof(pass.m_Stages[0].m_cGenMode));
    pass.m_Stages[0].m_pTexMatrix = nullptr;
    QelShaderInstance_cl* instance = g_DynlightShaderManager.GetOrCreateShaderInstance(pass, variable, true);
    if (!instance)
    {
        Quelta::Error.FatalError("malloc failed (variable: %s)", variable);
        return nullptr;
    }
    // Finalizing works on the stored instance, since the local pass was just the template for it.
    FinalizeShaderPass(instance->m_Shader);
    return instance;
}

// Adds the source, scaled by its alpha, to the frame. The pass is made at first use and kept until
// ReleaseEntries drops it.
QelShaderInstance_cl* DynlightShaderManager::GetUncollapsedLightShader()
{
    if (!m_spUncollapsedLight)
        m_spUncollapsedLight =
            CreateBuiltInPass("uncollLight", kCompareLessEqual, kBlendSrcAlpha, kBlendOne, 1, 1, false);
    return m_spUncollapsedLight.Get();
}

// One instance serves all lights and is rewritten for the light passed in, so it must be drawn
// before the next call names another light.
QelShaderInstance_cl* DynlightShaderManager::GetUncollapsedSpecShader(int light)
{
    if (!m_spUncollapsedSpec)
        m_spUncollapsedSpec =
            CreateBuiltInPass("uncollSpec", kCompareEqual, kBlendSrcAlpha, kBlendOne, 3, 0, false);
    if (m_spUncollapsedSpec)
    {
        // Its stage binds the static shadow map of the light its index names.
        m_spUncollapsedSpec->m_Shader.m_iLightSourceNumber = light;
        m_spUncollapsedSpec->m_Shader.m_Stages[0].m_iSourceNumber = uint16_t(light);
    }
    return m_spUncollapsedSpec.Get();
}

// Differs from the uncollapsed light pass in its equal depth compare, which restricts it to
// surfaces already in the depth buffer.
QelShaderInstance_cl* DynlightShaderManager::GetCollapsedLightShader()
{
    if (!m_spCollapsedLight)
        m_spCollapsedLight =
            CreateBuiltInPass("collLight", kCompareEqual, kBlendSrcAlpha, kBlendOne, 1, 1, false);
    return m_spCollapsedLight.Get();
}

// Darkens the frame: the destination is multiplied by one minus the source colour, so a brighter
// source takes more light away. The instance is shared and holds the values of the last light
// asked for.
QelShaderInstance_cl* DynlightShaderManager::GetShadowShader(int light)
{
    if (!m_spShadow)
        m_spShadow =
            CreateBuiltInPass("shadow", kCompareLessEqual, kBlendZero, kBlendOneMinusSrcColor, 3, 0, true);
    if (!m_spShadow)
        return nullptr;
    Shader_t& pass = m_spShadow->m_Shader;
    pass.m_iLightSourceNumber = light;
    pass.m_Stages[0].m_iSourceNumber = uint16_t(light);
    // Light numbers run from 1 to NumLightSlots inclusive. For another number the pass keeps its
    // present colour.
    if (light > 0 && uint32_t(light) <= NumLightSlots && LightSrcColor)
    {
        const VColorRef color = LightSrcColor[light];
        float scale = 1.0f;
        // A modifiable light is drawn by its current intensity against the baked one.
        if (LightSrcModifiable && LightSrcModifiable[light] && LightSrcStaticIntensity &&
            LightSrcStaticIntensity[light] > 0.0f)
            scale = LightSrcIntensity[light] / LightSrcStaticIntensity[light];
        // Each channel saturates at 255: the constant colour has one byte per channel.
        const auto channel = [scale](uint8_t value)
        { return uint8_t(std::lround(ClampColor((float(value / 2) + 120.0f) * scale))); };
        // At scale 1 a channel of 200 becomes 100 + 120 = 220, and a channel of 0 still gives 120.
        // A light at half its baked intensity has scale 0.5, which turns the 220 into 110.
        pass.m_Color = VColorRef(channel(color.r), channel(color.g), channel(color.b), 255);
    }
    return m_spShadow.Get();
}

// The level is clamped to the size of the array and then written into the expression, so each
// level has its own texture. It is parsed at first use; while the member is null, the next call
// tries again.
VTextureObject* DynlightShaderManager::GetShininessFalloffTexture(int level)
{
    level = std::clamp(level, 0, DYNLIGHT_TERMS - 1);
    if (!m_spFalloff[level])
    {
        char expression[96];
        std::snprintf(expression, sizeof(expression),
                      "shininess_falloff(\"dummytex256.tex\",clamp,mipmap,@%d)", level);
        m_spFalloff[level] = ParseShaderTextureExpression(expression, nullptr, false);
    }
    return m_spFalloff[level].Get();
}

// Works like the falloff textures, with its own array. CompletePass asks for it when the pass has
// a fragment program.
VTextureObject* DynlightShaderManager::GetShininessLookupTexture(int level)
{
    level = std::clamp(level, 0, DYNLIGHT_TERMS - 1);
    if (!m_spLookup[level])
    {
        char expression[96];
        std::snprintf(expression, sizeof(expression), "shininess_lookup(\"dummytex4x256.tex\",clamp,@%d)",
                      level);
        m_spLookup[level] = ParseShaderTextureExpression(expression, nullptr, false);
    }
    return m_spLookup[level].Get();
}

// The local pointer receives the load, and the member then holds its own reference until Reset.
VTextureObject* DynlightShaderManager::GetAttenuationTexture()
{
    if (!m_spAttenuation)
    {
        VTextureObjectPtr texture;
        g_TextureManager.LoadTextureFile(texture, 0, nullptr, 0.0f, BuildTextureFlags(1, 1, 1, 0, 0, 0),
                                         "attenuation_lin.tex");
        m_spAttenuation = texture;
    }
    return m_spAttenuation.Get();
}

VTextureObject* DynlightShaderManager::GetNormalizationCubeMap()
{
    if (!m_spNormalizationCube)
        m_spNormalizationCube = ParseShaderTextureExpression("normalizationcubemap(128)", nullptr, false);
    return m_spNormalizationCube.Get();
}

VTextureObject* DynlightShaderManager::GetWallmarkAttenuationTexture()
{
    if (!m_spWallmarkAttenuation)
        m_spWallmarkAttenuation =
            ParseShaderTextureExpression("nomodifier(\"wallmark_att.tex\",clamp)", nullptr, false);
    return m_spWallmarkAttenuation.Get();
}

// Allocates the flags and a table of null record pointers; the records themselves are made when a
// light is first used. The old records are freed first, while m_iLightCount still gives their
// number. If either allocation fails, both tables end up null and the count 0.
void DynlightShaderManager::AllocDynamicLightPrecalcTables()
{
    if (m_pPrecalc)
    {
        for (int i = 0; i < m_iLightCount; ++i)
            delete m_pPrecalc[i];
        std::free(m_pPrecalc);
        m_pPrecalc = nullptr;
    }
    std::free(m_pPrecalcFlags);
    m_pPrecalcFlags = nullptr;
    // The whole light table (its records and element 0): lights created after the load, in the
    // table's extra slots, are numbered beyond the lights the world file brought.
    const uint32_t capacity = GetLightCapacity();
    // Light numbers are 1-based, so a capacity of 100 needs 101 elements for light 100 to be a
    // valid index. A capacity of 0 leaves the tables unallocated.
    m_iLightCount = capacity > 0 ? int32_t(capacity + 1) : 0;
    if (m_iLightCount <= 0)
        return;
    m_pPrecalcFlags = static_cast<uint8_t*>(std::malloc(size_t(m_iLightCount)));
    if (!m_pPrecalcFlags)
    {
        m_iLightCount = 0;
        Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "dynamic light precalc table", size_t(m_iLightCount));
        return;
    }
    // malloc leaves the memory undefined, and a stray bit would pass for a finished
    // precalculation.
    std::memset(m_pPrecalcFlags, 0, size_t(m_iLightCount));
    m_pPrecalc =
        static_cast<DynlightPrecalc_t**>(std::malloc(size_t(m_iLightCount) * sizeof(DynlightPrecalc_t*)));
    if (!m_pPrecalc)
    {
        std::free(m_pPrecalcFlags);
        m_pPrecalcFlags = nullptr;
        m_iLightCount = 0;
        Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "dynamic light precalc data", size_t(0));
        return;
    }
    // Null marks a record not made yet; GetOrCreatePrecalc and the delete loops depend on it.
    std::memset(m_pPrecalc, 0, size_t(m_iLightCount) * sizeof(DynlightPrecalc_t*));
}

// Marks the records as outdated but keeps their memory. It has to be called when the view or a
// light changes, because AssignLightShaders trusts set flags and would otherwise go on using old
// positions, planes and colours.
void DynlightShaderManager::ClearDynamicLightPrecalcFlags()
{
    if (m_pPrecalcFlags)
        std::memset(m_pPrecalcFlags, 0, size_t(m_iLightCount));
}

// Returns null for a number out of range and for a light whose record has not been made. A record
// that is returned may be outdated, so its flags must be looked at too.
const DynlightPrecalc_t* DynlightShaderManager::GetPrecalc(int light) const
{
    return (light >= 0 && light < m_iLightCount && m_pPrecalc) ? m_pPrecalc[light] : nullptr;
}

// Bit 2 means that the world-space values are current, bit 1 that the eye-space values are. 0 also
// stands for a light out of range.
uint8_t DynlightShaderManager::GetPrecalcFlags(int light) const
{
    return (light >= 0 && light < m_iLightCount && m_pPrecalcFlags) ? m_pPrecalcFlags[light] : 0;
}

// Expects an allocated table and a light number within it, and checks neither. The record starts
// zeroed, is reused after the flags are cleared, and may come back null when memory runs out.
DynlightPrecalc_t* DynlightShaderManager::GetOrCreatePrecalc(int light)
{
    if (!m_pPrecalc[light])
    {
        m_pPrecalc[light] = new (std::nothrow) DynlightPrecalc_t{};
        if (!m_pPrecalc[light])
            Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "dynamic light precalculation",
                                     sizeof(DynlightPrecalc_t));
    }
    return m_pPrecalc[light];
}

// Fills the part of the record that does not depend on the view: floats 16 to 18 hold the
// position, 19 to 30 the three spot planes, 31 to 33 the colour from 0 to 1 and 34 the scaled
// intensity. The planes and float 0 are written for types 5 and 6 alone.
void DynlightShaderManager::PrecalcWorld(int light)
{
    DynlightPrecalc_t* record = GetOrCreatePrecalc(light);
    if (!record)
        return;
    float* f = record->m_f;
    const int type = LightSrcType[light];
    const VVertex3f& pos = LightSrcPos[light];
    f[16] = pos.x;
    f[17] = pos.y;
    f[18] = pos.z;
    if (type == 5 || type == 6)
    {
        const float angle = float(LightSrcSpotAngle[light]);
        // The width of the cone at distance 1: an angle of 90 degrees gives 2. The tangent grows
        // without limit towards 180 degrees, so 1000 is used from 179.9 on.
        f[0] = angle >= 179.9f ? 1000.0f : 2.0f * std::tan(angle * 0.5f * 3.14159265f / 180.0f);
        // Turns a fixed-point axis, with 16384 as 1.0, into a plane through the light. Axis (0, 0,
        // 16384) and a light at z 50 give (0, 0, 1, -50), so a point at z 80 yields 30.
        const auto plane = [&](float* out, const int16_t* v, float scale)
        {
            out[0] = float(v[0]) * scale / 16384.0f;
            out[1] = float(v[1]) * scale / 16384.0f;
            out[2] = float(v[2]) * scale / 16384.0f;
            out[3] = -(out[0] * pos.x + out[1] * pos.y + out[2] * pos.z);
        };
        plane(f + 19, LightSrcSpotAxisU[light], 1.0f);
        plane(f + 23, LightSrcSpotAxisV[light], 1.0f);
        // Scaling the direction by the cone width makes U or V divided by this plane run from -0.5
        // to 0.5 across the cone. At 90 degrees, a point 10 aside at depth 10 gives 10 / 20 = 0.5.
        plane(f + 27, LightSrcDir[light], f[0]);
    }
    const VColorRef color = LightSrcColor[light];
    f[31] = float(color.r) / 255.0f;
    f[32] = float(color.g) / 255.0f;
    f[33] = float(color.b) / 255.0f;
    // An intensity of 400 becomes 40 for the spot types and 10 for the others.
    f[34] = LightSrcIntensity[light] * ((type == 5 || type == 6) ? 0.1f : 0.025f);
    m_pPrecalcFlags[light] |= 2;
}

// Adds the eye-space values to the world-space ones. PrecalcWorld runs first because they are
// derived from its results, so afterwards both flag bits are set. g_CoreView.fEyeMatrix must
// already be that of the frame.
void DynlightShaderManager::PrecalcFull(int light)
{
    PrecalcWorld(light);
    DynlightPrecalc_t* record = m_pPrecalc[light];
    if (!record)
        return;
    float* f = record->m_f;
    const float* m = g_CoreView.fEyeMatrix;
    // Multiplies by the column-major eye matrix. The translation in elements 12 to 14 is scaled by
    // w, so a point passes 1 and a direction 0.
    const auto transform = [m](const float* v, float w, float* out)
    {
        for (int r = 0; r < 3; ++r)
            out[r] = m[r] * v[0] + m[4 + r] * v[1] + m[8 + r] * v[2] + m[12 + r] * w;
    };
    transform(f + 16, 1.0f, f + 1);
    // Rotates the plane's normal and then works out its distance anew from the eye-space light
    // position. Floats 1 to 3 must therefore be filled before the first call.
    const auto eyePlane = [&](const float* world, float* out)
    {
        transform(world, 0.0f, out);
        out[3] = -(out[0] * f[1] + out[1] * f[2] + out[2] * f[3]);
    };
    eyePlane(f + 19, f + 4);
    eyePlane(f + 23, f + 8);
    eyePlane(f + 27, f + 12);
    m_pPrecalcFlags[light] |= 1;
}

// Writes one light's values into a pass that other lights share, so it has to run again whenever
// the light changes. Which stages and constants are touched depends on the slots the effect filled
// in its user values.
void DynlightShaderManager::CompletePass(Shader_t& pass, int light, bool spot, bool model, int specularLevel)
{
    const DynlightPrecalc_t* record = m_pPrecalc[light];
    if (!record)
        return;
    const float* f = record->m_f;
    // Tells the renderer that the contents have changed although the pass is the same object.
    pass.m_bReapply = 1;
    pass.m_iLightSourceNumber = light;
    if (spot)
    {
        const int stage = SlotStage(pass, DLSLOT_LIGHT_TEXTURE_STAGE);
        if (stage >= 0)
        {
            // Type 5 gets the common attenuation texture, another spot light its projected
            // texture. If it has none, the stage keeps the texture it holds.
            if (LightSrcType[light] == 5)
                pass.m_Stages[stage].m_spTexture = GetAttenuationTexture();
            else if (LightSrcProjectedTexture && LightSrcProjectedTexture[light])
                pass.m_Stages[stage].m_spTexture = LightSrcProjectedTexture[light];
        }
    }
    // Level 0 is the diffuse term, which has no shininess textures.
    if (specularLevel > 0)
    {
        const int falloff = SlotStage(pass, DLSLOT_FALLOFF_STAGE);
        if (falloff >= 0)
            pass.m_Stages[falloff].m_spTexture = GetShininessFalloffTexture(specularLevel);
        const int lookup = SlotStage(pass, DLSLOT_LOOKUP_STAGE);
        if (pass.m_spFragmentProgram && lookup >= 0)
            pass.m_Stages[lookup].m_spTexture = GetShininessLookupTexture(specularLevel);
    }
    if (pass.m_spFragmentProgram && pass.m_UserValues[DLSLOT_COMBINER_COLOR] > 0.5f)
    {
        SetConstant(pass.m_FragmentConst[0], f + 31, 1.0f);
        pass.m_iFragmentConstCount = std::max(pass.m_iFragmentConstCount, 1);
    }
    // A vertex program does its lighting from constants, so the colour, texture planes and
    // matrices below are set just for passes without one.
    if (HasVertexProgram(pass))
    {
        SetProgramLightConstants(pass, f, spot, model);
        return;
    }
    if (pass.m_UserValues[DLSLOT_LIGHT_COLOR] > 0.0f)
        pass.m_Color = VColorRef(uint8_t(std::lround(ClampColor(f[31] * 255.0f))),
                                 uint8_t(std::lround(ClampColor(f[32] * 255.0f))),
                                 uint8_t(std::lround(ClampColor(f[33] * 255.0f))), 255);
    const float intensity = LightSrcIntensity[light];
    if (spot)
    {
        // The scaled direction goes into plane 3, the q coordinate, so that the projective lookup
        // divides the U and V values by it.
        const int cone = SlotStage(pass, DLSLOT_CONE_TEXGEN_STAGE);
        if (cone >= 0)
        {
            SetPlane(pass.m_Stages[cone].m_Planes[0], f + 19);
            SetPlane(pass.m_Stages[cone].m_Planes[1], f + 23);
            SetPlane(pass.m_Stages[cone].m_Planes[3], f + 27);
        }
        const int direction = SlotStage(pass, DLSLOT_DIRECTION_TEXGEN_STAGE);
        // A light of intensity 0 reaches nothing: its plane stays as it was.
        if (direction >= 0 && intensity > 0.0f)
        {
            // Makes the coordinate depend on depth relative to the intensity. For a 90 degree cone
            // the plane is already scaled by 2, so with intensity 400 a depth of 200 gives 1.0,
            // plus the small offset of 1/64.
            float* plane = pass.m_Stages[direction].m_Planes[1];
            for (int i = 0; i < 4; ++i)
                plane[i] = f[27 + i] / intensity;
            plane[3] += 0.015625f;
        }
        const int matrixStage = SlotStage(pass, DLSLOT_DIRECTION_MATRIX_STAGE);
        if (matrixStage >= 0)
        {
            // A world pass may have run PrecalcWorld alone, while the matrix below needs the
            // eye-space direction. The record stays at the same address, so f sees the new values.
            if (!(m_pPrecalcFlags[light] & 1))
                PrecalcFull(light);
            ShaderStage_t& stage = pass.m_Stages[matrixStage];
            stage.m_pTexMatrix = stage.m_TexMatrix;
            // Elements 0, 4 and 8 form the first row of a column-major matrix, so s becomes the
            // dot product of the incoming coordinate and the reversed light direction.
            stage.m_TexMatrix[0] = -f[12];
            stage.m_TexMatrix[4] = -f[13];
            stage.m_TexMatrix[8] = -f[14];
        }
        (void)model;
        return;
    }
    const int attenuation = SlotStage(pass, DLSLOT_POINT_ATTENUATION_STAGE);
    // A light of intensity 0 reaches nothing: its planes stay as they were.
    if (attenuation >= 0 && intensity > 0.0f)
    {
        // For an intensity of 400 the scale is 0.005. The light itself lands at 0.5 after the
        // matrix adds its offset, and a point 100 units to the side at 0.5 + 0.5 = 1.0, the edge
        // of the texture.
        const float scale = 2.0f / intensity;
        ShaderStage_t& stage = pass.m_Stages[attenuation];
        stage.m_pTexMatrix = kBiasMatrix;
        const float s[4] = {scale, 0, 0, -f[16] * scale};
        const float t[4] = {0, scale, 0, -f[17] * scale};
        SetPlane(stage.m_Planes[0], s);
        SetPlane(stage.m_Planes[1], t);
        // The first stage covers x and y; the next one, if it has a texture, adds the falloff
        // along z.
        if (attenuation + 1 < pass.m_iStageCount && pass.m_Stages[attenuation + 1].m_spTexture)
        {
            ShaderStage_t& next = pass.m_Stages[attenuation + 1];
            next.m_pTexMatrix = kBiasMatrix;
            const float tz[4] = {0, 0, scale, -f[18] * scale};
            SetPlane(next.m_Planes[1], tz);
        }
        // A pass of two stages carries the intensity in its colour. Intensity 400 makes f[34] 10
        // and the factor 0.4 * 100 = 40, so a full channel becomes 40; the cap of 255 takes effect
        // slightly above 1000. Alpha is kept.
        if (pass.m_iStageCount == 2)
        {
            const float a = std::min(255.0f, 0.4f * f[34] * f[34]);
            pass.m_Color = VColorRef(uint8_t(std::lround(ClampColor(a * f[31]))),
                                     uint8_t(std::lround(ClampColor(a * f[32]))),
                                     uint8_t(std::lround(ClampColor(a * f[33]))), pass.m_Color.a);
        }
    }
}

// Chooses the passes for one light on one surface and fills them with the light's data. A custom
// effect comes before the table, and the fallback is used when the chosen entry has no passes. The
// returned entry and its passes are shared, so the caller has to draw with them before asking for
// the next light.
LightShaderEntry* DynlightShaderManager::AssignLightShaders(int light, bool spot, bool model,
                                                            bool transparent, VTextureObject* normalMap,
                                                            int specularLevel)
{
    VASSERT_TEXT(light < m_iLightCount, "light<numLightsources");
    if (light <= 0 || light >= m_iLightCount)
        return &m_FallbackEntry;
    // Callers are expected to pass just lights whose influence mask for this target is not empty.
    if (model)
        VASSERT_TEXT(LightSrcInfluenceMaskEntity[light] > 0, "LightSrcObjectInfluenceBitMask[light]>0");
    else
        VASSERT_TEXT(LightSrcInfluenceMaskWorld[light] > 0, "LightSrcPrimitiveInfluenceBitMask[light]>0");
    // The level is used directly as the term index, where 0 is diffuse and 1 to 4 are the specular
    // terms.
    specularLevel = std::clamp(specularLevel, 0, 4);
    // A changed bias takes effect here, at the next light drawn, so several changes in a row cost
    // one update.
    if (m_bUpdateNeeded)
        UpdateLightRadii();

    LightShaderEntry* entry = nullptr;
    QelCompiledEffect_cl* custom = LightSrcCustomEffect ? LightSrcCustomEffect[light].Get() : nullptr;
    // For models the second custom effect takes precedence; without one, the first applies to them
    // as well.
    if (model && LightSrcCustomEffect2 && LightSrcCustomEffect2[light])
        custom = LightSrcCustomEffect2[light].Get();
    if (custom && custom->GetShaderCount() > 0)
    {
        // A single member is refilled for each custom light, and passes of the effect beyond the
        // second are not used.
        m_CustomEntry.Clear();
        m_CustomEntry.m_iCount = uint16_t(std::min<int>(2, custom->GetShaderCount()));
        for (int p = 0; p < m_CustomEntry.m_iCount; ++p)
            m_CustomEntry.m_spShader[p] = custom->GetShaderList()[p];
        entry = &m_CustomEntry;
    }
    else
        entry =
            &m_Entries[spot ? 1 : 0][model ? 1 : 0][normalMap ? 1 : 0][specularLevel][transparent ? 1 : 0];

    if (entry->m_iCount > 0)
    {
        if (model)
        {
            // Models need the eye-space values, so the world-space bit alone is not enough for
            // them. The world accepts either bit, because PrecalcFull fills the world-space values
            // too.
            if (!(m_pPrecalcFlags[light] & 1))
                PrecalcFull(light);
        }
        else if (!(m_pPrecalcFlags[light] & 3))
            PrecalcWorld(light);
        for (int p = 0; p < entry->m_iCount; ++p)
            if (entry->m_spShader[p])
                CompletePass(entry->m_spShader[p]->m_Shader, light, spot, model, specularLevel);
        return entry;
    }
    if (QelShaderInstance_cl* fallback = m_FallbackEntry.m_spShader[0].Get())
    {
        const uint8_t target = model ? 1 : 0;
        // The fallback pass is not completed with the light's data; it is merely switched between
        // world and model lighting, and reapplied only when that changes.
        if (fallback->m_Shader.m_bLighting != target)
        {
            fallback->m_Shader.m_bLighting = target;
            fallback->m_Shader.m_bReapply = 1;
        }
    }
    return &m_FallbackEntry;
}

// The base pass comes first in the choice, then lightmapped, then model lighting; with none of
// them the fullbright effect is used. Lightmapped and model lighting exclude each other. Returns
// null if the library or the effect is missing.
QelCompiledEffect_cl* DynlightShaderManager::CreateEnvMapShaders(bool lightmapped, bool modelLighting,
                                                                 bool basePass, int flag)
{
    // The library is loaded once and remembered until Reset. A failed load does not set the flag,
    // so the next call tries again.
    if (!m_bEnvMapLibLoaded)
    {
        if (!LoadShaderFXLib("Shaders\\srf_envmaps", 0, 1, 0))
            return nullptr;
        m_bEnvMapLibLoaded = 1;
    }
    const char* name = "envmap_fullbright";
    if (basePass)
        name = "envmap_basepass";
    else if (lightmapped)
    {
        VASSERT_TEXT(!modelLighting, "!bModelLighting");
        name = "envmap_lightmapped";
    }
    else if (modelLighting)
    {
        VASSERT_TEXT(!lightmapped, "!bLightmap");
        name = "envmap_modellight";
    }
    VShaderEffect* effect = FindEffectByName(name);
    return effect ? g_ShaderFXManager.CreateEffectInstance(effect, nullptr, uint8_t(flag), nullptr) : nullptr;
}

void DynlightShaderManager::SetPixelLightingAttenuationBias(float bias)
{
    // NaN has to go before the clamp, which would let it through since comparisons with it are
    // false.
    if (std::isnan(bias))
        bias = 0.0f;
    bias = std::clamp(bias, 0.0f, 1.0f);
    // The bias is stored negated, so 0.05 is kept as -0.05. An unchanged value returns here and
    // avoids a needless update of the light ranges.
    if (-bias == m_fStoredBias)
        return;
    m_fStoredBias = -bias;
    // A bias of 0 turns the range cutoff off. The ranges are not recalculated here; the flag
    // leaves that to AssignLightShaders.
    g_RendererCore.bLightRangeCutoff = bias != 0.0f ? 1 : 0;
    m_bUpdateNeeded = 1;
}

float DynlightShaderManager::ComputeLightRadiusFromIntensity(float intensity) const
{
    if (!(intensity > 0.0001f))
        return 0.0f;
    if (g_RendererCore.bLightRangeCutoff && m_fStoredBias != 0.0f)
        return -(intensity * 0.025f) / m_fStoredBias;
    return intensity * 1.9f;
}

// Recalculates the range of dynamic lights and leaves the others as they are. The radius is cut to
// whole units, and light 0 is skipped because numbering starts at 1.
void DynlightShaderManager::UpdateLightRadii()
{
    g_fStoredAttenuationBias = g_RendererCore.bLightRangeCutoff ? m_fStoredBias : 0.0f;
    if (LightSrcDynamic && LightSrcRange && LightSrcIntensity)
        for (uint32_t i = 1; i <= NumLightSlots; ++i)
            if (LightSrcDynamic[i])
                LightSrcRange[i] = int32_t(ComputeLightRadiusFromIntensity(LightSrcIntensity[i]));
    m_bUpdateNeeded = 0;
}

// Offers just the lightmapped and the fullbright effect, since model lighting and base pass are
// fixed to false. The translucency is passed on as the effect's flag.
QelCompiledEffect_cl* CreateEnvMapShaders(bool lit, int translucency)
{
    return g_DynlightShaders.CreateEnvMapShaders(lit, false, false, translucency);
}

float ComputeLightRadiusFromIntensity(float intensity)
{
    return g_DynlightShaders.ComputeLightRadiusFromIntensity(intensity);
}

void AllocDynamicLightPrecalcTables()
{
    g_DynlightShaders.AllocDynamicLightPrecalcTables();
}

void ClearDynamicLightPrecalcFlags()
{
    g_DynlightShaders.ClearDynamicLightPrecalcFlags();
}

// One pass is made at the first call and rewritten for each wallmark after that. The returned
// pointer therefore describes the latest wallmark and must be drawn before the next call. The
// caller gets no reference of its own.
QelShaderInstance_cl* CreateWallmarkShader(const WallmarkShaderInput_t& wallmark)
{
    DynlightShaderManager& manager = g_DynlightShaders;
    if (!manager.m_pWallmarkShader)
    {
        Shader_t pass;
        pass.m_bDepthWrite = 0;
        pass.m_cDepthCompare = kCompareLessEqual;
        pass.m_cCullMode = kCullBack;
        pass.m_bFog = 0;
        pass.m_cShadeModel = kShadeSmooth;
        // Pulls the mark towards the viewer, so that it does not flicker against the wall lying at
        // the same depth.
        pass.m_fDepthBias = -1.0f;
        pass.m_bBasePass = 1;
        pass.m_cOrder = 2;
        pass.m_bNoBasePass = 1;
        pass.m_iStageCount = 2;
        for (int s = 0; s < 2; ++s)
        {
            pass.m_Stages[s].m_cSourceKind = 5;
            pass.m_Stages[s].m_pTexMatrix = kBiasMatrix;
            pass.m_Stages[s].m_cGenMode[0] = pass.m_Stages[s].m_cGenMode[1] = 1;
        }
        // The first stage generates a q coordinate as well, from plane 3, which is set below.
        pass.m_Stages[0].m_cGenMode[3] = 1;
        pass.m_Stages[1].m_cTexEnvMode = kEnvModulate;
        pass.m_Stages[1].m_spTexture = manager.GetWallmarkAttenuationTexture();
        QelShaderInstance_cl* instance =
            g_DynlightShaderManager.GetOrCreateShaderInstance(pass, "wallmarkShader", true);
        if (!instance)
        {
            Quelta::Error.FatalError("malloc failed (variable: %s)", "wallmarkShader");
            return nullptr;
        }
        // Keeps the instance alive for the plain pointer; ReleaseEntries gives this reference
        // back.
        instance->AddRef();
        manager.m_pWallmarkShader = instance;
    }
    Shader_t& pass = manager.m_pWallmarkShader->m_Shader;
    switch (wallmark.m_iTransparency)
    {
    case 0:
    case 4: pass.m_bBlending = 0; break;
    case 1:
        pass.m_bBlending = 1, pass.m_cBlendSrc = kBlendDstColor, pass.m_cBlendDest = kBlendOneMinusSrcAlpha;
        break;
    case 2:
        pass.m_bBlending = 1, pass.m_cBlendSrc = kBlendSrcAlpha, pass.m_cBlendDest = kBlendOneMinusSrcAlpha;
        break;
    case 3: pass.m_bBlending = 1, pass.m_cBlendSrc = kBlendSrcAlpha, pass.m_cBlendDest = kBlendOne; break;
    case 5: pass.m_bBlending = 1, pass.m_cBlendSrc = kBlendDstColor, pass.m_cBlendDest = kBlendOne; break;
    // Both terms are the product of source and destination, so the result is twice that product: a
    // texel of 0.5 leaves the wall unchanged, a darker one darkens it and a lighter one brightens
    // it.
    case 8:
        pass.m_bBlending = 1, pass.m_cBlendSrc = kBlendDstColor, pass.m_cBlendDest = kBlendSrcColor;
        break;
    default:
        // An unknown mode is drawn without blending where assertions are compiled out.
        VASSERT(false);
        pass.m_bBlending = 0;
        break;
    }
    // In these two modes the texture alone must decide how the wall is changed, so the wallmark's
    // colour is kept out of the blend.
    const bool replace = wallmark.m_iTransparency == 1 || wallmark.m_iTransparency == 8;
    pass.m_Stages[0].m_cTexEnvMode = replace ? kEnvReplace : kEnvModulate;
    pass.m_bVertexColor = replace ? 0 : 1;
    // Red is in the lowest byte and alpha in the highest: 0x80FF4020 gives red 32, green 64, blue
    // 255 and alpha 128.
    if (!replace)
        pass.m_Color = VColorRef(uint8_t(wallmark.m_iColor), uint8_t(wallmark.m_iColor >> 8),
                                 uint8_t(wallmark.m_iColor >> 16), uint8_t(wallmark.m_iColor >> 24));
    pass.m_Stages[0].m_spTexture = wallmark.m_pTexture;
    // Makes a plane that is 0 at the given point and grows by scale per unit along the axis. With
    // scale 0.02, a point 25 units away gives 0.5, which the stage matrix moves to 1.0, so the
    // mark is 50 units wide.
    const auto plane = [](float* out, const float* axis, float scale, const float* point)
    {
        out[0] = axis[0] * scale;
        out[1] = axis[1] * scale;
        out[2] = axis[2] * scale;
        out[3] = -(out[0] * point[0] + out[1] * point[1] + out[2] * point[2]);
    };
    plane(pass.m_Stages[0].m_Planes[0], wallmark.m_AxisS, wallmark.m_fScaleS, wallmark.m_Pos);
    plane(pass.m_Stages[0].m_Planes[1], wallmark.m_AxisT, wallmark.m_fScaleT, wallmark.m_Pos);
    plane(pass.m_Stages[0].m_Planes[3], wallmark.m_Normal, 1.0f, wallmark.m_Pos);
    // A depth of 0 counts as 1, which also avoids the division by zero in the next line.
    const float depth = wallmark.m_fDepth != 0.0f ? wallmark.m_fDepth : 1.0f;
    // Fades the mark along the wall's normal. With depth 8 the scale is 0.03125, so 16 units from
    // the reference point give 0.5 and, after the matrix, the edge of the attenuation texture.
    plane(pass.m_Stages[1].m_Planes[1], wallmark.m_Normal, 0.25f / depth, wallmark.m_RefPoint2);
    pass.m_bReapply = 1;
    return manager.m_pWallmarkShader;
}

void ReloadDynlightShaders()
{
    g_DynlightShaders.Reload();
}

// After this, lights need both a reload of the library and new precalculation tables before they
// can be drawn with their own passes.
void ResetDynlightShaders()
{
    g_DynlightShaders.Reset();
}

void ReleaseDynlightShaderLibrary()
{
    g_DynlightShaders.ReleaseLibrary();
}
