// QelTextureManager_cl (Quelta::TextureManager): the host's view of the texture system. It loads and
// pre-caches textures by name, describes, lists, binds, clamps, discards and uploads them, reads
// image files into memory, gives the texture table report, makes render targets and runs the
// procedural textures: named textures whose texels a host function or a QelProceduralTexture_cl
// produces, updated once per rendered scene while they are visible. Operations on a texture do
// nothing and answer 0 for a null one unless a comment says otherwise.
#pragma once

#include <kesto/dynarray.hpp>

#include <cstddef>
#include <cstdint>

class VTextureObject;
class QelProceduralTexture_cl;
struct QelTextureManipulationData_t;

// How a procedural texture is updated: 0 each rendered scene while it is visible (and uploaded when
// its update asks for it), 1 never per frame (the host uploads it), 2 what the texture queries report.
enum QelProcTexUpdateMode_e : int32_t
{
    QEL_PROCTEX_UPDATE_WHENVISIBLE = 0,
    QEL_PROCTEX_UPDATE_BYHOST = 1,
    QEL_PROCTEX_UPDATE_QUERY = 2
};

// What PreCacheTexture loads a texture for, which sets its flags: 0, 1 and 4 filtered mipmapped
// repeating textures, 2 bump maps (compressed as the renderer's bump-map switch says), 3, 5 and 6
// clamped ones.
enum QelTextureUsage_e : int32_t
{
    QEL_TEXUSAGE_DIFFUSE = 0,
    QEL_TEXUSAGE_DETAIL = 1,
    QEL_TEXUSAGE_BUMPMAP = 2,
    QEL_TEXUSAGE_CLAMPED = 3,
    QEL_TEXUSAGE_ENVIRONMENT = 4,
    QEL_TEXUSAGE_SCREENMASK = 5,
    QEL_TEXUSAGE_LOOKUP = 6
};

// The pixel formats of UploadTexture2D and UploadTexture2DSub: OpenGL's own format constants,
// passed through unchanged.
enum QelShaderTexFormat_e : int32_t
{
    QEL_TEXFORMAT_LUMINANCE = 0x1909,
    QEL_TEXFORMAT_LUMINANCE_ALPHA = 0x190A,
    QEL_TEXFORMAT_RGB = 0x1907,
    QEL_TEXFORMAT_RGBA = 0x1908,
    QEL_TEXFORMAT_BGR = 0x80E0,
    QEL_TEXFORMAT_BGRA = 0x80E1
};

// A render target's description: 20 32-bit fields, set to their defaults on construction.
struct QelPBufferConfig_t
{
    int iReserved0 = 2;  // not read by the engine
    int iWidth = 256;    // texels
    int iHeight = 256;   // texels
    int iColorBits = 32; // bits per pixel of the colour buffer (a quarter per channel)
    int bClampS = 1;     // sampling switches of the texture
    int bClampT = 1;
    int bFiltering = 1;
    int bMipmaps = 0;
    int bFloatPixels = 0;   // floating-point colour channels
    int bDoubleBuffer = 0;  // not needed by an off-screen buffer
    int bDepthBuffer = 1;   // 24-bit depth
    int bStencilBuffer = 1; // 8-bit stencil
    int bBindAsTexture = 1; // the buffer is used as a texture (else a solid render target)
    int bDepthTexture = 0;  // the texture samples the depth instead of the colour
    int iReserved14 = 0;
    int bShareLists = 1; // share textures and lists with the current context
    int iReserved16[4] = {};
};
static_assert(sizeof(QelPBufferConfig_t) == 80, "20 32-bit fields");

using QelProcTexUpdateFunc_t = void (*)(QelTextureManipulationData_t* data);

// The record handed to procedural texture updates and filled by the texture queries; all fields zero
// when constructed.
struct QelTextureManipulationData_t
{
    const char* pszKey = nullptr;      // the procedural key (updates), or null
    const char* pszFileName = nullptr; // the texture's path name (queries), or null
    uint16_t iWidth = 0, iHeight = 0;
    uint8_t iBitsPerPixel = 0;          // colour depth (uncompressed)
    int bVisible = 0;                   // 1 when the texture was visible in the current frame
    VTextureObject* pTexture = nullptr; // the texture (queries; null in updates)
    void* pPixels = nullptr;            // the pixels; an update may set or replace them
    int bChanged = 0; // an update sets it to ask for the upload; queries set 1 when they filled it
    QelProcTexUpdateFunc_t pUpdateFunc = nullptr;
    QelProceduralTexture_cl* pObject = nullptr;
    QelProcTexUpdateMode_e eUpdateMode = QEL_PROCTEX_UPDATE_WHENVISIBLE;
    // The part to upload (16-bit values), read from its place in the full-size pixels; width and
    // height 0 mean the whole texture.
    int iRectX = 0, iRectY = 0, iRectWidth = 0, iRectHeight = 0;
    // The OpenGL pixel format of the pixels; 0 means by bits per pixel (32 GL_RGBA, 8 GL_LUMINANCE,
    // else GL_RGB).
    int iFormat = 0;
    int iSpare = 0;
};

