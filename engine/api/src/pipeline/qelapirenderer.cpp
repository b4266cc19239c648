// Serves the engine's start, every world load and the frame's render step: the renderer settings.
#include <engine/qelapimath.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirenderer.hpp>
#include <engine/qelapivector.hpp>
#include <engine/qelapivideo.hpp>

#include <renderer/qelcorerendercache.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcoreview.hpp>

#include <kesto/kgl.hpp>
#include <world/qelcorelightsources.hpp>
#include <world/qelcorevisibility.hpp>

#include <kesto/vassert.hpp>

#include <cmath>

namespace
{
QelConfig3_t& Config()
{
    return Quelta::Config;
}

uint8_t IsOn(QEL_CFG_OnOff value)
{
    return value == QEL_CFG_ON ? 1 : 0;
}

uint8_t NonZero(int value)
{
    return value != 0 ? 1 : 0;
}

// The core's fixed-point scales: truncated toward zero, saturated at the 32-bit range, 0 for NaN
// (a host's record may hold any float).
int32_t FixedScale(float scale)
{
    return QelTruncateToInt32(double(scale) * 256.0);
}
} // namespace

void QelRenderer_cl::SetVisibility(QEL_CFG_OnOff on)
{
    Config().visibility = on;
    g_RendererCore.bVisibility = NonZero(on);
}

QEL_CFG_OnOff QelRenderer_cl::GetVisibility() const
{
    return g_RendererCore.bVisibility ? QEL_CFG_ON : QEL_CFG_OFF;
}

void QelRenderer_cl::ApplyVisibilityConfig(int split, int extent, int count)
{
    Config().visibilityConfig[0] = split;
    Config().visibilityConfig[1] = extent;
    Config().visibilityConfig[2] = count;
    g_RendererCore.iVisAreaSplit[0] = split;
    g_RendererCore.iVisAreaSplit[1] = extent;
    g_RendererCore.iVisAreaSplit[2] = count;
    g_VisAreaSplitConfig = {split, extent, count};
}

void QelRenderer_cl::SetOctreeLeafSize(int size)
{
    Config().octreeLeafSize = size;
    g_RendererCore.iOctreeLeafSize = size;
}

void QelRenderer_cl::SetSortTranslucentPrimitives(QEL_CFG_OnOff on)
{
    Config().sortTranslucentPrimitives = on;
    g_RendererCore.bSortTranslucent = NonZero(on);
}

void QelRenderer_cl::SetPortalCullingAccuracy(QEL_CFG_Detail5Steps accuracy)
{
    VASSERT_TEXT(accuracy >= QEL_D5_VERYLOW && accuracy <= QEL_D5_VERYHIGH,
                 "accuracy>=QEL_D5_VERYLOW && accuracy<=QEL_D5_VERYHIGH");
    Config().portalCullingAccuracy = accuracy;
    g_RendererCore.iPortalCullingAccuracy = accuracy;
    if (accuracy >= QEL_D5_VERYLOW && accuracy <= QEL_D5_VERYHIGH)
        g_iPortalCullingAccuracy = uint8_t(accuracy);
}

void QelRenderer_cl::SetModelSortingCriterion(int criterion)
{
    Config().modelSortingCriterion = criterion;
    g_RendererCore.iModelSortingCriterion = uint8_t(criterion);
}

void QelRenderer_cl::SetObjectLevelOfDetail(QEL_CFG_Detail5Steps detail)
{
    VASSERT_TEXT(detail >= QEL_D5_VERYLOW && detail <= QEL_D5_VERYHIGH,
                 "objectLOD>=QEL_D5_VERYLOW && objectLOD<=QEL_D5_VERYHIGH");
    static constexpr float kFactors[5] = {2.0f, 1.5f, 1.0f, 0.66f, 0.33f};
    Config().objectLevelOfDetail = detail;
    if (detail >= QEL_D5_VERYLOW && detail <= QEL_D5_VERYHIGH)
        g_RendererCore.fObjectLODFactor = kFactors[detail];
}

