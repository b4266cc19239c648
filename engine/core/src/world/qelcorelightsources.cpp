// Serves the world load and the frame's light step: core light sources and light evaluation.
#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapiquelta.hpp>

#include <math/qelcoresincos.hpp>
#include <services/qelcoreframestate.hpp>
#include <services/qelcoreprofiling.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorelightsources.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vfilehelper.hpp>
#include <kesto/vlightgrid.hpp>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

// Computes how much light reaches a point and keeps the per-light tables those sums read.
// UpdateLightSources is the frame's entry: it sets the scale, relists the active lights,
// recomputes their boxes and then detects changes against the previous-frame copies. The
// evaluations select lights from the active list, the slot table, a caller's list or the global
// infos, turn each into a scalar term, and add colour times term. A light's box decides whether
// table lights reach a point at all, except where the caller supplies the list. Light numbers
// start at 1, so the tables are indexed up to and including their capacity.
float LightEvalScale = 8.0f;
// UpdateLightSources multiplies this by 1.5 to get LightEvalScale, so the default 4 gives 6; the
// initial scale of 8 holds only until the first update.
float g_fHWLightIntensityFactor = 4.0f;
VColorRef g_DefaultLightColor(255, 255, 255, 255);
// Takes effect only in a world loaded with lighting: the default colour then becomes the starting
// sum of the evaluations that honour it. An unlit world uses the default colour by other branches.
bool g_bDefaultLightColorAsAmbient = false;
bool WorldLoadedWithLighting = false;
uint32_t g_iFirstFrameAfterCoreStart = 0;

// Only the first NumGlobalLightingInfos entries are meaningful. SetGlobalLightingInfos leaves
// older entries behind the count untouched.
LightSrcInfo_t GlobalLightingInfos[MAX_GLOBAL_LIGHTING_INFOS] = {};
int NumGlobalLightingInfos = 0;
uint32_t GlobalLightingInfosHash = 0;
// Raised by every SetGlobalLightingInfos call, even when the new hash equals the former one.
bool GlobalLightingInfosChanged = false;

// Entry i belongs to the angle i + 1 degrees. The shift keeps entry 0 away from cos 0 = 1, where 1
// / (1 - c) would divide by zero; the last entry is the cosine of 90 degrees.
SpotFalloffTable_t BuildSpotFalloffTable()
{
    SpotFalloffTable_t table = {};
    for (int i = 0; i < 90; ++i)
    {
        double c = std::cos(double(i + 1) * 3.14159265358979323846 / 180.0);
        table.m_fCos[i] = float(c);
        table.m_fInvOneMinusCos[i] = float(1.0 / (1.0 - c));
    }
    return table;
}

