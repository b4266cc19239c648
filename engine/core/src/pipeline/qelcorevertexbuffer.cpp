// Serves the render loop's mesh-buffer passes: gathering, sorting and drawing the mesh-buffer
// objects of a collection, with the state of the previous object kept.
#include <pipeline/qelcorevertexbuffer.hpp>

#include <materials/qelcoreshaders.hpp>
#include <materials/qelcoretexturemanager.hpp>
#include <pipeline/qelcorelooppasses.hpp>
#include <renderer/qelcorebasepasses.hpp>
#include <renderer/qelcoredebugdraw.hpp>
#include <renderer/qelcorefastgeom.hpp>
#include <renderer/qelcoregl.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcoreshaderpasses.hpp>
#include <renderer/qelcoreview.hpp>
#include <services/qelcoreframestate.hpp>
#include <services/qelcoreprofiling.hpp>
#include <tables/qelcorebezierpatches.hpp>

#include <engine/qelapierror.hpp>
#include <engine/qelapimeshbufferobject.hpp>
#include <engine/qelapiprofiling.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirendercollection.hpp>
#include <engine/qelapirendercontext.hpp>
#include <engine/qelapishadereffect.hpp>
#include <engine/qelapiworld.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vassert.hpp>
#include <kesto/vshaderstruct.hpp>

#include <algorithm>

// Draws mesh-buffer objects while issuing only the GL setup that differs from the previous object.
// RenderMeshBufferObjectCollection filters the objects into a reusable array, sorts it and calls
// OnRender for them between BeginMeshBufferObjectRendering and EndMeshBufferObjectRendering.
// RenderMeshBufferObjectCore draws one object by a given pass, by an effect's passes or plainly,
// then leaves the matrix and the primitives to the helpers below it. They share g_MeshBufferDraw,
// which remembers the last buffer and pass, the selected matrix mode and whether the projection
// needs loading. Begin must run before the first draw, because a stale buffer or pass here would
// make the core skip setup that GL still needs.
MeshBufferDrawState_t g_MeshBufferDraw;

