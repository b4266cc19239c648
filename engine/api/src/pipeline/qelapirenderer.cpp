// Serves the engine's start, every world load and the frame's render step: the renderer settings.
#include <engine/qelapidisplay.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapimath.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirendercontext.hpp>
#include <engine/qelapirenderer.hpp>
#include <engine/qelapivector.hpp>
#include <engine/qelapivideo.hpp>

#include <materials/qelcoretexturemanager.hpp>
#include <renderer/qelcorebeziertessellation.hpp>
#include <renderer/qelcorecamera.hpp>
#include <renderer/qelcoredynlightshaders.hpp>
#include <renderer/qelcoregl.hpp>
#include <renderer/qelcorelightingmode.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcorerendercache.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcorerenderersettings.hpp>
#include <renderer/qelcorerenderhelpers.hpp>
#include <renderer/qelcoreview.hpp>
#include <services/qelcoreframestate.hpp>
#include <tables/qelcorebezierpatches.hpp>
#include <tables/qelcoreelementqueues.hpp>
#include <tables/qelcoreheightfields.hpp>

#include <kesto/kgl.hpp>
#include <world/qelcorelightsources.hpp>
#include <world/qelcorevisibility.hpp>

#include <kesto/vassert.hpp>

#include <cmath>

namespace
{
// Gives the methods below the one settings record, Quelta::Config, by reference, so a write
// through it is seen by the whole engine. Most setters store a request twice: as given in this
// record, and converted to a byte, factor or bit in g_RendererCore or another renderer global. The
// two can differ on purpose, since the record keeps what was asked for and the short overloads of
// SetCoronas and SetLensFlares replay it later. A setter that changes one side has to keep the
// other in step. Projection, clip planes and culling go through the main render context instead,
// and come back through UpdateFOV and the Apply methods.
QelConfig3_t& Config()
{
    return Quelta::Config;
}

// Accepts QEL_CFG_ON alone, so any other value counts as off. NonZero below treats such a value as
// on, which means that swapping the two helpers changes how an unusual value in a host's record is
// read.
uint8_t IsOn(QEL_CFG_OnOff value)
{
    return value == QEL_CFG_ON ? 1 : 0;
}

// Compares before narrowing, so an int such as 256 gives 1; a plain cast to uint8_t would keep
// only the low byte and give 0. Code that multiplies or masks the result relies on it being
// exactly 0 or 1.
uint8_t NonZero(int value)
{
    return value != 0 ? 1 : 0;
}

// The core's fixed-point scales: truncated toward zero, saturated at the 32-bit range, 0 for NaN
// (a host's record may hold any float).
int32_t FixedScale(float scale)
{
    // A scale of 1.5 becomes 384 and 0.3 becomes 76. The product is formed in double so that a
    // very large float stays finite until the conversion saturates it.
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
    // Reads the core's byte and not the record, so the answer is one of the two enum values even
    // if SetVisibility was given something else.
    return g_RendererCore.bVisibility ? QEL_CFG_ON : QEL_CFG_OFF;
}

// The same three numbers are kept in the record, in iVisAreaSplit and in g_VisAreaSplitConfig.
// They are stored unchecked and in the same order in each place, so a new writer has to update all
// three together.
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

// The record and the core field take the value as given, while g_iPortalCullingAccuracy changes
// only for a value in range and otherwise keeps its last one.
void QelRenderer_cl::SetPortalCullingAccuracy(QEL_CFG_Detail5Steps accuracy)
{
    VASSERT_TEXT(accuracy >= QEL_D5_VERYLOW && accuracy <= QEL_D5_VERYHIGH,
                 "accuracy>=QEL_D5_VERYLOW && accuracy<=QEL_D5_VERYHIGH");
    Config().portalCullingAccuracy = accuracy;
    g_RendererCore.iPortalCullingAccuracy = accuracy;
    // The range is tested again here so that the narrowing to a byte does not depend on the
    // assertion above.
    if (accuracy >= QEL_D5_VERYLOW && accuracy <= QEL_D5_VERYHIGH)
        g_iPortalCullingAccuracy = uint8_t(accuracy);
}

void QelRenderer_cl::SetModelSortingCriterion(int criterion)
{
    Config().modelSortingCriterion = criterion;
    g_RendererCore.iModelSortingCriterion = uint8_t(criterion);
}

// Turns the step into a factor that falls as the detail rises: step 0 gives 2.0, step 2 the
// neutral 1.0 and step 4 gives 0.33.
void QelRenderer_cl::SetObjectLevelOfDetail(QEL_CFG_Detail5Steps detail)
{
    VASSERT_TEXT(detail >= QEL_D5_VERYLOW && detail <= QEL_D5_VERYHIGH,
                 "objectLOD>=QEL_D5_VERYLOW && objectLOD<=QEL_D5_VERYHIGH");
    // The step is used directly as the index, so the order of these five entries must follow the
    // enum. The range test below keeps the index inside the table; a step out of range leaves the
    // last factor in force.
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
    // The texture manager counts the other way round: detail 0 is passed as 2, 1 as 1, and
    // anything else as 0. The record and the core keep the original number.
    g_TextureManager.SetTextureDetail(detail == 0 ? 2 : detail == 1 ? 1 : 0);
}

void QelRenderer_cl::SetProceduralTextures(QEL_CFG_OnOff on)
{
    Config().proceduralTextures = on;
    g_RendererCore.bProceduralTextures = NonZero(on);
}

// The renderer and the texture manager both hold the opposite sense, a disabled flag, so on is
// stored as 0 in each. Only the record keeps the switch as the caller gave it.
void QelRenderer_cl::SetHardwareMipmapping(QEL_CFG_OnOff on)
{
    Config().hardwareMipmapping = on;
    g_RendererCore.bHardwareMipmapsDisabled = on ? 0 : 1;
    g_TextureManager.SetHardwareMipmapsDisabled(on ? 0 : 1);
}

void QelRenderer_cl::ApplyTextureCompressionConfig(QEL_CFG_OnOff on)
{
    // Before the video mode is set the extension table is empty and the switch stays off; the
    // renderer start applies the record's switch again.
    ::ApplyTextureCompressionSwitch(on);
}

// Hands over whether the video mode is already set along with the switch. The leading :: in the
// call is needed, because the member of the same name would otherwise hide the free function and
// the two arguments would not match it.
void QelRenderer_cl::ApplyCompressionDependentSwitch(QEL_CFG_OnOff on)
{
    ::ApplyCompressionDependentSwitch(on, Quelta::Video.IsInitialized());
}

void QelRenderer_cl::SetHardware_useBumpmapCompression(QEL_CFG_OnOff on)
{
    Config().useBumpmapCompression = on;
    g_RendererCore.bBumpmapCompression = IsOn(on);
}

// The switch goes to the core, and the two accuracies go to globals after clamping. The lighting
// detail and the option are stored in the record alone, so changing them here has no direct effect
// on g_RendererCore.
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
    // The globals are clamped rather than refused: a detail of 7 is stored as 4 and one of -1 as
    // 0, while a collision accuracy of 7 becomes 2. The record still holds the unclamped numbers.
    CurvedSurfaceDetailLevel = uint8_t(detail > 3 ? 4 : (detail < 0 ? 0 : detail));
    CurveCollisionAccuracy =
        uint8_t(collisionAccuracy > 2 ? 2 : (collisionAccuracy < 0 ? 0 : collisionAccuracy));
}

