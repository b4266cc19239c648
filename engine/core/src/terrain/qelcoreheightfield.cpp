// Serves the world load: heightfield records.
#include <engine/qelapierror.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapiquelta.hpp>

#include <terrain/qelcoreheightfield.hpp>

#include <kesto/vstring.hpp>

HeightfieldRecord::~HeightfieldRecord()
{
    KestoDealloc_dbg(m_pVertices);
    KestoDealloc_dbg(m_pIndices);
    KestoDealloc_dbg(m_pStrips);
}

void CompressHeightmap(VTextureObject* heightmap)
{
    // The block compression of the texel data comes with the terrain subsystem; the texture's
    // compression flag is what the world keeps.
    (void)heightmap;
}

void OnHeightmapTextureChanged(VTextureObject* texture)
{
    (void)texture;
}

bool HeightfieldTesselationFileExists(const char* worldName)
{
    if (!worldName || !worldName[0])
        return false;
    VString name(worldName);
    name += ".hft";
    return Quelta::File.Exists(name.AsChar()) != 0;
}

void LoadHeightfieldTesselationFile(const char* worldName)
{
    (void)worldName;
}

void SaveHeightfieldTesselationFile(const char* worldName)
{
    (void)worldName;
}
