// The OpenGL call layer on the engine's offscreen context: engine enumerations reach OpenGL as the
// tables say (read back with glGet), values outside a table reach no OpenGL call, the error box's
// answers, and the extension detection on this machine's driver and on injected strings.
#include "glcounting.hpp"
#include "startedengine.hpp"

#include <renderer/qelcoreopengl.hpp>

#include <engine/Quelta.hpp>

#include <kesto/kgl.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
using gltest::GetInt;

using OpenGLTest = gltest::GLCoreTest;

// One row of the table test: set makes the engine call, query names the OpenGL state it should
// have changed, and expected is the value read back from it.
struct EnumCase
{
    const char* what;
    std::function<void()> set;
    GLenum query;
    int expected;
};

// Reads the state back from the driver, so a row covers the engine's table and the call made from
// it together. Functions with several arguments take one row per state: SetStencilOp(3, 6, 2) is
// checked as replace on stencil fail, invert on depth fail and zero on depth pass.
TEST_F(OpenGLTest, EngineValuesReachOpenGLThroughTheTables)
{
    // Three rows overwrite the stencil_wrap flag and leave it changed, so the flags are copied
    // here and put back after the loop.
    const GLExtensions_t saved = GLExtensions;
    const std::vector<EnumCase> cases = {
        {"depth never", [] { GLDepthFunc(1); }, GL_DEPTH_FUNC, GL_NEVER},
        {"depth always", [] { GLDepthFunc(2); }, GL_DEPTH_FUNC, GL_ALWAYS},
        {"depth less", [] { GLDepthFunc(3); }, GL_DEPTH_FUNC, GL_LESS},
        {"depth lequal", [] { GLDepthFunc(4); }, GL_DEPTH_FUNC, GL_LEQUAL},
        {"depth equal", [] { GLDepthFunc(5); }, GL_DEPTH_FUNC, GL_EQUAL},
        {"depth gequal", [] { GLDepthFunc(6); }, GL_DEPTH_FUNC, GL_GEQUAL},
        {"depth greater", [] { GLDepthFunc(7); }, GL_DEPTH_FUNC, GL_GREATER},
        {"depth notequal", [] { GLDepthFunc(8); }, GL_DEPTH_FUNC, GL_NOTEQUAL},
        {"alpha greater", [] { GLAlphaFunc(7, 0.5f); }, GL_ALPHA_TEST_FUNC, GL_GREATER},
        {"stencil equal", [] { GLStencilFunc(5, 3, 0xFF); }, GL_STENCIL_FUNC, GL_EQUAL},
        {"blend src 10", [] { GLBlendFunc(10, 9); }, GL_BLEND_SRC, GL_SRC_ALPHA_SATURATE},
        {"blend dst 9", [] { GLBlendFunc(10, 9); }, GL_BLEND_DST, GL_ONE_MINUS_DST_ALPHA},
        {"blend src 0", [] { GLBlendFunc(0, 5); }, GL_BLEND_SRC, GL_ZERO},
        {"blend dst 5", [] { GLBlendFunc(0, 5); }, GL_BLEND_DST, GL_ONE_MINUS_SRC_COLOR},
        {"blend src 2", [] { GLBlendFunc(2, 8); }, GL_BLEND_SRC, GL_DST_COLOR},
        {"blend dst 8", [] { GLBlendFunc(2, 8); }, GL_BLEND_DST, GL_DST_ALPHA},
        {"stencil op 3 6 2", [] { SetStencilOp(3, 6, 2); }, GL_STENCIL_FAIL, GL_REPLACE},
        {"stencil op depth fail", [] { SetStencilOp(3, 6, 2); }, GL_STENCIL_PASS_DEPTH_FAIL, GL_INVERT},
        {"stencil op depth pass", [] { SetStencilOp(3, 6, 2); }, GL_STENCIL_PASS_DEPTH_PASS, GL_ZERO},
        {"wrap falls back without the flag",
         []
         {
             // With the flag clear, operations 7 and 8 become plain GL_INCR and GL_DECR, which
             // stop at the ends of the range instead of wrapping.
             GLExtensions.stencil_wrap = 0;
             SetStencilOp(1, 7, 8);
         },
         GL_STENCIL_PASS_DEPTH_FAIL, GL_INCR},
        {"decrement wrap falls back",
         []
         {
             GLExtensions.stencil_wrap = 0;
             SetStencilOp(1, 7, 8);
         },
         GL_STENCIL_PASS_DEPTH_PASS, GL_DECR},
        {"wrap with the flag",
         []
         {
             // Set by hand because detection leaves the flag clear on a context with 8 stencil
             // bits. Otherwise the wrapping branch would not be reached here.
             GLExtensions.stencil_wrap = 1;
             SetStencilOp(1, 7, 1);
         },
         GL_STENCIL_PASS_DEPTH_FAIL, GL_INCR_WRAP_EXT},
        {"fog exp2", [] { GLFogMode(3); }, GL_FOG_MODE, GL_EXP2},
        {"fog linear", [] { GLFogMode(1); }, GL_FOG_MODE, GL_LINEAR},
        {"matrix texture", [] { SetMatrixMode(1); }, GL_MATRIX_MODE, GL_TEXTURE},
        {"matrix projection", [] { SetMatrixMode(2); }, GL_MATRIX_MODE, GL_PROJECTION},
        {"matrix modelview", [] { SetMatrixMode(3); }, GL_MATRIX_MODE, GL_MODELVIEW},
        {"shade flat", [] { GLShadeModel(2); }, GL_SHADE_MODEL, GL_FLAT},
        {"shade smooth", [] { GLShadeModel(1); }, GL_SHADE_MODEL, GL_SMOOTH},
        {"cull front", [] { GLCullFace(1); }, GL_CULL_FACE_MODE, GL_FRONT},
        {"cull both", [] { GLCullFace(3); }, GL_CULL_FACE_MODE, GL_FRONT_AND_BACK},
        {"cull back", [] { GLCullFace(2); }, GL_CULL_FACE_MODE, GL_BACK},
        {"depth mask 0", [] { GLDepthMask(0); }, GL_DEPTH_WRITEMASK, GL_FALSE},
        {"depth mask 1", [] { GLDepthMask(1); }, GL_DEPTH_WRITEMASK, GL_TRUE},
        {"read buffer front", [] { SetReadBuffer(2); }, GL_READ_BUFFER, GL_FRONT},
        {"read buffer 0 keeps", [] { SetReadBuffer(0); }, GL_READ_BUFFER, GL_FRONT},
        {"read buffer back", [] { SetReadBuffer(1); }, GL_READ_BUFFER, GL_BACK},
        {"colour mask", [] { GLColorMask(false); }, GL_COLOR_WRITEMASK, GL_FALSE},
        {"colour mask on", [] { GLColorMask(true); }, GL_COLOR_WRITEMASK, GL_TRUE},
    };
    // The rows run in order on one context, and some depend on that: "read buffer 0 keeps" expects
    // GL_FRONT because the row before it selected it. Keep such rows together when adding others.
    for (const EnumCase& c : cases)
    {
        c.set();
        EXPECT_EQ(GetInt(c.query), c.expected) << c.what;
        // Asked after each row, so that an OpenGL error is reported with the row that caused it
        // and not at the tear-down.
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << c.what;
    }
    GLExtensions = saved;
    // Leaves GL_LEQUAL and the modelview matrix selected, since the rows above end on other
    // values.
    GLDepthFunc(4);
    SetMatrixMode(3);
}

