/*
 * Loads shader libraries from text and answers lookups for their effects, shaders and constants.
 * The manager reads a whole stream into memory and passes it to the library's ParseText, which
 * runs the parser and leaves the library empty on failure. A library owns its effects and shaders,
 * and an effect owns its fallbacks. Errors go into one message and line number shared by all
 * libraries, so read them before the next load.
 */
#include <kesto/vfilehelper.hpp>
#include <kesto/vshadercodes.hpp>
#include <kesto/vshaderfxlib.hpp>

#include "vshaderfxlibparse.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace
{
// The last load's failure: constant-initialised, so the library needs no initialiser for it.
char g_szLastError[512] = {};
// 0 means that the failure has no line; LoadKSFFile then leaves the line out of its message.
int g_iLastErrorLine = 0;

// Library files larger than this are refused (the text is read whole).
constexpr size_t kMaxLibrarySize = size_t(256) << 20;
} // namespace

// Cuts the message at 511 characters and always terminates it. The arguments must not point into
// g_szLastError, which is overwritten while they are read.
void KsfSetLastError(int line, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(g_szLastError, sizeof(g_szLastError), format, args);
    va_end(args);
    g_iLastErrorLine = line;
}

// ---------------------------------------------------------------------------------------------
// Parameters, single shaders, fallbacks, effects

VShaderParamList::~VShaderParamList()
{
    Clear();
}

// Returns null when memory runs out. The list owns the new parameter and deletes it in Clear, so
// callers must not. An empty switch value is stored as null, leaving one form of "no switch" to
// test for.
ShaderParameter_t* VShaderParamList::Add(uint32_t code, const char* alias, const char* switchValue)
{
    ShaderParameter_t* parameter = new (std::nothrow) ShaderParameter_t;
    if (!parameter)
        return nullptr;
    parameter->m_iCode = code;
    parameter->m_sAlias = alias;
    parameter->m_sSwitchValue = switchValue && switchValue[0] ? switchValue : nullptr;
    Append(parameter);
    return parameter;
}

void VShaderParamList::Clear()
{
    for (int i = 0; i < GetLength(); ++i)
        delete Get(i);
    Reset();
}

VSingleShader::VSingleShader()
{
    MakeDefaultTemplate(m_Template);
}

// Resets everything, then sets what must not start at the plain default: all bits of the render
// context mask, and a scale of 1 for each stage.
void VSingleShader::MakeDefaultTemplate(Shader_t& shader)
{
    shader = Shader_t();
    shader.m_iRenderContextMask = 0xFFFFFFFFu;
    for (ShaderStage_t& stage : shader.m_Stages)
    {
        // Elements 0, 5, 10 and 15 are the diagonal of a 4x4 matrix.
        for (int i = 0; i < 4; ++i)
            stage.m_TexMatrix[i * 5] = 1.0f;
        stage.m_RotScale[0] = 1.0f;
        stage.m_RotScale[1] = 1.0f;
    }
}

VEffectFallback::~VEffectFallback()
{
    KestoDealloc_dbg(m_pIndices);
}

// Appends an index, doubling the storage when it is full: 4, 8, 16 and so on. The old array is
// released after the copy, so when allocation fails the method returns false with the existing
// indices intact.
bool VEffectFallback::AddShaderIndex(int16_t index)
{
    if (m_iCount == m_iCapacity)
    {
        const int capacity = m_iCapacity ? m_iCapacity * 2 : 4;
        int16_t* indices =
            static_cast<int16_t*>(KestoAlloc_dbg(sizeof(int16_t) * size_t(capacity), __FILE__, __LINE__));
        if (!indices)
            return false;
        if (m_iCount)
            std::memcpy(indices, m_pIndices, sizeof(int16_t) * size_t(m_iCount));
        KestoDealloc_dbg(m_pIndices);
        m_pIndices = indices;
        m_iCapacity = capacity;
    }
    m_pIndices[m_iCount++] = index;
    return true;
}

VShaderEffect::~VShaderEffect()
{
    for (int i = 0; i < m_Fallbacks.GetLength(); ++i)
        delete GetFallback(i);
}

const char* VShaderEffect::GetFXLibName() const
{
    return m_pLibrary ? m_pLibrary->GetFilename() : "";
}

VEffectFallback* VShaderEffect::AddFallback()
{
    VEffectFallback* fallback = new VEffectFallback;
    if (fallback)
        m_Fallbacks.Append(fallback);
    return fallback;
}

// ---------------------------------------------------------------------------------------------
// Libraries

VShaderFXLib::VShaderFXLib(VResourceManager* manager, const char* fileName) : VManagedResource(manager)
{
    SetFilename(fileName);
}

VShaderFXLib::~VShaderFXLib()
{
    Clear();
}

