// Test fixture for whole world loads: the engine started headless as the application tests start
// it, a scratch data directory that the worlds are written into, and record lines for the records
// that are not geometry.
#pragma once

#include "apptestsupport.hpp"
#include "tempdir.hpp"
#include "worldtest.hpp"

#include <string>

namespace worldload
{

// The fields of an L record; the line has the fields of the given version.
struct LightFields
{
    std::string position = "10,20,30";
    int intensity = 100;
    std::string curve; // empty: none
    int style = 0;
    int colour = 0x7FFF;
    std::string projector;
    int type = 1;
    std::string direction = "0,0,16384";
    int castShadows = 0;
    std::string corona = "0";
    int lensFlares = 0;
    int specular = 0;
    std::string key = "lamp";
    std::string up = "0,0,0";
    std::string parameter1 = "2", parameter2 = "50";
    int cone = 45;
    int influence = 0;
    int entityMask = 7, worldMask = 9; // 1.73 and newer
};
std::string LightLine(const LightFields& fields, int version);

// A header with the given counts (version "1.74" unless given) and the first lines of a world with
// one surface, one texture plane and the vertices (x, y, z) given.
std::string Prefix(std::initializer_list<std::pair<const char*, int>> counts,
                   const std::vector<VVertex3f>& vertices = {}, const char* version = "1.74");

class WorldLoadTest : public apptest::HookedEngineTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the world as "<name>.k3d" into the data directory and loads it with the flags.
    void Load(const std::string& text, unsigned int flags = 0xFFFF | 0x10000, const char* name = "maps/t");
    bool Fatal(std::string_view text) const { return m_Capture.Contains(qtest::kFatal, text); }
    bool Warned(std::string_view text) const { return m_Capture.Contains(qtest::kWarning, text); }
    int Fatals() const { return m_Capture.Count(qtest::kFatal); }
    int Warnings() const { return m_Capture.Count(qtest::kWarning); }
    std::string Dump() const { return m_Capture.Dump(); }

    qtest::TempDir m_Data;
};

} // namespace worldload
