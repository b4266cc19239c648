// Serves the render loops' light queries: geometry seen by or in range of a light, light passes,
// the light influence tables of entities, the most relevant lights, occluder lists and the global
// light set. They read the scene's lights and entities, so they live with the scene.
#include <engine/qelapibaseentity.hpp>
#include <engine/qelapicamera.hpp>
#include <engine/qelapilightsource.hpp>
#include <engine/qelapiprofiling.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirendercollection.hpp>
#include <engine/qelapirendercontext.hpp>
#include <engine/qelapirenderloophelper.hpp>
#include <engine/qelapishadereffect.hpp>
#include <engine/qelapisurface.hpp>
#include <engine/qelapivisibilityobject.hpp>

#include <renderer/qelcorelightshaders.hpp>
#include <services/qelcoreframestate.hpp>
#include <services/qelcoreprofiling.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcorelightrelevance.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorelightqueries.hpp>
#include <world/qelcorelightsources.hpp>

#include <algorithm>
#include <cmath>

namespace
{
// Serves both as the size of the local entry arrays and as the limit on the lights looked at, so
// the arrays cannot overflow.
constexpr unsigned int kMaxCandidates = 256;
constexpr int kTraceFlagsVisibility = 13;
constexpr float kPi = 3.14159265358979f;

// One light in a ranking. In the entity tables the influence has already been reduced by the
// visibility, and percent keeps that visibility so it can be stored beside it.
struct LightRelevanceEntry
{
    uint16_t light;
    uint16_t influence;
    uint8_t percent;
};

// Influence descending; equal influence by light number (signed 16-bit) descending.
bool CompareLightRelevance(const LightRelevanceEntry& a, const LightRelevanceEntry& b)
{
    if (a.influence != b.influence)
        return a.influence > b.influence;
    // The tie-break gives equal lights a fixed order, which std::sort alone does not promise, so
    // the choice at the limit does not flicker. The signed view matters for high numbers: 40000
    // reads as -25536 and comes after 3.
    return int16_t(a.light) > int16_t(b.light);
}

uint32_t FrameCounter()
{
    return g_FrameState.m_iFrameCounter;
}

// Entity numbers start at 1, so 0 can stand for no usable entity: null, not listed, no entity
// table yet, or a number beyond the table. Callers test for 0 before they index a table.
int EntityNumber(const QelBaseEntity_cl* entity)
{
    if (!entity || !entity->IsListed() || !ObjectModelPtr)
        return 0;
    const unsigned int n = entity->GetNumber();
    return n > 0 && n <= g_iEntityTableCapacity ? int(n) : 0;
}

bool IsLightNumber(int light)
{
    // Also tests that the position array exists, so a true result allows a read of LightSrcPos.
    // Number 0 and negative numbers are refused.
    return light > 0 && uint32_t(light) <= NumLightSlots && LightSrcPos;
}

bool IsDynamicLight(int light)
{
    // Indexes without a check, so the number must have passed IsLightNumber or come from a list of
    // known lights.
    return LightSrcDynamic[light] != 0;
}

// -------------------------------------------------------------------------------------------------
// Per-entity frame caches: box centre and half diagonal, sample points

struct EntityFrameCache
{
    int entity = 0;
    uint32_t frame = 0;
    bool valid = false;
    QelVector_cl centre;
    float halfDiagonal = 0.0f;
    int samplesDetail = -1; // the detail the sample points were made for; -1 none yet
    int sampleCount = 0;
    QelVector_cl samples[7];
};
// There is one slot, not one for each entity. It pays off when many lights are tested against the
// same entity in a row, as the table code does. A request for another entity overwrites it, and
// references handed out earlier then show the new entity.
EntityFrameCache g_EntityCache;

EntityFrameCache& CacheFor(int entity)
{
    EntityFrameCache& cache = g_EntityCache;
    // The valid flag keeps the zero-filled start state from passing as a result for entity 0 in
    // frame 0.
    if (cache.valid && cache.entity == entity && cache.frame == FrameCounter())
        return cache;
    cache.valid = true;
    cache.entity = entity;
    cache.frame = FrameCounter();
    // The sample points belong to the old box, so they are marked as not made. They are built
    // later, when a visibility test asks for them.
    cache.samplesDetail = -1;
    const BBox_t& box = ComputeAnimatedBoundingBox(entity);
    cache.centre.Set(float(box.GetCenterX()), float(box.GetCenterY()), float(box.GetCenterZ()));
    // The extents are taken in double, as the difference of two large integers could overflow. A
    // box of 2 by 3 by 6 has a diagonal of 7 and a half diagonal of 3.5.
    const double dx = double(box.m_iMaxX) - box.m_iMinX, dy = double(box.m_iMaxY) - box.m_iMinY,
                 dz = double(box.m_iMaxZ) - box.m_iMinZ;
    cache.halfDiagonal = float(0.5 * std::sqrt(dx * dx + dy * dy + dz * dz));
    return cache;
}

// Builds the points for the visibility traces from the entity's box. The cache must come from
// CacheFor for the same entity, since the first point is its stored centre.
void GetEntitySamplePoints(int entity, EntityFrameCache& cache)
{
    const int detail = g_iModelLightingDetail;
    // Compares the detail and not just whether points exist, so a change of the setting within a
    // frame gives new points.
    if (cache.samplesDetail == detail)
        return;
    const BBox_t& box = ComputeAnimatedBoundingBox(entity);
    const float minX = float(box.m_iMinX), minY = float(box.m_iMinY), minZ = float(box.m_iMinZ);
    const float maxX = float(box.m_iMaxX), maxY = float(box.m_iMaxY), maxZ = float(box.m_iMaxZ);
    const float cx = 0.5f * maxX + 0.5f * minX, cy = 0.5f * maxY + 0.5f * minY,
                cz = 0.5f * maxZ + 0.5f * minZ;
    // Each detail step adds two points on a further axis: one point at detail 1, three at 2, five
    // at 3 and seven from 4 on, which is the size of the array. The points sit at a quarter and
    // three quarters of the box: for z from 0 to 200, at 50 and 150.
    int n = 0;
    cache.samples[n++] = cache.centre;
    if (detail >= 2)
    {
        cache.samples[n++].Set(cx, cy, 0.25f * maxZ + 0.75f * minZ);
        cache.samples[n++].Set(cx, cy, 0.75f * maxZ + 0.25f * minZ);
    }
    if (detail >= 3)
    {
        cache.samples[n++].Set(cx, 0.75f * maxY + 0.25f * minY, cz);
        cache.samples[n++].Set(cx, 0.25f * maxY + 0.75f * minY, cz);
    }
    if (detail >= 4)
    {
        cache.samples[n++].Set(0.25f * maxX + 0.75f * minX, cy, cz);
        cache.samples[n++].Set(0.75f * maxX + 0.25f * minX, cy, cz);
    }
    cache.sampleCount = n;
    cache.samplesDetail = detail;
}

// -------------------------------------------------------------------------------------------------
// Influence

uint16_t ComputeLightInfluence(int entity, int light)
{
    EntityFrameCache& cache = CacheFor(entity);
    const VVertex3f& p = LightSrcPos[light];
    const QelVector_cl position(p.x, p.y, p.z);
    const QelVector_cl d = cache.centre - position;
    const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // Influence falls with plain distance, not with its square. A light exactly at the centre gets
    // the top value, which avoids a division by zero. Intensity 1000 at distance 500 gives 2.
    float v = length > 0.0f ? LightSrcIntensity[light] * (1.0f / length) : 64000.0f;
    if (!IsDynamicLight(light))
    {
        // A static light counts three times as much and is dropped below the limit of the current
        // detail. The limit is compared before the factor of 16 below, so it is in units of
        // intensity over distance.
        v *= 3.0f;
        if (v < GetModelLightingDetailLimits().m_fMinStaticInfluence)
            return 0;
    }
    if (LightSrcType[light] == LIGHTTYPE_SPOT)
    {
        // The spot direction is stored as integers in which 16384 stands for 1.0.
        const QelVector_cl u(float(LightSrcDir[light][0]) / 16384.0f, float(LightSrcDir[light][1]) / 16384.0f,
                             float(LightSrcDir[light][2]) / 16384.0f);
        // The projection of the entity's centre on the spot axis, measured from the light. Zero or
        // less means the centre is not in front of the light.
        const float t = u.x * d.x + u.y * d.y + u.z * d.z;
        if (t <= 0.0f)
            return 0;
        // The stored angle is the full opening in degrees, so half of it gives the radius: 90
        // degrees at depth 100 gives a radius of 100.
        const float coneRadius = std::tan(float(LightSrcSpotAngle[light]) * 0.5f * kPi / 180.0f) * t;
        const QelVector_cl offAxis = u * t + position - cache.centre;
        const float axisDistance =
            std::sqrt(offAxis.x * offAxis.x + offAxis.y * offAxis.y + offAxis.z * offAxis.z);
        // The entity is treated as a sphere around its box centre. With a half diagonal of 20 and
        // a cone radius of 100, an axis distance of 110 is kept and 130 gives no influence.
        if (cache.halfDiagonal + coneRadius < axisDistance)
            return 0;
    }
    // The factor keeps four binary places of the fraction in a 16-bit whole number: 2 becomes 32,
    // and a static light's 6 becomes 96.
    v *= 16.0f;
    // Written as a negated <= so that NaN also ends here. It must come before the rounding, as
    // lround has no defined result for infinite or NaN input.
    if (!(v <= 64000.0f)) // also an infinite value
        return 64000;
    if (v < 0.0f)
        return 0;
    return uint16_t(std::lround(v));
}

// Traces from the light to each sample point of the entity and returns the share that arrives
// unblocked, from 0 for fully hidden to 100 for fully seen.
uint8_t ComputeLightVisibilityPercent(const QelVector_cl& lightPosition, int entity)
{
    EntityFrameCache& cache = CacheFor(entity);
    GetEntitySamplePoints(entity, cache);
    int free = 0;
    for (int i = 0; i < cache.sampleCount; ++i)
        if (!TraceWorldPrimitives(lightPosition, cache.samples[i], kTraceFlagsVisibility))
            ++free;
    // The divisor comes from the detail limits, not from the cached count. Both must agree for a
    // detail level, or a fully visible entity would not come out at 100. With 2 of 3 points free
    // the result is 67.
    const int points = GetModelLightingDetailLimits().m_iSamplePoints;
    return uint8_t(std::lround(double(free) / double(points) * 100.0));
}

uint16_t ComputeLightRelevance(int entity, int light, uint8_t& percent)
{
    // Set first so the early returns below report full visibility when no trace has been made.
    percent = 100;
    const uint16_t influence = ComputeLightInfluence(entity, light);
    // An entity that takes no world shadows skips the traces, unless the light forces world
    // shadows. The influence then counts in full.
    if (ObjectReceivesNoWorldShadows[entity] && !LightSrcForceWorldShadows[light])
        return influence;
    // A light without influence needs no traces, which are the costly part of this function.
    if (influence == 0)
        return 0;
    const VVertex3f& p = LightSrcPos[light];
    percent = ComputeLightVisibilityPercent(QelVector_cl(p.x, p.y, p.z), entity);
    // Scales the influence by the visibility and cuts off the fraction: 300 at 67 percent gives
    // 201. A fully hidden light gives 0 and so stays out of the tables, and so does an influence
    // of 1 at 67 percent.
    return uint16_t(uint32_t(influence) * percent / 100u);
}

// Answers whether a light may enter an entity's table at all; its strength is not looked at. The
// light number is checked here, but the entity number must be valid already.
bool DoesLightAffectEntity(int light, int entity, int flags)
{
    if (!IsLightNumber(light))
        return false;
    // The two masks must share at least one bit: 6 and 4 match, 6 and 1 do not.
    if (!(LightSrcInfluenceMaskEntity[light] & ObjectLightInfluenceBitMask[entity]))
        return false;
    // Sorts the light into one of three kinds, each with its own flag bit: 1 dynamic, 8 static but
    // modifiable, 2 fixed static. With flags 3, a modifiable static light is refused.
    const int kind = IsDynamicLight(light) ? 1 : (LightSrcModifiable[light] ? 8 : 2);
    if (!(flags & kind))
        return false;
    if (LightSrcType[light] == LIGHTTYPE_PROJECTED)
        return false;
    return LightSrcBox[light].Overlaps(ComputeAnimatedBoundingBox(entity)) != 0;
}

void AddCandidate(int light, int entity, int flags, LightRelevanceEntry* entries, unsigned int& count)
{
    if (count >= kMaxCandidates || !DoesLightAffectEntity(light, entity, flags))
        return;
    uint8_t percent = 100;
    const uint16_t influence = ComputeLightRelevance(entity, light, percent);
    // A relevance of 0 is not stored, so each entry in the list has some effect on the entity.
    if (influence)
        entries[count++] = {uint16_t(light), influence, percent};
}

// Works out both lists of the record from nothing. The flags decide which kinds of light can
// enter, through DoesLightAffectEntity.
void RebuildTable(int entity, LightRelevanceRecord& record, int flags)
{
    LightRelevanceEntry entries[kMaxCandidates];
    unsigned int count = 0;
    unsigned int candidates = 0;
    // Area 0 means the entity has no visibility area. In that case, or when the area tables are
    // missing, the currently visible lights serve as candidates instead.
    const uint16_t area = ObjectVisArea ? ObjectVisArea[entity] : 0;
    if (area != 0 && VisAreas && area <= VisAreaCounter && AreaLightRefs)
    {
        const VisibilityAreaRecord& a = VisAreas[area];
        // An area's lights are two ranges of one shared reference array, with the dynamic ones
        // read first.
        const uint16_t ranges[2][2] = {{a.m_iDynLightFirst, a.m_iDynLightCount},
                                       {a.m_iStaticLightFirst, a.m_iStaticLightCount}};
        // The counter runs over both ranges and counts the lights looked at, not those accepted.
        // After 256 candidates the rest of the area's lights are not considered.
        for (const auto& range : ranges)
            for (unsigned int i = 0; i < range[1] && candidates < kMaxCandidates; ++i, ++candidates)
                AddCandidate(AreaLightRefs[range[0] + i], entity, flags, entries, count);
    }
    else if (g_VisibleLights)
    {
        for (unsigned int i = 1; i <= g_iNumVisibleLights && candidates < kMaxCandidates; ++i, ++candidates)
            AddCandidate(g_VisibleLights[i], entity, flags, entries, count);
    }
    // Must come before the lists are filled: the limits cut off the end, so the strongest lights
    // have to stand at the front.
    std::sort(entries, entries + count, CompareLightRelevance);
    const ModelLightingDetailLimits_t& limits = GetModelLightingDetailLimits();
    record.m_iComputedFrame = record.m_iChangedFrame = FrameCounter();
    record.m_iStaticCount = record.m_iDynamicCount = 0;
    for (unsigned int i = 0; i < count; ++i)
    {
        const LightRelevanceEntry& e = entries[i];
        // The dynamic list also takes static lights that can be modified, since UpdateTable goes
        // over that list again while the static list stays as it is until the next rebuild.
        if (!IsDynamicLight(e.light) && !LightSrcModifiable[e.light])
        {
            // A full static list skips the light and does not end the loop, as later entries may
            // still belong in the dynamic list.
            if (record.m_iStaticCount < limits.m_iStaticLimit)
            {
                record.m_iStaticLights[record.m_iStaticCount] = e.light;
                record.m_iStaticInfluence[record.m_iStaticCount] = e.influence;
                record.m_iStaticVisibility[record.m_iStaticCount++] = e.percent;
            }
        }
        else if (record.m_iDynamicCount < limits.m_iDynamicLimit)
        {
            record.m_iDynamicLights[record.m_iDynamicCount] = e.light;
            record.m_iDynamicInfluence[record.m_iDynamicCount] = e.influence;
            record.m_iDynamicVisibility[record.m_iDynamicCount++] = e.percent;
        }
    }
}

// Refreshes the dynamic list without a full rebuild. Lights in the record that have not changed
// keep their stored values, changed ones are worked out again, and lights from the changed list
// that are not yet in the record are tried. The static list is left alone.
void UpdateTable(int entity, LightRelevanceRecord& record, int flags)
{
    LightRelevanceEntry entries[kMaxCandidates];
    unsigned int count = 0;
    bool changed = false;
    // The tags mark lights handled by the first loop so that the second does not enter them twice.
    // Old tags from another entity must be gone first.
    ResetLightSourceTags();
    for (unsigned int i = 0; i < record.m_iDynamicCount; ++i)
    {
        const int light = record.m_iDynamicLights[i];
        // A light whose number is no longer usable, or whose existence changed since the last
        // computation, loses its entry. It gets no tag, so the second loop may take it in again if
        // it is in the changed list. The >= also covers a change in the very frame of that
        // computation.
        if (!IsLightNumber(light) || LightSrcExistChangedFrame[light] >= record.m_iComputedFrame)
        {
            changed = true;
            continue;
        }
        // An unchanged light keeps its influence and visibility without a new trace, which is what
        // makes this cheaper than a rebuild. Movement of the entity is not seen here; flag 4 in
        // UpdateEntityLightRelevance covers that.
        if (LightSrcChangedFrame[light] <= record.m_iComputedFrame)
        {
            entries[count++] = {uint16_t(light), record.m_iDynamicInfluence[i],
                                record.m_iDynamicVisibility[i]};
            TagLightSource(light);
            continue;
        }
        changed = true;
        // Tagged before the result is known, so a light that has just lost its influence is not
        // tested again in the second loop.
        TagLightSource(light);
        uint8_t percent = 100;
        const uint16_t influence = DoesLightAffectEntity(light, entity, flags)
                                       ? ComputeLightRelevance(entity, light, percent)
                                       : uint16_t(0);
        if (influence)
            entries[count++] = {uint16_t(light), influence, percent};
    }
    if (ChangedLights)
    {
        // Bounded by the entry array, since the lights kept by the first loop already take up part
        // of it.
        for (unsigned int i = 0; i < NumChangedLights && count < kMaxCandidates; ++i)
        {
            const int light = ChangedLights[i];
            if (IsLightSourceTagged(light) || !DoesLightAffectEntity(light, entity, flags))
                continue;
            uint8_t percent = 100;
            const uint16_t influence = ComputeLightRelevance(entity, light, percent);
            if (!influence)
                continue;
            entries[count++] = {uint16_t(light), influence, percent};
            // A light that comes in without a newer change stamp does not mark the table as
            // changed by itself.
            if (LightSrcChangedFrame[light] > record.m_iComputedFrame)
                changed = true;
        }
    }
    const unsigned int limit = unsigned(GetModelLightingDetailLimits().m_iDynamicLimit);
    // Sorting happens when something has to be cut. Below the limit the lights stay in the order
    // they were collected, so readers must not expect the strongest first.
    if (count > limit)
    {
        std::sort(entries, entries + count, CompareLightRelevance);
        count = limit;
    }
    // Set after both loops, because they compare the light stamps with the frame of the previous
    // computation.
    record.m_iComputedFrame = FrameCounter();
    // This second stamp moves when the table's contents changed, so it can be told apart from a
    // mere refresh.
    if (changed)
        record.m_iChangedFrame = FrameCounter();
    // The count is stored in 8 bits, so the dynamic limit must not go above 255.
    record.m_iDynamicCount = uint8_t(count);
    for (unsigned int i = 0; i < count; ++i)
    {
        record.m_iDynamicLights[i] = entries[i].light;
        record.m_iDynamicInfluence[i] = entries[i].influence;
        record.m_iDynamicVisibility[i] = entries[i].percent;
    }
}

// The entity's table, up to date; null without one.
const LightRelevanceRecord* UpToDateTable(const QelBaseEntity_cl* entity, int flags)
{
    const int n = EntityNumber(entity);
    if (!n || !LightSrcPos)
        return nullptr;
    // The update comes before the read, as it may create the record that is returned here.
    Quelta::RenderLoopHelper.UpdateEntityLightRelevance(entity, flags);
    return ObjectLightList[n];
}

bool DynamicEntryWanted(int light, int flags)
{
    // The dynamic list mixes dynamic and modifiable static lights, so readers filter its entries
    // by flag 1 or flag 8.
    return IsDynamicLight(light) ? (flags & 1) != 0 : (flags & 8) != 0;
}

QelLightSource_cl* LightObject(int light)
{
    // The negative test comes before the unsigned cast, which would turn -1 into a huge number.
    // The table slot itself can be empty, so callers also check the result for null.
    return light >= 0 && unsigned(light) < QelLightSource_cl::ElementManagerGetSize()
               ? QelLightSource_cl::ElementTableAt(unsigned(light))
               : nullptr;
}
} // namespace

