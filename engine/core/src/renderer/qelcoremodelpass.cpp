// Serves the render loop's entity passes: the model drawing and its state caches.
#include <renderer/qelcoremodelpass.hpp>

#include <materials/qelcoretextureanim.hpp>
#include <materials/qelcoretexturemanager.hpp>
#include <models/qelcoremodel.hpp>
#include <models/qelcoremodelanimation.hpp>
#include <renderer/qelcorebasepasses.hpp>
#include <renderer/qelcorefastgeom.hpp>
#include <renderer/qelcoregl.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcoreshaderpasses.hpp>
#include <renderer/qelcoreview.hpp>
#include <services/qelcoreframestate.hpp>
#include <tables/qelcoreentitytables.hpp>

#include <engine/qelapimatrix.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapishadereffect.hpp>
#include <engine/qelapisurface.hpp>
#include <engine/qelapiworld.hpp>

#include <kesto/vassert.hpp>
#include <kesto/vshaderstruct.hpp>

#include <cstddef>

// Draws model entities with fixed-function OpenGL: vertex arrays, model matrix, surface or
// shader-pass state, then indexed triangles. The arrays, matrix and surface state have to be in
// place before DrawModelIndexList issues the triangles. g_ModelPass remembers the bound model and
// the last model and surface, so that repeated set-ups are shortened; code that changes the same
// OpenGL state elsewhere has to call InvalidateModelRenderStateCaches. Vertices come from a fast
// geometry block or from system memory, and the two layouts differ in stride and offsets.
constinit ModelPassHooks_t g_ModelPassHooks;