namespace
{
// Until the collision toolkit's trace is installed nothing is tested, so nothing blocks a light.
int UntestedTrace(const QelVector_cl&, const QelVector_cl&, uint32_t, uint32_t)
{
    // A nonzero result means that the light reaches the point; the evaluation skips the light on
    // zero.
    return 1;
}

// Never null: SetLightShadowTrace puts UntestedTrace back for a null argument, so the evaluation
// calls it without a check and compares against UntestedTrace to learn whether a service is
// installed.
LightShadowTrace_t g_pfnShadowTrace = UntestedTrace;
QelOncePerWorld_t g_UntestedShadowReport;

// Inverse of the fixed-point scale of the direction tables: a stored 8192 becomes 0.5.
constexpr float kDirScale = 1.0f / 16384.0f;
constexpr float kInv255 = 0.003921569f;
// Shortest distance a term is computed for: a point on the light keeps finite terms.
constexpr float kMaxInverseLength = 1.0e6f;

// Which term an evaluation computes for a light.
enum TermKind_e
{
    TERM_NONE,
    TERM_POINT,
    TERM_DIRECTIONAL,
    TERM_SPOT
};

// The evaluations differ in whether type 255 is a point light.
TermKind_e KindOf(int type, bool pointLikeIsPoint)
{
    switch (type)
    {
    case LIGHTTYPE_POINT: return TERM_POINT;
    case LIGHTTYPE_DIRECTIONAL: return TERM_DIRECTIONAL;
    case LIGHTTYPE_SPOT: return TERM_SPOT;
    // Type 255 counts as a point light only for callers that ask for it; for the others it yields
    // TERM_NONE and so adds nothing.
    case LIGHTTYPE_POINTLIKE: return pointLikeIsPoint ? TERM_POINT : TERM_NONE;
    default: return TERM_NONE;
    }
}

// What a term needs of one light.
struct LightTermSource_t
{
    QelVector_cl position;
    QelVector_cl direction; // unit vector
    float intensity;
    int angle; // full cone angle in degrees
};

// A direction of the light table (a unit vector times 16384).
QelVector_cl FixedDirection(const int16_t direction[3])
{
    return QelVector_cl(float(direction[0]) * kDirScale, float(direction[1]) * kDirScale,
                        float(direction[2]) * kDirScale);
}

// The box of one point, its coordinates rounded to integers.
BBox_t PointBox(const QelVector_cl& point)
{
    // Uses the same rounding as IsPointInLightBox, so a box built from points and a tested point
    // fall on the same integer grid.
    int32_t x = int32_t(qelmath_detail::RoundToInt32(point.x));
    int32_t y = int32_t(qelmath_detail::RoundToInt32(point.y));
    int32_t z = int32_t(qelmath_detail::RoundToInt32(point.z));
    return BBox_t{x, y, z, x, y, z};
}

// Gathers one slot of the light tables into the form the terms take. The number is not checked
// here: callers pass one that has already been held against the table's capacity.
LightTermSource_t TableLight(int light)
{
    LightTermSource_t source;
    source.position.Set(LightSrcPos[light].x, LightSrcPos[light].y, LightSrcPos[light].z);
    source.direction = FixedDirection(LightSrcDir[light]);
    source.intensity = LightSrcIntensity[light];
    source.angle = LightSrcSpotAngle[light];
    return source;
}

// The counterpart of TableLight for a global info. The direction is taken as it stands and must
// already have unit length, because the terms use its dot product as a cosine.
LightTermSource_t InfoLight(const LightSrcInfo_t& info)
{
    LightTermSource_t source;
    source.position = info.position;
    source.direction = info.direction;
    source.intensity = info.intensity;
    source.angle = int(qelmath_detail::RoundToInt32(info.spotAngle));
    return source;
}

// L = 1/|d| and d^ = d x L for d = point - light position.
void DirectionToPoint(const QelVector_cl& point, const QelVector_cl& lightPos, float& inverseLength,
                      QelVector_cl& unit)
{
    QelVector_cl d(point.x - lightPos.x, point.y - lightPos.y, point.z - lightPos.z);
    float l = FastInverseLength(d);
    // The negated comparison also catches a NaN, which a plain greater-than test would let
    // through. For a point exactly on the light d is zero, so unit stays the zero vector while the
    // inverse length is 1e6.
    if (!(l <= kMaxInverseLength))
        l = kMaxInverseLength;
    inverseLength = l;
    unit = d * l;
}

// The cosine of half the cone angle: CosTable holds tenths of degrees, so angle x 5.
float HalfConeCosine(int angle)
{
    // A cone of 60 degrees has a half angle of 30, which is 300 tenths: 60 x 5 = 300. The clamps
    // below keep negative and oversized angles inside the table.
    int index = angle * 5;
    if (index < 0)
        index = 0;
    if (index >= SINCOS_TABLE_SIZE)
        index = SINCOS_TABLE_SIZE - 1;
    return CosTable[index];
}

// Brightness at a point without regard to a surface. It falls with the distance itself, not its
// square: scale 6, intensity 1000 and distance 100 give 6 x 1000 / 100 = 60. Directional lights
// get the same distance falloff as point lights.
float TermWithoutNormal(TermKind_e kind, const LightTermSource_t& light, const QelVector_cl& point)
{
    if (kind == TERM_NONE)
        return 0.0f;
    float inverseLength;
    QelVector_cl unit;
    DirectionToPoint(point, light.position, inverseLength, unit);
    float base = LightEvalScale * light.intensity * inverseLength;
    if (kind != TERM_SPOT)
        return base;
    // The cosine between the cone's axis and the ray to the point. Zero or less means the point
    // lies beside or behind the light, or exactly on it, where unit is zero.
    float c = light.direction.Dot(unit);
    if (c <= 0.0f)
        return 0.0f;
    return base * SpotFalloff(c, light.angle);
}

// Like TermWithoutNormal, but scaled by how squarely the surface faces the light. Its spot lights
// follow another curve: a hard cut at the half cone angle and a power of the cosine in place of
// the linear SpotFalloff.
float TermWithNormal(TermKind_e kind, const LightTermSource_t& light, const QelVector_cl& point,
                     const QelVector_cl& normal)
{
    if (kind == TERM_NONE)
        return 0.0f;
    float inverseLength;
    QelVector_cl unit;
    DirectionToPoint(point, light.position, inverseLength, unit);
    float base = LightEvalScale * light.intensity * inverseLength;
    if (kind == TERM_DIRECTIONAL)
    {
        // A directional light is judged by its own direction, not by the ray to the point; the
        // distance still enters through base.
        float s = -light.direction.Dot(normal);
        return s > 0.0f ? base * s : 0.0f;
    }
    // unit runs from the light to the point, so a surface facing the light has a negative dot
    // product with it. The sign change makes such surfaces positive; the others get nothing.
    float s = -unit.Dot(normal);
    if (s <= 0.0f)
        return 0.0f;
    if (kind == TERM_POINT)
        return base * s;
    float c = light.direction.Dot(unit);
    if (c < HalfConeCosine(light.angle))
        return 0.0f;
    // Three squarings after c x c raise the cosine to the 16th power (2, 4, 8, 16), which
    // concentrates the light around the axis.
    float c16 = c * c;
    c16 *= c16;
    c16 *= c16;
    c16 *= c16;
    return 4.0f * base * s * c16;
}

float Term(TermKind_e kind, const LightTermSource_t& light, const QelVector_cl& point,
           const QelVector_cl* normal)
{
    return normal ? TermWithNormal(kind, light, point, *normal) : TermWithoutNormal(kind, light, point);
}

// The integer colour of a term: rounded to the nearest integer b, each channel adds colour x b / 256.
void AddTermColor(float term, const VColorRef& color, int64_t sums[3])
{
    // The sums are 64-bit, so many strong lights can be added before a single clamp at the end. A
    // term of 60 on a channel of 255 adds 15300 >> 8 = 59; a term that rounds to 0 adds nothing.
    int64_t b = qelmath_detail::RoundToInt32(term);
    if (b == 0)
        return;
    sums[0] += (int64_t(color.r) * b) >> 8;
    sums[1] += (int64_t(color.g) * b) >> 8;
    sums[2] += (int64_t(color.b) * b) >> 8;
}

// The lower bound matters because a light with negative intensity can pull a sum below zero.
uint8_t ClampToByte(int64_t value)
{
    return value < 0 ? 0 : (value > 255 ? 255 : uint8_t(value));
}

bool AllAtLeast255(const int64_t sums[3])
{
    return sums[0] >= 255 && sums[1] >= 255 && sums[2] >= 255;
}

// Light slots the evaluations may read: the slots in use, never beyond the table.
uint32_t UsedLightSlots()
{
    // The smaller of the two counts keeps loops inside the table even when the used-slot count
    // runs past it.
    uint32_t capacity = GetLightCapacity();
    return NumLightSlots < capacity ? NumLightSlots : capacity;
}

// Slot 0 is never a light, and with a capacity of 0 every number is refused.
bool IsLightNumber(int light)
{
    return light >= 1 && uint32_t(light) <= GetLightCapacity();
}

// The active light at list position i, or 0 when the entry names no slot of the table.
int ActiveLight(uint32_t i)
{
    int light = ActiveLights[i];
    return IsLightNumber(light) ? light : 0;
}

// Bounded by the capacity, since the list is read by position from 1 to this count.
uint32_t ActiveLightCount()
{
    uint32_t capacity = GetLightCapacity();
    return NumActiveLights < capacity ? NumActiveLights : capacity;
}

// Adds the terms of the active lights, the dynamic or the static ones, whose box holds the point
// (with the normal when one is given); with stopAtWhite the loop ends once every sum reaches 255.
void SumActiveLights(const QelVector_cl& point, const QelVector_cl* normal, bool dynamic,
                     bool pointLikeIsPoint, bool stopAtWhite, int64_t sums[3])
{
    uint32_t count = ActiveLightCount();
    for (uint32_t i = 1; i <= count; ++i)
    {
        int light = ActiveLight(i);
        // The cheap tests come first, so a term is only computed for a light of the wanted kind
        // whose box holds the point. An entry that ActiveLight turned into 0 is passed over.
        if (!light || (LightSrcDynamic[light] != 0) != dynamic || !IsPointInLightBox(light, point))
            continue;
        float term = Term(KindOf(LightSrcType[light], pointLikeIsPoint), TableLight(light), point, normal);
        AddTermColor(term, LightSrcColor[light], sums);
        // Stopping early leaves out the remaining lights, so the result depends on the list order
        // once white is reached; a later negative light no longer darkens it.
        if (stopAtWhite && AllAtLeast255(sums))
            break;
    }
}

void StartFromDefaultColor(int64_t sums[3])
{
    sums[0] = g_DefaultLightColor.r;
    sums[1] = g_DefaultLightColor.g;
    sums[2] = g_DefaultLightColor.b;
}

// The common start and end of the evaluations with a normal.
void StartNormalSums(int64_t sums[3])
{
    // This start and the addition in FinishNormalSums exclude each other: one needs a world with
    // lighting, the other a world without. The default colour is therefore never counted twice.
    if (g_bDefaultLightColorAsAmbient && WorldLoadedWithLighting)
        StartFromDefaultColor(sums);
    else
        sums[0] = sums[1] = sums[2] = 0;
}

void FinishNormalSums(int64_t sums[3], uint8_t color[3])
{
    if (!WorldLoadedWithLighting)
    {
        sums[0] += g_DefaultLightColor.r;
        sums[1] += g_DefaultLightColor.g;
        sums[2] += g_DefaultLightColor.b;
    }
    for (int i = 0; i < 3; ++i)
        color[i] = ClampToByte(sums[i]);
}

// Limits a box side to plus or minus 32 million, so position plus extent, computed in 64 bits,
// always fits the 32-bit box field.
int32_t BoxBound(int64_t value)
{
    return value < -32000000 ? -32000000 : (value > 32000000 ? 32000000 : int32_t(value));
}

// Copies the current value over its previous-frame copy when they differ; true when they did.
template <class T>
bool TakeOver(const T& current, T& previous)
{
    if (current == previous)
        return false;
    previous = current;
    return true;
}

bool SameDirection(const int16_t a[3], const int16_t b[3])
{
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}
} // namespace

