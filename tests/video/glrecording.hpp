// Test support for the video tests: a dispatch table that records the order of the OpenGL calls
// reaching the driver (by entry point, glGetError left out) and passes them on.
#pragma once

#include <renderer/qelcoreopengl.hpp>

#include <string>
#include <vector>

namespace gltrace
{

inline std::vector<std::string> g_Calls;
inline QelGLDispatch_t g_Forward = {};

#define GLTRACE_SHIM(ret, name, params, args)                                                                \
    inline ret GLAPIENTRY Record##name params                                                                \
    {                                                                                                        \
        if (std::string(#name) != "GetError")                                                                \
            g_Calls.push_back(#name);                                                                        \
        return g_Forward.name args;                                                                          \
    }
QEL_GL_CORE_FUNCTIONS(GLTRACE_SHIM)
QEL_GL_EXTENSION_FUNCTIONS(GLTRACE_SHIM)
#undef GLTRACE_SHIM

// While it lives, every call through g_GL is recorded in order.
class RecordingGL
{
public:
    RecordingGL()
    {
        m_Saved = g_GL;
        g_Forward = g_GL;
#define GLTRACE_INSTALL(ret, name, params, args)                                                             \
    if (g_GL.name)                                                                                           \
        g_GL.name = &Record##name;
        QEL_GL_CORE_FUNCTIONS(GLTRACE_INSTALL)
        QEL_GL_EXTENSION_FUNCTIONS(GLTRACE_INSTALL)
#undef GLTRACE_INSTALL
        g_Calls.clear();
    }
    ~RecordingGL()
    {
        g_GL = m_Saved;
    }
    RecordingGL(const RecordingGL&) = delete;
    RecordingGL& operator=(const RecordingGL&) = delete;

    // The recorded calls that are among the names, in order.
    std::vector<std::string> Only(const std::vector<std::string>& names) const
    {
        std::vector<std::string> out;
        for (const std::string& call : g_Calls)
            for (const std::string& name : names)
                if (call == name)
                    out.push_back(call);
        return out;
    }

private:
    QelGLDispatch_t m_Saved;
};

} // namespace gltrace
