// Serves effect creation: the compiler of the EXT_vertex_shader statement language, which turns
// each statement into the GL calls that build the vertex shader being defined.
//
// A statement is matched by its pattern: every token becomes one character (a keyword its letter, a
// number 'f', a name the type letter of its symbol, S, V or M, or N when it is new) and every
// separator other than a blank stands for itself. The first rule, in table order, with an
// alternative equal to the pattern decides what the statement does.
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <pipeline/qelcoreprogramclasses.hpp>
#include <pipeline/qelcorevertexshaderext.hpp>
#include <renderer/qelcoreopengl.hpp>

#include <kesto/kestomemory.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Compiles the text of a vertex program into EXT_vertex_shader calls for the shader GL is
// currently defining, so CompileVertexLanguage has to run between glBeginVertexShaderEXT and
// glEndVertexShaderEXT. It cuts the text at semicolons and hands each piece to a compiler object
// that lives for one program. The piece becomes a pattern plus lists of variables and numbers, the
// rule matching the pattern is looked up, and that rule declares a symbol or emits an operation.
// Built-in names get their GL ids on first use. The line counter, the GL error flag and
// ShaderProgramLastError are globals that BeginStatementCompile resets.
int ShaderCompileLine = 1;
// Set by StatementGLCallOk and cleared by BeginStatementCompile. CompileVertexLanguage looks at it
// while scanning and once more at its end, so a refused GL call cannot end in a successful
// compile.
bool ShaderCompileGLError = false;

// Follows the GL calls of a statement: a pending GL error ends up in ShaderProgramLastError and
// makes the result false, on which the callers here give up the statement at once.
bool StatementGLCallOk()
{
    if (!TakeGLErrorIntoLastError())
        return true;
    ShaderCompileGLError = true;
    return false;
}

// A negative length stands for NUL-terminated text and is replaced by the measured length, which
// the caller gets back through the reference. Null text and a length of zero fail before the line
// counter and the error flag are touched.
bool BeginStatementCompile(const char* text, int& length)
{
    if (text && length < 0)
        length = int(std::strlen(text));
    if (!text || length < 1)
    {
        ShaderProgramLastError = "No source code";
        return false;
    }
    ShaderCompileLine = 1;
    ShaderProgramLastError.Reset();
    ShaderCompileGLError = false;
    return true;
}

// Takes the result of the compile and must be called after the shader definition has been closed.
// On failure the program loses its handle, so no half-defined shader stays behind in it.
bool FinishDefinedShader(bool ok, VShaderProgramBaseClass& program)
{
    // The driver checks the whole shader at its end: a refusal there fails the compile too.
    if (ok && TakeGLErrorIntoLastError())
        ok = false;
    if (ok)
        return true;
    // The message is kept in a copy because FreeHandle makes GL calls and reads errors of its own;
    // the caller has to see the reason for the failed compile, not something from the clean-up.
    const VString message = ShaderProgramLastError;
    program.FreeHandle();
    ShaderProgramLastError = message;
    return false;
}

namespace
{
// ---------------------------------------------------------------------------------------------------
// Tables

constexpr int kMaxTableEntries = 200;
// Offsets into the name buffers are stored in 16 bits, so neither buffer size may grow beyond
// 65536.
constexpr int kSymbolNameBuffer = 2048;
constexpr int kRuleNameBuffer = 1024;
// The largest rule uses four variables, a destination and three operands. Further ones in a
// statement are not stored, but they still lengthen the pattern, so such a statement matches no
// rule.
constexpr int kMaxStatementVariables = 8;
constexpr int kMaxStatementNumbers = 16;
// The longest alternative is "CVN=f,f,f,f" with 11 characters.
constexpr int kMaxPattern = 32; // longer than any rule's alternative

enum SymbolKind_e : uint8_t
{
    SYMBOL_BUILTIN = 0, // bound on first use
    SYMBOL_DECLARED = 1 // a local variable or constant of the program
};

enum RuleKind_e : uint8_t
{
    RULE_LOCAL_CONSTANT,
    RULE_LOCAL_VARIABLE,
    RULE_EXTRACT,
    RULE_INSERT,
    RULE_OPERATION
};

// How a built-in symbol gets its id the first time a statement uses it.
enum BindingCode_e : uint8_t
{
    BIND_NONE,          // id 0 (any use fails in GL)
    BIND_PARAMETER,     // glBindParameterEXT of the value
    BIND_TEXTURE_UNIT,  // glBindTextureUnitParameterEXT of unit GL_TEXTURE0_ARB + value
    BIND_SHARED,        // the shared invariant numbered by the value (SharedInvariant_e)
    BIND_GLOBAL_ELEMENT // element value of the global array
};

enum SharedInvariant_e : uint8_t
{
    SHARED_WM,
    SHARED_IEM,
    SHARED_PJ,
    SHARED_ATTENUATION_BIAS,
    SHARED_LIGHT_INTENSITY
};

// Serves both tables, so iKind, iBinding and iValue mean different things for symbols and for
// rules. For a built-in symbol iValue is 0 until Resolve binds it; for a declared one it holds the
// GL id from the start.
struct TableEntry_t
{
    uint16_t iName; // offset in the name buffer
    uint16_t iNameLength;
    char cType;       // 'S' scalar, 'V' vector, 'M' matrix (rules: the type they declare)
    uint8_t iKind;    // SymbolKind_e or RuleKind_e
    uint8_t iBinding; // BindingCode_e (built-in symbols); operand count (rules)
    bool bBound;      // built-in symbols: the binding was made
    uint32_t iValue;  // symbol id, or the GL operation of a rule
    uint32_t iBindValue;
};

// One table of the compiler (symbols or rules): at most 200 entries whose names share one buffer.
class VertexShaderSymbolTable
{
public:
    // A failed allocation is reported as a fatal error and leaves the buffer null. Add then
    // refuses every entry, and Build checks IsValid before it uses the tables.
    VertexShaderSymbolTable(int nameBufferSize) : m_iNameBufferSize(nameBufferSize)
    {
        m_pNames = static_cast<char*>(KestoAlloc_dbg(size_t(nameBufferSize), __FILE__, __LINE__));
        if (!m_pNames)
            Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "register vertex program variable",
                                     nameBufferSize);
    }
    ~VertexShaderSymbolTable() { KestoDealloc_dbg(m_pNames); }
    VertexShaderSymbolTable(const VertexShaderSymbolTable&) = delete;
    VertexShaderSymbolTable& operator=(const VertexShaderSymbolTable&) = delete;

