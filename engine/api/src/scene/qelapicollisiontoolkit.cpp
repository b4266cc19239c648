// Serves game code, the console's trace commands and the light evaluation: the collision toolkit.
#include <engine/qelapibaseentity.hpp>
#include <engine/qelapicollisiontoolkit.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapimath.hpp>
#include <engine/qelapiprofiling.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapiwallmark.hpp>

#include <collision/qelcorecollisionmesh.hpp>
#include <collision/qelcoretraceline.hpp>
#include <materials/qelcoretexturemanager.hpp>
#include <pipeline/qelcorewallmarks.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <scene/qelcoretracelines.hpp>
#include <world/qelcorelightsources.hpp>
#include <world/qelcoreprimitivequeries.hpp>

#include <kesto/vassert.hpp>
#include <kesto/vcolorref.hpp>

#include <cstring>

namespace
{
// Traces lines through the world and entities, answers sight and radius queries on top of them,
// and places or removes wallmarks. A trace turns its two points into start, direction and length,
// sets global switches for its own duration and hands the work to a core trace function. Hits kept
// for later reading stay in g_TraceLineState, so GetTraceInfoTable must be called before another
// trace replaces or drops them. Shadow tests and wallmark placement come back in through callbacks
// that the global toolkit registers in its constructor.
constexpr int kProfileTraceLines = 2;
constexpr uint32_t kDebugDrawTraces = 0x40;
constexpr float kShortestTrace = 0.00001f;

// The switches of one toolkit trace, back to their defaults when it ends.
struct TraceSwitches_t
{
    TraceSwitches_t(int settings, int meshUsage, unsigned long storeFlags)
    {
        g_bTraceSkipFlag2Triangles = (settings & QEL_TRACESET_SKIP_FLAG2_TRIANGLES) != 0;
        g_iWorldMeshSwitches = settings & (QEL_TRACESET_WORLD_INVISIBLE | QEL_TRACESET_WORLD_NONCOLLIDABLE |
                                           QEL_TRACESET_WORLD_ONLY_NONCOLLIDABLE);
        g_iTraceMeshUsageFlags = meshUsage;
        TraceLineState_t& state = g_TraceLineState;
        // With store flags the hit count restarts at zero, so the table holds hits of one trace.
        // Without them the stored hits are dropped, which makes pointers handed out earlier by
        // GetTraceInfoTable unusable.
        if (storeFlags)
        {
            state.m_iStoreFlags = uint32_t(storeFlags);
            state.m_iTraceInfoCount = 0;
        }
        else
            FreeTraceLineInfos(), state.m_iStoreFlags = 0;
    }
    ~TraceSwitches_t()
    {
        // The resting value of this switch is true, whereas a trace sets it only if its settings
        // carry the bit. The mesh usage and store flags are not touched here and keep the values
        // of the last trace.
        g_bTraceSkipFlag2Triangles = true;
        g_iWorldMeshSwitches = 0;
    }
};

// The light evaluation's shadow test: the service's trace line, free or blocked.
int ShadowTrace(const QelVector_cl& start, const QelVector_cl& end, uint32_t worldFlags, uint32_t entityFlags)
{
    // Returns 1 for a free line and 0 for a blocked one. As it passes no store flags, a shadow
    // test also drops the hits that an earlier trace had stored.
    return Quelta::CollisionToolkit.TraceLine(start, end, worldFlags, entityFlags, nullptr, nullptr, nullptr,
                                              0);
}

// Wallmark placement's trace: the nearest world hit of the service's trace line.
bool WallmarkTrace(const QelVector_cl& start, const QelVector_cl& end, WallmarkSurfaceHit_t& hit)
{
    QelTraceLineInfo_t info;
    // TraceLine answers 1 for a free line, so a non-zero value means there is no surface to put a
    // wallmark on, and hit stays unwritten. Entity flags of 0 select the world-only branch.
    if (Quelta::CollisionToolkit.TraceLine(start, end, 1, 0, nullptr, nullptr, &info, 0))
        return false;
    hit.iPrimitive = info.m_iPrimitive;
    hit.vPoint = QelVector_cl(info.m_vTouchPoint.x, info.m_vTouchPoint.y, info.m_vTouchPoint.z);
    hit.plane = info.m_HitPlane;
    hit.fDistance = info.m_fDistance;
    return true;
}

void DrawDebugTrace(const QelVector_cl& start, const QelVector_cl& end)
{
    // Draws the whole segment, not the part up to the hit, because the callers run this before
    // they trace.
    if (g_RendererCore.iShadowDebugFlags & kDebugDrawTraces)
        Quelta::Game.DrawSingleLine(start, end, VColorRef(255, 0, 0, 255), 1.0f);
}
} // namespace

