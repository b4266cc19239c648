// Serves the frame's overlay drawing: the screen-mask passes and the renderer core's quads of one
// screen mask, plainly or through its effect's passes.
#include <pipeline/qelcorescreenmask.hpp>

#include <materials/qelcoreshaders.hpp>
#include <materials/qelcoretextureanim.hpp>
#include <materials/qelcoretexturemanager.hpp>
#include <renderer/qelcorebasepasses.hpp>
#include <renderer/qelcoredebugdraw.hpp>
#include <renderer/qelcoregl.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcorerenderersettings.hpp>
#include <renderer/qelcoreview.hpp>
#include <services/qelcoreframestate.hpp>

#include <engine/qelapiquelta.hpp>
#include <engine/qelapiscreenmask.hpp>
#include <engine/qelapishadereffect.hpp>
#include <engine/qelapiworld.hpp>

#include <kesto/vassert.hpp>
#include <kesto/vshaderstruct.hpp>

#include <algorithm>

namespace
{
// The per-primitive callback's kind for a screen mask, and its codes.
constexpr int CALLBACK_SCREEN_MASK = 3;
// SKIP leaves the pass before any state is set for the mask, REPEAT draws and then asks the
// callback again, and any other code, also the 0 of a pass without a callback, draws once.
constexpr int CALLBACK_SKIP = 4;
constexpr int CALLBACK_REPEAT = 8;

// One textured quad: corners top-left, top-right, bottom-right, bottom-left in screen pixels (depth
// with 1.0 = 16384); uv = left u, top v, right u, bottom v, sent to every fed unit.
void EmitQuad(const float corners[4][3], const float uv[4], int unitCount)
{
    // The pairs follow the order of the corners: uv = {0, 0, 1, 0.5} gives (0, 0), (1, 0), (1,
    // 0.5), (0, 0.5), so the picture's left top lands on the first corner.
    const float texCoords[4][2] = {{uv[0], uv[1]}, {uv[2], uv[1]}, {uv[2], uv[3]}, {uv[0], uv[3]}};
    for (int i = 0; i < 4; ++i)
    {
        // The coordinates go out before the vertex, because OpenGL gives a vertex whatever
        // coordinates are current when its position arrives.
        if (unitCount <= 1)
            GLTexCoord2fv(texCoords[i]);
        else
            for (int unit = 0; unit < unitCount; ++unit)
                GLMultiTexCoord2fv(unit, texCoords[i]);
        // The conversion works in place, so it gets a copy and the caller's corners stay in screen
        // pixels.
        float point[4] = {corners[i][0], corners[i][1], corners[i][2], 1.0f};
        ScreenToNormalizedDeviceCoords(point);
        GLVertex3f(point[0], point[1], point[2]);
    }
}

void SetColour(const VColorRef* colour)
{
    // Null leaves the current OpenGL colour as it is; a pass with its own vertex colour relies on
    // this to keep the colour it set just before the quads.
    if (colour)
        GLColor4ub(colour->r, colour->g, colour->b, colour->a);
}

// The stages of a pass for a mask (the shader texture-stage set-up): a cube-map stage its cube map,
// a texture stage its texture, any other the mask's texture or its current frame; the units above
// go off, with their coordinate arrays.
void SetupScreenMaskStages(const QelScreenMask_cl& mask, const Shader_t& pass)
{
    // The clamp bounds the index into m_Stages: a count of -1 becomes 0, and then the second loop
    // switches the units off from unit 0 on.
    const int stages = std::clamp(pass.m_iStageCount, 0, int(SHADER_MAX_STAGES));
    for (int unit = 0; unit < stages; ++unit)
    {
        const ShaderStage_t& stage = pass.m_Stages[unit];
        if (stage.m_cSourceKind == 6)
        {
            // The other target goes off first, here and below, since OpenGL's fixed pipeline
            // prefers the cube map when both targets of a unit are on.
            DisableTexture2D(unit);
            EnableTextureCubeMap(unit);
            g_TextureManager.BindTextureCubeMap(stage.m_spTexture.Get(), unit);
            continue;
        }
        DisableTextureCubeMap(unit);
        EnableTexture2D(unit);
        g_TextureManager.BindTexture2D(
            stage.m_cSourceKind == 5 ? stage.m_spTexture.Get() : GetScreenMaskFrameTexture(mask), unit);
    }
    // With 4 units and 2 stages, units 2 and 3 go off here; textures or coordinate arrays left on
    // by earlier geometry would otherwise blend into the mask.
    for (int unit = stages; unit < g_TextureManager.m_numTexUnits && unit < 8; ++unit)
    {
        DisableTexture2D(unit);
        DisableTextureCubeMap(unit);
        SetClientActiveTextureUnit(unit);
        DisableTexCoordArray();
    }
    SetClientActiveTextureUnit(0);
    SetActiveTextureUnit(0);
}

// Draws the masks of the pass's list that are still there.
void DrawPassMasks(uint32_t filterBits)
{
    ScreenMaskPass_t& pass = g_ScreenMaskPass;
    // While the flag is set, a nested call of either pass function returns at once, so the list is
    // not refilled under this loop and the data pointer taken below stays good. It also lets
    // ForgetScreenMaskInPass take out a mask that goes away during the drawing.
    pass.bDrawing = true;
    QelScreenMask_cl** masks = pass.masks.GetDataPtr();
    for (unsigned int i = 0; i < pass.masks.GetNumEntries(); ++i)
        if (masks[i])
            RenderScreenMaskCore(masks[i], filterBits);
    pass.bDrawing = false;
    pass.masks.Clear();
}
} // namespace