void QelRenderer_cl::SetObjectLevelOfDetailStatus(int a, int b)
{
    g_RendererCore.bObjectLODStatus[0] = NonZero(a);
    g_RendererCore.bObjectLODStatus[1] = NonZero(b);
}

void QelRenderer_cl::SetTextureDetail(QEL_CFG_TextureDetail detail)
{
    Config().textureDetail = detail;
    g_RendererCore.iTextureDetail = detail;
}

void QelRenderer_cl::SetProceduralTextures(QEL_CFG_OnOff on)
{
    Config().proceduralTextures = on;
    g_RendererCore.bProceduralTextures = NonZero(on);
}

void QelRenderer_cl::SetHardwareMipmapping(QEL_CFG_OnOff on)
{
    Config().hardwareMipmapping = on;
    g_RendererCore.bHardwareMipmapsDisabled = on ? 0 : 1;
}

void QelRenderer_cl::ApplyTextureCompressionConfig(QEL_CFG_OnOff on)
{
    // No extension table exists yet, so S3TC counts as absent and the core switch stays off.
    Config().useTextureCompression = on;
    g_RendererCore.bTextureCompression = 0;
}

void QelRenderer_cl::ApplyCompressionDependentSwitch(QEL_CFG_OnOff on)
{
    QEL_CFG_OnOff value =
        Quelta::Video.IsInitialized() && !g_RendererCore.bTextureCompression ? QEL_CFG_OFF : on;
    Config().compressionDependentSwitch = value;
    g_RendererCore.bCompressionDependentSwitch = NonZero(value);
}

void QelRenderer_cl::SetHardware_useBumpmapCompression(QEL_CFG_OnOff on)
{
    Config().useBumpmapCompression = on;
    g_RendererCore.bBumpmapCompression = IsOn(on);
}

void QelRenderer_cl::SetCurvedSurfaces(QEL_CFG_OnOff on, QEL_CFG_Detail5Steps detail,
                                       QEL_CFG_Detail3Steps lightingDetail, QEL_CFG_OnOff option,
                                       QEL_CFG_Detail3Steps collisionAccuracy)
{
    VASSERT_TEXT(detail >= QEL_D5_VERYLOW && detail <= QEL_D5_VERYHIGH,
                 "detail>=QEL_D5_VERYLOW && detail<=QEL_D5_VERYHIGH");
    VASSERT_TEXT(lightingDetail >= QEL_D3_LOW && lightingDetail <= QEL_D3_HIGH,
                 "lightingDetail>=QEL_D3_LOW && lightingDetail<=QEL_D3_HIGH");
    VASSERT_TEXT(collisionAccuracy >= QEL_D3_LOW && collisionAccuracy <= QEL_D3_HIGH,
                 "collisionAccuracy>=QEL_D3_LOW && collisionAccuracy<=QEL_D3_HIGH");
    Config().curvedSurfaces = on;
    Config().curveDetail = detail;
    Config().curveLightingDetail = lightingDetail;
    Config().curvedSurfacesOption = option;
    Config().curveCollisionAccuracy = collisionAccuracy;
    g_RendererCore.bCurvedSurfaces = NonZero(on);
    g_RendererCore.iCurveDetail = detail > 3 ? 4 : detail;
    g_RendererCore.iCurveCollisionAccuracy = collisionAccuracy;
}

