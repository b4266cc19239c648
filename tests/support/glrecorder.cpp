/*
 * Replaces the GL function table with functions that write their calls down, so shader code can
 * run without a driver and a test can compare what it called. While a RecordingGL is alive, a call
 * through g_GL reaches a free function here, which finds the recorder through s_pCurrent, adds a
 * Call with typed arguments through Record and, where the caller expects an answer, makes up a
 * handle, symbol or zero value. Call::ToString and Lines turn the record into text. FailCall
 * arranges an error that a later GetError returns. Construction and destruction must nest, since a
 * recorder restores the state it found.
 */
#include "glrecorder.hpp"

#include <materials/qelcoreshaderregistry.hpp>

#include <cstdio>
#include <cstring>

namespace glrec
{
// The table entries are plain functions without an object argument, so this static is their only
// way to the recorder. It is null while no recorder exists.
RecordingGL* RecordingGL::s_pCurrent = nullptr;

namespace
{
// Pairs a GL constant with the text EnumName prints for it. The table is searched from the front,
// so if two names share a value the earlier entry decides the text.
struct EnumNameEntry
{
    // Kept as a 32-bit number so that it compares directly with the value EnumName gets back from
    // an argument.
    uint32_t value;
    // Points to a string literal made by the macro below, so it stays valid for the whole run and
    // needs no owner.
    const char* name;
};
// The constant gets its GL_ prefix by pasting while the text keeps the bare name: GLREC_ENUM(RED)
// gives {uint32_t(GL_RED), "RED"},. The comma is part of the macro, which is why the entries of
// the table stand side by side without separators.
#define GLREC_ENUM(name) {uint32_t(GL_##name), #name},
// A constant missing here is no error: EnumName then prints its number. Adding one changes the
// text of recorded lines that so far showed the number, so expected lines in tests have to follow.
constexpr EnumNameEntry kEnumNames[] = {
    // EXT_vertex_shader
    GLREC_ENUM(VERTEX_SHADER_EXT) GLREC_ENUM(OP_INDEX_EXT) GLREC_ENUM(OP_NEGATE_EXT) GLREC_ENUM(
        OP_DOT3_EXT) GLREC_ENUM(OP_DOT4_EXT) GLREC_ENUM(OP_MUL_EXT) GLREC_ENUM(OP_ADD_EXT)
        GLREC_ENUM(OP_MADD_EXT) GLREC_ENUM(OP_FRAC_EXT) GLREC_ENUM(OP_MAX_EXT) GLREC_ENUM(
            OP_MIN_EXT) GLREC_ENUM(OP_SET_GE_EXT) GLREC_ENUM(OP_SET_LT_EXT) GLREC_ENUM(OP_CLAMP_EXT)
            GLREC_ENUM(OP_FLOOR_EXT) GLREC_ENUM(OP_ROUND_EXT) GLREC_ENUM(OP_EXP_BASE_2_EXT) GLREC_ENUM(
                OP_LOG_BASE_2_EXT) GLREC_ENUM(OP_POWER_EXT) GLREC_ENUM(OP_RECIP_EXT)
                GLREC_ENUM(OP_RECIP_SQRT_EXT) GLREC_ENUM(OP_SUB_EXT) GLREC_ENUM(
                    OP_CROSS_PRODUCT_EXT) GLREC_ENUM(OP_MULTIPLY_MATRIX_EXT) GLREC_ENUM(OP_MOV_EXT)
                    GLREC_ENUM(OUTPUT_VERTEX_EXT) GLREC_ENUM(OUTPUT_COLOR0_EXT) GLREC_ENUM(
                        OUTPUT_COLOR1_EXT) GLREC_ENUM(OUTPUT_TEXTURE_COORD0_EXT)
                        GLREC_ENUM(OUTPUT_TEXTURE_COORD1_EXT) GLREC_ENUM(
                            OUTPUT_TEXTURE_COORD2_EXT) GLREC_ENUM(OUTPUT_TEXTURE_COORD3_EXT)
                            GLREC_ENUM(OUTPUT_TEXTURE_COORD4_EXT) GLREC_ENUM(
                                OUTPUT_TEXTURE_COORD5_EXT) GLREC_ENUM(OUTPUT_TEXTURE_COORD6_EXT)
                                GLREC_ENUM(OUTPUT_TEXTURE_COORD7_EXT) GLREC_ENUM(OUTPUT_FOG_EXT) GLREC_ENUM(
                                    SCALAR_EXT) GLREC_ENUM(VECTOR_EXT) GLREC_ENUM(MATRIX_EXT)
                                    GLREC_ENUM(VARIANT_EXT) GLREC_ENUM(INVARIANT_EXT) GLREC_ENUM(
                                        LOCAL_CONSTANT_EXT) GLREC_ENUM(LOCAL_EXT) GLREC_ENUM(FULL_RANGE_EXT)
                                        GLREC_ENUM(NORMALIZED_RANGE_EXT) GLREC_ENUM(CURRENT_VERTEX_EXT)
                                            GLREC_ENUM(MVP_MATRIX_EXT) GLREC_ENUM(X_EXT) GLREC_ENUM(
                                                Y_EXT) GLREC_ENUM(Z_EXT) GLREC_ENUM(W_EXT)
                                                GLREC_ENUM(NEGATIVE_X_EXT) GLREC_ENUM(NEGATIVE_Y_EXT)
                                                    GLREC_ENUM(NEGATIVE_Z_EXT) GLREC_ENUM(NEGATIVE_W_EXT)
                                                        GLREC_ENUM(ZERO_EXT) GLREC_ENUM(ONE_EXT) GLREC_ENUM(
                                                            NEGATIVE_ONE_EXT) GLREC_ENUM(MODELVIEW_MATRIX)
                                                            GLREC_ENUM(CURRENT_NORMAL)
                                                                GLREC_ENUM(CURRENT_COLOR) GLREC_ENUM(
                                                                    CURRENT_TEXTURE_COORDS) GLREC_ENUM(FLOAT)
                                                                    GLREC_ENUM(TEXTURE0_ARB) GLREC_ENUM(
                                                                        TEXTURE1_ARB) GLREC_ENUM(TEXTURE2_ARB)
                                                                        GLREC_ENUM(TEXTURE3_ARB) GLREC_ENUM(
                                                                            TEXTURE4_ARB)
                                                                            GLREC_ENUM(TEXTURE5_ARB)
                                                                                GLREC_ENUM(TEXTURE6_ARB)
                                                                                    GLREC_ENUM(TEXTURE7_ARB)
    // NV_vertex_program
    GLREC_ENUM(VERTEX_PROGRAM_NV) GLREC_ENUM(MODELVIEW) GLREC_ENUM(PROJECTION)
        GLREC_ENUM(MODELVIEW_PROJECTION_NV) GLREC_ENUM(TEXTURE) GLREC_ENUM(IDENTITY_NV) GLREC_ENUM(INVERSE_NV)
            GLREC_ENUM(TRANSPOSE_NV) GLREC_ENUM(INVERSE_TRANSPOSE_NV)
    // NV_register_combiners (2)
    GLREC_ENUM(REGISTER_COMBINERS_NV) GLREC_ENUM(NUM_GENERAL_COMBINERS_NV) GLREC_ENUM(PER_STAGE_CONSTANTS_NV)
        GLREC_ENUM(CONSTANT_COLOR0_NV) GLREC_ENUM(CONSTANT_COLOR1_NV) GLREC_ENUM(COMBINER0_NV) GLREC_ENUM(
            COMBINER1_NV) GLREC_ENUM(COMBINER2_NV) GLREC_ENUM(COMBINER3_NV) GLREC_ENUM(COMBINER4_NV)
            GLREC_ENUM(COMBINER5_NV) GLREC_ENUM(COMBINER6_NV) GLREC_ENUM(COMBINER7_NV) GLREC_ENUM(
                VARIABLE_A_NV) GLREC_ENUM(VARIABLE_B_NV) GLREC_ENUM(VARIABLE_C_NV) GLREC_ENUM(VARIABLE_D_NV)
                GLREC_ENUM(VARIABLE_E_NV) GLREC_ENUM(VARIABLE_F_NV) GLREC_ENUM(VARIABLE_G_NV)
                    GLREC_ENUM(PRIMARY_COLOR_NV) GLREC_ENUM(SECONDARY_COLOR_NV) GLREC_ENUM(SPARE0_NV)
                        GLREC_ENUM(SPARE1_NV) GLREC_ENUM(DISCARD_NV) GLREC_ENUM(E_TIMES_F_NV)
                            GLREC_ENUM(SPARE0_PLUS_SECONDARY_COLOR_NV) GLREC_ENUM(UNSIGNED_IDENTITY_NV)
                                GLREC_ENUM(UNSIGNED_INVERT_NV) GLREC_ENUM(EXPAND_NORMAL_NV)
                                    GLREC_ENUM(EXPAND_NEGATE_NV) GLREC_ENUM(HALF_BIAS_NORMAL_NV)
                                        GLREC_ENUM(HALF_BIAS_NEGATE_NV) GLREC_ENUM(SIGNED_IDENTITY_NV)
                                            GLREC_ENUM(SIGNED_NEGATE_NV) GLREC_ENUM(SCALE_BY_TWO_NV)
                                                GLREC_ENUM(SCALE_BY_FOUR_NV) GLREC_ENUM(SCALE_BY_ONE_HALF_NV)
                                                    GLREC_ENUM(BIAS_BY_NEGATIVE_ONE_HALF_NV) GLREC_ENUM(RGB)
                                                        GLREC_ENUM(ALPHA) GLREC_ENUM(BLUE)
    // NV_texture_shader
    GLREC_ENUM(TEXTURE_SHADER_NV) GLREC_ENUM(SHADER_OPERATION_NV) GLREC_ENUM(CULL_MODES_NV)
        GLREC_ENUM(RGBA_UNSIGNED_DOT_PRODUCT_MAPPING_NV) GLREC_ENUM(PREVIOUS_TEXTURE_INPUT_NV)
            GLREC_ENUM(OFFSET_TEXTURE_MATRIX_NV) GLREC_ENUM(OFFSET_TEXTURE_SCALE_NV)
                GLREC_ENUM(OFFSET_TEXTURE_BIAS_NV) GLREC_ENUM(CONST_EYE_NV) GLREC_ENUM(OFFSET_TEXTURE_2D_NV)
                    GLREC_ENUM(DOT_PRODUCT_CONST_EYE_REFLECT_CUBE_MAP_NV) GLREC_ENUM(PASS_THROUGH_NV)
                        GLREC_ENUM(CULL_FRAGMENT_NV) GLREC_ENUM(DEPENDENT_AR_TEXTURE_2D_NV)
                            GLREC_ENUM(DOT_PRODUCT_NV) GLREC_ENUM(DOT_PRODUCT_TEXTURE_2D_NV)
                                GLREC_ENUM(TEXTURE_2D) GLREC_ENUM(TEXTURE_CUBE_MAP_ARB)
    // ATI_fragment_shader
    GLREC_ENUM(FRAGMENT_SHADER_ATI) GLREC_ENUM(REG_0_ATI) GLREC_ENUM(REG_1_ATI) GLREC_ENUM(
        REG_2_ATI) GLREC_ENUM(REG_3_ATI) GLREC_ENUM(REG_4_ATI) GLREC_ENUM(REG_5_ATI) GLREC_ENUM(REG_6_ATI)
        GLREC_ENUM(REG_7_ATI) GLREC_ENUM(REG_8_ATI) GLREC_ENUM(REG_9_ATI) GLREC_ENUM(REG_10_ATI) GLREC_ENUM(
            REG_11_ATI) GLREC_ENUM(REG_12_ATI) GLREC_ENUM(REG_13_ATI) GLREC_ENUM(REG_14_ATI)
            GLREC_ENUM(REG_15_ATI) GLREC_ENUM(REG_16_ATI) GLREC_ENUM(REG_17_ATI) GLREC_ENUM(REG_18_ATI)
                GLREC_ENUM(REG_19_ATI) GLREC_ENUM(REG_20_ATI) GLREC_ENUM(REG_21_ATI) GLREC_ENUM(REG_22_ATI)
                    GLREC_ENUM(REG_23_ATI) GLREC_ENUM(REG_24_ATI) GLREC_ENUM(REG_25_ATI) GLREC_ENUM(
                        REG_26_ATI) GLREC_ENUM(REG_27_ATI) GLREC_ENUM(REG_28_ATI) GLREC_ENUM(REG_29_ATI)
                        GLREC_ENUM(REG_30_ATI) GLREC_ENUM(REG_31_ATI) GLREC_ENUM(CON_0_ATI) GLREC_ENUM(
                            CON_1_ATI) GLREC_ENUM(CON_2_ATI) GLREC_ENUM(CON_3_ATI) GLREC_ENUM(CON_4_ATI)
                            GLREC_ENUM(CON_5_ATI) GLREC_ENUM(CON_6_ATI) GLREC_ENUM(CON_7_ATI) GLREC_ENUM(
                                CON_8_ATI) GLREC_ENUM(CON_9_ATI) GLREC_ENUM(CON_10_ATI) GLREC_ENUM(CON_11_ATI)
                                GLREC_ENUM(CON_12_ATI) GLREC_ENUM(CON_13_ATI) GLREC_ENUM(CON_14_ATI)
                                    GLREC_ENUM(CON_15_ATI) GLREC_ENUM(CON_16_ATI) GLREC_ENUM(CON_17_ATI)
                                        GLREC_ENUM(CON_18_ATI) GLREC_ENUM(CON_19_ATI) GLREC_ENUM(CON_20_ATI)
                                            GLREC_ENUM(CON_21_ATI) GLREC_ENUM(CON_22_ATI) GLREC_ENUM(
                                                CON_23_ATI) GLREC_ENUM(CON_24_ATI) GLREC_ENUM(CON_25_ATI)
                                                GLREC_ENUM(CON_26_ATI) GLREC_ENUM(CON_27_ATI) GLREC_ENUM(
                                                    CON_28_ATI) GLREC_ENUM(CON_29_ATI) GLREC_ENUM(CON_30_ATI)
                                                    GLREC_ENUM(CON_31_ATI) GLREC_ENUM(MOV_ATI) GLREC_ENUM(
                                                        ADD_ATI) GLREC_ENUM(MUL_ATI) GLREC_ENUM(SUB_ATI)
                                                        GLREC_ENUM(DOT3_ATI) GLREC_ENUM(DOT4_ATI) GLREC_ENUM(
                                                            MAD_ATI) GLREC_ENUM(LERP_ATI) GLREC_ENUM(CND_ATI)
                                                            GLREC_ENUM(CND0_ATI) GLREC_ENUM(DOT2_ADD_ATI)
                                                                GLREC_ENUM(SWIZZLE_STR_ATI) GLREC_ENUM(
                                                                    SWIZZLE_STQ_ATI)
                                                                    GLREC_ENUM(SWIZZLE_STR_DR_ATI) GLREC_ENUM(
                                                                        SWIZZLE_STQ_DQ_ATI)
                                                                        GLREC_ENUM(SWIZZLE_STRQ_ATI)
                                                                            GLREC_ENUM(SWIZZLE_STRQ_DQ_ATI)
                                                                                GLREC_ENUM(PRIMARY_COLOR_ARB)
                                                                                    GLREC_ENUM(RED)
                                                                                        GLREC_ENUM(GREEN)};
#undef GLREC_ENUM

// ---- The recording entry points

RecordingGL& R()
{
    // Dereferenced without a check, so a recorder must be alive when an entry point runs. The
    // destructor puts the old table back, which keeps later calls through g_GL away from here.
    return *RecordingGL::Current();
}

// These one-letter helpers choose the kind of an argument, and the kind alone decides how ToString
// prints it. The value is held as a double, which represents 32-bit integers and floats exactly.
Arg E(GLenum value)
{
    return {ARG_ENUM, double(value)};
}
Arg Id(GLuint value)
{
    return {ARG_ID, double(value)};
}
// Takes a double so that signed and unsigned GL integers both convert to it without loss; 7 is
// stored as 7.0 and printed as 7 again.
Arg I(double value)
{
    return {ARG_INT, value};
}
Arg F(GLfloat value)
{
    return {ARG_FLOAT, double(value)};
}
// Folds any non-zero value to 1.0, so the printed text is TRUE or FALSE whatever number the caller
// used for true.
Arg B(GLboolean value)
{
    return {ARG_BOOL, value ? 1.0 : 0.0};
}
// Appends the array's contents to a call already recorded, so the line shows the values and not an
// address. A null array or a count of 0 adds nothing. The caller must pass a count the array
// really holds.
void AddFloats(Call& call, const GLfloat* values, int count)
{
    for (int i = 0; values && i < count; ++i)
        call.args.push_back(F(values[i]));
}
// The number of floats behind a symbol: 1 for a scalar, 16 for a matrix, and 4 for a vector or
// whatever else comes in. It bounds both the reads from and the writes to the caller's arrays.
int FloatsOfType(GLenum dataType)
{
    return dataType == GL_SCALAR_EXT ? 1 : dataType == GL_MATRIX_EXT ? 16 : 4;
}
// Reserves a run of symbols, notes the first in the call and returns it. Setting returnsId makes
// ToString add the result, as in "GenSymbolsEXT(VECTOR_EXT, VARIANT_EXT, FULL_RANGE_EXT, 1) -> #1"
// for the first symbol, so later lines that use #1 can be traced back to it.
GLuint ReturnSymbols(Call& call, GLenum dataType, GLuint count)
{
    call.returnsId = true;
    call.result = R().NextSymbols(dataType, count);
    return call.result;
}

// OpenGL 1.1
void GLAPIENTRY Enable(GLenum cap)
{
    R().Record("Enable", {E(cap)});
}
void GLAPIENTRY Disable(GLenum cap)
{
    R().Record("Disable", {E(cap)});
}
// Not recorded itself, so error checks in the code under test leave no lines between the other
// calls. It hands out the error armed by FailCall once and GL_NO_ERROR otherwise.
GLenum GLAPIENTRY GetError()
{
    return R().TakeError();
}
void GLAPIENTRY TexEnvi(GLenum target, GLenum pname, GLint param)
{
    // The integer parameter is recorded as an enum because texture environment values are mostly
    // constants: GL_DOT_PRODUCT_NV shows as DOT_PRODUCT_NV, and a small plain number still prints
    // in decimal.
    R().Record("TexEnvi", {E(target), E(pname), E(GLenum(param))});
}
void GLAPIENTRY TexEnvf(GLenum target, GLenum pname, GLfloat param)
{
    R().Record("TexEnvf", {E(target), E(pname), F(param)});
}
void GLAPIENTRY TexEnvfv(GLenum target, GLenum pname, const GLfloat* params)
{
    // The eye vector has three components, so a fourth read would run past the caller's array.
    // Other parameter names are read as four floats.
    AddFloats(R().Record("TexEnvfv", {E(target), E(pname)}), params, pname == GL_CONST_EYE_NV ? 3 : 4);
}
void GLAPIENTRY ActiveTextureARB(GLenum texture)
{
    R().Record("ActiveTextureARB", {E(texture)});
}

// NV_register_combiners, NV_register_combiners2
void GLAPIENTRY CombinerParameterfvNV(GLenum pname, const GLfloat* params)
{
    // The two constant colours are four floats and the remaining parameters are taken as one. The
    // count must be settled here because the pointer says nothing about the array's length.
    const bool colour = pname == GL_CONSTANT_COLOR0_NV || pname == GL_CONSTANT_COLOR1_NV;
    AddFloats(R().Record("CombinerParameterfvNV", {E(pname)}), params, colour ? 4 : 1);
}
void GLAPIENTRY CombinerParameterivNV(GLenum pname, const GLint* params)
{
    // Only the first integer is kept, and a null pointer is recorded as 0.
    R().Record("CombinerParameterivNV", {E(pname), I(params ? params[0] : 0)});
}
void GLAPIENTRY CombinerParameteriNV(GLenum pname, GLint param)
{
    R().Record("CombinerParameteriNV", {E(pname), I(param)});
}
void GLAPIENTRY CombinerParameterfNV(GLenum pname, GLfloat param)
{
    R().Record("CombinerParameterfNV", {E(pname), F(param)});
}
void GLAPIENTRY CombinerInputNV(GLenum stage, GLenum portion, GLenum variable, GLenum input, GLenum mapping,
                                GLenum usage)
{
    // All six arguments are constants and print by name, so a combiner setup can be read from the
    // lines without looking up numbers.
    R().Record("CombinerInputNV", {E(stage), E(portion), E(variable), E(input), E(mapping), E(usage)});
}
void GLAPIENTRY CombinerOutputNV(GLenum stage, GLenum portion, GLenum abOutput, GLenum cdOutput,
                                 GLenum sumOutput, GLenum scale, GLenum bias, GLboolean abDot,
                                 GLboolean cdDot, GLboolean muxSum)
{
    R().Record("CombinerOutputNV", {E(stage), E(portion), E(abOutput), E(cdOutput), E(sumOutput), E(scale),
                                    E(bias), B(abDot), B(cdDot), B(muxSum)});
}
void GLAPIENTRY FinalCombinerInputNV(GLenum variable, GLenum input, GLenum mapping, GLenum usage)
{
    R().Record("FinalCombinerInputNV", {E(variable), E(input), E(mapping), E(usage)});
}
void GLAPIENTRY CombinerStageParameterfvNV(GLenum stage, GLenum pname, const GLfloat* params)
{
    AddFloats(R().Record("CombinerStageParameterfvNV", {E(stage), E(pname)}), params, 4);
}
void GLAPIENTRY GetCombinerStageParameterfvNV(GLenum stage, GLenum pname, GLfloat* params)
{
    // Logs the query and answers with four zeros; values set earlier through
    // CombinerStageParameterfvNV are not handed back.
    R().Record("GetCombinerStageParameterfvNV", {E(stage), E(pname)});
    for (int i = 0; params && i < 4; ++i)
        params[i] = 0.0f;
}

// NV_vertex_program
void GLAPIENTRY GenProgramsNV(GLsizei n, GLuint* programs)
{
    // The count is recorded first and the names follow as they are made, so two new programs after
    // none give "GenProgramsNV(2, 1, 2)" when the counter starts at 0. Nothing else is recorded
    // while the loop fills the call, so the reference still means this call.
    Call& call = R().Record("GenProgramsNV", {I(n)});
    for (GLsizei i = 0; programs && i < n; ++i)
    {
        programs[i] = R().NextHandle(R().m_iNVPrograms);
        // A refused handle is 0 and stays out of the live list, so IsProgramNV does not answer
        // true for 0.
        if (programs[i])
            R().m_LiveNVPrograms.push_back(programs[i]);
        call.args.push_back(I(programs[i]));
    }
}
void GLAPIENTRY DeleteProgramsNV(GLsizei n, const GLuint* programs)
{
    // The names are logged whether or not they are live. A name that is not in the list, or a
    // second deletion of the same one, changes nothing in the list.
    Call& call = R().Record("DeleteProgramsNV", {I(n)});
    for (GLsizei i = 0; programs && i < n; ++i)
    {
        call.args.push_back(I(programs[i]));
        std::vector<uint32_t>& live = R().m_LiveNVPrograms;
        for (size_t k = 0; k < live.size(); ++k)
            if (live[k] == programs[i])
            {
                live.erase(live.begin() + long(k));
                // Handles come from a rising counter, so a name stands in the list once and the
                // search can stop. Stopping also avoids going on with an index that the erase has
                // shifted.
                break;
            }
    }
}
void GLAPIENTRY BindProgramNV(GLenum target, GLuint id)
{
    R().Record("BindProgramNV", {E(target), I(id)});
}
void GLAPIENTRY LoadProgramNV(GLenum target, GLuint id, GLsizei length, const GLubyte* program)
{
    // The program text is copied by its length, as it need not end in a zero byte. ToString shows
    // it in quotes after the numbers: "LoadProgramNV(VERTEX_PROGRAM_NV, 1, 7, "!!VP1.0")" for a
    // text of seven characters.
    Call& call = R().Record("LoadProgramNV", {E(target), I(id), I(length)});
    if (program && length > 0)
        call.text.assign(reinterpret_cast<const char*>(program), size_t(length));
}
GLboolean GLAPIENTRY IsProgramNV(GLuint id)
{
    // Answers from the live list, so a name counts as a program from GenProgramsNV until
    // DeleteProgramsNV, whether or not a text was loaded.
    R().Record("IsProgramNV", {I(id)});
    for (uint32_t live : R().m_LiveNVPrograms)
        if (live == id)
            return GL_TRUE;
    return GL_FALSE;
}
void GLAPIENTRY GetProgramivNV(GLuint id, GLenum pname, GLint* params)
{
    // The answer is 0 for any property asked, written to the first element only.
    R().Record("GetProgramivNV", {I(id), E(pname)});
    if (params)
        params[0] = 0;
}
void GLAPIENTRY ProgramParameter4fNV(GLenum target, GLuint index, GLfloat x, GLfloat y, GLfloat z, GLfloat w)
{
    R().Record("ProgramParameter4fNV", {E(target), I(index), F(x), F(y), F(z), F(w)});
}
void GLAPIENTRY ProgramParameter4fvNV(GLenum target, GLuint index, const GLfloat* v)
{
    AddFloats(R().Record("ProgramParameter4fvNV", {E(target), I(index)}), v, 4);
}
void GLAPIENTRY ProgramParameters4fvNV(GLenum target, GLuint index, GLsizei count, const GLfloat* v)
{
    // Four floats per parameter: a count of 2 adds 8 values after the three leading arguments. For
    // a count outside 1 to 95 the values are left out and the line shows the count alone, so a
    // wild count cannot cause a long read.
    AddFloats(R().Record("ProgramParameters4fvNV", {E(target), I(index), I(count)}), v,
              count > 0 && count < 96 ? 4 * count : 0);
}
void GLAPIENTRY TrackMatrixNV(GLenum target, GLuint address, GLenum matrix, GLenum transform)
{
    R().Record("TrackMatrixNV", {E(target), I(address), E(matrix), E(transform)});
}
void GLAPIENTRY VertexAttribPointerNV(GLuint index, GLint size, GLenum type, GLsizei stride, const void*)
{
    // The data pointer is left out of the record: an address can change from run to run and would
    // spoil a comparison of lines.
    R().Record("VertexAttribPointerNV", {I(index), I(size), E(type), I(stride)});
}
void GLAPIENTRY VertexAttrib4fvNV(GLuint index, const GLfloat* v)
{
    AddFloats(R().Record("VertexAttrib4fvNV", {I(index)}), v, 4);
}
void GLAPIENTRY ExecuteProgramNV(GLenum target, GLuint id, const GLfloat* params)
{
    AddFloats(R().Record("ExecuteProgramNV", {E(target), I(id)}), params, 4);
}
void GLAPIENTRY RequestResidentProgramsNV(GLsizei n, const GLuint* programs)
{
    // The names follow the count, as in GenProgramsNV. No residency is kept, so the live list
    // stays as it was.
    Call& call = R().Record("RequestResidentProgramsNV", {I(n)});
    for (GLsizei i = 0; programs && i < n; ++i)
        call.args.push_back(I(programs[i]));
}

// EXT_vertex_shader
void GLAPIENTRY BeginVertexShaderEXT()
{
    R().Record("BeginVertexShaderEXT", {});
}
void GLAPIENTRY EndVertexShaderEXT()
{
    R().Record("EndVertexShaderEXT", {});
}
void GLAPIENTRY BindVertexShaderEXT(GLuint id)
{
    R().Record("BindVertexShaderEXT", {I(id)});
}
GLuint GLAPIENTRY GenVertexShadersEXT(GLuint range)
{
    // Yields one handle per call and stores it in the call's result. returnsId stays unset, so the
    // line shows the range but not the handle.
    Call& call = R().Record("GenVertexShadersEXT", {I(range)});
    call.result = R().NextHandle(R().m_iVertexShaders);
    return call.result;
}
void GLAPIENTRY DeleteVertexShaderEXT(GLuint id)
{
    R().Record("DeleteVertexShaderEXT", {I(id)});
}
void GLAPIENTRY ShaderOp1EXT(GLenum op, GLuint res, GLuint arg1)
{
    // Result and operands are symbols, so they print as #n and can be matched with the calls that
    // made them, while the operation prints by name.
    R().Record("ShaderOp1EXT", {E(op), Id(res), Id(arg1)});
}
void GLAPIENTRY ShaderOp2EXT(GLenum op, GLuint res, GLuint arg1, GLuint arg2)
{
    R().Record("ShaderOp2EXT", {E(op), Id(res), Id(arg1), Id(arg2)});
}
void GLAPIENTRY ShaderOp3EXT(GLenum op, GLuint res, GLuint arg1, GLuint arg2, GLuint arg3)
{
    R().Record("ShaderOp3EXT", {E(op), Id(res), Id(arg1), Id(arg2), Id(arg3)});
}
void GLAPIENTRY SwizzleEXT(GLuint res, GLuint in, GLenum x, GLenum y, GLenum z, GLenum w)
{
    R().Record("SwizzleEXT", {Id(res), Id(in), E(x), E(y), E(z), E(w)});
}
void GLAPIENTRY WriteMaskEXT(GLuint res, GLuint in, GLenum x, GLenum y, GLenum z, GLenum w)
{
    // The mask flags arrive as GLenum but mean true or false, so they are narrowed and printed as
    // TRUE or FALSE. SwizzleEXT, with the same parameter list, prints its component selectors by
    // name.
    R().Record("WriteMaskEXT",
               {Id(res), Id(in), B(GLboolean(x)), B(GLboolean(y)), B(GLboolean(z)), B(GLboolean(w))});
}
void GLAPIENTRY InsertComponentEXT(GLuint res, GLuint src, GLuint num)
{
    R().Record("InsertComponentEXT", {Id(res), Id(src), I(num)});
}
void GLAPIENTRY ExtractComponentEXT(GLuint res, GLuint src, GLuint num)
{
    R().Record("ExtractComponentEXT", {Id(res), Id(src), I(num)});
}
GLuint GLAPIENTRY GenSymbolsEXT(GLenum dataType, GLenum storageType, GLenum range, GLuint components)
{
    // The components argument is used as the number of symbols to reserve: a value of 3 reserves
    // three in a row of the same data type and returns the first.
    Call& call = R().Record("GenSymbolsEXT", {E(dataType), E(storageType), E(range), I(components)});
    return ReturnSymbols(call, dataType, components);
}
void GLAPIENTRY SetInvariantEXT(GLuint id, GLenum type, const void* addr)
{
    // The array's length follows from the data type the symbol was made with: a matrix gives 16
    // values, a scalar 1. For a type other than GL_FLOAT the count is 0, so the address is never
    // read as floats.
    AddFloats(R().Record("SetInvariantEXT", {Id(id), E(type)}), static_cast<const GLfloat*>(addr),
              type == GL_FLOAT ? FloatsOfType(R().DataTypeOf(id)) : 0);
}
void GLAPIENTRY SetLocalConstantEXT(GLuint id, GLenum type, const void* addr)
{
    AddFloats(R().Record("SetLocalConstantEXT", {Id(id), E(type)}), static_cast<const GLfloat*>(addr),
              type == GL_FLOAT ? FloatsOfType(R().DataTypeOf(id)) : 0);
}
void GLAPIENTRY VariantfvEXT(GLuint id, const GLfloat* addr)
{
    // The function takes floats only, so there is no type to check here. A number that was never
    // handed out counts as a vector, and four floats are read.
    AddFloats(R().Record("VariantfvEXT", {Id(id)}), addr, FloatsOfType(R().DataTypeOf(id)));
}
void GLAPIENTRY VariantPointerEXT(GLuint id, GLenum type, GLuint stride, const void*)
{
    R().Record("VariantPointerEXT", {Id(id), E(type), I(stride)});
}
void GLAPIENTRY EnableVariantClientStateEXT(GLuint id)
{
    R().Record("EnableVariantClientStateEXT", {Id(id)});
}
void GLAPIENTRY DisableVariantClientStateEXT(GLuint id)
{
    R().Record("DisableVariantClientStateEXT", {Id(id)});
}
GLuint GLAPIENTRY BindLightParameterEXT(GLenum light, GLenum value)
{
    // The bound parameter is handed back as one new vector symbol. Binding the same parameter
    // again gives another number, since no table of earlier bindings is kept.
    return ReturnSymbols(R().Record("BindLightParameterEXT", {E(light), E(value)}), GL_VECTOR_EXT, 1);
}
GLuint GLAPIENTRY BindMaterialParameterEXT(GLenum face, GLenum value)
{
    return ReturnSymbols(R().Record("BindMaterialParameterEXT", {E(face), E(value)}), GL_VECTOR_EXT, 1);
}
GLuint GLAPIENTRY BindTexGenParameterEXT(GLenum unit, GLenum coord, GLenum value)
{
    return ReturnSymbols(R().Record("BindTexGenParameterEXT", {E(unit), E(coord), E(value)}), GL_VECTOR_EXT,
                         1);
}
GLuint GLAPIENTRY BindTextureUnitParameterEXT(GLenum unit, GLenum value)
{
    return ReturnSymbols(R().Record("BindTextureUnitParameterEXT", {E(unit), E(value)}), GL_VECTOR_EXT, 1);
}
GLuint GLAPIENTRY BindParameterEXT(GLenum value)
{
    // The type chosen here decides later how many floats are read or zeroed for the symbol: 16 for
    // the two matrices, 1 for the fog output and 4 for the rest.
    const bool matrix = value == GL_MODELVIEW_MATRIX || value == GL_MVP_MATRIX_EXT;
    const GLenum type = matrix ? GL_MATRIX_EXT : value == GL_OUTPUT_FOG_EXT ? GL_SCALAR_EXT : GL_VECTOR_EXT;
    return ReturnSymbols(R().Record("BindParameterEXT", {E(value)}), type, 1);
}
GLboolean GLAPIENTRY IsVariantEnabledEXT(GLuint id, GLenum cap)
{
    // The enable and disable calls for variants are only logged, so this answers false even after
    // EnableVariantClientStateEXT.
    R().Record("IsVariantEnabledEXT", {Id(id), E(cap)});
    return GL_FALSE;
}
void ZeroFloats(GLfloat* data, GLuint id)
{
    // Writes as many zeros as the symbol's type has floats, so the caller's buffer needs room for
    // 16 when the symbol is a matrix. A null buffer is left alone.
    for (int i = 0; data && i < FloatsOfType(R().DataTypeOf(id)); ++i)
        data[i] = 0.0f;
}
void GLAPIENTRY GetVariantFloatvEXT(GLuint id, GLenum value, GLfloat* data)
{
    // The three float queries answer zeros and not the values set before; what was set can be read
    // from the recorded lines.
    R().Record("GetVariantFloatvEXT", {Id(id), E(value)});
    ZeroFloats(data, id);
}
void GLAPIENTRY GetInvariantFloatvEXT(GLuint id, GLenum value, GLfloat* data)
{
    R().Record("GetInvariantFloatvEXT", {Id(id), E(value)});
    ZeroFloats(data, id);
}
void GLAPIENTRY GetLocalConstantFloatvEXT(GLuint id, GLenum value, GLfloat* data)
{
    R().Record("GetLocalConstantFloatvEXT", {Id(id), E(value)});
    ZeroFloats(data, id);
}

// ATI_fragment_shader
GLuint GLAPIENTRY GenFragmentShadersATI(GLuint range)
{
    // Works like GenVertexShadersEXT but with a counter of its own, so the first vertex shader and
    // the first fragment shader can carry the same number.
    Call& call = R().Record("GenFragmentShadersATI", {I(range)});
    call.result = R().NextHandle(R().m_iFragmentShaders);
    return call.result;
}
void GLAPIENTRY BindFragmentShaderATI(GLuint id)
{
    R().Record("BindFragmentShaderATI", {I(id)});
}
void GLAPIENTRY DeleteFragmentShaderATI(GLuint id)
{
    R().Record("DeleteFragmentShaderATI", {I(id)});
}
void GLAPIENTRY BeginFragmentShaderATI()
{
    R().Record("BeginFragmentShaderATI", {});
}
void GLAPIENTRY EndFragmentShaderATI()
{
    R().Record("EndFragmentShaderATI", {});
}
void GLAPIENTRY PassTexCoordATI(GLuint dst, GLuint coord, GLenum swizzle)
{
    // Registers, texture units and swizzles are constants passed as plain unsigned integers, so
    // they are recorded as enums to print by name.
    R().Record("PassTexCoordATI", {E(dst), E(coord), E(swizzle)});
}
void GLAPIENTRY SampleMapATI(GLuint dst, GLuint interp, GLenum swizzle)
{
    R().Record("SampleMapATI", {E(dst), E(interp), E(swizzle)});
}
void GLAPIENTRY ColorFragmentOp1ATI(GLenum op, GLuint dst, GLuint dstMask, GLuint dstMod, GLuint arg1,
                                    GLuint arg1Rep, GLuint arg1Mod)
{
    // Masks and modifiers are bit sets and print as integers, registers and replication by name. A
    // move without mask or modifiers reads "ColorFragmentOp1ATI(MOV_ATI, REG_0_ATI, 0, 0,
    // REG_1_ATI, NONE, 0)": the same 0 prints as NONE where an enum is meant.
    R().Record("ColorFragmentOp1ATI",
               {E(op), E(dst), I(dstMask), I(dstMod), E(arg1), E(arg1Rep), I(arg1Mod)});
}
void GLAPIENTRY ColorFragmentOp2ATI(GLenum op, GLuint dst, GLuint dstMask, GLuint dstMod, GLuint arg1,
                                    GLuint arg1Rep, GLuint arg1Mod, GLuint arg2, GLuint arg2Rep,
                                    GLuint arg2Mod)
{
    R().Record("ColorFragmentOp2ATI", {E(op), E(dst), I(dstMask), I(dstMod), E(arg1), E(arg1Rep), I(arg1Mod),
                                       E(arg2), E(arg2Rep), I(arg2Mod)});
}
void GLAPIENTRY ColorFragmentOp3ATI(GLenum op, GLuint dst, GLuint dstMask, GLuint dstMod, GLuint arg1,
                                    GLuint arg1Rep, GLuint arg1Mod, GLuint arg2, GLuint arg2Rep,
                                    GLuint arg2Mod, GLuint arg3, GLuint arg3Rep, GLuint arg3Mod)
{
    R().Record("ColorFragmentOp3ATI", {E(op), E(dst), I(dstMask), I(dstMod), E(arg1), E(arg1Rep), I(arg1Mod),
                                       E(arg2), E(arg2Rep), I(arg2Mod), E(arg3), E(arg3Rep), I(arg3Mod)});
}
void GLAPIENTRY AlphaFragmentOp1ATI(GLenum op, GLuint dst, GLuint dstMod, GLuint arg1, GLuint arg1Rep,
                                    GLuint arg1Mod)
{
    // The alpha form has no destination mask, so its arguments after dst stand one place earlier
    // than in the colour form. Expected lines must allow for that.
    R().Record("AlphaFragmentOp1ATI", {E(op), E(dst), I(dstMod), E(arg1), E(arg1Rep), I(arg1Mod)});
}
void GLAPIENTRY AlphaFragmentOp2ATI(GLenum op, GLuint dst, GLuint dstMod, GLuint arg1, GLuint arg1Rep,
                                    GLuint arg1Mod, GLuint arg2, GLuint arg2Rep, GLuint arg2Mod)
{
    R().Record("AlphaFragmentOp2ATI",
               {E(op), E(dst), I(dstMod), E(arg1), E(arg1Rep), I(arg1Mod), E(arg2), E(arg2Rep), I(arg2Mod)});
}
void GLAPIENTRY AlphaFragmentOp3ATI(GLenum op, GLuint dst, GLuint dstMod, GLuint arg1, GLuint arg1Rep,
                                    GLuint arg1Mod, GLuint arg2, GLuint arg2Rep, GLuint arg2Mod, GLuint arg3,
                                    GLuint arg3Rep, GLuint arg3Mod)
{
    R().Record("AlphaFragmentOp3ATI", {E(op), E(dst), I(dstMod), E(arg1), E(arg1Rep), I(arg1Mod), E(arg2),
                                       E(arg2Rep), I(arg2Mod), E(arg3), E(arg3Rep), I(arg3Mod)});
}
void GLAPIENTRY SetFragmentShaderConstantATI(GLuint dst, const GLfloat* value)
{
    AddFloats(R().Record("SetFragmentShaderConstantATI", {E(dst)}), value, 4);
}

// Turns a function of any signature into the table's general pointer type. The compiler can no
// longer compare parameter lists after this, so the functions above must match the real GL
// prototypes by hand. Inside the template the type parameter F hides the helper function F.
template <class F>
QelGLProc_t Untyped(F function)
{
    return reinterpret_cast<QelGLProc_t>(function);
}

// Prints whole numbers without a decimal point and others with six significant digits: 2.0 becomes
// "2", 0.5 stays "0.5" and a third becomes "0.333333". Floats and integers of equal value
// therefore look the same in a line.
std::string Number(double value)
{
    char text[32];
    if (value == double(int64_t(value)))
        std::snprintf(text, sizeof(text), "%lld", static_cast<long long>(value));
    else
        std::snprintf(text, sizeof(text), "%g", value);
    return text;
}
} // namespace

// Finds the text for a constant by a linear search of the table. Unknown values below 0x100 come
// out in decimal and larger ones in hexadecimal: 255 gives "255", 256 gives "0x100".
std::string EnumName(uint32_t value)
{
    // Tested before the table, so a zero in an enum position prints as NONE, also where the caller
    // wrote GL_ZERO.
    if (value == 0)
        return "NONE";
    for (const EnumNameEntry& entry : kEnumNames)
        if (entry.value == value)
            return entry.name;
    char text[16];
    std::snprintf(text, sizeof(text), value < 0x100 ? "%u" : "0x%X", value);
    return text;
}

// Builds the line that tests compare: the name without the gl prefix, the arguments by kind, the
// program text in quotes if there is one, and the returned symbol after an arrow. Changing the
// format changes what Lines returns.
std::string Call::ToString() const
{
    std::string line = name + "(";
    for (size_t i = 0; i < args.size(); ++i)
    {
        if (i)
            line += ", ";
        const Arg& arg = args[i];
        switch (arg.kind)
        {
        case ARG_ENUM: line += EnumName(uint32_t(arg.value)); break;
        case ARG_ID: line += "#" + Number(arg.value); break;
        case ARG_BOOL: line += arg.value != 0.0 ? "TRUE" : "FALSE"; break;
        // Integers and floats share this branch, as Number needs no kind to print them.
        default: line += Number(arg.value); break;
        }
    }
    // The comma is left out when no argument stands before the text.
    if (!text.empty())
        line += std::string(args.empty() ? "" : ", ") + "\"" + text + "\"";
    line += ")";
    if (returnsId)
        line += " -> #" + Number(result);
    return line;
}

// Saves the recorder, function table and extension flags found at the start before overwriting
// them. With nested recorders the inner one saves the outer one's table, so they have to be
// destroyed in reverse order.
RecordingGL::RecordingGL() : m_pOuter(s_pCurrent), m_SavedGL(g_GL), m_SavedExtensions(GLExtensions)
{
    s_pCurrent = this;
    // These fields have typed function pointers and take the functions directly, so here the
    // compiler checks the signatures; the ones installed by macro below lose that check.
    g_GL.Enable = &Enable;
    g_GL.Disable = &Disable;
    g_GL.GetError = &GetError;
    g_GL.TexEnvi = &TexEnvi;
    g_GL.TexEnvf = &TexEnvf;
    g_GL.TexEnvfv = &TexEnvfv;
    g_GL.ActiveTextureARB = &ActiveTextureARB;
// Table field and function share a name apart from the gl prefix: GLREC_INSTALL(BindProgramNV)
// becomes g_GL.glBindProgramNV = Untyped(&BindProgramNV);. A new entry point needs both its
// function above and a line here, or the table keeps the pointer it had.
#define GLREC_INSTALL(name) g_GL.gl##name = Untyped(&name);
    GLREC_INSTALL(CombinerParameterfvNV)
    GLREC_INSTALL(CombinerParameterivNV)
    GLREC_INSTALL(CombinerParameteriNV)
    GLREC_INSTALL(CombinerParameterfNV)
    GLREC_INSTALL(CombinerInputNV)
    GLREC_INSTALL(CombinerOutputNV)
    GLREC_INSTALL(FinalCombinerInputNV)
    GLREC_INSTALL(CombinerStageParameterfvNV)
    GLREC_INSTALL(GetCombinerStageParameterfvNV)
    GLREC_INSTALL(GenProgramsNV)
    GLREC_INSTALL(DeleteProgramsNV)
    GLREC_INSTALL(BindProgramNV)
    GLREC_INSTALL(LoadProgramNV)
    GLREC_INSTALL(IsProgramNV)
    GLREC_INSTALL(GetProgramivNV)
    GLREC_INSTALL(ProgramParameter4fNV)
    GLREC_INSTALL(ProgramParameter4fvNV)
    GLREC_INSTALL(ProgramParameters4fvNV)
    GLREC_INSTALL(TrackMatrixNV)
    GLREC_INSTALL(VertexAttribPointerNV)
    GLREC_INSTALL(VertexAttrib4fvNV)
    GLREC_INSTALL(ExecuteProgramNV)
    GLREC_INSTALL(RequestResidentProgramsNV)
    GLREC_INSTALL(BeginVertexShaderEXT)
    GLREC_INSTALL(EndVertexShaderEXT)
    GLREC_INSTALL(BindVertexShaderEXT)
    GLREC_INSTALL(GenVertexShadersEXT)
    GLREC_INSTALL(DeleteVertexShaderEXT)
    GLREC_INSTALL(ShaderOp1EXT)
    GLREC_INSTALL(ShaderOp2EXT)
    GLREC_INSTALL(ShaderOp3EXT)
    GLREC_INSTALL(SwizzleEXT)
    GLREC_INSTALL(WriteMaskEXT)
    GLREC_INSTALL(InsertComponentEXT)
    GLREC_INSTALL(ExtractComponentEXT)
    GLREC_INSTALL(GenSymbolsEXT)
    GLREC_INSTALL(SetInvariantEXT)
    GLREC_INSTALL(SetLocalConstantEXT)
    GLREC_INSTALL(VariantfvEXT)
    GLREC_INSTALL(VariantPointerEXT)
    GLREC_INSTALL(EnableVariantClientStateEXT)
    GLREC_INSTALL(DisableVariantClientStateEXT)
    GLREC_INSTALL(BindLightParameterEXT)
    GLREC_INSTALL(BindMaterialParameterEXT)
    GLREC_INSTALL(BindTexGenParameterEXT)
    GLREC_INSTALL(BindTextureUnitParameterEXT)
    GLREC_INSTALL(BindParameterEXT)
    GLREC_INSTALL(IsVariantEnabledEXT)
    GLREC_INSTALL(GetVariantFloatvEXT)
    GLREC_INSTALL(GetInvariantFloatvEXT)
    GLREC_INSTALL(GetLocalConstantFloatvEXT)
    GLREC_INSTALL(GenFragmentShadersATI)
    GLREC_INSTALL(BindFragmentShaderATI)
    GLREC_INSTALL(DeleteFragmentShaderATI)
    GLREC_INSTALL(BeginFragmentShaderATI)
    GLREC_INSTALL(EndFragmentShaderATI)
    GLREC_INSTALL(PassTexCoordATI)
    GLREC_INSTALL(SampleMapATI)
    GLREC_INSTALL(ColorFragmentOp1ATI)
    GLREC_INSTALL(ColorFragmentOp2ATI)
    GLREC_INSTALL(ColorFragmentOp3ATI)
    GLREC_INSTALL(AlphaFragmentOp1ATI)
    GLREC_INSTALL(AlphaFragmentOp2ATI)
    GLREC_INSTALL(AlphaFragmentOp3ATI)
    GLREC_INSTALL(SetFragmentShaderConstantATI)
#undef GLREC_INSTALL
    GLExtensions.register_combiners = 1;
    GLExtensions.register_combiners2 = 1;
    GLExtensions.texture_shader = 1;
    GLExtensions.vertex_program = 1;
    GLExtensions.vertex_program1_1 = 1;
    GLExtensions.vertex_shader = 1;
    GLExtensions.fragment_shader = 1;
    // Must come after the table and the flags are set, so that whatever it looks up or calls is
    // the recorder's and not the former state.
    InitProgramClasses();
    // Drops anything recorded during the initialisation, so a test's record starts with its own
    // first call.
    m_Calls.clear();
}

// The table, the flags and the current recorder are put back before the program classes are
// initialised again, so that step sees the restored state. Any GL call it makes then goes to the
// former table, which is the outer recorder's if there is one.
RecordingGL::~RecordingGL()
{
    g_GL = m_SavedGL;
    GLExtensions = m_SavedExtensions;
    s_pCurrent = m_pOuter;
    InitProgramClasses();
}

// Returns the recorded calls as text in the order they were made. With names given, only calls
// whose whole name matches one of them are kept; the names are written without gl, as in
// Lines({"BindProgramNV"}).
std::vector<std::string> RecordingGL::Lines(std::initializer_list<const char*> names) const
{
    std::vector<std::string> lines;
    for (const Call& call : m_Calls)
    {
        // An empty list means no filter, so all calls are wanted from the start.
        bool wanted = names.size() == 0;
        for (const char* name : names)
            wanted = wanted || call.name == name;
        if (wanted)
            lines.push_back(call.ToString());
    }
    return lines;
}

// Counts exact name matches; the comparison adds 1 or 0. A name that is misspelt or written with
// gl gives 0, which a test expecting no calls would not notice.
int RecordingGL::Count(const char* name) const
{
    int count = 0;
    for (const Call& call : m_Calls)
        count += call.name == name;
    return count;
}

// Arms an error for a coming call with this name, counted from 1 and from this moment on: with an
// occurrence of 2 the next such call passes and the one after it fails. The failing call is still
// recorded and returns its usual result; only GetError tells of the error.
void RecordingGL::FailCall(const char* name, GLenum error, int occurrence)
{
    m_Failures.push_back({name, error, occurrence});
}

// Appends the call, then counts down the armed failures. It returns a reference to the new entry
// so that the entry point can add values, text or a result; that must be done before another call
// is recorded, because growing the list may move its entries.
Call& RecordingGL::Record(const char* name, std::initializer_list<Arg> args)
{
    // Text, returnsId and result start empty, so an entry point that sets none of them prints as
    // name and arguments only.
    m_Calls.push_back(Call{name, std::vector<Arg>(args), {}, false, 0});
    for (size_t i = 0; i < m_Failures.size(); ++i)
        if (m_Failures[i].name == name && --m_Failures[i].remaining == 0)
        {
            // Overwrites an error not yet fetched, so of two failures without a GetError between
            // them only the later is seen.
            m_iPendingError = m_Failures[i].error;
            m_Failures.erase(m_Failures.begin() + long(i));
            // At most one failure fires per call, and matching ones further back are not counted
            // down by it. Two failures armed with occurrence 1 for the same name therefore hit the
            // next two calls in turn.
            break;
        }
    return m_Calls.back();
}

// Reading the error clears it, so a loop that calls GetError until it returns GL_NO_ERROR ends
// after one error.
GLenum RecordingGL::TakeError()
{
    const GLenum error = m_iPendingError;
    m_iPendingError = GL_NO_ERROR;
    return error;
}

// Hands out consecutive symbol numbers and remembers their type. With three symbols in use, a
// count of 2 returns 4, raises m_iSymbols to 5 and stores the type at indices 3 and 4.
uint32_t RecordingGL::NextSymbols(GLenum dataType, uint32_t count)
{
    // Nothing is reserved for a count of 0, and the 0 returned is not a valid symbol, since
    // numbering starts at first + 0 with first at least 1.
    if (count == 0)
        return 0;
    const uint32_t first = m_iSymbols + 1;
    m_iSymbols += count;
    // Growing the list fills only the new places with dataType; the types of earlier symbols stay.
    // Its size must stay equal to m_iSymbols for DataTypeOf to find the right entry.
    m_SymbolTypes.resize(m_iSymbols, dataType);
    return first;
}

// Symbol n is stored at index n - 1. For 0 or a number not yet handed out it answers vector, so
// callers then work with four floats and never index outside the list.
GLenum RecordingGL::DataTypeOf(uint32_t symbol) const
{
    return symbol >= 1 && symbol <= m_SymbolTypes.size() ? m_SymbolTypes[symbol - 1] : GLenum(GL_VECTOR_EXT);
}

// Raises the given counter and returns the new value, so programs, vertex shaders and fragment
// shaders are numbered apart: a counter at 2 yields 3. With m_bRefuseHandles set it returns 0 and
// leaves the counter alone, which lets a test play a driver that gives no names.
uint32_t RecordingGL::NextHandle(uint32_t& counter)
{
    return m_bRefuseHandles ? 0 : ++counter;
}
} // namespace glrec
