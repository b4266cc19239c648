// Shader_t: one render pass of an effect (render state, eight texture stages, GPU programs). Effect
// libraries fill a template per single shader; the engine copies it, completes it and applies it.
//
// The record is compared byte by byte (IsEqual), so the constructor zero-fills it, padding
// included, and nothing writes padding afterwards. The first 64 bytes keep fixed offsets (the
// engine reads switch bytes by position); from the vertex program on, fields follow 8-byte pointer
// alignment. Program and texture references add a reference on assignment and release it on
// reassignment and destruction.
#pragma once

#include "vcolorref.hpp"
#include "vrefcounter.hpp"
#include "vtextureobject.hpp"

#include <cstddef>

class VShaderProgramBaseClass;
class QelRenderContext_cl;
struct Shader_t;

constexpr int SHADER_MAX_STAGES = 8;
constexpr int SHADER_MAX_VERTEX_CONSTANTS = 16;
constexpr int SHADER_MAX_FRAGMENT_CONSTANTS = 8;
constexpr int SHADER_USER_VALUES = 16;

// Callbacks a pass names (registered by name with the engine).
using ShaderCallbackPerRenderScene_t = void (*)(Shader_t* shader, QelRenderContext_cl* context);
using ShaderCallbackPerPrimitive_t = int (*)(int kind, int number, Shader_t* shader);
using ShaderCallbackPerTick_t = void (*)(Shader_t* shader, float seconds);

// Summary flag bits (set when the engine finishes a pass).
constexpr uint32_t SHADER_SUMMARY_VP_LIGHTGRID = 0x10000;
constexpr uint32_t SHADER_SUMMARY_FP_LIGHTGRID = 0x20000;

struct ShaderStage_t
{
    uint8_t m_cTexEnvMode; // 1 decal, 2 replace, 3 modulate, 4 blend, 5 add, 6/7 combine x2/x4, 8 subtract
    uint8_t m_cSourceKind; // 4 shader texture, 5 texture, 6 cube map, 7 surface shader texture, 10 target
    uint8_t m_bTexMatrix;  // the stage matrix is applied and animated
    uint8_t m_bRotation;   // the matrix rotates
    uint8_t m_Color[4];    // red, green, blue, alpha: the environment colour of mode 4
    float m_Planes[4][4];  // texture-coordinate planes of s, t, r, q
    uint8_t m_cGenMode[4]; // generation of s, t, r, q: 0 none .. 5 reflection map, 8+ none
    const float* m_pTexMatrix; // the matrix in use (own matrix or an engine matrix), or null
    uint16_t m_iSourceNumber;  // light source number or index (kinds 2 and 3)
    VSmartPtr<VTextureObject> m_spTexture;
    float m_TexMatrix[16];
    float m_Scroll[3]; // scroll speeds along u, v, w, per second
    float m_fScroll4;  // a fourth value beside the scroll speeds
    float m_RotCenter[2];
    float m_RotScale[2];
    float m_fRotAngle;           // degrees
    float m_fRotSpeed;           // degrees per second
    uint8_t m_bDepthCompare;     // render-target stage compares depth (ARB_shadow)
    uint8_t m_cDepthCompareFunc; // its compare function
    uint8_t m_bStageOff;         // 0 = the stage counts as in use
};

struct Shader_t
{
    Shader_t();
    Shader_t(const Shader_t& other);
    Shader_t& operator=(const Shader_t& other);
    ~Shader_t();

    // Copies the whole record, adding references to its programs and stage textures; a stage matrix
    // pointer that named the source's own stage matrix names this record's one.
    void CopyFrom(const Shader_t& source);
    // Byte-for-byte comparison of the whole record.
    bool IsEqual(const Shader_t& other) const;
    // The enumeration of an enumerated parameter code, or null.
    static const class VShaderEnum* GetEnumFromModifier(uint32_t code);

