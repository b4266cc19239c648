// Serves effect creation (compiling NV programs and set-ups) and the application of shader passes
// (binding them): the NV vertex-program, register-combiner and texture-shader back-ends.
#include <engine/qelapicamera.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirendercontext.hpp>
#include <engine/qelapirenderloophelper.hpp>
#include <engine/qelapitimer.hpp>

#include <materials/qelcoretexturemanager.hpp>
#include <pipeline/qelcorenvprograms.hpp>
#include <pipeline/qelcoreprogramclasses.hpp>
#include <renderer/qelcoredynlightshaders.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcoreview.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vshaderstruct.hpp>

#include <cstring>

// Program classes keep or prepare their source in PreCompile and Compile, then hand out plain
// bind, unbind and reset functions, so pass code deals in function pointers. Vertex programs
// become driver objects with a handle, while combiner and texture-shader set-ups are fixed-size
// binary records that stay in the class and are turned into GL calls at bind time. Two caches
// mirror the driver's enable bits, the bound vertex program, the tracked matrices and the last
// applied combiner record, so that repeated binds can skip work. They hold true only while those
// states change through the functions below.
constinit NVCombinerCache_t g_NVCombinerCache = {};
// iBound is the id last bound, with 0xFFFFFFFF as a value that forces the next bind. iTracking has
// one bit per tracked matrix: the value 5 means that slots 0 and 2, at registers 0 and 8, are
// tracked.
constinit NVVertexProgramCache_t g_NVVertexProgramCache = {};

namespace
{
// The prepared text has this much room beyond the source for the expansion of $BASETRANSFORM.
constexpr size_t kPreparedSlack = 1024;
// sizeof counts the closing zero, giving 15 for these 14 characters, hence the "- 1" where the
// macro's length is needed.
constexpr char kBaseTransform[] = "$BASETRANSFORM";
// Four dot products with the rows in c[8] to c[11] give the clip-space position. Those registers
// are slot 2 of kTrackedMatrix, the combined model-view-projection matrix, so this text and the
// slot order must change together.
constexpr char kBaseTransformVP10[] = "DP4 o[HPOS].x,c[8],v[OPOS];\r\n"
                                      "DP4 o[HPOS].y,c[9],v[OPOS];\r\n"
                                      "DP4 o[HPOS].z,c[10],v[OPOS];\r\n"
                                      "DP4 o[HPOS].w,c[11],v[OPOS];\r\n";
// Here the fixed-function transform supplies the position, so no tracked matrix is needed, but the
// program must not write the position itself.
constexpr char kBaseTransformVP11[] = "OPTION NV_position_invariant;\r\n";
// Both sizes include the closing zero, so the difference is the net growth of the text. The strict
// comparison keeps one byte for the zero that ends the prepared text. Checking the longer of the
// two expansions covers both.
static_assert(sizeof(kBaseTransformVP10) - sizeof(kBaseTransform) < kPreparedSlack);

// Matrix tracking: the pass's four tracking transforms, one address each.
constexpr GLenum kTrackedMatrix[4] = {GL_MODELVIEW, GL_PROJECTION, GL_MODELVIEW_PROJECTION_NV, GL_TEXTURE};

// Compares raw bytes within the given length and returns a writable pointer into the text, which
// PreCompile uses to patch it in place. Null means no match.
char* FindText(char* text, size_t length, const char* pattern)
{
    const size_t patternLength = std::strlen(pattern);
    // The sum stands on the left because the values are unsigned: with a length of 3 and a pattern
    // of 7, a subtraction would wrap round and read past the text.
    for (size_t i = 0; i + patternLength <= length; ++i)
        if (std::memcmp(text + i, pattern, patternLength) == 0)
            return text + i;
    return nullptr;
}

// Bounds counts before they drive loops over fixed arrays: with limits 0 and 8, a value of -1
// gives 0 and 12 gives 8.
int Clamp(int value, int low, int high)
{
    return value < low ? low : (value > high ? high : value);
}

// ---- GL entry points (a missing one issues nothing)

void GLEnableCap(GLenum cap)
{
    g_GL.Enable(cap);
}
void GLDisableCap(GLenum cap)
{
    g_GL.Disable(cap);
}
void ProgramParameter(GLuint index, const float* value)
{
    CallGLProc<PFNGLPROGRAMPARAMETER4FVNVPROC>(g_GL.glProgramParameter4fvNV, GLenum(GL_VERTEX_PROGRAM_NV),
                                               index, value);
}
void ProgramParameter(GLuint index, float x, float y, float z, float w)
{
    const float value[4] = {x, y, z, w};
    ProgramParameter(index, value);
}
void TrackMatrix(GLuint address, GLenum matrix, GLenum transform)
{
    // One call ties four consecutive registers to a matrix, so the address must be a multiple of
    // 4.
    CallGLProc<PFNGLTRACKMATRIXNVPROC>(g_GL.glTrackMatrixNV, GLenum(GL_VERTEX_PROGRAM_NV), address, matrix,
                                       transform);
}

// ---- Cached state

void EnableCombiners()
{
    // The flag replaces a query to the driver. If other code switched the capability without
    // updating it, this early return would leave the combiners off.
    if (g_NVCombinerCache.bEnabled)
        return;
    GLEnableCap(GL_REGISTER_COMBINERS_NV);
    g_NVCombinerCache.bEnabled = true;
}
void DisableCombiners()
{
    // Unbind and reset may both run after one pass; the second call ends here without touching GL.
    if (!g_NVCombinerCache.bEnabled)
        return;
    GLDisableCap(GL_REGISTER_COMBINERS_NV);
    g_NVCombinerCache.bEnabled = false;
}
void EnableVertexProgramsNV()
{
    if (g_NVVertexProgramCache.bEnabled)
        return;
    GLEnableCap(GL_VERTEX_PROGRAM_NV);
    g_NVVertexProgramCache.bEnabled = true;
}
void DisableVertexProgramsNV()
{
    if (!g_NVVertexProgramCache.bEnabled)
        return;
    GLDisableCap(GL_VERTEX_PROGRAM_NV);
    g_NVVertexProgramCache.bEnabled = false;
}
void BindProgramNV(uint32_t id)
{
    // An equal id issues nothing, so the cached value has to be spoiled whenever the same number
    // may stand for a new program, as Compile does.
    if (g_NVVertexProgramCache.iBound == id)
        return;
    CallGLProc<PFNGLBINDPROGRAMNVPROC>(g_GL.glBindProgramNV, GLenum(GL_VERTEX_PROGRAM_NV), GLuint(id));
    g_NVVertexProgramCache.iBound = id;
}
} // namespace

