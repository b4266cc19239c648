// Fuzzes the extension detection on injected strings: the first byte chooses the stencil bits (low
// nibble) and whether a window-system string is queried (bit 4); the rest is the OpenGL extension
// string up to a zero byte and the window-system string after it. Every flag must be 0 or 1 and
// agree with a whole-token search written here, stencil_wrap must be clear from 8 stencil bits on,
// and the window-system flags must stay clear without the query.
#include "fuzzsupport.hpp"

#include <renderer/qelcoreopengl.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
bool HasToken(const std::string& list, const char* name)
{
    const size_t length = std::strlen(name);
    size_t position = 0;
    while (position < list.size())
    {
        size_t end = list.find(' ', position);
        if (end == std::string::npos)
            end = list.size();
        if (end - position == length && list.compare(position, length, name) == 0)
            return true;
        position = end + 1;
    }
    return false;
}

void Check(bool condition)
{
    if (!condition)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = (fuzzsupport::SilenceEngineAndAbortOnAssert(), true);
    (void)ready;
    if (size < 1)
        return 0;
    const int stencilBits = data[0] & 15;
    const bool wglQuery = (data[0] & 16) != 0;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t zero = rest.find('\0');
    const std::string gl = rest.substr(0, zero);
    const std::string wgl = zero == std::string::npos ? std::string() : rest.substr(zero + 1);
    const std::string wglText = wgl.substr(0, wgl.find('\0'));

    const bool ok = DetectGLExtensionsFrom(gl.c_str(), wglText.c_str(), wglQuery, stencilBits);
    const GLExtensions_t& e = GLExtensions;
    const uint8_t* flags = reinterpret_cast<const uint8_t*>(&e);
    for (size_t i = 0; i < sizeof(GLExtensions_t); ++i)
        Check(flags[i] <= 1);
    Check(ok == (e.multitexture == 1));
    Check(e.multitexture == HasToken(gl, "GL_ARB_multitexture"));
    Check(e.vertex_program == HasToken(gl, "GL_NV_vertex_program"));
    Check(e.vertex_program1_1 == HasToken(gl, "GL_NV_vertex_program1_1"));
    Check(e.occlusion_query == HasToken(gl, "GL_ARB_occlusion_query"));
    Check(e.vertex_buffer_object == HasToken(gl, "GL_ARB_vertex_buffer_object"));
    Check(e.texture_compression_s3tc ==
          (HasToken(gl, "GL_ARB_texture_compression") && HasToken(gl, "GL_EXT_texture_compression_s3tc")));
    Check(e.stencil_wrap == (HasToken(gl, "GL_EXT_stencil_wrap") && stencilBits < 8));
    Check(e.shader_objects == 0);
    Check(e.pbuffer == (wglQuery && HasToken(wglText, "WGL_ARB_pbuffer")));
    Check(e.swap_control == (wglQuery && HasToken(wglText, "WGL_EXT_swap_control")));
    Check(e.render_texture_rectangle == (wglQuery && HasToken(wglText, "WGL_NV_render_texture_rectangle")));
    return 0;
}
