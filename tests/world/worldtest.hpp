// Test fixture for the world file reader: a started core, a message capture and small worlds
// written as text.
#pragma once

#include "texturefiles.hpp"

#include "startedcore.hpp"

#include <engine/qelapiquelta.hpp>
#include <engine/qelapisurface.hpp>
#include <engine/qelapiworld.hpp>

#include <frame/qelcoremain.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcoreworldfile.hpp>

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace worldtest
{

// Every load flag the reader tests, shapes included.
constexpr unsigned int kAllFlags = 0xFFFF | WORLDLOAD_SHAPES | WORLDLOAD_SHADOWMODELS;

// The header of a world: the version line and the sixteen counts (those not given are 0).
std::string Header(const char* version, std::initializer_list<std::pair<const char*, int>> counts);

// Record lines, with exactly the fields the version gives (each ends in "\r\n").
struct SurfaceDesc
{
    std::string name = "stone";
    int collision = 0;
    int specularity = 0;
    std::string envMap; // empty: none
    std::string baseTexture = "brick.tga";
    std::string bumpMap; // 1.60 and newer
    std::string bumpScale = "0";
    std::string userData; // 1.60 and newer
    int type = 0;         // type code | lighting mode << 8
    int translucency = 0;
    int reflectivity = 0;
    int wallmark = 0;
    int valueB = 0;
    int valueC = 0;
    int doubleSided = 0;
    int textureFlags = 0;
    int ambient[3] = {0, 0, 0};
    std::vector<std::string> effects;        // 1.40 and newer
    std::vector<std::string> shaderTextures; // 1.40 and newer
};
std::string SurfaceLine(const SurfaceDesc& desc, int version);

struct PrimitiveDesc
{
    std::vector<int> vertices;
    int surface = 1;
    int lightMask = 0x1F;
    int farClip = 0;
    int texturePlane = 0;
    std::string texOffsetU = "0", texOffsetV = "0";
    int visible = 1;
    int collision = 0xFFFF;
    int entityModel = 0;
    std::string key;
    int listKind = 0; // triangle lists
    int detail = 0;   // patches
    int effects = 0;  // entries of the two shader lists (1.40 and newer)
    int textures = 0;
};
std::string PolygonLine(const PrimitiveDesc& desc, int version);
std::string TriangleListLine(const PrimitiveDesc& desc, int version);
std::string PatchLine(const PrimitiveDesc& desc, int version);

struct HeightfieldDesc
{
    int corners[4] = {1, 2, 3, 4};
    std::string value = "1.5";
    int surface = 1;
    int detailBias = 0;
    int fixedStep = 0;
    int heightmap = 1;
    int rectMin[2] = {0, 0};
    int rectMax[2] = {64, 64};
    std::string texCoords[8] = {"0", "0", "1", "0", "1", "1", "0", "1"};
    int farClip = 0;
    int entityModel = 0;
    int dynamic = 0;
    int bytes[3] = {0, 0, 0};
    std::string key;
    int visible = 1;
    int collision = 0xFFFF;
    int lightMask = 0x1F;
};
std::string HeightfieldLine(const HeightfieldDesc& desc, int version);

// A vertex of the given position (in world units), normal and identity.
std::string VertexLine(float x, float y, float z, int version, int identity = 0);

// A memory stream over the text.
IVFileInStream* TextStream(const std::string& text, const char* name = "maps/test.k3d");

class WorldTest : public qtest::StartedCoreTest
{
protected:
    // The core started, with the texture files the tests name.
    void SetUp() override;
    void TearDown() override;
    void AfterCoreStop() override;

    // Reads the world text into the tables; false after a fatal error.
    bool Load(const std::string& text, unsigned int flags = kAllFlags, const char* name = "maps/test.k3d");
    // The messages of one kind, for failure output.
    std::string Dump() const { return m_Capture.Dump(); }
    bool Fatal(std::string_view text) const { return m_Capture.Contains(qtest::kFatal, text); }
    bool Warned(std::string_view text) const { return m_Capture.Contains(qtest::kWarning, text); }
    int Fatals() const { return m_Capture.Count(qtest::kFatal); }
    int Warnings() const { return m_Capture.Count(qtest::kWarning); }

    qtest::TextureFiles m_Textures;
};

} // namespace worldtest
