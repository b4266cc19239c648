// Serves the sky's activation, the sky block's read and the render step after a render-depth change:
// the active sky state's textures and its box of six grid faces.
#include <pipeline/qelcoresky.hpp>

#include <materials/qelcoretexturemanager.hpp>
#include <renderer/qelcorefastgeom.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcoreview.hpp>
#include <services/qelcorestrings.hpp>

#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapivector.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vtextureobject.hpp>

#include <algorithm>
#include <cmath>

// Builds and frees the geometry and textures of the one active sky, all held in g_SkyConfig.
// RebuildSky sizes the box from the render depth, drops the old geometry, loads the slots'
// textures and then writes vertices and indices; the textures come first because one mapping needs
// their height. The vertices lie either in a fast geometry block or in plain memory, and a block
// taken back clears its pointer, which the drawing reads as a call to build again. Texture
// references and names belong to the slots and outlive the geometry until FreeSkyConfig drops
// them.
constinit SkyConfig_t g_SkyConfig;

namespace
{
constexpr float kPi = 3.1415927f;

// The pair the cylinder mapping computed last, for vertices on the vertical axis.
constinit float g_LastCylinderUV[2] = {0.0f, 0.0f};

// A slot's texture reference: the new one taken before the old one goes.
void HoldTexture(VTextureObject*& slot, VTextureObject* texture)
{
    // If the slot already holds this texture with its last reference, releasing first would
    // destroy the object about to be stored.
    if (texture)
        texture->AddRef();
    VTextureObject* old = slot;
    slot = texture;
    if (old)
        old->Release();
}

VTextureObject* LoadSkyTexture(const char* name, unsigned int flags)
{
    VTextureObjectPtr texture;
    g_TextureManager.LoadTextureFile(texture, 0, nullptr, 0.0f, flags, name, 0);
    return texture.Get();
}

// The slot's textures by its mapping: face textures for mapping 2 (a face without a name gets
// none), one texture for mappings 0 and 1 (the missing-texture replacement when the slot names
// none), none for the others. What an earlier sky left in the slot goes.
void LoadSlotTextures(SkyLayer_t& slot)
{
    const bool colorKey = slot.iBlending == 4;
    const bool faces = slot.iMapping == 2;
    const unsigned int faceFlags = BuildTextureFlags(true, true, true, false, true, colorKey);
    // The loop writes the six face slots for any mapping, so a slot that changes from mapping 2 to
    // 0 gives up its face textures here.
    for (int f = 0; f < SKY_CUBE_FACES; ++f)
        HoldTexture(slot.pFaceTextures[f], faces && slot.pszFaces[f] && slot.pszFaces[f][0]
                                               ? LoadSkyTexture(slot.pszFaces[f], faceFlags)
                                               : nullptr);
    if (slot.iMapping != 0 && slot.iMapping != 1)
    {
        HoldTexture(slot.pTexture, nullptr);
        return;
    }
    const bool clamp = slot.iWrap == 0;
    // A cylinder is not clamped in s even with wrap 0, since its picture runs around the viewer
    // and has to carry on past the edge.
    const bool clampS = clamp && slot.iMapping != 1;
    const unsigned int flags = BuildTextureFlags(clampS, clamp, true, true, true, colorKey);
    HoldTexture(slot.pTexture, slot.pszTexture && slot.pszTexture[0]
                                   ? LoadSkyTexture(slot.pszTexture, flags)
                                   : g_TextureManager.GetMissingTextureReplacement());
}

// Face f's point at running coordinates a (column) and b (row) on its plane at +-h.
void FacePoint(int face, float a, float b, float h, float p[3])
{
    // The low bit of the face picks the side and the rest the axis: face 3 is axis 1 at +h, face 4
    // is axis 2 at -h.
    const float side = (face & 1) ? h : -h;
    switch (face >> 1)
    {
    case 0: p[0] = side, p[1] = a, p[2] = b; break;
    case 1: p[0] = a, p[1] = side, p[2] = b; break;
    default: p[0] = a, p[1] = b, p[2] = side; break;
    }
}

// Fills the vertices of all six faces (vertex memory of 44-byte vertices).
void WriteVertices(float* out, int n)
{
    SkyConfig_t& sky = g_SkyConfig;
    const float step = float(sky.iSkySize) / float(n);
    const int h = sky.iSkySize / 2;
    int heights[SKY_MAX_LAYERS] = {};
    for (int k = 0; k < sky.iLayerCount; ++k)
        if (const VTextureObject* texture = sky.layers[k].pTexture)
            heights[k] = texture->GetTextureHeight();
    for (int face = 0; face < SKY_CUBE_FACES; ++face)
    {
        float b = float(-h);
        for (int r = 0; r <= n; ++r, b += step)
        {
            // The last row and column take h itself instead of the running sum, so neighbouring
            // faces meet without a gap. With size 11499, h is 5749, while -5749 plus the full
            // steps would end near 5750.
            const float row = r == n ? float(h) : b;
            float a = float(-h);
            // A vertex takes 44 / 4 = 11 floats: the position in 0 to 2 and the pair of layer k
            // from 3 + 2k on.
            for (int c = 0; c <= n; ++c, a += step, out += SKY_VERTEX_STRIDE / 4)
            {
                FacePoint(face, c == n ? float(h) : a, row, float(h), out);
                for (int k = 0; k < SKY_MAX_LAYERS; ++k)
                {
                    float* uv = out + 3 + 2 * k;
                    // Zeros stay for layers not in use and for mappings that ComputeSkyTexCoords
                    // does not handle.
                    uv[0] = uv[1] = 0.0f;
                    if (k < sky.iLayerCount)
                        ComputeSkyTexCoords(sky.layers[k], face, out, sky.iSkySize, n, heights[k], uv);
                }
            }
        }
    }
}

void WriteIndices(uint16_t* out, int n)
{
    const int faceVertices = (n + 1) * (n + 1);
    for (int face = 0; face < SKY_CUBE_FACES; ++face)
    {
        // The 16-bit indices count through all six faces, so 6 * (n + 1) * (n + 1) must not pass
        // 65536: n = 103 gives 64896 and fits, n = 104 gives 66150.
        const int base = face * faceVertices;
        for (int r = 0; r < n; ++r)
        {
            // The rows of a face form one strip, joined by repeating a row's first and last index,
            // which makes triangles without area. For n = 2 the first row is 0 0 3 1 4 2 5 5 and
            // the next 3 3 6 4 7 5 8 8. A row has 2n + 4 indices, an even number, so the winding
            // stays the same from row to row.
            const int top = base + r * (n + 1), bottom = top + n + 1;
            *out++ = uint16_t(top);
            for (int c = 0; c <= n; ++c)
            {
                *out++ = uint16_t(top + c);
                *out++ = uint16_t(bottom + c);
            }
            *out++ = uint16_t(bottom + n);
        }
    }
}

// The release of the sky's fast geometry block when fast geometry memory lets it go.
void ReleaseSkyBlock(uintptr_t owner, FastGeometryBlock_t* block)
{
    (void)owner;
    // The comparison keeps the release of an older block from clearing the pointer to a newer one.
    if (g_SkyConfig.pVertexBlock == block)
        g_SkyConfig.pVertexBlock = nullptr;
}
} // namespace

