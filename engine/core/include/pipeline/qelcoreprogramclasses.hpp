// What the GPU program back-ends share: the last compile error of every class, the base of the ones
// that make one GL object, and the helpers their bind functions use for a pass's registers. The
// classes themselves are in qelcorenvprograms.hpp, qelcorevertexshaderext.hpp,
// qelcoreatifragmentshader.hpp and qelcoreglslprograms.hpp; the program registry
// (materials/qelcoreshaderregistry.hpp) creates them by syntax id.
#pragma once

#include <kesto/vshaderprogram.hpp>
#include <kesto/vstring.hpp>

#include <cstddef>
#include <cstdint>

struct Shader_t;
struct VVertex3f;

// The failure text of the last compile of any back-end; a compile empties it first (defined with
// the engine's statics).
extern VString ShaderProgramLastError;

// ShaderProgramLastError, or null when it is empty.
const char* GetShaderProgramLastError();

// A back-end whose compile makes one GL object (NV vertex programs, EXT vertex shaders, ATI fragment
// shaders): its id, and the checksum of its text that identifies the program among its class.
class GLObjectShaderProgram : public VShaderProgramBaseClass
{
public:
    // GetShaderProgramLastError.
    const char* GetLastError() override;
    // The same checksum; other is a program of the same class.
    bool IsSameProgram(VShaderProgramBaseClass* other) override;

    uint32_t GetHandle() const { return m_iHandle; }
    uint32_t GetChecksum() const { return m_iChecksum; }

protected:
    using VShaderProgramBaseClass::VShaderProgramBaseClass;

    uint32_t m_iHandle = 0;   // GL object id, 0 = none
    uint32_t m_iChecksum = 0; // of the program text
};
// Takes a pending OpenGL error into ShaderProgramLastError; true when there was one.
bool TakeGLErrorIntoLastError();

// A pass tracks a light in light modes 1 (fixed light), 2 (light source) and 4 (camera).
bool PassTracksLight(const Shader_t* pass);
// The pass's tracked light position in eye space: the renderer core's eye matrix applied to x, y
// and z; the fourth value stays.
void EyeSpaceLightPosition(const Shader_t* pass, float out[4]);
// The register layout the NV vertex programs and the EXT vertex shaders' global array share: the
// pass's constants to registers 48 onward and, when it tracks a light, its position, colour and
// intensity and eye-space position to registers 28 to 30, each through set.
void SendPassVertexRegisters(const Shader_t* pass, void (*set)(int reg, const float* value));
// The program languages' numbers: a decimal number as a whole token (optional sign, digits with an
// optional point, at least one digit, optional exponent); true with its value.
bool ReadsAsDecimalNumber(const char* token, size_t length, float& value);
// The six light-grid colours as the 18 floats the upload functions take (red, green, blue each).
void LightGridColorsToFloats(const VVertex3f colors[6], float out[18]);
