// QelBitmap_cl: an image in main memory for the processor to read, 32-bit texels (red, green, blue,
// alpha) row after row. A managed resource of the "Bitmaps" manager. So far only empty bitmaps made
// as drawing targets exist (the resource memory chart draws into one).
#pragma once

#include <engine/qelapirmelementmanager.hpp>
#include <engine/qelapismartptr.hpp>

#include <kesto/vcolorref.hpp>
#include <kesto/vresource.hpp>

class QelBitmap_cl : public VManagedResource, public QelRMElementManager_cl<QelBitmap_cl*>
{
public:
    // An empty bitmap of that size: texels allocated and set to 0, marked loaded, resource flag 0x200.
    QelBitmap_cl(const char* name, int width, int height);
    ~QelBitmap_cl() override;

    // Resets the size, flags, texel pointer and file name.
    void ResetImageInfo();

    // An empty bitmap has nothing to read again.
    int Reload() override { return m_pData ? 1 : 0; }
    // Frees the texels (size 0 x 0).
    int Unload() override;

    // Makes sure the bitmap is loaded; its texels, or null.
    VColorRef* GetPixelData();
    // Bytes of one row: width x 4.
    int GetRowBytes() const { return int(m_iSizeX) * 4; }
    int GetWidth() const { return m_iSizeX; }
    int GetHeight() const { return m_iSizeY; }
    // The address of texel (x, y), or null without texels. Mode bits: 1 wraps both coordinates, 2 wraps
    // x, 4 wraps y; an axis that does not wrap clamps.
    VColorRef* GetTexel(int x, int y, int mode);

private:
    void FreeBitmap();

    int16_t m_iSizeX = 0;
    int16_t m_iSizeY = 0;
    int m_iLoadFlags = 0;
    VColorRef* m_pData = nullptr;
};

template <>
QelResourceManager_cl* QelRMElementManager_cl<QelBitmap_cl*>::g_pResourceManager;

// Held by ManagedResourcePtr.
using BitmapPtr = ManagedResourcePtr<QelBitmap_cl>;
