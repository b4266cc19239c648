#include <kesto/kestomessage.hpp>
#include <kesto/vactionmanager.hpp>

#include <cstdarg>
#include <cstdio>

void VActionManager::Print(const char* format, ...)
{
    char text[4096];
    va_list args;
    va_start(args, format);
    int written = std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (written < 0)
        text[0] = '\0';
    KestoMessage(KESTO_MSG_SYSTEM, "%s", text);
}
