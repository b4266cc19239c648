// The committed sample textures: the texture writer makes them again byte for byte (the DDS with
// the engine's DXT coder), and each one decodes to the size and kind it was made with.
#include "sourcefiles.hpp"
#include "texbuild.hpp"

#include <materials/qelcoretexturewrappers.hpp>

#include <kesto/image.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

// Rebuilds the sample textures in memory, compares them with the files on disk, and measures how
// far the surface textures differ in colour. What a file should contain is worked out from its
// name, so a renamed or added texture can need a change in those name checks. Both tests read the
// files on disk and decode them from memory, without starting the engine.
TEST(SampleTextures, TheWriterMakesTheCommittedFilesAgainAndEachDecodes)
{
    const std::vector<texbuild::SampleFile> files = texbuild::BuildSampleTextures(CompressDXTImage);
    ASSERT_EQ(files.size(), 34u);
    for (const texbuild::SampleFile& file : files)
    {
        const std::vector<uint8_t> committed = qtest::ReadSourceFile("data/" + file.m_sPath);
        // A mismatch is recorded and the loop goes on, so one run names every outdated file. A
        // file that does not decode ends the test, since the checks after it need the image.
        EXPECT_TRUE(committed == file.m_Bytes) << file.m_sPath << ": regenerate with: texwrite sample data";
        Image_cl image(1);
        ASSERT_EQ(image.LoadFromMemory(committed.data(), committed.size(), file.m_sPath.c_str()), 0)
            << file.m_sPath;
        EXPECT_TRUE(image.IsPowerOf2()) << file.m_sPath;
        const bool dds = file.m_sPath.find(".dds") != std::string::npos;
        if (dds)
        {
            // DXT1 blocks of 64 x 64 down to 1 x 1, kept raw.
            EXPECT_EQ(image.GetRawMapCount(), 1) << file.m_sPath;
            // The count leaves out the base level: 32, 16, 8, 4, 2 and 1 make six, so map 6 is the
            // 1 x 1 level.
            EXPECT_EQ(image.GetRawNumMipMaps(), 6) << file.m_sPath;
            EXPECT_EQ(image.GetRawMapData(0, 6).m_iWidth, 1);
            EXPECT_EQ(image.GetRawMapData(0, 6).m_iSize, 8) << "one block";
        }
        else
            EXPECT_EQ(image.GetColorMapCount(), file.m_sPath.find("screen.tex") != std::string::npos ? 4 : 1)
                << file.m_sPath;
        const bool scorch = file.m_sPath.find("scorch") != std::string::npos;
        const bool particle = file.m_sPath.find("QelParticle_") != std::string::npos;
        const bool cutOut = file.m_sPath.find("emblem") != std::string::npos ||
                            file.m_sPath.find("clouds") != std::string::npos;
        // Checked in both directions: a texture outside the three groups fails if it has an
        // opacity map.
        EXPECT_EQ(image.HasOpacityMap(), scorch || particle || cutOut) << file.m_sPath;
        EXPECT_EQ(image.HasHeightMap(), file.m_sPath.find("bump") != std::string::npos) << file.m_sPath;
        if (scorch)
        {
            const ImageMap_cl* alpha = image.GetOpacityMap(0);
            EXPECT_EQ(alpha->GetData()[0], 0) << "transparent corner";
            // The map holds one byte per texel in rows of 64, so this is row 32, column 32.
            EXPECT_GT(alpha->GetData()[32 * 64 + 32], 200) << "dark centre";
        }
    }
    EXPECT_EQ(files.back().m_sPath, "base/Editor/textures/missing.tga");
}

// The sample surfaces' textures tell their surfaces apart in a frame: the mean colours of any two
// differ by at least 60 over the three channels.
TEST(SampleTextures, TheSurfacesTexturesDifferInColour)
{
    const char* const surfaces[] = {"sample/textures/floor.tga", "sample/textures/wall.tga",
                                    "sample/textures/stone.tga", "sample/textures/screen.tga"};
    std::vector<std::array<double, 3>> means;
    for (const char* path : surfaces)
    {
        const std::vector<uint8_t> bytes = qtest::ReadSourceFile(std::string("data/") + path);
        Image_cl image(1);
        ASSERT_EQ(image.LoadFromMemory(bytes.data(), bytes.size(), path), 0) << path;
        const ImageMap_cl* map = image.GetColorMap(0);
        ASSERT_NE(map, nullptr) << path;
        const size_t texels = size_t(map->GetWidth()) * size_t(map->GetHeight());
        std::array<double, 3> mean{};
        // The depth is the step from texel to texel, and the first three bytes are read, so a
        // fourth channel would not enter the mean. Dividing each value before adding keeps the
        // means between 0 and 255.
        for (size_t i = 0; i < texels; ++i)
            for (int c = 0; c < 3; ++c)
                mean[size_t(c)] += map->GetData()[i * size_t(map->GetDepth()) + size_t(c)] / double(texels);
        means.push_back(mean);
    }
    // Starting b at a + 1 visits each pair once, six pairs for four surfaces.
    for (size_t a = 0; a < means.size(); ++a)
        for (size_t b = a + 1; b < means.size(); ++b)
        {
            // The sum of the channel differences: means of (100, 90, 80) and (130, 70, 60) give 30
            // + 20 + 20 = 70 and pass.
            double distance = 0.0;
            for (int c = 0; c < 3; ++c)
                distance += std::fabs(means[a][size_t(c)] - means[b][size_t(c)]);
            EXPECT_GE(distance, 60.0) << surfaces[a] << " and " << surfaces[b];
        }
}