TEST_F(OpenGLTest, TexGenAndTextureTablesReadBack)
{
    struct
    {
        int mode;
        GLint expected;
    } modes[] = {{1, GL_OBJECT_LINEAR},
                 {2, GL_EYE_LINEAR},
                 {3, GL_SPHERE_MAP},
                 {4, GL_NORMAL_MAP_EXT},
                 {5, GL_REFLECTION_MAP_EXT}};
    for (int coordinate = 0; coordinate < 4; ++coordinate)
        for (const auto& m : modes)
        {
            // OpenGL would answer these pairs with an error. Of the 20 combinations, three are
            // skipped for coordinate 3 and one for coordinate 2, which leaves 16 to check.
            if ((coordinate == 3 && m.mode >= 3) || (coordinate == 2 && m.mode == 3))
                continue; // q takes only the linear modes, r no sphere map
            SetTexGenMode(coordinate, m.mode);
            GLint value = 0;
            // The engine's coordinate number picks the OpenGL name from g_GLTexCoord. Further
            // down, coordinate 1 is read back as GL_T.
            glGetTexGeniv(g_GLTexCoord[coordinate], GL_TEXTURE_GEN_MODE, &value);
            EXPECT_EQ(value, m.expected) << coordinate << " " << m.mode;
        }
    const float plane[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    SetTexGenObjectPlane(1, plane);
    float back[4] = {};
    glGetTexGenfv(GL_T, GL_OBJECT_PLANE, back);
    // The last component is the telling one: a copy of only three floats would leave it at 0.
    EXPECT_EQ(back[3], 4.0f);

    // Shadow comparison: only 4 gives GL_LEQUAL.
    if (GLExtensions.shadow)
    {
        // The comparison settings belong to the texture bound at the time, so the test uses a
        // texture of its own and keeps it bound until the last read. The engine's textures are not
        // touched.
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        // This table differs from the depth one, where 1 is GL_NEVER: here 1 gives GL_GEQUAL, as 6
        // does.
        for (auto [compare, expected] : {std::pair{6, GL_GEQUAL}, {1, GL_GEQUAL}, {4, GL_LEQUAL}})
        {
            SetShadowCompareFunc(compare);
            GLint value = 0;
            glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC_ARB, &value);
            EXPECT_EQ(value, GLint(expected)) << compare;
        }
        SetShadowCompareMode(true);
        GLint mode = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE_ARB, &mode);
        EXPECT_EQ(mode, GL_COMPARE_R_TO_TEXTURE_ARB);
        SetShadowCompareMode(false);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE_ARB, &mode);
        EXPECT_EQ(mode, GL_NONE);
        glBindTexture(GL_TEXTURE_2D, 0);
        glDeleteTextures(1, &texture);
    }
}