namespace
{
// The two vertex layouts are not interchangeable, which is why attributes below come with a pair
// of offsets: the base coordinates, for example, lie at byte 12 of the fast vertex and at byte 16
// of the system-memory one.
constexpr int FAST_STRIDE = int(sizeof(WorldVertex_t));
constexpr int MEMORY_STRIDE = int(sizeof(RenderVertex));

// The model whose arrays are bound, the model and surface of the last textured set-up, and
// whether unit 1 carries a lightmap stage.
struct ModelPassState_t
{
    // These pointers are compared, not owned. They have to be reset before a model or surface is
    // freed, or a new object at the same address would pass for the old one.
    const CoreModel* pBoundModel = nullptr;
    const CoreModel* pLastModel = nullptr;
    const QelSurface_cl* pLastSurface = nullptr;
    // InvalidateModelRenderStateCaches leaves this flag alone, because unit 1 still has to be
    // switched off by the next base pass that doesn't need it.
    bool bLightmapStage = false;
};
constinit ModelPassState_t g_ModelPass;

// Entity 0 and negative indices stand for no entity and give null, as does a missing table.
CoreModel* ModelOf(int entity)
{
    return ObjectModelPtr && entity > 0 ? ObjectModelPtr[entity] : nullptr;
}

// Decides how a lit entity gets its light: a cacheable one draws with stored vertex colours,
// another one with normals, material and ambient through OpenGL lighting.
bool IsCacheable(int entity)
{
    return ObjectCacheability && ObjectCacheability[entity];
}

// A coordinate set of the model as the unit's texture-coordinate array: the offsets in the fast
// and the system-memory vertex.
void SetModelCoordinates(const CoreModel* model, int unit, int fastOffset, int memoryOffset, int components)
{
    // The array calls act on the selected client unit, so the selection comes first. It stays on
    // this unit afterwards; callers that go on with unit 0 have to select it again.
    SetClientActiveTextureUnit(unit);
    EnableTexCoordArray();
    if (model->m_pVertexBufferBlock)
        SetTexCoordPointer(nullptr, FAST_STRIDE, components, model->m_pVertexBufferBlock, fastOffset);
    else
        SetTexCoordPointer(reinterpret_cast<const uint8_t*>(model->m_pRenderVertices) + memoryOffset,
                           MEMORY_STRIDE, components, nullptr, 0);
}

// The entity's cached vertex colours as the colour array, normals off.
void SetCachedColours(int entity)
{
    DisableNormalArray();
    const void* colours = ObjectDisplayCache ? ObjectDisplayCache[entity] : nullptr;
    if (!colours)
    {
        // With the array off, the current OpenGL colour applies to the whole model instead of
        // colours left from another entity.
        DisableColorArray();
        return;
    }
    EnableColorArray();
    // The fast geometry copy of the colours when the entity has one.
    const auto* copy = ObjectDisplayCacheCopy && IsFastGeometryMemoryActive()
                           ? static_cast<const FastGeometryBlock_t*>(ObjectDisplayCacheCopy[entity])
                           : nullptr;
    // Four components at a stride of 4 bytes, so one byte per channel. With a fast copy the
    // pointer is null and the address comes from the block and its offset 0.
    SetColorPointer(copy ? nullptr : colours, 4, 4, copy, 0);
}

// The light-model ambient of a vertex-lit model surface: the surface's and the entity's ambient
// colours added (each channel saturating).
void SetModelAmbientColor(const QelSurface_cl* surface, int entity)
{
    const VColorRef a = surface ? surface->m_AmbientColor : VColorRef();
    const VColorRef b = ObjectModelInstance ? ObjectModelInstance[entity].m_AmbientColor : VColorRef();
    // Without the clamp a sum such as 200 + 100 = 300 would spill into the neighbouring channel
    // when the bytes are packed; here it becomes 255.
    auto add = [](int x, int y) { return uint32_t(x + y > 255 ? 255 : x + y); };
    SetLightModelAmbient(add(a.r, b.r) | add(a.g, b.g) << 8 | add(a.b, b.b) << 16);
}

// A colour surface (primitive types 1, 2 and 128) has no base texture by design: it draws in its
// surface colour, which unit 0 passes through without a texture.
bool IsColourSurface(const QelSurface_cl* surface)
{
    const int type = surface->m_iPrimitiveType;
    return !surface->m_spBaseTexture.Get() && (type == 1 || type == 2 || type == 128);
}

// Textured surfaces get white, which leaves the texture's colours unchanged when a stage
// multiplies the two.
void SetSurfaceColour(const QelSurface_cl* surface)
{
    if (IsColourSurface(surface))
        GLColor4ub(surface->m_Color.r, surface->m_Color.g, surface->m_Color.b, 255);
    else
        GLColor4ub(255, 255, 255, 255);
}

// A given animation frame takes precedence over the surface's own base texture.
void BindBaseTexture(const QelSurface_cl* surface, VTextureObject* frame, int unit)
{
    VTextureObject* texture = frame ? frame : surface->m_spBaseTexture.Get();
    g_TextureManager.BindTexture2D(texture, unit);
}

// Unit 1 off after a lightmap stage, unit 0 active for drawing and for the arrays.
void EndLightmapStage()
{
    DisableTexture2D(1);
    // Texture enabling follows the active unit and coordinate arrays follow the client unit. Both
    // selections are moved back to 0, since later calls rely on that.
    SetClientActiveTextureUnit(1);
    DisableTexCoordArray();
    SetActiveTextureUnit(0);
    SetClientActiveTextureUnit(0);
}

void ApplyModelSurfaceTransparency(int entity, const CoreModel* model, const QelSurface_cl* surface)
{
    const int type = surface->m_iTransparencyType;
    // Opaque surfaces undo what a transparent one may have left: depth writes come back, and
    // blending and alpha test go off.
    if (type == 0)
    {
        SetDepthMask(1);
        DisableBlending();
        DisableAlphaTest();
        return;
    }
    EnableAlphaTest();
    // A negative threshold on the model means that it has none of its own, so the renderer's
    // setting applies; 0 is a valid custom value.
    SetAlphaRef(model->m_fCustomAlphaThreshold < 0.0f ? g_RendererCore.fAlphaTestThreshold
                                                      : model->m_fCustomAlphaThreshold);
    // Blended surfaces leave the depth buffer alone unless the entity asks for writing, so that
    // things behind them can still be drawn later.
    SetDepthMask(ObjectTranslucencyWriteToZBuffer && ObjectTranslucencyWriteToZBuffer[entity] ? 1 : 0);
    EnableBlending();
    switch (type)
    {
    case 2:
    case 4: SetBlendFunc(6, 7); break;
    case 3: SetBlendFunc(1, 1); break;
    case 1: SetBlendFunc(0, 3); break;
    case 8: SetBlendFunc(2, 3); break;
    default: break;
    }
}

void SetBaseCoordinates(const CoreModel* model)
{
    SetModelCoordinates(model, 0, 12, 16, 2);
}
} // namespace

