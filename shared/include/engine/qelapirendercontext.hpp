// QelRenderContext_cl: one view the engine can draw: the window and OpenGL context it draws with, a
// camera, a size and viewport, a field of view, clip distances, render flags and a render loop.
// Contexts are reference counted (released, never deleted directly) and listed in their element
// table. The renderer core renders the current context; activating a context makes it current and
// schedules the switch of the OpenGL context, which the core's frame set-up performs.
//
// The main context is created on the application window by the renderer start-up after the video
// mode is set.
#pragma once

#include <engine/qelapicamera.hpp>
#include <engine/qelapielementmanager.hpp>
#include <engine/qelapirenderloop.hpp>
#include <engine/qelapismartptr.hpp>

#include <kesto/dynarray.hpp>
#include <kesto/vrefcounter.hpp>

#include <cstdint>

// Render flags.
enum QelRenderFlag_e
{
    QEL_RENDERFLAG_NOWORLD = 0x4,          // no world geometry in this context
    QEL_RENDERFLAG_SCREENMASKS = 0x8,      // the screen-mask pass runs
    QEL_RENDERFLAG_CORONAS = 0x100,        // coronas and lens flares
    QEL_RENDERFLAG_REVERSECULLING = 0x200, // the renderer's reverse-cull mode
    QEL_RENDERFLAG_OCCLUSION = 0x400,      // hardware occlusion queries
    QEL_RENDERFLAG_MESSAGES = 0x800,       // the on-screen message list and screen text
    QEL_RENDERFLAG_LOD = 0x1000,           // patch and heightfield detail chosen from this camera
    QEL_RENDERFLAG_DEBUGLINES = 0x2000,    // the queued debug lines and triangles
    QEL_RENDERFLAG_MAINCONTEXT = 0x3D08
};

class QelRenderContext_cl;
// The table is the library's own, defined once with its other static objects.
template <>
DynArray_cl<QelRenderContext_cl*> QelElementManager_cl<QelRenderContext_cl*>::elementTable;

class QelRenderContext_cl : public VRefCounter, public QelElementManager_cl<QelRenderContext_cl*>
{
public:
    // No camera, FOV 90 x 90, size and viewport 256 x 256, clip planes 5 and 10000, flags 0.
    QelRenderContext_cl();
    QelRenderContext_cl(const QelContextCamera_cl* camera, float fovX, float fovY, int width, int height,
                        float nearClip, float farClip, int renderFlags);
    // Asserts that the context is neither current nor the main context (ReleaseContext first).
    ~QelRenderContext_cl() override;

    // Corona fading by the frame time (per live context before rendering each frame).
    virtual void UpdateCoronaFading(float frameTime) { (void)frameTime; }

    // Clears every global pointer that refers to this context; when it was current and a main
    // context still exists, the main context is activated.
    void ReleaseContext();
    // Makes the context current (taking the main context's render loop, or a new default one, when
    // it has none) and applies its view.
    void Activate();
    // Performs a switch of the OpenGL context scheduled by an activation (core frame set-up).
    static void ApplyPendingContextSwitch();

    // The main context on the current window and OpenGL context (renderer start-up).
    static void CreateMainRenderContext();
    static QelRenderContext_cl* GetMainRenderContext() { return g_spMainRenderContext; }
    static QelRenderContext_cl* GetCurrentContext() { return g_spCurrentContext; }
    static QelRenderContext_cl* GetLastRenderedScreenContext() { return g_spLastRenderedContext; }
    // True when the pointer is one of the live contexts of the element table.
    static bool DoesExist(const QelRenderContext_cl* context);
    static void UpdateCoronaFadingOfAllContexts(float frameTime);

    QelContextCamera_cl* GetCamera() const { return m_spCamera; }
    void SetCamera(QelContextCamera_cl* camera) { m_spCamera = camera; }
    // The main context's stored size; any other context reports the main context's.
    void GetSize(int& width, int& height) const;
    // The context's own size (of the window it draws into).
    void SetSize(int width, int height)
    {
        m_iWidth = width;
        m_iHeight = height;
    }
    // The projection: with a custom matrix set it is loaded as it stands; otherwise the renderer
    // builds the frustum of the field of view and reads it back into this matrix. Null clears the
    // custom matrix.
    void SetCustomProjectionMatrix(const QelMatrix4x4_cl* matrix);
    bool HasCustomProjection() const { return m_bCustomProjection != 0; }
    const QelMatrix4x4_cl& GetProjectionMatrix() const { return m_mProjection; }
    float* GetProjectionMatrixPtr() { return m_mProjection.GetFloatPtr(); }
    void GetViewport(int& x, int& y, int& width, int& height) const;
    // The setters that change the view re-apply it at once when the context is current.
    void SetViewport(int x, int y, int width, int height);
    void SetFOV(float fovX, float fovY);
    void GetFOV(float& fovX, float& fovY) const;
    void SetClipPlanes(float nearClip, float farClip);
    void GetClipPlanes(float& nearClip, float& farClip) const;
    int GetRenderFlags() const { return m_iRenderFlags; }
    void SetRenderFlags(int flags);
    IQelRenderLoop_cl* GetRenderLoop() const { return m_spRenderLoop; }
    // Null installs a new default render loop.
    void SetRenderLoop(IQelRenderLoop_cl* renderLoop);
    void SetContextKey(uint32_t key) { m_iContextKey = key; }
    uint32_t GetContextKey() const { return m_iContextKey; }
    uint32_t GetRenderFilterMask() const { return m_iRenderFilterMask; }
    uint8_t GetClearScreenFlag() const { return m_bClearScreen; }
    void SetClearScreenFlag(bool clear) { m_bClearScreen = clear ? 1 : 0; }
    // The window and OpenGL context it draws with (SDL_Window*, SDL_GLContext).
    void GetGLContextHandles(void*& window, void*& context) const;
    void SetGLContextHandles(void* window, void* context);
    bool HasGLContext() const { return m_pDC && m_pRC; }

