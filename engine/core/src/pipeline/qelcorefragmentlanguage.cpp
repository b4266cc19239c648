// Serves effect creation: the compiler of the ATI_fragment_shader statement language, which turns
// each statement into the GL call that adds it to the fragment shader being defined.
//
// A statement is matched by its pattern: every token becomes one character (a number 'f', a
// destination modifier 'D', an operand modifier 'A', a known name the letter of its table entry, a
// new name 'N') and every separator other than blanks and ';' stands for itself. The statement is
// accepted when its pattern equals one alternative of a rule exactly.
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <pipeline/qelcoreatifragmentshader.hpp>
#include <pipeline/qelcoreprogramclasses.hpp>
#include <pipeline/qelcorevertexshaderext.hpp>
#include <renderer/qelcoreopengl.hpp>

#include <kesto/kestomemory.hpp>

#include <cstdio>
#include <cstring>
#include <string>

namespace
{
// ---------------------------------------------------------------------------------------------------
// Tables

constexpr int kMaxTableEntries = 200;
// The longest alternative, V=D(l(A(V),A(V),A(V))), has 22 characters, so the limit leaves ample
// room for new rules.
constexpr int kMaxPattern = 63; // characters; appending one more fails the compile
constexpr int kMaxToken = 199;  // characters
// The constant rule takes exactly four numbers, and no other rule takes one.
constexpr int kMaxNumbers = 4;
constexpr int kMaxOperands = 32; // more than a 63-character pattern can hold
constexpr int kRegisterCount = 32;

constexpr char kDot3Letter = '\xA7';

// 16 bits are enough for offset and length because the largest name buffer in use has 4096 bytes.
// A buffer beyond 65536 bytes would need wider fields.
struct FragmentTableEntry_t
{
    uint16_t iName; // offset in the name buffer
    uint16_t iNameLength;
    char cType;
    bool bOperand;   // names: the name stands for a GL value (keywords do not)
    uint32_t iValue; // the GL value, or the rule's index in kRules
};

// One table of the compiler: at most 200 entries whose names share one buffer. Text added with '|'
// in it becomes one entry per part.
class FragmentShaderTable
{
public:
    explicit FragmentShaderTable(int nameBufferSize) : m_iNameBufferSize(nameBufferSize)
    {
        // The table owns this buffer and frees it in the destructor, which is why copying is
        // deleted: two copies would free it twice.
        m_pNames = static_cast<char*>(KestoAlloc_dbg(size_t(nameBufferSize), __FILE__, __LINE__));
        if (!m_pNames)
            Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "storage for fragment shader parsing",
                                     nameBufferSize);
    }
    ~FragmentShaderTable() { KestoDealloc_dbg(m_pNames); }
    FragmentShaderTable(const FragmentShaderTable&) = delete;
    FragmentShaderTable& operator=(const FragmentShaderTable&) = delete;

    // False when the table or its name buffer is full, which is a fatal error.
    bool Add(const char* text, size_t length, char type, bool operand, uint32_t value)
    {
        if (!m_pNames)
            return false;
        const char* end = text + length;
        // The bound is inclusive, so an empty text still adds one empty entry. "V=V|V=A(V)" adds
        // two entries with the same type and value. When a part fails, the parts before it stay in
        // the table.
        for (const char* part = text; part <= end;)
        {
            const char* bar = static_cast<const char*>(std::memchr(part, '|', size_t(end - part)));
            const char* partEnd = bar ? bar : end;
            if (!AddOne(part, size_t(partEnd - part), type, operand, value))
                return false;
            part = partEnd + 1;
        }
        return true;
    }
    bool Add(const char* text, char type, bool operand, uint32_t value)
    {
        return Add(text, std::strlen(text), type, operand, value);
    }

