// Serves the render loop's sky, corona and lens-flare passes: the sky's scrolling layers over a
// camera-centred cube, and the screen-space sprites of the lights' coronas and lens flares.
#include <pipeline/qelcoreskypass.hpp>

#include <materials/qelcoretexturemanager.hpp>
#include <pipeline/qelcoresky.hpp>
#include <renderer/qelcorefastgeom.hpp>
#include <renderer/qelcoregl.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcoreview.hpp>
#include <services/qelcoreframestate.hpp>
#include <tables/qelcoreworldtables.hpp>

#include <engine/qelapieditormanager.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirendercontext.hpp>
#include <engine/qelapitimer.hpp>
#include <engine/qelapiworld.hpp>

#include <cmath>

// Draws the sky as a box around the camera, and coronas and lens flares as screen-space quads. For
// the sky, RenderSkyCore rebuilds the geometry if needed, moves the scroll offsets, draws the
// first two layers together where the blending allows it and the others one by one over the same
// faces. The sprites share one path: BeginSprites, a walk over the context's visible lights,
// DrawCoronaQuad, EndSprites. A flare's texture must be bound through BindLensFlareTexture first,
// since the slot it notes in g_LensFlareSlots gives the quad its size.
constinit LensFlareSlots_t g_LensFlareSlots;

namespace
{
const float g_Identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The rotation of the eye matrix without its translation, for the camera-centred sky.
void LoadSkyRotation()
{
    float m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = g_CoreView.fEyeMatrix[i];
    // Elements 12 to 14 hold the translation in OpenGL's matrix order; without it the box turns
    // with the view but stays centred on the camera, so it cannot be approached.
    m[12] = m[13] = m[14] = 0.0f;
    SetMatrixMode(3);
    // The matching pop stands at the end of RenderSkyCore, so a return added between the two would
    // leave the matrix stack one deeper every frame.
    GLPushMatrix();
    GLLoadIdentity();
    GLLoadMatrixf(m);
}

// The slot's texture with its wrapping: 0 clamps, 1 repeats; a cylinder repeats around (s) in any
// case, as its texture was loaded.
void BindLayerTexture(const SkyLayer_t& layer, int unit)
{
    // Face textures are bound one by one in DrawSkyFaces instead.
    if (layer.iMapping == 2 || !layer.pTexture)
        return;
    g_TextureManager.BindTexture2D(layer.pTexture, unit);
    const GLint wrapT = layer.iWrap == 0 ? GL_CLAMP_TO_EDGE : GL_REPEAT;
    const GLint wrapS = layer.iMapping == 1 ? GL_REPEAT : wrapT;
    // TexParameteri changes the texture bound to the active unit, so the unit has to be selected
    // before the two calls.
    g_TextureManager.SetActiveTextureUnit(unit);
    g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrapS);
    g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrapT);
    QEL_GL_CHECK();
}

void SetLayerCoordinates(int layer, int unit)
{
    SetClientActiveTextureUnit(unit);
    EnableTexCoordArray();
    // Layer k's pair starts at byte 12 + 8k, behind the three position floats: layer 2 at byte 28.
    // With a vertex block the pointer is null and the offset counts from the start of the block.
    SetTexCoordPointer(g_SkyConfig.pVertexBlock ? nullptr : g_SkyConfig.pVertices, SKY_VERTEX_STRIDE, 2,
                       g_SkyConfig.pVertexBlock, 12 + 8 * layer);
}

// The six faces (face 4 only when kept), each with its face texture on unit 0 for a face-texture
// layer; a face without its texture is left out.
void DrawSkyFaces(const SkyLayer_t* faceLayer, bool skipFace4)
{
    // Turns bytes into 16-bit indices, the count for one face; face 3 of a sky with 160 a face
    // starts at index 480.
    const int faceIndices = g_SkyConfig.iIndexDataSize / 2;
    const int n = g_SkyConfig.iSegments;
    for (int face = 0; face < 6; ++face)
    {
        if (face == 4 && skipFace4)
            continue;
        if (faceLayer && faceLayer->iMapping == 2)
        {
            if (!faceLayer->pFaceTextures[face])
                continue;
            g_TextureManager.BindTexture2D(faceLayer->pFaceTextures[face], 0);
        }
        DrawIndexedTriangleStrip(faceIndices, g_SkyConfig.iIndexBuffer ? nullptr : g_SkyConfig.pIndices,
                                 g_SkyConfig.iIndexBuffer, face * faceIndices);
        // Counts the visible triangles, 128 a face for n = 8, without the empty ones that join the
        // strip's rows.
        g_FrameState.m_iFrameTriangleCount += 2 * n * n;
    }
}

