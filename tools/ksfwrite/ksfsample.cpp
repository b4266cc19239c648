// The sample world's effect library and the generated library of the load benchmark.
#include "ksfwrite.hpp"

#include <kesto/vshaderenum.hpp>

#include <GL/gl.h>
#include <GL/glext.h>

namespace ksfwrite
{
namespace
{
// The programmable passes follow the engine's uniform names: the base texture of stage 0 is
// "texture0_2D", the tint (the pass's fragment constant 0) "FragmentConstReg0".
constexpr const char* kLitVertex = "varying vec2 texcoord;\n"
                                   "void main()\n"
                                   "{\n"
                                   "    texcoord = gl_MultiTexCoord0.xy;\n"
                                   "    gl_FrontColor = gl_Color;\n"
                                   "    gl_Position = ftransform();\n"
                                   "}\n";
// The varying must keep the name and type that kLitVertex declares, or the two shaders do not
// link. The tint multiplies all four channels, so it scales the texture's alpha as well as its
// colour.
constexpr const char* kLitFragment =
    "uniform sampler2D texture0_2D;\n"
    "uniform vec4 FragmentConstReg0;\n"
    "varying vec2 texcoord;\n"
    "void main()\n"
    "{\n"
    "    gl_FragColor = texture2D(texture0_2D, texcoord) * FragmentConstReg0;\n"
    "}\n";

// A programmable pass: GLSL vertex and fragment shader, the base texture and a tint parameter.
Shader ProgramPass(const std::string& name, const std::string& texture)
{
    Shader shader;
    shader.name = name;
    shader.hasVertexProgram = true;
    shader.vertexSyntax = VSHADERSYNTAX_GLSL;
    shader.vertexSource = kLitVertex;
    shader.hasFragmentProgram = true;
    shader.fragmentSyntax = VSHADERSYNTAX_GLSL;
    shader.fragmentSource = kLitFragment;
    shader.templ.m_bDepthWrite = 1;
    shader.templ.m_cDepthCompare = 4;
    shader.templ.m_cCullMode = 2;
    shader.templ.m_iStageCount = 1;
    shader.templ.m_Stages[0].m_cSourceKind = 5;
    shader.templ.m_Stages[0].m_cTexEnvMode = 3;
    // The count covers the one constant the fragment shader reads, FragmentConstReg0; a shader
    // that reads more needs a higher count here.
    shader.templ.m_iFragmentConstCount = 1;
    // Ones make the tint neutral: a texel of 0.6 stays 0.6 until another value replaces the
    // constant.
    shader.templ.m_FragmentConst[0][0] = shader.templ.m_FragmentConst[0][1] =
        shader.templ.m_FragmentConst[0][2] = shader.templ.m_FragmentConst[0][3] = 1.0f;
    shader.stageTextures[0] = "nomodifier(\"" + texture + "\")";
    shader.exclusionTags = "HighEnd";
    shader.params.push_back({"Tint", 0x10007000, ""});
    return shader;
}

// A pass for NV hardware: an NV vertex program that transforms the position ($BASETRANSFORM) and
// passes the texture coordinates and colour on, and register combiners that modulate the base
// texture by the colour.
Shader NVPass(const std::string& name, const std::string& texture)
{
    Shader shader;
    shader.name = name;
    shader.hasVertexProgram = true;
    shader.vertexSyntax = VSHADERSYNTAX_NV_VP10;
    // $BASETRANSFORM is not an NV vertex program instruction, so it has to be expanded to the
    // position transform before the driver gets this text. The "!!VP1.0" header has to agree with
    // the syntax set above.
    shader.vertexSource = "!!VP1.0\n"
                          "$BASETRANSFORM\n"
                          "MOV o[TEX0], v[TEX0];\n"
                          "MOV o[COL0], v[COL0];\n"
                          "END\n";
    shader.hasCombiners = true;
    CombinerSetup_t& rc = shader.combiners;
    rc.m_iGeneralCombiners = 1;
    // This count and the two below must match the number of entries filled in after them.
    rc.m_iNumInputs = 2;
    // Inputs A and B of the general combiner are the texel and the interpolated vertex colour. The
    // unsigned identity mapping clamps negative values to zero.
    rc.m_Inputs[0] = {GL_COMBINER0_NV,         GL_RGB, GL_VARIABLE_A_NV, GL_TEXTURE0_ARB,
                      GL_UNSIGNED_IDENTITY_NV, GL_RGB};
    rc.m_Inputs[1] = {GL_COMBINER0_NV,         GL_RGB, GL_VARIABLE_B_NV, GL_PRIMARY_COLOR_NV,
                      GL_UNSIGNED_IDENTITY_NV, GL_RGB};
    rc.m_iNumOutputs = 1;
    // The product A times B goes to spare 0, while the CD product and the sum are discarded. No
    // scale or bias is applied, so a texel of 0.5 under a colour of 0.5 gives 0.25.
    rc.m_Outputs[0] = {
        GL_COMBINER0_NV, GL_RGB, GL_SPARE0_NV, GL_DISCARD_NV, GL_DISCARD_NV, GL_NONE, GL_NONE, 0, 0, 0, 0};
    rc.m_iNumFinalInputs = 2;
    // The final combiner adds D unscaled, which brings the product in spare 0 to the output
    // colour.
    rc.m_FinalInputs[0] = {GL_VARIABLE_D_NV, GL_SPARE0_NV, GL_UNSIGNED_IDENTITY_NV, GL_RGB};
    // G alone supplies the output alpha, so it comes from the texture and the vertex colour's
    // alpha has no part in it.
    rc.m_FinalInputs[1] = {GL_VARIABLE_G_NV, GL_TEXTURE0_ARB, GL_UNSIGNED_IDENTITY_NV, GL_ALPHA};
    shader.templ.m_bDepthWrite = 1;
    shader.templ.m_cDepthCompare = 4;
    shader.templ.m_cCullMode = 2;
    shader.templ.m_iStageCount = 1;
    shader.templ.m_Stages[0].m_cSourceKind = 5;
    shader.templ.m_Stages[0].m_cTexEnvMode = 3;
    shader.stageTextures[0] = "nomodifier(\"" + texture + "\")";
    return shader;
}

// A fixed-function pass over the base texture, optionally blended on top of what is there.
Shader FixedPass(const std::string& name, const std::string& texture, bool blended)
{
    Shader shader;
    shader.name = name;
    shader.templ.m_bDepthWrite = blended ? 0 : 1;
    // Less or equal, not less: a blended pass drawn over the same surface has equal depth and must
    // still pass the test.
    shader.templ.m_cDepthCompare = 4;
    shader.templ.m_cCullMode = 2;
    shader.templ.m_bBlending = blended ? 1 : 0;
    shader.templ.m_cBlendSrc = blended ? 3 : 1;
    // A destination factor of one keeps what is already drawn and adds to it. The opaque case uses
    // one and zero, so the source replaces the destination.
    shader.templ.m_cBlendDest = blended ? 1 : 0;
    shader.templ.m_Color = VColorRef(255, 255, 255, 255);
    shader.templ.m_iStageCount = 1;
    shader.templ.m_Stages[0].m_cSourceKind = 5;
    shader.templ.m_Stages[0].m_cTexEnvMode = 3;
    shader.stageTextures[0] = "nomodifier(\"" + texture + "\")";
    shader.params.push_back({"Color", 0x10002200, ""});
    shader.params.push_back({"Fog", 0x10000300, "1"});
    return shader;
}
} // namespace

// Effects refer to passes by name only, so renaming a shader here means changing the effect lists
// below too.
Library BuildSampleLibrary()
{
    Library library;
    library.version = {1, 0, 0, 0};
    library.platform = "any";
    library.constants.push_back({64, {0.5f, 0.5f, 0.5f, 1.0f}});

    library.shaders.push_back(ProgramPass("floor_lit", "textures/floor.tga"));
    library.shaders.push_back(FixedPass("floor_base", "textures/floor.tga", false));
    library.shaders.push_back(NVPass("wall_nv", "textures/wall.tga"));
    library.shaders.push_back(ProgramPass("wall_lit", "textures/wall.tga"));
    library.shaders.push_back(FixedPass("wall_base", "textures/wall.tga", false));
    // The glow pass is held in a local because it needs scroll settings that FixedPass does not
    // make; they must be set before push_back stores its copy.
    Shader scroll = FixedPass("wall_glow", "textures/screen.tga", true);
    scroll.templ.m_Stages[0].m_Scroll[0] = 0.25f;
    scroll.templ.m_Stages[0].m_bTexMatrix = 1;
    scroll.params.push_back({"Scroll", 0x20000d00, ""});
    library.shaders.push_back(scroll);
    library.shaders.push_back(ProgramPass("stone_lit", "textures/stone.tga"));
    library.shaders.push_back(FixedPass("stone_base", "textures/stone.tga", false));

    // Each inner list is one fallback, with the preferred one first, and its names are passes that
    // work together. In the last fallback of sample_wall the opaque wall_base has to precede
    // wall_glow, since drawn second it would overwrite the glow.
    library.effects.push_back({"sample_floor", {{"floor_lit"}, {"floor_base"}}});
    // The first fallback needs NV vertex programs and register combiners.
    library.effects.push_back({"sample_wall", {{"wall_nv"}, {"wall_lit"}, {"wall_base", "wall_glow"}}});
    library.effects.push_back({"sample_stone", {{"stone_lit"}, {"stone_base"}}});
    return library;
}

// Gives four shaders and one effect per index, so 2 yields 8 shaders and 2 effects; zero or a
// negative count yields none. Version and platform keep the defaults of Library.
Library BuildGeneratedLibrary(int effects)
{
    Library library;
    for (int i = 0; i < effects; ++i)
    {
        // The index keeps names distinct, so no two effects share a pass or a texture: index 3
        // uses textures/t3.tga and textures/d3.tga.
        const std::string id = std::to_string(i);
        library.shaders.push_back(ProgramPass("lit" + id + "_a", "textures/t" + id + ".tga"));
        library.shaders.push_back(ProgramPass("lit" + id + "_b", "textures/d" + id + ".tga"));
        library.shaders.push_back(FixedPass("base" + id + "_a", "textures/t" + id + ".tga", false));
        // Only this second fixed pass is blended, so that it adds to base_a instead of replacing
        // it.
        library.shaders.push_back(FixedPass("base" + id + "_b", "textures/d" + id + ".tga", true));
        // Two fallbacks of two passes each: the programmable pair comes first, then the
        // fixed-function pair over the same two textures.
        library.effects.push_back(
            {"effect" + id,
             {{"lit" + id + "_a", "lit" + id + "_b"}, {"base" + id + "_a", "base" + id + "_b"}}});
    }
    return library;
}
} // namespace ksfwrite
