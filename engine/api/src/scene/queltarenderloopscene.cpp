// Serves the frame's render step: the default render loop's pass order, its entity, shadow and
// dynamic-light passes and its effect assignment after world and model loads.
#include <engine/qelapibaseentity.hpp>
#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapifrustum.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapilightsource.hpp>
#include <engine/qelapimodelinterface.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirendercollection.hpp>
#include <engine/qelapirendercontext.hpp>
#include <engine/qelapirenderer.hpp>
#include <engine/qelapirenderloophelper.hpp>
#include <engine/qelapishadereffect.hpp>
#include <engine/qelapishaders.hpp>
#include <engine/qelapisurface.hpp>
#include <engine/qelapiworld.hpp>
#include <engine/queltarenderloop.hpp>

#include <kesto/vshaderstruct.hpp>

#include <models/qelcoremodel.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorelightsources.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
// Draws one frame as a fixed series of passes and, after a model or world has loaded, gives
// surfaces the effects those passes use. OnDoRenderLoop sets the order: opaque world, entities,
// lit translucent geometry, shadows of static lights, dynamic light, then unlit translucent
// geometry, particles and foreground entities. The passes work through side effects: lights are
// first set as global lighting, or shadow volumes are drawn and the stencil state is switched on,
// and the draw calls that follow depend on it. Dynamic light is either gathered into one collapsed
// pass or drawn light by light, chosen separately for world and models. OnHandleCallback is the
// entry for the effect assignment and loads each shader library before it creates effects from it.
QelRenderLoopHelper_cl& H()
{
    return Quelta::RenderLoopHelper;
}

// The size of the stack arrays that callers hand to ModelSurfaces, so the two must change
// together.
constexpr unsigned int kMaxModelSurfaces = 256;
// The length of the list in DrawEntitiesShaders, and the limit DrawUncollapsedDynamicLight keeps
// for one entity and one light.
constexpr unsigned int kMaxSurfaceShaders = 512;

// The surfaces of an entity's model (at most 256), or none.
unsigned int ModelSurfaces(const QelBaseEntity_cl* entity, QelSurface_cl** out)
{
    // Each step allows for a missing one before it, so an entity that is null or has no model
    // yields 0 surfaces and callers need no check of their own.
    const QelModelInterface_cl* model = entity ? entity->GetModelInterface() : nullptr;
    const CoreModel* core = model ? model->GetModel() : nullptr;
    if (!core || !core->m_pSurface)
        return 0;
    // The cap keeps the loop inside the caller's array: of a model with 300 surfaces the first 256
    // are returned and the rest get no light from the passes that use this list.
    const unsigned int count = std::min<unsigned int>(core->m_iNumSurfaces, kMaxModelSurfaces);
    for (unsigned int i = 0; i < count; ++i)
        out[i] = &core->m_pSurface[i];
    return count;
}

// Decides whether setting up lights for the entity is worth the work. One surface with a lighting
// mode other than 0 is enough; an entity without a model counts as unlit.
bool HasLitSurfaces(const QelBaseEntity_cl* entity)
{
    QelSurface_cl* surfaces[kMaxModelSurfaces];
    const unsigned int count = ModelSurfaces(entity, surfaces);
    for (unsigned int i = 0; i < count; ++i)
        if (surfaces[i]->m_iLightingMode != 0)
            return true;
    return false;
}

// Picks the entities that the collapsed entity pass adds light to. One lightmapped surface is
// enough for the whole entity to be taken.
bool HasLightmappedSurfaces(const QelBaseEntity_cl* entity)
{
    QelSurface_cl* surfaces[kMaxModelSurfaces];
    const unsigned int count = ModelSurfaces(entity, surfaces);
    for (unsigned int i = 0; i < count; ++i)
        if (surfaces[i]->IsLightMapped())
            return true;
    return false;
}

// The passes that draw the light (none: the collapsed lighting) on such a surface.
void LightPasses(QelLightSource_cl* light, int flags, QelSurface_cl* surface, std::vector<Shader_t*>& out)
{
    // The helper is asked twice: without an array it gives just the number of passes, then it
    // fills an array of that size.
    unsigned int count = 0;
    H().GetLightShaders(light, flags, surface, count, nullptr);
    // This also drops what the caller's vector held before, so a reused vector is empty when the
    // light has no passes.
    out.assign(count, nullptr);
    if (count > 0)
        H().GetLightShaders(light, flags, surface, count, out.data());
    // Null entries are taken out here because callers dereference each pass without a check.
    out.erase(std::remove(out.begin(), out.end(), nullptr), out.end());
}

bool IsProjected(const QelLightSource_cl* light)
{
    return light->GetType() == QEL_LIGHT_PROJECTED;
}

BBox_t LightBox(const QelLightSource_cl* light)
{
    BBox_t box;
    light->GetBoundingBox(box);
    return box;
}

// The start value for a union of boxes: minimum and maximum hold the empty markers, so the first
// Expand is meant to take over the light's box as it is.
BBox_t EmptyBox()
{
    BBox_t box;
    box.m_iMinX = box.m_iMinY = box.m_iMinZ = WORLD_BOX_EMPTY_MIN;
    box.m_iMaxX = box.m_iMaxY = box.m_iMaxZ = WORLD_BOX_EMPTY_MAX;
    return box;
}