// -------------------------------------------------------------------------------------------------
// Influence tables

void QelRenderLoopHelper_cl::UpdateEntityLightRelevance(const QelBaseEntity_cl* entity, int flags)
{
    const int n = EntityNumber(entity);
    if (!n || !LightSrcPos)
        return;
    Quelta::Profiling.StartElementProfiling(kProfileLightRelevance);
    bool created = false;
    LightRelevanceRecord* record = GetOrCreateLightRelevanceRecord(n, created);
    if (record)
    {
        // Four reasons force a rebuild: the record is new, the entity's lighting was marked as
        // changed, the lighting detail changed in or after the frame of the last computation, or,
        // if flag 4 asks for it, the entity itself changed since then.
        const bool rebuild = created || ObjectLightingChanged[n] ||
                             g_iModelLightingDetailFrame >= record->m_iComputedFrame ||
                             ((flags & 4) && ObjectChangeStamp[n] > record->m_iComputedFrame);
        Quelta::Profiling.StartElementProfiling(kProfileLightRelevanceTable);
        if (rebuild)
        {
            RebuildTable(n, *record, flags);
            // Cleared once the rebuild has dealt with it; left set, it would force a rebuild on
            // each later call.
            ObjectLightingChanged[n] = 0;
        }
        else if (flags & (1 | 8))
            UpdateTable(n, *record, flags);
        Quelta::Profiling.StopElementProfiling(kProfileLightRelevanceTable);
    }
    Quelta::Profiling.StopElementProfiling(kProfileLightRelevance);
}

