// The table of pass and stage parameter codes: one row per code with its name (as effect libraries
// and parameter declarations write it), its value form and its enumeration. Rows with code 0 are
// template fields without a parameter code. A row with a field names where the library keeps the
// value in a template pass (or stage) when a library sets it directly; the parameter appliers of the
// engine interpret the codes themselves (inversions, scaling, side effects).
#pragma once

#include "kestobase.hpp"

class VShaderEnum;

enum VShaderValueForm_e : uint8_t
{
    VSHADERFORM_NONE = 0, // the code applies nothing
    VSHADERFORM_ENUM,
    VSHADERFORM_FLOAT,
    VSHADERFORM_INT,
    VSHADERFORM_TEXT
};

enum VShaderCodeFlag_e : uint8_t
{
    VSHADERCODE_STAGE = 0x1,       // a stage code: the low byte of a parameter's code is the stage
    VSHADERCODE_SCALE255 = 0x2,    // parameter values are multiplied by 1/255
    VSHADERCODE_MISSING_ONE = 0x4, // missing values are 1.0 (else left or 0.0)
    VSHADERCODE_INVERTED = 0x8     // the field stores 1 when the parameter value is 0
};

enum VShaderFieldType_e : uint8_t
{
    VSHADERFIELD_NONE = 0, // no template field: the code works on something else
    VSHADERFIELD_U8,
    VSHADERFIELD_U16,
    VSHADERFIELD_I32,
    VSHADERFIELD_U32,
    VSHADERFIELD_F32
};

struct VShaderCodeInfo_t
{
    const char* m_szName;
    uint32_t m_iCode; // 0 = template field only; stage codes with the low byte 0
    VShaderValueForm_e m_eForm;
    uint8_t m_iMaxValues;       // "up to n" values
    uint8_t m_iFlags;           // VShaderCodeFlag_e
    const VShaderEnum* m_pEnum; // for VSHADERFORM_ENUM and for enumerated template fields
    int16_t m_iOffset;          // byte offset in Shader_t or ShaderStage_t; -1 without a field
    VShaderFieldType_e m_eFieldType;
    uint8_t m_iFieldCount;
};

// The rows in table order.
int VShaderCodeTable_GetCount();
const VShaderCodeInfo_t* VShaderCodeTable_Get(int index);
// The row of a code (a stage code may carry its stage in the low byte), or null.
const VShaderCodeInfo_t* VShaderCodeTable_FindCode(uint32_t code);
// The row of a name (case ignored), or null; `stage` selects stage rows (true) or pass rows.
const VShaderCodeInfo_t* VShaderCodeTable_FindName(const char* name, bool stage);

// The bytes one value of a field type takes (0 for VSHADERFIELD_NONE).
size_t VShaderField_GetWidth(VShaderFieldType_e type);

// A field of a texture-shader stage (TextureShaderStage_t) as effect libraries name it in their
// "tsstage" lines: the byte offset in the stage, the value type and count and the enumeration.
struct VShaderSetupField_t
{
    const char* m_szName;
    size_t m_iOffset;
    VShaderFieldType_e m_eType;
    int m_iCount;
    const VShaderEnum* m_pEnum;
};

// The texture-shader stage fields in the order effect libraries write them.
int VShaderTextureShaderFields_GetCount();
const VShaderSetupField_t* VShaderTextureShaderFields_Get(int index);
