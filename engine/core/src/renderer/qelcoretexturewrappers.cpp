// Serves every texture level the texture manager sends to OpenGL: the glTexImage2D replacement with
// software S3TC compression, the compressed upload, the driver's compression and the mipmap builder.
#include <materials/qelcoretexturewrappers.hpp>
#include <renderer/qelcoreopengl.hpp>

#include <kesto/kestomemory.hpp>

#include <GL/glu.h>

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Sends 2D texture levels to the texture currently bound, choosing a route for each upload.
// BuildMipmaps2D halves power-of-two 8-bit RGB and RGBA images with BoxFilter and passes every
// level to TexImage2DWrapper, which compresses in software when format and size allow and
// otherwise calls glTexImage2D. Other input goes to GenericMipmapChain, which rescales first and
// bypasses the software compressor. Callers must bind the texture beforehand, since no function
// here does.
void TexImage2DWrapper(unsigned int target, int level, unsigned int internalFormat, int width, int height,
                       int border, unsigned int format, unsigned int type, const void* pixels)
{
    if (!pixels)
        return;
    // The swap also holds for the plain glTexImage2D at the end. A mipmap chain needs one internal
    // format throughout, and its smallest levels take that route while larger ones may be
    // compressed here.
    if (internalFormat == GL_COMPRESSED_RGB_S3TC_DXT1_EXT)
        internalFormat = GL_COMPRESSED_RGBA_S3TC_DXT1_EXT;
    const bool dxt = internalFormat >= GL_COMPRESSED_RGB_S3TC_DXT1_EXT &&
                     internalFormat <= GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
    // DXT works on 4x4 blocks, so only sides that are multiples of 4 are compressed here. The 2x2
    // level of a 64x64 chain has 2 & 3 = 2 and falls through to glTexImage2D with the same
    // compressed internal format.
    if (!IsSoftwareDXTCompressionOff() && (format == GL_RGB || format == GL_RGBA) && dxt &&
        target == GL_TEXTURE_2D && type == GL_UNSIGNED_BYTE && width > 0 && height > 0 && (width & 3) == 0 &&
        (height & 3) == 0 && g_GL.CompressedTexImage2DARB)
    {
        AddDXTByteCounters(int64_t(width) * height * (format == GL_RGB ? 3 : 4), 0);
        uint8_t* blocks = nullptr;
        int bytes = 0;
        // The compressor hands over a new[] buffer that this function owns. It can be freed right
        // after the upload because OpenGL copies client memory before the call returns.
        if (CompressDXTImage(static_cast<const uint8_t*>(pixels), width, height, format, internalFormat,
                             blocks, bytes) &&
            blocks && bytes > 0)
        {
            g_GL.CompressedTexImage2DARB(GL_TEXTURE_2D, level, internalFormat, width, height, 0, bytes,
                                         blocks);
            AddDXTByteCounters(0, bytes);
            delete[] blocks;
            return;
        }
        delete[] blocks;
    }
    g_GL.TexImage2D(target, level, GLint(internalFormat), width, height, border, format, type, pixels);
}

void CompressedTexImage2DWrapper(unsigned int target, int level, unsigned int format, int width, int height,
                                 const void* data)
{
    (void)target;
    int bits = 0;
    if (format == GL_COMPRESSED_RGB_S3TC_DXT1_EXT || format == GL_COMPRESSED_RGBA_S3TC_DXT1_EXT)
        bits = 4;
    else if (format == GL_COMPRESSED_RGBA_S3TC_DXT3_EXT || format == GL_COMPRESSED_RGBA_S3TC_DXT5_EXT)
        bits = 8;
    if (!bits || !g_GL.CompressedTexImage2DARB)
        return;
    // A side below 4 still occupies a whole block, hence the clamp: a 2x1 DXT1 level gives 4 * 4 *
    // 4 / 8 = 8 bytes, one block. The product matches the block count for sides up to 4 and for
    // multiples of 4.
    const int size = (width > 4 ? width : 4) * (height > 4 ? height : 4) * bits / 8;
    g_GL.CompressedTexImage2DARB(GL_TEXTURE_2D, level, format, width, height, 0, size, data);
}

