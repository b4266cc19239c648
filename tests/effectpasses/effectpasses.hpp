// Test support for the effect and model passes: the engine started headless with a camera at the
// origin looking along +z (screen right +x, screen down +y), memory textures of one colour per
// region, and pixels read back by their position from the top left.
#pragma once

#include "../glcore/glcounting.hpp"

#include <materials/qelcoretexturemanager.hpp>
#include <renderer/qelcoregl.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcoreview.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace fxtest
{

using qtest::Rgb;

// The view: 64 x 48 pixels; at depth 100 one unit spans 2.56 pixels (half width 32 pixels over a
// projection scale of 256).
constexpr int kCentreX = qtest::kScreenWidth / 2, kCentreY = qtest::kScreenHeight / 2;
constexpr float kPixelsPerUnitAt100 = 2.56f;

inline Rgb ReadPixel(int x, int y)
{
    uint8_t rgb[3] = {};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, qtest::kScreenHeight - 1 - y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    return {rgb[0], rgb[1], rgb[2]};
}

// Whether 2D texturing is on for the unit; the active unit is left as it was.
inline bool Texture2DOn(int unit)
{
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    const bool on = glIsEnabled(GL_TEXTURE_2D) == GL_TRUE;
    glActiveTexture(GLenum(active));
    return on;
}

// An RGBA memory texture of width x height texels, each from colour(x, y).
template <class Colour>
VTextureObjectPtr MakeTexture(int width, int height, Colour colour)
{
    std::vector<uint8_t> texels(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const Rgb c = colour(x, y);
            uint8_t* t = &texels[(size_t(y) * size_t(width) + size_t(x)) * 4];
            t[0] = uint8_t(c.r), t[1] = uint8_t(c.g), t[2] = uint8_t(c.b), t[3] = 255;
        }
    VTextureObjectPtr texture;
    g_TextureManager.CreateMemoryTexture(&texture, width, height, GL_RGBA, 0, nullptr, 0.0f, 0, texels.data(),
                                         nullptr);
    return texture;
}
inline VTextureObjectPtr MakePlainTexture(Rgb colour, int size = 4)
{
    return MakeTexture(size, size, [colour](int, int) { return colour; });
}

class EffectPassTest : public gltest::GLCoreTest
{
protected:
    void SetUp() override
    {
        gltest::GLCoreTest::SetUp();
        if (HasFatalFailure())
            return;
        m_SavedView = g_CoreView;
        CoreView_t& view = g_CoreView;
        const int32_t identity[9] = {16384, 0, 0, 0, 16384, 0, 0, 0, 16384};
        for (int i = 0; i < 9; ++i)
            view.iCameraRotation[i] = identity[i];
        for (float& p : view.fCameraPosition)
            p = 0.0f;
        view.iZScaleX = view.iZScaleY = 256;
        view.fNearClip = 5.0f;
        view.iRenderDepth = 32000;
        view.pCustomProjection = nullptr;
        view.pContextProjection = nullptr;
        // What the camera update leaves for the screen-space mapping.
        const float n = view.fNearClip, f = float(view.iRenderDepth);
        view.fProjection[0] = 1.0f / float(qtest::kScreenWidth / 2);
        view.fProjection[1] = 1.0f / float(qtest::kScreenHeight / 2);
        view.fProjection[2] = -(f + n) / (f - n);
        view.fProjection[3] = -2.0f * f * n / (f - n);
        InvalidateGLStateCache();
        ResetShaderPassState();
        SetFrontFaceCCW();
        SetupViewMatrices();
    }
    void TearDown() override
    {
        ResetShaderPassState();
        g_GLState.pCurrentShaderPass = nullptr;
        g_CoreView = m_SavedView;
        InvalidateGLStateCache();
        gltest::GLCoreTest::TearDown();
    }
    // Clears colour and depth to the background by plain OpenGL.
    static void Clear()
    {
        glDepthMask(GL_TRUE);
        glClearColor(51.0f / 255.0f, 102.0f / 255.0f, 153.0f / 255.0f, 1.0f);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        InvalidateGLStateCache();
    }
    // The background as it reads back.
    static Rgb Background() { return {51, 102, 153}; }
    // After each frame: no OpenGL error is pending.
    static void EndFrame() { EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)); }

    CoreView_t m_SavedView;
};

} // namespace fxtest
