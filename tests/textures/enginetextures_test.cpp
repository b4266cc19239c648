// Textures the engine fills: frame-buffer copies with their clipping, cube maps from memory and the
// frame buffer, heightmaps and their updates, colour-map rectangles, memory textures refilled, and
// the render targets this platform does not offer.
#include "texturetest.hpp"

#include <materials/qelcoretextureanim.hpp>
#include <services/qelcoreframestate.hpp>

#include <kesto/image.hpp>

#include <vector>

namespace
{
using texturetest::TextureTest;

// Row r of the frame buffer: red r & 255, green r >> 8, blue 77.
void PaintRows(int width, int height)
{
    glEnable(GL_SCISSOR_TEST);
    for (int row = 0; row < height; ++row)
    {
        glScissor(0, row, width, 1);
        glClearColor(float(row & 255) / 255.0f, float(row >> 8) / 255.0f, 77.0f / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
    glScissor(0, 0, width, height);
}

class FrameBufferCopyTest : public TextureTest
{
protected:
    void BeforeStart(QelAppConfig_cl& config) override
    {
        config.m_videoConfig.m_iXRes = 1024;
        config.m_videoConfig.m_iYRes = 768;
    }
    // Red and green of texel (x, y) of a texture read back.
    static std::pair<int, int> RedGreen(const std::vector<uint8_t>& texels, int width, int x, int y)
    {
        const size_t at = (size_t(y) * size_t(width) + size_t(x)) * 4;
        return {texels[at], texels[at + 1]};
    }
    static std::pair<int, int> Row(int row) { return {row & 255, row >> 8}; }
};

TEST_F(FrameBufferCopyTest, APartBeyondTheViewsTopLandsInTheTexturesTopRows)
{
    PaintRows(1024, 768);
    VTextureObjectPtr texture;
    g_TextureManager.CopyFramebufferToTexture(&texture, 0, 600, 512, 512, GL_RGB, 0x80, 1);
    ASSERT_NE(texture.Get(), nullptr);
    EXPECT_STREQ(texture->GetFilename(), "<framebuffer>");
    EXPECT_EQ(texture->GetSourceKind(), VTEXSOURCE_ENGINE);
    EXPECT_EQ(texture->GetTextureWidth(), 512);
    EXPECT_EQ(texture->GetTextureHeight(), 512);
    int w = 0, h = 0;
    std::vector<uint8_t> texels = ReadLevel(texture, 0, w, h);
    ASSERT_EQ(w, 512);
    ASSERT_EQ(h, 512);
    // The visible 512 x 168 block: frame-buffer rows 600 to 767 in the texture's rows 344 to 511.
    for (int row = 344; row < 512; ++row)
        for (int x : {0, 300, 511})
            ASSERT_EQ(RedGreen(texels, w, x, row), Row(600 + row - 344)) << "texture row " << row;

    // Into a texture that holds rows 0 to 511: only the clipped block is copied, the rows below keep
    // what they held.
    VTextureObjectPtr existing;
    g_TextureManager.CopyFramebufferToTexture(&existing, 0, 0, 512, 512, GL_RGB, 0x80, 1);
    VTextureObject* before = existing.Get();
    g_TextureManager.CopyFramebufferToTexture(&existing, 0, 600, 512, 512, GL_RGB, 0x80, 1);
    EXPECT_EQ(existing.Get(), before);
    texels = ReadLevel(existing, 0, w, h);
    for (int row : {0, 100, 343})
        EXPECT_EQ(RedGreen(texels, w, 10, row), Row(row)) << "kept row " << row;
    for (int row : {344, 400, 511})
        EXPECT_EQ(RedGreen(texels, w, 10, row), Row(600 + row - 344)) << "copied row " << row;
}

TEST_F(FrameBufferCopyTest, ARectangleOutsideTheViewIsRefused)
{
    PaintRows(1024, 768);
    for (const auto& [x, y] : {std::pair{-1, 0}, std::pair{0, -8}, std::pair{1024, 0}, std::pair{0, 768}})
    {
        VTextureObjectPtr texture;
        m_Capture.Clear();
        g_TextureManager.CopyFramebufferToTexture(&texture, x, y, 64, 64, GL_RGB, 0x80, 1);
        EXPECT_EQ(texture.Get(), nullptr) << x << "," << y;
        EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, "lies outside the 1024 x 768 view"))
            << m_Capture.Dump();
    }
    // The renderer's copy job goes the same way, as luminance with bit 0 of its flags.
    VTextureObjectPtr target = g_TextureManager.CreateEmpty2DTexture("copytarget", 16, 16);
    QelTextureManipulationData_t dest;
    dest.pTexture = target;
    EXPECT_EQ(Quelta::Renderer.CopyToTexture(dest, 256, 0, 1), 1);
    int w = 0, h = 0;
    const std::vector<uint8_t> texels = ReadLevel(target, 0, w, h);
    EXPECT_EQ(target->GetInternalFormat(), unsigned(GL_LUMINANCE));
    EXPECT_EQ(texels[(5 * 16) * 4], 5) << "row 5's red as luminance";
}

TEST_F(TextureTest, CubeMapsFromMemoryAndFromTheFrameBuffer)
{
    // Faces must be square: a 4 x 2 request would read 4 x 4 texels from each image.
    std::vector<uint8_t> images[6];
    const uint8_t* faces[6];
    for (int f = 0; f < 6; ++f)
    {
        images[f].assign(4 * 2 * 3, uint8_t(f * 40));
        faces[f] = images[f].data();
    }
    VTextureObjectPtr refused;
    g_TextureManager.CreateCubeMapFromMemory(&refused, 4, 2, GL_RGB, 0, nullptr, 0.0f, 0x700, faces, "flat");
    EXPECT_EQ(refused.Get(), nullptr);
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, "faces of 4 x 2 texels are not square"));
    for (int f = 0; f < 6; ++f)
    {
        images[f].assign(4 * 4 * 3, uint8_t(f * 40));
        faces[f] = images[f].data();
    }
    VTextureObjectPtr cube;
    g_TextureManager.CreateCubeMapFromMemory(&cube, 4, 4, GL_RGB, 0, nullptr, 0.0f, 0x700, faces, nullptr);
    ASSERT_NE(cube.Get(), nullptr);
    EXPECT_TRUE(cube->IsCubemap());
    for (int f = 0; f < 6; ++f)
    {
        int w = 0, h = 0;
        const std::vector<uint8_t> texels = ReadLevel(cube, 0, w, h, GL_TEXTURE_CUBE_MAP_POSITIVE_X + f);
        ASSERT_EQ(w, 4);
        EXPECT_EQ(texels[0], f * 40) << "face " << f;
    }

    // An empty cube map whose face 2 comes from the frame buffer's lower left corner.
    VTextureObjectPtr empty;
    g_TextureManager.CreateEmptyCubeMap(&empty, 8, 8, GL_RGB8, 0x700, "<copied>");
    ASSERT_NE(empty.Get(), nullptr);
    EXPECT_TRUE(empty->IsCubemap());
    PaintRows(qtest::kScreenWidth, qtest::kScreenHeight);
    g_TextureManager.CopyFramebufferToCubeFace(empty, 2, 1);
    g_TextureManager.CopyFramebufferToCubeFace(empty, 6, 1); // no face 6: nothing
    int w = 0, h = 0;
    const std::vector<uint8_t> texels = ReadLevel(empty, 0, w, h, GL_TEXTURE_CUBE_MAP_POSITIVE_Y);
    ASSERT_EQ(w, 8);
    EXPECT_EQ(texels[(3 * 8) * 4], 3) << "row 3";
    EXPECT_EQ(texels[(3 * 8) * 4 + 2], 77);
}

