// Internal: the image readers behind Image_cl::Load. Each checks the whole file against the sizes
// its header declares before it allocates, fills the image only on success and otherwise returns
// an ImageLoadResult_e with a short reason for the warning.
#pragma once

#include <kesto/image.hpp>

namespace kesto
{
struct ImageReadResult
{
    int m_iCode = IMAGE_LOAD_OK;
    const char* m_szReason = "";
};

inline ImageReadResult ImageFailure(int code, const char* reason)
{
    return ImageReadResult{code, reason};
}

// A side of 1..16384 and at most 2^24 texels.
inline bool ImageSizeAllowed(int64_t width, int64_t height)
{
    return width >= 1 && height >= 1 && width <= IMAGE_MAX_SIDE && height <= IMAGE_MAX_SIDE &&
           width * height <= IMAGE_MAX_TEXELS;
}

// The side of mip level `level` of a side: halved per level, at least 1.
inline int ImageMipSide(int side, int level)
{
    side >>= level;
    return side < 1 ? 1 : side;
}

// Maps the readers fill completely: no zero fill first, or a buffer of the decoder's taken over.
struct ImageMapAccess
{
    static ImageMap_cl Uninitialised(int width, int height, int depthBytes);
    // `data` was allocated with malloc and becomes the map's.
    static ImageMap_cl Adopt(int width, int height, int depthBytes, uint8_t* data);
};

// TGA, BMP, PNG and JPEG through the third-party decoder.
bool IsStbImage(const uint8_t* bytes, size_t size);
ImageReadResult ReadStbImage(const uint8_t* bytes, size_t size, Image_cl& image);
// ".dds" files ("DDS " magic).
ImageReadResult ReadDdsImage(const uint8_t* bytes, size_t size, Image_cl& image);
// ".tex" files ("KTEX" magic).
ImageReadResult ReadTexImage(const uint8_t* bytes, size_t size, Image_cl& image);

// Splits interleaved 8-bit texels of 1 to 4 channels (grey, grey + alpha, RGB, RGBA) into a colour
// map (B, G, R) and, for 2 and 4 channels, an opacity map.
void SplitTexels(const uint8_t* texels, int width, int height, int channels, ImageMap_cl& colour,
                 ImageMap_cl* opacity);
// `count` texels of R, G, B to B, G, R; `bgr` may be `rgb` (in place).
void SwapRedBlue(const uint8_t* rgb, uint8_t* bgr, size_t count);
// `count` texels of R, G, B, A (or B, G, R, A) to B, G, R and, when `alpha` is not null, A. `bgr`
// may be the input (in place).
void RgbaToBgr(const uint8_t* rgba, uint8_t* bgr, uint8_t* alpha, size_t count);
void BgraToBgr(const uint8_t* bgra, uint8_t* bgr, uint8_t* alpha, size_t count);
} // namespace kesto
