// Fixture of the texture tests: the engine started headless with a scratch data directory for
// texture files, compression off (mode 0) unless a test turns it on, and readers of texels.
#pragma once

#include "glcounting.hpp"
#include "tempdir.hpp"

#include <materials/qelcoretexturemanager.hpp>
#include <materials/qelcoretexturemodifier.hpp>
#include <materials/qelcoretexturewrappers.hpp>

#include <engine/Quelta.hpp>

#include <texbuild.hpp>

#include <string>
#include <vector>

namespace texturetest
{

class TextureTest : public gltest::GLCoreTest
{
protected:
    void SetUp() override
    {
        gltest::GLCoreTest::SetUp();
        ASSERT_TRUE(Quelta::File.AddDataDirectory(m_Dir.Path().c_str()));
        m_iSavedMode = g_TextureManager.GetCompressionMode();
        g_TextureManager.SetCompressionMode(0);
        g_TextureManager.SetTextureDetail(0);
        Quelta::Error.ResetReportEntries();
    }
    void TearDown() override
    {
        g_TextureManager.SetCompressionMode(m_iSavedMode);
        g_TextureManager.SetTextureDetail(0);
        g_TextureManager.SetHardwareMipmapsDisabled(0);
        gltest::GLCoreTest::TearDown();
    }

    void WriteBytes(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        ASSERT_TRUE(m_Dir.Write(name, std::string(bytes.begin(), bytes.end()))) << name;
    }
    // A TGA of width x height texels (channels 3 or 4) from a texel function.
    template <class Fn>
    void WriteTga(const std::string& name, int width, int height, int channels, Fn texel)
    {
        std::vector<uint8_t> texels(size_t(width) * size_t(height) * size_t(channels));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                texel(x, y, &texels[(size_t(y) * size_t(width) + size_t(x)) * size_t(channels)]);
        WriteBytes(name, texbuild::WriteTga(width, height, channels, texels.data(), false, true));
    }

    // Level `level` of the texture read back as RGBA bytes, with its size.
    static std::vector<uint8_t> ReadLevel(VTextureObject* texture, int level, int& width, int& height,
                                          GLenum target = GL_TEXTURE_2D)
    {
        GLenum binding = target == GL_TEXTURE_2D ? GL_TEXTURE_2D : GL_TEXTURE_CUBE_MAP;
        glBindTexture(binding, texture->m_handle);
        glGetTexLevelParameteriv(target, level, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(target, level, GL_TEXTURE_HEIGHT, &height);
        std::vector<uint8_t> texels(size_t(width) * size_t(height) * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        if (!texels.empty())
            glGetTexImage(target, level, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        // The cache's shadow no longer knows what is bound.
        g_TextureManager.ResetTextureUnitCache();
        return texels;
    }
    static int LevelCount(VTextureObject* texture)
    {
        int count = 0;
        for (int level = 0; level < 16; ++level)
        {
            int w = 0, h = 0;
            ReadLevel(texture, level, w, h);
            if (w == 0)
                break;
            ++count;
        }
        return count;
    }

    qtest::TempDir m_Dir;
    int m_iSavedMode = 0;
};

} // namespace texturetest
