// Skies and their layers: activation into the active sky state, the box's geometry, the texture
// coordinates of the mappings, the sky block of chunk files, and the layers as the sky pass draws
// them, read back as pixels (the camera at the origin looks along +z, screen right +x, down +y).
#include "../effectpasses/effectpasses.hpp"

#include <pipeline/qelcoresky.hpp>
#include <pipeline/qelcoreskypass.hpp>
#include <renderer/qelcorerenderer.hpp>

#include "tempdir.hpp"

#include <engine/Quelta.hpp>

#include <kesto/vchunkfile.hpp>
#include <kesto/vfilestream.hpp>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using fxtest::ReadPixel;
using qtest::Rgb;

constexpr uint32_t kSkyChunk = VCHUNKID('S', 'K', 'Y', ' ');

// An uncompressed TGA of width x height texels (RGBA, top row first).
std::string Tga(int width, int height, const std::vector<uint8_t>& rgba)
{
    std::string bytes(18, '\0');
    bytes[2] = 2;
    bytes[12] = char(width & 255), bytes[13] = char(width >> 8);
    bytes[14] = char(height & 255), bytes[15] = char(height >> 8);
    bytes[16] = 32;
    bytes[17] = 0x28; // eight alpha bits, top row first
    for (size_t i = 0; i + 3 < rgba.size(); i += 4)
        bytes += {char(rgba[i + 2]), char(rgba[i + 1]), char(rgba[i]), char(rgba[i + 3])};
    return bytes;
}
std::string PlainTga(Rgb c, int alpha = 255)
{
    std::vector<uint8_t> texels;
    for (int i = 0; i < 16; ++i)
        texels.insert(texels.end(), {uint8_t(c.r), uint8_t(c.g), uint8_t(c.b), uint8_t(alpha)});
    return Tga(4, 4, texels);
}

// The active sky state and the far clip as a test found them come back afterwards; the textures the
// test's skies loaded are let go.
class SkyStateTest : public fxtest::EffectPassTest
{
protected:
    void SetUp() override
    {
        fxtest::EffectPassTest::SetUp();
        if (HasFatalFailure())
            return;
        // Colours that texture compression keeps as they are.
        ASSERT_TRUE(m_Dir.Write("sky/red.tga", PlainTga({255, 0, 0})));
        ASSERT_TRUE(m_Dir.Write("sky/blue.tga", PlainTga({0, 0, 255})));
        // Green on the half of u from 0.5 on, nothing on the other half.
        std::vector<uint8_t> half;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                half.insert(half.end(), {0, 255, 0, uint8_t(x >= 8 ? 255 : 0)});
        ASSERT_TRUE(m_Dir.Write("sky/half.tga", Tga(16, 16, half)));
        ASSERT_TRUE(Quelta::File.AddDataDirectory(m_Dir.Path().c_str()));
        g_CoreView.iRenderDepth = 10000;
        m_bSavedFastGeometry = g_RendererCore.bFastGeomMemory;
    }
    void TearDown() override
    {
        ReleaseActiveSky();
        FreeSkyConfig();
        g_SkyConfig.bAlways = 1;
        g_SkyConfig.bFog = 0;
        g_SkyConfig.iSegments = 0;
        g_SkyConfig.pfnRebuild = nullptr;
        g_RendererCore.bFastGeomMemory = m_bSavedFastGeometry;
        QelSky_cl::ElementManagerDeleteAll();
        Quelta::File.RemoveDataDirectory(m_Dir.Path().c_str());
        fxtest::EffectPassTest::TearDown();
    }
    static void Describe(QelSkyLayer_cl& layer, const char* texture, QEL_SKY_MappingType mapping,
                         QEL_SKY_TranspType blending)
    {
        layer.SetTextureFile(texture);
        layer.SetMapping(mapping);
        layer.SetBlending(blending);
    }
    // The vertex of face f at row r and column c of an n x n box built in system memory.
    static const float* Vertex(int face, int row, int column, int n)
    {
        const auto* vertices = static_cast<const float*>(g_SkyConfig.pVertices);
        return vertices + ((face * (n + 1) + row) * (n + 1) + column) * (SKY_VERTEX_STRIDE / 4);
    }
    qtest::TempDir m_Dir;
    uint8_t m_bSavedFastGeometry = 1;
};

