// Serves the texture uploads and the shader texture expressions: the built-in texture modifiers and
// the loaders' bump-vector conversion.
#include <materials/qelcoretexturemodifier.hpp>

#include <materials/qelcoreshaderregistry.hpp>

#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapivector.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vassert.hpp>

#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
// Computes new texel arrays for textures, either from the heights of a source image (bump and
// offset maps, inversion) or purely from the image size and one parameter (falloffs, fog and
// lookup tables). Each modifier allocates its result through AllocateTexels, fills it directly or
// with one of the Fill helpers, and sets internalFormat last to match the bytes per texel it
// wrote. A null return leaves internalFormat untouched, and the source is only read, so the result
// is always a separate array handed to the caller. The table near the end ties names to the
// functions, and RegisterBuiltInTextureModifiers enters them in g_TextureModifiers.
constexpr double kPi = 3.14159265358979323846;

// A new array for the modifier's result; out of memory is fatal, naming the modifier and the size.
uint8_t* AllocateTexels(const char* modifier, size_t bytes)
{
    // An empty image still asks for one byte, so a null result means that the allocation failed
    // and not that there was nothing to store.
    auto* out = static_cast<uint8_t*>(KestoAlloc_dbg(bytes ? bytes : 1, __FILE__, __LINE__));
    if (!out)
    {
        char what[64];
        std::snprintf(what, sizeof(what), "texture modifier '%s'", modifier);
        Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, what, int(bytes));
    }
    return out;
}

// A zero or negative dimension counts as no texels. The factors are widened before the
// multiplication, because 65536 x 65536 would overflow an int.
size_t TexelCount(int width, int height)
{
    return width > 0 && height > 0 ? size_t(width) * size_t(height) : 0;
}

// Truncation toward zero limited to a byte: below 0 and not-a-number give 0.
uint8_t ClampByte(double value)
{
    // The test is negated so that not-a-number, for which any comparison is false, takes this
    // branch as well.
    if (!(value > 0.0))
        return 0;
    // The limit is checked before the cast, since converting a double that doesn't fit an int is
    // undefined. Fractions are dropped: 254.9 gives 254.
    return value >= 255.0 ? 255 : uint8_t(int(value));
}

// The source's texels: bytes per texel and the height of one (the sum of its first three bytes; a
// narrower texel counts its first byte three times).
struct Source
{
    // Borrowed from the caller; nothing here frees it or writes through it.
    const uint8_t* data;
    int bytes;
    int width;

    // The result runs from 0 to 765 for all texel sizes, so one scale suits grey and colour
    // sources alike. There is no range check: x and y must lie inside the image, which is why the
    // callers wrap or clamp their neighbour coordinates first.
    int Height(int x, int y) const
    {
        const uint8_t* t = data + (size_t(y) * size_t(width) + size_t(x)) * size_t(bytes);
        return bytes >= 3 ? t[0] + t[1] + t[2] : 3 * t[0];
    }
};

// The source of a modifier that reads its texels, and its new array of `outBytes` a texel; null
// (nothing allocated) for fewer than 8 bits per texel.
uint8_t* BeginReading(const char* modifier, int bitsPerPixel, const uint8_t* data, int width, int height,
                      int outBytes, Source& source)
{
    // The division drops leftover bits, so 4 bits per pixel become 0 bytes and are refused below.
    source = Source{data, bitsPerPixel / 8, width};
    if (source.bytes < 1 || !data)
        return nullptr;
    return AllocateTexels(modifier, TexelCount(width, height) * size_t(outBytes));
}

// Fills every texel of a 3-byte grey image with value(x, y).
template <class Fn>
void FillGrey(uint8_t* out, int width, int height, Fn value)
{
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const uint8_t g = value(x, y);
            out[0] = out[1] = out[2] = g;
            out += 3;
        }
}

// A 3-byte grey image whose rows are each one value (row(y)).
template <class Fn>
void FillGreyRows(uint8_t* out, int width, int height, Fn row)
{
    // The row function runs once per row, and memset can spread its value because the three bytes
    // of a grey texel are equal.
    const size_t rowBytes = size_t(width) * 3;
    for (int y = 0; y < height; ++y)
        std::memset(out + size_t(y) * rowBytes, row(y), rowBytes);
}