// Unlike the curved surface settings, both accuracies reach the core as given; the assertions
// state the range that callers have to keep.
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
    // The record keeps the size even when it is negative, so it can differ from the budget set
    // below: -1 stays -1 here and gives a budget of 0.
    Config().tessellationCacheSize = tessellationCacheSize;
    // The heightfield tessellation cache's budget (a negative size counts as none).
    TesselationCacheBudget = tessellationCacheSize > 0 ? uint32_t(tessellationCacheSize) : 0;
}

void QelRenderer_cl::SetPatchTesselationScheme(QEL_CFG_PatchTesselationScheme scheme)
{
    Config().patchTesselationScheme = scheme;
    // The core numbers the schemes differently from the enum: 1 stays 1, 2 becomes 0, and any
    // other value becomes 2. Compare the core field with the core's numbers, not with the enum.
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

// Sends the switches and the distance through SetShadows and SetMaxShadowDistance, so the record
// and the core are written the same way whether a whole configuration or a single setting is
// applied. The option is kept in the record only.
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

// Both values are recorded, but only the second one reaches the renderer core.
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
    // Packs both switches into one number, with the world in bit 2 and the entities in bit 1:
    // world on and entities off gives 2, both on gives 3. NonZero keeps a larger raw value from
    // spilling into the other bit. GetShadowsOnWorldEnabled and GetShadowsOnEntitiesEnabled take
    // the bits apart again.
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
    // Only bit 0x80 is changed, so other debug flags in the same word survive switching the
    // silhouettes on or off.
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

// The detail argument has no influence: the core's specularity detail is set to 3 on each call,
// even when the switch is off. The extra value goes to the record only.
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

void QelRenderer_cl::SetCollapsedGLLighting(QEL_CFG_OnOff models, QEL_CFG_OnOff world)
{
    // Index 0 stands for models and index 1 for the world, in the record and the core alike. The
    // two getters for collapsed lighting rely on this order.
    Config().collapsedGLLighting[0] = models;
    Config().collapsedGLLighting[1] = world;
    g_RendererCore.bCollapsedGLLighting[0] = NonZero(models);
    g_RendererCore.bCollapsedGLLighting[1] = NonZero(world);
}

// The arguments are stored crosswise: the second goes to index 0 and the first to index 1. The
// record and the core use the same order, so code that reads either array must not assume the
// order of the parameters.
void QelRenderer_cl::SetPerPixelLighting(QEL_CFG_OnOff a, QEL_CFG_OnOff b)
{
    Config().perPixelLighting[0] = b;
    Config().perPixelLighting[1] = a;
    g_RendererCore.bPerPixelLighting[0] = NonZero(b);
    g_RendererCore.bPerPixelLighting[1] = NonZero(a);
}

void QelRenderer_cl::SetGlobalHWLightIntensityAdjustment(float factor)
{
    // Written as a negated comparison so that NaN, which fails every ordered comparison, is turned
    // into 0 along with the negative factors.
    if (!(factor >= 0.0f))
        factor = 0.0f;
    Config().globalHWLightIntensityAdjustment = factor;
    // The renderer works with four times the configured factor, so a neutral 1.0 becomes 4.0. The
    // record keeps the unscaled number, and both scaled copies have to stay equal.
    g_RendererCore.fHWLightIntensityFactor = 4.0f * factor;
    g_fHWLightIntensityFactor = 4.0f * factor;
}

// One switch drives two flags that live in different structures; both take the strict reading of
// IsOn.
void QelRenderer_cl::SetInaccurateLighting(QEL_CFG_OnOff on)
{
    Config().inaccurateLighting = on;
    g_RendererCore.bInaccurateLighting = IsOn(on);
    g_RendererSettings.bInaccurateLightingSecond = IsOn(on);
}

void QelRenderer_cl::SetAllowModelsHWLightingFallback(QEL_CFG_OnOff on)
{
    Config().allowModelsHWLightingFallback = on;
    g_RendererCore.bHWLightingFallback = IsOn(on);
}

// Compares the new switch with the old one before storing it, and asks for a light update only on
// a real change. This setting has no entry in the record; the core's byte is its only home here.
void QelRenderer_cl::SetLightRangeCutoff(QEL_CFG_OnOff on)
{
    uint8_t value = IsOn(on);
    g_RendererCore.bLightingChanged = value != g_RendererCore.bLightRangeCutoff ? 1 : 0;
    // The dynamic lights' radii follow the switch at the next light pass.
    if (value != g_RendererCore.bLightRangeCutoff)
        g_DynlightShaders.MarkUpdateNeeded();
    // Has to stay the last step, because both comparisons above need the previous value.
    g_RendererCore.bLightRangeCutoff = value;
}

// Returns 1 only when the core has accepted the mode. An unknown mode is refused before anything
// is stored. A known mode is recorded first, so one that is set before the video start returns 0
// but remains in the record, as does one that the core then turns down.
int QelRenderer_cl::SetLightingMode(QEL_CFG_LightingMode mode)
{
    if (!IsKnownLightingMode(mode))
    {
        Quelta::Error.Warning("Unknown lighting mode %d", int(mode));
        return 0;
    }
    Config().lightingMode = mode;
    if (!Quelta::Video.IsInitialized())
        return 0;
    if (SetLightingModeCore(mode))
        return 1;
    Quelta::Error.Warning("Lighting mode is not supported");
    return 0;
}

QEL_CFG_LightingMode QelRenderer_cl::GetLightingMode() const
{
    // This is the mode last requested, which may never have been accepted by the core.
    // GetActiveLightingMode reads the core's own field instead.
    return Quelta::Config.lightingMode;
}

void QelRenderer_cl::SetDefaultLightColor(VColorRef color)
{
    // The colour is held twice, and GetDefaultLightColor reads this first copy. Writing only one
    // of them would let the getter and the users of the global disagree.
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

// The record takes the parameters in either case, so a later SetCoronas(on) can bring them back.
// The core's values change only when coronas are switched on; switching them off just drops the
// effect bit and leaves the old numbers standing.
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
        // Switching coronas on resets this time on each call, so a fade-out set with
        // SetCoronaGlowTime has to be set after this method, not before it. The fade-in time is
        // left alone.
        g_RendererCore.iCoronaGlowTime[1] = 0; // the corona fade-out time
        g_RendererCore.iCoronaMinIntensity = minIntensity;
        g_RendererCore.iCoronaScale = FixedScale(scale);
        g_RendererCore.iCoronaRadius = visibilityRadius;
        g_RendererCore.bCoronaRotation = NonZero(rotation);
        g_RendererCore.iEffectFlags |= 1u;
    }
    else
        g_RendererCore.iEffectFlags &= 2u;
}

