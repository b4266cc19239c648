// Serves the world load and world queries: shapes.
#include <engine/qelapishape.hpp>

#include <kesto/vassert.hpp>

#include <cstring>

// Gives a shape a zeroed array of primitive numbers that its destructor frees; the count is stored
// only after the allocation succeeds, so it is never set here without an array behind it.
QelShape_cl::QelShape_cl(QelShapeType_e type, int primCount) : m_eShapeType(type)
{
    VASSERT_TEXT(primCount >= 0, "iPrimCount >= 0");
    if (primCount <= 0)
        return;
    size_t bytes = sizeof(int) * size_t(primCount);
    m_piPrimIDs = static_cast<int*>(KestoAlloc_dbg(bytes, __FILE__, __LINE__));
    VASSERT_TEXT(m_piPrimIDs != nullptr, "m_piPrimIDs");
    if (!m_piPrimIDs)
        return;
    std::memset(m_piPrimIDs, 0, bytes);
    m_iPrimCount = primCount;
}

QelShape_cl::~QelShape_cl()
{
    KestoDealloc_dbg(m_piPrimIDs);
}
