// QelRenderer_cl (Quelta::Renderer): the settings interface of the renderer. Each setter writes the
// member of Quelta::Config that holds the setting, so that the record always describes the running
// engine, and the renderer core's own copy of the value, which is what the renderer reads.
// Quelta::Init applies the whole configuration record through these setters.
#pragma once

#include <engine/qelapiconfig.hpp>

#include <engine/qelapimatrix.hpp>
#include <engine/qelapitexturemanager.hpp>
#include <engine/qelapivector.hpp>

#include <kesto/vcolorref.hpp>

class QelRenderContext_cl;

class QelRenderer_cl
{
public:
    // The field of view of perspective 160 on a 4:3 view: 90 degrees by about 73.74.
    QelRenderer_cl();
    QelRenderer_cl(const QelRenderer_cl&) = delete;
    QelRenderer_cl& operator=(const QelRenderer_cl&) = delete;

    // Field of view and perspective. A perspective p is the pixel distance of a 320-pixel-wide
    // reference screen: angleX = 2·atan(160 / p), angleY = 2·atan(160 / (aspect × p)), in degrees.
    static void PerspectiveToAngles(float perspective, float& angleX, float& angleY, float aspect);
    // 160 / tan(angle / 2).
    static float AngleXToPerspective(float angle);
    // The horizontal angle of p on a 4:3 view as the main context's FOV (vertical from the aspect);
    // p is kept in the record.
    void SetPerspective(long perspective);
    long GetPerspective() const;
    // The main context's FOV (each angle below 180; 0 for one of them: from the aspect ratio). The
    // renderer's own angles change when the context is applied.
    void SetFOV(float angleH, float angleV);
    // The angles last passed to the FOV update, and the completed ones.
    void GetFOV(float& angleH, float& angleV) const;
    void GetFinalFOV(float& angleH, float& angleV) const;
    // The FOV update, run when a render context is applied: stores both angles and completes them
    // from the view's aspect ratio, which gives the global perspective values.
    void UpdateFOV(float angleH, float angleV);
    // The completion alone with the stored angles (each time the screen viewport is set).
    void CompleteFOV();

    // The main context's clip distances; the far one is the render depth.
    void SetNearPlane(float nearClip);
    float GetNearPlane() const;
    void SetRenderDepth(long farClip);
    // The far plane truncated to an integer (saturating) as the render depth.
    void SetFarPlane(float farClip);
    float GetFarPlane() const;
    // Run when a context is applied: its near clip distance becomes the core's near plane, its far
    // clip distance (truncated, saturating at the integer range: QelTruncateToInt32) the render
    // depth, clamped to 160000000 with a warning.
    void ApplyNearPlane(float nearClip);
    void ApplyRenderDepth(int renderDepth);
    // Render flag 0x200 of the main context; applying a context sets the core's reverse culling
    // from its flag.
    void SetReverseCullMode(int on);
    int GetReverseCullMode() const;
    void ApplyReverseCullMode(bool on);
    // The main context's viewport within its size; false without a main context.
    bool SetViewport(int x, int y, int width, int height);

    // Visibility and sorting.
    void SetVisibility(QEL_CFG_OnOff on);
    QEL_CFG_OnOff GetVisibility() const;
    // Area splitting: a switch, an extent and a primitive count (applied from the record only).
    void ApplyVisibilityConfig(int split, int extent, int count);
    void SetOctreeLeafSize(int size);
    void SetSortTranslucentPrimitives(QEL_CFG_OnOff on);
    void SetPortalCullingAccuracy(QEL_CFG_Detail5Steps accuracy);
    void SetModelSortingCriterion(int criterion);

    // Level of detail and textures.
    void SetObjectLevelOfDetail(QEL_CFG_Detail5Steps detail);
    void SetObjectLevelOfDetailStatus(int a, int b);
    void GetObjectLevelOfDetailStatus(int& a, int& b) const;
    void SetTextureDetail(QEL_CFG_TextureDetail detail);
    void SetProceduralTextures(QEL_CFG_OnOff on);
    void SetHardwareMipmapping(QEL_CFG_OnOff on);
    // The texture compression switch from the record; it stays off without S3TC support.
    void ApplyTextureCompressionConfig(QEL_CFG_OnOff on);
    void ApplyCompressionDependentSwitch(QEL_CFG_OnOff on);
    void SetHardware_useBumpmapCompression(QEL_CFG_OnOff on);
    // The texture manager compresses (S3TC) while on and the driver has S3TC.
    void SetHardware_useTextureCompression(QEL_CFG_OnOff on);
    // The maximum anisotropy of filtered textures, applied at once.
    void SetMaxAnisotropy(float anisotropy);
    float GetMaxAnisotropy() const;
    // Clamped to -8 .. 8 and applied to the texture units.
    void SetTextureLODBias(float bias);
    float GetTextureLODBias() const;
    // 0, 16 or 32 bits of internal colour; other values are ignored.
    void SetInternalTextureColorBits(int bits);

