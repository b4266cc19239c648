// The registry of global listeners: a registered listener is one listed in the listener class's
// element table. Quelta::Game is the hosts' front to it; the services register through it directly.
#pragma once

class QelGlobalListener_cl;

// 1 when the listener was added (0: null or already registered).
int AddGlobalListenerEntry(QelGlobalListener_cl* listener);
// 1 when the listener was removed (0: null or not registered).
int RemoveGlobalListenerEntry(QelGlobalListener_cl* listener);
