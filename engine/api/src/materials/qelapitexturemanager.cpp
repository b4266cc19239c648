// Serves hosts, the frame's procedural-texture step and the texture names "PROCTEX(key)": the
// texture manager's public face (the rows that reach the world are in world/qelapitexturemanagerworld.cpp).
#include <engine/qelapitexturemanager.hpp>

#include <engine/qelapierror.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapiquelta.hpp>

#include <materials/qelcoretexturemanager.hpp>
#include <services/qelcoreframestate.hpp>

#include <kesto/image.hpp>
#include <kesto/kestomemory.hpp>
#include <kesto/vassert.hpp>
#include <kesto/vstring.hpp>

#include <GL/gl.h>

#include <cstring>

namespace
{
// The copy comes from the Kesto allocator, so it must go back through KestoDealloc_dbg, as
// FreeRecord does with a record's key. Text must not be null, and a failed allocation comes back
// as null.
char* CopyText(const char* text)
{
    const size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(KestoAlloc_dbg(length + 1, __FILE__, __LINE__));
    if (copy)
        std::memcpy(copy, text, length + 1);
    return copy;
}

// A record's texture reference: taken when it is set, given back when the record goes.
void SetRecordTexture(QelTextureManager_cl::ProcTexRecord& record, VTextureObject* texture)
{
    // The new reference is taken before the old one is released. Setting the texture a record
    // already holds therefore cannot drop its last reference on the way.
    if (texture)
        texture->AddRef();
    if (record.pTexture)
        record.pTexture->Release();
    record.pTexture = texture;
}

// The fields a colour-map query clears (the object, the format and the spare are the caller's).
void ClearColorMapRecord(QelTextureManipulationData_t& data)
{
    data.pszKey = nullptr;
    data.pszFileName = nullptr;
    data.pTexture = nullptr;
    data.iWidth = data.iHeight = 0;
    data.iBitsPerPixel = 0;
    data.pPixels = nullptr;
    data.pUpdateFunc = nullptr;
    data.iRectX = data.iRectY = data.iRectWidth = data.iRectHeight = 0;
    data.eUpdateMode = QEL_PROCTEX_UPDATE_QUERY;
    data.bVisible = 0;
    data.bChanged = 0;
}

// A texture counts as visible only when its visibility stamp equals the current frame counter, so
// a stamp from the previous frame no longer does. A null texture is simply not visible, which lets
// UpdateTexture ask before a texture exists.
bool VisibleThisScene(const VTextureObject* texture)
{
    return texture && texture->GetTextureVisible() == g_FrameState.m_iFrameCounter;
}

// The pixels into the texture: the rectangle when it has a width and a height, else all of it.
bool UploadPixels(VTextureObject* texture, const void* pixels, int bitsPerPixel, int x, int y, int width,
                  int height, int format)
{
    const auto* texels = static_cast<const uint8_t*>(pixels);
    // A zero in either size means the whole texture, and x and y are then ignored: a rectangle of
    // 16 x 0 at (8, 8) uploads everything.
    if (width && height)
        return g_TextureManager.UpdateColorMapRect(texture, texels, bitsPerPixel, x, y, width, height,
                                                   unsigned(format));
    return g_TextureManager.UpdateColorMap(texture, texels, bitsPerPixel, unsigned(format));
}

bool ValidUnit(int unit)
{
    return unit >= 0 && unit < g_TextureManager.m_numTexUnits;
}
} // namespace

// ---------------------------------------------------------------------------------------------------
// Procedural textures

QelTextureManager_cl::QelTextureManager_cl() : m_ProceduralTextures(0, nullptr) {}

QelTextureManager_cl::~QelTextureManager_cl()
{
    // The engine's stop has freed the records; what a host left has textures that may be gone.
    for (unsigned int slot = 0; slot < m_ProceduralTextures.GetSize(); ++slot)
        if (ProcTexRecord* record = m_ProceduralTextures.Get(slot))
        {
            // With the pointer cleared first, FreeRecord neither reads the texture nor releases
            // it; only the key, any owned pixels and the record itself are freed.
            record->pTexture = nullptr;
            FreeRecord(slot);
        }
}

