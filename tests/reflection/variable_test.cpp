// Variable records: text forms of every type code, in objects and in packed blocks.
#include <engine/qelapientityclass.hpp>
#include <engine/qelapivariable.hpp>

#include "messagecapture.hpp"

#include <kesto/kestomemory.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace
{
// One field of every kind, standard layout.
struct Fields
{
    // Plain members only, because offsetof needs a standard-layout type. The variables reach these
    // members through their byte offset and know nothing of the struct itself.
    int32_t i;
    float f;
    double d;
    int32_t e;
    // A boolean takes four bytes like an int, which is also its share of the packed block.
    int32_t b;
    int32_t iv[3];
    float fv[3];
    double dv[3];
    // Room for seven characters and the terminator; the size is repeated as the extra value in
    // ExtraFor.
    char chars[8];
    // The three pointers own heap copies. Setting a value frees the previous copy, so they have to
    // be null or valid before the first call.
    char* string;
    char* model;
    char* kind64;
    // Stands in for codes that store nothing. Such a variable points here, so a write by mistake
    // would show up in this member.
    int32_t none;
};

// Comma and slash both separate entries, giving A = 0, B = 1 and C = 2; the field stores the
// index, not the name.
const char kEnumList[] = "A,B/C";

// The meaning of the extra value depends on the type: the address of the entry list for an
// enumeration, the size in bytes including the terminator for a character array, and for the heap
// strings the number of characters they get in a packed block. In an object the last one sets no
// limit.
intptr_t ExtraFor(int type)
{
    if (type == QEL_VARTYPE_ENUM)
        return reinterpret_cast<intptr_t>(kEnumList);
    if (type == QEL_VARTYPE_CHARARRAY)
        return 8;
    if (type == QEL_VARTYPE_STRING || type == 64)
        return 32;
    return 0;
}

// These are offsets into a Fields object. They are only right for calls with the object flag set,
// since a packed block has its own layout.
int OffsetFor(int type)
{
    switch (type)
    {
    case QEL_VARTYPE_INT: return offsetof(Fields, i);
    case QEL_VARTYPE_FLOAT: return offsetof(Fields, f);
    case QEL_VARTYPE_DOUBLE: return offsetof(Fields, d);
    case QEL_VARTYPE_ENUM: return offsetof(Fields, e);
    case QEL_VARTYPE_BOOL: return offsetof(Fields, b);
    case QEL_VARTYPE_INTVECTOR: return offsetof(Fields, iv);
    case QEL_VARTYPE_FLOATVECTOR: return offsetof(Fields, fv);
    case QEL_VARTYPE_DOUBLEVECTOR: return offsetof(Fields, dv);
    case QEL_VARTYPE_CHARARRAY: return offsetof(Fields, chars);
    case QEL_VARTYPE_STRING: return offsetof(Fields, string);
    case QEL_VARTYPE_MODELFILE: return offsetof(Fields, model);
    case 64: return offsetof(Fields, kind64);
    default: return offsetof(Fields, none);
    }
}

// A variable of the given kind over a Fields object, freed with the fixture.
class VariableFixture : public testing::Test
{
protected:
    // Derives offset and extra value from the type, so one code always works on the same member.
    // The fixture owns the result; callers must not delete it.
    Variable* Make(int type, const char* defaultValue = nullptr)
    {
        Variable* variable =
            Variable::NewVariable("value", "test value", type, OffsetFor(type), defaultValue, ExtraFor(type));
        m_variables.push_back(variable);
        return variable;
    }
    // The buffer is filled with 'x' first, so an empty result proves that the call wrote a
    // terminator itself and did not leave the output alone.
    std::string Text(const Variable* variable, const void* object, bool inObject = true)
    {
        char out[QEL_VARIABLE_TEXT_BUFFER];
        std::memset(out, 'x', sizeof(out));
        variable->GetValueAsString(object, out, inObject);
        return out;
    }
    // Deleting the variable records does not reach the strings held by the object, so these are
    // freed separately.
    void TearDown() override
    {
        for (Variable* variable : m_variables)
            Variable::DeleteVariable(variable);
        KestoDealloc_dbg(m_fields.string);
        KestoDealloc_dbg(m_fields.model);
        KestoDealloc_dbg(m_fields.kind64);
    }

    // Value initialisation makes the pointers null, which the first assignment of a string relies
    // on.
    Fields m_fields = {};
    std::vector<Variable*> m_variables;
};

struct TextCase
{
    int type;
    // Gives the field a known old value, so a row can tell apart input that resets the field from
    // input that leaves it unchanged.
    const char* before; // set first (null: start from zero)
    const char* input;
    const char* expected;
    // True expects exactly one warning, false expects none.
    bool warns; // the value is cut
};

// GoogleTest finds this function by the type of its argument and uses it to show the parameter of
// a failed row. The null check is needed because a null character pointer must not be streamed.
void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << "type " << c.type << " '" << (c.before ? c.before : "") << "' then '" << c.input << "'";
}

