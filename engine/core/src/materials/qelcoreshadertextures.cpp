// Serves pass creation, texture parameters, the renderer's own effects and the world's surface
// records: the textures that stage expressions name, made once per expression text.
#include <engine/qelapierror.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapishaders.hpp>

#include <materials/qelcoreshaderfx.hpp>
#include <materials/qelcoreshaderregistry.hpp>
#include <materials/qelcoreshadertextures.hpp>
#include <materials/qelcoretexturemanager.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vstring.hpp>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
// The five entry arrays share one index: name, flags, modifier, parameter and texture of an
// expression sit at the same position, so they all start with this size.
constexpr unsigned int kInitialEntries = 128;
constexpr unsigned int kInitialPending = 4;
constexpr int kLightIndexTextLength = 511;
constexpr const char* kNormalizationCubeMapName = "<normalizationcubemap>";

// The copy includes the terminating zero and belongs to the caller, who frees it with
// KestoDealloc_dbg. A failed allocation is reported and gives null.
char* CopyText(const char* text)
{
    const size_t bytes = std::strlen(text) + 1;
    char* copy = static_cast<char*>(KestoAlloc_dbg(bytes, __FILE__, __LINE__));
    if (!copy)
    {
        Quelta::Error.FatalError("malloc failed (variable: %s)", "szName");
        return nullptr;
    }
    std::memcpy(copy, text, bytes);
    return copy;
}

// Builds the key of the name index, which makes lookups independent of case. The cast matters
// because tolower is undefined for negative char values.
std::string LowerKey(const char* text)
{
    std::string key;
    for (; *text; ++text)
        key.push_back(char(std::tolower(static_cast<unsigned char>(*text))));
    return key;
}

const char* SkipQuote(const char* token)
{
    return token[0] == '"' ? token + 1 : token;
}

// Drops the pointers without freeing texts or releasing textures; a caller with live entries must
// do both first, as ReleaseAll does.
void ResetArrays(ShaderTextureList& list)
{
    list.m_Names.Reset();
    list.m_Names.Resize(kInitialEntries);
    list.m_Flags.Reset();
    list.m_Flags.Resize(kInitialEntries);
    list.m_Modifiers.Reset();
    list.m_Modifiers.Resize(kInitialEntries);
    list.m_ModifierParams.Reset();
    list.m_ModifierParams.Resize(kInitialEntries);
    list.m_Textures.Reset();
    list.m_Textures.Resize(kInitialEntries);
    list.m_PendingNames.Reset();
    list.m_PendingNames.Resize(kInitialPending);
    list.m_PendingTextures.Reset();
    list.m_PendingTextures.Resize(kInitialPending);
}

// The load result is not looked at: when the file is missing, the texture manager may have put its
// replacement texture into the pointer, and that is then what gets listed.
VTextureObject* LoadComposed(const char* name, VTexModifierFunc_t modifier, float parameter,
                             unsigned int flags)
{
    char path[SHADER_TEXTURE_PATH_LENGTH + 1];
    ComposeShaderTexturePath(name, path);
    VTextureObjectPtr texture;
    g_TextureManager.LoadTextureFile(texture, 0, modifier, parameter, flags, path, 0);
    return texture.Get();
}
} // namespace

// ---------------------------------------------------------------------------------------------
// The list

ShaderTextureList::ShaderTextureList()
{
    ResetArrays(*this);
}

ShaderTextureList::~ShaderTextureList()
{
    // The textures went with the texture manager, which the statics destroy first; only the texts
    // are the list's own.
    for (int i = 0; i < m_iEntryCount; ++i)
        if (char* name = m_Names.Get(unsigned(i)))
            KestoDealloc_dbg(name);
    for (int i = 0; i < m_iPendingCount; ++i)
        if (char* name = m_PendingNames.Get(unsigned(i)))
            KestoDealloc_dbg(name);
    m_Names.Reset();
    m_Flags.Reset();
    m_Modifiers.Reset();
    m_ModifierParams.Reset();
    m_Textures.Reset();
    m_PendingNames.Reset();
    m_PendingTextures.Reset();
}

int ShaderTextureList::FindByName(const char* text) const
{
    if (!text)
        return -1;
    const auto found = m_NameIndex.find(LowerKey(text));
    return found == m_NameIndex.end() ? -1 : found->second;
}