// Works like the full SetCoronas, with bit 2 of the effect flags. The count is limited before it
// is recorded, so the short overload, which reads it back from the record, finds one that fits the
// table.
void QelRenderer_cl::SetLensFlares(QEL_CFG_OnOff on, short minIntensity, float scale, short radius,
                                   short flareCount)
{
    // The flare table holds MAX_LENS_FLARES flares; a larger count would run past it.
    if (flareCount > MAX_LENS_FLARES)
    {
        Quelta::Error.Warning("Too many flares defined (%i, at most %i); using %i", int(flareCount),
                              MAX_LENS_FLARES, MAX_LENS_FLARES);
        flareCount = MAX_LENS_FLARES;
    }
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

// The record keeps the colour as three separate entries, and the core's colour is rebuilt from the
// same red, green and blue, so nothing else that the caller's colour may carry is taken over.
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

// The two values are stored in the core only and the record gets just the switch. The overload
// that takes the switch alone therefore leaves the values from the last call here in place.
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
    // The memory choice is fixed once the video mode is set. A later call is dropped before it
    // touches the record, so the record goes on describing the choice that was made before the
    // start.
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
    // The position in this array is the index in iMaxSizes: dynamic lights are entry 0 and object
    // types entry 3. Reordering it would silently give the limits to the wrong users.
    const int sizes[5] = {dynamicLights, size2, size3, objectTypes, size5};
    for (int i = 0; i < 5; ++i)
        g_RendererCore.iMaxSizes[i] = sizes[i];
}

