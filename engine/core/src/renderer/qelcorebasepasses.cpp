// Serves the render loop's base passes: the world's polygons from their chunks, the patches and
// heightfields from their tessellation, the transparency state the other passes share, and the
// lightmap page textures of the lighting-information load.
#include <renderer/qelcorebasepasses.hpp>
#include <renderer/qelcorebeziertessellation.hpp>
#include <renderer/qelcorefastgeom.hpp>
#include <renderer/qelcoregl.hpp>
#include <renderer/qelcorepolygonchunks.hpp>
#include <renderer/qelcorerenderer.hpp>

#include <engine/qelapiquelta.hpp>
#include <engine/qelapisurface.hpp>
#include <engine/qelapiworld.hpp>

#include <materials/qelcoretextureanim.hpp>
#include <materials/qelcoretexturemanager.hpp>
#include <services/qelcoreframestate.hpp>
#include <services/qelcoreprofiling.hpp>
#include <tables/qelcorebezierpatches.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <terrain/qelcorebezier.hpp>
#include <terrain/qelcoreheightfield.hpp>
#include <world/qelcorelitloader.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vassert.hpp>

#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <cstddef>
#include <cstring>

namespace
{
// Engine values of the state setters.
constexpr int kBlendZero = 0;
// The state setters take these small engine numbers rather than GL enums, so a raw GL constant
// must not be passed to them.
constexpr int kBlendOne = 1;
constexpr int kBlendDstColor = 2;
constexpr int kBlendSrcColor = 3;
constexpr int kBlendSrcAlpha = 6;
constexpr int kBlendOneMinusSrcAlpha = 7;
constexpr int kEnvReplace = 2;
constexpr int kEnvModulate = 3;
constexpr int kCompareLessEqual = 4;
constexpr int kShadeFlat = 2;
constexpr int kVertexStride = int(sizeof(WorldVertex_t));
// The offsets follow the vertex layout: three 4-byte floats of position fill bytes 0 to 11, two
// base coordinates bytes 12 to 19, and the lightmap coordinates start at 20. A change to the front
// of WorldVertex_t has to be repeated here.
constexpr int kTexCoordOffset = 12;
constexpr int kLightmapOffset = 20;

// 1 while unit 1 is set up for the lightmaps of the patch and heightfield pass.
int g_iHigherOrderLightmapStage = 0;

// Primitive numbers start at 1 and run up to and including the capacity, with 0 meaning none. A
// null PrimType refuses every number, so callers can index the primitive tables after this one
// test.
bool ValidPrimitive(uint32_t primitive)
{
    return PrimType && primitive >= 1 && primitive <= GetPrimitiveCapacity();
}

// The caller must have checked the primitive already, because PrimSurface is read before any test.
const QelSurface_cl* PrimitiveSurface(uint32_t primitive)
{
    const int surface = PrimSurface[primitive];
    // Surfaces also count from 1. The signed test comes first, so a negative index is refused
    // before the cast could turn it into a large number.
    if (!WorldSurfaces || surface < 1 || uint32_t(surface) > SurfaceCounter)
        return nullptr;
    return &WorldSurfaces[surface];
}

// The opacity byte of the surface: the low byte of its reserved word, which world files leave 0.
int SurfaceOpacity(const QelSurface_cl* surface)
{
    // A missing surface yields 0, the same as a zero byte, and so takes the alpha-tested branch in
    // ApplyTranslucentPolygonState.
    return surface ? surface->m_iReserved & 0xFF : 0;
}

// The chunk record of a bound primitive and its slot there; false when the slot does not hold it.
bool ChunkSlot(uint32_t primitive, const PolygonChunkRecord*& record, uint32_t& slot)
{
    // Expects a valid primitive. The chunk number is tested before it is used as an index, since 0
    // stands for a primitive without a chunk.
    const uint32_t chunk = PrimChunk[primitive];
    if (!PolygonChunks || chunk < 1 || chunk > NumPolygonChunks)
        return false;
    record = &PolygonChunks[chunk];
    slot = PrimChunkSlot[primitive];
    // The last comparison is the back-reference: the slot must name this primitive again,
    // otherwise the vertex range found there belongs to another polygon.
    return record->vertexData && record->firstVertex && record->vertexCount &&
           slot < record->primitiveCount && record->primitives[slot] == primitive;
}

// Sets a texture-coordinate pointer of one client unit from system memory or the block.
void TexCoordsFrom(int unit, const char* vertices, const FastGeometryBlock_t* block, int offset)
{
    // The client unit stays selected afterwards, so a caller that sets up unit 1 has to go back to
    // unit 0 itself.
    SetClientActiveTextureUnit(unit);
    // With a block the pointer is null and the offset counts from the block's start; without one
    // the address in system memory already includes the offset.
    SetTexCoordPointer(block ? nullptr : vertices + offset, kVertexStride, 2, block, offset);
}

// Positions lie at offset 0 of the vertex, so the base address serves unchanged.
void VertexPointerFrom(const char* vertices, const FastGeometryBlock_t* block)
{
    SetVertexPointer(block ? nullptr : vertices, kVertexStride, 3, block, 0);
}

// A freed fast block: the heightfield that held it forgets it (and draws from system memory).
void ReleaseHeightfieldFastBlock(uintptr_t owner, FastGeometryBlock_t* block)
{
    // Comparing the block as well as the owner number leaves a heightfield alone when it holds a
    // different block by now.
    if (Heightfields && owner >= 1 && owner <= GetHeightfieldCapacity() &&
        Heightfields[owner].m_pFastBlock == block)
        Heightfields[owner].m_pFastBlock = nullptr;
}

// Fills a heightfield's fast-geometry block with its vertices the first time.
void FillFastBlockOnce(FastGeometryBlock_t* block, const WorldVertex_t* vertices, uint32_t count)
{
    // The uploaded flag makes repeated calls cheap: once it is set, the vertices are not copied
    // again.
    if (!block || block->bUploaded || !vertices)
        return;
    const uint32_t bytes = count * uint32_t(kVertexStride);
    // A block too small for the vertices stays marked as not uploaded, so DrawBlock keeps the
    // heightfield on system memory.
    if (bytes > block->iSize)
        return;
    void* target = LockGeometryMemory(nullptr, block, GEOMMEM_FAST_BLOCK);
    if (target)
        std::memcpy(target, vertices, bytes);
    // The unlock runs even when the lock gave no address, which keeps the two calls paired.
    UnlockGeometryMemory(nullptr, block, GEOMMEM_FAST_BLOCK, 0);
    // Only a copy that took place sets the flag; after a failed lock the next draw tries again.
    block->bUploaded = target ? 1 : 0;
}

// The block to draw a record from: its fast block once filled, else none (system memory).
const FastGeometryBlock_t* DrawBlock(const FastGeometryBlock_t* block)
{
    // An allocated block that is not filled yet counts as no block, because drawing from it would
    // read vertices that were never written.
    return block && block->bUploaded ? block : nullptr;
}

// The unit 0 state of a translucent polygon by its transparency type; `last` keeps the type and
// opacity set before in the pass, so that a run of one kind sends nothing again.
void ApplyTranslucentPolygonState(uint32_t primitive, int& last)
{
    const int type = PrimTranslucency[primitive];
    const int opacity = type == 2 ? SurfaceOpacity(PrimitiveSurface(primitive)) : 0;
    // The opacity fits the low eight bits, so type and byte cannot overlap: type 2 with byte 64
    // gives 512 + 64 = 576. The pass starts with -1, which no key equals, so the first polygon
    // sets its state.
    const int key = type << 8 | opacity;
    if (key == last)
        return;
    last = key;
    switch (type)
    {
    case 2:
        SetBlendFunc(kBlendSrcAlpha, kBlendOneMinusSrcAlpha);
        // The byte counts away from opaque: 64 gives a vertex alpha of 191, and 255 gives 0.
        // Modulate mode is needed here because replace mode would ignore the vertex alpha of a
        // texture that has its own.
        if (opacity != 0)
        {
            g_TextureManager.SetTextureEnvMode(kEnvModulate, 0);
            DisableAlphaTest();
            GLColor4ub(255, 255, 255, uint8_t(255 - opacity));
        }
        else
        {
            // Without the byte the texture's own alpha decides: texels that fail the threshold are
            // dropped and the rest are blended.
            g_TextureManager.SetTextureEnvMode(kEnvReplace, 0);
            SetAlphaRef(g_RendererCore.fAlphaTestThreshold);
            EnableAlphaTest();
            GLColor4ub(0, 0, 0, 128);
        }
        break;
    case 3:
        g_TextureManager.SetTextureEnvMode(kEnvReplace, 0);
        // One plus one adds the texture to the picture whatever its alpha.
        SetBlendFunc(kBlendOne, kBlendOne);
        break;
    case 1:
        g_TextureManager.SetTextureEnvMode(kEnvReplace, 0);
        // The picture is multiplied by the texture: white leaves it as it was and black darkens it
        // fully.
        SetBlendFunc(kBlendZero, kBlendSrcColor);
        break;
    case 8:
        g_TextureManager.SetTextureEnvMode(kEnvReplace, 0);
        // Both factors together give twice the product of texture and picture, so a mid-grey texel
        // changes nothing, darker ones darken and brighter ones brighten.
        SetBlendFunc(kBlendDstColor, kBlendSrcColor);
        break;
    case 4:
        g_TextureManager.SetTextureEnvMode(kEnvReplace, 0);
        SetBlendFunc(kBlendSrcAlpha, kBlendOneMinusSrcAlpha);
        break;
    default: break;
    }
}

// The two lit kinds use texture unit 1 for the lightmap. RenderPolygonPass sorts by PrimLit for
// the first two kinds only; for the translucent ones the caller's lists decide.
enum PolygonPass_e
{
    PASS_LIGHTMAPPED,
    PASS_OPAQUE,
    PASS_TRANSLUCENT_LIT,
    PASS_TRANSLUCENT_UNLIT
};

void BeginPolygonPass(PolygonPass_e pass)
{
    const bool lightmapped = pass == PASS_LIGHTMAPPED || pass == PASS_TRANSLUCENT_LIT;
    SetShadeModel(kShadeFlat);
    // Depth writes go off for the unlit translucent pass alone, and EndPolygonPass turns them on
    // again under the same condition. The other passes draw with the depth mask they find.
    if (pass == PASS_TRANSLUCENT_UNLIT)
        SetDepthMask(0);
    SetDepthFunc(kCompareLessEqual);
    if (pass == PASS_TRANSLUCENT_LIT || pass == PASS_TRANSLUCENT_UNLIT)
        EnableBlending();
    else
        DisableBlending();
    if (lightmapped)
    {
        // The number is the texture unit. The environment mode of unit 1 is the active lighting
        // mode, which decides how the lightmap combines with the base texture.
        EnableTexture2D(1);
        g_TextureManager.SetTextureEnvMode(g_RendererCore.iActiveLightingMode, 1);
    }
    else
        DisableTexture2D(1);
    EnableTexture2D(0);
    g_TextureManager.SetTextureEnvMode(kEnvReplace, 0);
    // The coordinate array switch acts on the selected client unit, so each unit is selected
    // before its array is switched. Unit 0 comes last and stays selected for the pass. The
    // pointers themselves follow later, in BindChunkArrays.
    SetClientActiveTextureUnit(1);
    if (lightmapped)
        EnableTexCoordArray();
    else
        DisableTexCoordArray();
    SetClientActiveTextureUnit(0);
    EnableTexCoordArray();
    EnableVertexArray();
    DisableColorArray();
    DisableNormalArray();
}

// Must be given the same pass as BeginPolygonPass, since it undoes only what that pass changed.
void EndPolygonPass(PolygonPass_e pass)
{
    const bool lightmapped = pass == PASS_LIGHTMAPPED || pass == PASS_TRANSLUCENT_LIT;
    const bool translucent = pass == PASS_TRANSLUCENT_LIT || pass == PASS_TRANSLUCENT_UNLIT;
    if (lightmapped)
        g_TextureManager.SetTextureEnvMode(kEnvReplace, 1);
    DisableTexture2D(1);
    SetActiveTextureUnit(0);
    // A type 2 polygon may have left unit 0 in modulate mode, so the mode is set back whichever
    // polygon came last.
    if (translucent)
        g_TextureManager.SetTextureEnvMode(kEnvReplace, 0);
    SetClientActiveTextureUnit(1);
    DisableTexCoordArray();
    SetClientActiveTextureUnit(0);
    DisableTexCoordArray();
    DisableColorArray();
    DisableVertexArray();
    if (translucent)
    {
        // The alpha test is not part of the pass's opening state but may have been switched on by
        // a type 2 polygon.
        DisableAlphaTest();
        DisableBlending();
    }
    if (pass == PASS_TRANSLUCENT_UNLIT)
        SetDepthMask(1);
}

void RenderPolygonPass(PolygonPass_e pass, int count, const unsigned int* primitives)
{
    if (count <= 0 || !primitives || !PrimType)
        return;
    const bool lightmapped = pass == PASS_LIGHTMAPPED || pass == PASS_TRANSLUCENT_LIT;
    const bool translucent = pass == PASS_TRANSLUCENT_LIT || pass == PASS_TRANSLUCENT_UNLIT;
    BeginPolygonPass(pass);
    // Holds the chunk whose arrays are set, so that a run of polygons from one chunk sets them
    // once. Lists ordered by chunk therefore draw with fewer state changes.
    uint32_t bound = 0;
    int lastTransparency = -1;
    bool colourSet = false;
    for (int i = 0; i < count; ++i)
    {
        const uint32_t primitive = primitives[i];
        // Bit 0 of the shader flags keeps a primitive out of these passes. The validity test has
        // to come first, as the other two index tables with the number.
        if (!ValidPrimitive(primitive) || PrimChunk[primitive] == 0 || (PrimShaderFlags[primitive] & 1))
            continue;
        // The lightmapped and the opaque pass split on PrimLit in opposite ways, so the same list
        // given to both draws no polygon twice.
        if (pass == PASS_LIGHTMAPPED && PrimLit[primitive] == 0)
            continue;
        if (pass == PASS_OPAQUE && PrimLit[primitive] != 0)
            continue;
        if (!BindPrimitiveChunk(primitive, bound, lightmapped))
            continue;
        // The stamp is set once the chunk is bound, before the draw itself.
        PrimRenderStamp[primitive] = g_FrameState.m_iFrameCounter;
        VTextureObject* texture = GetPrimitiveBaseTexture(primitive);
        // Flat coloured surfaces (types 1 and 2) have no base texture by design.
        if (pass == PASS_LIGHTMAPPED && PrimType[primitive] != 1 && PrimType[primitive] != 2)
            VASSERT_TEXT(texture != nullptr, "pTex");
        g_TextureManager.BindTexture2D(texture, 0);
        // Without a texture unit 0 passes the current colour through: a flat coloured polygon sets
        // its surface colour, which the colour left by an earlier pass would replace otherwise.
        const bool flat = PrimType[primitive] == 1 || PrimType[primitive] == 2;
        if (!texture && flat && !translucent)
        {
            const QelSurface_cl* surface = PrimitiveSurface(primitive);
            if (surface)
            {
                GLColor4ub(surface->m_Color.r, surface->m_Color.g, surface->m_Color.b, surface->m_Color.a);
                // Textured polygons later in the list take their colour from the texture in
                // replace mode, so white need not be restored until after the loop.
                colourSet = true;
            }
        }
        if (lightmapped)
            g_TextureManager.BindTexture2D(GetPrimitiveLightmapPageTexture(primitive), 1);
        // Runs after the texture binding and sends state only when type or opacity differ from the
        // polygon before.
        if (translucent)
            ApplyTranslucentPolygonState(primitive, lastTransparency);
        SetPrimitiveCullMode(int(primitive));
        // The opaque pass draws fans, strips and triangle lists only; the other passes draw an
        // unknown list kind as plain triangles.
        DrawChunkPrimitive(primitive, pass != PASS_OPAQUE);
    }
    if (colourSet)
        GLColor4ub(255, 255, 255, 255);
    EndPolygonPass(pass);
}

// Unit 1 for the lightmaps of the patch and heightfield pass, on or off.
void SetHigherOrderLightmapStage(bool on)
{
    // Switching on leaves client unit 1 selected, whereas switching off returns to unit 0. Callers
    // that go on with unit 0 select it again after switching on.
    if (on)
    {
        EnableTexture2D(1);
        g_TextureManager.SetTextureEnvMode(g_RendererCore.iActiveLightingMode, 1);
        SetClientActiveTextureUnit(1);
        EnableTexCoordArray();
    }
    else
    {
        g_TextureManager.SetTextureEnvMode(kEnvReplace, 1);
        DisableTexture2D(1);
        SetClientActiveTextureUnit(1);
        DisableTexCoordArray();
        SetClientActiveTextureUnit(0);
    }
    // SetupHigherOrderTextures compares with this flag to avoid needless switches, so the stage
    // must be changed through this function or the flag no longer matches the GL state.
    g_iHigherOrderLightmapStage = on ? 1 : 0;
}

// Heightfields count from 1 up to and including the capacity; zero and negative numbers are
// refused before the cast.
bool ValidHeightfield(int heightfield)
{
    return Heightfields && heightfield >= 1 && uint32_t(heightfield) <= GetHeightfieldCapacity();
}

// Serves heightfields as well as patches, since both carry the number of their primitive.
VTextureObject* PatchLightmap(uint32_t primitive)
{
    return ValidPrimitive(primitive) ? GetPrimitiveLightmapPageTexture(primitive) : nullptr;
}

} // namespace

