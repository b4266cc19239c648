// Serves the render-loop helper's work on the scene's objects: the fill of the visible collections
// from the core's visible lists, the entity passes, entity and light tags and the light-grid
// colours of an entity.
#include <engine/qelapibaseentity.hpp>
#include <engine/qelapilightsource.hpp>
#include <engine/qelapiprofiling.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirendercontext.hpp>
#include <engine/qelapirenderloophelper.hpp>
#include <engine/qelapishadereffect.hpp>
#include <engine/qelapiworld.hpp>

#include <kesto/vlightgrid.hpp>

#include <pipeline/qelcorelooppasses.hpp>
#include <pipeline/qelcoremodelrender.hpp>
#include <renderer/qelcoregl.hpp>
#include <renderer/qelcoremodelpass.hpp>
#include <services/qelcoreframestate.hpp>
#include <services/qelcoreprofiling.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcorelightrelevance.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorelightsources.hpp>

#include <cstring>

namespace
{
// A null entity and one that is not listed both give 0, the number the callers here take as no
// entity.
int EntityNumber(const QelBaseEntity_cl* entity)
{
    return entity && entity->IsListed() ? int(entity->GetNumber()) : 0;
}

bool IsEntitySlot(int entity)
{
    // The capacity itself is a usable slot: with a capacity of 100, numbers 1 to 100 pass and 0
    // and 101 fail. A table indexed after this test therefore needs capacity + 1 records.
    return entity > 0 && uint32_t(entity) <= g_iEntityTableCapacity;
}

} // namespace

// -------------------------------------------------------------------------------------------------
// Visible collections

void QelRenderLoopHelper_cl::FillVisibleCollections()
{
    // The collections are emptied before the visible lists are looked at, so a missing table
    // leaves them empty instead of holding the last fill. A primitive that passes the tests goes
    // into the full list, also into the shader list if it has an effect, and into exactly one of
    // sky, lit translucent, unlit translucent and opaque.
    Quelta::Profiling.StartElementProfiling(kProfileFillVisible);
    const PrimSlot_e cleared[] = {kAllVisible,     kOpaque, kTranslucentUnlit,
                                  kTranslucentLit, kSky,    kWithShaders};
    for (PrimSlot_e slot : cleared)
        Prims(slot).Clear();
    if (m_pMeshBufferObjects)
        m_pMeshBufferObjects->Clear();
    if (m_pEntities)
        m_pEntities->Clear();
    if (m_pVisObjects)
        m_pVisObjects->Clear();
    if (m_pLights)
        m_pLights->Clear();

    if (m_pPrims[kAllVisible] && g_VisiblePrimitives && PrimType && PrimVisible && PrimTranslucency &&
        PrimLit)
    {
        const uint32_t capacity = GetPrimitiveCapacity();
        // Caps the count at the table capacity: with 5000 visible and a capacity of 4096 the loop
        // stops at entry 4096. The list counts from 1, so the loop includes count itself and does
        // not read entry 0.
        const uint32_t count = NumVisiblePrimitives < capacity ? NumVisiblePrimitives : capacity;
        const bool cubeMapFace = g_iRenderToTextureMode == 2;
        QelPrimitiveCollection_cl& all = Prims(kAllVisible);
        QelPrimitiveCollection_cl& withShaders = Prims(kWithShaders);
        QelPrimitiveCollection_cl& sky = Prims(kSky);
        QelPrimitiveCollection_cl& lit = Prims(kTranslucentLit);
        QelPrimitiveCollection_cl& unlit = Prims(kTranslucentUnlit);
        QelPrimitiveCollection_cl& opaque = Prims(kOpaque);
        for (uint32_t i = 1; i <= count; ++i)
        {
            const uint32_t primitive = g_VisiblePrimitives[i];
            // Unused entries, disabled primitives and unused records are not drawn. Type 0 is also the
            // code of an ordinary textured polygon, so only a type-0 record without a surface (which
            // every loaded primitive has) counts as unused.
            if (primitive == 0 || primitive > capacity || !PrimVisible[primitive] ||
                (PrimType[primitive] == 0 && (!PrimSurface || PrimSurface[primitive] == 0)))
                continue;
            const bool hasEffect = PrimShaderList && PrimShaderList[primitive].Get() != nullptr;
            // A cube-map face leaves out what samples that cube map.
            if (hasEffect && cubeMapFace && PrimitiveUsesRenderTargetTexture(int(primitive)))
                continue;
            all.AppendEntry(primitive);
            if (hasEffect)
                withShaders.AppendEntry(primitive);
            // The order of the tests decides: a sky primitive lands in the sky list even if its
            // translucency is not 0, and the lit flag matters only for translucent primitives.
            if (PrimType[primitive] == PRIMTYPE_SKY)
                sky.AppendEntry(primitive);
            else if (PrimTranslucency[primitive] != 0)
                (PrimLit[primitive] ? lit : unlit).AppendEntry(primitive);
            else
                opaque.AppendEntry(primitive);
        }
    }
    FillVisibleEntitiesAndLights();
    SetPassKind(0);
    Quelta::Profiling.StopElementProfiling(kProfileFillVisible);
}

