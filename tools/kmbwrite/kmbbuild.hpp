// Mesh-buffer files (.kmb) written byte by byte: the layout of docs/formats.md, a mesh description
// to fill it from, the sample's banner and the seeds of the KMB fuzz target.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kmbbuild
{
constexpr uint32_t kHeaderMagic = 0x01020A0Bu;
constexpr uint32_t kFileMagic = 0x4455ABCDu;
// The banner of the sample world, relative to the sample data folder, and the seeds' folder.
constexpr const char* kBannerFile = "banner.kmb";
constexpr const char* kSeedFolder = "fuzz/corpus/kmb";

// Eight byte offsets into a vertex; -1 for a channel the vertex does not have.
struct Descriptor
{
    int16_t stride = -1, position = -1, color = -1, normal = -1;
    int16_t texCoord[4] = {-1, -1, -1, -1};
};

// Everything a KMB file holds. A texture name or effect text that is empty is stored as none.
struct Mesh
{
    uint32_t descriptorSize = 16; // the descriptor block's size field (16 in a good file)
    Descriptor descriptor;
    uint32_t primitiveType = 0; // 0 list, 1 strip, 2 indexed list, 3 indexed strip
    int32_t vertexCount = 0;
    int32_t indexCount = 0;
    int32_t primitiveCount = -1; // -1: as many as the data gives
    uint32_t usageHint = 0;
    uint32_t renderState = 0x00290000u; // transparency type, 0, then the 16-bit flags
    uint8_t useProjection = 1;
    std::string textures[4];
    bool hasEffect = false;
    std::string effectName, effectParams, effectFurther;
    uint8_t effectFlag = 0;
    std::vector<uint8_t> vertices; // stride x vertex count bytes as in memory
    std::vector<uint16_t> indices;
};

// The file's bytes.
std::vector<uint8_t> Write(const Mesh& mesh);

// A vertex of 24 bytes (position, colour, one texture coordinate pair), appended to a mesh's data.
void AddSimpleVertex(Mesh& mesh, float x, float y, float z, uint32_t rgba, float u, float v);
Descriptor SimpleDescriptor();

// The sample's banner: a cloth hanging from its top centre (the origin) along -z, 96 units wide
// along y, 144 units long at its sides and cut to a point 24 units lower in the middle; the surface
// waves a little along x. An indexed triangle list of 17 x 25 vertices, both faces drawn, the red and
// golden texture "textures/rug.dds" over the whole cloth, shaded darker towards the lower edge by
// the vertex colours.
Mesh BuildBanner();

// The fuzz target's seeds: (file name, bytes) of good files of every primitive type and channel.
struct NamedFile
{
    std::string m_sName;
    std::vector<uint8_t> m_Bytes;
};
std::vector<NamedFile> BuildSeeds();
} // namespace kmbbuild