void QelRenderLoopHelper_cl::GetLightsAffectingEntity(const QelBaseEntity_cl* entity,
                                                      QelLightSrcCollection_cl& out, int flags)
{
    const LightRelevanceRecord* record = UpToDateTable(entity, flags);
    if (!record)
        return;
    // Static lights come first, then the dynamic list. Lights are appended, so what the caller
    // already had in the collection stays in it.
    if (flags & 2)
        for (unsigned int i = 0; i < record->m_iStaticCount; ++i)
            if (QelLightSource_cl* light = LightObject(record->m_iStaticLights[i]))
                out.AppendEntry(light);
    if (flags & (1 | 8))
        for (unsigned int i = 0; i < record->m_iDynamicCount; ++i)
            if (DynamicEntryWanted(record->m_iDynamicLights[i], flags))
                if (QelLightSource_cl* light = LightObject(record->m_iDynamicLights[i]))
                    out.AppendEntry(light);
}

void QelRenderLoopHelper_cl::GetLightsAffectingEntity(const QelBaseEntity_cl* entity, unsigned int& count,
                                                      LightSrcInfo_t* infos, int flags)
{
    // Cleared before the early return, so the caller reads 0 when there is no table or no array.
    count = 0;
    const LightRelevanceRecord* record = UpToDateTable(entity, flags);
    if (!record || !infos)
        return;
    // Writes one light while there is room. The array must hold 8 infos; lights after the eighth
    // are dropped. The static list is written first and so takes its places before the dynamic
    // one.
    auto write = [&](int number, uint8_t percent)
    {
        QelLightSource_cl* light = LightObject(number);
        if (!light || count >= 8)
            return;
        light->GetLightSrcInfo(infos[count]);
        // Set after GetLightSrcInfo has filled the structure, so that the fill cannot overwrite
        // the entity's own percentage.
        infos[count++].percentage = percent;
    };
    for (unsigned int i = 0; i < record->m_iStaticCount; ++i)
        write(record->m_iStaticLights[i], record->m_iStaticVisibility[i]);
    if (flags & (1 | 8))
        for (unsigned int i = 0; i < record->m_iDynamicCount; ++i)
            if (DynamicEntryWanted(record->m_iDynamicLights[i], flags))
                write(record->m_iDynamicLights[i], record->m_iDynamicVisibility[i]);
}

