// Shader texture expressions: the texts that name the textures of effect stages (files with a
// modifier and options, six-file cube maps, cube maps of entities, render targets, the
// normalization cube map), the list of textures they made, the folder relative names are taken
// from, and the numeric and light-source references of stages that take no texture.
#pragma once

#include <engine/qelapismartptr.hpp>

#include <kesto/dynarray.hpp>
#include <kesto/vtextureobject.hpp>

#include <cstdint>
#include <string>
#include <unordered_map>

constexpr int SHADER_TEXTURE_PATH_LENGTH = 259;
constexpr int SHADER_EXPRESSION_LENGTH = 1024;
constexpr int SHADER_EXPRESSION_TOKENS = 256;

class ShaderTextureList
{
public:
    ShaderTextureList();
    ~ShaderTextureList();
    ShaderTextureList(const ShaderTextureList&) = delete;
    ShaderTextureList& operator=(const ShaderTextureList&) = delete;

    // The first entry whose text equals `text` without case, or -1.
    int FindByName(const char* text) const;
    // The entry holding the texture, or -1.
    int FindByTexture(const VTextureObject* texture) const;
    // Frees every entry, pending cube-map reference and the normalization cube map; returns how
    // many there were.
    int ReleaseAll();
    // Adds an entry at the first free index.
    void AddEntry(const char* text, unsigned int flags, VTexModifierFunc_t modifier, float parameter,
                  VTextureObject* texture);
    void AddPendingCubeMap(const char* key, VTextureObject* texture);

    char m_szShaderTexturePath[SHADER_TEXTURE_PATH_LENGTH + 1] = {};
    int m_iEntryCount = 0;
    DynArray_cl<char*> m_Names;
    DynArray_cl<unsigned int> m_Flags;
    DynArray_cl<VTexModifierFunc_t> m_Modifiers;
    DynArray_cl<float> m_ModifierParams;
    DynArray_cl<VTextureObject*> m_Textures;
    int m_iPendingCount = 0;
    DynArray_cl<char*> m_PendingNames;
    DynArray_cl<VTextureObject*> m_PendingTextures;
    VTextureObjectPtr m_spNormalizationCubeMap;

private:
    // Lower-case text -> its (first) entry.
    std::unordered_map<std::string, int> m_NameIndex;
};

extern ShaderTextureList g_ShaderTextureList;

// The texture of an expression (cached by its text); no reference is added for the caller. With
// `plainFile` the expression is a file name. `reference` lends its entry's options.
VTextureObject* ParseShaderTextureExpression(const char* expression, VTextureObject* reference,
                                             bool plainFile);
// Cuts the expression (copied into `buffer`) at '(', ')', ',' and '=' outside double quotes; returns
// the token count (at most SHADER_EXPRESSION_TOKENS).
int SplitTextureExpression(const char* expression, char* buffer, const char** tokens);
void SetShaderTexturePath(const char* folder);
const char* GetShaderTexturePath();
// The file name of a texture name: as it stands when it exists, else from the path; ".TEX" is
// added without extension. `path` holds SHADER_TEXTURE_PATH_LENGTH + 1 characters.
void ComposeShaderTexturePath(const char* name, char* path);
VTextureObject* GetNormalizationCubeMap(int size);
// An RGBA face of size x size texels (the caller frees it with KestoFree).
uint8_t* BuildNormalizationCubeFace(int face, int size);
// The cube map of an entity key; `isHandle` tells whether the key named a cube-map entity.
VTextureObject* GetCubeMapByName(const char* key, bool& isHandle);
void ResolvePendingCubeMapHandles(bool report);

bool ParseLightSourceReference(const char* text, int& number);
bool ParseLightsourceIndex(const char* text, int& number);
bool ParseIntInRange(const char* text, int& number, int minimum, int maximum);