// Goes by pointer, not by name. Several expressions can share one texture, and then the entry with
// the lowest index is returned.
int ShaderTextureList::FindByTexture(const VTextureObject* texture) const
{
    if (!texture)
        return -1;
    for (int i = 0; i < m_iEntryCount; ++i)
        if (m_Textures.Get(unsigned(i)) == texture)
            return i;
    return -1;
}

// Takes one reference on the texture for the entry, which ReleaseAll gives back. The caller looks
// the text up first, because emplace leaves an existing key at its old index.
void ShaderTextureList::AddEntry(const char* text, unsigned int flags, VTexModifierFunc_t modifier,
                                 float parameter, VTextureObject* texture)
{
    const unsigned int index = m_Names.FindFreeIndex();
    // Copied before the arrays are written, so a failed allocation adds no entry.
    char* name = CopyText(text);
    if (!name)
        return;
    m_Names[index] = name;
    m_Flags[index] = flags;
    m_Modifiers[index] = modifier;
    m_ModifierParams[index] = parameter;
    m_Textures[index] = texture;
    texture->AddRef();
    // The count is one past the highest used index, since the loops run up to it: index 5 with a
    // count of 5 raises it to 6.
    if (int(index) + 1 > m_iEntryCount)
        m_iEntryCount = int(index) + 1;
    m_NameIndex.emplace(LowerKey(text), int(index));
}

// Remembers a cube map whose key did not lead to a handle entity, so that
// ResolvePendingCubeMapHandles can hand the texture over later. The list holds its own reference
// until the slot is taken again or ReleaseAll runs.
void ShaderTextureList::AddPendingCubeMap(const char* key, VTextureObject* texture)
{
    const int index = m_iPendingCount++;
    // A resolved reference past the count may still hold its texture.
    if (VTextureObject* old = m_PendingTextures.Get(unsigned(index)))
        old->Release();
    m_PendingNames[unsigned(index)] = CopyText(key);
    m_PendingTextures[unsigned(index)] = texture;
    if (texture)
        texture->AddRef();
}

// Frees the texts, gives back the list's references and returns how many items went: three
// entries, one pending cube map and a held normalization map give 5.
int ShaderTextureList::ReleaseAll()
{
    int count = 0;
    for (int i = 0; i < m_iEntryCount; ++i)
    {
        if (char* name = m_Names.Get(unsigned(i)))
        {
            KestoDealloc_dbg(name);
            ++count;
        }
        if (VTextureObject* texture = m_Textures.Get(unsigned(i)))
            texture->Release();
    }
    for (int i = 0; i < m_iPendingCount; ++i)
    {
        if (char* name = m_PendingNames.Get(unsigned(i)))
            KestoDealloc_dbg(name);
        if (VTextureObject* texture = m_PendingTextures.Get(unsigned(i)))
            texture->Release();
        ++count;
    }
    // Textures of resolved references past the count.
    for (unsigned int i = unsigned(m_iPendingCount); i < m_PendingTextures.GetSize(); ++i)
        if (VTextureObject* texture = m_PendingTextures.Get(i))
            texture->Release();
    m_iEntryCount = 0;
    m_iPendingCount = 0;
    m_NameIndex.clear();
    ResetArrays(*this);
    if (m_spNormalizationCubeMap)
    {
        ++count;
        m_spNormalizationCubeMap = nullptr;
    }
    return count;
}

// ---------------------------------------------------------------------------------------------
// Expressions