// Uses the driver as a compressor: the image goes into level 0 of the bound texture with a
// compressed internal format and is read back, so whatever that level held is lost. On success the
// caller owns out and frees it with delete[]; on failure out is null and byteCount 0.
bool CompressDXTImageByDriver(const uint8_t* source, int width, int height, unsigned int sourceFormat,
                              unsigned int internalFormat, uint8_t*& out, int& byteCount)
{
    out = nullptr;
    byteCount = 0;
    if (!source || !g_GL.GetCompressedTexImageARB)
        return false;
    g_GL.Enable(GL_TEXTURE_2D);
    g_GL.TexImage2D(GL_TEXTURE_2D, 0, GLint(internalFormat), width, height, 0, sourceFormat, GL_UNSIGNED_BYTE,
                    source);
    GLint compressed = 0, size = 0;
    // A driver may store the texels uncompressed despite the requested format. Asking for a
    // compressed image would then be a GL error, so this is checked before the read-back.
    g_GL.GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED_ARB, &compressed);
    if (!compressed)
        return false;
    g_GL.GetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED_IMAGE_SIZE_ARB, &size);
    if (size <= 0)
        return false;
    out = new uint8_t[size_t(size)];
    g_GL.GetCompressedTexImageARB(GL_TEXTURE_2D, 0, out);
    byteCount = size;
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Mipmaps

namespace
{
bool IsPow2(int value)
{
    // Clearing the lowest set bit leaves 0 only for a power of two: 8 & 7 = 0, but 6 & 5 = 4. The
    // lower bound is needed because 0 would pass the bit test.
    return value >= 1 && (value & (value - 1)) == 0;
}

// One halving of 8-bit texels of `Bytes` channels: both sides, or the one side above 1.
template <int Bytes>
void BoxFilterTexels(const uint8_t* source, int width, int height, uint8_t* dest)
{
    const int newWidth = width > 1 ? width >> 1 : 1;
    const int newHeight = height > 1 ? height >> 1 : 1;
    const size_t row = size_t(width) * Bytes;
    if (width > 1 && height > 1)
    {
        for (int y = 0; y < newHeight; ++y)
        {
            const uint8_t* s = source + size_t(2 * y) * row;
            uint8_t* d = dest + size_t(y) * size_t(newWidth) * Bytes;
            int x = 0;
#if defined(__SSE2__)
            // Four RGBA texels at a time: the rows' sums in 16-bit lanes, then the pairs.
            if constexpr (Bytes == 4)
            {
                const __m128i zero = _mm_setzero_si128();
                // Each step turns 8 source texels of two rows (32 bytes per row) into 4 results.
                // s, d and x keep their place for the scalar loop, which finishes what is left of
                // the row.
                for (; x + 4 <= newWidth; x += 4, s += 32, d += 16)
                {
                    const __m128i top0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
                    const __m128i top1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
                    const __m128i bottom0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + row));
                    const __m128i bottom1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + row + 16));
                    // Widening to 16 bits keeps the carry: two bytes add up to at most 510, and
                    // all four to 1020.
                    const __m128i t01 =
                        _mm_add_epi16(_mm_unpacklo_epi8(top0, zero), _mm_unpacklo_epi8(bottom0, zero));
                    const __m128i t23 =
                        _mm_add_epi16(_mm_unpackhi_epi8(top0, zero), _mm_unpackhi_epi8(bottom0, zero));
                    const __m128i t45 =
                        _mm_add_epi16(_mm_unpacklo_epi8(top1, zero), _mm_unpacklo_epi8(bottom1, zero));
                    const __m128i t67 =
                        _mm_add_epi16(_mm_unpackhi_epi8(top1, zero), _mm_unpackhi_epi8(bottom1, zero));
                    // The low halves hold texels 0 and 2, the high halves 1 and 3, so the addition
                    // pairs horizontal neighbours 0+1 and 2+3. The shift by 2 divides by four and
                    // truncates, exactly as the scalar loop does.
                    const __m128i first = _mm_srli_epi16(
                        _mm_add_epi16(_mm_unpacklo_epi64(t01, t23), _mm_unpackhi_epi64(t01, t23)), 2);
                    const __m128i second = _mm_srli_epi16(
                        _mm_add_epi16(_mm_unpacklo_epi64(t45, t67), _mm_unpackhi_epi64(t45, t67)), 2);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(first, second));
                }
            }
#endif
            for (; x < newWidth; ++x, s += 2 * Bytes, d += Bytes)
                for (int c = 0; c < Bytes; ++c)
                    d[c] = uint8_t((s[c] + s[c + Bytes] + s[row + c] + s[row + c + Bytes]) >> 2);
        }
        return;
    }
    // One side is 1 here, and since rows have no padding a 1x8 column and an 8x1 row look alike in
    // memory: texel i averages texels 2i and 2i + 1. A 1x1 source must not come here, as it has no
    // second texel.
    const int count = newWidth * newHeight;
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < Bytes; ++c)
            dest[size_t(i) * Bytes + c] =
                uint8_t((source[size_t(2 * i) * Bytes + c] + source[size_t(2 * i + 1) * Bytes + c]) >> 1);
}

void BoxFilter(const uint8_t* source, int width, int height, int bytes, uint8_t* dest)
{
    if (bytes == 4)
        BoxFilterTexels<4>(source, width, height, dest);
    else
        BoxFilterTexels<3>(source, width, height, dest);
}