// -------------------------------------------------------------------------------------------------
// Most relevant lights

void QelRenderLoopHelper_cl::GetMostRelevantLights(const QelLightSrcCollection_cl& in,
                                                   QelLightSrcCollection_cl& out, unsigned int maxLights,
                                                   int allowProjected, int flags)
{
    Quelta::Profiling.StartElementProfiling(kProfileRelevantLights);
    // A request for more than 8 lights is cut to 8 without notice.
    if (maxLights > 8)
        maxLights = 8;
    QelVector_cl camera;
    QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    if (context && context->GetCamera())
        camera = context->GetCamera()->GetPosition();
    // Keeps the light object next to its rank, so sorting moves both together and no second lookup
    // is needed.
    struct Kept
    {
        LightRelevanceEntry entry;
        QelLightSource_cl* light;
    };
    Kept kept[kMaxCandidates];
    unsigned int count = 0;
    for (unsigned int i = 0; i < in.GetNumEntries() && count < kMaxCandidates; ++i)
    {
        QelLightSource_cl* light = in.GetDataPtr()[i];
        // A null entry becomes -1, which IsLightNumber refuses, so one test covers both cases.
        const int n = light ? light->GetNumber() : -1;
        if (!IsLightNumber(n))
            continue;
        // Flag 16 leaves out lights that affect no world geometry, and flag 32 below those that
        // affect no entities.
        if ((flags & 16) && LightSrcInfluenceMaskWorld[n] == 0)
            continue;
        if ((flags & 32) && LightSrcInfluenceMaskEntity[n] == 0)
            continue;
        if (!allowProjected && LightSrcType[n] == LIGHTTYPE_PROJECTED)
            continue;
        // Just two kinds count here: a modifiable static light goes with the static ones under
        // flag 2.
        if (!(IsDynamicLight(n) ? (flags & 1) : (flags & 2)))
            continue;
        const VVertex3f& p = LightSrcPos[n];
        const QelVector_cl d(p.x - camera.x, p.y - camera.y, p.z - camera.z);
        const float distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        // Ranks by intensity over distance to the camera, with no visibility or cone test. At the
        // camera's own position the plain intensity is used, which avoids a division by zero.
        double relevance = LightSrcIntensity[n];
        if (distance != 0.0f)
            relevance /= distance;
        // Adding a half before the cut to a whole number rounds it: 1000 at distance 300 gives
        // 3.33, then 3.83, then 3. Values of 65535 and more are held there so the 16-bit cast
        // cannot wrap.
        relevance += 0.5;
        const uint16_t value =
            relevance >= 65535.0 ? uint16_t(65535) : uint16_t(relevance < 0.0 ? 0 : relevance);
        kept[count++] = {{uint16_t(n), value, 100}, light};
    }
    // When all lights fit they keep their input order; sorting takes place when some have to go.
    if (count > maxLights)
    {
        std::sort(kept, kept + count,
                  [](const Kept& a, const Kept& b) { return CompareLightRelevance(a.entry, b.entry); });
        count = maxLights;
    }
    for (unsigned int i = 0; i < count; ++i)
        out.AppendEntry(kept[i].light);
    Quelta::Profiling.StopElementProfiling(kProfileRelevantLights);
}

