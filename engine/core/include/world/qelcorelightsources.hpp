// Core light sources: how brightly the lights of the core light table light a point, each light's
// integer box, the per-frame detection of changed lights, the hash of light records and the world's
// light grid. The light table itself is in qelcoreworldtables.hpp; light-source objects and the
// world reader fill it.
#pragma once

#include <engine/qelapimath.hpp>
#include <engine/qelapismartptr.hpp>
#include <engine/qelapivector.hpp>

#include <kesto/vcolorref.hpp>

#include <cstdint>

class VLightGrid_cl;

// Core light types (LightSrcType). Spot and projected lights both count as spot lights in the light
// passes; 255 is evaluated like a point light where an evaluation says so.
constexpr int LIGHTTYPE_POINT = 1;
constexpr int LIGHTTYPE_DIRECTIONAL = 3;
constexpr int LIGHTTYPE_SPOT = 5;
constexpr int LIGHTTYPE_PROJECTED = 6;
constexpr int LIGHTTYPE_POINTLIKE = 255;

// A self-contained description of one light, passed between the render loop helper, the stencil
// shadows and the model lighting. A new record is a white point light of intensity 1000.
struct LightSrcInfo_t
{
    QelVector_cl position{0.0f, 0.0f, 0.0f};  // the fourth float is not used
    QelVector_cl direction{0.0f, 0.0f, 0.0f}; // unit vector; the fourth float is not used
    float intensity = 1000.0f;
    float range = 200.0f;
    float spotAngle = 0.0f; // full cone angle in degrees
    uint8_t specular = 0;
    uint8_t percentage = 100; // share of the receiver that sees the light; 100 when not computed
    VColorRef color{255, 255, 255, 255};
    int32_t type = 1; // as LightSrcType
};

// Flags of EvaluateLightingAtPointEx.
constexpr int QEL_LIGHTEVAL_ENTITY = 0x1;             // skip lights whose entity influence mask is 0
constexpr int QEL_LIGHTEVAL_WORLD = 0x2;              // skip lights whose world influence mask is 0
constexpr int QEL_LIGHTEVAL_STATIC = 0x4;             // static (lightmapped) lights take part
constexpr int QEL_LIGHTEVAL_DYNAMIC = 0x8;            // dynamic lights take part
constexpr int QEL_LIGHTEVAL_STOP_AT_WHITE = 0x100;    // stop once every channel reaches 255; clamp
constexpr int QEL_LIGHTEVAL_CLAMP_LIGHT = 0x200;      // no single light gives more than its colour
constexpr int QEL_LIGHTEVAL_NORMALIZE = 0x400;        // largest channel 255, the scale in the fourth float
constexpr int QEL_LIGHTEVAL_AMBIENT = 0x800;          // start from the default colour (with the switch)
constexpr int QEL_LIGHTEVAL_TRACE_ENTITIES = 0x10000; // shadow test against entities
constexpr int QEL_LIGHTEVAL_TRACE_WORLD = 0x20000;    // shadow test against the world
constexpr int QEL_LIGHTEVAL_TRACE_ANY = 0xF0000;      // any of these bits runs the shadow test

// ---------------------------------------------------------------------------------------------
// Settings and state the evaluations read

// Factor of every light term: 8.0 until the first UpdateLightSources, then 1.5 times the hardware
// light factor each frame.
extern float LightEvalScale;
// The renderer's hardware light factor: 4 times the global hardware light intensity adjustment
// (negative adjustments count as 0); 4.0 by default. The renderer settings write it.
extern float g_fHWLightIntensityFactor;
// The default light colour (white) and the switch that uses it as ambient light (off). The renderer
// settings write them.
extern VColorRef g_DefaultLightColor;
extern bool g_bDefaultLightColorAsAmbient;
// True when the world load found lighting information; without it every static evaluation answers
// the default light colour.
extern bool WorldLoadedWithLighting;
// The core's frame counter of the first frame after the last core start, recorded by the scene
// step's first-frame set-up (while g_FrameState.m_bFirstFrameAfterCoreStart is set); lights changed
// at or after it are listed in ChangedLights.
extern uint32_t g_iFirstFrameAfterCoreStart;

// cos((i + 1) degrees) and 1 / (1 - cos((i + 1) degrees)) for i = 0..89.
struct SpotFalloffTable_t
{
    float m_fCos[90];
    float m_fInvOneMinusCos[90];
};
extern const SpotFalloffTable_t SpotFalloffTable;
// The table's values, computed once at load for SpotFalloffTable.
SpotFalloffTable_t BuildSpotFalloffTable();

// Fall-off of a spot light without a normal: c is the cosine between the light direction and the
// direction to the point, angle the full cone angle in degrees. 0 outside the cone and for angles
// whose half lies outside 0..89.
float SpotFalloff(float c, int angle);

// ---------------------------------------------------------------------------------------------
// The global light set (at most 8 records) that the model lighting evaluates

constexpr int MAX_GLOBAL_LIGHTING_INFOS = 8;
extern LightSrcInfo_t GlobalLightingInfos[MAX_GLOBAL_LIGHTING_INFOS];
extern int NumGlobalLightingInfos;
// HashLightSrcInfoArray of the set; the fixed-function light set-up writes 0xFFFFFFFF (-1) when it
// reloads the light colours, so that every entity counts as changed.
extern uint32_t GlobalLightingInfosHash;
// Raised by every SetGlobalLightingInfos; whoever consumes the set clears it.
extern bool GlobalLightingInfosChanged;
// The back end of the render loop helper's SetGlobalLighting: a count below 0 or above 8 becomes 8
// (the records must then hold 8), the records are copied, the hash stored, the changed flag raised.
void SetGlobalLightingInfos(int count, const LightSrcInfo_t* infos);

