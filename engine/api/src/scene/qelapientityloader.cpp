// Serves the world load: the entity definitions of the world file.
#include <engine/qelapibaseentity.hpp>
#include <engine/qelapientityloader.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/queltaapp.hpp>

#include <services/qelcoreloadprogress.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vassert.hpp>

#include <cstring>

namespace
{
// Collects the entity definitions of a world as one flat list of texts and turns them into
// entities in two passes. A definition is a class name, its key/value texts and a null entry, and
// must be added in that order. CreateAllLoadedEntities builds the entities and notes them in
// g_LoadedEntityList; InitAllLoadedEntities later calls their InitFunction, when the whole batch
// already exists. A separate helper splits one key/value text into its two halves.
constexpr int kMinEntries = 2048;
constexpr int kMinPool = 8192;

// Removes leading and trailing blanks (only ' ') in place.
void TrimBlanks(char* text)
{
    size_t length = std::strlen(text);
    while (length > 0 && text[length - 1] == ' ')
        text[--length] = '\0';
    size_t start = 0;
    while (text[start] == ' ')
        ++start;
    // The ranges overlap, hence memmove, and the extra byte carries the terminator along. A text
    // of blanks alone was already emptied by the first loop, so start is 0.
    if (start > 0)
        std::memmove(text, text + start, length - start + 1);
}

// One past the highest slot that holds an entity.
unsigned int UsedLoadedEntitySlots()
{
    // Searches from the end because empty slots may lie between used ones.
    unsigned int n = g_LoadedEntityList.GetSize();
    while (n > 0 && !g_LoadedEntityList.Get(n - 1).pEntity)
        --n;
    return n;
}
} // namespace

// ---------------------------------------------------------------------------------------------------
// The text list

QelArgList_cl::~QelArgList_cl()
{
    KestoDealloc_dbg(m_pPool);
    KestoDealloc_dbg(m_ppArgs);
}

bool QelArgList_cl::Add(const char* text)
{
    if (m_iArgCount >= m_iArgCapacity)
    {
        // Worked out in 64 bits so that doubling cannot overflow before the check against
        // INT32_MAX. The capacity goes from 0 to 2048, then 4096 and so on.
        const int64_t wanted = int64_t(m_iArgCapacity) * 2;
        const int64_t capacity = wanted < kMinEntries ? kMinEntries : wanted;
        char** table =
            capacity <= INT32_MAX
                ? static_cast<char**>(KestoAlloc_dbg(size_t(capacity) * sizeof(char*), __FILE__, __LINE__))
                : nullptr;
        if (!table)
        {
            Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "entity definitions",
                                     int(capacity * int64_t(sizeof(char*)) > INT32_MAX
                                             ? INT32_MAX
                                             : capacity * int64_t(sizeof(char*))));
            return false;
        }
        if (m_iArgCount > 0)
            std::memcpy(table, m_ppArgs, size_t(m_iArgCount) * sizeof(char*));
        for (int64_t i = m_iArgCount; i < capacity; ++i)
            table[i] = nullptr;
        KestoDealloc_dbg(m_ppArgs);
        m_ppArgs = table;
        m_iArgCapacity = int(capacity);
    }
    // A null entry marks the end of a definition and takes no space in the pool.
    if (!text)
    {
        m_ppArgs[m_iArgCount++] = nullptr;
        return true;
    }
    const size_t length = std::strlen(text);
    // Grows even when the text would fit exactly: with 8187 of 8192 bytes used, a text of 4
    // characters needs 5, reaches 8192 and triggers it. The new size is 5 + 2 * 8192 = 16389. The
    // old pool is freed before the text is copied, so text must not point into this list, and
    // pointers from AsString do not outlast a growth.
    if (int64_t(m_iPoolUsed) + int64_t(length) + 1 >= int64_t(m_iPoolSize))
    {
        const int64_t wanted = int64_t(length) + 1 + int64_t(m_iPoolSize) * 2;
        const int64_t size = wanted < kMinPool ? kMinPool : wanted;
        char* pool = size <= INT32_MAX ? static_cast<char*>(KestoAlloc_dbg(size_t(size), __FILE__, __LINE__))
                                       : nullptr;
        if (!pool)
        {
            Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "entity definition texts",
                                     int(size > INT32_MAX ? INT32_MAX : size));
            return false;
        }
        if (m_iPoolSize > 0)
            std::memcpy(pool, m_pPool, size_t(m_iPoolSize));
        // The entries point into the old pool: move them by the displacement.
        for (int i = 0; i < m_iArgCount; ++i)
            if (m_ppArgs[i])
                m_ppArgs[i] = pool + (m_ppArgs[i] - m_pPool);
        KestoDealloc_dbg(m_pPool);
        m_pPool = pool;
        m_iPoolSize = int(size);
    }
    char* copy = m_pPool + m_iPoolUsed;
    std::memcpy(copy, text, length + 1);
    m_ppArgs[m_iArgCount++] = copy;
    m_iPoolUsed += int(length) + 1;
    return true;
}

const char* QelArgList_cl::AsString(int index) const
{
    // Null and "" mean different things here: null is a stored end entry, "" an index outside the
    // list. A loop that looks for the end entry therefore has to check the index as well.
    return (index >= 0 && index < m_iArgCount) ? m_ppArgs[index] : "";
}

const char* const* QelArgList_cl::GetArgPtr(int index) const
{
    // Points into the table itself, so an Add that enlarges the table makes the pointer invalid.
    return (index >= 0 && index < m_iArgCount) ? &m_ppArgs[index] : nullptr;
}

