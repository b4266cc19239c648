/*
 * Builds the text of small world files and loads them through the engine. Prefix writes the
 * header, one surface, one texture plane and the vertices; a test appends its own records, lights
 * through LightLine, and hands the whole text to Load. Load stores it in the fixture's temporary
 * folder, which SetUp has made a data directory, so it works only between SetUp and TearDown.
 */
#include "worldloadtest.hpp"

#include <cstdio>

namespace worldload
{

std::string LightLine(const LightFields& s, int version)
{
    char line[1024];
    std::snprintf(line, sizeof(line), "L,%s,%d,%s,%d,%d,%s,%d,%s,0,%d,%s,%d,%d,%s,%s,%s,%s,%d,%d",
                  s.position.c_str(), s.intensity, s.curve.c_str(), s.style, s.colour, s.projector.c_str(),
                  s.type, s.direction.c_str(), s.castShadows, s.corona.c_str(), s.lensFlares, s.specular,
                  s.key.c_str(), s.up.c_str(), s.parameter1.c_str(), s.parameter2.c_str(), s.cone,
                  s.influence);
    std::string text = line;
    // Appended piece by piece: GCC 12 reports a false overlap for "," + text.
    if (version >= 1730)
        text.append(",").append(std::to_string(s.entityMask)).append(",").append(std::to_string(s.worldMask));
    return text + "\r\n";
}

std::string Prefix(std::initializer_list<std::pair<const char*, int>> counts,
                   const std::vector<VVertex3f>& vertices, const char* version)
{
    int number = 0;
    std::sscanf(version, "1.%d", &number);
    number = 1000 + number * 10;
    std::string text = worldtest::Header(version, counts);
    // The entity count is written a second time, on a line of its own after the header.
    for (const auto& count : counts)
        if (std::string(count.first) == "ENTITIES")
            text += "[NUMENTITIES=" + std::to_string(count.second) + "]\r\n";
    text += worldtest::SurfaceLine({}, number);
    text += "E,256,0,0,0,256,0\r\n";
    for (const VVertex3f& v : vertices)
        text += worldtest::VertexLine(v.x, v.y, v.z, number);
    return text;
}

void WorldLoadTest::SetUp()
{
    HookedEngineTest::SetUp();
    ASSERT_TRUE(Quelta::File.AddDataDirectory(m_Data.Path().c_str()));
    // Every world load reads the dynamic-light library: the folder of the engine's own test files
    // holds it, after the world's own folder.
    ASSERT_TRUE(Quelta::File.AddDataDirectory(qtest::DebugFontFolder().c_str()));
    m_Capture.Clear();
}

void WorldLoadTest::TearDown()
{
    Quelta::File.RemoveAllDataDirectories();
    HookedEngineTest::TearDown();
}

void WorldLoadTest::Load(const std::string& text, unsigned int flags, const char* name)
{
    // A failed write leaves only this function; the calling test goes on.
    ASSERT_TRUE(m_Data.Write(std::string(name) + ".k3d", text));
    Quelta::World.LoadWorldEx(name, int(flags));
}

} // namespace worldload
