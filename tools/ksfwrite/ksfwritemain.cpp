// ksfwrite <data folder>: writes the sample effect library below the folder.
#include "ksfwrite.hpp"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: ksfwrite <data folder>  (writes %s below it)\n",
                     ksfwrite::kSampleLibraryFile);
        return 2;
    }
    const std::string path = std::string(argv[1]) + "/" + ksfwrite::kSampleLibraryFile;
    const std::string text = ksfwrite::Write(ksfwrite::BuildSampleLibrary());
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file || std::fwrite(text.data(), 1, text.size(), file) != text.size())
    {
        std::fprintf(stderr, "ksfwrite: cannot write %s\n", path.c_str());
        if (file)
            std::fclose(file);
        return 1;
    }
    std::fclose(file);
    return 0;
}
