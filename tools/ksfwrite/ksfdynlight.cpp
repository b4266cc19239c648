// The base data's effect libraries: the dynamic-light passes ("dynlight.ksf") and the
// environment-map effects ("Shaders/srf_envmaps.ksf").
#include "ksfwrite.hpp"

#include <kesto/vshaderprogram.hpp>

namespace ksfwrite
{
namespace
{
constexpr const char* kAttenuationTexture = "nomodifier(\"attenuation_lin.tex\",clamp)";
constexpr const char* kFalloffTexture = "nomodifier(\"dummytex256.tex\",clamp)";

// Engine enumeration values used by the passes.
constexpr uint8_t kLessEqual = 4, kBlendOne = 1, kBlendSrcAlpha = 6, kCullBack = 2, kSmooth = 1;
constexpr uint8_t kKindTexture = 5, kModulate = 3, kObjectLinear = 1, kSphereMap = 3;

// An additive light pass without programs: blending source alpha and one, no depth writes, no fog.
Shader LightPass(const std::string& name, bool model)
{
    Shader shader;
    shader.name = name;
    Shader_t& pass = shader.templ;
    pass.m_bDepthWrite = 0;
    pass.m_cDepthCompare = kLessEqual;
    pass.m_cCullMode = kCullBack;
    pass.m_bBlending = 1;
    pass.m_cBlendSrc = kBlendSrcAlpha;
    pass.m_cBlendDest = kBlendOne;
    pass.m_bFog = 0;
    pass.m_cShadeModel = kSmooth;
    pass.m_bLighting = model ? 1 : 0;
    pass.m_Color = VColorRef(255, 255, 255, 255);
    // The surface's transparency variant tests alpha.
    shader.params.push_back({"transp", 0x10000910, ""});
    return shader;
}

void TextureStage(Shader& shader, int stage, const char* texture)
{
    ShaderStage_t& s = shader.templ.m_Stages[stage];
    s.m_cSourceKind = kKindTexture;
    s.m_cTexEnvMode = kModulate;
    shader.stageTextures[size_t(stage)] = texture;
}

// Point light: stage 1 gives the falloff over x and y, stage 2 over z (slot 10 names stage 1); a
// specular pass adds the shininess falloff in stage 3 and takes the light colour.
Shader PointPass(const std::string& name, bool model, bool specular)
{
    Shader shader = LightPass(name, model);
    Shader_t& pass = shader.templ;
    pass.m_iStageCount = specular ? 3 : 2;
    TextureStage(shader, 0, kAttenuationTexture);
    TextureStage(shader, 1, kAttenuationTexture);
    pass.m_Stages[0].m_cGenMode[0] = pass.m_Stages[0].m_cGenMode[1] = kObjectLinear;
    pass.m_Stages[1].m_cGenMode[0] = pass.m_Stages[1].m_cGenMode[1] = kObjectLinear;
    pass.m_UserValues[10] = 1.0f;
    if (specular)
    {
        TextureStage(shader, 2, kFalloffTexture);
        pass.m_UserValues[2] = 3.0f;
        pass.m_UserValues[3] = 1.0f;
    }
    return shader;
}

// Spot light: stage 1 the light texture projected through the cone (slots 0 and 1), stage 2 the
// falloff along the direction (slot 9); the light colour (slot 3); a specular pass adds the
// shininess falloff in stage 3.
Shader SpotPass(const std::string& name, bool model, bool specular)
{
    Shader shader = LightPass(name, model);
    Shader_t& pass = shader.templ;
    pass.m_iStageCount = specular ? 3 : 2;
    TextureStage(shader, 0, kAttenuationTexture);
    TextureStage(shader, 1, kAttenuationTexture);
    ShaderStage_t& cone = pass.m_Stages[0];
    cone.m_cGenMode[0] = cone.m_cGenMode[1] = cone.m_cGenMode[3] = kObjectLinear;
    // Cone coordinates run from -0.5 to 0.5: moved to the texture's centre.
    cone.m_bTexMatrix = 1;
    cone.m_TexMatrix[12] = cone.m_TexMatrix[13] = 0.5f;
    ShaderStage_t& direction = pass.m_Stages[1];
    direction.m_cGenMode[0] = direction.m_cGenMode[1] = kObjectLinear;
    // s stays at the centre; t (0 at the light, 1 at its range) maps to the radial falloff.
    direction.m_Planes[0][3] = 0.5f;
    direction.m_bTexMatrix = 1;
    direction.m_TexMatrix[5] = 0.5f;
    direction.m_TexMatrix[13] = 0.5f;
    pass.m_UserValues[0] = 1.0f;
    pass.m_UserValues[1] = 1.0f;
    pass.m_UserValues[3] = 1.0f;
    pass.m_UserValues[9] = 2.0f;
    if (specular)
    {
        TextureStage(shader, 2, kFalloffTexture);
        pass.m_UserValues[2] = 3.0f;
    }
    return shader;
}

// ---- GLSL passes: the same light per pixel, fed through the program constants of the light
// passes (vertex constant 0 = uniform VertexConstReg48: the light position; 1 = VertexConstReg49:
// the colour with the attenuation in w; spot lights 2 to 4 = VertexConstReg50 to 52: the cone planes
// and the scaled direction plane), in world space for the world and eye space for models.
//
// A point light reaches a quarter of its intensity (10 x the attenuation): over the world radially
// in x and y and linearly in z, as the two attenuation stages of the fixed-function pass; over a
// model spherically, with the cosine to the normal. A spot light projects the light texture of stage
// 0 through its cone and fades linearly along its direction up to its intensity (10 x the
// attenuation). Specular passes add the highlight through the shininess falloff texture, looked up
// with the cosine between the normal and the half vector: world polygons take their face normal
// from the screen derivatives of the position.

const char* const kPointFalloffWorld =
    "float Falloff(vec3 d)\n"
    "{\n"
    "    float range = max(10.0 * VertexConstReg49.w, 0.0001);\n"
    "    return clamp(1.0 - length(d.xy) / range, 0.0, 1.0) * clamp(1.0 - abs(d.z) / range, 0.0, 1.0);\n"
    "}\n";
const char* const kPointFalloffModel = "float Falloff(vec3 d)\n"
                                       "{\n"
                                       "    float range = max(10.0 * VertexConstReg49.w, 0.0001);\n"
                                       "    return clamp(1.0 - length(d) / range, 0.0, 1.0);\n"
                                       "}\n";
const char* const kSpotFalloff =
    "uniform sampler2D texture0_2D;\n"
    "float Falloff(vec3 d)\n"
    "{\n"
    "    float depth = clamp(1.0 - cone.z / max(10.0 * VertexConstReg49.w, 0.0001) - 0.015625, 0.0, 1.0);\n"
    "    float inFront = cone.z > 0.0 ? 1.0 : 0.0;\n"
    "    return texture2D(texture0_2D, cone.xy / max(cone.z, 0.0001) + 0.5).r * depth * inFront;\n"
    "}\n";

struct GlslSources
{
    std::string vertex, fragment;
};

GlslSources LightPassSources(bool spot, bool model, bool specular)
{
    GlslSources out;
    std::string& v = out.vertex;
    v = "uniform vec4 VertexConstReg48;\n";
    if (spot)
        v +=
            "uniform vec4 VertexConstReg50;\nuniform vec4 VertexConstReg51;\nuniform vec4 VertexConstReg52;\n"
            "varying vec3 cone;\n";
    v += "varying vec3 toPoint;\nvarying vec3 position;\n";
    if (model)
        v += "varying vec3 normal;\n";
    v += "void main()\n{\n";
    v += model ? "    vec4 p = gl_ModelViewMatrix * gl_Vertex;\n" : "    vec4 p = gl_Vertex;\n";
    v += "    position = p.xyz;\n    toPoint = p.xyz - VertexConstReg48.xyz;\n";
    if (spot)
        v += "    cone = vec3(dot(VertexConstReg50, p), dot(VertexConstReg51, p), dot(VertexConstReg52, "
             "p));\n";
    if (model)
        v += "    normal = gl_NormalMatrix * gl_Normal;\n";
    v += "    gl_Position = ftransform();\n}\n";

    std::string& f = out.fragment;
    f = "uniform vec4 VertexConstReg49;\n";
    if (spot)
        f += "varying vec3 cone;\n";
    f += "varying vec3 toPoint;\nvarying vec3 position;\n";
    if (model)
        f += "varying vec3 normal;\n";
    f += spot ? kSpotFalloff : model ? kPointFalloffModel : kPointFalloffWorld;
    if (specular)
        f += std::string(spot ? "uniform sampler2D texture1_2D;\n" : "uniform sampler2D texture0_2D;\n") +
             (model ? "" : "uniform vec3 EyePos;\n");
    f += "void main()\n{\n";
    if (model)
        f += "    vec3 n = normalize(normal);\n"
             "    vec3 v = normalize(-position);\n";
    else if (specular)
        f += "    vec3 n = normalize(cross(dFdx(position), dFdy(position)));\n"
             "    vec3 v = normalize(EyePos - position);\n"
             "    n = dot(n, v) < 0.0 ? -n : n;\n";
    if (model || specular)
        f += "    vec3 l = normalize(-toPoint);\n"
             "    float facing = dot(n, l) > 0.0 ? 1.0 : 0.0;\n";
    f += "    float light = Falloff(toPoint);\n";
    if (model && !specular)
        f += "    light *= max(dot(n, l), 0.0);\n";
    if (specular)
        f += std::string("    float nh = max(dot(n, normalize(l + v)), 0.0);\n") +
             (spot ? "    light *= texture2D(texture1_2D, vec2(nh, 0.5)).r * facing;\n"
                   : "    light *= texture2D(texture0_2D, vec2(nh, 0.5)).r * facing;\n");
    f += "    gl_FragColor = vec4(VertexConstReg49.rgb * light, 1.0);\n}\n";
    return out;
}

// The GLSL pass of a light kind, target and term: the fixed-function pass's render state, the
// light's texture in stage 0 for spot lights (slot 0) and the shininess falloff after it for
// specular passes (slot 2); the light colour (slot 3) and, for spot lights, the planes (slot 5) go to
// the program constants.
Shader GlslPass(const std::string& name, bool spot, bool model, bool specular)
{
    Shader shader = LightPass(name, model);
    Shader_t& pass = shader.templ;
    const GlslSources sources = LightPassSources(spot, model, specular);
    shader.hasVertexProgram = true;
    shader.vertexSyntax = VSHADERSYNTAX_GLSL;
    shader.vertexSource = sources.vertex;
    shader.hasFragmentProgram = true;
    shader.fragmentSyntax = VSHADERSYNTAX_GLSL;
    shader.fragmentSource = sources.fragment;
    int stages = 0;
    if (spot)
    {
        TextureStage(shader, stages++, kAttenuationTexture);
        pass.m_UserValues[0] = 1.0f;
        pass.m_UserValues[5] = 1.0f;
    }
    if (specular)
    {
        TextureStage(shader, stages++, kFalloffTexture);
        pass.m_UserValues[2] = float(stages);
    }
    pass.m_iStageCount = stages;
    pass.m_UserValues[3] = 1.0f;
    return shader;
}

// An environment-map pass: the attenuation texture as a sphere map (a soft highlight).
Shader EnvMapPass(const std::string& name, bool blended, bool model)
{
    Shader shader;
    shader.name = name;
    Shader_t& pass = shader.templ;
    pass.m_bDepthWrite = blended ? 0 : 1;
    pass.m_cDepthCompare = kLessEqual;
    pass.m_cCullMode = kCullBack;
    pass.m_bBlending = blended ? 1 : 0;
    pass.m_cBlendSrc = blended ? 2 : 1; // destination colour, zero: the lightmap multiplies
    pass.m_cBlendDest = 0;
    pass.m_bLighting = model ? 1 : 0;
    pass.m_Color = VColorRef(255, 255, 255, 255);
    pass.m_iStageCount = 1;
    TextureStage(shader, 0, kAttenuationTexture);
    pass.m_Stages[0].m_cGenMode[0] = pass.m_Stages[0].m_cGenMode[1] = kSphereMap;
    return shader;
}
} // namespace

Library BuildDynlightLibrary()
{
    static const char* const kinds[] = {"point", "spot"};
    static const char* const targets[] = {"world", "model"};
    static const char* const surfaces[] = {"flat", "bump"};
    static const char* const terms[] = {"diff",  "spec1", "spec2", "spec3", "spec4",
                                        "spec5", "spec6", "spec7", "spec8"};
    Library library;
    library.version = {3, 0, 0, 0};
    library.platform = "any";
    for (int kind = 0; kind < 2; ++kind)
        for (int target = 0; target < 2; ++target)
        {
            const std::string prefix = std::string(kinds[kind]) + "_" + targets[target];
            const bool model = target == 1;
            // The diffuse pass and the specular pass of this kind and target, shared by every
            // surface and term.
            const std::string diffuse = prefix + "_light", specular = prefix + "_specular";
            library.shaders.push_back(kind ? SpotPass(diffuse, model, false)
                                           : PointPass(diffuse, model, false));
            library.shaders.push_back(kind ? SpotPass(specular, model, true)
                                           : PointPass(specular, model, true));
            // Per-pixel versions first; without GLSL the effects fall back to the fixed-function
            // passes.
            const std::string diffuseGlsl = diffuse + "_glsl", specularGlsl = specular + "_glsl";
            library.shaders.push_back(GlslPass(diffuseGlsl, kind == 1, model, false));
            library.shaders.push_back(GlslPass(specularGlsl, kind == 1, model, true));
            for (const char* surface : surfaces)
                for (int term = 0; term < 9; ++term)
                {
                    Effect effect;
                    effect.name = prefix + "_" + surface + "_" + terms[term];
                    if (term == 0)
                        effect.fallbacks = {{diffuseGlsl}, {diffuse}};
                    else
                        effect.fallbacks = {{diffuseGlsl, specularGlsl}, {diffuse, specular}};
                    library.effects.push_back(effect);
                }
        }
    return library;
}

Library BuildEnvMapLibrary()
{
    Library library;
    library.version = {1, 0, 0, 0};
    library.platform = "any";
    library.shaders.push_back(EnvMapPass("envmap_base", false, false));
    library.shaders.push_back(EnvMapPass("envmap_lightmap", true, false));
    library.shaders.push_back(EnvMapPass("envmap_model", false, true));
    library.shaders.push_back(EnvMapPass("envmap_bright", false, false));
    library.effects.push_back({"envmap_basepass", {{"envmap_base"}}});
    library.effects.push_back({"envmap_lightmapped", {{"envmap_lightmap"}}});
    library.effects.push_back({"envmap_modellight", {{"envmap_model"}}});
    library.effects.push_back({"envmap_fullbright", {{"envmap_bright"}}});
    return library;
}
} // namespace ksfwrite
