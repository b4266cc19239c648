// Serves the frame's render step: the render-loop helper's collections, its world and overlay
// passes, pass kinds, stencil state, primitive and visibility-object tags and the light grid.
// The entity passes, the fill from the visible lists and the entity and light tags read the scene's
// objects and live with the scene (scene/qelapirenderloophelperscene.cpp).
#include <engine/qelapimeshbufferobject.hpp>
#include <engine/qelapiparticlegroup.hpp>
#include <engine/qelapiprofiling.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirendercontext.hpp>
#include <engine/qelapirenderloophelper.hpp>
#include <engine/qelapishadereffect.hpp>
#include <engine/qelapivisibilityobject.hpp>
#include <engine/qelapiworld.hpp>

#include <kesto/vlightgrid.hpp>
#include <kesto/vshaderprogram.hpp>
#include <kesto/vshaderstruct.hpp>

#include <pipeline/qelcorelooppasses.hpp>
#include <pipeline/qelcoremodifiablelights.hpp>
#include <pipeline/qelcoreocclusionpass.hpp>
#include <pipeline/qelcoreparticlepass.hpp>
#include <pipeline/qelcorescreenmask.hpp>
#include <pipeline/qelcoreskypass.hpp>
#include <pipeline/qelcorevertexbuffer.hpp>
#include <pipeline/qelcorewallmarks.hpp>
#include <renderer/qelcorebasepasses.hpp>
#include <renderer/qelcoregl.hpp>
#include <renderer/qelcorehardwarelights.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcorerenderhelpers.hpp>
#include <renderer/qelcoreshaderpasses.hpp>
#include <renderer/qelcoreshadowvolumes.hpp>
#include <renderer/qelcoreview.hpp>
#include <services/qelcoreframestate.hpp>
#include <services/qelcoreprofiling.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorelightsources.hpp>
#include <world/qelcorevisibility.hpp>

#include <cstring>

// Turns lists of visible things into draw calls: the collections gather primitives, objects and
// lights, and a pass method sets the pass kind, opens a profiling element, brings matrix, lighting
// and shader state to a known start and hands plain counts and pointers to a core routine.
// InitVisibleCollections has to run before the lists can hold anything; until then the object
// getters answer with empty members and splitting does nothing. Mixed primitive lists are first
// sorted by type into three scratch lists that the passes share, so one split's result lasts only
// until the next. Tags use generation counters instead of clearing, and the light grid colours
// below stay stored between calls so the current shader pass can be refreshed from them.
float TrackedLightGridColors[18] = {};

namespace
{
// A pass bracketed by its profiling element.
class ProfiledPass
{
public:
    // Starting in the constructor and stopping in the destructor keeps the pair balanced on early
    // returns too, as in RenderPrimitiveShaders with an empty list. What runs before the object is
    // declared, usually SetPassKind, is not measured.
    explicit ProfiledPass(int element) : m_iElement(element)
    {
        Quelta::Profiling.StartElementProfiling(element);
    }
    ~ProfiledPass() { Quelta::Profiling.StopElementProfiling(m_iElement); }
    // A copy would stop the same element a second time when it is destroyed, so copying is ruled
    // out.
    ProfiledPass(const ProfiledPass&) = delete;
    ProfiledPass& operator=(const ProfiledPass&) = delete;

private:
    int m_iElement;
};

uint8_t FastGeometry()
{
    return g_RendererCore.bFastGeomMemory;
}

void LightingOff()
{
    SetLightingEnabled(false);
}

// Core routines take signed counts while the collections count unsigned, so the conversion sits in
// one place.
int Count(const QelRenderCollection_cl& c)
{
    return int(c.GetNumEntries());
}

// Primitive numbers start at 1 and run up to and including the capacity; 0 means no primitive. A
// negative int cast to unsigned by a caller becomes huge, for instance -1 becomes 4294967295, and
// fails the upper bound. Null covers a missing table, a number out of range and a primitive
// without an effect alike.
QelCompiledEffect_cl* PrimitiveEffect(unsigned int primitive)
{
    if (!PrimShaderList || primitive == 0 || primitive > GetPrimitiveCapacity())
        return nullptr;
    return PrimShaderList[primitive].Get();
}
} // namespace

// -------------------------------------------------------------------------------------------------
// Collections