// Returns the library to its blank state. The destructor uses it, and so does ParseText, both
// before parsing and after a failure. It leaves the last error alone, so the reason for that
// failure survives.
void VShaderFXLib::Clear()
{
    for (int i = 0; i < m_Effects.GetLength(); ++i)
        delete GetEffectByIndex(i);
    m_Effects.Reset();
    for (int i = 0; i < m_Shaders.GetLength(); ++i)
        delete GetShaderByIndex(i);
    m_Shaders.Reset();
    m_iConstantMask = 0;
    std::memset(m_Constants, 0, sizeof(m_Constants));
    std::memset(m_iVersion, 0, sizeof(m_iVersion));
    m_sPlatform.Reset();
    m_bWrongPlatform = 0;
}

// Returns 1 on success; otherwise 0, with an empty string in out unless out is null. The name is
// copied first because the slash conversion edits its argument in place.
int VShaderFXLib::ConvertLibFilename(char* out, const char* name)
{
    if (!out)
        return 0;
    out[0] = '\0';
    if (!name || !name[0] || std::strlen(name) >= size_t(KESTO_MAX_PATH))
        return 0;
    char copy[KESTO_MAX_PATH];
    kstrncpy(copy, name, sizeof(copy));
    VFileHelper::FrontToBackSlash(copy);
    if (!VFileHelper::AddExtension(out, copy, "ksf"))
    {
        out[0] = '\0';
        return 0;
    }
    return 1;
}

const char* VShaderFXLib::GetLastError(int& line)
{
    line = g_iLastErrorLine;
    return g_szLastError;
}

// Takes a register number, not an index. The mask bit tells a constant that was defined from one
// that is merely zero; undefined and out-of-range registers give null.
const float* VShaderFXLib::GetGlobalConstantTableEntry(int reg) const
{
    const int index = reg - KSF_FIRST_GLOBAL_REGISTER;
    if (index < 0 || index >= KSF_NUM_GLOBAL_REGISTERS || !(m_iConstantMask & (1u << index)))
        return nullptr;
    return m_Constants[index];
}

// Splits at commas and returns the number of pieces; tokens needs room for KSF_MAX_SPLIT_TOKENS.
// With trim and keepQuoted set, a, "b,c" gives two pieces, and the second keeps its quotes. Empty
// pieces count, so a,,b gives three.
int VShaderFXLib::Helper_SplitVal(const char* text, VString* tokens, bool trim, bool keepQuoted)
{
    if (!text || !text[0] || !tokens)
        return 0;
    int count = 0;
    const char* start = text;
    bool quoted = false;
    for (const char* p = text;; ++p)
    {
        const char c = *p;
        if (c == '"' && keepQuoted)
            quoted = !quoted;
        if (c != '\0' && (c != ',' || quoted))
            continue;
        const char* from = start;
        const char* to = p;
        if (trim)
        {
            while (from < to && (*from == ' ' || *from == '\t'))
                ++from;
            while (to > from && (to[-1] == ' ' || to[-1] == '\t'))
                --to;
        }
        tokens[count++] = VString(from, size_t(to - from));
        // Text beyond the last permitted piece is dropped without an error.
        if (c == '\0' || count == KSF_MAX_SPLIT_TOKENS)
            break;
        start = p + 1;
    }
    return count;
}

int VShaderFXLib::FindShaderIndex(const char* name) const
{
    for (int i = 0; i < m_Shaders.GetLength(); ++i)
        if (kstricmp(GetShaderByIndex(i)->GetName(), name) == 0)
            return i;
    return -1;
}

VShaderEffect* VShaderFXLib::GetEffectByName(const char* name) const
{
    if (!name)
        return nullptr;
    for (int i = 0; i < m_Effects.GetLength(); ++i)
        if (kstricmp(GetEffectByIndex(i)->GetEffectName(), name) == 0)
            return GetEffectByIndex(i);
    return nullptr;
}

// Replaces the library's contents. On failure the partial result is cleared again, so callers see
// a full library or an empty one.
bool VShaderFXLib::ParseText(const char* text, size_t length)
{
    Clear();
    KsfSetLastError(0, "%s", "");
    VShaderFXLibParser parser(*this, text, length);
    if (parser.Run())
        return true;
    Clear();
    return false;
}

// ---------------------------------------------------------------------------------------------
// The manager

VShaderFXLibManager::VShaderFXLibManager(const char* name, int flags, int64_t memoryLimit)
    : VResourceManager(name, flags, memoryLimit)
{
}

void VShaderFXLibManager::DeInit()
{
    ReleaseLib(nullptr);
    m_bInitialized = false;
}