    // Curved surfaces and heightfields.
    void SetCurvedSurfaces(QEL_CFG_OnOff on, QEL_CFG_Detail5Steps detail, QEL_CFG_Detail3Steps lightingDetail,
                           QEL_CFG_OnOff option, QEL_CFG_Detail3Steps collisionAccuracy);
    void SetHeightfields(QEL_CFG_OnOff on, QEL_CFG_OnOff option, QEL_CFG_Detail5Steps renderDetail,
                         QEL_CFG_Detail5Steps collisionAccuracy);
    // The byte budget of the patch tessellation cache.
    void ApplyConfigValue(int tessellationCacheSize);
    void SetPatchTesselationScheme(QEL_CFG_PatchTesselationScheme scheme);
    void SetHeightfieldForceFixStepTesselation(QEL_CFG_OnOff on);
    // The byte size shared by the four render caches, and a switch the render caches read.
    void ApplyConfigValuePair(int renderCacheSize, QEL_CFG_OnOff renderCacheSwitch);

    // Shadows.
    void SetShadows(QEL_CFG_OnOff models, QEL_CFG_OnOff world);
    void ApplyShadowConfig(QEL_CFG_OnOff models, QEL_CFG_OnOff world, int option, int maxDistance,
                           QEL_CFG_Detail5Steps modelShadowLOD);
    void ApplyShadowExtraConfig(int first, int second);
    // Shadows cast onto the world and onto entities.
    void ApplyConfigSwitchPair(QEL_CFG_OnOff onWorld, QEL_CFG_OnOff onEntities);
    void SetMaxShadowDistance(int distance);
    // Shadows received by the world and by entities (0 while entities cast no shadows), and the two
    // casting switches.
    int GetShadowsOnWorldEnabled() const;
    int GetShadowsOnEntitiesEnabled() const;
    int GetEntitiesCastShadows() const;
    int GetWorldCastsShadows() const;
    void SetAllowModelSelfShadowing(QEL_CFG_OnOff on);
    QEL_CFG_OnOff GetAllowModelSelfShadowing() const;
    void SetShowShadowSilhouettes(QEL_CFG_OnOff on);
    void SetStencilShadowBufferSizes(int first, int second);
    void SetHardwareStencilBuffer(QEL_CFG_OnOff on);

