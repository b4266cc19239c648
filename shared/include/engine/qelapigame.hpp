// QelGame_cl (Quelta::Game): the game service. Global listeners register through it.
#pragma once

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

private:
    int AddGlobalListenerEntry(QelGlobalListener_cl* listener);
    int RemoveGlobalListenerEntry(QelGlobalListener_cl* listener);
};