    // Linear search for an exact, case-sensitive match; the first entry added wins. Comparing the
    // lengths first keeps "cnd" from matching "cnd0".
    const FragmentTableEntry_t* Find(const char* name, size_t length) const
    {
        for (int i = 0; i < m_iCount; ++i)
            if (m_Entries[i].iNameLength == length &&
                std::memcmp(m_pNames + m_Entries[i].iName, name, length) == 0)
                return &m_Entries[i];
        return nullptr;
    }

private:
    bool AddOne(const char* name, size_t length, char type, bool operand, uint32_t value)
    {
        if (m_iCount >= kMaxTableEntries)
        {
            Quelta::Error.FatalError(QEL_ERROR_VERSIONMISMATCH, "fragment shader rule count",
                                     kMaxTableEntries, m_iCount + 1);
            return false;
        }
        // The extra byte is for the terminating NUL. Since m_iNameUsed never passes the buffer
        // size, the narrowing to uint16_t below loses nothing.
        const size_t needed = size_t(m_iNameUsed) + length + 1;
        if (needed > size_t(m_iNameBufferSize))
        {
            Quelta::Error.FatalError(QEL_ERROR_VERSIONMISMATCH, "fragment shader rules", m_iNameBufferSize,
                                     int(needed > 0x7FFFFFFF ? 0x7FFFFFFF : needed));
            return false;
        }
        FragmentTableEntry_t& entry = m_Entries[m_iCount++];
        entry.iName = uint16_t(m_iNameUsed);
        entry.iNameLength = uint16_t(length);
        entry.cType = type;
        entry.bOperand = operand;
        entry.iValue = value;
        std::memcpy(m_pNames + m_iNameUsed, name, length);
        m_pNames[m_iNameUsed + int(length)] = '\0';
        m_iNameUsed += int(length) + 1;
        return true;
    }

    char* m_pNames = nullptr;
    int m_iNameBufferSize;
    int m_iNameUsed = 0;
    int m_iCount = 0;
    FragmentTableEntry_t m_Entries[kMaxTableEntries];
};

// ---------------------------------------------------------------------------------------------------
// Rules

enum FragmentRuleKind_e : uint8_t
{
    RULE_DECLARE,  // VN: a register variable
    RULE_CONSTANT, // V=f,f,f,f
    RULE_ALIAS,    // IN: a name for a texture register
    RULE_COLOR,    // a colour operation (an alpha one for the destination suffix "a")
    RULE_SAMPLE,   // T(V,V) or T(V,U)
    RULE_PASS      // V=Z(U)
};

// iOperation and iOperands matter for RULE_COLOR alone and are 0 for the other kinds. iOperands
// chooses between the one-, two- and three-operand GL entry points in Emit.
struct FragmentRule_t
{
    FragmentRuleKind_e iKind;
    GLenum iOperation;
    uint8_t iOperands; // of the operation, the destination not counted
};

// In table order; kRuleAlternatives builds each one's alternatives.
constexpr FragmentRule_t kRules[] = {
    {RULE_DECLARE, 0, 0},
    {RULE_CONSTANT, 0, 0},
    {RULE_ALIAS, 0, 0},
    {RULE_COLOR, GL_MOV_ATI, 1},
    {RULE_COLOR, GL_ADD_ATI, 2},
    {RULE_COLOR, GL_MUL_ATI, 2},
    {RULE_COLOR, GL_SUB_ATI, 2},
    {RULE_COLOR, GL_DOT3_ATI, 2},
    {RULE_COLOR, GL_DOT4_ATI, 2},
    {RULE_COLOR, GL_MAD_ATI, 3},
    {RULE_COLOR, GL_MAD_ATI, 3},
    {RULE_COLOR, GL_LERP_ATI, 3},
    {RULE_COLOR, GL_CND_ATI, 3},
    {RULE_COLOR, GL_CND0_ATI, 3},
    {RULE_COLOR, GL_DOT2_ADD_ATI, 3},
    {RULE_SAMPLE, 0, 0},
    {RULE_PASS, 0, 0},
};
// A rule's position is its identity: Build stores the index as the entry's value and
// RuleAlternatives switches on it. Inserting a rule in the middle therefore means renumbering the
// cases there. GL_MAD_ATI has two rows because its plain and its D(...) forms are built as
// separate rules.
constexpr int kRuleCount = int(sizeof(kRules) / sizeof(kRules[0]));

// Operand i of shape number `shape` among `count`: A(V) where bit (count - 1 - i) is set, else V.
const char* ShapeOperand(int shape, int count, int i)
{
    // The highest bit belongs to the first operand: with count 2, shape 1 gives V then A(V), and
    // shape 2 gives A(V) then V.
    return (shape >> (count - 1 - i)) & 1 ? "A(V)" : "V";
}

// The alternatives "V=<term>" of each operand shape (plain), then "V=D(<term>)" of each (insideD);
// term(shape, out) appends the right side of one shape. The strings are built by appending only.
template <class Term>
std::string Shapes(int count, bool plain, bool insideD, Term term)
{
    std::string all;
    // Pass 0 makes the plain forms and pass 1 the D(...) forms; the flags cut off one end of the
    // range. With count 2 and both flags set there are 2 * 4 = 8 alternatives, starting with
    // V=V+V|V=V+A(V) for the '+' operator.
    for (int inside = plain ? 0 : 1; inside < (insideD ? 2 : 1); ++inside)
        for (int shape = 0; shape < (1 << count); ++shape)
        {
            if (!all.empty())
                all += '|';
            all += inside ? "V=D(" : "V=";
            term(shape, all);
            if (inside)
                all += ')';
        }
    return all;
}

