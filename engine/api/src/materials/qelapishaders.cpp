// Serves hosts, the console and the frame: the effect system's public face (the rows that reach
// the world, models and entities are in scene/qelapishadersworld.cpp).
#include <engine/qelapishaders.hpp>

#include <engine/qelapierror.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapivector.hpp>

#include <materials/qelcoreshaderfx.hpp>
#include <materials/qelcoreshaderregistry.hpp>
#include <materials/qelcoreshaders.hpp>
#include <materials/qelcoreshadertextures.hpp>
#include <materials/qelcoretexturemanager.hpp>
#include <materials/qelcoretexturemodifier.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vassert.hpp>
#include <kesto/vshaderprogram.hpp>

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace
{
constexpr unsigned int kFormatRGB = 0x1907;  // GL_RGB
constexpr unsigned int kFormatRGBA = 0x1908; // GL_RGBA

// Asks the running GPU's feature record for cube map support. LoadCubeMap, CreateCubeMap and
// UploadCubemapFace return 0 without it.
bool CubeMapsSupported()
{
    GpuFeatureRecord running;
    g_ShaderSystemLinks.pfnGetRunningGpuFeatures(running);
    // m_Flags follows the byte layout of GLExtensions_t, so the offset of a member is also its
    // index here. WriteProfile relies on the same match when it copies the whole array.
    return running.m_Flags[offsetof(GLExtensions_t, texture_cube_map)] != 0;
}
} // namespace

QelShaders_cl::~QelShaders_cl()
{
    KestoDealloc_dbg(m_pszExclusionTags);
    m_pszExclusionTags = nullptr;
}

// Brings the effect library manager up first, starts with no exclusion tags and registers the
// built-in texture modifiers. m_bInitialized is set last, so it becomes true only after those
// steps have run.
void QelShaders_cl::Init()
{
    g_EffectLibManager.Init();
    SetShaderExclusionTagString(nullptr);
    RegisterBuiltInTextureModifiers();
    m_bInitialized = true;
}

// The order matters: unused effect instances are purged before the libraries that hold their
// effects are released, and only then is the manager that keeps the libraries shut down.
void QelShaders_cl::DeInit()
{
    SetShaderExclusionTagString(nullptr);
    g_ShaderFXManager.PurgeUnused();
    FreeShaderFXLib(nullptr);
    g_EffectLibManager.DeInit();
    m_bInitialized = false;
}

// ---------------------------------------------------------------------------------------------
// Effect libraries

int QelShaders_cl::LoadShaderFXLibFile(const char* fileName, int unused, int loadFlag)
{
    return LoadShaderFXLib(fileName, unused, loadFlag ? 1 : 0, 0) ? 1 : 0;
}

int QelShaders_cl::LoadShaderFXLibFile2(const char* fileName, const char* path, int force)
{
    (void)path;
    // The path is not used. Only a force of exactly 1 is passed on as 1; 2 or -1 becomes 0, while
    // LoadShaderFXLibFile takes any nonzero loadFlag as 1.
    return LoadShaderFXLib(fileName, 0, 1, force == 1 ? 1 : 0) ? 1 : 0;
}

int QelShaders_cl::FreeShaderFXLib(const char* libraryName)
{
    return g_EffectLibManager.ReleaseLib(libraryName) > 0 ? 1 : 0;
}

VShaderFXLib* QelShaders_cl::GetShaderFXLib(const char* name) const
{
    return g_EffectLibManager.GetLibByName(name);
}

int QelShaders_cl::GetShaderFXLibCount() const
{
    return g_EffectLibManager.GetNumOfLibs();
}

VShaderFXLib* QelShaders_cl::GetShaderFXLibByIndex(int index) const
{
    return g_EffectLibManager.GetLibByIndex(index);
}

// ---------------------------------------------------------------------------------------------
// Compiled effects

QelCompiledEffect_cl* QelShaders_cl::CreateEffect(VShaderEffect* effect, const char* params, int flags,
                                                  const char* further)
{
    if (!effect)
        return nullptr;
    // Only flags equal to 1 is passed on as 1. It is not tested as a bit mask, so 3 arrives as 0.
    return g_ShaderFXManager.CreateEffectInstance(effect, params, flags == 1 ? 1 : 0, further);
}