class TextForms : public VariableFixture, public testing::WithParamInterface<TextCase>
{
};

// The rows pair input with the text read back, so parsing and formatting are tested together.
// Where an old value is given, the result shows the difference between kinds: "abc" turns an int
// of 9 into 0 but leaves a float of 3 alone. A vector stops at the first mismatch: "1 /2/3" over
// 4/5/6 sets only the first component, because a blank stands where the slash has to be, and gives
// 1/5/6. The int vector given "5" over 7/8/9 becomes 5/0/0 instead.
const TextCase kTextCases[] = {
    // INT: "%i" reads decimal, octal and hex; unparsable text gives 0; beyond 32 bits saturates.
    {QEL_VARTYPE_INT, nullptr, "42", "42", false},
    {QEL_VARTYPE_INT, nullptr, "  -7", "-7", false},
    {QEL_VARTYPE_INT, nullptr, "0x10", "16", false},
    {QEL_VARTYPE_INT, nullptr, "010", "8", false},
    {QEL_VARTYPE_INT, nullptr, "12abc", "12", false},
    {QEL_VARTYPE_INT, "9", "abc", "0", false},
    {QEL_VARTYPE_INT, "9", "", "0", false},
    {QEL_VARTYPE_INT, nullptr, "99999999999", "2147483647", false},
    {QEL_VARTYPE_INT, nullptr, "-99999999999", "-2147483648", false},
    // FLOAT: read straight into the field, so unparsable text keeps the old value.
    {QEL_VARTYPE_FLOAT, nullptr, "1.5", "1.5000", false},
    {QEL_VARTYPE_FLOAT, nullptr, "3.14159", "3.1416", false},
    {QEL_VARTYPE_FLOAT, nullptr, "1e3", "1000.0000", false},
    {QEL_VARTYPE_FLOAT, "3", "abc", "3.0000", false},
    {QEL_VARTYPE_FLOAT, nullptr, "1e40", "inf", false},
    // DOUBLE: read through a float that starts at 0.
    {QEL_VARTYPE_DOUBLE, nullptr, "2.5", "2.500000", false},
    {QEL_VARTYPE_DOUBLE, nullptr, "0.1", "0.100000", false},
    {QEL_VARTYPE_DOUBLE, "7", "abc", "0.000000", false},
    // ENUM over "A,B/C": names ignore case; unknown names change nothing.
    {QEL_VARTYPE_ENUM, nullptr, "b", "B", false},
    {QEL_VARTYPE_ENUM, nullptr, "C", "C", false},
    {QEL_VARTYPE_ENUM, "B", "D", "B", false},
    {QEL_VARTYPE_ENUM, "C", "", "C", false},
    // BOOL: TRUE/FALSE in any case, or the first character.
    {QEL_VARTYPE_BOOL, nullptr, "true", "TRUE", false},
    {QEL_VARTYPE_BOOL, nullptr, "1", "TRUE", false},
    {QEL_VARTYPE_BOOL, nullptr, "1xyz", "TRUE", false},
    {QEL_VARTYPE_BOOL, "TRUE", "False", "FALSE", false},
    {QEL_VARTYPE_BOOL, "TRUE", "0abc", "FALSE", false},
    {QEL_VARTYPE_BOOL, "TRUE", "no", "TRUE", false},
    {QEL_VARTYPE_BOOL, "TRUE", "", "TRUE", false},
    // INTVECTOR: three floats from 0, truncated toward zero and clamped.
    {QEL_VARTYPE_INTVECTOR, nullptr, "1/2/3", "1/2/3", false},
    {QEL_VARTYPE_INTVECTOR, nullptr, "1.9/-2.9/3", "1/-2/3", false},
    {QEL_VARTYPE_INTVECTOR, "7/8/9", "5", "5/0/0", false},
    {QEL_VARTYPE_INTVECTOR, "7/8/9", "x", "0/0/0", false},
    {QEL_VARTYPE_INTVECTOR, nullptr, "1e10/0/-1e10", "2147483647/0/-2147483648", false},
    {QEL_VARTYPE_INTVECTOR, nullptr, "nan/1/1", "0/1/1", false},
    // FLOATVECTOR: straight into the field; components that do not parse stay.
    {QEL_VARTYPE_FLOATVECTOR, nullptr, "1.5/2/-3", "1.500/2.000/-3.000", false},
    {QEL_VARTYPE_FLOATVECTOR, "4/5/6", "2", "2.000/5.000/6.000", false},
    {QEL_VARTYPE_FLOATVECTOR, "4/5/6", "1 /2/3", "1.000/5.000/6.000", false},
    {QEL_VARTYPE_FLOATVECTOR, "4/5/6", "x/1/1", "4.000/5.000/6.000", false},
    // DOUBLEVECTOR: three floats from 0, widened.
    {QEL_VARTYPE_DOUBLEVECTOR, nullptr, "1/2.25/3", "1.000/2.250/3.000", false},
    {QEL_VARTYPE_DOUBLEVECTOR, "4/5/6", "2", "2.000/0.000/0.000", false},
    // CHARARRAY of 8 bytes: at most 7 characters, a longer text is cut with a warning.
    {QEL_VARTYPE_CHARARRAY, nullptr, "abc", "abc", false},
    {QEL_VARTYPE_CHARARRAY, nullptr, "abcdefghij", "abcdefg", true},
    // Heap strings: any length; empty text stores null.
    {QEL_VARTYPE_STRING, nullptr, "hello", "hello", false},
    {QEL_VARTYPE_STRING, "old", "", "", false},
    {QEL_VARTYPE_STRING, nullptr, "a text much longer than the thirty-two characters of extra",
     "a text much longer than the thirty-two characters of extra", false},
    {QEL_VARTYPE_MODELFILE, nullptr, "Models\\Tree.k3o", "Models\\Tree.k3o", false},
    {64, "x", "kind 64", "kind 64", false},
    // Codes 11-63 hold no value.
    {20, nullptr, "5", "", false},
};

