// QelBitmap_cl: an image in main memory for the processor to read, 32-bit texels (red, green, blue,
// alpha) row after row, the top row first. A managed resource of the "Bitmaps" manager, shared by
// file name and load flags: empty bitmaps made as drawing targets (the resource memory chart draws
// into one), and bitmaps read from image files of the data directories through the base library's
// image reader (TGA, BMP, PNG, JPEG, DDS, .tex).
#pragma once

#include <engine/qelapirmelementmanager.hpp>
#include <engine/qelapismartptr.hpp>
#include <engine/qelapivector.hpp>

#include <kesto/vcolorref.hpp>
#include <kesto/vresource.hpp>

class VArchive;

// Load flags.
enum QelBitmapFlag_e
{
    QEL_BITMAPFLAG_FIRST_ROW = 0x1,           // keep only the first row (height 1)
    QEL_BITMAPFLAG_POWER_OF_TWO = 0x2,        // scale sides up to powers of two first
    QEL_BITMAPFLAG_DUMMY_IF_MISSING = 0x10000 // a file that cannot be read gives a 1 x 1 bitmap of colour 0
};

class QelBitmap_cl : public VManagedResource, public QelRMElementManager_cl<QelBitmap_cl*>
{
public:
    // A bitmap of that file and flag word, loaded at once (resource flag 0x100).
    QelBitmap_cl(const char* file, int flags);
    // An empty bitmap of that size: texels allocated and set to 0, marked loaded, resource flag 0x200.
    QelBitmap_cl(const char* name, int width, int height);
    ~QelBitmap_cl() override;

    // Reads the file: 1 on success. A name that cannot be converted gives 0; a file that cannot be
    // read goes to report group 11 and gives 0, or with flag 0x10000 a 1 x 1 bitmap of colour 0 and 1.
    int LoadFromFile(const char* file, int flags);
    // Size 0 x 0, texels freed, memory size 0.
    void FreeBitmap();
    // Becomes a 1 x 1 bitmap of the colour.
    void CreateDummyTexture(VColorRef colour);

    // The loaded bitmap of that file (converted name, compared without case) and flags (their low 16
    // bits), or null.
    static QelBitmap_cl* FindBitmap(const char* file, int flags);
    // FindBitmap's bitmap or a new one, made sure to be loaded.
    static QelBitmap_cl* LoadBitmapA(const char* file, int flags);

    // Resets the size, flags, texel pointer and file name.
    void ResetImageInfo();

    // LoadFromFile with the stored file name and flags; an empty bitmap has nothing to read again.
    int Reload() override;
    // Frees the texels (size 0 x 0).
    int Unload() override;

    // Makes sure the bitmap is loaded; its texels, or null.
    VColorRef* GetPixelData();
    // Bytes of one row: width x 4.
    int GetRowBytes() const { return int(m_iSizeX) * 4; }
    int GetWidth() const { return m_iSizeX; }
    int GetHeight() const { return m_iSizeY; }
    int GetLoadFlags() const { return m_iLoadFlags; }
    // The address of texel (x, y), or null without texels. Mode bits: 1 wraps both coordinates, 2 wraps
    // x, 4 wraps y; an axis that does not wrap clamps.
    VColorRef* GetTexel(int x, int y, int mode);
    // The texel's colour; white without texels.
    VColorRef LookupTexelColor(int x, int y, int mode);
    // The bilinearly filtered colour at (u x width, v x height), texel (i, j) lying at (i, j): the
    // texel at the floor and the weights in [0, 1) towards the next ones; red, green, blue and alpha
    // as x, y, z and w, each 0..255. The mode is that of GetTexel for the neighbours.
    void LookupTexelColor(QelVector_cl& colour, float u, float v, int mode);

    // Archive form: the file name as a text; an empty text stands for no bitmap. With a bitmap the
    // exchange runs on it (loading reads at most 260 characters and loads the file with flags 0); without
    // one, loading gives the bitmap of the name (LoadBitmapA, flags 0) or null, saving writes a null
    // text.
    static QelBitmap_cl* DoArchiveExchange(VArchive& archive, QelBitmap_cl* bitmap);

private:
    void Exchange(VArchive& archive);
    bool AllocateTexels(int width, int height);

    int16_t m_iSizeX = 0;
    int16_t m_iSizeY = 0;
    int m_iLoadFlags = 0;
    VColorRef* m_pData = nullptr;
};

VArchive& operator<<(VArchive& archive, QelBitmap_cl& bitmap);
VArchive& operator<<(VArchive& archive, QelBitmap_cl* bitmap);
VArchive& operator>>(VArchive& archive, QelBitmap_cl& bitmap);
VArchive& operator>>(VArchive& archive, QelBitmap_cl* bitmap);

template <>
QelResourceManager_cl* QelRMElementManager_cl<QelBitmap_cl*>::g_pResourceManager;

// Held by ManagedResourcePtr.
using BitmapPtr = ManagedResourcePtr<QelBitmap_cl>;
