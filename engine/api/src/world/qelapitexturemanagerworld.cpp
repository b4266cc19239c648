// Serves hosts: the texture manager's rows that reach the world (colour maps of world primitives,
// pre-caching with the renderer's bump-map switch) and the world load's animation instances of the
// world primitives.
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapisurface.hpp>
#include <engine/qelapitextureanim.hpp>
#include <engine/qelapitexturemanager.hpp>

#include <materials/qelcoretextureanim.hpp>
#include <materials/qelcoretexturemanager.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <terrain/qelcoreheightfield.hpp>

#include <kesto/vstring.hpp>

namespace
{
// The base texture of the primitive's surface, or null (also for a number outside the world).
VTextureObject* PrimitiveSurfaceTexture(int primitive)
{
    if (primitive < 1 || uint32_t(primitive) > NumOfWorldPolys || !PrimSurface || !WorldSurfaces)
        return nullptr;
    const int surface = PrimSurface[primitive];
    if (surface < 1 || uint32_t(surface) > SurfaceCounter)
        return nullptr;
    return WorldSurfaces[surface].GetBaseTextureObject();
}

// The heightmap texture of a heightfield primitive, or null.
VTextureObject* PrimitiveHeightmap(uint32_t primitive)
{
    if (PrimType[primitive] < PRIMTYPE_FIRST_HEIGHTFIELD || !Heightfields)
        return nullptr;
    const int record = PrimPatchIndex[primitive];
    return record >= 1 && uint32_t(record) <= HeightfieldCounter ? Heightfields[record].m_spHeightmap.Get()
                                                                 : nullptr;
}
} // namespace

int QelTextureManager_cl::GetColorMapData(int primitive, QelTextureManipulationData_t& data) const
{
    VTextureObject* texture = PrimitiveSurfaceTexture(primitive);
    if (texture && texture->IsAnimated())
    {
        Quelta::Error.Warning(
            "QelTextureManager_cl::GetColorMapData: Can't access the color map for animated textures");
        texture = nullptr;
    }
    // A surface holds its texture, so it is in use; without one the record is cleared.
    return GetInfoFromTextureObject(texture, data);
}

int QelTextureManager_cl::GetColorMapData(const char* primitiveName, QelTextureManipulationData_t& data) const
{
    int found = -1;
    for (uint32_t i = 1; primitiveName && PrimKey && i <= NumOfWorldPolys && found < 0; ++i)
        if (PrimKey[i] && kstricmp(PrimKey[i], primitiveName) == 0)
            found = int(i);
    return GetColorMapData(found, data);
}

int QelTextureManager_cl::PreCacheTexture(const char* name, int transparencyType, int usage)
{
    if (usage < 0 || usage > 6)
        return 0;
    const bool colorKey = transparencyType == 4;
    unsigned int flags = 0;
    switch (usage)
    {
    case QEL_TEXUSAGE_BUMPMAP:
        flags = BuildTextureFlags(false, false, true, true, g_bBumpmapCompression, false);
        break;
    case QEL_TEXUSAGE_CLAMPED:
    case QEL_TEXUSAGE_SCREENMASK:
    case QEL_TEXUSAGE_LOOKUP: flags = BuildTextureFlags(true, true, true, true, true, colorKey); break;
    default: flags = BuildTextureFlags(false, false, true, true, true, colorKey); break;
    }
    return LoadTextureByName(name, flags) ? 1 : 0;
}

void CreateAllTextureAnimInstances()
{
    if (!PrimTextureAnim || !PrimType)
        return;
    for (int i = 0; i < g_TextureManager.GetResourceCount(); ++i)
    {
        auto* texture = static_cast<VTextureObject*>(g_TextureManager.GetResourceByIndex(i));
        if (!texture || !texture->IsUsed() || !texture->IsAnimated())
            continue;
        for (uint32_t primitive = 1; primitive <= NumOfWorldPolys; ++primitive)
            if (PrimitiveSurfaceTexture(int(primitive)) == texture ||
                PrimitiveHeightmap(primitive) == texture)
                PrimTextureAnim[primitive] = g_TextureManager.CreateTextureAnimInstance(texture);
    }
}