namespace
{
// The per-primitive callback's kind code of a mesh-buffer object, and its two answers.
constexpr int CALLBACK_MESH_BUFFER_OBJECT = 4;
// Equal to the kind code above without a clash: the kind is passed to the callback, this is
// returned by it.
constexpr int CALLBACK_SKIP = 4;
// The object is drawn, then the callback is asked again for another round.
constexpr int CALLBACK_REPEAT = 8;
// The summary flag bits of the stages whose coordinates are generated in eye space.
constexpr uint32_t SUMMARY_EYE_SPACE_STAGES = 0xFF00;

// Measures for as long as it is in scope, so the early returns below also stop the measurement.
// Copying is deleted because a copy would stop the same element twice.
class ProfiledElement
{
public:
    explicit ProfiledElement(int id) : m_iId(id) { Quelta::Profiling.StartElementProfiling(id); }
    ~ProfiledElement() { Quelta::Profiling.StopElementProfiling(m_iId); }
    ProfiledElement(const ProfiledElement&) = delete;
    ProfiledElement& operator=(const ProfiledElement&) = delete;

private:
    int m_iId;
};

// Keeps unit loops inside the GL state shadow's arrays; a negative unit count becomes 0 and the
// loops do nothing.
int TextureUnits()
{
    return std::clamp(g_iGLTextureUnitCount, 0, GLSTATE_MAX_TEXTURE_UNITS);
}

// The system copy's address of a channel; with a fast-geometry block the block's buffer at the offset
// is drawn from instead (SetVertexPointer and its siblings choose).
const uint8_t* Channel(const QelMeshBuffer_cl* buffer, int offset)
{
    return buffer->GetVertexData() + offset;
}

// Lets a unit read a coordinate set of another number. The client unit has to be selected first,
// because the enable and the pointer apply to whichever unit is active.
void SetTexCoordSet(const QelMeshBuffer_cl* buffer, int unit, int set)
{
    const QelMBVertexDescriptor_t& d = buffer->GetVertexDescriptor();
    SetClientActiveTextureUnit(unit);
    EnableTexCoordArray();
    SetTexCoordPointer(Channel(buffer, d.m_iTexCoordOfs[set]), d.m_iStride, 2, buffer->GetFastGeometryBlock(),
                       d.m_iTexCoordOfs[set]);
}

// No switch of the client unit for an array its shadow knows to be off.
void DisableTexCoordSet(int unit)
{
    // The range test comes first because it protects the index into the shadow array.
    if (unit >= 0 && unit < GLSTATE_MAX_TEXTURE_UNITS && g_GLState.bTexCoordArray[unit] == 0)
        return;
    SetClientActiveTextureUnit(unit);
    DisableTexCoordArray();
}

// Vertex and normal arrays of a buffer that differs from the last one drawn.
void SetupVertexArrays(const QelMeshBuffer_cl* buffer)
{
    const QelMBVertexDescriptor_t& d = buffer->GetVertexDescriptor();
    // Positions are the one channel a buffer must have; normals, colours and coordinate sets may
    // be absent.
    VASSERT_TEXT(d.m_iPosOfs >= 0, "pDescr->m_iPosOfs>=0");
    EnableVertexArray();
    SetVertexPointer(Channel(buffer, d.m_iPosOfs), d.m_iStride, 3, buffer->GetFastGeometryBlock(),
                     d.m_iPosOfs);
    // Without normals the array has to go off, or GL would go on reading through the previous
    // buffer's pointer.
    if (d.HasNormal())
    {
        EnableNormalArray();
        SetNormalPointer(Channel(buffer, d.m_iNormalOfs), d.m_iStride, buffer->GetFastGeometryBlock(),
                         d.m_iNormalOfs);
    }
    else
        DisableNormalArray();
}

// The buffer's colours, or none.
void SetupColorArray(const QelMeshBuffer_cl* buffer)
{
    const QelMBVertexDescriptor_t& d = buffer->GetVertexDescriptor();
    if (!d.HasColor())
    {
        DisableColorArray();
        return;
    }
    EnableColorArray();
    SetColorPointer(Channel(buffer, d.m_iColorOfs), d.m_iStride, 4, buffer->GetFastGeometryBlock(),
                    d.m_iColorOfs);
}

// A pass with a constant colour draws without the buffer's colours.
void SetupPassColorArray(const QelMeshBuffer_cl* buffer, const Shader_t* pass)
{
    // m_bVertexColor stands for the pass's own constant colour here: the array goes off, and
    // DrawMeshBufferPrimitives sends m_Color with GLColor4ub.
    if (pass->m_bVertexColor)
        DisableColorArray();
    else
        SetupColorArray(buffer);
}

// Step 6 of the drawing core: one given pass (not the same as the last applied one).
void DrawWithPass(QelMeshBufferObject_cl* object, const QelMeshBuffer_cl* buffer, int first, int count,
                  Shader_t* pass, bool bufferChanged)
{
    // Leaves before touching the shared state, so the last applied pass stays valid for the next
    // object.
    if (!IsShaderEnabledInCurrentContext(pass))
        return;
    // The pass replaces the render state of plain drawing, so the remembered key is dropped and
    // the next plain object applies its state again.
    g_CoreView.iLastScreenMaskKey = -1;
    BeginShaderPasses();
    if (bufferChanged)
        SetupPassColorArray(buffer, pass);
    // GL transforms eye planes by the modelview matrix current when they are specified. The eye
    // matrix is therefore loaded before the pass state is applied, or the previous object's
    // placement would get into the generated coordinates.
    if (pass->m_iSummaryFlags & SUMMARY_EYE_SPACE_STAGES)
    {
        SetMatrixMode(3);
        LoadEyeMatrix();
    }
    ApplyShaderPassState(pass); // ends with the modelview matrix selected
    g_MeshBufferDraw.bModelviewMode = true;
    if (bufferChanged)
        SetupShaderTextureChannels(buffer, pass);
    g_MeshBufferDraw.pLastPass = pass;
    SetupMeshBufferObjectMatrix(object);
    CommitShaderPassState();
    DrawMeshBufferPrimitives(object, first, count, pass);
}

// The gathering array for `count` objects; it keeps its capacity between drawings.
bool ReserveGathered(uint32_t count)
{
    MeshBufferDrawState_t& state = g_MeshBufferDraw;
    if (count <= state.iGatheredCapacity)
        return true;
    // Doubles from 64 or from the present capacity: 300 objects on an empty array give 64, 128,
    // 256, 512.
    uint32_t capacity = state.iGatheredCapacity ? state.iGatheredCapacity : 64;
    while (capacity < count)
        capacity *= 2;
    auto* grown = static_cast<QelMeshBufferObject_cl**>(
        KestoAlloc_dbg(size_t(capacity) * sizeof(QelMeshBufferObject_cl*), __FILE__, __LINE__));
    // On failure the old array and its capacity stay as they were.
    if (!grown)
        return false;
    // The old contents are not copied, because the caller reserves before it gathers anything.
    KestoDealloc_dbg(state.pGathered);
    state.pGathered = grown;
    state.iGatheredCapacity = capacity;
    return true;
}
} // namespace

