// The GLSL back-end: OpenGL Shading Language sources compiled through ARB_shader_objects into one
// program object, fed with the engine's per-pass values as uniforms of fixed names.
//
// Uniforms for program authors (each optional; a name the program does not declare is skipped):
// "texture<i>_2D", "texture<i>_2DShadow", "texture<i>_Cube" (samplers, unit i for each texture stage
// i of the pass); "VertexConstReg48" to "VertexConstReg63" (the pass's vertex constants 0 to 15, the
// numbering of the NV vertex programs); "FragmentConstReg0" to "FragmentConstReg7" (the pass's
// fragment constants); "LightPos", "LightColor" (vec3), "LightIntensity" (float) and "LightPosEye"
// (the light position under the eye matrix) while the pass tracks a light; "EyePos" (the camera
// position of the scene's visibility pass); "WorldMatrix" and "InverseEyeMatrix" (mat4, the main
// camera's). A pass that tracks the light grid gets the six colours as the diffuse colours of
// GL_LIGHT0 to GL_LIGHT5.
#pragma once

#include <kesto/vshaderprogram.hpp>

#include <cstdint>

class GLSLProgram : public VShaderProgramBaseClass
{
public:
    GLSLProgram() : VShaderProgramBaseClass(VSHADERSYNTAX_GLSL, VSHADERPROGRAMFLAG_EXPAND_INCLUDES) {}
    // Deletes what a failed compile left (the registry deletes such a program without FreeHandle).
    ~GLSLProgram() override;

    // Folds the source's checksum into the program's; "No source code specified" for none.
    bool PreCompile(const void* source, int length, const char*& textOut, int& lengthOut,
                    int customFlags) override;
    void FreeSource() override {}
    // One shader object of the kind of the flags (bit 0 vertex, else bit 1 fragment), attached to
    // the program object, which is linked again; the uniform locations of the link are kept.
    bool Compile(const void* text, int length, int customFlags) override;
    const char* GetLastError() override;
    bool FreeHandle() override;
    bool IsSameProgram(VShaderProgramBaseClass* other) override;
    void GetStateFunctions(VShaderProgramBindFunc_t* bind, VShaderProgramBindFunc_t* unbind,
                           VShaderProgramResetFunc_t* reset) override;
    int IsSupported() override;
    bool TrackLightGridInfo(Shader_t* shader, const VVertex3f colors[6]) override;
    bool PreCompileMultiple(int count, VSingleProgramSourceDesc_t* sources) override;
    bool CompileMultiple(int count, VSingleProgramSourceDesc_t* sources) override;

    uint32_t GetProgramHandle() const { return m_iProgram; }
    uint32_t GetVertexShaderHandle() const { return m_iVertexShader; }
    uint32_t GetFragmentShaderHandle() const { return m_iFragmentShader; }
    uint32_t GetChecksum() const { return m_iChecksum; }

    // Uniform locations of the last successful link, -1 where the program has no such uniform.
    struct Locations_t
    {
        int16_t iVertexConst[16];  // "VertexConstReg48" .. "VertexConstReg63"
        int16_t iFragmentConst[8]; // "FragmentConstReg0" .. "FragmentConstReg7"
        int16_t iLightPos, iLightPosEye, iLightColor, iLightIntensity;
        int16_t iSampler2D[8], iSampler2DShadow[8], iSamplerCube[8];
        int16_t iWorldMatrix, iInverseEyeMatrix, iEyePos;
    };
    const Locations_t& GetLocations() const { return m_Locations; }

private:
    bool Fail(const char* message);
    void LookUpUniforms();

    uint32_t m_iChecksum = 0; // exclusive-or of the sources' checksums
    uint32_t m_iVertexShader = 0, m_iFragmentShader = 0, m_iProgram = 0;
    Locations_t m_Locations = NoLocations();

    static Locations_t NoLocations();
};

// Whether a GLSL program object is bound by this back-end.
extern bool GLSLProgramInUse;

// The registry's start, before it asks whether the class is supported: the GLSL flag of the
// extension table from the four extensions GLSL needs, the texture image units and the entry points.
void InitGLSLExtension();
void ResetGLSLStateCache();

// Uses the program and sets the uniforms it declares from the pass (see the top of this file).
void BindGLSLProgram(Shader_t* pass, VShaderProgramBaseClass* program);
// Program 0 when one of ours is in use.
void UnbindGLSLProgram(Shader_t* pass, VShaderProgramBaseClass* program);
void ResetGLSLProgram();
// Six colours (18 floats) as the diffuse colours of GL_LIGHT0 to GL_LIGHT5; the fixed-function
// light set-up is marked to be made again.
void SetLightGridLightsGLSL(const float* colors);