    bool IsValid() const { return m_pNames != nullptr; }

    // The new entry's index; -1 when the table is full (the entry is dropped) and -2 when the name
    // does not fit the buffer, which is a fatal error.
    int Add(const char* name, size_t length, char type, uint8_t kind, uint32_t value)
    {
        if (!m_pNames || m_iCount >= kMaxTableEntries)
            return -1;
        // The extra byte is for the terminating NUL. Find compares by length and does not need it,
        // but PatternMatches runs strchr and strlen over the rule names stored here.
        const size_t needed = size_t(m_iNameUsed) + length + 1;
        if (needed > size_t(m_iNameBufferSize))
        {
            Quelta::Error.FatalError(QEL_ERROR_VERSIONMISMATCH, "vertex program variable list",
                                     m_iNameBufferSize, int(needed > 0x7FFFFFFF ? 0x7FFFFFFF : needed));
            return -2;
        }
        TableEntry_t& entry = m_Entries[m_iCount];
        entry = {};
        entry.iName = uint16_t(m_iNameUsed);
        entry.iNameLength = uint16_t(length);
        entry.cType = type;
        entry.iKind = kind;
        entry.iValue = value;
        std::memcpy(m_pNames + m_iNameUsed, name, length);
        m_pNames[m_iNameUsed + int(length)] = '\0';
        m_iNameUsed += int(length) + 1;
        return m_iCount++;
    }
    int Add(const char* name, char type, uint8_t kind, uint32_t value)
    {
        return Add(name, std::strlen(name), type, kind, value);
    }

    // Comparing the length first keeps "c1" from matching "c10" and lets the name be a slice of
    // the source text without a NUL. The first match wins.
    int Find(const char* name, size_t length) const
    {
        for (int i = 0; i < m_iCount; ++i)
            if (m_Entries[i].iNameLength == length &&
                std::memcmp(m_pNames + m_Entries[i].iName, name, length) == 0)
                return i;
        return -1;
    }

    TableEntry_t& operator[](int index) { return m_Entries[index]; }
    const TableEntry_t& operator[](int index) const { return m_Entries[index]; }
    const char* GetName(int index) const { return m_pNames + m_Entries[index].iName; }
    int GetCount() const { return m_iCount; }

private:
    char* m_pNames = nullptr;
    int m_iNameBufferSize;
    int m_iNameUsed = 0;
    int m_iCount = 0;
    TableEntry_t m_Entries[kMaxTableEntries];
};