int TypeSize(unsigned int type)
{
    switch (type)
    {
    case GL_UNSIGNED_BYTE:
    case GL_BYTE: return 1;
    case GL_UNSIGNED_SHORT:
    case GL_SHORT: return 2;
    case GL_UNSIGNED_INT:
    case GL_INT:
    case GL_FLOAT: return 4;
    default: return 0;
    }
}

double ReadComponent(const uint8_t* p, unsigned int type)
{
    switch (type)
    {
    case GL_UNSIGNED_BYTE: return *p;
    case GL_BYTE: return *reinterpret_cast<const int8_t*>(p);
    case GL_UNSIGNED_SHORT: return *reinterpret_cast<const uint16_t*>(p);
    case GL_SHORT: return *reinterpret_cast<const int16_t*>(p);
    case GL_UNSIGNED_INT: return *reinterpret_cast<const uint32_t*>(p);
    case GL_INT: return *reinterpret_cast<const int32_t*>(p);
    default: return double(*reinterpret_cast<const float*>(p));
    }
}

void WriteComponent(uint8_t* p, unsigned int type, double value)
{
    // The casts drop the fraction and do not clamp, so rounding is up to the caller and the value
    // must fit the type. Averages of texels stay within range.
    switch (type)
    {
    case GL_UNSIGNED_BYTE: *p = uint8_t(value); break;
    case GL_BYTE: *reinterpret_cast<int8_t*>(p) = int8_t(value); break;
    case GL_UNSIGNED_SHORT: *reinterpret_cast<uint16_t*>(p) = uint16_t(value); break;
    case GL_SHORT: *reinterpret_cast<int16_t*>(p) = int16_t(value); break;
    case GL_UNSIGNED_INT: *reinterpret_cast<uint32_t*>(p) = uint32_t(value); break;
    case GL_INT: *reinterpret_cast<int32_t*>(p) = int32_t(value); break;
    default: *reinterpret_cast<float*>(p) = float(value); break;
    }
}

// The power of two nearest to the value, the larger one when it lies half-way (as GLU scales).
int NearestPowerOfTwo(int value)
{
    int power = 1;
    while (power <= value / 2)
        power *= 2;
    // For 5, power is 4 and 2 * 1 < 4 keeps 4; for 6, 2 * 2 >= 4 gives 8. The bound of 1 << 29
    // keeps the doubled result within int.
    return 2 * (value - power) >= power && power <= (1 << 29) ? power * 2 : power;
}

// The chain for what the in-place builder does not take: the sides scaled to the nearest powers
// of two (an area average), then halvings by a box filter (integers truncate), every level through
// glTexImage2D.
int GenericMipmapChain(unsigned int target, unsigned int internalFormat, int width, int height,
                       unsigned int format, unsigned int type, const void* data)
{
    const int components = GetFormatComponentCount(format);
    const int size = TypeSize(type);
    // Packed and bitmap types, intensity and other formats: GLU builds them or answers with its
    // error code.
    if (!components || !size || format == GL_INTENSITY)
        return gluBuild2DMipmaps(target, GLint(internalFormat), width, height, format, type, data);
    const bool integer = type != GL_FLOAT;
    const int texel = components * size;
    int w = NearestPowerOfTwo(width);
    int h = NearestPowerOfTwo(height);
    std::vector<uint8_t> current(size_t(w) * size_t(h) * size_t(texel));
    const auto* source = static_cast<const uint8_t*>(data);
    if (w == width && h == height)
        std::memcpy(current.data(), source, current.size());
    else
    {
        // Source texels per destination texel. Scaling width 6 to 8 gives sx = 0.75, so column 1
        // spans 0.75 to 1.5 and takes 0.25 of texel 0 and 0.5 of texel 1.
        const double sx = double(width) / w, sy = double(height) / h;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < components; ++c)
                {
                    const double x0 = x * sx, x1 = (x + 1) * sx, y0 = y * sy, y1 = (y + 1) * sy;
                    double sum = 0.0, area = 0.0;
                    for (int yy = int(y0); yy < height && yy < y1; ++yy)
                        for (int xx = int(x0); xx < width && xx < x1; ++xx)
                        {
                            const double cover = (std::min(double(xx + 1), x1) - std::max(double(xx), x0)) *
                                                 (std::min(double(yy + 1), y1) - std::max(double(yy), y0));
                            sum += cover *
                                   ReadComponent(source + (size_t(yy) * width + xx) * texel + c * size, type);
                            area += cover;
                        }
                    const double value = area > 0 ? sum / area : 0.0;
                    WriteComponent(current.data() + (size_t(y) * w + x) * texel + c * size, type,
                                   integer ? value + 0.5 : value);
                }
    }
    g_GL.TexImage2D(target, 0, GLint(internalFormat), w, h, 0, format, type, current.data());
    std::vector<uint8_t> next;
    for (int level = 1; w > 1 || h > 1; ++level)
    {
        const int nw = w > 1 ? w >> 1 : 1, nh = h > 1 ? h >> 1 : 1;
        next.assign(size_t(nw) * size_t(nh) * size_t(texel), 0);
        for (int y = 0; y < nh; ++y)
            for (int x = 0; x < nw; ++x)
                for (int c = 0; c < components; ++c)
                {
                    double sum = 0.0;
                    int count = 0;
                    for (int dy = 0; dy < (h > 1 ? 2 : 1); ++dy)
                        for (int dx = 0; dx < (w > 1 ? 2 : 1); ++dx)
                        {
                            sum += ReadComponent(current.data() +
                                                     (size_t(2 * y + dy) * w + size_t(2 * x + dx)) * texel +
                                                     c * size,
                                                 type);
                            ++count;
                        }
                    double value = sum / count;
                    // The integer division truncates, so byte textures get the same averages as
                    // from BoxFilter: a sum of 7 over 4 gives 1.
                    if (integer)
                        value = double(int64_t(sum) / count);
                    WriteComponent(next.data() + (size_t(y) * nw + x) * texel + c * size, type, value);
                }
        current.swap(next);
        w = nw;
        h = nh;
        g_GL.TexImage2D(target, level, GLint(internalFormat), w, h, 0, format, type, current.data());
    }
    return 0;
}
} // namespace

