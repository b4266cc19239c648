// Serves shader texture expressions and the shader interface: cube-map textures made empty, from
// six memory images or from six files.
#include <materials/qelcoretexturemanager.hpp>
#include <materials/qelcoretexturewrappers.hpp>
#include <renderer/qelcoreopengl.hpp>

#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <kesto/vassert.hpp>

#include <cstring>
#include <string>

// Creates cube-map textures without images, from six images in memory or from six files, and
// replaces single faces of an existing one. New objects come from CreateCubeMapObject, and the
// caller's type bits are overwritten with the cube-map type. Memory images are uploaded through
// texture unit 0, whose cube map is unbound afterwards; file textures are read by EnsureLoaded, or
// later when deferred. A texture already held by the result pointer is refilled in place.
#define QEL_TEXTURE_CHECK() CheckTextureGLError(__LINE__, "qelcorecubemaps.cpp")

namespace
{
// The caller's face arrays must follow this order: index 0 is positive X, 1 is negative X, and
// index 3 is therefore negative Y.
constexpr unsigned int kFaces[6] = {GL_TEXTURE_CUBE_MAP_POSITIVE_X, GL_TEXTURE_CUBE_MAP_NEGATIVE_X,
                                    GL_TEXTURE_CUBE_MAP_POSITIVE_Y, GL_TEXTURE_CUBE_MAP_NEGATIVE_Y,
                                    GL_TEXTURE_CUBE_MAP_POSITIVE_Z, GL_TEXTURE_CUBE_MAP_NEGATIVE_Z};
constexpr unsigned int TEXFLAG_TYPE_CUBEMAP = VTEXTYPE_CUBEMAP;
} // namespace

// Makes the bare object without uploading an image. The sampling flag is cleared here, and
// CreateEmptyCubeMap and CreateCubeMapFromMemory set it again once they have given the texture its
// settings. Returns null if no texture object could be made.
VTextureObject* VTextureManager::CreateCubeMapObject(int width, int height, unsigned int internalFormat,
                                                     const char* name)
{
    VTextureObject* texture = CreateStandardTexture();
    if (!texture)
        return nullptr;
    texture->SetStatusFlag(VTextureObject::STATUS_NEW_NAMED);
    texture->DisableUnloading();
    texture->RemoveStatusFlag(VTextureObject::STATUS_APPLY_SAMPLING);
    texture->SetInternalFormat(internalFormat);
    texture->SetTextureSize(width, height);
    texture->SetPathName(name ? name : "<cubemap>", false);
    texture->SetFilename(name ? name : "<cubemap>");
    texture->SetLoadFlags((texture->GetLoadFlags() & ~TEXFLAG_TYPE_MASK) | TEXFLAG_TYPE_CUBEMAP);
    return texture;
}

// The size stays 0 x 0 until an upload or a load sets it, as UploadCubeMapFace does.
VTextureObject* VTextureManager::CreateCubeMapTexture(const char* name)
{
    return CreateCubeMapObject(0, 0, GL_RGB8, name);
}

void VTextureManager::CreateEmptyCubeMap(VTextureObjectPtr* result, int width, int height,
                                         unsigned int internalFormat, unsigned int flags, const char* name)
{
    if (!result)
        return;
    // An existing texture is resized and given new flags, but keeps its internal format:
    // internalFormat is used for a new object alone.
    if (!result->Get())
        *result = CreateCubeMapObject(width, height, internalFormat, name);
    VTextureObject* texture = result->Get();
    if (!texture)
        return;
    texture->SetTextureSize(width, height);
    texture->ParseFlags((flags & ~TEXFLAG_TYPE_MASK) | TEXFLAG_TYPE_CUBEMAP);
    texture->SetSourceKind(VTEXSOURCE_ENGINE);
    texture->SetStatusFlag(VTextureObject::STATUS_APPLY_SAMPLING);
    texture->CalculateInternalSize(true);
}

void VTextureManager::CreateCubeMapFromMemory(VTextureObjectPtr* result, int width, int height,
                                              unsigned int format, unsigned int internalFormat,
                                              VTexModifierFunc_t modifier, float modifierParam,
                                              unsigned int flags, const uint8_t* const faces[6],
                                              const char* name)
{
    if (!result)
        return;
    // The faces of a cube map are square; another size would read past the caller's images.
    if (width < 1 || width != height)
    {
        Quelta::Error.Warning("Cube map '%s' from memory: faces of %d x %d texels are not square",
                              name ? name : "<cubemap>", width, height);
        return;
    }
    // The flags are completed before the format is chosen, because ChooseInternalFormat takes the
    // uncompressed flag into account through them.
    flags = (flags & ~TEXFLAG_TYPE_MASK) | TEXFLAG_TYPE_CUBEMAP | TEXFLAG_UNCOMPRESSED;
    if (!internalFormat)
        internalFormat = ChooseInternalFormat(format, flags);
    if (!result->Get())
        *result = CreateCubeMapObject(width, height, internalFormat, name);
    VTextureObject* texture = result->Get();
    if (!texture)
        return;
    texture->SetTextureSize(width, height);
    texture->SetInternalFormat(internalFormat);
    texture->SetModifier(modifier, modifierParam);
    texture->SetSourceKind(VTEXSOURCE_ENGINE);
    texture->FlagAsLoaded();
    texture->DisableUnloading();
    texture->SetStatusFlag(VTextureObject::STATUS_APPLY_SAMPLING);
    texture->ParseFlags(flags);
    // The texture needs its GL name before it can be bound below.
    EnsureTextureName(texture);
    SetActiveTextureUnit(0);
    DisableTexture2DUnit(0);
    EnableTextureCubeMapUnit(0);
    BindTextureCubeMap(texture, 0);
    // Rows are tightly packed. An RGB row of 5 texels has 15 bytes, which OpenGL's default
    // alignment of 4 would step over as 16, skewing the image.
    g_GL.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // A null faces array passes null data for the six faces, which OpenGL takes as storage without
    // defined contents.
    for (int face = 0; face < 6; ++face)
        TexImage2DWrapper(kFaces[face], 0, internalFormat, width, height, 0, format,
                          GetFormatDataType(internalFormat), faces ? faces[face] : nullptr);
    QEL_TEXTURE_CHECK();
    DisableTextureCubeMapUnit(0);
    BindTextureCubeMap(nullptr, 0);
    texture->CalculateInternalSize(true);
}