// Gives the entity's current visibility box in the integer form that the lights' boxes use, so
// that the two can be tested for overlap.
BBox_t EntityVisBox(const QelBaseEntity_cl* entity)
{
    QelBoundingBox_cl box;
    entity->GetCurrentVisBoundingBox(box);
    BBox_t out;
    out.Set(box, 0);
    return out;
}

// Sets the most relevant visible lights as the global lighting and gives the box they reach; false
// when none is relevant.
bool CollapsedLights(int flags, BBox_t& box)
{
    QelRenderLoopHelper_cl& h = H();
    QelLightSrcCollection_cl relevant(16, 16);
    h.GetMostRelevantLights(h.GetVisibleLightSources(), relevant, 8, 0, flags);
    if (relevant.IsEmpty())
        return false;
    // The collapsed passes are later fetched without a light, so they depend on the lights set
    // here. Nothing may replace the global lighting between this call and their drawing.
    h.SetGlobalLighting(relevant);
    box = EmptyBox();
    // The result is one box around all the lights, gaps included. Lights that reach from x 0 to 10
    // and from 100 to 110 give 0 to 110, so geometry at 50 is drawn too.
    for (unsigned int i = 0; i < relevant.GetNumEntries(); ++i)
        box.Expand(LightBox(relevant.GetDataPtr()[i]));
    return true;
}

// Collects up to eight lights for the entity and makes them the global lighting for its next draw
// call. This is done for a count of 0 as well, so that the lights of the entity drawn before are
// replaced.
bool LightsOfEntity(QelBaseEntity_cl* entity, int flags)
{
    LightSrcInfo_t infos[8];
    unsigned int count = 0;
    H().GetLightsAffectingEntity(entity, count, infos, flags);
    H().SetGlobalLighting(count, infos);
    return count > 0;
}
} // namespace

// -------------------------------------------------------------------------------------------------
// The frame

void QueltaRenderLoop_cl::OnDoRenderLoop(void* userData)
{
    (void)userData;
    QelRenderLoopHelper_cl& h = H();
    QelRenderer_cl& settings = Quelta::Renderer;
    const QelMeshBufferObjectCollection_cl& mbo = h.GetVisibleMeshBufferObjects();
    const QelPrimitiveCollection_cl& opaque = h.GetVisibleOpaquePrimitives();
    const QelPrimitiveCollection_cl& lit = h.GetVisibleTranslucentLitPrimitives();
    const QelPrimitiveCollection_cl& unlit = h.GetVisibleTranslucentUnlitPrimitives();
    const QelEntityCollection_cl& entities = h.GetVisibleEntities();
    // Draws one shader stage of a list, surface shaders before primitive shaders. Stage 1 runs
    // before the list's base pass and stage 2 after it; for opaque and lit geometry the dynamic
    // light comes in between.
    auto shaders = [&h](const QelPrimitiveCollection_cl& c, int pass)
    {
        h.RenderSurfaceShaders(c, pass);
        h.RenderPrimitiveShaders(c, pass);
    };

    h.ClearScreen(0);
    // The sky pass itself draws an always-visible sky without sky primitives.
    h.RenderSky(&h.GetVisibleSkyPrimitives());
    // The mesh buffer calls are spread over the frame, each with its own mask, so that a buffer is
    // drawn at its place among the other passes. Moving a call changes what its buffers cover or
    // blend with.
    h.RenderMeshBufferObjects(mbo, 0x2);
    shaders(opaque, 1);
    h.RenderMeshBufferObjects(mbo, 0x8);
    h.RenderPrimitiveBasePass(opaque, 1);
    // Without self-shadowing the fake shadows are laid over the picture while it holds the opaque
    // world but no entities, so they darken the world and leave the models alone. With
    // self-shadowing DrawStaticShadows draws them later, over both.
    if (settings.GetShadowsOnWorldEnabled() && settings.GetEntitiesCastShadows() &&
        settings.GetUseFakeShadows() && !settings.GetAllowModelSelfShadowing())
        DrawFakeShadows();
    DrawEntitiesShaders(entities, true);
    DrawEntitiesBasePass(entities);
    h.RenderMeshBufferObjects(mbo, 0x20);
    // Runs once opaque world and entities have been drawn and can hide things. The two entity
    // passes above have already read HasPassedOcclusionQuery by then, so they work with the state
    // from before this call.
    h.PerformHardwareOcclusionQuery();
    shaders(lit, 1);
    h.RenderPrimitiveBasePass(lit, 3);
    h.RenderMeshBufferObjects(mbo, 0x80);
    h.RenderModifiableLights(h.GetVisiblePrimitives());
    h.RenderWallMarks(h.GetVisiblePrimitives());
    DrawStaticShadows();
    const bool collapsedWorld = settings.GetCollapsedGLLightingOnWorld() != 0;
    const bool collapsedModels = settings.GetCollapsedGLLightingOnModels() != 0;
    if (collapsedWorld)
        DrawCollapsedLightOnWorldGeometry();
    if (collapsedModels)
        DrawCollapsedLightOnLightmappedEntities();
    // Needed as soon as one of the two settings is off; the method then leaves out for itself the
    // part that a collapsed pass has drawn.
    if (!(collapsedWorld && collapsedModels))
        DrawUncollapsedDynamicLight();
    shaders(opaque, 2);
    DrawEntitiesShaders(entities, false);
    shaders(lit, 2);
    h.RenderMeshBufferObjects(mbo, 0x200);
    // Unlit translucent geometry comes after all the light passes, so that no light is added on
    // top of it.
    shaders(unlit, 1);
    h.RenderPrimitiveBasePass(unlit, 2);
    h.RenderMeshBufferObjects(mbo, 0x800);
    shaders(unlit, 2);
    h.RenderMeshBufferObjects(mbo, 0x8000);
    h.RenderParticleSystems();
    h.RenderMeshBufferObjects(mbo, 0x20000);
    if (settings.GetVisibility())
        h.RenderPortals();
    DrawForegroundEntities(entities);
    h.RenderMeshBufferObjects(mbo, 0x80000);
    const QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    // Without a current context the flags are 0, which turns off coronas, lens flares and screen
    // masks but none of the other passes.
    const int renderFlags = context ? context->GetRenderFlags() : 0;
    if (renderFlags & 0x100)
    {
        if (settings.GetCoronas())
            h.RenderCoronas();
        if (settings.GetLensFlares())
            h.RenderLensFlares();
    }
    h.RenderVolumetricGlares();
    h.RenderProfilingInfo();
    h.RenderMeshBufferObjects(mbo, 0x200000);
    if (renderFlags & 0x8)
        h.RenderScreenMasks();
    Quelta::Game.RenderLines();
    h.RenderMeshBufferObjects(mbo, 0x800000);
}