QelCompiledEffect_cl* QelShaders_cl::CreateEffect(const char* effectName, const char* params, int flags,
                                                  const char* further)
{
    // A null from the lookup needs no test here, because the overload above answers it with null.
    return CreateEffect(FindEffectByName(effectName), params, flags, further);
}

// Returns null in place of an empty error text, so a host can test the pointer alone.
const char* QelShaders_cl::GetLastCreateEffectError() const
{
    const char* text = g_ShaderFXManager.GetLastError();
    return text[0] ? text : nullptr;
}

// Builds one pass on the stack from the shader, lays the host's parameters over it and hands the
// finished pass to the current shader list, which supplies the instance.
QelShaderInstance_cl* QelShaders_cl::CreateShaderInstance(const VSingleShader* shader, const char* params,
                                                          int flag, int alwaysNew)
{
    if (!shader)
        return nullptr;
    Shader_t pass;
    if (!g_ShaderFXManager.CreateShaderInstance(shader, pass, flag == 1 ? 1 : 0))
        return nullptr;
    // The parameters must be in the pass before the list sees it, or the instance would be made
    // without them. A null or empty string leaves the pass as it was built.
    if (params && params[0])
        ApplyEffectParameters(pass, params, &shader->m_Params);
    ShaderInstanceManager* list = g_ShaderFXManager.GetCurrentShaderList();
    VASSERT_TEXT(list, "g_ShaderFXManager.m_pCurrentShaderList");
    return list ? list->GetOrCreateShaderInstance(pass, shader->GetName(), alwaysNew != 0) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Named callbacks, modifiers and programs

namespace
{
// Shared reader behind the four lookups by index. Each output pointer may be null if the caller
// does not want that value, and on a return of 0 none of them has been written, because the entry
// is read into locals first.
template <class F>
int GetEntryOf(const NamedFunctionRegistry& registry, int index, const char** name, F* function,
               const char** label)
{
    if (index < 0 || index >= registry.GetCount())
        return 0;
    const char* entryName = nullptr;
    NamedFunction_t entryFunction = nullptr;
    const char* entryLabel = nullptr;
    if (!registry.GetEntry(index, &entryName, &entryFunction, &entryLabel))
        return 0;
    if (name)
        *name = entryName;
    // The registry holds each function as NamedFunction_t. A function pointer may only be called
    // through its own type, so F must be the type that Register cast from.
    if (function)
        *function = reinterpret_cast<F>(entryFunction);
    if (label)
        *label = entryLabel;
    return 1;
}

template <class F>
int Register(NamedFunctionRegistry& registry, const char* name, F function, const char* label)
{
    return RegisterNamedFunction(registry, name, reinterpret_cast<NamedFunction_t>(function), label) ? 1 : 0;
}

// Vertex and fragment programs both come through here; syntax is what tells them apart. Null text
// or a failed registration returns null.
VShaderProgramBaseClass* RegisterProgramText(int length, const char* text, int syntax, VString* error)
{
    if (!text)
        return nullptr;
    // A negative length means that the text ends with a zero and is to be measured here.
    if (length < 0)
        length = int(std::strlen(text));
    VString reason;
    VShaderProgramBaseClass* program = RegisterProgram(syntax, text, length, reason, 0);
    // error is written on success too: it becomes empty, so a reason from an earlier call does not
    // linger.
    if (error)
        *error = program ? "" : reason.GetSafeStr();
    return program;
}
} // namespace

int QelShaders_cl::RegisterShaderCallbackPerTick(const char* name, ShaderCallbackPerTick_t function)
{
    return Register(g_PerTickCallbacks, name, function, nullptr);
}

// Goes into the same registry as the per-tick callbacks, so both share one set of names, and
// GetPerTickCallbacksCount and GetPerTickCallbackFunction cover these as well.
int QelShaders_cl::RegisterShaderCallbackPerFrame(const char* name, ShaderCallbackPerTick_t function)
{
    return Register(g_PerTickCallbacks, name, function, nullptr);
}

int QelShaders_cl::RegisterShaderCallbackPerRenderScene(const char* name,
                                                        ShaderCallbackPerRenderScene_t function)
{
    return Register(g_PerRenderSceneCallbacks, name, function, nullptr);
}

int QelShaders_cl::RegisterShaderCallbackPerPrimitive(const char* name, ShaderCallbackPerPrimitive_t function)
{
    return Register(g_PerPrimitiveCallbacks, name, function, nullptr);
}

int QelShaders_cl::RegisterTextureModifierFunction(const char* name, VTexModifierFunc_t function,
                                                   const char* label)
{
    return Register(g_TextureModifiers, name, function, label);
}

int QelShaders_cl::GetPerTickCallbacksCount() const
{
    return g_PerTickCallbacks.GetCount();
}

int QelShaders_cl::GetPerPrimitiveCallbacksCount() const
{
    return g_PerPrimitiveCallbacks.GetCount();
}

int QelShaders_cl::GetPerRenderSceneCallbacksCount() const
{
    return g_PerRenderSceneCallbacks.GetCount();
}

int QelShaders_cl::GetTextureModifierCount() const
{
    return g_TextureModifiers.GetCount();
}

// Valid indices run from 0 to GetPerTickCallbacksCount() - 1. Outside that range the result is 0
// and the outputs keep their values.
int QelShaders_cl::GetPerTickCallbackFunction(int index, const char** name,
                                              ShaderCallbackPerTick_t* function) const
{
    return GetEntryOf(g_PerTickCallbacks, index, name, function, nullptr);
}

int QelShaders_cl::GetPerPrimitiveCallbackFunction(int index, const char** name,
                                                   ShaderCallbackPerPrimitive_t* function) const
{
    return GetEntryOf(g_PerPrimitiveCallbacks, index, name, function, nullptr);
}

int QelShaders_cl::GetPerRenderSceneCallbackFunction(int index, const char** name,
                                                     ShaderCallbackPerRenderScene_t* function) const
{
    return GetEntryOf(g_PerRenderSceneCallbacks, index, name, function, nullptr);
}

int QelShaders_cl::GetTextureModifierFunction(int index, const char** name, VTexModifierFunc_t* function,
                                              const char** label) const
{
    return GetEntryOf(g_TextureModifiers, index, name, function, label);
}

// There is one slot, not a registry: each call replaces the previous function, and passing null
// empties it.
int QelShaders_cl::RegisterPrimitiveBaseTextureCallback(PrimitiveBaseTextureCallback_t function)
{
    m_pfnPrimitiveBaseTexture = function;
    return 1;
}

VShaderProgramBaseClass* QelShaders_cl::RegisterVertexProgram(int length, const char* text, int syntax,
                                                              VString* error)
{
    return RegisterProgramText(length, text, syntax, error);
}

VShaderProgramBaseClass* QelShaders_cl::RegisterFragmentShader(int length, const char* text, int syntax,
                                                               VString* error)
{
    return RegisterProgramText(length, text, syntax, error);
}

int QelShaders_cl::UnRegisterVertexProgram(VShaderProgramBaseClass* program)
{
    return UnregisterProgram(program) ? 1 : 0;
}

int QelShaders_cl::UnRegisterFragmentShader(VShaderProgramBaseClass* program)
{
    return UnregisterProgram(program) ? 1 : 0;
}

// Expands the includes of a program text without registering it. On failure result keeps its old
// value and the reason goes to error, if given; on success error is not touched.
int QelShaders_cl::ResolveShaderProgram(int syntax, int kind, const char* text, const char* directory,
                                        VString& result, VString* error)
{
    if (!text)
        return 0;
    int length = int(std::strlen(text));
    VString reason;
    // There are three outcomes: null for a failure, the text pointer itself, or a separate buffer
    // that this function has to free.
    const char* expanded = g_ShaderProgramRegistry.m_IncludeManager.ExpandShaderIncludes(
        syntax, kind == 1, directory, text, length, reason);
    if (!expanded)
    {
        if (error)
            *error = reason.GetSafeStr();
        return 0;
    }
    // result must take the text before the buffer is freed. The pointer comparison keeps the
    // caller's own text from being freed when it came back unchanged.
    result = expanded;
    if (expanded != text)
        ShaderIncludeManager::FreeExpandedText(expanded);
    return 1;
}

void QelShaders_cl::SetSingleVertexProgramParameterVector(int reg, const float* vector)
{
    if (vector)
        SetVertexProgramConstant(reg, vector);
}

void QelShaders_cl::SetSingleVertexProgramParameterScalars(int reg, float x, float y, float z, float w)
{
    SetVertexProgramConstant(reg, x, y, z, w);
}

// ---------------------------------------------------------------------------------------------
// Exclusion tags and the GPU feature filter

int QelShaders_cl::SetShaderExclusionTagString(const char* tags)
{
    // The old string goes first in every case, so tags must not point into the stored string. Null
    // only clears it, which is how Init and DeInit use the call.
    KestoDealloc_dbg(m_pszExclusionTags);
    m_pszExclusionTags = nullptr;
    if (!tags)
        return 1;
    // One byte more than the length, so that the copy below takes the closing zero along: "fog"
    // needs 4 bytes.
    const size_t bytes = std::strlen(tags) + 1;
    m_pszExclusionTags = static_cast<char*>(KestoAlloc_dbg(bytes, __FILE__, __LINE__));
    if (!m_pszExclusionTags)
    {
        Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "shader exclusion string", int(bytes));
        return 1;
    }
    std::memcpy(m_pszExclusionTags, tags, bytes);
    return 1;
}

