// Serves the world load and the console: entity-class variables.
#include <engine/qelapierror.hpp>
#include <engine/qelapimath.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapivariable.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vassert.hpp>
#include <kesto/vstring.hpp>

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <new>

namespace
{
// Fields are read and written bytewise: packed blocks have no alignment.
template <class T>
T Load(const char* address)
{
    T value;
    std::memcpy(&value, address, sizeof(T));
    return value;
}

// The type of the value decides how many bytes are written, which is why callers cast to int32_t
// or double first: a wrong type would spill into the next variable.
template <class T>
void Store(char* address, T value)
{
    std::memcpy(address, &value, sizeof(T));
}

// Created on first use and kept until the process ends. In a process locale with a decimal comma,
// "1.5" would otherwise be read as 1.
locale_t CLocale()
{
    static locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

// "%f": leading white space, then a float in the C locale. False when nothing parses.
bool ScanFloat(const char* text, float* value, const char** end)
{
    char* stop = nullptr;
    float parsed = strtof_l(text, &stop, CLocale());
    // On failure the target and the end pointer stay untouched; callers rely on this to keep an
    // earlier value. Text after the number is not an error: "1.5abc" gives 1.5.
    if (stop == text)
        return false;
    *value = parsed;
    if (end)
        *end = stop;
    return true;
}

// "%i": decimal, octal ("0...") or hex ("0x..."), optionally signed; values beyond 32 bits saturate.
bool ScanInt(const char* text, int* value)
{
    char* stop = nullptr;
    // Base 0 lets the prefix choose the base: "010" gives 8 and "0x1F" gives 31.
    long long parsed = std::strtoll(text, &stop, 0);
    if (stop == text)
        return false;
    // The clamp works on the wider type, before the conversion to int: "3000000000" becomes
    // 2147483647.
    if (parsed > INT_MAX)
        parsed = INT_MAX;
    else if (parsed < INT_MIN)
        parsed = INT_MIN;
    *value = int(parsed);
    return true;
}

// "%f/%f/%f": as many components as parse, in order. Returns that number.
int ScanVector(const char* text, float out[3])
{
    // "1/2" returns 2 and leaves the third component as the caller set it; "1/x/3" returns 1,
    // because parsing stops at the first component that fails. A space before the slash also ends
    // it.
    const char* cursor = text;
    for (int i = 0; i < 3; ++i)
    {
        if (i > 0)
        {
            if (*cursor != '/')
                return i;
            ++cursor;
        }
        if (!ScanFloat(cursor, &out[i], &cursor))
            return i;
    }
    return 3;
}

// Truncation toward zero, clamped to the 32-bit range (NaN gives 0).
int FloatToInt(float value)
{
    return QelTruncateToInt32(double(value));
}

// These types hold a char pointer inside an object but the characters themselves in a packed
// block. QEL_VARTYPE_CHARARRAY is not among them: its characters are stored in place in both.
bool IsStringKind(int type)
{
    return type == QEL_VARTYPE_STRING || type == QEL_VARTYPE_MODELFILE ||
           (type >= QEL_VARTYPE_FIRST_STRINGKIND && type <= QEL_VARTYPE_LAST_STRINGKIND);
}

// Debug fill patterns of uninitialised or freed memory: such a pointer is never freed.
bool IsFillPattern(const char* pointer, uint32_t pattern)
{
    uintptr_t value = reinterpret_cast<uintptr_t>(pointer);
    // A 64-bit pointer filled bytewise holds the pattern twice, so 0xcdcdcdcd is also looked for
    // as 0xcdcdcdcdcdcdcdcd.
    return value == pattern || value == ((uintptr_t(pattern) << 32) | pattern);
}

// Walks the entries of an enumeration list: runs of ',' and '/' separate entries, as with strtok.
struct EnumCursor
{
    const char* next;

    // The next entry as [begin, end); false at the end of the list.
    bool Next(const char** begin, const char** end)
    {
        // Skipping whole runs means that empty entries get no index: in "Red,,Blue" the entry
        // "Blue" has index 1. The results point into the list and are not terminated, so they are
        // valid only as long as the list is.
        while (*next == ',' || *next == '/')
            ++next;
        if (!*next)
            return false;
        *begin = next;
        while (*next && *next != ',' && *next != '/')
            ++next;
        *end = next;
        return true;
    }
};

// Copies `length` characters of `text` into a field of `capacity` bytes (terminator included); a
// longer text is cut with a warning naming the variable.
void CopyBounded(const Variable* variable, char* field, int capacity, const char* text, size_t length)
{
    // A field without room is not written at all, not even with a terminator, because the byte at
    // its address may belong to the next variable.
    if (capacity <= 0)
    {
        if (length > 0)
            Quelta::Error.Warning("Variable '%s' has no room for text; '%.40s' is dropped", variable->name,
                                  text);
        return;
    }
    // One byte is kept for the terminator: ten characters for a capacity of 8 are cut to 7, and
    // the zero goes to index 7.
    if (length > size_t(capacity - 1))
    {
        Quelta::Error.Warning("Text of %zu characters for variable '%s' cut to %i characters", length,
                              variable->name, capacity - 1);
        length = size_t(capacity - 1);
    }
    std::memcpy(field, text, length);
    field[length] = '\0';
}

// printf-style into the caller's buffer; a text that does not fit is cut with a warning.
void FormatBounded(const Variable* variable, char* out, int outSize, const char* format, ...)
    KESTO_PRINTF(4, 5);
void FormatBounded(const Variable* variable, char* out, int outSize, const char* format, ...)
{
    if (!out || outSize <= 0)
        return;
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length of the complete text without its terminator. "12345" into 4
    // bytes returns 5 and leaves "123", so a result equal to the buffer size is already a cut.
    int written = std::vsnprintf(out, size_t(outSize), format, args);
    va_end(args);
    if (written < 0)
        out[0] = '\0';
    else if (written >= outSize)
        Quelta::Error.Warning("Text form of variable '%s' (%i characters) cut to %i characters",
                              variable->name, written, outSize - 1);
}
} // namespace

// The default text is kept as a pointer and must outlive the variable. The meaning of extra
// depends on the type: the address of the entry list for an enumeration, a length for character
// arrays and most string kinds.
Variable* Variable::NewVariable(const char* name, const char* description, int type, int offset,
                                const char* defaultValue, intptr_t extra)
{
    void* memory = KestoAlloc_dbg(sizeof(Variable), __FILE__, __LINE__);
    VASSERT_TEXT(memory, "pVar");
    if (!memory)
    {
        Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "Variable::NewVariable", int(sizeof(Variable)));
        return nullptr;
    }
    Variable* variable = new (memory) Variable{};
    const char* safeName = name ? name : "";
    size_t length = std::strlen(safeName);
    if (length >= size_t(QEL_VARIABLE_NAME_LENGTH))
        Quelta::Error.Warning("Variable name '%s' is longer than %i characters, cut", safeName,
                              QEL_VARIABLE_NAME_LENGTH - 1);
    kstrncpy(variable->name, safeName, sizeof(variable->name));
    variable->type = uint8_t(type);
    variable->defaultValue = defaultValue;
    variable->description = description;
    variable->extra = extra;
    variable->offset = offset;
    // The place in the packed block is not known yet; PluginDescriptor::buildVariableList assigns
    // it once the list is complete.
    variable->dataOffset = 0;
    return variable;
}

