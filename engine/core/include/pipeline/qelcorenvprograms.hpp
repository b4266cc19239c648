// The NVIDIA program back-ends: vertex programs 1.0 and 1.1 (NV_vertex_program text), register
// combiners 1 and 2 and texture shaders (set-up records), with the bind, unbind and reset functions
// the renderer calls while it applies shader passes, and their state caches.
//
// NV vertex-program parameters, for program authors: 0-3 tracked modelview, 4-7 projection, 8-11
// modelview-projection (read by the expansion of $BASETRANSFORM), 12-15 texture matrix, 16-19 the
// camera's inverse eye matrix, 20-23 the eye matrix, 24 the camera position, 25 (time, frame time),
// 26 (2, attenuation bias), 28-30 the tracked light (position, colour and intensity, eye-space
// position), 32-37 the light-grid colours, 48 onward the pass's constants.
#pragma once

#include <pipeline/qelcoreprogramclasses.hpp>

#include <kesto/vshaderprogram.hpp>

#include <cstdint>

class NVVertexProgram : public GLObjectShaderProgram
{
public:
    NVVertexProgram() : NVVertexProgram(VSHADERSYNTAX_NV_VP10) {}
    ~NVVertexProgram() override;

    // Copies the text with room to grow, announces version 1.1 (syntax 2) and expands the first
    // "$BASETRANSFORM"; the checksum of the prepared text identifies the program.
    bool PreCompile(const void* source, int length, const char*& textOut, int& lengthOut,
                    int customFlags) override;
    void FreeSource() override;
    // Loads the text into a new GL program object.
    bool Compile(const void* text, int length, int customFlags) override;
    bool FreeHandle() override;
    void GetStateFunctions(VShaderProgramBindFunc_t* bind, VShaderProgramBindFunc_t* unbind,
                           VShaderProgramResetFunc_t* reset) override;
    int IsSupported() override;
    bool TrackLightGridInfo(Shader_t* shader, const VVertex3f colors[6]) override;
    void GetSetConstFunctionPointers(VShaderProgramConstFunc_t* vertexSetter,
                                     VShaderProgramConstFunc_t* fragmentSetter) override;
    void GetPerFrameUpdateFunc(VShaderProgramResetFunc_t* perFrame) override;

protected:
    // The handle is a GL program id; the checksum is of the prepared text.
    explicit NVVertexProgram(uint8_t syntax)
        : GLObjectShaderProgram(syntax, VSHADERPROGRAMFLAG_EXPAND_INCLUDES)
    {
    }

    char* m_pPrepared = nullptr; // the prepared text between PreCompile and FreeSource
};

class NVVertexProgram11 : public NVVertexProgram
{
public:
    NVVertexProgram11() : NVVertexProgram(VSHADERSYNTAX_NV_VP11) {}

    void GetStateFunctions(VShaderProgramBindFunc_t* bind, VShaderProgramBindFunc_t* unbind,
                           VShaderProgramResetFunc_t* reset) override;
    // Syntaxes 1 and 2: both classes drive the one NV vertex-program state.
    uint32_t GetRequiredSyntaxMask() override { return 0x6; }
    // The per-scene parameters are shared by all NV vertex programs; syntax 1 uploads them.
    void GetPerFrameUpdateFunc(VShaderProgramResetFunc_t* perFrame) override { (void)perFrame; }
};

class NVCombinerProgram : public VShaderProgramBaseClass
{
public:
    NVCombinerProgram() : NVCombinerProgram(VSHADERSYNTAX_NV_RC) {}
    // Forgets the combiner cache's wiring when it is this program's.
    ~NVCombinerProgram() override;

    // Copies the set-up (false, without a message, for a record of another size).
    bool PreCompile(const void* source, int length, const char*& textOut, int& lengthOut,
                    int customFlags) override;
    void FreeSource() override {}
    // Copies the set-up; syntax 4 refuses what needs register combiners 2.
    bool Compile(const void* text, int length, int customFlags) override;
    const char* GetLastError() override;
    bool FreeHandle() override { return true; }
    bool IsSameProgram(VShaderProgramBaseClass* other) override;
    void GetStateFunctions(VShaderProgramBindFunc_t* bind, VShaderProgramBindFunc_t* unbind,
                           VShaderProgramResetFunc_t* reset) override;
    int IsSupported() override;

