// Serves every step: callback lists.
#include <engine/qelapicallback.hpp>

#include <kesto/vassert.hpp>

namespace
{
// The handler's position among the registered ones, or -1.
int IndexOf(const QelCallback_cl& list, const IQelCallbackHandler_cl* handler)
{
    for (int i = 0; i < list.m_iCallbackCount; ++i)
        if (list.GetDataPtr()[i] == handler)
            return i;
    return -1;
}
} // namespace

int QelCallback_cl::AddHandler(IQelCallbackHandler_cl* handler)
{
    VASSERT_TEXT(handler, "pCallback");
    if (!handler || IndexOf(*this, handler) >= 0)
        return 0;
    (*this)[unsigned(m_iCallbackCount)] = handler;
    ++m_iCallbackCount;
    return 1;
}

void QelCallback_cl::RemoveHandler(IQelCallbackHandler_cl* handler)
{
    VASSERT_TEXT(handler, "pCallback");
    if (handler)
        RemoveAt(IndexOf(*this, handler));
}

int QelCallback_cl::RemoveAt(int index)
{
    if (index < 0)
        return 0;
    VASSERT_TEXT(index < m_iCallbackCount, "iIndex<m_iCallbackCount");
    if (index >= m_iCallbackCount)
        return 0;
    --m_iCallbackCount;
    IQelCallbackHandler_cl** data = GetDataPtr();
    for (int i = index; i < m_iCallbackCount; ++i)
        data[i] = data[i + 1];
    data[m_iCallbackCount] = nullptr;
    // A pass that has reached or passed the removed entry moves back with the entries it has not
    // called yet, so none of them is skipped.
    for (TriggerPass* pass = m_pActivePass; pass; pass = pass->outer)
        if (index <= pass->index)
            --pass->index;
    return 1;
}

void QelCallback_cl::TriggerCallbacks(IQelCallbackDataObject_cl* data)
{
    IQelCallbackDataObject_cl defaultData(this);
    if (!data)
        data = &defaultData;
    TriggerPass pass{0, m_pActivePass};
    m_pActivePass = &pass;
    for (; pass.index < m_iCallbackCount; ++pass.index)
    {
        IQelCallbackHandler_cl* handler = GetDataPtr()[pass.index];
        VASSERT_TEXT(handler, "GetDataPtr()[i]");
        if (handler)
            handler->OnHandleCallback(data);
    }
    m_pActivePass = pass.outer;
}
