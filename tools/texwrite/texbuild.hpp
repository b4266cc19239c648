// Writers of the texture files the engine reads: ".tex" containers, ".texanim" texture animation
// files, TGA images and DDS files of S3TC blocks, and the sample textures built from them. docs/formats.md
// has the layouts.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace texbuild
{
// Texel formats of a .tex file.
enum TexFormat
{
    TEX_L8 = 0,
    TEX_L16 = 1,
    TEX_RGB8 = 2,
    TEX_RGBA8 = 3,
    TEX_INDEXED8 = 4, // 8-bit indexes into 256 RGBA palette entries
    TEX_H24 = 5,
    TEX_H32 = 6
};

// Bytes per texel of a format.
int TexelBytes(int format);

struct TexFile
{
    int m_iWidth = 0;
    int m_iHeight = 0;
    int m_iFormat = TEX_RGB8;
    int m_iAnimType = 0;
    int m_iMorphing = 0;
    int m_iStartStatus = 0;
    uint32_t m_iTimingMs = 0;
    int m_iMipLevels = 1;
    std::vector<uint8_t> m_Palette; // 1024 bytes for TEX_INDEXED8
    // Per frame: its levels from the largest down, one after the other.
    std::vector<std::vector<uint8_t>> m_Frames;
};

// The file's bytes; empty when the description does not fit together.
std::vector<uint8_t> WriteTex(const TexFile& file);

// One "file speed" line per frame.
std::string WriteTexAnim(const std::vector<std::pair<std::string, float>>& frames);

// A TGA image of width x height texels given top row first: 1 channel (grey), 3 (RGB) or 4 (RGBA).
// With `rle` the rows are run-length coded; `topOrigin` stores the top row first.
std::vector<uint8_t> WriteTga(int width, int height, int channels, const uint8_t* texels, bool rle,
                              bool topOrigin);

// A DDS file of S3TC blocks, `fourCC` "DXT1", "DXT3" or "DXT5": `levels` mip levels of
// width x height and down, their blocks one level after the other. Empty when the block bytes do
// not fit the levels.
std::vector<uint8_t> WriteDds(int width, int height, const char* fourCC, int levels,
                              const std::vector<uint8_t>& blocks);

// A DXT coder with the engine's CompressDXTImage arguments (materials/qelcoretexturewrappers.hpp):
// the sample's compressed texture is coded by the engine's own coder, which the caller links.
using DxtCoder = bool (*)(const uint8_t* source, int width, int height, unsigned int sourceFormat,
                          unsigned int targetFormat, uint8_t*& out, int& byteCount);

struct SampleFile
{
    std::string m_sPath; // relative to the data folder (data/ in the source tree)
    std::vector<uint8_t> m_Bytes;
};

// The textures the sample world names (sample/textures/...: TGA images, a DXT1 DDS with its mip
// chain coded by `coder`, a four-image .tex), the lights' corona, the lens flares
// (base/flare01.tex to base/flare13.tex) and the missing-texture replacement
// (base/Editor/textures/missing.tga).
std::vector<SampleFile> BuildSampleTextures(DxtCoder coder);
} // namespace texbuild