QelRenderLoopHelper_cl::~QelRenderLoopHelper_cl()
{
    DeInitVisibleCollections();
}

// Sizes are the initial capacity followed by the growth step. References handed out by the getters
// before this call point to the freed collections, so they must be fetched again afterwards.
void QelRenderLoopHelper_cl::InitVisibleCollections()
{
    // Frees the lists of an earlier call first, so initialising twice does not leak them.
    DeInitVisibleCollections();
    auto prims = [this](PrimSlot_e slot, unsigned int size, unsigned int growth)
    { m_pPrims[slot] = new QelPrimitiveCollection_cl(size, growth); };
    prims(kAllVisible, 16384, 8192);
    prims(kOpaque, 16384, 8192);
    prims(kTranslucentUnlit, 8192, 4096);
    prims(kTranslucentLit, 8192, 4096);
    prims(kSky, 4096, 2048);
    prims(kWithShaders, 4096, 2048);
    m_pEntities = new QelEntityCollection_cl(8192, 8192);
    m_pVisObjects = new QelVisibilityObjectCollection_cl(2048, 1024);
    m_pLights = new QelLightSrcCollection_cl(512, 256);
    // Starts without room for entries, so storage is needed only once a mesh buffer object is
    // listed.
    m_pMeshBufferObjects = new QelMeshBufferObjectCollection_cl(0, 1024);
    prims(kScratchPolygons, 8192, 4096);
    prims(kScratchPatches, 2048, 1024);
    prims(kScratchHeightfields, 2048, 1024);
}

// Works at any time, also twice in a row or before the first initialisation, because deleting null
// does nothing and each pointer is nulled after its delete. The nulls are also what makes the
// getters and SplitPrimitives notice that the collections are gone.
void QelRenderLoopHelper_cl::DeInitVisibleCollections()
{
    for (QelPrimitiveCollection_cl*& c : m_pPrims)
    {
        delete c;
        c = nullptr;
    }
    delete m_pEntities;
    delete m_pVisObjects;
    delete m_pLights;
    delete m_pMeshBufferObjects;
    m_pEntities = nullptr;
    m_pVisObjects = nullptr;
    m_pLights = nullptr;
    m_pMeshBufferObjects = nullptr;
}

// Before initialisation and after release the caller gets an empty member collection instead of a
// null reference, so it can loop over the result without a check. The entity, visibility object
// and mesh buffer getters follow the same rule.
const QelLightSrcCollection_cl& QelRenderLoopHelper_cl::GetVisibleLightSources() const
{
    return m_pLights ? *m_pLights : m_EmptyLights;
}
const QelEntityCollection_cl& QelRenderLoopHelper_cl::GetVisibleEntities() const
{
    return m_pEntities ? *m_pEntities : m_EmptyEntities;
}
const QelVisibilityObjectCollection_cl& QelRenderLoopHelper_cl::GetVisibleVisibilityObjects() const
{
    return m_pVisObjects ? *m_pVisObjects : m_EmptyVisObjects;
}
const QelPrimitiveCollection_cl& QelRenderLoopHelper_cl::GetVisiblePrimitives() const
{
    return Prims(kAllVisible);
}
const QelPrimitiveCollection_cl& QelRenderLoopHelper_cl::GetVisibleOpaquePrimitives() const
{
    return Prims(kOpaque);
}
const QelPrimitiveCollection_cl& QelRenderLoopHelper_cl::GetVisibleTranslucentUnlitPrimitives() const
{
    return Prims(kTranslucentUnlit);
}
const QelPrimitiveCollection_cl& QelRenderLoopHelper_cl::GetVisibleTranslucentLitPrimitives() const
{
    return Prims(kTranslucentLit);
}
const QelPrimitiveCollection_cl& QelRenderLoopHelper_cl::GetVisibleSkyPrimitives() const
{
    return Prims(kSky);
}
const QelPrimitiveCollection_cl& QelRenderLoopHelper_cl::GetVisiblePrimitivesWithShaders() const
{
    return Prims(kWithShaders);
}
const QelMeshBufferObjectCollection_cl& QelRenderLoopHelper_cl::GetVisibleMeshBufferObjects() const
{
    return m_pMeshBufferObjects ? *m_pMeshBufferObjects : m_EmptyMeshBufferObjects;
}