// The capacity goes back to 0 with the pointer, so a later ReserveGathered allocates anew instead
// of accepting the freed array.
void FreeMeshBufferDrawState()
{
    KestoDealloc_dbg(g_MeshBufferDraw.pGathered);
    g_MeshBufferDraw.pGathered = nullptr;
    g_MeshBufferDraw.iGatheredCapacity = 0;
}

// Objects must share a bit with orderMask and with the current context's mask. A null pass leaves
// the choice of effect or plain drawing to the object's rendering.
void RenderMeshBufferObjectCollection(const QelMeshBufferObjectCollection_cl& objects, uint32_t orderMask,
                                      Shader_t* pass)
{
    ProfiledElement overall(kProfileMeshBufferOverall);
    const uint32_t entries = objects.GetNumEntries();
    const uint32_t summary = g_iMeshBufferOrderSummary;
    // The summary rejects a whole order before a single object is looked at.
    if (entries == 0 || !(summary & orderMask))
        return;
    const bool intoTexture = g_iRenderToTextureMode != 0;
    if (intoTexture && !(summary & QEL_MBO_ORDER_RENDERTOTEXTURE))
        return;
    const QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    // Without a current context the mask is 0, so the visibility test below rejects each object
    // and nothing is drawn.
    const uint32_t contextMask = context ? context->GetMeshBufferObjectMask() : 0;
    MeshBufferDrawState_t& state = g_MeshBufferDraw;
    uint32_t count = 0;
    {
        // The inner scope ends this measurement before drawing starts; it covers gathering as well
        // as sorting.
        ProfiledElement sorting(kProfileMeshBufferSorting);
        if (!ReserveGathered(entries))
            return;
        QelMeshBufferObject_cl* const* list = objects.GetDataPtr();
        for (uint32_t i = 0; i < entries; ++i)
        {
            QelMeshBufferObject_cl* object = list[i];
            VASSERT_TEXT(object, "pObj");
            // Objects without a mesh buffer are dropped here, which lets the sort and the drawing
            // loop use the buffer untested. While rendering to a texture an object needs the
            // render-to-texture bit in addition to one from orderMask.
            if (!object || !object->GetCurrentMeshBuffer() || !(object->GetOrder() & orderMask) ||
                (intoTexture && !(object->GetOrder() & QEL_MBO_ORDER_RENDERTOTEXTURE)) ||
                !(object->GetVisibleBitmask() & contextMask))
                continue;
            state.pGathered[count++] = object;
        }
        if (count == 0)
            return;
        // Higher sub-orders first; within one, the objects of one buffer follow each other.
        if (state.bSubOrderSorting)
            std::sort(state.pGathered, state.pGathered + count,
                      [](const QelMeshBufferObject_cl* a, const QelMeshBufferObject_cl* b)
                      {
                          if (a->GetSubOrder() != b->GetSubOrder())
                              return a->GetSubOrder() > b->GetSubOrder();
                          // Only the grouping matters, not which buffer comes first. The addresses
                          // are compared as integers because the language gives no dependable
                          // order for unrelated pointers.
                          return reinterpret_cast<uintptr_t>(a->GetCurrentMeshBuffer()) >
                                 reinterpret_cast<uintptr_t>(b->GetCurrentMeshBuffer());
                      });
    }
    // Reached only with something to draw; the early returns lie above, so Begin and End stay
    // paired.
    BeginMeshBufferObjectRendering();
    const QelMeshBuffer_cl* previous = nullptr;
    for (uint32_t i = 0; i < count; ++i)
    {
        QelMeshBufferObject_cl* object = state.pGathered[i];
        QelMeshBuffer_cl* buffer = object->GetCurrentMeshBuffer();
        int flags = pass ? QEL_MBO_RENDERFLAG_WITHSHADER : 0;
        if (buffer == previous)
            flags |= QEL_MBO_RENDERFLAG_SAMEBUFFER;
        previous = buffer;
        // Lock and release go through the same local pointer, so they match even if OnRender gives
        // the object another buffer.
        buffer->AddLock();
        int first = 0, range = 0;
        object->GetRenderRange(first, range);
        // A negative range means the rest of the buffer: with first 10 and 50 primitives it
        // becomes 40. If first is at or past the end, the result is not positive and OnRender is
        // not called.
        if (range < 0)
            range = buffer->GetCurrentPrimitiveCount() - first;
        if (range > 0)
            object->OnRender(flags, first, range, pass);
        buffer->ReleaseLock();
    }
    EndMeshBufferObjectRendering();
}