INSTANTIATE_TEST_SUITE_P(EveryTypeCode, TextForms, testing::ValuesIn(kTextCases));

TEST_P(TextForms, ParseAndFormat)
{
    const TextCase& c = GetParam();
    Variable* variable = Make(c.type);
    // Runs before the capture is created, so messages about the old value do not count.
    if (c.before)
        variable->SetValueFromString(&m_fields, c.before, true);
    // Set as a marker after the first value. For code 20 the variable itself points at this
    // member, so the final check also proves that such a code writes nothing.
    m_fields.none = 1234;
    qtest::MessageCapture capture;
    variable->SetValueFromString(&m_fields, c.input, true);
    EXPECT_EQ(Text(variable, &m_fields), c.expected);
    EXPECT_EQ(capture.Count(qtest::kWarning), c.warns ? 1 : 0) << capture.Dump();
    EXPECT_EQ(m_fields.none, 1234) << "no other field is touched";
}

TEST_F(VariableFixture, EmptyTextFreesAHeapStringAndStoresNull)
{
    Variable* key = Make(QEL_VARTYPE_STRING);
    key->SetValueFromString(&m_fields, "first", true);
    ASSERT_NE(m_fields.string, nullptr);
    // Replacing a string releases the old copy, so callers must not keep a pointer to it across a
    // call.
    key->SetValueFromString(&m_fields, "second", true); // the first copy is freed (leak checking)
    EXPECT_STREQ(m_fields.string, "second");
    key->SetValueFromString(&m_fields, "", true);
    EXPECT_EQ(m_fields.string, nullptr);
    EXPECT_EQ(Text(key, &m_fields), "");
    // Owned means that the object holds a pointer to a heap copy. The character array does not
    // count, as its text lies inside the object, and among the high codes 70 still belongs to the
    // owned kinds while 71 does not.
    EXPECT_TRUE(key->IsOwnedString());
    EXPECT_TRUE(Make(QEL_VARTYPE_MODELFILE)->IsOwnedString());
    EXPECT_TRUE(Make(70)->IsOwnedString());
    EXPECT_FALSE(Make(71)->IsOwnedString());
    EXPECT_FALSE(Make(QEL_VARTYPE_CHARARRAY)->IsOwnedString());
}