void QelTextureManager_cl::InitProceduralTextures()
{
    // Starting means emptying the table, so records registered before this call are dropped as
    // well.
    FreeProceduralTextures();
}

// Undoes everything a record holds and leaves its slot null, the mark for an empty slot that each
// walk over the table tests for. Calling it on an empty slot does nothing, and the other records
// keep their indices.
void QelTextureManager_cl::FreeRecord(unsigned int slot)
{
    ProcTexRecord* record = m_ProceduralTextures.Get(slot);
    if (!record)
        return;
    // The texture can outlive the record through references held elsewhere, so it must stop
    // pointing at the pixels before they are freed. A texture that has been given other data in
    // the meantime keeps that data.
    if (record->pTexture && record->pTexture->GetTextureDataPtr() == record->pPixels)
        record->pTexture->SetTextureDataPtr(nullptr, false);
    SetRecordTexture(*record, nullptr);
    // Only a buffer allocated by CreateProceduralTexture is freed here. One handed over by an
    // update stays the property of whoever supplied it.
    if (record->bOwnsPixels)
        KestoDealloc_dbg(record->pPixels);
    KestoDealloc_dbg(record->pszKey);
    delete record;
    m_ProceduralTextures[slot] = nullptr;
}

void QelTextureManager_cl::FreeProceduralTextures()
{
    for (unsigned int slot = 0; slot < m_ProceduralTextures.GetSize(); ++slot)
        FreeRecord(slot);
}

// Shared end of both registrations; the callers have already rejected a null name. No texture is
// made here, that waits for CreateProceduralTexture. Names are not checked for duplicates: a
// second record with the same name is stored too, but lookups by name return the one in the lowest
// slot.
int QelTextureManager_cl::AddRecord(const char* name, uint16_t width, uint16_t height, uint8_t bitsPerPixel,
                                    QelProcTexUpdateMode_e mode, QelProcTexUpdateFunc_t function,
                                    QelProceduralTexture_cl* object)
{
    auto* record = new ProcTexRecord();
    record->pszKey = CopyText(name);
    if (!record->pszKey)
    {
        delete record;
        Quelta::Error.FatalError("malloc failed (variable: %s)", "procedural texture key");
        return 0;
    }
    record->iWidth = width;
    record->iHeight = height;
    record->iBitsPerPixel = bitsPerPixel;
    record->eUpdateMode = mode;
    record->pUpdateFunc = function;
    record->pObject = object;
    m_ProceduralTextures[m_ProceduralTextures.FindFreeIndex()] = record;
    return 1;
}

// A null function is accepted. The per-frame step then passes over the record until
// SetProcTexUpdateFunction supplies one.
int QelTextureManager_cl::RegisterProceduralTexture(const char* name, uint16_t width, uint16_t height,
                                                    uint8_t bitsPerPixel, QelProcTexUpdateMode_e mode,
                                                    QelProcTexUpdateFunc_t function)
{
    if (!name)
        return 0;
    return AddRecord(name, width, height, bitsPerPixel, mode, function, nullptr);
}

// The object is required because it is both the update target and the handle by which
// UnregisterProceduralTexture finds the record. The record only points at it and does not delete
// it.
int QelTextureManager_cl::RegisterProceduralTexture(const char* name, uint16_t width, uint16_t height,
                                                    uint8_t bitsPerPixel, QelProcTexUpdateMode_e mode,
                                                    QelProceduralTexture_cl* object)
{
    if (!name || !object)
        return 0;
    return AddRecord(name, width, height, bitsPerPixel, mode, nullptr, object);
}

