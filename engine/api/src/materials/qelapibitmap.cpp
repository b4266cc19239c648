// Serves the world load and the frame's procedural textures: images in main memory.
#include <engine/qelapibitmap.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapiquelta.hpp>

#include <materials/qelcoreimagedecoder.hpp>
#include <services/qelcoreresourcesystem.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vstring.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

template <>
QelResourceManager_cl* QelRMElementManager_cl<QelBitmap_cl*>::g_pResourceManager = &g_BitmapManager;

namespace
{
constexpr int64_t MAX_FILE_TEXELS = int64_t(1) << 24;
} // namespace

QelBitmap_cl::QelBitmap_cl(const char* name, int width, int height) : VManagedResource(g_pResourceManager)
{
    ResetImageInfo();
    SetFilename(name);
    SetResourceFlag(VRESOURCEFLAG_BUILT);
    if (width < 1 || height < 1 || width > 0x7FFF || height > 0x7FFF)
    {
        VASSERT_TEXT(false, "iByteCount>0");
        return;
    }
    size_t bytes = size_t(width) * size_t(height) * sizeof(VColorRef);
    m_pData = static_cast<VColorRef*>(KestoAlloc_dbg(bytes, __FILE__, __LINE__));
    if (!m_pData)
    {
        Quelta::Error.FatalError("malloc failed (variable: %s)", "m_pData");
        return;
    }
    std::memset(static_cast<void*>(m_pData), 0, bytes);
    m_iSizeX = int16_t(width);
    m_iSizeY = int16_t(height);
    SetNewMemSize(int64_t(bytes));
    FlagAsLoaded();
}

QelBitmap_cl::QelBitmap_cl(const char* file, int flags) : VManagedResource(g_pResourceManager)
{
    ResetImageInfo();
    SetFilename(file);
    m_iLoadFlags = flags;
    SetResourceFlag(VRESOURCEFLAG_FROMFILE);
    // A curve or lookup bitmap is read once and kept.
    DisableUnloading();
}

QelBitmap_cl* QelBitmap_cl::LoadBitmapA(const char* file, int flags)
{
    if (!file)
        file = "";
    const int count = g_pResourceManager->GetResourceCount();
    for (int i = 0; i < count; ++i)
    {
        auto* bitmap = static_cast<QelBitmap_cl*>(g_pResourceManager->GetResourceByIndex(i));
        if (bitmap && bitmap->IsResourceFlagSet(VRESOURCEFLAG_FROMFILE) && bitmap->m_iLoadFlags == flags &&
            kstricmp(bitmap->GetFilename(), file) == 0)
        {
            bitmap->EnsureLoaded();
            return bitmap;
        }
    }
    auto* bitmap = new (0, __FILE__, __LINE__) QelBitmap_cl(file, flags);
    if (!bitmap)
    {
        Quelta::Error.FatalError("malloc failed (variable: %s)", "pBitmap");
        return nullptr;
    }
    bitmap->EnsureLoaded();
    return bitmap;
}

int QelBitmap_cl::Reload()
{
    if (!IsResourceFlagSet(VRESOURCEFLAG_FROMFILE))
        return m_pData ? 1 : 0;
    FreeBitmap();
    const char* file = GetFilename();
    std::vector<unsigned char> bytes;
    if (IVFileInStream* in = Quelta::File.Open(file))
    {
        int64_t size = in->GetSize();
        if (size > 0 && size < int64_t(1) << 30)
        {
            bytes.resize(size_t(size));
            if (in->Read(bytes.data(), bytes.size()) != bytes.size())
                bytes.clear();
        }
        in->Close();
    }
    // A few bytes of header can claim a huge image: sizes the data cannot hold, sides beyond 32767
    // and more than 2^24 texels (64 MB) are refused before anything is decoded.
    int width = 0, height = 0, channels = 0;
    uint8_t* texels = nullptr;
    char reason[160] = "";
    const int size = int(bytes.size());
    if (bytes.empty())
        std::snprintf(reason, sizeof(reason), "no data");
    else if (CheckImageSizes(bytes.data(), size, reason, sizeof(reason)))
    {
        if (!ReadImageInfo(bytes.data(), size, width, height, channels))
            std::snprintf(reason, sizeof(reason), "not an image file it reads, or damaged");
        else if (width < 1 || height < 1 || width > 0x7FFF || height > 0x7FFF ||
                 int64_t(width) * int64_t(height) > MAX_FILE_TEXELS)
            std::snprintf(reason, sizeof(reason), "%d x %d texels, more than a bitmap holds", width, height);
        else if (!(texels = DecodeImageRGBA(bytes.data(), size, width, height)))
            std::snprintf(reason, sizeof(reason), "damaged image data");
    }
    if (!texels)
    {
        Quelta::Error.Warning("Bitmap file '%s' could not be loaded: %s", file, reason);
        Quelta::Error.AddReportGroupEntry(QEL_REPORTGROUP_BITMAP_NOT_FOUND, file);
        return 0;
    }
    size_t byteCount = size_t(width) * size_t(height) * sizeof(VColorRef);
    m_pData = static_cast<VColorRef*>(KestoAlloc_dbg(byteCount, __FILE__, __LINE__));
    if (!m_pData)
    {
        FreeDecodedImage(texels);
        Quelta::Error.FatalError("malloc failed (variable: %s)", "m_pData");
        return 0;
    }
    std::memcpy(static_cast<void*>(m_pData), texels, byteCount);
    FreeDecodedImage(texels);
    m_iSizeX = int16_t(width);
    m_iSizeY = int16_t(height);
    SetNewMemSize(int64_t(byteCount));
    return 1;
}