TEST_F(OpenGLTest, ValuesOutsideATableAssertAndReachNoOpenGLCall)
{
    // The values lie just outside the tables where possible: the depth functions run from 1 to 8,
    // so 0, 9 and -1 are tried. For SetStencilOp one bad operation among three is enough to stop
    // the whole call.
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"depth 0", [] { GLDepthFunc(0); }},
        {"depth 9", [] { GLDepthFunc(9); }},
        {"blend 11", [] { GLBlendFunc(11, 0); }},
        {"stencil op 9", [] { SetStencilOp(1, 9, 1); }},
        {"stencil op 0", [] { SetStencilOp(0, 1, 1); }},
        {"matrix 4", [] { SetMatrixMode(4); }},
        {"shade 3", [] { GLShadeModel(3); }},
        {"cull 0", [] { GLCullFace(0); }},
        {"texgen 0", [] { SetTexGenMode(0, 0); }},
        {"texgen 6", [] { SetTexGenMode(0, 6); }},
        {"texgen 7", [] { SetTexGenMode(1, 7); }},
        {"coordinate 4", [] { SetTexGenMode(4, 1); }},
        {"fog 4", [] { GLFogMode(4); }},
        {"negative", [] { GLDepthFunc(-1); }},
    };
    // Swaps the counting functions into g_GL for the rest of the test; its destructor puts the
    // table back. Reset at the start of each case keeps the counts apart.
    gltest::CountingGL counting;
    for (const auto& [what, call] : cases)
    {
        counting.Reset();
        call();
        // Total leaves out GetError, so an error check made by a wrapper does not fail the case.
        // The dump names the entry points that were reached.
        EXPECT_EQ(counting.Total(), 0) << what << ": " << counting.Dump();
    }
    // One assertion per row, taken from the size of the table so that a new row needs no second
    // change. The count is also compared here, where a mismatch shows at once.
    m_iExpectedAsserts = int(cases.size());
    EXPECT_EQ(m_Capture.Count(qtest::kAssert), m_iExpectedAsserts);
}

TEST_F(OpenGLTest, ClearBuffersIsOneClearOfTheSelectedBuffers)
{
    GLClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    GLClearStencil(5);
    GLClearDepth(0.25);
    {
        // The inner scope ends the counting before the pixels are read, so the reads below go
        // through the original table.
        gltest::CountingGL counting;
        ClearBuffers(7);
        // The three selected buffers must be cleared by one glClear with combined bits, not by
        // three calls.
        EXPECT_EQ(counting.Count("Clear"), 1);
        ClearBuffers(0);
        EXPECT_EQ(counting.Count("Clear"), 2) << "0 still calls glClear, with no bits";
    }
    uint8_t rgb[3] = {};
    GLReadColorPixels(1, 1, 1, 1, rgb);
    EXPECT_EQ(rgb[0], 255);
    EXPECT_EQ(rgb[1], 0);
    GLint stencil = 0;
    glReadPixels(1, 1, 1, 1, GL_STENCIL_INDEX, GL_INT, &stencil);
    EXPECT_EQ(stencil, 5);
    uint32_t depth = 0;
    GLReadDepthPixels(1, 1, 1, 1, &depth);
    // The depth comes back as a 32-bit fraction, so it is divided by 2^32 - 1, and 0.25 is about
    // 1073741824. The tolerance allows for rounding in the depth buffer: one step of a 16-bit
    // buffer is about 0.000015.
    EXPECT_NEAR(double(depth) / 4294967295.0, 0.25, 1e-4);

    // Colour only: stencil and depth keep their values.
    GLClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    GLClearStencil(9);
    GLClearDepth(1.0);
    // All three clear values were changed above, but bit 1 selects colour alone. The stencil
    // therefore has to read 5 again and not 9.
    ClearBuffers(1);
    GLReadColorPixels(1, 1, 1, 1, rgb);
    EXPECT_EQ(rgb[1], 255);
    glReadPixels(1, 1, 1, 1, GL_STENCIL_INDEX, GL_INT, &stencil);
    EXPECT_EQ(stencil, 5);
}

TEST_F(OpenGLTest, SetReadBufferZeroIssuesNoReadBuffer)
{
    gltest::CountingGL counting;
    SetReadBuffer(0);
    EXPECT_EQ(counting.Count("ReadBuffer"), 0);
    // Taken before the next call, whose own checks would add to the count.
    EXPECT_EQ(counting.Count("GetError"), 2) << "both checks still run";
    SetReadBuffer(1);
    // Counts both calls. The 0 issued none, so the one ReadBuffer comes from the 1.
    EXPECT_EQ(counting.Count("ReadBuffer"), 1);
}