int SplitTextureExpression(const char* expression, char* buffer, const char** tokens)
{
    // Tokens point into the buffer, so it must outlive them. The text fx("a.tex",@0.5) gives three
    // tokens: fx, then a.tex with its opening quote still in front as a marker, then @0.5.
    const size_t length = std::strlen(expression);
    if (length >= size_t(SHADER_EXPRESSION_LENGTH))
        Quelta::Error.Warning("Shader texture expression cut to %d characters: '%.64s...'",
                              SHADER_EXPRESSION_LENGTH - 1, expression);
    kstrncpy(buffer, expression, SHADER_EXPRESSION_LENGTH);
    int count = 0;
    bool quoted = false;
    char* start = buffer;
    bool cut = false;
    auto close = [&](char* end)
    {
        *end = '\0';
        // Empty pieces are dropped, so nothing follows a last closing bracket, and two commas in a
        // row do not leave an empty token.
        if (start[0] == '\0')
            return;
        if (count < SHADER_EXPRESSION_TOKENS)
            tokens[count++] = start;
        else
            cut = true;
    };
    for (char* p = buffer;; ++p)
    {
        const char c = *p;
        if (c == '\0')
        {
            close(p);
            break;
        }
        if (c == '"')
        {
            if (!quoted)
            {
                quoted = true;
                continue;
            }
            // The closing quote is cut away.
            quoted = false;
            // The rest of the text moves left over the quote, including its terminator. Stepping
            // back then lets the loop look at the character that moved into this place, which may
            // be a separator.
            std::memmove(p, p + 1, std::strlen(p + 1) + 1);
            --p;
            continue;
        }
        if (!quoted && (c == '(' || c == ')' || c == ',' || c == '='))
        {
            close(p);
            start = p + 1;
        }
    }
    if (cut)
        Quelta::Error.Warning("Shader texture expression cut to %d tokens: '%.64s'", SHADER_EXPRESSION_TOKENS,
                              expression);
    return count;
}

// Turns a stage expression into a texture, once per text. The pointer comes without a reference
// for the caller; the list's entry holds one until ReleaseAll. With plainFile the text is taken as
// a file name, otherwise its first token chooses the kind of texture.
VTextureObject* ParseShaderTextureExpression(const char* expression, VTextureObject* reference,
                                             bool plainFile)
{
    if (!expression || !expression[0])
        return nullptr;
    ShaderTextureList& list = g_ShaderTextureList;
    const int existing = list.FindByName(expression);
    if (existing >= 0)
        return list.m_Textures.Get(unsigned(existing));

    unsigned int flags = BuildTextureFlags(false, false, true, true, true, false);
    VTexModifierFunc_t modifier = nullptr;
    float parameter = 0.0f;
    // A listed reference texture passes on its load settings. A plain file uses all three; a
    // modifier expression below sets its own flags and modifier, and keeps only the parameter
    // unless it gives one after an @.
    const int referenced = list.FindByTexture(reference);
    if (referenced >= 0)
    {
        flags = list.m_Flags.Get(unsigned(referenced));
        modifier = list.m_Modifiers.Get(unsigned(referenced));
        parameter = list.m_ModifierParams.Get(unsigned(referenced));
    }

    char buffer[SHADER_EXPRESSION_LENGTH];
    const char* tokens[SHADER_EXPRESSION_TOKENS];
    const int count = SplitTextureExpression(expression, buffer, tokens);
    VTextureObject* texture = nullptr;
    if (plainFile)
    {
        // The buffer was split, so the name ends at the first separator.
        const char* name = SkipQuote(buffer);
        texture = LoadComposed(name, modifier, parameter, flags);
    }
    else if (count > 0)
    {
        const char* head = tokens[0];
        if (kstricmp(head, "normalizationcubemap") == 0)
            texture = GetNormalizationCubeMap(128);
        else if (kstricmp(head, "cubemapfiles") == 0)
        {
            const char* files[6];
            for (int i = 0; i < 6; ++i)
                files[i] = i + 1 < count ? SkipQuote(tokens[i + 1]) : "";
            VTextureObjectPtr cube;
            Quelta::Shaders.LoadCubeMap(&cube, files);
            texture = cube.Get();
        }
        else if (kstricmp(head, "cubemap") == 0)
        {
            const char* key = count > 1 ? SkipQuote(tokens[1]) : "";
            if (key[0])
            {
                bool isHandle = false;
                texture = GetCubeMapByName(key, isHandle);
                if (texture && !isHandle)
                    list.AddPendingCubeMap(key, texture);
            }
        }
        else if (kstricmp(head, "pbuffer") == 0)
        {
            const char* name = count > 1 ? SkipQuote(tokens[1]) : "";
            if (name[0])
                texture = g_TextureManager.FindPBufferTexture(name);
        }
        else
        {
            modifier = reinterpret_cast<VTexModifierFunc_t>(g_TextureModifiers.Lookup(head));
            bool clamp = false, mipmaps = false, compression = true;
            const char* file = nullptr;
            // Options are read left to right and a later one overrides an earlier one, so clamp
            // followed by repeat ends with repeat. Unknown tokens are ignored. Mipmaps start
            // switched off here, unlike in the default flags above.
            for (int i = 1; i < count; ++i)
            {
                const char* token = tokens[i];
                if (token[0] == '@')
                    parameter = float(std::atof(token + 1));
                else if (token[0] == '"')
                    file = token + 1;
                else if (kstricmp(token, "mipmap") == 0)
                    mipmaps = true;
                else if (kstricmp(token, "nomipmap") == 0)
                    mipmaps = false;
                else if (kstricmp(token, "clamp") == 0)
                    clamp = true;
                else if (kstricmp(token, "repeat") == 0)
                    clamp = false;
                else if (kstricmp(token, "nos3tc") == 0)
                    compression = false;
                else if (kstricmp(token, "s3tc") == 0)
                    compression = true;
            }
            flags = BuildTextureFlags(clamp, clamp, true, mipmaps, compression, false);
            if (file)
                texture = LoadComposed(file, modifier, parameter, flags);
        }
    }
    // A failed expression is not listed, so the next call with the same text tries again.
    if (!texture)
        return nullptr;
    list.AddEntry(expression, flags, modifier, parameter, texture);
    return texture;
}

