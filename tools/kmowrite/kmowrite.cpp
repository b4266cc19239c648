// kmowrite: writes skeletal animation files (.kmo).
//
//   kmowrite DESCRIPTION OUT.kmo   the file a text description gives
//   kmowrite --sample DATADIR      the sample's models/figure.kmo and models/figure_wave.kmo
//   kmowrite --seeds DIR           one small file per version that adds to the format (fuzz seeds)
//   kmowrite --help                this text
//
// A description has one record per line ('#' starts a comment); the records of a frame follow its
// "frame" line, the bones of an animation come before its first frame:
//   version V                      file version, 0x120 to 0x143 (default 0x143); decimal or 0x...
//   headerbones N                  the header's bone count (default: the first animation's)
//   animation NAME                 a new animation (it starts with the bones of the one before)
//   modifier 0|1                   the animation plays on top of a basic one (from 0x122)
//   bones NAME...                  the animation's bones, in model bone order
//   frame DURATION                 a new frame of DURATION milliseconds, every bone at identity
//   box X Y Z X Y Z                the frame's box (minimum, maximum)
//   offset X Y Z                   the root offset from the first frame (from 0x121)
//   rotation X Y Z                 the rotation delta (from 0x140)
//   matrix BONE M0..M15            the bone's local matrix, row-major, translation in M3 M7 M11
//   transform BONE AXIS DEG X Y Z  the bone turned about x, y or z by DEG, then moved by X Y Z
#include "kmobuild.hpp"
#include "toolhelp.hpp"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>

namespace
{
constexpr char kUsage[] = "usage: kmowrite DESCRIPTION OUT.kmo | kmowrite --sample DATADIR | kmowrite "
                          "--seeds DIR | kmowrite --help\n";

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}
} // namespace

int main(int argc, char** argv)
{
    if (toolhelp::PrintHelpIfAsked(argc, argv, kUsage))
        return 0;
    const bool sample = argc == 3 && std::strcmp(argv[1], "--sample") == 0;
    if (sample || (argc == 3 && std::strcmp(argv[1], "--seeds") == 0))
    {
        const std::string dir = argv[2];
        mkdir((dir + (sample ? "/models" : "")).c_str(), 0755);
        for (const kmobuild::SampleFile& file :
             sample ? kmobuild::BuildSampleModelFiles() : kmobuild::BuildVersionSeedFiles())
            if (!WriteFile(dir + "/" + file.m_sPath, file.m_Bytes))
            {
                std::fprintf(stderr, "kmowrite: cannot write %s/%s\n", dir.c_str(), file.m_sPath.c_str());
                return 1;
            }
        return 0;
    }
    if (argc != 3 || argv[1][0] == '-')
        return toolhelp::UsageError(kUsage);
    std::ifstream in(argv[1], std::ios::binary);
    if (!in)
    {
        std::fprintf(stderr, "kmowrite: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    kmobuild::KmoFile file;
    std::string error;
    if (!kmobuild::ParseKmoDescription(text, file, error))
    {
        std::fprintf(stderr, "kmowrite: %s, %s\n", argv[1], error.c_str());
        return 1;
    }
    if (!WriteFile(argv[2], kmobuild::WriteKmo(file)))
    {
        std::fprintf(stderr, "kmowrite: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