// Rebuilds two lists from the global element tables; the primitive, entity and light lists are not
// touched here. Table slots can be null, so each is tested before use. Without the collections the
// order summary still falls back to 0, so no bits from an earlier frame survive.
void QelRenderLoopHelper_cl::FillVisibleObjectCollections()
{
    ProfiledPass profile(kProfileFillVisible);
    if (m_pVisObjects)
    {
        m_pVisObjects->Clear();
        // The objects the current context saw in the last frame (an inactive object always counts).
        const unsigned int size = QelVisibilityObject_cl::ElementManagerGetSize();
        for (unsigned int i = 0; i < size; ++i)
        {
            QelVisibilityObject_cl* object = QelVisibilityObject_cl::ElementTableAt(i);
            if (object && object->WasVisibleLastFrame())
                m_pVisObjects->AppendEntry(object);
        }
    }
    // Every object's order bits join the summary, visible or not; the visible ones are listed unless
    // their visibility object was hidden in the last frame.
    g_iMeshBufferOrderSummary = 0;
    if (m_pMeshBufferObjects)
    {
        m_pMeshBufferObjects->Clear();
        const unsigned int size = QelMeshBufferObject_cl::ElementManagerGetSize();
        for (unsigned int i = 0; i < size; ++i)
        {
            QelMeshBufferObject_cl* object = QelMeshBufferObject_cl::ElementTableAt(i);
            if (!object)
                continue;
            // Runs before the visibility test on purpose: an object with order bits 4 that is
            // hidden still contributes 4 to the summary. The summary therefore says which orders
            // exist, not which will draw.
            g_iMeshBufferOrderSummary |= object->GetOrder();
            const QelVisibilityObject_cl* visibility = object->GetVisibilityObject();
            if (object->IsVisible() && (!visibility || visibility->WasVisibleLastFrame()))
                m_pMeshBufferObjects->AppendEntry(object);
        }
    }
}

// Tells whether drawing the primitive would sample the current cube map texture. It walks the
// effect's shaders and their stages and stops at the first stage whose source kind is 6 and whose
// texture is that same object. With no current cube map or no effect the answer is false.
bool QelRenderLoopHelper_cl::PrimitiveUsesRenderTargetTexture(int primitive) const
{
    QelCompiledEffect_cl* effect = PrimitiveEffect(unsigned(primitive));
    if (!effect || !g_pCurrentCubeMapTexture)
        return false;
    RefCountedPtr<QelShaderInstance_cl>* passes = effect->GetShaderList();
    for (unsigned int p = 0; p < effect->GetShaderCount() && passes; ++p)
    {
        const QelShaderInstance_cl* pass = passes[p].Get();
        if (!pass)
            continue;
        const Shader_t& shader = pass->m_Shader;
        // The stored stage count is capped at the array size, so a larger value cannot lead the
        // loop past m_Stages.
        const int stages =
            shader.m_iStageCount < SHADER_MAX_STAGES ? shader.m_iStageCount : SHADER_MAX_STAGES;
        for (int s = 0; s < stages; ++s)
            if (shader.m_Stages[s].m_cSourceKind == 6 &&
                shader.m_Stages[s].m_spTexture.Get() == g_pCurrentCubeMapTexture)
                return true;
    }
    return false;
}

// Sorts a mixed list into the polygon, patch and heightfield scratch lists, keeping the relative
// order within each. The input must not be one of those scratch lists, since they are cleared
// before it is read. An early return leaves them as the previous split filled them, which is why
// both callers test for an empty input before they read the results.
void QelRenderLoopHelper_cl::SplitPrimitives(const QelPrimitiveCollection_cl& primitives, bool withEffectOnly)
{
    // Without the collections (before the core's start) nothing is split and nothing drawn.
    if (primitives.IsEmpty() || !PrimType || !m_pPrims[kScratchPolygons])
        return;
    QelPrimitiveCollection_cl& polygons = Prims(kScratchPolygons);
    QelPrimitiveCollection_cl& patches = Prims(kScratchPatches);
    QelPrimitiveCollection_cl& heightfields = Prims(kScratchHeightfields);
    polygons.Clear();
    patches.Clear();
    heightfields.Clear();
    const uint32_t capacity = GetPrimitiveCapacity();
    for (unsigned int i = 0; i < primitives.GetNumEntries(); ++i)
    {
        const unsigned int primitive = primitives.GetDataPtr()[i];
        // Numbers outside 1 to capacity are dropped here, before they index PrimType; the callers
        // pass the scratch lists on without a further range check.
        if (primitive == 0 || primitive > capacity)
            continue;
        // Shader passes ask for this filter because a primitive without an effect has nothing to
        // draw there; the base pass wants such primitives too and turns it off.
        if (withEffectOnly && !PrimitiveEffect(primitive))
            continue;
        // The type value alone decides: below PRIMTYPE_FIRST_PATCH is a polygon, from there
        // through PRIMTYPE_LAST_PATCH a patch, and anything higher a heightfield. A new type value
        // must be placed with these ranges in mind.
        const int type = PrimType[primitive];
        if (type < PRIMTYPE_FIRST_PATCH)
            polygons.AppendEntry(primitive);
        else if (type <= PRIMTYPE_LAST_PATCH)
            patches.AppendEntry(primitive);
        else
            heightfields.AppendEntry(primitive);
    }
}

