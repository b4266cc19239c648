// Fixture of the lighting-information tests: the engine started headless with the empty world, whose
// tables (16 spare records each) are filled with a small world: 1 a lightmapped quad, 2 a triangle
// list, 3 a curved patch, 4 a heightfield over a grid of 8 x 4 samples, 5 an unlit triangle; lights 1
// and 2 static, 3 dynamic. A scratch data folder holds the page textures.
#pragma once

#include "startedengine.hpp"
#include "tempdir.hpp"

#include <tables/qelcoreworldtables.hpp>
#include <terrain/qelcorebezier.hpp>
#include <terrain/qelcoreheightfield.hpp>
#include <world/qelcorelitloader.hpp>
#include <world/qelcoreshadowmaps.hpp>

#include <kesto/vfilestream.hpp>

#include <litbuild.hpp>
#include <texbuild.hpp>

#include <cstring>
#include <string>
#include <vector>

namespace littest
{

// Little-endian bytes of an old-form file.
struct Bytes
{
    std::vector<uint8_t> data;
    Bytes& I32(int32_t v)
    {
        for (int i = 0; i < 4; ++i)
            data.push_back(uint8_t(uint32_t(v) >> (8 * i)));
        return *this;
    }
    Bytes& I16(int16_t v)
    {
        data.push_back(uint8_t(uint16_t(v)));
        data.push_back(uint8_t(uint16_t(v) >> 8));
        return *this;
    }
    Bytes& F32(float f)
    {
        int32_t v;
        std::memcpy(&v, &f, 4);
        return I32(v);
    }
    Bytes& Raw(const std::vector<uint8_t>& bytes)
    {
        data.insert(data.end(), bytes.begin(), bytes.end());
        return *this;
    }
    Bytes& Name(const std::string& name, size_t size = 1024)
    {
        std::vector<uint8_t> field(size, 0);
        std::memcpy(field.data(), name.data(), std::min(name.size(), size));
        return Raw(field);
    }
    size_t Size() const { return data.size(); }
    void PatchI32(size_t at, int32_t v)
    {
        for (int i = 0; i < 4; ++i)
            data[at + size_t(i)] = uint8_t(uint32_t(v) >> (8 * i));
    }
};

class LitTest : public qtest::StartedEngineTest<>
{
protected:
    void SetUp() override
    {
        StartedEngineTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(Quelta::File.AddDataDirectory(m_Data.Path().c_str()));
        WritePage("lm/page1.tga", 64, 64);
        WritePage("lm/page2.tga", 128, 64);
        FreeLightMapPages();
        BuildWorld();
        m_Capture.Clear();
    }
    void TearDown() override
    {
        StartedEngineTest::TearDown();
        Quelta::File.RemoveAllDataDirectories();
    }

    void WritePage(const std::string& name, int width, int height)
    {
        std::vector<uint8_t> texels(size_t(width) * size_t(height) * 3);
        for (size_t i = 0; i < texels.size(); ++i)
            texels[i] = uint8_t(i * 7);
        const std::vector<uint8_t> tga = texbuild::WriteTga(width, height, 3, texels.data(), false, true);
        ASSERT_TRUE(m_Data.Write(name, std::string(tga.begin(), tga.end())));
    }

    static void BuildWorld()
    {
        const uint32_t refs[] = {0, 4, 1, 2, 3, 4, 3, 1, 2, 3, 3, 1, 2, 3};
        std::memcpy(VertexRefs, refs, sizeof(refs));
        VertexRefCounter = 14;
        VertexCounter = 4;
        const int16_t types[] = {0, 0, 4, 128, 140, 0};
        const uint8_t kinds[] = {0, PRIMLIST_FAN, PRIMLIST_TRIANGLES, 0, 0, PRIMLIST_FAN};
        const uint8_t lit[] = {0, 4, 2, 0, 0, 0};
        const uint32_t first[] = {0, 1, 6, 0, 0, 10};
        for (int p = 1; p <= 5; ++p)
        {
            PrimType[p] = types[p];
            PrimListKind[p] = kinds[p];
            PrimLit[p] = lit[p];
            PrimFirstVertexRef[p] = first[p];
        }
        PrimPatchIndex[3] = 1;
        PrimPatchIndex[4] = 1;
        PatchCounter = 1;
        HeightfieldCount = 1;
        Heightfields[1].gridRect[0] = 0;
        Heightfields[1].gridRect[1] = 0;
        Heightfields[1].gridRect[2] = 8;
        Heightfields[1].gridRect[3] = 4;
        NumOfWorldPolys = 5;
        NumLightSlots = 3;
        LightSrcDynamic[3] = 1;
        for (uint32_t i = 0; i < 16; ++i)
            VertexRefLightmapU[i] = VertexRefLightmapV[i] = -1.0f;
    }

    // Loads the bytes as the world "maps/t"'s lighting file (an empty vector: no file).
    bool Load(const std::vector<uint8_t>& bytes)
    {
        m_Bytes = bytes;
        return LoadLitStreams("maps/t.lit", "", Open, this);
    }
    static IVFileInStream* Open(void* context)
    {
        auto* self = static_cast<LitTest*>(context);
        if (self->m_Bytes.empty())
            return nullptr;
        return new VMemoryInStream(self->m_Bytes.data(), self->m_Bytes.size(), true, "maps/t.lit");
    }

    // A good chunked file: page 1 (64 x 64) holds the quad, the triangle list, the patch and the
    // heightfield; page 2 (128 x 64) is empty; lists for light 1; a 4 x 2 shadow map of light 1 on the
    // quad and one of light 2 on the quad and the triangle list.
    static litbuild::LitFile GoodFile()
    {
        litbuild::LitFile file;
        file.lightingMode = 2;
        litbuild::LitPage one;
        one.maps.push_back({64, 64, "lm/page1.tga"});
        one.primitives.push_back({1, 4, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f}});
        one.primitives.push_back({2, 3, {0.9f, 0.8f, 0.7f, 0.6f, 0.5f, 0.4f}});
        one.primitives.push_back({3, 2, {0.25f, 0.5f, 0.125f, 0.0625f}});
        one.primitives.push_back({4, 2, {0.5f, 0.25f, 0.8f, 0.4f}});
        litbuild::LitPage two;
        two.maps.push_back({128, 64, "lm/page2.tga"});
        file.pages = {one, two};
        file.slots = {{1, 2}, {2, 1}};
        file.lights = {{1, {1, 2}}};
        litbuild::LitShadowMap a;
        a.page = 1;
        a.light = 1;
        a.x = 8;
        a.y = 16;
        a.width = 4;
        a.height = 2;
        a.data = litbuild::EncodeShadowMapRLE({0, 2, 4, 6, 8, 10, 12, 14});
        a.primitives = {1};
        litbuild::LitShadowMap b = a;
        b.light = 2;
        b.primitives = {1, 2};
        file.shadowMaps = {a, b};
        return file;
    }

    bool Fatal(std::string_view text) const { return m_Capture.Contains(qtest::kFatal, text); }
    int Fatals() const { return m_Capture.Count(qtest::kFatal); }
    int Warnings() const { return m_Capture.Count(qtest::kWarning); }

    qtest::TempDir m_Data;
    std::vector<uint8_t> m_Bytes;
};

} // namespace littest
