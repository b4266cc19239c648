// The committed sample textures: the texture writer makes them again byte for byte, and each one
// decodes to the size and kind it was made with.
#include "sourcefiles.hpp"
#include "texbuild.hpp"

#include <kesto/image.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(SampleTextures, TheWriterMakesTheCommittedFilesAgainAndEachDecodes)
{
    const std::vector<texbuild::SampleFile> files = texbuild::BuildSampleTextures();
    ASSERT_EQ(files.size(), 10u);
    for (const texbuild::SampleFile& file : files)
    {
        const std::vector<uint8_t> committed = qtest::ReadSourceFile("data/" + file.m_sPath);
        EXPECT_TRUE(committed == file.m_Bytes) << file.m_sPath << ": regenerate with: texwrite sample data";
        Image_cl image(1);
        ASSERT_EQ(image.LoadFromMemory(committed.data(), committed.size(), file.m_sPath.c_str()), 0)
            << file.m_sPath;
        EXPECT_TRUE(image.IsPowerOf2()) << file.m_sPath;
        EXPECT_EQ(image.GetColorMapCount(), 1);
        const bool scorch = file.m_sPath.find("scorch") != std::string::npos;
        EXPECT_EQ(image.HasOpacityMap(), scorch) << file.m_sPath;
        EXPECT_EQ(image.HasHeightMap(), file.m_sPath.find("bump") != std::string::npos) << file.m_sPath;
        if (scorch)
        {
            const ImageMap_cl* alpha = image.GetOpacityMap(0);
            EXPECT_EQ(alpha->GetData()[0], 0) << "transparent corner";
            EXPECT_GT(alpha->GetData()[32 * 64 + 32], 200) << "dark centre";
        }
    }
    EXPECT_EQ(files.back().m_sPath, "base/Editor/textures/missing.tga");
}