// -------------------------------------------------------------------------------------------------
// Transparency state

void ApplyTransparencyState(int type)
{
    // The type numbers do not mean quite the same here as in ApplyBlendForTransparency: type 4 is
    // a pure alpha test here and a blend there, and type 3 scales by source alpha here without
    // being asked to.
    switch (type)
    {
    case 0:
        DisableBlending();
        DisableAlphaTest();
        return;
    // Alpha-tested surfaces need no blending: a texel is either kept whole or dropped.
    case 4:
        DisableBlending();
        SetAlphaRef(g_RendererCore.fAlphaTestThreshold);
        EnableAlphaTest();
        return;
    default: break;
    }
    EnableBlending();
    // An alpha test left by an earlier type 4 would cut holes into the blended types, so it goes
    // off before the function is chosen.
    DisableAlphaTest();
    switch (type)
    {
    case 1: SetBlendFunc(kBlendZero, kBlendSrcColor); break;
    case 2: SetBlendFunc(kBlendSrcAlpha, kBlendOneMinusSrcAlpha); break;
    case 3: SetBlendFunc(kBlendSrcAlpha, kBlendOne); break;
    case 5: SetBlendFunc(kBlendDstColor, kBlendOne); break;
    case 8: SetBlendFunc(kBlendDstColor, kBlendSrcColor); break;
    // A type without a case, such as 6, blends with the function that was set before.
    default: break;
    }
}