// The normal map of the height differences of the wrapped neighbours, scaled by `scale`: the normal
// (-a, -c, 1) at length 127 around 128 per byte.
void NormalsFromHeights(const Source& source, int width, int height, float scale, uint8_t* out)
{
    // Differences span the two neighbours on either side of a texel, and the wrapping makes the
    // map continue across opposite edges. With a size of 1 or 2 both neighbours are the same
    // texel, so that axis comes out flat. Heights rising to the right give a first byte above 128,
    // heights rising with y a second byte above 128.
    for (int y = 0; y < height; ++y)
    {
        const int up = y == 0 ? height - 1 : y - 1;
        const int down = y == height - 1 ? 0 : y + 1;
        for (int x = 0; x < width; ++x)
        {
            const int left = x == 0 ? width - 1 : x - 1;
            const int right = x == width - 1 ? 0 : x + 1;
            const float a = float(double(source.Height(left, y) - source.Height(right, y)) * double(scale));
            const float c = float(double(source.Height(x, up) - source.Height(x, down)) * double(scale));
            QelVector_cl normal(-a, -c, 1.0f);
            // Length 127 keeps each component between -127 and 127, so adding 128 stays within 1
            // to 255. A flat area gives (128, 128, 255). With a scale of 0.005 and a height
            // difference of 200 from left to right, the vector (1, 0, 1) becomes about (89.8, 0,
            // 89.8) and is stored as (217, 128, 217).
            normal.SetLength(127.0f);
            // Scaling to a positive length keeps the sign of the initial 1, so z can't turn
            // negative.
            VASSERT_TEXT(normal.z >= 0.0f, "normal.z>=0.f");
            out[0] = uint8_t(int(128.0f + normal.x));
            out[1] = uint8_t(int(128.0f + normal.y));
            out[2] = uint8_t(int(128.0f + normal.z));
            out += 3;
        }
    }
}

// A 3-byte grey image whose columns are each one value (column(x)): the first row is computed, the
// others copy it.
template <class Fn>
void FillGreyColumns(uint8_t* out, int width, int height, Fn column)
{
    // The first row is written without a loop over y, so an image without rows has to leave here
    // or it would write past its one-byte array.
    if (width < 1 || height < 1)
        return;
    for (int x = 0; x < width; ++x)
        out[x * 3] = out[x * 3 + 1] = out[x * 3 + 2] = column(x);
    const size_t rowBytes = size_t(width) * 3;
    for (int y = 1; y < height; ++y)
        std::memcpy(out + size_t(y) * rowBytes, out, rowBytes);
}

// A normal map of the source (both normal-map modifiers; out of memory names "bumpmap_rgbvec").
uint8_t* NormalMap(int bitsPerPixel, const uint8_t* data, int width, int height, unsigned int& internalFormat,
                   float scale)
{
    // Both callers differ only in the scale they pass. The result has three bytes per texel
    // whatever the source has, so a fourth source byte is dropped.
    Source source{};
    uint8_t* out = BeginReading("bumpmap_rgbvec", bitsPerPixel, data, width, height, 3, source);
    if (!out)
        return nullptr;
    NormalsFromHeights(source, width, height, scale, out);
    internalFormat = GL_RGB;
    return out;
}

// Centre coordinates of a texel: (x - cx) / cx through the float reciprocal of cx = size / 2.
struct Centre
{
    // The member c is declared before reciprocal and is therefore initialised first; swapping the
    // declarations would make reciprocal read an unset c. For size 8 the coordinates run from -1
    // at texel 0 through 0 at texel 4 to 0.75 at texel 7, so the right end never reaches 1.
    explicit Centre(int size) : c(float(size) * 0.5f), reciprocal(1.0f / c) {}
    float Of(int i) const { return float((double(i) - double(c)) * double(reciprocal)); }
    float c;
    float reciprocal;
};

// i / (n - 1) through the float reciprocal; 0 for a single row or column.
float RampOf(int i, int n)
{
    // Avoids dividing by zero when n is 1.
    if (n <= 1)
        return 0.0f;
    const float reciprocal = 1.0f / float(n - 1);
    return float(double(i) * double(reciprocal));
}

