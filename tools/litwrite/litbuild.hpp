// Writer of chunked lighting-information files: a LitFile record becomes the bytes of a chunk file
// with the chunks HEAD, PAGE (one per page), PLRF, LPRF and SMAP (one per shadow map), in this order.
// Every field can be set to any value, so tests can write damaged files too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace litbuild
{
struct LitMap
{
    int width = 0, height = 0;
    std::string name;
};

// A primitive of a page: its number, the vertex count and the values after it (u, v per vertex for
// polygons and triangle lists; offset u, offset v, scale u, scale v for patches and heightfields).
struct LitPagePrimitive
{
    int primitive = 0;
    int vertexCount = 0;
    std::vector<float> values;
};

struct LitPage
{
    std::vector<LitMap> maps; // 1 or 4
    std::vector<LitPagePrimitive> primitives;
};

struct LitSlots
{
    int primitive = 0;
    int count = 0;
};

struct LitLightList
{
    int light = 0;
    std::vector<int> primitives;
};

struct LitShadowMap
{
    int page = 1, light = 1;
    int x = 0, y = 0, width = 0, height = 0;
    int compression = 1, subPages = 1;
    std::vector<uint8_t> data; // run-length encoded samples
    uint32_t endMarker = 0xABCD1234u;
    std::vector<int> primitives;
};

struct LitFile
{
    int version = 5;
    int lightingMode = 0;
    int pageCount = -1; // -1: the number of pages
    bool writeHead = true;
    std::vector<LitPage> pages;
    std::vector<LitSlots> slots;      // PLRF, written when not empty
    std::vector<LitLightList> lights; // LPRF, written when not empty
    std::vector<LitShadowMap> shadowMaps;
};

// The chunk file's bytes; empty when the writer failed.
std::vector<uint8_t> WriteLitFile(const LitFile& file);

// Run-length codes 8-bit samples (row order) as the shadow maps store them: samples are halved to 7
// bits; a run of 3 or more equal values becomes a run token (at most 127 samples), shorter ones
// literals.
std::vector<uint8_t> EncodeShadowMapRLE(const std::vector<uint8_t>& samples);

// Reads a text description (see litwrite.cpp); false with a message on a bad line.
bool ParseDescription(const std::string& text, LitFile& file, std::string& error);

// ---- The sample world's lighting (litsample.cpp)

struct SampleFile
{
    std::string m_sPath; // relative to the data folder
    std::vector<uint8_t> m_Bytes;
};
constexpr const char* kSampleLitFile = "sample.lit";
// Where a lightmapped primitive of the sample lies: its page (from 1) and rectangle in texels.
struct SamplePlacement
{
    int primitive, page, x, y, width, height;
};
// sample.lit and its lightmap pages "lightmaps/page%02d.tga"; the placements when asked for.
std::vector<SampleFile> BuildSampleLighting(std::vector<SamplePlacement>* placements = nullptr);
} // namespace litbuild
