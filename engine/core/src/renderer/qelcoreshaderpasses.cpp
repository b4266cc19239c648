// Serves the render loop's shader passes over world primitives and the texture stages of model
// surfaces drawn with a shader pass.
#include <renderer/qelcoreshaderpasses.hpp>

#include <materials/qelcoreshaders.hpp>
#include <materials/qelcoretextureanim.hpp>
#include <materials/qelcoretexturemanager.hpp>
#include <renderer/qelcorebasepasses.hpp>
#include <renderer/qelcorebeziertessellation.hpp>
#include <renderer/qelcorefastgeom.hpp>
#include <renderer/qelcoregl.hpp>
#include <renderer/qelcorehardwarelights.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcoreshadowmapbind.hpp>
#include <renderer/qelcoretangentspace.hpp>
#include <renderer/qelcoreview.hpp>
#include <services/qelcoreframestate.hpp>
#include <services/qelcoreprofiling.hpp>
#include <tables/qelcorebezierpatches.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <terrain/qelcorebezier.hpp>
#include <world/qelcorelitloader.hpp>

#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapishadereffect.hpp>
#include <engine/qelapisurface.hpp>
#include <engine/qelapiworld.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vassert.hpp>
#include <kesto/vshaderstruct.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>

// Draws world primitives with shader passes and binds the texture stages of world and model
// surfaces. RenderWorldPolygonShaders and RenderPrimitiveShadersCore walk each primitive's own
// effect, while RenderSurfaceShadersCore batches neighbouring primitives of one surface and hands
// the batch to RenderPrimitivesWithShaderCore once for each matching pass. These routes meet in
// the pass bodies, which ask the pass's per-primitive callback, set lighting, fog and textures,
// and draw, looping while the callback asks for repeats. Remembered chunk, stage and material
// identities save state changes, so they must be cleared when the state they describe is changed
// elsewhere.
PrimitiveTextureCallback_t g_pfnPrimitiveTextureCallback = nullptr;

