// Serves effect creation (compiling and linking GLSL programs) and the application of shader passes
// (using them and setting their uniforms).
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirenderloophelper.hpp>
#include <engine/qelapiworld.hpp>

#include <pipeline/qelcoreglslprograms.hpp>
#include <pipeline/qelcoreprogramclasses.hpp>
#include <renderer/qelcorehardwarelights.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <world/qelcorevisibility.hpp>

#include <kesto/vassert.hpp>
#include <kesto/vshaderstruct.hpp>

#include <cstdio>
#include <cstring>
#include <new>

// Builds GLSL program objects from source text and drives them while a shader pass is drawn.
// PreCompileMultiple checks and checksums the sources, CompileMultiple compiles and links them one
// after another, and a successful link is followed by a lookup of the uniforms the engine knows by
// name. BindGLSLProgram makes the program current and fills the uniforms that were found, from the
// pass and the global view state; unbinding goes back to program 0. InitGLSLExtension has to run
// first, because it loads the GL entry points. A failure leaves its text in
// ShaderProgramLastError, and GLSLProgramInUse tells whether a program is current.
constinit bool GLSLProgramInUse = false;

namespace
{
// Callers pass __LINE__ themselves, since inside this helper it would give the helper's own line.
void CheckGL(int line)
{
    CheckGLError(line, "qelcoreglslprograms.cpp");
}

// Both ends are inclusive: Clamp(64, 0, 63) gives 63, the last index of a 64-byte buffer.
int Clamp(int value, int low, int high)
{
    return value < low ? low : (value > high ? high : value);
}

// ---- GL entry points (a missing one issues nothing)

GLhandleARB CreateShaderObject(GLenum kind)
{
    return CallGLProc<PFNGLCREATESHADEROBJECTARBPROC>(g_GL.glCreateShaderObjectARB, kind);
}
void DeleteObject(GLhandleARB object)
{
    CallGLProc<PFNGLDELETEOBJECTARBPROC>(g_GL.glDeleteObjectARB, object);
}
GLint ObjectParameter(GLhandleARB object, GLenum name)
{
    // Starts at 0 so that a call that writes nothing reads as a failed status, an empty log or no
    // uniforms.
    GLint value = 0;
    CallGLProc<PFNGLGETOBJECTPARAMETERIVARBPROC>(g_GL.glGetObjectParameterivARB, object, name, &value);
    return value;
}
void UseProgram(GLhandleARB program)
{
    CallGLProc<PFNGLUSEPROGRAMOBJECTARBPROC>(g_GL.glUseProgramObjectARB, program);
}
// The location tables hold 16-bit numbers with -1 for absent; a location of 0x8000 becomes -1 here
// instead of wrapping to another negative number.
int16_t UniformLocation(GLhandleARB program, const char* name)
{
    const GLint location = CallGLProc<PFNGLGETUNIFORMLOCATIONARBPROC>(g_GL.glGetUniformLocationARB, program,
                                                                      static_cast<const GLcharARB*>(name));
    // Drivers number the uniforms of one program densely from 0; anything else counts as absent.
    return location >= 0 && location < 0x8000 ? int16_t(location) : int16_t(-1);
}
void Uniform1i(GLint location, GLint value)
{
    CallGLProc<PFNGLUNIFORM1IARBPROC>(g_GL.glUniform1iARB, location, value);
}
void Uniform1f(GLint location, GLfloat value)
{
    CallGLProc<PFNGLUNIFORM1FARBPROC>(g_GL.glUniform1fARB, location, value);
}
void Uniform3f(GLint location, GLfloat x, GLfloat y, GLfloat z)
{
    CallGLProc<PFNGLUNIFORM3FARBPROC>(g_GL.glUniform3fARB, location, x, y, z);
}
void Uniform3fv(GLint location, const GLfloat* value)
{
    CallGLProc<PFNGLUNIFORM3FVARBPROC>(g_GL.glUniform3fvARB, location, GLsizei(1), value);
}
void Uniform4fv(GLint location, const GLfloat* value)
{
    CallGLProc<PFNGLUNIFORM4FVARBPROC>(g_GL.glUniform4fvARB, location, GLsizei(1), value);
}
void UniformMatrix4fv(GLint location, const GLfloat* value)
{
    // GL_FALSE means no transposing: GL takes the sixteen floats as columns, in the order they are
    // stored.
    CallGLProc<PFNGLUNIFORMMATRIX4FVARBPROC>(g_GL.glUniformMatrix4fvARB, location, GLsizei(1),
                                             GLboolean(GL_FALSE), value);
}

// The object's info log into the last error; false (and the last error empty) when it has none.
bool FetchInfoLog(GLhandleARB object)
{
    const GLint length = ObjectParameter(object, GL_OBJECT_INFO_LOG_LENGTH_ARB);
    // GL counts the terminating zero in this length, so 1 is an empty log and 2 the shortest one
    // with any text.
    if (length < 2)
    {
        ShaderProgramLastError.Reset();
        return false;
    }
    // Running out of memory here counts as having no log, and the caller then falls back to its
    // own general message.
    char* log = new (std::nothrow) char[size_t(length)];
    if (!log)
    {
        ShaderProgramLastError.Reset();
        return false;
    }
    GLsizei written = 0;
    CallGLProc<PFNGLGETINFOLOGARBPROC>(g_GL.glGetInfoLogARB, object, GLsizei(length), &written,
                                       static_cast<GLcharARB*>(log));
    // The clamp keeps the terminator inside the buffer whatever count comes back: with a length of
    // 100 the last index written is 99.
    log[Clamp(int(written), 0, int(length) - 1)] = '\0';
    ShaderProgramLastError = log;
    delete[] log;
    return !ShaderProgramLastError.IsEmpty();
}

// The uniform types the bind sets, by what it calls: a uniform of the name with another type would
// make that call a GL error (a fatal one under the error check), so it counts as not declared.
enum UniformKind_e : uint8_t
{
    KIND_SAMPLER, // glUniform1i: any sampler (or int)
    KIND_VEC4,
    KIND_VEC3,
    KIND_FLOAT,
    KIND_MAT4
};

bool TypeFits(GLenum type, UniformKind_e kind)
{
    switch (kind)
    {
    case KIND_SAMPLER:
        // GL_INT is accepted too because glUniform1i sets plain integers as well as samplers.
        return type == GL_INT || type == GL_SAMPLER_1D_ARB || type == GL_SAMPLER_2D_ARB ||
               type == GL_SAMPLER_3D_ARB || type == GL_SAMPLER_CUBE_ARB || type == GL_SAMPLER_1D_SHADOW_ARB ||
               type == GL_SAMPLER_2D_SHADOW_ARB || type == GL_SAMPLER_2D_RECT_ARB ||
               type == GL_SAMPLER_2D_RECT_SHADOW_ARB;
    case KIND_VEC4: return type == GL_FLOAT_VEC4_ARB;
    case KIND_VEC3: return type == GL_FLOAT_VEC3_ARB;
    case KIND_FLOAT: return type == GL_FLOAT;
    // Only KIND_MAT4 is left for the default; a new kind needs its own case here and in KindName.
    default: return type == GL_FLOAT_MAT4_ARB;
    }
}

const char* KindName(UniformKind_e kind)
{
    switch (kind)
    {
    case KIND_SAMPLER: return "sampler";
    case KIND_VEC4: return "vec4";
    case KIND_VEC3: return "vec3";
    case KIND_FLOAT: return "float";
    default: return "mat4";
    }
}

// The type of the program's active uniform of that name (an array's name may end in "[0]"); false
// when the driver lists none or cannot say.
bool ActiveUniformType(GLhandleARB program, const char* name, GLenum& type)
{
    // False here means the type is unknown, and LookUpUniforms then keeps the uniform instead of
    // dropping it.
    if (!g_GL.glGetActiveUniformARB)
        return false;
    const GLint count = ObjectParameter(program, GL_OBJECT_ACTIVE_UNIFORMS_ARB);
    const size_t nameLength = std::strlen(name);
    for (GLint i = 0; i < count; ++i)
    {
        // GL cuts a longer name to 63 characters. The names looked up have at most 17, so a cut
        // name cannot be taken for one of them.
        char active[64];
        GLsizei length = 0;
        GLint size = 0;
        GLenum activeType = 0;
        CallGLProc<PFNGLGETACTIVEUNIFORMARBPROC>(g_GL.glGetActiveUniformARB, program, GLuint(i),
                                                 GLsizei(sizeof(active)), &length, &size, &activeType,
                                                 static_cast<GLcharARB*>(active));
        length = Clamp(int(length), 0, int(sizeof(active)) - 1);
        active[length] = '\0';
        // The length test comes first so that memcmp stays within the name. The character after
        // the match decides: "LightPos" agrees with the first eight of "LightPosEye", but an 'E'
        // follows, so it is no match.
        if (size_t(length) >= nameLength && std::memcmp(active, name, nameLength) == 0 &&
            (active[nameLength] == '\0' || std::strcmp(active + nameLength, "[0]") == 0))
        {
            type = activeType;
            return true;
        }
    }
    return false;
}
} // namespace