// Call this after other code has changed the vertex arrays or texture stages; the next set-up then
// runs in full instead of trusting stale state.
void InvalidateModelRenderStateCaches()
{
    g_ModelPass.pBoundModel = nullptr;
    g_ModelPass.pLastModel = nullptr;
    g_ModelPass.pLastSurface = nullptr;
}

// Binds the entity's skinned vertices, from the fast copy if there is one and from system memory
// otherwise. With neither, the arrays are enabled but their pointers stay as they were.
void SetSkeletalVertexArrays(int entity)
{
    SkeletalVertexCache_t* cache = ObjectSkeletalVertexCache ? ObjectSkeletalVertexCache[entity] : nullptr;
    VASSERT_TEXT(cache != nullptr, "ObjectSkeletalVertexCache[object]!=0");
    // The arrays are about to leave the model's own vertices, so the next SetModelVertexArrays has
    // to bind again even for the same model.
    g_ModelPass.pBoundModel = nullptr;
    if (!cache)
        return;
    EnableVertexArray();
    EnableNormalArray();
    if (IsFastGeometryMemoryActive() && cache->m_pFastSkeletalVertexCache)
    {
        cache->m_pFastSkeletalVertexCache->iLastUse = g_FrameState.m_iFrameCounter;
        // A skinned vertex is 24 bytes: three position floats, then three normal floats at byte
        // 12. The system-memory branch reaches the same normal with vertices + 3.
        SetVertexPointer(nullptr, 24, 3, cache->m_pFastSkeletalVertexCache, 0);
        SetNormalPointer(nullptr, 24, cache->m_pFastSkeletalVertexCache, 12);
    }
    else if (cache->m_pSystemSkeletalVertexCache)
    {
        const float* vertices = static_cast<const float*>(cache->m_pSystemSkeletalVertexCache);
        SetVertexPointer(vertices, 24, 3, nullptr, 0);
        SetNormalPointer(vertices + 3, 24, nullptr, 0);
    }
}

// The pointers are bound again only when the model changes, so a run of entities sharing one model
// pays for them once. Normalisation depends on the entity and is therefore set outside that check.
void SetModelVertexArrays(int entity)
{
    CoreModel* model = ModelOf(entity);
    if (model && model != g_ModelPass.pBoundModel)
    {
        g_ModelPass.pBoundModel = model;
        EnableVertexArray();
        EnableNormalArray();
        // A skeletal model gets no pointers here, since its vertices belong to the entity;
        // SetSkeletalVertexArrays supplies them.
        if (!model->IsSkeletal())
        {
            if (model->m_pVertexBufferBlock)
            {
                SetVertexPointer(nullptr, FAST_STRIDE, 3, model->m_pVertexBufferBlock, 0);
                SetNormalPointer(nullptr, FAST_STRIDE, model->m_pVertexBufferBlock, 32);
            }
            else if (model->m_pRenderVertices)
            {
                SetVertexPointer(model->m_pRenderVertices->m_fPosition, MEMORY_STRIDE, 3, nullptr, 0);
                SetNormalPointer(model->m_pRenderVertices->m_fNormal, MEMORY_STRIDE, nullptr, 0);
            }
        }
    }
    // Cacheable entities draw with stored colours, so their normals don't matter and the
    // normalisation state is left as it is.
    if (!IsCacheable(entity))
    {
        const bool scaled = ObjectIsScaled && ObjectIsScaled[entity];
        const bool renormalize = ObjectModelInstance && (ObjectModelInstance[entity].m_iFlags &
                                                         QelCoreModelInstance::FLAG_RENORMALIZE_MATRIX);
        // Scaling in the matrix changes the length of the normals and with it the brightness, so
        // normalisation goes off only for an unscaled entity that carries the flag.
        if (!scaled && renormalize)
            GLDisableNormalize();
        else
            GLEnableNormalize();
    }
}

