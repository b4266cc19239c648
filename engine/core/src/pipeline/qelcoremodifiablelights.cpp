// Serves the frame's render step: the modifiable static lights drawn over the visible world.
#include <pipeline/qelcoremodifiablelights.hpp>

#include <engine/qelapiquelta.hpp>
#include <engine/qelapirenderloophelper.hpp>

#include <materials/qelcoretexturemanager.hpp>
#include <renderer/qelcorebasepasses.hpp>
#include <renderer/qelcorebeziertessellation.hpp>
#include <renderer/qelcoregl.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcoreshadowmapbind.hpp>
#include <services/qelcoreframestate.hpp>
#include <tables/qelcorebezierpatches.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreheightfields.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <terrain/qelcorebezier.hpp>
#include <terrain/qelcoreheightfield.hpp>
#include <world/qelcorelightsources.hpp>

#include <cmath>

namespace
{
// Engine values of the state setters.
constexpr int kCompareEqual = 5;
constexpr int kCompareLessEqual = 4;
constexpr int kBlendOne = 1;
constexpr int kBlendSrcAlpha = 6;
constexpr int kShadeFlat = 2;
constexpr int kEnvModulate = 3;
constexpr int kMatrixModelview = 3;

// The chunk whose vertex arrays are bound: 0 before each light, so its first polygon binds again.
uint32_t g_iModifiableLightChunk = 0;

// Primitive numbers start at 1, so 0 is refused. The upper bound is the smaller of the world's
// count and the table capacity, which lets DrawLight index the primitive tables directly after
// this test.
bool IsWorldPrimitive(uint32_t primitive)
{
    return primitive >= 1 && primitive <= NumOfWorldPolys && primitive <= GetPrimitiveCapacity();
}

// The unit 1 texture matrix the shadow map's bind set goes back to the identity.
void ResetShadowMapMatrix()
{
    // The matrix mode is selected last, so that matrix calls made after this one act on the
    // modelview matrix.
    SetTextureMatrix(nullptr, 1);
    SetMatrixMode(kMatrixModelview);
}

// The range test must stay first, as the rest index the light tables. A light without a primitive
// list is refused here because DrawLight reads the list's first entry unchecked. An intensity of
// exactly 1.0 counts as off.
bool IsModifiableLightDrawn(int light)
{
    return light >= 1 && uint32_t(light) <= GetLightCapacity() && LightSrcAffectedPrimitives[light] &&
           LightSrcModifiable[light] && LightSrcDynamic[light] == 0 && LightSrcIntensity[light] > 1.0f;
}

void DrawLight(int light)
{
    g_iModifiableLightChunk = 0;
    SetModifiableLightColor(light);
    const QelRenderLoopHelper_cl& helper = Quelta::RenderLoopHelper;
    const uint32_t* list = LightSrcAffectedPrimitives[light];
    // Entry 0 holds the count and the primitives follow it: {3, 12, 40, 7} lights primitives 12,
    // 40 and 7.
    const uint32_t count = list[0];
    for (uint32_t i = 1; i <= count; ++i)
    {
        // The list comes from the lighting file: numbers outside the primitive table are skipped.
        const uint32_t primitive = list[i];
        // The range test guards the tag and PrimLit lookups after it. Tags mark the primitives
        // handed in for this frame, so the rest of the light's list costs no draw.
        if (!IsWorldPrimitive(primitive) || !helper.IsPrimitiveTagged(int(primitive)) || !PrimLit[primitive])
            continue;
        const int type = PrimType[primitive];
        // The type ranges are ordered: polygons below the first patch type, heightfields from the
        // first heightfield type up, patches between them. Polygons are wound counter-clockwise,
        // the other two clockwise, so the front face is set before each draw.
        if (type < PRIMTYPE_FIRST_PATCH)
        {
            SetFrontFaceCCW();
            RenderPolygonForModifiableLight(primitive, light);
        }
        else if (type >= PRIMTYPE_FIRST_HEIGHTFIELD)
        {
            SetFrontFaceCW();
            RenderHeightfieldForModifiableLight(PrimPatchIndex[primitive], light);
        }
        else
        {
            SetFrontFaceCW();
            const int patch = PrimPatchIndex[primitive];
            if (IsValidPatch(patch) &&
                BezierPatches[patch].m_iTesselationStamp == g_FrameState.m_iFrameCounter)
                RenderPatchForModifiableLight(patch, light);
        }
    }
}
} // namespace

void RenderModifiableLightsCore(uint32_t count, const unsigned int* primitives)
{
    if (!WorldLoadedWithLighting || !PrimType || !LightSrcAffectedPrimitives || !ActiveLights)
        return;
    QelRenderLoopHelper_cl& helper = Quelta::RenderLoopHelper;
    // Old tags go first, or primitives from an earlier list would still be lit. With a null list
    // nothing is tagged, and DrawLight then skips every primitive.
    helper.ResetPrimitiveTags();
    for (uint32_t i = 0; i < count && primitives; ++i)
        helper.TagPrimitive(int(primitives[i]));
    bool begun = false;
    // The active light list is 1-based: entry 0 is not read and the last index is NumActiveLights
    // itself.
    for (uint32_t i = 1; i <= NumActiveLights; ++i)
    {
        const int light = ActiveLights[i];
        if (!IsModifiableLightDrawn(light))
            continue;
        // The blending state is set up once, at the first light that passes the test, and is
        // shared by the lights after it.
        if (!begun)
        {
            BeginModifiableLightState();
            begun = true;
        }
        DrawLight(light);
    }
    g_iModifiableLightChunk = 0;
    EndModifiableLightState();
    // A heightfield or patch drawn last leaves the front face clockwise.
    SetFrontFaceCCW();
}