// a + b with an operator.
std::string OperatorShapes(char op)
{
    // Shape 3 in its D form, for example, comes out as V=D(A(V)*A(V)) for '*'.
    return Shapes(2, true, true,
                  [op](int shape, std::string& out)
                  {
                      out += ShapeOperand(shape, 2, 0);
                      out += op;
                      out += ShapeOperand(shape, 2, 1);
                  });
}

// f(a, b) or f(a, b, c) with a function letter.
std::string FunctionShapes(char function, int count)
{
    // The letter has to be the type that Build gives the function's name, or the rule can never
    // match. Shape 5 of 'l' with three operands reads V=l(A(V),V,A(V)).
    return Shapes(count, true, true,
                  [function, count](int shape, std::string& out)
                  {
                      out += function;
                      out += '(';
                      for (int i = 0; i < count; ++i)
                      {
                          if (i)
                              out += ',';
                          out += ShapeOperand(shape, count, i);
                      }
                      out += ')';
                  });
}

// a * b + c, plain or inside D( ... ).
std::string MadShapes(bool insideD)
{
    // insideD selects one set or the other, never both, so the two multiply-add rules together
    // cover 8 + 8 shapes.
    return Shapes(3, !insideD, insideD,
                  [](int shape, std::string& out)
                  {
                      out += ShapeOperand(shape, 3, 0);
                      out += '*';
                      out += ShapeOperand(shape, 3, 1);
                      out += '+';
                      out += ShapeOperand(shape, 3, 2);
                  });
}

std::string RuleAlternatives(int rule)
{
    // The case numbers are indices into kRules, and default stands for the last one, 16. Tables
    // find a pattern by its whole text, so a syntax is accepted only if it is spelled out here.
    switch (rule)
    {
    case 0: return "VN";
    case 1: return "V=f,f,f,f";
    case 2: return "IN";
    case 3: return "V=V|V=D(V)|V=D(A(V))|V=A(V)";
    case 4: return OperatorShapes('+');
    case 5: return OperatorShapes('*');
    case 6: return OperatorShapes('-');
    case 7: return FunctionShapes(kDot3Letter, 2);
    case 8: return FunctionShapes('$', 2);
    case 9: return MadShapes(false);
    case 10: return MadShapes(true);
    case 11: return FunctionShapes('l', 3);
    case 12: return FunctionShapes('x', 3);
    case 13: return FunctionShapes('y', 3);
    case 14: return FunctionShapes('%', 3);
    // The first argument is the register written, the second a register or a texture coordinate
    // set. There is no '=' in this form.
    case 15: return "T(V,V)|T(V,U)";
    default: return "V=Z(U)";
    }
}

// ---------------------------------------------------------------------------------------------------
// Statements

struct FragmentOperand_t
{
    // A GL enumerant: a register, a constant, a colour source, a texture unit or a swizzle,
    // depending on the name that supplied it.
    uint32_t iValue;
    uint32_t iSuffix;   // the destination's write mask, another operand's replicate
    uint32_t iModifier; // the operand modifier named just before it
};

// What has been gathered since the last ';'. Operands are kept in source order, so in a colour
// statement entry 0 is the destination and the sources start at 1.
struct FragmentStatement_t
{
    char Pattern[kMaxPattern + 1];
    int iPatternLength;
    float Numbers[kMaxNumbers];
    int iNumbers;
    FragmentOperand_t Operands[kMaxOperands];
    int iOperands;
    uint32_t iDestModifier;
    uint32_t iPendingModifier;
    bool bAlpha; // the destination suffix "a"

    void Clear()
    {
        // Resetting the counts is enough for the arrays, as their entries are read only after a
        // matching pattern and operand count have shown that this statement filled them.
        iPatternLength = 0;
        Pattern[0] = '\0';
        iNumbers = 0;
        iOperands = 0;
        iDestModifier = 0;
        iPendingModifier = 0;
        bAlpha = false;
    }
};

// Use it once per text: Build fills the tables, then Run walks the characters. FinishToken turns
// each token into a pattern character plus a number or operand, and at ';' FinishStatement looks
// the pattern up and has Emit make the GL call. Statement data is cleared after each statement,
// while names and claimed registers last for the whole text.
class FragmentLanguageCompiler
{
public:
    // The rules take 130 of the 200 entries and 1845 of these 2048 bytes, so a further
    // three-operand function, which needs 272 bytes, would call for a larger m_Rules buffer.
    FragmentLanguageCompiler()
        : m_Rules(2048), m_Names(4096), m_Masks(32), m_Replicates(32), m_DestModifiers(128),
          m_OperandModifiers(256)
    {
    }