void QelShaders_cl::SetCustomExtensionFilter(int units, const GLExtensions_t* extensions)
{
    g_ShaderFXManager.SetCustomExtensionFilter(units, extensions);
}

void QelShaders_cl::RemoveCustomExtensionFilter()
{
    g_ShaderFXManager.RemoveCustomExtensionFilter();
}

namespace
{
void WriteProfile(const GpuFeatureRecord& record, int& units, GLExtensions_t* extensions)
{
    units = int(int16_t(record.m_iTextureUnits));
    std::memcpy(static_cast<void*>(extensions), record.m_Flags, sizeof(record.m_Flags));
}
} // namespace

// Gathers the needs of one pass in a local record and writes them out. If shader or extensions is
// null, units and extensions are left as they were.
void QelShaders_cl::GetRequiredFeatures(const Shader_t* shader, int& units, GLExtensions_t* extensions) const
{
    VASSERT_TEXT(extensions && shader, "pDestProfile && pShader");
    if (!extensions || !shader)
        return;
    GpuFeatureRecord record;
    record.AddShaderPass(*shader, true);
    WriteProfile(record, units, extensions);
}

void QelShaders_cl::GetRequiredFeatures(const VSingleShader* shader, int& units,
                                        GLExtensions_t* extensions) const
{
    VASSERT_TEXT(extensions && shader, "pDestProfile && pShader");
    if (!extensions || !shader)
        return;
    GpuFeatureRecord record;
    record.AddSingleShader(*shader, true);
    WriteProfile(record, units, extensions);
}