QelCollisionToolkit_cl::QelCollisionToolkit_cl()
{
    SetTraceLineSettings(128);
    // Only the global toolkit registers the callbacks, since both functions trace through
    // Quelta::CollisionToolkit. Constructing another toolkit object leaves them as they are.
    if (this == &Quelta::CollisionToolkit)
    {
        SetLightShadowTrace(&ShadowTrace);
        SetWallmarkTrace(&WallmarkTrace);
    }
}

void QelCollisionToolkit_cl::SetTraceLineSettings(int settings)
{
    m_iSettings = settings;
    // The base 11 is 8 + 2 + 1 and shares no bit with 16 or 32, so adding works like combining
    // flags: 11 with neither setting, 43 with the 32 one, 59 with both. TraceLineEntities repeats
    // this sum for its own settings, so the two must change together.
    m_iEntityMeshUsageFlags = 11 + ((settings & QEL_TRACESET_MESH_USAGE_32) ? 32 : 0) +
                              ((settings & QEL_TRACESET_MESH_USAGE_16) ? 16 : 0);
}

int QelCollisionToolkit_cl::TraceLine(const QelVector_cl& start, const QelVector_cl& end,
                                      unsigned long worldFlags, unsigned long entityFlags,
                                      QelBaseEntity_cl* ignore1, QelBaseEntity_cl* ignore2,
                                      QelTraceLineInfo_t* result, unsigned long storeFlags)
{
    QelProfiling_cl& profiling = Quelta::Profiling;
    profiling.StartElementProfiling(kProfileTraceLines);
    DrawDebugTrace(start, end);
    // Cleared before the length test, so a segment that is too short still leaves the caller with
    // an empty result and not an old one.
    if (result)
        ClearTraceLineInfo(*result);
    QelVector_cl dir = end - start;
    const float length = dir.GetLength();
    // Guards the division below against a zero length. Such a segment counts as free, and since
    // the switches are not set on this path, hits stored by the previous trace survive it.
    if (length <= kShortestTrace)
    {
        profiling.StopElementProfiling(kProfileTraceLines);
        return 1;
    }
    dir = dir * (1.0f / length);
    // Stays 0 when both flag sets are 0, so a trace that may hit nothing reports a free line.
    int hit = 0;
    {
        // The inner block limits the lifetime of this object: its destructor puts the switches
        // back as soon as the core trace returns.
        const TraceSwitches_t switches(m_iSettings, m_iEntityMeshUsageFlags, storeFlags);
        const uint32_t e = uint32_t(entityFlags);
        if (worldFlags && entityFlags)
            hit = TraceLineCore(start, dir, length, uint32_t(worldFlags), e, result, m_iSettings, ignore1,
                                ignore2);
        else if (entityFlags)
            hit = TraceLineAllEntities(start, dir, length, e, result, m_iSettings, ignore1, ignore2, nullptr);
        else if (worldFlags)
            hit = TraceLineWorld(start, dir, length, uint32_t(worldFlags), result, m_iSettings);
    }
    profiling.StopElementProfiling(kProfileTraceLines);
    // Turns the core's answer round: 1 means the line is free, 0 means something was hit.
    // TraceLineEntities returns the core's value unchanged, so the two results must not be read
    // alike.
    return hit ? 0 : 1;
}

int QelCollisionToolkit_cl::TraceLineEntities(const QelVector_cl& start, const QelVector_cl& end,
                                              const QelEntityCollection_cl& entities,
                                              QelTraceLineInfo_t* result, int settings,
                                              unsigned long storeFlags)
{
    // A negative value asks for the toolkit's own settings. The mesh usage is worked out again
    // below because m_iEntityMeshUsageFlags matches m_iSettings only, not settings passed by the
    // caller.
    if (settings < 0)
        settings = m_iSettings;
    QelProfiling_cl& profiling = Quelta::Profiling;
    profiling.StartElementProfiling(kProfileTraceLines);
    DrawDebugTrace(start, end);
    if (result)
        ClearTraceLineInfo(*result);
    QelVector_cl dir = end - start;
    const float length = dir.GetLength();
    // A segment that is too short skips the trace and returns 0, meaning no hits, where TraceLine
    // would return 1 for the same points.
    int hits = 0;
    if (length > kShortestTrace)
    {
        dir = dir * (1.0f / length);
        const int meshUsage = 11 + ((settings & QEL_TRACESET_MESH_USAGE_32) ? 32 : 0) +
                              ((settings & QEL_TRACESET_MESH_USAGE_16) ? 16 : 0);
        const TraceSwitches_t switches(settings, meshUsage, storeFlags);
        hits = TraceLineEntityCollection(start, dir, length, entities, result, settings);
    }
    profiling.StopElementProfiling(kProfileTraceLines);
    return hits;
}

