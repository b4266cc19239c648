/*
 * Builds world files as text and feeds them to the engine's reader. A test joins a header with
 * record lines, each made from a description struct whose defaults cover what the test does not
 * care about, and hands the text to Load, which wraps it in a memory stream. Fields are told apart
 * by position, so the version number given to each line function has to match the version in the
 * header: 1740 goes with "1.74". The fixture supplies the texture files before a test and
 * afterwards puts back the global settings that tests change.
 */
#include "worldtest.hpp"

#include <engine/qelapitexturemanager.hpp>
#include <engine/qelapiworld.hpp>

#include <materials/qelcoretexturemanager.hpp>

#include <kesto/kestomemory.hpp>

#include <cstdio>

namespace worldtest
{

// Writes one line per key of the table in the table's order, whatever the order of the argument. A
// key missing from the argument gets 0, and one that is not in the table is not written.
// {"SURFACES", 5} gives [NUMSURFACES=5] followed by [NUMVERTICES=0].
std::string Header(const char* version, std::initializer_list<std::pair<const char*, int>> counts)
{
    static const char* const kKeys[] = {
        "SURFACES",           "VERTICES",   "TEXTUREPLANES", "POLYGONS",      "PATCHES",
        "HEIGHTFIELDS",       "LIGHTS",     "VISAREAS",      "VISAREAPLANES", "VISAREAPORTALS",
        "VISAREAANTIPORTALS", "VERTEXREFS", "TRILISTS"};
    std::string text = std::string("[VNUM=") + version + "]\r\n";
    for (const char* key : kKeys)
    {
        int value = 0;
        // There is no early exit, so the last of several entries with the same key counts.
        for (const auto& count : counts)
            if (std::string(count.first) == key)
                value = count.second;
        text += std::string("[NUM") + key + "=" + std::to_string(value) + "]\r\n";
    }
    return text;
}

namespace
{
// Fields are not quoted or escaped: a comma inside a name would shift each field after it.
std::string Join(const std::vector<std::string>& fields)
{
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i)
        line += (i ? "," : "") + fields[i];
    return line + "\r\n";
}

std::string Int(int value)
{
    return std::to_string(value);
}

// Each list is its count followed by that many names: 2 effects and 1 texture give
// 2,fx0,fx1,1,tex0.tga. Two empty lists give 0,0, the same two fields that the older lines have.
void AddLists(std::vector<std::string>& fields, const PrimitiveDesc& desc)
{
    fields.push_back(Int(desc.effects));
    for (int i = 0; i < desc.effects; ++i)
        fields.push_back("fx" + Int(i));
    fields.push_back(Int(desc.textures));
    for (int i = 0; i < desc.textures; ++i)
        fields.push_back("tex" + Int(i) + ".tga");
}
} // namespace

std::string SurfaceLine(const SurfaceDesc& s, int version)
{
    std::vector<std::string> f = {"SRF",    s.name,       Int(s.collision), Int(s.specularity),
                                  s.envMap, s.baseTexture};
    // From 1.60 on these four fields sit in the middle of the line and move the later ones. With
    // empty lists a line has 23 fields at 1740 (6 + 4 + 11 + 2), 19 at 1500 and 17 at 1300.
    if (version >= 1600)
    {
        f.push_back(s.bumpMap);
        f.push_back(s.bumpScale);
        f.push_back(s.userData);
        f.push_back("0");
    }
    for (int value : {s.type, s.translucency, s.reflectivity, s.wallmark, s.valueB, s.valueC, s.doubleSided,
                      s.textureFlags, s.ambient[0], s.ambient[1], s.ambient[2]})
        f.push_back(Int(value));
    if (version >= 1400)
    {
        f.push_back(Int(int(s.effects.size())));
        f.insert(f.end(), s.effects.begin(), s.effects.end());
        f.push_back(Int(int(s.shaderTextures.size())));
        f.insert(f.end(), s.shaderTextures.begin(), s.shaderTextures.end());
    }
    return Join(f);
}

std::string PolygonLine(const PrimitiveDesc& s, int version)
{
    std::vector<std::string> f = {"P", Int(int(s.vertices.size()))};
    for (int v : s.vertices)
        f.push_back(Int(v));
    f.insert(f.end(), {"0", "0", Int(s.lightMask), Int(s.farClip), Int(s.surface), Int(s.texturePlane), "0",
                       s.texOffsetU, s.texOffsetV, "0", "0", "0"});
    if (version >= 1400)
        AddLists(f, s);
    else
        f.insert(f.end(), {"0", "0"});
    // Before 1.71 both places are filled with zeros, so visible and collision of the description
    // have no effect but the fields behind them keep their positions.
    if (version >= 1710)
        f.insert(f.end(), {Int(s.visible), Int(s.collision)});
    else
        f.insert(f.end(), {"0", "0"});
    f.insert(f.end(), {"0", "0", "0", "0", "0", Int(s.entityModel), "0", "0", "0", s.key});
    return Join(f);
}