// The rules in table order: pattern alternatives, what they do, the type they declare, the GL
// operation and its operand count. '\xA7' is the letter of "dot3".
struct RuleDesc_t
{
    const char* szPattern;
    RuleKind_e iKind;
    char cType;
    GLenum iOperation;
    uint8_t iOperands;
};
// 'f' occurs only in the two constant rules, so a literal cannot be an operand: "a = b * 2" with
// scalars gives "S=S*f" and is a syntax error. 'N' occurs only in the four declaring rules, so the
// other rules see known symbols. An alternative beginning with 'C' selects the constant reading in
// CompileStatement, which looks at the first alternative only; a rule must not mix the two sorts.
constexpr RuleDesc_t kRules[] = {
    {"CSN=f", RULE_LOCAL_CONSTANT, 'S', 0, 0},
    {"CVN=f,f,f,f", RULE_LOCAL_CONSTANT, 'V', 0, 0},
    {"SN", RULE_LOCAL_VARIABLE, 'S', 0, 0},
    {"VN", RULE_LOCAL_VARIABLE, 'V', 0, 0},
    {"S=V", RULE_EXTRACT, 0, 0, 1},
    {"V=M", RULE_EXTRACT, 0, 0, 1},
    {"V=S", RULE_INSERT, 0, 0, 1},
    {"M=V", RULE_INSERT, 0, 0, 1},
    {"S=-S|V=-S|V=-V", RULE_OPERATION, 0, GL_OP_NEGATE_EXT, 1},
    {"S=\xA7(V,V)|V=\xA7(V,V)", RULE_OPERATION, 0, GL_OP_DOT3_EXT, 2},
    {"S=$(V,V)|V=$(V,V)", RULE_OPERATION, 0, GL_OP_DOT4_EXT, 2},
    {"S=S*S|V=S*V|V=V*S|V=V*V", RULE_OPERATION, 0, GL_OP_MUL_EXT, 2},
    {"S=S|V=V", RULE_OPERATION, 0, GL_OP_MOV_EXT, 1},
    {"S=S+S|V=S+S|V=S+V|V=V+S|V=V+V", RULE_OPERATION, 0, GL_OP_ADD_EXT, 2},
    {"S=S*S+S|V=S*S+S|V=S*V+V|V=V*S+V|V=S*S+V|V=V*V+S|V=V*S+S|V=S*V+S|V=V*V+V", RULE_OPERATION, 0,
     GL_OP_MADD_EXT, 3},
    {"S=b(S)|V=b(S)|V=b(V)", RULE_OPERATION, 0, GL_OP_FRAC_EXT, 1},
    {"S=g(S,S)|V=g(S,S)|V=g(S,V)|V=g(V,S)|V=g(V,V)", RULE_OPERATION, 0, GL_OP_MAX_EXT, 2},
    {"S=h(S,S)|V=h(S,S)|V=h(S,V)|V=h(V,S)|V=h(V,V)", RULE_OPERATION, 0, GL_OP_MIN_EXT, 2},
    {"S=j(S,S)|V=j(S,S)|V=j(S,V)|V=j(V,S)|V=j(V,V)", RULE_OPERATION, 0, GL_OP_SET_GE_EXT, 2},
    {"S=k(S,S)|V=k(S,S)|V=k(S,V)|V=k(V,S)|V=k(V,V)", RULE_OPERATION, 0, GL_OP_SET_LT_EXT, 2},
    {"S=c(S,S,S)|V=c(S,S,S)|V=c(V,S,S)|V=c(V,V,S)|V=c(V,S,V)|V=c(V,V,V)", RULE_OPERATION, 0, GL_OP_CLAMP_EXT,
     3},
    {"S=l(S)|V=l(S)|V=l(V)", RULE_OPERATION, 0, GL_OP_FLOOR_EXT, 1},
    {"S=r(S)|V=r(S)|V=r(V)", RULE_OPERATION, 0, GL_OP_ROUND_EXT, 1},
    {"S=m(S)", RULE_OPERATION, 0, GL_OP_EXP_BASE_2_EXT, 1},
    {"S=o(S)", RULE_OPERATION, 0, GL_OP_LOG_BASE_2_EXT, 1},
    {"S=p(S,S)", RULE_OPERATION, 0, GL_OP_POWER_EXT, 2},
    {"S=i(S)", RULE_OPERATION, 0, GL_OP_RECIP_EXT, 1},
    {"S=q(S)", RULE_OPERATION, 0, GL_OP_RECIP_SQRT_EXT, 1},
    {"S=S-S|V=S-S|V=S-V|V=V-S|V=V-V", RULE_OPERATION, 0, GL_OP_SUB_EXT, 2},
    {"V=x(V,V)", RULE_OPERATION, 0, GL_OP_CROSS_PRODUCT_EXT, 2},
    {"V=M*V", RULE_OPERATION, 0, GL_OP_MULTIPLY_MATRIX_EXT, 2},
    {"S=S[S]|V=V[S]|M=M[S]", RULE_OPERATION, 0, GL_OP_INDEX_EXT, 2},
};

struct Keyword_t
{
    const char* szWord;
    char cLetter;
};
// "float", "vector" and "matrix" share their letters with variables of those types, which is why a
// pattern alone does not prove that a name was given; Execute counts the variables as well. The
// letters of the functions must differ from each other and from S, V, M, N, C and f.
constexpr Keyword_t kKeywords[] = {{"dot3", '\xA7'}, {"dot4", '$'},  {"cross", 'x'},  {"clamp", 'c'},
                                   {"frac", 'b'},    {"round", 'r'}, {"floor", 'l'},  {"rcp", 'i'},
                                   {"rsq", 'q'},     {"max", 'g'},   {"min", 'h'},    {"setge", 'j'},
                                   {"setlt", 'k'},   {"exp2", 'm'},  {"log2", 'o'},   {"power", 'p'},
                                   {"const", 'C'},   {"float", 'S'}, {"vector", 'V'}, {"matrix", 'M'}};

// The built-in names other than "inTex<n>", "outTex<n>" and "c<n>", in table order.
struct BuiltIn_t
{
    const char* szName;
    char cType;
    BindingCode_e iBinding;
    uint32_t iValue;
};
// With the names Build adds in its loops there are 33 built-ins plus one for each element of the
// global array. Declared names get what remains of the 200 entries.
constexpr BuiltIn_t kBuiltInsHead[] = {
    {"MV", 'M', BIND_PARAMETER, GL_MODELVIEW_MATRIX},
    {"MVPJ", 'M', BIND_PARAMETER, GL_MVP_MATRIX_EXT},
    {"PJ", 'M', BIND_SHARED, SHARED_PJ},
    {"TM", 'M', BIND_NONE, 0},
    {"WM", 'M', BIND_SHARED, SHARED_WM},
    {"iEM", 'M', BIND_SHARED, SHARED_IEM},
    {"attenuationBias", 'S', BIND_SHARED, SHARED_ATTENUATION_BIAS},
    {"lightIntensity", 'S', BIND_SHARED, SHARED_LIGHT_INTENSITY},
    {"globalArray", 'V', BIND_GLOBAL_ELEMENT, 0},
    {"inPos", 'V', BIND_PARAMETER, GL_CURRENT_VERTEX_EXT},
    {"inNrml", 'V', BIND_PARAMETER, GL_CURRENT_NORMAL},
    {"inCol", 'V', BIND_PARAMETER, GL_CURRENT_COLOR},
    {"inFog", 'V', BIND_NONE, 0},
};

