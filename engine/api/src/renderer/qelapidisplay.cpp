// Serves the engine's start and the frame's render step: the display viewport.
#include <engine/qelapidisplay.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapifont.hpp>
#include <engine/qelapiquelta.hpp>

#include <renderer/qelcorefont.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcorerenderersettings.hpp>
#include <renderer/qelcoreview.hpp>

#include <engine/qelapivideo.hpp>

#include <kesto/vassert.hpp>

#include <kesto/image.hpp>
#include <kesto/kestomemory.hpp>
#include <kesto/vfilehelper.hpp>
#include <kesto/vfilestream.hpp>

#include <cstdio>
#include <cstring>

namespace
{
// The next screenshot number; shared by both file kinds and only growing during the process.
int g_iScreenShotCounter = 0;

// Four digits are a minimum: counter 7 gives grab0007.jpg, and 12345 gives grab12345.jpg.
void FormatGrabName(char* name, size_t size, bool jpeg)
{
    std::snprintf(name, size, jpeg ? "grab%04d.jpg" : "grab%04d.bmp", g_iScreenShotCounter);
}

// Writes the pixels (bottom-up rows of three-byte pixels) top-down as a JPEG (quality above 0)
// or a BMP through the image library and the file service.
bool WriteScreenShotImage(int width, int height, const unsigned char* pixels, const char* name, int quality)
{
    const size_t row = size_t(width) * 3;
    uint8_t* copy = static_cast<uint8_t*>(KestoAlloc_dbg(row * size_t(height), __FILE__, __LINE__));
    if (!copy)
        return false;
    // With a height of 3, row 0 of the copy comes from row 2 of the source.
    for (int i = 0; i < height; ++i)
        std::memcpy(copy + row * size_t(i), pixels + row * size_t(height - 1 - i), row);
    bool written = false;
    {
        // The inner block makes sure that the image and the map built on the copy are gone before
        // the copy is freed.
        Image_cl image(1);
        ImageMap_cl map(width, height, 24, copy);
        image.AddColorMap(map);
        if (IVFileOutStream* stream = Quelta::File.Create(name, nullptr, 0))
        {
            // The save calls report success as 0. A stream that can't be created leaves the result
            // false.
            written = (quality > 0 ? image.SaveJPEG(stream, quality) : image.SaveBMP(stream)) == 0;
            stream->Close();
        }
    }
    KestoDealloc_dbg(copy);
    return written;
}
} // namespace

bool WriteJPEGScreenShot(int width, int height, const unsigned char* pixels, const char* name, int quality)
{
    // Raised to at least 1, because the shared writer takes a quality of 0 as a request for a BMP.
    return WriteScreenShotImage(width, height, pixels, name, quality > 0 ? quality : 1);
}

bool WriteBMPScreenShot(int width, int height, const unsigned char* pixels, const char* name)
{
    return WriteScreenShotImage(width, height, pixels, name, 0);
}

bool QelDisplay_cl::DefineViewport(int modeWidth, int modeHeight, int viewWidth, int viewHeight, int x, int y)
{
    (void)modeWidth;
    (void)modeHeight;
    // Without a viewport hook the result is false and nothing is set.
    return g_MainContextHooks.pfnSetViewport &&
           g_MainContextHooks.pfnSetViewport(x, y, viewWidth, viewHeight);
}

void QelDisplay_cl::GetViewSize(int& width, int& height) const
{
    width = g_ScreenSize.iWidth;
    height = g_ScreenSize.iHeight;
}

float QelDisplay_cl::GetOnScreenLengthScale(float distance) const
{
    // The negated test also catches a NaN, so no division by zero or by a tiny distance takes
    // place.
    if (!(distance > 0.0001f))
        return 0.0f;
    int width = 0, height = 0;
    const bool context =
        g_MainContextHooks.pfnGetCurrentSize && g_MainContextHooks.pfnGetCurrentSize(width, height);
    VASSERT_TEXT(context, "pContext != 0");
    if (!context)
        return 0.0f;
    // The scale falls with distance: with iZScaleX at 1 and a width of 800, distance 100 gives 8
    // and distance 200 gives 4.
    return float(g_CoreView.iZScaleX) * float(width) / distance;
}

