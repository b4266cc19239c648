// Test support for the OpenGL core: a dispatch table that counts every call reaching OpenGL (by
// entry point) and passes it on, and small readers of OpenGL state.
#pragma once

#include "startedengine.hpp"

#include <renderer/qelcoreopengl.hpp>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace gltest
{

// Calls per entry point since the counting started (or Reset).
inline std::map<std::string, int> g_Calls;
inline int g_iTotalCalls = 0;
// The table the counting shims pass the calls to.
inline QelGLDispatch_t g_Forward = {};

#define GLTEST_SHIM(ret, name, params, args)                                                                 \
    inline ret GLAPIENTRY Count##name params                                                                 \
    {                                                                                                        \
        ++g_Calls[#name];                                                                                    \
        ++g_iTotalCalls;                                                                                     \
        return g_Forward.name args;                                                                          \
    }
QEL_GL_CORE_FUNCTIONS(GLTEST_SHIM)
QEL_GL_EXTENSION_FUNCTIONS(GLTEST_SHIM)
#undef GLTEST_SHIM

// While it lives, every typed entry point of g_GL counts its calls (glGetError is counted too but
// left out of Total: the error check issues it after every wrapper). Restores g_GL when it goes.
class CountingGL
{
public:
    CountingGL()
    {
        m_Saved = g_GL;
        g_Forward = g_GL;
#define GLTEST_INSTALL(ret, name, params, args)                                                              \
    if (g_GL.name)                                                                                           \
        g_GL.name = &Count##name;
        QEL_GL_CORE_FUNCTIONS(GLTEST_INSTALL)
        QEL_GL_EXTENSION_FUNCTIONS(GLTEST_INSTALL)
#undef GLTEST_INSTALL
        Reset();
    }
    ~CountingGL()
    {
        g_GL = m_Saved;
    }
    CountingGL(const CountingGL&) = delete;
    CountingGL& operator=(const CountingGL&) = delete;

    void Reset()
    {
        g_Calls.clear();
        g_iTotalCalls = 0;
    }
    int Count(const char* name) const
    {
        auto it = g_Calls.find(name);
        return it == g_Calls.end() ? 0 : it->second;
    }
    // Calls other than glGetError and the state queries of the test itself.
    int Total() const
    {
        return g_iTotalCalls - Count("GetError") - Count("GetIntegerv") - Count("GetFloatv") -
               Count("GetBooleanv") - Count("IsEnabled");
    }
    std::string Dump() const
    {
        std::string text;
        for (const auto& [name, count] : g_Calls)
            text += name + "=" + std::to_string(count) + " ";
        return text;
    }

private:
    QelGLDispatch_t m_Saved;
};

inline int GetInt(GLenum name)
{
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}
inline float GetFloat(GLenum name)
{
    GLfloat value = 0;
    glGetFloatv(name, &value);
    return value;
}
inline bool IsOn(GLenum cap)
{
    return glIsEnabled(cap) == GL_TRUE;
}

// The engine started headless; after each test no OpenGL error is pending and no fatal error was
// raised (the capture keeps a fatal error from ending the process), and the error box is back.
class GLCoreTest : public qtest::StartedEngineTest<>
{
protected:
    void TearDown() override
    {
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        EXPECT_EQ(m_Capture.Count(qtest::kFatal), 0) << m_Capture.Dump();
        SetGLErrorBoxHook(nullptr);
        qtest::StartedEngineTest<>::TearDown();
    }
};

} // namespace gltest
