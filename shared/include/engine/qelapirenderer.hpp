// QelRenderer_cl (Quelta::Renderer): the settings interface of the renderer. Each setter writes the
// member of Quelta::Config that holds the setting, so that the record always describes the running
// engine, and the renderer core's own copy of the value, which is what the renderer reads.
// Quelta::Init applies the whole configuration record through these setters.
#pragma once

#include <engine/qelapiconfig.hpp>

#include <kesto/vcolorref.hpp>

class QelVector_cl;

class QelRenderer_cl
{
public:
    QelRenderer_cl() = default;
    QelRenderer_cl(const QelRenderer_cl&) = delete;
    QelRenderer_cl& operator=(const QelRenderer_cl&) = delete;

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
    void SetTextureDetail(QEL_CFG_TextureDetail detail);
    void SetProceduralTextures(QEL_CFG_OnOff on);
    void SetHardwareMipmapping(QEL_CFG_OnOff on);
    // The texture compression switch from the record; it stays off without S3TC support.
    void ApplyTextureCompressionConfig(QEL_CFG_OnOff on);
    void ApplyCompressionDependentSwitch(QEL_CFG_OnOff on);
    void SetHardware_useBumpmapCompression(QEL_CFG_OnOff on);

    // Curved surfaces and heightfields.
    void SetCurvedSurfaces(QEL_CFG_OnOff on, QEL_CFG_Detail5Steps detail, QEL_CFG_Detail3Steps lightingDetail,
                           QEL_CFG_OnOff option, QEL_CFG_Detail3Steps collisionAccuracy);
    void SetHeightfields(QEL_CFG_OnOff on, QEL_CFG_OnOff option, QEL_CFG_Detail5Steps renderDetail,
                         QEL_CFG_Detail5Steps collisionAccuracy);
    // The byte budget of the patch tessellation cache.
    void ApplyConfigValue(int tessellationCacheSize);
    void SetPatchTesselationScheme(QEL_CFG_PatchTesselationScheme scheme);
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
    void SetAllowModelSelfShadowing(QEL_CFG_OnOff on);
    void SetShowShadowSilhouettes(QEL_CFG_OnOff on);
    void SetStencilShadowBufferSizes(int first, int second);
    void SetHardwareStencilBuffer(QEL_CFG_OnOff on);

    // Lighting.
    void SetSpecularity(QEL_CFG_OnOff on, QEL_CFG_Detail3Steps detail, short value);
    void SetPerformSpecularPassForStaticLights(QEL_CFG_OnOff on);
    void SetBumpmap(QEL_CFG_OnOff on);
    // The first argument goes to the record's first element (+0x1A4), the second to +0x1A8.
    void SetCollapsedGLLighting(QEL_CFG_OnOff world, QEL_CFG_OnOff models);
    // a goes to the record's second element, b to its first.
    void SetPerPixelLighting(QEL_CFG_OnOff a, QEL_CFG_OnOff b);
    void SetGlobalHWLightIntensityAdjustment(float factor);
    void SetInaccurateLighting(QEL_CFG_OnOff on);
    void SetAllowModelsHWLightingFallback(QEL_CFG_OnOff on);
    void SetLightRangeCutoff(QEL_CFG_OnOff on);
    // 1 when the mode was applied; 0 before the video mode is set.
    int SetLightingMode(QEL_CFG_LightingMode mode);
    QEL_CFG_LightingMode GetLightingMode() const;
    void SetDefaultLightColor(VColorRef color);
    VColorRef GetDefaultLightColor() const;
    // The colour of the dummy lightmap page that a world without lighting information gets (black
    // until set).
    void SetDefaultLightmapColor(VColorRef color);
    VColorRef GetDefaultLightmapColor() const;
    // The default light colour counts as ambient light in the light evaluations.
    void SetUseDefaultLightColorAsAmbientLight(QEL_CFG_OnOff on);
    // The static and dynamic lights at a point (each channel at most 255).
    void EvaluateBrightnessAtPoint(const QelVector_cl& point, uint8_t& red, uint8_t& green,
                                   uint8_t& blue) const;
    // The lights that pass the flags (QEL_LIGHTEVAL_*) at a point, with an optional normal; the
    // number of lights that contributed.
    int EvaluateBrightnessAtPointEx(const QelVector_cl& point, float traceOffset, QelVector_cl& color,
                                    int flags, const QelVector_cl* normal) const;

    // Coronas and lens flares.
    void SetCoronas(QEL_CFG_OnOff on, short unused, short minIntensity, float scale, short visibilityRadius,
                    QEL_CFG_OnOff rotation);
    void SetLensFlares(QEL_CFG_OnOff on, short minIntensity, float scale, short radius, short flareCount);
    void SetCoronaUseBackBufferReadBack(QEL_CFG_OnOff on);

    // Screen, frame and GL.
    void SetScreenBlanking(QEL_CFG_OnOff on, QEL_CFG_ClearScreenMode mode, VColorRef color);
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

    // Field of view and perspective. A perspective p is the pixel distance of a 320-pixel-wide
    // screen at unit depth; angles are degrees.
    static void PerspectiveToAngles(float perspective, float& angleX, float& angleY, float aspect);
    static float AngleXToPerspective(float angle);
    // The last angles the view update got, and those with a zero angle completed from the aspect.
    void GetFOV(float& fovX, float& fovY) const;
    void GetFinalFOV(float& fovX, float& fovY) const;
    // Run when a render context's view is applied: stores the two angles, then completes them.
    void UpdateFOV(float fovX, float fovY);
    // Completes the stored angles for the current view size (nothing while it is 0) and computes the
    // global perspective values from them.
    void CompleteFOV();
    // The applied context's clip distances: the core's near plane, and its render depth (clamped to
    // 160000000 with a warning).
    void ApplyNearPlane(float nearClip);
    void ApplyRenderDepth(int renderDepth);
    // The applied context's reverse-cull mode.
    void ApplyReverseCullMode(bool on);

private:
    float m_fFOV[2] = {90.0f, 73.739795f};
    float m_fFinalFOV[2] = {90.0f, 73.739795f};
};