// -------------------------------------------------------------------------------------------------
// World passes

void QelRenderLoopHelper_cl::ClearScreen(int flags) const
{
    QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    if (!context || !context->GetClearScreenFlag())
        return;
    ProfiledPass profile(kProfileClearScreen);
    if (flags)
        ClearScreenCore(flags);
    else
        ClearFrameBuffers();
}

// A null collection still runs the sky pass, with a count of 0, so the caller need not have any
// visible sky primitives.
void QelRenderLoopHelper_cl::RenderSky(const QelPrimitiveCollection_cl* skyPrimitives)
{
    SetPassKind(0);
    ProfiledPass profile(kProfileRenderSky);
    LoadEyeMatrix();
    ResetShaderPassState();
    LightingOff();
    if (skyPrimitives)
        RenderSkyPass(Count(*skyPrimitives), skyPrimitives->GetDataPtr());
    else
        RenderSkyPass(0, nullptr);
}

// The pass number is narrowed to eight bits on its way to the core, so 257 would arrive as 1;
// callers have to stay within 0 to 255.
void QelRenderLoopHelper_cl::RenderSurfaceShaders(const QelPrimitiveCollection_cl& primitives, int pass)
{
    SetPassKind(0);
    ProfiledPass profile(kProfileSurfaceShaders);
    LoadEyeMatrix();
    BeginShaderPasses();
    RenderSurfaceShadersCore(Count(primitives), primitives.GetDataPtr(), uint8_t(pass), FastGeometry());
}

// Polygons go to one core routine, patches and heightfields together to another, each called only
// when it has work. The matrix and shader pass state are set up before the test for an empty list,
// so that state changes even when nothing is drawn.
void QelRenderLoopHelper_cl::RenderPrimitiveShaders(const QelPrimitiveCollection_cl& primitives, int pass)
{
    SetPassKind(0);
    ProfiledPass profile(kProfilePrimitiveShaders);
    LoadEyeMatrix();
    BeginShaderPasses();
    if (primitives.IsEmpty())
        return;
    SplitPrimitives(primitives, true);
    const QelPrimitiveCollection_cl& polygons = Prims(kScratchPolygons);
    const QelPrimitiveCollection_cl& patches = Prims(kScratchPatches);
    const QelPrimitiveCollection_cl& heightfields = Prims(kScratchHeightfields);
    if (!polygons.IsEmpty())
        RenderWorldPolygonShaders(Count(polygons), polygons.GetDataPtr(), uint8_t(pass), FastGeometry());
    if (!patches.IsEmpty() || !heightfields.IsEmpty())
        RenderPrimitiveShadersCore(Count(patches), patches.GetDataPtr(), Count(heightfields),
                                   heightfields.GetDataPtr(), pass);
}