void ApplyPrimitiveTransparency(int primitive)
{
    // The translucency table is checked separately because ValidPrimitive vouches for PrimType
    // only.
    if (!ValidPrimitive(uint32_t(primitive)) || !PrimTranslucency)
        return;
    ApplyTransparencyState(PrimTranslucency[primitive]);
}

// Changes blending alone and leaves the alpha test to the caller, unlike ApplyTransparencyState.
// The useAlpha flag matters for type 3 only, where it scales the added light by the source alpha.
void ApplyBlendForTransparency(int type, bool useAlpha)
{
    if (type == 0)
    {
        DisableBlending();
        return;
    }
    EnableBlending();
    switch (type)
    {
    case 3: SetBlendFunc(useAlpha ? kBlendSrcAlpha : kBlendOne, kBlendOne); break;
    case 1: SetBlendFunc(kBlendZero, kBlendSrcColor); break;
    case 2:
    case 4: SetBlendFunc(kBlendSrcAlpha, kBlendOneMinusSrcAlpha); break;
    case 8: SetBlendFunc(kBlendDstColor, kBlendSrcColor); break;
    case 5: SetBlendFunc(kBlendDstColor, kBlendOne); break;
    default: break;
    }
}

// -------------------------------------------------------------------------------------------------
// Polygons