TEST_F(SkyStateTest, TheBoxAtRenderDepth10000HasSixGridFacesOfExactCorners)
{
    g_RendererCore.bFastGeomMemory = 0; // the vertices stay readable in system memory
    QelSky_cl sky(nullptr, 4);
    QelSkyLayer_cl layer;
    Describe(layer, "sky/red.tga", QEL_SKY_MAPPING_CUBEMAP, QEL_SKY_TRANSP_NONE);
    sky.SetLayer(0, &layer);
    sky.Activate();
    // 10000 x 1.15 in single precision is 11499.9997: truncated.
    EXPECT_EQ(g_SkyConfig.iSkySize, 11499);
    ASSERT_NE(g_SkyConfig.pVertices, nullptr);
    ASSERT_NE(g_SkyConfig.pIndices, nullptr);
    EXPECT_EQ(g_SkyConfig.iIndexDataSize, 4 * (2 * 4 + 4) * 2) << "n (2n + 4) 16-bit indices per face";
    // Face 0 is x = -h with y along the columns and z along the rows; the running coordinates grow
    // by 2874.75 from -5749 and the last row and column lie at exactly +5749.
    EXPECT_FLOAT_EQ(Vertex(0, 0, 0, 4)[0], -5749.0f);
    EXPECT_FLOAT_EQ(Vertex(0, 0, 0, 4)[1], -5749.0f);
    EXPECT_FLOAT_EQ(Vertex(0, 0, 1, 4)[1], -5749.0f + 2874.75f);
    EXPECT_FLOAT_EQ(Vertex(0, 2, 0, 4)[2], -5749.0f + 2 * 2874.75f);
    EXPECT_EQ(Vertex(0, 4, 4, 4)[1], 5749.0f);
    EXPECT_EQ(Vertex(0, 4, 4, 4)[2], 5749.0f);
    // Faces 1..5: x = +h, y = -h (x along the columns), y = +h, z = -h (y along the rows), z = +h;
    // 25 vertices each, so face f starts at vertex 25 f.
    EXPECT_EQ(Vertex(1, 0, 0, 4)[0], 5749.0f);
    EXPECT_EQ(Vertex(2, 1, 3, 4)[1], -5749.0f);
    EXPECT_FLOAT_EQ(Vertex(2, 1, 3, 4)[0], -5749.0f + 3 * 2874.75f);
    EXPECT_EQ(Vertex(3, 0, 0, 4)[1], 5749.0f);
    EXPECT_EQ(Vertex(4, 0, 0, 4)[2], -5749.0f);
    EXPECT_FLOAT_EQ(Vertex(4, 1, 0, 4)[1], -5749.0f + 2874.75f);
    EXPECT_EQ(Vertex(5, 4, 4, 4)[2], 5749.0f);
    // One strip per row: the repeated start, the pairs, the repeated end; face 1 from vertex 25.
    const uint16_t* indices = g_SkyConfig.pIndices;
    const std::vector<uint16_t> firstRow(indices, indices + 12);
    EXPECT_EQ(firstRow, (std::vector<uint16_t>{0, 0, 5, 1, 6, 2, 7, 3, 8, 4, 9, 9}));
    EXPECT_EQ(indices[12], 5) << "the second row starts at its first vertex";
    EXPECT_EQ(indices[48], 25) << "face 1";
    EXPECT_EQ(indices[6 * 48 - 1], 6 * 25 - 1) << "the last index is the last vertex";
}

