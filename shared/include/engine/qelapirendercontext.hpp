// QelRenderContext_cl: one view the engine can draw: the window and OpenGL context it draws with, an
// optional render-target texture, a camera, a size and viewport, a field of view, clip distances,
// an optional projection of its own, render flags and a render loop, with the context's occlusion,
// corona and glare records. Contexts are reference counted (released, never deleted directly) and
// listed in their element table. The renderer core renders the current context; activating a
// context makes it current, schedules the switch of the OpenGL context, which the core's frame
// set-up performs, and applies its view to the core.
//
// The main context is created on the application window by the renderer start-up after the video
// mode is set. The handles of a context are SDL's: the window (SDL_Window*) and the OpenGL context
// (SDL_GLContext), made current with SDL_GL_MakeCurrent.
#pragma once

#include <engine/qelapicamera.hpp>
#include <engine/qelapielementmanager.hpp>
#include <engine/qelapirenderloop.hpp>
#include <engine/qelapismartptr.hpp>

#include <kesto/dynarray.hpp>
#include <kesto/vrefcounter.hpp>
#include <kesto/vrenderinterface.hpp>
#include <kesto/vtextureobject.hpp>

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
class QelVolumetricGlare_cl;

// The fading state of one light's corona or lens flares in one render context.
class CoronaSetting
{
public:
    CoronaSetting() = default;

    // One fading step of frameTime seconds with the glow times of coronas (isCorona) or lens flares:
    // Fade, then the fade-out distance factor of the kind when its switch is on.
    void UpdateFading(float frameTime, bool isCorona);
    // The current value moves toward the target by milliseconds / the glow time (a glow time of 0
    // reaches it at once); reaching it ends the fading.
    void Fade(float milliseconds, int fadeIn, int fadeOut);
    // 1 up to the kind's fade-out start distance, 0 from its end, linear between; 1 while the kind's
    // fade-out switch is off.
    float GetFadeOutFactor(bool isCorona) const;
    // The light's screen point (pixels from the viewport's top left) seen by the context's frame
    // camera; false in front of its near plane.
    bool ProjectLight(const QelRenderContext_cl& context, int light, float& x, float& y) const;
    // The visible fraction of the block of n x n depth samples around the screen point (shifted
    // inside the viewport) as the target: the samples whose distance lies beyond the depth.
    static void TestDepthBuffer(CoronaSetting& setting, float x, float y, float depth, int blockSize,
                                const QelRenderContext_cl& context);

    // Marks the record fading when the value differs from the target, then stores it.
    void SetTargetValue(float value)
    {
        if (value != m_fTargetIntensity)
            m_bFading = 1;
        m_fTargetIntensity = value;
    }
    float GetTargetValue() const { return m_fTargetIntensity; }
    float GetCurrentValue() const { return m_fCurrentIntensity; }
    void SetDepth(float depth) { m_fDepth = depth; }
    float GetDepth() const { return m_fDepth; }

    uint32_t m_iLastVisibleFrame = 0xFFFFFFFFu; // visibility frame of the last listing as visible
    float m_fCurrentIntensity = 0.0f;           // drawn intensity 0..1
    float m_fTargetIntensity = 0.0f;            // 0..1, set by the visibility test
    float m_fDepth = 0.0f;                      // depth in front of the camera
    uint8_t m_bNewlyVisible = 0;                // not visible in the context's previous frame: not drawn
    uint8_t m_bFading = 1;                      // the current value moves toward the target
};

// A hardware occlusion query of an entity or a portal in one context.
struct QelOcclusionRecord_t
{
    uint8_t m_iState = 0;
    uint32_t m_iQuery = 0;
};
// A visibility object's record in one context: its occlusion query (0 none), its state flags (0x1
// test due this frame, 0x2 query issued) and the hiding reasons of its last test (0 visible).
struct VisibilityObjectContextState
{
    uint32_t m_iQuery = 0;
    uint8_t m_iQueryState = 0;
    uint16_t m_iResult = 0;
};
// A glare's last visible frame in one context and its mask texture there.
struct QelGlareRecord_t
{
    uint32_t m_iVisibleFrame = 0;
    VTextureObjectPtr m_spMask;
};

