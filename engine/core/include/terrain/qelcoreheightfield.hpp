// Heightfield records and heightmap block compression. A heightfield is the terrain of one world
// primitive: its four corners span a base quad, and the heightmap raises each grid point of a
// rectangle of heightmap texels along the quad's normal. The record keeps the split streams of eight
// levels of detail (tables/qelcoreheightfields.hpp builds them, decodes a level and reads and writes
// the tessellation file) and the render data the renderer builds from the decoded level
// (renderer/qelcoreheightfieldrender.hpp). The heightfield table that holds the records is one of the
// world tables.
#pragma once

#include <terrain/qelcorebezier.hpp>

#include <kesto/vtextureobject.hpp>

#include <cstdint>

struct WorldVertex_t;
struct FastGeometryBlock_t;

// Levels of detail of an adaptive heightfield; level 0 is the finest.
constexpr int HEIGHTFIELD_LEVELS = 8;
// `currentLod` while no level is decoded.
constexpr uint8_t HEIGHTFIELD_NO_LEVEL = 255;
// `adjacency` owner of an edge without a neighbour.
constexpr uint32_t HEIGHTFIELD_NO_NEIGHBOUR = 0xFFFFFFFFu;

// One heightfield. Frame values are CoreFrameCounter values. Grid points are the integer points
// (x, y) of gridRect (inclusive) in heightmap coordinates; w = x1 - x0, h = y1 - y0 and a point's
// number is (y - y0) x (w + 1) + (x - x0). Corner 0 of the base quad lies at (x0, y0), corner 1 at
// (x0, y1), corner 2 at (x1, y1), corner 3 at (x1, y0); edge i runs from corner i to corner i + 1.
struct HeightfieldRecord
{
    uint32_t neighbour[4] = {}; // heightfield across base-quad edge 0..3; 0 = none
    float heightScale = 0.0f;   // world height of one heightmap unit
    uint32_t primitive = 0;     // world primitive number
    int32_t surface = 0;        // surface number of the primitive
    float heightAxis[3] = {};   // unit normal of the base quad; heights are measured along it
    // Split decisions of levels 0..7 (bits in pre-order, least significant first; heap, one byte
    // more than the packed bits), null until built or loaded; and the leaf triangles of each level.
    uint8_t* splitStream[HEIGHTFIELD_LEVELS] = {};
    uint32_t triangleCount[HEIGHTFIELD_LEVELS] = {};
    uint32_t lodChangeFrame = 0; // when the decoded level last changed
    uint32_t frameStamp = 0;     // when the heightfield was last prepared for a frame
    uint8_t fixedLod = 0;        // level + 1 forced by the world record; 0 = chosen by distance
    uint8_t halfResolution = 0;  // the heightmap holds only every second grid point each way
    uint8_t heightmapCompressed = 0;
    uint8_t currentLod = HEIGHTFIELD_NO_LEVEL;
    // The decoded level (heap): one bit per grid point a triangle uses, and three grid point
    // numbers per triangle.
    uint8_t* usedPointMask = nullptr;
    uint32_t* levelTriangles = nullptr;
    uint32_t cacheSlot = 0;               // slot in the tessellation cache; 0 = not cached
    uint32_t indexCount = 0;              // triangle-list indices of the render data
    uint32_t stripIndexCount = 0;         // strip indices of a fixed-step heightfield
    uint32_t vertexCount = 0;             // render vertices
    uint16_t* triangleIndices = nullptr;  // index memory (kind 5)
    uint16_t* stripIndices = nullptr;     // index memory (kind 5)
    float* gridCoords = nullptr;          // heap: heightmap x, y per render vertex
    WorldVertex_t* vertexBlock = nullptr; // index memory (kind 0): 64-byte vertices
    uint32_t renderCacheSlot = 0;         // slot in the render cache; 0 = none
    VTextureObjectPtr heightmap;
    int32_t gridRect[4] = {};     // x0, y0, x1, y1 (doubled from the world record with halfResolution)
    float lightmapScale[2] = {};  // lightmap u and v per grid step (the lighting loader)
    float lightmapOffset[2] = {}; // lightmap u and v at grid point (x0, y0)
    int8_t lodBias = 0;           // added to the level thresholds and the fixed step
    uint8_t fixedStep = 0;        // a plain grid without split streams
    uint8_t texCoordsDone = 0;    // attributes of the current render data
    uint8_t normalsDone = 0;
    uint8_t tangentsDone = 0;
    uint8_t lightmapped = 0; // the primitive is lit and its type code is 141
    uint8_t releaseCollisionOnChange = 0;
    int8_t collisionLodBias = 0;
    uint8_t adjacencyState = 0;            // 0 none, 1 triangle adjacency built, 2 also linked across borders
    float baseTexCoords[8] = {};           // texture u of corners 0..3, then v of corners 0..3
    uint32_t animPhaseKey = 0;             // phase key of an animated heightmap at the last rebuild
    uint8_t* collisionPointMask = nullptr; // the collision level's used points and triangles (heap)
    uint32_t* collisionTriangles = nullptr;
    uint32_t renderCacheFrame = 0; // frame of the last render data check
    uint32_t drawFrame = 0;        // frame in which the renderer last drew the heightfield
    uint32_t vertexBlockHandle = 0;
    uintptr_t mirrorBlockHandle = 0;  // what the mirror's allocation stored
    uint32_t triangleIndexHandle = 0; // element buffers of the index blocks (0 none)
    uint32_t stripIndexHandle = 0;
    FastGeometryBlock_t* vertexBuffer = nullptr; // fast-geometry mirror of vertexBlock, or null
    PatchShadowAdjacency_t* adjacency = nullptr; // one entry per render triangle (heap)
    // The finest level whose render data 16-bit indices can address (HEIGHTFIELD_LEVELS: none),
    // found when the split streams are built or loaded.
    uint8_t finestDrawableLod = 0;

    HeightfieldRecord() = default;
    HeightfieldRecord(const HeightfieldRecord&) = delete;
    HeightfieldRecord& operator=(const HeightfieldRecord&) = delete;
    // Releases the heightmap and frees what is still held in system memory (the world's teardown
    // frees the render data with its buffer objects first).
    ~HeightfieldRecord();
};

// ---------------------------------------------------------------------------------------------
// Heightmap block compression

// Bytes of one 4 x 4-texel block at a depth of 8, 16, 24 or 32 bits; 0 for any other depth.
int HeightmapBlockSize(int depthBits);
// Bytes of the whole compressed form of a width x height heightmap (width / 4 x height / 4 blocks).
uint64_t CompressedHeightmapBytes(int width, int height, int depthBits);
// Replaces the texel data of a heightmap whose compression flag is set by 4 x 4 blocks of a low and
// a high value and a two-bit code per texel. A size that is not a multiple of 4 (or below 4), an
// unsupported depth or missing data leave the data as it is and clear the flag.
void CompressHeightmap(VTextureObject* heightmap);
// The value of texel (x, y) of compressed data in the uncompressed texel's units (the raw byte,
// 16-bit word, 24-bit value or 32-bit word, as a float), blocks of a heightmap `width` texels wide.
float ReadCompressedHeightmapTexel(const uint8_t* data, int width, int depthBits, int x, int y);
