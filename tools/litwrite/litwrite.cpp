// litwrite: writes a chunked lighting-information file (.lit).
//
//   litwrite DESCRIPTION OUT.lit   the file a text description gives
//   litwrite --sample DATADIR      the sample world's sample.lit and lightmaps/page*.tga
//
// A description has one record per line ('#' starts a comment):
//   head VERSION MODE [PAGES]      the HEAD chunk (default: version 5, mode 0, the number of pages)
//   nohead                         no HEAD chunk
//   page                           a new PAGE chunk
//   map WIDTH HEIGHT NAME          a map of the current page (one or four)
//   prim NUMBER VERTICES VALUES... a primitive of the current page with its coordinates
//   slots PRIMITIVE COUNT          a PLRF entry
//   light NUMBER PRIMITIVES...     an LPRF entry
//   smap PAGE LIGHT X Y W H prims P... samples S...      an SMAP chunk of samples 0..254
//   smapdata PAGE LIGHT X Y W H prims P... data HEX...   an SMAP chunk of encoded bytes
#include "litbuild.hpp"
#include "toolhelp.hpp"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>

namespace
{
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}
} // namespace

namespace
{
constexpr char kUsage[] =
    "usage: litwrite DESCRIPTION OUT.lit\n"
    "       litwrite --sample DATADIR\n"
    "The first form writes a lighting-information file from a text description; the\n"
    "second writes the sample world's sample.lit and its pages lightmaps/page*.tga into\n"
    "DATADIR (data/sample).\n";
} // namespace

int main(int argc, char** argv)
{
    if (toolhelp::PrintHelpIfAsked(argc, argv, kUsage))
        return 0;
    if (argc == 3 && std::strcmp(argv[1], "--sample") == 0)
    {
        const std::string dir = argv[2];
        mkdir((dir + "/lightmaps").c_str(), 0755);
        for (const litbuild::SampleFile& file : litbuild::BuildSampleLighting())
            if (file.m_Bytes.empty() || !WriteFile(dir + "/" + file.m_sPath, file.m_Bytes))
            {
                std::fprintf(stderr, "litwrite: cannot write %s/%s\n", dir.c_str(), file.m_sPath.c_str());
                return 1;
            }
        return 0;
    }
    if (argc != 3)
        return toolhelp::UsageError(kUsage);
    std::ifstream in(argv[1], std::ios::binary);
    if (!in)
    {
        std::fprintf(stderr, "litwrite: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    litbuild::LitFile file;
    std::string error;
    if (!litbuild::ParseDescription(text, file, error))
    {
        std::fprintf(stderr, "litwrite: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    const std::vector<uint8_t> bytes = litbuild::WriteLitFile(file);
    if (bytes.empty() || !WriteFile(argv[2], bytes))
    {
        std::fprintf(stderr, "litwrite: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
