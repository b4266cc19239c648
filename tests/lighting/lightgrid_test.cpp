// The light grid: the writer and loader round trip, interpolation, clamping, the direction mask, bad
// files, the world's grid loaded through the data directories, and the klgwrite tool.
#include "lighttest.hpp"
#include "tempdir.hpp"

#include <engine/qelapifile.hpp>
#include <engine/qelapiquelta.hpp>

#include <kesto/vfilestreammanager.hpp>
#include <kesto/vlightgrid.hpp>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

using namespace lighttest;

namespace
{
// A grid of 2 x 2 x 2 cells of 10 units from (0, 0, 0): cell centres at 5 and 15 on each axis.
// Direction d of cell (x, y, z) holds red 10 x (x + 2y + 4z) + d, green 100 + d, blue 0.
RefCountedPtr<VLightGrid_cl> MakeGrid(float scale = 255.0f)
{
    RefCountedPtr<VLightGrid_cl> grid = new (0, __FILE__, __LINE__) VLightGrid_cl();
    EXPECT_TRUE(grid->Create(VVertex3f(0, 0, 0), VVertex3f(10, 10, 10), 2, 2, 2, scale));
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                for (int d = 0; d < VLIGHTGRID_DIRECTIONS; ++d)
                    grid->SetCellColor(x, y, z, d, uint8_t(10 * (x + 2 * y + 4 * z) + d), uint8_t(100 + d),
                                       0);
    return grid;
}

std::vector<uint8_t> Bytes(const VLightGrid_cl& grid)
{
    VMemoryOutStream out;
    EXPECT_TRUE(grid.WriteToStream(&out));
    return std::vector<uint8_t>(out.GetData(), out.GetData() + out.GetSize());
}

VLightGrid_cl* Load(const std::vector<uint8_t>& bytes, VLightGrid_cl* existing = nullptr)
{
    VMemoryInStream stream(bytes.data(), bytes.size(), false, "grid.klg");
    return VLightGrid_cl::LoadFromStream(&stream, "grid.klg", existing);
}

template <class T>
void Patch(std::vector<uint8_t>& bytes, size_t offset, T value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

void ExpectColor(const VVertex3f& color, float r, float g, float b, const char* what)
{
    EXPECT_NEAR(color.x, r, 1e-4f) << what;
    EXPECT_NEAR(color.y, g, 1e-4f) << what;
    EXPECT_NEAR(color.z, b, 1e-4f) << what;
}
} // namespace

TEST_F(LightTest, LightGridRoundTrip)
{
    RefCountedPtr<VLightGrid_cl> grid = MakeGrid(2.0f);
    std::vector<uint8_t> bytes = Bytes(*grid);
    ASSERT_EQ(bytes.size(), VLightGrid_cl::HEADER_SIZE + 8 * VLightGrid_cl::CELL_SIZE);
    EXPECT_EQ(std::memcmp(bytes.data(), "KLGR", 4), 0);

    RefCountedPtr<VLightGrid_cl> loaded = Load(bytes);
    ASSERT_NE(loaded.Get(), nullptr);
    EXPECT_EQ(loaded->GetCountX(), 2);
    EXPECT_EQ(loaded->GetCountZ(), 2);
    EXPECT_EQ(loaded->GetCellSize().y, 10.0f);
    EXPECT_EQ(loaded->GetColorScale(), 2.0f);
    uint8_t rgb[3];
    loaded->GetCellColor(1, 1, 1, VLIGHTGRID_NEG_Z, rgb);
    EXPECT_EQ(rgb[0], 75);
    EXPECT_EQ(rgb[1], 105);
    EXPECT_EQ(Bytes(*loaded), bytes);

    // Loading into an existing grid replaces its contents and returns it.
    RefCountedPtr<VLightGrid_cl> existing = new (0, __FILE__, __LINE__) VLightGrid_cl();
    existing->Create(VVertex3f(1, 1, 1), VVertex3f(1, 1, 1), 1, 1, 1);
    EXPECT_EQ(Load(bytes, existing), existing.Get());
    EXPECT_EQ(existing->GetCountY(), 2);
    EXPECT_EQ(Bytes(*existing), bytes);
}

TEST_F(LightTest, LightGridInterpolatesBetweenCellCentres)
{
    RefCountedPtr<VLightGrid_cl> grid = MakeGrid(); // scale 255: a colour is its byte value
    VVertex3f out[6];

    // At a cell centre: that cell's colours.
    grid->GetColorsAtPositionI(VVertex3f(15, 5, 15), out, VLIGHTGRID_ALL_DIRECTIONS);
    ExpectColor(out[VLIGHTGRID_POS_X], 50, 100, 0, "centre of cell (1, 0, 1)");
    ExpectColor(out[VLIGHTGRID_NEG_Z], 55, 105, 0, "centre of cell (1, 0, 1), -z");

    // Half way between two centres on x; a quarter of the way on y.
    grid->GetColorsAtPositionI(VVertex3f(10, 5, 5), out, VLIGHTGRID_ALL_DIRECTIONS);
    ExpectColor(out[0], 5, 100, 0, "between (0,0,0) and (1,0,0)");
    grid->GetColorsAtPositionI(VVertex3f(5, 7.5f, 5), out, VLIGHTGRID_ALL_DIRECTIONS);
    ExpectColor(out[0], 5, 100, 0, "a quarter toward (0,1,0)");
    // The grid's centre: the mean of all eight cells, 10 x (0.5 + 1 + 2) = 35.
    grid->GetColorsAtPositionI(VVertex3f(10, 10, 10), out, VLIGHTGRID_ALL_DIRECTIONS);
    ExpectColor(out[3], 38, 103, 0, "grid centre, -y");

    // Outside the grid (and inside its outer half cells) the border values hold.
    grid->GetColorsAtPositionI(VVertex3f(-1000, 2, -5), out, VLIGHTGRID_ALL_DIRECTIONS);
    ExpectColor(out[0], 0, 100, 0, "below the grid");
    grid->GetColorsAtPositionI(VVertex3f(1e30f, 1e30f, 17), out, VLIGHTGRID_ALL_DIRECTIONS);
    ExpectColor(out[1], 71, 101, 0, "beyond the grid");
    grid->GetColorsAtPositionI(VVertex3f(std::nanf(""), 15, 15), out, VLIGHTGRID_ALL_DIRECTIONS);
    ExpectColor(out[0], 60, 100, 0, "not a number: the first cell on that axis");

    // The colour scale: byte / 255 x scale.
    RefCountedPtr<VLightGrid_cl> scaled = MakeGrid(1.0f);
    scaled->GetColorsAtPositionI(VVertex3f(15, 15, 15), out, VLIGHTGRID_ALL_DIRECTIONS);
    ExpectColor(out[2], 72.0f / 255.0f, 102.0f / 255.0f, 0, "scale 1");
}

TEST_F(LightTest, LightGridWritesOnlyTheMaskedDirections)
{
    RefCountedPtr<VLightGrid_cl> grid = MakeGrid();
    VVertex3f out[6];
    for (VVertex3f& v : out)
        v.Set(-1, -1, -1);
    grid->GetColorsAtPositionI(VVertex3f(5, 5, 5), out, (1 << VLIGHTGRID_NEG_X) | (1 << VLIGHTGRID_POS_Z));
    for (int d = 0; d < 6; ++d)
    {
        if (d == VLIGHTGRID_NEG_X || d == VLIGHTGRID_POS_Z)
            ExpectColor(out[d], float(d), float(100 + d), 0, "masked in");
        else
            ExpectColor(out[d], -1, -1, -1, "masked out");
    }

    // An empty grid answers black for the masked directions.
    for (VVertex3f& v : out)
        v.Set(-1, -1, -1);
    VLightGrid_cl empty;
    empty.GetColorsAtPositionI(VVertex3f(5, 5, 5), out, 1);
    ExpectColor(out[0], 0, 0, 0, "empty grid");
    ExpectColor(out[1], -1, -1, -1, "empty grid, masked out");
}

TEST_F(LightTest, LightGridRefusesBadFiles)
{
    const std::vector<uint8_t> good = Bytes(*MakeGrid());
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    auto patched = [&good](size_t offset, auto value)
    {
        std::vector<uint8_t> bytes = good;
        Patch(bytes, offset, value);
        return bytes;
    };
    std::vector<uint8_t> extra = good;
    extra.push_back(0);
    // A header that asks for 255 x 255 x 255 cells of a file of 48 bytes: refused before allocating.
    std::vector<uint8_t> huge(good.begin(), good.begin() + VLightGrid_cl::HEADER_SIZE);
    Patch(huge, 32, int32_t(255));
    Patch(huge, 36, int32_t(255));
    Patch(huge, 40, int32_t(255));
    const Case cases[] = {
        {"empty", {}, "shorter than its 48-byte header"},
        {"short header", std::vector<uint8_t>(good.begin(), good.begin() + 47),
         "shorter than its 48-byte header"},
        {"magic", patched(0, 'X'), "does not start with KLGR"},
        {"version", patched(4, uint32_t(2)), "version 2"},
        {"no cells in x", patched(32, int32_t(0)), "0 x 2 x 2 cells"},
        {"negative count", patched(40, int32_t(-3)), "2 x 2 x -3 cells"},
        {"too many cells", patched(36, int32_t(1 << 30)), "cells in all"},
        {"zero cell size", patched(24, 0.0f), "cell size"},
        {"infinite origin", patched(8, INFINITY), "origin"},
        {"NaN cell size", patched(28, std::nanf("")), "cell size"},
        {"negative scale", patched(44, -1.0f), "colour scale"},
        {"truncated cells", std::vector<uint8_t>(good.begin(), good.end() - 1), "truncated"},
        {"huge header", huge, "truncated"},
        {"bytes after the cells", extra, "1 bytes follow"},
    };
    RefCountedPtr<VLightGrid_cl> existing = MakeGrid();
    for (const Case& c : cases)
    {
        m_Capture.Clear();
        EXPECT_EQ(Load(c.bytes, existing), nullptr) << c.what;
        EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, "light grid 'grid.klg' not loaded")) << c.what;
        EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, c.message)) << c.what << "\n" << m_Capture.Dump();
        // A failed load keeps what the grid held.
        EXPECT_EQ(Bytes(*existing), good) << c.what;
    }
}