bool PrepareChunkForDrawing(uint32_t chunk)
{
    if (!PolygonChunks || chunk < 1 || chunk > NumPolygonChunks)
        return false;
    // Caching comes first because the vertex pointer and the cached vertex count tested below are
    // its result.
    CacheChunk(chunk);
    PolygonChunkRecord& record = PolygonChunks[chunk];
    if (!record.vertexData)
        return false;
    // A fast block is an optional extra. If none can be allocated the function still succeeds, and
    // the chunk is drawn from system memory.
    if (IsFastGeometryMemoryActive() && !record.fastBlock && record.cachedVertices > 0 &&
        AllocChunkFastBlock(chunk))
    {
        CopyChunkToFastMemory(chunk);
        // Set after the copy, since DrawBlock hands the block out as soon as the flag is on.
        record.fastBlock->bUploaded = 1;
    }
    return true;
}

// Prepares the chunks marked visible in the current frame ahead of drawing. BindPrimitiveChunk
// prepares a chunk too, so one not reached here is still drawn.
void PreparePolygonChunks()
{
    if (!PolygonChunks)
        return;
    const uint32_t frame = g_FrameState.m_iFrameCounter;
    for (uint32_t chunk = 1; chunk <= NumPolygonChunks; ++chunk)
    {
        PolygonChunkRecord& record = PolygonChunks[chunk];
        if (record.visibleFrame != frame)
            continue;
        // A block the chunk already holds gets this frame as its last use before any allocation
        // for the chunk is tried.
        if (record.fastBlock)
            record.fastBlock->iLastUse = frame;
        PrepareChunkForDrawing(chunk);
    }
}