// Saves the modelview matrix and forgets the remembered state, so the first object sets up its
// arrays, projection and render state in full. EndMeshBufferObjectRendering has to follow to pop
// the matrix.
void BeginMeshBufferObjectRendering()
{
    MeshBufferDrawState_t& state = g_MeshBufferDraw;
    SetShadeModel(1);
    SetAlphaRef(g_RendererCore.fAlphaTestThreshold);
    SetMatrixMode(3);
    GLPushMatrix();
    SetupViewMatrices();
    // Selected again so that bModelviewMode is true whatever mode SetupViewMatrices left behind.
    SetMatrixMode(3);
    state.bModelviewMode = true;
    state.pLastBuffer = nullptr;
    state.pLastPass = nullptr;
    state.bProjectionDirty = true;
    g_CoreView.iLastScreenMaskKey = -1;
}

// Undoes what the objects left on, so later drawing does not read through a mesh buffer's arrays.
void EndMeshBufferObjectRendering()
{
    MeshBufferDrawState_t& state = g_MeshBufferDraw;
    SetMatrixMode(3);
    GLPopMatrix();
    // The pop restores only the modelview matrix, while a buffer without projection has also
    // overwritten the projection matrix.
    SetupViewMatrices();
    DisableColorArray();
    DisableNormalArray();
    DisableVertexArray();
    if (state.pLastPass)
    {
        ResetShaderPassState();
        state.pLastPass = nullptr;
    }
    for (int unit = TextureUnits() - 1; unit >= 0; --unit)
        DisableTexCoordSet(unit);
    state.pLastBuffer = nullptr;
}