// Replaces one face, so a whole cube takes six calls. Size and format belong to the texture object
// and are overwritten by each call; OpenGL needs equal ones on the six faces for a complete cube
// map. A bad texture, face or size returns false before anything is changed.
bool VTextureManager::UploadCubeMapFace(VTextureObject* texture, int face, int size, unsigned int format,
                                        const uint8_t* data)
{
    if (!texture || !texture->IsCubemap() || face < 0 || face >= 6 || size < 1)
        return false;
    unsigned int internalFormat = texture->GetInternalFormat();
    // The format chosen for the first face is stored in the texture, so later faces use the same
    // one.
    if (!internalFormat)
        internalFormat = ChooseInternalFormat(format, texture->GetLoadFlags() | TEXFLAG_UNCOMPRESSED);
    texture->SetTextureSize(size, size);
    texture->SetInternalFormat(internalFormat);
    texture->FlagAsLoaded();
    texture->DisableUnloading();
    EnsureTextureName(texture);
    SetActiveTextureUnit(0);
    DisableTexture2DUnit(0);
    EnableTextureCubeMapUnit(0);
    BindTextureCubeMap(texture, 0);
    TexImage2DWrapper(kFaces[face], 0, internalFormat, size, size, 0, format,
                      GetFormatDataType(internalFormat), data);
    QEL_TEXTURE_CHECK();
    DisableTextureCubeMapUnit(0);
    BindTextureCubeMap(nullptr, 0);
    texture->CalculateInternalSize(true);
    return true;
}

bool VTextureManager::LoadCubeMapFiles(VTextureObjectPtr* result, unsigned int internalFormat,
                                       VTexModifierFunc_t modifier, float modifierParam, unsigned int flags,
                                       const char* const files[6])
{
    // The six names are joined into one path. A missing or unconvertible name leaves its place
    // empty, so the position still tells the face: names a and c for faces 0 and 2 give
    // "|a||c|||".
    std::string pathName = "|";
    for (int face = 0; face < 6; ++face)
    {
        char converted[260];
        if (!files || !files[face] || !VTextureObject::ConvertTextureFilename(converted, files[face]))
            converted[0] = '\0';
        if (face)
            pathName += '|';
        pathName += converted;
    }
    flags = ((flags & ~TEXFLAG_TYPE_MASK) | TEXFLAG_TYPE_CUBEMAP | TEXFLAG_UNCOMPRESSED) & ~TEXFLAG_MIPMAPS;
    const bool haveTexture = result && result->Get();
    // Sharing is tried when the caller brings no texture; one that is brought must itself receive
    // the images.
    if (!haveTexture && !(flags & TEXFLAG_NEVER_REUSE))
        if (VTextureObject* reused = FindReusableTexture(pathName.c_str(), 0, flags, modifier, modifierParam))
        {
            BindTextureCubeMap(reused, m_iActiveTextureUnit);
            reused->SetReUseFlag(1);
            if (result)
                *result = reused;
            return true;
        }
    // Without a result pointer, the local reference holds the new texture until the function
    // returns.
    VTextureObjectPtr local;
    VTextureObjectPtr& target = result ? *result : local;
    if (!target.Get())
    {
        target = CreateCubeMapTexture(nullptr);
        if (!target.Get())
            return false;
        target->DisableUnloading();
    }
    VTextureObject* texture = target.Get();
    texture->SetPathName(pathName.c_str(), true);
    texture->SetFilename(pathName.c_str());
    texture->SetStatusFlag(VTextureObject::STATUS_NEW_NAMED);
    texture->SetFrameIndex(0);
    texture->SetInternalFormat(internalFormat);
    texture->ParseFlags(flags);
    texture->SetModifier(modifier, modifierParam);
    texture->SetSourceKind(VTEXSOURCE_IMAGE_FILE);
    // A deferred load counts as success before the files are read, so true does not prove that
    // they exist.
    if (flags & TEXFLAG_DEFERRED)
        return true;
    return texture->EnsureLoaded();
}
