// VActionManager: the console's command manager. Only its text output exists so far: Print hands a
// line to the manager's listeners (until they exist, to the library's message hook as a system
// message).
#pragma once

#include "kestobase.hpp"

class VActionManager
{
public:
    void Print(const char* format, ...) KESTO_PRINTF(2, 3);
};
