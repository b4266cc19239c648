// QelShaders_cl (Quelta::Shaders): the effect system's public face. Effect libraries, compiled
// effects and their assignment to world surfaces, world primitives and entity model surfaces,
// assignment files, named callbacks, texture modifiers and GPU programs, exclusion tags and the GPU
// feature filter, cube maps, and the periodic updates of all passes. Results typed int are 1 for
// success and 0 for failure unless said otherwise; surface and primitive numbers are the world's
// 1-based record numbers (numbers outside 1 to the world's count give 0 or null).
#pragma once

#include <engine/qelapiglextensions.hpp>

#include <kesto/vshaderstruct.hpp>
#include <kesto/vstring.hpp>
#include <kesto/vtextureobject.hpp>

#include <cstdint>

class QelBaseEntity_cl;
class QelCompiledEffect_cl;
class QelScreenMask_cl;
class QelShaderInstance_cl;
class QelVector_cl;
class VShaderEffect;
class VShaderFXLib;
class VShaderProgramBaseClass;
class VSingleShader;
struct CombinerSetup_t;
struct GF3PixelShaderSetup_t;

using PrimitiveBaseTextureCallback_t = VTextureObject* (*)(int primitive);

class QelShaders_cl
{
public:
    QelShaders_cl() = default;
    ~QelShaders_cl();
    QelShaders_cl(const QelShaders_cl&) = delete;
    QelShaders_cl& operator=(const QelShaders_cl&) = delete;

    // Starts the library manager "EffectLibs" and clears the exclusion tags.
    void Init();
    // Frees the exclusion tags, purges unused effects and passes, frees every library and stops the
    // library manager.
    void DeInit();
    bool IsInitialized() const { return m_bInitialized; }

    // Effect libraries. The load flag (0 or 1) becomes the library's load flags; the middle int is
    // not read. A loaded library of that name is reused.
    int LoadShaderFXLibFile(const char* fileName, int unused, int loadFlag);
    // Load flags 1; force 1 reads the file again even when a library of that name is loaded.
    int LoadShaderFXLibFile2(const char* fileName, const char* path, int force);
    // Releases the library of that name, or all for null; 1 when any was released.
    int FreeShaderFXLib(const char* libraryName);
    VShaderFXLib* GetShaderFXLib(const char* name) const;
    int GetShaderFXLibCount() const;
    VShaderFXLib* GetShaderFXLibByIndex(int index) const;

    // A compiled effect (flags count only when 1), an equal one reused; null when the effect is
    // unknown or no fallback can be built. The caller keeps it alive by storing it.
    QelCompiledEffect_cl* CreateEffect(VShaderEffect* effect, const char* params, int flags,
                                       const char* further);
    QelCompiledEffect_cl* CreateEffect(const char* effectName, const char* params, int flags,
                                       const char* further);
    // The text of the last effect-creation error; null when it is empty.
    const char* GetLastCreateEffectError() const;
    // One pass of a single shader (the flag counts only when it is 1) with the parameter string
    // applied, as an instance of the current shader list (a new one when alwaysNew is not 0); null
    // when the pass cannot be built.
    QelShaderInstance_cl* CreateShaderInstance(const VSingleShader* shader, const char* params, int flag,
                                               int alwaysNew);

    // Assignment of an existing compiled effect.
    int AssignFXToWorldSurfaceNum(int surface, QelCompiledEffect_cl* effect);
    // Every surface of that name (case ignored); 1 even when none matches.
    int AssignFXToWorldSurface(const char* surfaceName, QelCompiledEffect_cl* effect);
    int AssignFXToWorldPrimitiveNum(int primitive, QelCompiledEffect_cl* effect);
    // Every primitive of that key (case ignored); 1 even when none matches.
    int AssignFXToWorldPrimitive(const char* primitiveKey, QelCompiledEffect_cl* effect);
    // Matching model surfaces (all for a null name) in the entity's own set; 1 when any matched.
    int AssignFXToEntity(QelBaseEntity_cl* entity, const char* surfaceName, QelCompiledEffect_cl* effect);
    // Into the mask's effect configuration; 0 when either is null.
    int AssignFXToScreenMask(QelScreenMask_cl* mask, QelCompiledEffect_cl* effect);