void QelRenderer_cl::SetHeightfields(QEL_CFG_OnOff on, QEL_CFG_OnOff option,
                                     QEL_CFG_Detail5Steps renderDetail,
                                     QEL_CFG_Detail5Steps collisionAccuracy)
{
    VASSERT_TEXT(renderDetail >= QEL_D5_VERYLOW && renderDetail <= QEL_D5_VERYHIGH,
                 "renderDetail>=QEL_D5_VERYLOW && renderDetail<=QEL_D5_VERYHIGH");
    VASSERT_TEXT(collisionAccuracy >= QEL_D5_VERYLOW && collisionAccuracy <= QEL_D5_VERYHIGH,
                 "collisionAccuracy>=QEL_D5_VERYLOW && collisionAccuracy<=QEL_D5_VERYHIGH");
    Config().heightfields = on;
    Config().heightfieldsOption = option;
    Config().heightfieldDetail = renderDetail;
    Config().heightfieldCollisionAccurary = collisionAccuracy;
    g_RendererCore.bHeightfields = NonZero(on);
    g_RendererCore.bHeightfieldsOption = NonZero(option);
    g_RendererCore.iHeightfieldDetail = renderDetail;
    g_RendererCore.iHeightfieldCollisionAccuracy = collisionAccuracy;
}

void QelRenderer_cl::ApplyConfigValue(int tessellationCacheSize)
{
    Config().tessellationCacheSize = tessellationCacheSize;
    g_RendererCore.iTessellationCacheSize = tessellationCacheSize;
}

void QelRenderer_cl::SetPatchTesselationScheme(QEL_CFG_PatchTesselationScheme scheme)
{
    Config().patchTesselationScheme = scheme;
    g_RendererCore.iPatchTesselationScheme = scheme == 1 ? 1 : (scheme == 2 ? 0 : 2);
}

void QelRenderer_cl::ApplyConfigValuePair(int renderCacheSize, QEL_CFG_OnOff renderCacheSwitch)
{
    Config().renderCacheSize = renderCacheSize;
    Config().renderCacheSwitch = renderCacheSwitch;
    g_iRenderCacheSize = uint32_t(renderCacheSize);
    g_RendererCore.bRenderCacheSwitch = NonZero(renderCacheSwitch);
}

void QelRenderer_cl::SetShadows(QEL_CFG_OnOff models, QEL_CFG_OnOff world)
{
    Config().modelShadows = models;
    Config().worldShadows = world;
    g_RendererCore.bEntitiesCastShadows = NonZero(models);
    g_RendererCore.bWorldCastsShadows = NonZero(world);
}

void QelRenderer_cl::ApplyShadowConfig(QEL_CFG_OnOff models, QEL_CFG_OnOff world, int option, int maxDistance,
                                       QEL_CFG_Detail5Steps modelShadowLOD)
{
    VASSERT_TEXT(modelShadowLOD >= QEL_D5_VERYLOW && modelShadowLOD <= QEL_D5_VERYHIGH,
                 "modelLOD>=QEL_D5_VERYLOW && modelLOD<=QEL_D5_VERYHIGH");
    SetShadows(models, world);
    Config().shadowOption = option;
    SetMaxShadowDistance(maxDistance);
    Config().modelShadowLOD = modelShadowLOD;
    g_RendererCore.iModelShadowLOD = modelShadowLOD;
}

void QelRenderer_cl::ApplyShadowExtraConfig(int first, int second)
{
    Config().shadowExtra[0] = first;
    Config().shadowExtra[1] = second;
    g_RendererCore.iShadowExtraValue = second;
}

void QelRenderer_cl::ApplyConfigSwitchPair(QEL_CFG_OnOff onWorld, QEL_CFG_OnOff onEntities)
{
    Config().shadowsOnWorld = onWorld;
    Config().shadowsOnEntities = onEntities;
    g_RendererCore.iShadowReceiverMode = NonZero(onWorld) * 2 + NonZero(onEntities);
}

void QelRenderer_cl::SetMaxShadowDistance(int distance)
{
    Config().maxShadowDistance = distance;
    g_RendererCore.iMaxShadowDistance = distance;
}

void QelRenderer_cl::SetAllowModelSelfShadowing(QEL_CFG_OnOff on)
{
    Config().allowModelSelfShadowing = on;
    g_RendererCore.bAllowModelSelfShadowing = NonZero(on);
}