// Rises linearly from 0 at the table's edge angle to 1 on the axis. For a 60 degree cone half is
// 30 and entry 30 holds the cosine of 31 degrees, about 0.857: c = 0.9286 then gives about 0.5.
// Cones of 180 degrees or more, and negative ones, give 0.
float SpotFalloff(float c, int angle)
{
    int half = angle >> 1;
    if (half < 0 || half > 89)
        return 0.0f;
    float f = (c - SpotFalloffTable.m_fCos[half]) * SpotFalloffTable.m_fInvOneMinusCos[half];
    return f < 0.0f ? 0.0f : f;
}

// Replaces the whole set of global infos by copies of the caller's entries. A negative or
// oversized count is taken as the table's size, so a non-null array must then hold that many
// entries; a null array empties the set.
void SetGlobalLightingInfos(int count, const LightSrcInfo_t* infos)
{
    if (count < 0 || count > MAX_GLOBAL_LIGHTING_INFOS)
        count = MAX_GLOBAL_LIGHTING_INFOS;
    if (!infos)
        count = 0;
    for (int i = 0; i < count; ++i)
        GlobalLightingInfos[i] = infos[i];
    NumGlobalLightingInfos = count;
    // Hashes the stored copies after the count is settled, so the hash describes exactly what the
    // evaluations will read.
    GlobalLightingInfosHash = HashLightSrcInfoArray(count, GlobalLightingInfos);
    GlobalLightingInfosChanged = true;
}