TEST_F(SkyStateTest, ActivationCopiesTheVisibleLayersInDrawingOrder)
{
    QelSky_cl sky(nullptr, 2);
    // Before any activation the sky at list index 0 counts as active.
    ASSERT_EQ(sky.GetNumber(), 0u);
    EXPECT_TRUE(sky.IsActive());
    const char* textures[4] = {"sky/red.tga", "sky/blue.tga", "sky/half.tga", "sky/red.tga"};
    for (int i = 0; i < 4; ++i)
    {
        QelSkyLayer_cl layer;
        Describe(layer, textures[i], QEL_SKY_MAPPING_CYLINDER, QEL_SKY_TRANSP_ALPHA);
        layer.SetIntensity(0.25f * float(i));
        sky.SetLayer(i, &layer);
    }
    sky.SetDrawingOrder(2, 0, 9, 2);
    sky.Activate();
    ASSERT_EQ(g_SkyConfig.iLayerCount, 3) << "layer 2, layer 0 and layer 2 again; 9 is skipped";
    EXPECT_STREQ(g_SkyConfig.layers[0].pszTexture, "sky/half.tga");
    EXPECT_STREQ(g_SkyConfig.layers[1].pszTexture, "sky/red.tga");
    EXPECT_STREQ(g_SkyConfig.layers[2].pszTexture, "sky/half.tga");
    EXPECT_EQ(g_SkyConfig.layers[1].iIntensity, 0);
    EXPECT_EQ(g_SkyConfig.layers[0].iIntensity, 127);
    ASSERT_NE(g_SkyConfig.layers[0].pTexture, nullptr);
    EXPECT_EQ(g_SkyConfig.layers[0].pTexture, g_SkyConfig.layers[2].pTexture) << "one texture, reused";

    // A hidden layer is left out; another sky's activation makes that one active.
    sky.HideLayer(0);
    EXPECT_TRUE(sky.IsLayerHidden(0));
    EXPECT_TRUE(sky.IsLayerHidden(7));
    sky.Activate();
    EXPECT_EQ(g_SkyConfig.iLayerCount, 2);
    QelSky_cl other(nullptr, 2);
    QelSkyLayer_cl layer;
    Describe(layer, "sky/blue.tga", QEL_SKY_MAPPING_DOME, QEL_SKY_TRANSP_NONE);
    other.SetLayer(0, &layer);
    other.Activate();
    EXPECT_TRUE(other.IsActive());
    EXPECT_FALSE(sky.IsActive());
    sky.Deactivate();
    EXPECT_EQ(g_SkyConfig.iLayerCount, 1) << "only the active sky empties the state";
    other.Deactivate();
    EXPECT_EQ(g_SkyConfig.iLayerCount, 0);
}

TEST_F(SkyStateTest, LayerSettingsWrappingIntensityAndMovement)
{
    QelSkyLayer_cl layer;
    EXPECT_STREQ(layer.GetTextureFile(), "");
    EXPECT_FLOAT_EQ(layer.GetHeightScale(), 6.5f);
    EXPECT_EQ(layer.GetBlendingType(), QEL_SKY_TRANSP_MULTIPLICATIVE);
    EXPECT_FLOAT_EQ(layer.GetIntensity(), 1.0f);
    for (auto [given, byte] : {std::pair{-2.0f, 0}, {0.5f, 127}, {1.0f, 255}, {7.0f, 255}})
    {
        layer.SetIntensity(given);
        EXPECT_EQ(layer.GetIntensityByte(), byte) << given;
    }
    layer.SetCubemapTextures("px", "mx", "py", "my", "pz", "mz");
    const char* stored[6] = {"mx", "px", "my", "py", "mz", "pz"};
    for (int face = 0; face < 6; ++face)
        EXPECT_STREQ(layer.GetCubemapTexture(face), stored[face]) << face;

    // A dome layer repeats its texture; a cylinder keeps the wrapping it had.
    QelSky_cl sky(nullptr, 2);
    QelSkyLayer_cl dome;
    sky.SetLayer(0, &dome);
    EXPECT_EQ(sky.GetLayer(0)->GetWrappingStatus(), 1);
    QelSkyLayer_cl cylinder;
    cylinder.SetMapping(QEL_SKY_MAPPING_CYLINDER);
    sky.SetLayer(1, &cylinder);
    EXPECT_EQ(sky.GetLayer(1)->GetWrappingStatus(), 0);

    // Intensity by drawing position: with the order 3, 2, 1, 0 position 1 is layer 2; on the active
    // sky its slot 2 follows.
    for (int i = 2; i < 4; ++i)
        sky.SetLayer(i, &dome);
    sky.SetDrawingOrder(3, 2, 1, 0);
    sky.Activate();
    sky.SetLayerIntensity(1, 0.5f);
    EXPECT_EQ(sky.GetLayer(2)->GetIntensityByte(), 127);
    EXPECT_NEAR(sky.GetLayerIntensity(1), 127.0f / 255.0f, 1e-6f);
    EXPECT_EQ(g_SkyConfig.layers[2].iIntensity, 127);
    EXPECT_EQ(sky.GetLayerIntensity(9), 0.0f);
    sky.SetLayerUVMovement(3, 0.25f, -0.5f);
    EXPECT_FLOAT_EQ(g_SkyConfig.layers[3].fScrollSpeed[1], -0.5f);
    EXPECT_FLOAT_EQ(sky.GetLayer(3)->GetUMovement(), 0.25f);
}