// Counterpart of NewVariable: the destructor is called by hand because the memory comes from
// KestoAlloc_dbg.
void Variable::DeleteVariable(Variable* variable)
{
    VASSERT_TEXT(variable, "pVariable");
    if (!variable)
        return;
    variable->~Variable();
    KestoDealloc_dbg(variable);
}

// True when the field inside an object is a pointer to text that SetValueFromString allocates, and
// frees when the next value is set.
bool Variable::IsOwnedString() const
{
    return IsStringKind(type);
}

// Sizes in the packed block, which buildVariableList adds up to offsets. They must match the
// widths SetValueFromString writes, or neighbouring variables overlap.
int Variable::GetBlockSize() const
{
    // A length out of range counts as 0. INT_MAX itself is excluded so that adding the terminator
    // below cannot overflow.
    int length = extra > 0 && extra < INT_MAX ? int(extra) : 0;
    switch (type)
    {
    case QEL_VARTYPE_INT:
    case QEL_VARTYPE_FLOAT:
    case QEL_VARTYPE_ENUM:
    case QEL_VARTYPE_BOOL: return 4;
    case QEL_VARTYPE_DOUBLE: return 8;
    case QEL_VARTYPE_INTVECTOR:
    case QEL_VARTYPE_FLOATVECTOR: return 12;
    case QEL_VARTYPE_DOUBLEVECTOR: return 24;
    // For a character array the length includes the terminator, for the string kinds it does not:
    // with 32 in extra, the array holds 31 characters and the string 32 in 33 bytes.
    case QEL_VARTYPE_CHARARRAY: return length;
    case QEL_VARTYPE_MODELFILE: return QEL_VARIABLE_MODELFILE_BLOCK_SIZE;
    default: return IsStringKind(type) ? length + 1 : 0;
    }
}