void QelRenderer_cl::SetShowShadowSilhouettes(QEL_CFG_OnOff on)
{
    Config().showShadowSilhouettes = on;
    if (on)
        g_RendererCore.iShadowDebugFlags |= 0x80u;
    else
        g_RendererCore.iShadowDebugFlags &= ~0x80u;
}

void QelRenderer_cl::SetStencilShadowBufferSizes(int first, int second)
{
    Config().stencilShadowBufferSizes[0] = first;
    Config().stencilShadowBufferSizes[1] = second;
    g_RendererCore.iStencilShadowBufferSizes[0] = first;
    g_RendererCore.iStencilShadowBufferSizes[1] = second;
}

void QelRenderer_cl::SetHardwareStencilBuffer(QEL_CFG_OnOff on)
{
    Config().hardwareStencilBuffer = on;
    g_RendererCore.bStencilBuffer = NonZero(on);
}

void QelRenderer_cl::SetSpecularity(QEL_CFG_OnOff on, QEL_CFG_Detail3Steps detail, short value)
{
    (void)detail;
    Config().specularity = on;
    Config().specularityValue = value;
    g_RendererCore.bSpecularity = NonZero(on);
    g_RendererCore.iSpecularityDetail = 3;
}

void QelRenderer_cl::SetPerformSpecularPassForStaticLights(QEL_CFG_OnOff on)
{
    Config().performSpecularPassForStaticLights = on;
    g_RendererCore.bSpecularPassForStaticLights = NonZero(on);
}

void QelRenderer_cl::SetBumpmap(QEL_CFG_OnOff on)
{
    Config().bumpmap = on;
    g_RendererCore.bBumpmap = NonZero(on);
}

void QelRenderer_cl::SetCollapsedGLLighting(QEL_CFG_OnOff world, QEL_CFG_OnOff models)
{
    Config().collapsedGLLighting[0] = world;
    Config().collapsedGLLighting[1] = models;
    g_RendererCore.bCollapsedGLLighting[0] = NonZero(world);
    g_RendererCore.bCollapsedGLLighting[1] = NonZero(models);
}

void QelRenderer_cl::SetPerPixelLighting(QEL_CFG_OnOff a, QEL_CFG_OnOff b)
{
    Config().perPixelLighting[0] = b;
    Config().perPixelLighting[1] = a;
    g_RendererCore.bPerPixelLighting[0] = NonZero(b);
    g_RendererCore.bPerPixelLighting[1] = NonZero(a);
}

void QelRenderer_cl::SetGlobalHWLightIntensityAdjustment(float factor)
{
    if (!(factor >= 0.0f))
        factor = 0.0f;
    Config().globalHWLightIntensityAdjustment = factor;
    g_RendererCore.fHWLightIntensityFactor = 4.0f * factor;
    g_fHWLightIntensityFactor = 4.0f * factor;
}

void QelRenderer_cl::SetInaccurateLighting(QEL_CFG_OnOff on)
{
    Config().inaccurateLighting = on;
    g_RendererCore.bInaccurateLighting = IsOn(on);
}

void QelRenderer_cl::SetAllowModelsHWLightingFallback(QEL_CFG_OnOff on)
{
    Config().allowModelsHWLightingFallback = on;
    g_RendererCore.bHWLightingFallback = IsOn(on);
}

void QelRenderer_cl::SetLightRangeCutoff(QEL_CFG_OnOff on)
{
    uint8_t value = IsOn(on);
    g_RendererCore.bLightingChanged = value != g_RendererCore.bLightRangeCutoff ? 1 : 0;
    g_RendererCore.bLightRangeCutoff = value;
}

int QelRenderer_cl::SetLightingMode(QEL_CFG_LightingMode mode)
{
    Config().lightingMode = mode;
    // The core's mode mapping comes with the renderer core; until then every mode is accepted once
    // the video mode is set.
    return Quelta::Video.IsInitialized() ? 1 : 0;
}

