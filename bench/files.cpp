// Opening and reading many small files through the data directories (a folder, a deflated and a
// stored zip) against plain fopen/fread of the same files.
#include <engine/qelapifile.hpp>
#include <engine/qelapiquelta.hpp>

#include <kesto/kestomessage.hpp>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <vector>
#include <zip.h>

namespace
{
constexpr int kFileCount = 512;

// Lays out the same 512 files as a folder and as two zips. Entry i of each vector belongs to the
// same file.
struct Fixture
{
    std::string m_sRoot;
    std::vector<std::string> m_nativePaths; // absolute, for fopen
    std::vector<std::string> m_dataNames;   // as a data file names them: `\` separators
    std::vector<std::string> m_upperNames;  // the same in another letter case
    std::vector<std::string> m_contents;

    Fixture()
    {
        char pattern[] = "/tmp/quelta-bench-files.XXXXXX";
        m_sRoot = mkdtemp(pattern);
        std::string folder = m_sRoot + "/data";
        mkdir(folder.c_str(), 0777);
        // A fixed start value gives the same file sizes in every run, so results can be compared.
        uint32_t seed = 12345;
        for (int i = 0; i < kFileCount; ++i)
        {
            char relative[64];
            // Spreads the files over 16 folders of 32; number 17 becomes "Set01/File017.dat".
            std::snprintf(relative, sizeof(relative), "Set%02d/File%03d.dat", i % 16, i);
            // The first five characters are the folder, such as "Set01". From file 16 on it exists
            // already, and the failing mkdir changes nothing.
            std::string sub = folder + "/" + std::string(relative, 5);
            mkdir(sub.c_str(), 0777);
            seed = seed * 1103515245 + 12345;
            // Sizes run from 512 to 4,095 bytes, so a file always fits the 4,096-byte buffers used
            // for reading.
            std::string content(512 + (seed >> 16) % 3584, ' ');
            // Steps through the alphabet by 7 and repeats every 26 characters, so the deflated
            // archive has text that packs well.
            for (size_t c = 0; c < content.size(); ++c)
                content[c] = char('a' + (c * 7 + size_t(i)) % 26);
            std::string path = folder + "/" + relative;
            FILE* file = std::fopen(path.c_str(), "wb");
            std::fwrite(content.data(), 1, content.size(), file);
            std::fclose(file);
            std::string dataName = relative;
            for (char& ch : dataName)
                if (ch == '/')
                    ch = '\\';
            std::string upper = dataName;
            for (char& ch : upper)
                if (ch >= 'a' && ch <= 'z')
                    ch = char(ch - 'a' + 'A');
            m_nativePaths.push_back(path);
            m_dataNames.push_back(dataName);
            m_upperNames.push_back(upper);
            m_contents.push_back(content);
        }
        // Written last, because WriteZip takes its names and contents from the vectors filled
        // above.
        WriteZip(m_sRoot + "/deflated.zip", ZIP_CM_DEFLATE);
        WriteZip(m_sRoot + "/stored.zip", ZIP_CM_STORE);
    }

    ~Fixture()
    {
        // FTW_DEPTH visits what a folder holds before the folder itself, so each one is empty when
        // it is removed. FTW_PHYS keeps the walk from following symbolic links.
        nftw(
            m_sRoot.c_str(),
            [](const char* path, const struct stat*, int, struct FTW*) { return std::remove(path); }, 16,
            FTW_DEPTH | FTW_PHYS);
    }

    void WriteZip(const std::string& path, int method)
    {
        int error = 0;
        zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        for (int i = 0; i < kFileCount; ++i)
        {
            // Cuts off the root and the six characters of "/data/", leaving "Set00/File000.dat".
            // The archives thus hold the same relative names as the folder.
            std::string name = m_nativePaths[size_t(i)].substr(m_sRoot.size() + 6);
            // The final 0 leaves the buffer in our hands. libzip reads it only in zip_close, so
            // m_contents must stay unchanged until then.
            zip_source_t* source =
                zip_source_buffer(archive, m_contents[size_t(i)].data(), m_contents[size_t(i)].size(), 0);
            zip_int64_t index = zip_file_add(archive, name.c_str(), source, 0);
            zip_set_file_compression(archive, zip_uint64_t(index), method, 0);
        }
        zip_close(archive);
    }
};

// Built on the first call, which the benchmarks make before their timed loops, then shared by all
// and removed at program exit.
Fixture& GetFixture()
{
    static Fixture fixture;
    return fixture;
}

void Silent(int, const char*) {}

// Reads until a count of zero and also closes the stream, so the caller must not use it
// afterwards.
size_t ReadStream(IVFileInStream* stream)
{
    char buffer[4096];
    size_t total = 0;
    size_t count;
    while ((count = stream->Read(buffer, sizeof(buffer))) > 0)
        total += count;
    stream->Close();
    return total;
}

// Reads with the same buffer size as ReadStream, so the difference between the two lies in the
// opening and the stream layer.
void BM_PlainFopenFread(benchmark::State& state)
{
    Fixture& fixture = GetFixture();
    char buffer[4096];
    for (auto _ : state)
    {
        size_t total = 0;
        for (const std::string& path : fixture.m_nativePaths)
        {
            FILE* file = std::fopen(path.c_str(), "rb");
            size_t count;
            while ((count = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
                total += count;
            std::fclose(file);
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFileCount);
}

// The shared loop of the four data directory benchmarks, which differ only in the directory and
// the spelling of the names. Adding the directory is outside the timed part; opening, reading and
// closing are inside.
void RunDataDirectory(benchmark::State& state, const std::string& directory,
                      const std::vector<std::string>& names)
{
    KestoSetMessageHandler(Silent);
    Quelta::File.SetManager(nullptr);
    if (!Quelta::File.AddDataDirectory(directory.c_str()))
    {
        state.SkipWithError("data directory");
        return;
    }
    for (auto _ : state)
    {
        size_t total = 0;
        for (const std::string& name : names)
            if (IVFileInStream* stream = Quelta::File.Open(name.c_str()))
                total += ReadStream(stream);
        benchmark::DoNotOptimize(total);
    }
    // An item is one file, so the rates are files per second and not bytes.
    state.SetItemsProcessed(int64_t(state.iterations()) * kFileCount);
    Quelta::File.SetManager(nullptr);
}

void BM_DataDirectoryFolder(benchmark::State& state)
{
    RunDataDirectory(state, GetFixture().m_sRoot + "/data", GetFixture().m_dataNames);
}

// On a case-sensitive file system these names do not match the files as spelled, so the gap to
// BM_DataDirectoryFolder shows what finding the real name costs.
void BM_DataDirectoryFolderOtherCase(benchmark::State& state)
{
    RunDataDirectory(state, GetFixture().m_sRoot + "/data", GetFixture().m_upperNames);
}

void BM_DataDirectoryDeflatedZip(benchmark::State& state)
{
    RunDataDirectory(state, GetFixture().m_sRoot + "/deflated.zip", GetFixture().m_dataNames);
}

// Stored entries need no unpacking, so the gap to the deflated archive is mostly the cost of
// inflating.
void BM_DataDirectoryStoredZip(benchmark::State& state)
{
    RunDataDirectory(state, GetFixture().m_sRoot + "/stored.zip", GetFixture().m_dataNames);
}

BENCHMARK(BM_PlainFopenFread);
BENCHMARK(BM_DataDirectoryFolder);
BENCHMARK(BM_DataDirectoryFolderOtherCase);
BENCHMARK(BM_DataDirectoryDeflatedZip);
BENCHMARK(BM_DataDirectoryStoredZip);
} // namespace

BENCHMARK_MAIN();
