// The dynamic-light shader manager: the light passes of the effect library "dynlight" per light
// kind, target, surface and specular term, the built-in fallback passes, the per-light
// precalculation records, the auxiliary textures, the wallmark pass and the environment-map
// effects, and the pixel-lighting attenuation bias that also sets the radius of dynamic lights.
#pragma once

#include <engine/qelapishadereffect.hpp>
#include <engine/qelapismartptr.hpp>

#include <kesto/vshaderfxlib.hpp>
#include <kesto/vtextureobject.hpp>

#include <materials/qelcoreshaderfx.hpp>

#include <cstdint>

// The shader list that owns every pass the manager creates.
extern ShaderInstanceManager g_DynlightShaderManager;

// The passes to draw one light on one surface with.
struct LightShaderEntry
{
    uint16_t m_iCount = 0; // 0 to 2
    RefCountedPtr<QelShaderInstance_cl> m_spShader[2];
    // The second byte is set when a pass's slot 7 is negative, the third when its slot 8 is.
    uint8_t m_cFlags[3] = {};

    void Clear();
};

// The static entry of the built-in passes: one pass; the flag is 1 for the light passes and 0 for
// the shadow pass.
struct StaticLightShaderEntry
{
    uint16_t m_iCount = 1;
    QelShaderInstance_cl* m_pShader = nullptr;
    uint8_t m_cLightPass = 1;
};

// Dynamic-light parameter slots of a pass (user values 0 to 11; a stage number is 1-based).
enum DynlightSlot_e
{
    DLSLOT_LIGHT_TEXTURE_STAGE = 0,
    DLSLOT_CONE_TEXGEN_STAGE = 1,
    DLSLOT_FALLOFF_STAGE = 2,
    DLSLOT_LIGHT_COLOR = 3,
    DLSLOT_COMBINER_COLOR = 4,
    DLSLOT_VP_PLANES = 5,
    DLSLOT_LOOKUP_STAGE = 6,
    DLSLOT_FLAG1 = 7,
    DLSLOT_FLAG2 = 8,
    DLSLOT_DIRECTION_TEXGEN_STAGE = 9,
    DLSLOT_POINT_ATTENUATION_STAGE = 10,
    DLSLOT_DIRECTION_MATRIX_STAGE = 11
};

// What a light pass with a vertex program (or a GLSL program) receives in its vertex constants when
// it asks for the light colour (slot 3): 0 the light position (eye space for models, world space for
// the world; w = 1), 1 the colour (red, green, blue in 0..1) with the attenuation (precalculation
// float 34) in w; and for a spot light asking for the planes (slot 5) 2 and 3 the cone planes, 4 the
// scaled direction plane, in the same space. A fragment program asking for the colour (slot 4) has
// it in fragment constant 0 (w = 1).
enum DynlightProgramConstant_e
{
    DLCONST_LIGHT_POSITION = 0,
    DLCONST_LIGHT_COLOR = 1,
    DLCONST_CONE_PLANE_U = 2,
    DLCONST_CONE_PLANE_V = 3,
    DLCONST_DIRECTION_PLANE = 4
};

// The per-light precalculation record (35 floats).
struct DynlightPrecalc_t
{
    float m_f[35];
};

enum DynlightKind_e
{
    DL_POINT = 0,
    DL_SPOT = 1
};

constexpr int DYNLIGHT_TERMS = 9; // diff, spec1 .. spec8
constexpr int DYNLIGHT_ENTRY_COUNT = 2 * 2 * 2 * DYNLIGHT_TERMS * 2;

class DynlightShaderManager
{
public:
    DynlightShaderManager();
    virtual ~DynlightShaderManager();
    DynlightShaderManager(const DynlightShaderManager&) = delete;
    DynlightShaderManager& operator=(const DynlightShaderManager&) = delete;

    // Frees passes, entries, textures and precalculation.
    void Reset();
    // Reset, then LoadDynlightShaderLib.
    void Reload();
    void LoadDynlightShaderLib();
    // Purges the library file from the effect library manager unless someone holds it; the next load
    // reads the file. The load itself lets the library go once its passes are made.
    void ReleaseLibrary();

    void AllocDynamicLightPrecalcTables();
    void ClearDynamicLightPrecalcFlags();

    // The entry to draw the light with (light number below the light count).
    LightShaderEntry* AssignLightShaders(int light, bool spot, bool model, bool transparent,
                                         VTextureObject* normalMap, int specularLevel);

    QelShaderInstance_cl* GetUncollapsedLightShader();
    QelShaderInstance_cl* GetUncollapsedSpecShader(int light);
    QelShaderInstance_cl* GetCollapsedLightShader();
    QelShaderInstance_cl* GetShadowShader(int light);

    VTextureObject* GetShininessFalloffTexture(int level);
    VTextureObject* GetShininessLookupTexture(int level);
    VTextureObject* GetAttenuationTexture();
    VTextureObject* GetNormalizationCubeMap();
    VTextureObject* GetWallmarkAttenuationTexture();