void QelDisplay_cl::ShowMessage(const char* text, short font, short x, short y)
{
    DrawFontString(text, font, x, y, g_DefaultTextColor);
}

void QelDisplay_cl::ShowCenteredString(const char* text, short font, short y)
{
    int viewWidth = 0, viewHeight = 0, textWidth = 0, textHeight = 0;
    GetViewSize(viewWidth, viewHeight);
    GetStringDimension(text, font, textWidth, textHeight);
    // A view of 640 and a text of 101 start at 320 - 50 = 270. Text wider than the view starts at
    // a negative x.
    DrawFontString(text, font, short(viewWidth / 2 - textWidth / 2), y, g_DefaultTextColor);
}

void QelDisplay_cl::GetStringDimension(const char* text, short font, int& width, int& height) const
{
    (void)font;
    MeasureFontString(Quelta::DebugFont, text, width, height);
}

bool SetScreenViewport(int modeWidth, int modeHeight, int viewWidth, int viewHeight, int x, int y)
{
    // The view has to lie wholly inside the mode. The values are checked here but not clamped.
    VASSERT_TEXT(x >= 0, "iViewX>=0");
    VASSERT_TEXT(y >= 0, "iViewY>=0");
    VASSERT_TEXT(viewWidth + x <= modeWidth, "(iViewW+iViewX)<=iModeX");
    VASSERT_TEXT(viewHeight + y <= modeHeight, "(iViewH+iViewY)<=iModeY");
    ScreenSize_t& size = g_ScreenSize;
    size.iModeWidth = modeWidth;
    size.iModeHeight = modeHeight;
    size.iViewWidth = viewWidth;
    size.iViewHeight = viewHeight;
    size.iViewX = x;
    // Callers measure y from the top, while OpenGL measures from the bottom. A mode height of 600,
    // a view height of 400 and y = 50 give 150.
    size.iGLViewY = modeHeight - viewHeight - y;
    // The derived sizes are renewed only when a size changed or bForce asks for it. A view that
    // merely moves skips this block but still reaches GLViewport below.
    if (size.bForce || modeWidth != size.iLastModeWidth || modeHeight != size.iLastModeHeight ||
        viewWidth != size.iLastViewWidth || viewHeight != size.iLastViewHeight)
    {
        size.iWidth = int16_t(viewWidth);
        size.iHeight = int16_t(viewHeight);
        size.iHalfWidth = int16_t(viewWidth / 2);
        size.iHalfHeight = int16_t(viewHeight / 2);
        g_RendererCore.iViewSize[0] = g_RendererCore.iViewSize[2] = viewWidth;
        g_RendererCore.iViewSize[1] = g_RendererCore.iViewSize[3] = viewHeight;
        size.bForce = 0;
    }
    VVideoConfig* config = Quelta::Video.GetCurrentConfig();
    config->m_iXRes = modeWidth;
    config->m_iYRes = modeHeight;
    // Stored after the comparison above, which needs the values of the previous call.
    size.iLastModeWidth = modeWidth;
    size.iLastModeHeight = modeHeight;
    size.iLastViewWidth = viewWidth;
    size.iLastViewHeight = viewHeight;
    SetClearColor();
    GLClearDepth(1.0);
    GLClearStencil(GetStencilClearValue(g_GLScreenInfo.iStencilBits));
    GLViewport(x, size.iGLViewY, size.iWidth, size.iHeight);
    BuildReciprocalTable();
    // The field of view completed again for the new aspect ratio.
    CompleteFieldOfView();
    return true;
}

void SetGLViewport(int x, int y, int width, int height)
{
    GLViewport(x, y, width, height);
}