int GetFormatComponentCount(unsigned int format)
{
    switch (format)
    {
    case GL_LUMINANCE:
    case GL_ALPHA:
    case GL_RED:
    case GL_GREEN:
    case GL_BLUE:
    case GL_INTENSITY:
    case GL_COLOR_INDEX: return 1;
    case GL_LUMINANCE_ALPHA: return 2;
    case GL_RGB:
    case GL_BGR_EXT: return 3;
    case GL_RGBA:
    case GL_BGRA_EXT: return 4;
    default: return 0;
    }
}

int BuildMipmaps2D(unsigned int target, unsigned int internalFormat, int width, int height,
                   unsigned int format, unsigned int type, void* data)
{
    if (!data)
        return -1;
    // Rows are tightly packed: a 2-texel RGB row is 6 bytes, while the default alignment of 4
    // would make OpenGL step 8. Both settings stay at 1 after the return.
    g_GL.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    g_GL.PixelStorei(GL_PACK_ALIGNMENT, 1);
    if (width < 1 || height < 1)
        return GLU_INVALID_VALUE;
    const int bytes = (format == GL_RGB || format == GL_BGR_EXT)     ? 3
                      : (format == GL_RGBA || format == GL_BGRA_EXT) ? 4
                                                                     : 0;
    // The in-place route needs power-of-two sides, so that each halving is exact down to 1x1, and
    // 3 or 4 bytes per texel for BoxFilter. The general chain's result is returned as it is.
    if (IsGenericMipmapChainForced() || target != GL_TEXTURE_2D || !IsPow2(width) || !IsPow2(height) ||
        type != GL_UNSIGNED_BYTE || !bytes)
        return GenericMipmapChain(target, internalFormat, width, height, format, type, data);

    TexImage2DWrapper(target, 0, internalFormat, width, height, 0, format, type, data);
    if (width == 1 && height == 1)
        return 0;
    const int firstWidth = width > 1 ? width >> 1 : 1;
    const int firstHeight = height > 1 ? height >> 1 : 1;
    // Level 1 is the largest image written here, and 4 bytes per texel cover both the RGB and the
    // RGBA case.
    auto* buffer = static_cast<uint8_t*>(
        KestoAlloc_dbg(size_t(firstWidth) * size_t(firstHeight) * 4, __FILE__, __LINE__));
    uint8_t* source = static_cast<uint8_t*>(data);
    uint8_t* dest = buffer;
    for (int level = 1; width > 1 || height > 1; ++level)
    {
        BoxFilter(source, width, height, bytes, dest);
        width = width > 1 ? width >> 1 : 1;
        height = height > 1 ? height >> 1 : 1;
        TexImage2DWrapper(GL_TEXTURE_2D, level, internalFormat, width, height, 0, format, type, dest);
        // The two buffers trade roles, so level 2 is written over the caller's data and level 3
        // back into buffer. The caller's pixels are therefore lost once the chain has more than
        // two levels. Reuse works because OpenGL has copied a level by the time its upload
        // returns.
        uint8_t* swap = source;
        source = dest;
        dest = swap;
    }
    KestoDealloc_dbg(buffer);
    return 0;
}
