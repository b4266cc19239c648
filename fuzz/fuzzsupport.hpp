// What the fuzz targets share: the engine's (or the base library's) messages are taken over (fatal
// errors of bad input must not end the process), and an assertion aborts so that libFuzzer keeps
// the input.
#pragma once

#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <kesto/kestomessage.hpp>
#include <kesto/vassert.hpp>

#include <cstdio>
#include <cstdlib>

namespace fuzzsupport
{
inline int Silent(const char*, QelApiMessageType_e, void*)
{
    return 0;
}

inline int AbortOnAssert(const char* file, int line, const char* expression)
{
    std::fprintf(stderr, "assertion %s(%d): %s\n", file, line, expression);
    std::abort();
}

inline void SilenceEngineAndAbortOnAssert()
{
    Quelta::Error.AddCallback(Silent, nullptr);
    KestoSetAssertHandler(AbortOnAssert);
}

inline void SilentKesto(int, const char*) {}

// For targets of the base library alone, which start no engine.
inline void SilenceKestoAndAbortOnAssert()
{
    KestoSetMessageHandler(SilentKesto);
    KestoSetAssertHandler(AbortOnAssert);
}
} // namespace fuzzsupport