int QelCollisionToolkit_cl::GetTraceInfoTable(QelTraceLineInfo_t** table) const
{
    TraceLineState_t& state = g_TraceLineState;
    const uint32_t count = state.m_pTraceInfos ? state.m_iTraceInfoCount : 0;
    // A null table only asks for the count, so a caller can size its array first; the loop below
    // writes exactly count pointers.
    if (!table || count == 0)
        return int(count);
    QelTraceLineInfo_t* infos = state.m_pTraceInfos;
    uint32_t filled = 0;
    // A selection sort by distance that uses m_bDetected as the mark for entries not yet taken.
    // Distances 5, 2 and 9 give pointers to infos 1, 0 and 2. The pointers lead into the stored
    // array itself, so they last only as long as it does.
    for (uint32_t k = 0; k < count; ++k)
    {
        QelTraceLineInfo_t* nearest = nullptr;
        float best = 1e9f;
        // The strict comparison lets the lower index win between equal distances. An entry at 1e9
        // or beyond is not picked; its place in the table then falls back to the first info.
        for (uint32_t i = 0; i < count; ++i)
            if (infos[i].m_bDetected && infos[i].m_fDistance < best)
            {
                best = infos[i].m_fDistance;
                nearest = &infos[i];
            }
        if (nearest)
        {
            nearest->m_bDetected = 0;
            ++filled;
        }
        table[k] = nearest ? nearest : &infos[0];
    }
    VASSERT_TEXT(filled == count, "counter==g_traceLine.storeTraceInfoTableCtr");
    // Sets the marks again that the sort used up; otherwise a second call would find no entry to
    // pick.
    for (uint32_t i = 0; i < count; ++i)
        infos[i].m_bDetected = 1;
    return int(count);
}

int QelCollisionToolkit_cl::InSight(const QelBaseEntity_cl* observer, const QelBaseEntity_cl* target,
                                    int angle) const
{
    if (!observer || !target)
        return 0;
    QelVector_cl toTarget = target->GetPosition() - observer->GetPosition();
    toTarget.Normalize();
    // The angle is measured from the viewing direction to one side, so a limit of 45 covers a cone
    // of 90 in total. Obstacles play no part here; IsVisible adds them.
    return Quelta::Math.AngleBetweenVectors(observer->GetObjDir(), toTarget) <= float(angle) ? 1 : 0;
}

int QelCollisionToolkit_cl::IsVisible(QelBaseEntity_cl* observer, QelBaseEntity_cl* target, int angle,
                                      int worldFlags, unsigned long unused)
{
    (void)unused;
    // Runs first because it also rejects null entities, which the GetPosition calls below rely on,
    // and because it spares the trace for targets outside the cone.
    if (!InSight(observer, target, angle))
        return 0;
    // The line runs between the positions of both entities, so both are ignored; otherwise their
    // own meshes could block it. TraceLine's 1 for a free line is directly the answer "visible".
    return TraceLine(observer->GetPosition(), target->GetPosition(), (unsigned long)(unsigned)worldFlags,
                     0xffffffffUL, observer, target, nullptr, 0);
}

int QelCollisionToolkit_cl::GetModelBaseUVFromTraceHit(const QelTraceLineInfo_t& result, float& u,
                                                       float& v) const
{
    // Copies what the trace left in the result and returns 1 even after a miss, so the caller has
    // to know that there was a hit.
    u = result.m_BaseUV.u;
    v = result.m_BaseUV.v;
    return 1;
}