// What the base library's drawing helpers draw through: debug lines and triangles of the frame's
// queue, and text through the message service.
class QelRenderInterface_cl : public IVRenderInterface
{
public:
    void DrawLine(const VVertex3f& p1, const VVertex3f& p2, VColorRef colour, float width) override;
    void DrawTriangle(const VVertex3f& p1, const VVertex3f& p2, const VVertex3f& p3, VColorRef colour,
                      const SimpleRenderState_t& renderState) override;
    // In font 1 at the pixel position; the message service's text colour is white again afterwards.
    void DrawText(float x, float y, const char* text, VColorRef colour) override;
    void DrawText3D(const VVertex3f& position, const char* text, VColorRef colour) override;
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
    // Asserts that the context is neither current nor the main context (ReleaseContext first); frees
    // its glare records, occlusion queries and corona records.
    ~QelRenderContext_cl() override;

    // Corona fading by the frame time in seconds (per live context before rendering each frame):
    // every record that is fading, or every record while a fade-out distance switch is on.
    virtual void UpdateCoronaFading(float frameTime);

    // Clears every global pointer that refers to this context; when it was current and a main
    // context still exists, the main context is activated. Call before the last release.
    void ReleaseContext();
    void RemoveGlobalReferences() { ReleaseContext(); }
    // Makes the context current (taking the main context's render loop, or a new default one, when
    // it has none) and applies its view.
    void Activate();
    // Performs a switch of the OpenGL context scheduled by an activation (core frame set-up), then
    // applies the current context's view again.
    static void ApplyPendingContextSwitch();

    // The main context on the current window and OpenGL context (renderer start-up).
    static void CreateMainRenderContext();
    static QelRenderContext_cl* GetMainRenderContext() { return g_spMainRenderContext; }
    static QelRenderContext_cl* GetCurrentContext() { return g_spCurrentContext; }
    static QelRenderContext_cl* GetLastRenderedScreenContext() { return g_spLastRenderedContext; }
    // True when the pointer is one of the live contexts of the element table.
    static bool DoesExist(const QelRenderContext_cl* context);
    static QelRenderInterface_cl* GetRenderInterface() { return &g_RenderInterface; }

    QelContextCamera_cl* GetCamera() const { return m_spCamera; }
    void SetCamera(QelContextCamera_cl* camera) { m_spCamera = camera; }
    // The main context's own size; a context with a render target the texture's; any other the
    // main context's.
    void GetSize(int& width, int& height) const;
    // The stored size (of the main context's window).
    void SetSize(int width, int height)
    {
        m_iWidth = width;
        m_iHeight = height;
    }
    // Null draws into the window with the main context's handles (true). A texture with a p-buffer
    // draws into that; any other texture is kept but cannot be drawn into (false, handles kept).
    bool SetRenderTarget(const VTextureObject* texture);
    VTextureObject* GetRenderTarget() const { return m_spRenderTarget; }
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
    // Degrees; 0 for one angle derives it from the aspect ratio.
    void SetFOV(float fovX, float fovY);
    void GetFOV(float& fovX, float& fovY) const;
    // A far plane whose whole part is not beyond the near plane becomes the next whole number
    // beyond it; a near plane that is not positive or not below 160000000 changes nothing.
    void SetClipPlanes(float nearClip, float farClip);
    void GetClipPlanes(float& nearClip, float& farClip) const;
    int GetRenderFlags() const { return m_iRenderFlags; }
    void SetRenderFlags(int flags);
    IQelRenderLoop_cl* GetRenderLoop() const { return m_spRenderLoop; }
    // Null installs a new default render loop.
    void SetRenderLoop(IQelRenderLoop_cl* renderLoop);
    void SetContextKey(uint32_t key) { m_iContextKey = key; }
    uint32_t GetContextKey() const { return m_iContextKey; }
    // What the context is used for: 2 render-to-texture, 4 cube-map faces (0 otherwise).
    void SetUsage(int usage) { m_iUsage = usage; }
    int GetUsage() const { return m_iUsage; }
    uint32_t GetMeshBufferObjectMask() const { return m_iMeshBufferObjectMask; }
    void SetMeshBufferObjectMask(uint32_t mask) { m_iMeshBufferObjectMask = mask; }
    uint32_t GetRenderFilterMask() const { return m_iRenderFilterMask; }
    void SetRenderFilterMask(uint32_t mask) { m_iRenderFilterMask = mask; }
    uint8_t GetClearScreenFlag() const { return m_bClearScreen; }
    void SetClearScreenFlag(bool clear) { m_bClearScreen = clear ? 1 : 0; }
    // The window and OpenGL context it draws with (SDL_Window*, SDL_GLContext).
    void GetGLContextHandles(void*& window, void*& context) const;
    void SetGLContextHandles(void* window, void* context);
    bool HasGLContext() const { return m_pDC && m_pRC; }
    // Pixels at unit depth, copied from the core when the camera is applied.
    void SetPerspectiveScale(float x, float y)
    {
        m_fPerspectiveScale[0] = x;
        m_fPerspectiveScale[1] = y;
    }
    void GetPerspectiveScale(float& x, float& y) const
    {
        x = m_fPerspectiveScale[0];
        y = m_fPerspectiveScale[1];
    }

