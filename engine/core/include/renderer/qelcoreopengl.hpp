// The renderer's OpenGL call layer. Every OpenGL call of the engine goes through one of these
// wrappers: each issues its call (or a short fixed group) through the dispatch table g_GL,
// translates engine enumeration values through the constant tables below, and then runs
// CheckGLError. The calls legal between glBegin and glEnd (and glBegin itself), glLineWidth and the
// extension-string query are not checked; GLEnd is.
//
// g_GL holds every raw entry point the engine calls: the OpenGL 1.1 functions bound at load, the
// extension entry points looked up at each renderer start (DetectGLExtensions). Tests replace its
// entries to count the calls that reach OpenGL.
#pragma once

#include <engine/qelapiglextensions.hpp>

#include <kesto/vassert.hpp>
#include <kesto/vtextureobject.hpp>

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdint>

// ---------------------------------------------------------------------------------------------------
// The dispatch table

// X(return type, name without "gl", parameters, arguments): OpenGL 1.1 entry points.
#define QEL_GL_CORE_FUNCTIONS(X)                                                                             \
    X(void, Enable, (GLenum cap), (cap))                                                                     \
    X(void, Disable, (GLenum cap), (cap))                                                                    \
    X(GLboolean, IsEnabled, (GLenum cap), (cap))                                                             \
    X(GLenum, GetError, (), ())                                                                              \
    X(const GLubyte*, GetString, (GLenum name), (name))                                                      \
    X(void, GetIntegerv, (GLenum pname, GLint * params), (pname, params))                                    \
    X(void, GetFloatv, (GLenum pname, GLfloat * params), (pname, params))                                    \
    X(void, GetBooleanv, (GLenum pname, GLboolean * params), (pname, params))                                \
    X(void, Begin, (GLenum mode), (mode))                                                                    \
    X(void, End, (), ())                                                                                     \
    X(void, Vertex2f, (GLfloat x, GLfloat y), (x, y))                                                        \
    X(void, Vertex2fv, (const GLfloat* v), (v))                                                              \
    X(void, Vertex3f, (GLfloat x, GLfloat y, GLfloat z), (x, y, z))                                          \
    X(void, Vertex3fv, (const GLfloat* v), (v))                                                              \
    X(void, Vertex4fv, (const GLfloat* v), (v))                                                              \
    X(void, TexCoord2f, (GLfloat s, GLfloat t), (s, t))                                                      \
    X(void, TexCoord2fv, (const GLfloat* v), (v))                                                            \
    X(void, Color4ub, (GLubyte r, GLubyte g, GLubyte b, GLubyte a), (r, g, b, a))                            \
    X(void, Color4ubv, (const GLubyte* v), (v))                                                              \
    X(void, Color3ubv, (const GLubyte* v), (v))                                                              \
    X(void, LineWidth, (GLfloat width), (width))                                                             \
    X(void, MatrixMode, (GLenum mode), (mode))                                                               \
    X(void, LoadIdentity, (), ())                                                                            \
    X(void, LoadMatrixf, (const GLfloat* m), (m))                                                            \
    X(void, PushMatrix, (), ())                                                                              \
    X(void, PopMatrix, (), ())                                                                               \
    X(void, Frustum, (GLdouble l, GLdouble r, GLdouble b, GLdouble t, GLdouble n, GLdouble f),               \
      (l, r, b, t, n, f))                                                                                    \
    X(void, Viewport, (GLint x, GLint y, GLsizei w, GLsizei h), (x, y, w, h))                                \
    X(void, DepthRange, (GLclampd n, GLclampd f), (n, f))                                                    \
    X(void, Hint, (GLenum target, GLenum mode), (target, mode))                                              \
    X(void, ClearColor, (GLclampf r, GLclampf g, GLclampf b, GLclampf a), (r, g, b, a))                      \
    X(void, ClearDepth, (GLclampd depth), (depth))                                                           \
    X(void, ClearStencil, (GLint s), (s))                                                                    \
    X(void, Clear, (GLbitfield mask), (mask))                                                                \
    X(void, PixelStorei, (GLenum pname, GLint param), (pname, param))                                        \
    X(void, ReadPixels, (GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLenum type, GLvoid * data), \
      (x, y, w, h, format, type, data))                                                                      \
    X(void, ReadBuffer, (GLenum mode), (mode))                                                               \
    X(void, DrawBuffer, (GLenum mode), (mode))                                                               \
    X(void, PolygonOffset, (GLfloat factor, GLfloat units), (factor, units))                                 \
    X(void, Finish, (), ())                                                                                  \
    X(void, ColorMask, (GLboolean r, GLboolean g, GLboolean b, GLboolean a), (r, g, b, a))                   \
    X(void, StencilMask, (GLuint mask), (mask))                                                              \
    X(void, StencilFunc, (GLenum func, GLint ref, GLuint mask), (func, ref, mask))                           \
    X(void, StencilOp, (GLenum fail, GLenum zfail, GLenum zpass), (fail, zfail, zpass))                      \
    X(void, LightModelfv, (GLenum pname, const GLfloat* params), (pname, params))                            \
    X(void, LightModeli, (GLenum pname, GLint param), (pname, param))                                        \
    X(void, Materialfv, (GLenum face, GLenum pname, const GLfloat* params), (face, pname, params))           \
    X(void, Materialf, (GLenum face, GLenum pname, GLfloat param), (face, pname, param))                     \
    X(void, Lightfv, (GLenum light, GLenum pname, const GLfloat* params), (light, pname, params))            \
    X(void, Lightf, (GLenum light, GLenum pname, GLfloat param), (light, pname, param))                      \
    X(void, TexGeni, (GLenum coord, GLenum pname, GLint param), (coord, pname, param))                       \
    X(void, TexGenfv, (GLenum coord, GLenum pname, const GLfloat* params), (coord, pname, params))           \
    X(void, TexEnvi, (GLenum target, GLenum pname, GLint param), (target, pname, param))                     \
    X(void, TexEnvf, (GLenum target, GLenum pname, GLfloat param), (target, pname, param))                   \
    X(void, TexEnviv, (GLenum target, GLenum pname, const GLint* params), (target, pname, params))           \
    X(void, TexEnvfv, (GLenum target, GLenum pname, const GLfloat* params), (target, pname, params))         \
    X(void, TexParameteri, (GLenum target, GLenum pname, GLint param), (target, pname, param))               \
    X(void, TexParameterf, (GLenum target, GLenum pname, GLfloat param), (target, pname, param))             \
    X(void, BindTexture, (GLenum target, GLuint texture), (target, texture))                                 \
    X(void, BlendFunc, (GLenum sfactor, GLenum dfactor), (sfactor, dfactor))                                 \
    X(void, ShadeModel, (GLenum mode), (mode))                                                               \
    X(void, DepthMask, (GLboolean flag), (flag))                                                             \
    X(void, DepthFunc, (GLenum func), (func))                                                                \
    X(void, CullFace, (GLenum mode), (mode))                                                                 \
    X(void, FrontFace, (GLenum mode), (mode))                                                                \
    X(void, PolygonMode, (GLenum face, GLenum mode), (face, mode))                                           \
    X(void, AlphaFunc, (GLenum func, GLclampf ref), (func, ref))                                             \
    X(void, Fogi, (GLenum pname, GLint param), (pname, param))                                               \
    X(void, Fogf, (GLenum pname, GLfloat param), (pname, param))                                             \
    X(void, Fogfv, (GLenum pname, const GLfloat* params), (pname, params))                                   \
    X(void, EnableClientState, (GLenum array), (array))                                                      \
    X(void, DisableClientState, (GLenum array), (array))                                                     \
    X(void, VertexPointer, (GLint size, GLenum type, GLsizei stride, const GLvoid* ptr),                     \
      (size, type, stride, ptr))                                                                             \
    X(void, TexCoordPointer, (GLint size, GLenum type, GLsizei stride, const GLvoid* ptr),                   \
      (size, type, stride, ptr))                                                                             \
    X(void, ColorPointer, (GLint size, GLenum type, GLsizei stride, const GLvoid* ptr),                      \
      (size, type, stride, ptr))                                                                             \
    X(void, NormalPointer, (GLenum type, GLsizei stride, const GLvoid* ptr), (type, stride, ptr))            \
    X(void, DrawArrays, (GLenum mode, GLint first, GLsizei count), (mode, first, count))                     \
    X(void, DrawElements, (GLenum mode, GLsizei count, GLenum type, const GLvoid* indices),                  \
      (mode, count, type, indices))                                                                          \
    X(void, PushAttrib, (GLbitfield mask), (mask))                                                           \
    X(void, PopAttrib, (), ())                                                                               \
    X(void, GetMaterialfv, (GLenum face, GLenum pname, GLfloat * params), (face, pname, params))             \
    X(void, GetLightfv, (GLenum light, GLenum pname, GLfloat * params), (light, pname, params))              \
    X(void, GetTexParameteriv, (GLenum target, GLenum pname, GLint * params), (target, pname, params))       \
    X(void, GetTexEnviv, (GLenum target, GLenum pname, GLint * params), (target, pname, params))             \
    X(void, GetTexGeniv, (GLenum coord, GLenum pname, GLint * params), (coord, pname, params))               \
    X(void, GenTextures, (GLsizei n, GLuint * textures), (n, textures))                                      \
    X(void, DeleteTextures, (GLsizei n, const GLuint* textures), (n, textures))                              \
    X(void, TexImage2D,                                                                                      \
      (GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height, GLint border,        \
       GLenum format, GLenum type, const GLvoid* pixels),                                                    \
      (target, level, internalformat, width, height, border, format, type, pixels))                          \
    X(void, TexSubImage2D,                                                                                   \
      (GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width, GLsizei height,              \
       GLenum format, GLenum type, const GLvoid* pixels),                                                    \
      (target, level, xoffset, yoffset, width, height, format, type, pixels))                                \
    X(void, GetTexLevelParameteriv, (GLenum target, GLint level, GLenum pname, GLint * params),              \
      (target, level, pname, params))                                                                        \
    X(void, CopyTexSubImage2D,                                                                               \
      (GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint x, GLint y, GLsizei width,            \
       GLsizei height),                                                                                      \
      (target, level, xoffset, yoffset, x, y, width, height))                                                \
    X(void, CopyTexImage2D,                                                                                  \
      (GLenum target, GLint level, GLenum internalformat, GLint x, GLint y, GLsizei width, GLsizei height,   \
       GLint border),                                                                                        \
      (target, level, internalformat, x, y, width, height, border))