    // Create and assign in one call (flag 0 for the world, 1 for entities): the compiled effect, or
    // null when an argument is missing or creation fails.
    QelCompiledEffect_cl* AssignFXToWorldSurfaceNum(const char* effectName, const char* params, int surface,
                                                    const char* further);
    QelCompiledEffect_cl* AssignFXToWorldSurface(const char* effectName, const char* params,
                                                 const char* surfaceName, const char* further);
    QelCompiledEffect_cl* AssignFXToWorldPrimitiveNum(const char* effectName, const char* params,
                                                      int primitive, const char* further);
    QelCompiledEffect_cl* AssignFXToWorldPrimitive(const char* effectName, const char* params,
                                                   const char* primitiveKey, const char* further);
    QelCompiledEffect_cl* AssignFXToEntity(const char* effectName, const char* params,
                                           QelBaseEntity_cl* entity, const char* surfaceName,
                                           const char* further);
    // Every entity of that key; the effect is returned even when no entity has the key.
    QelCompiledEffect_cl* AssignFXToEntityByKey(const char* effectName, const char* params, const char* key,
                                                const char* surfaceName, const char* further);
    // Null for a null mask.
    QelCompiledEffect_cl* AssignFXToScreenMask(const char* effectName, const char* params,
                                               QelScreenMask_cl* mask, const char* further);

    // Removal; restore (counts only when 1) gives back the configured effect.
    int RemoveFXFromWorldSurfaceNum(int surface, int restore);
    int RemoveFXFromWorldSurface(const char* surfaceName, int restore);
    int RemoveFXFromWorldPrimitiveNum(int primitive);
    int RemoveFXFromWorldPrimitive(const char* primitiveKey);
    int RemoveFXFromEntity(QelBaseEntity_cl* entity, const char* surfaceName, int restore);
    int RemoveFXFromEntityByKey(const char* key, const char* surfaceName, int restore);
    // Empties the mask's effect configuration; 0 for null.
    int RemoveFXFromScreenMask(QelScreenMask_cl* mask);
    int DeleteAllSurfaceShaders(int restore);
    int DeleteAllPrimitiveShaders();
    int DeleteAllObjectShaders(int restore);
    // With removeAssignments all three above first; then purges what nobody holds until nothing more
    // is freed.
    int DeleteAllEffects(int removeAssignments, int restore);

    // A ".ksa" file: its libraries (when loadLibraries), its assignments in file order, its depth fog
    // (or none). 0 when it cannot be read; nothing is assigned then.
    int LoadAssignmentFile(const char* fileName, int loadLibraries);
    // Reads the model's ".k3s" again; with updateEntities its entities get the configured effects.
    int ReloadModelShaderAssignment(const char* modelFileName, int updateEntities);

    // Named callbacks and modifiers: 0 for a null name or one already registered.
    int RegisterShaderCallbackPerTick(const char* name, ShaderCallbackPerTick_t function);
    int RegisterShaderCallbackPerFrame(const char* name, ShaderCallbackPerTick_t function);
    int RegisterShaderCallbackPerRenderScene(const char* name, ShaderCallbackPerRenderScene_t function);
    int RegisterShaderCallbackPerPrimitive(const char* name, ShaderCallbackPerPrimitive_t function);
    int RegisterTextureModifierFunction(const char* name, VTexModifierFunc_t function, const char* label);
    int GetPerTickCallbacksCount() const;
    int GetPerPrimitiveCallbacksCount() const;
    int GetPerRenderSceneCallbacksCount() const;
    int GetTextureModifierCount() const;
    // 0 for an index outside 0 to count - 1 (outputs unchanged); else fills the outputs given.
    int GetPerTickCallbackFunction(int index, const char** name, ShaderCallbackPerTick_t* function) const;
    int GetPerPrimitiveCallbackFunction(int index, const char** name,
                                        ShaderCallbackPerPrimitive_t* function) const;
    int GetPerRenderSceneCallbackFunction(int index, const char** name,
                                          ShaderCallbackPerRenderScene_t* function) const;
    int GetTextureModifierFunction(int index, const char** name, VTexModifierFunc_t* function,
                                   const char** label) const;
    // Null removes it; 1.
    int RegisterPrimitiveBaseTextureCallback(PrimitiveBaseTextureCallback_t function);
    PrimitiveBaseTextureCallback_t GetPrimitiveBaseTextureCallback() const
    {
        return m_pfnPrimitiveBaseTexture;
    }

    // GPU programs: a negative length means the text's length; the error text (empty on success) goes
    // to `error` when given; null on failure.
    VShaderProgramBaseClass* RegisterVertexProgram(int length, const char* text, int syntax, VString* error);
    VShaderProgramBaseClass* RegisterFragmentShader(int length, const char* text, int syntax, VString* error);
    // Releases the registry's hold on the program (a pass holding it keeps it); 1 when its handle was
    // freed, 0 for null.
    int UnRegisterVertexProgram(VShaderProgramBaseClass* program);
    int UnRegisterFragmentShader(VShaderProgramBaseClass* program);
    // Expands the text's "#include" lines for the syntax (a fragment program for kind 1) with include
    // files relative to the directory; 1 with the text in `result`, else 0 with the error.
    int ResolveShaderProgram(int syntax, int kind, const char* text, const char* directory, VString& result,
                             VString* error);
    void SetSingleVertexProgramParameterVector(int reg, const float* vector);
    void SetSingleVertexProgramParameterScalars(int reg, float x, float y, float z, float w);

