// The EXT_vertex_shader back-end and its statement language. EXT_vertex_shader has no text format:
// a program is built from GL calls between glBeginVertexShaderEXT and glEndVertexShaderEXT, so the
// engine compiles a small language into those calls.
//
// The language: statements end with ';' (line breaks and tabs are blanks, so a statement may span
// lines); '#' starts a comment to the end of its line and drops the statement begun before it.
// Declarations: "float s;", "vector v;", "const float k = 1;", "const vector k = 1, -0.5, 0, 2;".
// Operations (destination first): d = a;  d = -a;  d = a + b;  d = a - b;  d = a * b;
// d = a * b + c;  d = dot3(a, b);  d = dot4(a, b);  d = cross(a, b);  d = max(a, b);  d = min(a, b);
// d = setge(a, b);  d = setlt(a, b);  d = clamp(a, lo, hi);  d = frac(a);  d = floor(a);
// d = round(a);  d = exp2(s);  d = log2(s);  d = power(s, t);  d = rcp(s);  d = rsq(s);
// d = M * v;  d = a[s]. A scalar destination of a vector extracts one component (s = v.y); a vector
// destination of one component inserts (v.z = s). A suffix after a name is a swizzle over
// "0xyzwXYZW1i" (zero, components, negated components, one, minus one); on the destination its
// letters x, y, z, w are the write mask.
//
// Built-in names: matrices "MV", "MVPJ", "PJ", "TM", "WM", "iEM"; scalars "attenuationBias",
// "lightIntensity", "outFog"; vectors "globalArray", "inPos", "inNrml", "inCol", "inFog",
// "inTex0".."inTex7", "outPos", "outTex0".."outTex7", "outCol0", "outCol1" and "c0".."c95", the
// elements of the global array: 24 camera position, 25 (time, frame time), 28 to 30 the tracked
// light (position, colour and intensity, eye-space position), 32 to 37 the light-grid colours, 48
// onward the pass's constants (the parameter layout of the NV vertex programs).
#pragma once

#include <pipeline/qelcoreprogramclasses.hpp>

#include <kesto/vshaderprogram.hpp>

#include <cstdint>

// The handle is a GL vertex shader id; the checksum is of the source.
class EXTVertexShaderProgram : public GLObjectShaderProgram
{
public:
    EXTVertexShaderProgram() : GLObjectShaderProgram(VSHADERSYNTAX_EXT_VS, VSHADERPROGRAMFLAG_EXPAND_INCLUDES)
    {
    }

    // The checksum of the source identifies the program; the text to compile stays the source.
    bool PreCompile(const void* source, int length, const char*& textOut, int& lengthOut,
                    int customFlags) override;
    void FreeSource() override {}
    // Builds a GL vertex shader from the program text (CompileVertexLanguage).
    bool Compile(const void* text, int length, int customFlags) override;
    bool FreeHandle() override;
    void GetStateFunctions(VShaderProgramBindFunc_t* bind, VShaderProgramBindFunc_t* unbind,
                           VShaderProgramResetFunc_t* reset) override;
    int IsSupported() override;
    bool TrackLightGridInfo(Shader_t* shader, const VVertex3f colors[6]) override;
    void GetSetConstFunctionPointers(VShaderProgramConstFunc_t* vertexSetter,
                                     VShaderProgramConstFunc_t* fragmentSetter) override;
    void GetPerFrameUpdateFunc(VShaderProgramResetFunc_t* perFrame) override;
};

// ---------------------------------------------------------------------------------------------------
// Module state (one GL context's view)

struct VertexShaderEXTCache_t
{
    uint8_t iEnabled; // GL_VERTEX_SHADER_EXT: 0 off, 1 on, 2 the next call must set it
    int64_t iBound;   // the bound shader id; -1 the next bind must be sent
};
extern VertexShaderEXTCache_t g_VertexShaderEXTCache;

// The invariants all programs share, each created on first use (0 = not yet) and kept for the life of
// the GL context.
struct VertexShaderEXTInvariants_t
{
    uint32_t iGlobalArray;     // the first of 96 consecutive vector invariants
    uint32_t iWM;              // the eye matrix
    uint32_t iIEM;             // the camera's inverse eye matrix
    uint32_t iPJ;              // the projection matrix
    uint32_t iAttenuationBias; // the pixel-lighting attenuation bias
    uint32_t iLightIntensity;  // the bound pass's light intensity
};
extern VertexShaderEXTInvariants_t g_VertexShaderEXTInvariants;
constexpr int VERTEXSHADER_GLOBAL_ARRAY_SIZE = 96;

// The registry's start: cache off and nothing bound; every shared invariant forgotten (the GL
// context may be new).
void ResetVertexShaderEXTForRegistryStart();
// Every render-context activation: the next enable and bind reach GL whatever they ask for.
void ResetEXTAndATIStateCaches();
// The global array's first id, created when needed.
uint32_t GetVertexShaderGlobalArray();
// The shared invariant in the slot (one of g_VertexShaderEXTInvariants), created with the GL data
// type (GL_SCALAR_EXT, GL_MATRIX_EXT) when it does not exist yet.
uint32_t GetVertexShaderSharedInvariant(uint32_t& slot, unsigned int dataType);

// ---------------------------------------------------------------------------------------------------
// Bind, unbind and reset functions (see the registry's tables)

// Enables and binds the shader; the light-grid colours when the pass asks for them; when the global
// array exists, the pass's constants from element 48 and its tracked light (28 to 30); the light
// intensity invariant when it exists.
void BindVertexShaderEXT(Shader_t* pass, VShaderProgramBaseClass* program);
void UnbindVertexShaderEXT(Shader_t* pass, VShaderProgramBaseClass* program);
void ResetVertexShaderEXT();
// Global-array element 0 to 95; other registers are ignored.
void SetVertexConstantEXT(int reg, const float* value);
// Elements 32 to 37 = (red, green, blue, 1) of the six colours (18 floats).
void UploadLightGridColorsEXT(const float* colors);
// Once per rendered scene, in the main render context only: the matrices, camera position, times
// and attenuation bias.
void UpdateVertexShaderEXTPerFrame();

// ---------------------------------------------------------------------------------------------------
// The language compiler

// Compiles the program text into the vertex shader being defined (between glBeginVertexShaderEXT
// and glEndVertexShaderEXT); a negative length means up to the text's end. False with the reason in
// ShaderProgramLastError.
bool CompileVertexLanguage(const char* text, int length);
// The compiler's line counter (1-based) and whether a GL call it made reported an error.
extern int ShaderCompileLine;
extern bool ShaderCompileGLError;
// After a GL call of a statement compiler: false, with the GL error text in ShaderProgramLastError
// and ShaderCompileGLError set, when GL reports an error.
bool StatementGLCallOk();
// The start of a statement-language compile: a negative length becomes the text's; no text (or an
// empty one) is "No source code"; otherwise the line counter, the last error and the GL error flag
// start afresh.
bool BeginStatementCompile(const char* text, int& length);
// The end of a shader defined between begin and end calls: a compile that failed, or that the
// driver refused at the end, deletes the program's shader (FreeHandle) and keeps its message.
bool FinishDefinedShader(bool ok, VShaderProgramBaseClass& program);
