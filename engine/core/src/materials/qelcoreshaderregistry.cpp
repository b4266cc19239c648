// Serves the shader system's start and effect creation: the named-function and GPU program
// registries.
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <materials/qelcoreshaderregistry.hpp>
#include <materials/qelcoreshadertextures.hpp>

#include <kesto/vassert.hpp>
#include <kesto/vfilehelper.hpp>

#include <cstring>

// ---------------------------------------------------------------------------------------------
// Named functions

namespace
{
// Duplicates a string, terminator included, so "abc" takes 4 bytes. The result is null both for
// null input and for a failed allocation, so a caller that allows null input has to check the
// input to tell the two apart. The copy belongs to the caller and is released with
// KestoDealloc_dbg.
char* CopyText(const char* text)
{
    if (!text)
        return nullptr;
    const size_t length = std::strlen(text);
    char* copy = static_cast<char*>(KestoAlloc_dbg(length + 1, __FILE__, __LINE__));
    if (copy)
        std::memcpy(copy, text, length + 1);
    return copy;
}
} // namespace

// Puts the default name in as entry 0 with a null function, so looking it up yields null just like
// an unknown name, but without the report an unknown name triggers. A null default name leaves the
// registry empty.
NamedFunctionRegistry::NamedFunctionRegistry(const char* defaultName)
    : m_Names(32, nullptr), m_Functions(32, nullptr), m_Descriptions(32, nullptr)
{
    RegisterNamedFunction(*this, defaultName, nullptr, nullptr);
}

NamedFunctionRegistry::~NamedFunctionRegistry()
{
    Clear();
}

// Frees the name and description copies the registry owns; the function pointers are only
// forgotten. The default entry added by the constructor goes too and is not put back here.
void NamedFunctionRegistry::Clear()
{
    for (int i = 0; i < m_iCount; ++i)
    {
        KestoDealloc_dbg(m_Names[unsigned(i)]);
        KestoDealloc_dbg(m_Descriptions[unsigned(i)]);
        m_Names[unsigned(i)] = nullptr;
        m_Functions[unsigned(i)] = nullptr;
        m_Descriptions[unsigned(i)] = nullptr;
    }
    m_iCount = 0;
}

// Linear, case-sensitive search that returns the index or -1. A null or empty name ends before the
// report, so passes that simply name no function stay silent.
int NamedFunctionRegistry::Find(const char* name, bool report) const
{
    if (!name || !name[0])
        return -1;
    for (int i = 0; i < m_iCount; ++i)
        if (std::strcmp(m_Names.Get(unsigned(i)), name) == 0)
            return i;
    if (report)
        Quelta::Error.AddReportGroupEntry(QEL_REPORTGROUP_CALLBACK_NOT_FOUND, name);
    return -1;
}

// Null has two meanings here: the name was not found, which is reported, or it was registered with
// a null function, as the default name is.
NamedFunction_t NamedFunctionRegistry::Lookup(const char* name) const
{
    const int index = Find(name, true);
    return index < 0 ? nullptr : m_Functions.Get(unsigned(index));
}

// Each output pointer may be null when the caller doesn't want that value. The strings handed out
// are the registry's own copies and stop being valid after Clear.
bool NamedFunctionRegistry::GetEntry(int index, const char** name, NamedFunction_t* function,
                                     const char** description) const
{
    if (index < 0 || index >= m_iCount)
        return false;
    if (name)
        *name = m_Names.Get(unsigned(index));
    if (function)
        *function = m_Functions.Get(unsigned(index));
    if (description)
        *description = m_Descriptions.Get(unsigned(index));
    return true;
}