TEST_F(TextureTest, HeightmapsKeepTheirTexelsAndCopyOnlyMatchingDepths)
{
    WriteBytes("hm.tga",
               []
               {
                   // A grey 4 x 2 TGA, top row first.
                   std::vector<uint8_t> tga{0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 2, 0, 8, 0x20};
                   for (int i = 0; i < 8; ++i)
                       tga.push_back(uint8_t(i * 30));
                   return tga;
               }());
    VTextureObjectPtr texture;
    ASSERT_TRUE(g_TextureManager.LoadHeightmapTexture(&texture, 16, "hm.tga", 0));
    VHeightmapTexture* heightmap = AsHeightmapTexture(texture);
    ASSERT_NE(heightmap, nullptr);
    EXPECT_EQ(heightmap->GetInternalFormat(), 2u) << "2 bytes a texel";
    EXPECT_EQ(heightmap->GetLoadFlags(), 0x300730u);
    EXPECT_EQ(heightmap->m_handle, 0u) << "no OpenGL texture";
    EXPECT_TRUE(heightmap->IsLoaded());
    EXPECT_EQ(heightmap->GetTextureWidth(), 4);
    ASSERT_NE(heightmap->GetTextureDataPtr(), nullptr);
    // The same name again is the same texture.
    VTextureObjectPtr again;
    ASSERT_TRUE(g_TextureManager.LoadHeightmapTexture(&again, 16, "hm.tga", 0));
    EXPECT_EQ(again.Get(), texture.Get());

    std::vector<uint8_t> image(4 * 2 * 2);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(200 + i);
    EXPECT_FALSE(g_TextureManager.UpdateHeightmapData(texture, 0, 0, 4, 2, 24, image.data()));
    EXPECT_FALSE(g_TextureManager.UpdateHeightmapData(texture, 0, 0, 4, 2, 12, image.data()));
    EXPECT_FALSE(g_TextureManager.UpdateHeightmapData(texture, 3, 0, 2, 1, 16, image.data())) << "beyond x";
    EXPECT_FALSE(g_TextureManager.UpdateHeightmapData(texture, 0, 1, 1, 2, 16, image.data())) << "beyond y";
    EXPECT_TRUE(g_TextureManager.UpdateHeightmapData(texture, 0, 0, 0, 2, 16, image.data()))
        << "nothing to do";
    const uint8_t* data = texture->GetTextureDataPtr();
    const std::vector<uint8_t> old(data, data + 16);
    // Texels 1 and 2 of row 1, read from their place in the full-size image.
    ASSERT_TRUE(g_TextureManager.UpdateHeightmapData(texture, 1, 1, 2, 1, 16, image.data()));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(data[i], (i >= 10 && i < 14) ? image[size_t(i)] : old[size_t(i)]) << "byte " << i;
    // As a colour map: the change is recorded for the terrain.
    g_FrameState.m_iFrameCounter += 3;
    ASSERT_TRUE(g_TextureManager.UpdateColorMapRect(texture, image.data(), 16, 1, 0, 3, 2, 0));
    EXPECT_EQ(heightmap->m_iChangeFrame, g_FrameState.m_iFrameCounter);
    EXPECT_EQ(heightmap->m_iChangedXStart, 1);
    EXPECT_EQ(heightmap->m_iChangedXEnd, 3);
    EXPECT_EQ(heightmap->m_iChangedYEnd, 1);
    ASSERT_TRUE(g_TextureManager.UpdateColorMap(texture, image.data(), 16, 0));
    EXPECT_EQ(std::vector<uint8_t>(data, data + 16), image);
    EXPECT_FALSE(g_TextureManager.UpdateColorMap(texture, image.data(), 8, 0));

    // A missing heightmap file is fatal.
    VTextureObjectPtr missing;
    EXPECT_FALSE(g_TextureManager.LoadHeightmapTexture(&missing, 16, "nothere.tga", 0));
    EXPECT_TRUE(m_Capture.Contains(qtest::kFatal, "Heigthmap texture")) << m_Capture.Dump();
    m_Capture.Clear();
}