TEST_F(SkyStateTest, TextureCoordinatesOfTheThreeMappings)
{
    SkyLayer_t slot;
    slot.fTextureScale[0] = slot.fTextureScale[1] = 1.0f;
    slot.fHeightScale = 6.5f;
    slot.fHeightPos = 2.5f;
    float uv[2] = {};
    // Cube map, s = 1 / 1000: each face by its own rule.
    slot.iMapping = 2;
    const float onMinusX[3] = {-500, 100, 200}, onPlusZ[3] = {100, -200, 500};
    ASSERT_TRUE(ComputeSkyTexCoords(slot, 0, onMinusX, 1000, 4, 0, uv));
    EXPECT_FLOAT_EQ(uv[0], 0.6f);
    EXPECT_FLOAT_EQ(uv[1], 0.3f);
    ASSERT_TRUE(ComputeSkyTexCoords(slot, 5, onPlusZ, 1000, 4, 0, uv));
    EXPECT_FLOAT_EQ(uv[0], 0.6f);
    EXPECT_FLOAT_EQ(uv[1], 0.3f);
    // Dome: straight up is the texture's middle whatever the heights.
    slot.iMapping = 0;
    const float zenith[3] = {0, 0, 500};
    ASSERT_TRUE(ComputeSkyTexCoords(slot, 5, zenith, 1000, 4, 64, uv));
    EXPECT_NEAR(uv[0], 0.5f, 1e-3f);
    EXPECT_NEAR(uv[1], 0.5f, 1e-3f);
    // Cylinder: u around the vertical axis, v by the elevation; on the axis the last pair stays.
    slot.iMapping = 1;
    const float side[3] = {500, 0, 500};
    ASSERT_TRUE(ComputeSkyTexCoords(slot, 1, side, 1000, 4, 64, uv));
    EXPECT_NEAR(uv[0], 0.5f, 1e-6f) << "arccos(0) / pi";
    EXPECT_NEAR(uv[1], -0.0025f, 1e-6f) << "45 degrees up, lifted by the height position";
    const float nearAxis[3] = {20, -20, -500};
    float kept[2] = {};
    ASSERT_TRUE(ComputeSkyTexCoords(slot, 4, nearAxis, 1000, 4, 64, kept));
    EXPECT_EQ(kept[0], uv[0]);
    EXPECT_EQ(kept[1], uv[1]);
    slot.iMapping = 3;
    EXPECT_FALSE(ComputeSkyTexCoords(slot, 0, side, 1000, 4, 64, uv));
}

TEST_F(SkyStateTest, EachLayerShowsWhereItsTextureDoesAlonePairedOrNot)
{
    // Layer 0 a red dome; layer 1 green where its texture's u is at least 0.5, blended by alpha.
    // Looking up, the view's lower half has +y and so u above 0.5.
    for (int intensity : {255, 200})
    {
        SCOPED_TRACE(intensity == 255 ? "one pass for the pair" : "a pass per layer");
        QelSky_cl sky(nullptr, 4);
        QelSkyLayer_cl base;
        Describe(base, "sky/red.tga", QEL_SKY_MAPPING_DOME, QEL_SKY_TRANSP_NONE);
        QelSkyLayer_cl clouds;
        Describe(clouds, "sky/half.tga", QEL_SKY_MAPPING_DOME, QEL_SKY_TRANSP_ALPHA);
        for (QelSkyLayer_cl* layer : {&base, &clouds})
        {
            layer->SetTextureUScale(1.0f);
            layer->SetTextureVScale(1.0f);
            layer->SetHeightScale(1.0f);
            layer->SetHeightPos(0.0f);
        }
        clouds.SetIntensity(float(intensity) / 255.0f);
        sky.SetLayer(0, &base);
        sky.SetLayer(1, &clouds);
        sky.Activate();
        ASSERT_EQ(g_SkyConfig.iLayerCount, 2);
        Clear();
        RenderSkyPass(0, nullptr);
        EndFrame();
        EXPECT_EQ(ReadPixel(32, 3), (Rgb{255, 0, 0})) << "layer 0 alone";
        const Rgb lower = ReadPixel(32, 44);
        if (intensity == 255)
            EXPECT_EQ(lower, (Rgb{0, 255, 0})) << "layer 1 over it";
        else
            EXPECT_TRUE(lower.g > 180 && lower.g < 220 && lower.r > 35 && lower.r < 75)
                << "blended by its intensity: " << lower;
        ReleaseActiveSky();
    }
}