TEST_F(LightTest, WorldLightGridLoadsThroughTheDataDirectories)
{
    qtest::TempDir dir;
    ASSERT_TRUE(dir.MakeFolder("maps"));
    ASSERT_TRUE(Quelta::File.AddDataDirectory(dir.Path().c_str()));
    m_Capture.Clear();

    // No file: no grid, no message.
    EXPECT_FALSE(LoadLightGridFile("maps/sample"));
    EXPECT_EQ(GetWorldLightGrid(), nullptr);
    EXPECT_TRUE(m_Capture.Messages().empty()) << m_Capture.Dump();

    ASSERT_TRUE(MakeGrid()->SaveToFile("maps/sample.klg", Quelta::File.GetManager()));
    EXPECT_TRUE(LoadLightGridFile("MAPS\\Sample"));
    ASSERT_NE(GetWorldLightGrid(), nullptr);
    EXPECT_EQ(GetWorldLightGrid()->GetCountX(), 2);

    // The next world's load replaces the grid, with none when its file is missing.
    EXPECT_FALSE(LoadLightGridFile("maps/other"));
    EXPECT_EQ(GetWorldLightGrid(), nullptr);

    // The file manager is the grid loader's, not the engine's only.
    RefCountedPtr<IVFileStreamManager> disk = new (0, __FILE__, __LINE__) VDiskFileStreamManager();
    ASSERT_TRUE(disk->SetDataDirectory(0, dir.Path().c_str()));
    RefCountedPtr<VLightGrid_cl> direct = VLightGrid_cl::LoadFromFile("maps/sample.klg", nullptr, disk);
    ASSERT_NE(direct.Get(), nullptr);
    EXPECT_EQ(VLightGrid_cl::LoadFromFile("maps/none.klg", nullptr, disk), nullptr);
    EXPECT_EQ(VLightGrid_cl::LoadFromFile("maps/sample.klg", nullptr, nullptr), nullptr);

    EXPECT_TRUE(Quelta::File.RemoveAllDataDirectories());
}

