// Serves the render loop's particle pass: the particle groups' quads, plainly with their small
// render state or through their effects' passes, and the small render state itself.
#include <pipeline/qelcoreparticlepass.hpp>

#include <materials/qelcoretextureanim.hpp>
#include <materials/qelcoretexturemanager.hpp>
#include <renderer/qelcorebasepasses.hpp>
#include <renderer/qelcoredebugdraw.hpp>
#include <renderer/qelcoregl.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcoreview.hpp>
#include <services/qelcoreframestate.hpp>

#include <engine/qelapiparticlegroup.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirendercollection.hpp>
#include <engine/qelapishadereffect.hpp>
#include <engine/qelapiworld.hpp>

#include <kesto/vassert.hpp>
#include <kesto/vrenderinterface.hpp>
#include <kesto/vshaderstruct.hpp>

#include <algorithm>
#include <cmath>

// Draws particle groups as textured quads and manages the render state they need. The visible
// groups are split into wallmarks and others, and each list is walked group by group, drawing
// either plainly or once per effect pass; both ways end in one routine that sends a quad per
// active particle. This shared state carries the camera axes and the list of extra texture units
// between the steps, so both must be set before quads are sent. A remembered state key saves plain
// groups from setting the same state twice, and it is set to -1 wherever other code may have
// changed that state.
constinit ParticlePassState_t g_ParticlePass;

namespace
{
// Shader callback reason of a particle group, and the codes it answers with.
constexpr int CALLBACK_PARTICLE_GROUP = 5;
// Ends the pass for this group without drawing in that round.
constexpr int CALLBACK_SKIP = 4;
// Draws, then asks the callback again; an answer other than these two draws once and stops.
constexpr int CALLBACK_REPEAT = 8;

// Whether the previous group of a collection was drawn through shader passes.
bool g_bLastGroupUsedShaders = false;

// In OpenGL the vertex call takes up the current texture coordinates, so these must be sent before
// the position. The extra units get the same pair as the first.
void SendCorner(const float* p, float s, float t, bool multiUnit)
{
    GLTexCoord2f(s, t);
    if (multiUnit)
        for (int i = 0; i < g_ParticlePass.iStageUnitCount; ++i)
            GLMultiTexCoord2f(g_ParticlePass.iStageUnits[i], s, t);
    GLVertex3fv(p);
}

// Returns false when no corner was sent, so that the caller does not count the quad. It only sends
// vertices: the quad batch must already be open and the camera axes up to date.
bool DrawParticleCore(const Particle_t& particle, const float a[2], const float b[2], float heightFactor,
                      bool multiUnit)
{
    const float s = particle.m_fSize * 0.5f;
    const float* pos = particle.m_vPosition;
    float c[4][3];
    if (particle.m_bStretched)
    {
        const float* d = particle.m_vDirection;
        // Without a normal of its own the particle uses the view axis, which turns the quad's
        // width across the line of sight.
        const float* n = particle.m_bOwnNormal ? particle.m_vNormal : g_ParticlePass.fViewAxis;
        // Cross product of direction and reference, at right angles to both. For size 4, direction
        // (0,2,0) and reference (0,0,1) it is (2,0,0); its length 2 equals the half size, so the
        // scale is 1 and the quad is 4 wide and 2 long.
        float side[3] = {d[1] * n[2] - d[2] * n[1], d[2] * n[0] - d[0] * n[2], d[0] * n[1] - d[1] * n[0]};
        const float lengthSquared = side[0] * side[0] + side[1] * side[1] + side[2] * side[2];
        // A direction along the reference (or of length 0) has no side to span the quad.
        if (!(lengthSquared > 1e-12f))
            return false;
        const float scale = s / std::sqrt(lengthSquared);
        for (float& v : side)
            v *= scale;
        // The position is the middle of the quad's starting edge, not its centre, and the
        // direction's own length is the quad's length.
        for (int i = 0; i < 3; ++i)
        {
            c[0][i] = pos[i] + side[i];
            c[1][i] = pos[i] + side[i] + d[i];
            c[2][i] = pos[i] - side[i] + d[i];
            c[3][i] = pos[i] - side[i];
        }
    }
    else
    {
        // An unstretched quad is centred on the position and spanned by the camera's axes, so it
        // faces the camera. The height factor acts on the vertical axis alone: size 4 with factor
        // 0.5 gives a quad 4 wide and 2 high.
        const float* sideAxis = g_ParticlePass.fSideAxis;
        const float* verticalAxis = g_ParticlePass.fVerticalAxis;
        for (int i = 0; i < 3; ++i)
        {
            const float r = sideAxis[i] * s, u = verticalAxis[i] * s * heightFactor;
            c[0][i] = pos[i] - r + u;
            c[1][i] = pos[i] + r + u;
            c[2][i] = pos[i] + r - u;
            c[3][i] = pos[i] - r - u;
        }
    }
    // On a stretched quad, u runs from the first to the second value along the direction and v
    // runs across it.
    SendCorner(c[0], a[0], b[1], multiUnit);
    SendCorner(c[1], b[0], b[1], multiUnit);
    SendCorner(c[2], b[0], a[1], multiUnit);
    SendCorner(c[3], a[0], a[1], multiUnit);
    return true;
}
} // namespace