// True means the arrays of the primitive's chunk are set. The caller starts boundChunk at 0 and
// passes the same variable along: primitives from chunks 5, 5 and 7 set the arrays twice. Keep
// lightmapCoords constant during such a run, because the shortcut for a bound chunk does not look
// at it.
bool BindPrimitiveChunk(uint32_t primitive, uint32_t& boundChunk, bool lightmapCoords)
{
    if (!ValidPrimitive(primitive))
        return false;
    const uint32_t chunk = PrimChunk[primitive];
    // Refusing 0 here also keeps the starting value of boundChunk from passing for a chunk already
    // bound.
    if (chunk == 0)
        return false;
    if (chunk == boundChunk)
        return PolygonChunks[chunk].vertexData != nullptr;
    if (!PrepareChunkForDrawing(chunk))
        return false;
    BindChunkArrays(chunk, DrawBlock(PolygonChunks[chunk].fastBlock),
                    CHUNKARRAY_BASE_COORDS | (lightmapCoords ? CHUNKARRAY_LIGHTMAP_COORDS : 0u));
    // Written only after success, so a chunk that could not be prepared does not pass for bound
    // when its next primitive comes.
    boundChunk = chunk;
    return true;
}

// The chunk number is not tested here, so callers must pass one that is in range and has its
// vertices cached.
void BindChunkArrays(uint32_t chunk, const FastGeometryBlock_t* block, unsigned arrays)
{
    const char* vertices = reinterpret_cast<const char*>(PolygonChunks[chunk].vertexData);
    SetVertexPointer(vertices, kVertexStride, 3, block, 0);
    if (arrays & CHUNKARRAY_NORMALS_COLOURS)
    {
        // These offsets come from the structure itself and follow a change of its layout.
        constexpr int normals = int(offsetof(WorldVertex_t, nx));
        constexpr int colours = int(offsetof(WorldVertex_t, color));
        SetNormalPointer(vertices + normals, kVertexStride, block, normals);
        SetColorPointer(vertices + colours, kVertexStride, 4, block, colours);
    }
    auto coords = [&](int unit, int offset)
    {
        SetClientActiveTextureUnit(unit);
        SetTexCoordPointer(vertices + offset, kVertexStride, 2, block, offset);
    };
    // Unit 1 is handled before unit 0, so client unit 0 is the one left selected whenever base
    // coordinates are asked for.
    if (arrays & CHUNKARRAY_LIGHTMAP_COORDS)
        coords(1, kLightmapOffset);
    if (arrays & CHUNKARRAY_BASE_COORDS)
        coords(0, kTexCoordOffset);
}

// Sets no pointers: the arrays of the primitive's chunk must be bound already. False means nothing
// was drawn and the triangle count is unchanged.
bool DrawChunkPrimitive(uint32_t primitive, bool otherKindsAsList)
{
    if (!ValidPrimitive(primitive))
        return false;
    const PolygonChunkRecord* record = nullptr;
    uint32_t slot = 0;
    if (!ChunkSlot(primitive, record, slot))
        return false;
    const uint32_t first = record->firstVertex[slot];
    const uint32_t count = record->vertexCount[slot];
    // The range is tested by subtraction because first + count could wrap around. With 100 cached
    // vertices, first 90 and count 20, 20 exceeds the remaining 10 and the polygon is refused; the
    // test of first ahead of it keeps the subtraction from going below zero.
    if (first > record->cachedVertices || count > record->cachedVertices - first || count < 3)
        return false;
    switch (PrimListKind[primitive])
    {
    case PRIMLIST_FAN:
        DrawTriangleFan(int(first), int(count));
        // A fan or strip needs two vertices before its first triangle, so 6 vertices count as 4
        // triangles.
        g_FrameState.m_iFrameTriangleCount += int32_t(count) - 2;
        return true;
    case PRIMLIST_STRIP:
        DrawTriangleStrip(int(first), int(count));
        g_FrameState.m_iFrameTriangleCount += int32_t(count) - 2;
        return true;
    case PRIMLIST_TRIANGLES: break;
    default:
        if (!otherKindsAsList)
            return false;
        break;
    }
    // Leftover vertices that make no whole triangle are cut off: 8 vertices draw 6 and count as 2
    // triangles.
    DrawTriangles(int(first), int(count - count % 3));
    g_FrameState.m_iFrameTriangleCount += int32_t(count / 3);
    return true;
}

