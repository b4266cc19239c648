// The renderer core's light operations: fixed-function lights, light-pass state, static light
// primitives, the blended full-screen quad, light boxes and plane tests.
#include <renderer/qelcoredebugdraw.hpp>
#include <renderer/qelcoredynlightshaders.hpp>
#include <renderer/qelcoregl.hpp>
#include <renderer/qelcorehardwarelights.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcoreview.hpp>
#include <services/qelcoreframestate.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorelightsources.hpp>

#include <engine/qelapisurface.hpp>

#include <kesto/vshaderstruct.hpp>

// Feeds the engine's light data to the OpenGL fixed-function pipeline and supplies helpers for
// passes that draw world geometry light by light. Setup runs only when the dirty flag or the
// global lighting change flag is set; it rebuilds the light slots from the global light list and
// turns off the slots left over. The per-slot enabled bytes are shared by the set and disable
// functions, so they must change together with the GL state. The remaining functions work from the
// world tables, whose light and primitive numbers start at 1, and treat 0 as invalid.
uint8_t g_bHardwareLightsDirty = 1;
uint8_t g_bHardwareLightEnabled[8] = {};

namespace
{
constexpr int kMatrixProjection = 2, kMatrixModelview = 3;
constexpr int kCompareAlways = 2, kCompareLessEqual = 4;
constexpr int kBlendZero = 0, kBlendSrcColor = 3;
constexpr int kShadeFlat = 2;
constexpr uint8_t kCullBack = 2;
} // namespace

// The factor is 1/65536, so a channel of 255 with intensity 256 gives about 0.996. Nothing is
// clamped here, so strong lights yield components above 1.
void ComputeHardwareLightColor(VColorRef colour, float intensity, float* rgba)
{
    const float scale = intensity * 1.5258789e-5f;
    rgba[0] = float(colour.r) * scale;
    rgba[1] = float(colour.g) * scale;
    rgba[2] = float(colour.b) * scale;
    rgba[3] = 1.0f;
}

void SetHardwareLight(int index, int type, const float* position, const float* direction,
                      const float* diffuse, bool specularOn, float coneAngle, float range)
{
    if (index < 0 || index >= 8)
        return;
    g_bHardwareLightEnabled[index] = 1;
    const float pos[4] = {position[0], position[1], position[2], 1.0f};
    const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    // Type 5 is the only one handled as a spotlight; every other type becomes type 1 and gets no
    // direction.
    const bool spot = type == 5;
    // With specular off, black is passed so that the light adds no highlight. The cone angle is
    // halved because OpenGL measures the spot cutoff from the axis: a 90 degree cone becomes 45.
    SetGLLight(index, spot ? 5 : 1, pos, diffuse, specularOn ? diffuse : black, 0.0f, 1.0f, 0.0f,
               spot ? direction : nullptr, 16.0f, coneAngle * 0.5f, range);
}

void DisableHardwareLight(int index)
{
    // A slot already marked off is skipped, which saves a GL call and makes repeated disabling
    // harmless.
    if (index < 0 || index >= 8 || !g_bHardwareLightEnabled[index])
        return;
    g_bHardwareLightEnabled[index] = 0;
    DisableGLLight(index);
}

void DisableAllHardwareLights()
{
    for (int i = 0; i < 8; ++i)
        DisableHardwareLight(i);
    // Marks the lights dirty so that the next SetupHardwareLights rebuilds them even if the global
    // list has not changed.
    g_bHardwareLightsDirty = 1;
}