void QelTextureManager_cl::UnregisterProceduralTexture(const QelProceduralTexture_cl* object)
{
    if (!object)
        return;
    // The walk goes on after a match, since one object may be registered under several names and
    // none of those records may keep pointing at it. The match is on the record's current object,
    // which an update is able to change.
    for (unsigned int slot = 0; slot < m_ProceduralTextures.GetSize(); ++slot)
        if (ProcTexRecord* record = m_ProceduralTextures.Get(slot); record && record->pObject == object)
            FreeRecord(slot);
}

QelTextureManager_cl::ProcTexRecord* QelTextureManager_cl::FindProceduralTexture(const char* name)
{
    if (!name)
        return nullptr;
    for (unsigned int slot = 0; slot < m_ProceduralTextures.GetSize(); ++slot)
        if (ProcTexRecord* record = m_ProceduralTextures.Get(slot);
            record && kstricmp(record->pszKey, name) == 0)
            return record;
    return nullptr;
}

// A function takes precedence over an object in UpdateTexture. Setting one on an object's record
// silences the object's Update, and setting null brings it back. Returns 0 when no record has the
// name.
int QelTextureManager_cl::SetProcTexUpdateFunction(const char* name, QelProcTexUpdateFunc_t function)
{
    ProcTexRecord* record = FindProceduralTexture(name);
    if (record)
        record->pUpdateFunc = function;
    return record ? 1 : 0;
}

// The mode steers the per-frame step: with QEL_PROCTEX_UPDATE_BYHOST the update is not called
// there at all, and only QEL_PROCTEX_UPDATE_WHENVISIBLE leads to an upload.
int QelTextureManager_cl::SetProcTexUpdateMode(const char* name, QelProcTexUpdateMode_e mode)
{
    ProcTexRecord* record = FindProceduralTexture(name);
    if (record)
        record->eUpdateMode = mode;
    return record ? 1 : 0;
}

// The result is one past the highest occupied slot, not the number of records, so that it can
// bound a loop over GetProcTexKey. With slots 0 and 2 in use and slot 1 freed it returns 3.
int QelTextureManager_cl::GetNumOfProceduralTextures() const
{
    int count = 0;
    for (unsigned int slot = 0; slot < m_ProceduralTextures.GetSize(); ++slot)
        if (m_ProceduralTextures.Get(slot))
            count = int(slot) + 1;
    return count;
}

// Null for an index inside the range means an empty slot, so a caller listing the keys must skip
// it and go on. The text belongs to the record and is gone once the record is freed.
const char* QelTextureManager_cl::GetProcTexKey(int index) const
{
    if (index < 0 || index >= GetNumOfProceduralTextures())
        return nullptr;
    const ProcTexRecord* record = m_ProceduralTextures.Get(unsigned(index));
    return record ? record->pszKey : nullptr;
}