void SetShaderTexturePath(const char* folder)
{
    char* path = g_ShaderTextureList.m_szShaderTexturePath;
    if (!folder)
    {
        path[0] = '\0';
        return;
    }
    if (std::strlen(folder) > size_t(SHADER_TEXTURE_PATH_LENGTH))
        Quelta::Error.Warning("Shader texture path cut to %d characters: '%.64s...'",
                              SHADER_TEXTURE_PATH_LENGTH, folder);
    kstrncpy(path, folder, SHADER_TEXTURE_PATH_LENGTH + 1);
    const size_t length = std::strlen(path);
    if (length > 0 && (path[length - 1] == '\\' || path[length - 1] == '/'))
        path[length - 1] = '\0';
}

const char* GetShaderTexturePath()
{
    return g_ShaderTextureList.m_szShaderTexturePath;
}

// Fills path, which must hold SHADER_TEXTURE_PATH_LENGTH + 1 characters; a null or empty name
// gives an empty path. With the folder fx, the name glow becomes fx\glow.TEX, as long as no file
// called glow exists.
void ComposeShaderTexturePath(const char* name, char* path)
{
    path[0] = '\0';
    if (!name || !name[0])
        return;
    name = SkipQuote(name);
    const char* folder = GetShaderTexturePath();
    const size_t bound = SHADER_TEXTURE_PATH_LENGTH + 1;
    int written = 0;
    // The order decides: an existing file wins as it stands, then a leading slash skips the
    // folder, and only then is the folder put in front.
    if (Quelta::File.Exists(name))
        written = std::snprintf(path, bound, "%s", name);
    else if (name[0] == '\\' || name[0] == '/')
        written = std::snprintf(path, bound, "%s", name + 1);
    else if (folder[0])
        written = std::snprintf(path, bound, "%s\\%s", folder, name);
    else
        written = std::snprintf(path, bound, "%s", name);
    if (written >= int(bound))
        Quelta::Error.Warning("Texture path cut to %d characters: '%.64s...'", SHADER_TEXTURE_PATH_LENGTH,
                              path);
    size_t length = std::strlen(path);
    if (length > 0 && path[length - 1] == '"')
        path[--length] = '\0';
    if (!std::strchr(path, '.') && length + 4 <= size_t(SHADER_TEXTURE_PATH_LENGTH))
        std::strcat(path, ".TEX");
}

// ---------------------------------------------------------------------------------------------
// Cube maps

