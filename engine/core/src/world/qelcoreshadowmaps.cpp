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

// Gives back the reference that the assignment of a raw pointer took; an empty pointer has nothing
// to release.
StaticShadowMapPtr::~StaticShadowMapPtr()
{
    if (m_pPtr)
        m_pPtr->Release();
}

StaticShadowMapPtr& StaticShadowMapPtr::operator=(const StaticShadowMapPtr& other)
{
    return *this = other.m_pPtr;
}

// The new map is referenced before the old one is released. Assigning the same map again would
// otherwise drop its last reference and destroy it while it is still being stored.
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

// The slots were built by placement new in a raw block, so each counted one is destroyed by hand,
// releasing its map, before the block is freed.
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

// Replaces the previous slots, releasing their maps. A count of 0 or less succeeds with no slots;
// false means that memory ran out, and the object is then empty.
bool PrimShadowMapInfo::Allocate(int n)
{
    Clear();
    if (n <= 0)
        return true;
    // The count is kept in 16 bits, so 40000 requested slots become 32767 and the call still
    // succeeds.
    n = std::min(n, 32767);
    void* block = KestoAlloc_dbg(sizeof(StaticShadowMapPtr) * size_t(n), __FILE__, __LINE__);
    if (!block)
        return false;
    m_pEntryPtr = static_cast<StaticShadowMapPtr*>(block);
    // Each slot must be constructed before its first assignment, which would otherwise release
    // whatever pointer the raw memory held.
    for (int i = 0; i < n; ++i)
        new (&m_pEntryPtr[i]) StaticShadowMapPtr();
    m_iNumLights = int16_t(n);
    return true;
}

// An index outside the array is reported and then ignored. A null map empties the slot.
void PrimShadowMapInfo::SetEntry(int index, StaticShadowMap* map)
{
    const bool inside = m_pEntryPtr && index >= 0 && index < m_iNumLights;
    VASSERT_TEXT(inside, "m_pEntryPtr && iIndex>=0 && iIndex<m_iNumLights");
    if (inside)
        m_pEntryPtr[index] = map;
}

// Fills the first empty slot. The array doesn't grow: when each slot is taken, the call asserts
// and returns false.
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

// Only the last slot can go, and only while it is empty, so the remaining slots keep their
// indices.
bool PrimShadowMapInfo::DropEmptySlot()
{
    if (m_iNumLights <= 0 || m_pEntryPtr[m_iNumLights - 1])
        return false;
    // The slot leaves the count (Clear destroys the counted ones); its storage stays with the array.
    m_pEntryPtr[m_iNumLights - 1].~StaticShadowMapPtr();
    --m_iNumLights;
    return true;
}

// The returned pointer carries no reference of its own; a caller that keeps it must store it in a
// StaticShadowMapPtr.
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
    // Page 3 and light 7 give "Page3_Light07".
    std::snprintf(name, sizeof(name), "Page%i_Light%02i", page, light);
    SetFilename(name);
    SetResourceFlag(SHADOWMAP_RESOURCE_FLAG);
    UpdateMemSize();
}

// The map owns its compressed data and frees it with KestoDealloc_dbg, so the block handed to the
// constructor has to come from the matching allocator.
StaticShadowMap::~StaticShadowMap()
{
    delete m_pLightMapToShadowMap;
    m_pLightMapToShadowMap = nullptr;
    m_spTexture = nullptr;
    KestoDealloc_dbg(m_pData);
    m_pData = nullptr;
}

// Counts the compressed bytes plus the texture, if there is one. It has to run after either
// changes, or the resource manager works with an old size.
void StaticShadowMap::UpdateMemSize()
{
    int64_t bytes = int64_t(m_iDataSize);
    if (m_spTexture)
        bytes += m_spTexture->GetMemSize();
    SetNewMemSize(bytes);
}

// Builds the texture from the compressed data, which is kept so that the texture can be rebuilt
// after Unload. It returns 1 on each path, so success shows in m_spTexture.
int StaticShadowMap::Reload()
{
    // Negative sizes count as 0, and at least one byte is requested, so a null result means
    // failure rather than an empty map.
    const size_t bytes = size_t(std::max<int>(m_iPaddedWidth, 0)) * size_t(std::max<int>(m_iPaddedHeight, 0));
    auto* samples = static_cast<uint8_t*>(KestoAlloc_dbg(std::max<size_t>(bytes, 1), __FILE__, __LINE__));
    if (!samples)
    {
        Quelta::Error.FatalError("malloc failed (variable: %s)", "pDestMem");
        return 1;
    }
    // The decoder writes only the real samples. Clearing first gives the padding, and the rest of
    // a stream that ends early, the value 0.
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
    // The samples are a temporary copy for texture creation only; the compressed form stays in
    // m_pData.
    KestoDealloc_dbg(samples);
    m_spTexture = texture;
    UpdateMemSize();
    return 1;
}