// Compares rounded coordinates with inclusive bounds: a point on a face is inside. False for an
// invalid number or before the box table exists, so the evaluations then skip the light.
bool IsPointInLightBox(int light, const QelVector_cl& point)
{
    if (!IsLightNumber(light) || !LightSrcBox)
        return false;
    const BBox_t& box = LightSrcBox[light];
    int64_t x = qelmath_detail::RoundToInt32(point.x);
    int64_t y = qelmath_detail::RoundToInt32(point.y);
    int64_t z = qelmath_detail::RoundToInt32(point.z);
    return x >= box.m_iMinX && x <= box.m_iMaxX && y >= box.m_iMinY && y <= box.m_iMaxY && z >= box.m_iMinZ &&
           z <= box.m_iMaxZ;
}

// The sum of the static lights at a point. Without stopAtWhite the channels may exceed 255, or
// fall below 0, and are limited only to the int range; with it they end at 255 at most. An unlit
// world returns the default colour.
void EvaluateStaticLightAtPoint(const QelVector_cl& point, int color[3], bool stopAtWhite)
{
    if (!WorldLoadedWithLighting)
    {
        color[0] = g_DefaultLightColor.r;
        color[1] = g_DefaultLightColor.g;
        color[2] = g_DefaultLightColor.b;
        return;
    }
    int64_t sums[3] = {0, 0, 0};
    SumActiveLights(point, nullptr, false, true, stopAtWhite, sums);
    for (int i = 0; i < 3; ++i)
        color[i] = stopAtWhite && sums[i] > 255 ? 255 : qelmath_detail::SaturateInt32(sums[i]);
}

// Sums dynamic lights without a surface direction. Type 255 lights add nothing here, whereas
// EvaluateDynamicLightAtPointNormal treats them as point lights.
void EvaluateDynamicLightAtPoint(const QelVector_cl& point, uint8_t color[3])
{
    int64_t sums[3] = {0, 0, 0};
    SumActiveLights(point, nullptr, true, false, false, sums);
    for (int i = 0; i < 3; ++i)
        color[i] = ClampToByte(sums[i]);
}

void EvaluateDynamicLightAtPointNormal(const QelVector_cl& point, const QelVector_cl& normal,
                                       uint8_t color[3])
{
    int64_t sums[3] = {0, 0, 0};
    SumActiveLights(point, &normal, true, true, false, sums);
    for (int i = 0; i < 3; ++i)
        color[i] = ClampToByte(sums[i]);
}

// Adds the static and dynamic results and clamps once more, since two byte-sized parts can pass
// 255: 200 + 100 gives 255. Static light may stop at white, because anything above it would be cut
// here.
void EvaluateBrightnessAtPoint(const QelVector_cl& point, uint8_t& red, uint8_t& green, uint8_t& blue)
{
    int staticColor[3];
    uint8_t dynamicColor[3];
    EvaluateStaticLightAtPoint(point, staticColor, true);
    EvaluateDynamicLightAtPoint(point, dynamicColor);
    red = ClampToByte(int64_t(staticColor[0]) + dynamicColor[0]);
    green = ClampToByte(int64_t(staticColor[1]) + dynamicColor[1]);
    blue = ClampToByte(int64_t(staticColor[2]) + dynamicColor[2]);
}