void SetupHardwareLights()
{
    if (!g_bHardwareLightsDirty && !GlobalLightingInfosChanged)
        return;
    g_bHardwareLightsDirty = 0;
    GlobalLightingInfosChanged = false;
    SetMatrixMode(kMatrixModelview);
    GLPushMatrix();
    // OpenGL transforms a light's position and direction by the modelview matrix current when they
    // are specified, so the eye matrix must be loaded before the loop for world-space lights to
    // land correctly.
    GLLoadMatrixf(g_CoreView.fEyeMatrix);
    GLEnableLighting();
    GLLightModelLocalViewer();
    if (GLExtensions.separate_specular_color)
    {
        if (g_RendererCore.bSpecularity)
            EnableSeparateSpecularColor();
        else
            DisableSeparateSpecularColor();
    }
    // Clamps the count to 0..8, the number of slots; list entries past the eighth are ignored.
    const int count =
        NumGlobalLightingInfos < 0 ? 0 : (NumGlobalLightingInfos > 8 ? 8 : NumGlobalLightingInfos);
    for (int i = 0; i < count; ++i)
    {
        const LightSrcInfo_t& info = GlobalLightingInfos[i];
        // The percentage is scaled to a fraction. With a factor of 1, intensity 200 and 50
        // percent, base is 150, or 600 for a spotlight after the boost below.
        float base =
            1.5f * g_RendererCore.fHWLightIntensityFactor * info.intensity * float(info.percentage) * 0.01f;
        if (info.type == 5)
            base *= 4.0f;
        float diffuse[4];
        ComputeHardwareLightColor(info.color, base, diffuse);
        const float position[3] = {info.position.x, info.position.y, info.position.z};
        const float direction[3] = {info.direction.x, info.direction.y, info.direction.z};
        SetHardwareLight(i, info.type, position, direction, diffuse, info.specular != 0, info.spotAngle,
                         info.range);
    }
    // Clears slots used by an earlier, longer list: going from six lights to two disables slots 2
    // to 5.
    for (int i = count; i < 8; ++i)
        DisableHardwareLight(i);
    SetMatrixMode(kMatrixModelview);
    GLPopMatrix();
}

void SetLightPassCullAndAlpha(Shader_t* pass, bool transparent)
{
    if (!pass)
        return;
    if (transparent)
    {
        pass->m_cCullMode = 0;
        // Without transparency variants the alpha fields keep whatever values the pass already
        // had.
        if (g_DynlightShaders.HasTransparencyVariants())
        {
            pass->m_bAlphaTest = 1;
            pass->m_fAlphaRef = g_RendererCore.fAlphaTestThreshold;
        }
    }
    else
    {
        pass->m_cCullMode = kCullBack;
        pass->m_bAlphaTest = 0;
    }
}

// Hands the primitives listed for one light to the callback, in list order. The two flags narrow
// the result and combine when both are set.
void CollectPrimitivesAffectedByStaticLight(int light, PrimitiveAppend_t append, void* collection,
                                            bool specularOnly, bool visibleOnly)
{
    if (!append || light <= 0 || uint32_t(light) > NumLightSlots || !LightSrcInfluenceMaskWorld ||
        !LightSrcInfluenceMaskWorld[light] || !LightSrcAffectedPrimitives ||
        !LightSrcAffectedPrimitives[light])
        return;
    const uint32_t* list = LightSrcAffectedPrimitives[light];
    // Element 0 holds the number of entries and the primitives follow from element 1, hence the
    // inclusive loop.
    const uint32_t count = list[0];
    for (uint32_t i = 1; i <= count; ++i)
    {
        const uint32_t primitive = list[i];
        // The list comes from the lighting file: numbers outside the primitive table are skipped.
        if (primitive == 0 || primitive > NumOfWorldPolys)
            continue;
        // A primitive counts as visible only if its stamp equals the current frame counter, so
        // stamps from earlier frames need no clearing.
        if (visibleOnly && PrimVisStamp[primitive] != g_FrameState.m_iFrameCounter)
            continue;
        if (specularOnly)
        {
            // Primitives without a valid surface are treated as having no specular.
            const int surface = PrimSurface[primitive];
            if (!WorldSurfaces || surface <= 0 || WorldSurfaces[surface].m_iSpecularLevel == 0)
                continue;
        }
        append(collection, int(primitive));
    }
}

