// Reading generated worlds into the world tables (100,000 primitives; a grid of 10,000 rooms with
// their areas, planes and portals), against reading the same files with plain buffered reads and
// strtod on every field.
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
    // A grid needs one more vertex than quads in each direction: 1,001 x 101 = 101,101 vertices
    // for 100,000 quads.
    const int vertexColumns = kColumns + 1;
    const int vertices = vertexColumns * (kRows + 1);
    const int polygons = kColumns * kRows;
    std::string text;
    // About 12 MB up front, so that appending the lines rarely or never has to move the text.
    text.reserve(size_t(polygons) * 120);
    char line[512];
    text += "[VNUM=1.74]\r\n";
    // The counts must match the records written below. Each quad refers to four vertices, hence
    // 400,000 references.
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
            // The height repeats in a pattern from 0 to 120 and keeps the quads from being flat: x
            // = 10, y = 5 gives 135 % 97 = 38, times 1.25 = 47.5.
            std::snprintf(line, sizeof(line), "D,%.2f,%.2f,%.2f,%.1f,%.1f,0,0,0,0,256,0\r\n", x * 64.0,
                          y * 64.0, (x * 7 + y * 13) % 97 * 1.25, x * 128.0, y * 128.0);
            text += line;
        }
    for (int y = 0; y < kRows; ++y)
        for (int x = 0; x < kColumns; ++x)
        {
            // Vertex numbers in the file start at 1 and run row by row. For x = 2, y = 1 the
            // corners are a = 1004, b = 1005, c = 2006 and d = 2005, which goes once round the
            // quad. The surface number also starts at 1 and changes along the diagonals.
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

// 100 x 100 rooms of 256 units: each a floor quad, a visibility area that lists it and the six
// planes of its box; portals lead east and west between the rooms of the first rows, as many as the
// portal vertex pool holds (2,047 entries: 511 portals of four vertices).
constexpr int kRoomSide = 100;
// 510 portals of four vertices take 2,040 entries.
constexpr int kRoomPortals = 510;

std::string GenerateRoomGrid()
{
    const int rooms = kRoomSide * kRoomSide;
    const int vertexColumns = kRoomSide + 1;
    const int vertices = vertexColumns * vertexColumns;
    std::string text;
    text.reserve(size_t(rooms) * 400);
    char line[512];
    text += "[VNUM=1.74]\r\n";
    std::snprintf(line, sizeof(line),
                  "[NUMSURFACES=1]\r\n[NUMVERTICES=%d]\r\n[NUMTEXTUREPLANES=0]\r\n[NUMPOLYGONS=%d]\r\n"
                  "[NUMPATCHES=0]\r\n[NUMHEIGHTFIELDS=0]\r\n[NUMLIGHTS=0]\r\n[NUMVISAREAS=%d]\r\n"
                  "[NUMVISAREAPLANES=%d]\r\n[NUMVISAREAPORTALS=%d]\r\n[NUMVISAREAANTIPORTALS=0]\r\n"
                  "[NUMVERTEXREFS=%d]\r\n[NUMTRILISTS=0]\r\n",
                  vertices, rooms, rooms, 6 * rooms, kRoomPortals, 5 * rooms);
    text += line;
    text += "SRF,floor,0,2,,textures\\floor.tga,,0,,0,512,0,0,1,0,0,0,0,40,40,40,0,0\r\n";
    for (int y = 0; y <= kRoomSide; ++y)
        for (int x = 0; x <= kRoomSide; ++x)
        {
            // Vertex coordinates are written at 100 times the scale of the area records: the
            // corner at x = 1 is 25600 here and 256 in the VISAREA and VISPLANE lines.
            std::snprintf(line, sizeof(line), "D,%d,%d,0,%d,%d,0,0,0,0,256,0\r\n", x * 25600, y * 25600,
                          x * 1024, y * 1024);
            text += line;
        }
    for (int y = 0; y < kRoomSide; ++y)
        for (int x = 0; x < kRoomSide; ++x)
        {
            // The quads are written in the same row order as the rooms below, so the floor of room
            // n is polygon n + 1. The area records rely on this.
            const int a = y * vertexColumns + x + 1;
            std::snprintf(line, sizeof(line),
                          "P,4,%d,%d,%d,%d,0,0,255,0,1,0,0,0,0,0,0,0,0,0,1,65535,0,0,64,64,0,0,0,0,0,\r\n", a,
                          a + 1, a + vertexColumns + 1, a + vertexColumns);
            text += line;
        }
    // Counts the portals over all rooms, since the header has already promised exactly
    // kRoomPortals. A full row gives 198, so rows 0 and 1 are complete and the third row supplies
    // the last 114, ending with the east portal of its room 57.
    int portals = 0;
    for (int room = 0; room < rooms; ++room)
    {
        // Room 205 is x = 5, y = 2, so its box runs from 1280 to 1536 in x and from 512 to 768 in
        // y.
        const int x = room % kRoomSide, y = room / kRoomSide;
        const int x0 = x * 256, y0 = y * 256, x1 = x0 + 256, y1 = y0 + 256;
        // The record ends with a list of one primitive, the room's own floor.
        std::snprintf(line, sizeof(line), "VISAREA,room%d,0,0,0,%d,%d,0,%d,%d,256,0,0,0,0,1,%d\r\n", room, x0,
                      y0, x1, y1, room + 1);
        text += line;
        // Inward planes: normal and distance, inside where n.p + d >= 0.
        std::snprintf(line, sizeof(line),
                      "VISPLANE,%d,1,0,0,%d,0,0,0\r\nVISPLANE,%d,-1,0,0,%d,0,0,0\r\n"
                      "VISPLANE,%d,0,1,0,%d,0,0,0\r\nVISPLANE,%d,0,-1,0,%d,0,0,0\r\n"
                      "VISPLANE,%d,0,0,1,0,0,0,0\r\nVISPLANE,%d,0,0,-1,256,0,0,0\r\n",
                      room + 1, -x0, room + 1, x1, room + 1, -y0, room + 1, y1, room + 1, room + 1);
        text += line;
        // East and west through the shared wall.
        for (int side = 0; side < 2 && portals < kRoomPortals; ++side)
        {
            // Rooms at either end of a row have no neighbour on one side and get one portal less.
            // The target in the record is an area number, which starts at 1.
            const int target = side == 0 ? x + 1 : x - 1;
            if (target < 0 || target >= kRoomSide)
                continue;
            const int wall = side == 0 ? x1 : x0;
            std::snprintf(line, sizeof(line),
                          "VISPORTAL,%d,%d,,0,0,4,%d,%d,0,%d,%d,0,%d,%d,256,%d,%d,256\r\n", room + 1,
                          y * kRoomSide + target + 1, wall, y0, wall, y1, wall, y1, wall, y0);
            text += line;
            ++portals;
        }
    }
    return text;
}

// Owns a temporary directory with one generated world, registers it as a data directory and makes
// sure the core runs. ReadWorld opens the file by m_sName through the engine, while the plain
// reader uses the full m_sPath.
struct Fixture
{
    std::string m_sRoot;
    std::string m_sName;
    std::string m_sPath;
    size_t m_iBytes = 0;

    Fixture(const char* name, std::string (*generate)())
    {
        Quelta::Error.AddCallback(Silent, nullptr);
        // mkdtemp replaces the X characters in place, so the pattern must be a writable array and
        // not a string literal.
        char pattern[] = "/tmp/quelta-bench-world.XXXXXX";
        m_sRoot = mkdtemp(pattern);
        m_sName = name;
        m_sPath = m_sRoot + "/" + name;
        std::string text = generate();
        m_iBytes = text.size();
        // Binary mode keeps the line ends and the byte count as generated.
        FILE* file = std::fopen(m_sPath.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
        Quelta::File.AddDataDirectory(m_sRoot.c_str());
        // The flag is shared by both fixtures, so the second one built finds the core running and
        // does not start it again.
        if (!s_bCoreStarted)
            Quelta::Main.InitCore();
        s_bCoreStarted = true;
    }
    // Runs at program exit, as the fixtures are function statics. Whichever is destroyed first
    // stops the core, and the other sees the cleared flag and only removes its files.
    ~Fixture()
    {
        if (s_bCoreStarted)
            Quelta::Main.DeInit();
        s_bCoreStarted = false;
        g_TextureManager.PurgeUnusedResources();
        Quelta::File.RemoveDataDirectory(m_sRoot.c_str());
        // rmdir removes empty directories only, so the file has to go first.
        unlink(m_sPath.c_str());
        rmdir(m_sRoot.c_str());
    }
    static inline bool s_bCoreStarted = false;
};

Fixture& GetFixture()
{
    // Built on first use, so a run filtered to the other benchmarks does not generate this world.
    // The callers fetch it before their timed loop starts.
    static Fixture s_Fixture("grid.k3d", GenerateWorld);
    return s_Fixture;
}

Fixture& GetRoomFixture()
{
    static Fixture s_Fixture("rooms.k3d", GenerateRoomGrid);
    return s_Fixture;
}

// The reader on the fixture's file; `check` tells whether the world it read is whole.
void ReadWorld(benchmark::State& state, Fixture& fixture, bool (*check)())
{
    for (auto _ : state)
    {
        // Every iteration reads into a freshly started core. The restart is not timed, while
        // opening the file is, as it is in the plain reader.
        state.PauseTiming();
        Quelta::Main.DeInit();
        Quelta::Main.InitCore();
        state.ResumeTiming();
        IVFileInStream* stream = Quelta::File.Open(fixture.m_sName.c_str());
        bool ok = ReadWorldFromStream(stream, fixture.m_sName.c_str(), 0xFFFF);
        // The check compares the table counts, so a partly read world ends the benchmark instead
        // of giving a flattering time.
        if (!ok || !check())
        {
            state.SkipWithError("the world did not load");
            break;
        }
        benchmark::DoNotOptimize(PrimBox[NumOfWorldPolys]);
    }
    // Both readers report bytes over the same file size, which makes their throughputs directly
    // comparable.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fixture.m_iBytes));
    state.counters["primitives"] = double(NumOfWorldPolys);
    state.counters["areas"] = double(VisAreaCounter);
}

// The same file through fopen, 64 KB buffered reads, a split at commas and line ends, and strtod
// on every field.
void BufferedReadStrtod(benchmark::State& state, Fixture& fixture)
{
    static char buffer[65536];
    for (auto _ : state)
    {
        FILE* file = std::fopen(fixture.m_sPath.c_str(), "rb");
        char field[256];
        // Field and length live outside the read loop, so a field cut by the end of one 64 KB
        // block is completed from the next.
        size_t length = 0;
        double sum = 0.0;
        size_t read;
        while ((read = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        {
            for (size_t i = 0; i < read; ++i)
            {
                char c = buffer[i];
                // Every separator ends a field, so a line end of two characters also yields an
                // empty one. Words such as record names go through strtod too and add 0 to the
                // sum.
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

void BM_ReadWorldFile(benchmark::State& state)
{
    ReadWorld(state, GetFixture(), [] { return NumOfWorldPolys == uint32_t(kColumns * kRows); });
}

void BM_BufferedReadStrtod(benchmark::State& state)
{
    BufferedReadStrtod(state, GetFixture());
}

void BM_ReadRoomGrid(benchmark::State& state)
{
    ReadWorld(state, GetRoomFixture(),
              []
              {
                  // Both counts must be exact: 10,000 areas and 510 portals, so a single rejected
                  // portal fails the run.
                  return VisAreaCounter == uint32_t(kRoomSide * kRoomSide) &&
                         VisAreaPortalCounter == uint32_t(kRoomPortals);
              });
}

void BM_RoomGridBufferedReadStrtod(benchmark::State& state)
{
    BufferedReadStrtod(state, GetRoomFixture());
}

BENCHMARK(BM_ReadWorldFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BufferedReadStrtod)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ReadRoomGrid)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RoomGridBufferedReadStrtod)->Unit(benchmark::kMillisecond)->MinTime(2.0);
} // namespace

BENCHMARK_MAIN();
