// Serves the world load and the frame's procedural textures: images in main memory.
#include <engine/qelapibitmap.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapiquelta.hpp>

#include <services/qelcoreresourcesystem.hpp>

#include <kesto/image.hpp>
#include <kesto/kestomemory.hpp>
#include <kesto/kestomessage.hpp>
#include <kesto/varchive.hpp>
#include <kesto/vfilehelper.hpp>
#include <kesto/vstring.hpp>
#include <kesto/vtextureobject.hpp>

#include <cmath>
#include <cstring>

// Holds images in main memory as rows of VColorRef texels and registers each one with the bitmap
// resource manager. A bitmap is either built at a given size, zero-filled, or tied to a file name
// and load flags. LoadBitmapA first searches the manager through FindBitmap and otherwise
// constructs a bitmap, whose EnsureLoaded leads through Reload to LoadFromFile. AllocateTexels and
// FreeBitmap keep the texel pointer, the size and the reported memory in step. The texel readers
// load on demand, so a pointer they return lasts only until the texels are next freed.
template <>
QelResourceManager_cl* QelRMElementManager_cl<QelBitmap_cl*>::g_pResourceManager = &g_BitmapManager;

namespace
{
// Archive names are read into at most this many characters.
constexpr int kMaxArchiveName = 260;
} // namespace

// A refused size or a failed allocation leaves the object registered but not flagged as loaded,
// with null texels and size 0.
QelBitmap_cl::QelBitmap_cl(const char* name, int width, int height) : VManagedResource(g_pResourceManager)
{
    VASSERT_TEXT(g_pResourceManager, "g_pResourceManager");
    ResetImageInfo();
    SetFilename(name);
    SetResourceFlag(VRESOURCEFLAG_BUILT);
    // The edges are stored as int16_t, so 32767 is the largest that fits; 32768 would come back
    // negative.
    if (width < 1 || height < 1 || width > 0x7FFF || height > 0x7FFF)
    {
        VASSERT_TEXT(false, "iByteCount>0");
        return;
    }
    if (AllocateTexels(width, height))
        FlagAsLoaded();
}

// ResetImageInfo clears the name and the flags, so it has to run before they are set, and both
// must be set before EnsureLoaded, because Reload reads them.
QelBitmap_cl::QelBitmap_cl(const char* file, int flags) : VManagedResource(g_pResourceManager)
{
    VASSERT_TEXT(g_pResourceManager, "g_pResourceManager");
    ResetImageInfo();
    SetFilename(file);
    m_iLoadFlags = flags;
    SetResourceFlag(VRESOURCEFLAG_FROMFILE);
    EnsureLoaded();
}

QelBitmap_cl::~QelBitmap_cl()
{
    EnsureUnloaded();
    FreeBitmap(); // also when a lock was left
}

// Replaces the texels with a zeroed block, every channel including alpha at 0. On failure the
// bitmap stays empty, since FreeBitmap has already reset pointer and size.
bool QelBitmap_cl::AllocateTexels(int width, int height)
{
    VASSERT_TEXT(!m_pData, "!m_pData");
    FreeBitmap();
    // The product is taken in 64 bits: 32767 x 32767 texels of four bytes are 4294705156 bytes,
    // more than a 32-bit int holds.
    const int64_t byteCount = int64_t(width) * int64_t(height) * int64_t(sizeof(VColorRef));
    VASSERT_TEXT(byteCount > 0, "iByteCount>0");
    if (byteCount <= 0)
        return false;
    m_pData = static_cast<VColorRef*>(KestoAlloc_dbg(size_t(byteCount), __FILE__, __LINE__));
    if (!m_pData)
    {
        Quelta::Error.FatalError("malloc failed (variable: %s)", "m_pData");
        return false;
    }
    std::memset(static_cast<void*>(m_pData), 0, size_t(byteCount));
    m_iSizeX = int16_t(width);
    m_iSizeY = int16_t(height);
    SetNewMemSize(byteCount);
    return true;
}

