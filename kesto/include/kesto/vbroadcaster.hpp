// Broadcasters and receivers: a broadcaster hands text messages to its receivers, synchronously and
// in the order they were added. The action manager owns one; the console listens to it.
#pragma once

#include "kestobase.hpp"
#include "vplist.hpp"

// Message kinds the action manager broadcasts.
enum VBroadcastKind_e
{
    VBROADCAST_OUTPUT = 0,  // Print
    VBROADCAST_WARNING = 1, // PrintWarning
};

using VReceiverCallback = void (*)(void* userData, int kind, const char* text);

class VReceiver
{
public:
    void SetCallback(VReceiverCallback callback, void* userData)
    {
        m_pCallback = callback;
        m_pUserData = userData;
    }
    void Receive(int kind, const char* text) const
    {
        if (m_pCallback)
            m_pCallback(m_pUserData, kind, text);
    }

private:
    VReceiverCallback m_pCallback = nullptr;
    void* m_pUserData = nullptr;
};

class VBroadcaster
{
public:
    VBroadcaster() = default;
    VBroadcaster(const VBroadcaster&) = delete;
    VBroadcaster& operator=(const VBroadcaster&) = delete;

    // Adding a receiver twice has no effect.
    void Add(VReceiver* receiver);
    // Takes effect at once: a receiver removed during a delivery gets nothing more.
    void Remove(VReceiver* receiver);
    bool Contains(const VReceiver* receiver) const;
    int GetReceiverCount() const;

    // Delivers to the receivers present when the delivery starts, in the order they were added.
    void Broadcast(int kind, const char* text);

private:
    VPList m_Receivers; // null entries were removed during a delivery
    int m_iDeliveryDepth = 0;
};
