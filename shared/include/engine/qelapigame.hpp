// QelGame_cl (Quelta::Game): the game service. Global listeners register through it; messages
// between scene objects go through it.
#pragma once

#include <cstdint>

class QelBase_cl;
class QelGlobalListener_cl;

class QelGame_cl
{
public:
    // False for null or an already registered listener; otherwise lists it in the first free slot.
    int AddGlobalListener(QelGlobalListener_cl* listener) { return AddGlobalListenerEntry(listener); }
    // False for null or a listener that is not registered; otherwise unlists it.
    int RemoveGlobalListener(QelGlobalListener_cl* listener) { return RemoveGlobalListenerEntry(listener); }
    void RemoveAllGlobalListeners();
    void NotifyListenersNewWorldLoaded();
    void NotifyListenersUnloadWorld();

    // Delivers the message to the destination's MessageFunction at once, on the caller's stack. A
    // null destination is an assertion failure and nothing is delivered.
    void SendMsg(QelBase_cl* dest, int id, intptr_t param1, intptr_t param2);

private:
    int AddGlobalListenerEntry(QelGlobalListener_cl* listener);
    int RemoveGlobalListenerEntry(QelGlobalListener_cl* listener);
};
