// kfnwrite: writes a bitmap font file (.kfn) with the printable ASCII characters of a TrueType font.
//
//   kfnwrite [--size <pixels>] [<font.ttf>] <output.kfn>
//
// Without a font it takes DejaVu Sans Mono (Debian fonts-dejavu-core) and without a size 13 pixels:
// the engine's debug font data/base/allyouneed.kfn is made that way.
#include "kfnfont.hpp"
#include "toolhelp.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
constexpr char kUsage[] =
    "usage: kfnwrite [--size <pixels>] [<font.ttf>] <output.kfn>\n"
    "Writes a bitmap font of the TrueType font (default: the DejaVu sans mono font) at\n"
    "the pixel height (the debug font data/base/allyouneed.kfn by default).\n";
} // namespace

int main(int argc, char** argv)
{
    if (toolhelp::PrintHelpIfAsked(argc, argv, kUsage))
        return 0;
    int size = kfn::kDefaultPixelHeight;
    const char* files[2] = {nullptr, nullptr};
    int fileCount = 0;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc)
        {
            char* end = nullptr;
            size = int(std::strtol(argv[++i], &end, 10));
            if (!end || *end)
                size = 0;
            continue;
        }
        if (fileCount == 2)
        {
            fileCount = 3;
            break;
        }
        files[fileCount++] = argv[i];
    }
    if (fileCount < 1 || fileCount > 2)
        return toolhelp::UsageError(kUsage);
    const char* fontFile = fileCount == 2 ? files[0] : kfn::kDefaultFontFile;
    const char* output = files[fileCount - 1];

    std::vector<uint8_t> ttf, kfnData;
    if (!kfn::ReadFile(fontFile, ttf))
    {
        std::fprintf(stderr, "kfnwrite: cannot read %s\n", fontFile);
        return 1;
    }
    std::string error;
    if (!kfn::BuildFont(ttf, size, kfnData, error))
    {
        std::fprintf(stderr, "kfnwrite: %s: %s\n", fontFile, error.c_str());
        return 1;
    }
    std::FILE* out = std::fopen(output, "wb");
    bool written = out && std::fwrite(kfnData.data(), 1, kfnData.size(), out) == kfnData.size();
    if (out && std::fclose(out) != 0)
        written = false;
    if (!written)
    {
        std::fprintf(stderr, "kfnwrite: cannot write %s\n", output);
        return 1;
    }
    std::printf("kfnwrite: %s, %zu bytes\n", output, kfnData.size());
    return 0;
}