    // Lighting.
    void SetSpecularity(QEL_CFG_OnOff on, QEL_CFG_Detail3Steps detail, short value);
    void SetPerformSpecularPassForStaticLights(QEL_CFG_OnOff on);
    void SetBumpmap(QEL_CFG_OnOff on);
    // The first argument (models) goes to the record's first element (+0x1A4), the second (world)
    // to +0x1A8.
    void SetCollapsedGLLighting(QEL_CFG_OnOff models, QEL_CFG_OnOff world);
    int GetCollapsedGLLightingOnModels() const;
    int GetCollapsedGLLightingOnWorld() const;
    // a goes to the record's second element, b to its first.
    void SetPerPixelLighting(QEL_CFG_OnOff a, QEL_CFG_OnOff b);
    void SetGlobalHWLightIntensityAdjustment(float factor);
    void SetInaccurateLighting(QEL_CFG_OnOff on);
    void SetAllowModelsHWLightingFallback(QEL_CFG_OnOff on);
    void SetLightRangeCutoff(QEL_CFG_OnOff on);
    // 1 when the mode was applied; 0 before the video mode is set.
    int SetLightingMode(QEL_CFG_LightingMode mode);
    QEL_CFG_LightingMode GetLightingMode() const;
    // The core's internal lighting mode (3 at load).
    int GetActiveLightingMode() const;
    void SetDefaultLightColor(VColorRef color);
    VColorRef GetDefaultLightColor() const;
    // The colour of the dummy lightmap page that a world without lighting information gets (black
    // until set).
    void SetDefaultLightmapColor(VColorRef color);
    VColorRef GetDefaultLightmapColor() const;
    // The default light colour counts as ambient light in the light evaluations.
    void SetUseDefaultLightColorAsAmbientLight(QEL_CFG_OnOff on);
    // The default light colour, switched on as ambient light.
    void SetAmbientLightColor(VColorRef color);
    VColorRef GetAmbientLightColor() const;
    // Model lighting detail (asserts the range); a change marks the frame of the lighting change.
    void SetModelLightingDetail(QEL_CFG_Detail5Steps detail);
    // Hardware occlusion queries: on passes all flags, off none; flags count only with the
    // occlusion query extension (bit 0 and bit 1 are two core switches).
    void SetUseHardwareOcclusion(QEL_CFG_OnOff on);
    void SetUseHardwareOcclusionFlags(int flags);
    int GetUseHardwareOcclusion() const;
    // Fake shadows.
    void SetUseFakeShadows(QEL_CFG_OnOff on);
    int GetUseFakeShadows() const;
    void SetAccurateFakeShadows(int on);
    int GetAccurateFakeShadows() const;
    void SetFakeShadowDirection(const QelVector_cl& direction);
    QelVector_cl GetFakeShadowDirection() const;
    void SetFakeShadowColor(VColorRef color);
    VColorRef GetFakeShadowColor() const;
    // The per-pixel lighting attenuation bias, clamped to 0 .. 1.
    void SetPixelLightingAttenuationBias(float bias);
    float GetPixelLightingAttenuationBias() const;
    void SetUseAnimationBoundingBoxes(int on);
    int GetUseAnimationBoundingBoxes() const;
    void SetUseOpenGLTexelShift(int on);
    int GetUseOpenGLTexelShift() const;
    // Frames a fast geometry block may go unused (asserts 2 .. 99).
    void SetCacheTimeoutFrames(unsigned int frames);
    unsigned int GetCacheTimeoutFrames() const;
    // Hardware lighting is always on: a warning only.
    void SetHardware_useLighting(QEL_CFG_OnOff on);
    // Polygon offset of filled polygons; off when both values are about 0.
    void SetPolygonZOffset(float factor, float units);
    // The static and dynamic lights at a point (each channel at most 255).
    void EvaluateBrightnessAtPoint(const QelVector_cl& point, uint8_t& red, uint8_t& green,
                                   uint8_t& blue) const;
    // The lights that pass the flags (QEL_LIGHTEVAL_*) at a point, with an optional normal; the
    // number of lights that contributed.
    int EvaluateBrightnessAtPointEx(const QelVector_cl& point, float traceOffset, QelVector_cl& color,
                                    int flags, const QelVector_cl* normal) const;

    // Coronas and lens flares.
    // Coronas (bit 0 of the effect flags) and lens flares (bit 1); the one-argument forms take the
    // other values from the record. At most MAX_LENS_FLARES flares.
    static constexpr int MAX_LENS_FLARES = 63;
    void SetCoronas(QEL_CFG_OnOff on);
    void SetCoronas(QEL_CFG_OnOff on, short unused, short minIntensity, float scale, short visibilityRadius,
                    QEL_CFG_OnOff rotation);
    int GetCoronas() const;
    void SetLensFlares(QEL_CFG_OnOff on);
    // A flare count above the limit keeps the limit, with a warning.
    void SetLensFlares(QEL_CFG_OnOff on, short minIntensity, float scale, short radius, short flareCount);
    int GetLensFlares() const;
    void SetCoronaUseBackBufferReadBack(QEL_CFG_OnOff on);
    // Block sizes of the visibility tests: 1, 2, 4, 6 or 8 (1), else 0 keeping the size.
    int SetCoronaCheckBlockSize(int size);
    int GetCoronaCheckBlockSize() const;
    int SetLensFlareCheckBlockSize(int size);
    int GetLensFlareCheckBlockSize() const;
    // Fade-in and fade-out in milliseconds, each 0 .. 32767 (1), else 0 keeping them.
    int SetCoronaGlowTime(int fadeIn, int fadeOut);
    void GetCoronaGlowTime(int& fadeIn, int& fadeOut) const;
    int SetLensFlareGlowTime(int fadeIn, int fadeOut);
    void GetLensFlareGlowTime(int& fadeIn, int& fadeOut) const;
    void SetCoronaDepthBias(float bias);
    float GetCoronaDepthBias() const;
    int EnableCoronaDistanceScale(QEL_CFG_OnOff on);
    int IsCoronaDistanceScaleEnabled() const;
    // The switch follows on; with on, 0 <= start < end is needed (else 0, distances kept).
    int SetCoronaFadeOutDistance(QEL_CFG_OnOff on, float start, float end);
    void GetCoronaFadeOutDistance(int& on, float& start, float& end) const;
    int SetLensFlareFadeOutDistance(QEL_CFG_OnOff on, float start, float end);
    void GetLensFlareFadeOutDistance(int& on, float& start, float& end) const;
    void SetUseFarClipPlaneForCoronas(QEL_CFG_OnOff on);
    int GetUseFarClipPlaneForCoronas() const;