uint8_t* BuildNormalizationCubeFace(int face, int size)
{
    // Sizes below 1 and faces outside 0 to 5 give null. A good call returns size * size texels of
    // four bytes, which the caller frees.
    if (size < 1 || face < 0 || face > 5)
        return nullptr;
    auto* image = static_cast<uint8_t*>(KestoAlloc_dbg(size_t(size) * size_t(size) * 4, __FILE__, __LINE__));
    if (!image)
    {
        Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "create normalization cubemap", size * size * 4);
        return nullptr;
    }
    const float step = 1.0f / float(size);
    auto clamp = [](int v, int low, int high) { return v < low ? low : (v > high ? high : v); };
    uint8_t* out = image;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x, out += 4)
        {
            const float s = float(x) * step, t = float(y) * step;
            const float a = 2.0f * s - 1.0f, b = 2.0f * t - 1.0f;
            const float len = std::sqrt(a * a + b * b + 1.0f);
            // Scales the direction (a, b, 1) to a length of 127. For a = b = 0 this gives A = B =
            // 0 and C = 127, so face 0 stores the colour 255, 128, 128.
            const float k = 127.0f / len;
            const int A = clamp(int(a * k), -127, 127);
            const int B = clamp(int(b * k), -127, 127);
            const int C = clamp(int(k), -127, 127);
            int r = 0, g = 0, bl = 0;
            float alpha = 0.0f;
            // The long axis C goes into red, green or blue, with a sign that depends on the face.
            // Alpha repeats the direction stored in blue on a scale of 255, and negative values
            // are cut to 0 when written; the middle of face 4 gets 255, that of face 5 gets 0.
            switch (face)
            {
            case 0: r = 128 + C, g = 128 - B, bl = 128 - A, alpha = -255.0f * a / len; break;
            case 1: r = 128 - C, g = 128 - B, bl = 128 + A, alpha = 255.0f * a / len; break;
            case 2: r = 128 + A, g = 128 + C, bl = 128 + B, alpha = 255.0f * b / len; break;
            case 3: r = 128 + A, g = 128 - C, bl = 128 - B, alpha = -255.0f * b / len; break;
            case 4: r = 128 + A, g = 128 - B, bl = 128 + C, alpha = 255.0f / len; break;
            default: r = 128 - A, g = 128 - B, bl = 128 - C, alpha = 0.0f; break;
            }
            out[0] = uint8_t(r);
            out[1] = uint8_t(g);
            out[2] = uint8_t(bl);
            out[3] = uint8_t(clamp(int(alpha), 0, 255));
        }
    return image;
}

// Keeps one shared map, so size only matters for the call that builds it; later calls get the
// existing map whatever size they ask for.
VTextureObject* GetNormalizationCubeMap(int size)
{
    ShaderTextureList& list = g_ShaderTextureList;
    if (!list.m_spNormalizationCubeMap)
    {
        VTextureObject* found = g_TextureManager.FindTextureByName(kNormalizationCubeMapName, false);
        if (found)
            list.m_spNormalizationCubeMap = found;
        else
        {
            uint8_t* faces[6] = {};
            for (int face = 0; face < 6; ++face)
                faces[face] = BuildNormalizationCubeFace(face, size);
            const uint8_t* const constFaces[6] = {faces[0], faces[1], faces[2], faces[3], faces[4], faces[5]};
            VTextureObjectPtr cube;
            Quelta::Shaders.LoadCubeMapFromMemory(&cube, 32, size, kNormalizationCubeMapName, constFaces);
            for (uint8_t* face : faces)
                if (face)
                    KestoDealloc_dbg(face);
            list.m_spNormalizationCubeMap = cube;
        }
    }
    return list.m_spNormalizationCubeMap;
}

// Asks the entity found for the key for its texture and makes a cube map if none comes back.
// isHandle tells the caller whether the entity was found as a handle; if not, the caller has to
// list the texture as pending.
VTextureObject* GetCubeMapByName(const char* key, bool& isHandle)
{
    isHandle = false;
    if (!key || !key[0])
        return nullptr;
    QelBaseEntity_cl* entity = g_ShaderSystemLinks.pfnSearchEntity(key, isHandle);
    VTextureObject* texture = nullptr;
    if (entity && isHandle)
        g_ShaderSystemLinks.pfnSendMsg(entity, 0x10001, reinterpret_cast<intptr_t>(&texture), 4);
    // Still null when there was no handle entity or it did not fill the pointer in. The new map is
    // named after the key, and a handle entity receives it at once.
    if (!texture)
    {
        char name[300];
        std::snprintf(name, sizeof(name), "<cubemap:%s>", key);
        texture = g_TextureManager.CreateCubeMapTexture(name);
        if (entity && isHandle)
            g_ShaderSystemLinks.pfnSendMsg(entity, 0x10002, reinterpret_cast<intptr_t>(&texture), 4);
    }
    return texture;
}

