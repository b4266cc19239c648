// Serves the lighting-information load and the light passes: static shadow maps, their resources and
// the primitives' shadow-map slots; the shadow-caster geometry operations.
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <materials/qelcoretexturemanager.hpp>
#include <models/qelcoremodel.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcoreshadowmaps.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vassert.hpp>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

// ---------------------------------------------------------------------------------------------
// References and slots

StaticShadowMapPtr::StaticShadowMapPtr(const StaticShadowMapPtr& other)
{
    *this = other.m_pPtr;
}

StaticShadowMapPtr::~StaticShadowMapPtr()
{
    if (m_pPtr)
        m_pPtr->Release();
}

StaticShadowMapPtr& StaticShadowMapPtr::operator=(const StaticShadowMapPtr& other)
{
    return *this = other.m_pPtr;
}

StaticShadowMapPtr& StaticShadowMapPtr::operator=(StaticShadowMap* map)
{
    if (map)
        map->AddRef();
    StaticShadowMap* old = m_pPtr;
    m_pPtr = map;
    if (old)
        old->Release();
    return *this;
}

void PrimShadowMapInfo::Clear()
{
    if (m_pEntryPtr)
    {
        for (int i = 0; i < m_iNumLights; ++i)
            m_pEntryPtr[i].~StaticShadowMapPtr();
        KestoDealloc_dbg(m_pEntryPtr);
    }
    m_pEntryPtr = nullptr;
    m_iNumLights = 0;
}

bool PrimShadowMapInfo::Allocate(int n)
{
    Clear();
    if (n <= 0)
        return true;
    n = std::min(n, 32767);
    void* block = KestoAlloc_dbg(sizeof(StaticShadowMapPtr) * size_t(n), __FILE__, __LINE__);
    if (!block)
        return false;
    m_pEntryPtr = static_cast<StaticShadowMapPtr*>(block);
    for (int i = 0; i < n; ++i)
        new (&m_pEntryPtr[i]) StaticShadowMapPtr();
    m_iNumLights = int16_t(n);
    return true;
}

void PrimShadowMapInfo::SetEntry(int index, StaticShadowMap* map)
{
    const bool inside = m_pEntryPtr && index >= 0 && index < m_iNumLights;
    VASSERT_TEXT(inside, "m_pEntryPtr && iIndex>=0 && iIndex<m_iNumLights");
    if (inside)
        m_pEntryPtr[index] = map;
}

bool PrimShadowMapInfo::AddEntry(StaticShadowMap* map)
{
    for (int i = 0; i < m_iNumLights; ++i)
        if (!m_pEntryPtr[i])
        {
            m_pEntryPtr[i] = map;
            return true;
        }
    VASSERT_TEXT(false, "0");
    return false;
}