// Runs a record's update through a temporary data block and copies back what the update may
// change. With perFrame false, as at texture creation, visibility and mode do not hold the update
// back and nothing is uploaded; the call then serves to let the update supply its own pixel
// buffer.
void QelTextureManager_cl::UpdateTexture(ProcTexRecord& record, bool perFrame)
{
    QelTextureManipulationData_t data;
    data.bVisible = VisibleThisScene(record.pTexture) ? 1 : 0;
    // Tested before the update is called, so textures that are out of sight or left to the host
    // cost no callback in the frame.
    if (perFrame && (!data.bVisible || record.eUpdateMode == QEL_PROCTEX_UPDATE_BYHOST))
        return;
    data.pszKey = record.pszKey;
    data.iWidth = record.iWidth;
    data.iHeight = record.iHeight;
    data.iBitsPerPixel = record.iBitsPerPixel;
    data.pPixels = record.pPixels;
    data.pUpdateFunc = record.pUpdateFunc;
    data.pObject = record.pObject;
    data.eUpdateMode = record.eUpdateMode;
    data.iRectX = record.iRectX;
    data.iRectY = record.iRectY;
    data.iRectWidth = record.iRectWidth;
    data.iRectHeight = record.iRectHeight;
    if (record.pUpdateFunc)
        record.pUpdateFunc(&data);
    else if (record.pObject)
        record.pObject->Update(&data);
    // A buffer the update hands over replaces one made with the texture.
    if (data.pPixels != record.pPixels)
    {
        if (record.bOwnsPixels)
        {
            // The texture is moved to the new buffer before the old one is freed; in the other
            // order it would be left pointing at released memory.
            if (record.pTexture && record.pTexture->GetTextureDataPtr() == record.pPixels)
                record.pTexture->SetTextureDataPtr(static_cast<uint8_t*>(data.pPixels), false);
            KestoDealloc_dbg(record.pPixels);
        }
        // From here on the buffer belongs to the update's side, which must keep it alive as long
        // as the record or the texture uses it.
        record.bOwnsPixels = false;
        record.pPixels = data.pPixels;
    }
    // Function, object, mode and rectangle persist into the next update. Key, size and bit count
    // are not copied back, so changing them in the data block has no effect on the record.
    record.pUpdateFunc = data.pUpdateFunc;
    record.pObject = data.pObject;
    record.eUpdateMode = data.eUpdateMode;
    record.iRectX = uint16_t(data.iRectX);
    record.iRectY = uint16_t(data.iRectY);
    record.iRectWidth = uint16_t(data.iRectWidth);
    record.iRectHeight = uint16_t(data.iRectHeight);
    // The mode is read after the copy back, so an update that switches it away from
    // QEL_PROCTEX_UPDATE_WHENVISIBLE already stops this frame's upload. Without bChanged the
    // texture keeps its present contents.
    if (!perFrame || !data.bChanged || !data.pPixels ||
        record.eUpdateMode != QEL_PROCTEX_UPDATE_WHENVISIBLE || !data.bVisible)
        return;
    const bool updated = UploadPixels(record.pTexture, data.pPixels, record.iBitsPerPixel, record.iRectX,
                                      record.iRectY, record.iRectWidth, record.iRectHeight, data.iFormat);
    if (!updated)
        Quelta::Error.Warning("QelTextureManager_cl::UpdateTexture: Could not update procedural texture. "
                              "Compressed texture used or invalid bitmap size/depth set.");
}

void QelTextureManager_cl::UpdateProceduralTextures()
{
    // The size is read again on each round, so a record that an update appends to the table is
    // still reached in the same walk. Records without a texture are passed over until
    // CreateProceduralTexture has given them one.
    for (unsigned int slot = 0; slot < m_ProceduralTextures.GetSize(); ++slot)
    {
        ProcTexRecord* record = m_ProceduralTextures.Get(slot);
        if (record && record->pTexture && (record->pUpdateFunc || record->pObject))
            UpdateTexture(*record, true);
    }
}

QelProceduralTexture_cl::QelProceduralTexture_cl(const char* name, uint16_t width, uint16_t height,
                                                 uint8_t bitsPerPixel, QelProcTexUpdateMode_e mode)
{
    // Only the pointer is stored at this point; Update is first called later, from
    // CreateProceduralTexture or the frame step. That matters because the derived part of the
    // object is not yet constructed here.
    Quelta::TextureManager.RegisterProceduralTexture(name, width, height, bitsPerPixel, mode, this);
}

QelProceduralTexture_cl::~QelProceduralTexture_cl()
{
    // Removes each record that points at this object, so that no later frame calls Update on a
    // destroyed one.
    Quelta::TextureManager.UnregisterProceduralTexture(this);
}