// A radial image: a texel's bytes depend only on |u| and |v| (written by texel(bytes, x, y)), so
// texel w - x equals texel x and row h - y equals row y; each is computed once.
template <class Fn>
void FillRadial(uint8_t* out, int width, int height, int bytes, Fn texel)
{
    // The callback has to give equal bytes for u and -u and for v and -v, otherwise the mirrored
    // halves would be wrong. Rows and columns must be filled in ascending order, because each copy
    // reads a part that is already finished.
    const size_t rowBytes = size_t(width) * size_t(bytes);
    for (int y = 0; y < height; ++y)
    {
        uint8_t* row = out + size_t(y) * rowBytes;
        // With height 8, rows 0 to 4 are computed and rows 5, 6 and 7 copy rows 3, 2 and 1. Row 0
        // has no partner, as its mirror would be row 8.
        if (height - y < y)
        {
            std::memcpy(row, out + size_t(height - y) * rowBytes, rowBytes);
            continue;
        }
        for (int x = 0; x < width; ++x)
        {
            uint8_t* t = row + size_t(x) * size_t(bytes);
            // The same mirroring within a row; the middle texel of an even width is its own mirror
            // and is computed.
            if (width - x < x)
                std::memcpy(t, row + size_t(width - x) * size_t(bytes), size_t(bytes));
            else
                texel(t, x, y);
        }
    }
}

// A 2-byte luminance-alpha image of luminance 255 and alpha(x, y).
template <class Fn>
void FillWhiteAlpha(uint8_t* out, int width, int height, Fn alpha)
{
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            out[0] = 255;
            out[1] = alpha(x, y);
            out += 2;
        }
}
} // namespace

// Inverts the first three bytes and also swaps the first with the third: (10, 20, 30) becomes
// (225, 235, 245). One- and two-byte texels use their first byte alone, inverted, for all three
// channels.
uint8_t* TexModInvertRgb(VTextureObject*, int bitsPerPixel, uint8_t* data, int, int, int width, int height,
                         int, unsigned int& internalFormat, float)
{
    const int b = bitsPerPixel / 8;
    if (b < 1 || !data)
        return nullptr;
    // Narrower texels come out as grey RGB.
    const int outBytes = b < 3 ? 3 : b;
    const size_t texels = TexelCount(width, height);
    uint8_t* out = AllocateTexels("invert_rgb", texels * size_t(outBytes));
    if (!out)
        return nullptr;
    // Copying the whole image first carries over the bytes after the third; the loop then
    // overwrites only the first three of each texel.
    if (b > 3)
        std::memcpy(out, data, texels * size_t(b));
    for (size_t i = 0; i < texels; ++i)
    {
        const uint8_t* in = data + i * size_t(b);
        uint8_t* t = out + i * size_t(outBytes);
        if (b < 3)
            t[0] = t[1] = t[2] = uint8_t(255 - in[0]);
        else
        {
            t[0] = uint8_t(255 - in[2]);
            t[1] = uint8_t(255 - in[1]);
            t[2] = uint8_t(255 - in[0]);
        }
    }
    internalFormat = outBytes == 3 ? GL_RGB : GL_RGBA;
    return out;
}

// Unlike the modifiers that read heights, this one doesn't refuse a narrow or null source: the
// result is then plain opaque white.
uint8_t* TexModWhiteAndAlpha(VTextureObject*, int bitsPerPixel, uint8_t* data, int, int, int width,
                             int height, int, unsigned int& internalFormat, float)
{
    const int b = bitsPerPixel / 8;
    const size_t texels = TexelCount(width, height);
    uint8_t* out = AllocateTexels("whiteandalpha", texels * 4);
    if (!out)
        return nullptr;
    // Sets the colour for good and the alpha as a default, which stays when the source has fewer
    // than four bytes per texel.
    std::memset(out, 255, texels * 4);
    if (b > 3 && data)
        for (size_t i = 0; i < texels; ++i)
            out[i * 4 + 3] = data[i * size_t(b)];
    internalFormat = GL_RGBA;
    return out;
}