void SetLayerBlending(int blending)
{
    // Works together with SetSkyLayerColor: modes 0 and 2 carry the intensity in the colour, 1, 3
    // and 4 in alpha. Modes 1 and 4 have no case of their own and use the default.
    switch (blending)
    {
    case 0: DisableBlending(); break;
    case 2:
        EnableBlending();
        SetBlendFunc(1, 1);
        break;
    case 3:
        EnableBlending();
        SetBlendFunc(0, 3);
        break;
    default:
        EnableBlending();
        SetBlendFunc(6, 7);
        break;
    }
}

// Takes off one whole picture at most: 1.25 becomes 0.25, while 1.0 stays. A repeating texture
// looks the same after a whole step, and small offsets keep their float precision however long the
// sky scrolls.
float WrapScroll(float offset)
{
    if (offset > 1.0f)
        offset -= 1.0f;
    else if (offset < -1.0f)
        offset += 1.0f;
    return offset;
}

// Screen y grows downward, so a positive angle turns clockwise: a point to the right of the centre
// moves below it after 90 degrees.
void RotateAbout(float& px, float& py, float cx, float cy, float s, float c)
{
    const float dx = px - cx, dy = py - cy;
    px = cx + dx * c - dy * s;
    py = cy + dx * s + dy * c;
}

// Identity matrices for the screen-space sprites, and the frame's view afterwards.
void BeginSprites()
{
    // Sprite corners arrive already converted to device coordinates, so both matrices must leave
    // them unchanged. Nothing is pushed here; EndSprites loads the view's matrices anew, and the
    // two must be called as a pair.
    SetMatrixMode(2);
    GLLoadIdentity();
    SetMatrixMode(3);
    GLLoadIdentity();
    DisableTexture2D(1);
    EnableTexture2D(0);
    SetActiveTextureUnit(0);
    DisableCulling();
    // Sprites write no depth, so overlapping glows add up instead of cutting each other off.
    SetDepthMask(0);
    SetDepthFunc(2);
    DisableAlphaTest();
    DisableFog();
    EnableBlending();
    SetBlendFunc(1, 1);
}
// Brings back depth writing, the depth function and the view's matrices. Culling, alpha test and
// fog stay off, so later drawing has to set what it needs.
void EndSprites()
{
    SetDepthMask(1);
    SetDepthFunc(4);
    DisableBlending();
    SetupProjectionMatrix();
    SetMatrixMode(3);
    LoadEyeMatrix();
}

// The visible lights of the current context that show a corona (or lens flares), by number.
template <class Draw>
void ForEachVisibleCoronaLight(QelRenderContext_cl* context, const uint8_t* flags, Draw draw)
{
    for (uint32_t i = 0; i < context->GetVisibleCoronaCount(); ++i)
    {
        const int light = context->GetVisibleCorona(i);
        // Light numbers run from 1 to NumLightSlots inclusive. The zero and negative test comes
        // first, because the cast would turn -1 into a huge number; the range is checked before
        // the flag table is read.
        if (light <= 0 || uint32_t(light) > NumLightSlots || !flags || !flags[light])
            continue;
        float x = 0.0f, y = 0.0f;
        const VVertex3f& p = LightSrcPos[light];
        // A light that cannot be projected gives no usable screen point and is left out.
        if (!context->ProjectToScreen(QelVector_cl(p.x, p.y, p.z), x, y))
            continue;
        draw(light, x, y);
    }
}
} // namespace

void RenderSkyPass(int count, const unsigned int* skyPrimitives)
{
    // Without the always-visible switch a list of the frame's sky primitives must hold one; a call
    // without a list always draws.
    if (!g_SkyConfig.bAlways && skyPrimitives && count <= 0)
        return;
    RenderSkyCore();
}

// Fills the matrix kept in the layer itself, so the pointer handed to the texture state still
// points to live memory when the function has returned. Face textures get no matrix and therefore
// do not scroll.
void SetSkyLayerTextureMatrix(int layer, int unit)
{
    if (layer < 0 || layer >= SKY_MAX_LAYERS)
        return;
    SkyLayer_t& l = g_SkyConfig.layers[layer];
    if (l.iMapping == 2)
    {
        SetTextureMatrix(nullptr, unit);
        return;
    }
    float* m = l.fTextureMatrix;
    for (int i = 0; i < 16; ++i)
        m[i] = g_Identity[i];
    m[12] = l.fScrollOffset[0];
    if (l.iMapping == 0)
        m[13] = l.fScrollOffset[1];
    else
    {
        // Here v is halved and moved by a half: without scrolling, 0 to 1 becomes 0.5 to 1. The
        // scroll is halved along with it, so an offset of 0.2 moves v by 0.1.
        m[5] = 0.5f;
        m[13] = 0.5f * l.fScrollOffset[1] + 0.5f;
    }
    // The contents change under the same pointer: the shadow is made invalid so they are sent.
    g_GLState.pTextureMatrix[unit] = InvalidTextureMatrix();
    SetTextureMatrix(m, unit);
}