void ReadFrameBuffer(int x, int y, int width, int height, void* pixels, bool frontBuffer)
{
    // With a null buffer or an empty area nothing is read, and the caller's memory stays
    // untouched.
    if (!pixels || width <= 0 || height <= 0)
        return;
    // Mode 2 selects the front buffer and 1 the back buffer. The back buffer is selected again at
    // the end, so later reads don't take the front one by accident.
    SetReadBuffer(frontBuffer ? 2 : 1);
    GLReadColorPixels(x, y, width, height, pixels);
    SetReadBuffer(1);
}

void ReadDepthBuffer(int x, int y, int width, int height, float* depths)
{
    if (!depths || width <= 0 || height <= 0)
        return;
    // Read as 32-bit integers (0 near, all bits far) and scaled to 0..1 in place.
    static_assert(sizeof(float) == sizeof(uint32_t));
    // The caller's array first receives the raw integers, so it needs width * height elements and
    // no second buffer is used.
    GLReadDepthPixels(x, y, width, height, depths);
    const size_t count = size_t(width) * size_t(height);
    for (size_t i = 0; i < count; ++i)
    {
        uint32_t value;
        // memcpy moves the bits because reading a float through an integer pointer would break the
        // aliasing rules. The division uses double, since a float can't hold 4294967295 exactly. A
        // raw value of 0x80000000 becomes about 0.5.
        std::memcpy(&value, &depths[i], sizeof(value));
        depths[i] = float(double(value) / 4294967295.0);
    }
}

void FindFreeGrabFileName(bool jpeg)
{
    char name[32];
    // The result is left in g_iScreenShotCounter. If numbers 0 and 1 are taken for this file kind,
    // the counter stops at 2, and the caller must format the name with the same kind.
    for (;;)
    {
        FormatGrabName(name, sizeof(name), jpeg);
        if (!Quelta::File.Exists(name))
            return;
        ++g_iScreenShotCounter;
    }
}

bool WriteScreenShotFile(const char* file, int quality, bool frontBuffer)
{
    // The quality alone picks the format: above 0 means JPEG. A name containing a dot is used as
    // given, so "a.bmp" with quality 90 holds JPEG data, while "a" becomes "a.jpg".
    const bool jpeg = quality > 0;
    char name[KESTO_MAX_PATH + 1];
    if (!file)
    {
        FindFreeGrabFileName(jpeg);
        FormatGrabName(name, sizeof(name), jpeg);
        // Moves past the number just taken, so the next search starts behind it.
        ++g_iScreenShotCounter;
    }
    else if (std::snprintf(name, sizeof(name),
                           std::strchr(file, '.') ? "%s"
                           : jpeg                 ? "%s.jpg"
                                                  : "%s.bmp",
                           file) >= int(sizeof(name)))
    {
        // snprintf returns the length it needed, so a result as large as the buffer means a cut
        // name. Giving up avoids writing to a different file.
        Quelta::Error.Warning("Screenshot file name too long: '%s'", file);
        return false;
    }
    const int width = g_ScreenSize.iWidth, height = g_ScreenSize.iHeight;
    if (width <= 0 || height <= 0)
        return false;
    // Three bytes per pixel: 1024 by 768 needs 2359296 bytes.
    const size_t bytes = size_t(width) * size_t(height) * 3;
    unsigned char* pixels = static_cast<unsigned char*>(KestoAlloc_dbg(bytes, __FILE__, __LINE__));
    if (!pixels)
    {
        Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "screenshot", int(bytes));
        return false;
    }
    ReadFrameBuffer(0, 0, width, height, pixels, frontBuffer);
    // Swaps the first and third byte of each pixel, turning red-first data into blue-first: 10,
    // 20, 30 becomes 30, 20, 10. Both writers receive the swapped order.
    for (size_t i = 0; i < bytes; i += 3)
    {
        unsigned char red = pixels[i];
        pixels[i] = pixels[i + 2];
        pixels[i + 2] = red;
    }
    bool written = jpeg ? WriteJPEGScreenShot(width, height, pixels, name, quality)
                        : WriteBMPScreenShot(width, height, pixels, name);
    // The writers work on their own copy, so this buffer is freed here whether or not the file was
    // written.
    KestoDealloc_dbg(pixels);
    return written;
}