// Clears only the record and issues no GL calls. It therefore has to match a context in which
// combiners are disabled; the next bind then enables them and sends its full set-up.
void ResetNVCombinerCache()
{
    g_NVCombinerCache = {};
}

// Also without GL calls: afterwards the cache claims that vertex programs are off, id 0 is bound
// and no matrix is tracked, which must be true of the context.
void ResetNVVertexProgramCache()
{
    g_NVVertexProgramCache = {};
}

// ---------------------------------------------------------------------------------------------------
// Vertex programs

NVVertexProgram::~NVVertexProgram()
{
    // The object owns the text that PreCompile handed out, so pointers to it end here.
    FreeSource();
}

// Makes a writable copy of the source, adapts the version header, expands the transform macro and
// returns the copy through textOut. The copy stays owned by this object and is valid until the
// next PreCompile, FreeSource or destruction. A null source yields an empty text and still
// succeeds; Compile rejects it later by its length. Only a failed allocation returns false.
bool NVVertexProgram::PreCompile(const void* source, int length, const char*& textOut, int& lengthOut,
                                 int customFlags)
{
    (void)customFlags;
    FreeSource();
    const char* text = static_cast<const char*>(source);
    // A negative length means that the source is zero-terminated and is measured here.
    const size_t sourceLength = !text ? 0 : (length < 0 ? std::strlen(text) : size_t(length));
    char* prepared = static_cast<char*>(KestoAlloc_dbg(sourceLength + kPreparedSlack, __FILE__, __LINE__));
    if (!prepared)
        return false;
    if (sourceLength)
        std::memcpy(prepared, text, sourceLength);
    // A source passed with an explicit length need not end in a zero, and the text functions below
    // rely on one.
    prepared[sourceLength] = '\0';
    // The text ends at its first zero byte, as the driver reads it.
    size_t preparedLength = std::strlen(prepared);
    // Character 6 is the minor version, so "!!VP1.0" becomes "!!VP1.1" and one source can serve
    // both syntaxes. A source without the 1.0 header is left as it is.
    if (m_cSyntax == VSHADERSYNTAX_NV_VP11)
        if (char* header = FindText(prepared, preparedLength, "!!VP1.0"))
            header[6] = '1';
    // Only the first occurrence is expanded, and the slack is sized for that one.
    if (char* at = FindText(prepared, preparedLength, kBaseTransform))
    {
        const char* expansion = m_cSyntax == VSHADERSYNTAX_NV_VP11 ? kBaseTransformVP11 : kBaseTransformVP10;
        const size_t expansionLength = std::strlen(expansion);
        // Length of the text after the macro. With 100 characters and the macro at offset 20, this
        // is 100 - 20 - 14 = 66.
        const size_t tail = preparedLength - size_t(at - prepared) - (sizeof(kBaseTransform) - 1);
        // The tail moves first, or the longer expansion would overwrite it. Source and target
        // overlap, which rules out memcpy, and the extra byte carries the closing zero along.
        std::memmove(at + expansionLength, at + sizeof(kBaseTransform) - 1, tail + 1);
        std::memcpy(at, expansion, expansionLength);
        // In the example the 31 characters of the 1.1 expansion replace 14, so the length grows
        // from 100 to 117.
        preparedLength += expansionLength - (sizeof(kBaseTransform) - 1);
    }
    m_pPrepared = prepared;
    textOut = prepared;
    lengthOut = int(preparedLength);
    // Taken over the prepared text rather than the source, so the syntax chosen and the expanded
    // macro count towards it.
    m_iChecksum = Helper_GetUniqueChecksum(prepared, int(preparedLength));
    return true;
}