const char* Variable::GetEnumList() const
{
    // Only for an enumeration is extra an address; for other types the cast would turn a length
    // into a pointer.
    return type == QEL_VARTYPE_ENUM ? reinterpret_cast<const char*>(extra) : nullptr;
}

// Text that cannot be parsed is treated by type: ints, doubles and their vectors become 0, while
// floats, enumerations, bools and float vectors keep what they had. The flag chooses between the
// field in a real object and the one in a packed block.
void Variable::SetValueFromString(void* object, const char* text, bool inObject)
{
    if (!object)
        return;
    if (!text)
        text = "";
    char* field = static_cast<char*>(object) + (inObject ? offset : dataOffset);
    switch (type)
    {
    case QEL_VARTYPE_INT:
    {
        int value = 0;
        ScanInt(text, &value);
        Store(field, int32_t(value));
        break;
    }
    case QEL_VARTYPE_FLOAT:
    {
        float value;
        if (ScanFloat(text, &value, nullptr))
            Store(field, value);
        break;
    }
    case QEL_VARTYPE_DOUBLE:
    {
        float value = 0.0f;
        ScanFloat(text, &value, nullptr);
        Store(field, double(value));
        break;
    }
    case QEL_VARTYPE_ENUM:
    {
        // The field stores the entry's index, not its text. An unknown name leaves the old index.
        int index = FindEnumField(text);
        if (index != -1)
            Store(field, int32_t(index));
        break;
    }
    case QEL_VARTYPE_BOOL:
        // Besides the two words only the first character counts, so "10" sets true. Other text,
        // such as "yes", changes nothing.
        if (kstricmp(text, "TRUE") == 0 || text[0] == '1')
            Store(field, int32_t(1));
        else if (kstricmp(text, "FALSE") == 0 || text[0] == '0')
            Store(field, int32_t(0));
        break;
    case QEL_VARTYPE_INTVECTOR:
    {
        // Components are read as floats and then truncated, so "1.9/-1.9" stores 1, -1 and 0, the
        // missing third being 0.
        float values[3] = {0.0f, 0.0f, 0.0f};
        ScanVector(text, values);
        for (int i = 0; i < 3; ++i)
            Store(field + 4 * i, int32_t(FloatToInt(values[i])));
        break;
    }
    case QEL_VARTYPE_FLOATVECTOR:
    {
        float values[3] = {Load<float>(field), Load<float>(field + 4), Load<float>(field + 8)};
        // Only the parsed components are written back: "5/6" changes the first two and keeps the
        // third.
        int parsed = ScanVector(text, values);
        for (int i = 0; i < parsed; ++i)
            Store(field + 4 * i, values[i]);
        break;
    }
    case QEL_VARTYPE_DOUBLEVECTOR:
    {
        float values[3] = {0.0f, 0.0f, 0.0f};
        ScanVector(text, values);
        for (int i = 0; i < 3; ++i)
            Store(field + 8 * i, double(values[i]));
        break;
    }
    case QEL_VARTYPE_CHARARRAY: CopyBounded(this, field, GetBlockSize(), text, std::strlen(text)); break;
    default:
        if (!IsStringKind(type))
            break;
        if (!inObject)
        {
            CopyBounded(this, field, GetBlockSize(), text, std::strlen(text));
            break;
        }
        {
            // The field must hold null, a fill pattern or a pointer from KestoAlloc_dbg, because
            // the old text is released here. The new text must not be that old string, as it is
            // read only afterwards.
            char* current = Load<char*>(field);
            if (current)
            {
                bool filled = IsFillPattern(current, 0xcdcdcdcdu) || IsFillPattern(current, 0xccccccccu) ||
                              IsFillPattern(current, 0xbaadf00du);
                VASSERT_TEXT(!IsFillPattern(current, 0xcdcdcdcdu), "cur != (char *) 0xcdcdcdcd");
                VASSERT_TEXT(!IsFillPattern(current, 0xccccccccu), "cur != (char *) 0xcccccccc");
                VASSERT_TEXT(!IsFillPattern(current, 0xbaadf00du), "cur != (char *) 0xbaadf00d");
                if (!filled) // a garbage pointer is dropped, never freed
                    KestoDealloc_dbg(current);
            }
            char* copy = nullptr;
            size_t length = std::strlen(text);
            // An empty text is stored as null without an allocation, so readers have to take null
            // as empty.
            if (length > 0)
            {
                copy = static_cast<char*>(KestoAlloc_dbg(length + 1, __FILE__, __LINE__));
                if (copy)
                    std::memcpy(copy, text, length + 1);
                else
                    Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "Variable::SetValueFromString",
                                             int(length + 1));
            }
            // Stored even when the allocation failed: the old pointer has been released and must
            // not stay in the field.
            Store(field, copy);
        }
        break;
    }
}

