// GLExtensions_t: which OpenGL and window-system extensions the driver offers, one byte each (0
// absent, 1 present; the byte offset is the index). The renderer fills its global table at every
// start (Quelta::Video.GetGLExtensions reads it); shaders state the features they need in the same
// form.
#pragma once

#include <cstddef>
#include <cstdint>

struct GLExtensions_t
{
    uint8_t multitexture;               // 0 GL_ARB_multitexture
    uint8_t texture_edge_clamp;         // 1 GL_EXT_texture_edge_clamp
    uint8_t texture_env_add;            // 2 GL_EXT_texture_env_add
    uint8_t texture_env_combine;        // 3 GL_EXT_texture_env_combine
    uint8_t texture_cube_map;           // 4 GL_EXT_texture_cube_map
    uint8_t texture_compression_s3tc;   // 5 GL_ARB_texture_compression and GL_EXT_texture_compression_s3tc
    uint8_t texgen_reflection;          // 6 GL_NV_texgen_reflection
    uint8_t point_parameters;           // 7 GL_EXT_point_parameters
    uint8_t clip_volume_hint;           // 8 GL_EXT_clip_volume_hint
    uint8_t vertex_weighting;           // 9 GL_EXT_vertex_weighting
    uint8_t separate_specular_color;    // 10 GL_EXT_separate_specular_color
    uint8_t texture_env_dot3;           // 11 GL_ARB_texture_env_dot3
    uint8_t texture_env_subtract;       // 12 GL_ARB_texture_env_subtract
    uint8_t texture_env_combine4;       // 13 GL_NV_texture_env_combine4
    uint8_t register_combiners;         // 14 GL_NV_register_combiners
    uint8_t register_combiners2;        // 15 GL_NV_register_combiners2
    uint8_t blend_square;               // 16 GL_NV_blend_square
    uint8_t texture_shader;             // 17 GL_NV_texture_shader
    uint8_t vertex_program;             // 18 GL_NV_vertex_program
    uint8_t vertex_program1_1;          // 19 GL_NV_vertex_program1_1
    uint8_t fence;                      // 20 GL_NV_fence
    uint8_t pn_triangles;               // 21 GL_ATI_pn_triangles
    uint8_t vertex_shader;              // 22 GL_EXT_vertex_shader
    uint8_t fragment_shader;            // 23 GL_ATI_fragment_shader
    uint8_t stencil_wrap;               // 24 GL_EXT_stencil_wrap with a stencil buffer of fewer than 8 bits
    uint8_t map_object_buffer;          // 25 GL_ATI_map_object_buffer
    uint8_t multi_draw_arrays;          // 26 GL_EXT_multi_draw_arrays
    uint8_t occlusion_query;            // 27 occlusion queries (GL_ARB_occlusion_query)
    uint8_t paletted_texture;           // 28 GL_EXT_paletted_texture
    uint8_t separate_stencil;           // 29 GL_ATI_separate_stencil
    uint8_t texture_lod_bias;           // 30 GL_EXT_texture_lod_bias
    uint8_t texture_filter_anisotropic; // 31 GL_EXT_texture_filter_anisotropic
    uint8_t texture_rectangle;          // 32 GL_EXT_texture_rectangle
    uint8_t depth_texture;              // 33 GL_ARB_depth_texture
    uint8_t shadow;                     // 34 GL_ARB_shadow
    uint8_t generate_mipmap;            // 35 GL_SGIS_generate_mipmap
    uint8_t vertex_buffer_object;       // 36 GL_ARB_vertex_buffer_object
    uint8_t shader_objects;             // 37 GLSL, set by the shader system's start
    uint8_t swap_control;               // 38 WGL_EXT_swap_control
    uint8_t pbuffer;                    // 39 WGL_ARB_pbuffer
    uint8_t pixel_format;               // 40 WGL_ARB_pixel_format
    uint8_t render_texture;             // 41 WGL_ARB_render_texture
    uint8_t render_depth_texture;       // 42 WGL_NV_render_depth_texture
    uint8_t render_texture_rectangle;   // 43 WGL_NV_render_texture_rectangle
};

static_assert(sizeof(GLExtensions_t) == 44, "44 one-byte flags");
static_assert(offsetof(GLExtensions_t, texture_compression_s3tc) == 5 &&
                  offsetof(GLExtensions_t, register_combiners) == 14 &&
                  offsetof(GLExtensions_t, fence) == 20 && offsetof(GLExtensions_t, stencil_wrap) == 24 &&
                  offsetof(GLExtensions_t, occlusion_query) == 27 &&
                  offsetof(GLExtensions_t, texture_filter_anisotropic) == 31 &&
                  offsetof(GLExtensions_t, vertex_buffer_object) == 36 &&
                  offsetof(GLExtensions_t, shader_objects) == 37 &&
                  offsetof(GLExtensions_t, swap_control) == 38 &&
                  offsetof(GLExtensions_t, render_texture_rectangle) == 43,
              "flag offsets are their indexes");