// The flag-controlled evaluation. It walks all used slots instead of the active list, works in
// floats and returns the number of lights that contributed. The colour's w is 1 unless normalizing
// changes it, and a null normal selects the terms without a surface.
int EvaluateLightingAtPointEx(const QelVector_cl& point, float traceOffset, QelVector_cl& color, int flags,
                              const QelVector_cl* normal)
{
    const bool trace = (flags & QEL_LIGHTEVAL_TRACE_ANY) != 0;
    color.Set(0.0f, 0.0f, 0.0f);
    if (WorldLoadedWithLighting && (flags & QEL_LIGHTEVAL_AMBIENT) && g_bDefaultLightColorAsAmbient)
        color.Set(float(g_DefaultLightColor.r), float(g_DefaultLightColor.g), float(g_DefaultLightColor.b));
    color.w = 1.0f;
    // First() stands last in the condition, so its one report is not used up by calls that need no
    // trace or have a service.
    if (trace && g_pfnShadowTrace == UntestedTrace && g_UntestedShadowReport.First())
        Quelta::Error.Warning("Light evaluation with a shadow test, but no trace service is installed: "
                              "nothing blocks the lights");
    // In an unlit world the result is black with w = 1 and a count of 0; the default colour is not
    // filled in here.
    if (!WorldLoadedWithLighting)
        return 0;

    const uint32_t worldFlags = (flags & QEL_LIGHTEVAL_TRACE_WORLD) ? 0xFFFFFFFFu : 0u;
    const uint32_t entityFlags = (flags & QEL_LIGHTEVAL_TRACE_ENTITIES) ? 0xFFFFFFFFu : 0u;
    int contributed = 0;
    uint32_t slots = UsedLightSlots();
    for (uint32_t light = 1; light <= slots; ++light)
    {
        // The negated comparison drops dark and negative lights and also a NaN intensity.
        if (LightSrcExcluded[light] || !(LightSrcIntensity[light] > 0.0001f))
            continue;
        if (LightSrcDynamic[light] ? !(flags & QEL_LIGHTEVAL_DYNAMIC) : !(flags & QEL_LIGHTEVAL_STATIC))
            continue;
        // The two influence tests are independent: with both flags set a light must have a nonzero
        // mask for entities and one for the world.
        if ((flags & QEL_LIGHTEVAL_ENTITY) && LightSrcInfluenceMaskEntity[light] == 0)
            continue;
        if ((flags & QEL_LIGHTEVAL_WORLD) && LightSrcInfluenceMaskWorld[light] == 0)
            continue;
        if (!IsPointInLightBox(int(light), point))
            continue;

        LightTermSource_t source = TableLight(int(light));
        float term = Term(KindOf(LightSrcType[light], false), source, point, normal);
        float f = term * kInv255;
        // A term below about 1, the smallest step of a byte colour, is ignored and not counted. It
        // also spares the trace that would follow.
        if (!(f >= kInv255))
            continue;
        if ((flags & QEL_LIGHTEVAL_CLAMP_LIGHT) && f > 1.0f)
            f = 1.0f;

        if (trace)
        {
            // The trace starts traceOffset units from the point towards the light, so that a
            // positive offset leaves the surface on which the point lies. The length test avoids
            // dividing by zero when the light sits on the point.
            QelVector_cl toLight = source.position - point;
            float length = toLight.GetLength();
            QelVector_cl start = point;
            if (length > 0.0f)
                start += toLight * (traceOffset / length);
            if (!g_pfnShadowTrace(start, source.position, worldFlags, entityFlags))
                continue;
        }

        const VColorRef& lightColor = LightSrcColor[light];
        color.x += float(lightColor.r) * f;
        color.y += float(lightColor.g) * f;
        color.z += float(lightColor.b) * f;
        ++contributed;
        if ((flags & QEL_LIGHTEVAL_STOP_AT_WHITE) && color.x >= 255.0f && color.y >= 255.0f &&
            color.z >= 255.0f)
            break;
    }

    if (flags & QEL_LIGHTEVAL_STOP_AT_WHITE)
    {
        color.x = color.x > 255.0f ? 255.0f : color.x;
        color.y = color.y > 255.0f ? 255.0f : color.y;
        color.z = color.z > 255.0f ? 255.0f : color.z;
    }
    if (flags & QEL_LIGHTEVAL_NORMALIZE)
    {
        // Scales the largest channel to 255 and keeps the brightness in w: for (510, 255, 0) m is
        // 510, w is set to 2 and the colour becomes (255, 127.5, 0). An almost black colour gets w
        // = 0 instead of a division by nearly zero.
        float m = 0.0f;
        if (color.x > m)
            m = color.x;
        if (color.y > m)
            m = color.y;
        if (color.z > m)
            m = color.z;
        if (std::fabs(m) < 0.0001f)
        {
            color.w = 0.0f;
        }
        else
        {
            color.w = m / 255.0f;
            color *= 255.0f / m;
        }
    }
    return contributed;
}