// Kind 1 draws opaque primitives without alpha test, kinds 2 and 3 translucent ones with it.
// Another kind sets up and undoes the state but draws nothing. Fog and alpha test are switched on
// here and off again at the end, so a return added in between would leave them on for later
// passes.
void QelRenderLoopHelper_cl::RenderPrimitiveBasePass(const QelPrimitiveCollection_cl& primitives, int kind)
{
    SetPassKind(0);
    ProfiledPass profile(kProfileBasePass);
    LightingOff();
    LoadEyeMatrix();
    ResetShaderPassState();
    // Read once and reused at the end, so the enabling and disabling of fog match even if the
    // setting were to change during the pass.
    const bool fog = Quelta::World.IsDepthFogEnabled();
    if (fog)
        EnableFog();
    if (kind == 1)
        DisableAlphaTest();
    else
    {
        EnableAlphaTest();
        // The threshold is taken from the renderer core at each pass, so a changed value applies
        // from the next one.
        SetAlphaRef(g_RendererCore.fAlphaTestThreshold);
    }
    if (!primitives.IsEmpty())
    {
        SplitPrimitives(primitives, false);
        const QelPrimitiveCollection_cl& polygons = Prims(kScratchPolygons);
        const QelPrimitiveCollection_cl& patches = Prims(kScratchPatches);
        const QelPrimitiveCollection_cl& heightfields = Prims(kScratchHeightfields);
        const int n = Count(polygons);
        const unsigned int* p = polygons.GetDataPtr();
        // Patches and heightfields share one core call, which is needed as soon as either list has
        // entries; the other then goes in with a count of 0. Its last argument is the kind less
        // one: 0, 1 or 2.
        const bool others = !patches.IsEmpty() || !heightfields.IsEmpty();
        switch (kind)
        {
        case 1:
            if (n > 0)
            {
                // Opaque polygons take two calls over the same list, the lightmapped one first.
                RenderLightmappedPolygons(n, p);
                RenderOpaquePrimitivesBasePass(n, p);
            }
            if (others)
                RenderPrimitiveBasePassCore(Count(patches), patches.GetDataPtr(), Count(heightfields),
                                            heightfields.GetDataPtr(), 0);
            break;
        case 2:
            // The translucent polygon pass without lightmaps and without depth writes.
            if (n > 0)
                RenderTranslucentUnlitPrimitivesBasePass(n, p);
            if (others)
                RenderPrimitiveBasePassCore(Count(patches), patches.GetDataPtr(), Count(heightfields),
                                            heightfields.GetDataPtr(), 1);
            break;
        case 3:
            // The translucent polygon pass with their lightmap pages and depth writes.
            if (n > 0)
                RenderTranslucentLitPrimitivesBasePass(n, p);
            if (others)
                RenderPrimitiveBasePassCore(Count(patches), patches.GetDataPtr(), Count(heightfields),
                                            heightfields.GetDataPtr(), 2);
            break;
        default: break;
        }
    }
    if (kind != 1)
        DisableAlphaTest();
    if (fog)
        DisableFog();
}

// The list goes to the core unsplit and unfiltered, so primitives of different types, with or
// without an effect of their own, are handed over together with the given shader.
void QelRenderLoopHelper_cl::RenderPrimitivesWithShader(const QelPrimitiveCollection_cl& primitives,
                                                        Shader_t& shader)
{
    SetPassKind(0);
    ProfiledPass profile(kProfilePrimitivesWithShader);
    LoadEyeMatrix();
    BeginShaderPasses();
    RenderPrimitivesWithShaderCore(Count(primitives), primitives.GetDataPtr(), shader, FastGeometry());
    // Drops the state the caller's shader left behind, so it does not carry over into whatever is
    // drawn next.
    ResetShaderPassState();
}

void QelRenderLoopHelper_cl::RenderWallMarks(const QelPrimitiveCollection_cl& primitives)
{
    SetPassKind(0);
    ProfiledPass profile(kProfileWallmarks);
    LightingOff();
    LoadEyeMatrix();
    ResetShaderPassState();
    RenderProjectedWallmarks(Count(primitives), primitives.GetDataPtr());
}

void QelRenderLoopHelper_cl::RenderModifiableLights(const QelPrimitiveCollection_cl& primitives)
{
    SetPassKind(0);
    ProfiledPass profile(kProfileModifiableLights);
    LightingOff();
    LoadEyeMatrix();
    ResetShaderPassState();
    RenderModifiableLightsCore(primitives.GetNumEntries(), primitives.GetDataPtr());
}