// A host-defined procedural texture: the constructor registers it under its name, Update produces
// its texels (set pPixels and bChanged), the destructor removes its records (the texture stays with
// the texture manager).
class QelProceduralTexture_cl
{
public:
    QelProceduralTexture_cl(const char* name, uint16_t width, uint16_t height, uint8_t bitsPerPixel,
                            QelProcTexUpdateMode_e mode);
    virtual ~QelProceduralTexture_cl();
    QelProceduralTexture_cl(const QelProceduralTexture_cl&) = delete;
    QelProceduralTexture_cl& operator=(const QelProceduralTexture_cl&) = delete;

    virtual void Update(QelTextureManipulationData_t* data) { (void)data; }
};

class QelTextureManager_cl
{
public:
    // One registered procedural texture.
    struct ProcTexRecord
    {
        char* pszKey = nullptr;             // copy of the registered name
        VTextureObject* pTexture = nullptr; // the texture manager's, made on first request
        uint16_t iWidth = 0, iHeight = 0;
        uint8_t iBitsPerPixel = 0; // 8, 24 or 32: luminance, RGB, RGBA (heightmaps: 8 to 32)
        void* pPixels = nullptr;   // the update's buffer, or one made with the texture
        bool bOwnsPixels = false;  // the buffer was made with the texture
        QelProcTexUpdateMode_e eUpdateMode = QEL_PROCTEX_UPDATE_WHENVISIBLE;
        QelProcTexUpdateFunc_t pUpdateFunc = nullptr;
        QelProceduralTexture_cl* pObject = nullptr;
        uint16_t iRectX = 0, iRectY = 0, iRectWidth = 0, iRectHeight = 0;
    };

    QelTextureManager_cl();
    ~QelTextureManager_cl();
    QelTextureManager_cl(const QelTextureManager_cl&) = delete;
    QelTextureManager_cl& operator=(const QelTextureManager_cl&) = delete;

    // ---- Procedural textures

    // Engine start: empties the list. Engine stop: frees every record.
    void InitProceduralTextures();
    void FreeProceduralTextures();
    // 0 for a null name, else 1 after adding a record (a name may be registered more than once; a
    // lookup takes the first).
    int RegisterProceduralTexture(const char* name, uint16_t width, uint16_t height, uint8_t bitsPerPixel,
                                  QelProcTexUpdateMode_e mode, QelProcTexUpdateFunc_t function);
    // The object form (QelProceduralTexture_cl's constructor); 0 without name or object.
    int RegisterProceduralTexture(const char* name, uint16_t width, uint16_t height, uint8_t bitsPerPixel,
                                  QelProcTexUpdateMode_e mode, QelProceduralTexture_cl* object);
    // Removes every record of the object.
    void UnregisterProceduralTexture(const QelProceduralTexture_cl* object);
    // 1 after changing the first record of that name (without case), 0 when there is none.
    int SetProcTexUpdateFunction(const char* name, QelProcTexUpdateFunc_t function);
    int SetProcTexUpdateMode(const char* name, QelProcTexUpdateMode_e mode);
    // Slots up to the last used one (empty ones in between count); the key of a slot, null for an
    // empty slot or an index outside.
    int GetNumOfProceduralTextures() const;
    const char* GetProcTexKey(int index) const;
    // The first record of that name (without case), or null.
    ProcTexRecord* FindProceduralTexture(const char* name);
    // Runs the record's update; in a per-frame update only while its texture was visible in the
    // current frame and its mode is not 1, uploading what the update asks for.
    void UpdateTexture(ProcTexRecord& record, bool perFrame);
    // Per rendered scene: every record whose texture exists and that has a function or object.
    void UpdateProceduralTextures();

    // ---- Textures