void NVVertexProgram::FreeSource()
{
    KestoDealloc_dbg(m_pPrepared);
    // Clearing the pointer keeps a later call, such as the destructor's, from releasing the same
    // text twice.
    m_pPrepared = nullptr;
}

// Loads the text into a newly generated program object and leaves that program bound on success.
// Each failure path stores its reason in ShaderProgramLastError and returns false.
bool NVVertexProgram::Compile(const void* text, int length, int customFlags)
{
    (void)customFlags;
    ShaderProgramLastError.Reset();
    const char* program = static_cast<const char*>(text);
    if (program && length < 0)
        length = int(std::strlen(program));
    if (!program || length < 1)
    {
        ShaderProgramLastError = "no source specified";
        return false;
    }
    // Drains errors left by earlier GL calls, so that the check after loading speaks only for this
    // program.
    GetGLErrorString();
    GLuint id = 0;
    CallGLProc<PFNGLGENPROGRAMSNVPROC>(g_GL.glGenProgramsNV, GLsizei(1), &id);
    // The id also stays 0 when the entry point is missing, so this test covers that case as well.
    if (id == 0)
    {
        ShaderProgramLastError = "Failed to generate handle";
        return false;
    }
    m_iHandle = id;
    // The driver may reuse the number of a deleted program. Spoiling the cached id makes sure the
    // bind below really reaches GL.
    g_NVVertexProgramCache.iBound = 0xFFFFFFFFu;
    BindProgramNV(id);
    CallGLProc<PFNGLLOADPROGRAMNVPROC>(g_GL.glLoadProgramNV, GLenum(GL_VERTEX_PROGRAM_NV), id,
                                       GLsizei(length), reinterpret_cast<const GLubyte*>(program));
    if (const char* error = GetGLErrorString())
    {
        // The text is copied before the handle goes, because FreeHandle queries GL errors itself
        // and may change what the pointer shows.
        const VString message = error;
        FreeHandle();
        ShaderProgramLastError = message;
        return false;
    }
    return true;
}