// The camera rotation is in fixed point with 16384 as 1.0, so 8192 becomes 0.5. The axes are
// copies and must be refreshed whenever the camera turns, or the quads keep facing the old way.
void UpdateParticleCameraAxes()
{
    const int32_t* r = g_CoreView.iCameraRotation;
    for (int i = 0; i < 3; ++i)
    {
        g_ParticlePass.fSideAxis[i] = float(r[i]) / 16384.0f;
        g_ParticlePass.fVerticalAxis[i] = float(r[3 + i]) / 16384.0f;
        g_ParticlePass.fViewAxis[i] = float(r[6 + i]) / 16384.0f;
    }
}

// Each setting is given a value whether its flag is set or not, so nothing of the previous group's
// state shows through. That lets a caller skip this call when the key is unchanged.
void ApplySimpleRenderState(const SimpleRenderState_t& state)
{
    ApplyBlendForTransparency(state.GetTransparency(), true);
    const unsigned int flags = state.GetFlags();
    SetDepthMask((flags & SimpleRenderState_t::FLAG_DEPTHWRITE) ? 1 : 0);
    // The state's cull mode: the faces it draws.
    const bool front = flags & SimpleRenderState_t::FLAG_FRONTFACES;
    const bool back = flags & SimpleRenderState_t::FLAG_BACKFACES;
    if (front && back)
        DisableCulling();
    else
    {
        EnableCulling();
        SetCullFace(front ? 2 : back ? 1 : 3);
    }
    // The flag changes only the compare function. Switching the depth test off would also stop
    // depth writes in OpenGL, whatever the mask set above says.
    SetDepthFunc((flags & SimpleRenderState_t::FLAG_NODEPTHTEST) ? 2 : 4);
    if (flags & SimpleRenderState_t::FLAG_ALPHATEST)
    {
        EnableAlphaTest();
        SetAlphaRef(g_RendererCore.fAlphaTestThreshold);
    }
    else
        DisableAlphaTest();
    // Fog needs both the group's flag and depth fog enabled in the world.
    if ((flags & SimpleRenderState_t::FLAG_FOG) && Quelta::World.IsDepthFogEnabled())
        EnableFog();
    else
        DisableFog();
}

void BeginParticleRendering()
{
    SetupProjectionMatrix();
    ResetShaderPassState();
    GLDisableLighting();
    DisableCulling();
    // No key is remembered at this point, so the first plain group sets its full state.
    g_CoreView.iLastScreenMaskKey = -1;
    SetMatrixMode(3);
    LoadEyeMatrix();
    UpdateParticleCameraAxes();
}

void EndParticleRendering()
{
    ResetShaderPassState();
    DisableAlphaTest();
    DisableFog();
    // The last group may have left depth writes off, and in OpenGL a later depth clear would then
    // have no effect.
    SetDepthMask(1);
    SetDepthFunc(4);
}

// The two lists are kept between calls and refilled here, so they hold this call's groups only. A
// group needs a visibility bit in common with the filter mask, and empty table slots are passed
// over.
void RenderAllParticleGroups(bool sort, unsigned int filterMask)
{
    const int count = int(QelParticleGroup_cl::ElementManagerGetSize());
    if (count <= 0)
        return;
    QelParticleGroupCollection_cl& wallmarks = g_ParticlePassLists.wallmarks;
    QelParticleGroupCollection_cl& others = g_ParticlePassLists.others;
    wallmarks.Clear();
    others.Clear();
    for (int i = 0; i < count; ++i)
    {
        QelParticleGroup_cl* group = QelParticleGroup_cl::ElementTableAt(unsigned(i));
        if (!group || !(group->GetVisibleBitmask() & filterMask) || !group->IsVisible())
            continue;
        // Grows only when there are more groups than ever before.
        if (group->GetTypeId() == QelParticleGroup_cl::WALLMARK_TYPE_ID)
            wallmarks.AppendEntry(group);
        else
            others.AppendEntry(group);
    }
    if (!wallmarks.GetNumEntries() && !others.GetNumEntries())
        return;
    // Only the other groups are sorted; wallmarks stay in table order and are drawn first.
    if (sort)
        others.SortParticleGroups(1);
    RenderParticleGroupsWithShaders(&wallmarks);
    RenderParticleGroupsWithShaders(&others);
}