TEST_F(VariableFixture, AHeapStringHoldingAFillPatternIsReportedAndNeverFreed)
{
    Variable* key = Make(QEL_VARTYPE_STRING);
    // A pointer with one of these values counts as never initialised. It is reported once and
    // overwritten; passing it on to the deallocator would release memory that was never allocated.
    for (uintptr_t pattern : {uintptr_t(0xcdcdcdcdu), uintptr_t(0xccccccccu), uintptr_t(0xbaadf00du)})
    {
        qtest::MessageCapture capture;
        m_fields.string = reinterpret_cast<char*>(pattern);
        key->SetValueFromString(&m_fields, "fresh", true);
        EXPECT_EQ(capture.Count(qtest::kAssert), 1) << capture.Dump();
        EXPECT_STREQ(m_fields.string, "fresh");
        // Frees the "fresh" copy before the next round overwrites the pointer, which would
        // otherwise leak.
        key->SetValueFromString(&m_fields, "", true);
    }
}

TEST_F(VariableFixture, CallerBuffersAreBounded)
{
    Variable* key = Make(QEL_VARTYPE_STRING);
    key->SetValueFromString(&m_fields, "a long entity key", true);
    char out[8];
    qtest::MessageCapture capture;
    // The size includes the terminator, so 8 bytes hold the seven characters "a long " with the
    // trailing blank, and the cut is reported.
    key->GetValueAsString(&m_fields, out, true, sizeof(out));
    EXPECT_STREQ(out, "a long ");
    EXPECT_EQ(capture.Count(qtest::kWarning), 1);

    Variable* vector = Make(QEL_VARTYPE_FLOATVECTOR);
    // Each 1e30 needs 31 digits before the decimal point, far more than the 15 characters that
    // fit, so formatting a number has to respect the limit as well.
    vector->SetVector(&m_fields, 1e30f, 1e30f, 1e30f, true);
    char small[16];
    vector->GetValueAsString(&m_fields, small, true, sizeof(small));
    EXPECT_EQ(std::strlen(small), sizeof(small) - 1);
    // The capture has been running since the first cut, so the count is cumulative: one warning
    // from the string and one from the vector.
    EXPECT_EQ(capture.Count(qtest::kWarning), 2);

    Variable* list = Make(QEL_VARTYPE_ENUM);
    char one[2];
    // Two bytes are just enough for "A" and the terminator. The count stays at 2, which guards
    // against a limit that is off by one.
    list->GetEnumField(0, one, sizeof(one));
    EXPECT_STREQ(one, "A");
    EXPECT_EQ(capture.Count(qtest::kWarning), 2) << "a one-character entry fits";
}

TEST_F(VariableFixture, EnumerationLists)
{
    Variable* list = Make(QEL_VARTYPE_ENUM);
    EXPECT_EQ(list->GetEnumCount(), 3);
    EXPECT_EQ(list->FindEnumField("b"), 1);
    EXPECT_EQ(list->FindEnumField("D"), -1);
    // The empty text is not an entry, which is why setting an enumeration to "" changes nothing.
    EXPECT_EQ(list->FindEnumField(""), -1);
    char out[QEL_VARIABLE_TEXT_BUFFER];
    list->GetEnumField(2, out);
    EXPECT_STREQ(out, "C");
    // Index 3 equals the count and is already outside. Both this and a negative index write an
    // empty text instead of leaving the buffer as it was.
    list->GetEnumField(3, out);
    EXPECT_STREQ(out, "");
    list->GetEnumField(-1, out);
    EXPECT_STREQ(out, "");
    m_fields.e = 7; // an index without an entry is written as the empty text
    EXPECT_EQ(Text(list, &m_fields), "");

    static const char kGap[] = "A,,B";
    // Created directly because Make always uses the three-entry list, and added to the fixture's
    // vector so that TearDown deletes it.
    Variable* gap =
        Variable::NewVariable("gap", "", QEL_VARTYPE_ENUM, 0, nullptr, reinterpret_cast<intptr_t>(kGap));
    m_variables.push_back(gap);
    // The count includes the empty piece between the commas, while lookups pass over it. B is
    // therefore entry 1, index 2 gives an empty text although the count is 3, and both lookup
    // directions agree on the numbering.
    EXPECT_EQ(gap->GetEnumCount(), 3);
    gap->GetEnumField(1, out);
    EXPECT_STREQ(out, "B");
    gap->GetEnumField(2, out);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(gap->FindEnumField("b"), 1);

    // Other kinds answer as if their list were empty, whatever their extra value is.
    EXPECT_EQ(Make(QEL_VARTYPE_INT)->GetEnumCount(), 0);
    EXPECT_EQ(Make(QEL_VARTYPE_INT)->FindEnumField("A"), -1);
}