VTextureObject* GetPrimitiveBaseTexture(uint32_t primitive)
{
    if (!ValidPrimitive(primitive))
        return nullptr;
    const QelSurface_cl* surface = PrimitiveSurface(primitive);
    // Without a surface the texture is null, and the passes bind that null as it is.
    VTextureObject* texture = surface ? surface->m_spBaseTexture.Get() : nullptr;
    return GetAnimatedTextureFrame(texture, PrimTextureAnim ? PrimTextureAnim[primitive].Get() : nullptr);
}

VTextureObject* GetPrimitiveLightmapPageTexture(uint32_t primitive)
{
    if (!ValidPrimitive(primitive) || !LightMapPages || !PrimLightmapPage)
        return nullptr;
    // Pages count from 0, unlike primitives and surfaces, so page 0 is real and a negative number
    // is refused.
    const int page = PrimLightmapPage[primitive];
    if (page < 0 || uint32_t(page) >= LightMapPageTableSize)
        return nullptr;
    return LightMapPages[page].m_spTexture.Get();
}

void RenderLightmappedPolygons(int count, const unsigned int* primitives)
{
    RenderPolygonPass(PASS_LIGHTMAPPED, count, primitives);
}

void RenderOpaquePrimitivesBasePass(int count, const unsigned int* primitives)
{
    RenderPolygonPass(PASS_OPAQUE, count, primitives);
}

void RenderTranslucentUnlitPrimitivesBasePass(int count, const unsigned int* primitives)
{
    RenderPolygonPass(PASS_TRANSLUCENT_UNLIT, count, primitives);
}

void RenderTranslucentLitPrimitivesBasePass(int count, const unsigned int* primitives)
{
    RenderPolygonPass(PASS_TRANSLUCENT_LIT, count, primitives);
}

// -------------------------------------------------------------------------------------------------
// Patches and heightfields

void RenderPrimitiveBasePassCore(int patchCount, const unsigned int* patches, int heightfieldCount,
                                 const unsigned int* heightfields, int mode)
{
    // Modes 1 and 2 blend with an alpha test and differ in depth writes: mode 2 writes depth, mode
    // 1 does not. Mode 0 draws opaque with depth writes.
    if (mode == 1 || mode == 2)
    {
        SetAlphaRef(g_RendererCore.fAlphaTestThreshold);
        EnableAlphaTest();
    }
    EnableVertexArray();
    DisableCulling();
    // Patches and heightfields are drawn with clockwise front faces; the end of the function
    // restores the counter-clockwise order.
    SetFrontFaceCW();
    if (mode == 0)
    {
        SetDepthMask(1);
        DisableBlending();
    }
    else
        SetDepthMask(mode == 2 ? 1 : 0);
    SetDepthFunc(kCompareLessEqual);

    if ((patchCount > 0 && patches) || (heightfieldCount > 0 && heightfields))
    {
        // Type 2 is the source alpha blend of ApplyBlendForTransparency, and type 0 switches
        // blending off.
        const int blendType = mode == 1 || mode == 2 ? 2 : 0;
        const bool depthFog = Quelta::World.IsDepthFogEnabled();
        StartProfilingTimer(kProfileCurvedSurfaces);
        BeginHigherOrderBasePass(blendType);
        if (depthFog)
            EnableFog();
        if (g_RendererCore.bCurvedSurfaces && patches)
            for (int i = 0; i < patchCount; ++i)
            {
                const uint32_t primitive = patches[i];
                if (!ValidPrimitive(primitive) || (PrimShaderFlags[primitive] & 1))
                    continue;
                const int patch = PrimPatchIndex[primitive];
                // The tessellation has to be ready before RenderPatchBasePass reads the sample
                // vertices; a patch that cannot be prepared is left out.
                if (!IsValidPatch(patch) || !PreparePatchTesselation(patch, true))
                    continue;
                SetPrimitiveCullMode(int(primitive));
                RenderPatchBasePass(patch);
                BezierPatches[patch].m_iRenderStamp = g_FrameState.m_iFrameCounter;
                PrimRenderStamp[primitive] = g_FrameState.m_iFrameCounter;
            }
        DisableFog();
        StopProfilingTimer(kProfileCurvedSurfaces);
        // The patches may have changed the blend function and the lightmap stage through
        // SetupHigherOrderTextures, so the heightfields begin from the same state again.
        BeginHigherOrderBasePass(blendType);
        if (depthFog)
            EnableFog();
        if (g_RendererCore.bHeightfields && heightfields)
            for (int i = 0; i < heightfieldCount; ++i)
            {
                const uint32_t primitive = heightfields[i];
                if (!ValidPrimitive(primitive) || (PrimShaderFlags[primitive] & 1))
                    continue;
                // For a heightfield primitive this table holds the heightfield number, not a patch
                // number.
                const int heightfield = PrimPatchIndex[primitive];
                if (!ValidHeightfield(heightfield))
                    continue;
                SetPrimitiveCullMode(int(primitive));
                RenderHeightfieldBasePass(heightfield);
                PrimRenderStamp[primitive] = g_FrameState.m_iFrameCounter;
            }
        DisableFog();
    }

    // The reset from here on runs even when both lists are empty, because the mode state above was
    // set in that case too.
    DisableVertexArray();
    SetClientActiveTextureUnit(1);
    DisableTexCoordArray();
    SetClientActiveTextureUnit(0);
    DisableTexCoordArray();
    DisableColorArray();
    DisableTexture2D(1);
    DisableTexture2D(0);
    // While the stage is off, unit 1 is in replace mode already, so only a stage left on needs
    // this.
    if (g_iHigherOrderLightmapStage)
        g_TextureManager.SetTextureEnvMode(kEnvReplace, 1);
    g_iHigherOrderLightmapStage = 0;
    SetActiveTextureUnit(0);
    DisableBlending();
    SetDepthMask(1);
    SetDepthFunc(kCompareLessEqual);
    DisableCulling();
    DisableAlphaTest();
    SetFrontFaceCCW();
}