void Variable::GetValueAsString(const void* object, char* out, bool inObject, int outSize) const
{
    if (!out || outSize <= 0)
        return;
    // Emptied first, so a null object, an unknown type or a null string pointer yields an empty
    // text.
    out[0] = '\0';
    if (!object)
        return;
    const char* field = static_cast<const char*>(object) + (inObject ? offset : dataOffset);
    switch (type)
    {
    case QEL_VARTYPE_INT: FormatBounded(this, out, outSize, "%i", Load<int32_t>(field)); break;
    case QEL_VARTYPE_FLOAT: FormatBounded(this, out, outSize, "%.4f", double(Load<float>(field))); break;
    case QEL_VARTYPE_DOUBLE: FormatBounded(this, out, outSize, "%.6f", Load<double>(field)); break;
    case QEL_VARTYPE_ENUM: GetEnumField(Load<int32_t>(field), out, outSize); break;
    case QEL_VARTYPE_BOOL:
        FormatBounded(this, out, outSize, "%s", Load<int32_t>(field) ? "TRUE" : "FALSE");
        break;
    case QEL_VARTYPE_INTVECTOR:
        FormatBounded(this, out, outSize, "%i/%i/%i", Load<int32_t>(field), Load<int32_t>(field + 4),
                      Load<int32_t>(field + 8));
        break;
    // Three decimals are written, so 0.12345 comes out as "0.123" and does not survive a round
    // trip through text unchanged.
    case QEL_VARTYPE_FLOATVECTOR:
        FormatBounded(this, out, outSize, "%.3f/%.3f/%.3f", double(Load<float>(field)),
                      double(Load<float>(field + 4)), double(Load<float>(field + 8)));
        break;
    case QEL_VARTYPE_DOUBLEVECTOR:
        FormatBounded(this, out, outSize, "%.3f/%.3f/%.3f", Load<double>(field), Load<double>(field + 8),
                      Load<double>(field + 16));
        break;
    case QEL_VARTYPE_CHARARRAY:
    {
        int capacity = GetBlockSize();
        // strnlen stops at the end of the array, so a field without a terminator is not read
        // beyond its size.
        CopyBounded(this, out, outSize, field, capacity > 0 ? strnlen(field, size_t(capacity)) : 0);
        break;
    }
    default:
        if (!IsStringKind(type))
            break;
        if (inObject)
        {
            const char* text = Load<const char*>(field);
            if (text)
                CopyBounded(this, out, outSize, text, std::strlen(text));
        }
        else
        {
            CopyBounded(this, out, outSize, field, strnlen(field, size_t(GetBlockSize())));
        }
        break;
    }
}