// Either collection may be null and then counts as empty, so shadows can be drawn for primitives
// alone or entities alone.
void QelRenderLoopHelper_cl::RenderStencilShadowVolumes(const QelPrimitiveCollection_cl* primitives,
                                                        const QelEntityCollection_cl* entities,
                                                        const LightSrcInfo_t& light, int mode)
{
    SetPassKind(0);
    ProfiledPass profile(kProfileStencilShadows);
    LightingOff();
    LoadEyeMatrix();
    ResetShaderPassState();
    // The position is passed as the address of its x member, so reading y and z through it depends
    // on the three lying next to each other in the vector.
    RenderStencilShadowVolumesCore(&light.position.x, mode, primitives ? Count(*primitives) : 0,
                                   primitives ? primitives->GetDataPtr() : nullptr,
                                   entities ? int(entities->GetNumEntries()) : 0,
                                   entities ? entities->GetDataPtr() : nullptr);
}

// A nonzero stencil value limits the quad to the pixels that pass the non-inverted shadow test;
// with 0 it covers the screen without setting up that test.
void QelRenderLoopHelper_cl::RenderBlendedFullScreenQuad(VColorRef colour, int stencil)
{
    SetPassKind(0);
    ProfiledPass profile(kProfileFullScreenQuad);
    LightingOff();
    ResetShaderPassState();
    if (stencil)
        SetStencilShadowRenderState(1, 0);
    RenderBlendedFullScreenQuadCore(colour.ToUInt());
    // Runs in both cases, so after this call the stencil test is off and the write mask is full,
    // whatever was set before.
    SetStencilShadowRenderState(0, 0);
}

void QelRenderLoopHelper_cl::PerformHardwareOcclusionQuery()
{
    // The inner block ends the first profiling element before the second begins, so the time for
    // portals and hardware queries is not also counted under the visibility objects' queries.
    SetPassKind(0);
    {
        ProfiledPass profile(kProfileOcclusionQueryPass);
        LightingOff();
        LoadEyeMatrix();
        ResetShaderPassState();
        // Portals are marked before the queries are issued; in the reverse order the marking would
        // come after the query pass had already run.
        MarkAllPortalsQueryVisible();
        PerformHardwareOcclusionQueries();
    }
    ProfiledPass profile(kProfileOcclusionQueries);
    QelVisibilityObject_cl::RenderOcclusionQueries();
}

void QelRenderLoopHelper_cl::RenderPortals()
{
    SetPassKind(0);
    ProfiledPass profile(kProfileRenderPortals);
    LoadEyeMatrix();
    ResetShaderPassState();
    LightingOff();
    RenderPortalsCore();
}

void QelRenderLoopHelper_cl::RenderProfilingInfo()
{
    SetPassKind(0);
    ProfiledPass profile(kProfileProfilingInfo);
    LoadEyeMatrix();
    ResetShaderPassState();
    LightingOff();
    RenderDebugOverlay();
    // The chart's labels; its pixels are a screen mask, the pages messages of their own.
    Quelta::Profiling.DrawProfilingCharts();
}

// Glares, coronas and lens flares report to the same profiling element, so their times appear
// under one entry and cannot be told apart there.
void QelRenderLoopHelper_cl::RenderVolumetricGlares()
{
    SetPassKind(0);
    ProfiledPass profile(kProfileCoronas);
    ResetShaderPassState();
    LightingOff();
    RenderVolumetricGlaresCore();
}

void QelRenderLoopHelper_cl::RenderCoronas()
{
    SetPassKind(0);
    ProfiledPass profile(kProfileCoronas);
    ResetShaderPassState();
    LightingOff();
    RenderCoronasCore();
}

void QelRenderLoopHelper_cl::RenderLensFlares()
{
    SetPassKind(0);
    ProfiledPass profile(kProfileCoronas);
    ResetShaderPassState();
    LightingOff();
    RenderLensFlaresCore();
}

// Takes the filter from the current context; without one the mask has its 32 bits set, so no mask
// is filtered out by its bits.
void QelRenderLoopHelper_cl::RenderScreenMasks()
{
    const QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    RenderScreenMasks(context ? context->GetRenderFilterMask() : 0xFFFFFFFFu);
}

void QelRenderLoopHelper_cl::RenderScreenMasks(unsigned int mask)
{
    SetPassKind(0);
    ProfiledPass profile(kProfileScreenMasks);
    ResetShaderPassState();
    LightingOff();
    RenderScreenMasksCore(mask);
}