// ---------------------------------------------------------------------------------------------------
// Start

void InitGLSLExtension()
{
    // Cleared first, so that the early return for a missing extension leaves GLSL unsupported.
    GLExtensions.shader_objects = 0;
    static const char* const kNeeded[] = {"GL_ARB_shader_objects", "GL_ARB_fragment_shader",
                                          "GL_ARB_vertex_shader", "GL_ARB_shading_language_100"};
    for (const char* name : kNeeded)
        if (!IsExtensionSupported(name))
            return;
    // Reached only when the four extensions are there; otherwise the field keeps its earlier
    // value.
    g_GLScreenInfo.iTextureImageUnits = GLGetMaxTextureImageUnits();
    const bool complete = LoadShaderObjectsEntryPoints();
    VASSERT_TEXT(complete, "every GLSL entry point of a driver that reports GLSL");
    // A driver without them cannot run GLSL programs: the class stays unsupported.
    GLExtensions.shader_objects = complete ? 1 : 0;
}

// Empty because the bind state kept here is the single flag GLSLProgramInUse, which
// ResetGLSLProgram clears.
void ResetGLSLStateCache() {}

// ---------------------------------------------------------------------------------------------------
// The program class

GLSLProgram::Locations_t GLSLProgram::NoLocations()
{
    Locations_t none;
    // Filling all bytes with 0xFF makes a signed integer field -1, the mark for an absent uniform.
    // A field of another type in the struct would need its own start value.
    std::memset(&none, 0xFF, sizeof(none));
    return none;
}