QEL_CFG_LightingMode QelRenderer_cl::GetLightingMode() const
{
    return Quelta::Config.lightingMode;
}

void QelRenderer_cl::SetDefaultLightColor(VColorRef color)
{
    g_RendererCore.defaultLightColor = color;
    g_DefaultLightColor = color;
}

void QelRenderer_cl::SetUseDefaultLightColorAsAmbientLight(QEL_CFG_OnOff on)
{
    g_bDefaultLightColorAsAmbient = on == QEL_CFG_ON;
}

void QelRenderer_cl::EvaluateBrightnessAtPoint(const QelVector_cl& point, uint8_t& red, uint8_t& green,
                                               uint8_t& blue) const
{
    ::EvaluateBrightnessAtPoint(point, red, green, blue);
}

int QelRenderer_cl::EvaluateBrightnessAtPointEx(const QelVector_cl& point, float traceOffset,
                                                QelVector_cl& color, int flags,
                                                const QelVector_cl* normal) const
{
    return EvaluateLightingAtPointEx(point, traceOffset, color, flags, normal);
}

VColorRef QelRenderer_cl::GetDefaultLightColor() const
{
    return g_RendererCore.defaultLightColor;
}

void QelRenderer_cl::SetCoronas(QEL_CFG_OnOff on, short unused, short minIntensity, float scale,
                                short visibilityRadius, QEL_CFG_OnOff rotation)
{
    (void)unused;
    Config().coronas = on;
    Config().coronaShort1 = minIntensity;
    Config().coronaFloat = scale;
    Config().coronaShort2 = visibilityRadius;
    Config().coronaSwitch = rotation;
    if (on == QEL_CFG_ON)
    {
        g_RendererCore.iCoronaFadeOutTime = 0;
        g_RendererCore.iCoronaMinIntensity = minIntensity;
        g_RendererCore.iCoronaScale = FixedScale(scale);
        g_RendererCore.iCoronaRadius = visibilityRadius;
        g_RendererCore.bCoronaRotation = NonZero(rotation);
        g_RendererCore.iEffectFlags |= 1u;
    }
    else
        g_RendererCore.iEffectFlags &= 2u;
}

void QelRenderer_cl::SetLensFlares(QEL_CFG_OnOff on, short minIntensity, float scale, short radius,
                                   short flareCount)
{
    Config().lensFlares = on;
    Config().lensFlareShort1 = minIntensity;
    Config().lensFlareFloat = scale;
    Config().lensFlareShort2 = radius;
    Config().lensFlareShort3 = flareCount;
    if (on == QEL_CFG_ON)
    {
        g_RendererCore.iLensFlareMinIntensity = minIntensity;
        g_RendererCore.iLensFlareScale = FixedScale(scale);
        g_RendererCore.iLensFlareRadius = radius;
        g_RendererCore.iLensFlareCount = flareCount;
        g_RendererCore.iEffectFlags |= 2u;
    }
    else
        g_RendererCore.iEffectFlags &= 1u;
}

void QelRenderer_cl::SetCoronaUseBackBufferReadBack(QEL_CFG_OnOff on)
{
    Config().coronaUseBackBufferReadBack = on;
    g_RendererCore.bCoronaReadBack = NonZero(on);
}

void QelRenderer_cl::SetScreenBlanking(QEL_CFG_OnOff on, QEL_CFG_ClearScreenMode mode, VColorRef color)
{
    Config().screenBlanking = on;
    Config().clearScreenMode = mode;
    Config().blankingColor[0] = color.r;
    Config().blankingColor[1] = color.g;
    Config().blankingColor[2] = color.b;
    g_RendererCore.bScreenBlanking = NonZero(on);
    g_RendererCore.eClearScreenMode = mode;
    g_RendererCore.blankingColor = VColorRef(color.r, color.g, color.b);
}