// -------------------------------------------------------------------------------------------------
// Shadows of static lights and fake shadows

void QueltaRenderLoop_cl::DrawStaticShadows()
{
    QelRenderer_cl& settings = Quelta::Renderer;
    // Both settings are needed: entities have to cast shadows and the world has to receive them.
    if (!settings.GetShadowsOnWorldEnabled() || !settings.GetEntitiesCastShadows())
        return;
    if (!settings.GetUseFakeShadows())
        DrawStaticLightShadows();
    else if (settings.GetAllowModelSelfShadowing())
        DrawFakeShadows();
}

namespace
{
// The capacity hints of the static-light shadow pass; they only grow.
unsigned int g_iStaticShadowPrimitiveHint = 4096;
unsigned int g_iStaticShadowEntityHint = 1024;
} // namespace

// Handles one static light at a time: finds the entities that throw a shadow onto world primitives
// the light reaches, draws their shadow volumes, then draws the light's passes on just those
// primitives within the stencil.
void QueltaRenderLoop_cl::DrawStaticLightShadows()
{
    QelRenderLoopHelper_cl& h = H();
    QelPrimitiveCollection_cl receivers(g_iStaticShadowPrimitiveHint, 2048);
    QelEntityCollection_cl casters(g_iStaticShadowEntityHint, 512);
    QelPrimitiveCollection_cl receiversToDraw(g_iStaticShadowPrimitiveHint, 2048);
    QelEntityCollection_cl castersToDraw(g_iStaticShadowEntityHint, 512);
    const QelLightSrcCollection_cl& lights = h.GetVisibleLightSources();
    std::vector<Shader_t*> passes;
    for (unsigned int l = 0; l < lights.GetNumEntries(); ++l)
    {
        QelLightSource_cl* light = lights.GetDataPtr()[l];
        // Dynamic lights get their shadows in DrawUncollapsedDynamicLight.
        if (!light || light->IsDynamic() || !light->CastShadowsOnWorld())
            continue;
        receivers.Clear();
        casters.Clear();
        receiversToDraw.Clear();
        castersToDraw.Clear();
        h.GetPrimitivesAffectedByStaticLight(*light, receivers, 0, 1);
        h.GetVisibleGeometryFromLightsource(nullptr, &casters, nullptr, *light, 2);
        // Tags mark the primitives already in receiversToDraw. They have to be reset for each
        // light, or a primitive used for one light would be missing for the next.
        h.ResetPrimitiveTags();
        LightSrcInfo_t info;
        light->GetLightSrcInfo(info);
        const unsigned int lightMask = light->GetLightInfluenceBitMaskEntity();
        for (unsigned int c = 0; c < casters.GetNumEntries(); ++c)
        {
            QelBaseEntity_cl* entity = casters.GetDataPtr()[c];
            if (!entity || !entity->GetModelInterface() || !entity->GetCastShadows() ||
                !entity->IsInShadowRange() || entity->IsInvisible() ||
                !(entity->GetLightInfluenceBitMask() & lightMask))
                continue;
            // 0 means that the entity casts shadows from every light. Another value ties it to the
            // light of that number: with 7, it is skipped for all lights but number 7.
            const unsigned int exclusive = entity->GetExclusiveShadowCastingLightNumber();
            if (exclusive != 0 && exclusive != unsigned(light->GetNumber()))
                continue;
            QelBoundingBox_cl box;
            entity->GetCurrentVisBoundingBox(box);
            QelFrustum_cl frustum;
            // The frustum runs from the light through the entity's box as far as the light's
            // range, so it encloses the space the entity can shadow. If it can't be built, the
            // entity is skipped.
            if (!frustum.Set(info.position, box, true, info.range))
                continue;
            bool caster = false;
            for (unsigned int r = 0; r < receivers.GetNumEntries(); ++r)
            {
                const int primitive = int(receivers.GetDataPtr()[r]);
                QelVector_cl boxMin, boxMax;
                if (!Quelta::World.GetPrimitiveBoundingBox(primitive, boxMin, boxMax) ||
                    !frustum.Overlaps(QelBoundingBox_cl(boxMin, boxMax)))
                    continue;
                caster = true;
                // Shadows of several entities may fall on one primitive. The tag puts it in the
                // list once, so the light's passes are drawn on it once.
                if (!h.IsPrimitiveTagged(primitive))
                {
                    h.TagPrimitive(primitive);
                    receiversToDraw.AppendEntry(unsigned(primitive));
                }
            }
            // An entity whose shadow meets no receiver is dropped, which saves its shadow volume.
            if (caster)
                castersToDraw.AppendEntry(entity);
        }
        if (castersToDraw.IsEmpty())
            continue;
        // The volumes have to be in the stencil before the state that tests them is set, and the
        // state has to be set before the passes are drawn.
        h.RenderStencilShadowVolumes(nullptr, &castersToDraw, info, 1);
        h.SetStencilShadowRenderState(1, 0);
        LightPasses(light, 64, nullptr, passes);
        for (Shader_t* pass : passes)
            h.RenderPrimitivesWithShader(receiversToDraw, *pass);
        // Without this the draws that follow would still be limited by this light's shadows.
        h.SetStencilShadowRenderState(0, 0);
    }
    // A list that outgrew its hint raises it for the next call: 5000 primitives against 4096 give
    // 5512.
    if (receivers.GetNumEntries() > g_iStaticShadowPrimitiveHint)
        g_iStaticShadowPrimitiveHint = receivers.GetNumEntries() + 512;
    if (casters.GetNumEntries() > g_iStaticShadowEntityHint)
        g_iStaticShadowEntityHint = casters.GetNumEntries() + 512;
}