GLSLProgram::~GLSLProgram()
{
    // A failed compile can leave a shader object without a program object, so each of the three
    // handles is tested.
    if (m_iProgram || m_iVertexShader || m_iFragmentShader)
        FreeHandle();
}

// Returns false so that callers can store the message and leave in one statement.
bool GLSLProgram::Fail(const char* message)
{
    ShaderProgramLastError = message;
    return false;
}

// No preprocessing takes place: textOut points at the caller's own source, which must therefore
// stay alive until Compile has run. The outputs are written only on success.
bool GLSLProgram::PreCompile(const void* source, int length, const char*& textOut, int& lengthOut,
                             int customFlags)
{
    (void)customFlags;
    ShaderProgramLastError.Reset();
    const char* text = static_cast<const char*>(source);
    // A negative length stands for zero-terminated text; an explicit 0 is an empty source and
    // fails below.
    if (text && length < 0)
        length = int(std::strlen(text));
    if (!text || length < 1)
        return Fail("No source code specified");
    // XOR folds all sources of a program into one number whatever their order, for IsSameProgram.
    // Each source must pass through here once per program.
    m_iChecksum ^= Helper_GetUniqueChecksum(text, length);
    textOut = text;
    lengthOut = length;
    return true;
}

// Handles one source and links at once, so a program with a vertex and a fragment source is linked
// twice and the second link is the one that counts. On failure the shader object stays in its
// member until FreeHandle deletes it.
bool GLSLProgram::Compile(const void* text, int length, int customFlags)
{
    (void)length; // GL reads the text up to its terminating zero
    ShaderProgramLastError.Reset();
    const bool vertex = (customFlags & VSHADERPROGRAM_VERTEX) != 0;
    VASSERT_TEXT(vertex || (customFlags & VSHADERPROGRAM_FRAGMENT), "a GLSL source is vertex or fragment");
    // A reference to the member, so the handle is owned by the program object from the moment it
    // is created.
    uint32_t& handle = vertex ? m_iVertexShader : m_iFragmentShader;
    VASSERT_TEXT(handle == 0, "one GLSL source of each kind per program");
    if (handle)
    {
        // Detached before it is deleted, because GL only marks an attached shader for deletion and
        // would go on linking it.
        if (m_iProgram)
            CallGLProc<PFNGLDETACHOBJECTARBPROC>(g_GL.glDetachObjectARB, m_iProgram, handle);
        DeleteObject(handle);
        handle = 0;
    }
    if (!text)
        return Fail("No source code specified");
    handle = CreateShaderObject(vertex ? GL_VERTEX_SHADER_ARB : GL_FRAGMENT_SHADER_ARB);
    if (!handle)
        return Fail("failed to create GLSL program handle");

    const GLcharARB* source = static_cast<const GLcharARB*>(text);
    // A null length array tells GL that the string ends at its terminating zero.
    CallGLProc<PFNGLSHADERSOURCEARBPROC>(g_GL.glShaderSourceARB, handle, GLsizei(1), &source,
                                         static_cast<const GLint*>(nullptr));
    CallGLProc<PFNGLCOMPILESHADERARBPROC>(g_GL.glCompileShaderARB, handle);
    if (!ObjectParameter(handle, GL_OBJECT_COMPILE_STATUS_ARB))
    {
        if (!FetchInfoLog(handle))
            ShaderProgramLastError = "Unknown GLSL compiling error";
        return false;
    }

    // The first shader that compiles creates the program object, and a second one joins it.
    if (!m_iProgram)
    {
        m_iProgram = CallGLProc<PFNGLCREATEPROGRAMOBJECTARBPROC>(g_GL.glCreateProgramObjectARB);
        if (!m_iProgram)
            return Fail("failed to create GLSL program handle");
    }
    CallGLProc<PFNGLATTACHOBJECTARBPROC>(g_GL.glAttachObjectARB, m_iProgram, handle);
    // One kind of shader alone can link as well; the fixed-function pipeline then does the work of
    // the other stage.
    CallGLProc<PFNGLLINKPROGRAMARBPROC>(g_GL.glLinkProgramARB, m_iProgram);
    if (!ObjectParameter(m_iProgram, GL_OBJECT_LINK_STATUS_ARB))
    {
        if (!FetchInfoLog(m_iProgram))
            ShaderProgramLastError = "GLSL linking error";
        return false;
    }
    // A link may renumber the uniforms, so the locations are asked for again after each one.
    LookUpUniforms();
    // What the driver's compiler and linker said cannot stay behind as the text of a failure.
    ShaderProgramLastError.Reset();
    return true;
}