// The same for the extension entry points the renderer calls itself; null until a renderer start
// finds their family.
#define QEL_GL_EXTENSION_FUNCTIONS(X)                                                                        \
    X(void, ActiveTextureARB, (GLenum texture), (texture))                                                   \
    X(void, ClientActiveTextureARB, (GLenum texture), (texture))                                             \
    X(void, MultiTexCoord2fvARB, (GLenum target, const GLfloat* v), (target, v))                             \
    X(void, MultiTexCoord3fvARB, (GLenum target, const GLfloat* v), (target, v))                             \
    X(void, MultiTexCoord4fvARB, (GLenum target, const GLfloat* v), (target, v))                             \
    X(void, BindBufferARB, (GLenum target, GLuint buffer), (target, buffer))                                 \
    X(void, GenBuffersARB, (GLsizei n, GLuint * buffers), (n, buffers))                                      \
    X(void, DeleteBuffersARB, (GLsizei n, const GLuint* buffers), (n, buffers))                              \
    X(GLboolean, IsBufferARB, (GLuint buffer), (buffer))                                                     \
    X(void, BufferDataARB, (GLenum target, GLsizeiptrARB size, const void* data, GLenum usage),              \
      (target, size, data, usage))                                                                           \
    X(void, BufferSubDataARB, (GLenum target, GLintptrARB offset, GLsizeiptrARB size, const void* data),     \
      (target, offset, size, data))                                                                          \
    X(void, GetBufferSubDataARB, (GLenum target, GLintptrARB offset, GLsizeiptrARB size, void* data),        \
      (target, offset, size, data))                                                                          \
    X(void*, MapBufferARB, (GLenum target, GLenum access), (target, access))                                 \
    X(GLboolean, UnmapBufferARB, (GLenum target), (target))                                                  \
    X(void, GetBufferParameterivARB, (GLenum target, GLenum pname, GLint * params), (target, pname, params)) \
    X(void, GetBufferPointervARB, (GLenum target, GLenum pname, void** params), (target, pname, params))     \
    X(void, GenOcclusionQueriesNV, (GLsizei n, GLuint * ids), (n, ids))                                      \
    X(void, DeleteOcclusionQueriesNV, (GLsizei n, const GLuint* ids), (n, ids))                              \
    X(void, BeginOcclusionQueryNV, (GLuint id), (id))                                                        \
    X(void, EndOcclusionQueryNV, (), ())                                                                     \
    X(void, GetOcclusionQueryivNV, (GLuint id, GLenum pname, GLint * params), (id, pname, params))           \
    X(void, GetOcclusionQueryuivNV, (GLuint id, GLenum pname, GLuint * params), (id, pname, params))         \
    X(void, StencilOpSeparateATI, (GLenum face, GLenum sfail, GLenum dpfail, GLenum dppass),                 \
      (face, sfail, dpfail, dppass))                                                                         \
    X(void, StencilFuncSeparateATI, (GLenum frontfunc, GLenum backfunc, GLint ref, GLuint mask),             \
      (frontfunc, backfunc, ref, mask))                                                                      \
    X(void, MultiDrawArraysEXT, (GLenum mode, const GLint* first, const GLsizei* count, GLsizei n),          \
      (mode, first, count, n))                                                                               \
    X(void, MultiDrawElementsEXT,                                                                            \
      (GLenum mode, const GLsizei* count, GLenum type, const void* const* indices, GLsizei n),               \
      (mode, count, type, indices, n))                                                                       \
    X(void, CompressedTexImage2DARB,                                                                         \
      (GLenum target, GLint level, GLenum internalformat, GLsizei width, GLsizei height, GLint border,       \
       GLsizei imageSize, const void* data),                                                                 \
      (target, level, internalformat, width, height, border, imageSize, data))                               \
    X(void, GetCompressedTexImageARB, (GLenum target, GLint level, void* img), (target, level, img))         \
    X(int, wglSwapIntervalEXT, (int interval), (interval))                                                   \
    X(int, wglGetSwapIntervalEXT, (), ())                                                                    \
    X(void, GenFramebuffersEXT, (GLsizei n, GLuint * names), (n, names))                                     \
    X(void, DeleteFramebuffersEXT, (GLsizei n, const GLuint* names), (n, names))                             \
    X(void, BindFramebufferEXT, (GLenum target, GLuint name), (target, name))                                \
    X(void, FramebufferTexture2DEXT,                                                                         \
      (GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level),                     \
      (target, attachment, textarget, texture, level))                                                       \
    X(void, GenRenderbuffersEXT, (GLsizei n, GLuint * names), (n, names))                                    \
    X(void, DeleteRenderbuffersEXT, (GLsizei n, const GLuint* names), (n, names))                            \
    X(void, BindRenderbufferEXT, (GLenum target, GLuint name), (target, name))                               \
    X(void, RenderbufferStorageEXT, (GLenum target, GLenum format, GLsizei width, GLsizei height),           \
      (target, format, width, height))                                                                       \
    X(void, FramebufferRenderbufferEXT,                                                                      \
      (GLenum target, GLenum attachment, GLenum rbtarget, GLuint renderbuffer),                              \
      (target, attachment, rbtarget, renderbuffer))                                                          \
    X(GLenum, CheckFramebufferStatusEXT, (GLenum target), (target))                                          \
    X(void, GenerateMipmapEXT, (GLenum target), (target))

// Further families, looked up at each renderer start for the GPU-program back-ends and the
// off-screen buffers: P(name as the driver spells it). Stored untyped; a caller casts to the
// glext.h type of the name.
// clang-format off
#define QEL_GL_REGISTER_COMBINERS_FUNCTIONS(P) \
    P(glCombinerParameterfvNV) \
    P(glCombinerParameterivNV) \
    P(glCombinerParameteriNV) \
    P(glCombinerParameterfNV) \
    P(glCombinerInputNV) \
    P(glCombinerOutputNV) \
    P(glFinalCombinerInputNV)
// A family of its own because a driver can offer the first combiner extension without this one;
// LoadRegisterCombiners2EntryPoints looks these names up separately.
#define QEL_GL_REGISTER_COMBINERS2_FUNCTIONS(P) \
    P(glCombinerStageParameterfvNV) \
    P(glGetCombinerStageParameterfvNV)
// Members made from these lists keep the driver's full spelling, so the table has
// g_GL.glBindProgramNV here but g_GL.BindTexture for a typed entry. A call goes through CallGLProc
// with the matching glext.h type, for example
// CallGLProc<PFNGLBINDPROGRAMNVPROC>(g_GL.glBindProgramNV, target, id).
#define QEL_GL_VERTEX_PROGRAM_NV_FUNCTIONS(P) \
    P(glGenProgramsNV) \
    P(glDeleteProgramsNV) \
    P(glBindProgramNV) \
    P(glLoadProgramNV) \
    P(glIsProgramNV) \
    P(glGetProgramivNV) \
    P(glProgramParameter4fNV) \
    P(glProgramParameter4fvNV) \
    P(glProgramParameters4fvNV) \
    P(glTrackMatrixNV) \
    P(glVertexAttribPointerNV) \
    P(glVertexAttrib4fvNV) \
    P(glExecuteProgramNV) \
    P(glRequestResidentProgramsNV)
// Through CallGLProc a null glTestFenceNV reads as GL_FALSE, that is, as a fence not yet passed. A
// loop that polls for GL_TRUE must therefore know beforehand that the entry point was found.
#define QEL_GL_FENCE_FUNCTIONS(P) \
    P(glGenFencesNV) \
    P(glDeleteFencesNV) \
    P(glSetFenceNV) \
    P(glTestFenceNV) \
    P(glFinishFenceNV) \
    P(glIsFenceNV) \
    P(glGetFenceivNV)
// The integer and the float setter of the tessellation parameters; CallGLProc converts the
// argument to the parameter type of the cast, so the cast has to match the name used.
#define QEL_GL_PN_TRIANGLES_FUNCTIONS(P) \
    P(glPNTrianglesiATI) \
    P(glPNTrianglesfATI)
// OpenGL accepts the pass, sample and fragment-op calls while a shader is being defined, between
// the begin and end calls. The digit in an op name is its number of source arguments, so the three
// forms need three different casts. A null glGenFragmentShadersATI gives the name 0 through
// CallGLProc.
#define QEL_GL_FRAGMENT_SHADER_ATI_FUNCTIONS(P) \
    P(glGenFragmentShadersATI) \
    P(glBindFragmentShaderATI) \
    P(glDeleteFragmentShaderATI) \
    P(glBeginFragmentShaderATI) \
    P(glEndFragmentShaderATI) \
    P(glPassTexCoordATI) \
    P(glSampleMapATI) \
    P(glColorFragmentOp1ATI) \
    P(glColorFragmentOp2ATI) \
    P(glColorFragmentOp3ATI) \
    P(glAlphaFragmentOp1ATI) \
    P(glAlphaFragmentOp2ATI) \
    P(glAlphaFragmentOp3ATI) \
    P(glSetFragmentShaderConstantATI)