// The higher order is drawn first and the lower lands on top: orders 5, 2, 9 draw as 9, 5, 2. The
// comparison must stay strict, as std::sort requires; masks of equal order come in no fixed
// sequence.
bool ScreenMaskDrawnBefore(const QelScreenMask_cl* a, const QelScreenMask_cl* b)
{
    return a->GetOrder() > b->GetOrder();
}

// The entry becomes null instead of being removed, so the indices of the running draw loop stay
// right and the loop steps over it. Outside a draw there is nothing to do, since the list is
// emptied when the drawing ends.
void ForgetScreenMaskInPass(const QelScreenMask_cl* mask)
{
    ScreenMaskPass_t& pass = g_ScreenMaskPass;
    if (!pass.bDrawing)
        return;
    QelScreenMask_cl** masks = pass.masks.GetDataPtr();
    // The search runs on after a hit, because a caller's list may name the same mask twice.
    for (unsigned int i = 0; i < pass.masks.GetNumEntries(); ++i)
        if (masks[i] == mask)
            masks[i] = nullptr;
}

// Takes the masks from the element table that share a bit with filterMask and have a texture,
// sorts them and draws them. The same bits go on to the draw, where they choose among a mask's
// frames too.
void RenderScreenMasksCore(unsigned int filterMask)
{
    ScreenMaskPass_t& pass = g_ScreenMaskPass;
    if (pass.bDrawing)
        return;
    const unsigned int count = QelScreenMask_cl::ElementManagerGetSize();
    pass.masks.Clear();
    // Room for the whole table is made once, so the appends below have their space whatever the
    // filter lets through.
    pass.masks.EnsureSize(count);
    for (unsigned int i = 0; i < count; ++i)
    {
        QelScreenMask_cl* mask = QelScreenMask_cl::ElementTableAt(i);
        if (mask && (mask->GetVisibleBitmask() & filterMask) && mask->GetTextureObject())
            pass.masks.AppendEntryFast(mask);
    }
    if (pass.masks.IsEmpty())
        return;
    QelScreenMask_cl** masks = pass.masks.GetDataPtr();
    std::sort(masks, masks + pass.masks.GetNumEntries(), ScreenMaskDrawnBefore);
    ResetScreenMaskMatrices();
    DrawPassMasks(filterMask);
}

// Draws the caller's masks in the caller's order, without sorting and without testing their
// visible bitmask. A null entry asserts and is then left out, as is a mask without a texture.
void RenderScreenMaskListCore(int count, QelScreenMask_cl* const* masks)
{
    ScreenMaskPass_t& pass = g_ScreenMaskPass;
    if (pass.bDrawing || count <= 0 || !masks)
        return;
    pass.masks.Clear();
    pass.masks.EnsureSize(unsigned(count));
    for (int i = 0; i < count; ++i)
    {
        VASSERT_TEXT(masks[i], "pMask");
        if (masks[i] && masks[i]->GetTextureObject())
            pass.masks.AppendEntryFast(masks[i]);
    }
    ResetScreenMaskMatrices();
    // With all bits set, a frame is held back by its bitmask only when that bitmask is 0.
    DrawPassMasks(0xFFFFFFFFu);
}

