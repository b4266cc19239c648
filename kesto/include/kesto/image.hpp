// Image_cl: an image file read into main memory. TGA, BMP, PNG and JPEG are decoded into colour
// maps (blue, green, red bytes, top row first) with an opacity map when the file has alpha; ".dds"
// files and the library's ".tex" files keep their texel data as raw maps (the form an upload takes
// as it stands: compressed blocks, paletted or uncompressed levels), from which colour and opacity
// maps are decoded on request. One-channel images also have a height map. The format is detected
// from the content, never from the name.
//
// Every reader checks the sizes a file declares against the bytes it has before it allocates or
// decodes anything, and refuses headers of more than 2^24 texels or a side above 16384 (a raw
// level above 4096). A file that cannot be read leaves the image empty, with one warning naming the
// file.
#pragma once

#include "kestobase.hpp"

#include <vector>

class IVFileInStream;
class IVFileOutStream;
class IVFileStreamManager;

namespace kesto
{
struct ImageMapAccess;
}

// Results of Image_cl::Load.
enum ImageLoadResult_e
{
    IMAGE_LOAD_OK = 0,
    IMAGE_LOAD_UNKNOWN_FORMAT = -1, // no reader knows the content
    IMAGE_LOAD_CORRUPT = -2,        // truncated, inconsistent or out-of-range data
    IMAGE_LOAD_UNSUPPORTED = -3,    // a variant of a known format that is not read
    IMAGE_LOAD_NOT_FOUND = -20102   // Load by name: the file cannot be opened
};

// Raw map formats (GetRawMapsFormat).
enum ImageRawFormat_e
{
    IMAGE_RAW_NONE = 0,
    IMAGE_RAW_RGB = 1,
    IMAGE_RAW_RGBA = 2,
    IMAGE_RAW_BGR = 3,
    IMAGE_RAW_BGRA = 4,
    IMAGE_RAW_DXT1A = 5, // DXT1 with one-bit alpha
    IMAGE_RAW_DXT1 = 6,
    IMAGE_RAW_DXT3 = 7,
    IMAGE_RAW_DXT5 = 8,
    IMAGE_RAW_INDEXED = 9,   // 8-bit indexes; level 0 starts with 256 RGBA palette entries (1024 bytes)
    IMAGE_RAW_RGB565 = 10,   // 16-bit words: red in bits 11-15, green 5-10, blue 0-4
    IMAGE_RAW_XRGB1555 = 11, // 16-bit words: red 10-14, green 5-9, blue 0-4, bit 15 unused
    IMAGE_RAW_ARGB1555 = 12, // as 11; bit 15 is an alpha the upload's format drops
    IMAGE_RAW_ARGB4444 = 13  // 16-bit words: alpha 12-15, red 8-11, green 4-7, blue 0-3
};

// Raw map types (GetRawMapsType).
enum ImageRawType_e
{
    IMAGE_RAWTYPE_2D = 0,     // raw maps are the frames of the image
    IMAGE_RAWTYPE_CUBEMAP = 1 // raw maps 0 to 5 are the faces +x, -x, +y, -y, +z, -z
};

// Size limits of the readers.
constexpr int IMAGE_MAX_SIDE = 16384;
constexpr int64_t IMAGE_MAX_TEXELS = int64_t(1) << 24;
constexpr int IMAGE_MAX_RAW_SIDE = 4096;

// One plane of texels: width x height x depth bytes, row after row. Data that the map allocated is
// its own; data handed to the constructor stays the caller's.
class ImageMap_cl
{
public:
    // Allocates width x height x depth bytes, set to 0.
    ImageMap_cl(int width, int height, int depthBytes);
    // The caller's data of `bits` bits per texel (24: three bytes); not owned.
    ImageMap_cl(int width, int height, int bits, uint8_t* data);
    ImageMap_cl(const ImageMap_cl& other);
    ImageMap_cl& operator=(const ImageMap_cl& other);
    ImageMap_cl(ImageMap_cl&& other) noexcept;
    ImageMap_cl& operator=(ImageMap_cl&& other) noexcept;
    ~ImageMap_cl();

    uint8_t* GetData() const { return m_pData; }
    int GetWidth() const { return m_iWidth; }
    int GetHeight() const { return m_iHeight; }
    // Bytes per texel (3: 24 bit).
    int GetDepth() const { return m_iDepth; }
    size_t GetByteCount() const { return size_t(m_iWidth) * size_t(m_iHeight) * size_t(m_iDepth); }

private:
    friend struct kesto::ImageMapAccess;
    void Assign(const ImageMap_cl& other);
    void Release();

    uint8_t* m_pData = nullptr;
    bool m_bOwned = false;
    int m_iWidth = 0;
    int m_iHeight = 0;
    int m_iDepth = 0;
};

// One level of a raw map.
struct ImageRawLevel_t
{
    const uint8_t* m_pData = nullptr;
    int m_iWidth = 0;
    int m_iHeight = 0;
    int m_iSize = 0; // bytes, the palette of an indexed level 0 included
};

class Image_cl
{
public:
    // The argument is the image kind; 1 is the only one.
    explicit Image_cl(int kind = 1);
    Image_cl(const Image_cl& other) = default;
    Image_cl& operator=(const Image_cl& other) = default;
    virtual ~Image_cl();
    virtual Image_cl* clone() const;