// Turns a registered name into its texture on first request. The order is fixed: create the
// texture, store it in the record, run the update once so that it can supply pixels, allocate a
// buffer if it did not, then attach the buffer to the texture.
VTextureObject* CreateProceduralTexture(const char* key, int unused, unsigned int type)
{
    (void)unused;
    QelTextureManager_cl::ProcTexRecord* record = Quelta::TextureManager.FindProceduralTexture(key);
    if (!record)
    {
        Quelta::Error.FatalError("Unspecified procedural texture name: %s", key ? key : "");
        return nullptr;
    }
    // Later requests for the same name share the first texture, whatever type they ask for. No
    // further reference is taken here for the caller.
    if (record->pTexture)
        return record->pTexture;
    const int bits = record->iBitsPerPixel;
    const bool heightmap = type == TEXFLAG_TYPE_HEIGHTMAP;
    unsigned int format = 0;
    int texelBytes = 0;
    // For a height map the format passed on is the number of bytes per texel: 1, 3 or 4 for 8, 24
    // or 32 bits, and 2 for other bit counts. Colour textures pass a GL format instead, with
    // GL_RGB for bit counts other than 8 and 32.
    if (heightmap)
        format = unsigned(texelBytes = bits == 8 ? 1 : bits == 24 ? 3 : bits == 32 ? 4 : 2);
    else
    {
        format = bits == 8 ? GL_LUMINANCE : bits == 32 ? GL_RGBA : GL_RGB;
        texelBytes = bits == 8 ? 1 : bits == 32 ? 4 : 3;
    }
    const unsigned int flags = BuildTextureFlags(false, false, true, false, false, false);
    VTextureObject* texture = g_TextureManager.CreateProceduralTextureObject(
        key, record->iWidth, record->iHeight, format, heightmap ? type : 0, flags);
    SetRecordTexture(*record, texture);
    // Needs the texture in the record already, as the update's data block takes its visibility
    // from there.
    Quelta::TextureManager.UpdateTexture(*record, false);
    if (!record->pPixels)
    {
        // At least what the texture reads per texel, whatever bit count was registered.
        const size_t texels = size_t(record->iWidth) * size_t(record->iHeight);
        // A 64 x 64 colour texture registered with 16 bits gives 4096 * 16 / 8 = 8192 bytes, but
        // it is read as GL_RGB with 3 bytes per texel, so the size is raised to 12288.
        size_t bytes = texels * size_t(bits) / 8;
        if (bytes < texels * size_t(texelBytes))
            bytes = texels * size_t(texelBytes);
        // A zero width or height still allocates one byte, so that the pointer is not null and the
        // warning below is kept for real allocation failures.
        record->pPixels = KestoAlloc_dbg(bytes ? bytes : 1, __FILE__, __LINE__);
        if (record->pPixels)
        {
            // Zeroed because the texture may be read before an update has written anything to the
            // buffer.
            std::memset(record->pPixels, 0, bytes ? bytes : 1);
            record->bOwnsPixels = true;
        }
        else
            Quelta::Error.Warning(
                "CoreEngine::RegisterProceduralTexture: Bitmap memory for registered procedural "
                "texture <%s> has not been allocated by the entity programmer",
                record->pszKey);
    }
    // If creation failed the record keeps its pixels but no texture, so the next request for the
    // name tries to create it again.
    if (texture)
        texture->SetTextureDataPtr(static_cast<uint8_t*>(record->pPixels), false);
    return texture;
}

// ---------------------------------------------------------------------------------------------------
// Textures

VTextureObject* QelTextureManager_cl::Load2DTexture(const char* name, unsigned int flags)
{
    VTextureObjectPtr texture;
    g_TextureManager.LoadTextureFile(texture, 0, nullptr, 0.0f, flags, name, 0);
    return texture.Get();
}

unsigned int QelTextureManager_cl::Get2DTextureFlags(int clampS, int clampT, int filtering, int mipmaps,
                                                     int compressionAllowed, int colorKey) const
{
    return BuildTextureFlags(clampS != 0, clampT != 0, filtering != 0, mipmaps != 0, compressionAllowed != 0,
                             colorKey != 0);
}

VTextureObject* QelTextureManager_cl::GetTextureObjectByName(const char* name) const
{
    return name ? g_TextureManager.FindTextureByName(name, true) : nullptr;
}

int QelTextureManager_cl::IsTextureObjectValid(const VTextureObject* texture) const
{
    return g_TextureManager.ContainsTexture(texture) ? 1 : 0;
}