QelWallmark_cl* QelCollisionToolkit_cl::ManipulateWorldSurface3(
    const QelVector_cl& point1, const QelVector_cl& point2, const char* texture, float size1, float size2,
    float value3, QEL_SurfaceManip_DrawType drawType, float opacity, float value4, float value5, int value6,
    QEL_SurfaceManip_RenderMethod renderMethod)
{
    if (!g_RendererCore.bSurfaceManipulations || !texture)
        return nullptr;
    // The name in a buffer of 256 characters, ".TEX" added without a dot; a longer name is cut so
    // that the extension still fits.
    constexpr size_t kNameSize = 256;
    constexpr char kExtension[] = ".TEX";
    char name[kNameSize];
    const bool dotted = std::strchr(texture, '.') != nullptr;
    // Room for the text without its terminator: 255 characters with a dot, 251 without, as the
    // extension takes four more.
    const size_t room = kNameSize - 1 - (dotted ? 0 : sizeof(kExtension) - 1);
    const size_t length = strnlen(texture, room);
    std::memcpy(name, texture, length);
    name[length] = '\0';
    // sizeof counts the terminator too, so five bytes are copied over the one just written. With
    // the longest name that is 251 + 5 = 256, exactly the buffer.
    if (!dotted)
        std::memcpy(name + length, kExtension, sizeof(kExtension));
    const float scaled = opacity * 255.0f;
    // Limits the value before converting it, because a float outside the range of uint8_t has no
    // defined conversion. An opacity of 0.5 gives 127.5 and is cut to 127.
    const uint8_t alpha = scaled >= 255.0f ? 255 : scaled > 0.0f ? uint8_t(int(scaled)) : 0;
    const uint8_t viewTest = uint8_t(value6 & 0xff);
    // The projected method needs a loaded texture object, so a texture that fails to load ends
    // here with null. The other methods pass the file name on to CreateWallmark.
    if (renderMethod == QEL_SURFMANIP_PROJECTED)
    {
        VTextureObjectPtr textureObject;
        if (!g_TextureManager.LoadTextureFile(textureObject, 0, nullptr, 0.0f,
                                              BuildTextureFlags(true, true, true, false, true, false),
                                              name) ||
            !textureObject)
            return nullptr;
        return CreateProjectedWallmark(point1, point2, size1, size2, textureObject, drawType, alpha, value3,
                                       value4, value5, viewTest);
    }
    return CreateWallmark(point1, point2, size1, size2, name, drawType, alpha, value3, value4, value5,
                          viewTest, renderMethod == QEL_SURFMANIP_ANY ? 1 : 0);
}

QelWallmark_cl* QelCollisionToolkit_cl::ManipulateWorldSurface2(
    const QelVector_cl& point1, const QelVector_cl& point2, const char* texture, float size1, float size2,
    float value3, QEL_SurfaceManip_DrawType drawType, float opacity, float value4, float value5, int value6)
{
    return ManipulateWorldSurface3(point1, point2, texture, size1, size2, value3, drawType, opacity, value4,
                                   value5, value6, QEL_SURFMANIP_PROJECTED);
}

int QelCollisionToolkit_cl::RemoveWorldSurfaceManipulations(QEL_SurfaceManip_RenderMethod renderMethod,
                                                            int force)
{
    int removed = 0;
    // By slot, reading the table anew each step: a wallmark that goes empties its slot.
    for (unsigned int slot = 0; slot < QelWallmark_cl::ElementManagerGetSize(); ++slot)
    {
        QelWallmark_cl* wallmark = QelWallmark_cl::ElementTableAt(slot);
        if (!wallmark || !wallmark->IsWallmarkType(renderMethod))
            continue;
        // The world file's wallmarks are kept unless forced.
        if (!force && wallmark->IsFromWorldFile())
            continue;
        wallmark->Remove(0);
        // A flag, not a count: the result is 1 however many wallmarks went.
        removed = 1;
    }
    return removed;
}

QelBaseEntity_cl* QelCollisionToolkit_cl::FindFirstEntityWithinRadius(const QelVector_cl& point, float radius,
                                                                      int,
                                                                      const QelBaseEntity_cl* ignore) const
{
    const unsigned int count = QelBaseEntity_cl::ElementManagerGetSize();
    for (unsigned int slot = 0; slot < count; ++slot)
    {
        QelBaseEntity_cl* entity = QelBaseEntity_cl::ElementTableAt(slot);
        // Returns the match in the lowest slot, not the nearest one: with radius 100, an entity in
        // slot 3 at distance 90 wins over slot 8 at distance 10. The distance is taken to the
        // entity's position and the radius itself still counts. Passing the last result as ignore
        // skips that one entity but does not continue the search behind it.
        if (entity && entity != ignore && (entity->GetPosition() - point).GetLength() <= radius)
            return entity;
    }
    return nullptr;
}

void QelCollisionToolkit_cl::ResetTraceLineState()
{
    // Drops the stored hits together with the counters, the nearest-hit values and the caches, so
    // later traces start without anything remembered from earlier ones. Pointers from
    // GetTraceInfoTable must not be used after this.
    FreeTraceLineInfos();
    TraceLineState_t& state = g_TraceLineState;
    state.m_iStoreFlags = 0;
    state.m_iCounter = 0;
    state.m_bNearestMode = false;
    state.m_bTraceInfoTable = false;
    state.m_fNearestFraction = 0.0f;
    state.m_iNearestPrimitive = 0;
    state.m_iMeshTracePrimitive = 0;
    state.m_NearestPlane = QelPlane_cl();
    g_TraceCaches = TraceCaches_t();
}