bool HasFastModelVertices(int entity)
{
    const CoreModel* model = ModelOf(entity);
    return model && model->m_pVertexBufferBlock;
}

// Replaces the current OpenGL matrix, so the modelview matrix has to be the selected one when this
// is called.
void LoadEntityModelMatrix(int entity)
{
    QelMatrix4x4_cl object;
    GetEntityObjectMatrix(entity, object);
    if (ObjectIsScaled && ObjectIsScaled[entity])
    {
        // Factors of one keep the size when there is neither a hook nor a scale table. The hook
        // gives one factor per axis, the table a single factor for all three.
        float scaling[3] = {1.0f, 1.0f, 1.0f};
        if (g_ModelPassHooks.pfnGetEntityScaling)
        {
            const bool found = g_ModelPassHooks.pfnGetEntityScaling(entity, scaling);
            VASSERT_TEXT(found, "pEntity");
        }
        else if (ObjectScaleFactor)
            scaling[0] = scaling[1] = scaling[2] = ObjectScaleFactor[entity];
        // Scales the matrix columns, so the scaling acts along the object's own axes. A factor of
        // 2 for axis 0 doubles elements 0, 4 and 8; the translation in elements 3, 7 and 11 is
        // untouched.
        for (int row = 0; row < 3; ++row)
            for (int axis = 0; axis < 3; ++axis)
                object[row * 4 + axis] *= scaling[axis];
    }
    // The object matrix's rows in OpenGL column order, then eye x object.
    float m[16];
    // This transposes the matrix: the x translation, for example, moves from object[3] to m[12].
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            m[column * 4 + row] = object[row * 4 + column];
    const float* e = g_CoreView.fEyeMatrix;
    float out[16];
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row)
        {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += e[k * 4 + row] * m[column * 4 + k];
            out[column * 4 + row] = sum;
        }
    GLLoadMatrixf(out);
}

void EnableModelFog(int entity)
{
    (void)entity;
    EnableFog();
}

void DisableModelFog(int entity)
{
    (void)entity;
    DisableFog();
}