// Hands waiting cube maps to entities that can be found by now. Names still unknown stay in the
// list and are reported only if asked for.
void ResolvePendingCubeMapHandles(bool report)
{
    ShaderTextureList& list = g_ShaderTextureList;
    int pending = 0;
    for (int i = 0; i < list.m_iPendingCount; ++i)
    {
        char* name = list.m_PendingNames.Get(unsigned(i));
        if (!name)
            continue;
        bool isHandle = false;
        QelBaseEntity_cl* entity = g_ShaderSystemLinks.pfnSearchEntity(name, isHandle);
        if (entity)
        {
            VTextureObject* texture = list.m_PendingTextures.Get(unsigned(i));
            g_ShaderSystemLinks.pfnSendMsg(entity, 0x10002, reinterpret_cast<intptr_t>(&texture), 4);
            KestoDealloc_dbg(name);
            // The null name marks the slot as done, so later passes skip it; its texture keeps the
            // list's reference.
            list.m_PendingNames[unsigned(i)] = nullptr;
        }
        else
        {
            if (report)
                Quelta::Error.AddReportGroupEntry(QEL_REPORTGROUP_CUBEMAP_KEY_NOT_FOUND, name);
            // Ends as one past the last unresolved slot. With three waiting and only the middle
            // one unresolved, the new count is 2 and slot 0 stays as an empty gap.
            pending = i + 1;
        }
    }
    list.m_iPendingCount = pending;
}

// ---------------------------------------------------------------------------------------------
// Stage references

bool ParseLightSourceReference(const char* text, int& number)
{
    // The text #12 gives 12 without a search, and none, in lower case, gives 0 and counts as
    // success. Other text goes to the linked light source search.
    if (!text || !text[0])
        return false;
    if (text[0] == '#')
    {
        number = std::atoi(text + 1);
        return true;
    }
    if (std::strcmp(text, "none") == 0)
    {
        number = 0;
        return true;
    }
    return g_ShaderSystemLinks.pfnSearchLightSource(text, number);
}

// Accepts a number such as #3 or a reference in brackets, as in LightsourceIndex(#3), which gives
// 3 as well. A bare name without the prefix is refused, unlike in ParseLightSourceReference.
bool ParseLightsourceIndex(const char* text, int& number)
{
    number = 0;
    if (!text || !text[0])
        return false;
    if (text[0] == '#')
        return ParseLightSourceReference(text, number);
    static const char kPrefix[] = "LightsourceIndex(";
    if (std::strncmp(text, kPrefix, sizeof(kPrefix) - 1) != 0)
        return false;
    const char* inner = text + sizeof(kPrefix) - 1;
    const char* close = std::strchr(inner, ')');
    if (!close)
        return false;
    size_t length = size_t(close - inner);
    if (length > size_t(kLightIndexTextLength))
    {
        Quelta::Error.Warning("Light source reference cut to %d characters: '%.64s...'",
                              kLightIndexTextLength, inner);
        length = size_t(kLightIndexTextLength);
    }
    char reference[kLightIndexTextLength + 1];
    std::memcpy(reference, inner, length);
    reference[length] = '\0';
    return ParseLightSourceReference(reference, number);
}

// A negative minimum or maximum switches that bound off. The number is written before the checks,
// so with a maximum of 7 the text #9 returns false but leaves 9 in it.
bool ParseIntInRange(const char* text, int& number, int minimum, int maximum)
{
    if (!text)
        return false;
    if (text[0] == '#')
        ++text;
    int value = 0;
    // The %i format also reads hexadecimal and octal: 0x10 gives 16 and 010 gives 8.
    if (std::sscanf(text, "%i", &value) != 1)
        return false;
    number = value;
    if (minimum >= 0 && value < minimum)
        return false;
    if (maximum >= 0 && value > maximum)
        return false;
    return true;
}