// The op, swizzle and component calls record instructions between glBeginVertexShaderEXT and
// glEndVertexShaderEXT instead of running them. The generating calls return identifiers, so a null
// entry point yields 0 through CallGLProc and the caller must treat that as a failure.
#define QEL_GL_VERTEX_SHADER_EXT_FUNCTIONS(P) \
    P(glBeginVertexShaderEXT) \
    P(glEndVertexShaderEXT) \
    P(glBindVertexShaderEXT) \
    P(glGenVertexShadersEXT) \
    P(glDeleteVertexShaderEXT) \
    P(glShaderOp1EXT) \
    P(glShaderOp2EXT) \
    P(glShaderOp3EXT) \
    P(glSwizzleEXT) \
    P(glWriteMaskEXT) \
    P(glInsertComponentEXT) \
    P(glExtractComponentEXT) \
    P(glGenSymbolsEXT) \
    P(glSetInvariantEXT) \
    P(glSetLocalConstantEXT) \
    P(glVariantfvEXT) \
    P(glVariantPointerEXT) \
    P(glEnableVariantClientStateEXT) \
    P(glDisableVariantClientStateEXT) \
    P(glBindLightParameterEXT) \
    P(glBindMaterialParameterEXT) \
    P(glBindTexGenParameterEXT) \
    P(glBindTextureUnitParameterEXT) \
    P(glBindParameterEXT) \
    P(glIsVariantEnabledEXT) \
    P(glGetVariantFloatvEXT) \
    P(glGetInvariantFloatvEXT) \
    P(glGetLocalConstantFloatvEXT)
// Exactly the 40 names that LoadShaderObjectsEntryPoints requires: a name added here becomes a
// condition for its true result, while one the back-end can do without belongs in the query list
// below. Beware the zero result of CallGLProc: for a null glGetUniformLocationARB it is 0, a valid
// location, and not the -1 of an unknown uniform.
#define QEL_GL_SHADER_OBJECTS_FUNCTIONS(P) \
    P(glCreateProgramObjectARB) \
    P(glCreateShaderObjectARB) \
    P(glDeleteObjectARB) \
    P(glDetachObjectARB) \
    P(glAttachObjectARB) \
    P(glShaderSourceARB) \
    P(glCompileShaderARB) \
    P(glLinkProgramARB) \
    P(glGetInfoLogARB) \
    P(glUseProgramObjectARB) \
    P(glGetObjectParameterivARB) \
    P(glGetObjectParameterfvARB) \
    P(glGetUniformLocationARB) \
    P(glGetAttribLocationARB) \
    P(glBindAttribLocationARB) \
    P(glUniform1fARB) \
    P(glUniform2fARB) \
    P(glUniform3fARB) \
    P(glUniform4fARB) \
    P(glUniform1iARB) \
    P(glUniform2iARB) \
    P(glUniform3iARB) \
    P(glUniform4iARB) \
    P(glUniform1fvARB) \
    P(glUniform2fvARB) \
    P(glUniform3fvARB) \
    P(glUniform4fvARB) \
    P(glUniformMatrix4fvARB) \
    P(glUniform1ivARB) \
    P(glUniform2ivARB) \
    P(glUniform3ivARB) \
    P(glUniform4ivARB) \
    P(glVertexAttrib4fvARB) \
    P(glVertexAttrib3fvARB) \
    P(glVertexAttrib2fvARB) \
    P(glVertexAttrib1fvARB) \
    P(glVertexAttrib4fARB) \
    P(glVertexAttrib3fARB) \
    P(glVertexAttrib2fARB) \
    P(glVertexAttrib1fARB)
// Beside them, optional: what the GLSL back-end asks of a linked program's uniforms.
#define QEL_GL_SHADER_OBJECTS_QUERY_FUNCTIONS(P) \
    P(glGetActiveUniformARB)
// Mapping returns a pointer, so CallGLProc gives null both for a missing entry point and for a
// failed map; one null test covers the two cases.
#define QEL_GL_MAP_OBJECT_BUFFER_FUNCTIONS(P) \
    P(glMapObjectBufferATI) \
    P(glUnmapObjectBufferATI)
// A list of one name, kept in list form so that QEL_GL_UNTYPED_FUNCTIONS can expand it like the
// others.
#define QEL_GL_PALETTED_TEXTURE_FUNCTIONS(P) \
    P(glColorTableEXT)
// Window-system names share the table with the OpenGL ones and keep their wgl prefix. The
// functions return a BOOL, so a missing one reads as FALSE, the same as a refused call.
#define QEL_GL_RENDER_TEXTURE_FUNCTIONS(P) \
    P(wglBindTexImageARB) \
    P(wglReleaseTexImageARB) \
    P(wglSetPbufferAttribARB)
// A null wglCreatePbufferARB gives a null handle through CallGLProc, which looks to the caller
// like a driver that could not create the buffer.
#define QEL_GL_PBUFFER_FUNCTIONS(P) \
    P(wglCreatePbufferARB) \
    P(wglGetPbufferDCARB) \
    P(wglReleasePbufferDCARB) \
    P(wglDestroyPbufferARB) \
    P(wglQueryPbufferARB)
// These need a current OpenGL context when they are looked up, as every WGL extension function
// does, although what they choose is the pixel format of a context still to be made.
#define QEL_GL_PIXEL_FORMAT_FUNCTIONS(P) \
    P(wglGetPixelFormatAttribivARB) \
    P(wglGetPixelFormatAttribfvARB) \
    P(wglChoosePixelFormatARB)
// clang-format on

#define QEL_GL_UNTYPED_FUNCTIONS(P)                                                                          \
    QEL_GL_REGISTER_COMBINERS_FUNCTIONS(P)                                                                   \
    QEL_GL_REGISTER_COMBINERS2_FUNCTIONS(P)                                                                  \
    QEL_GL_VERTEX_PROGRAM_NV_FUNCTIONS(P)                                                                    \
    QEL_GL_FENCE_FUNCTIONS(P)                                                                                \
    QEL_GL_PN_TRIANGLES_FUNCTIONS(P)                                                                         \
    QEL_GL_FRAGMENT_SHADER_ATI_FUNCTIONS(P)                                                                  \
    QEL_GL_VERTEX_SHADER_EXT_FUNCTIONS(P)                                                                    \
    QEL_GL_SHADER_OBJECTS_FUNCTIONS(P)                                                                       \
    QEL_GL_SHADER_OBJECTS_QUERY_FUNCTIONS(P)                                                                 \
    QEL_GL_MAP_OBJECT_BUFFER_FUNCTIONS(P)                                                                    \
    QEL_GL_PALETTED_TEXTURE_FUNCTIONS(P)                                                                     \
    QEL_GL_RENDER_TEXTURE_FUNCTIONS(P)                                                                       \
    QEL_GL_PBUFFER_FUNCTIONS(P)                                                                              \
    QEL_GL_PIXEL_FORMAT_FUNCTIONS(P)

using QelGLProc_t = void (*)();

// Calls an untyped entry point as the glext.h type F. A missing entry point (null) issues nothing
// and gives a zero result.
template <class F, class... Args>
inline auto CallGLProc(QelGLProc_t proc, Args... args)
{
    using Result = decltype(reinterpret_cast<F>(proc)(args...));
    // Result() also compiles when the entry point returns void, because C++ allows a void
    // expression in the return statement of a void function; one template therefore serves both
    // kinds. For glCreateProgramObjectARB the result is 0, for a mapping call a null pointer.
    if (!proc)
        return Result();
    // F must be the entry point's real type, calling convention included, since the compiler
    // cannot check the cast. The arguments were deduced by value and are converted to F's
    // parameters here, so a null pointer has to be passed as nullptr: a literal 0 would arrive as
    // an int and not compile.
    return reinterpret_cast<F>(proc)(args...);
}

// A plain aggregate of function pointers, so a single assignment saves or restores the whole
// table, for example g_GL = GetDefaultGLDispatch(). Its members have no initialisers: a local
// table must be value-initialised or copied from another before any entry is tested for null.
struct QelGLDispatch_t
{
// Turns a row such as X(void, Enable, (GLenum cap), (cap)) into the member void (GLAPIENTRY*
// Enable)(GLenum cap). The argument list in the fourth place is not needed for a declaration and
// is dropped. GLAPIENTRY has to stay, because a wrong calling convention would corrupt the stack
// on 32-bit Windows.
#define QEL_GL_DISPATCH_MEMBER(ret, name, params, args) ret(GLAPIENTRY* name) params;
    // Both typed lists expand into the same scope, so a name may stand in just one of them; a
    // duplicate row stops the build as a redeclared member.
    QEL_GL_CORE_FUNCTIONS(QEL_GL_DISPATCH_MEMBER)
    QEL_GL_EXTENSION_FUNCTIONS(QEL_GL_DISPATCH_MEMBER)
#undef QEL_GL_DISPATCH_MEMBER
#define QEL_GL_DISPATCH_UNTYPED(name) QelGLProc_t name;
    QEL_GL_UNTYPED_FUNCTIONS(QEL_GL_DISPATCH_UNTYPED)
#undef QEL_GL_DISPATCH_UNTYPED
};

