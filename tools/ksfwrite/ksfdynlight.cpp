// The base data's effect libraries: the dynamic-light passes ("dynlight.ksf") and the
// environment-map effects ("Shaders/srf_envmaps.ksf").
#include "ksfwrite.hpp"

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
            for (const char* surface : surfaces)
                for (int term = 0; term < 9; ++term)
                {
                    Effect effect;
                    effect.name = prefix + "_" + surface + "_" + terms[term];
                    if (term == 0)
                        effect.fallbacks = {{diffuse}};
                    else
                        effect.fallbacks = {{diffuse, specular}};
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
