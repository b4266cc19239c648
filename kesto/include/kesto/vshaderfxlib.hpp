// Effect libraries (".ksf"): single shaders (one pass each, with a template pass record, program
// sources, set-ups, callback names, stage texture expressions, exclusion tags and parameter
// declarations), effects made of ordered fallbacks of single shaders, and global vertex-program
// constants. The manager only reads libraries; docs/formats.md gives the file form.
#pragma once

#include "vplist.hpp"
#include "vresourcemanager.hpp"
#include "vshaderenum.hpp"
#include "vshaderprogram.hpp"
#include "vshaderstruct.hpp"

class VShaderFXLib;

// Load flags of a library; the engine passes 0 or 1 and both load alike.
enum KsfLoadSaveFlags_e
{
    KSF_LOADSAVE_DEFAULT = 0,
    KSF_LOADSAVE_ENGINE = 1
};

// Limits of the library form.
constexpr int KSF_MAX_SPLIT_TOKENS = 64;      // Helper_SplitVal
constexpr int KSF_FIRST_GLOBAL_REGISTER = 64; // global constants: registers 64 to 95
constexpr int KSF_NUM_GLOBAL_REGISTERS = 32;
constexpr int KSF_MAX_FALLBACK_SHADERS = 256;

// A parameter declaration of a single shader: the alias a parameter string names, its code
// (0x1000xxxx pass, 0x2000xxss stage s) and an optional switch value ("/alias" applies it).
struct ShaderParameter_t
{
    uint32_t m_iCode = 0;
    VString m_sAlias;
    VString m_sSwitchValue;

    const char* GetAlias() const { return m_sAlias.GetSafeStr(); }
    const char* GetSwitchValue() const { return m_sSwitchValue.GetSafeStr(); }
    // The stage of a stage code (0 to 7), or -1 for a pass code or a stage beyond 7.
    static int GetShaderStageFromModifier(uint32_t code);
};

// Owns its parameters; its length is VPList::GetLength.
class VShaderParamList : public VPList
{
public:
    VShaderParamList() = default;
    VShaderParamList(const VShaderParamList&) = delete;
    VShaderParamList& operator=(const VShaderParamList&) = delete;
    ~VShaderParamList();

    ShaderParameter_t* Get(int index) const { return static_cast<ShaderParameter_t*>(VPList::Get(index)); }
    ShaderParameter_t* Add(uint32_t code, const char* alias, const char* switchValue);
    void Clear();
};

// One pass of an effect as the library describes it.
class VSingleShader : public KestoObject
{
public:
    VSingleShader();
    ~VSingleShader() override = default;
    VSingleShader(const VSingleShader&) = delete;
    VSingleShader& operator=(const VSingleShader&) = delete;

    const char* GetName() const { return m_sName.GetSafeStr(); }

    VString m_sName;
    // Programs.
    VString m_sVertexSource;
    VString m_sVertexSourceAlt; // taken for model passes unless m_bNoAlternative
    uint8_t m_bNoAlternative = 0;
    uint8_t m_bHasVertexProgram = 0;
    int m_iVertexSyntax = 0; // VShaderProgramSyntax_e
    VString m_sFragmentSource;
    uint8_t m_bHasFragmentProgram = 0;
    int m_iFragmentSyntax = 0;
    uint8_t m_bHasCombiners = 0;
    CombinerSetup_t m_CombinerSetup{};
    uint8_t m_bHasTextureShader = 0;
    GF3PixelShaderSetup_t m_TextureShaderSetup{};
    // Links: callback names ("none" or empty = none), a light source reference, stage texture
    // expressions, exclusion tags (separated by '|', blank, ',' or ';').
    VString m_sPerTickCallback;
    VString m_sPerPrimitiveCallback;
    VString m_sPerRenderSceneCallback;
    VString m_sLightSourceRef;
    VString m_sStageTexture[SHADER_MAX_STAGES];
    VString m_sExclusionTags;
    VShaderParamList m_Params;
    // The template pass; a new single shader's template is MakeDefaultTemplate's.
    Shader_t m_Template;

    // The template a library starts every single shader from: all zero, render-context mask
    // 0xFFFFFFFF, every stage with the identity texture matrix and rotation scale 1, 1.
    static void MakeDefaultTemplate(Shader_t& shader);
};

// One fallback: the single shaders (indices into the library) of its passes, in order.
class VEffectFallback : public KestoObject
{
public:
    VEffectFallback() = default;
    ~VEffectFallback() override;
    VEffectFallback(const VEffectFallback&) = delete;
    VEffectFallback& operator=(const VEffectFallback&) = delete;

    const int16_t* GetShaderIndices(int& count) const
    {
        count = m_iCount;
        return m_pIndices;
    }
    bool AddShaderIndex(int16_t index);

private:
    int16_t* m_pIndices = nullptr;
    int m_iCount = 0;
    int m_iCapacity = 0;
};