void SetSkyLayerColor(int layer)
{
    if (layer < 0 || layer >= SKY_MAX_LAYERS)
        return;
    const SkyLayer_t& l = g_SkyConfig.layers[layer];
    const uint8_t i = l.iIntensity;
    // Where alpha decides the blending, the colour stays white and the intensity goes into alpha;
    // otherwise it darkens the colour, so 128 shows the picture at about half brightness.
    if (l.iBlending == 1 || l.iBlending == 3 || l.iBlending == 4)
        GLColor4ub(255, 255, 255, i);
    else
        GLColor4ub(i, i, i, 255);
}

void RenderSkyCore()
{
    SkyConfig_t& sky = g_SkyConfig;
    if (sky.iLayerCount <= 0)
        return;
    const int layerCount = sky.iLayerCount < SKY_MAX_LAYERS ? sky.iLayerCount : SKY_MAX_LAYERS;
    // A new render depth changes the box; geometry that fast geometry memory let go is built again.
    const bool lost = !sky.pVertexBlock && !sky.pVertices && sky.iSegments >= SKY_MIN_SEGMENTS &&
                      sky.iSegments <= SKY_MAX_SEGMENTS;
    if ((g_CoreView.bRenderDepthChanged || lost) && sky.pfnRebuild)
        sky.pfnRebuild();
    // Checked after the rebuild, which may have failed, and before any state or matrix is touched,
    // so returning here needs no clean-up.
    if ((!sky.pVertexBlock && !sky.pVertices) || (!sky.iIndexBuffer && !sky.pIndices) ||
        sky.iIndexDataSize < 2)
        return;

    DisableNormalArray();
    LoadSkyRotation();
    SetClientActiveTextureUnit(0);
    SetActiveTextureUnit(0);
    DisableCulling();
    EnableTexture2D(0);
    // Without depth from the sky, what is drawn later is not hidden by the box, and a layer does
    // not block the next one on the same faces.
    SetDepthMask(0);
    SetShadeModel(2);
    SetDepthFunc(4);
    g_TextureManager.SetTextureEnvMode(2, 0);
    GLColor4ub(0, 0, 0, 0);
    if (Quelta::World.IsDepthFogEnabled() && sky.bFog)
        EnableFog();
    else
        DisableFog();
    EnableVertexArray();
    SetVertexPointer(sky.pVertexBlock ? nullptr : sky.pVertices, SKY_VERTEX_STRIDE, 3, sky.pVertexBlock, 0);

    bool skipFace4 = false;
    const bool animating = Quelta::Editor.IsAnimatingOrPlaying();
    const float frameTime = Quelta::Timer.GetTimeDifference();
    for (int i = 0; i < layerCount; ++i)
    {
        SkyLayer_t& l = sky.layers[i];
        // The step is speed times frame time: 0.5 over 0.02 seconds moves the offset by 0.01. It
        // happens once a frame for each layer, before any drawing, so layers that are then left
        // out keep moving too.
        if (animating)
            for (int axis = 0; axis < 2; ++axis)
                l.fScrollOffset[axis] = WrapScroll(l.fScrollOffset[axis] + frameTime * l.fScrollSpeed[axis]);
        // One layer of face textures without face 4 removes that face for the whole sky, other
        // layers included.
        if (l.iMapping == 2 && !l.pFaceTextures[4])
            skipFace4 = true;
    }

    int next = 0;
    const SkyLayer_t& l0 = sky.layers[0];
    const SkyLayer_t& l1 = sky.layers[1];
    // A second layer of face textures is drawn by itself: the pair shares one face loop, which binds
    // the first layer's faces only.
    if (layerCount >= 2 && l0.iBlending == 0 && (l1.iBlending != 2 || GLExtensions.texture_env_add) &&
        l1.iIntensity > 252 && l1.iMapping != 2)
    {
        SetShadeModel(2);
        DisableBlending();
        EnableTexture2D(0);
        EnableTexture2D(1);
        SetSkyLayerColor(0);
        g_TextureManager.SetTextureEnvMode(3, 0);
        // The second layer's blending becomes a texture mode of unit 1, since both pictures are
        // mixed before the result reaches the framebuffer.
        g_TextureManager.SetTextureEnvMode(l1.iBlending == 0   ? 2
                                           : l1.iBlending == 2 ? 5
                                           : l1.iBlending == 1 ? 1
                                                               : 3,
                                           1);
        DisableColorArray();
        SetSkyLayerTextureMatrix(0, 0);
        SetLayerCoordinates(0, 0);
        SetSkyLayerTextureMatrix(1, 1);
        SetLayerCoordinates(1, 1);
        BindLayerTexture(l0, 0);
        BindLayerTexture(l1, 1);
        DrawSkyFaces(l0.iMapping == 2 ? &l0 : nullptr, skipFace4);
        // Unit 1 goes off again with its coordinate array, or the single layers below would still
        // be mixed with the second layer's picture.
        DisableTexture2D(1);
        g_TextureManager.SetTextureEnvMode(2, 1);
        SetClientActiveTextureUnit(1);
        DisableTexCoordArray();
        SetClientActiveTextureUnit(0);
        SetActiveTextureUnit(0);
        next = 2;
    }
    for (int i = next; i < layerCount; ++i)
    {
        const SkyLayer_t& l = sky.layers[i];
        // Intensities 0 to 2 of 255 count as not there, whatever the blending.
        if (l.iIntensity <= 2)
            continue;
        SetSkyLayerColor(i);
        g_TextureManager.SetTextureEnvMode(3, 0);
        SetLayerCoordinates(i, 0);
        SetActiveTextureUnit(0);
        SetSkyLayerTextureMatrix(i, 0);
        SetLayerBlending(l.iBlending);
        BindLayerTexture(l, 0);
        DrawSkyFaces(l.iMapping == 2 ? &l : nullptr, skipFace4);
    }

    SetDepthMask(1);
    DisableVertexArray();
    // Counting down leaves unit 0 as the client unit at the end. Clearing the matrices keeps the
    // scroll offsets from moving the textures of later geometry.
    for (int unit = 1; unit >= 0; --unit)
    {
        SetClientActiveTextureUnit(unit);
        DisableTexCoordArray();
        SetTextureMatrix(nullptr, unit);
    }
    SetActiveTextureUnit(0);
    DisableFog();
    SetMatrixMode(3);
    GLPopMatrix();
}