// The wrappers read the pointer afresh at each call, so a replaced entry takes effect with the
// next call. They do not test it for null: a wrapper over an extension entry may run only after
// the renderer start has loaded that family.
extern QelGLDispatch_t g_GL;

// The table as it is at load: OpenGL 1.1 bound, every extension entry point null.
const QelGLDispatch_t& GetDefaultGLDispatch();

// ---------------------------------------------------------------------------------------------------
// Engine enumerations and their OpenGL values

// Compare function (depth, alpha, stencil): 1 never .. 8 not equal.
inline constexpr GLenum g_GLCompareFunc[9] = {0,        GL_NEVER,  GL_ALWAYS,  GL_LESS,    GL_LEQUAL,
                                              GL_EQUAL, GL_GEQUAL, GL_GREATER, GL_NOTEQUAL};
// Blend factor: 0 zero .. 10 source alpha saturate.
inline constexpr GLenum g_GLBlendFactor[11] = {GL_ZERO,
                                               GL_ONE,
                                               GL_DST_COLOR,
                                               GL_SRC_COLOR,
                                               GL_ONE_MINUS_DST_COLOR,
                                               GL_ONE_MINUS_SRC_COLOR,
                                               GL_SRC_ALPHA,
                                               GL_ONE_MINUS_SRC_ALPHA,
                                               GL_DST_ALPHA,
                                               GL_ONE_MINUS_DST_ALPHA,
                                               GL_SRC_ALPHA_SATURATE};
// Stencil operation: 1 keep .. 8 decrement with wrap.
inline constexpr GLenum g_GLStencilOp[9] = {0,       GL_KEEP,   GL_ZERO,          GL_REPLACE,      GL_INCR,
                                            GL_DECR, GL_INVERT, GL_INCR_WRAP_EXT, GL_DECR_WRAP_EXT};
// 1 linear, which uses the fog start and end; 2 exponential and 3 exponential squared, which use
// the density.
inline constexpr GLenum g_GLFogMode[4] = {0, GL_LINEAR, GL_EXP, GL_EXP2};
// The order is the reverse of OpenGL's own numbering: 1 gives GL_TEXTURE (0x1702) and 3 gives
// GL_MODELVIEW (0x1700). The value therefore has to come from the table and cannot be had by
// adding to a base constant.
inline constexpr GLenum g_GLMatrixMode[4] = {0, GL_TEXTURE, GL_PROJECTION, GL_MODELVIEW};
// 1 smooth, 2 flat; OpenGL numbers the two the other way round.
inline constexpr GLenum g_GLShadeModel[3] = {0, GL_SMOOTH, GL_FLAT};
// 1 front, 2 back, 3 both. With 3 and culling on, OpenGL draws no polygon at all, while points and
// lines still appear.
inline constexpr GLenum g_GLCullFace[4] = {0, GL_FRONT, GL_BACK, GL_FRONT_AND_BACK};
// The element type is GLboolean, unlike the tables around it, so the variable that receives the
// lookup must be a GLboolean too or the template's T cannot be deduced.
inline constexpr GLboolean g_GLDepthWriteMask[2] = {GL_FALSE, GL_TRUE};
// Starts at 0: 0 linear, 1 nearest, 2 to 5 the mipmapped filters. OpenGL takes 2 to 5 for
// minification alone; as a magnification filter they raise GL_INVALID_ENUM, so a texture with
// value 5 needs 0 or 1 for magnification.
inline constexpr GLenum g_GLTextureFilter[6] = {GL_LINEAR,
                                                GL_NEAREST,
                                                GL_NEAREST_MIPMAP_NEAREST,
                                                GL_NEAREST_MIPMAP_LINEAR,
                                                GL_LINEAR_MIPMAP_NEAREST,
                                                GL_LINEAR_MIPMAP_LINEAR};
// Starts at 0: 0 repeat, 1 clamp to edge, 2 clamp. The last two differ at the border: under linear
// filtering GL_CLAMP may blend the border colour in, GL_CLAMP_TO_EDGE does not.
inline constexpr GLenum g_GLTextureWrap[3] = {GL_REPEAT, GL_CLAMP_TO_EDGE, GL_CLAMP};
// Texture environment mode: 1 decal .. 5 add; 6 to 8 combine (modulate x2, x4, subtract).
inline constexpr GLenum g_GLTexEnvMode[9] = {0,      GL_DECAL,       GL_REPLACE,     GL_MODULATE,   GL_BLEND,
                                             GL_ADD, GL_COMBINE_EXT, GL_COMBINE_EXT, GL_COMBINE_EXT};
// Texture-coordinate generation: 1 object linear .. 5 reflection map.
inline constexpr GLenum g_GLTexGenMode[6] = {
    0, GL_OBJECT_LINEAR, GL_EYE_LINEAR, GL_SPHERE_MAP, GL_NORMAL_MAP_EXT, GL_REFLECTION_MAP_EXT};
// Indexed by the coordinate number from 0 in the order s, t, r, q; the same number indexes
// g_GLTexGenEnable, so the two tables must keep one order.
inline constexpr GLenum g_GLTexCoord[4] = {GL_S, GL_T, GL_R, GL_Q};
// Coordinate 2 is GL_TEXTURE_GEN_R here and GL_R in g_GLTexCoord. If the orders differed, a mode
// would be set on one coordinate and generation switched on for another.
inline constexpr GLenum g_GLTexGenEnable[4] = {GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T, GL_TEXTURE_GEN_R,
                                               GL_TEXTURE_GEN_Q};

// The OpenGL value of an engine value. GLTableValue serves the enumerations that start at 1 (entry 0
// holds 0), GLTableValueFrom0 those that start at 0. A value outside the table, and 0 of a 1-based
// enumeration, asserts and gives false: the wrappers then issue nothing.
template <class T, int N>
inline bool GLTableValue(const T (&table)[N], unsigned int value, T& out)
{
    // Callers cast a signed engine value to unsigned, so one comparison catches negatives as well:
    // -1 becomes 4294967295 and fails the upper bound. N comes from the array itself; for
    // g_GLMatrixMode it is 4 and the values 1 to 3 pass. An entry appended to a table widens its
    // range without a change here.
    const bool valid = value >= 1 && value < unsigned(N);
    // The assertion reports the value; the test after it still runs, so the function does not
    // depend on the assertion stopping the program.
    VASSERT_TEXT(valid, "engine value outside its OpenGL table");
    // out stays unwritten here. The wrappers pass an uninitialised local, so they have to return
    // on false before they read it.
    if (!valid)
        return false;
    out = table[value];
    return true;
}
// For tables whose entry 0 is a real value, such as GL_ZERO for blend factor 0. Using the 1-based
// lookup on such a table would reject that entry; using this one on a 1-based table would let the
// filler 0 through to OpenGL.
template <class T, int N>
inline bool GLTableValueFrom0(const T (&table)[N], unsigned int value, T& out)
{
    // No lower bound is needed since the value is unsigned. With the four entries of g_GLTexCoord
    // 0 to 3 pass, while 4 and a cast -1 fail.
    const bool valid = value < unsigned(N);
    VASSERT_TEXT(valid, "engine value outside its OpenGL table");
    if (!valid)
        return false;
    out = table[value];
    return true;
}

// ---------------------------------------------------------------------------------------------------
// The error check

// Reads glGetError; on an error formats "OpenGL error code detected: \n<text>\n\nFile: <file>\nLine:
// <line>\n" and asks the "OpenGL Error" box (Abort, Retry, Ignore). Ignore continues; Retry breaks
// into an attached debugger and continues (without one it acts as Ignore); Abort ends the program
// through the fatal error. Headless the box answers Abort.
void CheckGLError(int line, const char* file);
// The text of the pending OpenGL error (taking it), or null when there is none; shows nothing.
const char* GetGLErrorString();

// The box's answer for tests: the hook gets the box text and returns KGL_BOX_ABORT, _RETRY or
// _IGNORE (kesto/kgl.hpp). Null restores the box. Returns the previous hook.
using GLErrorBoxHook_t = int (*)(const char* text);
// The returned hook lets a test put back what was installed before it, so nested replacements
// unwind in order.
GLErrorBoxHook_t SetGLErrorBoxHook(GLErrorBoxHook_t hook);

// __LINE__ takes the line where the macro stands, so the error box names the wrapper that issued
// the call and not the wrapper's caller. The file name is a literal to match. The check may not
// stand between glBegin and glEnd, because glGetError is itself an error there.
#define QEL_GL_CHECK() CheckGLError(__LINE__, "qelcoreopengl.hpp")

// ---------------------------------------------------------------------------------------------------
// Extensions (qelcoreopengl.cpp)

// The driver's extensions, filled at each renderer start.
extern GLExtensions_t GLExtensions;
// The renderer's texture-unit count (GL_MAX_TEXTURE_UNITS_ARB, at most 8).
extern int g_iGLTextureUnitCount;
// The stencil bits of the current screen, read at renderer start before the detection.
extern int g_iGLStencilBits;

// True when the name is one blank-separated token of the string (case-sensitive); null takes the
// OpenGL extension string. Logs "Found Extension <name>" or "Extension <name> not available".
bool IsExtensionSupported(const char* name, const char* extensions = nullptr);
// Fills GLExtensions from the driver and loads the entry points of every family found. Fatal
// without ARB_multitexture.
void DetectGLExtensions();
// The detection's first part on given strings: clears and fills GLExtensions (the WGL names only
// when wglQuery is set and the string is given), loads the ATI_map_object_buffer entry points when
// present and clears stencil_wrap for stencilBits of 8 or more. False without ARB_multitexture.
bool DetectGLExtensionsFrom(const char* glExtensions, const char* wglExtensions, bool wglQuery,
                            int stencilBits);