// Collects the casters, draws their shadow volumes along one shared direction and then blends the
// shadow colour over the screen in one quad. Does nothing while there is no caster collection.
void QueltaRenderLoop_cl::DrawFakeShadows()
{
    QelRenderLoopHelper_cl& h = H();
    if (!m_pShadowCasters)
        return;
    m_pShadowCasters->Clear();
    if (Quelta::Renderer.GetAccurateFakeShadows())
    {
        QelVector_cl direction = Quelta::Renderer.GetFakeShadowDirection();
        const float length =
            std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
        // A zero vector is kept as it is, since dividing by its length would give invalid numbers.
        // Otherwise (0, 0, -2) becomes (0, 0, -1).
        if (length > 0.0f)
            direction = QelVector_cl(direction.x / length, direction.y / length, direction.z / length);
        // Goes through the whole entity table and not just the visible entities, because the
        // shadow of an entity outside the view can still fall into it. Slot 0 is skipped and free
        // slots are null.
        const unsigned int size = QelBaseEntity_cl::ElementManagerGetSize();
        for (unsigned int i = 1; i < size; ++i)
        {
            QelBaseEntity_cl* entity = QelBaseEntity_cl::ElementTableAt(i);
            if (entity && entity->GetModelInterface() && !entity->IsInvisible() && entity->GetCastShadows() &&
                entity->IsInShadowRange() && entity->IsShadowVolumeVisible(direction))
                m_pShadowCasters->AppendEntry(entity);
        }
    }
    else
    {
        const QelEntityCollection_cl& visible = h.GetVisibleEntities();
        for (unsigned int i = 0; i < visible.GetNumEntries(); ++i)
        {
            QelBaseEntity_cl* entity = visible.GetDataPtr()[i];
            if (entity && !entity->IsInvisible() && entity->GetCastShadows() && entity->IsInShadowRange())
                m_pShadowCasters->AppendEntry(entity);
        }
    }
    LightSrcInfo_t info;
    DefineFakeShadowInfo(info);
    h.RenderStencilShadowVolumes(nullptr, m_pShadowCasters, info, 1);
    h.RenderBlendedFullScreenQuad(info.color, 1);
}

// -------------------------------------------------------------------------------------------------
// Entities

void QueltaRenderLoop_cl::DrawEntitiesBasePass(const QelEntityCollection_cl& entities)
{
    QelRenderLoopHelper_cl& h = H();
    // The two values differ in bit 1, which the collapsed passes ask for too. With 14 the base
    // pass leaves it out, as DrawUncollapsedDynamicLight then adds the dynamic lights in passes of
    // their own.
    const int flags = Quelta::Renderer.GetCollapsedGLLightingOnModels() ? 15 : 14;
    for (unsigned int i = 0; i < entities.GetNumEntries(); ++i)
    {
        QelBaseEntity_cl* entity = entities.GetDataPtr()[i];
        // Foreground entities are left to DrawForegroundEntities, so that they aren't drawn twice.
        if (!entity || entity->IsObjectAlwaysInForegroundEnabled() || !entity->HasPassedOcclusionQuery() ||
            !entity->RequiresBasepass())
            continue;
        if (HasLitSurfaces(entity))
            LightsOfEntity(entity, flags);
        h.RenderEntityBasePass(entity, 0);
    }
}

