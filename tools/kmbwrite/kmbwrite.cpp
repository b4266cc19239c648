// kmbwrite <data folder>: writes the sample's banner below the folder.
// kmbwrite seeds <folder>: writes the KMB fuzz target's seeds into the folder.
#include "kmbbuild.hpp"
#include "toolhelp.hpp"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
constexpr char kUsage[] = "usage: kmbwrite <data folder>  (writes sample/banner.kmb below it)\n"
                          "       kmbwrite seeds <folder>  (writes the KMB fuzz seeds into it)\n";

// The folder has to exist, since fopen creates only the file. An existing file is replaced, and a
// failure is reported here with its path, so callers only pass on the result.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
    {
        std::fprintf(stderr, "kmbwrite: cannot write %s\n", path.c_str());
        if (file)
            std::fclose(file);
        return false;
    }
    std::fclose(file);
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    if (toolhelp::PrintHelpIfAsked(argc, argv, kUsage))
        return 0;
    if (argc == 3 && std::strcmp(argv[1], "seeds") == 0)
    {
        bool ok = true;
        // The call stands left of "&& ok" so that it runs for each seed even after one has failed.
        // With the operands swapped, the first failure would skip the remaining files. One failure
        // is enough for exit status 1.
        for (const kmbbuild::NamedFile& seed : kmbbuild::BuildSeeds())
            ok = WriteFile(std::string(argv[2]) + "/" + seed.m_sName, seed.m_Bytes) && ok;
        return ok ? 0 : 1;
    }
    if (argc != 2)
        return toolhelp::UsageError(kUsage);
    return WriteFile(std::string(argv[1]) + "/sample/" + kmbbuild::kBannerFile,
                     kmbbuild::Write(kmbbuild::BuildBanner()))
               ? 0
               : 1;
}
