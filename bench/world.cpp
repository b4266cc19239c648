// Reading a generated world of 100,000 primitives into the world tables, against reading the same
// file with plain buffered reads and strtod on every field.
#include <engine/qelapierror.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapiworld.hpp>

#include <frame/qelcoremain.hpp>
#include <materials/qelcoretexturemanager.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcoreworldfile.hpp>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr int kColumns = 1000; // quads per row
constexpr int kRows = 100;     // rows of quads: 100,000 polygons
constexpr int kSurfaces = 8;

int Silent(const char*, QelApiMessageType_e, void*)
{
    return 0;
}

// A version 1.74 world: surfaces, a grid of vertices with normals and one quad per grid cell.
std::string GenerateWorld()
{
    const int vertexColumns = kColumns + 1;
    const int vertices = vertexColumns * (kRows + 1);
    const int polygons = kColumns * kRows;
    std::string text;
    text.reserve(size_t(polygons) * 120);
    char line[512];
    text += "[VNUM=1.74]\r\n";
    std::snprintf(line, sizeof(line),
                  "[NUMSURFACES=%d]\r\n[NUMVERTICES=%d]\r\n[NUMTEXTUREPLANES=1]\r\n[NUMPOLYGONS=%d]\r\n"
                  "[NUMPATCHES=0]\r\n[NUMHEIGHTFIELDS=0]\r\n[NUMLIGHTS=0]\r\n[NUMVISAREAS=0]\r\n"
                  "[NUMVISAREAPLANES=0]\r\n[NUMVISAREAPORTALS=0]\r\n[NUMVISAREAANTIPORTALS=0]\r\n"
                  "[NUMVERTEXREFS=%d]\r\n[NUMTRILISTS=0]\r\n",
                  kSurfaces, vertices, polygons, 4 * polygons);
    text += line;
    for (int s = 0; s < kSurfaces; ++s)
    {
        std::snprintf(line, sizeof(line),
                      "SRF,surface%d,0,2,,textures\\wall%d.tga,,0,,0,%d,0,0,1,0,0,0,0,40,40,40,0,0\r\n", s, s,
                      2 << 8);
        text += line;
    }
    text += "E,256,0,0,0,0,256\r\n";
    for (int y = 0; y <= kRows; ++y)
        for (int x = 0; x < vertexColumns; ++x)
        {
            std::snprintf(line, sizeof(line), "D,%.2f,%.2f,%.2f,%.1f,%.1f,0,0,0,0,256,0\r\n", x * 64.0,
                          y * 64.0, (x * 7 + y * 13) % 97 * 1.25, x * 128.0, y * 128.0);
            text += line;
        }
    for (int y = 0; y < kRows; ++y)
        for (int x = 0; x < kColumns; ++x)
        {
            int a = y * vertexColumns + x + 1;
            int b = a + 1, c = a + vertexColumns + 1, d = a + vertexColumns;
            std::snprintf(
                line, sizeof(line),
                "P,4,%d,%d,%d,%d,0,0,255,0,%d,1,0,%.3f,%.3f,0,0,0,0,0,1,65535,0,0,64,64,0,0,0,0,0,\r\n", a, b,
                c, d, (x + y) % kSurfaces + 1, x * 0.125, y * 0.25);
            text += line;
        }
    return text;
}

struct Fixture
{
    std::string m_sRoot;
    std::string m_sPath;
    size_t m_iBytes = 0;

    Fixture()
    {
        Quelta::Error.AddCallback(Silent, nullptr);
        char pattern[] = "/tmp/quelta-bench-world.XXXXXX";
        m_sRoot = mkdtemp(pattern);
        m_sPath = m_sRoot + "/grid.k3d";
        std::string text = GenerateWorld();
        m_iBytes = text.size();
        FILE* file = std::fopen(m_sPath.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
        Quelta::File.AddDataDirectory(m_sRoot.c_str());
        Quelta::Main.InitCore();
    }
    ~Fixture()
    {
        Quelta::Main.DeInit();
        g_TextureManager.PurgeUnusedResources();
        Quelta::File.RemoveAllDataDirectories();
        unlink(m_sPath.c_str());
        rmdir(m_sRoot.c_str());
    }
};

Fixture& GetFixture()
{
    static Fixture s_Fixture;
    return s_Fixture;
}

void BM_ReadWorldFile(benchmark::State& state)
{
    Fixture& fixture = GetFixture();
    for (auto _ : state)
    {
        state.PauseTiming();
        Quelta::Main.DeInit();
        Quelta::Main.InitCore();
        state.ResumeTiming();
        IVFileInStream* stream = Quelta::File.Open("grid.k3d");
        bool ok = ReadWorldFromStream(stream, "grid.k3d", 0xFFFF);
        if (!ok || NumOfWorldPolys != uint32_t(kColumns * kRows))
        {
            state.SkipWithError("the world did not load");
            break;
        }
        benchmark::DoNotOptimize(PrimBox[NumOfWorldPolys]);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fixture.m_iBytes));
    state.counters["primitives"] = double(NumOfWorldPolys);
}

// The same file through fopen, 64 KB buffered reads, a split at commas and line ends, and strtod
// on every field.
void BM_BufferedReadStrtod(benchmark::State& state)
{
    Fixture& fixture = GetFixture();
    static char buffer[65536];
    for (auto _ : state)
    {
        FILE* file = std::fopen(fixture.m_sPath.c_str(), "rb");
        char field[256];
        size_t length = 0;
        double sum = 0.0;
        size_t read;
        while ((read = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        {
            for (size_t i = 0; i < read; ++i)
            {
                char c = buffer[i];
                if (c == ',' || c == '\n' || c == '\r')
                {
                    field[length] = '\0';
                    sum += std::strtod(field, nullptr);
                    length = 0;
                }
                else if (length < sizeof(field) - 1)
                    field[length++] = c;
            }
        }
        std::fclose(file);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fixture.m_iBytes));
}

BENCHMARK(BM_ReadWorldFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BufferedReadStrtod)->Unit(benchmark::kMillisecond)->MinTime(2.0);
} // namespace

BENCHMARK_MAIN();