// Lights a surface point from the global infos alone. No box is tested, so each info counts at any
// distance, and type 255 adds nothing.
void EvaluateLightInfosAtPoint(const QelVector_cl& point, const QelVector_cl& normal, uint8_t color[3])
{
    int64_t sums[3];
    StartNormalSums(sums);
    int count = NumGlobalLightingInfos;
    for (int i = 0; i < count; ++i)
    {
        const LightSrcInfo_t& info = GlobalLightingInfos[i];
        float term = TermWithNormal(KindOf(info.type, false), InfoLight(info), point, normal);
        AddTermColor(term, info.color, sums);
    }
    FinishNormalSums(sums, color);
}

// Lights a surface point from the caller's weighted list; invalid numbers are skipped and a null
// list or null weights give only the default-colour part. Neither the box nor the active state is
// consulted.
void EvaluateLightListAtPoint(const QelVector_cl& point, const QelVector_cl& normal, int count,
                              const int* lights, const float* weights, uint8_t color[3],
                              const float* directions)
{
    int64_t sums[3];
    StartNormalSums(sums);
    for (int i = 0; i < count && lights && weights; ++i)
    {
        int light = lights[i];
        if (!IsLightNumber(light))
            continue;
        float term;
        if (directions)
        {
            // A record takes 7 floats, of which the first four are read here: a factor used in
            // place of the inverse length and the direction from light to point. With records the
            // light's type is not consulted, so a spot light's cone does not limit it.
            const float* record = directions + size_t(i) * 7;
            QelVector_cl toPoint(record[1], record[2], record[3]);
            float s = -normal.Dot(toPoint);
            term = s > 0.0f ? LightSrcIntensity[light] * LightEvalScale * record[0] * weights[i] * s : 0.0f;
        }
        else
        {
            term = TermWithNormal(KindOf(LightSrcType[light], true), TableLight(light), point, normal) *
                   weights[i];
        }
        AddTermColor(term, LightSrcColor[light], sums);
    }
    FinishNormalSums(sums, color);
}

// Boxes the light's position together with the four corners of a square at the cone's far end. The
// far end lies at the intensity used as a length: the current one for dynamic lights, the static
// one for the others.
void ComputeSpotLightBox(int light)
{
    if (!IsLightNumber(light) || !LightSrcBox)
        return;
    float length = LightSrcDynamic[light] ? LightSrcIntensity[light] : LightSrcStaticIntensity[light];
    QelVector_cl position(LightSrcPos[light].x, LightSrcPos[light].y, LightSrcPos[light].z);
    QelVector_cl u = FixedDirection(LightSrcSpotAxisU[light]);
    QelVector_cl v = FixedDirection(LightSrcSpotAxisV[light]);
    QelVector_cl end = position + FixedDirection(LightSrcDir[light]) * length;

    // The sine of the cone angle rounded up to whole tens of degrees (10 at least, 90 at most).
    static const float kSines[9] = {0.1737f, 0.342f, 0.5f, 0.6428f, 0.7661f, 0.866f, 0.9397f, 0.9848f, 1.0f};
    int angle = LightSrcSpotAngle[light];
    // Angles 51 to 60 pick index 5, the sine of 60 degrees; 45 picks index 4, that of 50. A length
    // of 1000 with 60 degrees thus reaches 866 to each side along both axes.
    float s = kSines[angle <= 10 ? 0 : angle > 80 ? 8 : (angle - 1) / 10];
    float halfWidth = 2.0f * length * s * 0.5f;

    BBox_t box = PointBox(position);
    box.Expand(PointBox(end + u * halfWidth + v * halfWidth));
    box.Expand(PointBox(end + u * halfWidth - v * halfWidth));
    box.Expand(PointBox(end - u * halfWidth - v * halfWidth));
    box.Expand(PointBox(end - u * halfWidth + v * halfWidth));
    LightSrcBox[light] = box;
}

// A spot light gets its cone box, any other light a cube around its position. The box must be
// current before an evaluation, which tests it before computing a term.
void ComputeLightBoundingBox(int light)
{
    if (!IsLightNumber(light) || !LightSrcBox)
        return;
    if (LightSrcType[light] == LIGHTTYPE_SPOT)
    {
        ComputeSpotLightBox(light);
        return;
    }
    int64_t half;
    if (LightSrcDynamic[light])
    {
        half = LightSrcRange[light];
    }
    else
    {
        // Truncated toward zero, saturating; then reduced by a quarter (an arithmetic shift).
        half = QelTruncateToInt32(LightSrcStaticIntensity[light]);
        // A static intensity of 1000 gives a half side of 1000 - 250 = 750; a dynamic light uses
        // its range unreduced.
        half -= half >> 2;
    }
    using qelmath_detail::RoundToInt32;
    int64_t x = RoundToInt32(LightSrcPos[light].x);
    int64_t y = RoundToInt32(LightSrcPos[light].y);
    int64_t z = RoundToInt32(LightSrcPos[light].z);
    BBox_t& box = LightSrcBox[light];
    box.m_iMinX = BoxBound(x - half);
    box.m_iMinY = BoxBound(y - half);
    box.m_iMinZ = BoxBound(z - half);
    box.m_iMaxX = BoxBound(x + half);
    box.m_iMaxY = BoxBound(y + half);
    box.m_iMaxZ = BoxBound(z + half);
}