void BeginHigherOrderBasePass(int blendType)
{
    GLColor4ub(255, 255, 255, 255);
    EnableVertexArray();
    SetClientActiveTextureUnit(0);
    EnableTexCoordArray();
    EnableTexture2D(0);
    g_TextureManager.SetTextureEnvMode(kEnvReplace, 0);
    DisableColorArray();
    DisableNormalArray();
    SetDepthFunc(kCompareLessEqual);
    ApplyBlendForTransparency(blendType, false);
    // Switches the stage on without looking at the flag, which brings flag and GL state into step
    // at the start of the pass.
    SetHigherOrderLightmapStage(true);
    SetClientActiveTextureUnit(0);
}

// Must run before the draw of a patch or heightfield. It sets coordinates, textures and blending,
// but not the vertex pointer, which the caller sets next.
void SetupHigherOrderTextures(int primitive, const void* vertices, const FastGeometryBlock_t* block,
                              bool lightmapped, VTextureObject* lightmap)
{
    const char* base = static_cast<const char*>(vertices);
    TexCoordsFrom(0, base, block, kTexCoordOffset);
    g_TextureManager.BindTexture2D(GetPrimitiveBaseTexture(uint32_t(primitive)), 0);
    // The flag holds 0 or 1, so neighbours in the list that are both lightmapped, or both not,
    // cause no switch.
    if (int(lightmapped) != g_iHigherOrderLightmapStage)
        SetHigherOrderLightmapStage(lightmapped);
    if (lightmapped)
    {
        TexCoordsFrom(1, base, block, kLightmapOffset);
        g_TextureManager.BindTexture2D(lightmap, 1);
    }
    SetClientActiveTextureUnit(0);
    SetActiveTextureUnit(0);
    const QelSurface_cl* surface =
        ValidPrimitive(uint32_t(primitive)) ? PrimitiveSurface(uint32_t(primitive)) : nullptr;
    // A surface with a transparency type of its own replaces the blending the pass began with. As
    // useAlpha is false, type 3 adds at full strength here.
    if (surface && surface->m_iTransparencyType != 0)
        ApplyBlendForTransparency(surface->m_iTransparencyType, false);
}

void RenderPatchBasePass(int patch)
{
    if (!IsValidPatch(patch))
        return;
    BezierPatchRecord& record = BezierPatches[patch];
    if (!record.m_pSampleVertices)
        return;
    ProfilingScope scope(kProfilePatchBasePass);
    const uint32_t primitive = record.m_iPrimitive;
    // The coordinates are computed before the pointers are set and before DrawPatchGeometry may
    // copy the samples into the fast block.
    if (ValidPrimitive(primitive) && PrimType[primitive] == 129)
        ComputePatchTextureCoords(patch);
    // Chosen before DrawPatchGeometry fills a new block, so the first draw of the patch still
    // reads system memory.
    const FastGeometryBlock_t* block = DrawBlock(record.m_pFastBlock);
    SetupHigherOrderTextures(int(primitive), record.m_pSampleVertices, block, record.m_bLightmapped != 0,
                             PatchLightmap(primitive));
    VertexPointerFrom(reinterpret_cast<const char*>(record.m_pSampleVertices), block);
    DrawPatchGeometry(patch, false, VColorRef());
    record.m_iRenderStamp = g_FrameState.m_iFrameCounter;
}

void RenderHeightfieldBasePass(int heightfield)
{
    if (!ValidHeightfield(heightfield))
        return;
    HeightfieldRecord& record = Heightfields[heightfield];
    if (!record.m_pVertices)
        return;
    const FastGeometryBlock_t* block = DrawBlock(record.m_pFastBlock);
    SetupHigherOrderTextures(int(record.m_iPrimitive), record.m_pVertices, block, record.m_bLightmapped != 0,
                             PatchLightmap(record.m_iPrimitive));
    VertexPointerFrom(reinterpret_cast<const char*>(record.m_pVertices), block);
    DrawHeightfieldGeometry(heightfield, false, VColorRef());
}

// Expects the vertex pointer to be set. The colour is sent only if withColour is true; otherwise
// the argument is ignored.
void DrawPatchGeometry(int patch, bool withColour, VColorRef colour)
{
    if (!IsValidPatch(patch))
        return;
    BezierPatchRecord& record = BezierPatches[patch];
    ProfilingScope scope(kProfilePatchDraw);
    // The pointers set for this draw name system memory; later draws take the block.
    if (record.m_pFastBlock && !record.m_pFastBlock->bUploaded)
        CopyPatchToFastMemory(patch);
    const int rows = record.m_iGridRows - 1;
    const int columns = record.m_iGridColumns - 1;
    // A grid needs at least two rows and two columns of samples to have a single cell.
    if (rows < 1 || columns < 1 || !record.m_pIndices)
        return;
    // Entry 0 of the index list is its length, which is why the draw below starts at entry 1.
    const uint32_t count = record.m_pIndices[0];
    if (count < 3)
        return;
    if (withColour)
        GLColor4ub(colour.r, colour.g, colour.b, colour.a);
    // The statistic comes from the grid and not from the index list, with two extra columns per
    // row: a 5 by 5 grid has 4 cells each way and adds (4 + 2) * 4 * 2 = 48.
    g_FrameState.m_iFrameTriangleCount += (columns + 2) * rows * 2;
    DrawIndexedTriangleStrip(int(count), record.m_pIndices, record.m_iIndexHandle, 1);
}