// Draws the entities' own shader passes, called once before the base pass and once after it. Each
// entity's list is fetched first, and its passes show which lighting data must be prepared before
// the draw.
void QueltaRenderLoop_cl::DrawEntitiesShaders(const QelEntityCollection_cl& entities, bool preBasePass)
{
    QelRenderLoopHelper_cl& h = H();
    ModelSurfaceShader_t list[kMaxSurfaceShaders];
    for (unsigned int i = 0; i < entities.GetNumEntries(); ++i)
    {
        QelBaseEntity_cl* entity = entities.GetDataPtr()[i];
        if (!entity || entity->IsObjectAlwaysInForegroundEnabled() || !entity->HasPassedOcclusionQuery())
            continue;
        const int count = entity->GetSurfaceShaderList(list, int(kMaxSurfaceShaders), preBasePass ? 1 : 0);
        if (count <= 0)
            continue;
        if (HasLitSurfaces(entity))
        {
            // Light grid and global lights are prepared only if at least one pass reads them; for
            // the other entities the work is saved.
            bool lightGrid = false, lighting = false;
            for (int p = 0; p < count; ++p)
            {
                const Shader_t* pass = list[p].m_pShader;
                if (!pass)
                    continue;
                lightGrid = lightGrid || pass->m_bVPLightGrid || pass->m_bFPLightGrid;
                lighting = lighting || pass->m_bLighting;
            }
            if (lightGrid && h.GetLightGrid())
                h.TrackLightGridInfo(entity);
            if (lighting)
                LightsOfEntity(entity, 15);
        }
        h.RenderEntityWithSurfaceShaderList(entity, unsigned(count), list);
    }
}

// Draws the entities that the other entity passes leave out, late in the frame, over world and
// particles. The light passes skip them too, so the base pass asks for the full set of lights with
// 15.
void QueltaRenderLoop_cl::DrawForegroundEntities(const QelEntityCollection_cl& entities)
{
    QelRenderLoopHelper_cl& h = H();
    for (unsigned int i = 0; i < entities.GetNumEntries(); ++i)
    {
        QelBaseEntity_cl* entity = entities.GetDataPtr()[i];
        if (!entity || !entity->IsObjectAlwaysInForegroundEnabled() || !entity->HasPassedOcclusionQuery())
            continue;
        if (HasLitSurfaces(entity))
            LightsOfEntity(entity, 15);
        h.RenderEntityBasePass(entity, 1);
    }
}

// -------------------------------------------------------------------------------------------------
// Collapsed dynamic lighting

void QueltaRenderLoop_cl::DrawCollapsedLightOnWorldGeometry()
{
    QelRenderLoopHelper_cl& h = H();
    BBox_t box;
    if (!CollapsedLights(17, box))
        return;
    QelPrimitiveCollection_cl primitives(8192, 4096);
    const QelPrimitiveCollection_cl& visible = h.GetVisiblePrimitives();
    for (unsigned int i = 0; i < visible.GetNumEntries(); ++i)
    {
        const unsigned int primitive = visible.GetDataPtr()[i];
        // The box test is a cheap first cut that keeps the passes off geometry out of reach of all
        // the lights. Without primitive boxes nothing is collected.
        if (PrimBox && PrimBox[primitive].Overlaps(box) && Quelta::World.IsPrimitiveLit(int(primitive)))
            primitives.AppendEntry(primitive);
    }
    std::vector<Shader_t*> passes;
    // A null light asks for the collapsed passes, which read the lights that CollapsedLights has
    // just set. 16 is also the base value for world geometry in DrawUncollapsedDynamicLight, and
    // 24 the one for entities.
    LightPasses(nullptr, 16, nullptr, passes);
    for (Shader_t* pass : passes)
        h.RenderPrimitivesWithShader(primitives, *pass);
}

// Adds collapsed dynamic light to entities with lightmapped surfaces, in extra passes over the
// picture. Lit entities get theirs from the global lights in the base pass, where the flags are
// then 15.
void QueltaRenderLoop_cl::DrawCollapsedLightOnLightmappedEntities()
{
    QelRenderLoopHelper_cl& h = H();
    BBox_t box;
    if (!CollapsedLights(1, box))
        return;
    QelEntityCollection_cl receivers(2048, 1024);
    const QelEntityCollection_cl& visible = h.GetVisibleEntities();
    for (unsigned int i = 0; i < visible.GetNumEntries(); ++i)
    {
        QelBaseEntity_cl* entity = visible.GetDataPtr()[i];
        if (entity && !entity->IsObjectAlwaysInForegroundEnabled() && entity->HasPassedOcclusionQuery() &&
            HasLightmappedSurfaces(entity) && EntityVisBox(entity).Overlaps(box))
            receivers.AppendEntry(entity);
    }
    std::vector<Shader_t*> passes;
    LightPasses(nullptr, 24, nullptr, passes);
    if (passes.empty())
        return;
    std::vector<ModelSurfaceShader_t> list;
    QelSurface_cl* surfaces[kMaxModelSurfaces];
    for (unsigned int i = 0; i < receivers.GetNumEntries(); ++i)
    {
        QelBaseEntity_cl* entity = receivers.GetDataPtr()[i];
        const unsigned int count = ModelSurfaces(entity, surfaces);
        list.clear();
        // Pairs each pass with each surface, one pass over the whole model before the next: 2
        // passes and 3 surfaces give 6 entries.
        for (Shader_t* pass : passes)
            for (unsigned int s = 0; s < count; ++s)
                list.push_back({pass, surfaces[s]});
        if (!list.empty())
            h.RenderEntityWithSurfaceShaderList(entity, unsigned(list.size()), list.data());
    }
}

// -------------------------------------------------------------------------------------------------
// Dynamic lights one by one