StaticShadowMap* PrimShadowMapInfo::FindShadowMapForLight(int light) const
{
    for (int i = 0; i < m_iNumLights; ++i)
    {
        StaticShadowMap* map = m_pEntryPtr[i].Get();
        // A slot the file announced but never filled: reported and passed over.
        VASSERT_TEXT(map != nullptr, "m_pEntryPtr[i]");
        if (map && map->GetLight() == light)
            return map;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// The maps

StaticShadowMap::StaticShadowMap(VResourceManager* manager, int light, int page, uint8_t* data,
                                 uint32_t dataSize, int width, int height, int x, int y)
    : VManagedResource(manager), m_iWidth(int16_t(width)), m_iHeight(int16_t(height)),
      m_iPaddedWidth(int16_t(VTextureManager::GetNextPowerOfTwo(width))),
      m_iPaddedHeight(int16_t(VTextureManager::GetNextPowerOfTwo(height))), m_iX(int16_t(x)),
      m_iY(int16_t(y)), m_iLight(light), m_pData(data), m_iDataSize(dataSize)
{
    char name[64];
    std::snprintf(name, sizeof(name), "Page%i_Light%02i", page, light);
    SetFilename(name);
    SetResourceFlag(SHADOWMAP_RESOURCE_FLAG);
    UpdateMemSize();
}

StaticShadowMap::~StaticShadowMap()
{
    delete m_pLightMapToShadowMap;
    m_pLightMapToShadowMap = nullptr;
    m_spTexture = nullptr;
    KestoDealloc_dbg(m_pData);
    m_pData = nullptr;
}

void StaticShadowMap::UpdateMemSize()
{
    int64_t bytes = int64_t(m_iDataSize);
    if (m_spTexture)
        bytes += m_spTexture->GetMemSize();
    SetNewMemSize(bytes);
}

int StaticShadowMap::Reload()
{
    const size_t bytes = size_t(std::max<int>(m_iPaddedWidth, 0)) * size_t(std::max<int>(m_iPaddedHeight, 0));
    auto* samples = static_cast<uint8_t*>(KestoAlloc_dbg(std::max<size_t>(bytes, 1), __FILE__, __LINE__));
    if (!samples)
    {
        Quelta::Error.FatalError("malloc failed (variable: %s)", "pDestMem");
        return 1;
    }
    std::memset(samples, 0, bytes);
    DecodeShadowMapRLE(*this, samples);
    char name[64];
    std::snprintf(name, sizeof(name), "<shadowmap:L%i>", m_iLight);
    VTextureObjectPtr texture;
    g_TextureManager.CreateMemoryTexture(
        &texture, m_iPaddedWidth, m_iPaddedHeight, GL_LUMINANCE, GL_LUMINANCE, nullptr, 0.0f,
        BuildTextureFlags(true, true, true, false, false, false), samples, name);
    if (texture)
        texture->SetResourceFlag(SHADOWMAP_RESOURCE_FLAG);
    KestoDealloc_dbg(samples);
    m_spTexture = texture;
    UpdateMemSize();
    return 1;
}

int StaticShadowMap::Unload()
{
    m_spTexture = nullptr;
    UpdateMemSize();
    return 1;
}

int StaticShadowMap::GetAdditionalOutputString(char* buffer, int length)
{
    if (!buffer || length <= 0)
        return -1;
    const int written = std::snprintf(buffer, size_t(length), "dim:%ix%i", int(m_iWidth), int(m_iHeight));
    return std::min(written, length - 1);
}

void StaticShadowMap::OnRemoveResource()
{
    KestoDealloc_dbg(m_pData);
    m_pData = nullptr;
    m_iDataSize = 0;
    UpdateMemSize();
}

void StaticShadowMap::SetLightmapSize(int pageWidth, int pageHeight)
{
    if (pageWidth == m_iWidth && pageHeight == m_iHeight)
        return;
    if (!m_pLightMapToShadowMap)
        m_pLightMapToShadowMap = new (std::nothrow) QelMatrix4x4_cl();
    if (!m_pLightMapToShadowMap)
    {
        Quelta::Error.FatalError("malloc failed (variable: %s)", "m_pLightMapToShadowMap");
        return;
    }
    QelMatrix4x4_cl& m = *m_pLightMapToShadowMap;
    m.Identity();
    const float pw = float(m_iPaddedWidth), ph = float(m_iPaddedHeight);
    m[0] = float(pageWidth) / pw;
    m[5] = float(pageHeight) / ph;
    m[10] = 1.0f;
    m[15] = 1.0f;
    m[12] = -float(m_iX) / pw;
    m[13] = -float(m_iY) / ph;
}

StaticShadowMap* StaticShadowMapManager::CreateShadowMap(int light, int page, uint8_t* data,
                                                         uint32_t dataSize, int width, int height, int x,
                                                         int y)
{
    auto* map = K_NEW StaticShadowMap(this, light, page, data, dataSize, width, height, x, y);
    if (!map)
    {
        KestoDealloc_dbg(data);
        Quelta::Error.FatalError("malloc failed (variable: %s)", "pNewShadowMap");
    }
    return map;
}

// ---------------------------------------------------------------------------------------------
// Run-length decoding: a byte b below 128 is one sample 2b; b from 128 on is followed by a value v
// and gives b - 128 samples of 2v (modulo 256).

int64_t CountShadowMapRLESamples(const uint8_t* data, uint32_t dataSize)
{
    int64_t samples = 0;
    for (uint32_t i = 0; i < dataSize;)
    {
        const uint8_t b = data[i];
        if (b < 128)
        {
            ++samples;
            ++i;
            continue;
        }
        if (i + 1 >= dataSize)
            return -1;
        samples += b - 128;
        i += 2;
    }
    return samples;
}

bool DecodeShadowMapRLE(const uint8_t* data, uint32_t dataSize, int width, int height, int paddedWidth,
                        uint8_t* dest)
{
    if (width <= 0 || height <= 0)
        return dataSize == 0;
    const int strideDiff = paddedWidth - width;
    VASSERT_TEXT(strideDiff >= 0, "iStrideDiff>=0");
    if (strideDiff < 0 || !data || !dest)
        return false;
    const int64_t sampleCount = int64_t(width) * height;
    int64_t j = 0;
    size_t position = 0;
    int column = 0;
    auto put = [&](uint8_t value)
    {
        dest[position++] = value;
        ++j;
        if (++column == width)
        {
            column = 0;
            position += size_t(strideDiff);
        }
    };
    bool complete = true;
    for (uint32_t i = 0; i < dataSize && complete;)
    {
        const uint8_t b = data[i];
        int count = 1;
        uint8_t value = uint8_t(b << 1);
        if (b >= 128)
        {
            if (i + 1 >= dataSize)
                break; // a run head without its value byte: nothing more to read
            count = b - 128;
            value = uint8_t(data[i + 1] << 1);
            i += 2;
        }
        else
            ++i;
        for (int k = 0; k < count; ++k)
        {
            if (j >= sampleCount)
            {
                VASSERT_TEXT(false, "j<=iSampleCount");
                complete = false;
                break;
            }
            put(value);
        }
    }
    const bool exact =
        complete && j == sampleCount && CountShadowMapRLESamples(data, dataSize) == sampleCount;
    VASSERT_TEXT(!complete || j == sampleCount, "j==iSampleCount");
    return exact;
}

bool DecodeShadowMapRLE(const StaticShadowMap& map, uint8_t* dest)
{
    VASSERT_TEXT(map.m_pData != nullptr, "bitmap");
    if (!map.m_pData)
        return false;
    return DecodeShadowMapRLE(map.m_pData, map.m_iDataSize, map.m_iWidth, map.m_iHeight, map.m_iPaddedWidth,
                              dest);
}

StaticShadowMap* GetPrimitiveShadowMap(int primitive, int light)
{
    if (!PrimShadowMapInfos || primitive < 1 || uint32_t(primitive) > NumOfWorldPolys ||
        uint32_t(primitive) > GetPrimitiveCapacity())
        return nullptr;
    return PrimShadowMapInfos[primitive].FindShadowMapForLight(light);
}
