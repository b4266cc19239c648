// The sample host's report of the GPU program classes (see sample_programs.hpp).
#include "sample_programs.hpp"

#include <engine/Quelta.hpp>

#include <materials/qelcoreshaderregistry.hpp>
#include <renderer/qelcoredynlightshaders.hpp>

#include <kesto/vshaderstruct.hpp>

#include <cstdio>

namespace
{
// One row of the report. Only the syntax value is put to the driver check; the name and extension
// text are just printed, so editing them changes no result.
struct ProgramClass
{
    int syntax;
    const char* name;
    const char* extensions;
};
// The loop in PrintProgramClasses walks this whole array, so a new row is reported without further
// changes. Two rows may name the same extension and still be queried separately, each by its own
// syntax value.
constexpr ProgramClass kClasses[] = {
    {VSHADERSYNTAX_NV_VP10, "NVVertexProgram", "GL_NV_vertex_program"},
    {VSHADERSYNTAX_NV_VP11, "NVVertexProgram11", "GL_NV_vertex_program"},
    {VSHADERSYNTAX_EXT_VS, "EXTVertexShaderProgram", "GL_EXT_vertex_shader"},
    {VSHADERSYNTAX_NV_RC, "NVCombinerProgram", "GL_NV_register_combiners"},
    {VSHADERSYNTAX_NV_RC2, "NVCombiner2Program", "GL_NV_register_combiners and GL_NV_register_combiners2"},
    {VSHADERSYNTAX_NV_TS, "NVTextureShaderProgram", "GL_NV_texture_shader"},
    {VSHADERSYNTAX_ATI_FS, "ATIFragmentShaderProgram", "GL_ATI_fragment_shader"},
    {VSHADERSYNTAX_GLSL, "GLSLProgram", "GL_ARB_shader_objects"},
};
} // namespace

void PrintProgramClasses()
{
    std::printf("queltasample: GPU program classes\n");
    for (const ProgramClass& c : kClasses)
        std::printf("  syntax %d %s (%s): %s\n", c.syntax, c.name, c.extensions,
                    IsProgramSyntaxSupported(c.syntax) ? "supported" : "not supported");
    VString error;
    const char* text = "!!VP1.0\n$BASETRANSFORM\nEND\n";
    VShaderProgramBaseClass* program =
        Quelta::Shaders.RegisterVertexProgram(-1, text, VSHADERSYNTAX_NV_VP10, &error);
    // A null program means the registration failed. The engine's message is printed if it left
    // one, otherwise the bare word "refused".
    std::printf("  an NV vertex program from the host: %s\n",
                program ? "compiled" : (error.IsEmpty() ? "refused" : error.GetSafeStr()));
    // The program was registered only for this test, so it is handed back to the registry; a null
    // result leaves nothing to unregister.
    if (program)
        Quelta::Shaders.UnRegisterVertexProgram(program);
    // The dynamic-light library's effects list their GLSL passes first and their fixed-function
    // passes second; which one each light kind and target took.
    std::printf("  dynamic-light passes (dynlight.ksf):\n");
    const char* const kinds[2] = {"point", "spot"};
    const char* const targets[2] = {"world", "model"};
    for (int kind = 0; kind < 2; ++kind)
        for (int target = 0; target < 2; ++target)
        {
            const LightShaderEntry& entry = g_DynlightShaders.GetEntry(kind, target, 0, 0, 0);
            // The first shader is read only when the entry holds at least one, so an empty entry
            // gives a null pass, printed as "no passes".
            const QelShaderInstance_cl* pass = entry.m_iCount > 0 ? entry.m_spShader[0].Get() : nullptr;
            const VShaderProgramBaseClass* passProgram =
                pass ? pass->m_Shader.m_spFragmentProgram.Get() : nullptr;
            // The fallback number is inferred, not read from the effect: a pass with no fragment
            // program, or one of another syntax, is reported as fallback 1.
            const bool glsl = passProgram && passProgram->GetSyntax() == VSHADERSYNTAX_GLSL;
            std::printf("    %s lights on the %s: %s\n", kinds[kind], targets[target],
                        !pass  ? "no passes"
                        : glsl ? "fallback 0, per pixel through a GLSL program"
                               : "fallback 1, fixed-function passes");
        }
}