// Vertex constants are named from 48 and fragment constants from 0: slot 0 of the vertex table is
// VertexConstReg48, slot 15 is VertexConstReg63. The program must be linked, since GL gives no
// locations before that.
void GLSLProgram::LookUpUniforms()
{
    Locations_t& l = m_Locations;
    const GLhandleARB program = m_iProgram;
    char name[32];
    // The location of the uniform named by the format and number; a declared uniform of a type the
    // bind cannot set is left out, with a warning.
    const auto look = [program, &name](UniformKind_e kind, const char* format, int number = 0)
    {
        // A format without %i ignores the number, so the same helper serves single names and
        // numbered ones.
        std::snprintf(name, sizeof(name), format, number);
        int16_t location = UniformLocation(program, name);
        GLenum type = 0;
        if (location >= 0 && ActiveUniformType(program, name, type) && !TypeFits(type, kind))
        {
            Quelta::Error.Warning("GLSL uniform '%s' is not of type %s: the engine does not set it", name,
                                  KindName(kind));
            // With -1 in the table BindGLSLProgram passes over this uniform.
            location = -1;
        }
        return location;
    };
    // The vertex group, then the fragment group.
    for (int i = 0; i < 16; ++i)
        l.iVertexConst[i] = look(KIND_VEC4, "VertexConstReg%i", 48 + i);
    l.iLightPos = look(KIND_VEC3, "LightPos");
    l.iLightPosEye = look(KIND_VEC3, "LightPosEye");
    l.iLightColor = look(KIND_VEC3, "LightColor");
    l.iLightIntensity = look(KIND_FLOAT, "LightIntensity");
    l.iEyePos = look(KIND_VEC3, "EyePos");
    l.iWorldMatrix = look(KIND_MAT4, "WorldMatrix");
    l.iInverseEyeMatrix = look(KIND_MAT4, "InverseEyeMatrix");
    for (int i = 0; i < 8; ++i)
        l.iFragmentConst[i] = look(KIND_VEC4, "FragmentConstReg%i", i);
    for (int i = 0; i < 8; ++i)
    {
        // All three spellings lead to texture unit i, and a shader declares the one that fits its
        // texture. GL refuses to draw when samplers of different types share a unit.
        l.iSampler2D[i] = look(KIND_SAMPLER, "texture%i_2D", i);
        l.iSampler2DShadow[i] = look(KIND_SAMPLER, "texture%i_2DShadow", i);
        l.iSamplerCube[i] = look(KIND_SAMPLER, "texture%i_Cube", i);
    }
}