// The flag for the last group's kind outlives the call, so a change from shader passes to plain
// drawing is noticed even between the two lists.
void RenderParticleGroupsWithShaders(const QelParticleGroupCollection_cl* groups)
{
    if (!groups)
        return;
    for (unsigned int i = 0; i < groups->GetNumEntries(); ++i)
    {
        QelParticleGroup_cl* group = groups->GetEntry(i);
        VASSERT(group && "pGroup");
        if (!group)
            continue;
        if (QelCompiledEffect_cl* effect = group->GetEffect())
        {
            // The passes set their own state, so the remembered key no longer describes what is
            // set.
            g_CoreView.iLastScreenMaskKey = -1;
            RefCountedPtr<QelShaderInstance_cl>* passes = effect->GetShaderList();
            for (int p = 0; p < effect->GetShaderCount(); ++p)
                if (passes[p])
                    RenderParticleGroupCore(group, &passes[p]->m_Shader);
            g_bLastGroupUsedShaders = true;
        }
        else
        {
            // The reset is needed only for the first plain group after a shaded one. Later plain
            // groups with the same key then reuse the state already set.
            if (g_bLastGroupUsedShaders)
            {
                ResetShaderPassState();
                g_CoreView.iLastScreenMaskKey = -1;
            }
            g_bLastGroupUsedShaders = false;
            RenderParticleGroupCore(group, nullptr);
        }
    }
}

void RenderParticleGroupCore(QelParticleGroup_cl* group, Shader_t* pass)
{
    if (!group || !group->IsVisible() || !group->GetTextureObject())
        return;
    // The animated frame is what gets bound, while the atlas inset in DrawParticleQuads is
    // measured on the group's own texture.
    VTextureObject* texture =
        GetAnimatedTextureFrame(group->GetTextureObject(), group->GetTextureAnimInstance());
    if (!pass)
    {
        DisableTexture2D(1);
        EnableTexture2D(0);
        SetActiveTextureUnit(0);
        g_TextureManager.SetTextureEnvMode(3, 0);
        g_TextureManager.BindTexture2D(texture, 0);
        const int32_t key = int32_t(group->GetRenderState().GetKey());
        if (key != g_CoreView.iLastScreenMaskKey)
        {
            ApplySimpleRenderState(group->GetRenderState());
            g_CoreView.iLastScreenMaskKey = key;
        }
        SetShadeModel(2);
        // A count left by an earlier shader pass would make the quads send coordinates to units
        // that are not in use here.
        g_ParticlePass.iStageUnitCount = 0;
        DrawParticleQuads(group, true);
        return;
    }
    if (pass->m_iTrackTransform[0])
        LoadEyeMatrix();
    BeginShaderPasses();
    ApplyShaderPassState(pass);
    // Applied after the pass's own state, so that the group's transparency has the last word over
    // the pass's blending.
    if (pass->m_bPrimTransparency)
        ApplyTransparencyState(group->GetTransparencyType());
    CommitShaderPassState();
    // The callback is asked before each round. Answers of 8, 8 and 0 draw the group three times,
    // while 4 in the first round draws nothing. Without a callback the code stays 0 and the group
    // is drawn once.
    for (;;)
    {
        int code = 0;
        if (pass->m_pPerPrimitive)
            code = pass->m_pPerPrimitive(CALLBACK_PARTICLE_GROUP, int(group->GetNumber()), pass);
        if (code == CALLBACK_SKIP)
            break;
        SetupParticleShaderTextures(texture, pass);
        // With a constant colour, the one set here stays current for the whole batch, so the
        // particles' colours must not be sent.
        const bool constantColour = !pass->m_bVertexColor;
        if (constantColour)
            GLColor4ub(pass->m_Color.r, pass->m_Color.g, pass->m_Color.b, pass->m_Color.a);
        DrawParticleQuads(group, !constantColour);
        if (code != CALLBACK_REPEAT)
            break;
        if (pass->m_bReapply)
            ApplyShaderPassState(pass);
    }
}