    // Screen, frame and GL.
    void SetScreenBlanking(QEL_CFG_OnOff on, QEL_CFG_ClearScreenMode mode, VColorRef color);
    void SetSurfaceManipulations(QEL_CFG_OnOff on);
    void SetSurfaceManipulations(QEL_CFG_OnOff on, int a, int b);
    void SetVideoWait(QEL_CFG_OnOff verticalSync, QEL_CFG_OnOff finish);
    void SetAnimInterpolation(QEL_CFG_OnOff first, QEL_CFG_OnOff second);
    void SetEntityStateBracketing(uint8_t on);
    // The switch before the GL error check (applied from the record only).
    void ApplyConfigSwitch(QEL_CFG_OnOff on);
    void SetCheckForGLErrors(QEL_CFG_OnOff on);
    // Ignored entirely once the video mode is set.
    void SetFastGeomMemory(QEL_CFG_OnOff on, QEL_CFG_FastGeomMemType type, int size);
    void SetDepthOffsetEpsilon(float epsilon);
    // Maximum dynamic lights, two further sizes, maximum object types, a fifth size.
    void SetGlobalMaxSizes(int dynamicLights, int size2, int size3, int objectTypes, int size5);
    // 1 switches the polygon mode to lines, 0 back to fill; other values are only stored.
    void SetHardwareLineMode(QEL_CFG_OnOff on);
    void SetGlobalAlphaTestThreshold(float threshold);
    float GetGlobalAlphaTestThreshold() const;

    // The four version numbers at the head of the dynamic light shader file; 1.
    int GetDynLightFileVersion(short& a, short& b, short& c, short& d) const;
    // The text of the last OpenGL error (taking it), or null.
    const char* Get3DAPIErrorString() const;
    // Tessellates the visible patches and heightfields into fast geometry memory; the entities'
    // pre-cache.
    void PreCacheHigherOrderPrimitives();
    void PreCacheEntities();

    // Render to texture. Without flag 2 a job is scheduled and rendered at the start of the next
    // scene rendering (jobs are scheduled anew each frame); with flag 2 the scene is rendered into
    // the texture at once. 0 without a texture, for update mode 1, for a texture not visible since
    // the last job run (update mode 0) and for one that keeps its mipmaps.
    int RenderToTexture(const QelTextureManipulationData_t& dest, const QelVector_cl& position,
                        const QelMatrix3x3_cl& rotation, const float fov[2], float nearClip, float farClip,
                        int flags);
    // Near plane 5 and far plane 32000.
    int RenderToTexture(const QelTextureManipulationData_t& dest, const QelVector_cl& position,
                        const QelMatrix3x3_cl& rotation, const float fov[2], int flags);
    // A render context into its render target.
    int RenderToTexture(QelRenderContext_cl* context, int flags);
    // Copies the frame-buffer rectangle at (x, y) of the texture's size, or of the given size
    // clamped to the texture's, into the texture.
    int CopyToTexture(const QelTextureManipulationData_t& dest, int x, int y, int flags);
    int CopyToTexture(const QelTextureManipulationData_t& dest, int x, int y, int width, int height,
                      int flags);

    // Depth read-back of the size × size block (a power of two, at most 32) centred at (x, y), y
    // counted from the top: the pixels whose view depth lies beyond `depth`; their number, with a
    // result array (size × size bytes, rows from the bottom) marking them 1.
    int GetZBufferReadback(int x, int y, int size, float depth, bool* results = nullptr);
    // That number over size × size.
    float GetZBufferReadbackIntensity(int x, int y, int size, float depth);
};
