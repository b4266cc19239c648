// The shader system's registries: named functions (callbacks and texture modifiers that effect
// libraries name) and the GPU program registry, which probes the program classes, creates and
// shares programs, and hands constants and per-frame calls to every supported back-end.
#pragma once

#include <materials/qelcoreshaderinclude.hpp>

#include <kesto/dynarray.hpp>
#include <kesto/vshaderprogram.hpp>
#include <kesto/vstring.hpp>

// A registered function of any of the four shapes (callbacks, modifiers); callers cast it back.
using NamedFunction_t = void (*)();

class NamedFunctionRegistry
{
public:
    // Entry 0 is the default entry: the name, no function, no description.
    explicit NamedFunctionRegistry(const char* defaultName);
    ~NamedFunctionRegistry();
    NamedFunctionRegistry(const NamedFunctionRegistry&) = delete;
    NamedFunctionRegistry& operator=(const NamedFunctionRegistry&) = delete;

    // The index of the name (exact comparison), or -1; a miss with report set goes to report
    // group 17. -1 for a null or empty name.
    int Find(const char* name, bool report) const;
    // Find with report: the entry's function, or null.
    NamedFunction_t Lookup(const char* name) const;
    // False for a negative index or one past the entries; fills the outputs given.
    bool GetEntry(int index, const char** name, NamedFunction_t* function, const char** description) const;
    int GetCount() const { return m_iCount; }
    // Frees every entry.
    void Clear();

private:
    friend bool RegisterNamedFunction(NamedFunctionRegistry& registry, const char* name,
                                      NamedFunction_t function, const char* description);

    int m_iCount = 0;
    DynArray_cl<char*> m_Names;
    DynArray_cl<NamedFunction_t> m_Functions;
    DynArray_cl<char*> m_Descriptions;
};

// False for a null name or one the registry knows.
bool RegisterNamedFunction(NamedFunctionRegistry& registry, const char* name, NamedFunction_t function,
                           const char* description);

// The four registries (defined with the engine's statics).
extern NamedFunctionRegistry g_PerTickCallbacks;        // "none"; also the per-frame callbacks
extern NamedFunctionRegistry g_PerPrimitiveCallbacks;   // "none"
extern NamedFunctionRegistry g_PerRenderSceneCallbacks; // "none"
extern NamedFunctionRegistry g_TextureModifiers;        // "nomodifier"

// ---------------------------------------------------------------------------------------------
// GPU programs

// A factory that stands in for the class of a syntax id (tests put fake back-ends behind an id).
using ShaderProgramFactory_t = VShaderProgramBaseClass* (*)(int syntax);

class ShaderProgramRegistry
{
public:
    // Zeroes the per-syntax tables.
    ShaderProgramRegistry();
    // Asserts that every program was purged.
    ~ShaderProgramRegistry();
    ShaderProgramRegistry(const ShaderProgramRegistry&) = delete;
    ShaderProgramRegistry& operator=(const ShaderProgramRegistry&) = delete;

    // Frees the programs only the registry holds (after their FreeHandle) and shrinks the list;
    // adds the include files the include manager frees. Returns how many.
    int PurgeUnused();

    ShaderIncludeManager m_IncludeManager;            // "ShaderIncludes"
    int m_NumPrograms = 0;                            // one past the last occupied slot
    DynArray_cl<VShaderProgramBaseClass*> m_Programs; // one reference each
    uint32_t m_iSyntaxesInUse = 0; // bit n: a program of syntax n is bound in the current pass
};

extern ShaderProgramRegistry g_ShaderProgramRegistry;

// The syntax ids that name a class, in probe order.
constexpr int SHADER_PROGRAM_CLASS_IDS[] = {1, 2, 3, 4, 5, 6, 7, 10};

// Probes the classes in the order 1, 2, 3, 4, 5, 6, 7, 10, resets the state caches of the supported
// ones and fills their per-syntax tables. Runs at every renderer start.
void InitProgramClasses();
// A new object of the class of the id, or null for an id without class.
VShaderProgramBaseClass* CreateShaderProgram(int syntax);
// Puts a factory behind an id (null restores the class); for tests. Takes effect at the next
// InitProgramClasses.
void SetShaderProgramFactory(int syntax, ShaderProgramFactory_t factory);

// The back-end classes (defined with them, pipeline/qelcoreprogramclasses.cpp): a new object of the
// class of a named id (null for another id), the class's static set-up the probe runs before it
// asks for support (only GLSL has one), and the state-cache reset it runs for a supported class.
VShaderProgramBaseClass* NewShaderProgramOfClass(int syntax);
void RunShaderProgramClassSetUp(int syntax);
void ResetShaderProgramClassState(int syntax);

// Creates, shares or compiles a program of the id; null with the reason in `error`.
VShaderProgramBaseClass* RegisterProgram(int syntax, const void* source, int length, VString& error,
                                         int customFlags);
VShaderProgramBaseClass* RegisterProgramMultiple(int syntax, int count, VSingleProgramSourceDesc_t* sources,
                                                 VString& error);
// Frees the program's handle, empties its slot and releases the registry's reference (the program
// is deleted unless someone else still holds it). True when FreeHandle succeeded.
bool UnregisterProgram(VShaderProgramBaseClass* program);
int CountProgramsBySyntax(int syntax);
int GetFreeProgramSlot();

bool IsProgramSyntaxSupported(int syntax);
int GetSupportedProgramSyntaxCount();
int GetSupportedProgramSyntax(int index);
uint32_t GetProgramRequiredSyntaxMask(int syntax);
VShaderProgramBindFunc_t GetProgramBindFunction(int syntax);
VShaderProgramResetFunc_t GetProgramResetFunction(int syntax);

void RunProgramPerFrameUpdates();
void ResetAllProgramStates();
void ResetUnusedProgramStates();
void SetVertexProgramConstant(int reg, const float* value);
void SetVertexProgramConstant(int reg, float x, float y, float z, float w);
void SetFragmentProgramConstant(int reg, const float* value);
void SetFragmentProgramConstant(int reg, float x, float y, float z, float w);

// The folder include files of program sources are looked up in: the shader texture path.
const char* GetShaderIncludeFolder();
void SetShaderIncludeFolder(const char* folder);
