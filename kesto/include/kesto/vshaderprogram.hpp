// GPU programs: the base class of the program back-ends, one class per program syntax, and the
// records they compile from. The engine's program registry creates, shares and binds them.
#pragma once

#include "vrefcounter.hpp"
#include "vvertex.hpp"

struct Shader_t;
class VShaderProgramBaseClass;

// GPU program syntax ids, one numbering for the whole system.
enum VShaderProgramSyntax_e
{
    VSHADERSYNTAX_NONE = 0,
    VSHADERSYNTAX_NV_VP10 = 1, // NV_vertex_program text
    VSHADERSYNTAX_NV_VP11 = 2, // NV_vertex_program1_1 text
    VSHADERSYNTAX_EXT_VS = 3,  // EXT_vertex_shader program
    VSHADERSYNTAX_NV_RC = 4,   // NV_register_combiners set-up
    VSHADERSYNTAX_NV_RC2 = 5,  // NV_register_combiners2 set-up
    VSHADERSYNTAX_NV_TS = 6,   // NV_texture_shader set-up
    VSHADERSYNTAX_ATI_FS = 7,  // ATI_fragment_shader program
    VSHADERSYNTAX_GLSL = 10,   // GLSL program object
    VSHADERSYNTAX_COUNT = 16   // per-syntax tables have this many entries
};

// Compile flags (custom flags) of a program.
constexpr int VSHADERPROGRAM_VERTEX = 0x1;
constexpr int VSHADERPROGRAM_FRAGMENT = 0x2;
// The text to compile of a source description was allocated (by include expansion) and the
// caller frees it.
constexpr int VSHADERPROGRAM_TEXT_ALLOCATED = 0x100;

// Flag byte of a program: bit 0 asks the registry to expand "#include" statements first.
constexpr uint8_t VSHADERPROGRAMFLAG_EXPAND_INCLUDES = 0x1;

// One source of a multi-source program (GLSL vertex and fragment shader).
struct VSingleProgramSourceDesc_t
{
    const char* m_szSource = nullptr; // the source text
    int m_iSourceLength = 0;
    int m_iFlags = 0; // VSHADERPROGRAM_VERTEX / _FRAGMENT / _TEXT_ALLOCATED
    char* m_szTextToCompile = nullptr;
    int m_iTextToCompileLength = 0;

    bool HasSource() const { return m_szSource && m_iSourceLength > 0; }
};

// Register-combiner set-up: the wiring of the NV register combiners. Written as named fields in
// effect libraries; compiled by the combiner back-ends.
struct CombinerInput_t
{
    uint32_t m_iStage, m_iPortion, m_iVariable, m_iInput, m_iMapping, m_iComponentUsage;
};
struct CombinerOutput_t
{
    uint32_t m_iStage, m_iPortion, m_iABOutput, m_iCDOutput, m_iSumOutput, m_iScale, m_iBias;
    uint8_t m_bABDotProduct, m_bCDDotProduct, m_bMuxSum, m_cPad;
};
struct CombinerFinalInput_t
{
    uint32_t m_iVariable, m_iInput, m_iMapping, m_iComponentUsage;
};

constexpr int COMBINER_MAX_RECORDS = 32;

struct CombinerSetup_t
{
    int16_t m_iGeneralCombiners;
    int16_t m_iNumInputs;
    int16_t m_iNumOutputs;
    int16_t m_iNumFinalInputs;
    uint8_t m_bPerStageConstants;
    uint8_t m_cPad[3];
    float m_Constant0[8][4]; // constant colour 0 of stages 0 to 7
    float m_Constant1[8][4];
    CombinerInput_t m_Inputs[COMBINER_MAX_RECORDS];
    CombinerOutput_t m_Outputs[COMBINER_MAX_RECORDS];
    CombinerFinalInput_t m_FinalInputs[COMBINER_MAX_RECORDS];
};
static_assert(sizeof(CombinerOutput_t) == 32 && sizeof(CombinerSetup_t) == 12 + 256 + 768 + 1024 + 512);

