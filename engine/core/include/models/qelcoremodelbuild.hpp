// Filling a core model element by element and building it once: the construction operations that
// the model file reader, the conversion of world geometry and models built from memory call, with
// their limit checks, and the build that trims the arrays, moves the render vertices into geometry
// memory, computes tangents and builds the render queue.
//
// Every violated limit is a fatal error of Quelta::Error naming the model file. Where a fatal error
// returns (a host's message callback takes it over), the operation has changed nothing.
#pragma once

#include <cstdint>

class CoreModel;
class QelBoundingBox_cl;

// The counts of a model, -1 where not given.
struct ModelCreateInfo_t
{
    int32_t iSurfaceCount = -1;
    int32_t iBlendedVertexCount = -1; // not used for sizing
    int32_t iVertexCount = -1;
    int32_t iPolygonCount = -1;
    int32_t iBoneCount = -1;
    int32_t iMuscleFrameCount = -1;
    int32_t iMuscleAnimCount = -1;
};
static_assert(sizeof(ModelCreateInfo_t) == 28, "seven 32-bit counts");

// Defaults of AllocateModelArrays for counts not given.
constexpr int MODEL_DEFAULT_SURFACES = 32;
constexpr int MODEL_DEFAULT_VERTICES = 65000;
constexpr int MODEL_DEFAULT_POLYGONS = 65000;
constexpr int MODEL_DEFAULT_BONES = 256;
constexpr int MODEL_DEFAULT_MUSCLE_FRAMES = 2048;
// The 65,000th vertex or polygon is refused.
constexpr int MODEL_MAX_VERTICES = 65000;
constexpr int MODEL_MAX_POLYGONS = 65000;
// The bone matrix table has 256 entries, bone numbers start at 1.
constexpr int MODEL_MAX_BONES = 255;
constexpr int MODEL_MAX_SURFACES_IN_QUEUE = 255;

// Set when a model surface of primitive type 80 or 81 (sky) was added; the world reads it.
extern uint8_t SkySurfacesPresent;

// True when a count other than the blended-vertex count is not given (-1).
bool HasUnsetModelCount(const ModelCreateInfo_t& info);

// Writes the defaults into the record for negative counts and allocates the surfaces, render
// vertices, model vertices, polygons and bones for those counts.
void AllocateModelArrays(ModelCreateInfo_t& info, CoreModel* model);

// Adds a surface and returns its index (-1 when refused). Texture names are relative to the folder;
// null or empty names mean none. Colours are red, green, blue.
int AddModelSurface(CoreModel* model, const char* name, const char* folder, int field2, int specularity,
                    const char* envTexture, const char* baseTexture, const char* bumpTexture, float bumpScale,
                    const uint8_t colour[3], int primitiveType, int lightingMode, int translucency,
                    int reflectivity, int secondByte, const char* userString, int value16, int sortKey,
                    int byteValue, const uint8_t ambient[3], int effectCount, const char* const* effects);

// Adds a vertex; the 1-based vertex number (0 when refused). The second coordinate pair may be null.
int AddModelVertex(CoreModel* model, const float position[3], const float normal[3], const float texCoord0[2],
                   const float texCoord1[2], int lodThreshold, int collapseTarget, int idVertex);

// Adds a triangle of three 1-based vertex numbers on a surface; its 0-based index (-1 when refused).
// The pair and the level value are not used.
int AddModelPolygon(CoreModel* model, int vertexCount, const int* vertexNumbers, int surface,
                    const int* unusedPair = nullptr, int unusedLevel = 32767);

// Adds a bone and returns the new bone count, which is its number (0 when refused). n vertices with
// a weight each.
int AddBone(CoreModel* model, const char* name, int parent, int firstChild, int nextSibling,
            const int32_t box[6], const float matrix[16], int n, const int* vertices, const float* weights,
            int flags);

// Adds a blend point (position in the bone's space) to a vertex; true (false when refused).
bool AddBlendPoint(CoreModel* model, int vertex, int bone, const float position[3]);

// Adds a delta to the muscle frame being read (normal null: none given).
void AddVertexDelta(CoreModel* model, int vertex, const float delta[3], const float* normal);

// After all elements are added, in this order: CheckBlendPoints, BuildModelArrays, FixBlendWeights.
void CheckBlendPoints(CoreModel* model);
void BuildModelArrays(CoreModel* model, bool countsIncomplete, bool blended = false);
void FixBlendWeights(CoreModel* model);

// Attaches the skeletal animation set of that file to the model, creating and loading it when it
// does not exist yet. A file that cannot be read leaves an unloaded set without animations attached.
void LinkModelSkeletalAnimations(const char* fileName, CoreModel* model);
