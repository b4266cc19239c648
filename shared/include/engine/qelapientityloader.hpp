// The entity loader: the entity definitions of a world file are kept as texts while the world is
// read, created in one pass through the application (OnCreateEntity, so a host can substitute its
// own classes) and configured from their texts once the rest of the world is in place, and
// initialised (InitFunction) in a second pass at the end of the load, with progress reports in both
// passes. It also splits one "key=value" text for every entity configured from a string.
//
// The world load hands on, per entity record of the world file, AddPendingEntityClass,
// AddPendingEntityVariable for each text and EndPendingEntity; then it calls CreateAllLoadedEntities
// and, after visibility and the other post-load steps, InitAllLoadedEntities. A reload builds each
// definition itself and calls CreateEntityFromDefinition for it, then InitAllLoadedEntities.
#pragma once

#include <kesto/dynarray.hpp>

#include <cstdint>

class QelBaseEntity_cl;

// A growable list of texts in one pool; entries may be null. Pointers into it stay valid until the
// next Add or Reset.
class QelArgList_cl
{
public:
    QelArgList_cl() = default;
    ~QelArgList_cl();
    QelArgList_cl(const QelArgList_cl&) = delete;
    QelArgList_cl& operator=(const QelArgList_cl&) = delete;

    // Appends a copy of the text; null appends a null entry. The entry table doubles (at least 2048
    // entries), the pool grows to the text's size plus twice the old size (at least 8192 bytes).
    // False, with the out-of-memory error, when the list cannot grow.
    bool Add(const char* text);
    int GetArgCount() const { return m_iArgCount; }
    int GetArgCapacity() const { return m_iArgCapacity; }
    int GetPoolSize() const { return m_iPoolSize; }
    // Entry index (it may be null); the empty text for any other index.
    const char* AsString(int index) const;
    // The address of entry index, null outside the list: the entries from there on up to a null one
    // are a null-terminated array of texts.
    const char* const* GetArgPtr(int index) const;
    // Empties the list and keeps its memory.
    void Reset();

private:
    int m_iArgCount = 0;
    int m_iArgCapacity = 0;
    int m_iPoolSize = 0;
    int m_iPoolUsed = 0;
    char* m_pPool = nullptr;
    char** m_ppArgs = nullptr;
};

// One entity created from a definition and not initialised yet. The number guards against an
// entity freed in the meantime (by another entity's InitFunction): its slot no longer names it.
struct QelLoadedEntity_t
{
    QelBaseEntity_cl* pEntity = nullptr;
    uint32_t iNumber = 0;
    bool operator==(const QelLoadedEntity_t& other) const
    {
        return pEntity == other.pEntity && iNumber == other.iNumber;
    }
};

// The two containers (built and destroyed with the library's static objects).
extern QelArgList_cl g_EntityDefinitionList;
extern DynArray_cl<QelLoadedEntity_t> g_LoadedEntityList;

// A definition: the class name, its "key=value" texts, then the end.
void AddPendingEntityClass(const char* className);
void AddPendingEntityVariable(const char* keyValue);
void EndPendingEntity();
// Creates every pending definition (progress stage 7, "Creating entities"), then empties the
// pending list. A definition whose class the application cannot create is skipped.
void CreateAllLoadedEntities();
// Creates one entity through the application's OnCreateEntity, sets its variables from the texts
// (a null array counts as empty), initialises it at its reflected origin and applies the special
// keys; the entity waits in the loaded list for InitAllLoadedEntities. Null when the class name is
// null or the application creates nothing.
QelBaseEntity_cl* CreateEntityFromDefinition(const char* className, const char* const* keyValues);
// Calls InitFunction on every loaded entity (progress stage 8, "Initializing entities", every 20th
// slot), then empties the loaded list and releases its storage.
void InitAllLoadedEntities();

// Splits one "key=value" text. Double quotes protect '=' and blanks and are dropped; outside quotes
// the first '=' ends the key and blanks in the key are dropped; both parts lose their leading and
// trailing blanks (only ' ' counts). A text without '=' is all key. key and value each hold at least
// the input's length plus one characters. A null input asserts and gives two empty texts.
void SplitKeyValueAssignment(const char* input, char* key, char* value);
