// Serves the engine's start and every world load: the check and copy of the configuration record.
#include <engine/qelapiconfig.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapimessage.hpp>
#include <engine/qelapiphysics.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirenderer.hpp>

#include <algorithm>
#include <cstring>

namespace
{
// The three-step form of a five-step value.
QEL_CFG_Detail3Steps ThreeSteps(int fiveSteps)
{
    // Narrowing rule: 2 and 3 become medium, 4 becomes high, and 0 and 1 become low.
    switch (fiveSteps)
    {
    case 2:
    case 3: return QEL_D3_MEDIUM;
    case 4: return QEL_D3_HIGH;
    // Values outside 0 to 4 land here too, so a stray input still yields a legal three-step value.
    default: return QEL_D3_LOW;
    }
}

QEL_CFG_OnOff OnOff(bool on)
{
    return on ? QEL_CFG_ON : QEL_CFG_OFF;
}

// This reports and nothing more: the value stays in the record. The upper bound is inclusive, so
// with highest 4 the values 0 to 4 pass and 5 or -1 warns.
void WarnRange(const char* member, int value, int highest)
{
    if (value < 0 || value > highest)
        Quelta::Error.Warning("Invalid enum value for config3 member '%s' : %i", member, value);
}
} // namespace

// The casts below check nothing, so an out-of-range number in the simple record is carried into
// the wide one. Reporting such values is left to the WarnRange calls in CheckAndCopyConfig.
void Quelta::WidenSimpleConfig(const QelConfigSimple_t& s, QelConfig3_t& c)
{
    // The reset has to come first: it gives defaults to the fields that have no counterpart in the
    // simple record, and it would wipe out anything assigned before it.
    c = QelConfig3_t();
    c.textureDetail = QEL_CFG_TextureDetail(s.textureDetail);
    c.useTextureCompression = QEL_CFG_OnOff(s.useTextureCompression);
    c.compressionDependentSwitch = QEL_CFG_OnOff(s.compressionDependentSwitch);
    // One simple setting drives two fields here, the object detail and the shadow detail of
    // models.
    c.objectLevelOfDetail = QEL_CFG_Detail5Steps(s.objectDetail);
    c.modelShadowLOD = QEL_CFG_Detail5Steps(s.objectDetail);
    c.curveDetail = QEL_CFG_Detail5Steps(s.curveDetail);
    // The single curve setting feeds one five-step and two three-step fields. A curveDetail of 3
    // stays 3 above and becomes QEL_D3_MEDIUM in these two.
    c.curveLightingDetail = ThreeSteps(s.curveDetail);
    c.curveCollisionAccuracy = ThreeSteps(s.curveDetail);
    c.heightfieldDetail = QEL_CFG_Detail5Steps(s.heightfieldDetail);
    c.heightfieldCollisionAccurary = QEL_CFG_Detail5Steps(s.heightfieldDetail);
    c.surfaceManipulations = QEL_CFG_OnOff(s.surfaceManipulations);
    c.bumpmap = QEL_CFG_OnOff(s.bumpmap);
    c.reserved8[1] = s.value52;
    c.lightingMode = QEL_CFG_LightingMode(s.lightingMode);
    c.reserved7 = s.shadowMode;
    c.modelShadows = QEL_CFG_OnOff(s.modelShadows);
    c.worldShadows = QEL_CFG_OnOff(s.worldShadows);
    c.shadowsOnEntities = QEL_CFG_OnOff(s.shadowsOnEntities);
    c.shadowsOnWorld = QEL_CFG_OnOff(s.shadowsOnWorld);
    c.fastGeomMemory = QEL_CFG_OnOff(s.fastGeomMemory);
    c.coronaUseBackBufferReadBack = QEL_CFG_OnOff(s.coronaUseBackBufferReadBack);

    // Fixed values of the widened record.
    c.version = 3;
    c.modelSortingCriterion = 3;
    c.tessellationCacheSize = 0x80000;
    c.renderCacheSize = 0x800000;
    c.surfaceManipulationValues[0] = 256;
    c.surfaceManipulationValues[1] = 128;
    c.maxShadowDistance = 4096;
    c.reserved5 = 1;
    c.shadowTextureDetail = QEL_D5_HIGH;
    c.shadowExtra[1] = 0x100000;
    c.lensFlareFloat = 1.0f;
    c.lensFlareShort2 = 2;
    c.checkForGLErrors = QEL_CFG_OFF;
    // The size stays 508: the full check warns once and takes the version-3 part of the record.

    // Derived fields.
    const bool selfShadowing = s.modelShadows != 0 && s.shadowsOnEntities != 0 && s.shadowMode == 1;
    // All three conditions must hold. With modelShadows and shadowsOnEntities set, shadowMode 1
    // gives ON, while shadowMode 2 gives OFF.
    c.allowModelSelfShadowing = OnOff(selfShadowing);
    // The flag is inverted: mode 1 stores 0, and every other mode, 0 included, stores 1.
    c.shadowExtra[0] = s.shadowMode == 1 ? 0 : 1;
    // ON needs all three reasons against it to be absent. With no self shadowing and no bumpmap,
    // specularMode 1 still gives ON and specularMode 2 gives OFF.
    c.collapsedGLLighting[0] = OnOff(!(selfShadowing || s.specularMode == 2 || s.bumpmap != 0));
    // This entry is stricter about specularity than the one before: specularMode 1 already turns
    // it OFF, and so do world shadows.
    c.collapsedGLLighting[1] = OnOff(!(s.specularMode >= 1 || s.worldShadows != 0));
    // Together with the next line, specularMode 0 gives OFF and OFF, 1 gives ON and OFF, and 2
    // gives ON and ON.
    c.specularity = OnOff(s.specularMode != 0);
    c.performSpecularPassForStaticLights = OnOff(s.specularMode == 2);
    c.perPixelLighting[0] = c.perPixelLighting[1] = QEL_CFG_OnOff(s.bumpmap);
}