// ---------------------------------------------------------------------------------------------
// Queries and updates

CombinerSetup_t* QelShaders_cl::GetCombinerSetup(const Shader_t* shader) const
{
    // The leading :: calls the free function of the same name. Without it the call would find this
    // member again and recurse without end.
    return shader ? ::GetCombinerSetup(shader) : nullptr;
}

GF3PixelShaderSetup_t* QelShaders_cl::GetGF3PixelShaderSetup(const Shader_t* shader) const
{
    return shader ? ::GetGF3PixelShaderSetup(shader) : nullptr;
}

void QelShaders_cl::UpdateAllShadersPerTick(float seconds)
{
    // The clock moves first, so whatever reads m_fAnimationTime during the update already sees the
    // time of this tick.
    m_fAnimationTime += seconds;
    g_ShaderFXManager.UpdateShadersPerTick(seconds);
}

void QelShaders_cl::UpdateAllShadersPerRenderScene()
{
    g_ShaderFXManager.UpdateShadersPerRenderScene();
}

int QelShaders_cl::GetShaderConsoleInformation(char* buffer) const
{
    if (!buffer)
        return 0;
    ShaderInstanceManager* list = g_ShaderFXManager.GetCurrentShaderList();
    VASSERT_TEXT(list, "m_pCurrentShaderList");
    // The order must match kLabels entry for entry, since only the index links a count to its
    // label. Syntax 7 stands before 6 because the label "Fragment Ext" comes ahead of "GF3 PS".
    const int lines[12] = {list ? list->GetUsedResourceCount() : 0,
                           g_ShaderFXManager.GetUsedResourceCount(),
                           g_ShaderTextureList.m_iEntryCount,
                           g_ShaderProgramRegistry.m_NumPrograms,
                           CountProgramsBySyntax(1),
                           CountProgramsBySyntax(2),
                           CountProgramsBySyntax(3),
                           CountProgramsBySyntax(4),
                           CountProgramsBySyntax(5),
                           CountProgramsBySyntax(7),
                           CountProgramsBySyntax(6),
                           CountProgramsBySyntax(10)};
    static const char* const kLabels[12] = {
        "shaders",  "effects",    "Shader textures", "Shader programs", "  VP 1.0", "  VP 1.1",
        "  VS Ext", "  Combiner", "  Combiner2",     "  Fragment Ext",  "  GF3 PS", "  GLSL"};
    int length = 0;
    // Each line starts on the closing zero of the last one. A count of 3 for "shaders" writes 14
    // characters, so the "effects" line begins at buffer + 14.
    for (int i = 0; i < 12; ++i)
        length += std::sprintf(buffer + length, "%s\t : %d\r\n", kLabels[i], lines[i]);
    return length;
}