// The field is cleared before the default text is applied, because SetValueFromString leaves some
// types alone when the text does not parse: a float with the default "abc" ends up as 0.
void Variable::SetToDefault(void* object, bool inObject)
{
    if (!object)
        return;
    char* field = static_cast<char*>(object) + (inObject ? offset : dataOffset);
    switch (type)
    {
    case QEL_VARTYPE_INT:
    case QEL_VARTYPE_FLOAT:
    case QEL_VARTYPE_ENUM:
    // One store serves the four types, since they are 4 bytes wide and a float with all bits zero
    // is 0.0.
    case QEL_VARTYPE_BOOL: Store(field, int32_t(0)); break;
    case QEL_VARTYPE_DOUBLE: Store(field, 0.0); break;
    case QEL_VARTYPE_INTVECTOR:
    case QEL_VARTYPE_FLOATVECTOR: std::memset(field, 0, 12); break;
    case QEL_VARTYPE_DOUBLEVECTOR:
        for (int i = 0; i < 3; ++i)
            Store(field + 8 * i, 0.0);
        break;
    case QEL_VARTYPE_CHARARRAY:
        // An array of size 0 shares its packed offset with the next variable, so a terminator
        // written here would damage that one.
        if (GetBlockSize() > 0)
            field[0] = '\0';
        break;
    default:
        if (!IsStringKind(type))
            return;
        // Defaults go to objects that were just created or are being loaded: the old pointer is
        // not freed.
        if (inObject)
            Store(field, static_cast<char*>(nullptr));
        else
            field[0] = '\0';
        break;
    }
    if (defaultValue)
        SetValueFromString(object, defaultValue, inObject);
}

// Null or unparsable text sets the component to 0, whereas SetValueFromString would keep a float
// component. An index outside 0 to 2 writes nothing.
void Variable::SetComponentFromString(void* object, int index, const char* text, bool inObject)
{
    float value = 0.0f;
    if (text)
        ScanFloat(text, &value, nullptr);
    if (!object || index < 0 || index > 2)
        return;
    char* field = static_cast<char*>(object) + (inObject ? offset : dataOffset);
    switch (type)
    {
    case QEL_VARTYPE_INTVECTOR: Store(field + 4 * index, int32_t(FloatToInt(value))); break;
    case QEL_VARTYPE_FLOATVECTOR: Store(field + 4 * index, value); break;
    case QEL_VARTYPE_DOUBLEVECTOR: Store(field + 8 * index, double(value)); break;
    default: break;
    }
}