// A given pass wins over effects, and the object's own effect over the buffer's default. Needs the
// state prepared by BeginMeshBufferObjectRendering.
void RenderMeshBufferObjectCore(QelMeshBufferObject_cl* object, int first, int count, Shader_t* pass)
{
    ProfiledElement rendering(kProfileMeshBufferRendering);
    QelMeshBuffer_cl* buffer = object ? object->GetCurrentMeshBuffer() : nullptr;
    VASSERT_TEXT(count > 0, "iPrimCount>0");
    VASSERT_TEXT(buffer, "pBuffer");
    if (!buffer || count <= 0)
        return;
    VASSERT_TEXT(buffer->GetVertexData(), "pBuffer->m_pVertices");
    if (!buffer->GetVertexData())
        return;
    // Both lock tests come before the remembered buffer is updated, so a refused object does not
    // disturb the next one.
    if (buffer->AreVerticesLocked())
    {
        Quelta::Error.FatalError("Vertices of mesh buffer must not be locked!");
        return;
    }
    if (buffer->AreIndicesLocked())
    {
        Quelta::Error.FatalError("Indices of mesh buffer must not be locked!");
        return;
    }
    MeshBufferDrawState_t& state = g_MeshBufferDraw;
    QelCompiledEffect_cl* effect = object->GetEffectConfig().GetEffect(0);
    if (!effect)
        effect = buffer->GetDefaultEffectConfig().GetEffect(0);
    const bool samePass = pass && pass == state.pLastPass;
    // Going back from a pass to plain drawing counts as a change even on the same buffer, because
    // the pass may have switched off the colour array or routed other coordinate sets to the
    // units.
    const bool changed = buffer != state.pLastBuffer || (!pass && !effect && state.pLastPass);
    state.pLastBuffer = buffer;
    // Stamped on each draw, also when the arrays need no new setup.
    if (FastGeometryBlock_t* block = buffer->GetFastGeometryBlock())
        block->iLastUse = g_FrameState.m_iFrameCounter;
    if (changed)
        SetupVertexArrays(buffer);

    // The pass state is still in force, so only a different buffer's arrays and textures, the
    // matrix and the draw itself remain.
    if (samePass)
    {
        if (changed)
        {
            SetupPassColorArray(buffer, pass);
            SetupShaderTextureChannels(buffer, pass);
        }
        SetupMeshBufferObjectMatrix(object);
        DrawMeshBufferPrimitives(object, first, count, pass);
        return;
    }
    if (pass)
    {
        DrawWithPass(object, buffer, first, count, pass, changed);
        return;
    }
    if (effect)
    {
        g_CoreView.iLastScreenMaskKey = -1;
        // Holds the effect while its pass list is walked, since per-primitive callbacks run in
        // between.
        effect->AddLock();
        const int passCount = effect->GetShaderCount();
        RefCountedPtr<QelShaderInstance_cl>* passes = effect->GetShaderList();
        BeginShaderPasses();
        // With two or more passes each one sets up its colours and textures again, because the
        // pass before it has left its own. Empty entries are skipped.
        for (int p = 0; p < passCount && passes; ++p)
            if (QelShaderInstance_cl* instance = passes[p].Get())
                DrawWithPass(object, buffer, first, count, &instance->m_Shader, changed || passCount >= 2);
        effect->ReleaseLock();
        return;
    }
    // Plainly, with the buffer's own render state and channel textures.
    if (state.pLastPass)
    {
        ResetShaderPassState(); // ends with the modelview matrix selected
        state.pLastPass = nullptr;
        state.bModelviewMode = true;
    }
    if (changed)
        SetupColorArray(buffer);
    // Consecutive plain objects with the same key share one state change.
    const int32_t key = int32_t(buffer->GetRenderState().GetKey());
    if (key != g_CoreView.iLastScreenMaskKey)
    {
        ApplySimpleRenderState(buffer->GetRenderState());
        g_CoreView.iLastScreenMaskKey = key;
    }
    if (changed)
        SetupMeshBufferTextureChannels(buffer);
    SetupMeshBufferObjectMatrix(object);
    DrawMeshBufferPrimitives(object, first, count, nullptr);
}