void BeginModifiableLightState()
{
    // Only fragments at exactly the stored depth pass, so the light falls on surfaces already
    // drawn. The geometry must therefore give the same depths as the pass that filled the depth
    // buffer.
    SetDepthFunc(kCompareEqual);
    EnableBlending();
    // The light is added to the picture, scaled by its alpha: 0.4 at alpha 128 adds about 0.2 to
    // what is there.
    SetBlendFunc(kBlendSrcAlpha, kBlendOne);
    EnableVertexArray();
    SetShadeModel(kShadeFlat);
    EnableTexture2D(1);
    g_TextureManager.SetTextureEnvMode(g_RendererCore.iActiveLightingMode, 1);
    EnableTexture2D(0);
    g_TextureManager.SetTextureEnvMode(kEnvModulate, 0);
    SetClientActiveTextureUnit(1);
    EnableTexCoordArray();
    SetClientActiveTextureUnit(0);
    EnableTexCoordArray();
    // With the colour array on, per-vertex colours would replace the current colour that
    // SetModifiableLightColor sets for the whole light.
    DisableColorArray();
}

void EndModifiableLightState()
{
    DisableTexture2D(0);
    DisableTexture2D(1);
    DisableBlending();
    SetDepthFunc(kCompareLessEqual);
    // The current colour goes back to white: the passes after this one that draw without a colour
    // array of their own would otherwise take the last light's colour.
    GLColor4ub(255, 255, 255, 255);
}

// The light's strength travels in the alpha byte as current over baked intensity. With 150 against
// 300 baked, 127.5 rounds to 128; with 300 against 200, 383 is cut to 255. A baked intensity of
// zero or less gives 255 and avoids the division.
VColorRef GetModifiableLightColor(int light)
{
    VColorRef colour = LightSrcColor[light];
    // The ratio passes 1 for a light brighter than it was baked: the alpha byte stops at 255 rather
    // than wrapping to a darker value.
    const float baked = LightSrcStaticIntensity[light];
    const float alpha = baked > 0.0f ? std::round(LightSrcIntensity[light] * 255.0f / baked) : 255.0f;
    colour.a = uint8_t(alpha >= 255.0f ? 255.0f : alpha <= 0.0f ? 0.0f : alpha);
    return colour;
}

void SetModifiableLightColor(int light)
{
    const VColorRef colour = GetModifiableLightColor(light);
    const uint8_t rgba[4] = {colour.r, colour.g, colour.b, colour.a};
    GLColor4ubv(rgba);
}

void RenderPolygonForModifiableLight(uint32_t primitive, int light)
{
    // Once this bind has succeeded, each way out of the function has to pass through
    // ResetShadowMapMatrix, or the shadow map's matrix would stay on unit 1 for later draws.
    if (!BindPrimitiveShadowMap(int(primitive), light, 1))
        return;
    const uint32_t chunk = PrimChunk[primitive];
    if (chunk != g_iModifiableLightChunk)
    {
        // A chunk out of the display cache has no vertices to draw from.
        if (!PolygonChunks || chunk < 1 || chunk > NumPolygonChunks || PolygonChunks[chunk].cacheSlot == 0 ||
            !BindPrimitiveChunk(primitive, g_iModifiableLightChunk, true))
        {
            ResetShadowMapMatrix();
            return;
        }
    }
    g_TextureManager.BindTexture2D(GetPrimitiveBaseTexture(primitive), 0);
    SetPrimitiveCullMode(int(primitive));
    DrawChunkPrimitive(primitive, true);
    ResetShadowMapMatrix();
}

void RenderHeightfieldForModifiableLight(int heightfield, int light)
{
    if (!IsValidHeightfield(heightfield))
        return;
    HeightfieldRecord& record = Heightfields[heightfield];
    // A heightfield is drawn only if its stamp is the current frame's. The shadow map bind is the
    // last condition, so an exit on an earlier one has no matrix to undo.
    if (record.frameStamp != g_FrameState.m_iFrameCounter || !record.vertexBlock ||
        !BindPrimitiveShadowMap(int(record.primitive), light, 1))
        return;
    BindWorldVertexArrays(record.vertexBlock, record.vertexBuffer);
    g_TextureManager.BindTexture2D(GetPrimitiveBaseTexture(record.primitive), 0);
    DrawHeightfieldGeometry(heightfield, false, VColorRef());
    ResetShadowMapMatrix();
}

void RenderPatchForModifiableLight(int patch, int light)
{
    if (!IsValidPatch(patch))
        return;
    BezierPatchRecord& record = BezierPatches[patch];
    // The sample vertices are checked after the tesselation call, not before it, and the shadow
    // map is bound only once both have succeeded.
    if (!PreparePatchTesselation(patch, true) || !record.m_pSampleVertices ||
        !BindPrimitiveShadowMap(int(record.m_iPrimitive), light, 1))
        return;
    BindWorldVertexArrays(record.m_pSampleVertices, record.m_pFastBlock);
    g_TextureManager.BindTexture2D(GetPrimitiveBaseTexture(record.m_iPrimitive), 0);
    DrawPatchGeometry(patch, false, VColorRef());
    ResetShadowMapMatrix();
}