// The target must arrive with its size field already set to the current record size. The result is
// false for a null pointer or an internal size mismatch; warnings about single values still end in
// true. FatalError can return when a message callback takes it over, so the code after each such
// call has to cope with the refused record.
bool Quelta::CheckAndCopyConfig(const QelConfig3_t* source, QelConfig3_t* target)
{
    if (!source || !target)
        return false;
    const QelConfig3_t& s = *source;
    QelConfig3_t& t = *target;
    if (s.size > QelConfig3_t::SIZE)
        Quelta::Error.FatalError(
            "The size of the passed config structure was too big.\nPlease check your data "
            "alignment, and whether your headers are up-to-date");
    if (s.version < 3)
        Quelta::Error.FatalError("The config version must not be lower than 3");
    if (s.version > QelConfig3_t::CURRENT_VERSION)
        Quelta::Error.FatalError("The config version must not be greater than 5. That's for the future.");
    // This must be settled before the copy below, which writes a whole QelConfig3_t over the
    // target.
    if (t.size != QelConfig3_t::SIZE)
    {
        Quelta::Error.FatalError("Internal error: Target config structure must be of current size.\nPlease "
                                 "contact technical support.");
        return false;
    }
    // Hosts rely on this tolerance: a record whose size does not match its version is taken as that
    // version's layout, after a warning. The host's record itself is left as it was passed.
    int32_t size = s.size;
    // A record from WidenSimpleConfig takes this branch: it has version 3 but still carries the
    // full size of 508.
    if (s.version == 3 && size != QelConfig3_t::VERSION3_SIZE)
    {
        Quelta::Error.Warning(
            "A config version of 3 with an unexpected size was passed. Fixing it, but please take "
            "a look at that config.");
        size = QelConfig3_t::VERSION3_SIZE;
    }
    else if ((s.version == 4 || s.version == 5) && size != QelConfig3_t::SIZE)
    {
        Quelta::Error.Warning(
            "A config version of %i with an unexpected size was passed. Fixing it, but please "
            "take a look at that config.",
            s.version);
        // The size is raised to the full record, yet the number of bytes read stays limited by
        // what the host declared.
        size = QelConfig3_t::SIZE;
    }
    const QelConfig3_t defaults;
    // The defaults also supply the target's size field when nothing is copied from the source, so
    // their own size has to be right.
    if (defaults.size != QelConfig3_t::SIZE)
    {
        Quelta::Error.FatalError(
            "Internal error: DefaultConfig.size != sizeof (QelConfig3_t).\nPlease contact "
            "technical support.");
        return false;
    }
    // Never read past the bytes the host declared (nor past the record): a shorter record takes the
    // defaults for the rest. A negative size (only with a refused version, when a message callback
    // took the fatal error over) copies nothing.
    const int32_t declared = s.size < QelConfig3_t::SIZE ? s.size : QelConfig3_t::SIZE;
    // The smaller of the layout size and the declared size wins. A version 4 record that declares
    // 400 bytes gets size 508 but copied 400, so the last 108 bytes keep their defaults.
    const int32_t copied = std::max<int32_t>(0, std::min(size, declared));
    // Defaults go in first and the source overwrites the front part. In the opposite order the
    // host's settings would be lost.
    std::memcpy(&t, &defaults, sizeof(QelConfig3_t));
    std::memcpy(&t, &s, size_t(copied));
    // The copy carries the size it stands for.
    if (copied > 0)
        t.size = size;

    // The values are those of the source record; the target holds them for every field the copy
    // took and a valid default for the others.
    WarnRange("objectLevelOfDetail", t.objectLevelOfDetail, 4);
    WarnRange("portalCullingAccuracy", t.portalCullingAccuracy, 4);
    WarnRange("curveDetail", t.curveDetail, 4);
    WarnRange("heightfieldDetail", t.heightfieldDetail, 4);
    WarnRange("heightfieldCollisionAccurary", t.heightfieldCollisionAccurary, 4);
    WarnRange("modelShadowLOD", t.modelShadowLOD, 4);
    WarnRange("shadowTextureDetail", t.shadowTextureDetail, 4);
    // These are three-step fields, so the highest accepted value drops from 4 to 2.
    WarnRange("curveLightingDetail", t.curveLightingDetail, 2);
    WarnRange("curveCollisionAccuracy", t.curveCollisionAccuracy, 2);
    WarnRange("DEPRECATED_reflectionsDetail", t.DEPRECATED_reflectionsDetail, 2);

    // The value is left as it is here, unlike the two limits below, which are replaced.
    if (t.globalMaxDynamicLights < 1)
        Quelta::Error.Warning(
            "QelConfig3_t::globalMaxDynamicLights is not set. Dynamic lights will not work");
    // The replacement goes into the target, so the host's own record keeps its unset value.
    if (t.globalMaxObjectTypes < 1)
    {
        Quelta::Error.Warning("QelConfig3_t::globalMaxObjectTypes is not set. Using default of %i models",
                              128);
        t.globalMaxObjectTypes = 128;
    }
    // This limit is filled in without a warning.
    if (t.globalMaxSize2 < 1)
        t.globalMaxSize2 = 512;
    return true;
}