// Multiplies the picture already in the frame buffer by the colour: white leaves it unchanged, and
// a channel of 128 roughly halves it. Depth and blend state are put back to fixed values rather
// than to what the caller had, and texture units 0 and 1 stay disabled.
void RenderBlendedFullScreenQuadCore(uint32_t colour)
{
    SetMatrixMode(kMatrixModelview);
    GLPushMatrix();
    GLLoadIdentity();
    SetMatrixMode(kMatrixProjection);
    GLLoadIdentity();
    DisableTexture2D(0);
    DisableTexture2D(1);
    SetShadeModel(kShadeFlat);
    EnableBlending();
    SetBlendFunc(kBlendZero, kBlendSrcColor);
    SetDepthFunc(kCompareAlways);
    SetDepthMask(0);
    const float w = float(g_ScreenSize.iWidth), h = float(g_ScreenSize.iHeight);
    // The lowest byte is red and the highest is alpha.
    const uint8_t rgba[4] = {uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16),
                             uint8_t(colour >> 24)};
    GLBeginTriangleFan();
    GLColor4ubv(rgba);
    // With both matrices at identity the visible range is -1 to 1, so corners at plus and minus
    // the screen size reach well past it and clipping leaves a quad that fills the viewport.
    const float corners[4][4] = {
        {-w, -h, 0.0f, 1.0f}, {w, -h, 0.0f, 1.0f}, {w, h, 0.0f, 1.0f}, {-w, h, 0.0f, 1.0f}};
    for (const auto& corner : corners)
        GLVertex4fv(corner);
    GLEnd();
    g_FrameState.m_iFrameTriangleCount += 2;
    DisableBlending();
    SetDepthFunc(kCompareLessEqual);
    SetDepthMask(1);
    // The projection matrix was overwritten without a push, so it is rebuilt here, while the
    // modelview matrix is popped.
    SetupProjectionMatrix();
    SetMatrixMode(kMatrixModelview);
    GLPopMatrix();
}

// Queues the box as twelve debug lines in the light's own colour; nothing is drawn at this point.
void DrawLightBoundingBox(int light)
{
    if (light <= 0 || uint32_t(light) > NumLightSlots || !LightSrcBox)
        return;
    const BBox_t& box = LightSrcBox[light];
    const VColorRef colour = LightSrcColor[light];
    const float x1 = float(box.m_iMinX), y1 = float(box.m_iMinY), z1 = float(box.m_iMinZ);
    const float x2 = float(box.m_iMaxX), y2 = float(box.m_iMaxY), z2 = float(box.m_iMaxZ);
    DebugQueue_t& queue = g_DebugQueue;
    const auto line = [&](float ax, float ay, float az, float bx, float by, float bz)
    {
        queue.lines[unsigned(queue.iLineCount)] = {ax,   ay,       az,       bx,       by, bz,
                                                   1.0f, colour.r, colour.g, colour.b, 0};
        ++queue.iLineCount;
    };
    // The rectangle at z1, the one at z2, then the four edges between them.
    for (float z : {z1, z2})
    {
        line(x1, y1, z, x2, y1, z);
        line(x2, y1, z, x2, y2, z);
        line(x2, y2, z, x1, y2, z);
        line(x1, y2, z, x1, y1, z);
    }
    line(x1, y1, z1, x1, y1, z2);
    line(x2, y1, z1, x2, y1, z2);
    line(x1, y2, z1, x1, y2, z2);
    line(x2, y2, z1, x2, y2, z2);
}

// True as soon as one vertex lies strictly on the positive side of the plane. For normal (0, 0, 1)
// and d = -10, a vertex at z = 10 gives 0 and does not count, while z = 11 does.
bool PrimitiveHasVertexInFront(int primitive, const QelPlane_cl& plane)
{
    if (primitive <= 0 || uint32_t(primitive) > NumOfWorldPolys || !PrimFirstVertexRef || !VertexRefs)
        return false;
    // The entry at this offset is the vertex count, followed by that many indices into VertexPos;
    // a count of zero makes the result false.
    const uint32_t first = PrimFirstVertexRef[primitive];
    const uint32_t count = VertexRefs[first];
    for (uint32_t i = 1; i <= count; ++i)
    {
        const VVertex3f& v = VertexPos[VertexRefs[first + i]];
        if (plane.nx * v.x + plane.ny * v.y + plane.nz * v.z + plane.d > 0.0f)
            return true;
    }
    return false;
}

// Applies the same strict test to the eight corners of the stored box instead of the vertices. A
// corner can be in front when no vertex is, so a true result is coarser than that of
// PrimitiveHasVertexInFront.
bool PrimitiveBoxHasCornerInFront(int primitive, const QelPlane_cl& plane)
{
    if (primitive <= 0 || uint32_t(primitive) > NumOfWorldPolys || !PrimBox)
        return false;
    const BBox_t& box = PrimBox[primitive];
    const float xs[2] = {float(box.m_iMinX), float(box.m_iMaxX)};
    const float ys[2] = {float(box.m_iMinY), float(box.m_iMaxY)};
    const float zs[2] = {float(box.m_iMinZ), float(box.m_iMaxZ)};
    for (float x : xs)
        for (float y : ys)
            for (float z : zs)
                if (plane.nx * x + plane.ny * y + plane.nz * z + plane.d > 0.0f)
                    return true;
    return false;
}