const char* GLSLProgram::GetLastError()
{
    return GetShaderProgramLastError();
}

// Can be called on a half-built program, since handles that are 0 are passed over. The checksum is
// left as it is.
bool GLSLProgram::FreeHandle()
{
    for (uint32_t* shader : {&m_iVertexShader, &m_iFragmentShader})
    {
        if (!*shader)
            continue;
        if (m_iProgram)
            CallGLProc<PFNGLDETACHOBJECTARBPROC>(g_GL.glDetachObjectARB, m_iProgram, *shader);
        DeleteObject(*shader);
        *shader = 0;
    }
    if (m_iProgram)
        DeleteObject(m_iProgram);
    m_iProgram = 0;
    // The old locations belong to the deleted program object and would address the wrong uniforms
    // in a new one.
    m_Locations = NoLocations();
    return true;
}

// Compares checksums and not the texts. The cast is unchecked, so other must be a GLSLProgram or
// null, and null is never the same.
bool GLSLProgram::IsSameProgram(VShaderProgramBaseClass* other)
{
    return other && m_iChecksum == static_cast<GLSLProgram*>(other)->m_iChecksum;
}

void GLSLProgram::GetStateFunctions(VShaderProgramBindFunc_t* bind, VShaderProgramBindFunc_t* unbind,
                                    VShaderProgramResetFunc_t* reset)
{
    *bind = &BindGLSLProgram;
    *unbind = &UnbindGLSLProgram;
    *reset = &ResetGLSLProgram;
}

int GLSLProgram::IsSupported()
{
    return GLExtensions.shader_objects;
}

bool GLSLProgram::TrackLightGridInfo(Shader_t* shader, const VVertex3f colors[6])
{
    (void)shader;
    // Six colours of three floats each.
    float values[18];
    LightGridColorsToFloats(colors, values);
    SetLightGridLightsGLSL(values);
    return true;
}

bool GLSLProgram::PreCompileMultiple(int count, VSingleProgramSourceDesc_t* sources)
{
    ShaderProgramLastError.Reset();
    // Without any source there would be no program object to bind.
    bool any = false;
    // A null array ends this loop at once, and the return below then keeps the second loop from
    // reading it.
    for (int i = 0; i < count && sources; ++i)
        any = any || sources[i].HasSource();
    if (!any)
        return Fail("No source code specified");
    for (int i = 0; i < count; ++i)
    {
        VSingleProgramSourceDesc_t& source = sources[i];
        if (!source.HasSource())
            continue;
        const char* text = source.m_szTextToCompile;
        int length = source.m_iTextToCompileLength;
        if (!PreCompile(source.m_szSource, source.m_iSourceLength, text, length, source.m_iFlags))
            return false;
        // CompileMultiple reads the text and length from these fields, so this method has to run
        // before it.
        source.m_szTextToCompile = const_cast<char*>(text);
        source.m_iTextToCompileLength = length;
    }
    return true;
}