// Takes p relative to the centre of the box. An unknown mapping returns false and leaves uv
// untouched. Mapping 1 remembers its last result, so its values near the axis depend on the order
// of the calls.
bool ComputeSkyTexCoords(const SkyLayer_t& slot, int face, const float p[3], int skySize, int segments,
                         int textureHeight, float uv[2])
{
    switch (slot.iMapping)
    {
    case 0:
    {
        // The direction is stretched and shifted in height, brought back to length 1, and its x
        // and y go from -1..1 to 0..1. With scales 1 and no shift, a point straight up gives about
        // (0.5, 0.5) and one along +x about (0.5, 1).
        QelVector_cl d(p[0], p[1], p[2]);
        d *= FastInverseLength(d);
        d.z *= slot.fHeightScale;
        d.z += slot.fHeightPos * 256.0f / float(textureHeight > 0 ? textureHeight : 1);
        d *= FastInverseLength(d);
        uv[1] = (d.x + 1.0f) * 0.5f * slot.fTextureScale[1];
        uv[0] = (d.y + 1.0f) * 0.5f * slot.fTextureScale[0];
        return true;
    }
    case 1:
    {
        // The limit is an eighth of a grid step, 12.5 for size 1000 and 10 segments. Closer to the
        // axis the point has no usable heading and the division below could be by zero, so the
        // previous pair is used.
        const float limit = float(skySize) / float(segments > 0 ? segments : 1) * 0.125f;
        if (std::fabs(p[0]) < limit && std::fabs(p[1]) < limit)
        {
            uv[0] = g_LastCylinderUV[0];
            uv[1] = g_LastCylinderUV[1];
            return true;
        }
        const float horizontal = std::sqrt(p[0] * p[0] + p[1] * p[1]);
        // Rounding could carry the quotient just past 1, where acos gives no number. The angle
        // then covers 0 to 1 as y goes from one side to the other: y = -h at x = 0 gives 0, y = 0
        // gives 0.5. x enters through the length only, so x and -x get the same u.
        const float a = std::clamp(p[1] / horizontal, -1.0f, 1.0f);
        uv[0] = 1.0f - (std::acos(-a) / kPi + slot.fWidthPos * 0.001f) * slot.fTextureScale[0];
        // The elevation's tangent is the same for the point and its direction.
        uv[1] = 1.0f - (p[2] / horizontal + slot.fHeightPos * 0.001f) * slot.fTextureScale[1];
        g_LastCylinderUV[0] = uv[0];
        g_LastCylinderUV[1] = uv[1];
        return true;
    }
    case 2:
    {
        // Scales a face to exactly one picture: with size 1000, face 0 at y = 500, z = 500 gives
        // (1, 0).
        const float s = 1.0f / float(skySize > 0 ? skySize : 1);
        const float x = p[0], y = p[1], z = p[2];
        switch (face)
        {
        case 0: uv[0] = 0.5f + s * y, uv[1] = 0.5f - s * z; break;
        case 1: uv[0] = 0.5f - s * y, uv[1] = 0.5f - s * z; break;
        case 2: uv[0] = 0.5f - s * x, uv[1] = 0.5f - s * z; break;
        case 3: uv[0] = 0.5f + s * x, uv[1] = 0.5f - s * z; break;
        case 4: uv[0] = 0.5f + s * x, uv[1] = 0.5f - s * y; break;
        default: uv[0] = 0.5f + s * x, uv[1] = 0.5f + s * y; break;
        }
        return true;
    }
    default: return false;
    }
}