// Compares a light with its stored copies without touching them. DetectLightChanges brings those
// copies up to date, so for a dynamic light the answer turns to false after it has run. A static
// light can only change when it is modifiable, and then only in intensity and colour.
bool HasLightSourceChanged(int light)
{
    if (!IsLightNumber(light))
        return false;
    if (LightSrcDynamic[light])
    {
        return !(SameDirection(LightSrcDir[light], LightSrcPrevDir[light]) &&
                 LightSrcPos[light] == LightSrcPrevPos[light] &&
                 LightSrcIntensity[light] == LightSrcStaticIntensity[light] &&
                 LightSrcType[light] == LightSrcPrevType[light] &&
                 LightSrcColor[light] == LightSrcPrevColor[light]);
    }
    if (!LightSrcModifiable[light])
        return false;
    return !(LightSrcIntensity[light] == LightSrcStaticIntensity[light] &&
             LightSrcColor[light] == LightSrcPrevColor[light]);
}

// Refills the list from the slots whose type is not 0, in rising order of light number. Entries
// start at index 1, which is why readers count from 1 to NumActiveLights inclusive.
void RebuildActiveLights()
{
    NumActiveLights = 0;
    if (!ActiveLights || !LightSrcType)
        return;
    // The list holds signed 16-bit numbers: a larger table lists its first 32767 lights, which the
    // light numbers handed out by the world and the light sources never exceed in practice.
    uint32_t slots = UsedLightSlots();
    if (slots > uint32_t(INT16_MAX))
    {
        static uint32_t s_iReportedSlots = 0;
        // Remembers the slot count last reported, so the warning comes again only when that count
        // changes and not each frame.
        if (s_iReportedSlots != slots)
            Quelta::Error.Warning(
                "The active light list holds lights 1 to %d; the lights up to %u are not updated",
                int(INT16_MAX), unsigned(slots));
        s_iReportedSlots = slots;
        slots = uint32_t(INT16_MAX);
    }
    for (uint32_t light = 1; light <= slots; ++light)
        if (LightSrcType[light] != 0)
            ActiveLights[++NumActiveLights] = int16_t(light);
}

// The order matters: the list is rebuilt before anything walks it, and the boxes are renewed
// before the changes are published. Profiling is stopped on the single way out.
void UpdateLightSources()
{
    StartProfilingTimer(kProfileUpdateLights);
    NumType6Lights = 0;
    LightEvalScale = 1.5f * g_fHWLightIntensityFactor;
    RebuildActiveLights();
    uint32_t count = ActiveLightCount();
    if (count > 0)
    {
        for (uint32_t i = 1; i <= count; ++i)
        {
            int light = ActiveLight(i);
            if (!light)
                continue;
            // Type6Lights is filled from index 1, like the active list, whereas ChangedLights is
            // filled from 0.
            if (LightSrcType[light] == LIGHTTYPE_PROJECTED)
                Type6Lights[++NumType6Lights] = uint16_t(light);
            ComputeLightBoundingBox(light);
        }
        DetectLightChanges();
    }
    StopProfilingTimer(kProfileUpdateLights);
}

void DetectLightChanges()
{
    uint32_t count = ActiveLightCount();
    for (uint32_t i = 1; i <= count; ++i)
    {
        int light = ActiveLight(i);
        if (!light)
            continue;
        bool changed = false;
        if (LightSrcDynamic[light])
        {
            // Every field that differs is taken over; any of them marks the light changed.
            for (int c = 0; c < 3; ++c)
                changed |= TakeOver(LightSrcDir[light][c], LightSrcPrevDir[light][c]);
            changed |= TakeOver(LightSrcPos[light].x, LightSrcPrevPos[light].x);
            changed |= TakeOver(LightSrcPos[light].y, LightSrcPrevPos[light].y);
            changed |= TakeOver(LightSrcPos[light].z, LightSrcPrevPos[light].z);
            // For a dynamic light the static intensity serves as the previous-frame copy. For a
            // modifiable static light it is the baseline and is not written, so such a light
            // counts as changed for as long as its intensity differs from it.
            changed |= TakeOver(LightSrcIntensity[light], LightSrcStaticIntensity[light]);
            changed |= TakeOver(uint8_t(LightSrcType[light]), LightSrcPrevType[light]);
            changed |= TakeOver(LightSrcColor[light], LightSrcPrevColor[light]);
            if (LightSrcChangedFrame[light] == g_FrameState.m_iFrameCounter)
                changed = true;
        }
        else if (LightSrcModifiable[light])
        {
            // At this frame count the current colour becomes the reference without marking the
            // light, so a colour set earlier does not count as a change.
            if (g_FrameState.m_iFrameCounter == 3)
                LightSrcPrevColor[light] = LightSrcColor[light];
            if (LightSrcIntensity[light] != LightSrcStaticIntensity[light] ||
                LightSrcColor[light] != LightSrcPrevColor[light])
            {
                LightSrcPrevColor[light] = LightSrcColor[light];
                changed = true;
            }
        }
        if (changed)
            LightSrcChangedFrame[light] = g_FrameState.m_iFrameCounter;
    }

    // Rebuilt from all used slots, not only the active ones. The comparison takes in each light
    // changed at or after the stored first frame, not just those of this frame; projected lights
    // are left out.
    NumChangedLights = 0;
    uint32_t slots = UsedLightSlots();
    for (uint32_t light = 1; light <= slots; ++light)
    {
        if (LightSrcChangedFrame[light] >= g_iFirstFrameAfterCoreStart &&
            LightSrcType[light] != LIGHTTYPE_PROJECTED)
            ChangedLights[NumChangedLights++] = uint16_t(light);
    }
}