// Sets the state for one surface. The untextured mode resets colour, arrays and culling; other
// modes set culling from the surface, and only the textured mode goes on to textures, lighting
// arrays and transparency.
void RenderEntityBasePass(int entity, QelSurface_cl* surface, int mode, VTextureObject* frame)
{
    const bool textured = mode == MODELPASS_TEXTURED;
    CoreModel* model = ModelOf(entity);
    // Unit 1 keeps its lightmap stage only for another lightmapped surface, which sets it again or,
    // being the surface set up last, keeps it.
    if (g_ModelPass.bLightmapStage && !(textured && surface && surface->m_iLightingMode == 4))
    {
        EndLightmapStage();
        g_ModelPass.bLightmapStage = false;
    }
    if (mode == MODELPASS_UNTEXTURED)
    {
        GLColor4ub(255, 255, 255, 255);
        DisableNormalArray();
        SetClientActiveTextureUnit(0);
        DisableTexCoordArray();
        DisableColorArray();
        EnableCulling();
        SetCullFace(2);
    }
    else if (surface)
    {
        // A frame of an animated texture is bound afresh; a surface set up last time is kept.
        if (frame)
            g_ModelPass.pLastSurface = nullptr;
        if (surface->m_bDoubleSided)
            DisableCulling();
        else
        {
            EnableCulling();
            SetCullFace(2);
        }
    }
    if (!textured || !surface || !model)
        return;

    // Set on each textured call, even for a repeated surface, because drawing with a colour array
    // leaves the current colour undefined.
    SetSurfaceColour(surface);
    // For the surface set up last, the textures and environment modes are still in place.
    // Coordinates and lighting arrays are set again, as another entity with the same model may
    // have other colours or a different cacheability.
    if (model == g_ModelPass.pLastModel && surface == g_ModelPass.pLastSurface)
    {
        SetBaseCoordinates(model);
        if (!IsCacheable(entity))
            EnableNormalArray();
        if (surface->m_iLightingMode == 2)
        {
            if (IsCacheable(entity))
                SetCachedColours(entity);
            else
            {
                DisableColorArray();
                EnableNormalArray();
                SetModelAmbientColor(surface, entity);
            }
        }
        else
            DisableNormalArray();
        return;
    }

    g_ModelPass.pLastModel = model;
    g_ModelPass.pLastSurface = surface;
    SetActiveTextureUnit(0);
    SetClientActiveTextureUnit(0);
    // Coordinate generation left on by an earlier pass would override the coordinate array.
    GLDisableTexGenS();
    GLDisableTexGenT();
    SetBaseCoordinates(model);
    if (IsColourSurface(surface))
        DisableTexture2D(0);
    else
        EnableTexture2D(0);
    switch (surface->m_iLightingMode)
    {
    case 2:
        if (IsCacheable(entity))
            SetCachedColours(entity);
        else
        {
            SetModelAmbientColor(surface, entity);
            DisableColorArray();
            EnableNormalArray();
        }
        BindBaseTexture(surface, frame, 0);
        g_TextureManager.SetTextureEnvMode(3, 0);
        SetShadeModel(1);
        break;
    case 4:
        // Tells the next base pass that unit 1 is in use and has to be switched off unless another
        // lightmapped surface follows.
        g_ModelPass.bLightmapStage = true;
        DisableColorArray();
        DisableNormalArray();
        BindBaseTexture(surface, frame, 0);
        g_TextureManager.SetTextureEnvMode(2, 0);
        EnableTexture2D(1);
        g_TextureManager.BindTexture2D(surface->m_spLightmap.Get(), 1);
        // The mode stored by SetLightingModeCore decides how the lightmap combines with the base
        // texture from unit 0.
        g_TextureManager.SetTextureEnvMode(g_RendererCore.iActiveLightingMode, 1);
        // The lightmap coordinates follow directly on the base ones, 8 bytes further in both
        // layouts: 20 after 12, and 24 after 16.
        SetModelCoordinates(model, 1, 20, 24, 2);
        SetClientActiveTextureUnit(0);
        SetActiveTextureUnit(0);
        break;
    default:
        DisableNormalArray();
        DisableColorArray();
        BindBaseTexture(surface, frame, 0);
        g_TextureManager.SetTextureEnvMode(2, 0);
        SetShadeModel(2);
        break;
    }
    ApplyModelSurfaceTransparency(entity, model, surface);
}

