// ksfwrite: effect libraries (.ksf) from C++ descriptions, in the one canonical form the base
// library reads (docs/formats.md). Describe turns a loaded library back into a description, so a
// library written, loaded and written again gives the same bytes.
#pragma once

#include <kesto/vshaderfxlib.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ksfwrite
{
struct Param
{
    std::string alias;
    uint32_t code = 0; // 0x1000xxxx pass, 0x2000xxss stage s
    std::string switchValue;
};

struct Shader
{
    Shader() { VSingleShader::MakeDefaultTemplate(templ); }

    std::string name;
    bool hasVertexProgram = false;
    int vertexSyntax = 0;
    std::string vertexSource;
    std::string altVertexSource;
    bool noAlternative = false;
    bool hasFragmentProgram = false;
    int fragmentSyntax = 0;
    std::string fragmentSource;
    bool hasCombiners = false;
    CombinerSetup_t combiners{};
    bool hasTextureShader = false;
    GF3PixelShaderSetup_t textureShader{};
    std::string perTick, perPrimitive, perRenderScene;
    std::string lightRef;
    std::array<std::string, SHADER_MAX_STAGES> stageTextures;
    std::string exclusionTags;
    std::vector<Param> params;
    // The template pass: only fields the code table names are written.
    Shader_t templ;
};

struct Effect
{
    std::string name;
    std::vector<std::vector<std::string>> fallbacks; // shader names per fallback
};

struct Constant
{
    int reg = 64;
    std::array<float, 4> value{};
};

struct Library
{
    std::array<uint16_t, 4> version{1, 0, 0, 0};
    std::string platform = "any";
    std::vector<Constant> constants;
    std::vector<Shader> shaders;
    std::vector<Effect> effects;
};

// The text of the library.
std::string Write(const Library& library);
// The description of a loaded library.
Library Describe(const VShaderFXLib& library);

// The sample world's effect library (data/sample/shaders/sample.ksf).
constexpr const char* kSampleLibraryFile = "shaders/sample.ksf";
Library BuildSampleLibrary();
// A large generated library for the load benchmark: `effects` effects of two fallbacks of two
// passes each.
Library BuildGeneratedLibrary(int effects);

// The base data's libraries (data/base): the dynamic-light passes and the environment-map effects.
constexpr const char* kDynlightLibraryFile = "dynlight.ksf";
constexpr const char* kEnvMapLibraryFile = "Shaders/srf_envmaps.ksf";
Library BuildDynlightLibrary();
Library BuildEnvMapLibrary();
// The default render loop's lighting libraries (data/base): light-grid and dot3 lightmap effects.
constexpr const char* kLightGridLibraryFile = "Shaders/lightgrid.ksf";
constexpr const char* kLightmapDot3LibraryFile = "Shaders/LightmapDot3.ksf";
Library BuildLightGridLibrary();
Library BuildLightmapDot3Library();
} // namespace ksfwrite
