// QelTextureManager_cl (Quelta::TextureManager): the engine's texture service. So far it keeps the
// list of procedural textures, which is empty until procedural textures exist, and gives the
// texture table report.
#pragma once

#include <cstdint>

class QelTextureManager_cl
{
public:
    QelTextureManager_cl() = default;
    QelTextureManager_cl(const QelTextureManager_cl&) = delete;
    QelTextureManager_cl& operator=(const QelTextureManager_cl&) = delete;

    // Engine start: empties the procedural texture list.
    void InitProceduralTextures() { m_iProceduralTextureCount = 0; }
    // Engine stop: frees every procedural texture.
    void FreeProceduralTextures() { m_iProceduralTextureCount = 0; }
    // Per rendered context: updates the procedural textures.
    void UpdateProceduralTextures() {}
    int GetProceduralTextureCount() const { return m_iProceduralTextureCount; }

    // The table of the textures in use into the caller's buffer (always terminated): a heading, one
    // line per texture (name, size, flags R resident / A always resident / * missing, memory, last
    // use, references), a legend and the totals; the first piece that does not fit ends it.
    static void GetCurrentUsedTextureTableString(char* buffer, int bufferSize);

private:
    int m_iProceduralTextureCount = 0;
};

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
    // The part to upload (16-bit values); width and height 0 mean the whole texture.
    int iRectX = 0, iRectY = 0, iRectWidth = 0, iRectHeight = 0;
    // The OpenGL pixel format of the pixels; 0 means by bits per pixel (32 GL_RGBA, 8 GL_LUMINANCE,
    // else GL_RGB).
    int iFormat = 0;
    int iSpare = 0;
};