    QelCompiledEffect_cl* CreateEnvMapShaders(bool lightmapped, bool modelLighting, bool basePass, int flag);

    void SetPixelLightingAttenuationBias(float bias);
    float GetPixelLightingAttenuationBias() const { return -m_fStoredBias; }
    float ComputeLightRadiusFromIntensity(float intensity) const;
    void UpdateLightRadii();
    // Sets the update-needed byte (the light range cut-off changed).
    void MarkUpdateNeeded() { m_bUpdateNeeded = 1; }
    bool IsUpdateNeeded() const { return m_bUpdateNeeded != 0; }

    // The entry of one combination (kind, target, surface, term, transparency).
    LightShaderEntry& GetEntry(int kind, int model, int bump, int term, int transparent)
    {
        return m_Entries[kind][model][bump][term][transparent];
    }
    LightShaderEntry& GetFallbackEntry() { return m_FallbackEntry; }
    const uint16_t* GetVersion() const { return m_iVersion; }
    bool HasTransparencyVariants() const { return m_bTransparencyVariants != 0; }
    // The precalculation of a light, or null when none was made.
    const DynlightPrecalc_t* GetPrecalc(int light) const;
    uint8_t GetPrecalcFlags(int light) const;

    // The wallmark pass (created on first use) and the environment-map library switch.
    QelShaderInstance_cl* m_pWallmarkShader = nullptr;
    uint8_t m_bEnvMapLibLoaded = 0;

private:
    QelShaderInstance_cl* CreateBuiltInPass(const char* variable, uint8_t depthCompare, uint8_t blendSrc,
                                            uint8_t blendDest, uint8_t stageKind, uint8_t modelByte,
                                            bool shadow);
    void ReleaseEntries();
    DynlightPrecalc_t* GetOrCreatePrecalc(int light);
    void PrecalcWorld(int light);
    void PrecalcFull(int light);
    void CompletePass(Shader_t& pass, int light, bool spot, bool model, int specularLevel);

    uint8_t m_bUpdateNeeded = 1;
    float m_fStoredBias = -0.05f;
    LightShaderEntry m_Entries[2][2][2][DYNLIGHT_TERMS][2];
    LightShaderEntry m_FallbackEntry;
    LightShaderEntry m_CustomEntry;
    uint16_t m_iVersion[4] = {};
    uint8_t m_bTransparencyVariants = 1;
    VTextureObjectPtr m_spFalloff[DYNLIGHT_TERMS];
    VTextureObjectPtr m_spLookup[DYNLIGHT_TERMS];
    VTextureObjectPtr m_spAttenuation;
    VTextureObjectPtr m_spNormalizationCube;
    VTextureObjectPtr m_spWallmarkAttenuation;
    RefCountedPtr<QelShaderInstance_cl> m_spUncollapsedLight, m_spUncollapsedSpec, m_spCollapsedLight,
        m_spShadow;
    int32_t m_iLightCount = 0;
    uint8_t* m_pPrecalcFlags = nullptr;
    DynlightPrecalc_t** m_pPrecalc = nullptr;
};

// The manager (defined with the engine's statics).
extern DynlightShaderManager g_DynlightShaders;

// The static entry of the built-in pass GatherLightShaders returns.
extern StaticLightShaderEntry g_StaticLightShaderEntry;

// The environment-map effect for a surface with the given lighting (non-zero: lit) and
// translucency, from the effect library "Shaders\srf_envmaps"; null while that library is not
// loaded.
QelCompiledEffect_cl* CreateEnvMapShaders(bool lit, int translucency);

// Minus the pixel-lighting attenuation bias (-0.05 by default), as published to GPU programs
// (0 with the light range cut-off off).
extern float g_fStoredAttenuationBias;

// The range of a light of that intensity: 0 up to 0.0001; with the light range cut-off on,
// intensity x 0.025 divided by the bias; otherwise 1.9 x the intensity.
float ComputeLightRadiusFromIntensity(float intensity);

// The per-light precalculation tables, allocated by the world load after the entities are created.
void AllocDynamicLightPrecalcTables();
void ClearDynamicLightPrecalcFlags();

// The wallmark pass completed for one wallmark: transparency type, texture, colour, planes.
struct WallmarkShaderInput_t
{
    int m_iTransparency = 0;
    VTextureObject* m_pTexture = nullptr;
    uint32_t m_iColor = 0xFFFFFFFF;
    float m_Pos[3] = {};
    float m_AxisS[3] = {}, m_AxisT[3] = {}, m_Normal[3] = {};
    float m_fScaleS = 1.0f, m_fScaleT = 1.0f, m_fDepth = 1.0f;
    float m_RefPoint2[3] = {};
};
QelShaderInstance_cl* CreateWallmarkShader(const WallmarkShaderInput_t& wallmark);

// The manager's reload (every world load) and reset (all world objects freed).
void ReloadDynlightShaders();
void ResetDynlightShaders();
// At the engine's stop: lets the held dynamic-light library go.
void ReleaseDynlightShaderLibrary();