// Notes the slot as well as binding its texture, because DrawCoronaQuad with light 0 takes the
// quad's size from the noted slot. A slot out of range changes nothing, so the earlier slot stays
// current.
void BindLensFlareTexture(int slot)
{
    if (slot < 0 || slot >= LENSFLARE_TEXTURE_SLOTS)
        return;
    g_LensFlareSlots.iCurrent = slot;
    SetActiveTextureUnit(0);
    g_TextureManager.BindTexture2D(GetLensFlareTexture(slot), 0);
    g_TextureManager.SetTextureEnvMode(3, 0);
}

// Draws one quad centred on the screen point x, y with the texture already bound. Light 0 means a
// lens flare, sized by the current flare slot; a number from 1 up means that light's corona.
// Without a texture the size is 0 and the quad covers nothing.
void DrawCoronaQuad(float x, float y, float angle, VColorRef colour, int alpha, int light)
{
    g_TextureManager.SetTextureEnvMode(3, 0);
    const VTextureObject* texture = nullptr;
    if (light == 0)
    {
        const int slot = g_LensFlareSlots.iCurrent;
        texture = GetLensFlareTexture(slot);
    }
    else if (light > 0 && uint32_t(light) <= NumLightSlots && LightSrcCoronaTexture)
        texture = LightSrcCoronaTexture[light].Get();
    float hw = texture ? float(texture->GetTextureWidth()) * 0.5f : 0.0f;
    float hh = texture ? float(texture->GetTextureHeight()) * 0.5f : 0.0f;
    if (light > 0 && g_RendererCore.bCoronaDistanceScale)
    {
        const VVertex3f& p = LightSrcPos[light];
        const float* c = g_CoreView.fCameraPosition;
        const int32_t* r = g_CoreView.iCameraRotation + 6;
        // The distance along the view direction, with 16384 standing for 1.0 in the rotation's
        // integers. It shrinks the sprite by d / scale + 1: at d = 0 the size is unchanged, at d
        // equal to iZScaleX the width is halved.
        const float d =
            ((p.x - c[0]) * float(r[0]) + (p.y - c[1]) * float(r[1]) + (p.z - c[2]) * float(r[2])) / 16384.0f;
        hw /= d / float(g_CoreView.iZScaleX) + 1.0f;
        hh /= d / float(g_CoreView.iZScaleY) + 1.0f;
    }
    // 256 stands for full size, so 128 halves the sprite.
    const float scale =
        float(light == 0 ? g_RendererCore.iLensFlareScale : g_RendererCore.iCoronaScale) / 256.0f;
    hw *= scale;
    hh *= scale;
    // Places the sprite 10 units behind the near plane, whatever the light's own distance.
    const float depth = 16384.0f * (g_CoreView.fNearClip + 10.0f);
    // Top-left, top-right, bottom-right, bottom-left.
    float corners[4][4] = {{x - hw, y - hh, depth, 1.0f},
                           {x + hw, y - hh, depth, 1.0f},
                           {x + hw, y + hh, depth, 1.0f},
                           {x - hw, y + hh, depth, 1.0f}};
    if (angle != 0.0f)
    {
        const float radians = angle * 3.14159265358979f / 180.0f;
        const float s = std::sin(radians), c = std::cos(radians);
        for (float* corner : corners)
            RotateAbout(corner[0], corner[1], x, y, s, c);
    }
    static constexpr float kCoords[4][2] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}};
    g_FrameState.m_iFrameTriangleCount += 2;
    GLColor4ub(colour.r, colour.g, colour.b, uint8_t(alpha));
    GLBeginQuads();
    for (int i = 0; i < 4; ++i)
    {
        // The conversion changes the corner in place, so the turn above has to happen first, while
        // both axes are still measured in pixels.
        ScreenToNormalizedDeviceCoords(corners[i]);
        GLTexCoord2f(kCoords[i][0], kCoords[i][1]);
        GLVertex4fv(corners[i]);
    }
    GLEnd();
}

