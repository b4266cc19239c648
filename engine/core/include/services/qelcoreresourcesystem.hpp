// The core resource system: the one object behind Quelta::ResourceSystem, with its registered
// managers, the viewer's stored states and the resource memory chart. Also the engine's static
// resource managers.
#pragma once

#include <engine/qelapigloballistener.hpp>
#include <engine/qelapimaskframes.hpp>
#include <engine/qelapiresourcesystem.hpp>
#include <engine/qelapismartptr.hpp>

#include <kesto/dynarray.hpp>
#include <kesto/kestomemory.hpp>
#include <kesto/vcolorref.hpp>

class QelBitmap_cl;
class QelScreenMask_cl;
class VActionManager;
class VMemoryStreamManager;
class VResourceManager;

// What a manager looked like at the last viewer update: its resource count and, per resource slot,
// the reference count and last-used time (-1 for a free slot).
class ResourceManagerState : public KestoObject
{
public:
    ResourceManagerState();
    ~ResourceManagerState() override = default;

    bool Differs(const VResourceManager* manager) const;
    // Also resets the manager's changed flags.
    void Store(VResourceManager* manager);

    int m_iResourceCount = 0;
    DynArray_cl<int> m_RefCounts;
    DynArray_cl<float> m_LastTimesUsed;
};

// Where the chart and the on-screen resource list go on screen. The defaults say "no video mode"
// and print nothing, until the video service, render contexts and on-screen messages exist.
struct ResourceScreenOutput_t
{
    bool (*pfnIsVideoInitialized)();
    // The size of the current render context; false when there is none.
    bool (*pfnGetContextSize)(int* width, int* height);
    void (*pfnPrint)(int font, int x, int y, const char* text);
};

class CoreResourceSystem : public QelGlobalListener_cl
{
public:
    // Both sit with the chart (pipeline/qelcoreresourcechart.cpp), whose bitmap and masks the
    // system holds.
    CoreResourceSystem();
    ~CoreResourceSystem() override;

    // Registry.
    int RegisterManager(VResourceManager* manager, VColorRef color, bool system);
    int UnregisterManager(VResourceManager* manager);
    int UnregisterAllManagers();
    int GetManagerCount() const { return m_iNumManager; }
    VResourceManager* GetManagerByIndex(int index) const;
    VResourceManager* GetManagerByName(const char* name) const;
    // The slot holding the manager, or -1.
    int FindManager(const VResourceManager* manager) const;

    void InitResourceSystem();
    void DeInitResourceSystem();
    int PurgeResourceManagers(int mode, bool report);
    int ReloadModifiedResourceFiles(const char* managerName, int restampUnloaded, int reserved);
    void UpdateResourceSystem(float frameTime);
    void UpdateResourceViewer();
    int DumpResourceLeaks(int deleteResources);
    bool PrintResourceOverview(const char* managerName, VActionManager* output);
    int PurgeResourcesByName(const char* managerName, const char* resourceName, float unusedSeconds);
    void SetReportSurvivingResources(bool report) { m_bReportSurvivingResources = report; }
    void SetUpdateResourceViewer(bool update) { m_bUpdateResourceViewer = update; }

    // The memory chart. Showing, selecting and cycling are the registry's; its objects and its
    // drawing sit in the pipeline area (pipeline/qelcoreresourcechart.cpp), which the registry
    // reaches through the upcalls (services/qelcoreupcalls.hpp).
    void ShowProfilingChart(int show, VResourceManager* manager);
    void SetResourceChartVisible(bool visible);
    bool SelectResourceChartManager(VResourceManager* manager);
    void CycleResourceChart();
    void CreateResourceChartObjects();
    void DeleteResourceChartObjects();
    void DrawResourceChart(float frameTime);
    // Every pixel of each row gets `color`, or `periodColor` when the row number is a multiple of
    // `period`.
    static void FillChartRows(VColorRef* pixels, int width, int height, int stride, VColorRef color,
                              VColorRef periodColor, int period);