// Returns the loaded library, or null with the reason in the last error. Without force, a library
// already present under that name is returned and the stream is not read, so it may be null.
VShaderFXLib* VShaderFXLibManager::LoadKSFFile(IVFileInStream* stream, const char* fileName,
                                               KsfLoadSaveFlags_e flags, int force)
{
    (void)flags; // both load flags read alike
    const char* name = fileName ? fileName : "";
    if (!force)
        if (VShaderFXLib* loaded = GetLibByName(name))
            return loaded;
    if (!stream)
    {
        KsfSetLastError(0, "%s: no stream", name);
        return nullptr;
    }

    // The whole text: in blocks, since a stream may not know its size.
    size_t size = 0;
    size_t capacity = 0;
    char* text = nullptr;
    for (;;)
    {
        // Keeps room for a full block plus the terminator. The first pass allocates 131072 bytes;
        // after one full block, 65536 + 65537 exceeds that by one and the buffer doubles.
        if (size + 65536 + 1 > capacity)
        {
            if (capacity >= kMaxLibrarySize)
            {
                KestoDealloc_dbg(text);
                KsfSetLastError(0, "%s: the file is larger than %u MB", name,
                                unsigned(kMaxLibrarySize >> 20));
                return nullptr;
            }
            const size_t grown = capacity ? capacity * 2 : 65536 * 2;
            char* bigger = static_cast<char*>(KestoAlloc_dbg(grown, __FILE__, __LINE__));
            if (!bigger)
            {
                KestoDealloc_dbg(text);
                KsfSetLastError(0, "%s: out of memory", name);
                return nullptr;
            }
            if (size)
                std::memcpy(bigger, text, size);
            KestoDealloc_dbg(text);
            text = bigger;
            capacity = grown;
        }
        const size_t got = stream->Read(text + size, 65536);
        size += got;
        // A short read marks the end. A text of exactly one block takes a second read, which
        // returns 0.
        if (got < 65536)
            break;
    }
    text[size] = '\0';

    VShaderFXLib* library = new VShaderFXLib(this, name);
    if (!library)
    {
        KestoDealloc_dbg(text);
        KsfSetLastError(0, "%s: out of memory", name);
        return nullptr;
    }
    const bool parsed = library->ParseText(text, size);
    KestoDealloc_dbg(text);
    if (!parsed)
    {
        int line = 0;
        // GetLastError returns the shared buffer itself, so the reason is copied before that
        // buffer is rewritten with the file name in front.
        char reason[sizeof(g_szLastError)];
        kstrncpy(reason, VShaderFXLib::GetLastError(line), sizeof(reason));
        if (line > 0)
            KsfSetLastError(line, "%s, line %d: %s", name, line, reason);
        else
            KsfSetLastError(0, "%s: %s", name, reason);
        library->Purge();
        return nullptr;
    }

    // Parsed: the new library joins the manager; a forced load replaces the old one of its name.
    if (force)
        for (int i = 0; i < GetResourceCount(); ++i)
        {
            VManagedResource* old = GetResourceByIndex(i);
            // Runs only after a successful parse, so a failed forced reload leaves the old library
            // in place. The new one has the same name and must be skipped.
            if (old && old != library && VFileHelper::IsSameName(old->GetFilename(), name))
                old->Purge();
        }
    library->SetTimeStamp(stream);
    library->SetNewMemSize(int64_t(size));
    library->FlagAsLoaded();
    return library;
}

VShaderFXLib* VShaderFXLibManager::GetLibByName(const char* fileName) const
{
    if (!fileName)
        return nullptr;
    // Searches from the last slot down, so of two libraries with the same name the one in the
    // higher slot is returned.
    for (int i = GetResourceCount() - 1; i >= 0; --i)
    {
        VManagedResource* resource = GetResourceByIndex(i);
        if (resource && VFileHelper::IsSameName(resource->GetFilename(), fileName))
            return static_cast<VShaderFXLib*>(resource);
    }
    return nullptr;
}

int VShaderFXLibManager::GetNumOfLibs() const
{
    int count = 0;
    for (int i = 0; i < GetResourceCount(); ++i)
        if (GetResourceByIndex(i))
            ++count;
    return count;
}

// Counts occupied slots only, matching GetNumOfLibs: with slots A, empty, B, index 1 gives B.
VShaderFXLib* VShaderFXLibManager::GetLibByIndex(int index) const
{
    if (index < 0)
        return nullptr;
    for (int i = 0; i < GetResourceCount(); ++i)
        if (VManagedResource* resource = GetResourceByIndex(i))
            if (index-- == 0)
                return static_cast<VShaderFXLib*>(resource);
    return nullptr;
}

// A null name releases all libraries, which is how DeInit uses it. The result is the sum of what
// the Purge calls return.
int VShaderFXLibManager::ReleaseLib(const char* fileName)
{
    int released = 0;
    for (int i = 0; i < GetResourceCount(); ++i)
    {
        VManagedResource* resource = GetResourceByIndex(i);
        if (resource && (!fileName || VFileHelper::IsSameName(resource->GetFilename(), fileName)))
            released += resource->Purge();
    }
    return released;
}

// Goes through the slots upwards, so when two libraries define the same effect name, the lower
// slot wins.
VShaderEffect* VShaderFXLibManager::GetEffectByName(const char* effectName) const
{
    for (int i = 0; i < GetResourceCount(); ++i)
        if (VManagedResource* resource = GetResourceByIndex(i))
            if (VShaderEffect* effect = static_cast<VShaderFXLib*>(resource)->GetEffectByName(effectName))
                return effect;
    return nullptr;
}