// Ignores the source. The first byte rises linearly with x, the alpha follows y raised to the
// power of the parameter.
uint8_t* TexModCreateBumpLookup(VTextureObject*, int, uint8_t*, int, int, int width, int height, int,
                                unsigned int& internalFormat, float parameter)
{
    uint8_t* out = AllocateTexels("createbumplookup", TexelCount(width, height) * 2);
    if (!out)
        return nullptr;
    uint8_t* t = out;
    for (int y = 0; y < height; ++y)
    {
        const float along = height > 1 ? float(y) / float(height - 1) : 0.0f;
        // Depends on the row only, so it is computed outside the x loop. The factor 255.99 lets
        // 1.0 truncate to 255 and spreads the range almost evenly over the 256 byte values. With
        // height 3 and parameter 2, the middle row gives 0.25 * 255.99 = 63.99, stored as 63.
        const uint8_t alpha = ClampByte(std::pow(double(along), double(parameter)) * 255.99);
        for (int x = 0; x < width; ++x)
        {
            const float across = width > 1 ? float(x) / float(width - 1) : 0.0f;
            t[0] = ClampByte(double(across) * 255.99);
            t[1] = alpha;
            t += 2;
        }
    }
    internalFormat = GL_LUMINANCE_ALPHA;
    return out;
}

// Stores two signed 16-bit differences per texel, to the right and to the lower neighbour, which
// makes the 4 bytes requested from BeginReading. Both neighbours wrap at the edges.
uint8_t* TexModBumpmapHilo16(VTextureObject*, int bitsPerPixel, uint8_t* data, int, int, int width,
                             int height, int, unsigned int& internalFormat, float parameter)
{
    Source source{};
    uint8_t* out = BeginReading("bumpmap_hilo16", bitsPerPixel, data, width, height, 4, source);
    if (!out)
        return nullptr;
    auto limit = [](double v) -> int16_t
    {
        // Limiting happens before the narrowing to 16 bits. The largest height difference, 765, at
        // parameter 100 would be 76500 and becomes 30000; not-a-number ends up at -30000.
        if (!(v >= -30000.0))
            return -30000;
        return int16_t(v > 30000.0 ? 30000 : int(v));
    };
    auto* t = reinterpret_cast<int16_t*>(out);
    for (int y = 0; y < height; ++y)
    {
        const int down = y + 1 < height ? y + 1 : 0;
        for (int x = 0; x < width; ++x)
        {
            const int right = x + 1 < width ? x + 1 : 0;
            const int h = source.Height(x, y);
            t[0] = limit(double(source.Height(right, y) - h) * double(parameter));
            t[1] = limit(double(source.Height(x, down) - h) * double(parameter));
            t += 2;
        }
    }
    internalFormat = GL_SIGNED_HILO_NV;
    return out;
}

uint8_t* TexModOffsetDsdt(VTextureObject*, int bitsPerPixel, uint8_t* data, int, int, int width, int height,
                          int, unsigned int& internalFormat, float parameter)
{
    Source source{};
    uint8_t* out = BeginReading("offset_dsdt", bitsPerPixel, data, width, height, 2, source);
    if (!out)
        return nullptr;
    // At parameter 100 the scale is 0.4, so a height difference of 100 is stored as 40 + 128 = 168
    // and one of -100 as 88. Differences beyond about 317 saturate at 255.
    const float scale = float(double(parameter) * 0.004);
    auto offset = [](double v) -> uint8_t
    {
        if (!(v >= 0.0))
            return 0;
        return v > 255.0 ? 255 : uint8_t(int(v));
    };
    uint8_t* t = out;
    for (int y = 0; y < height; ++y)
    {
        // The edge is clamped here, not wrapped: the last row and column compare a texel with
        // itself, which gives the neutral 128.
        const int down = y + 1 < height ? y + 1 : y;
        for (int x = 0; x < width; ++x)
        {
            const int right = x + 1 < width ? x + 1 : x;
            const int h = source.Height(x, y);
            t[0] = offset(double(source.Height(right, y) - h) * double(scale) + 128.0);
            t[1] = offset(double(source.Height(x, down) - h) * double(scale) + 128.0);
            t += 2;
        }
    }
    internalFormat = GL_DSDT_NV;
    return out;
}

uint8_t* TexModBumpmapRgbVec(VTextureObject*, int bitsPerPixel, uint8_t* data, int, int, int width,
                             int height, int, unsigned int& internalFormat, float parameter)
{
    return NormalMap(bitsPerPixel, data, width, height, internalFormat, float(double(parameter) * 0.00005));
}

