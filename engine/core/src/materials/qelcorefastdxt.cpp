// Serves every S3TC upload of the texture manager: the engine's DXT block coder, integer only.
// One form for every processor: the vector form's arithmetic (top-bit quantisation, distances as
// the sum of squared differences shifted right by 2, refinement above the threshold with averages
// through the reciprocal table, cut to 5:6:5 before the palette).
#include <materials/qelcoretexturewrappers.hpp>

#include <kesto/kdxt.hpp>

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstring>

namespace
{
struct FastDXTState
{
    bool tablesBuilt = false;
    bool useVectorForm = false;
    bool useIsse = false;
    bool useGenericMipmaps = false;
    bool softwareOff = false;
    unsigned threshold = 1;
    uint8_t interpolation[64][64][2] = {};
    uint16_t reciprocal16384[32] = {};
    int64_t sourceBytes = 0;
    int64_t compressedBytes = 0;
};
constinit FastDXTState g_DXT;

void BuildTables()
{
    for (int i = 0; i < 64; ++i)
        for (int j = 0; j < 64; ++j)
        {
            g_DXT.interpolation[i][j][0] = uint8_t(((i + 2 * j) / 3) * 4);
            g_DXT.interpolation[i][j][1] = uint8_t(((j + 2 * i) / 3) * 4);
        }
    for (int n = 1; n < 32; ++n)
        g_DXT.reciprocal16384[n] = uint16_t(16384 / n);
    g_DXT.tablesBuilt = true;
}

uint16_t Pack565(const uint8_t* c)
{
    return uint16_t(((c[0] >> 3) << 11) | ((c[1] >> 2) << 5) | (c[2] >> 3));
}

void WriteLE16(uint8_t* out, uint16_t value)
{
    out[0] = uint8_t(value);
    out[1] = uint8_t(value >> 8);
}

void WriteLE32(uint8_t* out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = uint8_t(value >> (8 * i));
}

// Palette entries 2 and 3 of the four-colour mode from the 6-bit interpolation table.
void BuildPalette(const uint8_t* c0, const uint8_t* c1, uint8_t palette[4][4])
{
    for (int ch = 0; ch < 3; ++ch)
    {
        palette[0][ch] = c0[ch];
        palette[1][ch] = c1[ch];
        const uint8_t* pair = g_DXT.interpolation[c1[ch] >> 2][c0[ch] >> 2];
        palette[2][ch] = pair[0];
        palette[3][ch] = pair[1];
    }
    for (int e = 0; e < 4; ++e)
        palette[e][3] = 0;
}

int Distance(const uint8_t* a, const uint8_t* b)
{
    int sum = 0;
    for (int ch = 0; ch < 3; ++ch)
    {
        const int d = int(a[ch]) - int(b[ch]);
        sum += (d * d) >> 2;
    }
    return sum;
}

// Nearest of the first `entries` palette entries per texel (ties to the lower entry); the total.
uint32_t ChooseIndices(const uint8_t texels[64], const uint8_t palette[4][4], int entries, uint32_t& indices,
                       const bool* skip = nullptr)
{
    uint32_t total = 0;
    indices = 0;
    for (int t = 0; t < 16; ++t)
    {
        if (skip && skip[t])
        {
            indices |= 3u << (2 * t);
            continue;
        }
        int best = 0;
        int bestDistance = Distance(texels + 4 * t, palette[0]);
        for (int e = 1; e < entries; ++e)
        {
            const int d = Distance(texels + 4 * t, palette[e]);
            if (d < bestDistance)
            {
                bestDistance = d;
                best = e;
            }
        }
        indices |= uint32_t(best) << (2 * t);
        total += uint32_t(bestDistance);
    }
    return total;
}

void WriteColorBlock(uint8_t block[8], const uint8_t* c0, const uint8_t* c1, uint32_t indices)
{
    WriteLE16(block, Pack565(c0));
    WriteLE16(block + 2, Pack565(c1));
    WriteLE32(block + 4, indices);
}

void Quantise(const uint8_t* in, uint8_t* out)
{
    out[0] = uint8_t(in[0] & 0xF8);
    out[1] = uint8_t(in[1] & 0xFC);
    out[2] = uint8_t(in[2] & 0xF8);
    out[3] = 0;
}
} // namespace

void InitFastDXT(bool mmx, bool isse, bool useGenericMipmaps, bool noSoftwareCompression, unsigned threshold)
{
    if (!g_DXT.tablesBuilt)
        BuildTables();
    g_DXT.useVectorForm = mmx || isse;
    g_DXT.useIsse = isse;
    g_DXT.useGenericMipmaps = useGenericMipmaps;
    g_DXT.softwareOff = noSoftwareCompression || useGenericMipmaps;
    g_DXT.threshold = threshold;
}

bool IsSoftwareDXTCompressionOff()
{
    return g_DXT.softwareOff;
}

bool IsGenericMipmapChainForced()
{
    return g_DXT.useGenericMipmaps;
}