namespace
{
// Per-primitive callback results.
constexpr int kCallbackSkip = 4;
// Other codes, 0 included, draw once; this one draws and then asks the callback again.
constexpr int kCallbackRepeat = 8;
// The drawable kind the world passes give the per-primitive callback.
constexpr int kCallbackWorldPrimitive = 2;
// The lightmap page holds its lightmap and further maps side by side.
constexpr int kLightmapPageMaps = int(sizeof(LightmapPage::m_spMaps) / sizeof(LightmapPage::m_spMaps[0]));

// Set whenever a pass is applied; the stage set-up clears it.
bool g_bStagesDirty = true;
// The pass whose stages were set up last.
const Shader_t* g_pLastStagePass = nullptr;
// The chunk whose position, normal and colour pointers are bound, and the one whose texture
// coordinates the shader passes bound last (0 none).
uint32_t g_iBoundChunk = 0;
// Kept apart from the chunk above because passes can select different coordinate sets from the
// same vertices.
uint32_t g_iCoordChunk = 0;
// The surface whose material was set last (-1 none).
int g_iMaterialSurface = -1;
// A run of primitives of one surface, count first; grows by 1024 entries.
unsigned int* g_pBatch = nullptr;
// Counted in entries, including the one in front that holds the count.
int g_iBatchCapacity = 0;

int TextureUnits()
{
    // Limits the reported unit count to what the tracked GL state can hold.
    return std::clamp(g_iGLTextureUnitCount, 0, GLSTATE_MAX_TEXTURE_UNITS);
}

int StageCount(const Shader_t* pass)
{
    // Stages beyond the available units are dropped without a report.
    return std::clamp(int(pass->m_iStageCount), 0, std::min(SHADER_MAX_STAGES, TextureUnits()));
}

bool ValidPrimitive(int primitive)
{
    // Primitives are numbered from 1 up to and including NumOfWorldPolys, and a null type table
    // makes every number invalid.
    return primitive >= 1 && uint32_t(primitive) <= NumOfWorldPolys && PrimType;
}

// The world surface of a primitive, or null for a number outside the table.
QelSurface_cl* PrimitiveSurface(int primitive)
{
    if (!WorldSurfaces || !ValidPrimitive(primitive))
        return nullptr;
    const int surface = PrimSurface[primitive];
    if (surface < 1 || uint32_t(surface) > SurfaceCounter)
        return nullptr;
    return &WorldSurfaces[surface];
}

// 2D texturing on the unit, cube-map texturing off there.
void Enable2DUnit(int unit)
{
    EnableTexture2D(unit);
    if (GLExtensions.texture_cube_map)
        DisableTextureCubeMap(unit);
}

void DisableUnit(int unit)
{
    DisableTexture2D(unit);
    if (GLExtensions.texture_cube_map)
        DisableTextureCubeMap(unit);
}

void Bind2D(VTextureObject* texture, int unit)
{
    Enable2DUnit(unit);
    g_TextureManager.BindTexture2D(texture, unit);
}

// The texture of the primitive's lightmap page that the stage index selects; null without a page.
// An index past the page's maps is reported like the other illegal stage indices.
VTextureObject* LightmapPageMap(int primitive, int index)
{
    if (index >= kLightmapPageMaps)
    {
        Quelta::Error.FatalError("Surface %i referenced illegal shader", int(PrimSurface[primitive]));
        return nullptr;
    }
    // Pages count from 0, unlike primitives and surfaces; a negative number means no page.
    const int page = PrimLightmapPage[primitive];
    if (!LightMapPages || page < 0 || uint32_t(page) >= LightMapPageTableSize)
        return nullptr;
    LightmapPage& entry = LightMapPages[page];
    // An empty first map falls back to the page's own texture; the other maps have no such
    // substitute.
    if (index == 0 && !entry.m_spMaps[0])
        return entry.m_spTexture.Get();
    return entry.m_spMaps[index].Get();
}

// Kinds 5, 6 and 10, which need neither a primitive nor a model.
void SetOwnTextureStage(const ShaderStage_t& stage, int unit)
{
    VTextureObject* texture = stage.m_spTexture.Get();
    if (stage.m_cSourceKind == 6)
    {
        // 2D texturing goes off first, so it is off on this unit whether or not cube maps are
        // supported.
        DisableTexture2D(unit);
        if (!GLExtensions.texture_cube_map)
            return;
        EnableTextureCubeMap(unit);
        g_TextureManager.BindTextureCubeMap(texture, unit);
        return;
    }
    Bind2D(texture, unit);
    if (stage.m_cSourceKind == 10 && texture && texture->HasPBuffer())
    {
        // The compare settings name no unit and act on the active one, so it must be selected
        // first.
        SetActiveTextureUnit(unit);
        SetShadowCompareMode(stage.m_bDepthCompare != 0);
        if (stage.m_bDepthCompare)
            SetShadowCompareFunc(stage.m_cDepthCompareFunc);
    }
}

void SetWorldStage(int primitive, const QelSurface_cl* surface, const ShaderStage_t& stage, int unit)
{
    const int index = stage.m_iSourceNumber;
    switch (stage.m_cSourceKind)
    {
    case 1:
    {
        VTextureObject* texture = nullptr;
        // A texture from the callback wins. If it returns null the surface's base texture is used,
        // but animated frames are looked up only when no callback is installed.
        if (g_pfnPrimitiveTextureCallback)
            texture = g_pfnPrimitiveTextureCallback(primitive);
        if (!texture && surface)
        {
            texture = surface->GetBaseTextureObject();
            if (!g_pfnPrimitiveTextureCallback)
                texture = GetAnimatedTextureFrame(texture, PrimTextureAnim ? PrimTextureAnim[primitive].Get()
                                                                           : nullptr);
        }
        Bind2D(texture, unit);
        return;
    }
    case 2: Bind2D(PrimLit[primitive] ? LightmapPageMap(primitive, index) : nullptr, unit); return;
    case 3:
        Enable2DUnit(unit);
        BindPrimitiveShadowMapOrBlack(primitive, index, unit);
        return;
    case 5:
    case 6:
    case 10: SetOwnTextureStage(stage, unit); return;
    case 7:
        // The index comes from the shader while the list belongs to the surface, so the two can
        // disagree; such a stage is reported and bound to null.
        if (!surface || !surface->m_pShaderTextures || index >= surface->m_iShaderTextureCount)
        {
            Quelta::Error.FatalError("Surface %i referenced illegal shader", int(PrimSurface[primitive]));
            Bind2D(nullptr, unit);
            return;
        }
        Bind2D(surface->m_pShaderTextures[index].Get(), unit);
        return;
    case 8: Bind2D(surface ? surface->m_spEnvMap.Get() : nullptr, unit); return;
    case 9: Bind2D(surface ? surface->m_spNormalMap.Get() : nullptr, unit); return;
    default: // 4 and unknown kinds
        DisableUnit(unit);
        return;
    }
}

// The entity's shader texture list entry: a counted array of texture manager indices.
VTextureObject* EntityShaderTexture(int entity, int index)
{
    const uint32_t* list = ObjectShaderTextures && entity >= 1
                               ? static_cast<const uint32_t*>(ObjectShaderTextures[entity])
                               : nullptr;
    // Entry 0 is the count: a list of 2, 17, 40 gives texture 40 for index 1 and a report for
    // index 2. The unsigned comparison rejects negative indices as well.
    if (!list || uint32_t(index) >= list[0])
    {
        Quelta::Error.FatalError("Object %i referenced illegal shader", entity);
        return nullptr;
    }
    return g_TextureManager.GetTextureByIndex(int(list[1 + index]));
}

void SetModelStage(int entity, const QelSurface_cl* surface, const ShaderStage_t& stage, int unit)
{
    switch (stage.m_cSourceKind)
    {
    case 1:
    {
        VTextureObject* texture = surface ? surface->GetBaseTextureObject() : nullptr;
        // The animation instance is looked up by entity and texture, where the world path takes it
        // from the primitive's table.
        Bind2D(GetAnimatedTextureFrame(texture, GetObjectTextureAnimInstance(entity, texture)), unit);
        return;
    }
    // Models take the lightmap from the surface itself; the stage's source number plays no part.
    case 2: Bind2D(surface ? surface->m_spLightmap.Get() : nullptr, unit); return;
    case 4: Bind2D(EntityShaderTexture(entity, stage.m_iSourceNumber), unit); return;
    case 5:
    case 6:
    case 10: SetOwnTextureStage(stage, unit); return;
    case 8: Bind2D(surface ? surface->m_spEnvMap.Get() : nullptr, unit); return;
    case 9: Bind2D(surface ? surface->m_spNormalMap.Get() : nullptr, unit); return;
    default: // 3, 7 and unknown kinds
        DisableUnit(unit);
        return;
    }
}

void DisableUnitsFrom(int first)
{
    // Units left on by an earlier pass would otherwise go on texturing this one.
    for (int unit = first; unit < TextureUnits(); ++unit)
        DisableUnit(unit);
}

// Normals are needed by lighting and by sphere, normal and reflection map generation.
bool PassUsesNormals(const Shader_t& pass)
{
    if (pass.m_bLighting)
        return true;
    // Counts the pass's stages without the limit of available units, so a stage dropped by
    // StageCount can still ask for normals.
    for (int i = 0; i < std::clamp(int(pass.m_iStageCount), 0, SHADER_MAX_STAGES); ++i)
        for (uint8_t mode : pass.m_Stages[i].m_cGenMode)
            if (mode >= 3 && mode <= 5)
                return true;
    return false;
}

// Whether the pass's distance switches leave the primitive out.
bool DistanceSkips(const Shader_t& pass, int primitive)
{
    if (!pass.m_bNearOnly && !pass.m_bFarOnly)
        return false;
    const bool farther = IsPrimitiveFartherThan(primitive, pass.m_iNearFarDistance);
    // With a distance of 500, a near-only pass skips primitives found farther and a far-only pass
    // skips the rest; a pass with both switches set skips every primitive.
    return (pass.m_bNearOnly && farther) || (pass.m_bFarOnly && !farther);
}

void ApplyPass(Shader_t* pass)
{
    ApplyShaderPassState(pass);
    CommitShaderPassState();
    // Forces the next world stage set-up, which would otherwise skip a static pass that was also
    // the last one.
    g_bStagesDirty = true;
}

// Every pass of the effect with that pass number that the current context enables and whose
// distance switches take the primitive: applied, then the body.
template <class Body>
void ForEachEffectPass(QelCompiledEffect_cl* effect, int passNumber, int primitive, Body body)
{
    VASSERT_TEXT(effect, "pFX");
    if (!effect)
        return;
    // The lock is held while the bodies run, including any callbacks they call; the loop has no
    // early return, so the release below is reached.
    effect->AddLock();
    RefCountedPtr<QelShaderInstance_cl>* list = effect->GetShaderList();
    for (int i = 0; list && i < effect->GetShaderCount(); ++i)
    {
        QelShaderInstance_cl* instance = list[i];
        if (!instance)
            continue;
        Shader_t& pass = instance->m_Shader;
        if (pass.m_cOrder != passNumber || !IsShaderEnabledInCurrentContext(&pass) ||
            DistanceSkips(pass, primitive))
            continue;
        ApplyPass(&pass);
        body(pass);
    }
    effect->ReleaseLock();
}

// The pass's lighting, material, normal array and fog for a primitive.
void SetPassLighting(const Shader_t& pass, int primitive)
{
    if (pass.m_bLighting)
    {
        GLEnableLighting();
        SetupHardwareLights();
        SetupSurfaceMaterial(PrimSurface[primitive], false);
    }
    else
        GLDisableLighting();
}

void SetPassFog(const Shader_t& pass)
{
    // Both the pass and the world must want fog; it is switched off otherwise, so an earlier
    // pass's fog does not carry over.
    if (pass.m_bFog && Quelta::World.IsDepthFogEnabled())
        EnableFog();
    else
        DisableFog();
}

void SetPassColour(const Shader_t& pass)
{
    // Without this flag the current GL colour stays as it was.
    if (pass.m_bVertexColor)
        GLColor4ub(pass.m_Color.r, pass.m_Color.g, pass.m_Color.b, pass.m_Color.a);
}

const FastGeometryBlock_t* ChunkBlock(const PolygonChunkRecord& chunk, bool fastGeometry)
{
    return fastGeometry ? chunk.fastBlock : nullptr;
}

bool ChunkHasVertices(uint32_t chunk)
{
    return PolygonChunks && chunk >= 1 && chunk <= NumPolygonChunks && PolygonChunks[chunk].vertexData &&
           PolygonChunks[chunk].cachedVertices > 0;
}

// Position, normal and colour pointers of the polygon's chunk on a chunk change; false when the
// chunk has no vertex data (the bound chunk stays).
bool BindPolygonChunk(int polygon, bool fastGeometry)
{
    const uint32_t chunk = PrimChunk[polygon];
    if (chunk == g_iBoundChunk)
        return true;
    if (!ChunkHasVertices(chunk))
        return false;
    // Texture coordinates are left out here because they depend on the pass;
    // RenderPolygonShaderPass binds them.
    BindChunkArrays(chunk, ChunkBlock(PolygonChunks[chunk], fastGeometry), CHUNKARRAY_NORMALS_COLOURS);
    g_iBoundChunk = chunk;
    return true;
}

// The body of a pass for one polygon whose chunk pointers are bound.
void RenderPolygonShaderPass(int polygon, Shader_t& pass, bool fastGeometry)
{
    if (pass.m_bPrimTransparency)
        ApplyPrimitiveTransparency(polygon);
    for (;;)
    {
        // Without a callback the code is 0 and the loop runs once. The callback comes first
        // because it can change pass values that the steps below read, such as the colour.
        const int code =
            pass.m_pPerPrimitive ? pass.m_pPerPrimitive(kCallbackWorldPrimitive, polygon, &pass) : 0;
        if (code == kCallbackSkip)
            return;
        SetPassLighting(pass, polygon);
        if (PassUsesNormals(pass))
            EnableNormalArray();
        else
            DisableNormalArray();
        SetPassFog(pass);
        SetupSurfaceShaderTextures(polygon, &pass);
        SetPassColour(pass);
        const uint32_t chunk = PrimChunk[polygon];
        // When one pass draws a batch, neighbouring polygons of the same chunk keep the coordinate
        // pointers.
        if (chunk != g_iCoordChunk)
        {
            if (!ChunkHasVertices(chunk))
                return;
            const PolygonChunkRecord& record = PolygonChunks[chunk];
            SetPassTexCoordArrays(&pass, record.vertexData, ChunkBlock(record, fastGeometry));
            g_iCoordChunk = chunk;
        }
        // Stamped with the frame only if the draw reports success.
        if (DrawChunkPrimitive(uint32_t(polygon), false))
            PrimRenderStamp[polygon] = g_FrameState.m_iFrameCounter;
        if (code != kCallbackRepeat)
            return;
        // Makes the repeat bind its coordinates afresh, since the callback may alter the pass's
        // stages.
        g_iCoordChunk = 0;
        if (pass.m_bReapply)
            ApplyPass(&pass);
    }
}

// The record of a patch or heightfield primitive in its table, 0 for none.
int PatchRecord(int primitive)
{
    if (!ValidPrimitive(primitive) || !BezierPatches)
        return 0;
    // PrimPatchIndex serves both patches and heightfields and the primitive's type is not tested
    // here, so callers must choose the lookup that fits the type.
    const int record = PrimPatchIndex[primitive];
    return record >= 1 && uint32_t(record) <= PatchCounter ? record : 0;
}

int HeightfieldRecordOf(int primitive)
{
    if (!ValidPrimitive(primitive) || !Heightfields)
        return 0;
    const int record = PrimPatchIndex[primitive];
    return record >= 1 && uint32_t(record) <= HeightfieldCounter ? record : 0;
}

// The body of a pass for a patch or a heightfield: `normals` sets up the normal array when the pass
// uses normals, the geometry operation draws its tessellation.
template <class Normals, class Draw>
void RenderHigherOrderShaderPass(int primitive, Shader_t& pass, Normals normals, Draw draw)
{
    if (pass.m_bPrimTransparency)
        ApplyPrimitiveTransparency(primitive);
    for (;;)
    {
        const int code =
            pass.m_pPerPrimitive ? pass.m_pPerPrimitive(kCallbackWorldPrimitive, primitive, &pass) : 0;
        if (code == kCallbackSkip)
            return;
        // Tested inside the loop, so a callback that changes lighting or the stages' generation
        // modes is taken into account on each round.
        if (PassUsesNormals(pass))
        {
            normals();
            EnableNormalArray();
        }
        else
            DisableNormalArray();
        SetPassLighting(pass, primitive);
        SetPassFog(pass);
        SetupSurfaceShaderTextures(primitive, &pass);
        SetPassColour(pass);
        draw();
        // Stamped after every draw, as the draw gives no result to test, unlike DrawChunkPrimitive
        // for polygons.
        PrimRenderStamp[primitive] = g_FrameState.m_iFrameCounter;
        if (code != kCallbackRepeat)
            return;
        if (pass.m_bReapply)
            ApplyPass(&pass);
    }
}

// A patch's pass once its tessellation is ready: its texture coordinates, then positions, normals
// (extracted the first time a pass needs them) and the pass's coordinate sets from its vertices, in
// the fast block once that is filled.
void RenderPatchPass(int primitive, Shader_t& pass)
{
    const int patch = PatchRecord(primitive);
    // Nothing is drawn unless the tessellation can be prepared; this has to come before the sample
    // vertices are read from the record.
    if (!patch || !PreparePatchTesselation(patch, true))
        return;
    ProfilingScope scope(kProfilePatchShaders);
    ComputePatchTextureCoords(patch);
    const BezierPatchRecord& record = BezierPatches[patch];
    const WorldVertex_t* vertices = record.m_pSampleVertices;
    // Looked up at each use, so the pointers refer to memory until the fast block is marked
    // uploaded and to the block from then on.
    auto block = [&]() -> const FastGeometryBlock_t*
    { return record.m_pFastBlock && record.m_pFastBlock->bUploaded ? record.m_pFastBlock : nullptr; };
    auto normals = [&]
    {
        // The normals must be extracted before their pointer is set. With a block the address is
        // null and the offset locates them inside the block.
        ExtractPatchNormals(patch);
        SetNormalPointer(block() ? nullptr : &vertices->nx, int(sizeof(WorldVertex_t)), block(),
                         int(offsetof(WorldVertex_t, nx)));
    };
    SetVertexPointer(block() ? nullptr : vertices, int(sizeof(WorldVertex_t)), 3, block(), 0);
    SetPassTexCoordArrays(&pass, vertices, block());
    RenderHigherOrderShaderPass(primitive, pass, normals,
                                [&] { DrawPatchGeometry(patch, false, VColorRef()); });
}

void RenderHeightfieldPass(int primitive, Shader_t& pass)
{
    const int heightfield = HeightfieldRecordOf(primitive);
    if (!heightfield)
        return;
    RenderHigherOrderShaderPass(
        primitive, pass, [] {}, [&] { DrawHeightfieldGeometry(heightfield, false, VColorRef()); });
}

// Vertex array on; colour, normal and both units' coordinate arrays off.
void ResetShaderArrays()
{
    EnableVertexArray();
    DisableColorArray();
    DisableNormalArray();
    // Counting down leaves unit 0 as the active client unit.
    for (int unit = 1; unit >= 0; --unit)
    {
        SetClientActiveTextureUnit(unit);
        DisableTexCoordArray();
    }
    // The arrays have just been switched, so no chunk may count as bound.
    g_iBoundChunk = 0;
    g_iCoordChunk = 0;
}

// The run of primitives from `first` on that share its surface, into the batch; the index after it.
int GatherSurfaceBatch(int count, const unsigned int* primitives, int first)
{
    const int surface = PrimSurface[primitives[first]];
    int end = first + 1;
    // Only neighbours are merged: surfaces 5, 5, 7, 5 make three runs. An invalid number ends the
    // run.
    while (end < count && ValidPrimitive(int(primitives[end])) && PrimSurface[primitives[end]] == surface)
        ++end;
    const int needed = end - first + 1;
    if (needed > g_iBatchCapacity)
    {
        // Rounds up to whole blocks of 1024, the count entry included: from an empty batch a need
        // of 3000 gives 3072, and from 1024 a need of 1025 gives 2048.
        const int capacity = std::max(g_iBatchCapacity + 1024, (needed + 1023) / 1024 * 1024);
        auto* grown =
            static_cast<unsigned int*>(std::realloc(g_pBatch, size_t(capacity) * sizeof(unsigned int)));
        // A failed realloc leaves the old block valid, so g_pBatch must not be overwritten with
        // null; the caller notices the missing batch by its count.
        if (!grown)
        {
            Quelta::Error.FatalError(
                "Could not allocate memory for temporary surface shader primitive batch");
            return end;
        }
        g_pBatch = grown;
        g_iBatchCapacity = capacity;
    }
    g_pBatch[0] = unsigned(end - first);
    std::copy(primitives + first, primitives + end, g_pBatch + 1);
    return end;
}

bool IsHigherOrder(int primitive)
{
    // Covers heightfields too; their types start later in the same order.
    return PrimType[primitive] >= PRIMTYPE_FIRST_PATCH;
}
} // namespace