// Returns true only if a program was deleted without a GL error; an object without a handle gives
// false.
bool NVVertexProgram::FreeHandle()
{
    if (!m_iHandle)
        return false;
    // Binding 0 first keeps the cache from naming an id that the driver may soon hand out again.
    if (g_NVVertexProgramCache.iBound == m_iHandle)
        BindProgramNV(0);
    if (!CallGLProc<PFNGLISPROGRAMNVPROC>(g_GL.glIsProgramNV, GLuint(m_iHandle)))
        return false;
    // Older errors are dropped here so that the return value reflects the deletion alone.
    GetGLErrorString();
    const GLuint id = m_iHandle;
    CallGLProc<PFNGLDELETEPROGRAMSNVPROC>(g_GL.glDeleteProgramsNV, GLsizei(1), &id);
    m_iHandle = 0;
    return GetGLErrorString() == nullptr;
}

void NVVertexProgram::GetStateFunctions(VShaderProgramBindFunc_t* bind, VShaderProgramBindFunc_t* unbind,
                                        VShaderProgramResetFunc_t* reset)
{
    *bind = &BindVertexProgramNV;
    *unbind = &UnbindVertexProgramNV;
    *reset = &ResetVertexProgramNV;
}

int NVVertexProgram::IsSupported()
{
    return GLExtensions.vertex_program ? 1 : 0;
}

// Flattens the six colours into 18 floats and uploads them at once. Program parameters are shared
// by the NV vertex programs, so the values last until something writes those registers again.
bool NVVertexProgram::TrackLightGridInfo(Shader_t* shader, const VVertex3f colors[6])
{
    (void)shader;
    float values[18];
    LightGridColorsToFloats(colors, values);
    UploadLightGridColorsNV(values);
    return true;
}

// The null fragment setter tells the caller that this back-end takes no fragment constants.
void NVVertexProgram::GetSetConstFunctionPointers(VShaderProgramConstFunc_t* vertexSetter,
                                                  VShaderProgramConstFunc_t* fragmentSetter)
{
    *vertexSetter = &SetVertexConstantNV;
    *fragmentSetter = nullptr;
}

void NVVertexProgram::GetPerFrameUpdateFunc(VShaderProgramResetFunc_t* perFrame)
{
    *perFrame = &UpdateVertexProgramNVPerFrame;
}

// Shares bind and unbind with the 1.0 class but supplies no reset function, so the pointer handed
// out is null.
void NVVertexProgram11::GetStateFunctions(VShaderProgramBindFunc_t* bind, VShaderProgramBindFunc_t* unbind,
                                          VShaderProgramResetFunc_t* reset)
{
    *bind = &BindVertexProgramNV;
    *unbind = &UnbindVertexProgramNV;
    *reset = nullptr;
}

// Enables vertex programs, binds this one, sets up matrix tracking, then sends the pass's own
// registers and last the light-grid colours. The pass must match the program, whose class is taken
// on trust by the cast.
void BindVertexProgramNV(Shader_t* pass, VShaderProgramBaseClass* program)
{
    EnableVertexProgramsNV();
    BindProgramNV(static_cast<NVVertexProgram*>(program)->GetHandle());
    // The mask can restart from zero because the loop writes all four slots, including those the
    // pass leaves unused.
    g_NVVertexProgramCache.iTracking = 0;
    for (int k = 0; k < 4; ++k)
    {
        const GLenum transform = GLenum(pass->m_iTrackTransform[k]);
        if (transform)
        {
            // Slot k fills registers 4k to 4k + 3, so the combined matrix at k = 2 lands in c[8]
            // to c[11]. The pass's value selects the variant of the matrix, such as its inverse or
            // transpose.
            TrackMatrix(GLuint(4 * k), kTrackedMatrix[k], transform);
            g_NVVertexProgramCache.iTracking |= 1u << k;
        }
        else
            TrackMatrix(GLuint(4 * k), GL_NONE, GL_IDENTITY_NV);
    }
    SendPassVertexRegisters(pass, &SetVertexConstantNV);
    // Coming after the pass registers, these colours win if the pass also wrote to registers 32 to
    // 37.
    if (pass->m_bVPLightGrid)
        UploadLightGridColorsNV(TrackedLightGridColors);
}

// Tracking is left in place, as the next bind rewrites all four slots and ResetVertexProgramNV
// clears them.
void UnbindVertexProgramNV(Shader_t* pass, VShaderProgramBaseClass* program)
{
    (void)pass;
    (void)program;
    BindProgramNV(0);
    DisableVertexProgramsNV();
}