void DrawHeightfieldGeometry(int heightfield, bool withColour, VColorRef colour)
{
    if (!ValidHeightfield(heightfield))
        return;
    HeightfieldRecord& record = Heightfields[heightfield];
    record.m_iDrawnStamp = g_FrameState.m_iFrameCounter;
    if (record.m_pFastBlock && !record.m_pFastBlock->bUploaded)
    {
        // The release function is registered before the block is filled, so the heightfield can be
        // told to forget a block that is freed later.
        SetFastGeometryOwnerRelease(FASTGEOM_OWNER_HEIGHTFIELD, &ReleaseHeightfieldFastBlock);
        FillFastBlockOnce(record.m_pFastBlock, record.m_pVertices, record.m_iVertexCount);
    }
    if (!record.m_pIndices)
        return;
    const uint32_t indexCount = record.m_pIndices[0];
    if (record.m_bRegularGrid)
    {
        const uint32_t e = record.m_iElementCount;
        // Works back from the element count, four per cell, to the strip length of a square grid.
        // With 64 elements there are 16 cells, 4 per side, so n is 2 * (4 + 1) = 10 indices per
        // strip and there are 10 / 2 - 1 = 4 strips. Fewer than 4 elements give n = 2, which the
        // next test refuses.
        const uint32_t n = 2 * uint32_t(std::sqrt(double(e / 4)) + 1.0);
        const uint32_t strips = n / 2 - 1;
        // The strips must lie within the index list.
        if (n < 4 || uint64_t(strips) * n > indexCount)
            return;
        // Half the element count: 64 elements are 16 cells of two triangles, 32 in all.
        g_FrameState.m_iFrameTriangleCount += int32_t(e * 6 / 12);
        if (withColour)
            GLColor4ub(colour.r, colour.g, colour.b, colour.a);
        // The strips follow one another after the length entry: with n = 10 they start at entries
        // 1, 11, 21 and 31.
        for (uint32_t i = 0; i < strips; ++i)
            DrawIndexedTriangleStrip(int(n), record.m_pIndices, record.m_iIndexBuffer, int(1 + i * n));
        return;
    }
    if (withColour)
        GLColor4ub(colour.r, colour.g, colour.b, colour.a);
    // An irregular heightfield can have both loose triangles and strips; the triangles are drawn
    // first and the strips after them.
    if (indexCount >= 3)
    {
        g_FrameState.m_iFrameTriangleCount += int32_t(indexCount / 3);
        DrawIndexedTriangles(int(indexCount - indexCount % 3), record.m_pIndices, record.m_iIndexBuffer, 1);
    }
    if (!record.m_pStrips)
        return;
    // A strip that would run past the end of the list ends the walk.
    uint32_t at = 1;
    // Entry 0 is the number of strips, and a strip is its length followed by its indices. In a
    // list 2, 4, a, b, c, d, 3, e, f, g the walk stands at entry 1, then at 6, and ends at 10.
    for (uint32_t s = 0; s < record.m_pStrips[0] && at < record.m_iStripEntries; ++s)
    {
        const uint32_t length = record.m_pStrips[at];
        if (length > record.m_iStripEntries - at - 1)
            return;
        // A strip too short for a triangle is not drawn, but the walk still steps over its
        // indices.
        if (length >= 3)
        {
            g_FrameState.m_iFrameTriangleCount += int32_t(length) - 2;
            // Passes the address of the strip's first index directly, so the index handle and the
            // start entry are both 0.
            DrawIndexedTriangleStrip(int(length), record.m_pStrips + at + 1, 0, 0);
        }
        at += 1 + length;
    }
}

// -------------------------------------------------------------------------------------------------
// Lightmap pages

VTextureObject* CreateLightmapPageTexture(int width, int height, const uint8_t* rgb)
{
    // One switch decides both the internal format and the compression flag, so the two agree. The
    // pixels handed in are plain RGB either way.
    const bool compression = g_RendererCore.bCompressionDependentSwitch != 0;
    VTextureObjectPtr texture;
    g_TextureManager.CreateMemoryTexture(
        &texture, width, height, GL_RGB, compression ? GL_COMPRESSED_RGB_S3TC_DXT1_EXT : GL_RGB5, nullptr,
        0.0f, BuildTextureFlags(true, true, true, false, compression, false), rgb, "<dummyLitPage>");
    // The manager keeps its own reference.
    return texture.Get();
}

// Releases what the page holds but keeps its table entry, so the numbers of other pages stay the
// same. False means the number was out of range or there is no table.
bool FreeLightmapPage(int page)
{
    if (!LightMapPages || page < 0 || uint32_t(page) >= LightMapPageTableSize)
        return false;
    LightmapPage& record = LightMapPages[page];
    KestoDealloc_dbg(record.m_pPixels);
    // Cleared so that the entry does not go on naming freed memory.
    record.m_pPixels = nullptr;
    record.m_spTexture = nullptr;
    return true;
}