// Nothing is passed in: the settings come from the global Quelta::Config, which must hold its
// final values before this runs. Changing that record later has no effect on the setters called
// here until this runs again.
void Quelta::ApplyRendererConfig()
{
    const QelConfig3_t& c = Quelta::Config;
    QelRenderer_cl& r = Quelta::Renderer;
    Quelta::Error.SystemMessage("Settings renderer configuration");
    Quelta::Message.SetDuration(c.messageDuration);
    Quelta::Message.SetMaxNum(c.messageMaxNum);
    r.SetPortalCullingAccuracy(c.portalCullingAccuracy);
    r.SetCurvedSurfaces(c.curvedSurfaces, c.curveDetail, c.curveLightingDetail, c.curvedSurfacesOption,
                        c.curveCollisionAccuracy);
    r.SetHeightfields(c.heightfields, c.heightfieldsOption, c.heightfieldDetail,
                      c.heightfieldCollisionAccurary);
    Quelta::Physics.SetCollisionMeshCacheSize(c.collisionMeshCacheSize);
    r.ApplyConfigValue(c.tessellationCacheSize);
    r.SetTextureDetail(c.textureDetail);
    r.SetObjectLevelOfDetail(c.objectLevelOfDetail);
    r.SetOctreeLeafSize(c.octreeLeafSize);
    r.SetSortTranslucentPrimitives(c.sortTranslucentPrimitives);
    r.SetVisibility(c.visibility);
    r.ApplyVisibilityConfig(c.visibilityConfig[0], c.visibilityConfig[1], c.visibilityConfig[2]);
    r.SetVideoWait(c.videoWait[0], c.videoWait[1]);
    r.ApplyShadowConfig(c.modelShadows, c.worldShadows, c.shadowOption, c.maxShadowDistance,
                        c.modelShadowLOD);
    r.ApplyShadowExtraConfig(c.shadowExtra[0], c.shadowExtra[1]);
    r.SetShadows(c.modelShadows, c.worldShadows);
    r.SetAnimInterpolation(c.animInterpolation[0], c.animInterpolation[1]);
    // The record stores three colour components; the fourth is fixed at 0.
    r.SetScreenBlanking(c.screenBlanking, c.clearScreenMode,
                        VColorRef(c.blankingColor[0], c.blankingColor[1], c.blankingColor[2], 0));
    r.SetSurfaceManipulations(c.surfaceManipulations, c.surfaceManipulationValues[0],
                              c.surfaceManipulationValues[1]);
    // This argument is a constant with no field in the record behind it, like the second argument
    // of SetCoronas and of SetSpecularity below.
    r.SetEntityStateBracketing(0);
    r.SetProceduralTextures(c.proceduralTextures);
    r.SetCoronas(c.coronas, 0, c.coronaShort1, c.coronaFloat, c.coronaShort2, c.coronaSwitch);
    r.SetLensFlares(c.lensFlares, c.lensFlareShort1, c.lensFlareFloat, c.lensFlareShort2, c.lensFlareShort3);
    r.SetHardwareMipmapping(c.hardwareMipmapping);
    r.SetHardwareStencilBuffer(c.hardwareStencilBuffer);
    r.SetSpecularity(c.specularity, QEL_D3_HIGH, c.specularityValue);
    r.ApplyConfigSwitch(c.configSwitch);
    r.SetCheckForGLErrors(c.checkForGLErrors);
    r.SetCoronaUseBackBufferReadBack(c.coronaUseBackBufferReadBack);
    r.ApplyTextureCompressionConfig(c.useTextureCompression);
    r.SetFastGeomMemory(c.fastGeomMemory, c.fastGeomMemType, c.fastGeomMemSize);
    r.SetBumpmap(c.bumpmap);
    r.ApplyConfigSwitchPair(c.shadowsOnWorld, c.shadowsOnEntities);
    r.ApplyCompressionDependentSwitch(c.compressionDependentSwitch);
    r.ApplyConfigValuePair(c.renderCacheSize, c.renderCacheSwitch);
    r.SetAllowModelSelfShadowing(c.allowModelSelfShadowing);
    r.SetPerformSpecularPassForStaticLights(c.performSpecularPassForStaticLights);
    r.SetCollapsedGLLighting(c.collapsedGLLighting[0], c.collapsedGLLighting[1]);
    r.SetShowShadowSilhouettes(c.showShadowSilhouettes);
    r.SetGlobalHWLightIntensityAdjustment(c.globalHWLightIntensityAdjustment);
    r.SetModelSortingCriterion(c.modelSortingCriterion);
    r.SetDepthOffsetEpsilon(c.depthOffsetEpsilon);
    r.SetStencilShadowBufferSizes(c.stencilShadowBufferSizes[0], c.stencilShadowBufferSizes[1]);
    // Index 1 is passed before index 0, while the other pairs go in index order. Records from
    // WidenSimpleConfig hold equal entries, so a swap would not show with them.
    r.SetPerPixelLighting(c.perPixelLighting[1], c.perPixelLighting[0]);
    // The argument order differs from a plain grouping by name: globalMaxObjectTypes is the fourth
    // argument, between size 3 and size 5.
    r.SetGlobalMaxSizes(c.globalMaxDynamicLights, c.globalMaxSize2, c.globalMaxSize3, c.globalMaxObjectTypes,
                        c.globalMaxSize5);
    r.SetInaccurateLighting(c.inaccurateLighting);
    r.SetPatchTesselationScheme(c.patchTesselationScheme);
    r.SetAllowModelsHWLightingFallback(c.allowModelsHWLightingFallback);
    r.SetHardware_useBumpmapCompression(c.useBumpmapCompression);
    // The cutoff is switched on for every configuration, as no field controls it.
    r.SetLightRangeCutoff(QEL_CFG_ON);
    r.SetLightingMode(c.lightingMode);
}