void Variable::GetComponentAsString(const void* object, int index, char* out, bool inObject,
                                    int outSize) const
{
    if (!out || outSize <= 0)
        return;
    out[0] = '\0';
    if (!object || index < 0 || index > 2)
        return;
    const char* field = static_cast<const char*>(object) + (inObject ? offset : dataOffset);
    switch (type)
    {
    case QEL_VARTYPE_INTVECTOR:
        FormatBounded(this, out, outSize, "%i", Load<int32_t>(field + 4 * index));
        break;
    case QEL_VARTYPE_FLOATVECTOR:
        // Single components are written with six decimals, 1.5 as "1.500000", where
        // GetValueAsString gives three.
        FormatBounded(this, out, outSize, "%f", double(Load<float>(field + 4 * index)));
        break;
    case QEL_VARTYPE_DOUBLEVECTOR:
        FormatBounded(this, out, outSize, "%f", Load<double>(field + 8 * index));
        break;
    default: break;
    }
}

// For a type that is not a vector the first pass returns before anything is written. Integer
// vectors truncate toward zero: 2.7 becomes 2 and -2.7 becomes -2.
void Variable::SetVector(void* object, float x, float y, float z, bool inObject)
{
    if (!object)
        return;
    char* field = static_cast<char*>(object) + (inObject ? offset : dataOffset);
    const float values[3] = {x, y, z};
    for (int i = 0; i < 3; ++i)
    {
        switch (type)
        {
        case QEL_VARTYPE_INTVECTOR: Store(field + 4 * i, int32_t(FloatToInt(values[i]))); break;
        case QEL_VARTYPE_FLOATVECTOR: Store(field + 4 * i, values[i]); break;
        case QEL_VARTYPE_DOUBLEVECTOR: Store(field + 8 * i, double(values[i])); break;
        default: return;
        }
    }
}

// The targets are optional and stay unwritten for a null object or a type that is not a vector, so
// callers should set them beforehand. Large integers are rounded to float: 16777217 comes back as
// 16777216.
void Variable::GetVector(const void* object, float* x, float* y, float* z, bool inObject) const
{
    if (!object)
        return;
    const char* field = static_cast<const char*>(object) + (inObject ? offset : dataOffset);
    float values[3];
    for (int i = 0; i < 3; ++i)
    {
        switch (type)
        {
        case QEL_VARTYPE_INTVECTOR: values[i] = float(Load<int32_t>(field + 4 * i)); break;
        case QEL_VARTYPE_FLOATVECTOR: values[i] = Load<float>(field + 4 * i); break;
        case QEL_VARTYPE_DOUBLEVECTOR: values[i] = float(Load<double>(field + 8 * i)); break;
        default: return;
        }
    }
    if (x)
        *x = values[0];
    if (y)
        *y = values[1];
    if (z)
        *z = values[2];
}

int Variable::GetEnumCount() const
{
    const char* list = GetEnumList();
    if (!list)
        return 0;
    int count = 1;
    for (const char* c = list; *c; ++c)
        if (*c == ',' || *c == '/')
            ++count;
    return count;
}

// Inverse of FindEnumField: in "Off,On/Auto" index 2 gives "Auto". An index past the end leaves
// the text empty.
void Variable::GetEnumField(int index, char* out, int outSize) const
{
    if (!out || outSize <= 0)
        return;
    out[0] = '\0';
    const char* list = GetEnumList();
    if (!list || index < 0)
        return;
    EnumCursor cursor{list};
    const char* begin;
    const char* end;
    for (int position = 0; cursor.Next(&begin, &end); ++position)
    {
        if (position == index)
        {
            CopyBounded(this, out, outSize, begin, size_t(end - begin));
            return;
        }
    }
}

int Variable::FindEnumField(const char* name) const
{
    const char* list = GetEnumList();
    if (!list || !name)
        return -1;
    size_t length = std::strlen(name);
    EnumCursor cursor{list};
    const char* begin;
    const char* end;
    // Lengths are compared first, so "On" does not match "Once". Spaces count as part of an entry,
    // an empty name matches nothing because entries are never empty, and of equal entries the
    // first wins.
    for (int position = 0; cursor.Next(&begin, &end); ++position)
        if (size_t(end - begin) == length && kstrnicmp(begin, name, length) == 0)
            return position;
    return -1;
}
