// Serves the world load: heightmap block compression, and the heightfield record's release.
#include <terrain/qelcoreheightfield.hpp>

#include <kesto/kestomemory.hpp>

#include <cstring>

HeightfieldRecord::~HeightfieldRecord()
{
    for (uint8_t*& stream : splitStream)
        KestoDealloc_dbg(stream);
    KestoDealloc_dbg(usedPointMask);
    KestoDealloc_dbg(levelTriangles);
    KestoDealloc_dbg(collisionPointMask);
    KestoDealloc_dbg(collisionTriangles);
    KestoDealloc_dbg(gridCoords);
    KestoDealloc_dbg(adjacency);
    // Index memory is system memory; an element buffer of it would have gone with the render data.
    KestoDealloc_dbg(vertexBlock);
    KestoDealloc_dbg(triangleIndices);
    KestoDealloc_dbg(stripIndices);
}

namespace
{
// Little-endian fields of `bytes` bytes.
uint32_t ReadValue(const uint8_t* p, int bytes)
{
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= uint32_t(p[i]) << (8 * i);
    return value;
}

void WriteValue(uint8_t* p, int bytes, uint32_t value)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = uint8_t(value >> (8 * i));
}

// A texel as the compression compares it: the byte, the 16-bit and 32-bit words as signed values,
// the 24-bit value unsigned.
int64_t CompressionTexel(const uint8_t* p, int bytes)
{
    const uint32_t raw = ReadValue(p, bytes);
    switch (bytes)
    {
    case 2: return int16_t(raw);
    case 4: return int32_t(raw);
    default: return raw;
    }
}

// Where lo and hi start. The 8-bit low value starts at 127 (a block above 127 keeps 127 as its low
// value), the 16-bit and 32-bit ones near the ends of their signed range. For 24 bits the low value
// starts at the largest and the high value at the smallest 24-bit value, so both become the block's
// real extremes: started at 8,355,585 and -8,355,585 compared unsigned, the high value would never
// rise above its start and every block above 8,355,585 would collapse to one value.
void StartValues(int bytes, int64_t& lo, int64_t& hi)
{
    switch (bytes)
    {
    case 1: lo = 127, hi = -127; break;
    case 2: lo = 32767, hi = -32767; break;
    case 3: lo = 0xFFFFFF, hi = 0; break;
    default: lo = 2130674175, hi = -2130674175; break;
    }
}
} // namespace

int HeightmapBlockSize(int depthBits)
{
    switch (depthBits)
    {
    case 8: return 6;
    case 16: return 8;
    case 24: return 10;
    case 32: return 12;
    default: return 0;
    }
}

uint64_t CompressedHeightmapBytes(int width, int height, int depthBits)
{
    if (width < 4 || height < 4)
        return 0;
    return uint64_t(width / 4) * uint64_t(height / 4) * uint64_t(HeightmapBlockSize(depthBits));
}

void CompressHeightmap(VTextureObject* heightmap)
{
    if (!heightmap || !heightmap->GetHeightmapCompression())
        return;
    const int width = heightmap->GetTextureWidth(), height = heightmap->GetTextureHeight();
    const int depth = heightmap->GetColorDepth();
    const uint8_t* texels = heightmap->GetTextureDataPtr();
    const int blockSize = HeightmapBlockSize(depth);
    if (width < 4 || height < 4 || width % 4 != 0 || height % 4 != 0 || blockSize == 0 || !texels)
    {
        heightmap->SetHeightmapCompression(false);
        return;
    }
    const int bytes = depth / 8;
    const uint64_t total = uint64_t(width) * uint64_t(height) * uint64_t(bytes);
    const uint64_t divisor = bytes == 1 ? 2 : (bytes == 4 ? 5 : 4);
    auto* out = static_cast<uint8_t*>(KestoAlloc_dbg(size_t(total / divisor), __FILE__, __LINE__));
    if (!out)
    {
        heightmap->SetHeightmapCompression(false);
        return;
    }
    std::memset(out, 0, size_t(total / divisor));
    uint8_t* block = out;
    for (int by = 0; by < height / 4; ++by)
        for (int bx = 0; bx < width / 4; ++bx, block += blockSize)
        {
            int64_t value[16];
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                {
                    const size_t at =
                        (size_t(by * 4 + r) * size_t(width) + size_t(bx * 4 + c)) * size_t(bytes);
                    value[r * 4 + c] = CompressionTexel(texels + at, bytes);
                }
            int64_t lo, hi;
            StartValues(bytes, lo, hi);
            for (int64_t t : value)
            {
                if (t < lo)
                    lo = t;
                if (t > hi)
                    hi = t;
            }
            WriteValue(block, bytes, uint32_t(lo));
            WriteValue(block + bytes, bytes, uint32_t(hi));
            const int64_t d = hi - lo;
            int64_t t1, t2, t3;
            if (bytes == 1)
                t1 = lo + d / 6, t2 = lo + d / 2, t3 = lo + 5 * d / 6;
            else
                t1 = lo + d / 4, t2 = lo + d / 2, t3 = lo + 3 * d / 4;
            for (int r = 0; r < 4; ++r)
            {
                uint8_t codes = 0;
                for (int c = 0; c < 4; ++c)
                {
                    const int64_t t = value[r * 4 + c];
                    const int code = t > t3 ? 3 : t > t2 ? 2 : t > t1 ? 1 : 0;
                    codes = uint8_t(codes | code << (2 * c));
                }
                block[2 * bytes + r] = codes;
            }
        }
    heightmap->SetTextureDataPtr(out, true);
}

float ReadCompressedHeightmapTexel(const uint8_t* data, int width, int depthBits, int x, int y)
{
    const int bytes = depthBits / 8;
    const int blockSize = HeightmapBlockSize(depthBits);
    const uint8_t* block = data + (size_t(width / 4) * size_t(y / 4) + size_t(x / 4)) * size_t(blockSize);
    const float a = float(ReadValue(block, bytes));
    const float b = float(ReadValue(block + bytes, bytes));
    const int code = (block[2 * bytes + (y & 3)] >> (2 * (x & 3))) & 3;
    switch (code)
    {
    case 0: return a;
    case 1: return a + (b - a) * 0.3333f;
    case 2: return a + (b - a) * 0.6666f;
    default: return b;
    }
}
