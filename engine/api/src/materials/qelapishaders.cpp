// Serves hosts and the console: the shader system's public face.
#include <engine/qelapishaders.hpp>

#include <engine/qelapierror.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapiquelta.hpp>

#include <materials/qelcoreshaderfx.hpp>
#include <materials/qelcoreshaders.hpp>
#include <materials/qelcoretexturemanager.hpp>

#include <kesto/vassert.hpp>

#include <cstddef>

namespace
{
constexpr unsigned int kFormatRGB = 0x1907;  // GL_RGB
constexpr unsigned int kFormatRGBA = 0x1908; // GL_RGBA

bool CubeMapsSupported()
{
    GpuFeatureRecord running;
    g_ShaderSystemLinks.pfnGetRunningGpuFeatures(running);
    return running.m_Flags[offsetof(GLExtensions_t, texture_cube_map)] != 0;
}
} // namespace

int QelShaders_cl::GetShaderFXLibCount() const
{
    return g_EffectLibManager.GetNumOfLibs();
}

VShaderFXLib* QelShaders_cl::GetShaderFXLibByIndex(int index) const
{
    return g_EffectLibManager.GetLibByIndex(index);
}

const char* QelShaders_cl::GetLastCreateEffectError() const
{
    const char* text = g_ShaderFXManager.GetLastError();
    return text[0] ? text : nullptr;
}

QelShaderInstance_cl* QelShaders_cl::CreateShaderInstance(const VSingleShader* shader, const char* params,
                                                          int flag, int alwaysNew)
{
    if (!shader)
        return nullptr;
    Shader_t pass;
    if (!g_ShaderFXManager.CreateShaderInstance(shader, pass, flag == 1 ? 1 : 0))
        return nullptr;
    if (params && params[0])
        ApplyEffectParameters(pass, params, &shader->m_Params);
    ShaderInstanceManager* list = g_ShaderFXManager.GetCurrentShaderList();
    VASSERT_TEXT(list, "g_ShaderFXManager.m_pCurrentShaderList");
    return list ? list->GetOrCreateShaderInstance(pass, shader->GetName(), alwaysNew != 0) : nullptr;
}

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
            const char* file = files && files[face] ? files[face] : "";
            if (!file[0] || !Quelta::File.Exists(file))
            {
                Quelta::Error.Warning("Cube map face %s '%s' could not be read", kFaceNames[face], file);
                named = true;
            }
        }
        if (!named)
            Quelta::Error.Warning("Cube map faces '%s' could not be read",
                                  texture->Get() ? (*texture)->GetPathName() : "");
    }
    return 1;
}

int QelShaders_cl::LoadCubeMapFromMemory(VTextureObjectPtr* texture, int bitsPerPixel, int size,
                                         const char* name, const uint8_t* const faces[6])
{
    g_TextureManager.CreateCubeMapFromMemory(texture, size, size,
                                             bitsPerPixel == 32 ? kFormatRGBA : kFormatRGB, 0, nullptr, 0.0f,
                                             BuildMemoryTextureFlags(true, false), faces, name);
    return 1;
}