    bool Build();
    bool Run(const char* text, int length);

private:
    bool Put(char c);
    bool FinishToken();
    bool AddName(const char* token, size_t length);
    void AddOperand(uint32_t value, const char* suffix, size_t suffixLength);
    bool FinishStatement();
    bool Emit(const FragmentRule_t& rule);
    bool Fail(const char* message);

    FragmentShaderTable m_Rules;
    FragmentShaderTable m_Names;
    FragmentShaderTable m_Masks;
    FragmentShaderTable m_Replicates;
    FragmentShaderTable m_DestModifiers;
    FragmentShaderTable m_OperandModifiers;
    // Indexed by register number relative to GL_REG_0_ATI. A register once claimed is not released
    // during the compile.
    bool m_bRegisterUsed[kRegisterCount] = {};

    FragmentStatement_t m_Statement;
    // Not NUL-terminated by Run, so readers have to pass the length along.
    char m_Token[kMaxToken + 1];
    int m_iTokenLength = 0;
};

// Returns false so that callers can return the call itself. The line is the one Run has reached;
// for a syntax error in a statement spread over several lines that is the line of its ';'.
bool FragmentLanguageCompiler::Fail(const char* message)
{
    ShaderProgramLastError.Format("line %d : %s", ShaderCompileLine, message);
    return false;
}

