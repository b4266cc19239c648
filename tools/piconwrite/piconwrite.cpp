// piconwrite: writes the profiling warning icons, 32 x 32 RGBA TGA files, into a data folder.
//
//   piconwrite <data folder>      base/PIcon_fps.tga, PIcon_tris, PIcon_fcache, PIcon_gcache, PIcon_fill
//
// Each icon is an amber warning plate with a dark border and its own sign: a falling bar graph
// (frame rate), a triangle (triangle count), a memory chip (fast-memory cache), a stack of blocks
// (geometry cache) and a half-filled screen (fill rate).
#include "texbuild.hpp"
#include "toolhelp.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
// Draws five icons in memory and writes each as a TGA file. Every drawing function starts from the
// same amber plate and paints its sign over it, so later pixels replace earlier ones. The main
// function walks a table of names and drawing functions and stops at the first icon that fails.
constexpr int kSize = 32;

struct Icon
{
    std::vector<uint8_t> texels = std::vector<uint8_t>(kSize * kSize * 4, 0);

    void Set(int x, int y, uint8_t r, uint8_t g, uint8_t b)
    {
        // Pixels outside the icon are dropped. Without the check on x, (32, 0) would give index
        // 32, which is pixel (0, 1) on the next row.
        if (x < 0 || y < 0 || x >= kSize || y >= kSize)
            return;
        uint8_t* texel = &texels[size_t(y * kSize + x) * 4];
        texel[0] = r;
        texel[1] = g;
        texel[2] = b;
        texel[3] = 255;
    }
    void Sign(int x, int y) { Set(x, y, 40, 20, 0); }
    void SignRect(int x0, int y0, int x1, int y1)
    {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                Sign(x, y);
    }
};

// The plate: rounded corners, a two-pixel border, amber inside.
Icon Plate()
{
    Icon icon;
    for (int y = 1; y < kSize - 1; ++y)
        for (int x = 1; x < kSize - 1; ++x)
        {
            // dx and dy are 0 from 4 to 27 and grow to 3 at the rim. Pixel (1, 1) gives 9 + 9 = 18
            // and is left transparent, while (2, 2) gives 8 and becomes border.
            const int dx = x < 4 ? 4 - x : (x > kSize - 5 ? x - (kSize - 5) : 0);
            const int dy = y < 4 ? 4 - y : (y > kSize - 5 ? y - (kSize - 5) : 0);
            if (dx * dx + dy * dy > 9)
                continue;
            const bool border = x < 3 || y < 3 || x > kSize - 4 || y > kSize - 4 || dx * dx + dy * dy > 4;
            if (border)
                icon.Set(x, y, 60, 30, 0);
            else
                icon.Set(x, y, 255, uint8_t(170 + y), 0);
        }
    return icon;
}

Icon FrameRate()
{
    Icon icon = Plate();
    // Bars are 3 pixels wide with a gap of 1; their tops move from row 8 to row 20.
    for (int bar = 0; bar < 5; ++bar)
        icon.SignRect(6 + bar * 4, 8 + bar * 3, 8 + bar * 4, 25);
    return icon;
}

Icon Triangles()
{
    Icon icon = Plate();
    for (int y = 7; y <= 25; ++y)
    {
        // The halving moves the sides out one pixel every two rows, from x = 16 at y = 7 to x = 7
        // and 25 at y = 25.
        const int half = (y - 7) / 2;
        icon.Sign(16 - half, y);
        icon.Sign(15 + half + 1, y);
        if (y >= 24)
            icon.SignRect(16 - half, y, 16 + half, y);
    }
    return icon;
}

Icon FastMemoryCache()
{
    Icon icon = Plate();
    icon.SignRect(9, 9, 22, 22);
    for (int pin = 0; pin < 4; ++pin)
    {
        icon.SignRect(11 + pin * 3, 6, 11 + pin * 3, 8);
        icon.SignRect(11 + pin * 3, 23, 11 + pin * 3, 25);
    }
    // The bright core must come after the body, which covers the same pixels.
    for (int y = 12; y <= 19; ++y)
        for (int x = 12; x <= 19; ++x)
            icon.Set(x, y, 255, 220, 60);
    return icon;
}

Icon GeometryCache()
{
    Icon icon = Plate();
    // Each further row has one block fewer and shifts by 3, half the block pitch of 6, to stay
    // centred: the rows start at x = 7, 10 and 13.
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3 - row; ++column)
            icon.SignRect(7 + column * 6 + row * 3, 20 - row * 6, 11 + column * 6 + row * 3, 24 - row * 6);
    return icon;
}

Icon FillRate()
{
    Icon icon = Plate();
    for (int x = 7; x <= 24; ++x)
    {
        icon.Sign(x, 7);
        icon.Sign(x, 24);
    }
    for (int y = 7; y <= 24; ++y)
    {
        icon.Sign(7, y);
        icon.Sign(24, y);
    }
    icon.SignRect(8, 16, 23, 23);
    return icon;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    bool written = file && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Closing flushes buffered bytes, so a write error may show only here, after fwrite reported
    // success.
    if (file && std::fclose(file) != 0)
        written = false;
    if (!written)
        std::fprintf(stderr, "piconwrite: cannot write %s\n", path.c_str());
    return written;
}
} // namespace

namespace
{
constexpr char kUsage[] =
    "usage: piconwrite <data folder>\n"
    "Writes the profiling warning icons base/PIcon_*.tga below the data folder (data).\n";
} // namespace

int main(int argc, char** argv)
{
    if (toolhelp::PrintHelpIfAsked(argc, argv, kUsage))
        return 0;
    if (argc != 2)
        return toolhelp::UsageError(kUsage);
    const struct
    {
        const char* name;
        Icon (*draw)();
    } icons[] = {
        {"PIcon_fps", FrameRate},        {"PIcon_tris", Triangles}, {"PIcon_fcache", FastMemoryCache},
        {"PIcon_gcache", GeometryCache}, {"PIcon_fill", FillRate},
    };
    for (const auto& icon : icons)
    {
        const Icon image = icon.draw();
        const std::vector<uint8_t> file =
            texbuild::WriteTga(kSize, kSize, 4, image.texels.data(), false, true);
        // fopen makes no folders, so base must already exist. Icons written before a failure stay
        // on disk.
        if (file.empty() || !WriteFile(std::string(argv[1]) + "/base/" + icon.name + ".tga", file))
            return 1;
    }
    return 0;
}