// Returns 1 when the bitmap has texels afterwards, else 0. A name that cannot be converted leaves
// the present image untouched; any later failure has already freed it.
int QelBitmap_cl::LoadFromFile(const char* file, int flags)
{
    char converted[KESTO_MAX_PATH];
    if (!VTextureObject::ConvertTextureFilename(converted, file))
        return 0;
    FreeBitmap();
    SetFilename(converted);
    m_iLoadFlags = flags;
    SetResourceFlag(VRESOURCEFLAG_FROMFILE);

    Image_cl image(1);
    ImageMap_cl* colour = nullptr;
    if (image.Load(converted, Quelta::File.GetManager()) == IMAGE_LOAD_OK)
        colour = image.GetColorMap(0);
    if (!colour)
    {
        Quelta::Error.AddReportGroupEntry(QEL_REPORTGROUP_BITMAP_NOT_FOUND, converted);
        if (flags & QEL_BITMAPFLAG_DUMMY_IF_MISSING)
        {
            CreateDummyTexture(VColorRef::FromUInt(0));
            return 1;
        }
        return 0;
    }
    if ((flags & QEL_BITMAPFLAG_POWER_OF_TWO) && !image.IsPowerOf2())
    {
        image.ScalePower2(2);
        // The map is fetched again because the pointer taken before scaling need not describe the
        // scaled image; the size and the opacity map are read after this point for the same
        // reason.
        colour = image.GetColorMap(0);
    }
    const int width = image.GetWidth();
    const int height = (flags & QEL_BITMAPFLAG_FIRST_ROW) ? 1 : image.GetHeight();
    const ImageMap_cl* opacity = image.GetOpacityMap(0);
    if (!colour || width > 0x7FFF || height > 0x7FFF || !AllocateTexels(width, height))
        return 0;
    // The maps are read continuously: with the first-row flag the first image row fills the bitmap.
    const uint8_t* bgr = colour->GetData();
    // Colour bytes lie in the order blue, green, red: texel 2 takes blue from byte 6, green from 7
    // and red from 8. Without an opacity map every texel becomes opaque.
    const uint8_t* alpha = opacity ? opacity->GetData() : nullptr;
    const size_t count = size_t(width) * size_t(height);
    for (size_t i = 0; i < count; ++i)
        m_pData[i] = VColorRef(bgr[3 * i + 2], bgr[3 * i + 1], bgr[3 * i], alpha ? alpha[i] : 255);
    return 1;
}

void QelBitmap_cl::CreateDummyTexture(VColorRef colour)
{
    FreeBitmap();
    if (AllocateTexels(1, 1))
        m_pData[0] = colour;
}

// Compares converted names, ignoring case, because LoadFromFile stores the converted form. Only
// the low 16 flag bits must agree, so flags 0x10001 and 0x00001 share one bitmap. Built bitmaps
// are skipped even when the name matches.
QelBitmap_cl* QelBitmap_cl::FindBitmap(const char* file, int flags)
{
    char converted[KESTO_MAX_PATH];
    if (!VTextureObject::ConvertTextureFilename(converted, file))
        return nullptr;
    const int count = g_pResourceManager->GetResourceCount();
    for (int i = 0; i < count; ++i)
    {
        auto* bitmap = static_cast<QelBitmap_cl*>(g_pResourceManager->GetResourceByIndex(i));
        if (bitmap && bitmap->IsResourceFlagSet(VRESOURCEFLAG_FROMFILE) &&
            (bitmap->m_iLoadFlags & 0xFFFF) == (flags & 0xFFFF) &&
            kstricmp(bitmap->GetFilename(), converted) == 0)
            return bitmap;
    }
    return nullptr;
}

QelBitmap_cl* QelBitmap_cl::LoadBitmapA(const char* file, int flags)
{
    if (QelBitmap_cl* found = FindBitmap(file, flags))
    {
        // A bitmap that is found may have been unloaded in the meantime while keeping its name and
        // flags.
        found->EnsureLoaded();
        return found;
    }
    // A new bitmap is loaded by its constructor.
    QelBitmap_cl* bitmap = K_NEW QelBitmap_cl(file, flags);
    if (!bitmap)
        Quelta::Error.FatalError("malloc failed (variable: %s)", "pBitmap");
    return bitmap;
}

// A built bitmap has no file to come back from: once its texels are freed, this reports 0.
int QelBitmap_cl::Reload()
{
    if (!IsResourceFlagSet(VRESOURCEFLAG_FROMFILE))
        return m_pData ? 1 : 0;
    // The copy keeps the argument valid while LoadFromFile replaces the stored name.
    VString file(GetFilename());
    return LoadFromFile(file.GetSafeStr(), m_iLoadFlags);
}

// Drops the texel pointer without freeing it, so it suits only a bitmap that owns no texels yet,
// as in the constructors.
void QelBitmap_cl::ResetImageInfo()
{
    m_iSizeX = 0;
    m_iSizeY = 0;
    m_iLoadFlags = 0;
    m_pData = nullptr;
    SetFilename(nullptr);
}

// The name and load flags survive, which is what lets Reload read the file again.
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

// Bit 0 of mode wraps both axes, bit 1 wraps x alone and bit 2 wraps y alone; an axis that is not
// wrapped is clamped to the edge. Returns null when there are no texels.
VColorRef* QelBitmap_cl::GetTexel(int x, int y, int mode)
{
    EnsureLoaded();
    if (!m_pData)
        return nullptr;
    VASSERT_TEXT(m_iSizeX > 0 && m_iSizeY > 0, "m_iSizeX>0 && m_iSizeY>0");
    auto place = [](int c, int size, bool wrap)
    {
        // The second modulo handles negative coordinates: for -1 and size 4, -1 % 4 is -1, plus 4
        // is 3, so the last texel is taken. Clamping gives 0 instead.
        if (wrap)
            return ((c % size) + size) % size;
        return c < 0 ? 0 : (c >= size ? size - 1 : c);
    };
    x = place(x, m_iSizeX, (mode & 3) != 0);
    y = place(y, m_iSizeY, (mode & 5) != 0);
    VASSERT_TEXT(x >= 0 && y >= 0 && x < m_iSizeX && y < m_iSizeY,
                 "iPosX>=0 && iPosY>=0 && iPosX<m_iSizeX && iPosY<m_iSizeY");
    return m_pData + size_t(m_iSizeX) * size_t(y) + size_t(x);
}

