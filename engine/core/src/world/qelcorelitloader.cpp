// Serves the world load: the lighting-information file, the lightmap pages and the primitives'
// places in them, the lights' primitive lists and the creation of the static shadow maps.
#include <engine/qelapiconfig.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapiworld.hpp>

#include <materials/qelcoretexturemanager.hpp>
#include <services/qelcoreloadprogress.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <terrain/qelcorebezier.hpp>
#include <terrain/qelcoreheightfield.hpp>
#include <world/qelcorelitloader.hpp>
#include <world/qelcoreshadowmaps.hpp>
#include <world/qelcoreworldfile.hpp>

#include <kesto/dynarray.hpp>
#include <kesto/kestomemory.hpp>
#include <kesto/vassert.hpp>
#include <kesto/vfilehelper.hpp>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

// Loads a world's baked lighting: lightmap pages, each primitive's place on them, shadow maps and
// the lists of primitives each light reaches. LoadLitStreams first offers the file to the chunked
// loader and, if that cannot open it, reopens it for the old form with versions 3 and 4. Both fill
// the same page table and primitive tables, and a missing file yields one plain page instead. The
// page table must exist before coordinates or shadow maps refer to it. Numbers from the file are
// checked against the world's tables before they serve as indices.
LightmapPage* LightMapPages = nullptr;
// The number of constructed entries, which FreeLightMapPages needs to destroy them; for loaded
// files it is one more than the page count.
uint32_t LightMapPageTableSize = 0;
// Set by the old-form reader to its page count, which CreateOldShadowMap checks references
// against. The chunked loader checks against its own m_iPages instead.
uint32_t LightMapPageCounter = 0;
VColorRef g_DefaultLightmapColor;