// Fixed mapping for plain drawing: unit n takes coordinate set n and channel texture n.
void SetupMeshBufferTextureChannels(const QelMeshBuffer_cl* buffer)
{
    ProfiledElement profile(kProfileMeshBufferDefaultTextures);
    const QelMBVertexDescriptor_t& d = buffer->GetVertexDescriptor();
    const int units = std::min(TextureUnits(), QelMeshBuffer_cl::kChannels);
    for (int unit = 0; unit < units; ++unit)
    {
        if (d.HasTexCoord(unit))
        {
            SetTexCoordSet(buffer, unit, unit);
            EnableTexture2D(unit);
            g_TextureManager.BindTexture2D(buffer->GetChannelTexture(unit), unit);
            // Modulated with the layer below: the vertex colours under unit 0, the set below else.
            const bool below = unit == 0 ? d.HasColor() : d.HasTexCoord(unit - 1);
            // With colours and sets 0 and 1, both units get mode 3; with set 1 alone, unit 1 has
            // nothing below it and gets mode 2.
            g_TextureManager.SetTextureEnvMode(below ? 3 : 2, unit);
        }
        else
        {
            DisableTexture2D(unit);
            g_TextureManager.SetTextureEnvMode(2, unit);
            DisableTexCoordSet(unit);
        }
    }
}

// Here the pass decides which texture and which coordinate set a unit gets, unlike the fixed
// mapping of plain drawing.
void SetupShaderTextureChannels(const QelMeshBuffer_cl* buffer, Shader_t* pass)
{
    ProfiledElement profile(kProfileMeshBufferShaderTextures);
    VASSERT_TEXT(pass, "pShader");
    if (!pass)
        return;
    const QelMBVertexDescriptor_t& d = buffer->GetVertexDescriptor();
    const int units = TextureUnits();
    // Bounded by the stage array and by the units: 6 stages on 4 units give 4.
    const int stages = std::clamp(int(pass->m_iStageCount), 0, std::min(int(SHADER_MAX_STAGES), units));
    for (int unit = 0; unit < stages; ++unit)
    {
        const ShaderStage_t& stage = pass->m_Stages[unit];
        const int kind = stage.m_cSourceKind;
        // These kinds bring their own texture; the others take the buffer's channel texture, with
        // null for units past its channels.
        if (kind == 5 || kind == 6 || kind == 10)
            SetOwnTextureStage(stage, unit);
        else
        {
            EnableTexture2D(unit);
            // An enabled cube map takes precedence over a 2D texture on the same unit, so it has
            // to go off.
            if (GLExtensions.texture_cube_map)
                DisableTextureCubeMap(unit);
            g_TextureManager.BindTexture2D(
                unit < QelMeshBuffer_cl::kChannels ? buffer->GetChannelTexture(unit) : nullptr, unit);
        }
        if (stage.m_bStageOff)
            continue;
        // The s coordinate's source picks the buffer's coordinate set.
        int set = -1;
        // Mode 11 on unit 0, for example, reads set 1. Modes not listed leave -1, which switches
        // the array off.
        switch (stage.m_cGenMode[0])
        {
        case 10: set = 0; break;
        case 11: set = 1; break;
        case 12: set = 2; break;
        case 8:
        case 13: set = 3; break;
        default: break;
        }
        if (set >= 0 && d.HasTexCoord(set))
            SetTexCoordSet(buffer, unit, set);
        else
            DisableTexCoordSet(unit);
    }
    // Clears what an earlier pass or plain buffer left on in the units this pass does not use.
    for (int unit = std::max(0, int(pass->m_iTextureUnitsInUse)); unit < units; ++unit)
    {
        DisableTexCoordSet(unit);
        DisableTexture2D(unit);
        if (GLExtensions.texture_cube_map)
            DisableTextureCubeMap(unit);
    }
}

