// ksfwrite <data folder>: writes the sample effect library below the folder.
// ksfwrite base <data folder>: writes the base data's libraries (dynamic lights, environment maps,
// light-grid and dot3 lightmap effects).
#include "ksfwrite.hpp"
#include "toolhelp.hpp"

#include <cstdio>
#include <cstring>
#include <string>

namespace
{
bool WriteLibrary(const std::string& path, const ksfwrite::Library& library)
{
    const std::string text = ksfwrite::Write(library);
    // Binary mode keeps each newline a single byte on Windows too, so the block lengths inside the
    // text stay true. Opening creates no folders, so a subfolder in the path must exist
    // beforehand.
    FILE* file = std::fopen(path.c_str(), "wb");
    // A short write counts as a failure like a failed open, but only then is there a file to
    // close.
    if (!file || std::fwrite(text.data(), 1, text.size(), file) != text.size())
    {
        std::fprintf(stderr, "ksfwrite: cannot write %s\n", path.c_str());
        if (file)
            std::fclose(file);
        return false;
    }
    std::fclose(file);
    return true;
}
void PrintUsage(std::FILE* out)
{
    std::fprintf(out,
                 "usage: ksfwrite <data folder>  (writes %s below it)\n"
                 "       ksfwrite base <data folder>  (writes %s, %s, %s and %s below it)\n",
                 ksfwrite::kSampleLibraryFile, ksfwrite::kDynlightLibraryFile, ksfwrite::kEnvMapLibraryFile,
                 ksfwrite::kLightGridLibraryFile, ksfwrite::kLightmapDot3LibraryFile);
}
} // namespace

int main(int argc, char** argv)
{
    // Requested help goes to stdout with exit code 0; wrong usage further down goes to stderr with
    // 2.
    if (toolhelp::AsksForHelp(argc, argv))
    {
        PrintUsage(stdout);
        return 0;
    }
    // The word needs a folder after it: "ksfwrite base" alone has two arguments and writes the
    // sample library below a folder called base.
    if (argc == 3 && std::strcmp(argv[1], "base") == 0)
    {
        const std::string folder = argv[2];
        // The chain stops at the first failure: later libraries are not even built, and those
        // already written stay.
        const bool ok =
            WriteLibrary(folder + "/" + ksfwrite::kDynlightLibraryFile, ksfwrite::BuildDynlightLibrary()) &&
            WriteLibrary(folder + "/" + ksfwrite::kEnvMapLibraryFile, ksfwrite::BuildEnvMapLibrary()) &&
            WriteLibrary(folder + "/" + ksfwrite::kLightGridLibraryFile, ksfwrite::BuildLightGridLibrary()) &&
            WriteLibrary(folder + "/" + ksfwrite::kLightmapDot3LibraryFile,
                         ksfwrite::BuildLightmapDot3Library());
        return ok ? 0 : 1;
    }
    if (argc != 2)
    {
        PrintUsage(stderr);
        return 2;
    }
    return WriteLibrary(std::string(argv[1]) + "/" + ksfwrite::kSampleLibraryFile,
                        ksfwrite::BuildSampleLibrary())
               ? 0
               : 1;
}