    // Bytes 0 to 24: switches and small values.
    uint8_t m_bStaticTexture;     // 0
    uint8_t m_bFinished;          // 1
    uint8_t m_bReapply;           // 2
    uint8_t m_bAlphaTest;         // 3
    uint8_t m_bBasePass;          // 4
    uint8_t m_bLighting;          // 5
    uint8_t m_bFog;               // 6
    uint8_t m_cCullMode;          // 7: 0 off, else the face to cull
    uint8_t m_bDepthWrite;        // 8
    uint8_t m_cDepthCompare;      // 9: 0 leaves it
    uint8_t m_cOrder;             // 10: 1 before the base pass, 2 after it
    uint8_t m_bNearOnly;          // 11
    uint8_t m_bFarOnly;           // 12
    uint8_t m_bPrimTransparency;  // 13: alpha test and blending from the primitive
    uint8_t m_bBlending;          // 14
    uint8_t m_cBlendSrc;          // 15
    uint8_t m_cBlendDest;         // 16
    uint8_t m_bVertexColor;       // 17
    uint8_t m_bWireframe;         // 18
    uint8_t m_cShadeModel;        // 19: 0 leaves it
    uint8_t m_bNoBasePass;        // 20 (stored inverted from its parameter)
    uint8_t m_bFurther[3];        // 21 to 23 (stored inverted)
    uint8_t m_cLightMode;         // 24: 1 fixed light, 2 light source, 4 camera
    float m_fDepthBias;           // 28
    float m_fAlphaRef;            // 32
    int32_t m_iNearFarDistance;   // 36
    VColorRef m_Color;            // 40
    VColorRef m_Color2;           // 44
    int32_t m_iTrackTransform[4]; // 48: modelview, projection, modelview-projection, texture
    // From byte 64 on.
    VSmartPtr<VShaderProgramBaseClass> m_spVertexProgram;
    int32_t m_iVertexConstCount;
    float m_VertexConst[SHADER_MAX_VERTEX_CONSTANTS][4];
    float m_TrackedLightPos[4];   // x, y, z, 1
    float m_TrackedLightColor[4]; // red, green, blue in 0..1, intensity
    int32_t m_iLightSourceNumber;
    ShaderCallbackPerRenderScene_t m_pPerRenderScene;
    ShaderCallbackPerPrimitive_t m_pPerPrimitive;
    ShaderCallbackPerTick_t m_pPerTick;
    float m_UserValues[SHADER_USER_VALUES];
    VSmartPtr<VShaderProgramBaseClass> m_spCombinerProgram;
    VSmartPtr<VShaderProgramBaseClass> m_spTextureShaderProgram;
    VSmartPtr<VShaderProgramBaseClass> m_spFragmentProgram; // also the combined GLSL program
    int32_t m_iFragmentConstCount;
    float m_FragmentConst[SHADER_MAX_FRAGMENT_CONSTANTS][4];
    int32_t m_bFragmentConstScale; // not 0: constants are given in 0..255
    int32_t m_iStageCount;         // at most 8
    int32_t m_iTextureUnitsInUse;
    ShaderStage_t m_Stages[SHADER_MAX_STAGES];
    uint32_t m_iSummaryFlags;
    uint32_t m_iRenderContextMask;
    uint8_t m_bVPLightGrid;
    uint8_t m_bFPLightGrid;
};

static_assert(sizeof(VSmartPtr<VTextureObject>) == sizeof(void*), "a texture reference is one pointer");
static_assert(offsetof(ShaderStage_t, m_cGenMode) == 72 && offsetof(ShaderStage_t, m_pTexMatrix) == 80);
static_assert(offsetof(ShaderStage_t, m_spTexture) == 96 && offsetof(ShaderStage_t, m_TexMatrix) == 104);
static_assert(offsetof(ShaderStage_t, m_bDepthCompare) == 208 && sizeof(ShaderStage_t) == 216);
static_assert(offsetof(Shader_t, m_bAlphaTest) == 3 && offsetof(Shader_t, m_bLighting) == 5);
static_assert(offsetof(Shader_t, m_bBlending) == 14 && offsetof(Shader_t, m_cBlendSrc) == 15);
static_assert(offsetof(Shader_t, m_bWireframe) == 18 && offsetof(Shader_t, m_cShadeModel) == 19);
static_assert(offsetof(Shader_t, m_bNoBasePass) == 20 && offsetof(Shader_t, m_bFurther) == 21);
static_assert(offsetof(Shader_t, m_cLightMode) == 24 && offsetof(Shader_t, m_fDepthBias) == 28);
static_assert(offsetof(Shader_t, m_fAlphaRef) == 32 && offsetof(Shader_t, m_iNearFarDistance) == 36);
static_assert(offsetof(Shader_t, m_Color) == 40 && offsetof(Shader_t, m_Color2) == 44);
static_assert(offsetof(Shader_t, m_iTrackTransform) == 48 && offsetof(Shader_t, m_spVertexProgram) == 64);
static_assert(offsetof(Shader_t, m_iLightSourceNumber) == 364 &&
              offsetof(Shader_t, m_pPerRenderScene) == 368);
static_assert(offsetof(Shader_t, m_spCombinerProgram) == 456 &&
              offsetof(Shader_t, m_spFragmentProgram) == 472);
static_assert(offsetof(Shader_t, m_iStageCount) == 616 && offsetof(Shader_t, m_Stages) == 624);
static_assert(offsetof(Shader_t, m_iSummaryFlags) == 2352 && offsetof(Shader_t, m_bFPLightGrid) == 2361);
static_assert(sizeof(Shader_t) == 2368, "Shader_t layout");