// Sends the geometry alone: textures, blending and the other state must be set before. A mask
// without frame lists gives one quad from its own position, size and texture range; otherwise the
// visible frames go out together in one begin/end pair, and the mask's own rectangle is not drawn.
void DrawScreenMaskQuads(const QelScreenMask_cl& mask, const VColorRef* colour, bool flip,
                         const Shader_t* pass, uint32_t filterBits)
{
    const VTextureObject* texture = mask.GetTextureObject();
    // A missing texture or a size of 0 counts as one texel, so both dimensions handed on are above
    // zero.
    const float width = texture && texture->GetTextureWidth() > 0 ? float(texture->GetTextureWidth()) : 1.0f;
    const float height =
        texture && texture->GetTextureHeight() > 0 ? float(texture->GetTextureHeight()) : 1.0f;
    const float offset = mask.GetUseOpenGLTexelShift() ? 0.5f : 0.0f;
    // At least one unit is fed even when the pass has no stage; a pass with 3 stages sends the
    // same coordinates to units 0, 1 and 2.
    const int units = pass ? std::clamp(pass->m_iStageCount, 1, int(SHADER_MAX_STAGES)) : 1;
    float corners[4][3];
    float uv[4];
    const QelMaskFrameList_t* lists = mask.GetFrameLists();
    const int listCount = mask.GetFrameListCount();
    if (!lists || listCount <= 0)
    {
        g_FrameState.m_iFrameTriangleCount += 2;
        float position[2], size[2], cx = 0.0f, cy = 0.0f, s0, t0, s1, t1;
        mask.GetPos(position[0], position[1]);
        mask.GetTargetSize(size[0], size[1]);
        mask.GetRotationCenter(cx, cy);
        mask.GetTextureRange(s0, t0, s1, t1);
        ComputeScreenMaskCorners(position, size, mask.GetZVal(), mask.IsRotationEnabled(),
                                 mask.GetRotationAngle(), cx, cy, corners);
        ComputeScreenMaskTexCoords(width, height, s0, t0, s1, t1, flip, offset, uv);
        SetColour(colour);
        GLBeginQuads();
        EmitQuad(corners, uv, units);
        GLEnd();
        return;
    }
    int drawn = 0;
    GLBeginQuads();
    for (int l = 0; l < listCount; ++l)
    {
        const QelMaskFrameList_t& list = lists[l];
        for (int f = 0; list.pMasks && f < list.iMaskCount; ++f)
        {
            const QelMaskFrame_t& frame = list.pMasks[f];
            // A frame needs a shared filter bit and at least one texel and one pixel in both
            // directions; a width of 0.5 is left out, exactly 1 is drawn.
            if (!(frame.iVisibleBitmask & filterBits) || frame.fTexWidth < 1.0f || frame.fTexHeight < 1.0f ||
                frame.fWidth < 1.0f || frame.fHeight < 1.0f)
                continue;
            // A colour change is allowed between begin and end, so frames of different colours can
            // share the pair.
            SetColour(frame.bOwnColor ? &frame.iColor : colour);
            // The range names the last texel, not the one after it: fTexX 32 with fTexWidth 16
            // gives 32 to 47.
            ComputeScreenMaskTexCoords(width, height, frame.fTexX, frame.fTexY,
                                       frame.fTexX + frame.fTexWidth - 1.0f,
                                       frame.fTexY + frame.fTexHeight - 1.0f, flip, offset, uv);
            const float position[2] = {frame.fPosX, frame.fPosY};
            const float size[2] = {frame.fWidth, frame.fHeight};
            ComputeScreenMaskCorners(position, size, mask.GetZVal(), frame.bRotate != 0, frame.fRotationAngle,
                                     frame.fRotationCenterX, frame.fRotationCenterY, corners);
            EmitQuad(corners, uv, units);
            ++drawn;
        }
    }
    GLEnd();
    // Two triangles for a quad that was really sent: 5 frames with 2 filtered out add 6.
    g_FrameState.m_iFrameTriangleCount += 2 * drawn;
}

// Draws one mask in one pass, as often as the callback asks. The caller must have applied the
// pass's state already; here only what depends on the mask or the round is set.
void RenderScreenMaskShaderPass(Shader_t* pass, QelScreenMask_cl* mask, bool flip, uint32_t filterBits)
{
    if (!pass || !mask)
        return;
    if (pass->m_bPrimTransparency)
        ApplyTransparencyState(mask->GetTransparencyType());
    for (;;)
    {
        const int code = pass->m_pPerPrimitive
                             ? pass->m_pPerPrimitive(CALLBACK_SCREEN_MASK, int(mask->GetNumber()), pass)
                             : 0;
        if (code == CALLBACK_SKIP)
            return;
        if (pass->m_bFog && Quelta::World.IsDepthFogEnabled())
            EnableFog();
        else
            DisableFog();
        // The pass's colour becomes current here, and the null colour given to the quads below
        // keeps the mask's colour from replacing it.
        if (pass->m_bVertexColor)
            GLColor4ub(pass->m_Color.r, pass->m_Color.g, pass->m_Color.b, pass->m_Color.a);
        SetupScreenMaskStages(*mask, *pass);
        // Read after the callback and anew in each round, so a colour the callback gives the mask
        // shows at once.
        const VColorRef colour = mask->GetColor();
        DrawScreenMaskQuads(*mask, pass->m_bVertexColor ? nullptr : &colour, flip, pass, filterBits);
        if (code != CALLBACK_REPEAT)
            return;
        // The state is applied again only between two rounds, for passes that ask for it; the
        // first round uses what the caller applied.
        if (pass->m_bReapply)
            ApplyShaderPassState(pass);
    }
}

