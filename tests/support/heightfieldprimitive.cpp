/*
 * Puts test data straight into engine state: a heightmap texture registered under a name, or a
 * four-cornered primitive appended to the global world tables. The two functions are independent.
 * The second moves the shared counters NumOfWorldPolys and VertexRefCounter forward, so the tables
 * must already have room.
 */
#include "heightfieldprimitive.hpp"

#include <materials/qelcoretexturemanager.hpp>
#include <tables/qelcoreworldtables.hpp>

#include <engine/qelapisurface.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vtextureobject.hpp>

#include <algorithm>
#include <cstring>

namespace qtest
{
VTextureObject* MakeHeightmapTexture(const char* name, int width, int height, int bytes,
                                     const std::vector<uint8_t>& texels, bool wrapped)
{
    const unsigned int flags =
        VTEXTYPE_HEIGHTMAP | (wrapped ? 0u : VTEXFLAG_CLAMP_S | VTEXFLAG_CLAMP_T | VTEXFLAG_CLAMP_R);
    // A repeated name refills the texture found, so pointers from an earlier call see the new size
    // and texels.
    VHeightmapTexture* texture = AsHeightmapTexture(g_TextureManager.FindTexture(name));
    if (!texture)
    {
        texture = new (0, __FILE__, __LINE__) VHeightmapTexture(&g_TextureManager);
        texture->SetFilename(name);
    }
    texture->ParseFlags(flags);
    texture->SetClamping(wrapped ? 0 : 1, wrapped ? 0 : 1, wrapped ? 0 : 1);
    texture->SetTextureSize(width, height);
    texture->SetInternalFormat(unsigned(bytes));
    texture->SetHeightmapCompression(false);
    const size_t size = size_t(width) * size_t(height) * size_t(bytes);
    auto* data = static_cast<uint8_t*>(KestoAlloc_dbg(size ? size : 1, __FILE__, __LINE__));
    // Zeroing first covers a short texel vector: a 4 x 4 map of 2 bytes needs 32, so with 20 given
    // the last 12 stay zero. Surplus texels are dropped.
    std::memset(data, 0, size);
    std::memcpy(data, texels.data(), std::min(size, texels.size()));
    texture->SetTextureDataPtr(data, true);
    texture->SetTextureAnimInfo(nullptr);
    texture->m_iChangeFrame = 0;
    texture->m_iChangedXStart = texture->m_iChangedXEnd = texture->m_iChangedYStart =
        texture->m_iChangedYEnd = 0;
    texture->FlagAsLoaded();
    return texture;
}

uint32_t AddHeightfieldPrimitive(const uint32_t corners[4], int surface, int type)
{
    const uint32_t p = ++NumOfWorldPolys;
    PrimType[p] = int16_t(type);
    PrimSurface[p] = int16_t(surface);
    PrimVisible[p] = 1;
    // Without a surface table, or with a surface number below 1, the primitive is unlit.
    PrimLit[p] = WorldSurfaces && surface >= 1 ? uint8_t(WorldSurfaces[surface].m_iLightingMode) : 0;
    const uint32_t first = VertexRefCounter;
    PrimFirstVertexRef[p] = first;
    // The corner count precedes the corners: from counter 10, slot 10 holds 4, slots 11 to 14 the
    // corners, and the counter becomes 15.
    VertexRefs[first] = 4;
    for (int k = 0; k < 4; ++k)
        VertexRefs[first + 1 + uint32_t(k)] = corners[k];
    VertexRefCounter = first + 5;
    return p;
}
} // namespace qtest