// -------------------------------------------------------------------------------------------------
// Geometry of a light

void QelRenderLoopHelper_cl::GetVisibleGeometryFromLightsource(QelPrimitiveCollection_cl* prims,
                                                               QelEntityCollection_cl* ents,
                                                               QelVisibilityObjectCollection_cl* objs,
                                                               QelLightSource_cl& light, int flags)
{
    Quelta::Profiling.StartElementProfiling(kProfileLightVisibleGeometry);
    // Set on each call and before the query, so a value from an earlier call cannot carry over.
    g_bWholeLightRange = (flags & 64) != 0;
    // One bit for each collection the caller passed: 1 primitives, 2 entities, 4 visibility
    // objects. Primitives and objects without entities give 5.
    const int mask = (prims ? 1 : 0) | (ents ? 2 : 0) | (objs ? 4 : 0);
    GetVisibleGeometryFromLight(light.GetNumber(), prims, ents, objs, mask, (flags & 32) != 0);
    Quelta::Profiling.StopElementProfiling(kProfileLightVisibleGeometry);
}

// Goes through what is currently visible and keeps what overlaps the light's box. The test is box
// against box, so geometry in a corner of the light's box also counts. Results are appended to the
// collections that are not null.
void QelRenderLoopHelper_cl::GetGeometryInLightsourceRange(QelPrimitiveCollection_cl* prims,
                                                           QelEntityCollection_cl* ents,
                                                           QelVisibilityObjectCollection_cl* objs,
                                                           QelLightSource_cl& light)
{
    const int n = light.GetNumber();
    if (!IsLightNumber(n))
        return;
    Quelta::Profiling.StartElementProfiling(kProfileLightRangeGeometry);
    const BBox_t& lightBox = LightSrcBox[n];
    const uint32_t entityMask = LightSrcInfluenceMaskEntity[n];
    if (ents && entityMask && ObjectVisibleList && ObjectModelPtr)
    {
        // The visible list starts at index 1, as the light lists do.
        for (uint32_t i = 1; i <= g_iNumVisibleEntities; ++i)
        {
            const int entity = ObjectVisibleList[i];
            QelBaseEntity_cl* object =
                entity > 0 && unsigned(entity) < QelBaseEntity_cl::ElementManagerGetSize()
                    ? QelBaseEntity_cl::ElementTableAt(unsigned(entity))
                    : nullptr;
            if (!object || !object->HasPassedOcclusionQuery())
                continue;
            // Entity and light must share a mask bit. The world primitives below use the light's
            // separate world mask in the same way.
            if (!(ObjectLightInfluenceBitMask[entity] & entityMask))
                continue;
            if (ComputeAnimatedBoundingBox(entity).Overlaps(lightBox))
                ents->AppendEntry(object);
        }
    }
    const uint32_t worldMask = LightSrcInfluenceMaskWorld[n];
    const QelPrimitiveCollection_cl& visible = GetVisiblePrimitives();
    if (prims && worldMask && PrimBox && PrimLightInfluenceMask)
    {
        for (unsigned int i = 0; i < visible.GetNumEntries(); ++i)
        {
            const uint32_t primitive = visible.GetDataPtr()[i];
            if ((PrimLightInfluenceMask[primitive] & worldMask) && PrimBox[primitive].Overlaps(lightBox))
                prims->AppendEntry(primitive);
        }
    }
    // Visibility objects have no mask test here; the box overlap alone decides.
    if (objs)
    {
        const QelVisibilityObjectCollection_cl& objects = GetVisibleVisibilityObjects();
        for (unsigned int i = 0; i < objects.GetNumEntries(); ++i)
        {
            QelVisibilityObject_cl* object = objects.GetDataPtr()[i];
            BBox_t box;
            box.Set(object->GetBoundingBox(), 0);
            if (box.Overlaps(lightBox))
                objs->AppendEntry(object);
        }
    }
    Quelta::Profiling.StopElementProfiling(kProfileLightRangeGeometry);
}