TEST_F(TextureTest, ColourMapRectanglesReadTheirPlaceInTheFullImage)
{
    std::vector<uint8_t> start(4 * 4 * 3, 10);
    VTextureObjectPtr texture;
    g_TextureManager.CreateMemoryTexture(&texture, 4, 4, GL_RGB, 0, nullptr, 0.0f, 0x80, start.data(),
                                         "<map>");
    ASSERT_NE(texture.Get(), nullptr);
    std::vector<uint8_t> image(4 * 4 * 3);
    for (int i = 0; i < 16; ++i)
        image[size_t(i) * 3] = uint8_t(100 + i);
    ASSERT_TRUE(g_TextureManager.UpdateColorMapRect(texture, image.data(), 24, 1, 2, 2, 2, 0));
    int w = 0, h = 0;
    std::vector<uint8_t> texels = ReadLevel(texture, 0, w, h);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
        {
            const bool inside = x >= 1 && x < 3 && y >= 2;
            EXPECT_EQ(texels[size_t(y * 4 + x) * 4], inside ? 100 + y * 4 + x : 10) << x << "," << y;
        }
    // Depths that do not fit the format, and rectangles outside, are refused.
    EXPECT_FALSE(g_TextureManager.UpdateColorMap(texture, image.data(), 12, 0));
    EXPECT_FALSE(g_TextureManager.UpdateColorMap(texture, image.data(), 24, GL_RGBA));
    EXPECT_FALSE(g_TextureManager.UpdateColorMapRect(texture, image.data(), 24, 3, 3, 2, 2, 0));
    EXPECT_FALSE(g_TextureManager.UpdateColorMap(texture, nullptr, 24, 0));

    // Rows of three RGB texels (9 bytes) are read packed, whatever the unpack alignment was.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    std::vector<uint8_t> narrow(3 * 2 * 3);
    for (size_t i = 0; i < narrow.size(); i += 3)
        narrow[i] = uint8_t(i * 10);
    VTextureObjectPtr odd;
    g_TextureManager.CreateMemoryTexture(&odd, 3, 2, GL_RGB, 0, nullptr, 0.0f, 0x80, narrow.data(), "<odd>");
    texels = ReadLevel(odd, 0, w, h);
    ASSERT_EQ(w, 3);
    EXPECT_EQ((std::vector<int>{texels[0], texels[12], texels[20]}), (std::vector<int>{0, 90, 150}));

    // A second memory texture with the same pointer refills the same object at its size.
    VTextureObject* before = texture.Get();
    std::vector<uint8_t> refill(4 * 4 * 3, 222);
    g_TextureManager.CreateMemoryTexture(&texture, 8, 8, GL_RGB, 0, nullptr, 0.0f, 0x80, refill.data(),
                                         "<map>");
    EXPECT_EQ(texture.Get(), before);
    EXPECT_EQ(texture->GetTextureWidth(), 4);
    texels = ReadLevel(texture, 0, w, h);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(texels[0], 222);
}