bool IsPrimitiveFartherThan(int primitive, int distance)
{
    const BoundingSphere_t& sphere = PrimSphere[primitive];
    const float* camera = g_CoreView.fCameraPosition;
    const float dx = sphere.x - camera[0], dy = sphere.y - camera[1], dz = sphere.z - camera[2];
    // Measured to the near side of the bounding sphere, and negative inside it. A gap of 99.5
    // rounds to 100 and so counts as farther for a distance of 100.
    const float gap = std::sqrt(dx * dx + dy * dy + dz * dz) - sphere.radius;
    return std::lround(gap) >= long(distance);
}

void ForgetSurfaceMaterial()
{
    // No surface has the number -1, so the next call with a surface number sets the material.
    g_iMaterialSurface = -1;
}

void SetupSurfaceMaterial(const QelSurface_cl* surface, bool fullAmbient)
{
    // The material no longer belongs to the world surface set last.
    g_iMaterialSurface = -1;
    // Indexed by the specular level: level 3 gives strength 0.2 and shininess 4. Levels outside 1
    // to 8 take the path without specular, so the first entries go unread.
    static constexpr float kSpecular[9] = {0.0f, 0.1f, 0.15f, 0.2f, 0.3f, 0.5f, 0.8f, 1.5f, 2.0f};
    static constexpr float kShininess[9] = {0, 1, 2, 4, 8, 16, 32, 64, 128};
    const float a = fullAmbient ? 1.0f : 0.0f;
    const float ambient[4] = {a, a, a, a};
    const float diffuse[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    const float emission[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    const int level = surface ? surface->m_iSpecularLevel : 0;
    if (level >= 1 && level <= 8)
    {
        const float k = kSpecular[level];
        const float specular[4] = {k, k, k, 1.0f};
        SetMaterial(ambient, diffuse, specular, kShininess[level], emission);
    }
    else
        SetMaterial(ambient, diffuse, nullptr, 0.0f, emission);
}

void SetupSurfaceMaterial(int surface, bool fullAmbient)
{
    if (surface == g_iMaterialSurface)
        return;
    const bool valid = WorldSurfaces && surface >= 1 && uint32_t(surface) <= SurfaceCounter;
    SetupSurfaceMaterial(valid ? &WorldSurfaces[surface] : nullptr, fullAmbient);
    // Stored last because the overload called above resets it to -1. Invalid numbers are
    // remembered too, after getting the material of a null surface.
    g_iMaterialSurface = surface;
}

void SetPassTexCoordArrays(const Shader_t* pass, const void* vertices, const FastGeometryBlock_t* block)
{
    const int units = TextureUnits();
    const int sets = std::clamp(int(pass->m_iTextureUnitsInUse), 0, std::min(units, SHADER_MAX_STAGES));
    const uint8_t* base = static_cast<const uint8_t*>(vertices);
    for (int unit = 0; unit < sets; ++unit)
    {
        int offset = -1, components = 2;
        // Only these four generation modes read coordinates from the vertices; for the others the
        // unit's array is turned off.
        switch (pass->m_Stages[unit].m_cGenMode[0])
        {
        case 8: offset = offsetof(WorldVertex_t, tx), components = 3; break;
        case 10: offset = offsetof(WorldVertex_t, u); break;
        case 11: offset = offsetof(WorldVertex_t, lu); break;
        case 12: offset = offsetof(WorldVertex_t, u3); break;
        default: break;
        }
        SetClientActiveTextureUnit(unit);
        if (offset < 0 || (!base && !block))
        {
            DisableTexCoordArray();
            continue;
        }
        EnableTexCoordArray();
        // The offset is passed twice: added to the address for data in memory, and by itself for
        // data in the block.
        SetTexCoordPointer(base ? base + offset : nullptr, sizeof(WorldVertex_t), components, block, offset);
    }
    for (int unit = sets; unit < units; ++unit)
    {
        // Units past the pass's sets are touched only if their array is on, which saves unit
        // switches. The active client unit on return is the last one touched, not necessarily unit
        // 0.
        if (!g_GLState.bTexCoordArray[unit])
            continue;
        SetClientActiveTextureUnit(unit);
        DisableTexCoordArray();
    }
}

void SetupSurfaceShaderTextures(int primitive, Shader_t* pass)
{
    // The bound stages are kept only if no pass was applied since, this pass was the last one set
    // up, and its textures are marked static. Otherwise they are bound again for this primitive.
    if (!pass || (!g_bStagesDirty && pass->m_bStaticTexture && pass == g_pLastStagePass))
        return;
    g_pLastStagePass = pass;
    g_bStagesDirty = false;
    const QelSurface_cl* surface = PrimitiveSurface(primitive);
    // An invalid primitive gets no stages, so all units end up off.
    const int stages = ValidPrimitive(primitive) ? StageCount(pass) : 0;
    for (int unit = 0; unit < stages; ++unit)
        SetWorldStage(primitive, surface, pass->m_Stages[unit], unit);
    DisableUnitsFrom(stages);
}

void SetupModelShaderTextures(int entity, const QelSurface_cl* surface, Shader_t* pass)
{
    if (!pass)
        return;
    // No shortcut here: the textures depend on the entity and surface, so they are bound on every
    // call.
    g_pLastStagePass = pass;
    g_bStagesDirty = false;
    const int stages = StageCount(pass);
    for (int unit = 0; unit < stages; ++unit)
        SetModelStage(entity, surface, pass->m_Stages[unit], unit);
    DisableUnitsFrom(stages);
}

void RenderWorldPolygonShaders(int count, const unsigned int* polygons, uint8_t pass, uint8_t fastGeometry)
{
    if (count <= 0 || !polygons)
        return;
    LoadEyeMatrix();
    ResetShaderArrays();
    BeginShaderPasses();
    for (int i = 0; i < count; ++i)
    {
        const int polygon = int(polygons[i]);
        // Checked before BindPolygonChunk, which indexes PrimChunk without testing the number.
        if (!ValidPrimitive(polygon) || !PrimChunk[polygon] || !PrimShaderList[polygon])
            continue;
        if (!BindPolygonChunk(polygon, fastGeometry != 0))
            continue;
        ForEachEffectPass(PrimShaderList[polygon], pass, polygon,
                          [&](Shader_t& shader)
                          {
                              // A new pass may choose other coordinate sets, so the pointers left
                              // by the last one cannot be reused.
                              g_iCoordChunk = 0;
                              RenderPolygonShaderPass(polygon, shader, fastGeometry != 0);
                          });
    }
    ResetShaderPassState();
}

void RenderPrimitiveShadersCore(int patchCount, const unsigned int* patches, int heightfieldCount,
                                const unsigned int* heightfields, int pass)
{
    LoadEyeMatrix();
    EnableVertexArray();
    DisableCulling();
    // Patches and heightfields are drawn with clockwise front faces; the restore at the end
    // switches back.
    SetFrontFaceCW();
    if ((patchCount > 0 && patches) || (heightfieldCount > 0 && heightfields))
    {
        SetClientActiveTextureUnit(1);
        DisableTexCoordArray();
        DisableTexture2D(1);
        SetClientActiveTextureUnit(0);
        DisableTexCoordArray();
        DisableColorArray();
        BeginShaderPasses();
        // Each renderer switch leaves out its own kind, while the state restore below runs either
        // way.
        if (g_RendererCore.bCurvedSurfaces && patches)
        {
            for (int i = 0; i < patchCount; ++i)
            {
                const int primitive = int(patches[i]);
                // The record test comes first as it also validates the number used to index
                // PrimShaderList.
                if (PatchRecord(primitive) && PrimShaderList[primitive])
                    ForEachEffectPass(PrimShaderList[primitive], pass, primitive,
                                      [&](Shader_t& shader) { RenderPatchPass(primitive, shader); });
            }
        }
        if (g_RendererCore.bHeightfields && heightfields)
        {
            for (int i = 0; i < heightfieldCount; ++i)
            {
                const int primitive = int(heightfields[i]);
                if (HeightfieldRecordOf(primitive) && PrimShaderList[primitive])
                    ForEachEffectPass(PrimShaderList[primitive], pass, primitive,
                                      [&](Shader_t& shader) { RenderHeightfieldPass(primitive, shader); });
            }
        }
        ResetShaderPassState();
    }
    // The restore of the patch and heightfield base pass.
    DisableVertexArray();
    for (int unit = 1; unit >= 0; --unit)
    {
        SetClientActiveTextureUnit(unit);
        DisableTexCoordArray();
    }
    DisableColorArray();
    DisableTexture2D(1);
    DisableTexture2D(0);
    DisableBlending();
    SetDepthMask(1);
    SetDepthFunc(4);
    DisableCulling();
    DisableAlphaTest();
    SetFrontFaceCCW();
}

void RenderSurfaceShadersCore(int count, const unsigned int* primitives, uint8_t pass, uint8_t fastGeometry)
{
    if (count <= 0 || !primitives)
        return;
    LoadEyeMatrix();
    ResetShaderArrays();
    BeginShaderPasses();
    for (int i = 0; i < count;)
    {
        const int primitive = int(primitives[i]);
        QelSurface_cl* surface = PrimitiveSurface(primitive);
        if (!surface || !surface->m_spEffect)
        {
            ++i;
            continue;
        }
        const int next = GatherSurfaceBatch(count, primitives, i);
        // If the batch could not grow, it still holds an older run. That run's count is at most
        // the capacity less one, while this run is at least as long as the capacity, so the counts
        // differ and the run is skipped.
        if (g_pBatch && g_pBatch[0] == unsigned(next - i))
        {
            QelCompiledEffect_cl* effect = surface->m_spEffect;
            effect->AddLock();
            RefCountedPtr<QelShaderInstance_cl>* list = effect->GetShaderList();
            for (int k = 0; list && k < effect->GetShaderCount(); ++k)
            {
                QelShaderInstance_cl* instance = list[k];
                if (!instance || instance->m_Shader.m_cOrder != pass ||
                    !IsShaderEnabledInCurrentContext(&instance->m_Shader))
                    continue;
                // Each pass draws the whole run before the next one starts. The batch memory is
                // shared, so a callback must not start another RenderSurfaceShadersCore while it
                // is in use.
                RenderPrimitivesWithShaderCore(int(g_pBatch[0]), g_pBatch + 1, instance->m_Shader,
                                               fastGeometry);
            }
            effect->ReleaseLock();
        }
        i = next;
    }
    ResetShaderPassState();
}

void RenderPrimitivesWithShaderCore(int count, const unsigned int* primitives, Shader_t& shader,
                                    uint8_t fastGeometry)
{
    if (count <= 0 || !primitives)
        return;
    LoadEyeMatrix();
    // Applied here so that callers need not do so. Distance switches are tested below for each
    // primitive, while the pass number and context are the caller's to check.
    ApplyPass(&shader);
    EnableVertexArray();
    g_iBoundChunk = 0;
    g_iCoordChunk = 0;
    int lastClass = -1;
    for (int i = 0; i < count; ++i)
    {
        const int primitive = int(primitives[i]);
        if (!ValidPrimitive(primitive))
            continue;
        const int typeClass = IsHigherOrder(primitive) ? 1 : 0;
        // Patches and polygons differ in winding, and patches set their own array pointers, so a
        // change of class also drops the remembered chunks. The starting value of -1 makes the
        // first primitive count as a change.
        if (typeClass != lastClass)
        {
            if (typeClass)
                SetFrontFaceCW();
            else
                SetFrontFaceCCW();
            g_iBoundChunk = 0;
            g_iCoordChunk = 0;
            lastClass = typeClass;
        }
        if (shader.m_bReapply)
            ApplyPass(&shader);
        if (shader.m_bPrimTransparency)
            ApplyPrimitiveTransparency(primitive);
        if (DistanceSkips(shader, primitive))
            continue;
        // Heightfield types also belong to the higher-order class, so they must be tested before
        // the patches.
        if (PrimType[primitive] >= PRIMTYPE_FIRST_HEIGHTFIELD)
            RenderHeightfieldPass(primitive, shader);
        else if (typeClass)
            RenderPatchPass(primitive, shader);
        else if (PrimChunk[primitive] && BindPolygonChunk(primitive, fastGeometry != 0))
            RenderPolygonShaderPass(primitive, shader, fastGeometry != 0);
    }
    SetFrontFaceCCW();
}

void ComputePrimitiveTangents(int primitive, const float (*texCoords)[2], float (*tangents)[3])
{
    if (!ValidPrimitive(primitive) || !texCoords || !tangents)
        return;
    // Entry 0 is the number of corners, and the vertex numbers follow. texCoords and tangents are
    // indexed by corner, not by vertex number, so both need that many entries.
    const uint32_t* refs = &VertexRefs[PrimFirstVertexRef[primitive]];
    const uint32_t count = refs[0];
    // Corners whose triangle gives no frame keep this zero vector.
    for (uint32_t i = 0; i < count; ++i)
        tangents[i][0] = tangents[i][1] = tangents[i][2] = 0.0f;
    // The frames of the corners a, b, c (indices into the primitive's vertex references).
    auto frame = [&](uint32_t a, uint32_t b, uint32_t c, float frames[3][9])
    {
        float positions[3][3], normals[3][3], uv[3][2];
        const uint32_t corners[3] = {a, b, c};
        for (int k = 0; k < 3; ++k)
        {
            const uint32_t v = refs[1 + corners[k]];
            positions[k][0] = VertexPos[v].x, positions[k][1] = VertexPos[v].y,
            positions[k][2] = VertexPos[v].z;
            // Normal components are stored with 127 standing for 1.0.
            normals[k][0] = VertexNormal[v].x / 127.0f;
            normals[k][1] = VertexNormal[v].y / 127.0f;
            normals[k][2] = VertexNormal[v].z / 127.0f;
            uv[k][0] = texCoords[corners[k]][0], uv[k][1] = texCoords[corners[k]][1];
        }
        return ComputeTriangleTangentSpace(positions, normals, uv, frames);
    };
    float frames[3][9];
    if (PrimListKind[primitive] == PRIMLIST_FAN)
    {
        // A fan is treated as flat: the tangent at the first corner of its first triangle serves
        // all corners.
        if (count < 3 || !frame(0, 1, 2, frames))
            return;
        for (uint32_t i = 0; i < count; ++i)
            std::copy(frames[0], frames[0] + 3, tangents[i]);
        return;
    }
    if (PrimListKind[primitive] != PRIMLIST_TRIANGLES)
        return;
    // Steps through whole triangles only: of 7 corners, 0 to 2 and 3 to 5 are used and corner 6
    // keeps zeros.
    for (uint32_t i = 0; i + 2 < count; i += 3)
    {
        if (!frame(i, i + 1, i + 2, frames))
            continue;
        // Each frame has nine floats, of which the first three are taken as the tangent.
        for (uint32_t k = 0; k < 3; ++k)
            std::copy(frames[k], frames[k] + 3, tangents[i + k]);
    }
}
