// modelwrite: writes model files (.k3o).
//
//   modelwrite --sample DATADIR   the sample's models/figure.k3o and models/crate.k3o
//   modelwrite --seeds DIR        one small file per version that adds to the format (fuzz seeds)
//   modelwrite --help             this text
#include "k3obuild.hpp"
#include "toolhelp.hpp"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace
{
constexpr char kUsage[] = "usage: modelwrite --sample DATADIR | modelwrite --seeds DIR | modelwrite --help\n";
} // namespace

int main(int argc, char** argv)
{
    if (toolhelp::PrintHelpIfAsked(argc, argv, kUsage))
        return 0;
    const bool sample = argc == 3 && std::strcmp(argv[1], "--sample") == 0;
    if (!sample && !(argc == 3 && std::strcmp(argv[1], "--seeds") == 0))
        return toolhelp::UsageError(kUsage);
    const std::string dir = argv[2];
    mkdir((dir + (sample ? "/models" : "")).c_str(), 0755);
    for (const k3obuild::SampleFile& file :
         sample ? k3obuild::BuildSampleModelFiles() : k3obuild::BuildVersionSeedFiles())
    {
        std::ofstream out(dir + "/" + file.m_sPath, std::ios::binary);
        out << file.m_Text;
        if (!out)
        {
            std::fprintf(stderr, "modelwrite: cannot write %s/%s\n", dir.c_str(), file.m_sPath.c_str());
            return 1;
        }
    }
    return 0;
}