// Drops only the texture reference; the compressed data stays for the next Reload.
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
    // snprintf returns the full length even when it had to cut the text. "dim:128x64" has 10
    // characters, but a buffer of 8 holds 7, and 7 is returned.
    return std::min(written, length - 1);
}

// Gives up the compressed data for good, so a later Reload has nothing to decode. Clearing the
// pointer keeps the destructor from freeing the block twice.
void StaticShadowMap::OnRemoveResource()
{
    KestoDealloc_dbg(m_pData);
    m_pData = nullptr;
    m_iDataSize = 0;
    UpdateMemSize();
}

// Builds the matrix that takes lightmap page coordinates to this map's texture coordinates. When
// the map has the page's own size, it returns before creating one.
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
    // Scale and offset are in units of the padded texture. For a page 256 wide and a map at x = 32
    // padded to 64, the scale is 4 and the offset -0.5: page coordinate 0.25, texel 64, becomes
    // 0.5, which is texel 32 of the map.
    m[0] = float(pageWidth) / pw;
    m[5] = float(pageHeight) / ph;
    m[10] = 1.0f;
    m[15] = 1.0f;
    m[12] = -float(m_iX) / pw;
    m[13] = -float(m_iY) / ph;
}

// Takes over data in each case: the new map owns it, and if the map can't be created it is freed
// here, so the caller must not free it.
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
    // Bytes 5, 131, 40 count as one single sample plus a run of three, 4 in total.
    for (uint32_t i = 0; i < dataSize;)
    {
        const uint8_t b = data[i];
        if (b < 128)
        {
            ++samples;
            ++i;
            continue;
        }
        // A run head without its value byte makes the stream invalid; -1 can't equal a real sample
        // count.
        if (i + 1 >= dataSize)
            return -1;
        samples += b - 128;
        i += 2;
    }
    return samples;
}

// Writes rows of width samples at a distance of paddedWidth, so dest must hold paddedWidth *
// height bytes. True means that the stream filled the map exactly; on false, dest may be partly
// written.
bool DecodeShadowMapRLE(const uint8_t* data, uint32_t dataSize, int width, int height, int paddedWidth,
                        uint8_t* dest)
{
    // An empty map is valid only without data.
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
    // j counts samples while position counts bytes, including the skipped padding. With width 3
    // and padded width 4 the samples land at 0, 1, 2, 4, 5, 6.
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
            // Bytes 133, 40 give five samples of 80. The doubling keeps only the low 8 bits, so a
            // value byte of 200 gives 144.
            count = b - 128;
            value = uint8_t(data[i + 1] << 1);
            i += 2;
        }
        else
            ++i;
        for (int k = 0; k < count; ++k)
        {
            // Checked before each write: a run longer than the space left stops here instead of
            // writing past the last row.
            if (j >= sampleCount)
            {
                VASSERT_TEXT(false, "j<=iSampleCount");
                complete = false;
                break;
            }
            put(value);
        }
    }
    // The separate count also catches a stream that fills the map and then ends in a lone run
    // head, which the loop above leaves without marking it incomplete.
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

// Primitive numbers start at 1 and are checked against both the number in use and the table's
// capacity. Null means that there is no map for this light or that the number is out of range.
StaticShadowMap* GetPrimitiveShadowMap(int primitive, int light)
{
    if (!PrimShadowMapInfos || primitive < 1 || uint32_t(primitive) > NumOfWorldPolys ||
        uint32_t(primitive) > GetPrimitiveCapacity())
        return nullptr;
    return PrimShadowMapInfos[primitive].FindShadowMapForLight(light);
}

// ---------------------------------------------------------------------------------------------
// Shadow-caster geometry

