// sampleworldwrite: writes the sample world and its light grid into a folder.
//
//   sampleworldwrite <folder>      (data/sample in the source tree)
//
// It writes sample.k3d, sample.klg and curves/glow.bmp.
#include "sampleworldbuild.hpp"
#include "toolhelp.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace
{
// Builds the world, its light grid and the light curve completely in memory, then writes them as
// three binary files below the given folder. The grid is checked before the disk is touched, so a
// failed build leaves the files of an earlier run as they were. The curve's subfolder has to be
// made before the curve is written. Any failure ends the program with exit code 1.
bool WriteFile(const std::string& path, const void* data, size_t size)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    bool written = file && std::fwrite(data, 1, size, file) == size;
    if (file && std::fclose(file) != 0)
        written = false;
    if (!written)
        std::fprintf(stderr, "sampleworldwrite: cannot write %s\n", path.c_str());
    return written;
}
} // namespace

namespace
{
constexpr char kUsage[] = "usage: sampleworldwrite <folder>\n"
                          "Writes the sample world sample.k3d, its light grid sample.klg and the curve\n"
                          "curves/glow.bmp into the folder (data/sample).\n";
} // namespace

int main(int argc, char** argv)
{
    if (toolhelp::PrintHelpIfAsked(argc, argv, kUsage))
        return 0;
    if (argc != 2)
        return toolhelp::UsageError(kUsage);
    const std::string folder = argv[1];
    const std::string world = sampleworld::BuildWorldFile();
    const std::vector<uint8_t> grid = sampleworld::BuildLightGridFile();
    // The builder returns an empty vector when creating or serialising the grid fails.
    if (grid.empty())
    {
        std::fprintf(stderr, "sampleworldwrite: the light grid could not be built\n");
        return 1;
    }
    const std::vector<uint8_t> curve = sampleworld::BuildCurveFile();
    const std::string curveFolder = folder + "/" + sampleworld::kCurveFolder;
    // An existing folder is fine, so the tool can run again. mkdir makes only the last level: the
    // target folder itself must exist.
    if (mkdir(curveFolder.c_str(), 0755) != 0 && errno != EEXIST)
    {
        std::fprintf(stderr, "sampleworldwrite: cannot make %s\n", curveFolder.c_str());
        return 1;
    }
    // The chain stops at the first failed write; files already written stay, so the set can then
    // be a mix of old and new.
    if (!WriteFile(folder + "/" + sampleworld::kWorldFile, world.data(), world.size()) ||
        !WriteFile(folder + "/" + sampleworld::kLightGridFile, grid.data(), grid.size()) ||
        !WriteFile(folder + "/" + sampleworld::kCurveFile, curve.data(), curve.size()))
        return 1;
    std::printf("sampleworldwrite: %s/%s (%zu bytes), %s/%s (%zu bytes)\n", folder.c_str(),
                sampleworld::kWorldFile, world.size(), folder.c_str(), sampleworld::kLightGridFile,
                grid.size());
    return 0;
}