// The shader lists are written for every version here, unlike in polygon and patch lines.
std::string TriangleListLine(const PrimitiveDesc& s, int version)
{
    std::vector<std::string> f = {"TLS", Int(int(s.vertices.size()))};
    for (int v : s.vertices)
        f.push_back(Int(v));
    f.insert(f.end(), {Int(s.listKind), "0", Int(s.lightMask), Int(s.farClip), Int(s.surface), "0"});
    AddLists(f, s);
    if (version >= 1710)
        f.insert(f.end(), {Int(s.visible), Int(s.collision)});
    else
        f.insert(f.end(), {"0", "0"});
    f.insert(f.end(), {"0", "0", Int(s.entityModel), s.key});
    return Join(f);
}

std::string PatchLine(const PrimitiveDesc& s, int version)
{
    // No vertex count comes before the vertices, so the caller has to list exactly as many as the
    // record holds.
    std::vector<std::string> f = {"B"};
    for (int v : s.vertices)
        f.push_back(Int(v));
    f.insert(f.end(), {"0", Int(s.surface), Int(s.detail), Int(s.farClip), "0", "0"});
    if (version >= 1400)
        AddLists(f, s);
    else
        f.insert(f.end(), {"0", "0"});
    if (version >= 1710)
        f.insert(f.end(), {Int(s.visible), Int(s.collision)});
    else
        f.insert(f.end(), {"0", "0"});
    f.insert(f.end(), {"0", "0", "0", "0", Int(s.lightMask), Int(s.texturePlane), s.texOffsetU, s.texOffsetV,
                       Int(s.entityModel), s.key});
    return Join(f);
}

std::string HeightfieldLine(const HeightfieldDesc& s, int version)
{
    std::vector<std::string> f = {"HF"};
    for (int v : s.corners)
        f.push_back(Int(v));
    f.insert(f.end(), {s.value, Int(s.surface), Int(s.detailBias), Int(s.fixedStep), Int(s.heightmap),
                       Int(s.rectMin[0]), Int(s.rectMin[1]), Int(s.rectMax[0]), Int(s.rectMax[1])});
    for (const std::string& t : s.texCoords)
        f.push_back(t);
    // Two empty shader lists (1.40 and newer) or the two fields older files have there.
    f.insert(f.end(), {Int(s.farClip), Int(s.entityModel), "0", "0"});
    f.insert(f.end(),
             {"0", "0", "0", "7", Int(s.dynamic), Int(s.bytes[0]), Int(s.bytes[1]), Int(s.bytes[2]), s.key});
    // These fields are appended after the key and are left out, not zeroed, in older versions: the
    // line has 35 fields before 1.71, then 37, and 38 from 1.73.
    if (version >= 1710)
        f.insert(f.end(), {Int(s.visible), Int(s.collision)});
    if (version >= 1730)
        f.push_back(Int(s.lightMask));
    return Join(f);
}

// Positions are stored a hundredfold, so 3.6 becomes 360. %g keeps six significant digits, which
// hides float rounding but also cuts long coordinates. The identity is dropped before 1.50.
std::string VertexLine(float x, float y, float z, int version, int identity)
{
    char line[256];
    if (version >= 1500)
        std::snprintf(line, sizeof(line), "D,%g,%g,%g,0,0,0,0,0,0,256,%d\r\n", x * 100.0f, y * 100.0f,
                      z * 100.0f, identity);
    else
        std::snprintf(line, sizeof(line), "D,%g,%g,%g,0,0,0,0\r\n", x * 100.0f, y * 100.0f, z * 100.0f);
    return line;
}

IVFileInStream* TextStream(const std::string& text, const char* name)
{
    return new (0, __FILE__, __LINE__) VMemoryInStream(text.data(), text.size(), true, name);
}

void WorldTest::SetUp()
{
    StartedCoreTest::SetUp();
    // Some names are there both with and without the maps folder, because the folder used depends
    // on whether texture paths are relative to the map.
    m_Textures.Add({"maps/brick.tga", "maps/detail.tga", "maps/env.tga", "maps/textures/wall.tga",
                    "maps/wall_height.tga", "maps/t.tga", "env.tga", "brick.tga", "textures/rock.tga",
                    "maps/sub/rock.tga"});
    m_Textures.Add({"h.raw", "terrain/height.raw"}, true);
}

void WorldTest::TearDown()
{
    Quelta::TextureManager.FreeProceduralTextures();
    m_Textures.Remove();
    EndWorldFileRead();
    StartedCoreTest::TearDown();
    // Textures outlive the core's stop until the next load's purge; by then nothing holds them but
    // the manager's special textures, which the engine's stop lets go.
    g_TextureManager.ReleaseSpecialTextures();
    g_TextureManager.PurgeUnusedResources();
    // A test that still holds a texture reference at this point fails here.
    EXPECT_EQ(g_TextureManager.GetUsedResourceCount(), 0);
}

// These settings are global and would otherwise carry over into the next test of the same process.
void WorldTest::AfterCoreStop()
{
    Quelta::World.DeleteAllShapes();
    Quelta::World.SetTexturePathRelativeToMap(1);
    g_iWorldCountLimit = 1u << 24;
    g_bForceFixedStepHFTessel = false;
    g_WorldLoad.m_EffectConfig.Reset();
}

// The name goes to the stream and to the reader; its folder is where relative texture names are
// looked up.
bool WorldTest::Load(const std::string& text, unsigned int flags, const char* name)
{
    return ReadWorldFromStream(TextStream(text, name), name, flags);
}

} // namespace worldtest