void QelRenderLoopHelper_cl::GetPrimitivesAffectedByStaticLight(QelLightSource_cl& light,
                                                                QelPrimitiveCollection_cl& out,
                                                                int specularOnly, int visibleOnly)
{
    const int n = light.GetNumber();
    if (!IsLightNumber(n) || !LightSrcAffectedPrimitives)
        return;
    // Slot 0 of the list holds the number of entries and the primitive numbers follow from slot 1.
    const uint32_t* list = LightSrcAffectedPrimitives[n];
    if (LightSrcInfluenceMaskWorld[n] == 0 || !list)
        return;
    Quelta::Profiling.StartElementProfiling(kProfileStaticLightPrims);
    const uint32_t capacity = GetPrimitiveCapacity();
    for (uint32_t i = 1; i <= list[0]; ++i)
    {
        const uint32_t primitive = list[i];
        // Numbers outside the primitive tables are skipped, as the stamp and surface arrays below
        // are indexed with them.
        if (primitive == 0 || primitive > capacity)
            continue;
        // A stamp equal to the current frame counter means the primitive was marked visible in
        // this frame; older stamps do not count.
        if (visibleOnly && PrimVisStamp[primitive] != FrameCounter())
            continue;
        // Keeps primitives that can show a highlight: without a valid surface, or with a
        // specularity of 0, they are passed over.
        if (specularOnly)
        {
            const int surface = PrimSurface[primitive];
            if (!WorldSurfaces || surface <= 0 || uint32_t(surface) > SurfaceCounter ||
                WorldSurfaces[surface].GetSpecularity() == 0.0f)
                continue;
        }
        out.AppendEntry(primitive);
    }
    Quelta::Profiling.StopElementProfiling(kProfileStaticLightPrims);
}