// Loads the projection only when it is marked dirty, but the modelview matrix for each object.
void SetupMeshBufferObjectMatrix(const QelMeshBufferObject_cl* object)
{
    ProfiledElement profile(kProfileMeshBufferMatrix);
    MeshBufferDrawState_t& state = g_MeshBufferDraw;
    const QelMeshBuffer_cl* buffer = object->GetCurrentMeshBuffer();
    // Such a buffer holds positions already in clip space, so both matrices become identity. The
    // dirty mark makes the next projected object load the real projection again.
    if (!buffer->GetUseProjection())
    {
        SetMatrixMode(2);
        GLLoadIdentity();
        SetMatrixMode(3);
        GLLoadIdentity();
        state.bModelviewMode = true;
        state.bProjectionDirty = true;
        return;
    }
    if (state.bProjectionDirty)
    {
        SetupProjectionMatrix(); // leaves the projection matrix selected
        state.bProjectionDirty = false;
        state.bModelviewMode = false;
    }
    // Orientation x v + position, column-major.
    const QelMatrix3x3_cl& o = object->GetOrientation();
    const QelVector_cl p = object->GetPosition();
    // The vertex (1, 0, 0) lands at (o[0] + p.x, o[3] + p.y, o[6] + p.z).
    const float placement[16] = {o[0], o[3], o[6], 0.0f, o[1], o[4], o[7], 0.0f,
                                 o[2], o[5], o[8], 0.0f, p.x,  p.y,  p.z,  1.0f};
    float modelview[16];
    // The row-major product placement x eye read column-major: eye x placement.
    MultiplyMatrix4x4(placement, g_CoreView.fEyeMatrix, modelview);
    // Needed after a projection load, or the modelview matrix would overwrite the projection.
    if (!state.bModelviewMode)
    {
        SetMatrixMode(3);
        state.bModelviewMode = true;
    }
    GLLoadMatrixf(modelview);
}

// Draws once, or for as long as the pass's callback asks for a repeat; the callback has to give
// another answer eventually for the loop to end.
void DrawMeshBufferPrimitives(QelMeshBufferObject_cl* object, int first, int count, Shader_t* pass)
{
    ProfiledElement profile(kProfileMeshBufferDraw);
    const QelMeshBuffer_cl* buffer = object->GetCurrentMeshBuffer();
    for (;;)
    {
        int answer = 0;
        if (pass)
        {
            // The transparency type belongs to the buffer, so it is applied per draw even when the
            // pass stays the same.
            if (pass->m_bPrimTransparency)
                ApplyTransparencyState(buffer->GetTransparencyType());
            if (pass->m_pPerPrimitive)
            {
                answer = pass->m_pPerPrimitive(CALLBACK_MESH_BUFFER_OBJECT, int(object->GetNumber()), pass);
                // A skipped object is neither drawn nor counted.
                if (answer == CALLBACK_SKIP)
                    return;
            }
            if (pass->m_bFog && Quelta::World.IsDepthFogEnabled())
                EnableFog();
            else
                DisableFog();
            if (pass->m_bVertexColor)
                GLColor4ub(pass->m_Color.r, pass->m_Color.g, pass->m_Color.b, pass->m_Color.a);
        }
        // first and count are in primitives. For first 10 and count 5, a list takes 15 vertices or
        // indices from 30, and a strip takes 7 from 10, since each triangle after the first adds
        // one.
        switch (buffer->GetPrimitiveType())
        {
        case QelMeshBuffer_cl::MB_PRIMTYPE_TRILIST: DrawTriangles(3 * first, 3 * count); break;
        case QelMeshBuffer_cl::MB_PRIMTYPE_TRISTRIP: DrawTriangleStrip(first, count + 2); break;
        case QelMeshBuffer_cl::MB_PRIMTYPE_INDEXED_TRILIST:
            if (buffer->GetIndexData())
                DrawIndexedTriangles(3 * count, buffer->GetIndexData(), buffer->GetIndexBufferHandle(),
                                     3 * first);
            break;
        case QelMeshBuffer_cl::MB_PRIMTYPE_INDEXED_TRISTRIP:
            if (buffer->GetIndexData())
                DrawIndexedTriangleStrip(count + 2, buffer->GetIndexData(), buffer->GetIndexBufferHandle(),
                                         first);
            break;
        default: break;
        }
        // Inside the loop, so each repeat adds its triangles again.
        g_FrameState.m_iFrameTriangleCount += count;
        if (!pass || answer != CALLBACK_REPEAT)
            return;
        // The callback receives the pass and may alter it; this brings GL in line before the next
        // round.
        if (pass->m_bReapply)
        {
            ApplyShaderPassState(pass);
            CommitShaderPassState();
        }
    }
}