    // What the texture manager's load leaves: the texture (also one whose file failed), the
    // missing-texture replacement, or null for an unusable name.
    VTextureObject* Load2DTexture(const char* name, unsigned int flags);
    // Loads the texture with the flags of its usage (above 6: 0 without loading); transparency type 4
    // adds the colour key. Whether a texture came back.
    int PreCacheTexture(const char* name, int transparencyType, int usage);
    unsigned int Get2DTextureFlags(int clampS, int clampT, int filtering, int mipmaps, int compressionAllowed,
                                   int colorKey) const;
    VTextureObject* GetTextureObjectByName(const char* name) const;
    int IsTextureObjectValid(const VTextureObject* texture) const;
    // 1 with the path name, size, colour depth, compression (0 or 1) and internal format of a
    // texture in use, else 0.
    int GetInfoFromTextureObject(VTextureObject* texture, const char*& name, int& width, int& height,
                                 int& depth, int& compressed, int& internalFormat) const;
    // 1 with the record filled for a texture in use (the pixels are a heightmap's data), else 0
    // with the record zeroed.
    int GetInfoFromTextureObject(VTextureObject* texture, QelTextureManipulationData_t& data) const;
    // The colour map of a world primitive's surface texture (by number, or the first primitive of
    // that name without case): 1 with the record filled, 0 for none or an animated texture (with a
    // warning).
    int GetColorMapData(int primitive, QelTextureManipulationData_t& data) const;
    int GetColorMapData(const char* primitiveName, QelTextureManipulationData_t& data) const;
    int GetColorMapDataByTextureName(const char* name, QelTextureManipulationData_t& data) const;
    // Uploads the record's pixels (its rectangle, or the whole texture) into its texture.
    int UpdateColorMap(QelTextureManipulationData_t& data);
    // Reads an image file. Without a buffer: its size and 24 bits (32 with alpha) into the
    // references. With a buffer of bufferSize bytes: the image scaled to width x height when both are
    // above 0 (else at its own size, given back), 32 bits as red, green, blue, alpha, 24 bits as the
    // file's blue, green, red; a buffer too small for that gets a warning and nothing. 1 on success.
    int LoadTextureFileToBuffer(const char* name, int& width, int& height, int& bitsPerPixel, void* buffer,
                                size_t bufferSize = 0);
    // The table of the textures in use into the caller's buffer (always terminated): a heading, one
    // line per texture (name, size, flags R resident / A always resident / * missing, memory, last
    // use, references), a legend and the totals; the first piece that does not fit ends it.
    static void GetCurrentUsedTextureTableString(char* buffer, int bufferSize);
    // The textures in use into the array (resized to their number); the number.
    int GetTextureList(DynArray_cl<VTextureObject*>& list) const;
    // Binds the texture (2D, 3D or cube map by its type) on a texture unit; null unbinds all three.
    void BindTextureObject(VTextureObject* texture, int unit);
    void Enable2DTexturing(int unit, int enable);
    void SetActiveTextureUnit(int unit);
    // Lets a loaded texture be unloaded and unloads it; 1.
    int DiscardTexture(VTextureObject* texture);
    int SetTextureClamping(VTextureObject* texture, int clampS, int clampT);
    VTextureObject* CreateEmpty2DTextureObject(const char* name, int width, int height);
    // The whole texture from the caller's texels, and a rectangle of it (the data holds just the
    // rectangle); 1.
    int UploadTexture2D(VTextureObject* texture, const void* data, int internalFormat,
                        QelShaderTexFormat_e format);
    int UploadTexture2DSub(VTextureObject* texture, const void* data, int x, int y, int width, int height,
                           QelShaderTexFormat_e format);

    // ---- Render targets

    // A render target named "<pbuffer:name>" (null when the driver offers none); with a record,
    // its description too.
    VTextureObject* CreatePBuffer(const char* name, const QelPBufferConfig_t& config,
                                  QelTextureManipulationData_t* data);
    int DeletePBuffer(VTextureObject* texture);
    VTextureObject* FindPBuffer(const char* name) const;

private:
    int AddRecord(const char* name, uint16_t width, uint16_t height, uint8_t bitsPerPixel,
                  QelProcTexUpdateMode_e mode, QelProcTexUpdateFunc_t function,
                  QelProceduralTexture_cl* object);
    void FreeRecord(unsigned int slot);

    DynArray_cl<ProcTexRecord*> m_ProceduralTextures;
};