void QelRenderLoopHelper_cl::GetLightShaders(QelLightSource_cl* light, int flags, QelSurface_cl* surface,
                                             unsigned int& count, Shader_t** shaders)
{
    Quelta::Profiling.StartElementProfiling(kProfileLightShaders);
    // Stays 0 when there is no light, and the flags then pass through unchanged.
    int number = 0;
    if (light)
    {
        number = light->GetNumber();
        LightSrcInfo_t info;
        light->GetLightSrcInfo(info);
        // Bit 2 asks for specular shaders. A light without specular takes it away, whatever the
        // caller wanted.
        if (!info.specular)
            flags &= ~2;
    }
    VTextureObject* normalMap = surface ? surface->GetNormalMapTextureObject() : nullptr;
    const int specularity = surface ? int(surface->GetSpecularity()) : 0;
    const LightShaderList_t list = GatherLightShaders(number, flags, normalMap, specularity);
    // Set even when the shader array is null, so a caller can ask for the number first. The array
    // gets that many pointers, and the caller must provide the room.
    count = list.m_iCount;
    // The pointers lead into the gathered shader objects and are not copies; an empty entry is
    // passed on as null.
    for (unsigned int i = 0; i < list.m_iCount && shaders; ++i)
        shaders[i] = list.m_pShaders[i] ? &list.m_pShaders[i]->m_Shader : nullptr;
    Quelta::Profiling.StopElementProfiling(kProfileLightShaders);
}

