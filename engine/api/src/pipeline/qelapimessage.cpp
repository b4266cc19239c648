// Serves the frame's overlay drawing: on-screen messages and text.
#include <engine/qelapimessage.hpp>

#include <pipeline/qelcoremessage.hpp>

void QelMessage_cl::Print(int font, int x, int y, const char* format, ...)
{
    (void)font;
    (void)x;
    (void)y;
    (void)format;
}

void DrawMessageList() {}
