/*
 * Holds a bitmap as a managed resource with one block of pixels, stored row by row. The sized
 * constructor allocates the block zeroed and marks the resource as loaded, while the accessors
 * call EnsureLoaded before they touch the pixels. Unloading and destruction both end in
 * FreeBitmap, which also resets the size and the reported memory.
 */
#include <engine/qelapibitmap.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <qelcoreresourcesystem.hpp>

#include <kesto/kestomemory.hpp>

#include <cstring>

template <>
QelResourceManager_cl* QelRMElementManager_cl<QelBitmap_cl*>::g_pResourceManager = &g_BitmapManager;

QelBitmap_cl::QelBitmap_cl(const char* name, int width, int height) : VManagedResource(g_pResourceManager)
{
    // This clears the filename and the data pointer without freeing anything, so it must come
    // before SetFilename and the allocation.
    ResetImageInfo();
    SetFilename(name);
    SetResourceFlag(VRESOURCEFLAG_BUILT);
    // The sides are stored as int16_t, hence the limit of 0x7FFF. A refused size leaves a bitmap
    // with no pixels and size 0.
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
        // The second modulo handles negative coordinates: with size 256, -1 % 256 is -1, plus 256
        // is 255, so -1 wraps to the last texel.
        if (wrap)
            return ((c % size) + size) % size;
        return c < 0 ? 0 : (c >= size ? size - 1 : c);
    };
    // Bit 0 of mode wraps both axes, bit 1 only x and bit 2 only y; an axis that does not wrap is
    // clamped to its edge.
    x = place(x, m_iSizeX, (mode & 3) != 0);
    y = place(y, m_iSizeY, (mode & 5) != 0);
    return m_pData + size_t(m_iSizeX) * size_t(y) + size_t(x);
}