TEST_F(OpenGLTest, SpecularColorAndLightsFollowTheirFlags)
{
    const GLExtensions_t saved = GLExtensions;
    // Cleared by hand so that the path without the extension runs even where the driver offers it.
    // The scope below ends before the flags return, and with it the counting.
    GLExtensions.separate_specular_color = 0;
    {
        gltest::CountingGL counting;
        EnableSeparateSpecularColor();
        EXPECT_EQ(counting.Total(), 0);
    }
    GLExtensions = saved;
    if (GLExtensions.separate_specular_color)
    {
        EnableSeparateSpecularColor();
        EXPECT_EQ(GetInt(GL_LIGHT_MODEL_COLOR_CONTROL_EXT), GL_SEPARATE_SPECULAR_COLOR_EXT);
        DisableSeparateSpecularColor();
        EXPECT_EQ(GetInt(GL_LIGHT_MODEL_COLOR_CONTROL_EXT), GL_SINGLE_COLOR_EXT);
    }
    // Red is in the lowest byte: 0x00FF8000 splits into 0x00, 0x80 and 0xFF from the bottom up.
    SetLightModelAmbient(0x00FF8000); // red 0, green 128, blue 255
    float ambient[4] = {};
    glGetFloatv(GL_LIGHT_MODEL_AMBIENT, ambient);
    EXPECT_NEAR(ambient[0], 0.0f, 1e-6);
    EXPECT_NEAR(ambient[1], 128.0f / 255.0f, 1e-6);
    EXPECT_NEAR(ambient[2], 1.0f, 1e-6);
    // The top byte of the packed colour is 0, yet alpha reads 1, so alpha is not taken from the
    // argument.
    EXPECT_EQ(ambient[3], 1.0f);

    const float position[4] = {0, 0, 1, 0}, diffuse[4] = {1, 1, 1, 1}, direction[3] = {0, 0, -1};
    SetGLLight(2, 5, position, diffuse, nullptr, 1.0f, 0.0f, 0.0f, direction, 3.0f, 45.0f, 100.0f);
    EXPECT_TRUE(gltest::IsOn(GL_LIGHT2));
    float cutoff = 0;
    glGetLightfv(GL_LIGHT2, GL_SPOT_CUTOFF, &cutoff);
    EXPECT_EQ(cutoff, 45.0f);
    // Disabling also puts the spot cutoff back to 180, which in OpenGL means no cone. Without it,
    // the next light set on this index without a cutoff of its own would keep the 45 degree cone.
    DisableGLLight(2);
    EXPECT_FALSE(gltest::IsOn(GL_LIGHT2));
    glGetLightfv(GL_LIGHT2, GL_SPOT_CUTOFF, &cutoff);
    EXPECT_EQ(cutoff, 180.0f);

    // The same kind of call with a range of -1 in the last argument, which must raise the
    // assertion checked below.
    SetGLLight(1, 1, position, diffuse, nullptr, 1.0f, 0.0f, 0.0f, direction, 3.0f, 45.0f, -1.0f);
    m_iExpectedAsserts = 1;
    EXPECT_TRUE(m_Capture.Contains(qtest::kAssert, "range>=0.f"));
    DisableGLLight(1);
}

std::vector<std::string> g_BoxTexts;
// The hook is a plain function pointer, so the text goes into a global list. The return value
// stands for the button pressed in the box.
int AnswerIgnore(const char* text)
{
    g_BoxTexts.push_back(text);
    return KGL_BOX_IGNORE;
}
int AnswerRetry(const char* text)
{
    g_BoxTexts.push_back(text);
    return KGL_BOX_RETRY;
}

TEST_F(OpenGLTest, AnErrorShowsTheBoxAndIgnoreOrRetryContinue)
{
    g_BoxTexts.clear();
    // The tear-down of the base class removes the hook again, so a failure in this test leaves no
    // answer installed.
    SetGLErrorBoxHook(&AnswerIgnore);
    GLDepthFunc(4); // no error pending: no box
    EXPECT_TRUE(g_BoxTexts.empty());
    // Called through g_GL directly, which makes no error check. The error therefore stays pending
    // until CheckGLError takes it and reports the file and line it was given.
    g_GL.Enable(0x1234); // an invalid enumeration
    CheckGLError(77, "caller.cpp");
    // An assertion that ends the test, because the next line reads element 0.
    ASSERT_EQ(g_BoxTexts.size(), 1u);
    EXPECT_EQ(g_BoxTexts[0],
              "OpenGL error code detected: \ninvalid enumerant\n\nFile: caller.cpp\nLine: 77\n\n"
              "Click Retry for int3");
    // Retry without a debugger continues like Ignore.
    SetGLErrorBoxHook(&AnswerRetry);
    g_GL.Enable(0x1234);
    // This call is valid. Its own check finds the error left by the line before, so the box names
    // the wrapper's header: a report points at the check that noticed the error, which may come
    // after the call that caused it.
    GLDepthFunc(4);
    ASSERT_EQ(g_BoxTexts.size(), 2u);
    EXPECT_NE(g_BoxTexts[1].find("File: qelcoreopengl.hpp"), std::string::npos);
    EXPECT_EQ(m_Capture.Count(qtest::kFatal), 0);

    // GetGLErrorString takes the error and shows nothing.
    g_GL.Enable(0x1234);
    // Taking the error clears it in OpenGL, so the second call finds nothing and returns null.
    EXPECT_STREQ(GetGLErrorString(), "invalid enumerant");
    EXPECT_EQ(GetGLErrorString(), nullptr);
    EXPECT_EQ(g_BoxTexts.size(), 2u);
}