// Uses the mask to release only tracked slots: with a value of 5, addresses 0 and 8 are released
// and 4 and 12 are skipped.
void ResetVertexProgramNV()
{
    DisableVertexProgramsNV();
    for (int k = 0; k < 4; ++k)
        if (g_NVVertexProgramCache.iTracking & (1u << k))
            TrackMatrix(GLuint(4 * k), GL_NONE, GL_IDENTITY_NV);
    g_NVVertexProgramCache.iTracking = 0;
}

void SetVertexConstantNV(int reg, const float* value)
{
    // A negative register would become a huge unsigned address in the cast, so it is ignored, as
    // is a null value.
    if (reg >= 0 && value)
        ProgramParameter(GLuint(reg), value);
}

// Expects 18 floats, three per colour. The last colour, i = 5, reads elements 15 to 17 and fills
// register 37.
void UploadLightGridColorsNV(const float* colors)
{
    for (int i = 0; i < 6; ++i)
        ProgramParameter(GLuint(32 + i), colors[3 * i], colors[3 * i + 1], colors[3 * i + 2], 1.0f);
}

// Refreshes registers 16 to 26, which all NV vertex programs share, so a single call serves a
// whole frame. Without a context or camera, the inverse eye matrix in 16 to 19 and the position in
// 24 keep their former values, while the rest is still sent.
void UpdateVertexProgramNVPerFrame()
{
    QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    const QelContextCamera_cl* camera = context ? context->GetCamera() : nullptr;
    if (camera)
    {
        QelMatrix4x4_cl inverse;
        camera->GetInverseEyeMatrix(inverse);
        const float* m = inverse.GetFloatPtr();
        // Gathers every fourth element, so r = 1 sends m[1], m[5], m[9] and m[13] to register 17.
        // This transposes the memory order.
        for (int r = 0; r < 4; ++r)
            ProgramParameter(GLuint(16 + r), m[r], m[4 + r], m[8 + r], m[12 + r]);
    }
    const float* e = g_CoreView.fEyeMatrix;
    for (int r = 0; r < 4; ++r)
        ProgramParameter(GLuint(20 + r), e[r], e[4 + r], e[8 + r], e[12 + r]);
    if (camera)
    {
        const QelVector_cl& position = camera->GetPosition();
        ProgramParameter(24, position.x, position.y, position.z, 1.0f);
    }
    ProgramParameter(25, Quelta::Timer.GetTime(), Quelta::Timer.GetTimeDifference(), 0.0f, 0.0f);
    ProgramParameter(26, 2.0f, g_fStoredAttenuationBias, 0.0f, 0.0f);
}

// ---------------------------------------------------------------------------------------------------
// Register combiners

NVCombinerProgram::~NVCombinerProgram()
{
    // The cache knows a set-up by its address. A new program allocated at the same place would
    // otherwise pass for already applied and never be sent.
    if (g_NVCombinerCache.pApplied == &m_Setup)
        g_NVCombinerCache.pApplied = nullptr;
}

// The source is a binary record rather than text, so its length has to equal the structure size
// exactly. The output text parameters stay untouched.
bool NVCombinerProgram::PreCompile(const void* source, int length, const char*& textOut, int& lengthOut,
                                   int customFlags)
{
    (void)textOut;
    (void)lengthOut;
    (void)customFlags;
    ShaderProgramLastError.Reset();
    if (!source || length != int(sizeof(CombinerSetup_t)))
        return false;
    std::memcpy(&m_Setup, source, sizeof(m_Setup));
    return true;
}

// Issues no GL calls; it stores the record and checks its limits, and BindCombiners sends it
// later.
bool NVCombinerProgram::Compile(const void* text, int length, int customFlags)
{
    (void)customFlags;
    ShaderProgramLastError.Reset();
    if (!text || length != int(sizeof(CombinerSetup_t)))
    {
        ShaderProgramLastError = "wrong structure size";
        return false;
    }
    std::memcpy(&m_Setup, text, sizeof(m_Setup));
    // The plain register-combiner syntax allows two general stages and one shared pair of
    // constants, so a record with three stages is refused here.
    if (m_cSyntax == VSHADERSYNTAX_NV_RC && (m_Setup.m_bPerStageConstants || m_Setup.m_iGeneralCombiners > 2))
    {
        ShaderProgramLastError = "Combiner uses combiner2 features";
        return false;
    }
    return true;
}

