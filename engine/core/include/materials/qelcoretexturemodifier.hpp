// The engine's texture modifiers: functions that turn one level of a texture into new texels
// before its upload, mostly lookup textures that a shader pass samples (normal and offset maps from
// a height image, falloff and shininess ramps, fog shapes). Each returns a new array of width x
// height texels from KestoAlloc_dbg, which the caller owns, and writes the OpenGL internal format of
// those texels into `internalFormat`; none reads the texture, the two unnamed ints or the mip level.
//
// Source texels have bits / 8 bytes; a texel's height is the sum of its first three bytes (0 to
// 765). A texel of one or two bytes reads as the grey (v, v, v) of its first byte. Modifiers that
// read the source return null for fewer than 8 bits per texel.
#pragma once

#include <kesto/vtextureobject.hpp>

#include <cstdint>

// The function type of VTexModifierFunc_t, to declare modifiers with.
using TextureModifier_t = uint8_t*(VTextureObject* texture, int bitsPerPixel, uint8_t* data, int, int,
                                   int width, int height, int mipLevel, unsigned int& internalFormat,
                                   float parameter);

// "invert_rgb": 255 minus each colour byte, the first and third exchanged; a fourth byte is kept.
TextureModifier_t TexModInvertRgb;
// "whiteandalpha": white texels whose alpha is the source texel's first byte (255 below 32 bits).
TextureModifier_t TexModWhiteAndAlpha;
// "createbumplookup" (specularity): luminance ramps along x, alpha is the y ramp to that power.
TextureModifier_t TexModCreateBumpLookup;
// "bumpmap_hilo16" (bumpscale [%]): two signed 16-bit height differences to the next texel along
// x and y (wrapping), limited to +-30000.
TextureModifier_t TexModBumpmapHilo16;
// "offset_dsdt" (dsdt-bumpscale [%]): an offset texture, 128 plus the scaled height differences to
// the next texel along x and y (clamped at the last column and row).
TextureModifier_t TexModOffsetDsdt;
// "bumpmap_rgbvec" (bumpscale [%]): a normal map from the height differences of the neighbours
// (wrapping), each normal of length 127 around 128.
TextureModifier_t TexModBumpmapRgbVec;
// "shininess_falloff" (shininess): a radial Gaussian spot.
TextureModifier_t TexModShininessFalloff;
// "cylindric_xy": a radial cosine falloff.
TextureModifier_t TexModCylindricXY;
// "cylindric_zfalloff": one period of a vertical cosine falloff.
TextureModifier_t TexModCylindricZFalloff;
// "spotculling": a vertical half cosine with black first and last rows; fewer than 3 rows are
// fatal.
TextureModifier_t TexModSpotCulling;
// "volumetricfogshape": white with a circular fog shape in alpha, a transparent border.
TextureModifier_t TexModVolumetricFogShape;
// "volumetricfoglookup": white with the cumulative profile of a circle down the rows in alpha.
TextureModifier_t TexModVolumetricFogLookup;
// "groundfog_boxclamp": white with a transparent one-texel border.
TextureModifier_t TexModGroundFogBoxClamp;
// "linear_falloff_1d": a horizontal linear grey ramp.
TextureModifier_t TexModLinearFalloff1D;
// "shininess_lookup" (specularity (1..8)): a vertical power ramp of the renderer's specular
// exponent and intensity for that specularity.
TextureModifier_t TexModShininessLookup;

// The bump-map conversion of the model and world loaders (the bump scale is the parameter): like
// "bumpmap_rgbvec" with its own scale (parameter x 0.0001), internal format GL_RGB.
TextureModifier_t BumpVectorModifier;

// The fifteen built-in modifiers with their names and parameter labels, registered in this order
// (a name already registered is refused, so a host cannot replace one).
struct BuiltInTextureModifier_t
{
    const char* m_szName;
    VTexModifierFunc_t m_pFunction;
    const char* m_szLabel;
};
constexpr int BUILTIN_TEXTURE_MODIFIER_COUNT = 15;
extern const BuiltInTextureModifier_t g_BuiltInTextureModifiers[BUILTIN_TEXTURE_MODIFIER_COUNT];
// Registers them with the texture-modifier registry (at the shader interface's start).
void RegisterBuiltInTextureModifiers();

// The renderer's specular tables by specular index 1 to 8 (index 0: none): the shininess exponent
// and the intensity.
constexpr float SPECULAR_EXPONENTS[9] = {0.0f, 1.0f, 2.0f, 4.0f, 8.0f, 16.0f, 32.0f, 64.0f, 128.0f};
constexpr float SPECULAR_INTENSITIES[9] = {0.0f, 0.1f, 0.15f, 0.2f, 0.3f, 0.5f, 0.8f, 1.5f, 2.0f};