// ---------------------------------------------------------------------------------------------
// Evaluation at a point

// Static lights (without a normal), into integer sums; without lighting information the default
// light colour. With stopAtWhite the loop stops once every sum reaches 255 and the sums are clamped
// to 255.
void EvaluateStaticLightAtPoint(const QelVector_cl& point, int color[3], bool stopAtWhite);
// Dynamic lights of types 1, 3 and 5 (without a normal), each channel clamped to 0..255.
void EvaluateDynamicLightAtPoint(const QelVector_cl& point, uint8_t color[3]);
// Dynamic lights with a normal (types 1, 255, 3, 5), each channel clamped to 0..255.
void EvaluateDynamicLightAtPointNormal(const QelVector_cl& point, const QelVector_cl& normal,
                                       uint8_t color[3]);
// Static (stopping at white) plus dynamic, each channel clamped at 255.
void EvaluateBrightnessAtPoint(const QelVector_cl& point, uint8_t& red, uint8_t& green, uint8_t& blue);
// Every light slot that passes the flags (QEL_LIGHTEVAL_*) and holds the point in its box, with the
// normal when one is given; colour in 0..255 units per channel with the fourth float 1.0, or the
// scale when QEL_LIGHTEVAL_NORMALIZE is given. The shadow flags trace from the point moved
// traceOffset toward the light to the light. Returns the number of lights that contributed; 0
// without lighting information.
int EvaluateLightingAtPointEx(const QelVector_cl& point, float traceOffset, QelVector_cl& color, int flags,
                              const QelVector_cl* normal);
// The global light set with a normal (types 1, 3, 5), each channel clamped to 0..255.
void EvaluateLightInfosAtPoint(const QelVector_cl& point, const QelVector_cl& normal, uint8_t color[3]);
// The listed table lights (numbers outside the light table are passed over), each term times its
// weight. With directions (seven floats per light: an attenuation factor, then a direction toward
// the point) the term is intensity x scale x attenuation x weight x the cosine to the normal.
void EvaluateLightListAtPoint(const QelVector_cl& point, const QelVector_cl& normal, int count,
                              const int* lights, const float* weights, uint8_t color[3],
                              const float* directions);

// True when the point's coordinates, rounded to integers, lie in the light's box (faces included).
bool IsPointInLightBox(int light, const QelVector_cl& point);

// ---------------------------------------------------------------------------------------------
// Boxes and changes

// Writes LightSrcBox of the light (numbers outside the light table are ignored).
void ComputeLightBoundingBox(int light);
// The box of a spot light: its position and the far end of its cone.
void ComputeSpotLightBox(int light);
// Whether the light differs from its previous-frame copies (dynamic lights), or whether a
// modifiable static light differs from its loaded intensity or its last colour.
bool HasLightSourceChanged(int light);
// The active light list: every light slot in use (1 .. NumLightSlots) whose type is not 0, in
// number order. A light source's removal sets its type to 0.
void RebuildActiveLights();
// Once per rendered scene: the evaluation scale, the active light list, the projected-light list,
// every active light's box and the change detection.
void UpdateLightSources();
// Copies what changed into the previous-frame fields, stamps changed lights with the frame counter
// and rebuilds ChangedLights.
void DetectLightChanges();

// ---------------------------------------------------------------------------------------------
// Light numbers and the release of a light's entry

// True when the light table holds an entry for the number (1 .. capacity).
bool IsCoreLightNumber(int light);
// The highest number a light source may take: the table's capacity less its 16 spare entries (the
// world's light count plus the extra lights). Before any light table exists it is the number of
// extra lights; such lights have no core entry until a world gives them a table.
uint32_t GetMaxLightNumber();
// When its light goes: frees the per-light list of primitives of a light not marked dynamic and
// releases both custom light effects. (Render contexts keep no per-light corona settings yet.)
void ReleaseCoreLight(int light);

// ---------------------------------------------------------------------------------------------
// Light records

// XOR of the record's bit patterns (the fourth floats of position and direction excluded).
uint32_t HashLightSrcInfo(const LightSrcInfo_t& info);
// XOR of the records' hashes; 0 for none.
uint32_t HashLightSrcInfoArray(int count, const LightSrcInfo_t* infos);
// System message "Specular: %i, Perc: %i, ColVal: %i, Ty: %i".
void PrintLightSrcInfo(const LightSrcInfo_t& info);

// ---------------------------------------------------------------------------------------------
// Light grid and shadow test

// Loads "<world>.klg" through the engine's file manager and keeps it (or none) as the world's light
// grid; true when a grid was loaded.
bool LoadLightGridFile(const char* worldFileName);
// The world's light grid, held until replaced; null for none. The render loop helper's
// SetLightGrid forwards here.
void SetWorldLightGrid(VLightGrid_cl* grid);
VLightGrid_cl* GetWorldLightGrid();
// The handle behind them.
extern RefCountedPtr<VLightGrid_cl> g_spWorldLightGrid;

// The line test of the shadow flags: non-zero when nothing blocks the line from start to the light.
// worldFlags and entityFlags are the collision toolkit's trace masks (all bits or 0).
using LightShadowTrace_t = int (*)(const QelVector_cl& start, const QelVector_cl& end, uint32_t worldFlags,
                                   uint32_t entityFlags);
// Installs the trace (null restores the default). Until the collision toolkit's trace line is
// installed the default finds nothing in the way.
void SetLightShadowTrace(LightShadowTrace_t trace);