void QelRenderLoopHelper_cl::FillVisibleEntitiesAndLights()
{
    if (m_pEntities && ObjectVisibleList)
    {
        const uint32_t count = g_iNumVisibleEntities;
        // Reserves room for the whole list up front, which the fast append relies on. Skipped
        // numbers only make the result shorter than count, never longer.
        m_pEntities->EnsureSize(count);
        const unsigned int tableSize = QelBaseEntity_cl::ElementManagerGetSize();
        for (uint32_t i = 1; i <= count; ++i)
        {
            const unsigned int n = ObjectVisibleList[i];
            // A number outside the element table, or one whose slot is empty, is dropped. With a
            // table size of 50, numbers 1 to 49 are looked up; 0 and 50 are not.
            QelBaseEntity_cl* entity = n > 0 && n < tableSize ? QelBaseEntity_cl::ElementTableAt(n) : nullptr;
            if (entity)
                m_pEntities->AppendEntryFast(entity);
        }
    }
    if (m_pLights && g_VisibleLights)
    {
        const uint32_t count = g_iNumVisibleLights;
        m_pLights->EnsureSize(count);
        const unsigned int tableSize = QelLightSource_cl::ElementManagerGetSize();
        for (uint32_t i = 1; i <= count; ++i)
        {
            const unsigned int n = g_VisibleLights[i];
            QelLightSource_cl* light =
                n > 0 && n < tableSize ? QelLightSource_cl::ElementTableAt(n) : nullptr;
            if (light)
                m_pLights->AppendEntryFast(light);
        }
    }
}

// -------------------------------------------------------------------------------------------------
// Entity passes

void QelRenderLoopHelper_cl::RenderEntityBasePass(QelBaseEntity_cl* entity, int prePass)
{
    SetPassKind(1);
    Quelta::Profiling.StartElementProfiling(kProfileEntityBasePass);
    ResetShaderPassState();
    const int n = EntityNumber(entity);
    if (n > 0)
    {
        // The optional pre-pass is drawn first, before EnableFog is called; the fog calls enclose
        // the mode 2 draw alone.
        if (prePass)
            RenderEntityModel(n, 1, 0, nullptr, 0, nullptr);
        const bool fog = Quelta::World.IsDepthFogEnabled();
        if (fog)
            EnableFog();
        RenderEntityModel(n, 2, 0, nullptr, 0, nullptr);
        if (fog)
            DisableFog();
    }
    Quelta::Profiling.StopElementProfiling(kProfileEntityBasePass);
}

void QelRenderLoopHelper_cl::RenderEntityWithShaders(QelBaseEntity_cl* entity, unsigned int count,
                                                     QelShaderInstance_cl** shaders)
{
    SetPassKind(2);
    Quelta::Profiling.StartElementProfiling(kProfileEntityShaders);
    BeginShaderPasses();
    // The shader array goes with mode 8 and the surface shader list of the next method with mode
    // 16; the argument pair not in use is passed as 0 and null.
    if (const int n = EntityNumber(entity))
        RenderEntityModel(n, 8, int(count), shaders, 0, nullptr);
    Quelta::Profiling.StopElementProfiling(kProfileEntityShaders);
}

void QelRenderLoopHelper_cl::RenderEntityWithSurfaceShaderList(QelBaseEntity_cl* entity, unsigned int count,
                                                               ModelSurfaceShader_t* list)
{
    SetPassKind(2);
    Quelta::Profiling.StartElementProfiling(kProfileEntitySurfaceShaders);
    BeginShaderPasses();
    if (const int n = EntityNumber(entity))
        RenderEntityModel(n, 16, 0, nullptr, int(count), list);
    Quelta::Profiling.StopElementProfiling(kProfileEntitySurfaceShaders);
}

