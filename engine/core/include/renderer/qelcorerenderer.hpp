// The renderer core: its copies of the renderer settings (written by QelRenderer_cl), the start-up
// after a video-mode set and the frame-buffer operations. The scene step of a render context is the
// render pipeline's (pipeline/qelcorescenestep.hpp).
#pragma once

#include <engine/qelapiconfig.hpp>
#include <engine/qelapivideo.hpp>

#include <kesto/vcolorref.hpp>

#include <cstdint>

// The core's settings; the values in brackets are those at load, before Quelta::Init applies the
// configuration record.
struct RendererCoreState
{
    // Screen blanking: the colour buffer is cleared each frame while on.
    uint8_t bScreenBlanking = 1;
    QEL_CFG_ClearScreenMode eClearScreenMode = QEL_CLEARSCREEN_DEFAULT;
    VColorRef blankingColor;
    VColorRef lightModelAmbient{255, 255, 255, 255}; // the light-model ambient colour
    uint8_t bStencilBuffer = 1;                      // a stencil buffer is in use
    uint8_t bStencilCleared = 0;
    uint8_t bCheckGLErrors = 1;
    uint8_t bConfigSwitch = 1;
    uint8_t bHardwareLineMode = 0;
    float fAlphaTestThreshold = 0.25f;
    float fDepthOffsetEpsilon = 0.002f;
    int32_t iViewSize[4] = {0, 0, 0, 0}; // the renderer service's two copies of the view size

    // Visibility and sorting.
    uint8_t bVisibility = 0;
    int32_t iVisAreaSplit[3] = {1, 384, 256};
    int32_t iOctreeLeafSize = 4096;
    uint8_t bSortTranslucent = 1;
    int32_t iPortalCullingAccuracy = 4;
    uint8_t iModelSortingCriterion = 13;

    // Level of detail, textures, patches and heightfields.
    float fObjectLODFactor = 0.33f;
    uint8_t bObjectLODStatus[2] = {1, 1};
    int32_t iTextureDetail = 2;
    uint8_t bProceduralTextures = 1;
    uint8_t bHardwareMipmapsDisabled = 0;
    uint8_t bTextureCompression = 0;
    uint8_t bCompressionDependentSwitch = 0;
    uint8_t bBumpmapCompression = 0;
    uint8_t bCurvedSurfaces = 1; // the detail and collision accuracy: tables/qelcorebezierpatches.hpp
    uint8_t bHeightfields = 1;
    uint8_t bHeightfieldsOption = 1;
    int32_t iHeightfieldDetail = 3;
    int32_t iHeightfieldCollisionAccuracy = 4;
    int32_t iPatchTesselationScheme = 2;
    uint8_t bRenderCacheSwitch = 0;

    // Shadows.
    uint8_t bEntitiesCastShadows = 1;
    uint8_t bWorldCastsShadows = 1;
    int32_t iShadowReceiverMode = 3; // world × 2 + entities
    int32_t iMaxShadowDistance = 32000;
    int32_t iModelShadowLOD = 4;
    int32_t iShadowExtraValue = 0x400000;
    uint8_t bAllowModelSelfShadowing = 1;
    uint32_t iShadowDebugFlags = 0;
    int32_t iStencilShadowBufferSizes[2] = {48000, 128000};

    // Lighting.
    uint8_t bSpecularity = 1;
    int32_t iSpecularityDetail = 3;
    uint8_t bSpecularPassForStaticLights = 0;
    uint8_t bBumpmap = 1;
    uint8_t bCollapsedGLLighting[2] = {0, 0}; // the record's two elements, in order
    uint8_t bPerPixelLighting[2] = {1, 1};    // the record's two elements, in order
    float fHWLightIntensityFactor = 4.0f;     // 4 × the adjustment
    uint8_t bInaccurateLighting = 0;
    uint8_t bHWLightingFallback = 1;
    uint8_t bLightRangeCutoff = 0;
    uint8_t bLightingChanged = 0;
    int32_t iActiveLightingMode = 3;
    VColorRef defaultLightColor;
    int32_t iMaxSizes[5] = {220, 512, 512, 128, 2048};

    // Coronas and lens flares.
    uint8_t iEffectFlags = 0; // bit 0 coronas, bit 1 lens flares
    int32_t iCoronaMinIntensity = 200;
    int32_t iCoronaScale = 256;
    int32_t iCoronaRadius = 5;
    uint8_t bCoronaRotation = 0;
    int32_t iLensFlareMinIntensity = 200;
    int32_t iLensFlareScale = 256;
    int32_t iLensFlareRadius = 5;
    int32_t iLensFlareCount = 5;
    uint8_t bCoronaReadBack = 1;
    int32_t iCoronaCheckBlockSize = 4;
    int32_t iLensFlareCheckBlockSize = 8;
    int16_t iCoronaGlowTime[2] = {0, 100};
    int16_t iLensFlareGlowTime[2] = {0, 0};
    uint8_t bCoronaDistanceScale = 0;
    uint8_t bCoronaFadeOut = 0;
    float fCoronaFadeOutDistance[2] = {0.0f, 0.0f};
    uint8_t bLensFlareFadeOut = 0;
    float fLensFlareFadeOutDistance[2] = {0.0f, 0.0f};