// Reports an error on every call and does not clear it, so whichever check comes first in the
// child process fails.
GLenum GLAPIENTRY FakeInvalidValue()
{
    return GL_INVALID_VALUE;
}

// Headless the box answers Abort: the fatal error ends the process with -1.
TEST(OpenGLErrorDeathTest, AbortEndsTheProgramWithTheFatalError)
{
    // This style starts the test program afresh for the child instead of only forking it, which is
    // the dependable choice when the process may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The replaced table entry lives in the child process only. An exit status keeps the low 8
    // bits, so -1 arrives as 255. The _Exit(0) catches a CheckGLError that returns: the child
    // would then end with 0 and the test would fail.
    EXPECT_EXIT(
        {
            g_GL.GetError = &FakeInvalidValue;
            CheckGLError(12, "here.cpp");
            std::_Exit(0);
        },
        testing::ExitedWithCode(255),
        "OpenGL error code detected: \\s*invalid value\\s*File: here.cpp\\s*Line: 12");
}

// ---------------------------------------------------------------------------------------------------
// Extensions

// The names in the order the detection tests them.
const char* const kOrder[] = {"GL_EXT_texture_filter_anisotropic",
                              "GL_EXT_texture_lod_bias",
                              "GL_ARB_multitexture",
                              "GL_ARB_texture_env_dot3",
                              "GL_ARB_texture_env_subtract",
                              "GL_EXT_texture_edge_clamp",
                              "GL_EXT_texture_env_add",
                              "GL_EXT_texture_env_combine",
                              "GL_EXT_texture_cube_map",
                              "GL_ARB_texture_compression",
                              "GL_EXT_point_parameters",
                              "GL_EXT_clip_volume_hint",
                              "GL_EXT_vertex_weighting",
                              "GL_EXT_separate_specular_color",
                              "GL_EXT_stencil_wrap",
                              "GL_EXT_vertex_shader",
                              "GL_EXT_multi_draw_arrays",
                              "GL_ATI_fragment_shader",
                              "GL_ATI_pn_triangles",
                              "GL_ATI_map_object_buffer",
                              "GL_NV_texgen_reflection",
                              "GL_NV_fence",
                              "GL_NV_blend_square",
                              "GL_NV_register_combiners",
                              "GL_NV_register_combiners2",
                              "GL_NV_texture_env_combine4",
                              "GL_NV_texture_shader",
                              "GL_NV_vertex_program",
                              "GL_NV_vertex_program1_1",
                              "GL_ARB_occlusion_query",
                              "GL_EXT_paletted_texture",
                              "GL_ATI_separate_stencil",
                              "GL_EXT_texture_rectangle",
                              "GL_ARB_depth_texture",
                              "GL_ARB_shadow",
                              "GL_SGIS_generate_mipmap",
                              "GL_ARB_vertex_buffer_object"};

// Whole-token test written independently of the engine's.
bool HasToken(const std::string& list, const std::string& name)
{
    // Takes the list blank by blank. After the last name the position is one past the length,
    // which ends the loop: for a list of 2 characters the end is 2 and the next position 3. Runs
    // of blanks give empty tokens, which equal no real name.
    size_t position = 0;
    while (position <= list.size())
    {
        size_t end = list.find(' ', position);
        if (end == std::string::npos)
            end = list.size();
        // Compares the whole token. A plain substring search would find GL_NV_vertex_program
        // inside GL_NV_vertex_program1_1.
        if (list.compare(position, end - position, name) == 0)
            return true;
        position = end + 1;
    }
    return false;
}

