// The ATI_fragment_shader back-end and its statement language. Like EXT_vertex_shader, the
// extension has no text format: a shader is built from GL calls between glBeginFragmentShaderATI and
// glEndFragmentShaderATI, so the engine compiles a small language into those calls.
//
// The language: statements end with ';' (line breaks and tabs are blanks); '#' starts a comment to
// the end of its line, and the statement text before it stays. A statement is one of:
//   vector v;                    a register variable (registers 1 to 31; "out" is register 0)
//   tex0 base;                   a name for a texture register (tex0 .. tex5 are registers 0 to 5)
//   const0 = 1, -0.5, 0, 1;      a constant ("const0" .. "const7")
//   texsample_str(t0, coord0);   sample a texture into a register (also texsample_stq, _str_dr,
//                                _stq_dq, _strq, _strq_dq; the second operand may be a register)
//   v = texcoord_str(coord0);    pass texture coordinates (the same six swizzles as texcoord_*)
//   d = a;  d = a + b;  d = a * b;  d = a - b;  d = a * b + c;  d = dot3(a, b);  d = dot4(a, b);
//   d = lerp(a, b, c);  d = cnd(a, b, c);  d = cnd0(a, b, c);  d = dot2add(a, b, c);
// An operation's operands may be wrapped in an operand modifier (comp, bias, bias_comp, 2x,
// 2x_comp, 2x_bias, 2x_bias_comp, negate, negate_comp, ... negate_2x_bias_comp), the whole right
// side in a destination modifier (2x, 4x, 8x, half, quarter, eighth, clamp, clamp_2x, ...
// clamp_eighth); a bare "2x" is always the destination modifier. A destination suffix is the write
// mask (r, g, b, rg, rb, gb, rgb) or "a" for the alpha operation; an operand suffix replicates one
// component (r, g, b, a; rgb none). Other operands: "zero", "one", "primary_color", "out".
#pragma once

#include <pipeline/qelcoreprogramclasses.hpp>

#include <kesto/vshaderprogram.hpp>

#include <cstdint>

// The handle is a GL fragment shader id; the checksum is of the source.
class ATIFragmentShaderProgram : public GLObjectShaderProgram
{
public:
    ATIFragmentShaderProgram()
        : GLObjectShaderProgram(VSHADERSYNTAX_ATI_FS, VSHADERPROGRAMFLAG_EXPAND_INCLUDES)
    {
    }

    // The checksum of the source identifies the program; the text to compile stays the source.
    bool PreCompile(const void* source, int length, const char*& textOut, int& lengthOut,
                    int customFlags) override;
    void FreeSource() override {}
    // Builds a GL fragment shader from the program text (CompileFragmentLanguage).
    bool Compile(const void* text, int length, int customFlags) override;
    bool FreeHandle() override;
    void GetStateFunctions(VShaderProgramBindFunc_t* bind, VShaderProgramBindFunc_t* unbind,
                           VShaderProgramResetFunc_t* reset) override;
    int IsSupported() override;
};

// ---------------------------------------------------------------------------------------------------
// Module state (one GL context's view)

struct FragmentShaderATICache_t
{
    uint8_t iEnabled; // GL_FRAGMENT_SHADER_ATI: 0 off, 1 on, 2 the next call must set it
    int64_t iBound;   // the bound shader id; -1 the next bind must be sent
};
extern FragmentShaderATICache_t g_FragmentShaderATICache;

// The registry's start: off and shader 0 bound.
void ResetFragmentShaderATIForRegistryStart();
// Every render-context activation (ResetEXTAndATIStateCaches): the next enable and bind reach GL.
void InvalidateFragmentShaderATICache();

// Enables and binds the shader and sends the pass's fragment constants to GL_CON_0_ATI onward.
void BindFragmentShaderATI(Shader_t* pass, VShaderProgramBaseClass* program);
void UnbindFragmentShaderATI(Shader_t* pass, VShaderProgramBaseClass* program);
void ResetFragmentShaderATI();

// Compiles the program text into the fragment shader being defined (between
// glBeginFragmentShaderATI and glEndFragmentShaderATI); a negative length means up to the text's
// end. False with the reason in ShaderProgramLastError (none for a statement of more than 63
// pattern characters).
bool CompileFragmentLanguage(const char* text, int length);