// Sets up one shader pass for a model surface: pass state, textures, transparency, lighting, then
// one coordinate source per texture unit. A null pass or an entity without a model changes
// nothing.
void RenderModelSurfaceFixedFunction(int entity, QelSurface_cl* surface, Shader_t* pass)
{
    CoreModel* model = ModelOf(entity);
    if (!pass || !model)
        return;
    // The pass asks for the eye matrix by tracking the modelview matrix.
    const bool eyeMatrix = pass->m_iTrackTransform[0] != 0;
    // The pushed entity matrix is popped at the end of the function, so a return added in between
    // would leave the matrix stack unbalanced.
    if (eyeMatrix)
    {
        SetMatrixMode(3);
        GLPushMatrix();
        LoadEyeMatrix();
    }
    SetActiveTextureUnit(0);
    // Modes from 8 upwards take their coordinates from vertex arrays, as the switch below shows,
    // so generation must not override them.
    if (pass->m_iStageCount > 0 && pass->m_Stages[0].m_cGenMode[0] >= 8 &&
        pass->m_Stages[0].m_cGenMode[1] >= 8)
    {
        GLDisableTexGenS();
        GLDisableTexGenT();
    }
    // The pass may switch the normal array off, so the next SetModelVertexArrays has to set up the
    // arrays in full.
    g_ModelPass.pBoundModel = nullptr;
    if (pass->m_bFog && Quelta::World.IsDepthFogEnabled())
        EnableFog();
    else
        DisableFog();
    ApplyShaderPassState(pass);
    SetupModelShaderTextures(entity, surface, pass);
    const int stages = pass->m_iStageCount < SHADER_MAX_STAGES ? pass->m_iStageCount : SHADER_MAX_STAGES;
    // Comes after ApplyShaderPassState so that the surface's own transparency has the last word
    // over the pass's.
    if (surface && pass->m_bPrimTransparency)
    {
        ApplyTransparencyState(surface->m_iTransparencyType);
        if (surface->m_iTransparencyType == 2)
        {
            EnableAlphaTest();
            SetAlphaRef(g_RendererCore.fAlphaTestThreshold);
        }
    }
    if (pass->m_bVertexColor)
        GLColor4ub(pass->m_Color.r, pass->m_Color.g, pass->m_Color.b, pass->m_Color.a);
    DisableColorArray();
    if (pass->m_bLighting)
        EnableNormalArray();
    else
        DisableNormalArray();
    if (pass->m_bLighting)
    {
        // Both branches build on the arrays set just above: cached colours turn the colour array
        // on and normals off again, while live lighting keeps the normals and needs a material.
        if (IsCacheable(entity))
            SetCachedColours(entity);
        else
        {
            SetupSurfaceMaterial(surface, true);
            SetModelAmbientColor(surface, entity);
        }
    }
    const int sets =
        pass->m_iTextureUnitsInUse < SHADER_MAX_STAGES ? pass->m_iTextureUnitsInUse : SHADER_MAX_STAGES;
    // The loop covers the units the pass doesn't use as well. Their source is 0, which switches
    // off coordinate arrays left by an earlier pass.
    for (int unit = 0; unit < SHADER_MAX_STAGES; ++unit)
    {
        const int source = unit < sets && unit < stages ? pass->m_Stages[unit].m_cGenMode[0] : 0;
        SkeletalVertexCache_t* cache =
            ObjectSkeletalVertexCache && model->IsSkeletal() ? ObjectSkeletalVertexCache[entity] : nullptr;
        switch (source)
        {
        // Three-component vectors. A skeletal model takes them from the entity's tangent cache, 12
        // bytes apiece, because they change with the pose; other models have them in their
        // vertices.
        case 8:
            if (model->IsSkeletal())
            {
                SetClientActiveTextureUnit(unit);
                if (cache && IsFastGeometryMemoryActive() && cache->m_pFastSkeletalTangentCache)
                {
                    EnableTexCoordArray();
                    SetTexCoordPointer(nullptr, 12, 3, cache->m_pFastSkeletalTangentCache, 0);
                }
                else if (cache && cache->m_pSystemSkeletalTangentCache)
                {
                    EnableTexCoordArray();
                    SetTexCoordPointer(cache->m_pSystemSkeletalTangentCache, 12, 3, nullptr, 0);
                }
                else
                    DisableTexCoordArray();
            }
            else
                SetModelCoordinates(model, unit, 52, 44, 3);
            break;
        case 10: SetModelCoordinates(model, unit, 12, 16, 2); break;
        case 11:
        case 12: SetModelCoordinates(model, unit, 20, 24, 2); break;
        // Sources without a vertex array, generated coordinates among them, need the unit's array
        // off.
        default:
            SetClientActiveTextureUnit(unit);
            DisableTexCoordArray();
            break;
        }
    }
    SetClientActiveTextureUnit(0);
    SetActiveTextureUnit(0);
    if (eyeMatrix)
    {
        SetMatrixMode(3);
        GLPopMatrix();
    }
}

void DrawModelIndexList(int entity, const ModelIndexList_t* list)
{
    (void)entity;
    if (!list || list->iTriangleCount == 0)
        return;
    CommitShaderPassState();
    g_FrameState.m_iFrameTriangleCount += list->iTriangleCount;
    // An index block's element buffer holds the whole block: the indices follow its 8-byte header.
    constexpr int kHeaderIndices = int(sizeof(ModelIndexList_t) / sizeof(uint16_t));
    // The pointer is the start of the block, not of its indices: 8 bytes of header make 4 indices
    // to skip. A list of 10 triangles draws 30 indices.
    DrawIndexedTriangles(3 * list->iTriangleCount, reinterpret_cast<const uint16_t*>(list), list->iBuffer,
                         kHeaderIndices);
}