bool FragmentLanguageCompiler::Build()
{
    for (int rule = 0; rule < kRuleCount; ++rule)
    {
        const std::string alternatives = RuleAlternatives(rule);
        // The value is the index by which FinishStatement finds the rule in kRules again.
        if (!m_Rules.Add(alternatives.data(), alternatives.size(), 'R', false, uint32_t(rule)))
            return false;
    }
    struct Named_t
    {
        const char* szName;
        char cType;
        bool bOperand;
        uint32_t iValue;
    };
    // The letters are the alphabet of RuleAlternatives and have to agree with it. Entries without
    // an operand put only their letter in the pattern; the texsample and texcoord names also add
    // an operand, which carries their swizzle.
    static const Named_t kNames[] = {
        {"vector", 'V', false, 0},
        {"dot3", kDot3Letter, false, 0},
        {"dot4", '$', false, 0},
        {"lerp", 'l', false, 0},
        {"cnd", 'x', false, 0},
        {"cnd0", 'y', false, 0},
        {"dot2add", '%', false, 0},
        {"texsample_str", 'T', true, GL_SWIZZLE_STR_ATI},
        {"texsample_stq", 'T', true, GL_SWIZZLE_STQ_ATI},
        {"texsample_str_dr", 'T', true, GL_SWIZZLE_STR_DR_ATI},
        {"texsample_stq_dq", 'T', true, GL_SWIZZLE_STQ_DQ_ATI},
        {"texsample_strq", 'T', true, GL_SWIZZLE_STRQ_ATI},
        {"texsample_strq_dq", 'T', true, GL_SWIZZLE_STRQ_DQ_ATI},
        {"texcoord_str", 'Z', true, GL_SWIZZLE_STR_ATI},
        {"texcoord_stq", 'Z', true, GL_SWIZZLE_STQ_ATI},
        {"texcoord_str_dr", 'Z', true, GL_SWIZZLE_STR_DR_ATI},
        {"texcoord_stq_dq", 'Z', true, GL_SWIZZLE_STQ_DQ_ATI},
        {"texcoord_strq", 'Z', true, GL_SWIZZLE_STRQ_ATI},
        {"texcoord_strq_dq", 'Z', true, GL_SWIZZLE_STRQ_DQ_ATI},
        {"zero", 'V', true, GL_ZERO},
        {"one", 'V', true, GL_ONE},
        {"primary_color", 'V', true, GL_PRIMARY_COLOR_ARB},
        {"out", 'V', true, GL_REG_0_ATI},
    };
    char name[24];
    // Typed 'V' like variables, so a constant can be a source operand as well as the target of
    // V=f,f,f,f. The table copies the text, so the name buffer can be reused for each turn.
    for (int i = 0; i < 8; ++i)
    {
        std::snprintf(name, sizeof(name), "const%d", i);
        if (!m_Names.Add(name, 'V', true, uint32_t(GL_CON_0_ATI + i)))
            return false;
    }
    for (const Named_t& entry : kNames)
        if (!m_Names.Add(entry.szName, entry.cType, entry.bOperand, entry.iValue))
            return false;
    // Only the rule IN contains the letter 'I', so a texture register has to be given a name
    // before other statements can use it: after "tex1 base;" the name base stands for GL_REG_0_ATI
    // + 1.
    for (int i = 0; i < 6; ++i)
    {
        std::snprintf(name, sizeof(name), "tex%d", i);
        if (!m_Names.Add(name, 'I', true, uint32_t(GL_REG_0_ATI + i)))
            return false;
    }
    // The separate letter 'U' limits coordinate sets to the sample and pass rules; using one in
    // arithmetic is a syntax error.
    for (int i = 0; i < 6; ++i)
    {
        std::snprintf(name, sizeof(name), "coord%d", i);
        if (!m_Names.Add(name, 'U', true, uint32_t(GL_TEXTURE0_ARB + i)))
            return false;
    }
    // "out" keeps register 0.
    m_bRegisterUsed[0] = true;

    struct Valued_t
    {
        const char* szName;
        uint32_t iValue;
    };
    // GL_NONE as a destination mask means that no channel is masked out, so "rgb" behaves like
    // having no suffix.
    static const Valued_t kMasks[] = {{"r", GL_RED_BIT_ATI},
                                      {"g", GL_GREEN_BIT_ATI},
                                      {"b", GL_BLUE_BIT_ATI},
                                      {"rg", GL_RED_BIT_ATI | GL_GREEN_BIT_ATI},
                                      {"rb", GL_RED_BIT_ATI | GL_BLUE_BIT_ATI},
                                      {"gb", GL_GREEN_BIT_ATI | GL_BLUE_BIT_ATI},
                                      {"rgb", GL_NONE}};
    for (const Valued_t& entry : kMasks)
        if (!m_Masks.Add(entry.szName, 'M', true, entry.iValue))
            return false;
    // Alpha has no mask bit; the separate type 'a' tells AddOperand to choose the alpha operation
    // instead.
    if (!m_Masks.Add("a", 'a', true, GL_NONE))
        return false;
    // Source suffixes need their own table because the same letters mean other values here: "r" is
    // the channel GL_RED, not the mask bit GL_RED_BIT_ATI.
    static const Valued_t kReplicates[] = {
        {"r", GL_RED}, {"g", GL_GREEN}, {"b", GL_BLUE}, {"a", GL_ALPHA}, {"rgb", GL_NONE}};
    for (const Valued_t& entry : kReplicates)
        if (!m_Replicates.Add(entry.szName, 'R', true, entry.iValue))
            return false;
    // Each value is a sum of bits: the scale bits run from 1 for "2x" to 32 for "eighth", and
    // "clamp" adds 64, so "clamp_half" is 64 + 8 = 72.
    static const Valued_t kDestModifiers[] = {{"2x", 1},           {"4x", 2},          {"8x", 4},
                                              {"half", 8},         {"quarter", 16},    {"eighth", 32},
                                              {"clamp", 64},       {"clamp_2x", 65},   {"clamp_4x", 66},
                                              {"clamp_8x", 68},    {"clamp_half", 72}, {"clamp_quarter", 80},
                                              {"clamp_eighth", 96}};
    for (const Valued_t& entry : kDestModifiers)
        if (!m_DestModifiers.Add(entry.szName, 'D', false, entry.iValue))
            return false;
    // Sums of four bits: "2x" 1, "comp" 2, "negate" 4 and "bias" 8. "negate_2x_bias" is thus 4 + 1
    // + 8 = 13, and all 15 nonzero sums are listed.
    static const Valued_t kOperandModifiers[] = {{"comp", 2},
                                                 {"bias", 8},
                                                 {"bias_comp", 10},
                                                 {"2x", 1},
                                                 {"2x_comp", 3},
                                                 {"2x_bias", 9},
                                                 {"2x_bias_comp", 11},
                                                 {"negate", 4},
                                                 {"negate_comp", 6},
                                                 {"negate_bias", 12},
                                                 {"negate_bias_comp", 14},
                                                 {"negate_2x", 5},
                                                 {"negate_2x_comp", 7},
                                                 {"negate_2x_bias", 13},
                                                 {"negate_2x_bias_comp", 15}};
    for (const Valued_t& entry : kOperandModifiers)
        if (!m_OperandModifiers.Add(entry.szName, 'A', false, entry.iValue))
            return false;
    // The constructor leaves the statement unset, so Run depends on this first clearing.
    m_Statement.Clear();
    return true;
}

bool FragmentLanguageCompiler::Put(char c)
{
    FragmentStatement_t& s = m_Statement;
    // A pattern this long matches no rule; the compile ends without a message.
    if (s.iPatternLength >= kMaxPattern)
        return false;
    s.Pattern[s.iPatternLength++] = c;
    s.Pattern[s.iPatternLength] = '\0';
    return true;
}