// Stops at the first source that fails; shaders compiled before it stay with the program until
// FreeHandle.
bool GLSLProgram::CompileMultiple(int count, VSingleProgramSourceDesc_t* sources)
{
    for (int i = 0; i < count && sources; ++i)
    {
        const VSingleProgramSourceDesc_t& source = sources[i];
        if (source.HasSource() &&
            !Compile(source.m_szTextToCompile, source.m_iTextToCompileLength, source.m_iFlags))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Bind, unbind and reset

void BindGLSLProgram(Shader_t* pass, VShaderProgramBaseClass* program)
{
    const GLSLProgram* glsl = static_cast<const GLSLProgram*>(program);
    VASSERT_TEXT(glsl->GetProgramHandle() != 0, "a bound GLSL program has its program object");
    // glUniform calls act on the current program, so this comes before any of them.
    UseProgram(glsl->GetProgramHandle());
    GLSLProgramInUse = true;
    const GLSLProgram::Locations_t& l = glsl->GetLocations();

    // Clamped to the size of the location tables. With three units in use, the samplers of units 0
    // to 2 are set.
    const int stages = Clamp(pass->m_iTextureUnitsInUse, 0, SHADER_MAX_STAGES);
    for (int i = 0; i < stages; ++i)
    {
        if (l.iSampler2D[i] >= 0)
            Uniform1i(l.iSampler2D[i], i);
        if (l.iSampler2DShadow[i] >= 0)
            Uniform1i(l.iSampler2DShadow[i], i);
        if (l.iSamplerCube[i] >= 0)
            Uniform1i(l.iSamplerCube[i], i);
    }
    // Constant i of the pass feeds the uniform numbered 48 + i, so constant 2 arrives in
    // VertexConstReg50.
    const int vertexConstants = Clamp(pass->m_iVertexConstCount, 0, SHADER_MAX_VERTEX_CONSTANTS);
    for (int i = 0; i < vertexConstants; ++i)
        if (l.iVertexConst[i] >= 0)
            Uniform4fv(l.iVertexConst[i], pass->m_VertexConst[i]);
    const int fragmentConstants = Clamp(pass->m_iFragmentConstCount, 0, SHADER_MAX_FRAGMENT_CONSTANTS);
    for (int i = 0; i < fragmentConstants; ++i)
        if (l.iFragmentConst[i] >= 0)
            Uniform4fv(l.iFragmentConst[i], pass->m_FragmentConst[i]);
    // Without a tracked light the light uniforms keep the values they last had in this program.
    if (PassTracksLight(pass))
    {
        if (l.iLightPos >= 0)
            Uniform3fv(l.iLightPos, pass->m_TrackedLightPos);
        if (l.iLightColor >= 0)
            Uniform3fv(l.iLightColor, pass->m_TrackedLightColor);
        // The fourth component of the tracked colour carries the intensity.
        if (l.iLightIntensity >= 0)
            Uniform1f(l.iLightIntensity, pass->m_TrackedLightColor[3]);
        // The eye-space position has to be computed, which is done only for a program that reads
        // it.
        if (l.iLightPosEye >= 0)
        {
            float eye[4];
            EyeSpaceLightPosition(pass, eye);
            Uniform3f(l.iLightPosEye, eye[0], eye[1], eye[2]);
        }
    }
    // Grid colours travel through the fixed-function light state, where a shader reads them as
    // gl_LightSource, and not through uniforms.
    if (pass->m_iSummaryFlags & (SHADER_SUMMARY_VP_LIGHTGRID | SHADER_SUMMARY_FP_LIGHTGRID))
        SetLightGridLightsGLSL(TrackedLightGridColors);
    if (l.iEyePos >= 0)
    {
        const float eye[3] = {g_vVisEye.x, g_vVisEye.y, g_vVisEye.z};
        Uniform3fv(l.iEyePos, eye);
    }
    if (l.iWorldMatrix >= 0)
        UniformMatrix4fv(l.iWorldMatrix, Quelta::World.GetGLWorldMatrix());
    if (l.iInverseEyeMatrix >= 0)
        UniformMatrix4fv(l.iInverseEyeMatrix, Quelta::World.GetInverseEyeMatrix());
    CheckGL(__LINE__);
}

void UnbindGLSLProgram(Shader_t* pass, VShaderProgramBaseClass* program)
{
    (void)pass;
    (void)program;
    ResetGLSLProgram();
}

void ResetGLSLProgram()
{
    // Saves the GL call when nothing is bound. Code that changes the current program elsewhere has
    // to keep this flag in step.
    if (!GLSLProgramInUse)
        return;
    UseProgram(0);
    GLSLProgramInUse = false;
}

// Reads 18 floats: light i takes colors[3 * i] and the two after it, so light 5 takes 15, 16 and
// 17.
void SetLightGridLightsGLSL(const float* colors)
{
    for (int i = 0; i < 6; ++i)
    {
        const float diffuse[4] = {colors[3 * i], colors[3 * i + 1], colors[3 * i + 2], 1.0f};
        g_GL.Lightfv(GLenum(GL_LIGHT0 + i), GL_DIFFUSE, diffuse);
    }
    // The fixed-function lights are set up from the global lighting again before their next use.
    g_bHardwareLightsDirty = 1;
}
