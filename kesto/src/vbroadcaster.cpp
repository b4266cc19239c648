/*
 * Keeps a list of distinct receivers and calls them in list order. The depth counter covers
 * broadcasts started from within Receive: removals only clear slots until the outermost delivery
 * ends.
 */
#include <kesto/vbroadcaster.hpp>

void VBroadcaster::Add(VReceiver* receiver)
{
    if (receiver && !Contains(receiver))
        m_Receivers.Append(receiver);
}

void VBroadcaster::Remove(VReceiver* receiver)
{
    int index = receiver ? m_Receivers.Find(receiver) : -1;
    if (index < 0)
        return;
    // During a delivery the slot is only cleared, so that the running loop keeps its positions.
    if (m_iDeliveryDepth > 0)
        m_Receivers.Set(index, nullptr);
    else
        m_Receivers.RemoveAt(index);
}

bool VBroadcaster::Contains(const VReceiver* receiver) const
{
    return receiver && m_Receivers.Find(receiver) >= 0;
}

int VBroadcaster::GetReceiverCount() const
{
    int count = 0;
    for (int i = 0; i < m_Receivers.GetLength(); ++i)
        if (m_Receivers.Get(i))
            ++count;
    return count;
}

void VBroadcaster::Broadcast(int kind, const char* text)
{
    ++m_iDeliveryDepth;
    // The length is taken once, so receivers added during the loop are not called by it.
    const int length = m_Receivers.GetLength();
    for (int i = 0; i < length; ++i)
        if (auto* receiver = static_cast<VReceiver*>(m_Receivers.Get(i)))
            receiver->Receive(kind, text ? text : "");
    // Only the outermost broadcast compacts the list, going backwards so that a removal does not
    // shift slots still to be checked.
    if (--m_iDeliveryDepth == 0)
        for (int i = m_Receivers.GetLength() - 1; i >= 0; --i)
            if (!m_Receivers.Get(i))
                m_Receivers.RemoveAt(i);
}