    // Reads the file through the manager: 0 on success, else an ImageLoadResult_e and one warning
    // naming the file, and the image stays empty. The image is cleared first.
    int Load(const char* fileName, IVFileStreamManager* manager);
    // Reads from the stream's position to its end; the stream stays open.
    int Load(IVFileInStream* stream);
    // Reads from bytes in memory; `name` is the file named by a warning.
    int LoadFromMemory(const uint8_t* bytes, size_t size, const char* name);

    // Frees every map; the height-map depth setting stays.
    void ClearImage();

    // Write the first colour map (blue, green, red rows, top first) to the stream as a JPEG of that
    // quality (1 to 100) or as a 24-bit BMP: 0 on success, non-zero when the image has no colour map
    // or the stream takes less than the whole file.
    int SaveJPEG(IVFileOutStream* stream, int quality);
    int SaveBMP(IVFileOutStream* stream);

    int GetWidth() const { return m_iWidth; }
    int GetHeight() const { return m_iHeight; }
    // Both sides are powers of two.
    bool IsPowerOf2() const;
    // Scales every colour, opacity and height map to the new size: exact halvings are box filtered,
    // any other size is bilinear. Raw maps are decoded first and dropped. False for a size outside
    // 1..16384 or an empty image.
    bool Scale(int width, int height);
    // Mode 2: sides that are not powers of two are scaled up to the next power of two. Other modes
    // are not known and leave the image as it is (false).
    bool ScalePower2(int mode);

    // Colour maps: blue, green, red bytes. For an image with raw maps there is one per raw map,
    // decoded on the first request.
    int GetColorMapCount() const;
    ImageMap_cl* GetColorMap(int index);
    // Opacity maps: one alpha byte per texel; null when the image has no alpha.
    bool HasOpacityMap() const;
    ImageMap_cl* GetOpacityMap(int index);
    // Adds a colour map (copied), optionally with its opacity map; sizes must match the image (the
    // first map sets them). False on a mismatch.
    bool AddColorMap(const ImageMap_cl& colour, const ImageMap_cl* opacity = nullptr);

    // Height map: one value of GetHeightMapDepth() bytes per texel, little-endian. One-channel
    // images have one. Setting a depth (1 to 4) rescales an existing height map to the new depth's
    // range and applies to the images read later; 0 keeps each file's own depth.
    bool HasHeightMap() const { return m_HeightMap.GetData() != nullptr; }
    ImageMap_cl* GetHeightMap() { return HasHeightMap() ? &m_HeightMap : nullptr; }
    void SetHeightMapDepth(int depthBytes);
    int GetHeightMapDepth() const { return HasHeightMap() ? m_HeightMap.GetDepth() : m_iHeightMapDepth; }

    // Raw maps.
    bool HasRawMaps() const { return !m_RawMaps.empty(); }
    int GetRawMapsFormat() const { return m_iRawFormat; }
    int GetRawMapsType() const { return m_iRawType; }
    int GetRawMapCount() const { return int(m_RawMaps.size()); }
    // Levels after the first.
    int GetRawNumMipMaps() const;
    // The level of the map; its data is null when there is no such level. The data stays the
    // image's and lives until the image is cleared or scaled.
    ImageRawLevel_t GetRawMapData(int map, int level) const;

    // Animation of a multi-frame image.
    int AnimType() const { return m_iAnimType; }
    bool TexMorphing() const { return m_bTexMorphing; }
    int AnimStartStatus() const { return m_iAnimStartStatus; }
    // Milliseconds per frame.
    int AnimTiming() const { return m_iAnimTiming; }

    // For the readers: the parts of an image being built.
    struct RawLevel_t
    {
        std::vector<uint8_t> m_Bytes;
        int m_iWidth = 0;
        int m_iHeight = 0;
    };
    struct RawMap_t
    {
        std::vector<RawLevel_t> m_Levels;
    };
    void SetSize(int width, int height)
    {
        m_iWidth = width;
        m_iHeight = height;
    }
    void AddPlaneMaps(std::vector<ImageMap_cl>&& colour, std::vector<ImageMap_cl>&& opacity);
    void SetHeightMap(ImageMap_cl&& height);
    void SetRawMaps(int format, int type, std::vector<RawMap_t>&& maps);
    void SetAnimation(int type, bool morphing, int startStatus, int timingMs);

private:
    bool DecodeRawMap(int index);
    void DecodeAllRawMaps();

    int m_iWidth = 0;
    int m_iHeight = 0;
    int m_iHeightMapDepth = 0;
    std::vector<ImageMap_cl> m_ColorMaps;
    std::vector<ImageMap_cl> m_OpacityMaps;
    ImageMap_cl m_HeightMap{0, 0, 1};
    int m_iRawFormat = IMAGE_RAW_NONE;
    int m_iRawType = IMAGE_RAWTYPE_2D;
    std::vector<RawMap_t> m_RawMaps;
    bool m_bRawHasAlpha = false;
    int m_iAnimType = 0;
    bool m_bTexMorphing = false;
    int m_iAnimStartStatus = 0;
    int m_iAnimTiming = 0;
};

// True when the raw format carries alpha in its texels (the indexed format: in its palette).
bool ImageRawFormatHasAlpha(int format);
