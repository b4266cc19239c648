// A recording layer of the OpenGL entry points the GPU program back-ends call: the NV vertex-program,
// register-combiner and texture-shader families, EXT_vertex_shader and ATI_fragment_shader, and the
// few OpenGL 1.1 calls they make (enables, texture environment, the active unit, the error query).
// Every call is recorded with its arguments and nothing reaches a driver, so the back-ends run on a
// machine without these extensions and without a GL context. The ids a call hands out come from
// counters that start at 1: one for EXT_vertex_shader symbols (a range takes consecutive ids), one
// for each kind of program object.
//
// Used by the tests and by the fuzz target of the program compilers (no GoogleTest here).
#pragma once

#include <renderer/qelcoreopengl.hpp>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace glrec
{
enum ArgKind_e : char
{
    ARG_ENUM = 'e',  // shown by its GL name without "GL_" (0 as NONE)
    ARG_ID = '#',    // an EXT_vertex_shader symbol: #n
    ARG_INT = 'i',   // a number, an object id, a bit field
    ARG_FLOAT = 'f', // a float, also those a pointer argument points to
    ARG_BOOL = 'b'   // TRUE or FALSE
};

struct Arg
{
    ArgKind_e kind;
    double value;
};

struct Call
{
    std::string name; // the entry point without "gl"
    std::vector<Arg> args;
    std::string text;       // a program-text argument
    bool returnsId = false; // the call handed out an EXT symbol id
    uint32_t result = 0;    // what it returned

    // "ShaderOp2EXT(OP_ADD_EXT, #4, #2, #3)"; a handed-out symbol adds " -> #n".
    std::string ToString() const;
};

// The GL name of a value without "GL_" (those the back-ends use), else its number.
std::string EnumName(uint32_t value);

class RecordingGL
{
public:
    // Installs the recording entry points, turns the program extensions on and probes the program
    // classes again, so that the registry takes them as supported with fresh state caches.
    RecordingGL();
    // Restores the entry points and the extension flags and probes the program classes again.
    ~RecordingGL();
    RecordingGL(const RecordingGL&) = delete;
    RecordingGL& operator=(const RecordingGL&) = delete;

    const std::vector<Call>& Calls() const { return m_Calls; }
    // The recorded calls as text, only those to the named entry points when names are given.
    std::vector<std::string> Lines(std::initializer_list<const char*> names = {}) const;
    int Count(const char* name) const;
    void Clear() { m_Calls.clear(); }

    // The next glGetError after the occurrence-th call of the entry point (from now) returns error.
    void FailCall(const char* name, GLenum error, int occurrence = 1);
    // While set, glGenVertexShadersEXT, glGenProgramsNV and glGenFragmentShadersATI hand out 0.
    void RefuseHandles(bool refuse) { m_bRefuseHandles = refuse; }

    // What the recording entry points use.
    static RecordingGL* Current() { return s_pCurrent; }
    Call& Record(const char* name, std::initializer_list<Arg> args);
    GLenum TakeError();
    uint32_t NextSymbols(GLenum dataType, uint32_t count);
    GLenum DataTypeOf(uint32_t symbol) const;
    uint32_t NextHandle(uint32_t& counter);
    bool m_bRefuseHandles = false;
    uint32_t m_iVertexShaders = 0, m_iFragmentShaders = 0, m_iNVPrograms = 0;
    std::vector<uint32_t> m_LiveNVPrograms;

private:
    struct Failure
    {
        std::string name;
        GLenum error;
        int remaining;
    };
    static RecordingGL* s_pCurrent;
    RecordingGL* m_pOuter; // a recorder this one nests in
    QelGLDispatch_t m_SavedGL;
    GLExtensions_t m_SavedExtensions;
    std::vector<Call> m_Calls;
    std::vector<Failure> m_Failures;
    GLenum m_iPendingError = GL_NO_ERROR;
    uint32_t m_iSymbols = 0;
    std::vector<GLenum> m_SymbolTypes; // by symbol id - 1
};
} // namespace glrec
