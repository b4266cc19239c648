// Serves the sample data and the tests: KMB files written byte by byte.
#include "kmbbuild.hpp"

#include <cmath>
#include <cstring>

namespace kmbbuild
{
namespace
{
// The shifts put the low byte first whatever the byte order of the machine, so 0x01020A0B goes out
// as 0B 0A 02 01. The other multi-byte writers of numbers here keep the same order.
void PutU32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

// The cast to unsigned keeps the bit pattern of negative values: -1, the mark of a channel that is
// not there, becomes FF FF. Write also sends the 16-bit indices through here.
void PutI16(std::vector<uint8_t>& out, int16_t value)
{
    out.push_back(uint8_t(uint16_t(value)));
    out.push_back(uint8_t(uint16_t(value) >> 8));
}

// The binary string: an i32 length (-1 for none) and the bytes.
void PutString(std::vector<uint8_t>& out, const std::string& text)
{
    // An empty text is the length FF FF FF FF and nothing more. "abc" is 03 00 00 00 and its three
    // bytes, without a closing zero.
    PutU32(out, text.empty() ? 0xFFFFFFFFu : uint32_t(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

void PutFloat(std::vector<uint8_t>& out, float value)
{
    // The bits are copied, not converted: 1.0 is 0x3F800000 and goes out as 00 00 80 3F.
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    PutU32(out, bits);
}

// Red takes the lowest byte, so PutU32 stores the bytes in the order r, g, b, a. Rgba(255, 128, 0)
// is 0xFF0080FF. Each part must lie in 0..255, or it spills into its neighbours.
uint32_t Rgba(int r, int g, int b, int a = 255)
{
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}

// A flat triangle list, a strip and a quad of each kind of channel, for the seeds.
Mesh Quad(uint32_t primitiveType)
{
    Mesh mesh;
    mesh.descriptor = SimpleDescriptor();
    mesh.primitiveType = primitiveType;
    const float corners[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (const auto& c : corners)
        AddSimpleVertex(mesh, c[0], c[1], 0, Rgba(255, 128, 0), c[0], c[1]);
    // Both triangles turn the same way and share the edge 1-2. The strip below covers the same
    // square with four indices, while types 0 and 1 leave the index list empty.
    if (primitiveType == 2)
        mesh.indices = {0, 1, 2, 2, 1, 3};
    else if (primitiveType == 3)
        mesh.indices = {0, 1, 2, 3};
    // Write stores this field and does not look at the vector's size, so it has to be set once the
    // indices are complete.
    mesh.indexCount = int32_t(mesh.indices.size());
    return mesh;
}
} // namespace

Descriptor SimpleDescriptor()
{
    // 12 bytes of position, 4 of colour and 8 of coordinates make the stride of 24.
    // AddSimpleVertex appends in exactly this layout, so the two must change together.
    Descriptor d;
    d.stride = 24;
    d.position = 0;
    d.color = 12;
    d.texCoord[0] = 16;
    return d;
}

void AddSimpleVertex(Mesh& mesh, float x, float y, float z, uint32_t rgba, float u, float v)
{
    PutFloat(mesh.vertices, x);
    PutFloat(mesh.vertices, y);
    PutFloat(mesh.vertices, z);
    PutU32(mesh.vertices, rgba);
    PutFloat(mesh.vertices, u);
    PutFloat(mesh.vertices, v);
    ++mesh.vertexCount;
}

// Nothing is checked here: counts and sizes come from the fields, the data from the vectors. A
// caller who wants a good file keeps them in step, and one who wants a damaged file sets them
// apart.
std::vector<uint8_t> Write(const Mesh& mesh)
{
    std::vector<uint8_t> out;
    PutU32(out, kHeaderMagic);
    PutU32(out, mesh.descriptorSize);
    const Descriptor& d = mesh.descriptor;
    for (int16_t value : {d.stride, d.position, d.color, d.normal, d.texCoord[0], d.texCoord[1],
                          d.texCoord[2], d.texCoord[3]})
        PutI16(out, value);
    PutU32(out, kHeaderMagic);
    PutU32(out, kFileMagic);
    PutU32(out, mesh.primitiveType);
    PutU32(out, uint32_t(mesh.vertexCount));
    PutU32(out, uint32_t(mesh.indexCount));
    PutU32(out, uint32_t(mesh.primitiveCount));
    PutU32(out, mesh.usageHint);
    PutU32(out, kFileMagic);
    PutU32(out, mesh.renderState);
    out.push_back(mesh.useProjection);
    // All four slots are written, and an unused one still takes its four-byte length of -1.
    for (const std::string& texture : mesh.textures)
        PutString(out, texture);
    // The effect block: an i16 count, then per effect three strings and the flag byte.
    out.push_back(mesh.hasEffect ? 1 : 0);
    // High byte of the 16-bit effect count, which is therefore 0 or 1.
    out.push_back(0);
    if (mesh.hasEffect)
    {
        PutString(out, mesh.effectName);
        PutString(out, mesh.effectParams);
        PutString(out, mesh.effectFurther);
        out.push_back(mesh.effectFlag);
    }
    PutU32(out, kFileMagic);
    // The vertex bytes were already laid out by the Put functions, so they are copied as they are.
    out.insert(out.end(), mesh.vertices.begin(), mesh.vertices.end());
    PutU32(out, kFileMagic);
    for (uint16_t index : mesh.indices)
        PutI16(out, int16_t(index));
    PutU32(out, kFileMagic);
    return out;
}

Mesh BuildBanner()
{
    constexpr int kColumns = 16, kRows = 24;
    constexpr float kWidth = 96.0f, kLength = 144.0f, kPoint = 24.0f;
    Mesh mesh;
    mesh.descriptor = SimpleDescriptor();
    mesh.primitiveType = 2;
    // Both faces drawn, depth write, fog.
    mesh.renderState = uint32_t(0x1 | 0x2 | 0x8 | 0x20) << 16;
    mesh.textures[0] = "textures/rug.dds";
    for (int row = 0; row <= kRows; ++row)
        for (int column = 0; column <= kColumns; ++column)
        {
            // Both run from 0 to 1 inclusive because the loops include the last row and column. At
            // u = 0.5 the edge hangs 144 + 24 = 168 units down, at u = 0 or 1 only 144.
            const float u = float(column) / kColumns, v = float(row) / kRows;
            // The lower edge runs down to a point in the middle; each column hangs as far as its edge.
            const float edge = kLength + kPoint * (1.0f - std::fabs(2.0f * u - 1.0f));
            const float y = (u - 0.5f) * kWidth, z = -v * edge;
            // One and a half waves across the width, up to 3 units deep. The factor v keeps the
            // top row straight at x = 0.
            const float x = 3.0f * std::sin(u * 6.2831853f * 1.5f) * v;
            const int shade = int(255.0f - 80.0f * v);
            AddSimpleVertex(mesh, x, y, z, Rgba(shade, shade, shade), u, v);
        }
    for (int row = 0; row < kRows; ++row)
        for (int column = 0; column < kColumns; ++column)
        {
            // A row holds 17 vertices, one more than its cells. The first cell has a = 0, b = 1, c
            // = 17, e = 18 and gives the triangles 0, 17, 1 and 1, 17, 18. The largest index is
            // 424.
            const uint16_t a = uint16_t(row * (kColumns + 1) + column), b = uint16_t(a + 1),
                           c = uint16_t(a + kColumns + 1), e = uint16_t(c + 1);
            for (uint16_t index : {a, c, b, b, c, e})
                mesh.indices.push_back(index);
        }
    mesh.indexCount = int32_t(mesh.indices.size());
    return mesh;
}

std::vector<NamedFile> BuildSeeds()
{
    std::vector<NamedFile> seeds;
    seeds.push_back({"banner.kmb", Write(BuildBanner())});
    for (uint32_t type = 0; type < 4; ++type)
    {
        Mesh quad = Quad(type);
        quad.usageHint = type % 3;
        quad.textures[1] = "textures/floor.tga";
        seeds.push_back({"quad" + std::to_string(type) + ".kmb", Write(quad)});
    }
    // A valid descriptor without any data: the three closing sentinels follow each other.
    Mesh empty;
    empty.descriptor = SimpleDescriptor();
    seeds.push_back({"empty.kmb", Write(empty)});
    // Normals and four coordinate sets in a 64-byte vertex, drawn in clip space, with an effect.
    Mesh wide;
    wide.descriptor.stride = 64;
    wide.descriptor.position = 0;
    wide.descriptor.normal = 12;
    wide.descriptor.color = 24;
    // The sets start at 28, 36, 44 and 52 and end at byte 60, which leaves the last four bytes of
    // the vertex to no channel.
    for (int set = 0; set < 4; ++set)
        wide.descriptor.texCoord[set] = int16_t(28 + 8 * set);
    wide.primitiveType = 1;
    wide.primitiveCount = 1;
    wide.useProjection = 0;
    wide.renderState = 2u | uint32_t(0x1 | 0x10) << 16;
    wide.hasEffect = true;
    wide.effectName = "Kept";
    wide.effectParams = "Color=255,0,0";
    wide.effectFlag = 1;
    // Sixteen floats fill the 64-byte stride, so the colour channel too holds the bits of a float.
    for (int v = 0; v < 3; ++v)
        for (int i = 0; i < 16; ++i)
            PutFloat(wide.vertices, float(v + i) * 0.25f);
    wide.vertexCount = 3;
    seeds.push_back({"wide.kmb", Write(wide)});
    return seeds;
}
} // namespace kmbbuild