TEST_F(TextureTest, RenderTargetsAreMadeFoundAndDeleted)
{
    QelPBufferConfig_t config;
    EXPECT_EQ(config.iWidth, 256);
    EXPECT_EQ(config.iColorBits, 32);
    EXPECT_EQ(config.bShareLists, 1);
    config.iWidth = 64;
    config.iHeight = 32;
    QelTextureManipulationData_t data;
    // Held by the caller: the manager's own reference alone does not count as in use.
    VTextureObjectPtr target = Quelta::TextureManager.CreatePBuffer("target", config, &data);
    ASSERT_NE(target, nullptr);
    EXPECT_TRUE(target->HasPBuffer());
    EXPECT_STREQ(target->GetPathName(), "<pbuffer:target>");
    EXPECT_EQ(target->GetTextureWidth(), 64);
    EXPECT_EQ(target->GetTextureHeight(), 32);
    EXPECT_NE(target->m_handle, 0u) << "a target bound as a texture has its OpenGL name";
    EXPECT_EQ(Quelta::TextureManager.FindPBuffer("TARGET"), target.Get());
    EXPECT_EQ(Quelta::TextureManager.FindPBuffer(nullptr), target.Get());
    EXPECT_EQ(Quelta::TextureManager.FindPBuffer("other"), nullptr);

    // A solid target is no texture; a size the driver refuses makes nothing.
    config.bBindAsTexture = 0;
    VTextureObjectPtr solid = Quelta::TextureManager.CreatePBuffer("solid", config, nullptr);
    ASSERT_NE(solid, nullptr);
    EXPECT_TRUE(solid->IsSolidPBuffer());
    EXPECT_EQ(solid->m_handle, 0u);
    config.iWidth = 0;
    EXPECT_EQ(Quelta::TextureManager.CreatePBuffer("empty", config, nullptr), nullptr);

    EXPECT_EQ(Quelta::TextureManager.DeletePBuffer(nullptr), 0);
    VTextureObjectPtr plain = g_TextureManager.CreateEmpty2DTexture("plain", 4, 4);
    EXPECT_EQ(Quelta::TextureManager.DeletePBuffer(plain), 0);
    // Let go of by the caller, a target is no longer found.
    target = nullptr;
    solid = nullptr;
    EXPECT_EQ(Quelta::TextureManager.FindPBuffer(nullptr), nullptr);
    EXPECT_FALSE(g_TextureManager.BindPBufferTexture(nullptr, false));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}
} // namespace