    // The core's visibility frame of the context's last rendering, and how often it was rendered.
    uint32_t GetVisibilityFrame() const { return m_iVisibilityFrame; }
    uint32_t GetFrameCounter() const { return m_iFrameCounter; }
    // Written by the scene rendering step once per rendering of the context.
    void MarkRendered(uint32_t frame)
    {
        m_iVisibilityFrame = frame;
        ++m_iFrameCounter;
    }
    // A context without render target becomes the last rendered screen context; the core's eye
    // rotation and camera position become the frame camera.
    void StoreRenderCamera();
    // The frame camera: rows screen right, screen down and viewing direction; and its position.
    const float* GetFrameCameraRotation() const { return m_fFrameCameraRotation; }
    const float* GetFrameCameraPosition() const { return m_fFrameCameraPosition; }

    // Pixel position (from the viewport's top left) of a world point seen by the context's camera
    // with its field of view (the final one for an angle of 0) at the view size last applied; 0 when
    // the point lies less than 0.001 in front of the camera or there is no camera.
    int ProjectToScreen(const QelVector_cl& point, float& x, float& y) const;
    // The same with the frame camera and the perspective scale; false in front of the near plane.
    bool ProjectWithFrameCamera(float px, float py, float pz, float& x, float& y) const;

    // Per-entity records, indexed by entity number: the occlusion query and its state byte, and the
    // visibility frame of the entity's last listing in this context. Reading past the end gives the
    // zero record; writing grows the tables.
    QelOcclusionRecord_t& GetEntityOcclusionRecord(int entity) { return m_EntityOcclusion[unsigned(entity)]; }
    uint8_t GetEntityOcclusionResult(int entity) const
    {
        return m_EntityOcclusion.Get(unsigned(entity)).m_iState;
    }
    void SetEntityOcclusionResult(int entity, uint8_t passed)
    {
        m_EntityOcclusion[unsigned(entity)].m_iState = passed;
    }
    uint32_t GetEntityVisibilityStamp(int entity) const
    {
        return m_EntityVisibilityStamps.Get(unsigned(entity));
    }
    void SetEntityVisibilityStamp(int entity, uint32_t frame)
    {
        m_EntityVisibilityStamps[unsigned(entity)] = frame;
    }
    QelOcclusionRecord_t& GetPortalOcclusionRecord(int portal) { return m_PortalOcclusion[unsigned(portal)]; }
    // Per visibility area: 1 when the context's last visibility pass reached it. Reading past the end
    // gives 0; writing grows the table.
    uint8_t GetAreaVisible(int area) const { return m_VisibleAreas.Get(unsigned(area)); }
    void SetAreaVisible(int area, uint8_t visible) { m_VisibleAreas[unsigned(area)] = visible; }
    VisibilityObjectContextState& GetVisibilityObjectRecord(int object)
    {
        return m_VisObjOcclusion[unsigned(object)];
    }
    QelGlareRecord_t& GetGlareRecord(int glare) { return m_GlareRecords[unsigned(glare)]; }
    // Empties every glare record; deletes every occlusion query of the context.
    void ClearGlareRecords();
    void ReleaseOcclusionQueries();

    // The corona record of a light (number 1..), made on first use.
    CoronaSetting* GetCoronaSetting(int light);
    // The record when it exists, else null.
    CoronaSetting* FindCoronaSetting(int light) const;
    void DeleteCoronaSetting(int light);
    void FreeCoronaSettings();
    // The lights whose corona or lens flares were found visible this frame, in order.
    uint32_t GetVisibleCoronaCount() const { return m_iVisibleCoronaCount; }
    int GetVisibleCorona(uint32_t index) const { return m_VisibleCoronas.Get(index); }
    void ResetVisibleCoronas() { m_iVisibleCoronaCount = 0; }
    void AddVisibleCorona(int light) { m_VisibleCoronas[m_iVisibleCoronaCount++] = light; }