TEST_F(SkyStateTest, AMissingOrBadSegmentCountBuildsNothingAndTheRenderDepthRebuildsTheBox)
{
    QelSky_cl sky(nullptr, 0);
    QelSkyLayer_cl layer;
    Describe(layer, "sky/red.tga", QEL_SKY_MAPPING_DOME, QEL_SKY_TRANSP_NONE);
    sky.SetLayer(0, &layer);
    sky.Activate();
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, "segment count 0")) << m_Capture.Dump();
    EXPECT_EQ(g_SkyConfig.pIndices, nullptr);
    Clear();
    RenderSkyPass(0, nullptr);
    EndFrame();
    EXPECT_EQ(ReadPixel(32, 24), Background());

    QelSky_cl good(nullptr, 3);
    good.SetLayer(0, &layer);
    good.Activate();
    EXPECT_EQ(g_SkyConfig.iSkySize, 11499);
    g_CoreView.iRenderDepth = 20000;
    g_CoreView.bRenderDepthChanged = 1;
    Clear();
    RenderSkyPass(0, nullptr);
    EndFrame();
    g_CoreView.bRenderDepthChanged = 0;
    EXPECT_EQ(g_SkyConfig.iSkySize, 22999);
    EXPECT_EQ(ReadPixel(32, 24), (Rgb{255, 0, 0}));
}

// ---------------------------------------------------------------------------------------------
// The sky block

class SkyBlockTest : public SkyStateTest
{
protected:
    // The block of the active sky state written into one chunk: its bytes.
    std::vector<uint8_t> Write()
    {
        auto* out = K_NEW VMemoryOutStream();
        VChunkFile file;
        EXPECT_TRUE(file.Create(out, "sky.chk"));
        EXPECT_TRUE(file.StartChunk(kSkyChunk));
        EXPECT_EQ(QelSky_cl::SerializeSkyConfig(file), 1);
        EXPECT_TRUE(file.EndChunk());
        const std::vector<uint8_t> chunk(out->GetData() + VChunkFile::kHeaderSize +
                                             VChunkFile::kChunkHeaderSize,
                                         out->GetData() + out->GetSize());
        file.Close();
        delete out;
        return chunk;
    }
    // Reads a block of these bytes; the result of SerializeSkyConfig.
    int Read(const std::vector<uint8_t>& block)
    {
        std::vector<uint8_t> bytes = {'K', 'C', 'H', 'K', 1, 0, 0, 0, 'S', 'K', 'Y', ' '};
        const uint32_t length = uint32_t(block.size());
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(length >> (8 * i)));
        bytes.insert(bytes.end(), block.begin(), block.end());
        struct Reader : VChunkFile
        {
            int result = -1;
            bool OnStartChunk(uint32_t, int32_t) override
            {
                result = QelSky_cl::SerializeSkyConfig(*this);
                return true;
            }
        } file;
        EXPECT_TRUE(file.Open(K_NEW VMemoryInStream(bytes.data(), bytes.size()), "sky.chk"));
        file.ParseFile();
        file.Close();
        return file.result;
    }
    static void PutInt(std::vector<uint8_t>& out, int32_t v)
    {
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    }
};

