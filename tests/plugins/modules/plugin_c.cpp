// Test plug-in C: registers a callback handler, a global listener, a resource manager and a message
// callback when it starts, and has no "DeInitEnginePlugin" to take them out again. The listener
// and the manager are made in the library's heap and never destroyed, so nothing of the module
// removes them.
#include <engine/qelapicallback.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapigloballistener.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapiresourcesystem.hpp>

#include <kesto/kestomemory.hpp>

#include <new>

namespace
{
class PluginCHandler : public IQelCallbackHandler_cl
{
public:
    virtual ~PluginCHandler() = default;
    void OnHandleCallback(IQelCallbackDataObject_cl*) override { ++m_iCalls; }
    int m_iCalls = 0;
};

class PluginCListener : public QelGlobalListener_cl
{
public:
    void TickFunction() override { ++m_iTicks; }
    int m_iTicks = 0;
};

class PluginCManager : public QelResourceManager_cl
{
public:
    PluginCManager() : QelResourceManager_cl("PluginCManager") {}
};

PluginCHandler g_Handler;
int g_iMessages = 0;

int OnMessage(const char*, QelApiMessageType_e, void* userData)
{
    ++*static_cast<int*>(userData);
    return 1;
}
} // namespace

extern "C" void InitEnginePlugin()
{
    Quelta::Callbacks.OnUpdateSceneBegin += &g_Handler;
    Quelta::Callbacks.OnModelLoaded += &g_Handler;
    Quelta::Game.AddGlobalListener(K_NEW PluginCListener);
    void* manager = KestoAlloc_dbg(sizeof(PluginCManager), __FILE__, __LINE__);
    Quelta::ResourceSystem.RegisterResourceManager(new (manager) PluginCManager, VColorRef(10, 20, 30));
    Quelta::Error.AddCallback(OnMessage, &g_iMessages);
}