namespace
{
constexpr uint32_t kChunkHEAD = VCHUNKID('H', 'E', 'A', 'D');
constexpr uint32_t kChunkPAGE = VCHUNKID('P', 'A', 'G', 'E');
constexpr uint32_t kChunkPLRF = VCHUNKID('P', 'L', 'R', 'F');
constexpr uint32_t kChunkLPRF = VCHUNKID('L', 'P', 'R', 'F');
constexpr uint32_t kChunkSMAP = VCHUNKID('S', 'M', 'A', 'P');
// Stands directly behind the compressed samples in a SMAP chunk; any other value there means the
// reader has lost its place in the data.
constexpr int32_t kShadowMapEndMarker = int32_t(0xABCD1234u);
constexpr int kMaxChunkedVersion = 5;
// With the extra entry the table then holds at most 1024 pages, well within the 16-bit page number
// stored per primitive.
constexpr uint32_t kMaxPages = 1023;
constexpr int kOldNameBytes = 1024;
constexpr int kMaxSlots = 32767;

// Takes 64 bits so that negative numbers and large unsigned ones from the file are both judged
// correctly. It also serves as the condition of loops from 1, which then end at the smaller of the
// two limits.
bool IsPrimitive(int64_t primitive)
{
    return primitive >= 1 && primitive <= int64_t(NumOfWorldPolys) &&
           primitive <= int64_t(GetPrimitiveCapacity());
}

// A light must lie both within the slots in use and within the table's capacity.
bool IsLight(int64_t light)
{
    return light >= 1 && light <= int64_t(NumLightSlots) && light <= int64_t(GetLightCapacity());
}

// Lights that own their list of reached primitives (the teardown frees only theirs).
bool IsStaticLight(int64_t light)
{
    return IsLight(light) && LightSrcDynamic[light] == 0;
}

uint32_t WorldVertexCount(uint32_t primitive)
{
    // The first reference of a primitive holds its vertex count and the vertices follow it, hence
    // the first + 1 wherever coordinates are stored.
    return VertexRefs ? VertexRefs[PrimFirstVertexRef[primitive]] : 0;
}

// A new page table of `entries` constructed pages; false when it cannot be allocated.
bool CreatePageTable(uint32_t entries)
{
    VASSERT_TEXT(LightMapPages == nullptr, "LightMapPages==0");
    // Releases a table left from an earlier load in case the assertion is not active, and resets
    // the page counter; a caller must therefore set the counter after this function.
    FreeLightMapPages();
    void* block = KestoAlloc_dbg(sizeof(LightmapPage) * size_t(entries), __FILE__, __LINE__);
    if (!block)
        return false;
    LightMapPages = static_cast<LightmapPage*>(block);
    // The block is raw memory, so each page is constructed in place; FreeLightMapPages calls the
    // destructors by hand to match.
    for (uint32_t i = 0; i < entries; ++i)
        new (&LightMapPages[i]) LightmapPage();
    LightMapPageTableSize = entries;
    return true;
}

bool ApplyCoreLightingMode(int mode)
{
    // Without an installed function the mode counts as applied, so no warning follows.
    return g_LitLoaderUpcalls.pfnSetLightingModeCore ? g_LitLoaderUpcalls.pfnSetLightingModeCore(mode) : true;
}

// Stores the page's shadow-map size for the map: the matrix from the page's coordinates.
void SizeShadowMapToPage(StaticShadowMap* map, uint32_t page)
{
    if (map && LightMapPages && page < LightMapPageTableSize)
        map->SetLightmapSize(LightMapPages[page].m_iWidth, LightMapPages[page].m_iHeight);
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Pages

LightmapPage::~LightmapPage()
{
    for (VTextureObjectPtr& map : m_spMaps)
        map = nullptr;
    m_spTexture = nullptr;
    KestoDealloc_dbg(m_pPixels);
    m_pPixels = nullptr;
}

// Records the size even when the texture is null, because the placement of primitives and shadow
// maps divides by it. Map 0 holds the reference and m_spTexture names the same texture.
void LightmapPage::SetTexture(VTextureObject* texture, int width, int height)
{
    m_iWidth = width;
    m_iHeight = height;
    m_spMaps[0] = texture;
    m_spTexture = m_spMaps[0].Get();
}

// Can be called repeatedly: once the table is gone, a call only resets the counters.
void FreeLightMapPages()
{
    if (LightMapPages)
    {
        for (uint32_t i = 0; i < LightMapPageTableSize; ++i)
            LightMapPages[i].~LightmapPage();
        KestoDealloc_dbg(LightMapPages);
    }
    LightMapPages = nullptr;
    LightMapPageTableSize = 0;
    LightMapPageCounter = 0;
}

VTextureObject* LoadLightmapTexture(const char* fileName)
{
    // Without an installed function the lightmaps are loaded uncompressed.
    const bool compression =
        g_LitLoaderUpcalls.pfnLightmapCompression ? g_LitLoaderUpcalls.pfnLightmapCompression() : false;
    VTextureObjectPtr texture;
    g_TextureManager.LoadTextureFile(
        texture, 0, nullptr, 0.0f, BuildTextureFlags(true, true, true, false, compression, false), fileName);
    return texture.Get();
}

void SetPrimitiveLightmapCoords(uint32_t primitive, int page, const LightmapPrimitiveEntry& entry)
{
    // Primitive 0 and numbers or pages outside the tables are ignored without an error, so a list
    // may contain them.
    if (primitive == 0 || !IsPrimitive(primitive) || !LightMapPages || page < 0 ||
        uint32_t(page) >= LightMapPageTableSize)
        return;
    PrimLightmapPage[primitive] = int16_t(page);
    const int type = PrimType[primitive];
    const float pageWidth = float(LightMapPages[page].m_iWidth),
                pageHeight = float(LightMapPages[page].m_iHeight);
    if (type < PRIMTYPE_FIRST_PATCH)
    {
        // Without coordinates the primitive still has its page set above; the plain page relies on
        // this, as it supplies none.
        if (!entry.m_pCoords)
            return;
        const uint32_t first = PrimFirstVertexRef[primitive];
        const uint32_t n = WorldVertexCount(primitive);
        for (uint32_t i = 0; i < n; ++i)
        {
            VertexRefLightmapU[first + 1 + i] = entry.m_pCoords[2 * i];
            VertexRefLightmapV[first + 1 + i] = entry.m_pCoords[2 * i + 1];
        }
        return;
    }
    const int index = PrimPatchIndex[primitive];
    if (type <= PRIMTYPE_LAST_PATCH)
    {
        if (!BezierPatches || index < 1 || uint32_t(index) > GetPatchCapacity())
            return;
        BezierPatchRecord& patch = BezierPatches[index];
        // Scale and offset are fractions of the page: a patch 64 texels wide at x = 128 on a page
        // of 256 gets scale 0.25 and offset 0.5.
        patch.m_fLightmapScaleU = float(entry.m_iWidth) / pageWidth;
        patch.m_fLightmapScaleV = float(entry.m_iHeight) / pageHeight;
        patch.m_fLightmapOffsetU = float(entry.m_iX) / pageWidth;
        patch.m_fLightmapOffsetV = float(entry.m_iY) / pageHeight;
        return;
    }
    if (!Heightfields || index < 1 || uint32_t(index) > GetHeightfieldCapacity())
        return;
    HeightfieldRecord& field = Heightfields[index];
    // A grid without extent counts as one sample step, so the scale stays finite.
    const float extentU = float(std::max(field.m_iRectMax[0] - field.m_iRectMin[0], 1));
    const float extentV = float(std::max(field.m_iRectMax[1] - field.m_iRectMin[1], 1));
    // The factor is per sample step and spans the texel centres, hence width - 1: 33 texels over
    // 32 steps on a page of 256 give 32 / 256 / 32 = 1/256, one texel per step.
    field.m_fLightmapScaleU = (float(entry.m_iWidth) - 1.0f) / pageWidth / extentU;
    field.m_fLightmapScaleV = (float(entry.m_iHeight) - 1.0f) / pageHeight / extentV;
    field.m_fLightmapOffsetU = float(entry.m_iX) / pageWidth;
    field.m_fLightmapOffsetV = float(entry.m_iY) / pageHeight;
}

namespace
{
bool CheckOldPageSize(int width, int height)
{
    // Each side must lie within 64 to 2048, both included; the error is reported here, so callers
    // only pass the failure on.
    if (width > 2048 || height > 2048)
    {
        Quelta::Error.FatalError("LightMap Page Size can\xB4t be larger than 2048*2048!");
        return false;
    }
    if (width < 64 || height < 64)
    {
        Quelta::Error.FatalError("LightMap Page Size can\xB4t be smaller than 64*64!");
        return false;
    }
    return true;
}
} // namespace

// The size is checked before anything else, so a bad size fails even for a page without
// primitives. Otherwise an empty page is a success that loads no texture and leaves its table
// entry as it was.
bool LoadLightmapPageFromFile(int page, int width, int height, int count, LightmapPrimitiveEntry* entries,
                              const char* path)
{
    if (!CheckOldPageSize(width, height))
        return false;
    if (count == 0 || !entries || !LightMapPages || page < 0 || uint32_t(page) >= LightMapPageTableSize)
        return true;
    // The page's size has to be stored before the loop, which turns texel positions into fractions
    // by it.
    LightMapPages[page].SetTexture(LoadLightmapTexture(path), width, height);
    for (int i = 0; i < count; ++i)
        SetPrimitiveLightmapCoords(entries[i].m_iPrimitive, page, entries[i]);
    return true;
}

// Takes over the pixels on every path: they are freed here whether the upload succeeds, fails or
// has nothing to do. The caller must not touch them afterwards, while the entries stay the
// caller's.
bool UploadLightmapPage(int page, int width, int height, int count, LightmapPrimitiveEntry* entries,
                        uint8_t* pixels)
{
    if (!CheckOldPageSize(width, height))
    {
        KestoDealloc_dbg(pixels);
        return false;
    }
    if (count == 0 || !entries || !pixels)
    {
        KestoDealloc_dbg(pixels);
        return true;
    }
    VASSERT_TEXT(LightMapPages != nullptr, "LightMapPages");
    if (!LightMapPages || page < 0 || uint32_t(page) >= LightMapPageTableSize)
    {
        KestoDealloc_dbg(pixels);
        return false;
    }
    LightmapPage& target = LightMapPages[page];
    target.m_iWidth = width;
    target.m_iHeight = height;
    target.m_pPixels = pixels;
    // The pixels must stay allocated through this call. Without an installed function the page
    // keeps the texture it had.
    if (g_LitLoaderUpcalls.pfnCreateLightmapPageTexture)
        target.m_spTexture = g_LitLoaderUpcalls.pfnCreateLightmapPageTexture(width, height, pixels);
    KestoDealloc_dbg(target.m_pPixels);
    target.m_pPixels = nullptr;
    for (int i = 0; i < count; ++i)
        SetPrimitiveLightmapCoords(entries[i].m_iPrimitive, page, entries[i]);
    return true;
}

// Stands in for a missing lighting file: a single page of one colour that all lightmapped
// primitives share. Because every texel is equal, the coordinates within the page make no
// difference.
void CreateDummyLightmapPage()
{
    const uint32_t primitives = std::min(NumOfWorldPolys, GetPrimitiveCapacity());
    // Sized for all primitives, and for at least one, so the allocation never asks for zero bytes.
    const size_t bytes = sizeof(LightmapPrimitiveEntry) * std::max<size_t>(primitives, 1);
    auto* entries = static_cast<LightmapPrimitiveEntry*>(KestoAlloc_dbg(bytes, __FILE__, __LINE__));
    if (!entries)
    {
        Quelta::Error.FatalError("Could not allocate %i bytes for Lightmap Primitive List!", int(bytes));
        return;
    }
    int count = 0;
    for (uint32_t p = 1; p <= primitives; ++p)
    {
        // Lighting modes 2 and 4 are both lightmapped.
        const bool litPolygon = PrimType[p] < PRIMTYPE_FIRST_PATCH && (PrimLit[p] == 4 || PrimLit[p] == 2);
        // Patches and heightfields get an entry whatever their lighting mode; polygons only when
        // lightmapped. The values are width, height, x and y, then the number and no coordinates.
        if (litPolygon || PrimType[p] >= PRIMTYPE_FIRST_PATCH)
            entries[count++] = LightmapPrimitiveEntry{16, 16, 0, 0, p, nullptr};
    }
    if (!CreatePageTable(1))
    {
        KestoDealloc_dbg(entries);
        Quelta::Error.FatalError("Could not allocate %i bytes for Lightmap Primitive List!",
                                 int(sizeof(LightmapPage)));
        return;
    }
    // With no lightmapped primitive the one page exists but has neither size nor texture set here.
    if (count > 0)
    {
        constexpr int kSize = 256;
        auto* pixels = static_cast<uint8_t*>(KestoAlloc_dbg(size_t(kSize) * kSize * 3, __FILE__, __LINE__));
        if (!pixels)
        {
            KestoDealloc_dbg(entries);
            Quelta::Error.FatalError("Could not allocate 192kB for Dummy Lightmap Page!");
            return;
        }
        const VColorRef colour = g_DefaultLightmapColor;
        for (int i = 0; i < kSize * kSize; ++i)
        {
            pixels[3 * i] = colour.r;
            pixels[3 * i + 1] = colour.g;
            pixels[3 * i + 2] = colour.b;
        }
        // The pixels belong to the upload from here on; only the entry list remains to be freed.
        UploadLightmapPage(0, kSize, kSize, count, entries, pixels);
    }
    KestoDealloc_dbg(entries);
}

// Extends a static light's list by numbers, without looking for duplicates. Word 0 is the count:
// {2, 5, 9} extended by 12 becomes {3, 5, 9, 12}. The light number is returned in every case, so
// the result does not tell whether anything was added.
int AppendLightAffectedPrimitives(int light, int count, const uint32_t* numbers)
{
    if (!IsStaticLight(light) || count <= 0 || !numbers)
        return light;
    uint32_t* old = LightSrcAffectedPrimitives[light];
    const uint32_t oldCount = old ? old[0] : 0;
    auto* list = static_cast<uint32_t*>(
        KestoAlloc_dbg(sizeof(uint32_t) * (size_t(oldCount) + size_t(count) + 1), __FILE__, __LINE__));
    if (!list)
    {
        Quelta::Error.FatalError("malloc failed (variable: %s)", "LightSrcAffectedPrimitives");
        return light;
    }
    list[0] = oldCount + uint32_t(count);
    if (old)
        std::memcpy(list + 1, old + 1, sizeof(uint32_t) * oldCount);
    std::memcpy(list + 1 + oldCount, numbers, sizeof(uint32_t) * size_t(count));
    // The old list is released only after it has been copied, so a failed allocation above leaves
    // the light with its former list.
    KestoDealloc_dbg(old);
    LightSrcAffectedPrimitives[light] = list;
    return light;
}

// Derives the lists from the primitives' shadow maps, for version 3 files, which do not carry
// them. Every static light is checked against every primitive, so the primitives' shadow maps have
// to be complete before this runs.
void BuildLightAffectedPrimitivesFromShadowMaps()
{
    if (!PrimShadowMapInfos || !LightSrcAffectedPrimitives)
        return;
    DynArray_cl<uint32_t> found(1024, 0);
    for (uint32_t light = 1; IsLight(light); ++light)
    {
        if (!IsStaticLight(light))
            continue;
        int count = 0;
        for (uint32_t p = 1; IsPrimitive(p); ++p)
            if (PrimShadowMapInfos[p].FindShadowMapForLight(int(light)))
                found[count++] = p;
        if (count > 0)
            AppendLightAffectedPrimitives(int(light), count, found.GetDataPtr());
    }
}

// Clears one primitive's shadow-map slots; a missing table or a number above the capacity is
// ignored.
void ClearPrimitiveShadowMaps(uint32_t primitive)
{
    if (PrimShadowMapInfos && primitive <= GetPrimitiveCapacity())
        PrimShadowMapInfos[primitive].Clear();
}

namespace
{
// A map whose padded side would not fit its 16-bit field is left out; the load goes on.
void WarnShadowMapTooLarge(const char* file, int light, int page, int width, int height)
{
    Quelta::Error.Warning("Lit file %s: the shadowmap of light %i on page %i is %i x %i samples, more than "
                          "%i on a side: left out",
                          file, light, page, width, height, MAX_SHADOWMAP_SIDE);
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Chunked form

LitFileLoader::~LitFileLoader()
{
    KestoDealloc_dbg(m_pExtra);
    m_pExtra = nullptr;
}

// The extra data is only needed during the load. The pointer is cleared, so the destructor, which
// covers loads that end early, does not free it twice.
void LitFileLoader::OnFinishLoading()
{
    KestoDealloc_dbg(m_pExtra);
    m_pExtra = nullptr;
}

void LitFileLoader::OnError(const char* message)
{
    // Errors before the first chunk are kept silent: a file in the old form fails at that stage,
    // and LoadLitStreams goes on to read it by the other reader.
    if (m_bInChunk)
        Quelta::Error.FatalError("Error loading lit file '%s' :\n%s", GetFilename(), message);
}

void LitFileLoader::OnWarning(const char* message)
{
    if (m_bInChunk)
        Quelta::Error.Warning("Lit file : %s", message);
}

bool LitFileLoader::ReadShort(int16_t* value)
{
    uint8_t bytes[2];
    // Reads byte by byte, low byte first, so the value does not depend on the machine's byte
    // order.
    if (Read(bytes, 2) != 2)
        return false;
    *value = int16_t(uint16_t(bytes[0] | (bytes[1] << 8)));
    return true;
}

// Returns false so that a check can record its error and leave the reader in one statement.
bool LitFileLoader::Fail(const char* message)
{
    SetError(message);
    return false;
}

// Called before allocations and loops sized by the file, so a corrupted count cannot ask for more
// than the chunk holds. The product is formed in 64 bits and does not wrap for 32-bit counts.
bool LitFileLoader::FitsChunk(int64_t count, int64_t size)
{
    if (count < 0 || count * size > GetChunkBytesLeft())
        return Fail("Count larger than the chunk");
    return true;
}

bool LitFileLoader::OnStartChunk(uint32_t chunkID, int32_t chunkLength)
{
    (void)chunkLength;
    // From here on OnError and OnWarning report to the user.
    m_bInChunk = true;
    if (chunkID == kChunkHEAD)
        return ReadHead();
    // An unknown chunk is accepted without reading it.
    if (chunkID != kChunkPAGE && chunkID != kChunkPLRF && chunkID != kChunkLPRF && chunkID != kChunkSMAP)
        return true;
    // PAGE and SMAP need the HEAD's page table (their own errors); the lists do not.
    switch (chunkID)
    {
    case kChunkPAGE: return ReadPage();
    case kChunkSMAP: return ReadShadowMap();
    default: break;
    }
    VASSERT_TEXT(m_iVersion != -1, "m_iVersion != -1");
    return chunkID == kChunkPLRF ? ReadPrimitiveSlots() : ReadLightPrimitives();
}

bool LitFileLoader::ReadHead()
{
    // The value -1 means no HEAD has been read yet. The test also keeps a second HEAD from
    // replacing a page table that primitives already refer to.
    if (m_iVersion != -1)
        return Fail("Second HEAD chunk");
    int32_t version = 0;
    if (!ReadInt(&version))
        return false;
    m_iVersion = version;
    if (version > kMaxChunkedVersion)
        return Fail("Unsupported lit file version number");
    if (!ReadInt(m_iHeader, 4) || !ReadInt(&m_iPages) || HasFailed())
        return false;
    if (m_iPages < 0 || uint32_t(m_iPages) > kMaxPages)
        return Fail("Invalid number of lightmap pages");
    m_iCurrentPage = 0;
    // Pages are numbered from 1 in this form, so three pages need four entries and entry 0 stays
    // empty.
    if (!CreatePageTable(uint32_t(m_iPages) + 1))
    {
        Quelta::Error.FatalError("malloc failed (variable: %s)", "LightMapPages");
        return Fail("Out of memory");
    }
    if (g_LitLoaderUpcalls.pfnSetLightingMode)
        g_LitLoaderUpcalls.pfnSetLightingMode(m_iHeader[1]);
    return true;
}

// Reads one page's textures and then the places of its primitives. The chunks carry no page
// number: their order gives it, counted in m_iCurrentPage.
bool LitFileLoader::ReadPage()
{
    if (m_iVersion == -1 || !LightMapPages)
        return Fail("PAGE chunk before the HEAD chunk");
    // Checked before the increment, so the page index never exceeds m_iPages, the last entry of
    // the table.
    if (m_iCurrentPage >= m_iPages)
        return Fail("More PAGE chunks than the HEAD chunk announced");
    LightmapPage& page = LightMapPages[++m_iCurrentPage];
    char mapCount = 0;
    if (!ReadChar(&mapCount))
        return false;
    if (mapCount != 1 && mapCount != 4)
        return Fail("Invalid number of maps in a page");
    for (int k = 0; k < mapCount; ++k)
    {
        int16_t width = 0, height = 0;
        char name[260];
        if (!ReadShort(&width) || !ReadShort(&height) || !ReadString(name, int(sizeof(name))))
            return false;
        VTextureObject* texture = LoadLightmapTexture(name);
        // The first map sets the page's size and main texture; the sizes given for further maps
        // are read but not used.
        if (k == 0)
            page.SetTexture(texture, width, height);
        else
            page.m_spMaps[k] = texture;
    }
    int32_t count = 0;
    // Each record has at least two words, 8 bytes, which bounds the count before the loop starts.
    if (!ReadInt(&count) || !FitsChunk(count, 8))
        return false;
    for (int32_t i = 0; i < count; ++i)
    {
        int32_t primitive = 0, vertices = 0;
        if (!ReadInt(&primitive) || !ReadInt(&vertices))
            return false;
        if (!IsPrimitive(primitive))
            return Fail("Invalid Primitive reference");
        const QEL_PRIMITIVE_Type kind = Quelta::World.GetPrimitiveType(primitive);
        const bool polygon = kind == QEL_PRIMITIVE_POLYGON || kind == QEL_PRIMITIVE_TRIANGLELIST;
        // For polygons the count must match the loaded world, because the coordinates go straight
        // into the vertex tables. Patches and heightfields give 2, for an offset pair and a scale
        // pair.
        const int64_t expected = polygon ? int64_t(WorldVertexCount(uint32_t(primitive))) : 2;
        if (vertices != expected)
            return Fail("Unexpected number of primitive vertices");
        // A polygon of 4 vertices needs 4 x 2 floats, 32 bytes; the other kinds have 4 floats.
        if (!FitsChunk(polygon ? int64_t(vertices) * 2 : 4, 4))
            return false;
        PrimLightmapPage[primitive] = int16_t(m_iCurrentPage);
        if (polygon)
        {
            const uint32_t first = PrimFirstVertexRef[primitive];
            for (int32_t v = 0; v < vertices; ++v)
            {
                float uv[2];
                if (!ReadFloat(uv, 2))
                    return false;
                VertexRefLightmapU[first + 1 + uint32_t(v)] = uv[0];
                VertexRefLightmapV[first + 1 + uint32_t(v)] = uv[1];
            }
            continue;
        }
        float place[4]; // offset u, offset v, scale u, scale v
        // Read before the record tables are checked, so that skipping a primitive without a record
        // still leaves the reader at the next one.
        if (!ReadFloat(place, 4))
            return false;
        const int index = PrimPatchIndex[primitive];
        if (kind == QEL_PRIMITIVE_BEZIERPATCH)
        {
            if (!BezierPatches || index < 1 || uint32_t(index) > GetPatchCapacity())
                continue;
            BezierPatchRecord& patch = BezierPatches[index];
            patch.m_fLightmapOffsetU = place[0];
            patch.m_fLightmapOffsetV = place[1];
            patch.m_fLightmapScaleU = place[2];
            patch.m_fLightmapScaleV = place[3];
            continue;
        }
        if (!Heightfields || index < 1 || uint32_t(index) > GetHeightfieldCapacity())
            continue;
        HeightfieldRecord& field = Heightfields[index];
        field.m_fLightmapOffsetU = place[0];
        field.m_fLightmapOffsetV = place[1];
        // The file gives the scale over the whole field; dividing by the number of steps makes it
        // a factor per sample step, as SetPrimitiveLightmapCoords stores it. The minimum of 1
        // avoids a division by zero.
        field.m_fLightmapScaleU = place[2] / float(std::max(field.m_iRectMax[0] - field.m_iRectMin[0], 1));
        field.m_fLightmapScaleV = place[3] / float(std::max(field.m_iRectMax[1] - field.m_iRectMin[1], 1));
    }
    return true;
}

// Reserves each primitive's shadow-map slots; a primitive number of 0 ends the list. ReadShadowMap
// then fills a slot with AddEntry or gives it up with DropEmptySlot.
bool LitFileLoader::ReadPrimitiveSlots()
{
    for (;;)
    {
        int32_t primitive = 0, slots = 0;
        if (!ReadInt(&primitive))
            return false;
        if (primitive == 0)
            return true;
        if (!ReadInt(&slots))
            return false;
        if (!IsPrimitive(primitive))
            return Fail("Invalid Primitive reference");
        if (slots > kMaxSlots || !FitsChunk(slots, 4))
            return Fail("Invalid number of shadowmap slots");
        if (!PrimShadowMapInfos[primitive].Allocate(slots))
        {
            Quelta::Error.FatalError("malloc failed (variable: %s)", "m_pEntryPtr");
            return Fail("Out of memory");
        }
        for (int32_t i = 0; i < slots; ++i)
        {
            // The slot values are not needed, but must be read to reach the next record.
            int32_t ignored = 0;
            if (!ReadInt(&ignored))
                return false;
        }
    }
}

// Gives static lights the list of primitives they reach, until a light number of 0. Unlike
// AppendLightAffectedPrimitives this replaces a list, so the last record for a light is the one
// that stays.
bool LitFileLoader::ReadLightPrimitives()
{
    for (;;)
    {
        int32_t light = 0, count = 0;
        if (!ReadInt(&light))
            return false;
        if (light == 0)
            return true;
        if (!ReadInt(&count))
            return false;
        VASSERT_TEXT(count > 0, "iPrimCount>0");
        // A dynamic light is refused because its list would not be freed: ReleaseCoreLight frees
        // the lists of static lights only.
        if (!IsStaticLight(light))
            return Fail("Invalid light reference");
        if (!FitsChunk(count, 4))
            return false;
        auto* list = static_cast<uint32_t*>(
            KestoAlloc_dbg(sizeof(uint32_t) * (size_t(count) + 1), __FILE__, __LINE__));
        if (!list)
        {
            Quelta::Error.FatalError("malloc failed (variable: %s)", "LightSrcAffectedPrimitives");
            return Fail("Out of memory");
        }
        list[0] = uint32_t(count);
        // The numbers are read directly behind the count word, which gives the layout that
        // LightSrcAffectedPrimitives uses.
        bool valid = count == 0 || ReadInt(reinterpret_cast<int32_t*>(list + 1), count);
        for (int32_t i = 0; valid && i < count; ++i)
            valid = IsPrimitive(int32_t(list[1 + i]));
        if (!valid)
        {
            KestoDealloc_dbg(list);
            // A short read has already recorded its error; only a wrong number needs a message of
            // its own.
            return HasFailed() ? false : Fail("Invalid Primitive reference");
        }
        // The former list goes only once the new one has passed every check.
        KestoDealloc_dbg(LightSrcAffectedPrimitives[light]);
        LightSrcAffectedPrimitives[light] = list;
    }
}

// Reads one shadow map and hands it to all primitives listed for it. Everything is read and
// checked before the map is created, so a refused chunk leaves no half-connected map; until then
// each exit must free data.
bool LitFileLoader::ReadShadowMap()
{
    if (m_iVersion == -1 || !LightMapPages)
        return Fail("SMAP chunk before the HEAD chunk");
    int32_t page = 0, light = 0, dataSize = 0;
    int16_t rect[4] = {}; // x, y, width, height
    char compression = 0, subPages = 0;
    if (!ReadInt(&page) || !ReadInt(&light))
        return false;
    for (int16_t& value : rect)
        if (!ReadShort(&value))
            return false;
    if (!ReadChar(&compression) || !ReadChar(&subPages) || !ReadInt(&dataSize))
        return false;
    VASSERT_TEXT(compression == 1, "iCompression==1");
    VASSERT_TEXT(subPages == 1, "iSubPageCount==1");
    if (page < 1 || page > m_iPages)
        return Fail("Invalid page reference");
    if (!IsLight(light))
        return Fail("Invalid light reference");
    // The sides are signed 16-bit values, so a negative size has to be refused before it is
    // multiplied or passed on.
    if (rect[2] <= 0 || rect[3] <= 0)
        return Fail("Invalid shadowmap size");
    if (dataSize <= 0 || !FitsChunk(dataSize, 1))
        return Fail("Invalid shadowmap data size");
    auto* data = static_cast<uint8_t*>(KestoAlloc_dbg(size_t(dataSize), __FILE__, __LINE__));
    if (!data)
    {
        Quelta::Error.FatalError("malloc failed (variable: %s)", "pCompressedData");
        return Fail("Out of memory");
    }
    int32_t marker = 0, count = 0;
    if (Read(data, size_t(dataSize)) != size_t(dataSize) || !ReadInt(&marker))
    {
        KestoDealloc_dbg(data);
        return false;
    }
    if (marker != kShadowMapEndMarker)
    {
        KestoDealloc_dbg(data);
        return Fail("Invalid data after compressed shadowmaps");
    }
    // Counts the samples the compressed data would yield, without creating anything: a map of 40 x
    // 30 must give exactly 1200. The product is taken in 64 bits.
    if (CountShadowMapRLESamples(data, uint32_t(dataSize)) != int64_t(rect[2]) * rect[3])
    {
        KestoDealloc_dbg(data);
        return Fail("Shadowmap data does not give width x height samples");
    }
    if (!ReadInt(&count) || !FitsChunk(count, 4))
    {
        KestoDealloc_dbg(data);
        return false;
    }
    // Holds at least one element, so an empty list still has storage.
    DynArray_cl<int32_t> primitives(std::max(count, 1), 0);
    bool valid = count == 0 || ReadInt(primitives.GetDataPtr(), count);
    for (int32_t i = 0; valid && i < count; ++i)
        valid = IsPrimitive(primitives[i]);
    if (!valid)
    {
        KestoDealloc_dbg(data);
        return HasFailed() ? false : Fail("Invalid Primitive reference");
    }
    if (rect[2] > MAX_SHADOWMAP_SIDE || rect[3] > MAX_SHADOWMAP_SIDE)
    {
        KestoDealloc_dbg(data);
        WarnShadowMapTooLarge(GetFilename(), light, page, rect[2], rect[3]);
        // Each listed primitive had a slot reserved for this map; dropping it keeps the slot count
        // equal to the maps that really arrive.
        for (int32_t i = 0; i < count; ++i)
            PrimShadowMapInfos[primitives[i]].DropEmptySlot();
        return true;
    }
    // Data passes on with this call and is not freed here afterwards, not even when no map comes
    // back.
    StaticShadowMap* map = g_ShadowMapManager.CreateShadowMap(light, page, data, uint32_t(dataSize), rect[2],
                                                              rect[3], rect[0], rect[1]);
    if (!map)
        return Fail("Out of memory");
    // Done before the map is attached, so no primitive refers to a map that lacks its page size.
    SizeShadowMapToPage(map, uint32_t(page));
    for (int32_t i = 0; i < count; ++i)
        PrimShadowMapInfos[primitives[i]].AddEntry(map);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Old form

namespace
{
// Little-endian reads of the old form; the first failure (a short read, a bad value) is fatal and
// every later read fails.
class OldLitReader
{
public:
    // Borrows the stream and the name: it closes nothing, and both must outlive the reader. The
    // size is taken once, as the limit for all later checks.
    OldLitReader(IVFileInStream* stream, const char* name) : m_pStream(stream), m_pszName(name)
    {
        m_iSize = stream->GetSize();
    }

    bool Failed() const { return m_bFailed; }
    // After a fatal error reported elsewhere: every later read fails.
    bool MarkFailed()
    {
        m_bFailed = true;
        return false;
    }
    // Zero after a failure, so nothing more appears to fit.
    int64_t Remaining() { return m_bFailed ? 0 : m_iSize - m_pStream->GetPos(); }

    // Only the first error reaches the user; later ones are swallowed because they follow from it.
    // It always returns false, which lets callers report and leave in one statement.
    bool Fatal(const char* format, ...) KESTO_PRINTF(2, 3)
    {
        if (m_bFailed)
            return false;
        m_bFailed = true;
        char text[1024];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof(text), format, args);
        va_end(args);
        Quelta::Error.FatalError("%s", text);
        return false;
    }

    bool Bytes(void* out, size_t size)
    {
        if (m_bFailed)
            return false;
        // Compares with the remaining bytes first, so an oversized request is refused without
        // reading a part of it.
        if (int64_t(size) > Remaining() || m_pStream->Read(out, size) != size)
            return Fatal("Lit file %s is truncated.", m_pszName);
        return true;
    }
    // Assembles the value from its bytes, low byte first, in unsigned arithmetic to avoid shifting
    // into the sign. On failure the argument keeps its old value, so callers initialise it and may
    // test Failed() after several reads.
    bool Int(int32_t& value)
    {
        uint8_t b[4];
        if (!Bytes(b, 4))
            return false;
        value = int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
        return true;
    }
    bool Short(int16_t& value)
    {
        uint8_t b[2];
        if (!Bytes(b, 2))
            return false;
        value = int16_t(uint16_t(b[0] | b[1] << 8));
        return true;
    }
    bool Skip(int64_t bytes)
    {
        if (m_bFailed)
            return false;
        // A skip past the end counts as truncation here, instead of surfacing at some later read.
        if (bytes > Remaining())
            return Fatal("Lit file %s is truncated.", m_pszName);
        return m_pStream->SetPos(m_pStream->GetPos() + bytes) ||
               Fatal("Lit file %s is truncated.", m_pszName);
    }
    bool Seek(int64_t position)
    {
        if (m_bFailed)
            return false;
        // The end of the file itself is a permitted position; a read from there then fails.
        if (position < 0 || position > m_iSize || !m_pStream->SetPos(position))
            return Fatal("Lit file %s is corrupted: offset %lld lies outside the file.", m_pszName,
                         static_cast<long long>(position));
        return true;
    }
    // Fatal unless count values of `size` bytes can still follow.
    bool Fits(int64_t count, int64_t size, const char* what)
    {
        if (m_bFailed)
            return false;
        // The product is 64-bit, so a large count from the file cannot wrap around and pass.
        if (count < 0 || count * size > Remaining())
            return Fatal("Lit file %s is corrupted: %lld %s do not fit the file.", m_pszName,
                         static_cast<long long>(count), what);
        return true;
    }

    const char* Name() const { return m_pszName; }

private:
    IVFileInStream* m_pStream;
    const char* m_pszName;
    int64_t m_iSize = 0;
    bool m_bFailed = false;
};

// A primitive's rectangle on its page in texels. It is kept from the lightmap block because shadow
// records of version 3 carry no rectangle of their own.
struct OldRect
{
    int32_t x, y, width, height;
};

// Creates a map of the old form after checking its references, size and data; the data passes to the
// map (or is freed). False after a fatal error; true with a null map for a map too large to keep.
bool CreateOldShadowMap(OldLitReader& in, int light, uint32_t page, uint8_t* data, int32_t dataSize,
                        int width, int height, int x, int y, StaticShadowMap*& map)
{
    map = nullptr;
    // The checks build on each other: samples are only counted for a valid size, and the first
    // problem found is the one reported. Pages count from 0 in this form, so the page counter
    // itself is already invalid.
    const char* problem = nullptr;
    if (!IsLight(light))
        problem = "invalid light reference";
    else if (!LightMapPages || page >= LightMapPageCounter)
        problem = "invalid page reference";
    else if (width <= 0 || height <= 0 || width > 32767 || height > 32767)
        problem = "invalid shadowmap size";
    else if (CountShadowMapRLESamples(data, uint32_t(dataSize)) != int64_t(width) * height)
        problem = "shadowmap data does not give width x height samples";
    if (problem)
    {
        KestoDealloc_dbg(data);
        in.Fatal("Lit file %s is corrupted: %s (light %i, page %u).", in.Name(), problem, light, page);
        return false;
    }
    if (width > MAX_SHADOWMAP_SIDE || height > MAX_SHADOWMAP_SIDE)
    {
        // The map is not created, so the data has to be freed here; the null map tells the caller
        // to give up the slot.
        KestoDealloc_dbg(data);
        WarnShadowMapTooLarge(in.Name(), light, int(page), width, height);
        return true;
    }
    map = g_ShadowMapManager.CreateShadowMap(light, int(page), data, uint32_t(dataSize), width, height, x, y);
    if (!map)
        return false;
    SizeShadowMapToPage(map, page);
    return true;
}

// A data block of `size` bytes (size checked against the file first); null after a fatal error.
uint8_t* ReadOldShadowData(OldLitReader& in, int32_t size)
{
    VASSERT_TEXT(size > 0, "iDataSize>0");
    // Also covers builds in which the assertion does nothing; a size of 0 or less must not reach
    // the allocation.
    if (size <= 0)
    {
        in.Fatal("Lit file %s is corrupted: shadowmap data size %i.", in.Name(), size);
        return nullptr;
    }
    if (!in.Fits(size, 1, "shadowmap bytes"))
        return nullptr;
    auto* data = static_cast<uint8_t*>(KestoAlloc_dbg(size_t(size), __FILE__, __LINE__));
    if (!data)
    {
        in.Fatal("malloc failed (variable: %s)", "pCompressedData");
        return nullptr;
    }
    if (!in.Bytes(data, size_t(size)))
    {
        KestoDealloc_dbg(data);
        return nullptr;
    }
    // The buffer now belongs to the caller, who passes it to CreateOldShadowMap or frees it.
    return data;
}

// Reads the pages with their primitives' places and notes each rectangle by primitive number for
// the shadow block. A file without pages is valid and leaves no page table.
bool ReadOldLightmapBlock(OldLitReader& in, const char* worldDir, OldRect* rects)
{
    int32_t pageCount = 0;
    if (!in.Int(pageCount))
        return false;
    if (pageCount == 0)
        return true;
    VASSERT_TEXT(LightMapPages == nullptr, "LightMapPages==0");
    if (pageCount < 0 || uint32_t(pageCount) > kMaxPages)
        return in.Fatal("Lit file %s is corrupted: %i lightmap pages.", in.Name(), pageCount);
    if (!CreatePageTable(uint32_t(pageCount) + 1))
        return in.Fatal("malloc failed (variable: %s)", "LightMapPages");
    // Has to follow CreatePageTable, which resets the counter to 0.
    LightMapPageCounter = uint32_t(pageCount);

    for (int32_t i = 0; i < pageCount; ++i)
    {
        int32_t header[5]; // width, height, primitive count, two ignored
        for (int32_t& value : header)
            if (!in.Int(value))
                return false;
        const int32_t count = header[2];
        // Every record holds at least ten words.
        if (!in.Fits(count, 40, "primitive records"))
            return false;
        const size_t bytes = sizeof(LightmapPrimitiveEntry) * size_t(std::max(count, 1));
        auto* entries = static_cast<LightmapPrimitiveEntry*>(KestoAlloc_dbg(bytes, __FILE__, __LINE__));
        if (!entries)
            return in.Fatal(
                "Could not allocate %i bytes for Lightmap Primitive List!\nEncounterd on page %i of %i",
                int(bytes), i + 1, pageCount);
        int32_t filled = 0;
        // Frees the coordinates of the entries filled so far, then the array. It relies on filled
        // counting only initialised entries, since the memory comes uninitialised.
        auto release = [&]()
        {
            for (int32_t k = 0; k < filled; ++k)
                KestoDealloc_dbg(entries[k].m_pCoords);
            KestoDealloc_dbg(entries);
        };
        for (int32_t j = 0; j < count; ++j)
        {
            int32_t p = 0, ignored = 0, rect[4] = {};
            if (!in.Int(p))
            {
                release();
                return false;
            }
            // Number 0 passes here, unlike in IsPrimitive: its record is read like any other, and
            // SetPrimitiveLightmapCoords ignores it later.
            if (p < 0 || uint32_t(p) > NumOfWorldPolys || uint32_t(p) > GetPrimitiveCapacity())
            {
                release();
                return in.Fatal(
                    "Lit file corrupted or out of date.\n\nPage %i, Primitive %i\n,Index %i but max "
                    "index is %i",
                    i, j, p, int(NumOfWorldPolys));
            }
            // The results of these reads are not tested one by one: after a failure all later
            // reads fail too, the values stay 0, and the Failed() test at the end of the record
            // ends the load.
            in.Int(ignored);
            for (int32_t& value : rect)
                in.Int(value);
            in.Int(ignored);
            // Counted at once, with null coordinates, so that release covers this entry from any
            // exit below.
            LightmapPrimitiveEntry& entry = entries[filled++];
            entry = LightmapPrimitiveEntry{rect[2], rect[3], rect[0], rect[1], uint32_t(p), nullptr};
            rects[p] = OldRect{rect[0], rect[1], rect[2], rect[3]};
            const bool polygon = PrimType[p] < PRIMTYPE_FIRST_PATCH;
            // The file states its vertex count only after the coordinates, so the number to read
            // must come from the world. The later comparison with found uncovers a file made for
            // another version of the geometry.
            const uint32_t expected = polygon ? WorldVertexCount(uint32_t(p)) : 0;
            if (polygon)
            {
                if (!in.Fits(int64_t(expected), 8, "lightmap coordinates"))
                {
                    release();
                    return false;
                }
                entry.m_pCoords = static_cast<float*>(
                    KestoAlloc_dbg(sizeof(float) * 2 * std::max<size_t>(expected, 1), __FILE__, __LINE__));
                if (!entry.m_pCoords)
                {
                    release();
                    return in.Fatal("malloc failed (variable: %s)", "pLightmapCoords");
                }
                for (uint32_t k = 0; k < 2 * expected; ++k)
                {
                    int32_t bits = 0;
                    in.Int(bits);
                    // Copies the bit pattern, as the word holds a float and not an integer to
                    // convert.
                    std::memcpy(&entry.m_pCoords[k], &bits, 4);
                }
            }
            else
                in.Skip(32);
            int32_t found = 0;
            in.Int(found);
            if (!in.Failed() && polygon && uint32_t(found) != expected)
            {
                release();
                return in.Fatal("Lit file corrupted or out of date.\n\nPage %i, Primitive %i\n,Expected %i "
                                "vertices in primitive but found %i",
                                i, j, int(expected), found);
            }
            in.Int(ignored);
            in.Int(ignored);
            if (in.Failed())
            {
                release();
                return false;
            }
        }
        char name[kOldNameBytes];
        if (!in.Bytes(name, sizeof(name)))
        {
            release();
            return false;
        }
        // The name comes from a fixed field and is used as a string next, so a terminating zero
        // must lie within it.
        if (!std::memchr(name, 0, sizeof(name)))
        {
            release();
            return in.Fatal("Lit file %s is corrupted: the name of page %i does not end within %i bytes.",
                            in.Name(), i, kOldNameBytes);
        }
        char path[261];
        VFileHelper::CombineDirAndFile(path, worldDir, name);
        // The index starts at 0 here, whereas the chunked form starts at 1. The coordinates are
        // copied into the vertex tables, so the entries can be released directly afterwards.
        const bool placed = LoadLightmapPageFromFile(i, header[0], header[1], count, entries, path);
        release();
        if (!placed)
            return in.MarkFailed();
        // Reported per finished page: the first of four gives 0.25, the last 1.
        ReportWorldLoadProgress(WORLDLOAD_PHASE_LIGHTMAPS, float(i + 1) / float(pageCount));
    }
    return true;
}

// Version 3 stores shadow maps per primitive, one for each light. Page and rectangle come from the
// lightmap block, which must have been read before; a primitive that had no record there has a
// zero rectangle and its map is refused.
bool ReadOldShadowBlockV3(OldLitReader& in, const OldRect* rects)
{
    int32_t records = 0, ignored = 0;
    if (!in.Int(records) || !in.Int(ignored) || !in.Int(ignored) || !in.Int(ignored))
        return false;
    // Each record holds at least two words.
    if (!in.Fits(records, 8, "shadowmap records"))
        return false;
    for (int32_t r = 0; r < records; ++r)
    {
        int32_t p = 0, lights = 0;
        if (!in.Int(p) || !in.Int(lights))
            return false;
        if (!IsPrimitive(p))
            return in.Fatal("Lit file %s is corrupted: shadowmap of primitive %i.", in.Name(), p);
        // A shadow map here takes at least four words, 16 bytes, besides its data.
        if (lights > kMaxSlots || !in.Fits(lights, 16, "shadowmaps"))
            return false;
        if (!PrimShadowMapInfos[p].Allocate(lights))
            return in.Fatal("malloc failed (variable: %s)", "m_pEntryPtr");
        int32_t refused = 0;
        for (int32_t l = 0; l < lights; ++l)
        {
            int32_t light = 0, size = 0;
            if (!in.Int(light) || !in.Int(size) || !in.Int(ignored))
                return false;
            uint8_t* data = ReadOldShadowData(in, size);
            if (!data || !in.Int(ignored))
            {
                KestoDealloc_dbg(data);
                return false;
            }
            const OldRect& rect = rects[p];
            StaticShadowMap* map = nullptr;
            if (!CreateOldShadowMap(in, light, uint32_t(PrimLightmapPage[p]), data, size, rect.width,
                                    rect.height, rect.x, rect.y, map))
                return false;
            // A map left out leaves its slot to the next one: the filled slots stay in front.
            if (map)
                PrimShadowMapInfos[p].SetEntry(l - refused, map);
            else
                ++refused;
        }
        for (; refused > 0; --refused)
            PrimShadowMapInfos[p].DropEmptySlot();
    }
    return true;
}

// Version 4 stores each map once with the primitives that use it. First come the slot counts,
// closed by a primitive number of 0, then the maps, each announced by a nonzero word.
bool ReadOldShadowBlockV4(OldLitReader& in)
{
    int32_t present = 0;
    if (!in.Int(present))
        return false;
    if (present == 0)
        return true;
    int32_t reserved[2] = {};
    if (!in.Int(reserved[0]) || !in.Int(reserved[1]))
        return false;
    VASSERT_TEXT(reserved[0] == 0 && reserved[1] == 0, "reserved==0");
    for (;;)
    {
        int32_t p = 0, slots = 0;
        if (!in.Int(p))
            return false;
        if (p == 0)
            break;
        if (!in.Int(slots))
            return false;
        VASSERT_TEXT(slots > 0, "iRefCount>0");
        // The number is checked before it indexes the slot table, and the slot count is held to
        // the 16-bit limit.
        if (!IsPrimitive(p) || slots > kMaxSlots)
            return in.Fatal("Lit file %s is corrupted: %i shadowmap slots of primitive %i.", in.Name(), slots,
                            p);
        if (!PrimShadowMapInfos[p].Allocate(slots))
            return in.Fatal("malloc failed (variable: %s)", "m_pEntryPtr");
    }
    // One list is reused for all maps. Its size bounds the count a map may announce, so the loop
    // below stays inside it.
    const uint32_t scratchSize = std::min(NumOfWorldPolys, GetPrimitiveCapacity()) + 1;
    DynArray_cl<uint32_t> scratch(scratchSize, 0);
    for (;;)
    {
        int32_t more = 0;
        if (!in.Int(more))
            return false;
        if (more == 0)
            return true;
        int32_t type = 0, reservedWord = 0, page = 0, light = 0, size = 0, count = 0;
        int16_t rect[4] = {};
        if (!in.Int(type) || !in.Int(reservedWord) || !in.Int(page) || !in.Int(light))
            return false;
        VASSERT_TEXT(type == 1, "iShadowMapType==1");
        VASSERT_TEXT(reservedWord == 0, "reserved==0");
        for (int16_t& value : rect)
            if (!in.Short(value))
                return false;
        if (!in.Int(size))
            return false;
        uint8_t* data = ReadOldShadowData(in, size);
        if (!data)
            return false;
        if (!in.Int(count))
        {
            KestoDealloc_dbg(data);
            return false;
        }
        VASSERT_TEXT(count > 0, "iPrimCount>0");
        if (count < 0 || uint32_t(count) > scratchSize || !in.Fits(count, 4, "primitive numbers"))
        {
            KestoDealloc_dbg(data);
            return in.Fatal("Lit file %s is corrupted: a shadowmap lists %i primitives.", in.Name(), count);
        }
        bool valid = true;
        // Goes on after an invalid number, so the whole list is consumed before the error is
        // raised.
        for (int32_t i = 0; i < count; ++i)
        {
            int32_t number = 0;
            in.Int(number);
            scratch[i] = uint32_t(number);
            valid = valid && IsPrimitive(number);
        }
        if (!in.Int(reserved[0]) || !in.Int(reserved[1]))
        {
            KestoDealloc_dbg(data);
            return false;
        }
        VASSERT_TEXT(reserved[0] == 0 && reserved[1] == 0, "reserved==0");
        // Only static lights are accepted, because the list built at the end belongs to the light
        // and is freed only for that kind.
        if (!valid || !IsStaticLight(light))
        {
            KestoDealloc_dbg(data);
            return in.Fatal("Lit file %s is corrupted: shadowmap of light %i names an invalid %s.", in.Name(),
                            light, valid ? "light" : "primitive");
        }
        StaticShadowMap* map = nullptr;
        if (!CreateOldShadowMap(in, light, uint32_t(page), data, size, rect[2], rect[3], rect[0], rect[1],
                                map))
            return false;
        // The else belongs to the inner test: each listed primitive either receives the map or
        // gives up the slot reserved for it.
        for (int32_t i = 0; i < count; ++i)
            if (map)
                PrimShadowMapInfos[scratch[i]].AddEntry(map);
            else
                PrimShadowMapInfos[scratch[i]].DropEmptySlot();
        // The light's list also grows for a map that was left out for its size, since the light
        // still reaches those primitives.
        AppendLightAffectedPrimitives(light, count, scratch.GetDataPtr());
    }
}

// Takes the file's mode only for version 4 and only when the configuration leaves the mode at 0;
// otherwise mode 1 is applied. A refused mode gives a warning and never stops the load.
bool ApplyOldLightingMode(int version, int mode, const char* litName)
{
    if (version == 4 && Quelta::Config.lightingMode == 0)
    {
        // Only the modes the mapping knows are passed on; any other counts as not available.
        const int known = mode & ~8;
        const bool applied =
            (known == 0 || known == 1 || known == 2 || known == 4) && ApplyCoreLightingMode(mode);
        if (!applied)
            Quelta::Error.Warning("Failed to set lighting mode %i from lit file '%s'.", mode, litName);
        return true;
    }
    ApplyCoreLightingMode(1);
    return true;
}

// Checks the header, then reads the blocks through the offsets it gives. Lightmaps come first
// because the shadow blocks depend on the page table, and in version 3 also on the rectangles. The
// stream stays open for the caller to close.
bool ReadOldForm(IVFileInStream* stream, const char* litName, const char* worldDir)
{
    OldLitReader in(stream, litName);
    uint8_t header[33];
    // Reads the stream directly, so that a file too short for the header is reported as not valid
    // instead of as truncated.
    if (int64_t(sizeof(header)) > in.Remaining() || stream->Read(header, sizeof(header)) != sizeof(header) ||
        std::memcmp(header, "KLIT", 4) != 0)
        return in.Fatal("%s is not a valid LIT file!", litName);
    // The fields lie at odd offsets such as 13 and 17, so they are put together from single bytes
    // instead of being read as integers in place.
    auto word = [&header](int offset)
    {
        return int32_t(uint32_t(header[offset]) | uint32_t(header[offset + 1]) << 8 |
                       uint32_t(header[offset + 2]) << 16 | uint32_t(header[offset + 3]) << 24);
    };
    const int32_t version = word(4);
    if (version != 3 && version != 4)
        return in.Fatal("LIT file %s has incompatible version information. Please re-light the map!",
                        litName);
    // A world checksum of 0 switches the comparison off.
    if (g_WorldLoad.m_iLightChecksum != 0 && word(13) != g_WorldLoad.m_iLightChecksum)
        return in.Fatal("K3D and LIT files have different checksums. Please re-light the map!");
    ApplyOldLightingMode(version, word(17), litName);

    int32_t offsets[4] = {}; // lightmap block, ignored, shadow block, shadow block present (version 3)
    for (int32_t& value : offsets)
        if (!in.Int(value))
            return false;
    if (!in.Seek(offsets[0]))
        return false;

    const uint32_t rectCount = std::min(NumOfWorldPolys, GetPrimitiveCapacity()) + 1;
    auto* rects = static_cast<OldRect*>(KestoAlloc_dbg(sizeof(OldRect) * rectCount, __FILE__, __LINE__));
    if (!rects)
        return in.Fatal("malloc failed (variable: %s)", "pPrimShadowMapInfo");
    // Zeroing matters: a primitive without a lightmap record then has width 0, which
    // CreateOldShadowMap rejects as an invalid size.
    std::memset(rects, 0, sizeof(OldRect) * rectCount);
    bool ok = ReadOldLightmapBlock(in, worldDir, rects);
    if (ok && version == 3)
    {
        // In version 3 either word being 0 means there is no shadow block; the light lists are
        // still built afterwards, from whatever maps exist.
        if (offsets[2] != 0 && offsets[3] != 0)
        {
            Quelta::Error.Warning(
                "Lit file uses old version for shadowmaps. Re-lighting the map might improve quality.");
            ok = in.Seek(offsets[2]) && ReadOldShadowBlockV3(in, rects);
        }
        if (ok)
            BuildLightAffectedPrimitivesFromShadowMaps();
    }
    else if (ok)
        ok = in.Seek(offsets[2]) && ReadOldShadowBlockV4(in);
    // Reached on success and on failure alike, as the block readers return their result instead of
    // leaving this function.
    KestoDealloc_dbg(rects);
    if (!ok)
        return false;
    for (uint32_t p = 1; IsPrimitive(p); ++p)
        if (PrimType[p] == 4 && PrimLightmapPage[p] == 0)
            return in.Fatal("Could not find lightmap for primitive %i!", int(p));
    return true;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// The load

bool LoadLitStreams(const char* litName, const char* worldDir, IVFileInStream* (*open)(void* context),
                    void* context)
{
    // Progress starts at 0 before either form is tried; the old form then reports page by page.
    ReportWorldLoadProgress(WORLDLOAD_PHASE_LIGHTMAPS, 0.0f);
    {
        LitFileLoader loader;
        IVFileInStream* stream = open(context);
        if (stream && loader.Open(stream, litName))
        {
            // Once the chunked loader has opened the stream its result is final: an error in a
            // chunk does not lead on to the old form.
            loader.ParseFile();
            loader.Close();
            return !loader.HasFailed();
        }
        loader.Close();
    }
    // A fresh stream is opened, since the attempt above may have read from the first one. The open
    // function must therefore be able to run twice with the same context.
    IVFileInStream* stream = open(context);
    if (!stream)
    {
        // Without a file the world still gets a page for its lightmapped primitives, but the
        // result stays false.
        CreateDummyLightmapPage();
        return false;
    }
    const bool read = ReadOldForm(stream, litName, worldDir);
    stream->Close();
    return read;
}

namespace
{
IVFileInStream* OpenNamedLitFile(void* context)
{
    // The context is the file name itself, passed through the untyped pointer of LoadLitStreams.
    return Quelta::File.Open(static_cast<const char*>(context), nullptr);
}
} // namespace

// Derives the file name from the world's and takes the world's directory as the base for the page
// textures named in old files. litName also serves as the open context, so it has to live until
// LoadLitStreams returns.
bool LoadLitFile(const char* worldName)
{
    char litName[261];
    char worldDir[261];
    VFileHelper::AddExtension(litName, worldName ? worldName : "", "lit");
    VFileHelper::GetFileDir(worldName ? worldName : "", worldDir);
    return LoadLitStreams(litName, worldDir, OpenNamedLitFile, litName);
}