// Uses twice the factor of TexModBumpmapRgbVec, so the same parameter gives slopes twice as steep.
// It has no entry in the table below and is reached by a direct call.
uint8_t* BumpVectorModifier(VTextureObject*, int bitsPerPixel, uint8_t* data, int, int, int width, int height,
                            int, unsigned int& internalFormat, float parameter)
{
    return NormalMap(bitsPerPixel, data, width, height, internalFormat, float(double(parameter) * 0.0001));
}

// A Gaussian spot around the image centre. A larger parameter makes it both narrower and brighter:
// at 1 the sharpness is 4 and the peak 45, so the centre is 45 and the middle of the left edge,
// exp(-4) * 45 = 0.8, is already 0.
uint8_t* TexModShininessFalloff(VTextureObject*, int, uint8_t*, int, int, int width, int height, int,
                                unsigned int& internalFormat, float parameter)
{
    uint8_t* out = AllocateTexels("shininess_falloff", TexelCount(width, height) * 3);
    if (!out)
        return nullptr;
    const Centre cx(width), cy(height);
    const double p = parameter;
    const double sharpness = 2.0 * p * p + 2.0;
    // The peak reaches 255 at parameter 15; above that, ClampByte flattens the centre into a
    // plateau.
    const double peak = 15.0 * p + 30.0;
    FillRadial(out, width, height, 3,
               [&](uint8_t* t, int x, int y)
               {
                   const double u = cx.Of(x), v = cy.Of(y);
                   t[0] = t[1] = t[2] = ClampByte(std::exp(-((u * u + v * v) * sharpness)) * peak);
               });
    internalFormat = GL_RGB8;
    return out;
}

// A squared cosine falloff from 255 at the centre to 0 at radius 1; half way out, c is 0.5 and the
// byte is 63.
uint8_t* TexModCylindricXY(VTextureObject*, int, uint8_t*, int, int, int width, int height, int,
                           unsigned int& internalFormat, float)
{
    uint8_t* out = AllocateTexels("cylindric_xy", TexelCount(width, height) * 3);
    if (!out)
        return nullptr;
    const Centre cx(width), cy(height);
    FillRadial(out, width, height, 3,
               [&](uint8_t* t, int x, int y)
               {
                   const double u = cx.Of(x), v = cy.Of(y);
                   double r = std::sqrt(u * u + v * v);
                   // Past radius 1 the cosine would rise again and brighten the corners: at radius
                   // 1.41 the byte would be 34 instead of 0.
                   if (r > 1.0)
                       r = 1.0;
                   const float c = float(std::cos(r * kPi) * 0.5 + 0.5);
                   t[0] = t[1] = t[2] = ClampByte(255.0 * double(c) * double(c));
               });
    internalFormat = GL_RGB8;
    return out;
}

uint8_t* TexModCylindricZFalloff(VTextureObject*, int, uint8_t*, int, int, int width, int height, int,
                                 unsigned int& internalFormat, float)
{
    uint8_t* out = AllocateTexels("cylindric_zfalloff", TexelCount(width, height) * 3);
    if (!out)
        return nullptr;
    // One full period spans height rows, not height - 1, so row y matches row height - y and the
    // curve continues smoothly when the image repeats. With height 8, row 0 is 0, row 2 is 63 and
    // row 4 is 255. The fallback of 1 avoids dividing by zero.
    const float step = float(2.0 * kPi / double(height > 0 ? height : 1));
    FillGreyRows(out, width, height,
                 [&](int y)
                 {
                     const float c = float(0.5 - std::cos(double(y) * double(step)) * 0.5);
                     return ClampByte(255.0 * double(c) * double(c));
                 });
    internalFormat = GL_RGB8;
    return out;
}