    // Exclusion tags: a private copy (null: none); 1.
    int SetShaderExclusionTagString(const char* tags);
    const char* GetShaderExclusionTagString() const { return m_pszExclusionTags; }
    // The custom GPU feature filter: the int is the texture unit count, the flags are copied (all 1
    // for null). Removing it filters nothing.
    void SetCustomExtensionFilter(int units, const GLExtensions_t* extensions);
    void RemoveCustomExtensionFilter();
    // The pass's required texture units (sign-extended) and extension flags.
    void GetRequiredFeatures(const Shader_t* shader, int& units, GLExtensions_t* extensions) const;
    void GetRequiredFeatures(const VSingleShader* shader, int& units, GLExtensions_t* extensions) const;

    // A cube map from six face files (+X, -X, +Y, -Y, +Z, -Z) into *texture: 0 without cube-map
    // support or without an out pointer; otherwise 1, also when faces could not be read (each such
    // face is named in a warning).
    int LoadCubeMap(VTextureObjectPtr* texture, const char* const files[6]);
    // A square cube map of `size` from six images in memory (RGBA at 32 bits per pixel, else RGB);
    // always 1.
    int LoadCubeMapFromMemory(VTextureObjectPtr* texture, int bitsPerPixel, int size, const char* name,
                              const uint8_t* const faces[6]);
    // A cube map of that name, internal format GL_RGB8, without images.
    VTextureObject* CreateEmptyCubemap(const char* name);
    // Renders the scene seen from the position into the six faces: 0 for a null texture, without
    // cube-map support, and for now always, since nothing renders into textures yet.
    int CreateCubeMap(VTextureObject* texture, const QelVector_cl& position, int size);
    // Replaces one face (0..5: +X, -X, +Y, -Y, +Z, -Z) of a cube map: RGBA at 32 bits per pixel,
    // else RGB; 0 without cube-map support or for a face outside 0..5.
    int UploadCubemapFace(VTextureObject* texture, int bitsPerPixel, int size, int face, const uint8_t* data);
    // A texture file with the modifier and its parameter applied; clamp sets both directions. The
    // texture (the replacement for a missing file), or null.
    VTextureObject* LoadShaderTexture(const char* fileName, int mipmaps, int clamp, int compressionAllowed,
                                      VTexModifierFunc_t modifier, float modifierParam);

    // The box of the world primitives (integer boxes) and surfaces using the pass; 0 when nothing
    // does (the box then holds 32000000 and -32000000). The last int is not read.
    int GetShaderBoundingBox(const Shader_t* shader, QelVector_cl& boxMin, QelVector_cl& boxMax,
                             int primitives, int surfaces, int unused) const;
    CombinerSetup_t* GetCombinerSetup(const Shader_t* shader) const;
    GF3PixelShaderSetup_t* GetGF3PixelShaderSetup(const Shader_t* shader) const;
    int GetShaderStructSize() const { return int(sizeof(Shader_t)); }
    // The static shadow map the primitive holds for the light, loaded when needed; the plain black
    // texture "<plainblack>" when there is none.
    VTextureObject* GetShadowmapTexture(int light, int primitive) const;

    // Whether shader animation is switched on (on by default; only 1 switches it on).
    int GetAnimateShaders() const { return m_bAnimateShaders; }
    void SetAnimateShaders(int animate) { m_bAnimateShaders = animate == 1 ? 1 : 0; }
    void DisplayDebugTexture(VTextureObject* texture) { m_pDebugTexture = texture; }
    VTextureObject* GetDebugTexture() const { return m_pDebugTexture; }
    // Once per frame from the scene update: texture scrolls and rotations, tracked lights and
    // per-tick callbacks of all passes (0 seconds for a frame without animation).
    void UpdateAllShadersPerTick(float seconds);
    // The seconds of shader animation handed to the per-tick update so far.
    float GetAnimationTime() const { return m_fAnimationTime; }
    // Once per rendered scene: program per-frame functions, camera lights, per-render-scene callbacks.
    void UpdateAllShadersPerRenderScene();
    // Twelve lines of counts ("\r\n" each) into the buffer, which must hold them; the text's length.
    int GetShaderConsoleInformation(char* buffer) const;

private:
    bool m_bInitialized = false;
    uint8_t m_bAnimateShaders = 1;
    char* m_pszExclusionTags = nullptr;
    PrimitiveBaseTextureCallback_t m_pfnPrimitiveBaseTexture = nullptr;
    VTextureObject* m_pDebugTexture = nullptr;
    float m_fAnimationTime = 0.0f;
};