void QelRenderLoopHelper_cl::FlagEntitiesAsVisible(QelEntityCollection_cl& entities)
{
    QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    VASSERT_TEXT(context != nullptr, "pContext!=0");
    if (!context)
        return;
    // Both stamps get the current frame counter instead of a flag, so nothing has to be cleared
    // here for the next frame: a stamp of 41 simply differs from 42.
    const uint32_t frame = g_FrameState.m_iFrameCounter;
    for (unsigned int i = 0; i < entities.GetNumEntries(); ++i)
    {
        const int n = EntityNumber(entities.GetDataPtr()[i]);
        if (!IsEntitySlot(n))
            continue;
        context->SetEntityVisibilityStamp(n, frame);
        if (ObjectVisibleFrame)
            ObjectVisibleFrame[n] = frame;
    }
}

// -------------------------------------------------------------------------------------------------
// Entity and light tags

void QelRenderLoopHelper_cl::ResetEntityTags()
{
    // Untags the entities at once by moving to a new tag value. If the tag was 7, slots holding 7
    // counted as tagged; after this call the value is 8 and they no longer match.
    ++m_iEntityTag;
}

void QelRenderLoopHelper_cl::TagEntity(QelBaseEntity_cl* entity)
{
    const int n = EntityNumber(entity);
    if (ObjectTag && IsEntitySlot(n))
        ObjectTag[n] = m_iEntityTag;
}

bool QelRenderLoopHelper_cl::IsEntityTagged(const QelBaseEntity_cl* entity) const
{
    const int n = EntityNumber(entity);
    return ObjectTag && IsEntitySlot(n) && ObjectTag[n] == m_iEntityTag;
}

// The leading :: picks the free function. Without it the name would resolve to this member, which
// would call itself without end.
void QelRenderLoopHelper_cl::ResetLightSourceTags()
{
    ::ResetLightSourceTags();
}

void QelRenderLoopHelper_cl::TagLightSource(QelLightSource_cl* light)
{
    VASSERT_TEXT(light, "pLight");
    if (light)
        ::TagLightSource(light->GetNumber());
}

bool QelRenderLoopHelper_cl::IsLightSourceTagged(const QelLightSource_cl* light) const
{
    return light && ::IsLightSourceTagged(light->GetNumber());
}

// -------------------------------------------------------------------------------------------------
// Light grid of an entity

void QelRenderLoopHelper_cl::TrackLightGridInfo(QelBaseEntity_cl* entity)
{
    // Keeps a colour record per entity and asks the grid again only when the entity's position
    // stamp is newer than the record. The colours then go through the shared
    // TrackedLightGridColors array to ApplyTrackedLightGridColors. With no grid, no record table
    // or no valid slot, the array stays as it was.
    Quelta::Profiling.StartElementProfiling(kProfileLightGridTracking);
    VLightGrid_cl* grid = GetWorldLightGrid();
    VASSERT_TEXT(grid, "m_spLightGrid");
    const int n = EntityNumber(entity);
    // The cache has a record per entity slot of the tables as they are now.
    if (grid && ObjectLightGridInfo && IsEntitySlot(n))
    {
        Quelta::Profiling.StartElementProfiling(kProfileLightGridEntity);
        ObjectLightGridInfo_t& record = ObjectLightGridInfo[n];
        // Words 0 to 17 hold the colours as raw floats and word 18 the frame of the lookup, so the
        // 18-float copy below ends just before the stamp.
        uint32_t& recordFrame = record.m_iWords[18];
        // A record from frame 100 with a position stamp of 120 is looked up again and, in frame
        // 121, marked 121; later calls with the stamp still at 120 reuse it.
        if (ObjectPositionStamp && ObjectPositionStamp[n] > recordFrame)
        {
            Quelta::Profiling.StartElementProfiling(kProfileLightGridLookup);
            const QelVector_cl& p = entity->GetPosition();
            VVertex3f colours[VLIGHTGRID_DIRECTIONS];
            grid->GetColorsAtPositionI(VVertex3f(p.x, p.y, p.z), colours, 63);
            std::memcpy(record.m_iWords, colours, sizeof(float) * 18);
            recordFrame = g_FrameState.m_iFrameCounter;
            Quelta::Profiling.StopElementProfiling(kProfileLightGridLookup);
        }
        // Runs for fresh and cached records alike, since the shared array may hold another
        // entity's colours from the call before.
        std::memcpy(TrackedLightGridColors, record.m_iWords, sizeof(TrackedLightGridColors));
        Quelta::Profiling.StopElementProfiling(kProfileLightGridEntity);
        ApplyTrackedLightGridColors();
    }
    Quelta::Profiling.StopElementProfiling(kProfileLightGridTracking);
}