TEST_F(OpenGLTest, DetectionMatchesThisDriverAndLogsEveryNameInOrder)
{
    const std::string list = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    const GLExtensions_t& ext = Quelta::Video.GetGLExtensions();
    // The accessor hands out the global itself and not a copy, so the checks below hold for what
    // the renderer reads.
    EXPECT_EQ(&ext, &GLExtensions);
    EXPECT_EQ(ext.multitexture, 1);
    EXPECT_EQ(ext.texture_env_combine, HasToken(list, "GL_EXT_texture_env_combine"));
    EXPECT_EQ(ext.texture_cube_map, HasToken(list, "GL_EXT_texture_cube_map"));
    EXPECT_EQ(ext.vertex_buffer_object, HasToken(list, "GL_ARB_vertex_buffer_object"));
    EXPECT_EQ(ext.occlusion_query, HasToken(list, "GL_ARB_occlusion_query"));
    EXPECT_EQ(ext.shadow, HasToken(list, "GL_ARB_shadow"));
    // The s3tc flag needs both names: it depends on the general compression extension as well as
    // on its own.
    EXPECT_EQ(ext.texture_compression_s3tc, HasToken(list, "GL_ARB_texture_compression") &&
                                                HasToken(list, "GL_EXT_texture_compression_s3tc"));
    // Mesa offers none of these: their flags stay clear.
    EXPECT_EQ(ext.register_combiners, 0);
    EXPECT_EQ(ext.texture_shader, 0);
    EXPECT_EQ(ext.vertex_program, 0);
    EXPECT_EQ(ext.vertex_shader, 0);
    // 8 stencil bits: wrapping never used.
    EXPECT_EQ(ext.stencil_wrap, 0);
    EXPECT_EQ(g_iGLStencilBits, 8);
    EXPECT_GE(g_iGLTextureUnitCount, 2);
    EXPECT_LE(g_iGLTextureUnitCount, 8);
    // The framebuffer-object path stands in for pbuffers.
    const bool fbo =
        HasToken(list, "GL_ARB_framebuffer_object") || HasToken(list, "GL_EXT_framebuffer_object");
    EXPECT_EQ(ext.pbuffer, fbo);
    EXPECT_EQ(ext.pixel_format, fbo);
    EXPECT_EQ(ext.render_texture, fbo);
    EXPECT_NE(g_GL.ActiveTextureARB, nullptr);
    if (ext.vertex_buffer_object)
    {
        EXPECT_NE(g_GL.MapBufferARB, nullptr);
    }

    // One line per name, in the order of the table, every line matching the driver.
    size_t next = 0;
    const auto& messages = m_Capture.Messages();
    // One position, next, runs forward through the log for all names together. A line logged
    // before its turn has already been passed and is not found, which is how the order is tested.
    for (const char* name : kOrder)
    {
        const std::string found = std::string("Found Extension ") + name;
        const std::string missing = std::string("Extension ") + name + " not available";
        bool seen = false;
        for (; next < messages.size(); ++next)
        {
            if (messages[next].kind != qtest::kSystem)
                continue;
            // The found text is only a prefix test, so "Found Extension GL_NV_vertex_program" also
            // fits the line for GL_NV_vertex_program1_1. It works because the shorter name is
            // logged first and its line is used up before the longer one is looked for.
            // GL_NV_register_combiners and its successor rely on the same order.
            if (messages[next].text.starts_with(found) || messages[next].text.starts_with(missing))
            {
                EXPECT_EQ(messages[next].text.starts_with(found), HasToken(list, name)) << name;
                seen = true;
                // The break skips the loop's own increment, so the matched line is stepped over
                // here. Otherwise the search for the next name would start on it again.
                ++next;
                break;
            }
        }
        // A name that is not found has used up the log, so the names after it fail too. The first
        // failure is the one to look at.
        EXPECT_TRUE(seen) << name << " not logged in order";
    }
}

TEST_F(OpenGLTest, OcclusionQueriesCountPixelsThroughTheNVEntryPoints)
{
    if (!GLExtensions.occlusion_query)
        GTEST_SKIP() << "no occlusion queries";
    GLuint query = 0;
    // The table's names are the NV ones, although the extension tested for is the ARB one and the
    // loader looks up glGenQueriesARB first.
    g_GL.GenOcclusionQueriesNV(1, &query);
    SetMatrixMode(2);
    GLLoadIdentity();
    SetMatrixMode(3);
    GLLoadIdentity();
    // An occlusion query counts the pixels that pass the depth test. With the test off, the count
    // does not depend on what is in the depth buffer.
    glDisable(GL_DEPTH_TEST);
    GLBeginOcclusionQuery(query);
    GLBeginQuads();
    GLVertex2f(-1, -1);
    GLVertex2f(0, -1);
    GLVertex2f(0, 1);
    GLVertex2f(-1, 1);
    GLEnd();
    GLEndOcclusionQuery(query);
    GLuint pixels = 0;
    g_GL.GetOcclusionQueryuivNV(query, GL_PIXEL_COUNT_NV, &pixels);
    // The quad covers x from -1 to 0 and the full height, so half the width times the height must
    // be counted.
    EXPECT_EQ(pixels, GLuint(qtest::kScreenWidth / 2 * qtest::kScreenHeight));
    g_GL.DeleteOcclusionQueriesNV(1, &query);
    glEnable(GL_DEPTH_TEST);
}

// One run of the detection on made-up input. gl and wgl replace the driver's strings, wglQuery
// says whether a WGL string can be asked for at all, and stencilBits replaces the context's. check
// gets the resulting flags; a null logged or notLogged leaves out that test.
struct DetectionCase
{
    const char* what;
    const char* gl;
    const char* wgl;
    bool wglQuery;
    int stencilBits;
    std::function<void(const GLExtensions_t&)> check;
    const char* logged;    // a line that must appear
    const char* notLogged; // a text no line may hold
};