// The detection's second part: the entry points of every family GLExtensions marks present, the
// multitexture family first with the texture-unit count.
void LoadDetectedEntryPoints();
// GL_MAX_TEXTURE_UNITS_ARB into g_iGLTextureUnitCount (at most 8).
void QueryTextureUnitCount();
// The loaders, one per family: each looks its names up (KGLGetProcAddress) into g_GL.
void LoadMultitextureEntryPoints();
void LoadBufferObjectEntryPoints();
void LoadVertexProgramNVEntryPoints();
void LoadRegisterCombinersEntryPoints();
void LoadRegisterCombiners2EntryPoints();
void LoadFenceEntryPoints();
void LoadTextureCompressionEntryPoints();
void LoadPalettedTextureEntryPoints();
void LoadPNTrianglesEntryPoints();
void LoadSwapControlEntryPoints();
void LoadMapObjectBufferEntryPoints();
void LoadFragmentShaderATIEntryPoints();
void LoadVertexShaderEXTEntryPoints();
// The 40 ARB_shader_objects, ARB_vertex_shader and uniform entry points of the GLSL back-end (and
// the optional uniform query); true when every one of the 40 was found.
bool LoadShaderObjectsEntryPoints();
// GLBeginOcclusionQuery and GLEndOcclusionQuery call through these entries without a null test, so
// this must have found them before either is used.
void LoadOcclusionQueryEntryPoints();
void LoadMultiDrawArraysEntryPoints();
void LoadSeparateStencilEntryPoints();
void LoadRenderTextureEntryPoints();
// The window-system pbuffer names and the framebuffer objects that stand in for them.
void LoadPbufferEntryPoints();
void LoadPixelFormatEntryPoints();
// Replaces KGLGetProcAddress for the loaders (null restores it); for tests. Returns the previous one.
using GLProcLookup_t = void* (*)(const char* name);
GLProcLookup_t SetGLProcLookup(GLProcLookup_t lookup);

// ---------------------------------------------------------------------------------------------------
// Immediate mode (no check except GLEnd)

inline void GLBeginQuads()
{
    // Each four vertices make a quad and OpenGL drops an incomplete last group. Errors raised from
    // here on stay pending until GLEnd checks for them, so vertex data follows with no check in
    // between.
    g_GL.Begin(GL_QUADS);
}
inline void GLBeginTriangles()
{
    // Takes vertices in threes; one or two left over at the end draw nothing.
    g_GL.Begin(GL_TRIANGLES);
}
inline void GLBeginTriangleFan()
{
    // The first vertex is shared by every triangle, so n vertices give n - 2 triangles: a box face
    // of 4 vertices makes 2. The polygon has to be convex, or at least fully visible from its
    // first vertex.
    g_GL.Begin(GL_TRIANGLE_FAN);
}
inline void GLBeginLines()
{
    // Vertices are taken in pairs, each pair a separate segment; an odd last vertex is ignored.
    g_GL.Begin(GL_LINES);
}
inline void GLBeginLineLoop()
{
    // OpenGL joins the last vertex back to the first, so n vertices give n segments and the first
    // need not be repeated.
    g_GL.Begin(GL_LINE_LOOP);
}
inline void GLEnd()
{
    // The check may follow once glEnd has closed the primitive. It also picks up an error from
    // glBegin or from the vertex calls, so the reported line can stand for any call since the
    // matching begin.
    g_GL.End();
    QEL_GL_CHECK();
}
inline void GLVertex2f(float x, float y)
{
    // The vertex takes the current colour, normal and texture coordinates at this moment, so they
    // must be set before the vertex they belong to. z is 0 and w is 1.
    g_GL.Vertex2f(x, y);
}
inline void GLVertex2fv(const float* v)
{
    // Reads two consecutive floats during the call; the array need not outlive it.
    g_GL.Vertex2fv(v);
}
inline void GLVertex3f(float x, float y, float z)
{
    g_GL.Vertex3f(x, y, z);
}
inline void GLVertex3fv(const float* v)
{
    // Reads three consecutive floats; w is taken as 1.
    g_GL.Vertex3fv(v);
}
inline void GLVertex4fv(const float* v)
{
    // Reads four floats. The fourth is the homogeneous w, so (2, 4, 6, 2) is the point (1, 2, 3),
    // and w of 0 puts the vertex infinitely far away in the direction x, y, z.
    g_GL.Vertex4fv(v);
}
inline void GLTexCoord2f(float s, float t)
{
    // Sets the coordinates of unit 0 whichever unit is active; other units need GLMultiTexCoord2f.
    // r becomes 0 and q becomes 1.
    g_GL.TexCoord2f(s, t);
}
inline void GLTexCoord2fv(const float* v)
{
    g_GL.TexCoord2fv(v);
}
inline void GLMultiTexCoord2fv(int unit, const float* st)
{
    // The unit constants are consecutive, so unit 1 gives GL_TEXTURE1_ARB. The unit is not
    // range-checked: it must be at least 0 and below the driver's unit count.
    g_GL.MultiTexCoord2fvARB(GLenum(GL_TEXTURE0_ARB + unit), st);
}
inline void GLMultiTexCoord2f(int unit, float s, float t)
{
    // The table has just the vector form of the two-component call, so the pair is put into an
    // array first. OpenGL copies the values during the call, which is why a local array is enough.
    const float st[2] = {s, t};
    g_GL.MultiTexCoord2fvARB(GLenum(GL_TEXTURE0_ARB + unit), st);
}
inline void GLColor4ub(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    // A byte is mapped from 0..255 to 0..1, so 128 becomes about 0.502. The colour stays current
    // for the vertices that follow until another colour call.
    g_GL.Color4ub(r, g, b, a);
}
inline void GLColor4ubv(const uint8_t* rgba)
{
    // Reads the bytes in memory order red, green, blue, alpha. A colour packed in a 32-bit word on
    // a little-endian machine must therefore have red in its low byte.
    g_GL.Color4ubv(rgba);
}
inline void GLColor3ubv(const uint8_t* rgb)
{
    // Sets alpha to 1 as well, so an alpha given earlier through GLColor4ub or GLColor4ubv is
    // lost.
    g_GL.Color3ubv(rgb);
}
inline void GLLineWidth(float width)
{
    // A width of 0 or less raises GL_INVALID_VALUE, which the next checked wrapper then reports
    // under its own line. Must not be called between a begin and GLEnd.
    g_GL.LineWidth(width);
}

// ---------------------------------------------------------------------------------------------------
// Matrices

// Engine matrix mode: 1 texture, 2 projection, 3 modelview.
inline void SetMatrixMode(int mode)
{
    GLenum value;
    // On an invalid mode the previous matrix stays selected, and a load or push that follows would
    // act on that one.
    if (!GLTableValue(g_GLMatrixMode, unsigned(mode), value))
        return;
    g_GL.MatrixMode(value);
    QEL_GL_CHECK();
}
inline void GLLoadIdentity()
{
    // Replaces the top of whichever stack SetMatrixMode last selected, so the mode must be set
    // first.
    g_GL.LoadIdentity();
    QEL_GL_CHECK();
}
inline void GLLoadMatrixf(const float* matrix)
{
    // Reads 16 floats by columns, with the translation in elements 12 to 14. A matrix stored by
    // rows would have to be transposed beforehand.
    g_GL.LoadMatrixf(matrix);
    QEL_GL_CHECK();
}
inline void GLPushMatrix()
{
    // Duplicates the top of the current stack, so the matrix in use does not change. OpenGL
    // guarantees as few as 2 levels for the projection stack and 32 for modelview; a push beyond
    // the limit is an error and changes nothing.
    g_GL.PushMatrix();
    QEL_GL_CHECK();
}
inline void GLPopMatrix()
{
    // Must run under the same matrix mode as its push, because each mode has its own stack.
    // Popping the last entry raises GL_STACK_UNDERFLOW and leaves the matrix as it is.
    g_GL.PopMatrix();
    QEL_GL_CHECK();
}
// glFrustum; with an out matrix, the projection matrix read back into it.
inline void SetFrustum(float left, float right, float bottom, float top, float zNear, float zFar, float* out)
{
    // Takes an error left by an earlier unchecked call first, so that the check after glFrustum
    // speaks for glFrustum.
    QEL_GL_CHECK();
    // glFrustum multiplies the current matrix and does not replace it. For out to receive the
    // plain frustum, projection mode must be selected and the identity loaded beforehand. Both
    // distances must be positive and differ from each other, as must left and right, bottom and
    // top. With left -1, right 1 and zNear 1 element 0 is 2 * 1 / (1 - -1) = 1.
    g_GL.Frustum(left, right, bottom, top, zNear, zFar);
    QEL_GL_CHECK();
    if (out)
    {
        // Reads the top of the projection stack whatever matrix mode is selected, so a wrong mode
        // shows up as an unchanged matrix here. out needs room for 16 floats, written by columns.
        g_GL.GetFloatv(GL_PROJECTION_MATRIX, out);
        QEL_GL_CHECK();
    }
}

// ---------------------------------------------------------------------------------------------------
// Viewport and depth