namespace
{
struct V3
{
    float x, y, z;
};
V3 Sub(V3 a, V3 b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
V3 Add(V3 a, V3 b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
V3 Scale(V3 a, float s)
{
    return {a.x * s, a.y * s, a.z * s};
}
float Dot(V3 a, V3 b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
V3 Cross(V3 a, V3 b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Length(V3 a)
{
    return std::sqrt(Dot(a, a));
}
// A zero vector stays zero instead of being divided by its length.
V3 Unit(V3 a)
{
    const float length = Length(a);
    return length > 0.0f ? Scale(a, 1.0f / length) : V3{0, 0, 0};
}
V3 LightPosition(int light)
{
    return {LightSrcPos[light].x, LightSrcPos[light].y, LightSrcPos[light].z};
}
bool IsEntity(int entity)
{
    return ObjectPosition && entity >= 1 && uint32_t(entity) <= g_iEntityTableCapacity;
}
// Light numbers start at 1; both the slots in use and the table's capacity limit them.
bool IsLightNumber(int light)
{
    return LightSrcPos && light >= 1 && uint32_t(light) <= NumLightSlots &&
           uint32_t(light) <= GetLightCapacity();
}
// The entity's bounding sphere: its position and its model's radius times its scale.
void EntitySphere(int entity, V3& centre, float& radius)
{
    const QelVector_cl& p = ObjectPosition[entity];
    centre = {p.x, p.y, p.z};
    const CoreModel* model = ObjectModelPtr ? ObjectModelPtr[entity] : nullptr;
    // An entity without a model counts as a point at its position.
    radius = model ? model->m_fRadius * ObjectScaleFactor[entity] : 0.0f;
}
void BoxCorners(const BBox_t& box, V3 corners[8])
{
    // Bits 0, 1 and 2 of i choose the maximum of x, y and z: corner 5 is maximum x, minimum y,
    // maximum z.
    for (int i = 0; i < 8; ++i)
        corners[i] = {float(i & 1 ? box.m_iMaxX : box.m_iMinX), float(i & 2 ? box.m_iMaxY : box.m_iMinY),
                      float(i & 4 ? box.m_iMaxZ : box.m_iMinZ)};
}
// Boxes that only touch count as overlapping.
bool Overlap(const BBox_t& a, const BBox_t& b)
{
    return a.m_iMinX <= b.m_iMaxX && b.m_iMinX <= a.m_iMaxX && a.m_iMinY <= b.m_iMaxY &&
           b.m_iMinY <= a.m_iMaxY && a.m_iMinZ <= b.m_iMaxZ && b.m_iMinZ <= a.m_iMaxZ;
}
float PlaneDistance(const float* plane, V3 p)
{
    return plane[0] * p.x + plane[1] * p.y + plane[2] * p.z + plane[3];
}
int32_t Truncated(float value)
{
    // Clamped first, because converting a float outside the int range is undefined. The conversion
    // cuts toward zero: -3.7 becomes -3.
    return int32_t(std::clamp(value, -32000000.0f, 32000000.0f));
}
} // namespace

// The normal is (p2 - p0) x (p1 - p0): points (0,0,0), (1,0,0), (0,1,0) give (0,0,-1), so swapping
// p1 and p2 turns the plane round. Points on one line return false and leave plane untouched.
bool PlaneFromThreePoints(const float* p0, const float* p1, const float* p2, float* plane)
{
    const V3 a{p0[0], p0[1], p0[2]}, b{p1[0], p1[1], p1[2]}, c{p2[0], p2[1], p2[2]};
    const V3 normal = Cross(Sub(c, a), Sub(b, a));
    const float length = Length(normal);
    if (length == 0.0f)
        return false;
    const V3 n = Scale(normal, 1.0f / length);
    plane[0] = n.x;
    plane[1] = n.y;
    plane[2] = n.z;
    plane[3] = -Dot(n, a);
    return true;
}

// Moves the point along its ray from the light to 0.75 of the range, even if that brings it
// closer. A range of 1000 gives 750, or 900 for a dynamic light. A point at the light stays there,
// and an invalid light returns the point unchanged.
void ProjectPointAwayFromLight(float x, float y, float z, int light, float* out)
{
    if (!IsLightNumber(light))
    {
        out[0] = x;
        out[1] = y;
        out[2] = z;
        return;
    }
    const V3 origin = LightPosition(light);
    float range = float(LightSrcRange[light]);
    if (LightSrcDynamic[light])
        range *= 1.2f;
    const V3 p = Add(origin, Scale(Unit(Sub(V3{x, y, z}, origin)), 0.75f * range));
    out[0] = p.x;
    out[1] = p.y;
    out[2] = p.z;
}

// Box around the entity's bounding sphere and its shadow. An invalid entity leaves box as it was;
// with an invalid light only the sphere's box results.
void ComputeEntityShadowBox(int light, int entity, BBox_t& box)
{
    if (!IsEntity(entity))
        return;
    V3 centre;
    float radius;
    EntitySphere(entity, centre, radius);
    box.m_iMinX = Truncated(centre.x - radius);
    box.m_iMinY = Truncated(centre.y - radius);
    box.m_iMinZ = Truncated(centre.z - radius);
    box.m_iMaxX = Truncated(centre.x + radius);
    box.m_iMaxY = Truncated(centre.y + radius);
    box.m_iMaxZ = Truncated(centre.z + radius);
    V3 corners[8];
    BoxCorners(box, corners);
    // The corners were taken before the loop, so the growing box doesn't change the points still
    // to be projected.
    for (const V3& corner : corners)
    {
        float moved[3];
        ProjectPointAwayFromLight(corner.x, corner.y, corner.z, light, moved);
        box.m_iMinX = std::min(box.m_iMinX, Truncated(moved[0]));
        box.m_iMinY = std::min(box.m_iMinY, Truncated(moved[1]));
        box.m_iMinZ = std::min(box.m_iMinZ, Truncated(moved[2]));
        box.m_iMaxX = std::max(box.m_iMaxX, Truncated(moved[0]));
        box.m_iMaxY = std::max(box.m_iMaxY, Truncated(moved[1]));
        box.m_iMaxZ = std::max(box.m_iMaxZ, Truncated(moved[2]));
    }
}

// A plane count of 0 means that no frustum could be built; IsPrimitiveInEntityShadow then decides
// by the record's box alone.
void ComputeEntityShadowFrustum(EntityShadowFrustum& record)
{
    record.m_iPlaneCount = 1;
    if (!IsEntity(record.m_iCasterEntity) || !IsLightNumber(record.m_iLight))
    {
        record.m_iPlaneCount = 0;
        return;
    }
    const BBox_t& box = ComputeAnimatedBoundingBox(record.m_iCasterEntity);
    const V3 raw = LightPosition(record.m_iLight);
    const V3 light{std::round(raw.x), std::round(raw.y), std::round(raw.z)};
    V3 centre;
    float radius;
    EntitySphere(record.m_iCasterEntity, centre, radius);
    // The frustum's axis runs from the rounded light position to the centre of the caster's
    // sphere.
    const V3 d = Unit(Sub(centre, light));
    V3 corners[8];
    BoxCorners(box, corners);
    float nearDistance = 1e30f;
    for (const V3& corner : corners)
        nearDistance = std::min(nearDistance, Dot(Sub(corner, light), d));
    // The light is inside the box, or less than one unit before it along the axis, so no frustum
    // in front of the light can enclose the caster.
    if (nearDistance < 1.0f)
    {
        record.m_iPlaneCount = 0;
        return;
    }
    const V3 nearPoint = Add(light, Scale(d, nearDistance));
    // Plane 0 passes through the box corner nearest the light and faces away from it. With the
    // light at the origin, axis (1,0,0) and distance 40 it is (1, 0, 0, -40).
    record.m_fPlanes[0][0] = d.x;
    record.m_fPlanes[0][1] = d.y;
    record.m_fPlanes[0][2] = d.z;
    record.m_fPlanes[0][3] = -Dot(d, nearPoint);
    const float lightPos[3] = {light.x, light.y, light.z},
                nearPos[3] = {nearPoint.x, nearPoint.y, nearPoint.z};
    record.m_iPlaneCount = BuildShadowFrustumSidePlanes(lightPos, nearPos, box, record.m_fPlanes);
}

// Needs planes[0] already filled, since its normal is the axis. Up to four side planes follow from
// planes[1], so there must be room for five; the returned count includes the first.
uint32_t BuildShadowFrustumSidePlanes(const float* lightPos, const float* nearPoint, const BBox_t& box,
                                      float (*planes)[4])
{
    const V3 n{planes[0][0], planes[0][1], planes[0][2]};
    const V3 nearV{nearPoint[0], nearPoint[1], nearPoint[2]};
    const V3 fixed{1241.03f, 181.03f, -1435.03f};
    // Dropping the fixed point onto the near plane gives a direction a within that plane; b is
    // perpendicular to both a and the axis.
    const V3 projected = Sub(fixed, Scale(n, Dot(Sub(fixed, nearV), n)));
    const V3 a = Unit(Sub(projected, nearV));
    const V3 b = Cross(a, n);
    V3 corners[8];
    BoxCorners(box, corners);
    float minA = 1e30f, maxA = -1e30f, minB = 1e30f, maxB = -1e30f;
    for (const V3& corner : corners)
    {
        const V3 rel = Sub(corner, nearV);
        minA = std::min(minA, Dot(rel, a));
        maxA = std::max(maxA, Dot(rel, a));
        minB = std::min(minB, Dot(rel, b));
        maxB = std::max(maxB, Dot(rel, b));
    }
    // The rectangle's corners go round in order, so neighbours k and (k + 1) % 4 form its edges.
    const float ra[4] = {minA, maxA, maxA, minA}, rb[4] = {minB, minB, maxB, maxB};
    V3 rect[4];
    for (int k = 0; k < 4; ++k)
        rect[k] = Add(nearV, Add(Scale(a, ra[k]), Scale(b, rb[k])));
    // Inside the frustum is in front of every plane: a side plane is turned to face the axis.
    const V3 inside = Add(Add(nearV, Scale(a, 0.5f * (minA + maxA))), Scale(b, 0.5f * (minB + maxB)));
    uint32_t count = 1;
    for (int k = 0; k < 4; ++k)
    {
        const V3 p = rect[k], q = rect[(k + 1) % 4];
        const float p1[3] = {p.x, p.y, p.z}, p2[3] = {q.x, q.y, q.z};
        float* plane = planes[count];
        // An edge that gives no plane, such as one of zero length for a flat box, is left out
        // without using a slot.
        if (!PlaneFromThreePoints(lightPos, p1, p2, plane))
            continue;
        // The point order may give either direction; negating the four values turns the plane
        // round without moving it.
        if (PlaneDistance(plane, inside) < 0.0f)
            for (int i = 0; i < 4; ++i)
                plane[i] = -plane[i];
        ++count;
    }
    return count;
}

bool IsPrimitiveInEntityShadow(int primitive, const EntityShadowFrustum& record)
{
    if (!PrimBox || primitive < 1 || uint32_t(primitive) > NumOfWorldPolys ||
        uint32_t(primitive) > GetPrimitiveCapacity() || !Overlap(PrimBox[primitive], record.m_Box))
        return false;
    V3 corners[8];
    BoxCorners(PrimBox[primitive], corners);
    for (uint32_t i = 0; i < record.m_iPlaneCount && i < 9; ++i)
    {
        // The box is rejected only when all eight corners lie on or behind the same plane. A box
        // that is outside without being behind one single plane is still accepted, so the test may
        // accept too much.
        bool allBehind = true;
        for (const V3& corner : corners)
            allBehind = allBehind && PlaneDistance(record.m_fPlanes[i], corner) <= 0.0f;
        if (allBehind)
            return false;
    }
    return true;
}

// The caster isn't tested against itself. Bounding spheres stand for both entities, so the answer
// is an estimate and not an exact shadow test.
bool IsEntityInEntityShadow(int entity, const EntityShadowFrustum& record)
{
    if (entity == record.m_iCasterEntity || !IsEntity(entity) || !IsEntity(record.m_iCasterEntity) ||
        !IsLightNumber(record.m_iLight) || !Overlap(ComputeAnimatedBoundingBox(entity), record.m_Box))
        return false;
    const V3 light = LightPosition(record.m_iLight);
    V3 caster, target;
    float casterRadius, targetRadius;
    EntitySphere(record.m_iCasterEntity, caster, casterRadius);
    EntitySphere(entity, target, targetRadius);
    const float casterDistance = Length(Sub(caster, light));
    const float targetDistance = Length(Sub(target, light));
    // An entity wholly nearer to the light than the caster's front can't be in its shadow: a
    // caster at 100 with radius 10 starts at 90, while one at 70 with radius 15 ends at 85.
    if (casterDistance - casterRadius > targetDistance + targetRadius)
        return false;
    // The light within 1.0 of the caster's surface or inside it: everything around is shadowed.
    if (casterDistance <= casterRadius + 1.0f || targetDistance <= targetRadius)
        return true;
    // The cone from the light around the caster's sphere (half angle asin(r / d)) meets the entity's
    // sphere when the angle between the axes is at most the sum of both half angles.
    const float cosAxes = std::clamp(
        Dot(Sub(caster, light), Sub(target, light)) / (casterDistance * targetDistance), -1.0f, 1.0f);
    // Rounding could push the cosine slightly past 1, where acos gives NaN; the clamp above
    // prevents that. The early returns have already removed a light at either centre, so the
    // division isn't by zero.
    const float axes = std::acos(cosAxes);
    const float coneHalf = std::asin(std::min(casterRadius / casterDistance, 1.0f));
    const float targetHalf = std::asin(std::min(targetRadius / targetDistance, 1.0f));
    // A caster of radius 10 at 100 has a half angle of about 5.7 degrees, an entity of radius 30
    // at 200 about 8.6, so they meet while the axes are up to about 14.4 degrees apart.
    return axes <= coneHalf + targetHalf;
}
