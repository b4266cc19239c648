/*
 * Builds texture files in memory: the KTEX container, TGA and DDS, plus a text list of animation
 * frames. BuildSampleTextures paints its images from formulas, passes them through these writers
 * and returns pairs of path and bytes, so storing them is left to the caller. The noise comes from
 * integer hashes of the texel position, which makes it the same on each run. DXT compression is
 * the caller's function, used for the rug. WriteTex and WriteDds answer inconsistent input with an
 * empty vector, which then stands in the list as that file's content.
 */
#include "texbuild.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace texbuild
{
namespace
{
// Low byte first, whatever the host's byte order: 0x1234 goes out as 34 12. Bits above the
// sixteenth are dropped, which Put32 relies on for neither half, as it splits the value first.
void Put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

// The low half goes first, so that the four bytes together are little-endian: 0x00080000 becomes
// 00 00 08 00.
void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// The OpenGL values the DXT coder takes.
constexpr unsigned int kGlRgb = 0x1907;
constexpr unsigned int kGlDxt1 = 0x83F0; // GL_COMPRESSED_RGB_S3TC_DXT1_EXT

// The side of a mip level: halved once a level, rounding down, and held at 1 so that a long chain
// or a narrow image still has texels. 64 at level 6 gives 1, and at level 7 the shift gives 0,
// which is raised to 1.
int Side(int side, int level)
{
    side >>= level;
    return side < 1 ? 1 : side;
}

// A pixel of the file: TGA keeps blue, green, red, alpha.
void FilePixel(const uint8_t* texel, int channels, uint8_t* out)
{
    // Grey has one byte to copy. With three or four channels red and blue change places, and with
    // four the alpha follows; out must have room for that many bytes.
    if (channels == 1)
        out[0] = texel[0];
    else
    {
        out[0] = texel[2];
        out[1] = texel[1];
        out[2] = texel[0];
        if (channels == 4)
            out[3] = texel[3];
    }
}
} // namespace

// The table is indexed by the format's value, so its order must match the enumeration and a format
// added after TEX_H32 needs both an entry and a new upper bound. The result 0 marks an unknown
// format, which WriteTex refuses.
int TexelBytes(int format)
{
    static constexpr int kBytes[] = {1, 2, 3, 4, 1, 3, 4};
    return format >= 0 && format <= TEX_H32 ? kBytes[format] : 0;
}

// Writes a header, the palette and then the frames, where one frame is its whole mip chain,
// largest level first. A frame of 64 x 64 at three bytes must hold 12288 bytes with one level, and
// 12288 + 3072 = 15360 with two.
std::vector<uint8_t> WriteTex(const TexFile& file)
{
    const int bytes = TexelBytes(file.m_iFormat);
    size_t frameBytes = 0;
    for (int level = 0; level < file.m_iMipLevels; ++level)
        frameBytes +=
            size_t(Side(file.m_iWidth, level)) * size_t(Side(file.m_iHeight, level)) * size_t(bytes);
    // The frame count is stored in a single byte, hence the limit of 255, and TEX_INDEXED8 needs a
    // palette of exactly 1024 bytes.
    if (bytes == 0 || file.m_Frames.empty() || file.m_Frames.size() > 255 ||
        (file.m_iFormat == TEX_INDEXED8) != (file.m_Palette.size() == 1024))
        return {};
    // The file stores no frame sizes or offsets, so a reader has to work them out from the header.
    // One frame of another length would shift the frames after it.
    for (const std::vector<uint8_t>& frame : file.m_Frames)
        if (frame.size() != frameBytes)
            return {};
    std::vector<uint8_t> out = {'K', 'T', 'E', 'X'};
    // The header is packed without padding and takes 22 bytes with the tag. The timing starts at
    // the odd offset 17, so the layout can't be matched by a plain struct with natural alignment.
    Put32(out, 1);
    Put16(out, uint32_t(file.m_iWidth));
    Put16(out, uint32_t(file.m_iHeight));
    out.push_back(uint8_t(file.m_iFormat));
    out.push_back(uint8_t(file.m_Frames.size()));
    out.push_back(uint8_t(file.m_iAnimType));
    out.push_back(uint8_t(file.m_iMorphing));
    out.push_back(uint8_t(file.m_iStartStatus));
    Put32(out, file.m_iTimingMs);
    out.push_back(uint8_t(file.m_iMipLevels));
    out.insert(out.end(), file.m_Palette.begin(), file.m_Palette.end());
    for (const std::vector<uint8_t>& frame : file.m_Frames)
        out.insert(out.end(), frame.begin(), frame.end());
    return out;
}

// Gives one line a frame after a heading line that starts with #. The %g format keeps up to six
// significant digits and drops trailing zeros, so 12.5 is written as 12.5 and 10.0 as 10.
std::string WriteTexAnim(const std::vector<std::pair<std::string, float>>& frames)
{
    std::string text = "# file speed (frames per second)\n";
    char speed[32];
    for (const auto& frame : frames)
    {
        std::snprintf(speed, sizeof(speed), "%g", double(frame.second));
        text += frame.first + " " + speed + "\n";
    }
    return text;
}

// Takes texels in red, green, blue, alpha order with the top row first, and 1, 3 or 4 channels.
// The flag topOrigin changes the order of rows in the file and the matching header bit together,
// so the picture stays upright either way.
std::vector<uint8_t> WriteTga(int width, int height, int channels, const uint8_t* texels, bool rle,
                              bool topOrigin)
{
    // The zeros that stay in the header mean no image ID, no colour map and an origin at 0, 0.
    std::vector<uint8_t> out(18, 0);
    // Type 2 is true colour and 3 is grey; adding 8 gives their run-length forms, 10 and 11.
    out[2] = uint8_t((channels == 1 ? 3 : 2) + (rle ? 8 : 0));
    out[12] = uint8_t(width);
    out[13] = uint8_t(width >> 8);
    out[14] = uint8_t(height);
    out[15] = uint8_t(height >> 8);
    out[16] = uint8_t(channels * 8);
    // The low bits give the number of alpha bits in a pixel, and 0x20 says that the first row in
    // the file is the top one.
    out[17] = uint8_t((channels == 4 ? 8 : 0) | (topOrigin ? 0x20 : 0));
    for (int row = 0; row < height; ++row)
    {
        // Without the top-origin bit a TGA starts with its bottom row: at height 64 the first row
        // written is y = 63.
        const int y = topOrigin ? row : height - 1 - row;
        const uint8_t* line = texels + size_t(y) * size_t(width) * size_t(channels);
        // Compares the source texels before their channels are swapped, which gives the same
        // answer as comparing the file's pixels.
        auto same = [&](int a, int b)
        { return std::memcmp(line + a * channels, line + b * channels, size_t(channels)) == 0; };
        uint8_t pixel[4];
        if (!rle)
        {
            for (int x = 0; x < width; ++x)
            {
                FilePixel(line + x * channels, channels, pixel);
                out.insert(out.end(), pixel, pixel + channels);
            }
            continue;
        }
        // Packets stay within a row.
        int x = 0;
        // Each pass writes one packet and moves x past its pixels. The row A A A B C C becomes 82
        // A, a run of three, then 00 B, a literal of one, then 81 C, a run of two.
        while (x < width)
        {
            // A packet's count is stored less one in seven bits, so 128 pixels is the most it can
            // hold; a longer run goes on in the next packet.
            int run = 1;
            while (x + run < width && run < 128 && same(x, x + run))
                ++run;
            if (run > 1)
            {
                out.push_back(uint8_t(0x80 | (run - 1)));
                FilePixel(line + x * channels, channels, pixel);
                out.insert(out.end(), pixel, pixel + channels);
                x += run;
                continue;
            }
            // Pixel x is known to differ from its right neighbour here, so the literal starts at
            // one. It stops in front of a pixel that equals the one after it, which leaves that
            // pair to a run packet on the next pass.
            int literal = 1;
            while (x + literal < width && literal < 128 &&
                   !(x + literal + 1 < width && same(x + literal, x + literal + 1)))
                ++literal;
            out.push_back(uint8_t(literal - 1));
            for (int i = 0; i < literal; ++i)
            {
                FilePixel(line + (x + i) * channels, channels, pixel);
                out.insert(out.end(), pixel, pixel + channels);
            }
            x += literal;
        }
    }
    return out;
}

// Puts a DDS header in front of finished DXT blocks, which must hold the levels one after another,
// largest first. The coder's output isn't inspected beyond its total size.
std::vector<uint8_t> WriteDds(int width, int height, const char* fourCC, int levels,
                              const std::vector<uint8_t>& blocks)
{
    const bool dxt1 = std::strcmp(fourCC, "DXT1") == 0;
    if ((!dxt1 && std::strcmp(fourCC, "DXT3") != 0 && std::strcmp(fourCC, "DXT5") != 0) || width < 1 ||
        height < 1 || levels < 1)
        return {};
    // Sides are rounded up to whole blocks of 4 x 4, so levels of 2 x 2 and 1 x 1 still take a
    // block. For a 64 x 64 DXT1 with seven levels that is 256 + 64 + 16 + 4 + 1 + 1 + 1 = 343
    // blocks of 8 bytes, 2744 in total.
    size_t bytes = 0;
    for (int level = 0; level < levels; ++level)
        bytes +=
            size_t((Side(width, level) + 3) / 4) * size_t((Side(height, level) + 3) / 4) * (dxt1 ? 8 : 16);
    if (bytes != blocks.size())
        return {};
    std::vector<uint8_t> out = {'D', 'D', 'S', ' '};
    // The header's size, which doesn't count the four bytes of the magic in front of it.
    Put32(out, 124);
    // Caps, height, width, pixel format, mip count and linear size are given.
    Put32(out, 0x1007 | 0x80000 | (levels > 1 ? 0x20000 : 0));
    Put32(out, uint32_t(height));
    Put32(out, uint32_t(width));
    // The linear size covers the top level alone: 64 x 64 in DXT1 gives 16 * 16 * 8 = 2048.
    Put32(out, uint32_t((size_t((width + 3) / 4) * size_t((height + 3) / 4)) * (dxt1 ? 8 : 16)));
    Put32(out, 0);
    Put32(out, uint32_t(levels));
    // Eleven reserved words, which place the pixel format at its fixed offset.
    for (int i = 0; i < 11; ++i)
        Put32(out, 0);
    // The size of the pixel format structure, which runs to the end of the five zero words after
    // the four-character code.
    Put32(out, 32);
    Put32(out, 0x4); // a four-character code
    out.insert(out.end(), fourCC, fourCC + 4);
    // The bit count and the four channel masks, which have no meaning for a compressed format.
    for (int i = 0; i < 5; ++i)
        Put32(out, 0);
    Put32(out, 0x1000 | (levels > 1 ? 0x400008 : 0)); // texture, mipmapped and complex
    for (int i = 0; i < 4; ++i)
        Put32(out, 0);
    out.insert(out.end(), blocks.begin(), blocks.end());
    return out;
}

// The coder may be null: the rug's entry then has no bytes and the others are built as usual. A
// coder that is given must allocate its output with new[], because it is released here with
// delete[].
std::vector<SampleFile> BuildSampleTextures(DxtCoder coder)
{
    constexpr int kSide = 64;
    // Calls texel(x, y, t) for the positions row by row from the top; t points at that texel's
    // channels, which the callback must fill. The result is the layout WriteTga expects.
    auto image = [](int channels, auto texel)
    {
        std::vector<uint8_t> texels(size_t(kSide) * kSide * size_t(channels));
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                texel(x, y, &texels[(size_t(y) * kSide + size_t(x)) * size_t(channels)]);
        return texels;
    };
    // The casts wrap instead of clamping, so a painter has to keep its values within 0 to 255.
    auto rgb = [](uint8_t* t, int r, int g, int b)
    {
        t[0] = uint8_t(r);
        t[1] = uint8_t(g);
        t[2] = uint8_t(b);
    };
    std::vector<SampleFile> files;
    // Fixed to squares of kSide; the 32 x 32 images further down call WriteTga themselves.
    auto add = [&](const char* path, int channels, bool rle, bool top, const std::vector<uint8_t>& texels) {
        files.push_back({path, WriteTga(kSide, kSide, channels, texels.data(), rle, top)});
    };

    // Floor: large green tiles with dark joints (green, so that the floor shows apart from the grey
    // stone).
    add("sample/textures/floor.tga", 3, true, false,
        image(3,
              [&](int x, int y, uint8_t* t)
              {
                  // Joints lie on the first row and column of a 32-texel tile, so a repeat of the
                  // texture brings the next joint at the same spacing. The two shades alternate
                  // over 2 x 2 tiles, which also repeats without a break.
                  const bool joint = x % 32 == 0 || y % 32 == 0;
                  const int shade = ((x / 32 + y / 32) % 2) ? 150 : 120;
                  rgb(t, joint ? 40 : shade / 2, joint ? 40 : shade, joint ? 44 : shade / 2 + 10);
              }));
    // Wall: bricks in rows of 16, offset every other row.
    add("sample/textures/wall.tga", 3, false, false,
        image(3,
              [&](int x, int y, uint8_t* t)
              {
                  const int row = y / 16;
                  // Odd rows shift the upright joints by half a brick: they fall at x = 0 and 32
                  // in row 0, and at x = 16 and 48 in row 1.
                  const bool mortar = y % 16 == 0 || (x + (row % 2) * 16) % 32 == 0;
                  rgb(t, mortar ? 190 : 150 + (x * 7 + y * 3) % 20, mortar ? 185 : 70, mortar ? 175 : 50);
              }));
    // Grate: a projected light's bars, white between black bars, in a black border: the projector
    // clamps its texture, so the edge texels are what it throws outside its cone.
    add("sample/textures/grate.tga", 3, true, true,
        image(3,
              [&](int x, int y, uint8_t* t)
              {
                  // The bars already blacken texels 0 to 3 on the left and top, so the border has
                  // to add just the last four on the right and bottom.
                  const bool border = x >= kSide - 4 || y >= kSide - 4;
                  const int v = (x % 16 < 4 || y % 16 < 4 || border) ? 0 : 255;
                  rgb(t, v, v, v);
              }));
    // Rug: red with a yellow border and a diagonal pattern, DXT1 with its whole mip chain: each
    // level the truncating 2 x 2 average of the one before (as the engine's mipmap builder makes
    // it), levels below 4 x 4 coded as one block of repeated texels.
    {
        std::vector<uint8_t> level =
            image(3,
                  [&](int x, int y, uint8_t* t)
                  {
                      const bool border = x < 4 || y < 4 || x >= kSide - 4 || y >= kSide - 4;
                      const bool stripe = (x + y) % 16 < 3;
                      rgb(t, border ? 220 : 160, border ? 180 : (stripe ? 60 : 20), border ? 40 : 30);
                  });
        std::vector<uint8_t> blocks;
        int levels = 0;
        bool coded = true;
        // Runs from 64 down to 1, which makes seven levels; WriteDds later checks the collected
        // blocks against that count.
        for (int side = kSide; side >= 1; side /= 2)
        {
            ++levels;
            // The coder gets at least one full 4 x 4 block. The modulo below repeats the small
            // level to fill it, so a side of 2 gives the columns 0 1 0 1.
            const int padded = side < 4 ? 4 : side;
            std::vector<uint8_t> texels(size_t(padded) * size_t(padded) * 3);
            for (int y = 0; y < padded; ++y)
                for (int x = 0; x < padded; ++x)
                    std::memcpy(&texels[(size_t(y) * size_t(padded) + size_t(x)) * 3],
                                &level[(size_t(y % side) * size_t(side) + size_t(x % side)) * 3], 3);
            uint8_t* out = nullptr;
            int bytes = 0;
            // Once a level fails, coded stays false and the coder isn't called again. The null set
            // above keeps the delete[] below valid for that case, and a buffer left by a failed
            // call is still released.
            coded = coded && coder && coder(texels.data(), padded, padded, kGlRgb, kGlDxt1, out, bytes);
            if (coded)
                blocks.insert(blocks.end(), out, out + bytes);
            delete[] out;
            if (side == 1)
                break;
            const int half = side / 2;
            std::vector<uint8_t> next(size_t(half) * size_t(half) * 3);
            for (int y = 0; y < half; ++y)
                for (int x = 0; x < half; ++x)
                    for (int c = 0; c < 3; ++c)
                    {
                        // The upper left texel of the 2 x 2 group for channel c. Its right
                        // neighbour is 3 bytes on, and the row below starts side * 3 bytes on.
                        const size_t at = (size_t(2 * y) * size_t(side) + size_t(2 * x)) * 3 + size_t(c);
                        const size_t below = at + size_t(side) * 3;
                        // The sum is formed as int, so four bytes can't overflow it, and the shift
                        // drops the remainder: 10 + 10 + 10 + 11 = 41 gives 10.
                        next[(size_t(y) * size_t(half) + size_t(x)) * 3 + size_t(c)] =
                            uint8_t((level[at] + level[at + 3] + level[below] + level[below + 3]) >> 2);
                    }
            level.swap(next);
        }
        // The entry is added even when coding failed, so the list keeps its length and the empty
        // content shows the failure.
        files.push_back({"sample/textures/rug.dds",
                         coded ? WriteDds(kSide, kSide, "DXT1", levels, blocks) : std::vector<uint8_t>()});
    }
    // Screen: a blue gradient with scan lines; the effect library's screen texture.
    auto screen = [&](int frame)
    {
        return image(3,
                     [&](int x, int y, uint8_t* t)
                     {
                         // Every fourth row has half the brightness. Adding the frame number moves
                         // the dark rows up by one a frame, from rows 0, 4, 8 to rows 3, 7, 11,
                         // and after four frames the lines are back where they began.
                         const int dim = (y + frame) % 4 == 0 ? 2 : 1;
                         rgb(t, (20 + frame * 30) / dim, (60 + x * 2) / dim, (120 + y * 2) / dim);
                     });
    };
    add("sample/textures/screen.tga", 3, false, false, screen(0));
    // The screen surface's texture: four images of it with the scan lines rolling and the red
    // rising, an animation of 150 ms a frame.
    {
        // The mip count is left at its default. The frames hold the full-size level alone, so
        // WriteTex accepts them with a count of one and no other.
        TexFile frames;
        frames.m_iWidth = frames.m_iHeight = kSide;
        frames.m_iFormat = TEX_RGB8;
        frames.m_iAnimType = 1;
        frames.m_iStartStatus = 1;
        frames.m_iTimingMs = 150;
        for (int frame = 0; frame < 4; ++frame)
            frames.m_Frames.push_back(screen(frame));
        files.push_back({"sample/textures/screen.tex", WriteTex(frames)});
    }
    // Stone: grey noise from a fixed sequence, and its bump map as one grey channel.
    auto noise = [](int x, int y)
    {
        // Unsigned arithmetic wraps by definition, so the hash is the same on each platform. The
        // mask keeps it within 0 to 63, the range that the stone's painters count on.
        uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        return int((h ^ (h >> 15)) & 63);
    };
    add("sample/textures/stone.tga", 3, false, false,
        image(3,
              [&](int x, int y, uint8_t* t)
              {
                  const int v = 100 + noise(x, y);
                  rgb(t, v, v - 4, v - 10);
              }));
    // Takes the same noise at the same texel as the colour map, so bumps and light spots line up.
    // The highest value is 96 + 63 * 2 = 222, which fits a byte.
    add("sample/textures/stone_bump.tga", 1, false, false,
        image(1, [&](int x, int y, uint8_t* t) { t[0] = uint8_t(96 + noise(x, y) * 2); }));
    // Scorch: a dark mark whose alpha falls off from the centre.
    add("sample/textures/scorch.tga", 4, true, false,
        image(4,
              [&](int x, int y, uint8_t* t)
              {
                  // The centre 31.5 lies between texels 31 and 32, which makes the mark symmetric.
                  // The squared falloff gives 244 at the four middle texels and rounds to 0 along
                  // the border, so the mark has no visible square edge.
                  const double dx = x - 31.5, dy = y - 31.5;
                  const double d = std::sqrt(dx * dx + dy * dy) / 32.0;
                  const int alpha = d >= 1.0 ? 0 : int(std::lround(255.0 * (1.0 - d) * (1.0 - d)));
                  rgb(t, 20, 16, 12);
                  t[3] = uint8_t(alpha);
              }));
    // Emblem: a red ring around a yellow disc on nothing (alpha), a painted mark for walls.
    add("sample/textures/emblem.tga", 4, false, false,
        image(4,
              [&](int x, int y, uint8_t* t)
              {
                  // Between 0.45 and 0.6 lies a clear gap. Transparent texels keep the ring's red,
                  // so filtering across the ring's edge brings in no other colour.
                  const double d = std::sqrt((x - 31.5) * (x - 31.5) + (y - 31.5) * (y - 31.5)) / 32.0;
                  const bool disc = d < 0.45, ring = d >= 0.6 && d < 0.9;
                  rgb(t, disc ? 250 : 200, disc ? 210 : 30, disc ? 40 : 30);
                  t[3] = uint8_t(disc || ring ? 255 : 0);
              }));
    // The sky seen through room C's window: blue from deep at the top row to pale at the bottom (the
    // horizon, as a cylinder maps it), and clouds that tile: white, their alpha from three octaves of
    // value noise on lattices that repeat across the texture.
    add("sample/textures/sky.tga", 3, false, false,
        image(3,
              [&](int, int y, uint8_t* t)
              {
                  // Divides by kSide - 1 so that the last row reaches 1 exactly: the colour runs
                  // from 40, 90, 200 to 170, 200, 240.
                  const double d = y / double(kSide - 1);
                  rgb(t, int(40 + 130 * d), int(90 + 110 * d), int(200 + 40 * d));
              }));
    // A pseudo-random value from 0 to 1 for a lattice point. Wrapping the coordinates by the
    // period is what makes the clouds tile; the second modulo brings negative ones into range too.
    // The period is part of the hash, so the octaves don't share a pattern.
    const auto lattice = [](int x, int y, int period)
    {
        uint32_t h = uint32_t((x % period + period) % period) * 374761393u +
                     uint32_t((y % period + period) % period) * 668265263u + uint32_t(period) * 2246822519u;
        h = (h ^ (h >> 13)) * 1274126177u;
        return double((h ^ (h >> 16)) & 255) / 255.0;
    };
    // Blends the four lattice points around a texel, with smoothed weights so that the slope is
    // zero at the lattice lines. With 4 cells a cell is 16 texels: x = 24 gives fx = 1.5, ix = 1
    // and the weight 0.25 * 2 = 0.5. In the last cell ix + 1 equals cells and wraps to 0.
    const auto valueNoise = [&](int x, int y, int cells)
    {
        const double cell = double(kSide) / cells;
        const double fx = x / cell, fy = y / cell;
        const int ix = int(fx), iy = int(fy);
        const double sx = (fx - ix) * (fx - ix) * (3 - 2 * (fx - ix)),
                     sy = (fy - iy) * (fy - iy) * (3 - 2 * (fy - iy));
        const double top = lattice(ix, iy, cells) * (1 - sx) + lattice(ix + 1, iy, cells) * sx;
        const double bottom = lattice(ix, iy + 1, cells) * (1 - sx) + lattice(ix + 1, iy + 1, cells) * sx;
        return top * (1 - sy) + bottom * sy;
    };
    add("sample/textures/clouds.tga", 4, false, false,
        image(4,
              [&](int x, int y, uint8_t* t)
              {
                  const double v =
                      0.55 * valueNoise(x, y, 4) + 0.3 * valueNoise(x, y, 8) + 0.15 * valueNoise(x, y, 16);
                  // The octave weights add up to 1, so v stays within 0 to 1. Below 0.45 the sky
                  // is clear, from 0.75 on the cloud is opaque, and 0.6 gives about half.
                  const double cover = std::clamp((v - 0.45) / 0.3, 0.0, 1.0);
                  rgb(t, 255, 255, 255);
                  t[3] = uint8_t(std::lround(255.0 * cover));
              }));
    // Corona: a white glow that fades from the centre, the lights' corona texture.
    {
        // TEX_RGB8 has no alpha, so the fade lies in the colour itself, down to black at the rim.
        TexFile corona;
        corona.m_iWidth = corona.m_iHeight = 32;
        corona.m_iFormat = TEX_RGB8;
        std::vector<uint8_t> texels(32 * 32 * 3);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
            {
                const double dx = x - 15.5, dy = y - 15.5;
                const double d = std::sqrt(dx * dx + dy * dy) / 16.0;
                const int v = d >= 1.0 ? 0 : int(std::lround(255.0 * (1.0 - d) * (1.0 - d)));
                rgb(&texels[size_t(y * 32 + x) * 3], v, v, v);
            }
        corona.m_Frames.push_back(texels);
        files.push_back({"sample/mainlens.tex", WriteTex(corona)});
    }
    // The dynamic-light textures. "attenuation_lin.tex": a radial falloff, 1 at the centre down to
    // 0 at the edge, linear in the distance.
    const auto greyTex = [&](int width, int height, auto value)
    {
        // One frame whose three channels share the callback's value, which must lie within 0 to
        // 255.
        TexFile tex;
        tex.m_iWidth = width;
        tex.m_iHeight = height;
        tex.m_iFormat = TEX_RGB8;
        std::vector<uint8_t> texels(size_t(width) * size_t(height) * 3);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                const int v = value(x, y);
                rgb(&texels[size_t(y * width + x) * 3], v, v, v);
            }
        tex.m_Frames.push_back(texels);
        return WriteTex(tex);
    };
    files.push_back({"base/attenuation_lin.tex", greyTex(64, 64,
                                                         [](int x, int y)
                                                         {
                                                             // Maps texel centres to the range -1 to 1: x = 0
                                                             // gives -0.984 and x = 63 gives 0.984. The corners
                                                             // lie further out than 1 and are cut to 0, which
                                                             // keeps the falloff round.
                                                             const double dx = (x + 0.5) / 32.0 - 1.0;
                                                             const double dy = (y + 0.5) / 32.0 - 1.0;
                                                             const double d = std::sqrt(dx * dx + dy * dy);
                                                             return d >= 1.0
                                                                        ? 0
                                                                        : int(std::lround(255.0 * (1.0 - d)));
                                                         })});
    // "wallmark_att.tex": the fade over the depth of a wallmark, along t, full at the middle.
    files.push_back({"base/wallmark_att.tex", greyTex(4, 64,
                                                      [](int, int y)
                                                      {
                                                          // The columns are alike, as x plays no part. Rows 31
                                                          // and 32 get 251, and rows 0 and 63 get 4.
                                                          const double d = std::fabs((y + 0.5) / 32.0 - 1.0);
                                                          return int(std::lround(255.0 * (1.0 - d)));
                                                      })});
    // The bases of the shininess textures, which their modifiers fill: ramps.
    files.push_back({"base/dummytex256.tex", greyTex(256, 1, [](int x, int) { return x; })});
    // The value depends on x alone, so the four rows are equal and the ramp uses the full byte
    // range, 0 to 255.
    files.push_back({"base/dummytex4x256.tex", greyTex(256, 4, [](int x, int) { return x; })});
    // The lens flares "flare01.tex" to "flare13.tex" (32 x 32): soft discs and rings in turn, their
    // colours running from warm to cold along the flare line.
    for (int flare = 1; flare <= 13; ++flare)
    {
        const bool ring = flare % 2 == 0;
        const double t = (flare - 1) / 12.0;
        // Runs from 1.0, 0.7, 0.4 at flare 1 through 0.7, 0.9, 0.7 at flare 7 to 0.4, 0.7, 1.0 at
        // flare 13. No factor exceeds 1, so the product below fits a byte.
        const double tint[3] = {1.0 - 0.6 * t, 0.7 + 0.2 * std::sin(t * 3.14159), 0.4 + 0.6 * t};
        char name[32];
        std::snprintf(name, sizeof(name), "base/flare%02d.tex", flare);
        TexFile tex;
        tex.m_iWidth = tex.m_iHeight = 32;
        tex.m_iFormat = TEX_RGB8;
        std::vector<uint8_t> texels(32 * 32 * 3);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
            {
                const double dx = x - 15.5, dy = y - 15.5;
                const double d = std::sqrt(dx * dx + dy * dy) / 16.0;
                double v = 0.0;
                // The ring peaks at 0.7 of the radius and is black at 0.5 and 0.9, so it ends
                // before the texture's edge.
                if (ring)
                    v = std::max(0.0, 1.0 - std::fabs(d - 0.7) / 0.2);
                else if (d < 1.0)
                    v = (1.0 - d) * (1.0 - d);
                uint8_t* t3 = &texels[size_t(y * 32 + x) * 3];
                for (int c = 0; c < 3; ++c)
                    t3[c] = uint8_t(std::lround(255.0 * v * tint[c]));
            }
        tex.m_Frames.push_back(texels);
        files.push_back({name, WriteTex(tex)});
    }
    // The particle kinds' textures (names without an extension, as the kinds ask for them): RGBA of
    // 32 x 32, colour and alpha falling off towards the edge. Smoke: a soft grey puff; fire: yellow
    // at the heart, red at the rim. Rain: a streak along u (the length of a stretched particle),
    // soft across v, brighter towards its head.
    const auto particle = [&](auto texel)
    {
        // Hands the painter the texel's centre as u and v between 0 and 1, with v growing
        // downwards from the top row.
        std::vector<uint8_t> texels(32 * 32 * 4);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                texel((x + 0.5) / 32.0, (y + 0.5) / 32.0, &texels[size_t(y * 32 + x) * 4]);
        return WriteTga(32, 32, 4, texels.data(), false, false);
    };
    // Falls in a straight line from 1 at the centre to 0 at the distance 0.5, the middle of a
    // side; the corners stay at 0.
    const auto falloff = [](double u, double v)
    {
        const double d = std::sqrt((u - 0.5) * (u - 0.5) + (v - 0.5) * (v - 0.5)) * 2.0;
        return d >= 1.0 ? 0.0 : 1.0 - d;
    };
    // Clamps before rounding, so a painter's sum above 1 ends at 255 and doesn't wrap.
    const auto byte = [](double value) { return int(std::lround(255.0 * std::clamp(value, 0.0, 1.0))); };
    files.push_back({"base/QelParticle_Smoke", particle(
                                                   [&](double u, double v, uint8_t* t)
                                                   {
                                                       // The grey runs from 140 at the rim towards 255,
                                                       // while alpha follows the square of f and thins out
                                                       // sooner than the colour darkens.
                                                       const double f = falloff(u, v);
                                                       const int grey = byte(0.55 + 0.45 * f);
                                                       rgb(t, grey, grey, grey);
                                                       t[3] = uint8_t(byte(f * f));
                                                   })});
    files.push_back({"base/QelParticle_Fire", particle(
                                                  [&](double u, double v, uint8_t* t)
                                                  {
                                                      // Green and blue fall with f while red stays full:
                                                      // near 255, 255, 128 at the heart and 255, 64, 0 at
                                                      // the rim. The power 1.5 fades alpha faster than the
                                                      // green.
                                                      const double f = falloff(u, v);
                                                      rgb(t, 255, byte(0.25 + 0.75 * f), byte(0.5 * f * f));
                                                      t[3] = uint8_t(byte(std::pow(f, 1.5)));
                                                  })});
    files.push_back({"base/QelParticle_Rain", particle(
                                                  [&](double u, double v, uint8_t* t)
                                                  {
                                                      // Is 1 on the middle line v = 0.5 and drops to 0 at
                                                      // both long edges. Along u the value grows from 0.35
                                                      // to 1, and it drives both the colour and the alpha.
                                                      const double across = 1.0 - std::fabs(2.0 * v - 1.0);
                                                      const double value = across * (0.35 + 0.65 * u);
                                                      rgb(t, byte(0.8 + 0.2 * value),
                                                          byte(0.85 + 0.15 * value), 255);
                                                      t[3] = uint8_t(byte(value));
                                                  })});
    // The missing-texture replacement: a magenta and black checker.
    files.push_back({"base/Editor/textures/missing.tga", [&]
                     {
                         std::vector<uint8_t> texels(32 * 32 * 3);
                         for (int y = 0; y < 32; ++y)
                             for (int x = 0; x < 32; ++x)
                             {
                                 // Squares of 8 texels, four along a side, starting with magenta
                                 // in the top left corner; the even count lets the checker repeat
                                 // without a seam.
                                 const bool on = ((x / 8) + (y / 8)) % 2 == 0;
                                 rgb(&texels[size_t(y * 32 + x) * 3], on ? 255 : 0, 0, on ? 255 : 0);
                             }
                         return WriteTga(32, 32, 3, texels.data(), false, false);
                     }()});
    return files;
}
} // namespace texbuild
