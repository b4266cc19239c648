// texwrite: writes texture files.
//
//   texwrite sample <data folder>           the sample textures (data/ in the source tree)
//   texwrite texanim <out> <file> <speed>... a texture animation file
//   texwrite tex <out> <format> <width> <height> [frames] [mip levels]
//                                           a .tex file of a test pattern; format L8, L16, RGB8,
//                                           RGBA8, INDEXED8, H24 or H32
#include "texbuild.hpp"
#include "toolhelp.hpp"

#include <materials/qelcoretexturewrappers.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
// Each mode builds a file's bytes in memory through texbuild and then hands them to WriteFile,
// which makes the folders on the way before it opens the file. main picks the mode from the first
// argument and the argument count; a command line that fits none ends in Usage. The exit code is 0
// on success or help, 1 when a file cannot be written and 2 for a wrong command line.
bool MakeFolders(const std::string& path)
{
    // The search starts at 1 so that the leading slash of an absolute path does not yield an empty
    // folder name. For "data/a/b.tga" it makes "data", then "data/a"; the last part is left for
    // the file.
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        if (mkdir(path.substr(0, at).c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    return true;
}

bool WriteFile(const std::string& path, const void* data, size_t size)
{
    std::FILE* file = MakeFolders(path) ? std::fopen(path.c_str(), "wb") : nullptr;
    bool written = file && std::fwrite(data, 1, size, file) == size;
    // Buffered bytes may reach the disk only at the close, so a failed close counts as a failed
    // write.
    if (file && std::fclose(file) != 0)
        written = false;
    if (!written)
        std::fprintf(stderr, "texwrite: cannot write %s\n", path.c_str());
    return written;
}

constexpr char kUsage[] =
    "usage: texwrite sample <data folder>\n"
    "       texwrite texanim <out> <file> <speed> [<file> <speed>...]\n"
    "       texwrite tex <out> <L8|L16|RGB8|RGBA8|INDEXED8|H24|H32> <width> <height> [frames] [mip levels]\n"
    "The first form writes the sample world's textures below the data folder (data/sample); the others\n"
    "write a texture animation or a test-pattern texture file.\n";

int Usage()
{
    return toolhelp::UsageError(kUsage);
}

int WritePattern(int argc, char** argv)
{
    static const char* kNames[] = {"L8", "L16", "RGB8", "RGBA8", "INDEXED8", "H24", "H32"};
    texbuild::TexFile tex;
    // -1 marks an unknown format name. The index in kNames becomes the format, so the names must
    // keep the order of TexFormat.
    tex.m_iFormat = -1;
    for (int i = 0; i < 7; ++i)
        if (std::strcmp(argv[3], kNames[i]) == 0)
            tex.m_iFormat = i;
    tex.m_iWidth = std::atoi(argv[4]);
    tex.m_iHeight = std::atoi(argv[5]);
    const int frames = argc > 6 ? std::atoi(argv[6]) : 1;
    tex.m_iMipLevels = argc > 7 ? std::atoi(argv[7]) : 1;
    // atoi gives 0 for text that is no number, which the lower bounds turn away.
    if (tex.m_iFormat < 0 || tex.m_iWidth < 1 || tex.m_iHeight < 1 || frames < 1 || frames > 255)
        return Usage();
    if (frames > 1)
    {
        tex.m_iAnimType = 1;
        tex.m_iStartStatus = 1;
        tex.m_iTimingMs = 100;
    }
    if (tex.m_iFormat == texbuild::TEX_INDEXED8)
        for (int i = 0; i < 256; ++i)
            tex.m_Palette.insert(tex.m_Palette.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 255});
    const int bytes = texbuild::TexelBytes(tex.m_iFormat);
    for (int f = 0; f < frames; ++f)
    {
        std::vector<uint8_t> frame;
        for (int level = 0; level < tex.m_iMipLevels; ++level)
        {
            // Each side halves per level but stops at 1: 16 x 4 at level 3 is 2 x 1.
            const int w = std::max(tex.m_iWidth >> level, 1), h = std::max(tex.m_iHeight >> level, 1);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int c = 0; c < bytes; ++c)
                        frame.push_back(uint8_t(x * 4 + y * 2 + c * 64 + f * 32));
        }
        tex.m_Frames.push_back(frame);
    }
    const std::vector<uint8_t> file = texbuild::WriteTex(tex);
    // Checked before the output is opened, so a rejected description leaves an existing file
    // untouched.
    if (file.empty())
        return Usage();
    return WriteFile(argv[2], file.data(), file.size()) ? 0 : 1;
}
} // namespace

int main(int argc, char** argv)
{
    if (toolhelp::PrintHelpIfAsked(argc, argv, kUsage))
        return 0;
    if (argc == 3 && std::strcmp(argv[1], "sample") == 0)
    {
        for (const texbuild::SampleFile& file : texbuild::BuildSampleTextures(CompressDXTImage))
            if (!WriteFile(std::string(argv[2]) + "/" + file.m_sPath, file.m_Bytes.data(),
                           file.m_Bytes.size()))
                return 1;
        return 0;
    }
    // Three fixed arguments plus whole file and speed pairs make argc odd; an even count means a
    // pair is incomplete.
    if (argc >= 5 && argc % 2 == 1 && std::strcmp(argv[1], "texanim") == 0)
    {
        std::vector<std::pair<std::string, float>> frames;
        for (int i = 3; i + 1 < argc; i += 2)
            frames.emplace_back(argv[i], float(std::atof(argv[i + 1])));
        const std::string text = texbuild::WriteTexAnim(frames);
        return WriteFile(argv[2], text.data(), text.size()) ? 0 : 1;
    }
    if (argc >= 6 && std::strcmp(argv[1], "tex") == 0)
        return WritePattern(argc, argv);
    return Usage();
}