    CombinerSetup_t& GetSetup() { return m_Setup; }

protected:
    explicit NVCombinerProgram(uint8_t syntax) : VShaderProgramBaseClass(syntax) {}

    CombinerSetup_t m_Setup{};
};

class NVCombiner2Program : public NVCombinerProgram
{
public:
    NVCombiner2Program() : NVCombinerProgram(VSHADERSYNTAX_NV_RC2) {}

    void GetStateFunctions(VShaderProgramBindFunc_t* bind, VShaderProgramBindFunc_t* unbind,
                           VShaderProgramResetFunc_t* reset) override;
    int IsSupported() override;
    // Syntaxes 4 and 5: both classes drive the one register-combiner state.
    uint32_t GetRequiredSyntaxMask() override { return 0x30; }
};

class NVTextureShaderProgram : public VShaderProgramBaseClass
{
public:
    NVTextureShaderProgram() : VShaderProgramBaseClass(VSHADERSYNTAX_NV_TS) {}

    // Copies the set-up (false for a record of another size).
    bool PreCompile(const void* source, int length, const char*& textOut, int& lengthOut,
                    int customFlags) override;
    void FreeSource() override {}
    bool Compile(const void* text, int length, int customFlags) override;
    const char* GetLastError() override;
    bool FreeHandle() override { return true; }
    bool IsSameProgram(VShaderProgramBaseClass* other) override;
    void GetStateFunctions(VShaderProgramBindFunc_t* bind, VShaderProgramBindFunc_t* unbind,
                           VShaderProgramResetFunc_t* reset) override;
    int IsSupported() override;

    GF3PixelShaderSetup_t& GetSetup() { return m_Setup; }

private:
    GF3PixelShaderSetup_t m_Setup{};
};

// ---------------------------------------------------------------------------------------------------
// State caches (one GL context's view)

struct NVCombinerCache_t
{
    bool bEnabled;                   // GL_REGISTER_COMBINERS_NV
    const CombinerSetup_t* pApplied; // the set-up whose wiring GL holds, compared by identity
};
struct NVVertexProgramCache_t
{
    bool bEnabled;      // GL_VERTEX_PROGRAM_NV
    uint32_t iBound;    // the bound program id
    uint32_t iTracking; // addresses the last bind tracks: 1 modelview, 2 projection, 4 MVP, 8 texture
};
extern NVCombinerCache_t g_NVCombinerCache;
extern NVVertexProgramCache_t g_NVVertexProgramCache;

// The registry's start: not enabled, no set-up applied (no id bound, nothing tracked).
void ResetNVCombinerCache();
void ResetNVVertexProgramCache();

// ---------------------------------------------------------------------------------------------------
// Bind, unbind and reset functions (see the registry's tables)

// Enables the combiners, sends the general-combiner count and the constant colours on every bind,
// and the wiring (inputs, outputs, final inputs) only when another set-up was applied last.
void BindCombiners(Shader_t* pass, VShaderProgramBaseClass* program);
void UnbindCombiners(Shader_t* pass, VShaderProgramBaseClass* program);
void ResetCombiners();
void ResetCombiners2();

// Enables and binds the program, tracks the pass's matrices, sends its constants from parameter 48,
// its tracked light (28 to 30) and, when it asks for them, the light-grid colours (32 to 37).
void BindVertexProgramNV(Shader_t* pass, VShaderProgramBaseClass* program);
void UnbindVertexProgramNV(Shader_t* pass, VShaderProgramBaseClass* program);
// Disables vertex programs and untracks the addresses the last bind tracked.
void ResetVertexProgramNV();
void SetVertexConstantNV(int reg, const float* value);
// Parameters 32 to 37 = (red, green, blue, 1) of the six colours (18 floats).
void UploadLightGridColorsNV(const float* colors);
// Once per rendered scene: parameters 16 to 26.
void UpdateVertexProgramNVPerFrame();

// The texture-shader operation of each stage in use, with its offset matrix, bias, scale or eye
// vector as the operation needs.
void BindTextureShader(Shader_t* pass, VShaderProgramBaseClass* program);
void UnbindTextureShader(Shader_t* pass, VShaderProgramBaseClass* program);
// Texture shaders off on every texture unit.
void ResetTextureShader();
