// QelBitmap_cl: an image in main memory for the processor to read, 32-bit texels (red, green, blue,
// alpha) row after row, the top row first. A managed resource of the "Bitmaps" manager: empty
// bitmaps made as drawing targets (the resource memory chart draws into one), and bitmaps read from
// image files of the data directories (PNG, TGA, BMP, JPEG), which stay loaded.
#pragma once

#include <engine/qelapirmelementmanager.hpp>
#include <engine/qelapismartptr.hpp>
#include <engine/qelapivector.hpp>

#include <kesto/vcolorref.hpp>
#include <kesto/vresource.hpp>

class QelBitmap_cl : public VManagedResource, public QelRMElementManager_cl<QelBitmap_cl*>
{
public:
    // An empty bitmap of that size: texels allocated and set to 0, marked loaded, resource flag 0x200.
    QelBitmap_cl(const char* name, int width, int height);
    ~QelBitmap_cl() override;

    // The bitmap of that file and flag word, read on the first request (a file that cannot be read,
    // or one of more than 2^24 texels, gives a bitmap without texels, a warning and an entry of the
    // bitmap report group).
    static QelBitmap_cl* LoadBitmapA(const char* file, int flags);

    // Resets the size, flags, texel pointer and file name.
    void ResetImageInfo();

    // A file bitmap reads its file again; an empty bitmap has nothing to read again.
    int Reload() override;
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
    // The bilinearly filtered texel colour at (u x width, v x height), texel (i, j) lying at (i, j);
    // red, green, blue and alpha as x, y, z and the fourth float, each 0..255. The mode is that of
    // GetTexel for the neighbours. Zero without texels.
    void LookupTexelColor(QelVector_cl& colour, float u, float v, int mode);

private:
    // A bitmap read from a file by Reload.
    QelBitmap_cl(const char* file, int flags);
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