// The corona drawing of the context: a sprite in the light's colour for each visible light with a
// corona texture.
void RenderCoronasCore()
{
    // The conditions that would leave nothing to draw are tested before BeginSprites, so an early
    // return has no state to put back.
    QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    if (!context || !(context->GetRenderFlags() & QEL_RENDERFLAG_CORONAS) ||
        !context->GetVisibleCoronaCount() || !LightSrcCoronaTexture)
        return;
    BeginSprites();
    ForEachVisibleCoronaLight(context, LightSrcCorona,
                              [](int light, float x, float y)
                              {
                                  VTextureObject* texture = LightSrcCoronaTexture[light].Get();
                                  if (!texture)
                                      return;
                                  g_TextureManager.BindTexture2D(texture, 0);
                                  // The light's number makes the quad take its size from the same
                                  // texture that was just bound.
                                  DrawCoronaQuad(x, y, 0.0f, LightSrcColor[light], 255, light);
                              });
    EndSprites();
}

// The lens flares of the context: for each visible light with lens flares, the filled flare slots
// from the light's screen point through the view's centre to the opposite side.
void RenderLensFlaresCore()
{
    QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    if (!context || !context->GetVisibleCoronaCount())
        return;
    int filled = 0;
    // The filled slots are counted ahead, because the spacing along the line depends on their
    // number. Slot 0 takes no part.
    for (int slot = 1; slot < LENSFLARE_TEXTURE_SLOTS; ++slot)
        filled += GetLensFlareTexture(slot) ? 1 : 0;
    if (!filled)
        return;
    BeginSprites();
    ForEachVisibleCoronaLight(
        context, LightSrcLensFlare,
        [filled](int light, float x, float y)
        {
            const float cx = float(g_ScreenSize.iWidth) * 0.5f;
            const float cy = float(g_ScreenSize.iHeight) * 0.5f;
            int k = 0;
            for (int slot = 1; slot < LENSFLARE_TEXTURE_SLOTS; ++slot)
            {
                if (!GetLensFlareTexture(slot))
                    continue;
                // Runs from 1 at the light to -1 on the opposite side: with 3 filled slots t is 1,
                // 0, -1, so a light at x = 100 and a centre of 320 give 100, 320 and 540. A single
                // flare sits on the light, which also avoids dividing by 0.
                const float t = filled > 1 ? 1.0f - 2.0f * float(k) / float(filled - 1) : 1.0f;
                // Only filled slots are counted, so an empty slot leaves no gap in the line.
                ++k;
                BindLensFlareTexture(slot);
                // The last argument 0 selects the flare slot and the flare scale and leaves out
                // the distance scaling; the colour still comes from the light.
                DrawCoronaQuad(cx + (x - cx) * t, cy + (y - cy) * t, 0.0f, LightSrcColor[light], 255, 0);
            }
        });
    EndSprites();
}