int QelTextureManager_cl::GetInfoFromTextureObject(VTextureObject* texture, const char*& name, int& width,
                                                   int& height, int& depth, int& compressed,
                                                   int& internalFormat) const
{
    // On failure the output arguments are left as they were; the version that fills a data record
    // clears it instead.
    if (!texture || !texture->IsUsed())
        return 0;
    name = texture->GetPathName();
    width = texture->GetTextureWidth();
    height = texture->GetTextureHeight();
    depth = texture->GetColorDepth();
    compressed = texture->IsCompressed() ? 1 : 0;
    internalFormat = int(texture->GetInternalFormat());
    return 1;
}

int QelTextureManager_cl::GetInfoFromTextureObject(VTextureObject* texture,
                                                   QelTextureManipulationData_t& data) const
{
    if (!texture || !texture->IsUsed())
    {
        ClearColorMapRecord(data);
        return 0;
    }
    // Pixels are given only for height maps; for other textures the pointer is null and the caller
    // supplies its own buffer before UpdateColorMap. The object and the format are not written,
    // and the zero rectangle makes a following UpdateColorMap cover the whole texture.
    data.pszKey = nullptr;
    data.pszFileName = texture->GetPathName();
    data.pTexture = texture;
    data.iBitsPerPixel = uint8_t(texture->GetUncompressedColorDepth());
    data.iWidth = uint16_t(texture->GetTextureWidth());
    data.iHeight = uint16_t(texture->GetTextureHeight());
    data.pPixels = texture->IsHeightMap() ? texture->GetTextureDataPtr() : nullptr;
    data.pUpdateFunc = nullptr;
    data.eUpdateMode = QEL_PROCTEX_UPDATE_QUERY;
    data.iRectX = data.iRectY = data.iRectWidth = data.iRectHeight = 0;
    data.bVisible = VisibleThisScene(texture) ? 1 : 0;
    data.bChanged = 1;
    return 1;
}

// An unknown or null name returns 0 with the record untouched, while an animated texture returns 0
// with the record cleared.
int QelTextureManager_cl::GetColorMapDataByTextureName(const char* name,
                                                       QelTextureManipulationData_t& data) const
{
    VTextureObject* texture = name ? g_TextureManager.FindTextureByName(name, true) : nullptr;
    if (!texture)
        return 0;
    if (texture->IsAnimated())
    {
        ClearColorMapRecord(data);
        Quelta::Error.Warning(
            "QelTextureManager_cl::GetColorMapData: Can't access the color map for animated textures");
        return 0;
    }
    GetInfoFromTextureObject(texture, data);
    return 1;
}

int QelTextureManager_cl::UpdateColorMap(QelTextureManipulationData_t& data)
{
    // A record straight from a query of a colour texture stops here, because its pixel pointer is
    // still null.
    if (!data.pTexture || !data.pPixels)
        return 0;
    const bool updated = UploadPixels(data.pTexture, data.pPixels, data.iBitsPerPixel, data.iRectX,
                                      data.iRectY, data.iRectWidth, data.iRectHeight, data.iFormat);
    if (!updated)
        Quelta::Error.Warning(
            "QelTextureManager_cl::UpdateColorMap: Could not update color map. Compressed texture "
            "used or invalid bitmap size/depth set.");
    return updated ? 1 : 0;
}