// Texture-shader set-up: one record per texture stage.
struct TextureShaderStage_t
{
    uint32_t m_iOperation;
    uint32_t m_iPreviousInput;
    uint32_t m_iCullModes;
    uint32_t m_iDotMapping; // RGBA unsigned dot-product mapping
    float m_OffsetMatrix[4];
    float m_fOffsetBias;
    float m_fOffsetScale;
    float m_ConstEye[3];
    uint32_t m_iFurther; // the word after the eye vector
};
struct GF3PixelShaderSetup_t
{
    TextureShaderStage_t m_Stages[8];
};
static_assert(sizeof(GF3PixelShaderSetup_t) == 8 * 56);

// Plain functions a supported program class hands to the registry.
using VShaderProgramBindFunc_t = void (*)(Shader_t* shader, VShaderProgramBaseClass* program);
using VShaderProgramResetFunc_t = void (*)();
using VShaderProgramConstFunc_t = void (*)(int reg, const float* value);

// The virtual slots, in order: 0 deleting destructor, 1 PreCompile, 2 FreeSource, 3 Compile,
// 4 GetLastError, 5 FreeHandle, 6 IsSameProgram, 7 GetStateFunctions, 8 IsSupported,
// 9 GetRequiredSyntaxMask, 10 TrackLightGridInfo, 11 PreCompileMultiple, 12 CompileMultiple,
// 13 GetSetConstFunctionPointers, 14 GetPerFrameUpdateFunc. Slots 9 to 14 have defaults.
class VShaderProgramBaseClass : public VRefCounter
{
public:
    explicit VShaderProgramBaseClass(uint8_t syntax, uint8_t flags = 0) : m_cSyntax(syntax), m_cFlags(flags)
    {
    }
    ~VShaderProgramBaseClass() override = default;

    // Prepares a source (length < 0: up to the end of the text); outputs the text to compile.
    virtual bool PreCompile(const void* source, int length, const char*& textOut, int& lengthOut,
                            int customFlags) = 0;
    // Frees what PreCompile allocated.
    virtual void FreeSource() = 0;
    virtual bool Compile(const void* text, int length, int customFlags) = 0;
    // The last compile error, or null when there is none.
    virtual const char* GetLastError() = 0;
    // Deletes the GL object; true on success.
    virtual bool FreeHandle() = 0;
    // Another program of the same syntax that does the same.
    virtual bool IsSameProgram(VShaderProgramBaseClass* other) = 0;
    virtual void GetStateFunctions(VShaderProgramBindFunc_t* bind, VShaderProgramBindFunc_t* unbind,
                                   VShaderProgramResetFunc_t* reset) = 0;
    // Non-zero when the class's extensions are present.
    virtual int IsSupported() = 0;

    // The syntaxes whose GL state a bound program of this class occupies: 1 << syntax.
    virtual uint32_t GetRequiredSyntaxMask() { return 1u << m_cSyntax; }
    // Uploads six light-grid colours for the pass: none by default.
    virtual bool TrackLightGridInfo(Shader_t* shader, const VVertex3f colors[6])
    {
        (void)shader;
        (void)colors;
        return false;
    }
    virtual bool PreCompileMultiple(int count, VSingleProgramSourceDesc_t* sources)
    {
        (void)count;
        (void)sources;
        return false;
    }
    virtual bool CompileMultiple(int count, VSingleProgramSourceDesc_t* sources)
    {
        (void)count;
        (void)sources;
        return false;
    }
    virtual void GetSetConstFunctionPointers(VShaderProgramConstFunc_t* vertexSetter,
                                             VShaderProgramConstFunc_t* fragmentSetter)
    {
        if (vertexSetter)
            *vertexSetter = nullptr;
        if (fragmentSetter)
            *fragmentSetter = nullptr;
    }
    virtual void GetPerFrameUpdateFunc(VShaderProgramResetFunc_t* perFrame)
    {
        if (perFrame)
            *perFrame = nullptr;
    }

    uint8_t GetSyntax() const { return m_cSyntax; }
    uint8_t GetFlags() const { return m_cFlags; }
    bool ExpandsIncludes() const { return (m_cFlags & VSHADERPROGRAMFLAG_EXPAND_INCLUDES) != 0; }

    // 32-bit FNV-1a of the text (length < 0: up to its end).
    static uint32_t Helper_GetUniqueChecksum(const char* text, int length);

protected:
    uint8_t m_cSyntax;
    uint8_t m_cFlags;
};
