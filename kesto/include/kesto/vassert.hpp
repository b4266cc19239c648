// Assertions. A broken invariant is reported with its source position and expression; the caller
// continues when the handler returns 0, so every assertion path in the engine must be safe to fall
// through. Under a debugger the default handler asks to break.
#pragma once

#include "kestobase.hpp"

// Reports the assertion; non-zero asks the caller to break into the debugger.
int VAssert(const char* sourceFile, int line, const char* expression);

using KestoAssertHandler = int (*)(const char* sourceFile, int line, const char* expression);

// Installs a handler (null restores the default) and returns the previous one.
KestoAssertHandler KestoSetAssertHandler(KestoAssertHandler handler);

// Number of assertions reported since the process started (repeats included).
int KestoGetAssertCount();

// Stops in the debugger (raises SIGTRAP).
void KestoBreak();

// VASSERT_TEXT reports the given expression text; VASSERT reports the expression as written.
#define VASSERT_TEXT(cond, text)                                                                             \
    do                                                                                                       \
    {                                                                                                        \
        if (!(cond) && VAssert(__FILE__, __LINE__, text))                                                    \
            KestoBreak();                                                                                    \
    } while (0)
#define VASSERT(cond) VASSERT_TEXT(cond, #cond)
