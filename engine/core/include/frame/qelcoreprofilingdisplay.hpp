// The profiling display's state outside QelProfiling_cl: the five warning icons, their thresholds and
// the text lines the pages and status lines gave the message list in the last profiling update.
#pragma once

class QelScreenMask_cl;

enum ProfilingIcon_e
{
    PROFILINGICON_FPS = 0,
    PROFILINGICON_TRIANGLES = 1,
    PROFILINGICON_FASTMEMCACHE = 2,
    PROFILINGICON_GEOMETRYCACHE = 3,
    PROFILINGICON_FILLRATE = 4,
    PROFILINGICON_COUNT = 5
};

struct ProfilingIcons_t
{
    QelScreenMask_cl* pMasks[PROFILINGICON_COUNT];
    bool bCreated;
};

extern ProfilingIcons_t g_ProfilingIcons;
extern int g_iProfilingIconMinFPS;       // default 15
extern int g_iProfilingIconMaxTriangles; // default 20000

// Text lines of one line on the message list: at most this many are kept per update.
constexpr int PROFILING_TEXT_MAX_LINES = 64;
constexpr int PROFILING_TEXT_LINE_LENGTH = 128;
int GetProfilingTextLineCount();
const char* GetProfilingTextLine(int index);
