// The renderer core's field of view and the values the renderer settings service keeps only in the
// core: the angles of the FOV update and their completion from the view's aspect ratio (which also
// sets the global perspective values of the core camera), the render depth rule, the compression
// switches that depend on the OpenGL extensions, and the render-to-texture jobs of the frame.
#pragma once

#include <engine/qelapiconfig.hpp>
#include <engine/qelapimatrix.hpp>
#include <engine/qelapivector.hpp>

#include <kesto/vcolorref.hpp>
#include <kesto/vtextureobject.hpp>

#include <cstdint>

class QelRenderContext_cl;

// The angles last passed to the FOV update and the completed ones, in degrees (horizontal first).
struct CoreFieldOfView_t
{
    float fAngle[2] = {90.0f, 0.0f};
    float fFinal[2] = {90.0f, 0.0f};
};
extern CoreFieldOfView_t g_CoreFieldOfView;

// 160 / tan(angle × π / 360): pixels of a 320-pixel-wide reference screen at unit depth.
float AngleToPerspective(float angle);
// The completion of the stored angles from the view size (QelDisplay_cl::GetViewSize; nothing while
// it is 0): a zero vertical angle follows from the horizontal one, a zero horizontal one from the
// vertical one, the given angle always applying to the longer side when the vertical one is 0 and to
// the shorter side when the horizontal one is 0. The final angles give the global perspective values
// (g_CoreView.fGlobalPerspective, also given to g_CoreCamera's horizontal and vertical factors). Run
// again each time the screen viewport is set.
void CompleteFieldOfView();

// The render depth rule: values above 160000000 are clamped to it with a warning; a value that
// differs from the core's render depth is stored in the core and the configuration record, and the
// render-depth-changed flag (g_CoreView.bRenderDepthChanged, which the sky reads) is set.
constexpr int32_t MAX_RENDER_DEPTH = 160000000;
void ApplyCoreRenderDepth(int32_t depth);

// The values of the renderer settings that live in the core alone; in brackets the values at load.
struct RendererSettingsCore_t
{
    // Hardware occlusion queries: two switches [1, 1], counting only with the extension.
    uint8_t bHardwareOcclusion[2] = {1, 1};
    int32_t iModelLightingDetail = 1;
    uint32_t iLightingChangeFrame = 0; // the frame of the last model lighting detail change
    float fTextureLODBias = 0.0f;
    float fCoronaDepthBias = 0.0f;
    uint8_t bUseFarClipPlaneForCoronas = 0;
    uint8_t bFakeShadows = 0;
    uint8_t bAccurateFakeShadows = 0;
    QelVector_cl vFakeShadowDirection;
    VColorRef fakeShadowColor{0, 0, 0, 0};
    uint8_t bHeightfieldForceFixStepTesselation = 0;
    uint8_t bInaccurateLightingSecond = 0; // the second switch of the inaccurate lighting setting
    uint8_t bUseAnimationBoundingBoxes = 1;
    uint8_t bUseOpenGLTexelShift = 1;
};
extern RendererSettingsCore_t g_RendererSettings;

// The texture compression switch from the record: the core switch is off unless the OpenGL
// extension table has S3TC, and then takes the value (record and core).
void ApplyTextureCompressionSwitch(QEL_CFG_OnOff on);
// The compression-dependent switch from the record: forced off once the video mode is set without
// S3TC.
void ApplyCompressionDependentSwitch(QEL_CFG_OnOff on, bool videoInitialized);
// After the renderer start filled the extension table: both switches again from the record.
void ReapplyTextureCompressionSwitches();

// The polygon offset of filled polygons: off when both values lie within 0.0001 of 0.
void SetPolygonZOffsetCore(float factor, float units);

// A render-to-texture job: the camera and view of the rendering and its target, or a render
// context to render into its own target.
struct RenderToTextureJob_t
{
    QelVector_cl vPosition;
    QelMatrix3x3_cl mRotation;
    float fFOV[2] = {0.0f, 0.0f};
    VTextureObjectPtr spTexture;
    int32_t iFlags = 0;
    float fNearClip = 5.0f, fFarClip = 32000.0f;
    uint8_t bReverseCull = 0;
    QelRenderContext_cl* pContext = nullptr;
};
// The scheduled jobs: pointers to records kept for reuse, and how many are scheduled.
struct RenderToTextureJobs_t
{
    RenderToTextureJob_t** pJobs = nullptr;
    int32_t iCapacity = 0; // records allocated
    int32_t iCount = 0;    // records scheduled this frame
};
extern RenderToTextureJobs_t g_RenderToTextureJobs;
// The slot for a job on that texture or context: a scheduled one that already targets it (fresh
// false), else the first empty scheduled slot or a new one at the end (fresh true, all fields reset).
RenderToTextureJob_t* AcquireRenderToTextureJob(const VTextureObject* texture,
                                                const QelRenderContext_cl* context, bool& fresh);
// Frees every job record and the list (engine stop).
void FreeRenderToTextureJobs();

// Renders the scene into a texture of that size from the camera (context null: a temporary context
// that draws into the texture's buffer, or into the window followed by a copy), or a given context
// into its target (copied into the texture when it draws into the window). Defined with
// render-to-texture; true when the scene was rendered. Copies a frame-buffer rectangle into a texture
// (luminance with flag bit 0, else RGB).
bool RenderToTextureCore(VTextureObject* texture, int width, int height, const QelVector_cl& position,
                         const QelMatrix3x3_cl& rotation, const float fov[2], float nearClip, float farClip,
                         int flags, QelRenderContext_cl* context);
bool CopyScreenToTexture(VTextureObject* texture, int x, int y, int width, int height, int flags);
// A render context's usage value (2 render-to-texture, 4 cube-map faces).
void SetRenderContextUsage(QelRenderContext_cl* context, int usage);