TEST_F(VariableFixture, ComponentsAndVectors)
{
    Variable* ints = Make(QEL_VARTYPE_INTVECTOR);
    Variable* floats = Make(QEL_VARTYPE_FLOATVECTOR);
    Variable* doubles = Make(QEL_VARTYPE_DOUBLEVECTOR);
    // Components are addressed from 0 to 2. The int vector truncates toward zero, so "-2.7" is
    // stored as -2 and not as -3.
    ints->SetComponentFromString(&m_fields, 1, "-2.7", true);
    floats->SetComponentFromString(&m_fields, 2, "2.5", true);
    doubles->SetComponentFromString(&m_fields, 0, "abc", true);
    floats->SetComponentFromString(&m_fields, 3, "9", true); // outside 0..2: nothing
    EXPECT_EQ(m_fields.iv[1], -2);
    EXPECT_EQ(m_fields.fv[2], 2.5f);
    EXPECT_EQ(m_fields.dv[0], 0.0);
    char out[64];
    ints->GetComponentAsString(&m_fields, 1, out, true);
    EXPECT_STREQ(out, "-2");
    floats->GetComponentAsString(&m_fields, 2, out, true);
    // A single float component is written with six decimals, unlike the three decimals of the
    // whole vector.
    EXPECT_STREQ(out, "2.500000");
    // An index outside the range still writes an empty text, so the output of the previous call
    // does not remain in the buffer.
    floats->GetComponentAsString(&m_fields, -1, out, true);
    EXPECT_STREQ(out, "");

    // 3e9 lies above the 32-bit range and is clamped to 2147483647, the same rule as for values
    // read from text.
    ints->SetVector(&m_fields, 1.9f, -1.9f, 3e9f, true);
    EXPECT_EQ(Text(ints, &m_fields), "1/-1/2147483647");
    doubles->SetVector(&m_fields, 0.5f, 1.5f, 2.5f, true);
    float x = 0, y = 0, z = 0;
    // The values come back as floats even from a double vector. The chosen numbers are exact in
    // both types, so they can be compared for equality.
    doubles->GetVector(&m_fields, &x, &y, &z, true);
    EXPECT_EQ(x, 0.5f);
    EXPECT_EQ(y, 1.5f);
    EXPECT_EQ(z, 2.5f);

    // On a kind without components both calls must leave the field alone, even for index 0, where
    // its own value lies.
    Variable* plain = Make(QEL_VARTYPE_INT);
    m_fields.i = 5;
    plain->SetVector(&m_fields, 1, 2, 3, true);
    plain->SetComponentFromString(&m_fields, 0, "9", true);
    EXPECT_EQ(m_fields.i, 5) << "only vector kinds have components";
}