void QueltaRenderLoop_cl::DrawUncollapsedDynamicLight()
{
    QelRenderLoopHelper_cl& h = H();
    const QelLightSrcCollection_cl& lights = h.GetVisibleLightSources();
    if (lights.IsEmpty())
        return;
    QelRenderer_cl& settings = Quelta::Renderer;
    const bool collapsedWorld = settings.GetCollapsedGLLightingOnWorld() != 0;
    const bool collapsedModels = settings.GetCollapsedGLLightingOnModels() != 0;
    const bool shadowsOnWorld = settings.GetShadowsOnWorldEnabled() != 0;
    const bool shadowsOnEntities = settings.GetShadowsOnEntitiesEnabled() != 0;
    const bool selfShadowing = settings.GetAllowModelSelfShadowing() != 0;

    QelPrimitiveCollection_cl seenPrims(8192, 8192), occludingPrims(8192, 8192), litPrims(8192, 8192),
        batch(8192, 8192);
    QelEntityCollection_cl seenEnts(2048, 2048), occludingEnts(2048, 2048), litEnts(2048, 2048);
    std::vector<Shader_t*> passes;
    std::vector<ModelSurfaceShader_t> list;
    QelSurface_cl* surfaces[kMaxModelSurfaces];

    for (unsigned int l = 0; l < lights.GetNumEntries(); ++l)
    {
        QelLightSource_cl* light = lights.GetDataPtr()[l];
        if (!light || !light->IsDynamic())
            continue;
        const bool projected = IsProjected(light);
        // With both settings on, only projected lights go on from here; the collapsed passes stand
        // for the others.
        if (collapsedWorld && collapsedModels && !projected)
            continue;
        seenPrims.Clear();
        occludingPrims.Clear();
        litPrims.Clear();
        seenEnts.Clear();
        occludingEnts.Clear();
        litEnts.Clear();

        int shadowMask = 0;
        // Bit 2 stands for entities and bit 1 for the world as casters, the same bits that
        // lightMask uses for receivers. 0 means that the light is drawn without shadows.
        if (light->CastShadowsOnWorld() || light->CastShadowsOnEntities())
            shadowMask =
                (settings.GetEntitiesCastShadows() ? 2 : 0) + (settings.GetWorldCastsShadows() ? 1 : 0);
        int lightMask;
        // A light that isn't projected leaves out what is collapsed: 2 with a collapsed world, 1
        // with collapsed models, 3 with neither. A projected light gets 3 in each case.
        if (collapsedModels && !projected)
            lightMask = collapsedWorld ? 0 : 1;
        else
            lightMask = (!collapsedWorld || projected) ? 3 : 2;
        if (lightMask == 0)
            continue;

        if (shadowMask)
        {
            // Receivers and casters are fetched together, so both masks are joined. With receivers
            // 1 and casters 2 entities are collected as well, which is why the entity and world
            // parts below check again what they may light.
            h.GetVisibleGeometryFromLightsource(&seenPrims, &seenEnts, nullptr, *light,
                                                lightMask | shadowMask);
            if (seenPrims.IsEmpty() && seenEnts.IsEmpty())
                continue;
            if (!(shadowMask & 1))
            {
                for (unsigned int i = 0; i < seenEnts.GetNumEntries(); ++i)
                    if (seenEnts.GetDataPtr()[i]->GetCastShadows())
                        occludingEnts.AppendEntry(seenEnts.GetDataPtr()[i]);
            }
            else
                h.OptimizeOccluderList(*light, &seenPrims, &occludingPrims, &seenEnts, &occludingEnts,
                                       nullptr, nullptr);
            // With nothing to cast a shadow the light is treated as one without shadows, and its
            // geometry comes from the range query below.
            if (occludingPrims.IsEmpty() && occludingEnts.IsEmpty())
                shadowMask = 0;
        }
        if (shadowMask)
        {
            QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
            for (unsigned int i = 0; i < seenEnts.GetNumEntries(); ++i)
            {
                QelBaseEntity_cl* entity = seenEnts.GetDataPtr()[i];
                // The lists were gathered from the light's position. Casters may stay out of the
                // camera's sight, but drawing light on them there would be wasted, so just the
                // visible ones become receivers.
                if (entity->HasPassedPortalTest(context) && entity->HasPassedOcclusionQuery())
                    litEnts.AppendEntry(entity);
            }
            for (unsigned int i = 0; i < seenPrims.GetNumEntries(); ++i)
                if (Quelta::World.DidPrimitivePassVisTest(int(seenPrims.GetDataPtr()[i])))
                    litPrims.AppendEntry(seenPrims.GetDataPtr()[i]);
        }
        else
            h.GetGeometryInLightsourceRange((lightMask & 1) ? &litPrims : nullptr,
                                            (lightMask & 2) ? &litEnts : nullptr, nullptr, *light);

        LightSrcInfo_t info;
        light->GetLightSrcInfo(info);
        bool shadowsDrawn = false;
        if (shadowMask)
        {
            // Volumes drawn before the entities are lit shadow the entities as well. With
            // self-shadowing that is wanted for all casters; otherwise only the world's volumes go
            // in now and those of the entities follow after the entity part.
            if (selfShadowing)
            {
                h.RenderStencilShadowVolumes(&occludingPrims, &occludingEnts, info, 1);
                shadowsDrawn = true;
            }
            else if (shadowMask & 1)
            {
                h.RenderStencilShadowVolumes(&occludingPrims, nullptr, info, 1);
                shadowsDrawn = true;
            }
        }

        // Entities.
        const unsigned int entityMask = light->GetLightInfluenceBitMaskEntity();
        if (entityMask != 0 && !(collapsedModels && !projected))
        {
            h.SetStencilShadowRenderState(shadowsDrawn && shadowsOnEntities ? 1 : 0, 1);
            for (unsigned int i = 0; i < litEnts.GetNumEntries(); ++i)
            {
                QelBaseEntity_cl* entity = litEnts.GetDataPtr()[i];
                if (entity->IsObjectAlwaysInForegroundEnabled() ||
                    !(entity->GetLightInfluenceBitMask() & entityMask) ||
                    !(HasLitSurfaces(entity) || HasLightmappedSurfaces(entity)))
                    continue;
                const unsigned int count = ModelSurfaces(entity, surfaces);
                list.clear();
                // The flags are at least 24, so -1 makes the first surface of each entity fetch
                // its own passes and not those left from the entity or batch before.
                int lastFlags = -1, lastSpecularity = -1;
                for (unsigned int s = 0; s < count; ++s)
                {
                    QelSurface_cl* surface = surfaces[s];
                    const int specularity = SpecularityIndex(surface);
                    // 24 is the base for entities, plus 4 for transparency, 1 for a normal map and
                    // 2 for specularity. An opaque surface with both of the last two gives 24 + 1
                    // + 2 = 27.
                    const int flags = 24 + (surface->m_iTransparencyType != 0 ? 4 : 0) +
                                      (surface->GetNormalMapTextureObject() ? 1 : 0) +
                                      (specularity != 0 ? 2 : 0);
                    // A surface like the last one reuses its passes.
                    if (flags != lastFlags || specularity != lastSpecularity)
                        LightPasses(light, flags, surface, passes);
                    lastFlags = flags;
                    lastSpecularity = specularity;
                    for (Shader_t* pass : passes)
                        if (list.size() < kMaxSurfaceShaders)
                            list.push_back({pass, surface});
                }
                if (!list.empty())
                    h.RenderEntityWithSurfaceShaderList(entity, unsigned(list.size()), list.data());
            }
        }
        // The entities are already lit here, so their volumes now shadow the world without
        // darkening the entities themselves.
        if ((shadowMask & 2) && !selfShadowing && shadowsOnWorld)
        {
            h.RenderStencilShadowVolumes(nullptr, &occludingEnts, info, 1);
            shadowsDrawn = true;
        }

        // World.
        const unsigned int worldMask = light->GetLightInfluenceBitMaskWorld();
        if (worldMask == 0 || (collapsedWorld && !projected))
        {
            // The state set for the entities has to be taken back on this early way out too.
            h.SetStencilShadowRenderState(0, 0);
            continue;
        }
        h.SetStencilShadowRenderState(shadowsDrawn && shadowsOnWorld ? 1 : 0, 1);
        batch.Clear();
        int batchFlags = 0;
        QelSurface_cl* batchSurface = nullptr;
        // Draws the collected primitives with the passes of the batch's first surface and empties
        // the batch. That holds for all of them because a batch contains only primitives alike in
        // specularity, normal map and translucency.
        auto drawBatch = [&]()
        {
            if (batch.IsEmpty())
                return;
            LightPasses(light, batchFlags, batchSurface, passes);
            for (Shader_t* pass : passes)
                h.RenderPrimitivesWithShader(batch, *pass);
            batch.Clear();
        };
        int lastSpecularity = -1;
        bool lastNormalMap = false, lastTranslucent = false;
        for (unsigned int i = 0; i < litPrims.GetNumEntries(); ++i)
        {
            const int primitive = int(litPrims.GetDataPtr()[i]);
            if (!Quelta::World.IsPrimitiveLit(primitive))
                continue;
            QelSurface_cl* surface = Quelta::World.GetSurfaceFromPrimitiveID(primitive);
            if (!surface)
                continue;
            const int specularity = SpecularityIndex(surface);
            const bool normalMap = surface->GetNormalMapTextureObject() != nullptr;
            const bool translucent = Quelta::World.IsPrimitiveTranslucent(primitive);
            // A change in one of the three values ends the batch, before the new primitive is
            // added. Only neighbours are joined: two kinds in the order A, A, B, A give three
            // batches.
            if (!batch.IsEmpty() && (specularity != lastSpecularity || normalMap != lastNormalMap ||
                                     translucent != lastTranslucent))
                drawBatch();
            if (batch.IsEmpty())
            {
                // The same bits as for entities on a base of 16: a translucent primitive with a
                // normal map and no specularity gives 16 + 1 + 4 = 21.
                batchFlags = 16 + (normalMap ? 1 : 0) + (specularity != 0 ? 2 : 0) + (translucent ? 4 : 0);
                batchSurface = surface;
            }
            lastSpecularity = specularity;
            lastNormalMap = normalMap;
            lastTranslucent = translucent;
            batch.AppendEntry(unsigned(primitive));
        }
        // The loop draws a batch only when the next one begins, so the last one is still waiting
        // here.
        drawBatch();
        h.SetStencilShadowRenderState(0, 0);
    }
}

