// The lighting-information file of a world (the world file's name with the extension "lit"): lightmap
// pages, the place of every lightmapped primitive in its page, the lighting mode, the primitives each
// static light reaches and the static shadow maps (world/qelcoreshadowmaps.hpp). Two forms: a chunk
// file (HEAD, PAGE, PLRF, LPRF, SMAP; tried first) and the old fixed layout tagged "KLIT" (versions 3
// and 4). Without a file the world gets one dummy page. docs/formats.md describes both forms.
#pragma once

#include <kesto/vchunkfile.hpp>
#include <kesto/vcolorref.hpp>
#include <kesto/vtextureobject.hpp>

#include <cstdint>

// One lightmap page.
struct LightmapPage
{
    int32_t m_iWidth = 0;
    int32_t m_iHeight = 0;
    uint8_t* m_pPixels = nullptr;  // RGB block, only during an upload from memory
    VTextureObjectPtr m_spTexture; // bound by the world passes as the page's lightmap
    VTextureObjectPtr m_spMaps[4]; // textures loaded by name: the lightmap, then further maps

    LightmapPage() = default;
    LightmapPage(const LightmapPage&) = delete;
    LightmapPage& operator=(const LightmapPage&) = delete;
    // Releases the maps, then the texture, and frees a pixel block still held.
    ~LightmapPage();

    // Width and height, the texture into maps slot 0 and the page's texture from that slot.
    void SetTexture(VTextureObject* texture, int width, int height);
};

// The page table, null while no world lighting exists, with its number of entries. Chunked form:
// pages 1..count (entry 0 is no page); old form: pages 0..count-1; dummy page: entry 0.
extern LightmapPage* LightMapPages;
extern uint32_t LightMapPageTableSize;
// Pages of the old form (1..1023); the chunked form and the dummy page leave it alone.
extern uint32_t LightMapPageCounter;
// The dummy page's colour (QelRenderer_cl::Get/SetDefaultLightmapColor).
extern VColorRef g_DefaultLightmapColor;

// The renderer's side of the load, installed by the frame area (frame/qelcorelitlinks.cpp).
struct LitLoaderUpcalls_t
{
    // The core's lighting-mode mapping; false when the mode is not available.
    bool (*pfnSetLightingModeCore)(int mode);
    // QelRenderer_cl::SetLightingMode: the configured mode, applied once video is up.
    void (*pfnSetLightingMode)(int mode);
    // A page texture from RGB texels (held by the texture manager).
    VTextureObject* (*pfnCreateLightmapPageTexture)(int width, int height, const uint8_t* rgb);
    // The renderer's lightmap compression switch.
    bool (*pfnLightmapCompression)();
};
extern const LitLoaderUpcalls_t g_LitLoaderUpcalls;

// A primitive's rectangle in its page while the old form or the dummy page is read.
struct LightmapPrimitiveEntry
{
    int32_t m_iWidth, m_iHeight, m_iX, m_iY;
    uint32_t m_iPrimitive;
    float* m_pCoords; // (u, v) per vertex, or null
};

// The chunked form's reader.
class LitFileLoader : public VChunkFile
{
public:
    LitFileLoader() = default;
    ~LitFileLoader() override;

    void OnStartLoading() override {}
    void OnFinishLoading() override;
    bool OnStartChunk(uint32_t chunkID, int32_t chunkLength) override;
    // Fatal "Error loading lit file '%s' :\n%s" once a chunk was seen; silent before (the old form is
    // tried then).
    void OnError(const char* message) override;
    void OnWarning(const char* message) override;

    // A 16-bit value; true when both bytes were read.
    bool ReadShort(int16_t* value);

    bool m_bInChunk = false;
    int32_t m_iVersion = -1;
    int32_t m_iHeader[4] = {};
    int32_t m_iPages = 0;
    int32_t m_iCurrentPage = 0;
    int32_t* m_pExtra = nullptr;

private:
    bool ReadHead();
    bool ReadPage();
    bool ReadPrimitiveSlots();
    bool ReadLightPrimitives();
    bool ReadShadowMap();
    // SetError and false.
    bool Fail(const char* message);
    // False (with the error) when count values of `size` bytes do not fit the chunk's rest.
    bool FitsChunk(int64_t count, int64_t size);
};

// Loads the world's lighting information (3 and 4 of the world load); true when a chunked file parsed
// without failure or an old-form file was read, false without a file (the dummy page is then in place)
// or after an error.
bool LoadLitFile(const char* worldName);
// The same from a stream opener (tests and fuzzing): open(context) gives a new stream of the file's
// bytes, or null when there is none. `litName` names the file in messages, `worldDir` is the folder the
// old form's texture names are relative to.
bool LoadLitStreams(const char* litName, const char* worldDir, IVFileInStream* (*open)(void* context),
                    void* context);

// The fallback page 0 (no lighting file), filled with the default lightmap colour.
void CreateDummyLightmapPage();
// A lightmap texture by name through the texture manager.
VTextureObject* LoadLightmapTexture(const char* fileName);
// Fill page `page` and place its primitives: from a texture file, or from RGB texels (freed here).
bool LoadLightmapPageFromFile(int page, int width, int height, int count, LightmapPrimitiveEntry* entries,
                              const char* path);
bool UploadLightmapPage(int page, int width, int height, int count, LightmapPrimitiveEntry* entries,
                        uint8_t* pixels);
// Places one primitive on a page: page number, and lightmap coordinates or scale and offset.
void SetPrimitiveLightmapCoords(uint32_t primitive, int page, const LightmapPrimitiveEntry& entry);
// Appends the numbers to the light's LightSrcAffectedPrimitives; returns the light.
int AppendLightAffectedPrimitives(int light, int count, const uint32_t* numbers);
// Every static light's primitives from the shadow maps the primitives hold.
void BuildLightAffectedPrimitivesFromShadowMaps();
// Empties the primitive's shadow-map slots.
void ClearPrimitiveShadowMaps(uint32_t primitive);
// Releases every page's pixel block and textures and the page table (the world teardown).
void FreeLightMapPages();
