// Counting the OpenGL calls of some work: every dispatch entry is routed through a counting
// shim while the work runs, glGetError left out.
#pragma once

#include <renderer/qelcoreopengl.hpp>

namespace benchsupport
{
namespace glcount
{
inline int g_iCalls = 0;
inline QelGLDispatch_t g_Forward = {};
#define BENCH_SHIM(ret, name, params, args)                                                                  \
    inline ret GLAPIENTRY Count##name params                                                                 \
    {                                                                                                        \
        ++g_iCalls;                                                                                          \
        return g_Forward.name args;                                                                          \
    }
QEL_GL_CORE_FUNCTIONS(BENCH_SHIM)
QEL_GL_EXTENSION_FUNCTIONS(BENCH_SHIM)
#undef BENCH_SHIM
} // namespace glcount

// The OpenGL calls that f issues.
template <class F>
int CountGLCalls(F&& f)
{
    const QelGLDispatch_t saved = g_GL;
    glcount::g_Forward = g_GL;
#define BENCH_INSTALL(ret, name, params, args)                                                               \
    if (g_GL.name)                                                                                           \
        g_GL.name = &glcount::Count##name;
    QEL_GL_CORE_FUNCTIONS(BENCH_INSTALL)
    QEL_GL_EXTENSION_FUNCTIONS(BENCH_INSTALL)
#undef BENCH_INSTALL
    g_GL.GetError = saved.GetError;
    glcount::g_iCalls = 0;
    f();
    g_GL = saved;
    return glcount::g_iCalls;
}
} // namespace benchsupport