// -------------------------------------------------------------------------------------------------
// Occluders

void QelRenderLoopHelper_cl::OptimizeOccluderList(const QelLightSource_cl& light,
                                                  const QelPrimitiveCollection_cl* primsIn,
                                                  QelPrimitiveCollection_cl* primsOut,
                                                  const QelEntityCollection_cl* entsIn,
                                                  QelEntityCollection_cl* entsOut,
                                                  const QelVisibilityObjectCollection_cl* objsIn,
                                                  QelVisibilityObjectCollection_cl* objsOut)
{
    QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    VASSERT_TEXT(context != nullptr, "pContext!=0");
    const int n = light.GetNumber();
    if (!context || !IsLightNumber(n))
        return;
    // Each input collection needs an output collection. The two must be different objects, because
    // the loops read the input's size while they append to the output.
    VASSERT_TEXT(!primsIn || primsOut, "pPrimsOut");
    VASSERT_TEXT(!entsIn || entsOut, "pEntsOut");
    VASSERT_TEXT(!objsIn || objsOut, "pObjsOut");
    Quelta::Profiling.StartElementProfiling(kProfileOptimizeOccluders);
    const uint32_t frame = FrameCounter();
    const VVertex3f& p = LightSrcPos[n];
    BBox_t receivers;
    // The box starts as a single point at the light and grows over the visible receivers. It then
    // contains each straight line from the light to a receiver inside it, so geometry that does
    // not touch the box cannot cast a shadow on one of them.
    receivers.m_iMinX = receivers.m_iMaxX = int32_t(std::lround(p.x));
    receivers.m_iMinY = receivers.m_iMaxY = int32_t(std::lround(p.y));
    receivers.m_iMinZ = receivers.m_iMaxZ = int32_t(std::lround(p.z));
    // Widens the box by primitives seen in this frame. Hidden ones do not count as receivers,
    // though they can still be kept as occluders below.
    if (primsIn && PrimVisStamp)
        for (unsigned int i = 0; i < primsIn->GetNumEntries(); ++i)
            if (PrimVisStamp[primsIn->GetDataPtr()[i]] == frame)
                receivers.Expand(PrimBox[primsIn->GetDataPtr()[i]]);
    if (entsIn && ObjectVisibleFrame)
        for (unsigned int i = 0; i < entsIn->GetNumEntries(); ++i)
        {
            const int entity = EntityNumber(entsIn->GetDataPtr()[i]);
            if (entity && ObjectVisibleFrame[entity] == frame)
                receivers.Expand(ComputeAnimatedBoundingBox(entity));
        }
    // Visibility objects carry no visible stamp yet, so none of them widens the receiver box.
    if (primsIn && primsOut)
        for (unsigned int i = 0; i < primsIn->GetNumEntries(); ++i)
        {
            const uint32_t primitive = primsIn->GetDataPtr()[i];
            if (PrimBox[primitive].Overlaps(receivers))
                primsOut->AppendEntry(primitive);
            else if (PrimLightStamp)
                --PrimLightStamp[primitive]; // no longer seen by the current light traversal
        }
    if (entsIn && entsOut)
        for (unsigned int i = 0; i < entsIn->GetNumEntries(); ++i)
        {
            QelBaseEntity_cl* entity = entsIn->GetDataPtr()[i];
            const int number = EntityNumber(entity);
            // Entities also have to cast shadows to be kept; being visible is not required, as an
            // unseen entity can shadow a visible one.
            if (number && ObjectCastShadows[number] && ComputeAnimatedBoundingBox(number).Overlaps(receivers))
                entsOut->AppendEntry(entity);
        }
    if (objsIn && objsOut)
        for (unsigned int i = 0; i < objsIn->GetNumEntries(); ++i)
        {
            QelVisibilityObject_cl* object = objsIn->GetDataPtr()[i];
            BBox_t box;
            box.Set(object->GetBoundingBox(), 0);
            if (box.Overlaps(receivers))
                objsOut->AppendEntry(object);
        }
    Quelta::Profiling.StopElementProfiling(kProfileOptimizeOccluders);
}

// -------------------------------------------------------------------------------------------------
// Global light set

void QelRenderLoopHelper_cl::SetGlobalLighting(QelLightSrcCollection_cl& lights)
{
    LightSrcInfo_t infos[MAX_GLOBAL_LIGHTING_INFOS];
    unsigned int count = 0;
    // A null light uses up no slot, so the infos lie without gaps from index 0. Lights that no
    // longer fit are ignored, in the order of the collection.
    for (unsigned int i = 0; i < lights.GetNumEntries() && count < MAX_GLOBAL_LIGHTING_INFOS; ++i)
        if (QelLightSource_cl* light = lights.GetDataPtr()[i])
            light->GetLightSrcInfo(infos[count++]);
    // Hands over to the overload that takes an array. An empty collection also gets here, with a
    // count of 0.
    SetGlobalLighting(count, infos);
}
