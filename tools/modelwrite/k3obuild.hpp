// Writer of ".k3o" model files: a K3oModel record becomes the text of a file of any version from 1.2
// on, with the fields each version holds. Values are written as the file stores them (positions in
// hundredths, normals in 1/256, texture coordinates and weights in 1/1024, bone matrices in
// 1/16384). The format is described in docs/formats.md.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace k3obuild
{

struct K3oSurface
{
    std::string name;
    int field2 = 0;
    int specularity = 0;
    std::string envTexture = "0";  // "0" or "[NULL]": none
    std::string baseTexture = "0"; // for primitive types 1, 2 and 128 a 15-bit colour
    int typeWord = 1;              // primitive type in the low 8 bits, lighting mode above
    int translucency = 0;
    std::string bumpTexture = "0";
    std::string bumpScale = "0";
    std::string userString = "0";
    int sortKey = 0;
    int byteValue = 0;
    int ambient[3] = {};
    std::vector<std::string> effects; // written from 1.31
};

// A 15-bit colour of the base-texture field: red, green, blue 0..255, each kept in 5 bits.
int Colour15(int red, int green, int blue);

struct K3oVertex
{
    int position[3] = {};
    int normal[3] = {0, 0, 256};
    int uv[2] = {};
    int lodThreshold = 0;
    int collapseTarget = 0;
    int idVertex = 0;
};

struct K3oBone
{
    std::string name;
    int parent = 0, firstChild = 0, nextSibling = 0;
    int box[6] = {};
    int matrix[16] = {16384, 0, 0, 0, 0, 16384, 0, 0, 0, 0, 16384, 0, 0, 0, 0, 16384};
    int flags = 0;
    std::vector<std::pair<int, int>> weights; // vertex number, weight in 1/1024
};

struct K3oDelta
{
    int vertex = 1;
    int delta[3] = {};
    int normal[3] = {}; // written from 1.32
};

struct K3oMuscleFrame
{
    std::string name; // an animation name followed by digits; an animation's first frame ends in 0
    int duration = 100;
    std::vector<K3oDelta> deltas;
};

struct K3oPolygon
{
    int vertices[3] = {1, 2, 3};
    int surface = 1; // 1-based, SRF order
};

struct K3oBlendPoint
{
    int position[3] = {};
    int vertex = 1, bone = 1;
};

struct K3oModel
{
    std::string version = "1.43";      // the text of "[VNUM=...]"; empty: no version line
    int Version() const;               // the number the reader makes of it (1.31 gives 1310)
    bool counts = true;                // "[NUM...]" lines (the reader honours them at 1.43)
    std::vector<std::string> sections; // e.g. "[LEVEL_OF_DETAIL]"
    std::vector<std::string> comments; // "//" lines after the header
    bool sphere = true;
    int sphereValues[4] = {};
    bool box = false;
    float boxValues[6] = {};
    std::vector<std::string> fxlibs, kmoFiles;
    std::vector<K3oSurface> surfaces;
    std::vector<K3oVertex> vertices;
    std::vector<K3oMuscleFrame> frames;
    std::vector<K3oBone> bones;
    std::vector<K3oBlendPoint> blendPoints;
    std::vector<K3oPolygon> polygons;
};

// The text of the file: the header (version, counts, sections, sphere, box, comments), then the
// surfaces, vertices, muscle frames with their deltas, bones, blend points, polygons, effect
// libraries and skeletal animation files, one record per line ending in "\r\n".
std::string WriteK3o(const K3oModel& model);

// Fills the parent, first-child and next-sibling links of the bones from their parents.
void LinkBones(std::vector<K3oBone>& bones);

struct SampleFile
{
    std::string m_sPath; // relative to data/sample (or to the seed folder)
    std::string m_Text;
};

// The sample's models: "models/figure.k3o", the twelve-bone figure skinned to the skeleton of the
// sample's animation files with a body and a face surface and the muscle animation "talk", and
// "models/crate.k3o", a static prop with two levels of detail.
K3oModel BuildSampleFigure();
K3oModel BuildSampleCrate();
std::vector<SampleFile> BuildSampleModelFiles();
// One small file per version that adds to the format (1.2, 1.31, 1.32, 1.33, 1.43) with every record
// and section: the fuzz target's seeds.
std::vector<SampleFile> BuildVersionSeedFiles();

} // namespace k3obuild