void CompressDXTColorBlock(const uint8_t texels[64], uint8_t block[8])
{
    if (!g_DXT.tablesBuilt)
        BuildTables();
    uint8_t q[64];
    for (int t = 0; t < 16; ++t)
        Quantise(texels + 4 * t, q + 4 * t);
    uint8_t c0[4] = {0, 0, 0, 0}, c1[4] = {255, 255, 255, 0};
    for (int t = 0; t < 16; ++t)
        for (int ch = 0; ch < 3; ++ch)
        {
            if (q[4 * t + ch] > c0[ch])
                c0[ch] = q[4 * t + ch];
            if (q[4 * t + ch] < c1[ch])
                c1[ch] = q[4 * t + ch];
        }
    uint8_t palette[4][4];
    BuildPalette(c0, c1, palette);
    uint32_t indices = 0;
    const uint32_t total = ChooseIndices(q, palette, 4, indices);
    WriteColorBlock(block, c0, c1, indices);
    if (total <= g_DXT.threshold)
        return;

    // Split along the channel of the largest range (the later one on a tie) and take the averages
    // of both halves as endpoints.
    int channel = 0;
    int range = -1;
    for (int ch = 0; ch < 3; ++ch)
        if (int(c0[ch]) - int(c1[ch]) >= range)
        {
            range = int(c0[ch]) - int(c1[ch]);
            channel = ch;
        }
    const int midpoint = c1[channel] + (range >> 1);
    int sums[2][3] = {};
    int counts[2] = {};
    for (int t = 0; t < 16; ++t)
    {
        const int group = q[4 * t + channel] > midpoint ? 1 : 0;
        ++counts[group];
        for (int ch = 0; ch < 3; ++ch)
            sums[group][ch] += q[4 * t + ch];
    }
    uint8_t average[2][4] = {};
    for (int g = 0; g < 2; ++g)
    {
        const uint32_t reciprocal = g_DXT.reciprocal16384[counts[g]];
        for (int ch = 0; ch < 3; ++ch)
        {
            uint32_t value = (uint32_t(sums[g][ch]) * 4u * reciprocal) >> 16;
            if (value > 255)
                value = 255;
            average[g][ch] = uint8_t(value);
        }
        Quantise(average[g], average[g]);
    }
    const uint8_t* n0 = Pack565(average[1]) > Pack565(average[0]) ? average[1] : average[0];
    const uint8_t* n1 = n0 == average[1] ? average[0] : average[1];
    BuildPalette(n0, n1, palette);
    uint32_t newIndices = 0;
    const uint32_t newTotal = ChooseIndices(q, palette, 4, newIndices);
    if (newTotal < total)
        WriteColorBlock(block, n0, n1, newIndices);
}

void CompressDXT1AlphaBlock(const uint8_t texels[64], uint8_t block[8])
{
    uint8_t q[64];
    bool transparent[16];
    int count = 0;
    for (int t = 0; t < 16; ++t)
    {
        transparent[t] = texels[4 * t + 3] <= 127;
        if (transparent[t])
        {
            q[4 * t] = q[4 * t + 1] = q[4 * t + 2] = 0;
            q[4 * t + 3] = 255;
            ++count;
        }
        else
            Quantise(texels + 4 * t, q + 4 * t);
    }
    if (count == 0)
    {
        CompressDXTColorBlock(texels, block);
        return;
    }
    if (count == 16)
    {
        WriteLE16(block, 0);
        WriteLE16(block + 2, 0);
        WriteLE32(block + 4, 0xFFFFFFFFu);
        return;
    }
    uint8_t lo[4] = {255, 255, 255, 0}, hi[4] = {0, 0, 0, 0};
    for (int t = 0; t < 16; ++t)
    {
        if (transparent[t])
            continue;
        for (int ch = 0; ch < 3; ++ch)
        {
            if (q[4 * t + ch] < lo[ch])
                lo[ch] = q[4 * t + ch];
            if (q[4 * t + ch] > hi[ch])
                hi[ch] = q[4 * t + ch];
        }
    }
    uint8_t palette[4][4] = {};
    for (int ch = 0; ch < 3; ++ch)
    {
        palette[0][ch] = lo[ch];
        palette[1][ch] = hi[ch];
        palette[2][ch] = uint8_t((lo[ch] + hi[ch]) >> 1);
    }
    uint32_t indices = 0;
    ChooseIndices(q, palette, 3, indices, transparent);
    WriteColorBlock(block, lo, hi, indices);
}

void CompressDXT5AlphaBlock(const uint8_t texels[64], uint8_t block[8])
{
    uint8_t a0 = 0, a1 = 255;
    for (int t = 0; t < 16; ++t)
    {
        const uint8_t a = texels[4 * t + 3];
        if (a > a0)
            a0 = a;
        if (a < a1)
            a1 = a;
    }
    block[0] = a0;
    block[1] = a1;
    std::memset(block + 2, 0, 6);
    if (a0 == a1)
        return;
    const uint32_t scale = 28672u / uint32_t(a0 - a1);
    uint64_t bits = 0;
    for (int t = 0; t < 16; ++t)
    {
        const uint32_t p = ((((uint32_t(texels[4 * t + 3] - a1) * 32u) * scale) >> 16) + 1) >> 1;
        const uint32_t index = p == 0 ? 1 : p >= 7 ? 0 : 8 - p;
        bits |= uint64_t(index) << (3 * t);
    }
    for (int i = 0; i < 6; ++i)
        block[2 + i] = uint8_t(bits >> (8 * i));
}