// Adds an entry made of private copies of both strings, so the caller may free its own afterwards.
// A name already present is refused rather than replaced, and the duplicate test runs without a
// report because a missing name is the normal case here.
bool RegisterNamedFunction(NamedFunctionRegistry& registry, const char* name, NamedFunction_t function,
                           const char* description)
{
    if (!name || registry.Find(name, false) >= 0)
        return false;
    char* nameCopy = CopyText(name);
    char* descriptionCopy = CopyText(description);
    // A null description is allowed, so its null copy counts as a failure only when there was text
    // to copy. Either copy may have succeeded alone, hence both are released.
    if (!nameCopy || (description && !descriptionCopy))
    {
        KestoDealloc_dbg(nameCopy);
        KestoDealloc_dbg(descriptionCopy);
        Quelta::Error.FatalError("malloc failed (variable: %s)", "szName");
        return false;
    }
    const unsigned index = unsigned(registry.m_iCount);
    registry.m_Names[index] = nameCopy;
    registry.m_Functions[index] = function;
    registry.m_Descriptions[index] = descriptionCopy;
    // Raised last, once all three arrays are filled at this index, since the loops and range
    // checks elsewhere trust everything below the count.
    ++registry.m_iCount;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Per-syntax tables (process-wide; constant-initialised and zeroed again by the registry)

namespace
{
// Results of the class probing, indexed by syntax id, except m_iSupportedList, which is packed:
// its first m_iSupportedCount elements are the supported ids in probing order. If ids 3, 5 and 8
// were probed and 5 failed, the list would begin 3, 8 with a count of 2. A null function means the
// syntax has nothing to do for that event.
struct SyntaxTables_t
{
    uint8_t m_bSupported[VSHADERSYNTAX_COUNT];
    VShaderProgramBindFunc_t m_pBind[VSHADERSYNTAX_COUNT];
    VShaderProgramBindFunc_t m_pUnbind[VSHADERSYNTAX_COUNT];
    VShaderProgramResetFunc_t m_pReset[VSHADERSYNTAX_COUNT];
    VShaderProgramConstFunc_t m_pVertexConst[VSHADERSYNTAX_COUNT];
    VShaderProgramConstFunc_t m_pFragmentConst[VSHADERSYNTAX_COUNT];
    VShaderProgramResetFunc_t m_pPerFrame[VSHADERSYNTAX_COUNT];
    uint32_t m_iRequiredMask[VSHADERSYNTAX_COUNT];
    uint16_t m_iSupportedList[VSHADERSYNTAX_COUNT];
    int m_iSupportedCount;
};
constinit SyntaxTables_t g_Syntax{};
// Kept outside g_Syntax so that installed factories survive each clearing of the tables. Constant
// initialisation also means a factory set from another static constructor is not wiped later by
// this definition.
constinit ShaderProgramFactory_t g_Factories[VSHADERSYNTAX_COUNT] = {};

bool ValidSyntax(int syntax)
{
    return syntax >= 0 && syntax < VSHADERSYNTAX_COUNT;
}

// Hands a constant register to the setter (from `setters`, one per syntax) of every supported syntax
// that has one.
void SetProgramConstant(const VShaderProgramConstFunc_t* setters, int reg, const float* value)
{
    for (int i = 0; i < g_Syntax.m_iSupportedCount; ++i)
        if (VShaderProgramConstFunc_t setter = setters[g_Syntax.m_iSupportedList[i]])
            setter(reg, value);
}
} // namespace

ShaderProgramRegistry::ShaderProgramRegistry() : m_Programs(256, nullptr)
{
    g_Syntax = SyntaxTables_t{};
}

// Programs must have been purged or otherwise removed before the registry goes; the destructor
// checks this but releases nothing itself.
ShaderProgramRegistry::~ShaderProgramRegistry()
{
    VASSERT_TEXT(m_NumPrograms == 0, "m_NumPrograms==0");
}

// Drops each program that nobody but the registry references and returns how many went, plus the
// include manager's own count. Kept programs stay in their slots, and the used range ends just
// after the last of them. With reference counts 2, 1, 3, 1 in slots 0 to 3, slots 1 and 3 are
// freed, slot 1 remains as a hole, and m_NumPrograms becomes 3.
int ShaderProgramRegistry::PurgeUnused()
{
    const int count = m_NumPrograms;
    int freed = 0;
    m_NumPrograms = 0;
    for (int i = 0; i < count; ++i)
    {
        VShaderProgramBaseClass* program = m_Programs[unsigned(i)];
        if (!program)
            continue;
        // One reference is the registry's own, taken in Keep, so only a count above 1 shows
        // another holder.
        if (program->GetRefCount() > 1)
        {
            m_NumPrograms = i + 1;
            continue;
        }
        // The handle is freed while the object certainly still exists; the Release below may give
        // up its last reference.
        program->FreeHandle();
        m_Programs[unsigned(i)] = nullptr;
        program->Release();
        ++freed;
    }
    m_Programs.Resize(unsigned(m_NumPrograms));
    return freed + m_IncludeManager.PurgeUnusedResources();
}

// Builds the per-syntax tables by creating a temporary program of each class and asking it what it
// supports. Until this has run, every syntax counts as unsupported and registration fails.
// Clearing the tables first lets it run again without listing a syntax twice.
void InitProgramClasses()
{
    g_Syntax = SyntaxTables_t{};
    for (int syntax : SHADER_PROGRAM_CLASS_IDS)
    {
        VShaderProgramBaseClass* probe = CreateShaderProgram(syntax);
        if (!probe)
            continue;
        // The class set-up runs only for built-in classes, so a factory has to be installed before
        // this point to replace it.
        if (!g_Factories[syntax])
            RunShaderProgramClassSetUp(syntax);
        // Two syntaxes accept any non-zero answer, while the others need exactly 1. An answer of 2
        // therefore enables VSHADERSYNTAX_GLSL but would leave a syntax outside that pair
        // disabled.
        const int answer = probe->IsSupported();
        const bool supported =
            (syntax == VSHADERSYNTAX_NV_RC2 || syntax == VSHADERSYNTAX_GLSL) ? answer != 0 : answer == 1;
        if (supported)
        {
            g_Syntax.m_bSupported[syntax] = 1;
            g_Syntax.m_iSupportedList[g_Syntax.m_iSupportedCount++] = uint16_t(syntax);
            ResetShaderProgramClassState(syntax);
            // The tables outlive the probe, which is deleted below, so the functions it hands over
            // must not depend on that object.
            probe->GetStateFunctions(&g_Syntax.m_pBind[syntax], &g_Syntax.m_pUnbind[syntax],
                                     &g_Syntax.m_pReset[syntax]);
            probe->GetSetConstFunctionPointers(&g_Syntax.m_pVertexConst[syntax],
                                               &g_Syntax.m_pFragmentConst[syntax]);
            probe->GetPerFrameUpdateFunc(&g_Syntax.m_pPerFrame[syntax]);
            g_Syntax.m_iRequiredMask[syntax] = probe->GetRequiredSyntaxMask();
        }
        delete probe;
    }
}

// Makes an unregistered program, from the installed factory if there is one, otherwise from the
// built-in class. An id that is out of range or not in the class list gives null quietly; a
// factory or class that yields null raises a fatal error first.
VShaderProgramBaseClass* CreateShaderProgram(int syntax)
{
    if (!ValidSyntax(syntax))
        return nullptr;
    VShaderProgramBaseClass* program = nullptr;
    if (g_Factories[syntax])
        program = g_Factories[syntax](syntax);
    else
    {
        bool named = false;
        for (int id : SHADER_PROGRAM_CLASS_IDS)
            named = named || id == syntax;
        if (!named)
            return nullptr;
        program = NewShaderProgramOfClass(syntax);
    }
    if (!program)
        Quelta::Error.FatalError("malloc failed (variable: %s)", "pNew");
    return program;
}

// Passing null returns the syntax to its built-in class. Ids out of range are ignored.
void SetShaderProgramFactory(int syntax, ShaderProgramFactory_t factory)
{
    if (ValidSyntax(syntax))
        g_Factories[syntax] = factory;
}

// Picks a slot and widens the used range when needed: with 3 in use, slot 1 leaves the count at 3,
// while slot 3 makes it 4. The slot is still empty on return, so the caller must store its program
// there straight away.
int GetFreeProgramSlot()
{
    ShaderProgramRegistry& registry = g_ShaderProgramRegistry;
    const unsigned slot = registry.m_Programs.FindFreeIndex();
    if (registry.m_NumPrograms <= int(slot))
        registry.m_NumPrograms = int(slot) + 1;
    return int(slot);
}

namespace
{
// Step 4 of a compile: an equal program of the syntax already registered, or null.
VShaderProgramBaseClass* FindSameProgram(VShaderProgramBaseClass* program)
{
    ShaderProgramRegistry& registry = g_ShaderProgramRegistry;
    for (int i = 0; i < registry.m_NumPrograms; ++i)
    {
        VShaderProgramBaseClass* other = registry.m_Programs.Get(unsigned(i));
        // Syntaxes are compared first, so IsSameProgram only ever sees a program of its own
        // syntax.
        if (other && other->GetSyntax() == program->GetSyntax() && other->IsSameProgram(program))
            return other;
    }
    return nullptr;
}

// Takes the registry's reference, the one PurgeUnused discounts and UnregisterProgram gives back.
void Keep(VShaderProgramBaseClass* program)
{
    program->AddRef();
    const int slot = GetFreeProgramSlot();
    g_ShaderProgramRegistry.m_Programs[unsigned(slot)] = program;
}

// Null or empty text from the program falls back to the fixed message, so a failure always leaves
// something readable in the error.
void SetError(VString& error, const char* text, const char* fallback)
{
    error = text && text[0] ? text : fallback;
}

// The first steps of a registration: a new program of the syntax, or null with the error when the
// syntax is not supported or has no program class.
VShaderProgramBaseClass* CreateProgramToRegister(int syntax, VString& error)
{
    if (!IsProgramSyntaxSupported(syntax))
    {
        error = "program extension not available!";
        return nullptr;
    }
    VShaderProgramBaseClass* program = CreateShaderProgram(syntax);
    if (!program)
        error = "Unknown syntax!";
    return program;
}
} // namespace

// Compiles one program, or returns an equal one already registered. No reference is added for the
// caller on either path, so whoever keeps the result must call AddRef, or the next PurgeUnused may
// free it. On failure the result is null and the error holds the reason.
VShaderProgramBaseClass* RegisterProgram(int syntax, const void* source, int length, VString& error,
                                         int customFlags)
{
    error.Reset();
    VShaderProgramBaseClass* program = CreateProgramToRegister(syntax, error);
    if (!program)
        return nullptr;
    // Set-up classes leave the text alone: their set-up is compiled from the source itself.
    const char* text = static_cast<const char*>(source);
    int textLength = length;
    const char* expanded = nullptr;
    bool ok = program->PreCompile(source, length, text, textLength, customFlags);
    if (!ok)
        SetError(error, program->GetLastError(), "program pre-compile failed");
    if (ok)
    {
        // The comparison comes after pre-compiling but before include expansion, so a duplicate
        // costs neither expansion nor compilation. The new object was never given to Keep, which
        // is why it is deleted directly instead of released.
        if (VShaderProgramBaseClass* same = FindSameProgram(program))
        {
            program->FreeSource();
            delete program;
            return same;
        }
        if (program->ExpandsIncludes())
        {
            const char* result = g_ShaderProgramRegistry.m_IncludeManager.ExpandShaderIncludes(
                syntax, (customFlags & VSHADERPROGRAM_FRAGMENT) != 0, GetShaderIncludeFolder(), text,
                textLength, error);
            // A null result is an error only if there was text to expand; a program without text
            // goes on to Compile with null.
            if (!result && text)
            {
                VASSERT_TEXT(!error.IsEmpty(), "!szErrorStr.IsEmpty()");
                ok = false;
            }
            else
            {
                // Expansion may hand back the very pointer it was given. Only a different pointer
                // is a new buffer that must be freed after compiling.
                if (result != text)
                    expanded = result;
                text = result;
            }
        }
    }
    if (ok)
    {
        ok = program->Compile(text, textLength, customFlags);
        if (!ok)
            SetError(error, program->GetLastError(), "program compile failed");
    }
    // Both the program's source and the expanded text are needed up to the end of Compile, so they
    // are released only here, for success and failure alike.
    program->FreeSource();
    if (expanded)
        ShaderIncludeManager::FreeExpandedText(expanded);
    if (!ok)
    {
        delete program;
        return nullptr;
    }
    Keep(program);
    return program;
}

// The same sequence as RegisterProgram for a program built from several sources. The caller's
// descriptors are modified along the way: texts allocated for them are freed and cleared before
// returning.
VShaderProgramBaseClass* RegisterProgramMultiple(int syntax, int count, VSingleProgramSourceDesc_t* sources,
                                                 VString& error)
{
    error.Reset();
    // Frees only texts marked as allocated, leaving the caller's own strings alone. Clearing
    // pointer and flag together keeps a later pass over the same descriptors from freeing a text
    // twice.
    auto freeTexts = [&]()
    {
        for (int i = 0; i < count && sources; ++i)
            if ((sources[i].m_iFlags & VSHADERPROGRAM_TEXT_ALLOCATED) && sources[i].m_szTextToCompile)
            {
                ShaderIncludeManager::FreeExpandedText(sources[i].m_szTextToCompile);
                sources[i].m_szTextToCompile = nullptr;
                sources[i].m_iFlags &= ~VSHADERPROGRAM_TEXT_ALLOCATED;
            }
    };
    VShaderProgramBaseClass* program = CreateProgramToRegister(syntax, error);
    if (!program)
        return nullptr;
    bool ok = program->PreCompileMultiple(count, sources);
    if (!ok)
        SetError(error, program->GetLastError(), "program pre-compile failed");
    if (ok)
    {
        if (VShaderProgramBaseClass* same = FindSameProgram(program))
        {
            program->FreeSource();
            delete program;
            freeTexts();
            return same;
        }
        if (program->ExpandsIncludes() &&
            !g_ShaderProgramRegistry.m_IncludeManager.ExpandShaderIncludesMultiple(
                syntax, GetShaderIncludeFolder(), count, sources, error))
        {
            VASSERT_TEXT(!error.IsEmpty(), "!szErrorStr.IsEmpty()");
            ok = false;
        }
    }
    if (ok)
    {
        ok = program->CompileMultiple(count, sources);
        if (!ok)
            SetError(error, program->GetLastError(), "program compile failed");
    }
    program->FreeSource();
    freeTexts();
    if (!ok)
    {
        delete program;
        return nullptr;
    }
    Keep(program);
    return program;
}

// Empties the program's slot without moving the others or lowering m_NumPrograms; the loops over
// the registry skip such holes. The result is FreeHandle's answer, so false can also mean the
// program was found and removed but its handle was not freed.
bool UnregisterProgram(VShaderProgramBaseClass* program)
{
    if (!program)
        return false;
    ShaderProgramRegistry& registry = g_ShaderProgramRegistry;
    for (int i = 0; i < registry.m_NumPrograms; ++i)
        if (registry.m_Programs.Get(unsigned(i)) == program)
        {
            const bool freed = program->FreeHandle();
            registry.m_Programs[unsigned(i)] = nullptr;
            // Only the registry's own reference: a pass that still holds the program keeps it alive.
            program->Release();
            return freed;
        }
    return false;
}

int CountProgramsBySyntax(int syntax)
{
    int count = 0;
    const ShaderProgramRegistry& registry = g_ShaderProgramRegistry;
    for (int i = 0; i < registry.m_NumPrograms; ++i)
        if (VShaderProgramBaseClass* program = registry.m_Programs.Get(unsigned(i)))
            if (program->GetSyntax() == syntax)
                ++count;
    return count;
}

bool IsProgramSyntaxSupported(int syntax)
{
    return ValidSyntax(syntax) && g_Syntax.m_bSupported[syntax] != 0;
}

int GetSupportedProgramSyntaxCount()
{
    return g_Syntax.m_iSupportedCount;
}

// Takes a position in the packed list, not a syntax id, and gives 0 when the position is out of
// range.
int GetSupportedProgramSyntax(int index)
{
    return index >= 0 && index < g_Syntax.m_iSupportedCount ? g_Syntax.m_iSupportedList[index] : 0;
}

uint32_t GetProgramRequiredSyntaxMask(int syntax)
{
    return ValidSyntax(syntax) ? g_Syntax.m_iRequiredMask[syntax] : 0;
}

VShaderProgramBindFunc_t GetProgramBindFunction(int syntax)
{
    return ValidSyntax(syntax) ? g_Syntax.m_pBind[syntax] : nullptr;
}

VShaderProgramResetFunc_t GetProgramResetFunction(int syntax)
{
    return ValidSyntax(syntax) ? g_Syntax.m_pReset[syntax] : nullptr;
}

// Runs once per supported syntax, not once per registered program.
void RunProgramPerFrameUpdates()
{
    for (int i = 0; i < g_Syntax.m_iSupportedCount; ++i)
        if (VShaderProgramResetFunc_t update = g_Syntax.m_pPerFrame[g_Syntax.m_iSupportedList[i]])
            update();
}

void ResetAllProgramStates()
{
    for (int i = 0; i < g_Syntax.m_iSupportedCount; ++i)
        if (VShaderProgramResetFunc_t reset = g_Syntax.m_pReset[g_Syntax.m_iSupportedList[i]])
            reset();
}

// Resets only the supported syntaxes whose bit is clear in m_iSyntaxesInUse. With a mask of 0x6,
// syntaxes 1 and 2 are left alone and 3 is reset. Ids must stay below 32 for the shift to be
// valid.
void ResetUnusedProgramStates()
{
    for (int i = 0; i < g_Syntax.m_iSupportedCount; ++i)
    {
        const int syntax = g_Syntax.m_iSupportedList[i];
        if (g_ShaderProgramRegistry.m_iSyntaxesInUse & (1u << syntax))
            continue;
        if (VShaderProgramResetFunc_t reset = g_Syntax.m_pReset[syntax])
            reset();
    }
}

// Goes to every supported syntax that has a vertex setter, whichever program is bound.
void SetVertexProgramConstant(int reg, const float* value)
{
    SetProgramConstant(g_Syntax.m_pVertexConst, reg, value);
}

void SetVertexProgramConstant(int reg, float x, float y, float z, float w)
{
    // This array lives only for the duration of the call, so a setter must use or copy the four
    // values before it returns.
    const float value[4] = {x, y, z, w};
    SetVertexProgramConstant(reg, value);
}

void SetFragmentProgramConstant(int reg, const float* value)
{
    SetProgramConstant(g_Syntax.m_pFragmentConst, reg, value);
}

void SetFragmentProgramConstant(int reg, float x, float y, float z, float w)
{
    const float value[4] = {x, y, z, w};
    SetFragmentProgramConstant(reg, value);
}

// Includes share the shader texture path, so changing either folder changes both.
const char* GetShaderIncludeFolder()
{
    return GetShaderTexturePath();
}

void SetShaderIncludeFolder(const char* folder)
{
    SetShaderTexturePath(folder);
}