// An effect replaces the plain drawing altogether: its enabled passes run in list order and the
// function returns, even if none was enabled. Without an effect the mask is drawn once with its
// simple render state.
void RenderScreenMaskCore(QelScreenMask_cl* mask, uint32_t filterBits)
{
    VASSERT_TEXT(mask, "mask");
    if (!mask)
        return;
    VTextureObject* texture = mask->GetTextureObject();
    VASSERT_TEXT(texture, "pTexObj");
    if (!texture)
        return;
    QEL_GL_CHECK();
    // OpenGL keeps framebuffer rows bottom-up, so masks fed from one ask for flipped texture
    // coordinates.
    const bool flip = mask->GetSourceKind() == QelScreenMask_cl::SOURCE_FRONTBUFFER || texture->HasPBuffer();
    // Held while its passes draw: a pass callback may take the effect from the mask.
    RefCountedPtr<QelCompiledEffect_cl> effect = mask->m_EffectConfig.GetEffect(0);
    if (effect)
    {
        // The passes change the state behind the cached key. Without this reset a following plain
        // mask with the old key would skip its state and draw with what the last pass left.
        g_CoreView.iLastScreenMaskKey = -1;
        BeginShaderPasses();
        RefCountedPtr<QelShaderInstance_cl>* passes = effect->GetShaderList();
        for (int p = 0; passes && p < effect->GetShaderCount(); ++p)
        {
            Shader_t* pass = passes[p] ? &passes[p]->m_Shader : nullptr;
            if (!pass || !IsShaderEnabledInCurrentContext(pass))
                continue;
            ApplyShaderPassState(pass);
            CommitShaderPassState();
            // This comes after the pass's state, which could switch culling on again and drop the
            // quads.
            DisableCulling();
            RenderScreenMaskShaderPass(pass, mask, flip, filterBits);
        }
        ResetShaderPassState();
        return;
    }
    DisableTexture2D(1);
    EnableTexture2D(0);
    SetActiveTextureUnit(0);
    g_TextureManager.BindTexture2D(GetScreenMaskFrameTexture(*mask), 0);
    const int32_t key = int32_t(mask->GetRenderState().GetKey());
    // Masks with the same key in a row share one state change: keys 7, 7, 9 apply the state twice.
    if (key != g_CoreView.iLastScreenMaskKey)
    {
        ApplySimpleRenderState(mask->GetRenderState());
        g_CoreView.iLastScreenMaskKey = key;
    }
    g_TextureManager.SetTextureEnvMode(3, 0);
    const VColorRef colour = mask->GetColor();
    DrawScreenMaskQuads(*mask, &colour, flip, nullptr, filterBits);
}

// ---------------------------------------------------------------------------------------------
// Textures

VTextureObject* GetScreenMaskFrameTexture(const QelScreenMask_cl& mask)
{
    return GetAnimatedTextureFrame(mask.GetTextureObject(), mask.GetTextureAnimInstance());
}

QelTextureAnimInstance_cl* CreateScreenMaskAnimInstance(VTextureObject* texture)
{
    return g_TextureManager.CreateTextureAnimInstance(texture);
}

bool CopyFrontBufferToMaskTexture(VTextureObjectPtr& texture, int x, int y, int width, int height,
                                  unsigned int format, unsigned int flags)
{
    // The offscreen context keeps no frame in a front buffer: the copy reads the back buffer, where
    // the frame is drawn (a window swaps that buffer to the front unchanged). A rectangle outside
    // the view is refused with the texture manager's warning.
    g_TextureManager.CopyFramebufferToTexture(&texture, x, y, width, height, format, flags, 1);
    // The pointer went in by address, so the texture manager can put a texture in it; still null
    // afterwards means that there is none to show.
    return texture.Get() != nullptr;
}
