// Serves the lighting-information load: the texture of a lightmap page built from memory.
#include <materials/qelcoretexturemanager.hpp>
#include <renderer/qelcorelightmappagetexture.hpp>
#include <renderer/qelcorerenderer.hpp>

#include <GL/gl.h>
#include <GL/glext.h>

VTextureObject* CreateLightmapPageTexture(int width, int height, const uint8_t* rgb)
{
    const bool compression = g_RendererCore.bCompressionDependentSwitch != 0;
    VTextureObjectPtr texture;
    g_TextureManager.CreateMemoryTexture(
        &texture, width, height, GL_RGB, compression ? GL_COMPRESSED_RGB_S3TC_DXT1_EXT : GL_RGB5, nullptr,
        0.0f, BuildTextureFlags(true, true, true, false, compression, false), rgb, "<dummyLitPage>");
    // The manager keeps its own reference.
    return texture.Get();
}