inline void GLViewport(int x, int y, int width, int height)
{
    // x and y are the lower-left corner, counted from the bottom of the window. A negative width
    // or height raises GL_INVALID_VALUE and keeps the old viewport.
    g_GL.Viewport(x, y, width, height);
    QEL_GL_CHECK();
}
inline void GLDepthRange(double zNear, double zFar)
{
    // OpenGL clamps both to 0..1. zNear may exceed zFar, which reverses the stored depth, and
    // equal values put everything drawn at one depth.
    g_GL.DepthRange(zNear, zFar);
    QEL_GL_CHECK();
}
inline void GLEnableDepthTest()
{
    // The test must be on for depth to be written as well: OpenGL writes no depth with it off,
    // even when the depth mask allows writes. To draw without comparing, keep it on and use engine
    // compare 2, always.
    g_GL.Enable(GL_DEPTH_TEST);
    QEL_GL_CHECK();
}
inline void SetPerspectiveHintNicest()
{
    // A request for per-pixel perspective correction of texture coordinates and colours; the
    // driver may ignore it.
    g_GL.Hint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    QEL_GL_CHECK();
}

// ---------------------------------------------------------------------------------------------------
// Clearing and reading

inline void GLClearColor(float r, float g, float b, float a)
{
    // Stores the value for later clears and clears nothing itself; components outside 0..1 do not
    // suit a normal colour buffer, where they are clamped.
    g_GL.ClearColor(r, g, b, a);
    QEL_GL_CHECK();
}
inline void GLClearDepth(double depth)
{
    // Takes effect with the next clear that has flag 4. 1 is the far end of the range, which suits
    // the less and less-or-equal tests.
    g_GL.ClearDepth(depth);
    QEL_GL_CHECK();
}
inline void GLClearStencil(int value)
{
    // OpenGL keeps as many low bits as the buffer has: with 8 stencil bits a value of 256 clears
    // to 0.
    g_GL.ClearStencil(value);
    QEL_GL_CHECK();
}
// Engine clear flags: 1 colour, 2 stencil, 4 depth; one glClear (with no bits for 0).
inline void ClearBuffers(int flags)
{
    // The engine's bits are mapped one by one because OpenGL's buffer bits have other values.
    // Flags 5 clear colour and depth, 6 stencil and depth; bits above 4 are ignored.
    GLbitfield mask = 0;
    if (flags & 1)
        mask |= GL_COLOR_BUFFER_BIT;
    if (flags & 2)
        mask |= GL_STENCIL_BUFFER_BIT;
    if (flags & 4)
        mask |= GL_DEPTH_BUFFER_BIT;
    // glClear obeys the write masks. After GLDepthMask(0), GLColorMask(false) or GLStencilMask(0)
    // the matching buffer keeps its contents even though its flag is set, so switch those writes
    // on before clearing.
    g_GL.Clear(mask);
    QEL_GL_CHECK();
}
// RGB bytes, rows bottom to top, no padding.
inline void GLReadColorPixels(int x, int y, int width, int height, void* destination)
{
    // The default alignment of 4 would pad rows: 5 RGB pixels take 15 bytes and the next row would
    // start at byte 16. With 1 the destination needs exactly width * height * 3 bytes. The setting
    // remains in force afterwards.
    g_GL.PixelStorei(GL_PACK_ALIGNMENT, 1);
    QEL_GL_CHECK();
    // Reads from the buffer last chosen with SetReadBuffer; x and y count from the lower left,
    // hence the bottom row first.
    g_GL.ReadPixels(x, y, width, height, GL_RGB, GL_UNSIGNED_BYTE, destination);
    QEL_GL_CHECK();
}
// Depth values as 32-bit unsigned integers.
inline void GLReadDepthPixels(int x, int y, int width, int height, void* destination)
{
    // A row of 4-byte values has no padding under the default alignment either; setting it makes
    // the layout independent of what an earlier read left behind. The destination needs width *
    // height * 4 bytes.
    g_GL.PixelStorei(GL_PACK_ALIGNMENT, 1);
    QEL_GL_CHECK();
    // The depth range 0..1 is spread over the whole integer range, so the far end 1.0 reads as
    // 4294967295 whatever the buffer's own precision.
    g_GL.ReadPixels(x, y, width, height, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, destination);
    QEL_GL_CHECK();
}
// 1 the back buffer, 2 the front buffer; any other value selects nothing.
// While an off-screen buffer is bound both name its one colour attachment.
extern GLuint g_iBoundFramebuffer;
inline void SetReadBuffer(int buffer)
{
    // Clears away an earlier error first, so the check at the end speaks for the choice of buffer.
    QEL_GL_CHECK();
    // A framebuffer object has no front or back buffer, and naming one while it is bound is an
    // OpenGL error. The binding is tested first for that reason. An unknown value keeps the
    // previous read buffer, bound or not.
    if ((buffer == 1 || buffer == 2) && g_iBoundFramebuffer)
        g_GL.ReadBuffer(GL_COLOR_ATTACHMENT0_EXT);
    else if (buffer == 1)
        g_GL.ReadBuffer(GL_BACK);
    else if (buffer == 2)
        g_GL.ReadBuffer(GL_FRONT);
    QEL_GL_CHECK();
}
inline void GLFinish()
{
    // Blocks until the driver has completed every command issued so far, which stalls the
    // processor; it costs too much for calls inside a frame's drawing.
    g_GL.Finish();
    QEL_GL_CHECK();
}

// The one flag for all four channels.
inline void GLColorMask(bool on)
{
    const GLboolean flag = on ? GL_TRUE : GL_FALSE;
    // Depth and stencil writes are unaffected, so drawing with the flag off still fills those
    // buffers. This is how a shape can be tested or masked without being seen.
    g_GL.ColorMask(flag, flag, flag, flag);
    QEL_GL_CHECK();
}

// ---------------------------------------------------------------------------------------------------
// Stencil

inline void GLEnableStencilTest()
{
    // On a screen without stencil bits OpenGL behaves as if the test passed, so effects that
    // depend on it need g_iGLStencilBits above 0.
    g_GL.Enable(GL_STENCIL_TEST);
    QEL_GL_CHECK();
}
inline void GLDisableStencilTest()
{
    // Stops the stencil updates too: stencil operations run as part of the test, so none are
    // applied while it is off.
    g_GL.Disable(GL_STENCIL_TEST);
    QEL_GL_CHECK();
}
inline void GLStencilMask(unsigned int mask)
{
    // Selects the stencil bits that may be written; it is separate from the mask given to
    // GLStencilFunc, which selects the bits compared.
    g_GL.StencilMask(mask);
    QEL_GL_CHECK();
}
inline void GLStencilFunc(int compare, int reference, unsigned int mask)
{
    GLenum func;
    if (!GLTableValue(g_GLCompareFunc, unsigned(compare), func))
        return;
    // The reference stands on the left of the comparison: engine compare 3, less, passes when
    // (reference & mask) < (stored & mask). Reference 1 against a stored 2 passes, reference 2
    // against a stored 1 fails.
    g_GL.StencilFunc(func, reference, mask);
    QEL_GL_CHECK();
}
// Engine stencil operations; without EXT_stencil_wrap, 7 and 8 fall back to 4 and 5.
void SetStencilOp(int fail, int depthFail, int depthPass);

// ---------------------------------------------------------------------------------------------------
// Fixed-function lighting

inline void GLEnableLighting()
{
    // With lighting on, a vertex's colour is computed from lights, material and normal, and
    // colours given through GLColor4ub or a colour array no longer show by default.
    g_GL.Enable(GL_LIGHTING);
    QEL_GL_CHECK();
}
inline void GLDisableLighting()
{
    // Vertices take the current colour again; light and material settings are kept for the next
    // enable.
    g_GL.Disable(GL_LIGHTING);
    QEL_GL_CHECK();
}
inline void GLEnableNormalize()
{
    // Rescales each normal to length 1 after its transformation. Under a modelview matrix that
    // scales by 2, a unit normal would otherwise come out with length 0.5 and the diffuse light
    // would be half as bright. It costs work per vertex, so it pays to have it on just for scaled
    // geometry.
    g_GL.Enable(GL_NORMALIZE);
    QEL_GL_CHECK();
}
inline void GLDisableNormalize()
{
    // Correct for unit normals under a matrix that only rotates and translates, since those keep
    // their length.
    g_GL.Disable(GL_NORMALIZE);
    QEL_GL_CHECK();
}
inline void GLLightModelTwoSideOff()
{
    // Back faces are lit with the front material and the unflipped normal, so a surface drawn from
    // both sides shows the same lighting on each.
    g_GL.LightModeli(GL_LIGHT_MODEL_TWO_SIDE, 0);
    QEL_GL_CHECK();
}
inline void GLLightModelLocalViewer()
{
    // Highlights are computed towards the eye from each vertex, not along one fixed direction, so
    // they shift correctly across large surfaces. This needs the camera transform in the modelview
    // matrix, not in the projection.
    g_GL.LightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, 1);
    QEL_GL_CHECK();
}
void EnableSeparateSpecularColor();
void DisableSeparateSpecularColor();
// Red in the low byte, then green and blue; alpha 1.
void SetLightModelAmbient(uint32_t color);
// Front and back; without a specular colour, specular black and the shininess untouched.
void SetMaterial(const float* ambient, const float* diffuse, const float* specular, float shininess,
                 const float* emission);
// Light n (0 to 7); type 5 (spot) also sets direction, exponent and cutoff. Asserts a range of at
// least 0.
void SetGLLight(int n, int lightType, const float* position, const float* diffuse, const float* specular,
                float constantAttenuation, float linearAttenuation, float quadraticAttenuation,
                const float* spotDirection, float spotExponent, float spotCutoff, float range);
void DisableGLLight(int n);

// ---------------------------------------------------------------------------------------------------
// Texture-coordinate generation