void QelArgList_cl::Reset()
{
    for (int i = 0; i < m_iArgCount; ++i)
        m_ppArgs[i] = nullptr;
    // Both buffers stay allocated, so a later load can fill them again without growing from
    // nothing.
    m_iArgCount = 0;
    m_iPoolUsed = 0;
}

// ---------------------------------------------------------------------------------------------------
// Pending definitions and the two passes

void AddPendingEntityClass(const char* className)
{
    g_EntityDefinitionList.Add(className);
}

void AddPendingEntityVariable(const char* keyValue)
{
    g_EntityDefinitionList.Add(keyValue);
}

void EndPendingEntity()
{
    g_EntityDefinitionList.Add(nullptr);
}

void CreateAllLoadedEntities()
{
    QelArgList_cl& list = g_EntityDefinitionList;
    // Every definition must end with its null entry, or its texts would run past the list; a reader
    // that stopped in the middle of one gets it closed here.
    if (list.GetArgCount() > 0 && list.AsString(list.GetArgCount() - 1))
        list.Add(nullptr);
    const int n = list.GetArgCount();
    int i = 0;
    // For "A", "x=1", null, "B", null the first round creates A, stops at entry 2 and steps to 3;
    // the second creates B and ends at 5. The progress reported is 3/5 and then 5/5.
    while (i < n)
    {
        CreateEntityFromDefinition(list.AsString(i), list.GetArgPtr(i + 1));
        while (i < n && list.AsString(i))
            ++i;
        ++i;
        ReportWorldLoadProgress(WORLDLOAD_PHASE_CREATE_ENTITIES, float(i) / float(n));
    }
    // Emptied so that a second call does not create the same entities again.
    list.Reset();
}

QelBaseEntity_cl* CreateEntityFromDefinition(const char* className, const char* const* keyValues)
{
    if (!className)
        return nullptr;
    // The application decides which object belongs to a class name. If it returns null, the
    // definition is passed over and the load goes on.
    QelBaseEntity_cl* entity = Quelta::GetApplication()->OnCreateEntity(className);
    if (!entity)
        return nullptr;
    // Stops only at the null entry, so the texts must be closed by one. The variables are set
    // before Init so that an origin among them is already in m_vOrigin when it is read below.
    if (keyValues)
        for (const char* const* text = keyValues; *text; ++text)
            entity->SetVariablesByString(*text, 0);
    QelVector_cl origin(entity->m_vOrigin.x, entity->m_vOrigin.y, entity->m_vOrigin.z);
    entity->Init(&origin, nullptr, nullptr);
    entity->ApplySpecialVariables(nullptr);

    unsigned int slot = 0;
    // Takes the lowest empty slot. If there is none, slot equals the list's size and the entry is
    // added at the end.
    while (slot < g_LoadedEntityList.GetSize() && g_LoadedEntityList.Get(slot).pEntity)
        ++slot;
    g_LoadedEntityList[slot] = {entity, entity->GetNumber()};
    return entity;
}

void InitAllLoadedEntities()
{
    const unsigned int n = UsedLoadedEntitySlots();
    for (unsigned int i = 0; i < n; ++i)
    {
        // A copy, because the slot is emptied before InitFunction runs. Should that function
        // create further entities through CreateEntityFromDefinition, they take the lowest empty
        // slot, which is i or one before it, so this loop does not reach them.
        const QelLoadedEntity_t loaded = g_LoadedEntityList.Get(i);
        if (!loaded.pEntity)
            continue;
        g_LoadedEntityList[i] = QelLoadedEntity_t();
        // An entity freed since it was created no longer holds its slot of the entity table.
        if (QelBaseEntity_cl::ElementTableAt(loaded.iNumber) != loaded.pEntity)
            continue;
        loaded.pEntity->InitFunction();
        if (i % 20 == 0)
            ReportWorldLoadProgress(WORLDLOAD_PHASE_INIT_ENTITIES, float(i) / float(n));
    }
    // Cuts off the empty tail but keeps entities that were added during the loop, so a later call
    // can initialize them.
    g_LoadedEntityList.Resize(UsedLoadedEntitySlots());
}

// ---------------------------------------------------------------------------------------------------
// The splitter

void SplitKeyValueAssignment(const char* input, char* key, char* value)
{
    VASSERT_TEXT(input, "input");
    // Both outputs are emptied before the null test, so a null input gives two empty strings. Each
    // buffer needs room for the whole input and a terminator, as either half may receive nearly
    // all of it.
    key[0] = '\0';
    value[0] = '\0';
    if (!input)
        return;
    bool inKey = true;
    bool quoted = false;
    size_t keyLength = 0, valueLength = 0;
    for (const char* c = input; *c; ++c)
    {
        if (*c == '"')
        {
            // Quotes only switch the mode and are not copied. Between them, '=' and blanks are
            // ordinary characters, even in the key.
            quoted = !quoted;
            continue;
        }
        if (!quoted)
        {
            // Only the first '=' outside quotes divides: a=b=c gives "a" and "b=c". With no such
            // '=' everything lands in the key and the value stays empty.
            if (inKey && *c == '=')
            {
                inKey = false;
                continue;
            }
            // Drops blanks inside an unquoted key as well, so my key = "a b" gives "mykey" and "a
            // b". In the value they are kept here, and the trim below removes the outer ones.
            if (inKey && *c == ' ')
                continue;
        }
        if (inKey)
            key[keyLength++] = *c;
        else
            value[valueLength++] = *c;
    }
    key[keyLength] = '\0';
    value[valueLength] = '\0';
    TrimBlanks(key);
    // Runs after the quotes are gone, so blanks at the edges of a quoted value are lost too: " x "
    // ends up as x.
    TrimBlanks(value);
}