uint8_t* TexModSpotCulling(VTextureObject*, int, uint8_t*, int, int, int width, int height, int,
                           unsigned int& internalFormat, float)
{
    // Between the two black border rows at least one row must remain for the curve. The check
    // comes before the allocation, so this return has nothing to release.
    if (height < 3)
    {
        Quelta::Error.FatalError(QEL_ERROR_TEXT, "outdated texture 'spotculling.tex' (see ChangeLog.html)");
        return nullptr;
    }
    uint8_t* out = AllocateTexels("spotculling", TexelCount(width, height) * 3);
    if (!out)
        return nullptr;
    const float reciprocal = 1.0f / float(height - 1);
    FillGreyRows(out, width, height,
                 [&](int y)
                 {
                     // The cosine starts at its maximum, so without this case row 0 would be 255.
                     // With height 5 the rows are 0, 217, 127, 37 and 0.
                     if (y == 0 || y == height - 1)
                         return uint8_t(0);
                     return ClampByte(std::cos(double(y) * double(reciprocal) * kPi) * 127.5 + 127.5);
                 });
    internalFormat = GL_RGB8;
    return out;
}

// A round, soft alpha spot on white: the alpha falls along a cosine from 255 at the centre to 0 at
// radius 1 and beyond.
uint8_t* TexModVolumetricFogShape(VTextureObject*, int, uint8_t*, int, int, int width, int height, int,
                                  unsigned int& internalFormat, float)
{
    uint8_t* out = AllocateTexels("volumetricfogshape", TexelCount(width, height) * 2);
    if (!out)
        return nullptr;
    const Centre cx(width), cy(height);
    FillRadial(out, width, height, 2,
               [&](uint8_t* t, int x, int y)
               {
                   const double u = cx.Of(x), v = cy.Of(y);
                   double d = u * u + v * v;
                   if (d > 1.0)
                       d = 1.0;
                   t[0] = 255;
                   t[1] = ClampByte(255.0 * (std::cos(std::sqrt(d) * kPi) * 0.5 + 0.5));
               });
    // The one-texel border is transparent.
    for (int y = 0; y < height; ++y)
    {
        uint8_t* row = out + size_t(y) * size_t(width) * 2;
        if (y == 0 || y == height - 1)
            for (int x = 0; x < width; ++x)
                row[x * 2 + 1] = 0;
        else
            row[1] = row[(width - 1) * 2 + 1] = 0;
    }
    internalFormat = GL_LUMINANCE_ALPHA;
    return out;
}

// The alpha of a row is the running sum of a half-circle profile over y, as a share of the whole.
// The total has to be known first, hence two passes over the rows. With height 4 the profile is 0,
// 0.866, 1, 0.866 and the alphas are 0, 80, 174 and 255.
uint8_t* TexModVolumetricFogLookup(VTextureObject*, int, uint8_t*, int, int, int width, int height, int,
                                   unsigned int& internalFormat, float)
{
    uint8_t* out = AllocateTexels("volumetricfoglookup", TexelCount(width, height) * 2);
    if (!out)
        return nullptr;
    const Centre cy(height);
    auto profile = [&](int y)
    {
        const double t = cy.Of(y);
        const double square = 1.0 - t * t;
        // Keeps a slightly negative rounding result from reaching the square root.
        return float(square > 0.0 ? std::sqrt(square) : 0.0);
    };
    float total = 0.0f;
    for (int y = 0; y < height; ++y)
        total = float(double(total) + double(profile(y)));
    // A single row has profile 0 and so a total of 0; the factor 0 avoids the division.
    const float factor = total > 0.0f ? float(255.0 / double(total)) : 0.0f;
    float running = 0.0f;
    uint8_t* t = out;
    for (int y = 0; y < height; ++y)
    {
        running = float(double(running) + double(profile(y)));
        // The ends are set outright, because rounding in the sum followed by truncation could
        // leave the last row at 254.
        const uint8_t alpha = y == 0            ? 0
                              : y == height - 1 ? 255
                                                : ClampByte(double(running) * double(factor));
        for (int x = 0; x < width; ++x, t += 2)
        {
            t[0] = 255;
            t[1] = alpha;
        }
    }
    internalFormat = GL_LUMINANCE_ALPHA;
    return out;
}

// Fully opaque inside a transparent border one texel wide. An image with a width or height of 2 or
// less is all border and comes out transparent throughout.
uint8_t* TexModGroundFogBoxClamp(VTextureObject*, int, uint8_t*, int, int, int width, int height, int,
                                 unsigned int& internalFormat, float)
{
    uint8_t* out = AllocateTexels("groundfog_boxclamp", TexelCount(width, height) * 2);
    if (!out)
        return nullptr;
    FillWhiteAlpha(out, width, height,
                   [&](int x, int y)
                   { return uint8_t(x == 0 || y == 0 || x == width - 1 || y == height - 1 ? 0 : 255); });
    internalFormat = GL_LUMINANCE_ALPHA;
    return out;
}