// -------------------------------------------------------------------------------------------------
// Effect assignment

void QueltaRenderLoop_cl::AssignLightGridEffects(QelModelInterface_cl* model)
{
    CoreModel* core = model ? model->GetModel() : nullptr;
    if (!core || !core->m_pSurface)
        return;
    for (unsigned int i = 0; i < core->m_iNumSurfaces; ++i)
    {
        QelSurface_cl* surface = &core->m_pSurface[i];
        // Unlit surfaces need no light grid, and a surface that has an effect keeps it. Calling
        // this again for the same model therefore leaves the surfaces already served as they are.
        if (surface->m_iLightingMode == 0 || surface->m_spEffect.Get())
            continue;
        const int index = SpecularityIndex(surface);
        char name[32], params[64] = "";
        // Specularity picks the first part and a normal map adds the ending, for instance
        // LG_Specular_Bump. Only the specular effects get parameters; for the others the string
        // stays empty.
        std::snprintf(name, sizeof(name), "%s%s", index != 0 ? "LG_Specular" : "LG_Diffuse",
                      surface->GetNormalMapTextureObject() ? "_Bump" : "");
        if (index != 0)
            FormatSpecParams(index, params, sizeof(params));
        QelCompiledEffect_cl* effect = Quelta::Shaders.CreateEffect(name, params, 1, nullptr);
        model->AssignEffectToSurface(int(i), effect);
    }
}