    // Frame and memory.
    uint8_t bVerticalSync = 0;
    uint8_t bFinishAfterSetup = 1;
    uint8_t bAnimInterpolation[2] = {1, 1};
    uint8_t bEntityStateBracketing = 0;
    uint8_t bSurfaceManipulations = 1;
    int32_t iSurfaceManipulationValues[2] = {100, 100};
    uint8_t bFastGeomMemory = 1;
    int32_t iFastGeomMemType = 4;
    int32_t iFastGeomMemSize = 0x800000;
    // Frames a fast geometry block may go unused before an allocation over the budget evicts it.
    int32_t iCacheTimeoutFrames = 5;
};
extern RendererCoreState g_RendererCore;

// The main render context belongs to the render pipeline, above the renderer core. The mode set
// and Quelta::Display reach it through these calls up, which the pipeline installs when the library
// loads (InstallMainContextHooks); until then there is no main context to reach.
struct MainContextHooks_t
{
    // Gives the main context that viewport; false while there is none.
    bool (*pfnSetViewport)(int x, int y, int width, int height) = nullptr;
    // Creates the main context on the current window and OpenGL context.
    void (*pfnCreate)() = nullptr;
    // Lets go of the main context (before a mode set replaces the OpenGL context).
    void (*pfnRelease)() = nullptr;
    // The main context's size; false while there is none.
    bool (*pfnGetSize)(int& width, int& height) = nullptr;
    void (*pfnSetSize)(int width, int height) = nullptr;
    // The current context's size; false while there is none.
    bool (*pfnGetCurrentSize)(int& width, int& height) = nullptr;
    // The current context's render flags; 0 while there is none.
    int (*pfnGetCurrentRenderFlags)() = nullptr;
};
extern MainContextHooks_t g_MainContextHooks;

// The hardware limits of the current OpenGL context (QelVideo_cl::GetGLScreenInfo).
extern GLScreenInfo_t g_GLScreenInfo;
// The value the stencil buffer is cleared to, by stencil bit count (2^(bits-1) from 3 bits on; 2
// bits give 1); counts above 16 use the 16-bit value.
int GetStencilClearValue(int stencilBits);

// After every successful mode set, in order: the driver's log lines and base state, the reciprocal
// table, the hardware limits, the extensions, the GPU program back-ends, the main render context,
// fast geometry memory, the texture options and the render-state reset.
void InitOpenGLRenderer();
// The driver's log lines and OpenGL's initial states.
void SetInitialRendererStates();
// Fills g_GLScreenInfo from the driver.
void QueryHardwareCaps();
// Before the OpenGL context goes (a new mode set, the video stop): the fast geometry memory on it.
void ReleaseFastGeometryForNewContext();
// 1/i for i = 1 to 2047 (entry 0 stays 0), for the projection of screen-space work.
extern float g_fReciprocalTable[2048];
// The texture-detail scale (1.0, 0.5 or 0.25 for texture detail 2, 1, 0), set by the first frame's
// set-up of the scene step; the patch texture coordinates are multiplied by it.
extern float g_fTextureDetailScale;
void BuildReciprocalTable();
// On every render-context activation: polygon mode from the line-mode setting, depth test on, and
// the render-state cache marked invalid.
void ReapplyBaseRenderState();
// The mode set's start of the texture manager (detail and processor flags) and its
// missing-texture replacement.
void StartTextureManager();
// Renders the frame's scheduled render-to-texture jobs (each with its reverse-cull mode), empties
// the list and records the frame (pipeline/qelcorerendertotexture.cpp).
void ProcessRenderToTextureQueue();
// The clear colour for the current settings: mode 0 a fixed dark grey (0.03125, alpha 0.25), modes 1
// and 2 the blanking colour (alpha 1), mode 2 with depth fog the fog colour (alpha 0.25). Also sets
// it as the OpenGL clear colour.
void SetClearColor();
void GetClearColor(float rgba[4]);
// Depth writes on, then clear the buffers named (1 colour, 2 stencil, 4 depth).
void ClearScreenCore(int flags);
// The start-of-frame clear: depth always, colour while screen blanking is on, stencil while a
// stencil buffer is in use.
void ClearFrameBuffers();
// The screen-size values of the current render context (its size and viewport); always true.
bool SetScreenViewport(int modeWidth, int modeHeight, int viewWidth, int viewHeight, int x, int y);
// glViewport with these values (y counted from the bottom).
void SetGLViewport(int x, int y, int width, int height);
// Reads width × height RGB byte triples (rows bottom to top, no padding) from the front or the back
// buffer, then selects the back buffer again.
void ReadFrameBuffer(int x, int y, int width, int height, void* pixels, bool frontBuffer);

// Reads width x height depth values as floats.
void ReadDepthBuffer(int x, int y, int width, int height, float* depths);
// Saves the whole screen (see QelGame_cl::SaveScreenShot): JPEG when quality is above 0, else BMP.
// True when the file was written.
bool WriteScreenShotFile(const char* file, int quality, bool frontBuffer);
// Write width x height pixels (bottom-up rows of blue, green, red) as a top-down JPEG of that
// quality or a 24-bit BMP; true when the image library wrote the whole file.
bool WriteJPEGScreenShot(int width, int height, const unsigned char* pixels, const char* name, int quality);
bool WriteBMPScreenShot(int width, int height, const unsigned char* pixels, const char* name);
// Advances the screenshot counter to the first number whose "grab%04d.jpg" (or ".bmp") does not exist.
void FindFreeGrabFileName(bool jpeg);
