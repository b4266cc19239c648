// The effect core: the effect manager "Effects" with its feature filter, the shader lists
// ("ShaderInstances" is the default one), the GPU feature record, the two instantiation
// algorithms (effects and their passes), pass finishing and effect parameter strings.
#pragma once

#include <engine/qelapiglextensions.hpp>
#include <engine/qelapiresourcesystem.hpp>
#include <engine/qelapishadereffect.hpp>

#include <kesto/vshaderfxlib.hpp>
#include <kesto/vstring.hpp>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class QelBaseEntity_cl;
class QelSurface_cl;
class CoreModel;

// What a pass needs, or what is allowed: texture units, stages and the 44 extension flags in the
// GLExtensions_t order.
struct GpuFeatureRecord
{
    uint16_t m_iTextureUnits = 0;
    uint16_t m_iStageCount = 0;
    uint8_t m_Flags[sizeof(GLExtensions_t)] = {};

    void Clear();
    // Counts 16, every flag 1.
    void SetAll();
    void AddProgramSyntax(int syntax);
    void AddShaderPass(const Shader_t& pass, bool clearFirst);
    void AddSingleShader(const VSingleShader& shader, bool clearFirst);
    // Whether `offer` (null: the running system) offers what this record needs.
    bool IsSatisfiedBy(const GpuFeatureRecord* offer) const;
};

// The running system's record: texture units of the screen info (at most 8) and the driver's
// extension flags.
void GetRunningGpuFeatures(GpuFeatureRecord& record);

// A shader list: a manager of shader instances, indexed by the bytes of their passes.
class ShaderInstanceManager : public QelResourceManager_cl
{
public:
    explicit ShaderInstanceManager(const char* name) : QelResourceManager_cl(name) {}
    ~ShaderInstanceManager() override = default;

    // The first instance in resource order whose pass equals `pass` bytewise, or null.
    QelShaderInstance_cl* FindShaderInstance(const Shader_t& pass) const;
    // FindShaderInstance unless `alwaysNew`; otherwise a new loaded instance named `name` with a
    // copy of the pass.
    QelShaderInstance_cl* GetOrCreateShaderInstance(const Shader_t& pass, const char* name, bool alwaysNew);

    void IndexInstance(QelShaderInstance_cl* instance);
    void UnindexInstance(QelShaderInstance_cl* instance);

private:
    // Hash of the pass bytes at creation -> instances with it, and back.
    std::unordered_map<uint64_t, std::vector<QelShaderInstance_cl*>> m_Index;
    std::unordered_map<const QelShaderInstance_cl*, uint64_t> m_IndexKeys;
};

// The effect manager "Effects": owns every compiled effect.
class ShaderFXManager : public QelResourceManager_cl
{
public:
    ShaderFXManager();
    ~ShaderFXManager() override = default;

    QelCompiledEffect_cl* CreateEffectInstance(VShaderEffect* effect, const char* params, uint8_t flag,
                                               const char* further);
    // The first compiled effect in resource order whose key test is true, or null.
    QelCompiledEffect_cl* FindCompiledEffect(const char* name, const char* params, uint8_t flag,
                                             const char* further) const;
    // Fills one pass record from a single shader; false with the reason in the last-error text.
    bool CreateShaderInstance(const VSingleShader* shader, Shader_t& pass, uint8_t flag);

    // Null makes the default list current.
    void SetCurrentShaderList(ShaderInstanceManager* list);
    ShaderInstanceManager* GetCurrentShaderList() const { return m_pCurrentShaderList; }
    void SetCustomExtensionFilter(int units, const GLExtensions_t* extensions);
    void RemoveCustomExtensionFilter() { m_CustomFilter.SetAll(); }
    const GpuFeatureRecord& GetCustomFilter() const { return m_CustomFilter; }
    // Unused compiled effects, then unused instances of the current list.
    int PurgeUnused();

    // Effect assignment (defined with the scene, which reaches the world, the models and entities).
    // False for a null effect; with store the surface's configured effect becomes it too; a world
    // surface gets it as its current effect.
    bool AssignCompiledEffectToSurface(QelCompiledEffect_cl* effect, QelSurface_cl* surface, bool store);
    bool AssignCompiledEffectToPrimitive(QelCompiledEffect_cl* effect, int primitive);
    bool RemoveEffectFromPrimitive(int primitive);
    // The world surface's current effect becomes its configured one (restore) or none.
    bool RestoreSurfaceEffect(QelSurface_cl* surface, bool restore);
    // Model surfaces whose name matches without case (every surface for a null name) get the effect
    // in the entity's own set; whether any matched. False for a null entity or one without a model.
    bool AssignCompiledEffectToEntity(QelCompiledEffect_cl* effect, QelBaseEntity_cl* entity,
                                      const char* surfaceName);
    // Matched surfaces get their configured effect (restore) or none.
    bool RemoveEffectFromEntity(QelBaseEntity_cl* entity, const char* surfaceName, bool restore);
    bool RestoreEntityEffects(QelBaseEntity_cl* entity);
    void RemoveAllPrimitiveEffects();
    void RestoreAllSurfaceEffects(bool restore);
    void RestoreAllEntityEffects(bool restore);
    // Purges effects, instances of the current list and GPU programs until a round frees nothing.
    void PurgeAllEffects();
    QelSurface_cl* FindWorldSurfaceByName(const char* name) const;
    // Reads the model's ".k3s" file: its libraries (relative to the folder) and its surface effects.
    // False when it is missing or cannot be read (the latter with a warning); a version above 1.10
    // and an unknown model surface are fatal.
    bool LoadModelShaderAssignment(const char* fileName, CoreModel* model, const char* folder);
    void ClearModelShaderAssignment(CoreModel* model);
    // Stage texture animation, tracked lights and per-tick callbacks of every pass.
    void UpdateShadersPerTick(float seconds);
    // GPU program per-frame functions, camera lights and per-render-scene callbacks.
    void UpdateShadersPerRenderScene();