// Frees the geometry and leaves the slots' textures alone. The pointers are cleared with it, so
// the drawing sees missing geometry instead of freed memory.
void FreeSkyVertices()
{
    SkyConfig_t& sky = g_SkyConfig;
    if (sky.pIndices)
        FreeIndexMemory(const_cast<uint16_t*>(sky.pIndices), GEOMMEM_INDEX, sky.iIndexBuffer);
    sky.pIndices = nullptr;
    sky.iIndexBuffer = 0;
    sky.iIndexDataSize = 0;
    if (sky.pVertexBlock)
        FreeFastGeometryMemory(sky.pVertexBlock);
    sky.pVertexBlock = nullptr;
    KestoDealloc_dbg(const_cast<void*>(sky.pVertices));
    sky.pVertices = nullptr;
}

void RebuildSky()
{
    SkyConfig_t& sky = g_SkyConfig;
    // The render depth's float product as the original double rounding gives it: 10000 makes 11499.
    sky.iSkySize = int(double(g_CoreView.iRenderDepth) * double(1.15f));
    if (sky.iLayerCount <= 0)
        return;
    FreeSkyVertices();
    const int layerCount = sky.iLayerCount < SKY_MAX_LAYERS ? sky.iLayerCount : SKY_MAX_LAYERS;
    for (int k = 0; k < layerCount; ++k)
        LoadSlotTextures(sky.layers[k]);

    const int n = sky.iSegments;
    // By now the old geometry is gone and the textures are loaded, so such a sky stays undrawn;
    // RenderSkyCore does not ask for a rebuild with a count outside the range.
    if (n < SKY_MIN_SEGMENTS || n > SKY_MAX_SEGMENTS)
    {
        Quelta::Error.Warning("The sky's segment count %d lies outside %d..%d: the sky is not built", n,
                              SKY_MIN_SEGMENTS, SKY_MAX_SEGMENTS);
        return;
    }
    // For n = 8 this is 81 * 44 * 6 = 21384 bytes of vertices and 6 * 8 * 20 = 960 indices.
    const int vertexBytes = (n + 1) * (n + 1) * SKY_VERTEX_STRIDE * SKY_CUBE_FACES;
    const int indexCount = SKY_CUBE_FACES * n * (2 * n + 4);
    // Set before the allocation, so the block has its release function from the start.
    SetFastGeometryOwnerRelease(FASTGEOM_OWNER_SKY, &ReleaseSkyBlock);
    float* vertices = nullptr;
    if (g_RendererCore.bFastGeomMemory && IsFastGeometryMemoryActive() &&
        AllocFastGeometryMemory(vertexBytes, FASTGEOM_OWNER_SKY, 0, &sky.pVertexBlock, 0))
        vertices = static_cast<float*>(LockGeometryMemory(nullptr, sky.pVertexBlock, GEOMMEM_FAST_BLOCK));
    // Also reached when the block was allocated but could not be locked; it is given back before
    // plain memory takes its place.
    if (!vertices)
    {
        if (sky.pVertexBlock)
            FreeFastGeometryMemory(sky.pVertexBlock);
        sky.pVertexBlock = nullptr;
        vertices = static_cast<float*>(KestoAlloc_dbg(size_t(vertexBytes), __FILE__, __LINE__));
        sky.pVertices = vertices;
    }
    if (!vertices)
    {
        Quelta::Error.FatalError("Could not kMemAlloc Sky Vertices");
        return;
    }
    WriteVertices(vertices, n);
    if (sky.pVertexBlock)
        UnlockGeometryMemory(nullptr, sky.pVertexBlock, GEOMMEM_FAST_BLOCK, vertexBytes);

    auto* indices =
        static_cast<uint16_t*>(AllocIndexMemory(indexCount * 2, GEOMMEM_INDEX, &sky.iIndexBuffer));
    if (!indices)
    {
        Quelta::Error.FatalError("malloc failed (variable: %s)", "SkyIndices");
        return;
    }
    WriteIndices(indices, n);
    if (sky.iIndexBuffer)
        UnlockGeometryMemory(indices, reinterpret_cast<void*>(uintptr_t(sky.iIndexBuffer)), GEOMMEM_INDEX,
                             indexCount * 2);
    sky.pIndices = indices;
    // This is the byte size of one face, not of the whole buffer: 8 * 20 * 2 = 320 for n = 8. The
    // drawing uses it as both length and step from face to face.
    sky.iIndexDataSize = n * (2 * n + 4) * 2;
}

// A layer count of 0 makes both drawing and rebuilding return early; names and textures stay in
// the slots.
void ReleaseActiveSky()
{
    FreeSkyVertices();
    g_SkyConfig.iActiveSky = 0;
    g_SkyConfig.iLayerCount = 0;
}

void FreeSkyConfig()
{
    for (SkyLayer_t& slot : g_SkyConfig.layers)
    {
        WorldFreeString(slot.pszTexture);
        // LoadSlotTextures reads through a name that is not null, so a freed one must not stay
        // behind.
        slot.pszTexture = nullptr;
        for (char*& face : slot.pszFaces)
        {
            WorldFreeString(face);
            face = nullptr;
        }
        HoldTexture(slot.pTexture, nullptr);
        for (VTextureObject*& texture : slot.pFaceTextures)
            HoldTexture(texture, nullptr);
    }
}