// Draws just the masks in the given list, in contrast to the overloads above, and applies no
// filter mask of its own.
void QelRenderLoopHelper_cl::RenderScreenMasks(const QelScreenMaskCollection_cl& masks)
{
    SetPassKind(0);
    ProfiledPass profile(kProfileScreenMasks);
    ResetShaderPassState();
    LightingOff();
    RenderScreenMaskListCore(int(masks.GetNumEntries()), masks.GetDataPtr());
}

// Groups are filtered by the context's mask, or by a mask of full bits when there is no context.
// Sorting is requested only when the setting is exactly 1; another nonzero value counts as
// unsorted.
void QelRenderLoopHelper_cl::RenderParticleSystems()
{
    SetPassKind(0);
    ProfiledPass profile(kProfileParticles);
    const QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    BeginParticleRendering();
    RenderAllParticleGroups(QelParticleGroup_cl::GetSortParticleGroups() == 1,
                            context ? context->GetRenderFilterMask() : 0xFFFFFFFFu);
    EndParticleRendering();
}

// A null or empty list returns before particle state is opened, though the pass kind has been set
// by then. BeginParticleRendering and EndParticleRendering must stay paired around the drawing.
void QelRenderLoopHelper_cl::RenderParticleSystems(const QelParticleGroupCollection_cl* groups)
{
    SetPassKind(0);
    if (!groups || groups->IsEmpty())
        return;
    ProfiledPass profile(kProfileParticles);
    BeginParticleRendering();
    RenderParticleGroupsWithShaders(groups);
    EndParticleRendering();
}

void QelRenderLoopHelper_cl::RenderParticleSystemsWithShader(const QelParticleGroupCollection_cl* groups,
                                                             Shader_t& shader)
{
    SetPassKind(0);
    if (!groups || groups->IsEmpty())
        return;
    ProfiledPass profile(kProfileParticles);
    BeginParticleRendering();
    // Null entries in the list are skipped, and the groups are drawn in list order with the same
    // shader.
    for (unsigned int i = 0; i < groups->GetNumEntries(); ++i)
        if (QelParticleGroup_cl* group = groups->GetDataPtr()[i])
            RenderParticleGroupCore(group, &shader);
    EndParticleRendering();
}

// Unlike the passes above, this neither sets the pass kind nor opens a profiling element itself.
// The null shader marks the ordinary path; the variant below shares the same routine and passes
// its shader instead.
void QelRenderLoopHelper_cl::RenderMeshBufferObjects(const QelMeshBufferObjectCollection_cl& objects,
                                                     unsigned int orderMask)
{
    RenderMeshBufferObjectCollection(objects, orderMask, nullptr);
}

void QelRenderLoopHelper_cl::RenderMeshBufferObjectsWithShader(
    const QelMeshBufferObjectCollection_cl& objects, Shader_t& shader, unsigned int orderMask)
{
    RenderMeshBufferObjectCollection(objects, orderMask, &shader);
}

// -------------------------------------------------------------------------------------------------
// Pass kinds and stencil state

void QelRenderLoopHelper_cl::SetPassKind(int kind)
{
    if (kind == m_iPassKind)
        return;
    g_pfnPassKindInvalidation();
    m_iPassKind = kind;
}

// Switches the test that restricts drawing by the stencil shadow result. It only reads the stencil
// buffer: the volumes must have been written before, and inverted picks the opposite set of
// pixels.
void QelRenderLoopHelper_cl::SetStencilShadowRenderState(int enable, int inverted) const
{
    if (!enable)
    {
        GLDisableStencilTest();
        // OpenGL applies the stencil write mask to clears as well, so leaving it at 0 would keep a
        // later clear from resetting the buffer.
        GLStencilMask(0xFFFFFFFFu);
        g_bStencilShadowActive = 0;
        return;
    }
    // Zero on every outcome (engine stencil operation 2), with writes masked off.
    SetStencilOp(2, 2, 2);
    GLStencilMask(0);
    GLEnableStencilTest();
    // Engine compares: 4 less-or-equal, 7 greater.
    GLStencilFunc(inverted ? 4 : 7, GetStencilClearValue(g_iGLStencilBits), 0xFFFFFFFFu);
    g_bStencilShadowActive = 1;
}

// -------------------------------------------------------------------------------------------------
// Primitive and visibility-object tags

void QelRenderLoopHelper_cl::ResetPrimitiveTags()
{
    ++m_iPrimitiveTag;
}