// Leaves behind the list of units that DrawParticleQuads sends coordinates to, so it must run
// before it. A null pass has no stages and turns the units off.
void SetupParticleShaderTextures(VTextureObject* texture, Shader_t* pass)
{
    g_ParticlePass.iStageUnitCount = 0;
    const int stages = pass ? std::min(pass->m_iStageCount, int(SHADER_MAX_STAGES)) : 0;
    for (int unit = 0; unit < stages; ++unit)
    {
        ShaderStage_t& stage = pass->m_Stages[unit];
        if (stage.m_cGenMode[0] >= 10 && g_ParticlePass.iStageUnitCount < 8)
            g_ParticlePass.iStageUnits[g_ParticlePass.iStageUnitCount++] = unit;
        VTextureObject* bound = texture;
        // These kinds take the texture stored in the stage; the others get the group's current
        // frame.
        if (stage.m_cSourceKind == 5 || stage.m_cSourceKind == 6 || stage.m_cSourceKind == 10)
            bound = stage.m_spTexture.Get();
        if (stage.m_cSourceKind == 6)
        {
            DisableTexture2D(unit);
            EnableTextureCubeMap(unit);
            g_TextureManager.BindTextureCubeMap(bound, unit);
        }
        else
        {
            // In fixed-function OpenGL an enabled cube map takes precedence over a 2D texture on
            // the same unit, so it has to be off for the 2D one to show.
            DisableTextureCubeMap(unit);
            EnableTexture2D(unit);
            g_TextureManager.BindTexture2D(bound, unit);
            if (stage.m_cSourceKind == 10 && bound)
            {
                // A render target compared against depth (the shadow-compare stage).
                SetActiveTextureUnit(unit);
                // In OpenGL the compare mode belongs to the texture bound on the active unit, so
                // this has to follow both the bind and the unit switch.
                SetShadowCompareMode(stage.m_bDepthCompare != 0);
                if (stage.m_bDepthCompare)
                    SetShadowCompareFunc(stage.m_cDepthCompareFunc);
            }
        }
    }
    // Units left on by an earlier pass would still affect the result. With 2 stages and 4 units,
    // units 2 and 3 are turned off.
    for (int unit = stages; unit < g_TextureManager.m_numTexUnits && unit < 8; ++unit)
    {
        DisableTexture2D(unit);
        DisableTextureCubeMap(unit);
    }
    SetActiveTextureUnit(0);
}

// Sends the whole group in one batch. With sendColours false the quads take the current colour,
// and the unit count must already be right for the way the group is drawn.
void DrawParticleQuads(QelParticleGroup_cl* group, bool sendColours)
{
    if (!group || !group->GetParticles() || group->GetParticleCount() <= 0)
        return;
    const bool multiUnit = g_ParticlePass.iStageUnitCount > 0;
    const int columns = group->GetFrameColumns(), rows = group->GetFrameRows();
    const bool atlas = columns >= 2 || rows >= 2;
    float du = 0.0f, dv = 0.0f, ou = 0.0f, ov = 0.0f;
    if (atlas)
    {
        du = 1.0f / float(columns > 0 ? columns : 1);
        dv = 1.0f / float(rows > 0 ? rows : 1);
        const VTextureObject* texture = group->GetTextureObject();
        if (texture && texture->GetTextureWidth() > 0 && texture->GetTextureHeight() > 0)
        {
            // Half a texel is taken off each side of a frame, so that linear filtering does not
            // pull in the neighbouring frame.
            ou = 0.5f / float(texture->GetTextureWidth());
            ov = 0.5f / float(texture->GetTextureHeight());
        }
    }
    float first[2] = {0.0f, 0.0f};
    float second[2] = {group->GetTextureUExtent(), 1.0f};
    int triangles = 0;
    // The early return comes before this call, so the batch is closed whenever it is opened.
    // OpenGL allows only vertex data calls inside, which is why all state is set beforehand.
    GLBeginQuads();
    const float aspect = group->GetSizeAspect();
    for (int i = 0; i < group->GetParticleCount(); ++i)
    {
        const Particle_t& particle = *group->GetParticle(i);
        if (!particle.m_bActive)
            continue;
        if (atlas)
        {
            // Frames are numbered row by row. In an atlas of 4 columns and 2 rows, frame 5 is
            // column 1 of row 1 and starts at u 0.25, v 0.5; with a width of 256 the inset moves u
            // to about 0.252, and its end to about 0.498.
            const int perRow = columns > 0 ? columns : 1;
            const float fu = float(particle.m_iFrame % perRow) * du;
            const float fv = float(particle.m_iFrame / perRow) * dv;
            first[0] = fu + ou, first[1] = fv + ov;
            second[0] = fu + du - ou, second[1] = fv + dv - ov;
        }
        if (sendColours)
            GLColor4ubv(particle.m_Color);
        if (DrawParticleCore(particle, first, second, aspect, multiUnit))
            triangles += 2;
    }
    GLEnd();
    g_FrameState.m_iFrameTriangleCount += triangles;
}

// Sends coordinates to the first unit only. The caller opens and closes the quad batch.
bool DrawParticle(const Particle_t& particle, const float first[2], const float second[2], float heightFactor)
{
    return DrawParticleCore(particle, first, second, heightFactor, false);
}

// Also sends to the units listed in g_ParticlePass, so that list must fit the pass being drawn.
bool DrawParticleMultiUnit(const Particle_t& particle, const float first[2], const float second[2],
                           float heightFactor)
{
    return DrawParticleCore(particle, first, second, heightFactor, true);
}
