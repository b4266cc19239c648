// The base data's lighting effect libraries of the default render loop: the light-grid effects of
// model surfaces ("Shaders/lightgrid.ksf") and the dot3 lightmap effects of world surfaces
// ("Shaders/LightmapDot3.ksf"). Each effect is one textured pass that takes the "SpecParams"
// parameter (specular multiplier and exponent) into its first fragment constant.
#include "ksfwrite.hpp"

namespace ksfwrite
{
namespace
{
constexpr const char* kBaseTexture = "nomodifier(\"dummytex256.tex\")";

Shader TexturedPass(const std::string& name)
{
    Shader shader;
    shader.name = name;
    Shader_t& pass = shader.templ;
    pass.m_bDepthWrite = 1;
    pass.m_cDepthCompare = 4; // less or equal
    pass.m_cCullMode = 2;     // back faces
    pass.m_Color = VColorRef(255, 255, 255, 255);
    pass.m_iStageCount = 1;
    pass.m_Stages[0].m_cSourceKind = 5; // texture
    pass.m_Stages[0].m_cTexEnvMode = 3; // modulate
    pass.m_iFragmentConstCount = 1;
    shader.stageTextures[0] = kBaseTexture;
    shader.params.push_back({"SpecParams", 0x10007000, ""});
    return shader;
}

Library OneEffectPerPass(const char* const* names, int count)
{
    Library library;
    library.version = {1, 0, 0, 0};
    library.platform = "any";
    for (int i = 0; i < count; ++i)
    {
        const std::string name = names[i];
        library.shaders.push_back(TexturedPass(name + "_pass"));
        library.effects.push_back({name, {{name + "_pass"}}});
    }
    return library;
}
} // namespace

Library BuildLightGridLibrary()
{
    const char* const names[] = {"LG_Diffuse", "LG_Diffuse_Bump", "LG_Specular", "LG_Specular_Bump"};
    return OneEffectPerPass(names, 4);
}

Library BuildLightmapDot3Library()
{
    const char* const names[] = {"LightmapDot3_Diffuse", "LightmapDot3_Diffuse_Bump", "LightmapDot3_Specular",
                                 "LightmapDot3_Specular_Bump"};
    return OneEffectPerPass(names, 4);
}
} // namespace ksfwrite