// Numbers outside 1 to capacity and a missing table are ignored silently, and IsPrimitiveTagged
// answers false for the same cases, so callers need no check of their own.
void QelRenderLoopHelper_cl::TagPrimitive(int primitive)
{
    if (PrimTagStamp && primitive > 0 && uint32_t(primitive) <= GetPrimitiveCapacity())
        PrimTagStamp[primitive] = m_iPrimitiveTag;
}

bool QelRenderLoopHelper_cl::IsPrimitiveTagged(int primitive) const
{
    return PrimTagStamp && primitive > 0 && uint32_t(primitive) <= GetPrimitiveCapacity() &&
           PrimTagStamp[primitive] == m_iPrimitiveTag;
}

void QelRenderLoopHelper_cl::ResetVisibilityObjectTags()
{
    ++m_iVisObjectTag;
}

// The object's number is the index of its tag, so an object that is not listed is left out here
// and reads as untagged below. Resetting works through the counter, as for primitives.
void QelRenderLoopHelper_cl::TagVisibilityObject(QelVisibilityObject_cl* object)
{
    if (object && object->IsListed())
        m_VisObjectTags[object->GetNumber()] = m_iVisObjectTag;
}

bool QelRenderLoopHelper_cl::IsVisibilityObjectTagged(const QelVisibilityObject_cl* object) const
{
    return object && object->IsListed() && m_VisObjectTags.Get(object->GetNumber()) == m_iVisObjectTag;
}

// -------------------------------------------------------------------------------------------------
// Light grid

void QelRenderLoopHelper_cl::SetLightGrid(VLightGrid_cl* grid)
{
    SetWorldLightGrid(grid);
}

VLightGrid_cl* QelRenderLoopHelper_cl::GetLightGrid() const
{
    return GetWorldLightGrid();
}

// The caller must supply six colours of three floats each: the copy takes the full 18 floats, 72
// bytes, whatever the array behind the pointer holds. A null pointer leaves the stored colours as
// they were.
void QelRenderLoopHelper_cl::TrackLightGridInfo(const VVertex3f* colors)
{
    VASSERT_TEXT(colors, "pColors");
    if (!colors)
        return;
    std::memcpy(TrackedLightGridColors, colors, sizeof(TrackedLightGridColors));
    ApplyTrackedLightGridColors();
}

// Samples the world's light grid at the position and then follows the same path as the overload
// above. Without a grid the previous colours stay in force.
void QelRenderLoopHelper_cl::TrackLightGridInfo(const QelVector_cl& position)
{
    VLightGrid_cl* grid = GetWorldLightGrid();
    VASSERT_TEXT(grid, "m_spLightGrid");
    if (!grid)
        return;
    VVertex3f colours[VLIGHTGRID_DIRECTIONS];
    grid->GetColorsAtPositionI(VVertex3f(position.x, position.y, position.z), colours, 63);
    std::memcpy(TrackedLightGridColors, colours, sizeof(TrackedLightGridColors));
    ApplyTrackedLightGridColors();
}

// Pushes the stored colours into the shader pass that is bound right now. With no pass bound, or
// one that does not use the light grid, nothing is sent, but the colours remain stored.
void QelRenderLoopHelper_cl::ApplyTrackedLightGridColors()
{
    Shader_t* pass = g_GLState.pCurrentShaderPass;
    if (!pass || !(pass->m_iSummaryFlags & (SHADER_SUMMARY_VP_LIGHTGRID | SHADER_SUMMARY_FP_LIGHTGRID)))
        return;
    const VVertex3f* colours = reinterpret_cast<const VVertex3f*>(TrackedLightGridColors);
    // The summary flags only say that one of the two programs wants the grid, so each program is
    // checked by its own flag and must exist before it receives the colours.
    if (pass->m_bVPLightGrid && pass->m_spVertexProgram.Get())
        pass->m_spVertexProgram->TrackLightGridInfo(pass, colours);
    if (pass->m_bFPLightGrid && pass->m_spFragmentProgram.Get())
        pass->m_spFragmentProgram->TrackLightGridInfo(pass, colours);
}

// -------------------------------------------------------------------------------------------------
// Global light set

void QelRenderLoopHelper_cl::SetGlobalLighting(unsigned int count, const LightSrcInfo_t* infos)
{
    SetGlobalLightingInfos(int(count > 8 ? 8 : count), infos);
}