bool CompressDXTImage(const uint8_t* source, int width, int height, unsigned int sourceFormat,
                      unsigned int targetFormat, uint8_t*& out, int& byteCount)
{
    out = nullptr;
    byteCount = 0;
    if (width <= 0 || height <= 0 || (width & 3) || (height & 3))
        return false;
    const bool dxt1 =
        targetFormat == GL_COMPRESSED_RGB_S3TC_DXT1_EXT || targetFormat == GL_COMPRESSED_RGBA_S3TC_DXT1_EXT;
    const bool dxt35 =
        targetFormat == GL_COMPRESSED_RGBA_S3TC_DXT3_EXT || targetFormat == GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
    if (!source || (!dxt1 && !dxt35) || (sourceFormat != GL_RGB && sourceFormat != GL_RGBA))
        return false;
    if (!g_DXT.tablesBuilt)
        BuildTables();
    const int texelBytes = sourceFormat == GL_RGB ? 3 : 4;
    byteCount = dxt1 ? width * height / 2 : width * height;
    out = new uint8_t[size_t(byteCount)];
    uint8_t* block = out;
    uint8_t texels[64];
    for (int by = 0; by < height; by += 4)
        for (int bx = 0; bx < width; bx += 4)
        {
            for (int t = 0; t < 16; ++t)
            {
                const uint8_t* in =
                    source + (size_t(by + t / 4) * size_t(width) + size_t(bx + t % 4)) * texelBytes;
                texels[4 * t] = in[0];
                texels[4 * t + 1] = in[1];
                texels[4 * t + 2] = in[2];
                texels[4 * t + 3] = texelBytes == 4 ? in[3] : 0;
            }
            if (dxt1)
            {
                if (targetFormat == GL_COMPRESSED_RGBA_S3TC_DXT1_EXT && texelBytes == 4)
                    CompressDXT1AlphaBlock(texels, block);
                else
                    CompressDXTColorBlock(texels, block);
                block += 8;
                continue;
            }
            if (texelBytes == 3)
                std::memset(block, 0xFF, 8);
            else if (targetFormat == GL_COMPRESSED_RGBA_S3TC_DXT3_EXT)
                for (int k = 0; k < 8; ++k)
                    block[k] = uint8_t((texels[4 * (2 * k + 1) + 3] & 0xF0) | (texels[4 * (2 * k) + 3] >> 4));
            else
                CompressDXT5AlphaBlock(texels, block);
            CompressDXTColorBlock(texels, block + 8);
            block += 16;
        }
    return true;
}

bool DecompressDXTImage(const uint8_t* blocks, int width, int height, unsigned int blockFormat,
                        unsigned int outputFormat, uint8_t*& out, int& byteCount)
{
    out = nullptr;
    byteCount = 0;
    if (!blocks || width <= 0 || height <= 0 || (width & 3) || (height & 3))
        return false;
    KDXTFormat_e format;
    switch (blockFormat)
    {
    case GL_COMPRESSED_RGB_S3TC_DXT1_EXT: format = KDXT_DXT1; break;
    case GL_COMPRESSED_RGBA_S3TC_DXT1_EXT: format = KDXT_DXT1A; break;
    case GL_COMPRESSED_RGBA_S3TC_DXT3_EXT: format = KDXT_DXT3; break;
    case GL_COMPRESSED_RGBA_S3TC_DXT5_EXT: format = KDXT_DXT5; break;
    default: return false;
    }
    if (outputFormat != GL_RGB && outputFormat != GL_RGBA)
        return false;
    if (!g_DXT.tablesBuilt)
        BuildTables();
    const int texelBytes = outputFormat == GL_RGB ? 3 : 4;
    byteCount = width * height * texelBytes;
    out = new uint8_t[size_t(byteCount)];
    const uint8_t* block = blocks;
    uint8_t texels[64];
    for (int by = 0; by < height; by += 4)
        for (int bx = 0; bx < width; bx += 4)
        {
            KDXTDecodeBlock(block, format, KDXT_EXPAND_SHIFT, texels);
            block += KDXTBlockBytes(format);
            for (int t = 0; t < 16; ++t)
                std::memcpy(out + (size_t(by + t / 4) * size_t(width) + size_t(bx + t % 4)) * texelBytes,
                            texels + 4 * t, size_t(texelBytes));
        }
    return true;
}

void GetDXTByteCounters(int64_t& sourceBytes, int64_t& compressedBytes)
{
    sourceBytes = g_DXT.sourceBytes;
    compressedBytes = g_DXT.compressedBytes;
}

void AddDXTByteCounters(int64_t sourceBytes, int64_t compressedBytes)
{
    g_DXT.sourceBytes += sourceBytes;
    g_DXT.compressedBytes += compressedBytes;
}