    // The visibility test of the visible coronas and lens flares (the scene step, with render flag
    // 0x100 and coronas or lens flares on): of this context when it has a render target or no screen
    // context was rendered yet, else of the last rendered screen context, by the depth buffer of its
    // last frame or, with the back-buffer read-back off, by a line trace.
    void UpdateCoronaVisibility();
    // The coronas and the lens flares of the visible lights (the corona and lens-flare passes).
    void RenderCoronas();
    void RenderLensFlares();
    // Every active glare's mask and visible frame in the tested context (as for coronas) from the
    // depth buffer of its last frame (the scene step, every frame); the glares found visible drawn as
    // their shells (the glare pass).
    void UpdateVolumetricGlares();
    void RenderVolumetricGlares();

    // Walkers over every live context, in element table order.
    static void UpdateCoronaFadingOfAllContexts(float frameTime);
    static void FreeCoronaSettingsOfAllContexts();
    static void DeleteCoronaSettingInAllContexts(int light);
    // Delete the query of the entity, visibility object or portal and zero its record.
    static void RemoveEntityFromAllContexts(int entity);
    static void RemoveVisibilityObjectFromAllContexts(int object);
    static void ResetOcclusionQueryInAllContexts(int portal);
    static void RemoveGlareFromAllContexts(int glare);

    static RefCountedPtr<QelRenderContext_cl> g_spCurrentContext;
    static RefCountedPtr<QelRenderContext_cl> g_spMainRenderContext;
    static RefCountedPtr<QelRenderContext_cl> g_spLastRenderedContext;
    static QelRenderInterface_cl g_RenderInterface;

private:
    // The context whose frame camera, depth buffer and records the visibility tests use.
    QelRenderContext_cl* GetTestedContext();
    void UpdateGlare(QelVolumetricGlare_cl& glare, int index);
    void RenderGlare(QelVolumetricGlare_cl& glare, const QelGlareRecord_t& record);
    void Initialize(const QelContextCamera_cl* camera, float fovX, float fovY, int width, int height,
                    float nearClip, float farClip, int renderFlags);
    void MakeCurrent();
    void ApplyView();

    DynArray_cl<QelOcclusionRecord_t> m_EntityOcclusion;
    DynArray_cl<QelOcclusionRecord_t> m_PortalOcclusion;
    DynArray_cl<VisibilityObjectContextState> m_VisObjOcclusion;
    DynArray_cl<QelGlareRecord_t> m_GlareRecords;
    DynArray_cl<uint32_t> m_EntityVisibilityStamps;
    DynArray_cl<uint8_t> m_VisibleAreas;
    RefCountedPtr<QelContextCamera_cl> m_spCamera;
    VTextureObjectPtr m_spRenderTarget;
    int32_t m_iWidth = 256, m_iHeight = 256;
    float m_fFovX = 90.0f, m_fFovY = 90.0f;
    float m_fNearClip = 5.0f, m_fFarClip = 10000.0f;
    int32_t m_iViewport[4] = {0, 0, 256, 256};
    float m_fPerspectiveScale[2] = {0.0f, 0.0f};
    QelMatrix4x4_cl m_mProjection;
    uint32_t m_iVisibilityFrame = 0;
    uint32_t m_iFrameCounter = 0;
    int32_t m_iRenderFlags = 0;
    uint32_t m_iMeshBufferObjectMask = 0xFFFFFFFFu;
    uint32_t m_iContextKey = 0xFFFFFFFFu;
    int32_t m_iUsage = 0;
    uint32_t m_iRenderFilterMask = 1;
    uint8_t m_bClearScreen = 1;
    uint8_t m_bCustomProjection = 0;
    RefCountedPtr<IQelRenderLoop_cl> m_spRenderLoop;
    uint32_t m_iVisibleCoronaCount = 0;
    float m_fFrameCameraRotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float m_fFrameCameraPosition[3] = {0, 0, 0};
    DynArray_cl<CoronaSetting*> m_CoronaSettings;
    DynArray_cl<int> m_VisibleCoronas;
    void* m_pDC = nullptr;
    void* m_pRC = nullptr;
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
