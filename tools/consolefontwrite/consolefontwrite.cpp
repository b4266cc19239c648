// consolefontwrite: writes the console font, the glyph sheet "courier_12" (a 32-bit TGA image, white
// glyphs with their coverage in alpha; the engine reads images by content, so the name has no
// extension) and its glyph table "courier_12.def".
//
//   consolefontwrite [<font.ttf>] <folder>
//
// Without a font it takes DejaVu Sans Mono (Debian fonts-dejavu-core) at 12 pixels: the committed
// data/base/courier_12 and data/base/courier_12.def are made that way.
#include "kfnfont.hpp"
#include "texbuild.hpp"
#include "toolhelp.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace
{
constexpr char kUsage[] = "usage: consolefontwrite [<font.ttf>] <folder>\n"
                          "Writes the console font courier_12 and courier_12.def into the folder\n"
                          "(data/base for the engine), from the DejaVu sans mono font by default.\n";

bool WriteAll(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::FILE* out = std::fopen(path.c_str(), "wb");
    bool written = out && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (out && std::fclose(out) != 0)
        written = false;
    if (!written)
        std::fprintf(stderr, "consolefontwrite: cannot write %s\n", path.c_str());
    return written;
}
} // namespace

int main(int argc, char** argv)
{
    if (toolhelp::PrintHelpIfAsked(argc, argv, kUsage))
        return 0;
    if (argc < 2 || argc > 3)
        return toolhelp::UsageError(kUsage);
    const char* fontFile = argc == 3 ? argv[1] : kfn::kDefaultFontFile;
    const std::string folder = argv[argc - 1];

    std::vector<uint8_t> ttf;
    if (!kfn::ReadFile(fontFile, ttf))
    {
        std::fprintf(stderr, "consolefontwrite: cannot read %s\n", fontFile);
        return 1;
    }
    kfn::GlyphSheet sheet;
    std::string error;
    if (!kfn::BuildGlyphSheet(ttf, kfn::kConsolePixelHeight, sheet, error))
    {
        std::fprintf(stderr, "consolefontwrite: %s: %s\n", fontFile, error.c_str());
        return 1;
    }
    const std::vector<uint8_t> image =
        texbuild::WriteTga(sheet.width, sheet.height, 4, sheet.rgba.data(), false, true);
    if (!WriteAll(folder + "/courier_12", image) || !WriteAll(folder + "/courier_12.def", sheet.definition))
        return 1;
    std::printf("consolefontwrite: %s/courier_12 (%d x %d) and courier_12.def (%zu glyphs)\n", folder.c_str(),
                sheet.width, sheet.height, sheet.definition.size() / 10);
    return 0;
}