bool IsCoreLightNumber(int light)
{
    return LightSrcPos && IsLightNumber(light);
}

// Keeps the last 16 numbers of the table back: a capacity of 1024 gives 1008, and one of 16 or
// less gives 0. Without a table the configured extra-light limit answers instead.
uint32_t GetMaxLightNumber()
{
    uint32_t capacity = GetLightCapacity();
    if (capacity == 0)
        return g_iMaxExtraLights;
    return capacity > 16 ? capacity - 16 : 0;
}

// Frees the primitive list only for a static light, the kind that owns one, and clears the pointer
// so that a second call finds nothing to free. The dynamic flag must still be right when this
// runs.
void ReleaseCoreLight(int light)
{
    if (!IsCoreLightNumber(light))
        return;
    if (!LightSrcDynamic[light])
    {
        KestoDealloc_dbg(LightSrcAffectedPrimitives[light]);
        LightSrcAffectedPrimitives[light] = nullptr;
    }
    LightSrcCustomEffect[light] = nullptr;
    LightSrcCustomEffect2[light] = nullptr;
}

// Combines the fields by exclusive or of their bit patterns, so any bit that changes in one field
// changes the hash. The small shifts place percentage and type on other bits than the neighbouring
// integers.
uint32_t HashLightSrcInfo(const LightSrcInfo_t& info)
{
    uint32_t hash = 0;
    hash ^= std::bit_cast<uint32_t>(info.position.x);
    hash ^= std::bit_cast<uint32_t>(info.position.y);
    hash ^= std::bit_cast<uint32_t>(info.position.z);
    hash ^= std::bit_cast<uint32_t>(info.direction.x);
    hash ^= std::bit_cast<uint32_t>(info.direction.y);
    hash ^= std::bit_cast<uint32_t>(info.direction.z);
    hash ^= std::bit_cast<uint32_t>(info.spotAngle);
    hash ^= std::bit_cast<uint32_t>(info.range);
    hash ^= std::bit_cast<uint32_t>(info.intensity);
    hash ^= uint32_t(info.specular);
    hash ^= uint32_t(info.percentage) << 1;
    hash ^= info.color.ToUInt();
    hash ^= uint32_t(info.type) << 9;
    return hash;
}

// Independent of the order of the infos, because exclusive or is; an empty or null array hashes to
// 0.
uint32_t HashLightSrcInfoArray(int count, const LightSrcInfo_t* infos)
{
    uint32_t hash = 0;
    for (int i = 0; i < count && infos; ++i)
        hash ^= HashLightSrcInfo(infos[i]);
    return hash;
}

void PrintLightSrcInfo(const LightSrcInfo_t& info)
{
    Quelta::Error.SystemMessage("Specular: %i, Perc: %i, ColVal: %i, Ty: %i", int(info.specular),
                                int(info.percentage), int(info.color.ToUInt()), int(info.type));
}

void SetWorldLightGrid(VLightGrid_cl* grid)
{
    if (grid == g_spWorldLightGrid.Get())
        return;
    g_spWorldLightGrid = grid;
    // The entities' light-grid records belong to the grid: a new grid starts them afresh.
    SetEntityLightGridInUse(false);
    // The records are switched off first and on again only for a real grid, so one grid replacing
    // another also passes through the off state.
    SetEntityLightGridInUse(grid != nullptr);
}

VLightGrid_cl* GetWorldLightGrid()
{
    return g_spWorldLightGrid.Get();
}

// Installs whatever the load gave, including null: after a failure the former grid is gone, not
// kept.
bool LoadLightGridFile(const char* worldFileName)
{
    char name[KESTO_MAX_PATH];
    VLightGrid_cl* grid = nullptr;
    if (worldFileName && VFileHelper::AddExtension(name, worldFileName, "klg"))
        grid = VLightGrid_cl::LoadFromFile(name, nullptr, Quelta::File.GetManager());
    SetWorldLightGrid(grid);
    return grid != nullptr;
}

void SetLightShadowTrace(LightShadowTrace_t trace)
{
    g_pfnShadowTrace = trace ? trace : UntestedTrace;
}