TEST_F(SkyBlockTest, AnEmptyStateIs18BytesAndEachMappingWritesItsOwnFields)
{
    g_SkyConfig.iSegments = 5;
    const std::vector<uint8_t> empty = Write();
    ASSERT_EQ(empty.size(), 18u) << "magic, version, two switch bytes, segment count, layer count";
    EXPECT_EQ(std::vector<uint8_t>(empty.begin(), empty.begin() + 8),
              (std::vector<uint8_t>{0x42, 0xB6, 0x4A, 0x32, 1, 0, 0, 0}));
    EXPECT_EQ(empty[8], 1) << "always visible at start";

    // A cube map writes three bytes and six names; mapping 3 its three bytes alone; a dome the wrap
    // byte, nine floats and its name.
    QelSky_cl sky(nullptr, 2);
    QelSkyLayer_cl cube;
    Describe(cube, nullptr, QEL_SKY_MAPPING_CUBEMAP, QEL_SKY_TRANSP_NONE);
    cube.SetCubemapTextures("sky/red.tga", "", "", "", "", "");
    QelSkyLayer_cl odd;
    Describe(odd, nullptr, QEL_SKY_MappingType(3), QEL_SKY_TRANSP_ADDITIVE);
    QelSkyLayer_cl dome;
    Describe(dome, "sky/blue.tga", QEL_SKY_MAPPING_DOME, QEL_SKY_TRANSP_ALPHA);
    dome.SetUMovement(0.125f);
    sky.SetLayer(0, &cube);
    sky.SetLayer(1, &odd);
    sky.SetLayer(2, &dome);
    sky.Activate();
    const std::vector<uint8_t> block = Write();
    const size_t names = 6 * 4 + std::strlen("sky/red.tga");
    EXPECT_EQ(block.size(), 18u + (3 + names) + 3 + (3 + 1 + 9 * 4 + 4 + std::strlen("sky/blue.tga")));
    EXPECT_EQ(block[18], 2) << "mapping";
    EXPECT_EQ(block[18 + 3 + names], 3) << "the odd slot's mapping, then its blending and intensity";
    EXPECT_EQ(block[18 + 3 + names + 1], 2);

    // Read back into an emptied state: the same slots, rebuilt.
    ReleaseActiveSky();
    FreeSkyConfig();
    g_SkyConfig.iSegments = 9;
    ASSERT_EQ(Read(block), 1);
    EXPECT_EQ(g_SkyConfig.iLayerCount, 3);
    EXPECT_EQ(g_SkyConfig.iSegments, 2);
    EXPECT_STREQ(g_SkyConfig.layers[0].pszFaces[1], "sky/red.tga");
    EXPECT_STREQ(g_SkyConfig.layers[0].pszFaces[0], "");
    EXPECT_NE(g_SkyConfig.layers[0].pFaceTextures[1], nullptr);
    EXPECT_EQ(g_SkyConfig.layers[0].pFaceTextures[0], nullptr);
    EXPECT_EQ(g_SkyConfig.layers[1].iBlending, 2);
    EXPECT_STREQ(g_SkyConfig.layers[2].pszTexture, "sky/blue.tga");
    EXPECT_FLOAT_EQ(g_SkyConfig.layers[2].fScrollSpeed[0], 0.125f);
    EXPECT_EQ(g_SkyConfig.layers[2].iWrap, 1);
    EXPECT_NE(g_SkyConfig.pIndices, nullptr) << "rebuilt";
    EXPECT_EQ(Write(), block);
}

TEST_F(SkyBlockTest, BlocksThatHoldNoSkyStateAreRefusedAndTheStateStays)
{
    g_SkyConfig.iSegments = 3;
    std::vector<uint8_t> good = Write();
    struct Case
    {
        const char* what;
        size_t offset;
        int32_t value;
        const char* message;
    };
    const Case cases[] = {
        {"magic", 0, 0x12345678, "This is not a valid skyconfig stream position"},
        {"version", 4, 2, "Invalid skyconfig version number"},
        {"layer count", 14, 5, "layer count 5"},
        {"negative layer count", 14, -1, "layer count -1"},
        {"segment count", 10, 104, "segment count 104"},
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> block = good;
        std::vector<uint8_t> value;
        PutInt(value, c.value);
        std::memcpy(&block[c.offset], value.data(), 4);
        m_Capture.Clear();
        EXPECT_EQ(Read(block), 0) << c.what;
        EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, c.message)) << c.what << "\n" << m_Capture.Dump();
        EXPECT_EQ(g_SkyConfig.iSegments, 3) << c.what;
        EXPECT_EQ(g_SkyConfig.iLayerCount, 0) << c.what;
    }
    // A slot cut short fails the file: what was read stays, nothing is rebuilt.
    std::vector<uint8_t> cut = good;
    cut[14] = 1;
    cut.insert(cut.end(), {0, 3, 255, 1, 0, 0});
    EXPECT_EQ(Read(cut), 0);
    EXPECT_EQ(g_SkyConfig.pIndices, nullptr);
    EXPECT_EQ(g_SkyConfig.layers[0].iBlending, 3);
}
} // namespace