    // The frame counter value of the context's last rendering, and how often it was rendered.
    uint32_t GetVisibilityFrame() const { return m_iVisibilityFrame; }
    uint32_t GetFrameCounter() const { return m_iFrameCounter; }
    // Written by the scene rendering step once per rendering of the context.
    void MarkRendered(uint32_t frame)
    {
        m_iVisibilityFrame = frame;
        ++m_iFrameCounter;
    }
    // A context without render target becomes the last rendered screen context; the camera it was
    // rendered with is kept.
    void StoreRenderCamera();

    // Per-entity results of the context's visibility pass, indexed by entity number: whether the
    // entity passed the occlusion query, and the frame of its last pass through the portal test.
    // Reading past the end gives 0; writing grows the arrays.
    uint8_t GetEntityOcclusionResult(int entity) const { return m_EntityOcclusion.Get(unsigned(entity)); }
    void SetEntityOcclusionResult(int entity, uint8_t passed)
    {
        m_EntityOcclusion[unsigned(entity)] = passed;
    }
    uint32_t GetEntityVisibilityStamp(int entity) const
    {
        return m_EntityVisibilityStamps.Get(unsigned(entity));
    }
    void SetEntityVisibilityStamp(int entity, uint32_t frame)
    {
        m_EntityVisibilityStamps[unsigned(entity)] = frame;
    }
    // In every context: clears the entity's occlusion entry (its number goes to the next entity).
    static void RemoveEntityFromAllContexts(int entity);

    static RefCountedPtr<QelRenderContext_cl> g_spCurrentContext;
    static RefCountedPtr<QelRenderContext_cl> g_spMainRenderContext;
    static RefCountedPtr<QelRenderContext_cl> g_spLastRenderedContext;

private:
    void Initialize(const QelContextCamera_cl* camera, float fovX, float fovY, int width, int height,
                    float nearClip, float farClip, int renderFlags);
    void MakeCurrent();
    void ApplyView();

    RefCountedPtr<QelContextCamera_cl> m_spCamera;
    int32_t m_iWidth = 256, m_iHeight = 256;
    float m_fFovX = 90.0f, m_fFovY = 90.0f;
    float m_fNearClip = 5.0f, m_fFarClip = 10000.0f;
    int32_t m_iViewport[4] = {0, 0, 256, 256};
    uint32_t m_iVisibilityFrame = 0;
    uint32_t m_iFrameCounter = 0;
    int32_t m_iRenderFlags = 0;
    uint32_t m_iContextKey = 0xFFFFFFFFu;
    uint32_t m_iRenderFilterMask = 1;
    uint8_t m_bClearScreen = 1;
    RefCountedPtr<IQelRenderLoop_cl> m_spRenderLoop;
    QelVector_cl m_vFrameCameraPosition;
    QelMatrix3x3_cl m_mFrameCameraRotation;
    QelMatrix4x4_cl m_mProjection;
    uint8_t m_bCustomProjection = 0;
    void* m_pDC = nullptr;
    void* m_pRC = nullptr;
    DynArray_cl<uint8_t> m_EntityOcclusion{0, 0};
    DynArray_cl<uint32_t> m_EntityVisibilityStamps{0, 0};
};

// QelContext_cl (Quelta::Contexts): the 32 slots of render contexts that the frame loop renders,
// with the mask of used slots, the mask of slots to render (all at construction) and the order
// flag (0: slots 0 to 31, otherwise 31 down to 0).
class QelContext_cl
{
public:
    static constexpr int SLOT_COUNT = 32;

    QelContext_cl() = default;
    QelContext_cl(const QelContext_cl&) = delete;
    QelContext_cl& operator=(const QelContext_cl&) = delete;

    // Asserts "iIndex>=0 && iIndex<32". Null empties the slot; emptying the slot of the current
    // context activates the main context.
    void SetContext(int index, QelRenderContext_cl* context);
    QelRenderContext_cl* GetContext(int index) const;
    uint32_t GetUsedContextMask() const { return m_iUsedMask; }
    uint32_t GetRenderMask() const { return m_iRenderMask; }
    void SetRenderMask(uint32_t mask) { m_iRenderMask = mask; }
    bool GetReverseOrder() const { return m_bReverseOrder != 0; }
    bool IsReverseRenderOrder() const { return m_bReverseOrder != 0; }
    void SetReverseOrder(bool reverse) { m_bReverseOrder = reverse ? 1 : 0; }
    QelRenderContext_cl* GetCurrentContext() const { return QelRenderContext_cl::GetCurrentContext(); }
    QelRenderContext_cl* GetMainRenderContext() const { return QelRenderContext_cl::GetMainRenderContext(); }
    // True when the pointer is one of the live render contexts (the slots are not consulted).
    bool DoesExist(const QelRenderContext_cl* context) const;

private:
    uint8_t m_bReverseOrder = 0;
    RefCountedPtr<QelRenderContext_cl> m_spContexts[SLOT_COUNT];
    uint32_t m_iUsedMask = 0;
    uint32_t m_iRenderMask = 0xFFFFFFFFu;
};