QelBitmap_cl::~QelBitmap_cl()
{
    EnsureUnloaded();
    FreeBitmap(); // also when unloading was disabled or a lock was left
}

void QelBitmap_cl::ResetImageInfo()
{
    m_iSizeX = 0;
    m_iSizeY = 0;
    m_iLoadFlags = 0;
    m_pData = nullptr;
    SetFilename(nullptr);
}

int QelBitmap_cl::Unload()
{
    FreeBitmap();
    return 1;
}

void QelBitmap_cl::FreeBitmap()
{
    KestoDealloc_dbg(m_pData);
    m_pData = nullptr;
    m_iSizeX = 0;
    m_iSizeY = 0;
    SetNewMemSize(0);
}

VColorRef* QelBitmap_cl::GetPixelData()
{
    EnsureLoaded();
    return m_pData;
}

VColorRef* QelBitmap_cl::GetTexel(int x, int y, int mode)
{
    EnsureLoaded();
    if (!m_pData)
        return nullptr;
    VASSERT_TEXT(m_iSizeX > 0 && m_iSizeY > 0, "m_iSizeX>0 && m_iSizeY>0");
    auto place = [](int c, int size, bool wrap)
    {
        if (wrap)
            return ((c % size) + size) % size;
        return c < 0 ? 0 : (c >= size ? size - 1 : c);
    };
    x = place(x, m_iSizeX, (mode & 3) != 0);
    y = place(y, m_iSizeY, (mode & 5) != 0);
    return m_pData + size_t(m_iSizeX) * size_t(y) + size_t(x);
}

void QelBitmap_cl::LookupTexelColor(QelVector_cl& colour, float u, float v, int mode)
{
    colour.Set(0.0f, 0.0f, 0.0f);
    colour.w = 0.0f;
    if (!GetPixelData() || m_iSizeX <= 0 || m_iSizeY <= 0)
        return;
    float x = u * float(m_iSizeX);
    float y = v * float(m_iSizeY);
    if (!std::isfinite(x) || !std::isfinite(y))
        return;
    float x0 = std::floor(x), y0 = std::floor(y);
    float fx = x - x0, fy = y - y0;
    // Far outside the bitmap the coordinates wrap or clamp anyway; keep them in the int range.
    auto toInt = [](float value) {
        return value > 1e8f ? 100000000 : value < -1e8f ? -100000000 : int(value);
    };
    int ix = toInt(x0), iy = toInt(y0);
    const VColorRef* t00 = GetTexel(ix, iy, mode);
    const VColorRef* t10 = GetTexel(ix + 1, iy, mode);
    const VColorRef* t01 = GetTexel(ix, iy + 1, mode);
    const VColorRef* t11 = GetTexel(ix + 1, iy + 1, mode);
    auto blend = [&](uint8_t a, uint8_t b, uint8_t c, uint8_t d)
    {
        float top = float(a) + (float(b) - float(a)) * fx;
        float bottom = float(c) + (float(d) - float(c)) * fx;
        return top + (bottom - top) * fy;
    };
    colour.x = blend(t00->r, t10->r, t01->r, t11->r);
    colour.y = blend(t00->g, t10->g, t01->g, t11->g);
    colour.z = blend(t00->b, t10->b, t01->b, t11->b);
    colour.w = blend(t00->a, t10->a, t01->a, t11->a);
}