TEST_F(OpenGLTest, DetectionOnInjectedStrings)
{
    // The detection writes into the global flags. They are put back at the end, or the engine
    // would go on with those of the last case, where the string is empty.
    const GLExtensions_t saved = GLExtensions;
    const std::vector<DetectionCase> cases = {
        {"1_1 without the base name", "GL_ARB_multitexture GL_NV_vertex_program1_1", nullptr, false, 8,
         [](const GLExtensions_t& e)
         {
             // Each flag follows its own name: the longer name sets its flag and does not count as
             // the shorter one.
             EXPECT_EQ(e.vertex_program, 0);
             EXPECT_EQ(e.vertex_program1_1, 1);
         },
         "Extension GL_NV_vertex_program not available", nullptr},
        {"name at the very end", "GL_ARB_multitexture GL_ARB_shadow", nullptr, false, 8,
         [](const GLExtensions_t& e) { EXPECT_EQ(e.shadow, 1); }, "Found Extension GL_ARB_shadow", nullptr},
        {"s3tc without ARB compression", "GL_ARB_multitexture GL_EXT_texture_compression_s3tc", nullptr,
         false, 8, [](const GLExtensions_t& e) { EXPECT_EQ(e.texture_compression_s3tc, 0); },
         "Extension GL_ARB_texture_compression not available", "GL_EXT_texture_compression_s3tc"},
        {"s3tc with ARB compression",
         "GL_ARB_texture_compression GL_EXT_texture_compression_s3tc GL_ARB_multitexture", nullptr, false, 8,
         [](const GLExtensions_t& e) { EXPECT_EQ(e.texture_compression_s3tc, 1); },
         "Found Extension GL_EXT_texture_compression_s3tc", nullptr},
        {"stencil wrap with 8 bits", "GL_ARB_multitexture GL_EXT_stencil_wrap", nullptr, false, 8,
         [](const GLExtensions_t& e) { EXPECT_EQ(e.stencil_wrap, 0); }, "Found Extension GL_EXT_stencil_wrap",
         nullptr},
        {"stencil wrap with 1 bit", "GL_ARB_multitexture GL_EXT_stencil_wrap", nullptr, false, 1,
         [](const GLExtensions_t& e) { EXPECT_EQ(e.stencil_wrap, 1); }, nullptr, nullptr},
        {"no WGL query", "GL_ARB_multitexture", "WGL_ARB_pbuffer", false, 8,
         [](const GLExtensions_t& e)
         {
             // The string does offer pbuffers, but with no way to ask for it the detection must
             // not read it or log any WGL name.
             EXPECT_EQ(e.pbuffer, 0);
             EXPECT_EQ(e.swap_control, 0);
         },
         nullptr, "WGL_"},
        {"WGL string", "GL_ARB_multitexture", "WGL_ARB_pbuffer WGL_EXT_swap_control", true, 8,
         [](const GLExtensions_t& e)
         {
             EXPECT_EQ(e.pbuffer, 1);
             EXPECT_EQ(e.swap_control, 1);
             EXPECT_EQ(e.render_texture, 0);
         },
         "Extension WGL_ARB_render_texture not available", nullptr},
        {"runs of blanks and a prefix", "  GL_ARB_multitexture   GL_ARB_shadowX GL_ARB_shado  ", nullptr,
         false, 8,
         [](const GLExtensions_t& e)
         {
             // Extra blanks hide no name, and neither the longer GL_ARB_shadowX nor the shorter
             // GL_ARB_shado passes for GL_ARB_shadow.
             EXPECT_EQ(e.multitexture, 1);
             EXPECT_EQ(e.shadow, 0);
         },
         "Extension GL_ARB_shadow not available", nullptr},
        {"case matters", "gl_arb_multitexture", nullptr, false, 8,
         [](const GLExtensions_t& e) { EXPECT_EQ(e.multitexture, 0); }, nullptr, nullptr},
        {"empty", "", nullptr, false, 8, [](const GLExtensions_t& e) { EXPECT_EQ(e.multitexture, 0); },
         "Extension GL_ARB_multitexture not available", nullptr},
    };
    for (const DetectionCase& c : cases)
    {
        // Cleared for each case, so that the texts and the line count below belong to this run
        // alone.
        m_Capture.Clear();
        const bool ok = DetectGLExtensionsFrom(c.gl, c.wgl, c.wglQuery, c.stencilBits);
        // The result depends on multitexture alone: without it the detection returns false,
        // whatever else was found.
        EXPECT_EQ(ok, GLExtensions.multitexture == 1) << c.what;
        c.check(GLExtensions);
        if (c.logged)
        {
            EXPECT_TRUE(m_Capture.Contains(qtest::kSystem, c.logged)) << c.what << "\n" << m_Capture.Dump();
        }
        if (c.notLogged)
        {
            EXPECT_FALSE(m_Capture.Contains(qtest::kSystem, c.notLogged)) << c.what;
        }
        // One line per tested name: 37 OpenGL names, the s3tc name only after ARB compression.
        int lines = 0;
        // Both forms of the log line, found and not available, contain this text, so present and
        // absent names count alike.
        for (const auto& m : m_Capture.Messages())
            lines += m.text.find("Extension ") != std::string::npos ? 1 : 0;
        // The plain cases expect 37 lines, "s3tc with ARB compression" 38, and "WGL string" 37 + 6
        // = 43. The case's label takes part in this: strstr looks for "with ARB", which "without
        // ARB" does not contain. Renaming a case can therefore change the expected count.
        const int expected =
            37 + (GLExtensions.texture_compression_s3tc || std::strstr(c.what, "with ARB") ? 1 : 0) +
            (c.wglQuery && c.wgl ? 6 : 0);
        EXPECT_EQ(lines, expected) << c.what;
    }
    GLExtensions = saved;
}