inline void GLEnableTexGenS()
{
    // Generation is a state of the active texture unit, so the right unit must be active before
    // this call. While on, the computed value replaces the s given by an array or a
    // texture-coordinate call.
    g_GL.Enable(GL_TEXTURE_GEN_S);
    QEL_GL_CHECK();
}
inline void GLDisableTexGenS()
{
    // s comes from the array or the current coordinate again; the mode and planes set for it are
    // kept.
    g_GL.Disable(GL_TEXTURE_GEN_S);
    QEL_GL_CHECK();
}
inline void GLEnableTexGenT()
{
    g_GL.Enable(GL_TEXTURE_GEN_T);
    QEL_GL_CHECK();
}
inline void GLDisableTexGenT()
{
    g_GL.Disable(GL_TEXTURE_GEN_T);
    QEL_GL_CHECK();
}
inline void GLEnableTexGenR()
{
    // The third coordinate matters for cube maps and for depth comparison; a plain 2D lookup
    // ignores it unless a texture matrix mixes it in.
    g_GL.Enable(GL_TEXTURE_GEN_R);
    QEL_GL_CHECK();
}
inline void GLDisableTexGenR()
{
    g_GL.Disable(GL_TEXTURE_GEN_R);
    QEL_GL_CHECK();
}
inline void GLEnableTexGenQ()
{
    // q divides the others at lookup, so (s, t, r, q) of (1, 2, 0, 2) samples at (0.5, 1). A
    // generated q left on would therefore distort ordinary mapping on the same unit.
    g_GL.Enable(GL_TEXTURE_GEN_Q);
    QEL_GL_CHECK();
}
inline void GLDisableTexGenQ()
{
    // q falls back to its current value, which is 1 after a two-component coordinate call.
    g_GL.Disable(GL_TEXTURE_GEN_Q);
    QEL_GL_CHECK();
}
// Coordinate 0 to 3 (s, t, r, q), engine generation mode 1 to 5.
inline void SetTexGenMode(int coordinate, int mode)
{
    GLenum coord, value;
    // Both values must translate, or the unit keeps its old mode. Some pairs that pass the tables
    // are still refused by OpenGL: mode 3, sphere map, is defined for s and t alone, and mode 5,
    // reflection map, for s, t and r.
    if (!GLTableValueFrom0(g_GLTexCoord, unsigned(coordinate), coord) ||
        !GLTableValue(g_GLTexGenMode, unsigned(mode), value))
        return;
    g_GL.TexGeni(coord, GL_TEXTURE_GEN_MODE, GLint(value));
    QEL_GL_CHECK();
}
inline void SetTexGenObjectPlane(int coordinate, const float* plane)
{
    GLenum coord;
    if (!GLTableValueFrom0(g_GLTexCoord, unsigned(coordinate), coord))
        return;
    // Used in mode 1: the coordinate is the dot product of the plane with the untransformed
    // vertex. The plane (1, 0, 0, 0.5) gives a vertex at x = 2 the coordinate 2.5. Reads four
    // floats.
    g_GL.TexGenfv(coord, GL_OBJECT_PLANE, plane);
    QEL_GL_CHECK();
}
inline void SetTexGenEyePlane(int coordinate, const float* plane)
{
    GLenum coord;
    if (!GLTableValueFrom0(g_GLTexCoord, unsigned(coordinate), coord))
        return;
    // OpenGL multiplies the plane by the inverse of the modelview matrix current at this call and
    // stores the result. The matrix must therefore be the intended one now: loading the camera
    // matrix first makes the plane a world-space one, and changing the matrix later does not move
    // it.
    g_GL.TexGenfv(coord, GL_EYE_PLANE, plane);
    QEL_GL_CHECK();
}
inline void GLTexEnvColor(const int* rgba)
{
    // Given as integers, the colour is scaled over the full signed range: 2147483647 is 1.0, and a
    // byte-sized 255 comes out almost 0.
    g_GL.TexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, rgba);
    QEL_GL_CHECK();
}
// Enables or disables generation of one coordinate (0 to 3).
inline void SetTexGenEnabled(int coordinate, bool on)
{
    GLenum cap;
    if (!GLTableValueFrom0(g_GLTexGenEnable, unsigned(coordinate), cap))
        return;
    // The same coordinate numbering as SetTexGenMode, so a loop over 0 to 3 can set the mode and
    // switch generation with one index. Acts on the active texture unit.
    if (on)
        g_GL.Enable(cap);
    else
        g_GL.Disable(cap);
    QEL_GL_CHECK();
}

// ---------------------------------------------------------------------------------------------------
// Shadow-map comparison on the bound 2D texture (nothing without ARB_shadow)

void SetShadowCompareMode(bool on);
// GL_LEQUAL for engine compare 4, GL_GEQUAL for every other value.
void SetShadowCompareFunc(int compare);

// ---------------------------------------------------------------------------------------------------
// Occlusion queries (no check)

inline void GLBeginOcclusionQuery(unsigned int name)
{
    // The name goes to OpenGL as given, so a query word with owner flags must first be masked with
    // OCCLUSION_QUERY_NAME_MASK: 0x01000007 means query 7. Queries cannot be nested;
    // GLEndOcclusionQuery must close one before the next begins.
    g_GL.BeginOcclusionQueryNV(name);
}
inline void GLEndOcclusionQuery(unsigned int name)
{
    (void)name;
    // The NV call ends whichever query is active and takes no name, so the parameter has no
    // influence here; it must not be relied on to pick a query.
    g_GL.EndOcclusionQueryNV();
}

// ---------------------------------------------------------------------------------------------------
// Queries

inline const char* GLGetStringChecked(GLenum name)
{
    // Checked before the read, so an error from earlier calls is not left for later code to
    // report; the read itself is not checked.
    QEL_GL_CHECK();
    const GLubyte* text = g_GL.GetString(name);
    // A failed read gives an empty string, so callers can compare or print the result without a
    // null test. The text belongs to the driver and must not be freed.
    return text ? reinterpret_cast<const char*>(text) : "";
}
inline const char* GLGetVendorString()
{
    return GLGetStringChecked(GL_VENDOR);
}
inline const char* GLGetRendererString()
{
    return GLGetStringChecked(GL_RENDERER);
}
inline const char* GLGetVersionString()
{
    // OpenGL starts this text with the version number, as in "1.4", and a driver may append its
    // own text after a blank; parse the front and do not compare the whole.
    return GLGetStringChecked(GL_VERSION);
}
// The extension string, or null; no check.
inline const char* GLGetExtensionsString()
{
    // Null when OpenGL cannot answer, for instance without a current context. Unlike the three
    // getters above it is not turned into an empty string, so the caller has to test it.
    return reinterpret_cast<const char*>(g_GL.GetString(GL_EXTENSIONS));
}
inline int GLGetInteger(GLenum name)
{
    // A failed query leaves the variable alone, so the result is then 0. The name must be one with
    // a single value: GL_VIEWPORT, for example, writes four integers and would overrun this one.
    GLint value = 0;
    g_GL.GetIntegerv(name, &value);
    QEL_GL_CHECK();
    return value;
}
inline int GLGetMaxLights()
{
    // OpenGL guarantees at least 8, which covers the light numbers 0 to 7 that SetGLLight takes.
    return GLGetInteger(GL_MAX_LIGHTS);
}
inline int GLGetSubpixelBits()
{
    return GLGetInteger(GL_SUBPIXEL_BITS);
}
inline int GLGetMaxTextureSize()
{
    // The limit for width and height each, not for their product; an upload beyond it fails with
    // GL_INVALID_VALUE.
    return GLGetInteger(GL_MAX_TEXTURE_SIZE);
}
inline int GLGetMaxTextureUnits()
{
    // The driver's own count of fixed-function units, without the upper limit of 8 that
    // g_iGLTextureUnitCount has; the two can differ.
    return GLGetInteger(GL_MAX_TEXTURE_UNITS_ARB);
}
inline int GLGetMaxTextureImageUnits()
{
    // Counts the textures a GPU program can sample, which may exceed the fixed-function units. The
    // name came with the GPU-program extensions; a driver without them raises GL_INVALID_ENUM,
    // which the check in GLGetInteger reports.
    return GLGetInteger(GL_MAX_TEXTURE_IMAGE_UNITS_ARB);
}
inline int GLGetAlphaBits()
{
    // 0 means the buffer stores no alpha; blending with a destination-alpha factor then sees 1.
    return GLGetInteger(GL_ALPHA_BITS);
}
inline int GLGetDepthBits()
{
    return GLGetInteger(GL_DEPTH_BITS);
}
inline int GLGetStencilBits()
{
    // Each bit doubles the range of a stencil counter: 8 bits hold 0 to 255.
    return GLGetInteger(GL_STENCIL_BITS);
}
inline void GLGetColorBits(int& red, int& green, int& blue)
{
    // Three separate queries, each written out whether it succeeds or not; a failed one gives 0. A
    // 16-bit screen typically reports 5, 6 and 5.
    red = GLGetInteger(GL_RED_BITS);
    green = GLGetInteger(GL_GREEN_BITS);
    blue = GLGetInteger(GL_BLUE_BITS);
}

// ---------------------------------------------------------------------------------------------------
// Vertical sync, start-up

// The swap interval 1 for on, 0 for off, with WGL_EXT_swap_control; otherwise nothing.
void SetSwapInterval(bool on);
// System message "Initializing OpenGL rendering subsystem".
void LogOpenGLInit();
// DetectGLExtensions, then the check.
void InitGLExtensions();
inline bool HasTextureEnvAdd()
{
    // Ask this before using texture environment mode 5, since GL_ADD is not part of OpenGL 1.1.
    // The extension record is meaningful once the detection has run.
    return GLExtensions.texture_env_add != 0;
}