VColorRef QelBitmap_cl::LookupTexelColor(int x, int y, int mode)
{
    const VColorRef* texel = GetTexel(x, y, mode);
    // Without texels the answer is opaque white.
    return texel ? *texel : VColorRef::FromUInt(0xFFFFFFFFu);
}

// Blends the four texels around the point and returns channels from 0 to 255, not 0 to 1.
// Coordinate 1 spans the whole bitmap, with no half-texel shift: at width 4, u = 0.375 gives x =
// 1.5, halfway between texels 1 and 2.
void QelBitmap_cl::LookupTexelColor(QelVector_cl& colour, float u, float v, int mode)
{
    EnsureLoaded();
    float x = u * float(m_iSizeX);
    float y = v * float(m_iSizeY);
    if (!std::isfinite(x))
        x = 0.0f;
    if (!std::isfinite(y))
        y = 0.0f;
    // Rounding down rather than towards zero keeps the weights in range for negative coordinates:
    // x = -0.25 gives x0 = -1 and wx = 0.75.
    const float x0 = std::floor(x), y0 = std::floor(y);
    const float wx = x - x0, wy = y - y0;
    // Far outside the bitmap the coordinates wrap or clamp anyway; keep them in the int range.
    auto toInt = [](float value) {
        // Casting a float beyond the int range is undefined, and the limit leaves room for the + 1
        // of the neighbouring texel.
        return value > 1e8f ? 100000000 : value < -1e8f ? -100000000 : int(value);
    };
    const int ix = toInt(x0), iy = toInt(y0);
    const VColorRef c00 = LookupTexelColor(ix, iy, mode);
    const VColorRef c10 = LookupTexelColor(ix + 1, iy, mode);
    const VColorRef c01 = LookupTexelColor(ix, iy + 1, mode);
    const VColorRef c11 = LookupTexelColor(ix + 1, iy + 1, mode);
    auto blend = [&](uint8_t a, uint8_t b, uint8_t c, uint8_t d)
    {
        return (float(a) * (1.0f - wx) + float(b) * wx) * (1.0f - wy) +
               (float(c) * (1.0f - wx) + float(d) * wx) * wy;
    };
    colour.x = blend(c00.r, c10.r, c01.r, c11.r);
    colour.y = blend(c00.g, c10.g, c01.g, c11.g);
    colour.z = blend(c00.b, c10.b, c01.b, c11.b);
    colour.w = blend(c00.a, c10.a, c01.a, c11.a);
}

// Only the file name is stored, neither texels nor load flags, so loading reads the image file
// anew with flags 0.
void QelBitmap_cl::Exchange(VArchive& archive)
{
    if (archive.IsLoading())
    {
        char name[kMaxArchiveName + 1];
        const int length = archive.ReadStringBinary(name, sizeof(name));
        if (length > kMaxArchiveName)
            KestoMessage(KESTO_MSG_WARNING, "Bitmap file name in archive cut to %d characters: '%s'",
                         kMaxArchiveName, name);
        if (!archive.HasFailed())
            LoadFromFile(name, 0);
        return;
    }
    archive << GetFilename();
}

// An existing bitmap is exchanged in place. With null, loading finds or creates the bitmap by its
// stored name and hands it back as the return value, while saving writes a null name so that the
// entry still takes its place in the archive.
QelBitmap_cl* QelBitmap_cl::DoArchiveExchange(VArchive& archive, QelBitmap_cl* bitmap)
{
    if (bitmap)
    {
        bitmap->Exchange(archive);
        return bitmap;
    }
    if (archive.IsLoading())
    {
        VString name;
        archive >> name;
        if (archive.HasFailed() || name.IsEmpty())
            return nullptr;
        return LoadBitmapA(name.GetSafeStr(), 0);
    }
    archive << static_cast<const char*>(nullptr);
    return nullptr;
}

VArchive& operator<<(VArchive& archive, QelBitmap_cl& bitmap)
{
    QelBitmap_cl::DoArchiveExchange(archive, &bitmap);
    return archive;
}

VArchive& operator<<(VArchive& archive, QelBitmap_cl* bitmap)
{
    QelBitmap_cl::DoArchiveExchange(archive, bitmap);
    return archive;
}

VArchive& operator>>(VArchive& archive, QelBitmap_cl& bitmap)
{
    QelBitmap_cl::DoArchiveExchange(archive, &bitmap);
    return archive;
}

VArchive& operator>>(VArchive& archive, QelBitmap_cl* bitmap)
{
    QelBitmap_cl::DoArchiveExchange(archive, bitmap);
    return archive;
}