void FragmentLanguageCompiler::AddOperand(uint32_t value, const char* suffix, size_t suffixLength)
{
    FragmentStatement_t& s = m_Statement;
    // The modifier applies to the next operand only. In "negate(a) + b" the value 4 goes to a, and
    // clearing it below leaves b with 0.
    FragmentOperand_t operand = {value, GL_NONE, s.iPendingModifier};
    s.iPendingModifier = 0;
    // The first operand of a statement has its suffix read as a write mask, and later ones as a
    // replicated channel. In "out.r = base.g" that gives GL_RED_BIT_ATI for out and GL_GREEN for
    // base.
    if (s.iOperands == 0)
    {
        if (const FragmentTableEntry_t* mask = suffixLength ? m_Masks.Find(suffix, suffixLength) : nullptr)
        {
            if (mask->cType == 'a')
                s.bAlpha = true;
            else
                operand.iSuffix = mask->iValue;
        }
    }
    else if (const FragmentTableEntry_t* replicate =
                 suffixLength ? m_Replicates.Find(suffix, suffixLength) : nullptr)
        operand.iSuffix = replicate->iValue;
    // Operands past the limit are dropped without harm to the result: no alternative has more than
    // four value letters, so such a statement fails to match anyway.
    if (s.iOperands < kMaxOperands)
        s.Operands[s.iOperands++] = operand;
}

bool FragmentLanguageCompiler::AddName(const char* token, size_t length)
{
    FragmentStatement_t& s = m_Statement;
    // Splits at the first dot: "base.rgb" becomes the name "base" and the suffix "rgb". Names are
    // looked up and stored without the suffix.
    const char* dot = static_cast<const char*>(std::memchr(token, '.', length));
    const size_t nameLength = dot ? size_t(dot - token) : length;
    const char* suffix = dot ? dot + 1 : token + length;
    const size_t suffixLength = dot ? length - nameLength - 1 : 0;
    // Modifier names are looked up before all others, which makes them reserved: a shader cannot
    // declare a variable called "half" or "bias".
    if (const FragmentTableEntry_t* modifier = m_DestModifiers.Find(token, nameLength))
    {
        s.iDestModifier = modifier->iValue;
        return Put('D');
    }
    if (const FragmentTableEntry_t* modifier = m_OperandModifiers.Find(token, nameLength))
    {
        s.iPendingModifier = modifier->iValue;
        return Put('A');
    }
    if (const FragmentTableEntry_t* name = m_Names.Find(token, nameLength))
    {
        if (name->bOperand)
            AddOperand(name->iValue, suffix, suffixLength);
        return Put(name->cType);
    }
    // A new name: after tex0 .. tex5 a name for that register, else the first free register.
    uint32_t value = 0;
    // In "tex2 base;" the pattern is "I" when base arrives, so base takes the register of tex2.
    // Only tex0 to tex5 carry 'I', which keeps the index below between 0 and 5. The mark keeps
    // vectors declared later off that register; those declared earlier keep what they have.
    if (s.iPatternLength > 0 && s.Pattern[s.iPatternLength - 1] == 'I' && s.iOperands > 0)
    {
        value = s.Operands[s.iOperands - 1].iValue;
        m_bRegisterUsed[value - GL_REG_0_ATI] = true;
    }
    else
    {
        // Takes the lowest unclaimed register, so 31 are available besides the one kept for "out".
        // An undeclared name used in an expression also gets here, but its 'N' fits only VN and
        // IN, so the statement is then refused.
        int reg = 0;
        while (reg < kRegisterCount && m_bRegisterUsed[reg])
            ++reg;
        if (reg == kRegisterCount)
            return Fail("Too many variables");
        m_bRegisterUsed[reg] = true;
        value = uint32_t(GL_REG_0_ATI + reg);
    }
    // Stored as 'V' for later statements, while this one records 'N' to mark the declaration.
    if (!m_Names.Add(token, nameLength, 'V', true, value))
        return false;
    AddOperand(value, suffix, suffixLength);
    return Put('N');
}