uint8_t* TexModLinearFalloff1D(VTextureObject*, int, uint8_t*, int, int, int width, int height, int,
                               unsigned int& internalFormat, float)
{
    uint8_t* out = AllocateTexels("linear_falloff_1d", TexelCount(width, height) * 3);
    if (!out)
        return nullptr;
    // A single column gets 0 instead of a division by zero. With width 5 the columns are 0, 63,
    // 127, 191 and 255.
    const float r = width > 1 ? 1.0f / float(width - 1) : 0.0f;
    FillGreyColumns(out, width, height, [&](int x) { return ClampByte(255.0 * double(r) * double(x)); });
    internalFormat = GL_RGB8;
    return out;
}

// Each row holds the specular curve for its position: the ramp from 0 to 1 raised to the exponent
// chosen by the parameter, times the matching intensity.
uint8_t* TexModShininessLookup(VTextureObject*, int, uint8_t*, int, int, int width, int height, int,
                               unsigned int& internalFormat, float parameter)
{
    uint8_t* out = AllocateTexels("shininess_lookup", TexelCount(width, height) * 3);
    if (!out)
        return nullptr;
    // The fraction is dropped and the index kept within 1 to 8, so 3.7 selects entry 3, and
    // anything below 1 or not-a-number selects entry 1. Both SPECULAR tables must have an entry at
    // index 8.
    int k = parameter >= 1.0f ? (parameter < 8.0f ? int(parameter) : 8) : 1;
    const double exponent = SPECULAR_EXPONENTS[k];
    // With the extra 2.5, an intensity above 0.4 pushes the brightest rows past 255, where
    // ClampByte holds them.
    const float factor = float(double(float(255.0 * double(SPECULAR_INTENSITIES[k]))) * 2.5);
    FillGreyRows(out, width, height,
                 [&](int y)
                 { return ClampByte(std::pow(double(RampOf(y, height)), exponent) * double(factor)); });
    internalFormat = GL_RGB8;
    return out;
}

// Each entry gives the lookup name, the function and the label of its parameter.
// BUILTIN_TEXTURE_MODIFIER_COUNT must be kept equal to the number of entries: more entries fail to
// compile, while fewer leave null ones that the registration loop would still pass on.
const BuiltInTextureModifier_t g_BuiltInTextureModifiers[BUILTIN_TEXTURE_MODIFIER_COUNT] = {
    {"invert_rgb", TexModInvertRgb, ""},
    {"whiteandalpha", TexModWhiteAndAlpha, ""},
    {"createbumplookup", TexModCreateBumpLookup, "specularity"},
    {"bumpmap_hilo16", TexModBumpmapHilo16, "bumpscale [%]"},
    {"offset_dsdt", TexModOffsetDsdt, "dsdt-bumpscale [%]"},
    {"bumpmap_rgbvec", TexModBumpmapRgbVec, "bumpscale [%]"},
    {"shininess_falloff", TexModShininessFalloff, "shininess"},
    {"cylindric_xy", TexModCylindricXY, ""},
    {"cylindric_zfalloff", TexModCylindricZFalloff, ""},
    {"spotculling", TexModSpotCulling, ""},
    {"volumetricfogshape", TexModVolumetricFogShape, ""},
    {"volumetricfoglookup", TexModVolumetricFogLookup, ""},
    {"groundfog_boxclamp", TexModGroundFogBoxClamp, ""},
    {"linear_falloff_1d", TexModLinearFalloff1D, ""},
    {"shininess_lookup", TexModShininessLookup, "specularity (1..8)"},
};

void RegisterBuiltInTextureModifiers()
{
    for (const BuiltInTextureModifier_t& entry : g_BuiltInTextureModifiers)
        RegisterNamedFunction(g_TextureModifiers, entry.m_szName,
                              reinterpret_cast<NamedFunction_t>(entry.m_pFunction), entry.m_szLabel);
}