TEST_F(VariableFixture, DefaultsClearTheFieldThenApplyTheDefaultText)
{
    // The rows without a default text show the cleared state of each kind. The float vector with
    // "2" gives 2/0/0, whereas setting the same text on 4/5/6 keeps the 5 and 6: the clearing
    // comes first. In "1.0f" the suffix is ignored, as reading stops behind the number.
    struct
    {
        int type;
        const char* defaultValue;
        const char* expected;
    } cases[] = {
        {QEL_VARTYPE_INT, "128", "128"},
        {QEL_VARTYPE_INT, nullptr, "0"},
        {QEL_VARTYPE_FLOAT, "1.0f", "1.0000"},
        {QEL_VARTYPE_FLOAT, nullptr, "0.0000"},
        {QEL_VARTYPE_DOUBLE, nullptr, "0.000000"},
        {QEL_VARTYPE_ENUM, "c", "C"},
        {QEL_VARTYPE_BOOL, "0", "FALSE"},
        {QEL_VARTYPE_INTVECTOR, nullptr, "0/0/0"},
        {QEL_VARTYPE_FLOATVECTOR, "1/1/1", "1.000/1.000/1.000"},
        {QEL_VARTYPE_FLOATVECTOR, "2", "2.000/0.000/0.000"},
        {QEL_VARTYPE_DOUBLEVECTOR, nullptr, "0.000/0.000/0.000"},
        {QEL_VARTYPE_CHARARRAY, "abc", "abc"},
        {QEL_VARTYPE_CHARARRAY, nullptr, ""},
        {QEL_VARTYPE_STRING, "key", "key"},
    };
    for (const auto& c : cases)
    {
        // Non-zero bytes make a missing clear visible. The fill ends before the pointers, since a
        // garbage pointer could neither be read back nor freed.
        std::memset(&m_fields, 0x11, offsetof(Fields, string)); // everything before the pointers
        Variable* variable = Make(c.type, c.defaultValue);
        variable->SetToDefault(&m_fields, true);
        EXPECT_EQ(Text(variable, &m_fields), c.expected) << "type " << c.type;
    }
    // Frees the "key" copy made by the last row before the pointer is replaced below.
    KestoDealloc_dbg(m_fields.string);
    // The address 1 cannot be freed, so the test would crash if the default tried. Setting a
    // default assumes a new object and simply overwrites the pointer; a string that is already
    // held has to be released beforehand, or it leaks.
    m_fields.string = reinterpret_cast<char*>(uintptr_t(0x1)); // not freed by a default
    Make(QEL_VARTYPE_STRING)->SetToDefault(&m_fields, true);
    EXPECT_EQ(m_fields.string, nullptr);
}

TEST(Variable, NamesAreBoundedAndNullIsNotDeleted)
{
    qtest::MessageCapture capture;
    // The name field keeps 31 characters and the terminator. A longer name is cut with a warning,
    // and the variable is still created.
    Variable* variable =
        Variable::NewVariable("a_variable_name_that_is_far_too_long_for_the_field", "", 0, 0, nullptr, 0);
    EXPECT_STREQ(variable->name, "a_variable_name_that_is_far_too");
    EXPECT_EQ(std::strlen(variable->name), 31u);
    EXPECT_EQ(variable->dataOffset, 0);
    EXPECT_EQ(capture.Count(qtest::kWarning), 1);
    Variable::DeleteVariable(variable);
    // Deleting null is reported as an assertion and otherwise has no effect.
    Variable::DeleteVariable(nullptr);
    EXPECT_TRUE(capture.Contains(qtest::kAssert, "pVariable"));
}

// The packed data block: the variables of a descriptor in list order without alignment.
struct BlockClass
{
    // Adds one variable for each type code in the fixed order that the expected offsets below
    // depend on. The offsets passed here are those of the Fields object; the block layout is
    // worked out later from the list.
    static void Build(LinkedList_cl<Variable*>* list)
    {
        // Inserting or moving a type shifts the offsets of all that follow, so the expected table
        // has to change with it.
        const int types[] = {QEL_VARTYPE_INT,
                             QEL_VARTYPE_FLOAT,
                             QEL_VARTYPE_DOUBLE,
                             QEL_VARTYPE_ENUM,
                             QEL_VARTYPE_BOOL,
                             QEL_VARTYPE_INTVECTOR,
                             QEL_VARTYPE_FLOATVECTOR,
                             QEL_VARTYPE_DOUBLEVECTOR,
                             QEL_VARTYPE_CHARARRAY,
                             QEL_VARTYPE_STRING,
                             QEL_VARTYPE_MODELFILE,
                             64,
                             20};
        for (int type : types)
        {
            // Appended, not "v" + text: GCC 12 reports a false overlap for that form at -O2.
            std::string name = "v";
            // The name carries the type code, which is how the test below finds its variables: v9
            // is the string and v10 the model file.
            name += std::to_string(type);
            VarList_Add(list, name.c_str(), "", type, OffsetFor(type), nullptr, ExtraFor(type));
        }
    }
    static void DeInit(LinkedList_cl<Variable*>* list) { VarList_DeInit(list, g_pList); }
    static LinkedList_cl<Variable*>* g_pList;
};
LinkedList_cl<Variable*>* BlockClass::g_pList = nullptr;
} // namespace

