/*
 * Passes viewport requests to the main render context and to OpenGL, and keeps the current view
 * size for queries. DefineViewport fails when there is no main context. GetViewSize returns what
 * SetScreenViewport last stored, which is 0 by 0 before the first call.
 */
#include <engine/qelapidisplay.hpp>
#include <engine/qelapirendercontext.hpp>

#include "qelcorerenderer.hpp"

#include <GL/gl.h>

namespace
{
// The view size of the current render context, written by SetScreenViewport.
int16_t g_iScreenWidth = 0;
int16_t g_iScreenHeight = 0;
} // namespace

bool QelDisplay_cl::DefineViewport(int modeWidth, int modeHeight, int viewWidth, int viewHeight, int x, int y)
{
    (void)modeWidth;
    (void)modeHeight;
    QelRenderContext_cl* main = QelRenderContext_cl::GetMainRenderContext();
    if (!main)
        return false;
    main->SetViewport(x, y, viewWidth, viewHeight);
    return true;
}

void QelDisplay_cl::GetViewSize(int& width, int& height) const
{
    width = g_iScreenWidth;
    height = g_iScreenHeight;
}

bool SetScreenViewport(int modeWidth, int modeHeight, int viewWidth, int viewHeight, int x, int y)
{
    (void)modeWidth;
    (void)modeHeight;
    (void)x;
    (void)y;
    g_iScreenWidth = int16_t(viewWidth);
    g_iScreenHeight = int16_t(viewHeight);
    return true;
}

void SetGLViewport(int x, int y, int width, int height)
{
    glViewport(x, y, width, height);
}

void ReadFrameBuffer(int x, int y, int width, int height, void* pixels, bool frontBuffer)
{
    if (!pixels || width <= 0 || height <= 0)
        return;
    // Alignment 1 packs the rows without padding: a row 5 pixels wide takes 15 bytes, where the
    // OpenGL default of 4 would make it 16. The caller's buffer needs width * height * 3 bytes.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(frontBuffer ? GL_FRONT : GL_BACK);
    glReadPixels(x, y, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels);
    glReadBuffer(GL_BACK);
}