    // The last creation error; empty when there was none.
    const char* GetLastError() const { return m_sLastError.GetSafeStr(); }
    // The preprocessor definitions (names separated by ';') that program sources are compiled with,
    // for the GPU program back-ends; empty at start.
    void SetPreprocessorDefinitions(const char* definitions)
    {
        m_sDefinitions = definitions ? definitions : "";
    }
    const char* GetPreprocessorDefinitions() const { return m_sDefinitions.GetSafeStr(); }

    void IndexEffect(QelCompiledEffect_cl* effect);
    void UnindexEffect(QelCompiledEffect_cl* effect);

private:
    GpuFeatureRecord m_CustomFilter;
    ShaderInstanceManager* m_pCurrentShaderList;
    VString m_sLastError;
    VString m_sDefinitions;
    Shader_t m_WorkingPass;
    // Lower-case key text -> compiled effects with it.
    std::unordered_map<std::string, std::vector<QelCompiledEffect_cl*>> m_Index;
    std::unordered_map<const QelCompiledEffect_cl*, std::string> m_IndexKeys;
};

// Defined with the engine's statics, in this order.
extern ShaderFXManager g_ShaderFXManager;
extern ShaderInstanceManager g_ShaderInstanceManager; // the default list "ShaderInstances"

// Whether some tag of `a` equals some tag of `b` without case; tags are cut at '|', ' ', ',' and
// ';'. False when either is null or empty.
bool MatchExclusionTags(const char* a, const char* b);
// The host's exclusion tags (a private copy, null when none); passes with such a tag are not built.
void SetShaderExclusionTagString(const char* tags);
const char* GetShaderExclusionTagString();
void FreeShaderExclusionTagString();

// Completes a pass record: static-texture and finished flags, summary flags, units in use, stage
// kinds and generation modes.
void FinalizeShaderPass(Shader_t& pass);
// Applies "name=value;..." to the pass through the parameters the single shader declares; the
// library's name is for the warning about an enumeration value it does not know (which becomes 0).
int ApplyEffectParameters(Shader_t& pass, const char* params, const VShaderParamList* declared,
                          const char* libraryName = nullptr);

// One parameter's values, as the appliers take them.
struct ShaderParsedParam_t
{
    int m_iCount = 0;
    uint32_t m_iCode = 0;
    const float* m_pFloats = nullptr;
    const uint32_t* m_pEnums = nullptr;
    const int* m_pInts = nullptr;
    const char* m_szText = nullptr;
};
bool ApplyPassParameter(Shader_t& pass, const ShaderParsedParam_t& param);
bool ApplyStageParameter(Shader_t& pass, int stage, const ShaderParsedParam_t& param);

// The set-up records of a pass's register-combiner and texture-shader programs; null for a null pass
// or a pass without that program (defined with the back-ends, pipeline/qelcoreprogramclasses.cpp).
CombinerSetup_t* GetCombinerSetup(const Shader_t* pass);
GF3PixelShaderSetup_t* GetGF3PixelShaderSetup(const Shader_t* pass);

// What the effect core reaches above its area (entities, the world's eye matrix), set by the frame
// area (frame/qelcoreshaderlinks.cpp).
struct ShaderSystemLinks_t
{
    void (*pfnGetRunningGpuFeatures)(GpuFeatureRecord& record);
    float* (*pfnGetInverseEyeMatrix)();
    // The first entity of that key, or null; `cubeMap` tells whether it is a cube-map entity.
    QelBaseEntity_cl* (*pfnSearchEntity)(const char* key, bool& cubeMap);
    void (*pfnSendMsg)(QelBaseEntity_cl* entity, int id, intptr_t param1, intptr_t param2);
    // The number of the light source of that key; false when there is none.
    bool (*pfnSearchLightSource)(const char* key, int& number);
    // Renders the six faces of the cube map from the position (false without cube maps).
    bool (*pfnCreateCubeMap)(VTextureObject* texture, const float* position, int size);
};
extern const ShaderSystemLinks_t g_ShaderSystemLinks;