class VShaderEffect : public KestoObject
{
public:
    VShaderEffect(VShaderFXLib* library, const char* name) : m_pLibrary(library), m_sName(name) {}
    ~VShaderEffect() override;
    VShaderEffect(const VShaderEffect&) = delete;
    VShaderEffect& operator=(const VShaderEffect&) = delete;

    const char* GetEffectName() const { return m_sName.GetSafeStr(); }
    VShaderFXLib* GetFXLib() const { return m_pLibrary; }
    // The library's file name (its folder is the effect's texture path).
    const char* GetFXLibName() const;
    int GetFallbackCount() const { return m_Fallbacks.GetLength(); }
    VEffectFallback* GetFallback(int index) const
    {
        return static_cast<VEffectFallback*>(m_Fallbacks.Get(index));
    }
    VEffectFallback* AddFallback();

private:
    VShaderFXLib* m_pLibrary;
    VString m_sName;
    VPList m_Fallbacks;
};

class VShaderFXLibManager;

// A loaded library, a managed resource of its manager named by its file name.
class VShaderFXLib : public VManagedResource
{
public:
    VShaderFXLib(VResourceManager* manager, const char* fileName);
    ~VShaderFXLib() override;

    // Parses a library text; false with the reason and line in the last error. A library that
    // fails keeps nothing.
    bool ParseText(const char* text, size_t length);

    // Forms the library file name: separators as `\`, a ".ksf" extension when the name has none.
    // 0 when the name is null, empty or too long.
    static int ConvertLibFilename(char* out, const char* name);
    // The reason the last load failed (empty after a success) and the line it names (0: none).
    static const char* GetLastError(int& line);

    // Bit i: register 64 + i was set by the library.
    uint32_t GetGlobalTableRegisterChangedMask() const { return m_iConstantMask; }
    // The four floats of a global register (64 to 95) the library set, or null.
    const float* GetGlobalConstantTableEntry(int reg) const;

    // Splits at commas into at most 64 tokens (the rest is dropped); trim drops blanks and tabs
    // around each token; keepQuoted keeps commas inside double quotes (the quotes stay in the
    // token). An empty or null text has no token. `tokens` holds at least KSF_MAX_SPLIT_TOKENS.
    static int Helper_SplitVal(const char* text, VString* tokens, bool trim, bool keepQuoted);

    int GetNumShaders() const { return m_Shaders.GetLength(); }
    VSingleShader* GetShaderByIndex(int index) const
    {
        return static_cast<VSingleShader*>(m_Shaders.Get(index));
    }
    int FindShaderIndex(const char* name) const;
    int GetNumEffects() const { return m_Effects.GetLength(); }
    VShaderEffect* GetEffectByIndex(int index) const
    {
        return static_cast<VShaderEffect*>(m_Effects.Get(index));
    }
    // Case ignored; null when the library has none of that name.
    VShaderEffect* GetEffectByName(const char* name) const;

    uint16_t GetVersion(int index) const { return index >= 0 && index < 4 ? m_iVersion[index] : 0; }
    const char* GetPlatform() const { return m_sPlatform.GetSafeStr(); }

    // Set when the file was made for another platform (a tag other than "any" or "linux-gl").
    uint8_t m_bWrongPlatform = 0;

    // Syntax names of vertex and fragment programs (ids of VShaderProgramSyntax_e).
    static const VShaderEnum g_vp_syntax;
    static const VShaderEnum g_fs_syntax;

private:
    friend class VShaderFXLibParser;
    void Clear();

    uint16_t m_iVersion[4] = {};
    VString m_sPlatform;
    uint32_t m_iConstantMask = 0;
    float m_Constants[KSF_NUM_GLOBAL_REGISTERS][4] = {};
    VPList m_Shaders;
    VPList m_Effects;
};

// The manager of loaded libraries ("EffectLibs").
class VShaderFXLibManager : public VResourceManager
{
public:
    VShaderFXLibManager(const char* name, int flags, int64_t memoryLimit);
    ~VShaderFXLibManager() override = default;

    void Init() { m_bInitialized = true; }
    // Frees the libraries nobody holds and stops.
    void DeInit();
    bool IsInitialized() const { return m_bInitialized; }

    // Reads a library from the stream (the caller closes it). Without force, a loaded library of
    // that file name is returned. A library that fails to parse is dropped and null returned
    // (VShaderFXLib::GetLastError says why); loaded libraries are untouched. With force, a library
    // that parses replaces a loaded one of that name (which stays alive while someone holds it).
    VShaderFXLib* LoadKSFFile(IVFileInStream* stream, const char* fileName, KsfLoadSaveFlags_e flags,
                              int force);

    // The library of that file name (the newest when several), or null.
    VShaderFXLib* GetLibByName(const char* fileName) const;
    int GetNumOfLibs() const;
    VShaderFXLib* GetLibByIndex(int index) const;
    // Releases the libraries of that name (null: all) that nobody else holds; how many.
    int ReleaseLib(const char* fileName);
    // The first effect of that name over all libraries, in load order.
    VShaderEffect* GetEffectByName(const char* effectName) const;

private:
    bool m_bInitialized = false;
};