GLenum DataTypeOf(char type)
{
    return type == 'S' ? GL_SCALAR_EXT : type == 'M' ? GL_MATRIX_EXT : GL_VECTOR_EXT;
}
// Index into the arrays of temporaries: scalar 0, vector 1, matrix 2.
int TypeSlot(char type)
{
    return type == 'S' ? 0 : type == 'M' ? 2 : 1;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// ---------------------------------------------------------------------------------------------------
// Statements

struct StatementVariable_t
{
    int iSymbol; // index in the symbol table, -1 for a new name
    const char* pName;
    size_t iNameLength;
    GLenum Swizzle[4];
    // True when the swizzle is x, y, z, w in that order; EmitVertexOp then uses the symbol
    // directly and saves a glSwizzleEXT call.
    bool bIdentity;
};

// One reading of a statement. Variables and numbers are stored in the order of the text, so entry
// 0 is the destination or the declared name and the operands follow it.
struct VertexStatement_t
{
    StatementVariable_t Variables[kMaxStatementVariables];
    int iVariables = 0;
    float Numbers[kMaxStatementNumbers];
    int iNumbers = 0;
    // Taken from the suffix of the first variable; 15 means that the whole destination is written.
    uint8_t iWriteMask = 15; // x 1, y 2, z 4, w 8
    char Pattern[kMaxPattern + 1];
    int iPatternLength = 0;
    bool bPatternTooLong = false;
};

constexpr GLenum kIdentitySwizzle[4] = {GL_X_EXT, GL_Y_EXT, GL_Z_EXT, GL_W_EXT};

// The swizzle component of a suffix character; false outside "0xyzwXYZW1i".
bool SwizzleComponent(char c, GLenum& out)
{
    switch (c)
    {
    case '0': out = GL_ZERO_EXT; return true;
    case 'x': out = GL_X_EXT; return true;
    case 'y': out = GL_Y_EXT; return true;
    case 'z': out = GL_Z_EXT; return true;
    case 'w': out = GL_W_EXT; return true;
    case 'X': out = GL_NEGATIVE_X_EXT; return true;
    case 'Y': out = GL_NEGATIVE_Y_EXT; return true;
    case 'Z': out = GL_NEGATIVE_Z_EXT; return true;
    case 'W': out = GL_NEGATIVE_W_EXT; return true;
    case '1': out = GL_ONE_EXT; return true;
    case 'i': out = GL_NEGATIVE_ONE_EXT; return true;
    default: return false;
    }
}

// Up to four suffix characters: each gives its component (zero outside the alphabet); the positions
// after the last character repeat the last valid one.
void ReadSwizzle(const char* suffix, size_t length, StatementVariable_t& variable)
{
    if (length > 4)
        length = 4;
    if (length == 0)
    {
        std::memcpy(variable.Swizzle, kIdentitySwizzle, sizeof(kIdentitySwizzle));
        variable.bIdentity = true;
        return;
    }
    // Stays zero until a valid letter is met, so a suffix made of unknown letters selects zero in
    // all four places.
    GLenum last = GL_ZERO_EXT;
    for (size_t i = 0; i < 4; ++i)
    {
        if (i < length)
        {
            GLenum component;
            if (SwizzleComponent(suffix[i], component))
                last = component;
            else
                component = GL_ZERO_EXT;
            variable.Swizzle[i] = component;
        }
        else
            variable.Swizzle[i] = last;
    }
    variable.bIdentity = std::memcmp(variable.Swizzle, kIdentitySwizzle, sizeof(kIdentitySwizzle)) == 0;
}

// The order of the letters does not matter: ".xz" and ".zx" both give 1 + 4 = 5. No suffix means
// the whole destination. Other characters add no bit, so a suffix without any of the four letters
// gives 0.
uint8_t ReadWriteMask(const char* suffix, size_t length)
{
    if (length == 0)
        return 15;
    if (length > 4)
        length = 4;
    uint8_t mask = 0;
    for (size_t i = 0; i < length; ++i)
        switch (suffix[i])
        {
        case 'x': mask |= 1; break;
        case 'y': mask |= 2; break;
        case 'z': mask |= 4; break;
        case 'w': mask |= 8; break;
        default: break;
        }
    return mask;
}

// Holds the state of one program: its symbols, the rule table and the temporaries. Temporaries and
// declared symbols are locals of the shader being defined, so an instance must not be reused for
// another shader. Build has to succeed before CompileStatement is called.
class VertexLanguageCompiler
{
public:
    VertexLanguageCompiler() : m_Symbols(kSymbolNameBuffer), m_Rules(kRuleNameBuffer) {}

    bool Build();
    bool CompileStatement(const char* begin, const char* end);

private:
    void Tokenise(const char* begin, const char* end, bool constantRule, VertexStatement_t& statement) const;
    static bool PatternMatches(const VertexStatement_t& statement, const char* alternatives);
    bool Execute(int rule, VertexStatement_t& statement);
    bool Declare(const TableEntry_t& rule, VertexStatement_t& statement);
    // The statement's variable as a GL symbol id, binding a built-in on its first use.
    bool Resolve(const StatementVariable_t& variable, uint32_t& id);
    bool EmitVertexOp(GLenum operation, const VertexStatement_t& statement, int operands);
    bool Temporary(uint32_t& slot, char type, uint32_t& id);
    bool Fail(const char* message);

    VertexShaderSymbolTable m_Symbols;
    VertexShaderSymbolTable m_Rules;
    // Masked results by type (scalar, vector, matrix) and swizzled operands by position and type.
    uint32_t m_ResultTemporaries[3] = {};
    // Separate slots by position keep two swizzled operands of one type apart: in "a = b.xxxx *
    // b.yyyy" both swizzles must exist at the same time. Statements can share the slots because a
    // swizzle is used up by the operation that follows it.
    uint32_t m_OperandTemporaries[3][3] = {};
};

// The counter stands at the line of the closing semicolon here, so a statement spread over several
// lines is reported at its last one. Returns false so that callers can return the call itself.
bool VertexLanguageCompiler::Fail(const char* message)
{
    ShaderProgramLastError.Format("Line number %d:\n%s", ShaderCompileLine, message);
    return false;
}

// Fills the symbol table with the built-in names and the rule table from kRules. No GL call is
// made for the names; they only store how to bind them, so a program pays for those it uses.
bool VertexLanguageCompiler::Build()
{
    if (!m_Symbols.IsValid() || !m_Rules.IsValid())
        return false;
    auto builtIn = [&](const char* name, char type, BindingCode_e binding, uint32_t value)
    {
        const int index = m_Symbols.Add(name, type, SYMBOL_BUILTIN, 0);
        if (index >= 0)
        {
            m_Symbols[index].iBinding = binding;
            m_Symbols[index].iBindValue = value;
        }
    };
    for (const BuiltIn_t& entry : kBuiltInsHead)
        builtIn(entry.szName, entry.cType, entry.iBinding, entry.iValue);
    char name[32];
    for (int n = 0; n < 8; ++n)
    {
        std::snprintf(name, sizeof(name), "inTex%d", n);
        builtIn(name, 'V', BIND_TEXTURE_UNIT, uint32_t(n));
    }
    builtIn("outPos", 'V', BIND_PARAMETER, GL_OUTPUT_VERTEX_EXT);
    for (int n = 0; n < 8; ++n)
    {
        std::snprintf(name, sizeof(name), "outTex%d", n);
        builtIn(name, 'V', BIND_PARAMETER, uint32_t(GL_OUTPUT_TEXTURE_COORD0_EXT + n));
    }
    builtIn("outCol0", 'V', BIND_PARAMETER, GL_OUTPUT_COLOR0_EXT);
    builtIn("outCol1", 'V', BIND_PARAMETER, GL_OUTPUT_COLOR1_EXT);
    builtIn("outFog", 'S', BIND_PARAMETER, GL_OUTPUT_FOG_EXT);
    for (int n = 0; n < VERTEXSHADER_GLOBAL_ARRAY_SIZE; ++n)
    {
        std::snprintf(name, sizeof(name), "c%d", n);
        builtIn(name, 'V', BIND_GLOBAL_ELEMENT, uint32_t(n));
    }
    for (const RuleDesc_t& rule : kRules)
    {
        const int index = m_Rules.Add(rule.szPattern, rule.cType, rule.iKind, rule.iOperation);
        if (index < 0)
            return false;
        // For rules this field carries the operand count, which Execute uses to check the
        // statement and to pass on to EmitVertexOp.
        m_Rules[index].iBinding = rule.iOperands;
    }
    return true;
}

// Fills the statement with its pattern, variables, numbers and write mask in one pass from left to
// right. "a.xy = b + c" with vectors gives "V=V+V", three variables and write mask 3. The result
// depends on the symbols known at this moment, so a name must be declared by an earlier statement.
void VertexLanguageCompiler::Tokenise(const char* begin, const char* end, bool constantRule,
                                      VertexStatement_t& statement) const
{
    statement.iVariables = 0;
    statement.iNumbers = 0;
    statement.iWriteMask = 15;
    statement.iPatternLength = 0;
    statement.bPatternTooLong = false;
    auto put = [&](char c)
    {
        if (statement.iPatternLength >= kMaxPattern)
        {
            statement.bPatternTooLong = true;
            return;
        }
        statement.Pattern[statement.iPatternLength++] = c;
    };
    auto isSeparator = [constantRule](char c)
    {
        switch (c)
        {
        case '*':
        case '=':
        case '(':
        case ')':
        case ',':
        case '[':
        case ']':
        case ';': return true;
        case '+':
        // In a constant declaration the sign belongs to the number: "-1.5" is one token and gives
        // 'f'. Elsewhere '-' is an operator, and "a = b-c" splits into "S=S-S" even without
        // blanks.
        case '-': return !constantRule;
        default: return IsBlank(c);
        }
    };
    const char* p = begin;
    while (p < end)
    {
        if (IsBlank(*p))
        {
            ++p;
            continue;
        }
        if (isSeparator(*p))
        {
            put(*p++);
            continue;
        }
        // The character here is neither blank nor a separator, so the token has at least one
        // character and the outer loop always moves on.
        const char* token = p;
        while (p < end && !isSeparator(*p))
            ++p;
        const size_t length = size_t(p - token);
        char letter = 0;
        for (const Keyword_t& keyword : kKeywords)
            if (std::strlen(keyword.szWord) == length && std::memcmp(keyword.szWord, token, length) == 0)
            {
                letter = keyword.cLetter;
                break;
            }
        float number = 0.0f;
        // Numbers are tried before names because the name branch cuts a token at its first dot,
        // which would tear "0.5" apart.
        if (!letter && ReadsAsDecimalNumber(token, length, number))
        {
            letter = 'f';
            if (statement.iNumbers < kMaxStatementNumbers)
                statement.Numbers[statement.iNumbers++] = number;
        }
        if (!letter)
        {
            const char* dot = static_cast<const char*>(std::memchr(token, '.', length));
            // Only the part before the dot is looked up, so "inPos.xyz" finds "inPos" and the
            // suffix "xyz" is read separately. A new name in a declaration is likewise stored
            // without its suffix.
            const size_t nameLength = dot ? size_t(dot - token) : length;
            const char* suffix = dot ? dot + 1 : token + length;
            const size_t suffixLength = dot ? length - nameLength - 1 : 0;
            const int symbol = m_Symbols.Find(token, nameLength);
            letter = symbol < 0 ? 'N' : m_Symbols[symbol].cType;
            if (statement.iVariables < kMaxStatementVariables)
            {
                StatementVariable_t& variable = statement.Variables[statement.iVariables];
                variable.iSymbol = symbol;
                variable.pName = token;
                variable.iNameLength = nameLength;
                ReadSwizzle(suffix, suffixLength, variable);
                // The suffix of the first variable is read both as a swizzle and as a mask; for a
                // destination the mask is what counts.
                if (statement.iVariables == 0)
                    statement.iWriteMask = ReadWriteMask(suffix, suffixLength);
                ++statement.iVariables;
            }
        }
        put(letter);
    }
    statement.Pattern[statement.iPatternLength] = '\0';
}

// An alternative has to equal the whole pattern: "V=V" does not match the pattern "V=V*S". An
// overlong pattern was cut off when it was stored and is refused here.
bool VertexLanguageCompiler::PatternMatches(const VertexStatement_t& statement, const char* alternatives)
{
    if (statement.bPatternTooLong)
        return false;
    const char* alternative = alternatives;
    while (true)
    {
        const char* bar = std::strchr(alternative, '|');
        const size_t length = bar ? size_t(bar - alternative) : std::strlen(alternative);
        if (length == size_t(statement.iPatternLength) &&
            std::memcmp(alternative, statement.Pattern, length) == 0)
            return true;
        if (!bar)
            return false;
        alternative = bar + 1;
    }
}

// Tries the rules in order and carries out the first match. For "r = dot4(a, b)" with vectors a
// and b and a scalar r the pattern is "S=$(V,V)", which leads to GL_OP_DOT4_EXT with two operands.
// The range excludes the closing semicolon.
bool VertexLanguageCompiler::CompileStatement(const char* begin, const char* end)
{
    // Only the constant declarations read + and - as parts of tokens, so each statement has two
    // readings; each is made once.
    VertexStatement_t readings[2];
    bool read[2] = {false, false};
    for (int rule = 0; rule < m_Rules.GetCount(); ++rule)
    {
        const char* alternatives = m_Rules.GetName(rule);
        // 1 is the reading in which signs belong to numbers, 0 the ordinary one.
        const int reading = alternatives[0] == 'C' ? 1 : 0;
        if (!read[reading])
        {
            Tokenise(begin, end, reading == 1, readings[reading]);
            read[reading] = true;
        }
        if (PatternMatches(readings[reading], alternatives))
            return Execute(rule, readings[reading]);
    }
    return Fail("Syntax Error");
}

// Creates the GL symbol, then enters its name, then sets the value of a constant. A known name
// cannot be declared again: it yields its type letter instead of 'N', so "float inPos" becomes
// "SV" and matches no rule.
bool VertexLanguageCompiler::Declare(const TableEntry_t& rule, VertexStatement_t& statement)
{
    // Keywords are not stored as variables, so the first one is the new name: "const float k = 2"
    // leaves k here and 2 in Numbers[0].
    const StatementVariable_t& name = statement.Variables[0];
    const bool constant = rule.iKind == RULE_LOCAL_CONSTANT;
    const GLuint id = CallGLProc<PFNGLGENSYMBOLSEXTPROC>(
        g_GL.glGenSymbolsEXT, DataTypeOf(rule.cType), GLenum(constant ? GL_LOCAL_CONSTANT_EXT : GL_LOCAL_EXT),
        GLenum(GL_FULL_RANGE_EXT), GLuint(1));
    if (!StatementGLCallOk())
        return false;
    // A full table drops the name (a later use of it is a syntax error); a full name buffer is fatal.
    if (m_Symbols.Add(name.pName, name.iNameLength, rule.cType, SYMBOL_DECLARED, id) == -2)
        return false;
    if (constant)
    {
        // The symbol's type decides how many floats GL reads, one for a scalar and four for a
        // vector; the matched pattern guarantees that so many numbers were stored.
        CallGLProc<PFNGLSETLOCALCONSTANTEXTPROC>(g_GL.glSetLocalConstantEXT, id, GLenum(GL_FLOAT),
                                                 static_cast<const void*>(statement.Numbers));
        if (!StatementGLCallOk())
            return false;
    }
    return true;
}

bool VertexLanguageCompiler::Resolve(const StatementVariable_t& variable, uint32_t& id)
{
    // The index is valid here because an unknown name puts 'N' into the pattern, and only
    // declaring rules accept that; they do not call this method.
    TableEntry_t& symbol = m_Symbols[variable.iSymbol];
    if (symbol.iKind != SYMBOL_BUILTIN || symbol.bBound)
    {
        id = symbol.iValue;
        return true;
    }
    // Ids of shared invariants are kept outside the compiler, so programs that use the same name
    // get the same symbol and one upload serves them all.
    VertexShaderEXTInvariants_t& shared = g_VertexShaderEXTInvariants;
    switch (symbol.iBinding)
    {
    case BIND_PARAMETER:
        symbol.iValue =
            CallGLProc<PFNGLBINDPARAMETEREXTPROC>(g_GL.glBindParameterEXT, GLenum(symbol.iBindValue));
        break;
    case BIND_TEXTURE_UNIT:
        symbol.iValue = CallGLProc<PFNGLBINDTEXTUREUNITPARAMETEREXTPROC>(
            g_GL.glBindTextureUnitParameterEXT, GLenum(GL_TEXTURE0_ARB + symbol.iBindValue),
            GLenum(GL_CURRENT_TEXTURE_COORDS));
        break;
    case BIND_SHARED:
        switch (symbol.iBindValue)
        {
        case SHARED_WM: symbol.iValue = GetVertexShaderSharedInvariant(shared.iWM, GL_MATRIX_EXT); break;
        case SHARED_IEM: symbol.iValue = GetVertexShaderSharedInvariant(shared.iIEM, GL_MATRIX_EXT); break;
        case SHARED_PJ: symbol.iValue = GetVertexShaderSharedInvariant(shared.iPJ, GL_MATRIX_EXT); break;
        case SHARED_ATTENUATION_BIAS:
            symbol.iValue = GetVertexShaderSharedInvariant(shared.iAttenuationBias, GL_SCALAR_EXT);
            break;
        default: symbol.iValue = GetVertexShaderSharedInvariant(shared.iLightIntensity, GL_SCALAR_EXT); break;
        }
        break;
    // The array's ids are consecutive: "c5" is the id of the array plus 5. "globalArray" has the
    // value 0 and so names the same symbol as "c0"; it serves as the base in "globalArray[i]".
    case BIND_GLOBAL_ELEMENT: symbol.iValue = GetVertexShaderGlobalArray() + symbol.iBindValue; break;
    default: symbol.iValue = 0; break;
    }
    if (!StatementGLCallOk())
        return false;
    // Marked after the error check, so an id from a refused call is not taken as bound.
    symbol.bBound = true;
    id = symbol.iValue;
    return true;
}

// A slot of 0 means that the symbol does not exist yet. The first request creates it and later
// statements reuse it.
bool VertexLanguageCompiler::Temporary(uint32_t& slot, char type, uint32_t& id)
{
    if (!slot)
    {
        slot = CallGLProc<PFNGLGENSYMBOLSEXTPROC>(g_GL.glGenSymbolsEXT, DataTypeOf(type),
                                                  GLenum(GL_LOCAL_EXT), GLenum(GL_FULL_RANGE_EXT), GLuint(1));
        if (!StatementGLCallOk())
            return false;
    }
    id = slot;
    return true;
}

// Emits up to three steps: swizzle the operands into temporaries, run the operation, copy the
// result through the write mask. For "a.xy = b + c.zzzz", c is swizzled into an operand temporary,
// the sum goes to a result temporary, and glWriteMaskEXT copies x and y of it into a.
bool VertexLanguageCompiler::EmitVertexOp(GLenum operation, const VertexStatement_t& statement, int operands)
{
    const StatementVariable_t& destination = statement.Variables[0];
    const char destinationType = m_Symbols[destination.iSymbol].cType;
    uint32_t destinationId = 0;
    if (!Resolve(destination, destinationId))
        return false;
    const StatementVariable_t* operand[3] = {};
    for (int i = 0; i < operands; ++i)
        operand[i] = &statement.Variables[1 + i];
    // The index goes first, then the indexed name.
    if (operation == GL_OP_INDEX_EXT)
    {
        const StatementVariable_t* indexed = operand[0];
        operand[0] = operand[1];
        operand[1] = indexed;
    }
    uint32_t ids[3] = {};
    for (int i = 0; i < operands; ++i)
        if (!Resolve(*operand[i], ids[i]))
            return false;
    const uint8_t mask = statement.iWriteMask;
    // The shader operation writes its whole result symbol. With a partial mask it therefore goes
    // to a temporary; written straight to the destination it would overwrite the components the
    // mask leaves out.
    uint32_t result = destinationId;
    if (mask != 15 && !Temporary(m_ResultTemporaries[TypeSlot(destinationType)], destinationType, result))
        return false;

    // A masked move between equal types needs no operation when each written component comes from
    // its own place, since glWriteMaskEXT can read the source itself. "a.xy = b.xy" qualifies
    // although its swizzle x, y, y, y is not the identity, because places z and w are not written;
    // "a.xy = b.yx" does not.
    uint32_t written = result;
    bool elided = false;
    if (operation == GL_OP_MOV_EXT && mask != 15 && m_Symbols[operand[0]->iSymbol].cType == destinationType)
    {
        elided = true;
        for (int k = 0; k < 4; ++k)
            if ((mask & (1 << k)) && operand[0]->Swizzle[k] != kIdentitySwizzle[k])
                elided = false;
    }
    if (elided)
        written = ids[0];
    else
    {
        for (int i = 0; i < operands; ++i)
        {
            if (operand[i]->bIdentity)
                continue;
            const char type = m_Symbols[operand[i]->iSymbol].cType;
            uint32_t swizzled = 0;
            if (!Temporary(m_OperandTemporaries[i][TypeSlot(type)], type, swizzled))
                return false;
            const GLenum* s = operand[i]->Swizzle;
            CallGLProc<PFNGLSWIZZLEEXTPROC>(g_GL.glSwizzleEXT, GLuint(swizzled), GLuint(ids[i]), s[0], s[1],
                                            s[2], s[3]);
            if (!StatementGLCallOk())
                return false;
            // Replaces the id for this operation only; the symbol table still holds the unswizzled
            // symbol.
            ids[i] = swizzled;
        }
        switch (operands)
        {
        case 1:
            CallGLProc<PFNGLSHADEROP1EXTPROC>(g_GL.glShaderOp1EXT, operation, GLuint(result), GLuint(ids[0]));
            break;
        case 2:
            CallGLProc<PFNGLSHADEROP2EXTPROC>(g_GL.glShaderOp2EXT, operation, GLuint(result), GLuint(ids[0]),
                                              GLuint(ids[1]));
            break;
        default:
            CallGLProc<PFNGLSHADEROP3EXTPROC>(g_GL.glShaderOp3EXT, operation, GLuint(result), GLuint(ids[0]),
                                              GLuint(ids[1]), GLuint(ids[2]));
            break;
        }
        if (!StatementGLCallOk())
            return false;
    }
    if (mask != 15)
    {
        // Mask 5 gives true, false, true, false for x, y, z and w.
        auto bit = [mask](int k) { return GLenum((mask & (1 << k)) ? GL_TRUE : GL_FALSE); };
        CallGLProc<PFNGLWRITEMASKEXTPROC>(g_GL.glWriteMaskEXT, GLuint(destinationId), GLuint(written), bit(0),
                                          bit(1), bit(2), bit(3));
        if (!StatementGLCallOk())
            return false;
    }
    return true;
}

// The counts come from the table: 1 for a declaration, otherwise the destination plus the rule's
// operands. Passing this check makes the reads of Variables[1] and beyond valid.
bool VertexLanguageCompiler::Execute(int ruleIndex, VertexStatement_t& statement)
{
    const TableEntry_t& rule = m_Rules[ruleIndex];
    // A keyword in a name's place (as in "vector = inPos") matches a pattern without giving the
    // statement its names.
    const int needed =
        (rule.iKind == RULE_LOCAL_CONSTANT || rule.iKind == RULE_LOCAL_VARIABLE) ? 1 : 1 + rule.iBinding;
    if (statement.iVariables < needed)
        return Fail("Syntax Error");
    switch (rule.iKind)
    {
    case RULE_LOCAL_CONSTANT:
    case RULE_LOCAL_VARIABLE: return Declare(rule, statement);
    case RULE_EXTRACT:
    {
        const StatementVariable_t& source = statement.Variables[1];
        // The source must name one plain component, repeated in all four places. "s = v.y" reads
        // as y, y, y, y and gives component 1. "s = v" fails because its places differ, and "s =
        // v.Y" fails because a negated component is not in the identity swizzle.
        int component = -1;
        for (int c = 0; c < 4; ++c)
            if (source.Swizzle[0] == kIdentitySwizzle[c])
                component = c;
        for (int k = 1; k < 4; ++k)
            if (source.Swizzle[k] != source.Swizzle[0])
                component = -1;
        if (component < 0)
            return Fail("Illegal type conversion");
        uint32_t destinationId = 0, sourceId = 0;
        if (!Resolve(statement.Variables[0], destinationId) || !Resolve(source, sourceId))
            return false;
        CallGLProc<PFNGLEXTRACTCOMPONENTEXTPROC>(g_GL.glExtractComponentEXT, GLuint(destinationId),
                                                 GLuint(sourceId), GLuint(component));
        return StatementGLCallOk();
    }
    case RULE_INSERT:
    {
        // A mask with a single bit names the component to replace: "v.y = s" has mask 2 and
        // inserts at component 1. Masks such as 15 in "v = s" leave -1.
        int component = -1;
        switch (statement.iWriteMask)
        {
        case 1: component = 0; break;
        case 2: component = 1; break;
        case 4: component = 2; break;
        case 8: component = 3; break;
        default: break;
        }
        if (component < 0)
        {
            // Any other mask moves the source into the destination (through the mask).
            return EmitVertexOp(GL_OP_MOV_EXT, statement, 1);
        }
        uint32_t destinationId = 0, sourceId = 0;
        if (!Resolve(statement.Variables[0], destinationId) || !Resolve(statement.Variables[1], sourceId))
            return false;
        CallGLProc<PFNGLINSERTCOMPONENTEXTPROC>(g_GL.glInsertComponentEXT, GLuint(destinationId),
                                                GLuint(sourceId), GLuint(component));
        return StatementGLCallOk();
    }
    default: return EmitVertexOp(GLenum(rule.iValue), statement, rule.iBinding);
    }
}
} // namespace

