// Shared by the application-frame tests: a trace that hook objects write into, the hook objects
// themselves (entities, a module-system child, callback handlers, a global listener, a physics
// module, a scene that names the context it renders), a hand-stepped clock, and a fixture that
// starts the engine headless through the application and loads the empty world.
#pragma once

#include <engine/Quelta.hpp>

#include <frame/qelcoremain.hpp>
#include <renderer/qelcorerenderer.hpp>

#include "startedengine.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace apptest
{

inline std::vector<std::string> g_Trace;

inline void Record(const std::string& event)
{
    g_Trace.push_back(event);
}

// Shader animation time is printed from this base on.
// What the game's creation does after construction: Init at the origin, then the class's InitFunction.
inline void InitEntity(QelBaseEntity_cl* entity)
{
    QelVector_cl origin;
    entity->Init(&origin, nullptr, nullptr);
    entity->InitFunction();
}

inline float g_fShaderTimeBase = 0.0f;
inline std::string ShaderTime()
{
    char text[32];
    std::snprintf(text, sizeof(text), "shaders=%.3f",
                  double(Quelta::Shaders.GetAnimationTime() - g_fShaderTimeBase));
    return text;
}

inline uint32_t g_iFakeNow = 1000;
inline uint32_t FakeClock()
{
    return g_iFakeNow;
}

// An entity whose hooks write into the trace and can do something on the way.
class HookEntity : public QelBaseEntity_cl
{
public:
    explicit HookEntity(std::string name) : m_name(std::move(name)) {}

    void PreThinkFunction() override
    {
        Record(m_name + ":prethink");
        if (m_pPostTo)
            Quelta::Game.PostMsg(m_pPostTo, m_iPostId, 0, 0);
    }
    void ThinkFunction() override
    {
        Record(m_name + ":think");
        if (m_bRemoveInThink)
            Remove();
    }
    void MessageFunction(int id, intptr_t param1, intptr_t param2) override
    {
        (void)param2;
        Record(m_name + ":msg" + std::to_string(id) + (param1 ? "/" + std::to_string(param1) : ""));
    }
    void DeInitFunction() override { Record(m_name + ":deinit"); }

    std::string m_name;
    QelBase_cl* m_pPostTo = nullptr; // the pre-think hook posts a message to it
    int m_iPostId = 0;
    bool m_bRemoveInThink = false;
};

// A child attached to an entity: the think pass notifies it.
class HookChild : public QelModuleSystemChild_cl
{
public:
    HookChild(QelModuleSystemParent_cl* parent, std::string name)
        : QelModuleSystemChild_cl(parent), m_name(std::move(name))
    {
    }
    void ModSysNotifyFunctionParentAltered(int flags) override
    {
        Record(m_name + ":altered" + std::to_string(flags));
    }
    void ModSysNotifyFunctionHandle() override { Record(m_name + ":handle"); }

    std::string m_name;
};

class HookHandler : public IQelCallbackHandler_cl
{
public:
    explicit HookHandler(std::string name) : m_name(std::move(name)) {}
    virtual ~HookHandler() = default;
    void OnHandleCallback(IQelCallbackDataObject_cl* data) override
    {
        std::string event = m_name;
        if (data && data->m_pSender == &Quelta::Callbacks.OnWorldLoadProgress)
        {
            auto* progress = static_cast<LoadingProgressDataObject*>(data);
            char text[64];
            std::snprintf(text, sizeof(text), " %d %.1f", progress->m_iStatus,
                          double(progress->m_fPercentage));
            event += text;
        }
        if (m_bShowShaderTime)
            event += " " + ShaderTime();
        if (m_bShowFrameEntities)
            event += " entities=" +
                     std::to_string(Quelta::Statistics.GetWord(QelStatistics_cl::STAT_FRAME_ENTITIES));
        Record(event);
    }

    std::string m_name;
    bool m_bShowShaderTime = false;
    bool m_bShowFrameEntities = false;
};

class HookListener : public QelGlobalListener_cl
{
public:
    void NewWorldLoaded() override { Record("listener:loaded"); }
    void UnloadWorld() override { Record("listener:unload"); }
    void TickFunction() override { Record("tick " + ShaderTime()); }
};

class HookPhysics : public IQelPhysicsModule_cl
{
public:
    int OnInitPhysics() override
    {
        Record("physics:init");
        return m_iInitResult;
    }
    int OnDeInitPhysics() override
    {
        Record("physics:deinit");
        return 1;
    }
    void OnWorldLoaded() override { Record("physics:worldloaded"); }
    void OnRunPhysics(float frameTime) override
    {
        char text[64];
        std::snprintf(text, sizeof(text), "physics %.3f", double(frameTime));
        Record(text);
    }
    int GetPhysicsModuleType() override { return 7; }
    IQelPhysicsObject_cl* CreatePhysicsObject(QelBaseEntity_cl*, bool) override { return nullptr; }

    int m_iInitResult = 1;
};

// Names the render context it renders (or "none").
inline std::map<const QelRenderContext_cl*, std::string> g_ContextNames;

class HookScene : public QueltaScene_cl
{
public:
    void OnRenderScene() override
    {
        const QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
        auto found = g_ContextNames.find(context);
        Record("render:" +
               (found != g_ContextNames.end() ? found->second : std::string(context ? "?" : "none")));
        QueltaScene_cl::OnRenderScene();
    }
    void OnFinishScene() override
    {
        Record("finish");
        QueltaScene_cl::OnFinishScene();
    }
};

// The application with the load status in the trace.
class HookApp : public QueltaApp_cl
{
public:
    void OnLoadWorldStatus(int status, float percentage, const char* text) override
    {
        char line[256];
        std::snprintf(line, sizeof(line), "status %d %.1f %s", status, double(percentage), text ? text : "-");
        Record(line);
        QueltaApp_cl::OnLoadWorldStatus(status, percentage, text);
    }
    int Count() const { return m_iInitializeCount; }
};

// The started engine with the empty world, the hook application and a hook scene, on a hand-stepped
// clock (30 ms a frame).
class HookedEngineTest : public qtest::StartedEngineTest<HookApp>
{
protected:
    static constexpr uint32_t kFrameMs = 30;

    void SetUp() override
    {
        m_pPreviousClock = KGLSetTimerHook(FakeClock);
        g_iFakeNow = 1000;
        g_Trace.clear();
        g_ContextNames.clear();
        StartedEngineTest::SetUp();
        g_ContextNames[QelRenderContext_cl::GetMainRenderContext()] = "main";
        g_Trace.clear();
    }
    void TearDown() override
    {
        StartedEngineTest::TearDown();
        Quelta::Editor.SetInEditor(false);
        Quelta::Editor.SetMode(EDITORMODE_NONE);
        KGLSetTimerHook(m_pPreviousClock);
    }
    void BeforeStart(QelAppConfig_cl& config) override
    {
        m_spApp->SetSceneNode(K_NEW HookScene());
        Configure(config);
    }
    // Changes to the start configuration.
    virtual void Configure(QelAppConfig_cl& config) { (void)config; }

    // One frame on the clock; the trace holds what it did.
    bool Frame()
    {
        g_iFakeNow += kFrameMs;
        return m_spApp->Run();
    }
    bool TracedFrame()
    {
        g_Trace.clear();
        return Frame();
    }

    KGLTimerHook m_pPreviousClock = nullptr;
};

using qtest::Rgb;

// The front buffer's pixels, rows from the bottom left.
inline std::vector<Rgb> ReadFrontBuffer(int width, int height)
{
    std::vector<unsigned char> bytes(size_t(width) * size_t(height) * 3);
    Quelta::Game.WriteScreenToBuffer(0, 0, width, height, bytes.data(), 1);
    std::vector<Rgb> pixels;
    for (size_t i = 0; i < bytes.size(); i += 3)
        pixels.push_back({bytes[i], bytes[i + 1], bytes[i + 2]});
    return pixels;
}

} // namespace apptest