// ---------------------------------------------------------------------------------------------------
// The raw wrappers under the state cache (qelcoregl.hpp); only its setters call them.

inline void GLBlendFunc(int source, int destination)
{
    GLenum s, d;
    // Both factors are translated before anything is issued, so one bad value keeps the old pair
    // whole. 6 and 7 are the usual transparency: source alpha and one minus source alpha. The
    // table is wider than OpenGL allows: 10, source alpha saturate, is meant for the source
    // factor.
    if (!GLTableValueFrom0(g_GLBlendFactor, unsigned(source), s) ||
        !GLTableValueFrom0(g_GLBlendFactor, unsigned(destination), d))
        return;
    g_GL.BlendFunc(s, d);
    QEL_GL_CHECK();
}
inline void GLEnableBlend()
{
    // Must be reached through the state cache's setter. A direct call would change OpenGL while
    // the cache still remembers the old state, and a later request for that state could then be
    // skipped as already set. The same holds for the wrappers that follow.
    g_GL.Enable(GL_BLEND);
    QEL_GL_CHECK();
}
inline void GLDisableBlend()
{
    g_GL.Disable(GL_BLEND);
    QEL_GL_CHECK();
}
inline void GLShadeModel(int mode)
{
    GLenum value;
    if (!GLTableValue(g_GLShadeModel, unsigned(mode), value))
        return;
    // Under flat shading a triangle takes the colour of its last vertex, so the vertex order
    // decides the colour.
    g_GL.ShadeModel(value);
    QEL_GL_CHECK();
}
inline void GLDepthMask(int flag)
{
    GLboolean value;
    // Just 0 and 1 are accepted: any other value asserts and leaves the mask as it was, where C
    // would have read it as true.
    if (!GLTableValueFrom0(g_GLDepthWriteMask, unsigned(flag), value))
        return;
    g_GL.DepthMask(value);
    QEL_GL_CHECK();
}
inline void GLDepthFunc(int compare)
{
    GLenum value;
    if (!GLTableValue(g_GLCompareFunc, unsigned(compare), value))
        return;
    // Compares the incoming depth with the stored one. 4, less-or-equal, lets a later pass draw
    // the same geometry over itself; with 3, less, its equal depths would fail.
    g_GL.DepthFunc(value);
    QEL_GL_CHECK();
}
inline void GLEnableCullFace()
{
    // Which faces vanish depends on both GLCullFace and the winding set by GLFrontFaceCW or
    // GLFrontFaceCCW, so all three must agree.
    g_GL.Enable(GL_CULL_FACE);
    QEL_GL_CHECK();
}
inline void GLDisableCullFace()
{
    g_GL.Disable(GL_CULL_FACE);
    QEL_GL_CHECK();
}
inline void GLCullFace(int face)
{
    GLenum value;
    if (!GLTableValue(g_GLCullFace, unsigned(face), value))
        return;
    // Names the side to remove, not the one to keep: 2 drops the back faces.
    g_GL.CullFace(value);
    QEL_GL_CHECK();
}
inline void GLFrontFaceCW()
{
    // Winding is judged on the screen after all transforms, so a mirroring matrix turns it over;
    // such a view needs the opposite setting to keep its visible faces. OpenGL starts with
    // counter-clockwise.
    g_GL.FrontFace(GL_CW);
    QEL_GL_CHECK();
}
inline void GLFrontFaceCCW()
{
    g_GL.FrontFace(GL_CCW);
    QEL_GL_CHECK();
}
inline void GLPolygonModeLine()
{
    // Outlines both sides in the current line width. Culling still applies, since it comes before
    // the polygon mode. The mode stays until GLPolygonModeFill is called.
    g_GL.PolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    QEL_GL_CHECK();
}
inline void GLPolygonModeFill()
{
    g_GL.PolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    QEL_GL_CHECK();
}
inline void GLEnableAlphaTest()
{
    // Fragments that fail are dropped before the stencil and depth tests, so cut-out texels leave
    // no depth behind and what lies beyond them can still be drawn.
    g_GL.Enable(GL_ALPHA_TEST);
    QEL_GL_CHECK();
}
inline void GLDisableAlphaTest()
{
    g_GL.Disable(GL_ALPHA_TEST);
    QEL_GL_CHECK();
}
inline void GLAlphaFunc(int compare, float reference)
{
    GLenum value;
    if (!GLTableValue(g_GLCompareFunc, unsigned(compare), value))
        return;
    // The fragment's alpha stands on the left: engine compare 7, greater, with a reference of 0.5
    // keeps alpha 0.6 and drops 0.5. The reference is on the 0..1 scale, so a byte threshold must
    // be divided by 255 first.
    g_GL.AlphaFunc(value, reference);
    QEL_GL_CHECK();
}
inline void GLEnableFog()
{
    g_GL.Enable(GL_FOG);
    QEL_GL_CHECK();
}
inline void GLDisableFog()
{
    g_GL.Disable(GL_FOG);
    QEL_GL_CHECK();
}
inline void GLFogMode(int mode)
{
    GLenum value;
    if (!GLTableValue(g_GLFogMode, unsigned(mode), value))
        return;
    // glFogi takes a signed integer, hence the cast of the enumeration value. Start and end count
    // in mode 1, density in modes 2 and 3; the unused ones are kept but have no effect.
    g_GL.Fogi(GL_FOG_MODE, GLint(value));
    QEL_GL_CHECK();
}
inline void GLFogColor(const float* rgba)
{
    // Reads four floats. Fog blends just red, green and blue towards this colour and leaves the
    // fragment's alpha alone.
    g_GL.Fogfv(GL_FOG_COLOR, rgba);
    QEL_GL_CHECK();
}
inline void GLFogStart(float start)
{
    // In linear mode the share of the surface colour is (end - distance) / (end - start), held
    // within 0..1: start 100, end 500 and distance 200 keep 300 / 400 = 0.75. Start and end must
    // differ.
    g_GL.Fogf(GL_FOG_START, start);
    QEL_GL_CHECK();
}
inline void GLFogEnd(float end)
{
    // From this distance on, linear fog hides the surface entirely.
    g_GL.Fogf(GL_FOG_END, end);
    QEL_GL_CHECK();
}
inline void GLFogDensity(float density)
{
    // In mode 2 the surface keeps e^-(density * distance): 0.01 at distance 100 leaves about 0.37.
    // Mode 3 squares the product first. A negative density raises GL_INVALID_VALUE.
    g_GL.Fogf(GL_FOG_DENSITY, density);
    QEL_GL_CHECK();
}
inline void GLClientActiveTexture(int unit)
{
    // Chooses the unit for texture-coordinate arrays alone; the unit that textures are bound to
    // and generation is set on is a separate OpenGL state. Unit 2 gives GL_TEXTURE2_ARB.
    g_GL.ClientActiveTextureARB(GLenum(GL_TEXTURE0_ARB + unit));
    QEL_GL_CHECK();
}
inline void GLEnableVertexArray()
{
    // An enabled array is read at the draw call and not here, so its pointer must be set, and its
    // memory or buffer still valid, at that time.
    g_GL.EnableClientState(GL_VERTEX_ARRAY);
    QEL_GL_CHECK();
}
inline void GLDisableVertexArray()
{
    g_GL.DisableClientState(GL_VERTEX_ARRAY);
    QEL_GL_CHECK();
}
inline void GLEnableNormalArray()
{
    g_GL.EnableClientState(GL_NORMAL_ARRAY);
    QEL_GL_CHECK();
}
inline void GLDisableNormalArray()
{
    // Draws then use the single current normal for all vertices, so lit geometry needs the array
    // on.
    g_GL.DisableClientState(GL_NORMAL_ARRAY);
    QEL_GL_CHECK();
}
inline void GLEnableColorArray()
{
    // After a draw with this array on, the current colour is undefined; set a colour again before
    // drawing without it.
    g_GL.EnableClientState(GL_COLOR_ARRAY);
    QEL_GL_CHECK();
}
inline void GLDisableColorArray()
{
    g_GL.DisableClientState(GL_COLOR_ARRAY);
    QEL_GL_CHECK();
}
inline void GLEnableTexCoordArray()
{
    // Acts on the unit last given to GLClientActiveTexture, unlike the vertex, normal and colour
    // arrays, which exist once. To switch several units, select each in turn.
    g_GL.EnableClientState(GL_TEXTURE_COORD_ARRAY);
    QEL_GL_CHECK();
}
inline void GLDisableTexCoordArray()
{
    // A unit whose array stays on from an earlier draw would still be read through its old
    // pointer, so each unit no longer used has to be selected and switched off.
    g_GL.DisableClientState(GL_TEXTURE_COORD_ARRAY);
    QEL_GL_CHECK();
}

// ---------------------------------------------------------------------------------------------------
// One-liners the pass bodies share

// A body that does nothing; several passes call it.
inline void EmptyRenderHook() {}

// Copies a texture reference: the new texture gains a reference, the old one loses its own.
inline VTextureObject* AssignTexturePtr(VTextureObject*& target, VTextureObject* source)
{
    // The new reference is taken before the old one is dropped. If target and source are the same
    // texture with a count of 1, it goes to 2 and back to 1; the other order would bring it to 0
    // in between and could destroy the texture about to be kept.
    if (source)
        source->AddRef();
    // target must hold null or a texture whose reference it owns, so an uninitialised pointer may
    // not be passed. With a null source this call simply gives up the old texture.
    if (target)
        target->Release();
    // target is a reference, so the caller's own pointer changes. Other plain copies of the old
    // pointer may be dangling by now.
    target = source;
    return target;
}