// Returns 0 only if the holder is missing or the GPU has no cube maps. A load that fails returns 1
// and shows up as warnings.
int QelShaders_cl::LoadCubeMap(VTextureObjectPtr* texture, const char* const files[6])
{
    if (!texture || !CubeMapsSupported())
        return 0;
    if (!g_TextureManager.LoadCubeMapFiles(texture, 0, nullptr, 0.0f, BuildMemoryTextureFlags(true, false),
                                           files))
    {
        static const char* const kFaceNames[6] = {"+X", "-X", "+Y", "-Y", "+Z", "-Z"};
        bool named = false;
        for (int face = 0; face < 6; ++face)
        {
            // A null array or a null entry is treated as an empty name, so the warning prints ''
            // for that face.
            const char* file = files && files[face] ? files[face] : "";
            if (!file[0] || !Quelta::File.Exists(file))
            {
                Quelta::Error.Warning("Cube map face %s '%s' could not be read", kFaceNames[face], file);
                named = true;
            }
        }
        // All six files exist, so no single face can be named. The warning then gives the path of
        // the texture as a whole, if there is one.
        if (!named)
            Quelta::Error.Warning("Cube map faces '%s' could not be read",
                                  texture->Get() ? (*texture)->GetPathName() : "");
    }
    return 1;
}

int QelShaders_cl::LoadCubeMapFromMemory(VTextureObjectPtr* texture, int bitsPerPixel, int size,
                                         const char* name, const uint8_t* const faces[6])
{
    // size serves as both width and height. 32 bits per pixel selects RGBA; every other value, 24
    // included, selects RGB.
    g_TextureManager.CreateCubeMapFromMemory(texture, size, size,
                                             bitsPerPixel == 32 ? kFormatRGBA : kFormatRGB, 0, nullptr, 0.0f,
                                             BuildMemoryTextureFlags(true, false), faces, name);
    return 1;
}

VTextureObject* QelShaders_cl::CreateEmptyCubemap(const char* name)
{
    return g_TextureManager.CreateCubeMapTexture(name);
}

int QelShaders_cl::CreateCubeMap(VTextureObject* texture, const QelVector_cl& position, int size)
{
    if (!texture || !CubeMapsSupported() || !g_ShaderSystemLinks.pfnCreateCubeMap)
        return 0;
    const float where[3] = {position.x, position.y, position.z};
    return g_ShaderSystemLinks.pfnCreateCubeMap(texture, where, size) ? 1 : 0;
}

int QelShaders_cl::UploadCubemapFace(VTextureObject* texture, int bitsPerPixel, int size, int face,
                                     const uint8_t* data)
{
    if (!CubeMapsSupported())
        return 0;
    return g_TextureManager.UploadCubeMapFace(texture, face, size,
                                              bitsPerPixel == 32 ? kFormatRGBA : kFormatRGB, data)
               ? 1
               : 0;
}

VTextureObject* QelShaders_cl::LoadShaderTexture(const char* fileName, int mipmaps, int clamp,
                                                 int compressionAllowed, VTexModifierFunc_t modifier,
                                                 float modifierParam)
{
    // clamp fills the first two flags alike, so a caller cannot set them separately.
    const unsigned int flags =
        BuildTextureFlags(clamp != 0, clamp != 0, true, mipmaps != 0, compressionAllowed != 0, false);
    VTextureObjectPtr texture;
    g_TextureManager.LoadTextureFile(texture, 0, modifier, modifierParam, flags, fileName);
    return texture;
}