void QelRenderer_cl::SetSurfaceManipulations(QEL_CFG_OnOff on, int a, int b)
{
    Config().surfaceManipulations = on;
    g_RendererCore.bSurfaceManipulations = NonZero(on);
    g_RendererCore.iSurfaceManipulationValues[0] = a;
    g_RendererCore.iSurfaceManipulationValues[1] = b;
}

void QelRenderer_cl::SetVideoWait(QEL_CFG_OnOff verticalSync, QEL_CFG_OnOff finish)
{
    Config().videoWait[0] = verticalSync;
    Config().videoWait[1] = finish;
    g_RendererCore.bVerticalSync = NonZero(verticalSync);
    g_RendererCore.bFinishAfterSetup = NonZero(finish);
}

void QelRenderer_cl::SetAnimInterpolation(QEL_CFG_OnOff first, QEL_CFG_OnOff second)
{
    Config().animInterpolation[0] = first;
    Config().animInterpolation[1] = second;
    g_RendererCore.bAnimInterpolation[0] = NonZero(first);
    g_RendererCore.bAnimInterpolation[1] = NonZero(second);
}

void QelRenderer_cl::SetEntityStateBracketing(uint8_t on)
{
    g_RendererCore.bEntityStateBracketing = on;
}

void QelRenderer_cl::ApplyConfigSwitch(QEL_CFG_OnOff on)
{
    Config().configSwitch = on;
    g_RendererCore.bConfigSwitch = NonZero(on);
}

void QelRenderer_cl::SetCheckForGLErrors(QEL_CFG_OnOff on)
{
    Config().checkForGLErrors = on;
    g_RendererCore.bCheckGLErrors = NonZero(on);
}

void QelRenderer_cl::SetFastGeomMemory(QEL_CFG_OnOff on, QEL_CFG_FastGeomMemType type, int size)
{
    if (Quelta::Video.IsInitialized())
        return;
    Config().fastGeomMemory = on;
    Config().fastGeomMemType = type;
    Config().fastGeomMemSize = size;
    g_RendererCore.bFastGeomMemory = NonZero(on);
    g_RendererCore.iFastGeomMemType = type;
    g_RendererCore.iFastGeomMemSize = size;
}

void QelRenderer_cl::SetDepthOffsetEpsilon(float epsilon)
{
    Config().depthOffsetEpsilon = epsilon;
    g_RendererCore.fDepthOffsetEpsilon = epsilon;
}

void QelRenderer_cl::SetGlobalMaxSizes(int dynamicLights, int size2, int size3, int objectTypes, int size5)
{
    Config().globalMaxDynamicLights = dynamicLights;
    Config().globalMaxSize2 = size2;
    Config().globalMaxSize3 = size3;
    Config().globalMaxObjectTypes = objectTypes;
    Config().globalMaxSize5 = size5;
    const int sizes[5] = {dynamicLights, size2, size3, objectTypes, size5};
    for (int i = 0; i < 5; ++i)
        g_RendererCore.iMaxSizes[i] = sizes[i];
}

void QelRenderer_cl::SetHardwareLineMode(QEL_CFG_OnOff on)
{
    Config().hardwareLineMode = on;
    if (on != QEL_CFG_ON && on != QEL_CFG_OFF)
        return;
    g_RendererCore.bHardwareLineMode = IsOn(on);
    // The wireframe switch; without an OpenGL context only the setting, which the frame set-up
    // applies.
    if (!KGLGetCurrentContext())
        g_CoreView.bWireframe = IsOn(on) ? 1 : 0;
    else if (IsOn(on))
        SetWireframeOn();
    else
        SetWireframeOff();
}

void QelRenderer_cl::SetGlobalAlphaTestThreshold(float threshold)
{
    g_RendererCore.fAlphaTestThreshold = threshold;
}

float QelRenderer_cl::GetGlobalAlphaTestThreshold() const
{
    return g_RendererCore.fAlphaTestThreshold;
}
