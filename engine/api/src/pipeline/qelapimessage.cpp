// Serves the frame's overlay drawing: on-screen messages and text.
#include <engine/qelapimessage.hpp>

#include <engine/qelapirendercontext.hpp>
#include <engine/qelapivector.hpp>

#include <pipeline/qelcoremessage.hpp>

void QelMessage_cl::Print(int font, int x, int y, const char* format, ...)
{
    (void)font;
    (void)x;
    (void)y;
    (void)format;
}

void QelMessage_cl::DrawMessage3D(const char* text, const QelVector_cl& position, int font)
{
    const QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    float x = 0.0f, y = 0.0f;
    if (text && context && context->ProjectToScreen(position, x, y))
        Print(font, int(x), int(y), "%s", text);
}

void DrawMessageList() {}