std::vector<std::string> g_LookedUp;
// Records each name and answers with its own address, or with null for names starting with
// "wglGet". The address is there to be stored and compared; calling it as an OpenGL function would
// use the wrong signature.
void* FakeLookup(const char* name)
{
    g_LookedUp.push_back(name);
    return std::strncmp(name, "wglGet", 6) == 0 ? nullptr : reinterpret_cast<void*>(&FakeLookup);
}

TEST_F(OpenGLTest, LoadersOfAbsentFamiliesLookUpEveryNameOnAFakeLookup)
{
    // The loaders overwrite entries of the table in use with the fake address. Nothing may call
    // OpenGL through g_GL until the copy is put back at the end.
    const QelGLDispatch_t saved = g_GL;
    SetGLProcLookup(&FakeLookup);
    // A row holds the loader, the number of names it looks up and the first of them.
    struct
    {
        void (*load)();
        size_t names;
        const char* first;
    } loaders[] = {
        {&LoadRegisterCombinersEntryPoints, 7, "glCombinerParameterfvNV"},
        {&LoadRegisterCombiners2EntryPoints, 2, "glCombinerStageParameterfvNV"},
        {&LoadVertexProgramNVEntryPoints, 14, "glGenProgramsNV"},
        {&LoadVertexShaderEXTEntryPoints, 28, "glBeginVertexShaderEXT"},
        {&LoadFragmentShaderATIEntryPoints, 14, "glGenFragmentShadersATI"},
        {&LoadFenceEntryPoints, 7, "glGenFencesNV"},
        {&LoadPNTrianglesEntryPoints, 2, "glPNTrianglesiATI"},
        {&LoadMapObjectBufferEntryPoints, 2, "glMapObjectBufferATI"},
        {&LoadPalettedTextureEntryPoints, 1, "glColorTableEXT"},
        {&LoadMultitextureEntryPoints, 5, "glActiveTextureARB"},
        {&LoadBufferObjectEntryPoints, 11, "glBindBufferARB"},
        {&LoadTextureCompressionEntryPoints, 2, "glCompressedTexImage2DARB"},
        {&LoadOcclusionQueryEntryPoints, 6, "glGenQueriesARB"},
        {&LoadMultiDrawArraysEntryPoints, 2, "glMultiDrawArraysEXT"},
        {&LoadSeparateStencilEntryPoints, 2, "glStencilOpSeparateATI"},
        {&LoadRenderTextureEntryPoints, 3, "wglBindTexImageARB"},
        {&LoadPbufferEntryPoints, 16, "wglCreatePbufferARB"},
        {&LoadPixelFormatEntryPoints, 3, "wglGetPixelFormatAttribivARB"},
    };
    for (const auto& l : loaders)
    {
        g_LookedUp.clear();
        l.load();
        // The fake returns null for some names, such as wglGetPixelFormatAttribivARB, the first of
        // three. The full count shows that a loader goes on after a missing entry.
        EXPECT_EQ(g_LookedUp.size(), l.names) << l.first;
        ASSERT_FALSE(g_LookedUp.empty());
        EXPECT_EQ(g_LookedUp[0], l.first);
    }
    // Checks for two entries that the looked-up address really reached the table, which the counts
    // alone do not show.
    EXPECT_EQ(g_GL.glCombinerInputNV, reinterpret_cast<QelGLProc_t>(&FakeLookup));
    EXPECT_EQ(g_GL.glSetFragmentShaderConstantATI, reinterpret_cast<QelGLProc_t>(&FakeLookup));
    // The swap-control pair is asserted: the fake lookup has no wglGetSwapIntervalEXT.
    LoadSwapControlEntryPoints();
    m_iExpectedAsserts = 1;
    EXPECT_TRUE(m_Capture.Contains(qtest::kAssert, "wglSwapIntervalEXT && wglGetSwapIntervalEXT"));
    // Null removes the fake lookup. Both this and the table go back before the tear-down shuts the
    // test off.
    SetGLProcLookup(nullptr);
    g_GL = saved;
}

} // namespace

namespace
{
TEST(OpenGLOneLinersTest, AssignTexturePtrMovesOneReference)
{
    // Both objects live on the stack and start with a count of 0. The reference added to each
    // below belongs to the test and keeps the count from falling to 0 when the slot lets go.
    VTextureObject first(nullptr, "a", 0), second(nullptr, "b", 0);
    first.AddRef();
    second.AddRef();
    VTextureObject* slot = nullptr;
    // Filling an empty slot has nothing to release. It adds one reference, so the count goes from
    // 1 to 2, and it returns the new pointer.
    EXPECT_EQ(AssignTexturePtr(slot, &first), &first);
    EXPECT_EQ(first.GetRefCount(), 2);
    // Replacing moves the slot's reference over: first falls from 2 to 1 and second rises from 1
    // to 2.
    AssignTexturePtr(slot, &second);
    EXPECT_EQ(first.GetRefCount(), 1);
    EXPECT_EQ(second.GetRefCount(), 2);
    // Assigning null gives up the old reference and empties the slot.
    AssignTexturePtr(slot, nullptr);
    EXPECT_EQ(second.GetRefCount(), 1);
    EXPECT_EQ(slot, nullptr);
}
} // namespace
