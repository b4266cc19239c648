// Variable: the record of one reflected field of an entity class, with the conversions between the
// field's storage and its text form. World files, console commands and hosts set and read entity
// fields by name through these records without knowing the class.
//
// Every operation takes an object pointer and a flag `inObject`: when set, the pointer is a live
// object and the field is at `offset`; when clear, the pointer is the start of a packed data block
// of the class (laid out by PluginDescriptor::buildVariableList) and the field is at `dataOffset`,
// unaligned. The engine itself only uses the object form.
//
// Text forms by type code (reading follows scanf in the C locale; nothing is reported for text that
// does not parse):
//   INT          "%i" (0 when the text does not parse; values beyond 32 bits saturate)
//   FLOAT        "%f" into the field (unchanged when the text does not parse); written "%.4f"
//   DOUBLE       "%f" read as a float (0 when it does not parse), widened; written "%.6f"
//   ENUM         an entry name of the value list, ignoring case (unknown names change nothing);
//                written as the entry's name, empty when the index has no entry
//   BOOL         "TRUE"/"FALSE" in any case or a text starting with '1'/'0' (anything else changes
//                nothing); written "TRUE"/"FALSE"
//   INTVECTOR    "%f/%f/%f" into three floats that start at 0, each truncated toward zero (and
//                clamped to the 32-bit range); written "%i/%i/%i"
//   FLOATVECTOR  "%f/%f/%f" into the three floats (components that do not parse stay unchanged);
//                written "%.3f/%.3f/%.3f"
//   DOUBLEVECTOR "%f/%f/%f" into three floats that start at 0, widened; written "%.3f/%.3f/%.3f"
//   CHARARRAY    characters inside the object, `extra` bytes with the terminator
//   STRING, MODELFILE and the kinds 64-70: in an object a heap string owned by the object (null
//                when empty); in a block the characters inline (`extra` + 1 bytes, 65 for MODELFILE)
//   11-63        no value: every operation ignores them
// Text that does not fit a fixed field or a caller's buffer is cut, with a warning.
#pragma once

#include <kesto/kestobase.hpp>

enum QelVariableType_e : uint8_t
{
    QEL_VARTYPE_INT = 0,
    QEL_VARTYPE_FLOAT = 1,
    QEL_VARTYPE_DOUBLE = 2,
    QEL_VARTYPE_ENUM = 3,
    QEL_VARTYPE_BOOL = 4,
    QEL_VARTYPE_INTVECTOR = 5,
    QEL_VARTYPE_FLOATVECTOR = 6,
    QEL_VARTYPE_DOUBLEVECTOR = 7,
    QEL_VARTYPE_CHARARRAY = 8,
    QEL_VARTYPE_STRING = 9,
    QEL_VARTYPE_MODELFILE = 10,
    // Further heap-string kinds, stored and converted like QEL_VARTYPE_STRING.
    QEL_VARTYPE_FIRST_STRINGKIND = 64,
    QEL_VARTYPE_LAST_STRINGKIND = 70,
    // The type of a record that was never filled.
    QEL_VARTYPE_NONE = 255
};

// Limits of the fixed fields.
constexpr int QEL_VARIABLE_NAME_LENGTH = 32;          // name with its terminator
constexpr int QEL_VARIABLE_ENUM_LIST_LENGTH = 1024;   // value list with its terminator
constexpr int QEL_VARIABLE_MODELFILE_BLOCK_SIZE = 65; // bytes of a model file name in a block
// The buffer size the text operations assume when the caller does not give one: a longer text
// form is cut (with a warning) to fit.
constexpr int QEL_VARIABLE_TEXT_BUFFER = 1024;

struct Variable
{
    char name[QEL_VARIABLE_NAME_LENGTH]; // compared ignoring case
    uint8_t type;                        // QelVariableType_e
    const char* defaultValue;            // text form of the default, or null; not owned
    const char* description;             // help text; not owned
    // CHARARRAY and the heap-string kinds: the maximum text length (the block form's size);
    // ENUM: a `const char*` to the value list ("A,B,C", entries split at ',' and '/'); otherwise 0.
    // Pointer-wide, since it can carry a pointer.
    intptr_t extra;
    int32_t offset;     // byte offset of the field in an object of the class
    int32_t dataOffset; // byte offset in the class's packed data block

    // Allocates a record (the name is copied, at most 31 characters); null when out of memory,
    // after the out-of-memory fatal error. `extra` is the length limit, or for an enumeration the
    // value list as reinterpret_cast<intptr_t>(list).
    static Variable* NewVariable(const char* name, const char* description, int type, int offset,
                                 const char* defaultValue, intptr_t extra);
    static void DeleteVariable(Variable* variable);

    // True for the heap-string kinds: STRING, MODELFILE and 64-70.
    bool IsOwnedString() const;
    // Bytes of the field in a packed data block.
    int GetBlockSize() const;
    const char* GetEnumList() const;

    void SetValueFromString(void* object, const char* text, bool inObject);
    // `out` receives the text form; it holds `outSize` bytes.
    void GetValueAsString(const void* object, char* out, bool inObject,
                          int outSize = QEL_VARIABLE_TEXT_BUFFER) const;
    // Clears the field (a heap string becomes null without being freed), then applies the default.
    void SetToDefault(void* object, bool inObject);

    // Vector kinds only (5, 6, 7); other kinds and indexes outside 0..2 do nothing.
    void SetComponentFromString(void* object, int index, const char* text, bool inObject);
    void GetComponentAsString(const void* object, int index, char* out, bool inObject,
                              int outSize = QEL_VARIABLE_TEXT_BUFFER) const;
    void SetVector(void* object, float x, float y, float z, bool inObject);
    void GetVector(const void* object, float* x, float* y, float* z, bool inObject) const;

    // Enumerations: the number of entries (1 + the separators in the list), the entry at a 0-based
    // position (empty when there is none), the position of a name (ignoring case) or -1.
    int GetEnumCount() const;
    void GetEnumField(int index, char* out, int outSize = QEL_VARIABLE_TEXT_BUFFER) const;
    int FindEnumField(const char* name) const;
};

// Byte offset of a reflected field in its class, for Variable::NewVariable. The classes are
// polymorphic without virtual bases, where offsetof is well defined on this compiler.
#define QEL_VAR_OFFSET(Class, member)                                                                        \
    (__extension__({                                                                                         \
        _Pragma("GCC diagnostic push")                                                                       \
            _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"") int qelOffset_ =                        \
                int(offsetof(Class, member));                                                                \
        _Pragma("GCC diagnostic pop") qelOffset_;                                                            \
    }))