// Meant to be called twice: first with a null buffer to learn size and bit count, then with a
// buffer of at least width * height * bitsPerPixel / 8 bytes. On the second call positive sizes
// ask for scaling. Width, height and bitsPerPixel are outputs as well and may have changed even
// when the call fails later on.
int QelTextureManager_cl::LoadTextureFileToBuffer(const char* name, int& width, int& height,
                                                  int& bitsPerPixel, void* buffer, size_t bufferSize)
{
    if (!name)
        return 0;
    Image_cl image;
    if (image.Load(name, Quelta::File.GetManager()) != IMAGE_LOAD_OK)
        return 0;
    const ImageMap_cl* colour = image.GetColorMap(0);
    // Only colour maps of three bytes per texel pass, since both copies below step through the
    // source in threes.
    if (!colour || !colour->GetData() || colour->GetDepth() != 3)
        return 0;
    const bool alpha = image.HasOpacityMap();
    if (!buffer)
    {
        width = colour->GetWidth();
        height = colour->GetHeight();
        bitsPerPixel = alpha ? 32 : 24;
        return 1;
    }
    // Scaling needs both sizes. With 128 x 0, for example, the file's own width and height are
    // used and written back.
    if (width > 0 && height > 0)
    {
        if (!image.Scale(width, height))
            return 0;
    }
    else
    {
        width = colour->GetWidth();
        height = colour->GetHeight();
    }
    // Zero asks for the file's natural depth, 32 with an opacity map and 24 without. Asking for 24
    // on a file that has one drops the opacity.
    if (bitsPerPixel == 0)
        bitsPerPixel = alpha ? 32 : 24;
    if (bitsPerPixel != 24 && bitsPerPixel != 32)
        return 0;
    // Fetched again because Scale works on the image and the earlier pointer may no longer
    // describe its map. The size check confirms the result before the byte count is derived from
    // width and height.
    colour = image.GetColorMap(0);
    const ImageMap_cl* opacity = alpha ? image.GetOpacityMap(0) : nullptr;
    if (!colour || !colour->GetData() || colour->GetWidth() != width || colour->GetHeight() != height)
        return 0;
    const size_t texels = size_t(width) * size_t(height);
    const size_t needed = texels * size_t(bitsPerPixel / 8);
    // Checked before the first write: 256 x 128 at 32 bits needs 131072 bytes, and a smaller
    // buffer is left untouched.
    if (bufferSize < needed)
    {
        Quelta::Error.Warning(
            "QelTextureManager_cl::LoadTextureFileToBuffer: '%s' needs %zu bytes for %d x %d x %d "
            "bits; the buffer holds %zu",
            name, needed, width, height, bitsPerPixel, bufferSize);
        return 0;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    const uint8_t* bgr = colour->GetData();
    if (bitsPerPixel == 24)
    {
        // The colour map's own order: blue, green, red.
        std::memcpy(out, bgr, needed);
        return 1;
    }
    const uint8_t* a = opacity && opacity->GetData() ? opacity->GetData() : nullptr;
    for (size_t i = 0; i < texels; ++i)
    {
        // The 32-bit output is red, green, blue, alpha, unlike the 24-bit copy. Source bytes 10,
        // 20, 30 become 30, 20, 10, followed by the opacity value, or by 255 when there is no
        // opacity data.
        out[i * 4 + 0] = bgr[i * 3 + 2];
        out[i * 4 + 1] = bgr[i * 3 + 1];
        out[i * 4 + 2] = bgr[i * 3 + 0];
        out[i * 4 + 3] = a ? a[i] : 255;
    }
    return 1;
}

int QelTextureManager_cl::GetTextureList(DynArray_cl<VTextureObject*>& list) const
{
    // The default value is set only on an empty list, before it grows.
    if (list.GetSize() == 0)
        list.SetDefaultValue(nullptr);
    // The first call only counts, the second fills the resized list. With a count of 0, or a list
    // that did not reach the size, the second call is skipped, as &list[0] would have no valid
    // element.
    const int count = g_TextureManager.GetUsedTextures(nullptr, 0);
    list.Resize(unsigned(count));
    if (count > 0 && list.GetSize() == unsigned(count))
        g_TextureManager.GetUsedTextures(&list[0], count);
    return count;
}

void QelTextureManager_cl::BindTextureObject(VTextureObject* texture, int unit)
{
    if (!ValidUnit(unit))
        return;
    // Without a texture there is no kind to go by, so all three bindings of the unit are cleared.
    if (!texture)
    {
        g_TextureManager.BindTexture3D(nullptr, unit);
        g_TextureManager.BindTextureCubeMap(nullptr, unit);
        g_TextureManager.BindTexture2D(nullptr, unit);
        return;
    }
    if (texture->IsTexture3D())
        g_TextureManager.BindTexture3D(texture, unit);
    else if (texture->IsCubemap())
        g_TextureManager.BindTextureCubeMap(texture, unit);
    else
        g_TextureManager.BindTexture2D(texture, unit);
}

void QelTextureManager_cl::Enable2DTexturing(int unit, int enable)
{
    if (!ValidUnit(unit))
        return;
    if (enable)
        g_TextureManager.EnableTexture2DUnit(unit);
    else
        g_TextureManager.DisableTexture2DUnit(unit);
}

void QelTextureManager_cl::SetActiveTextureUnit(int unit)
{
    if (ValidUnit(unit))
        g_TextureManager.SetActiveTextureUnit(unit);
}

int QelTextureManager_cl::DiscardTexture(VTextureObject* texture)
{
    if (!texture)
        return 0;
    // A texture that is not loaded counts as success, as there is nothing left to discard.
    if (!texture->IsLoaded())
        return 1;
    texture->EnableUnloading();
    texture->EnsureUnloaded();
    return 1;
}

int QelTextureManager_cl::SetTextureClamping(VTextureObject* texture, int clampS, int clampT)
{
    if (!texture)
        return 0;
    texture->SetClamping(clampS != 0, clampT != 0, 1);
    return 1;
}

VTextureObject* QelTextureManager_cl::CreateEmpty2DTextureObject(const char* name, int width, int height)
{
    return g_TextureManager.CreateEmpty2DTexture(name, width, height);
}

int QelTextureManager_cl::UploadTexture2D(VTextureObject* texture, const void* data, int internalFormat,
                                          QelShaderTexFormat_e format)
{
    VASSERT_TEXT(texture && data, "pTexture && pData");
    // Repeats the asserted condition so that null input is still turned away where the assertion
    // does not stop the program.
    if (!texture || !data)
        return 0;
    texture->SetInternalFormat(unsigned(internalFormat));
    g_TextureManager.UploadTextureData(texture, 0, 0, -1, -1, unsigned(format),
                                       static_cast<const uint8_t*>(data));
    return 1;
}

int QelTextureManager_cl::UploadTexture2DSub(VTextureObject* texture, const void* data, int x, int y,
                                             int width, int height, QelShaderTexFormat_e format)
{
    VASSERT_TEXT(texture && data, "pTexture && pData");
    if (!texture || !data)
        return 0;
    g_TextureManager.UploadTextureData(texture, x, y, width, height, unsigned(format),
                                       static_cast<const uint8_t*>(data));
    return 1;
}

// ---------------------------------------------------------------------------------------------------
// Render targets

VTextureObject* QelTextureManager_cl::CreatePBuffer(const char* name, const QelPBufferConfig_t& config,
                                                    QelTextureManipulationData_t* data)
{
    const unsigned int flags = BuildTextureFlags(config.bClampS != 0, config.bClampT != 0,
                                                 config.bFiltering != 0, config.bMipmaps != 0, false, false);
    VTextureObject* texture = g_TextureManager.CreatePBufferTexture(name, config, flags);
    // The data record is filled only when creation succeeded; otherwise it keeps its old contents,
    // so callers must test the returned texture first.
    if (texture && data)
        GetInfoFromTextureObject(texture, *data);
    return texture;
}

int QelTextureManager_cl::DeletePBuffer(VTextureObject* texture)
{
    // Textures without a PBuffer are refused, so an ordinary texture cannot be deleted through
    // this call.
    if (!texture || !texture->HasPBuffer())
        return 0;
    texture->SetResourceFlag(512);
    return g_TextureManager.DeleteTextureObject(texture) ? 1 : 0;
}

VTextureObject* QelTextureManager_cl::FindPBuffer(const char* name) const
{
    return g_TextureManager.FindPBufferTexture(name);
}