    static void SetScreenOutput(const ResourceScreenOutput_t& output);
    static const ResourceScreenOutput_t& GetScreenOutput();
    static void ScreenPrint(int font, int x, int y, const char* format, ...) KESTO_PRINTF(4, 5);

    // With the chart: a loaded world shows its objects again while it is shown, an unload drops
    // them.
    void NewWorldLoaded() override;
    void UnloadWorld() override;

    int32_t m_iNumManager = 0;
    DynArray_cl<VResourceManager*> m_Managers;
    DynArray_cl<ResourceManagerState*> m_pStoreState;
    uint8_t m_bShowChart = 0;
    uint8_t m_bReportSurvivingResources = 1;
    uint8_t m_bUpdateResourceViewer = 1;
    int16_t m_iChartWidth = 512;
    int16_t m_iChartHeight = 256;
    ManagedResourcePtr<QelBitmap_cl> m_spProfileBitmap;
    QelScreenMask_cl* m_pProfilingMask = nullptr;
    QelScreenMask_cl* m_pLegendMask = nullptr;
    QelMaskFrameList_t m_LegendFrameList = {0, nullptr};
    float m_fChartPosition = 0.0f;
    int32_t m_iChartScale = 4096;
    uint8_t m_bChartRedraw = 1;
    int32_t m_iChartManager = -1;

    // The chart mask's one frame, and the auto-scale timers (seconds).
    QelMaskFrameList_t m_ChartFrameList = {0, nullptr};
    QelMaskFrame_t m_ChartFrame;
    float m_fLowScaleTimer = 0.0f;
    float m_fHighScaleTimer = 0.0f;

private:
    // Takes the manager in the slot out: not registered, no stored state.
    void ClearSlot(unsigned int slot);
    void DropLegendFrames();
    // The destructor's part of the registry: the legend frames, the stored states and the
    // listener listing.
    void ReleaseRegistry();
    void ReportSurvivingResource(const char* text);

    // Managers handed to the viewer; keeps its capacity between frames.
    DynArray_cl<VResourceManager*> m_ViewerList;
};

// Console text: through the action manager, or as a system message while there is none.
void ResourcePrint(VActionManager* output, const char* format, ...) KESTO_PRINTF(2, 3);

// One of the engine's own resource managers, which the start registers as a system manager with
// its viewer colour (0xRRGGBB).
struct SystemResourceManager_t
{
    VResourceManager* m_pManager;
    uint32_t m_iColor;
};
// The engine's own managers in the order the start registers them. Some belong to areas above the
// services (the textures' to the materials), so the frame area lists them
// (frame/qelcoreservicelinks.cpp).
extern const SystemResourceManager_t g_SystemResourceManagers[];
extern const int g_iSystemResourceManagerCount;

// The static objects, built at load in this order (defined in engine/api/src/qelapistatics.cpp);
// between the effect managers and the collision meshes comes the textures' manager,
// g_TextureManager (materials/qelcoretexturemanager.hpp). The effect libraries' manager
// "EffectLibs" (g_EffectLibManager), "Effects" (g_ShaderFXManager), "ShaderInstances"
// (g_ShaderInstanceManager) and "ShaderIncludes" (in g_ShaderProgramRegistry) are the shader
// system's (materials/qelcoreshaders.hpp, materials/qelcoreshaderfx.hpp,
// materials/qelcoreshaderregistry.hpp).
extern VMemoryStreamManager g_MemoryStreamManager; // "MemoryStreams"
extern QelResourceManager_cl g_CollisionMeshManager;
// "ShadowMaps" (g_ShadowMapManager) is the static shadow maps' (world/qelcoreshadowmaps.hpp).
extern CoreResourceSystem g_CoreResourceSystem;
extern QelResourceManager_cl g_MeshBufferManager;
extern QelResourceManager_cl g_BitmapManager;
extern QelResourceManager_cl g_ModelManager;
extern QelResourceManager_cl g_BoneAnimSetManager;