void QelRenderer_cl::SetHardwareLineMode(QEL_CFG_OnOff on)
{
    Config().hardwareLineMode = on;
    // A value that is neither on nor off is recorded but goes no further, so the current line mode
    // stays as it is.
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

namespace
{
constexpr float kPi = 3.1415927f;

QelRenderContext_cl* MainContext()
{
    // Null is possible after the assertion too, so the result has to be tested before use, as the
    // callers here do.
    QelRenderContext_cl* context = QelRenderContext_cl::GetMainRenderContext();
    VASSERT_TEXT(context != nullptr, "pContext != 0");
    return context;
}

// A texture that keeps mipmaps cannot be a render target: it is made one first, with the warning.
bool PrepareTarget(VTextureObject* texture, const char* warning)
{
    // A texture without mipmaps is accepted at once, with no warning and no change to it.
    if (!texture->HasMipMaps())
        return true;
    // The caller's text is used as the format string, so it must contain exactly one %s, which
    // receives the texture's path name.
    Quelta::Error.Warning(warning, texture->GetPathName());
    g_TextureManager.PrepareRenderTargetTexture(texture, 6407 /* GL_RGB */);
    // Checked again because the preparation may not have removed the mipmaps. False makes the
    // render and copy methods give up with 0.
    return !texture->HasMipMaps();
}
} // namespace

// Sets up a usable field of view before any render context exists, which is why it writes the
// shared angles directly and does not go through SetFOV. A perspective of 160 at 4:3 gives 90
// degrees across and about 73.74 degrees down, and the final angles start out equal to these.
QelRenderer_cl::QelRenderer_cl()
{
    CoreFieldOfView_t& fov = g_CoreFieldOfView;
    PerspectiveToAngles(160.0f, fov.fAngle[0], fov.fAngle[1], 1.3333334f);
    fov.fFinal[0] = fov.fAngle[0];
    fov.fFinal[1] = fov.fAngle[1];
}

// Treats the perspective as the distance to a plane that is 320 units wide, so half the width over
// the distance is the tangent of half the angle. The factor 360/pi doubles the angle and turns it
// into degrees. A perspective of 320 gives 2 * atan(0.5), about 53.13 degrees. Only the vertical
// angle depends on the aspect.
void QelRenderer_cl::PerspectiveToAngles(float perspective, float& angleX, float& angleY, float aspect)
{
    angleX = std::atan(160.0f / perspective) * 360.0f / kPi;
    angleY = std::atan(160.0f / (aspect * perspective)) * 360.0f / kPi;
}

float QelRenderer_cl::AngleXToPerspective(float angle)
{
    return AngleToPerspective(angle);
}

// Only the horizontal angle is used; the vertical one is passed as 0, which UpdateFOV allows as
// long as the other angle is positive. The record takes the number even if SetFOV refuses the
// angle, and GetPerspective returns that number, so it does not follow a later SetFOV.
void QelRenderer_cl::SetPerspective(long perspective)
{
    float angleX = 0.0f, angleY = 0.0f;
    PerspectiveToAngles(float(perspective), angleX, angleY, 1.3333334f);
    SetFOV(angleX, 0.0f);
    Config().perspective = int32_t(perspective);
}

long QelRenderer_cl::GetPerspective() const
{
    return Config().perspective;
}

// Passes the request to the main render context and does not write the shared angles itself;
// UpdateFOV does that. Angles of 180 degrees or more, and NaN, are dropped, since their half-angle
// tangent gives no perspective. Zero and negative angles are still let through at this point.
void QelRenderer_cl::SetFOV(float angleH, float angleV)
{
    VASSERT_TEXT(angleH < 180.0f, "fAngleH<180.f");
    VASSERT_TEXT(angleV < 180.0f, "fAngleV<180.f");
    QelRenderContext_cl* context = QelRenderContext_cl::GetMainRenderContext();
    VASSERT_TEXT(context != nullptr, "QelRenderContext_cl::GetMainRenderContext()!=0");
    if (context && angleH < 180.0f && angleV < 180.0f)
        context->SetFOV(angleH, angleV);
}

void QelRenderer_cl::GetFOV(float& angleH, float& angleV) const
{
    angleH = g_CoreFieldOfView.fAngle[0];
    angleV = g_CoreFieldOfView.fAngle[1];
}

void QelRenderer_cl::GetFinalFOV(float& angleH, float& angleV) const
{
    angleH = g_CoreFieldOfView.fFinal[0];
    angleV = g_CoreFieldOfView.fFinal[1];
}

// Stores the angles for the renderer and then lets CompleteFieldOfView finish the job. Each angle
// must lie in 0 to below 180 and at least one must be positive: 90 and 0 are accepted, 0 and 0 are
// not.
void QelRenderer_cl::UpdateFOV(float angleH, float angleV)
{
    // NaN fails these comparisons, so it counts as invalid without a test of its own.
    const bool validH = angleH >= 0.0f && angleH < 180.0f;
    const bool validV = angleV >= 0.0f && angleV < 180.0f;
    VASSERT_TEXT(validH, "fAngleH >= 0.f && fAngleH<180.f");
    VASSERT_TEXT(validV, "fAngleV >= 0.f && fAngleV<180.f");
    VASSERT_TEXT(angleH > 0.0f || angleV > 0.0f, "fAngleH > 0.f || fAngleV>0.f");
    // Angles that give no perspective leave the last ones in place.
    if (!validH || !validV || !(angleH > 0.0f || angleV > 0.0f))
        return;
    g_CoreFieldOfView.fAngle[0] = angleH;
    g_CoreFieldOfView.fAngle[1] = angleV;
    // Has to follow the two stores above, because it works on the shared structure and takes no
    // arguments.
    CompleteFieldOfView();
}

void QelRenderer_cl::CompleteFOV()
{
    CompleteFieldOfView();
}

// The context takes both clip planes in one call, so the current pair is read first and the far
// plane is handed back unchanged. SetRenderDepth does the same for the near plane.
void QelRenderer_cl::SetNearPlane(float nearClip)
{
    if (QelRenderContext_cl* context = MainContext())
    {
        float nearOld = 0.0f, farClip = 0.0f;
        context->GetClipPlanes(nearOld, farClip);
        context->SetClipPlanes(nearClip, farClip);
    }
}

float QelRenderer_cl::GetNearPlane() const
{
    float nearClip = 0.0f, farClip = 0.0f;
    if (QelRenderContext_cl* context = MainContext())
        context->GetClipPlanes(nearClip, farClip);
    // Without a main context this is still the 0 it was set to above. GetFarPlane behaves the same
    // way.
    return nearClip;
}

void QelRenderer_cl::SetRenderDepth(long farClip)
{
    if (QelRenderContext_cl* context = MainContext())
    {
        float nearClip = 0.0f, farOld = 0.0f;
        context->GetClipPlanes(nearClip, farOld);
        context->SetClipPlanes(nearClip, float(farClip));
    }
}

void QelRenderer_cl::SetFarPlane(float farClip)
{
    // The distance loses its fraction on the way, because the render depth is a whole number:
    // 1500.75 is set as 1500.
    SetRenderDepth(QelTruncateToInt32(farClip));
}

float QelRenderer_cl::GetFarPlane() const
{
    float nearClip = 0.0f, farClip = 0.0f;
    if (QelRenderContext_cl* context = MainContext())
        context->GetClipPlanes(nearClip, farClip);
    return farClip;
}

// Writes the renderer's own view, whereas SetNearPlane changes the main context. GetNearPlane asks
// the context and so does not report a value that was set only here.
void QelRenderer_cl::ApplyNearPlane(float nearClip)
{
    g_CoreView.fNearClip = nearClip;
}

void QelRenderer_cl::ApplyRenderDepth(int renderDepth)
{
    ApplyCoreRenderDepth(renderDepth);
}

void QelRenderer_cl::SetReverseCullMode(int on)
{
    if (QelRenderContext_cl* context = MainContext())
    {
        // The other render flags are read and put back, so only the culling bit changes.
        const int flags = context->GetRenderFlags();
        context->SetRenderFlags(on ? flags | QEL_RENDERFLAG_REVERSECULLING
                                   : flags & ~QEL_RENDERFLAG_REVERSECULLING);
    }
}

int QelRenderer_cl::GetReverseCullMode() const
{
    const QelRenderContext_cl* context = MainContext();
    // When set, the result is the flag's own bit value, which need not be 1. Test it against zero,
    // as RenderToTexture does.
    return context ? context->GetRenderFlags() & QEL_RENDERFLAG_REVERSECULLING : 0;
}

void QelRenderer_cl::ApplyReverseCullMode(bool on)
{
    // The setting is held both in the view and in a separate global, which must agree.
    g_CoreView.bReverseCull = on ? 1 : 0;
    g_bReverseCulling = on;
}

bool QelRenderer_cl::SetViewport(int x, int y, int width, int height)
{
    QelRenderContext_cl* context = MainContext();
    if (!context)
        return false;
    int sizeWidth = 0, sizeHeight = 0;
    context->GetSize(sizeWidth, sizeHeight);
    // The context's full size goes first, then the size of the viewport and last its position, so
    // the order differs from this method's own parameters.
    return Quelta::Display.DefineViewport(sizeWidth, sizeHeight, width, height, x, y);
}

int QelRenderer_cl::GetShadowsOnWorldEnabled() const
{
    // Gives 2 and not 1 when enabled, because the mode bit is returned as it stands. It gives 0
    // whenever entities cast no shadows, whatever the receiver mode says.
    return g_RendererCore.bEntitiesCastShadows ? (g_RendererCore.iShadowReceiverMode & 2) : 0;
}

int QelRenderer_cl::GetShadowsOnEntitiesEnabled() const
{
    return g_RendererCore.bEntitiesCastShadows ? (g_RendererCore.iShadowReceiverMode & 1) : 0;
}

int QelRenderer_cl::GetEntitiesCastShadows() const
{
    return g_RendererCore.bEntitiesCastShadows;
}

int QelRenderer_cl::GetWorldCastsShadows() const
{
    return g_RendererCore.bWorldCastsShadows;
}

QEL_CFG_OnOff QelRenderer_cl::GetAllowModelSelfShadowing() const
{
    return g_RendererCore.bAllowModelSelfShadowing ? QEL_CFG_ON : QEL_CFG_OFF;
}

void QelRenderer_cl::GetObjectLevelOfDetailStatus(int& a, int& b) const
{
    a = g_RendererCore.bObjectLODStatus[0];
    b = g_RendererCore.bObjectLODStatus[1];
}

void QelRenderer_cl::SetHardware_useTextureCompression(QEL_CFG_OnOff on)
{
    Config().useTextureCompression = on;
    // Mode 2 needs the S3TC extension as well as the switch; without either, the mode is 0. The
    // record keeps the wish even where the hardware cannot meet it.
    g_TextureManager.SetCompressionMode(on != QEL_CFG_OFF && GLExtensions.texture_compression_s3tc ? 2 : 0);
}

void QelRenderer_cl::SetMaxAnisotropy(float anisotropy)
{
    g_TextureManager.SetMaxAnisotropy(anisotropy, true);
}

float QelRenderer_cl::GetMaxAnisotropy() const
{
    return g_TextureManager.GetMaxAnisotropy();
}

void QelRenderer_cl::SetTextureLODBias(float bias)
{
    // Limits the bias to -8 to 8, so 12 becomes 8. NaN passes through here because both
    // comparisons are false, and the self-comparison below then turns it into 0.
    bias = bias < -8.0f ? -8.0f : bias > 8.0f ? 8.0f : bias;
    if (bias != bias)
        bias = 0.0f;
    g_RendererSettings.fTextureLODBias = bias;
    // The stored bias is set in any case, but the OpenGL call needs a current context. Without
    // one, the value waits in the settings.
    if (KGLGetCurrentContext())
        ApplyTextureLODBias(bias);
}

float QelRenderer_cl::GetTextureLODBias() const
{
    return g_RendererSettings.fTextureLODBias;
}

void QelRenderer_cl::SetInternalTextureColorBits(int bits)
{
    // Any other depth, 24 for example, is ignored without a message and the previous setting
    // stays.
    if (bits == 0 || bits == 16 || bits == 32)
        g_TextureManager.SetInternalColorBits(bits);
}

void QelRenderer_cl::SetHeightfieldForceFixStepTesselation(QEL_CFG_OnOff on)
{
    g_RendererSettings.bHeightfieldForceFixStepTesselation = NonZero(on);
}

int QelRenderer_cl::GetCollapsedGLLightingOnModels() const
{
    return g_RendererCore.bCollapsedGLLighting[0];
}

int QelRenderer_cl::GetCollapsedGLLightingOnWorld() const
{
    return g_RendererCore.bCollapsedGLLighting[1];
}

int QelRenderer_cl::GetActiveLightingMode() const
{
    return g_RendererCore.iActiveLightingMode;
}

// The ambient light has no colour of its own: it is the default light colour with the ambient
// switch turned on. Setting it therefore also changes what GetDefaultLightColor returns.
void QelRenderer_cl::SetAmbientLightColor(VColorRef color)
{
    SetDefaultLightColor(color);
    SetUseDefaultLightColorAsAmbientLight(QEL_CFG_ON);
}

VColorRef QelRenderer_cl::GetAmbientLightColor() const
{
    return GetDefaultLightColor();
}

void QelRenderer_cl::SetModelLightingDetail(QEL_CFG_Detail5Steps detail)
{
    VASSERT_TEXT(detail >= QEL_D5_VERYLOW && detail <= QEL_D5_VERYHIGH,
                 "lightingDetail>=QEL_D5_VERYLOW && lightingDetail<=QEL_D5_VERYHIGH");
    if (detail < QEL_D5_VERYLOW || detail > QEL_D5_VERYHIGH)
        return;
    // The frame of the change is noted only when the detail really differs, so the comparison must
    // come before the new value is stored. Setting the same detail again does not count as a
    // change.
    if (g_RendererSettings.iModelLightingDetail != detail)
        g_RendererSettings.iLightingChangeFrame = g_FrameState.m_iFrameCounter;
    g_RendererSettings.iModelLightingDetail = detail;
}

void QelRenderer_cl::SetUseHardwareOcclusion(QEL_CFG_OnOff on)
{
    // The number has all of its low 16 bits set, so it covers both bits that the flags method
    // reads.
    SetUseHardwareOcclusionFlags(on ? 65535 : 0);
}

void QelRenderer_cl::SetUseHardwareOcclusionFlags(int flags)
{
    // Without occlusion queries both uses are forced off, whatever was asked for. The flags are
    // not remembered, so the request has to be made again once the extension is there.
    if (!GLExtensions.occlusion_query)
        flags = 0;
    g_RendererSettings.bHardwareOcclusion[0] = (flags & 1) != 0 ? 1 : 0;
    g_RendererSettings.bHardwareOcclusion[1] = (flags & 2) != 0 ? 1 : 0;
}

// Reports 1 only when both uses are on and the extension is present. After
// SetUseHardwareOcclusionFlags(1) one use is active, yet the result is 0.
int QelRenderer_cl::GetUseHardwareOcclusion() const
{
    return g_RendererSettings.bHardwareOcclusion[0] && g_RendererSettings.bHardwareOcclusion[1] &&
                   GLExtensions.occlusion_query
               ? 1
               : 0;
}

void QelRenderer_cl::SetUseFakeShadows(QEL_CFG_OnOff on)
{
    g_RendererSettings.bFakeShadows = NonZero(on);
}

int QelRenderer_cl::GetUseFakeShadows() const
{
    return g_RendererSettings.bFakeShadows;
}

void QelRenderer_cl::SetAccurateFakeShadows(int on)
{
    // Only exactly 1 switches this on; 2 or -1 switches it off, unlike SetUseFakeShadows, which
    // takes any value but zero as on.
    g_RendererSettings.bAccurateFakeShadows = on == 1 ? 1 : 0;
}

int QelRenderer_cl::GetAccurateFakeShadows() const
{
    return g_RendererSettings.bAccurateFakeShadows;
}

void QelRenderer_cl::SetFakeShadowDirection(const QelVector_cl& direction)
{
    g_RendererSettings.vFakeShadowDirection = direction;
}

QelVector_cl QelRenderer_cl::GetFakeShadowDirection() const
{
    return g_RendererSettings.vFakeShadowDirection;
}

void QelRenderer_cl::SetFakeShadowColor(VColorRef color)
{
    g_RendererSettings.fakeShadowColor = color;
}

VColorRef QelRenderer_cl::GetFakeShadowColor() const
{
    return g_RendererSettings.fakeShadowColor;
}

void QelRenderer_cl::SetPixelLightingAttenuationBias(float bias)
{
    g_DynlightShaders.SetPixelLightingAttenuationBias(bias);
}

float QelRenderer_cl::GetPixelLightingAttenuationBias() const
{
    return g_DynlightShaders.GetPixelLightingAttenuationBias();
}

void QelRenderer_cl::SetUseAnimationBoundingBoxes(int on)
{
    g_RendererSettings.bUseAnimationBoundingBoxes = uint8_t(on);
}

int QelRenderer_cl::GetUseAnimationBoundingBoxes() const
{
    return g_RendererSettings.bUseAnimationBoundingBoxes;
}

void QelRenderer_cl::SetUseOpenGLTexelShift(int on)
{
    g_RendererSettings.bUseOpenGLTexelShift = NonZero(on);
}

int QelRenderer_cl::GetUseOpenGLTexelShift() const
{
    return g_RendererSettings.bUseOpenGLTexelShift;
}

void QelRenderer_cl::SetCacheTimeoutFrames(unsigned int frames)
{
    VASSERT_TEXT(frames > 1 && frames < 100, "iFrames > 1 && iFrames < 100");
    // Both limits are exclusive, so 2 to 99 frames are accepted. Any other number leaves the
    // previous timeout in force.
    if (frames > 1 && frames < 100)
        g_RendererCore.iCacheTimeoutFrames = int32_t(frames);
}

unsigned int QelRenderer_cl::GetCacheTimeoutFrames() const
{
    return unsigned(g_RendererCore.iCacheTimeoutFrames);
}

void QelRenderer_cl::SetHardware_useLighting(QEL_CFG_OnOff on)
{
    (void)on;
    Quelta::Error.Warning("SetHardware_useLighting is no longer supported. Hardware lighting is always on.");
}

void QelRenderer_cl::SetPolygonZOffset(float factor, float units)
{
    // The offset is not stored, so a call without a current OpenGL context is lost and has to be
    // repeated once there is one.
    if (KGLGetCurrentContext())
        SetPolygonZOffsetCore(factor, units);
}

void QelRenderer_cl::SetCoronas(QEL_CFG_OnOff on)
{
    const QelConfig3_t& c = Config();
    // Replays the parameters last recorded. They are passed by value, so it does no harm that the
    // called method writes the same record that c refers to. Like the full call, switching on
    // resets the fade-out time.
    SetCoronas(on, 0, c.coronaShort1, c.coronaFloat, c.coronaShort2, c.coronaSwitch);
}

int QelRenderer_cl::GetCoronas() const
{
    return g_RendererCore.iEffectFlags & 1;
}

void QelRenderer_cl::SetLensFlares(QEL_CFG_OnOff on)
{
    const QelConfig3_t& c = Config();
    // The full SetLensFlares limits the count before recording it, so a larger one can only come
    // from a record that was filled some other way. Here it is treated as a fatal error and not
    // cut down.
    if (c.lensFlareShort3 > MAX_LENS_FLARES)
    {
        Quelta::Error.FatalError("Too many flares defined! (%i, limit %i)", int(c.lensFlareShort3),
                                 MAX_LENS_FLARES);
        return;
    }
    SetLensFlares(on, c.lensFlareShort1, c.lensFlareFloat, c.lensFlareShort2, c.lensFlareShort3);
}

int QelRenderer_cl::GetLensFlares() const
{
    // The flare switch is bit 2 of the effect flags; shifting it down makes the result 0 or 1.
    return (g_RendererCore.iEffectFlags >> 1) & 1;
}

namespace
{
// A fixed list and not a power-of-two test, since 6 is accepted as well.
bool IsCheckBlockSize(int size)
{
    return size == 1 || size == 2 || size == 4 || size == 6 || size == 8;
}

// The upper limit is the largest value an int16_t holds, which lets the glow time setters narrow
// the number without changing it.
bool IsGlowTime(int time)
{
    return time >= 0 && time <= 32767;
}
} // namespace

int QelRenderer_cl::SetCoronaCheckBlockSize(int size)
{
    if (!IsCheckBlockSize(size))
        return 0;
    g_RendererCore.iCoronaCheckBlockSize = size;
    return 1;
}

int QelRenderer_cl::GetCoronaCheckBlockSize() const
{
    return g_RendererCore.iCoronaCheckBlockSize;
}

int QelRenderer_cl::SetLensFlareCheckBlockSize(int size)
{
    if (!IsCheckBlockSize(size))
        return 0;
    g_RendererCore.iLensFlareCheckBlockSize = size;
    return 1;
}

int QelRenderer_cl::GetLensFlareCheckBlockSize() const
{
    return g_RendererCore.iLensFlareCheckBlockSize;
}

int QelRenderer_cl::SetCoronaGlowTime(int fadeIn, int fadeOut)
{
    // Both times are checked before either is stored, so a refused call leaves the old pair
    // complete.
    if (!IsGlowTime(fadeIn) || !IsGlowTime(fadeOut))
        return 0;
    g_RendererCore.iCoronaGlowTime[0] = int16_t(fadeIn);
    g_RendererCore.iCoronaGlowTime[1] = int16_t(fadeOut);
    return 1;
}

void QelRenderer_cl::GetCoronaGlowTime(int& fadeIn, int& fadeOut) const
{
    fadeIn = g_RendererCore.iCoronaGlowTime[0];
    fadeOut = g_RendererCore.iCoronaGlowTime[1];
}

int QelRenderer_cl::SetLensFlareGlowTime(int fadeIn, int fadeOut)
{
    if (!IsGlowTime(fadeIn) || !IsGlowTime(fadeOut))
        return 0;
    g_RendererCore.iLensFlareGlowTime[0] = int16_t(fadeIn);
    g_RendererCore.iLensFlareGlowTime[1] = int16_t(fadeOut);
    return 1;
}

void QelRenderer_cl::GetLensFlareGlowTime(int& fadeIn, int& fadeOut) const
{
    fadeIn = g_RendererCore.iLensFlareGlowTime[0];
    fadeOut = g_RendererCore.iLensFlareGlowTime[1];
}

void QelRenderer_cl::SetCoronaDepthBias(float bias)
{
    g_RendererSettings.fCoronaDepthBias = bias;
}

float QelRenderer_cl::GetCoronaDepthBias() const
{
    return g_RendererSettings.fCoronaDepthBias;
}

int QelRenderer_cl::EnableCoronaDistanceScale(QEL_CFG_OnOff on)
{
    g_RendererCore.bCoronaDistanceScale = IsOn(on);
    return 1;
}

int QelRenderer_cl::IsCoronaDistanceScaleEnabled() const
{
    return g_RendererCore.bCoronaDistanceScale;
}

namespace
{
// Shared by coronas and lens flares, which pass in their own switch and distance pair. Switching
// on needs 0 <= start < end: 0 and 100 are accepted, 100 and 100 are not, and NaN fails too. When
// switching off, the distances are stored without a check. After a refusal the old distances stay,
// and the result is 0.
int SetFadeOutDistance(uint8_t& sw, float distances[2], QEL_CFG_OnOff on, float start, float end)
{
    // The switch changes first, even when the distances are refused.
    sw = IsOn(on);
    if (on != QEL_CFG_OFF && !(start >= 0.0f && end >= 0.0f && start < end))
        return 0;
    distances[0] = start;
    distances[1] = end;
    return 1;
}
} // namespace

int QelRenderer_cl::SetCoronaFadeOutDistance(QEL_CFG_OnOff on, float start, float end)
{
    return SetFadeOutDistance(g_RendererCore.bCoronaFadeOut, g_RendererCore.fCoronaFadeOutDistance, on, start,
                              end);
}

void QelRenderer_cl::GetCoronaFadeOutDistance(int& on, float& start, float& end) const
{
    on = g_RendererCore.bCoronaFadeOut;
    start = g_RendererCore.fCoronaFadeOutDistance[0];
    end = g_RendererCore.fCoronaFadeOutDistance[1];
}

int QelRenderer_cl::SetLensFlareFadeOutDistance(QEL_CFG_OnOff on, float start, float end)
{
    return SetFadeOutDistance(g_RendererCore.bLensFlareFadeOut, g_RendererCore.fLensFlareFadeOutDistance, on,
                              start, end);
}

void QelRenderer_cl::GetLensFlareFadeOutDistance(int& on, float& start, float& end) const
{
    on = g_RendererCore.bLensFlareFadeOut;
    start = g_RendererCore.fLensFlareFadeOutDistance[0];
    end = g_RendererCore.fLensFlareFadeOutDistance[1];
}

void QelRenderer_cl::SetUseFarClipPlaneForCoronas(QEL_CFG_OnOff on)
{
    g_RendererSettings.bUseFarClipPlaneForCoronas = NonZero(on);
}

int QelRenderer_cl::GetUseFarClipPlaneForCoronas() const
{
    return g_RendererSettings.bUseFarClipPlaneForCoronas;
}

void QelRenderer_cl::SetSurfaceManipulations(QEL_CFG_OnOff on)
{
    Config().surfaceManipulations = on;
    g_RendererCore.bSurfaceManipulations = NonZero(on);
}

int QelRenderer_cl::GetDynLightFileVersion(short& a, short& b, short& c, short& d) const
{
    const uint16_t* version = g_DynlightShaders.GetVersion();
    // The parts are unsigned 16-bit numbers, so one above 32767 comes out negative in a short.
    a = short(version[0]);
    b = short(version[1]);
    c = short(version[2]);
    d = short(version[3]);
    return 1;
}

const char* QelRenderer_cl::Get3DAPIErrorString() const
{
    return Get3DAPIErrorStringCore();
}

void QelRenderer_cl::PreCacheHigherOrderPrimitives()
{
    PreCacheHigherOrderPrimitivesCore(true);
}

void QelRenderer_cl::PreCacheEntities()
{
    PreCacheEntityModels();
}

// Renders at once when flag 2 is set, otherwise fills a job that is carried out later. Returns 0
// when the texture is missing, left to the host, not seen recently enough, not usable as a target,
// or when no job can be had.
int QelRenderer_cl::RenderToTexture(const QelTextureManipulationData_t& dest, const QelVector_cl& position,
                                    const QelMatrix3x3_cl& rotation, const float fov[2], float nearClip,
                                    float farClip, int flags)
{
    VTextureObject* texture = dest.pTexture;
    if (!texture || dest.eUpdateMode == QEL_PROCTEX_UPDATE_BYHOST)
        return 0;
    // A texture that updates only when visible is skipped unless its visible stamp is newer than
    // the frame noted for the render-to-texture queue.
    if (dest.eUpdateMode == QEL_PROCTEX_UPDATE_WHENVISIBLE &&
        !(texture->GetTextureVisible() > g_FrameState.m_iRenderToTextureQueueFrame))
        return 0;
    if (!PrepareTarget(texture, "tried to render to a texture with mipmaps ('%s')"))
        return 0;
    // Keeps the depth range from being empty or reversed: near 5 and far 5 become 5 and 6.
    if (nearClip >= farClip)
        farClip = nearClip + 1.0f;
    if (flags & 2)
    {
        int width = 0, height = 0, depth = 0;
        texture->GetRealTextureDimensions(width, height, depth);
        // Flag 2 only chooses between now and later, so it is taken out before the flags are
        // passed on.
        RenderToTextureCore(texture, width, height, position, rotation, fov, nearClip, farClip, flags & ~2,
                            nullptr);
        return 1;
    }
    bool fresh = false;
    RenderToTextureJob_t* job = AcquireRenderToTextureJob(texture, nullptr, fresh);
    if (!job)
        return 0;
    // Every field is written whether the job is new or was already waiting, so a repeated request
    // for the same texture replaces the earlier view. The angles are copied, which means the
    // caller's array need not outlive the call.
    job->vPosition = position;
    job->mRotation = rotation;
    job->fFOV[0] = fov[0];
    job->fFOV[1] = fov[1];
    job->spTexture = texture;
    job->iFlags = flags;
    job->fNearClip = nearClip;
    job->fFarClip = farClip;
    // The reverse culling of the main view when the job is scheduled.
    job->bReverseCull = GetReverseCullMode() != 0 ? 1 : 0;
    // Cleared because a job taken over from an earlier request may still name a context, and this
    // one is described by its own position, angles and clip planes.
    job->pContext = nullptr;
    return 1;
}

int QelRenderer_cl::RenderToTexture(const QelTextureManipulationData_t& dest, const QelVector_cl& position,
                                    const QelMatrix3x3_cl& rotation, const float fov[2], int flags)
{
    VASSERT_TEXT(dest.pTexture && g_TextureManager.GetTextureIndex(dest.pTexture) >= 0,
                 "texmanager.IsTextureObjectValid(destTexture.pTexture)");
    // Uses fixed clip planes of 5 and 32000. A null texture is caught once more by the called
    // overload, which returns 0.
    return RenderToTexture(dest, position, rotation, fov, 5.0f, 32000.0f, flags);
}

int QelRenderer_cl::RenderToTexture(QelRenderContext_cl* context, int flags)
{
    if (!context)
        return 0;
    if (flags & 2)
    {
        const QelMatrix3x3_cl identity;
        const float fov[2] = {0.0f, 0.0f};
        // The view comes from the context passed last, so the texture is null and the sizes,
        // angles and clip planes are zero.
        RenderToTextureCore(nullptr, 0, 0, QelVector_cl(), identity, fov, 0.0f, 0.0f, flags & ~2, context);
        return 1;
    }
    // A job that already renders this context or its render target is kept; a new one holds only
    // the context.
    bool fresh = false;
    RenderToTextureJob_t* job = AcquireRenderToTextureJob(context->GetRenderTarget(), context, fresh);
    if (!job)
        return 0;
    // Only a new job takes the main view's culling; one that was already waiting keeps the culling
    // it was scheduled with.
    if (fresh)
        job->bReverseCull = GetReverseCullMode() != 0 ? 1 : 0;
    job->pContext = context;
    return 1;
}

int QelRenderer_cl::CopyToTexture(const QelTextureManipulationData_t& dest, int x, int y, int flags)
{
    VTextureObject* texture = dest.pTexture;
    if (!texture)
        return 0;
    if (!PrepareTarget(texture, "tried to copy to a texture with mipmaps ('%s')"))
        return 0;
    // The copied rectangle takes its size from the texture, so x and y alone choose which part of
    // the screen is copied.
    CopyScreenToTexture(texture, x, y, texture->GetTextureWidth(), texture->GetTextureHeight(), flags);
    return 1;
}

int QelRenderer_cl::CopyToTexture(const QelTextureManipulationData_t& dest, int x, int y, int width,
                                  int height, int flags)
{
    VTextureObject* texture = dest.pTexture;
    if (!texture || width == 0 || height == 0)
        return 0;
    if (!PrepareTarget(texture, "tried to copy to a texture with mipmaps ('%s')"))
        return 0;
    // A rectangle that is too large is cut to the texture and not refused: 300 columns into a
    // texture 256 wide copy 256. The origin stays where it is, so the columns at the far end are
    // the ones left out. The height is treated the same way.
    if (width > texture->GetTextureWidth())
    {
        Quelta::Error.Warning(
            "tried to copy to a texture with insufficient width (texture: %i, rectangle: %i)",
            texture->GetTextureWidth(), width);
        width = texture->GetTextureWidth();
    }
    if (height > texture->GetTextureHeight())
    {
        Quelta::Error.Warning(
            "tried to copy to a texture with insufficient height (texture: %i, rectangle: %i)",
            texture->GetTextureHeight(), height);
        height = texture->GetTextureHeight();
    }
    CopyScreenToTexture(texture, x, y, width, height, flags);
    return 1;
}

// Counts the pixels of a square block around x, y whose scene depth lies beyond the given depth,
// and marks them in results if it is given. That array needs size * size entries, at most 1024,
// with row 0 at the bottom of the block. A return before the array is cleared leaves its contents
// as they were.
int QelRenderer_cl::GetZBufferReadback(int x, int y, int size, float depth, bool* results)
{
    const bool valid = size > 0 && VTextureManager::IsPowerOfTwo(size);
    VASSERT_TEXT(valid, "iSize>0 && VTextureManager::IsPowerOfTwo(iSize)");
    if (!valid)
        return 0;
    // The limit also protects the fixed array of 32 * 32 depths below. With a size of 64 the
    // results are therefore laid out in rows of 32.
    if (size > 32)
    {
        VASSERT_TEXT(size <= 32, "iSize<=32");
        size = 32;
    }
    QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    VASSERT_TEXT(context != nullptr, "pContext != 0");
    if (!context || !KGLGetCurrentContext())
        return 0;
    int width = 0, height = 0;
    context->GetSize(width, height);
    // The block's lower left corner in OpenGL's rows, which count from the bottom.
    const int x0 = x - size / 2;
    // With a height of 480, y at 100 and a size of 8, the block starts at row 480 - 100 - 4 = 376.
    const int y0 = height - y - size / 2;
    // Gives up early for a block that lies wholly outside the surface. One that overlaps the edge
    // goes on, and the loops below skip its outer pixels.
    if (x0 >= width || y0 >= height || x0 + size < 0 || y0 + size < 0)
        return 0;
    if (results)
        for (int i = 0; i < size * size; ++i)
            results[i] = false;
    float depths[32 * 32];
    ReadDepthBuffer(x0, y0, size, size, depths);
    const float nearPlane = g_CoreView.fNearClip, farPlane = float(g_CoreView.iRenderDepth);
    int count = 0;
    for (int row = 0; row < size; ++row)
    {
        const int py = y0 + row;
        // OpenGL leaves depths read from outside the surface undefined, so these rows, and the
        // matching columns below, are neither counted nor marked.
        if (py < 0 || py >= height)
            continue;
        for (int column = 0; column < size; ++column)
        {
            const int px = x0 + column;
            if (px < 0 || px >= width)
                continue;
            const float d = depths[row * size + column];
            // Turns the nonlinear depth value back into a distance from the viewer: 0 gives the
            // near plane and 1 the far plane. With planes at 5 and 32000, a value of 0.5 is only
            // about 10 units away. The planes must be those the depth buffer was drawn with.
            const float z = -1.0f / ((d - 1.0f) / nearPlane - d / farPlane);
            // Strictly greater, so a surface at exactly the given depth is not counted.
            if (z > depth)
            {
                if (results)
                    results[row * size + column] = true;
                ++count;
            }
        }
    }
    return count;
}

// Gives the share of the block that lies beyond the depth, from 0 to 1: 16 of the 64 pixels in a
// block of 8 give 0.25. The divisor is the whole block, so pixels off the screen lower the result.
float QelRenderer_cl::GetZBufferReadbackIntensity(int x, int y, int size, float depth)
{
    const int count = GetZBufferReadback(x, y, size, depth, nullptr);
    // Repeats the limit of GetZBufferReadback, so that the divisor matches the block that was
    // really read. A size of 64 is divided by 1024, not by 4096.
    const int side = size > 32 ? 32 : size;
    return side > 0 ? float(count) / float(side * side) : 0.0f;
}