// Finds the statements and compiles each when its semicolon is reached, stopping at the first
// failure. On false, ShaderProgramLastError holds a message. The caller opens and closes the
// shader definition around this call.
bool CompileVertexLanguage(const char* text, int length)
{
    if (!BeginStatementCompile(text, length))
        return false;
    VertexLanguageCompiler compiler;
    if (!compiler.Build())
    {
        ShaderProgramLastError = "Unknown error";
        return false;
    }
    const char* statement = text;
    const char* end = text + length;
    for (const char* p = text; p < end; ++p)
    {
        if (ShaderCompileGLError)
            return false;
        const char c = *p;
        // Lines end at CR, LF or CR LF.
        if (c == '\r' || (c == '\n' && (p == text || p[-1] != '\r')))
        {
            ++ShaderCompileLine;
            continue;
        }
        if (c == '#')
        {
            // The comment runs to the end of its line and drops the statement begun before it.
            while (p + 1 < end && p[1] != '\r' && p[1] != '\n')
                ++p;
            statement = p + 1;
            continue;
        }
        if (c != ';')
            continue;
        const char* begin = statement;
        // Moved on before the statement is looked at, so the next one starts correctly when a
        // blank statement, as between two semicolons, is skipped.
        statement = p + 1;
        bool blank = true;
        for (const char* q = begin; q < p && blank; ++q)
            blank = IsBlank(*q);
        if (blank)
            continue;
        if (!compiler.CompileStatement(begin, p))
        {
            // A failure can arrive without a message, for instance when a full name buffer makes
            // Declare fail, so a general one is supplied.
            if (ShaderProgramLastError.IsEmpty())
                ShaderProgramLastError = "Unknown error";
            return false;
        }
    }
    return !ShaderCompileGLError;
}