const char* NVCombinerProgram::GetLastError()
{
    return GetShaderProgramLastError();
}

// A bytewise comparison includes padding, so equal set-ups match only if their unused bytes agree
// too. The other program must be a combiner program, since the cast does not check it.
bool NVCombinerProgram::IsSameProgram(VShaderProgramBaseClass* other)
{
    return other &&
           std::memcmp(&m_Setup, &static_cast<NVCombinerProgram*>(other)->m_Setup, sizeof(m_Setup)) == 0;
}

void NVCombinerProgram::GetStateFunctions(VShaderProgramBindFunc_t* bind, VShaderProgramBindFunc_t* unbind,
                                          VShaderProgramResetFunc_t* reset)
{
    *bind = &BindCombiners;
    *unbind = &UnbindCombiners;
    *reset = &ResetCombiners;
}

int NVCombinerProgram::IsSupported()
{
    return GLExtensions.register_combiners ? 1 : 0;
}

// Differs from the base class only in its reset, which has per-stage constants to switch off.
void NVCombiner2Program::GetStateFunctions(VShaderProgramBindFunc_t* bind, VShaderProgramBindFunc_t* unbind,
                                           VShaderProgramResetFunc_t* reset)
{
    *bind = &BindCombiners;
    *unbind = &UnbindCombiners;
    *reset = &ResetCombiners2;
}

int NVCombiner2Program::IsSupported()
{
    return GLExtensions.register_combiners && GLExtensions.register_combiners2 ? 1 : 0;
}

// Sends the stage count and constant colours on every bind, but the input, output and final
// records only when another set-up was applied last.
void BindCombiners(Shader_t* pass, VShaderProgramBaseClass* program)
{
    (void)pass;
    const CombinerSetup_t& setup = static_cast<NVCombinerProgram*>(program)->GetSetup();
    EnableCombiners();
    CallGLProc<PFNGLCOMBINERPARAMETERINVPROC>(
        g_GL.glCombinerParameteriNV, GLenum(GL_NUM_GENERAL_COMBINERS_NV), GLint(setup.m_iGeneralCombiners));
    if (!setup.m_bPerStageConstants)
    {
        // Without the second extension this capability is unknown to GL, and disabling it would
        // raise an error.
        if (GLExtensions.register_combiners2)
            GLDisableCap(GL_PER_STAGE_CONSTANTS_NV);
        // In shared mode all stages use one pair of colours, so only entry 0 of each array counts.
        CallGLProc<PFNGLCOMBINERPARAMETERFVNVPROC>(g_GL.glCombinerParameterfvNV,
                                                   GLenum(GL_CONSTANT_COLOR0_NV), setup.m_Constant0[0]);
        CallGLProc<PFNGLCOMBINERPARAMETERFVNVPROC>(g_GL.glCombinerParameterfvNV,
                                                   GLenum(GL_CONSTANT_COLOR1_NV), setup.m_Constant1[0]);
    }
    else
    {
        GLEnableCap(GL_PER_STAGE_CONSTANTS_NV);
        // The record holds the colours of 8 stages, whatever count a host wrote.
        const int stages = Clamp(setup.m_iGeneralCombiners, 0, 8);
        for (int i = 0; i < stages; ++i)
        {
            CallGLProc<PFNGLCOMBINERSTAGEPARAMETERFVNVPROC>(
                g_GL.glCombinerStageParameterfvNV, GLenum(GL_COMBINER0_NV + i), GLenum(GL_CONSTANT_COLOR0_NV),
                setup.m_Constant0[i]);
            CallGLProc<PFNGLCOMBINERSTAGEPARAMETERFVNVPROC>(
                g_GL.glCombinerStageParameterfvNV, GLenum(GL_COMBINER0_NV + i), GLenum(GL_CONSTANT_COLOR1_NV),
                setup.m_Constant1[i]);
        }
    }
    // Rebinding the set-up applied last stops here, which saves up to 96 calls, 32 for each of the
    // three kinds of record.
    if (g_NVCombinerCache.pApplied == &setup)
        return;
    g_NVCombinerCache.pApplied = &setup;
    // The record holds 32 records of each kind, whatever counts a host wrote.
    const int inputs = Clamp(setup.m_iNumInputs, 0, COMBINER_MAX_RECORDS);
    for (int i = 0; i < inputs; ++i)
    {
        // The fields hold GL enum values as they are and go to the driver without translation.
        const CombinerInput_t& in = setup.m_Inputs[i];
        CallGLProc<PFNGLCOMBINERINPUTNVPROC>(
            g_GL.glCombinerInputNV, GLenum(in.m_iStage), GLenum(in.m_iPortion), GLenum(in.m_iVariable),
            GLenum(in.m_iInput), GLenum(in.m_iMapping), GLenum(in.m_iComponentUsage));
    }
    const int outputs = Clamp(setup.m_iNumOutputs, 0, COMBINER_MAX_RECORDS);
    for (int i = 0; i < outputs; ++i)
    {
        const CombinerOutput_t& out = setup.m_Outputs[i];
        CallGLProc<PFNGLCOMBINEROUTPUTNVPROC>(
            g_GL.glCombinerOutputNV, GLenum(out.m_iStage), GLenum(out.m_iPortion), GLenum(out.m_iABOutput),
            GLenum(out.m_iCDOutput), GLenum(out.m_iSumOutput), GLenum(out.m_iScale), GLenum(out.m_iBias),
            GLboolean(out.m_bABDotProduct), GLboolean(out.m_bCDDotProduct), GLboolean(out.m_bMuxSum));
    }
    const int finals = Clamp(setup.m_iNumFinalInputs, 0, COMBINER_MAX_RECORDS);
    for (int i = 0; i < finals; ++i)
    {
        const CombinerFinalInput_t& in = setup.m_FinalInputs[i];
        CallGLProc<PFNGLFINALCOMBINERINPUTNVPROC>(g_GL.glFinalCombinerInputNV, GLenum(in.m_iVariable),
                                                  GLenum(in.m_iInput), GLenum(in.m_iMapping),
                                                  GLenum(in.m_iComponentUsage));
    }
}