TEST(PackedBlock, LayoutFollowsTheListWithoutAlignment)
{
    // This descriptor is never registered, so the test triggers the building of the list itself.
    // Both functions have to be set first: one fills the list, the other is needed when the
    // descriptor is destroyed.
    PluginDescriptor descriptor;
    descriptor.funcBuildProc = &BlockClass::Build;
    descriptor.funcDeInitProc = &BlockClass::DeInit;
    descriptor.buildVariableList();
    // The sizes in list order are 4, 4, 8, 4, 4, 12, 12, 24, 8, 33, 65, 33 and 0, and each offset
    // is the sum of those before it. The 33 is an extra value of 32 plus the terminator, the 65 is
    // the fixed room of a model file. Code 20 takes no room, so its offset equals the total of
    // 211.
    const int expectedOffsets[] = {0, 4, 8, 16, 20, 24, 36, 48, 72, 80, 113, 178, 211};
    int index = 0;
    for (auto* node = descriptor.varList.GetHead(); node; node = node->next, ++index)
        EXPECT_EQ(node->value->dataOffset, expectedOffsets[index]) << node->value->name;
    // The counter outlives the loop to show that all 13 variables, including the one without a
    // value, are in the list.
    EXPECT_EQ(index, 13);
    EXPECT_EQ(descriptor.dataSize, 211);

    // Values in a block, heap-string kinds inline.
    std::vector<char> block(size_t(descriptor.dataSize) + 1, '\0');
    // With the last argument false, the base pointer is the start of the block and the packed
    // offset is used. "V0" also shows that variables are found without regard to case.
    descriptor.findVariable("V0")->SetValueFromString(block.data(), "77", false);
    descriptor.findVariable("v6")->SetValueFromString(block.data(), "1/2/3", false);
    descriptor.findVariable("v7")->SetValueFromString(block.data(), "4/5/6", false);
    descriptor.findVariable("v9")->SetValueFromString(block.data(), "inline key", false);
    char out[QEL_VARIABLE_TEXT_BUFFER];
    descriptor.findVariable("v0")->GetValueAsString(block.data(), out, false);
    EXPECT_STREQ(out, "77");
    descriptor.findVariable("v6")->GetValueAsString(block.data(), out, false);
    EXPECT_STREQ(out, "1.000/2.000/3.000");
    descriptor.findVariable("v7")->GetValueAsString(block.data(), out, false);
    EXPECT_STREQ(out, "4.000/5.000/6.000");
    descriptor.findVariable("v9")->GetValueAsString(block.data(), out, false);
    EXPECT_STREQ(out, "inline key");
    // Offset 80 belongs to v9. The first letter lies directly in the block, so a block holds the
    // text itself and no pointer to a heap copy.
    EXPECT_EQ(block[80], 'i');

    // A text longer than the block's room is cut with a warning: 32 characters for v9, 64 for the
    // model file.
    qtest::MessageCapture capture;
    std::string longText(100, 'k');
    // The extra value of 32 limits the text here, although the same kind takes any length in an
    // object.
    descriptor.findVariable("v9")->SetValueFromString(block.data(), longText.c_str(), false);
    descriptor.findVariable("v9")->GetValueAsString(block.data(), out, false);
    EXPECT_EQ(std::string(out), std::string(32, 'k'));
    descriptor.findVariable("v10")->SetValueFromString(block.data(), longText.c_str(), false);
    descriptor.findVariable("v10")->GetValueAsString(block.data(), out, false);
    EXPECT_EQ(std::string(out), std::string(64, 'k'));
    EXPECT_EQ(capture.Count(qtest::kWarning), 2) << capture.Dump();
    // The block was allocated one byte longer than the layout, and this last byte at index 211
    // must still be zero.
    EXPECT_EQ(block[size_t(descriptor.dataSize)], '\0') << "nothing is written past the block";
    // In a block the default of a string kind is an empty text in its place, where an object would
    // get a null pointer.
    descriptor.findVariable("v10")->SetToDefault(block.data(), false);
    descriptor.findVariable("v10")->GetValueAsString(block.data(), out, false);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(descriptor.findVariable("nothing"), nullptr);
}