// Chooses the effect from specularity and normal map. A surface with neither has no use for one
// and is left unchanged, as is an unlit surface.
void QueltaRenderLoop_cl::AssignDot3Effect(QelSurface_cl* surface)
{
    VASSERT_TEXT(surface->IsWorldSurface(), "pSurface->IsWorldSurface()");
    if (!surface->IsWorldSurface() || surface->m_iLightingMode == 0)
        return;
    const int index = SpecularityIndex(surface);
    const bool normalMap = surface->GetNormalMapTextureObject() != nullptr;
    char name[40], params[64] = "";
    if (index != 0)
    {
        std::snprintf(name, sizeof(name), "LightmapDot3_Specular%s", normalMap ? "_Bump" : "");
        FormatSpecParams(index, params, sizeof(params));
    }
    else if (normalMap)
        std::snprintf(name, sizeof(name), "LightmapDot3_Diffuse");
    else
        return;
    QelCompiledEffect_cl* effect = Quelta::Shaders.CreateEffect(name, params, 1, nullptr);
    // Has to be checked before the assignment below, which fills m_spEffect. A surface that
    // already has an effect just has it replaced there.
    if (!surface->m_spEffect.Get())
        Quelta::Shaders.AssignFXToWorldSurfaceNum(surface->GetSurfaceID(), effect);
    surface->m_spEffect = effect;
}

void QueltaRenderLoop_cl::OnHandleCallback(IQelCallbackDataObject_cl* data)
{
    if (!data)
        return;
    QelRenderLoopHelper_cl& h = H();
    // The sender tells which event it is, and only this match allows the cast to the model's data
    // object.
    if (data->m_pSender == &Quelta::Callbacks.OnModelLoaded)
    {
        // Serves models that load while a light grid is present. Those loaded before it are caught
        // up with when the world has finished loading.
        if (h.GetLightGrid() && m_bLightGridEffects)
            AssignLightGridEffects(static_cast<QelModelLoadedDataObject_cl*>(data)->m_pLoadedModel);
        return;
    }
    if (data->m_pSender != &Quelta::Callbacks.OnWorldLoadFinished)
        return;
    if (h.GetLightGrid() && m_bLightGridEffects)
    {
        // The library has to be loaded before the effects are created by name; if that fails,
        // models and entities stay unchanged.
        const bool bLightgridShaderLibFound =
            Quelta::Shaders.LoadShaderFXLibFile2("shaders\\lightgrid.ksf", "shaders", 0) != 0;
        VASSERT_TEXT(bLightgridShaderLibFound, "bLightgridShaderLibFound");
        if (bLightgridShaderLibFound)
        {
            using ModelTable = QelRMElementManager_cl<QelModelInterface_cl*>;
            // Table slots may be empty; AssignLightGridEffects returns at once for a null model.
            for (unsigned int i = 0; i < ModelTable::ElementManagerGetSize(); ++i)
                AssignLightGridEffects(ModelTable::ElementManagerGet(i));
            const unsigned int size = QelBaseEntity_cl::ElementManagerGetSize();
            for (unsigned int i = 0; i < size; ++i)
                if (QelBaseEntity_cl* entity = QelBaseEntity_cl::ElementTableAt(i))
                    Quelta::Shaders.RemoveFXFromEntity(entity, nullptr, 1);
        }
    }
    // Doesn't depend on the light grid part above: a world may get both kinds of effects, one or
    // none.
    if ((int(Quelta::Renderer.GetLightingMode()) & 8) && m_bDot3Effects)
    {
        const bool bBumpLightingShaderLibFound =
            Quelta::Shaders.LoadShaderFXLibFile2("shaders\\LightmapDot3.ksf", "shaders", 0) != 0;
        VASSERT_TEXT(bBumpLightingShaderLibFound, "bBumpLightingShaderLibFound");
        if (bBumpLightingShaderLibFound && WorldSurfaces)
            for (uint32_t s = 1; s <= SurfaceCounter; ++s)
                AssignDot3Effect(&WorldSurfaces[s]);
    }
}