bool FragmentLanguageCompiler::FinishToken()
{
    const size_t length = size_t(m_iTokenLength);
    // Reset before the token is examined, since Run starts the next token at index 0. The
    // characters themselves stay intact until then.
    m_iTokenLength = 0;
    // Happens whenever two separators follow each other, as in ") ;", and is not an error.
    if (length == 0)
        return true;
    FragmentStatement_t& s = m_Statement;
    float number = 0.0f;
    // A token with an 'x' is never taken as a number, so modifiers such as "4x" reach the name
    // lookup.
    if (!std::memchr(m_Token, 'x', length) && ReadsAsDecimalNumber(m_Token, length, number))
    {
        // A sign right before the number belongs to it.
        if (s.iPatternLength > 0 &&
            (s.Pattern[s.iPatternLength - 1] == '+' || s.Pattern[s.iPatternLength - 1] == '-'))
        {
            if (s.Pattern[s.iPatternLength - 1] == '-')
                number = -number;
            // Takes the sign back out, so "const0 = -1, 0, 0, 1" still gives V=f,f,f,f. The same
            // step turns "a - 1" into "Vf", which no rule accepts.
            s.Pattern[--s.iPatternLength] = '\0';
        }
        if (s.iNumbers >= kMaxNumbers)
            return Fail("Too many constants");
        s.Numbers[s.iNumbers++] = number;
        return Put('f');
    }
    return AddName(m_Token, length);
}

bool FragmentLanguageCompiler::FinishStatement()
{
    FragmentStatement_t& s = m_Statement;
    // Lets stray semicolons pass, as in ";;".
    if (s.iPatternLength == 0)
        return true;
    int found = -1;
    if (const FragmentTableEntry_t* alternative = m_Rules.Find(s.Pattern, size_t(s.iPatternLength)))
        found = int(alternative->iValue);
    if (found < 0)
        return Fail("Unknown syntax");
    const FragmentRule_t& rule = kRules[found];
    // Declarations are exempt: in "vector a" the keyword supplies the 'V' but no operand, so two
    // letters stand against one operand.
    if (rule.iKind != RULE_DECLARE)
    {
        // Every value letter of the pattern is an operand unless the keyword "vector" took its place.
        int slots = 0;
        // "vector = a" reads as V=V and would match the move rule, yet holds a single operand.
        // Without this count Emit would read Operands[1], left over from an earlier statement.
        for (int i = 0; i < s.iPatternLength; ++i)
            slots += std::strchr("VIUTZN", s.Pattern[i]) != nullptr;
        if (slots != s.iOperands)
            return Fail("Unknown syntax");
    }
    const bool ok = Emit(rule);
    s.Clear();
    return ok;
}

// Indexes operands without checks, relying on FinishStatement having matched the rule's pattern
// and counted its value letters.
bool FragmentLanguageCompiler::Emit(const FragmentRule_t& rule)
{
    const FragmentStatement_t& s = m_Statement;
    const FragmentOperand_t* o = s.Operands;
    switch (rule.iKind)
    {
    // Nothing goes to GL here, because AddName has already tied the name to its register.
    case RULE_DECLARE:
    case RULE_ALIAS: return true;
    case RULE_CONSTANT:
        // The pattern accepts any 'V' on the left, so a variable such as "out" has to be refused
        // by its value. The four numbers need no check, as the pattern holds exactly four.
        if (o[0].iValue < GL_CON_0_ATI || o[0].iValue > GL_CON_31_ATI)
            return Fail("constant expected");
        CallGLProc<PFNGLSETFRAGMENTSHADERCONSTANTATIPROC>(g_GL.glSetFragmentShaderConstantATI,
                                                          GLuint(o[0].iValue), s.Numbers);
        return StatementGLCallOk();
    case RULE_PASS:
        // Source order differs from argument order: in "a = texcoord_str(coord1)" the operands are
        // a, the swizzle and coord1, and GL takes the swizzle last.
        CallGLProc<PFNGLPASSTEXCOORDATIPROC>(g_GL.glPassTexCoordATI, GLuint(o[0].iValue), GLuint(o[2].iValue),
                                             GLenum(o[1].iValue));
        return StatementGLCallOk();
    case RULE_SAMPLE:
        // Here the swizzle comes first in the text: "texsample_str(a, coord0)" gives the swizzle,
        // a and coord0.
        CallGLProc<PFNGLSAMPLEMAPATIPROC>(g_GL.glSampleMapATI, GLuint(o[1].iValue), GLuint(o[2].iValue),
                                          GLenum(o[0].iValue));
        return StatementGLCallOk();
    default: break;
    }
    const GLenum op = rule.iOperation;
    const GLuint dst = o[0].iValue, mod = s.iDestModifier;
    // The alpha entry points take no write mask, so iSuffix of the destination is unused on this
    // branch.
    if (s.bAlpha)
        switch (rule.iOperands)
        {
        case 1:
            CallGLProc<PFNGLALPHAFRAGMENTOP1ATIPROC>(g_GL.glAlphaFragmentOp1ATI, op, dst, mod, o[1].iValue,
                                                     o[1].iSuffix, o[1].iModifier);
            break;
        case 2:
            CallGLProc<PFNGLALPHAFRAGMENTOP2ATIPROC>(g_GL.glAlphaFragmentOp2ATI, op, dst, mod, o[1].iValue,
                                                     o[1].iSuffix, o[1].iModifier, o[2].iValue, o[2].iSuffix,
                                                     o[2].iModifier);
            break;
        default:
            CallGLProc<PFNGLALPHAFRAGMENTOP3ATIPROC>(
                g_GL.glAlphaFragmentOp3ATI, op, dst, mod, o[1].iValue, o[1].iSuffix, o[1].iModifier,
                o[2].iValue, o[2].iSuffix, o[2].iModifier, o[3].iValue, o[3].iSuffix, o[3].iModifier);
            break;
        }
    else
    {
        // For "out.rg = clamp(base + negate(tint))" this branch sends GL_ADD_ATI to register 0
        // with the red and green bits as mask and 64 as modifier, then base with modifier 0 and
        // tint with modifier 4.
        const GLuint mask = o[0].iSuffix;
        switch (rule.iOperands)
        {
        case 1:
            CallGLProc<PFNGLCOLORFRAGMENTOP1ATIPROC>(g_GL.glColorFragmentOp1ATI, op, dst, mask, mod,
                                                     o[1].iValue, o[1].iSuffix, o[1].iModifier);
            break;
        case 2:
            CallGLProc<PFNGLCOLORFRAGMENTOP2ATIPROC>(g_GL.glColorFragmentOp2ATI, op, dst, mask, mod,
                                                     o[1].iValue, o[1].iSuffix, o[1].iModifier, o[2].iValue,
                                                     o[2].iSuffix, o[2].iModifier);
            break;
        // Reached with three operands, the only count besides 1 and 2 among the colour rules.
        default:
            CallGLProc<PFNGLCOLORFRAGMENTOP3ATIPROC>(
                g_GL.glColorFragmentOp3ATI, op, dst, mask, mod, o[1].iValue, o[1].iSuffix, o[1].iModifier,
                o[2].iValue, o[2].iSuffix, o[2].iModifier, o[3].iValue, o[3].iSuffix, o[3].iModifier);
            break;
        }
    }
    return StatementGLCallOk();
}