TEST_F(LightTest, KlgwriteToolWritesAGrid)
{
    // The tool is built into the folder of the test programs.
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    std::string tool = self;
    tool = tool.substr(0, tool.rfind('/')) + "/klgwrite";
    qtest::TempDir dir;
    ASSERT_TRUE(dir.Write("grid.txt", "# a sample grid\n"
                                      "origin -64 0 0\n"
                                      "cellsize 32 32 64\n"
                                      "scale 2\n"
                                      "cells 3 1 2\n"
                                      "fill 10 20 30\n"
                                      "cell 2 0 1  1 2 3  4 5 6  7 8 9  10 11 12  13 14 15  16 17 18\n"));
    std::string command = tool + " " + (dir / "grid.txt") + " " + (dir / "grid.klg");
    ASSERT_EQ(std::system(command.c_str()), 0);

    RefCountedPtr<IVFileStreamManager> disk = new (0, __FILE__, __LINE__) VDiskFileStreamManager();
    ASSERT_TRUE(disk->SetDataDirectory(0, dir.Path().c_str()));
    RefCountedPtr<VLightGrid_cl> grid = VLightGrid_cl::LoadFromFile("grid.klg", nullptr, disk);
    ASSERT_NE(grid.Get(), nullptr);
    EXPECT_EQ(grid->GetOrigin().x, -64.0f);
    EXPECT_EQ(grid->GetCellSize().z, 64.0f);
    EXPECT_EQ(grid->GetCountX(), 3);
    EXPECT_EQ(grid->GetCountZ(), 2);
    EXPECT_EQ(grid->GetColorScale(), 2.0f);
    uint8_t rgb[3];
    grid->GetCellColor(0, 0, 0, VLIGHTGRID_NEG_Z, rgb);
    EXPECT_EQ(rgb[2], 30);
    grid->GetCellColor(2, 0, 1, VLIGHTGRID_POS_Y, rgb);
    EXPECT_EQ(rgb[0], 7);
    EXPECT_EQ(rgb[2], 9);

    // A bad description is refused with the line named, and nothing is written.
    ASSERT_TRUE(dir.Write("bad.txt", "cells 2 2 2\ncell 5 0 0 1 2 3\n"));
    command = tool + " " + (dir / "bad.txt") + " " + (dir / "bad.klg") + " 2>" + (dir / "bad.log");
    EXPECT_NE(std::system(command.c_str()), 0);
    EXPECT_NE(qtest::ReadNativeFile(dir / "bad.log").find("line 2"), std::string::npos);
    EXPECT_TRUE(qtest::ReadNativeFile(dir / "bad.klg").empty());
}