// The applied record stays cached, because GL keeps combiner settings while the capability is off.
// Binding the same program again needs no new records.
void UnbindCombiners(Shader_t* pass, VShaderProgramBaseClass* program)
{
    (void)pass;
    (void)program;
    DisableCombiners();
}

void ResetCombiners()
{
    DisableCombiners();
}

// Needs no extension test, as only NVCombiner2Program hands it out and its IsSupported demands
// both extensions.
void ResetCombiners2()
{
    GLDisableCap(GL_PER_STAGE_CONSTANTS_NV);
}

// ---------------------------------------------------------------------------------------------------
// Texture shaders

bool NVTextureShaderProgram::PreCompile(const void* source, int length, const char*& textOut, int& lengthOut,
                                        int customFlags)
{
    (void)textOut;
    (void)lengthOut;
    (void)customFlags;
    ShaderProgramLastError.Reset();
    if (!source || length != int(sizeof(GF3PixelShaderSetup_t)))
        return false;
    std::memcpy(&m_Setup, source, sizeof(m_Setup));
    return true;
}

// Accepts only a record of the exact structure size and keeps a copy; the GL calls wait until
// BindTextureShader.
bool NVTextureShaderProgram::Compile(const void* text, int length, int customFlags)
{
    (void)customFlags;
    ShaderProgramLastError.Reset();
    if (!text || length != int(sizeof(GF3PixelShaderSetup_t)))
        return false;
    std::memcpy(&m_Setup, text, sizeof(m_Setup));
    return true;
}

const char* NVTextureShaderProgram::GetLastError()
{
    return GetShaderProgramLastError();
}

bool NVTextureShaderProgram::IsSameProgram(VShaderProgramBaseClass* other)
{
    return other &&
           std::memcmp(&m_Setup, &static_cast<NVTextureShaderProgram*>(other)->m_Setup, sizeof(m_Setup)) == 0;
}