// Blanks end a token but leave no trace in the pattern, so a statement may be laid out over
// several lines.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The dot is not listed, which keeps "0.5" and "base.rgb" whole. '/', '[' and ']' end a token but
// occur in no rule, so a statement containing one is refused.
bool IsSeparator(char c)
{
    switch (c)
    {
    case '=':
    case ',':
    case '+':
    case '-':
    case '*':
    case '/':
    case '(':
    case ')':
    case '[':
    case ']':
    case ';': return true;
    default: return IsBlank(c);
    }
}

bool FragmentLanguageCompiler::Run(const char* text, int length)
{
    const char* end = text + length;
    for (const char* p = text; p < end; ++p)
    {
        // Checked for every character, so compiling stops soon after a statement whose GL call was
        // flagged as failing.
        if (ShaderCompileGLError)
            return false;
        const char c = *p;
        // Lines end at CR, LF or CR LF.
        if (c == '\r' || (c == '\n' && (p == text || p[-1] != '\r')))
            ++ShaderCompileLine;
        if (c == '#')
        {
            // The comment runs to the end of its line; the statement text before it stays.
            while (p + 1 < end && p[1] != '\r' && p[1] != '\n')
                ++p;
            continue;
        }
        if (!IsSeparator(c))
        {
            if (m_iTokenLength >= kMaxToken)
                return Fail("Too long specifiers");
            m_Token[m_iTokenLength++] = c;
            continue;
        }
        // The token goes into the pattern before the separator that ended it, which keeps the
        // pattern in source order.
        if (!FinishToken())
            return false;
        // A statement takes effect only here; its ';' is not part of the pattern.
        if (c == ';')
        {
            if (!FinishStatement())
                return false;
        }
        else if (!IsBlank(c) && !Put(c))
            return false;
    }
    return !ShaderCompileGLError;
}
} // namespace

bool CompileFragmentLanguage(const char* text, int length)
{
    if (!BeginStatementCompile(text, length))
        return false;
    // Made anew for each text, so names and registers of one shader do not reach the next. The
    // caller must have begun the fragment shader definition, as the statements turn into GL calls
    // while the text is being read; a failure midway leaves the earlier ones issued.
    FragmentLanguageCompiler compiler;
    if (!compiler.Build())
        return false;
    return compiler.Run(text, length);
}
