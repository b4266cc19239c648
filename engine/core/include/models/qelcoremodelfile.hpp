// The reader of ".k3o" model files: comma-separated text records that fill an empty core model
// through the construction operations, link its skeletal animation files, build it and assign its
// shader effects. The format is described in docs/formats.md.
#pragma once

#include <cstdint>

class CoreModel;

// Set, a model file that cannot be opened is a fatal error; clear (the default), it is an entry of
// the load report's missing-models group and the load fails.
extern uint8_t MissingModelIsFatal;

// The versions the reader accepts (major x 1000 + minor in thousandths) and the gates of the format.
constexpr int K3O_VERSION_MIN = 1200;
constexpr int K3O_VERSION_MAX = 1430;
constexpr int K3O_VERSION_BUMP_AND_EFFECTS = 1310;
constexpr int K3O_VERSION_NORMAL_DELTAS = 1320;
constexpr int K3O_VERSION_SORT_KEY = 1330;
constexpr int K3O_VERSION_COUNTS = 1430;
// The reader's limits: a field holds at most 255 characters, a surface at most 32 effect strings,
// a file at most 2047 surfaces.
constexpr int K3O_MAX_FIELD_LENGTH = 255;
constexpr int K3O_MAX_EFFECTS = 32;
constexpr int K3O_MAX_SURFACES = 2047;

// The stages of a model load and their share of the load progress.
enum ModelLoadStage_e
{
    LMC_SURFACES = 0,   // "Loading surfaces": 0 to 30 %
    LMC_VERTICES = 1,   // "Loading vertices": 30 to 50 %
    LMC_PRIMITIVES = 2, // "Loading primitives": 50 to 70 %
    LMC_BLENDPOINTS = 3,
    LMC_FINISHING = 4,
    LMC_SHADERS = 5
};

// Reports the part done of a stage (0 to 1; below 0 or not a number is 0) as loading status 16
// with the stage's text.
void ReportModelLoadProgress(int stage, float fraction);

// Reads the file of the model's interface (".k3o" added to a name without extension) into the
// empty core model. True when loaded; false when the file cannot be opened (and missing models are
// not fatal), and when a fatal error of the format was taken over by a message callback (the model
// then holds what was read before it).
bool LoadModelFile(CoreModel* model);