void NVTextureShaderProgram::GetStateFunctions(VShaderProgramBindFunc_t* bind,
                                               VShaderProgramBindFunc_t* unbind,
                                               VShaderProgramResetFunc_t* reset)
{
    *bind = &BindTextureShader;
    *unbind = &UnbindTextureShader;
    *reset = &ResetTextureShader;
}

int NVTextureShaderProgram::IsSupported()
{
    return GLExtensions.texture_shader ? 1 : 0;
}

// Programs one stage per texture unit that the pass uses, so the pass's unit count has to be set
// before binding. The last unit handled stays active.
void BindTextureShader(Shader_t* pass, VShaderProgramBaseClass* program)
{
    const GF3PixelShaderSetup_t& setup = static_cast<NVTextureShaderProgram*>(program)->GetSetup();
    const int stages = Clamp(pass->m_iTextureUnitsInUse, 0, SHADER_MAX_STAGES);
    for (int s = 0; s < stages; ++s)
    {
        const TextureShaderStage_t& stage = setup.m_Stages[s];
        // Texture environment calls act on the active unit, so the unit has to be selected before
        // the settings that follow.
        g_TextureManager.SetActiveTextureUnit(s);
        GLEnableCap(GL_TEXTURE_SHADER_NV);
        g_GL.TexEnvi(GL_TEXTURE_SHADER_NV, GL_SHADER_OPERATION_NV, GLint(stage.m_iOperation));
        // Zero in this and the next two fields means "not given" and leaves the unit's present
        // setting alone.
        if (stage.m_iCullModes)
            g_GL.TexEnvi(GL_TEXTURE_SHADER_NV, GL_CULL_MODES_NV, GLint(stage.m_iCullModes));
        if (stage.m_iDotMapping)
            g_GL.TexEnvi(GL_TEXTURE_SHADER_NV, GL_RGBA_UNSIGNED_DOT_PRODUCT_MAPPING_NV,
                         GLint(stage.m_iDotMapping));
        if (stage.m_iPreviousInput)
            g_GL.TexEnvi(GL_TEXTURE_SHADER_NV, GL_PREVIOUS_TEXTURE_INPUT_NV, GLint(stage.m_iPreviousInput));
        // Only these operations take extra parameters: the offset forms need a matrix, the scaled
        // one also a bias and a scale, and the constant-eye reflection needs an eye vector.
        switch (stage.m_iOperation)
        {
        case GL_OFFSET_TEXTURE_2D_NV:
            g_GL.TexEnvfv(GL_TEXTURE_SHADER_NV, GL_OFFSET_TEXTURE_MATRIX_NV, stage.m_OffsetMatrix);
            break;
        case GL_OFFSET_TEXTURE_2D_SCALE_NV:
            g_GL.TexEnvfv(GL_TEXTURE_SHADER_NV, GL_OFFSET_TEXTURE_MATRIX_NV, stage.m_OffsetMatrix);
            g_GL.TexEnvf(GL_TEXTURE_SHADER_NV, GL_OFFSET_TEXTURE_BIAS_NV, stage.m_fOffsetBias);
            g_GL.TexEnvf(GL_TEXTURE_SHADER_NV, GL_OFFSET_TEXTURE_SCALE_NV, stage.m_fOffsetScale);
            break;
        case GL_DOT_PRODUCT_CONST_EYE_REFLECT_CUBE_MAP_NV:
            g_GL.TexEnvfv(GL_TEXTURE_SHADER_NV, GL_CONST_EYE_NV, stage.m_ConstEye);
            break;
        default: break;
        }
    }
}

void UnbindTextureShader(Shader_t* pass, VShaderProgramBaseClass* program)
{
    (void)pass;
    (void)program;
    GLDisableCap(GL_TEXTURE_SHADER_NV);
}

// Walks the hardware's units rather than those of a pass, since no pass is known here. It leaves
// the last unit active.
void ResetTextureShader()
{
    const int units = Clamp(g_iGLTextureUnitCount, 0, SHADER_MAX_STAGES);
    for (int unit = 0; unit < units; ++unit)
    {
        g_TextureManager.SetActiveTextureUnit(unit);
        GLDisableCap(GL_TEXTURE_SHADER_NV);
    }
}
