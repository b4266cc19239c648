// The engine's configuration records and the value types of their settings.
//
// QelConfig3_t is shared with the host in memory: 508 bytes, little-endian, every field at a fixed
// offset (checked below). Versions 3, 4 and 5 exist; a version-3 record is 464 bytes long (the
// fields up to reserved13). QelConfigSimple_t is the short form (version 1, 92 bytes) that
// Quelta::Init widens into a version-3 record. Fields marked "not read" are carried and copied but
// nothing in the engine reads them.
#pragma once

#include <cstddef>
#include <cstdint>

// An on/off setting.
enum QEL_CFG_OnOff : int32_t
{
    QEL_CFG_OFF = 0,
    QEL_CFG_ON = 1
};

enum QEL_CFG_Detail5Steps : int32_t
{
    QEL_D5_VERYLOW = 0,
    QEL_D5_LOW = 1,
    QEL_D5_MEDIUM = 2,
    QEL_D5_HIGH = 3,
    QEL_D5_VERYHIGH = 4
};

enum QEL_CFG_Detail3Steps : int32_t
{
    QEL_D3_LOW = 0,
    QEL_D3_MEDIUM = 1,
    QEL_D3_HIGH = 2
};

enum QEL_CFG_TextureDetail : int32_t
{
    QEL_TEXDETAIL_LOW = 0,
    QEL_TEXDETAIL_MEDIUM = 1,
    QEL_TEXDETAIL_HIGH = 2
};

// 0: a fixed dark grey; 1 and 2: the blanking colour (2 takes the world's fog colour while depth fog
// is on).
enum QEL_CFG_ClearScreenMode : int32_t
{
    QEL_CLEARSCREEN_DEFAULT = 0,
    QEL_CLEARSCREEN_COLOR = 1,
    QEL_CLEARSCREEN_FOGCOLOR = 2
};

enum QEL_CFG_LightingMode : int32_t
{
    QEL_LIGHTINGMODE_DEFAULT = 0
};

enum QEL_CFG_FastGeomMemType : int32_t
{
    QEL_FASTGEOMMEM_DEFAULT = 4
};

enum QEL_CFG_PatchTesselationScheme : int32_t
{
    QEL_PATCHTESSELATION_DEFAULT = 0
};

struct QelConfig3_t
{
    static constexpr int32_t CURRENT_VERSION = 5;
    static constexpr int32_t SIZE = 508;
    static constexpr int32_t VERSION3_SIZE = 464;

    // The default record.
    constexpr QelConfig3_t() = default;

    int32_t version = CURRENT_VERSION; // 3 to 5
    int32_t size = SIZE;               // bytes
    int32_t renderDepth = 32000;       // far render distance in world units (limit 160000000)
    int32_t perspective = 160;
    int32_t reserved0[3] = {};                 // not read, not set
    QEL_CFG_OnOff screenBlanking = QEL_CFG_ON; // clear the colour buffer every frame
    QEL_CFG_ClearScreenMode clearScreenMode = QEL_CLEARSCREEN_DEFAULT;
    uint8_t blankingColor[3] = {0, 0, 0}; // red, green, blue of the clear colour
    uint8_t pad0 = 0;
    QEL_CFG_OnOff sortTranslucentPrimitives = QEL_CFG_ON;
    int32_t modelSortingCriterion = 11;
    QEL_CFG_OnOff animInterpolation[2] = {QEL_CFG_ON, QEL_CFG_ON};
    int32_t reserved1 = 1; // not read
    QEL_CFG_TextureDetail textureDetail = QEL_TEXDETAIL_HIGH;
    QEL_CFG_Detail5Steps objectLevelOfDetail = QEL_D5_VERYHIGH;
    int32_t reserved2[3] = {0x200000, 0x200000, 0x200000}; // not read
    int32_t collisionMeshCacheSize = 0;                    // bytes
    int32_t tessellationCacheSize = 0x100000;              // bytes of the patch tessellation cache
    int32_t reserved3 = 0x80000;                           // not read
    int32_t renderCacheSize = 0x1000000;                   // bytes shared by the four render caches
    QEL_CFG_OnOff renderCacheSwitch = QEL_CFG_OFF;
    QEL_CFG_OnOff visibility = QEL_CFG_OFF;
    int32_t visibilityConfig[3] = {1, 384, 256}; // area splitting: switch, extent, primitive count
    QEL_CFG_Detail5Steps portalCullingAccuracy = QEL_D5_VERYHIGH;
    int32_t octreeLeafSize = 4096;
    QEL_CFG_OnOff surfaceManipulations = QEL_CFG_ON;
    int32_t surfaceManipulationValues[2] = {100, 100};
    QEL_CFG_OnOff curvedSurfaces = QEL_CFG_ON;
    QEL_CFG_Detail5Steps curveDetail = QEL_D5_VERYHIGH;
    QEL_CFG_Detail3Steps curveLightingDetail = QEL_D3_HIGH;
    QEL_CFG_OnOff curvedSurfacesOption = QEL_CFG_OFF;
    QEL_CFG_Detail3Steps curveCollisionAccuracy = QEL_D3_HIGH;
    QEL_CFG_OnOff heightfields = QEL_CFG_ON;
    QEL_CFG_OnOff heightfieldsOption = QEL_CFG_ON;
    QEL_CFG_Detail5Steps heightfieldDetail = QEL_D5_HIGH;
    QEL_CFG_Detail5Steps heightfieldCollisionAccurary = QEL_D5_VERYHIGH;
    QEL_CFG_LightingMode lightingMode = QEL_LIGHTINGMODE_DEFAULT;
    QEL_CFG_OnOff modelShadows = QEL_CFG_ON; // entities cast shadows
    QEL_CFG_OnOff worldShadows = QEL_CFG_ON; // the world casts shadows
    QEL_CFG_OnOff shadowsOnEntities = QEL_CFG_ON;
    QEL_CFG_OnOff shadowsOnWorld = QEL_CFG_ON;
    QEL_CFG_OnOff allowModelSelfShadowing = QEL_CFG_ON;
    int32_t shadowOption = 1;          // kept in the record only
    int32_t maxShadowDistance = 32000; // world units, 0 for no limit
    QEL_CFG_Detail5Steps modelShadowLOD = QEL_D5_VERYHIGH;
    uint8_t reserved4 = 127; // not read
    uint8_t pad1[3] = {};
    int32_t reserved5 = 2; // not read
    QEL_CFG_Detail5Steps shadowTextureDetail = QEL_D5_VERYHIGH;
    int32_t shadowExtra[2] = {1, 0x400000};
    int32_t reserved6[2] = {0, 1}; // not read
    QEL_CFG_OnOff showShadowSilhouettes = QEL_CFG_OFF;
    float globalHWLightIntensityAdjustment = 1.0f;
    QEL_CFG_OnOff specularity = QEL_CFG_ON;
    int16_t specularityValue = 0;
    uint8_t pad2[2] = {};
    QEL_CFG_OnOff performSpecularPassForStaticLights = QEL_CFG_OFF;
    QEL_CFG_OnOff bumpmap = QEL_CFG_ON;
    int32_t reserved7 = 1; // not read
    int32_t stencilShadowBufferSizes[2] = {48000, 128000};
    QEL_CFG_OnOff perPixelLighting[2] = {QEL_CFG_ON, QEL_CFG_ON};
    int32_t reserved8[2] = {0, 0}; // not read
    QEL_CFG_Detail3Steps DEPRECATED_reflectionsDetail = QEL_D3_HIGH;
    QEL_CFG_OnOff coronas = QEL_CFG_ON;
    QEL_CFG_OnOff coronaUseBackBufferReadBack = QEL_CFG_ON;
    int16_t coronaShort1 = 20;
    uint8_t pad3[2] = {};
    float coronaFloat = 0.95f;
    int16_t coronaShort2 = 2;
    uint8_t pad4[2] = {};
    QEL_CFG_OnOff coronaSwitch = QEL_CFG_ON;
    QEL_CFG_OnOff lensFlares = QEL_CFG_ON;
    int16_t lensFlareShort1 = 20;
    uint8_t pad5[2] = {};
    float lensFlareFloat = 1.4f;
    int16_t lensFlareShort2 = 4;
    int16_t lensFlareShort3 = 8;
    QEL_CFG_OnOff useTextureCompression = QEL_CFG_ON;
    QEL_CFG_OnOff compressionDependentSwitch = QEL_CFG_OFF;
    QEL_CFG_OnOff hardwareMipmapping = QEL_CFG_ON;
    QEL_CFG_OnOff hardwareStencilBuffer = QEL_CFG_ON;
    int32_t reserved9[3] = {2, 1, 1}; // not read
    QEL_CFG_OnOff hardwareLineMode = QEL_CFG_OFF;
    QEL_CFG_OnOff fastGeomMemory = QEL_CFG_ON;
    QEL_CFG_FastGeomMemType fastGeomMemType = QEL_FASTGEOMMEM_DEFAULT;
    int32_t fastGeomMemSize = 0x800000; // bytes
    float depthOffsetEpsilon = 0.002f;
    int32_t reserved10[2] = {0, 2}; // not read
    QEL_CFG_OnOff configSwitch = QEL_CFG_ON;
    QEL_CFG_OnOff checkForGLErrors = QEL_CFG_ON;
    int32_t reserved11[6] = {0, 1, 0, 1, 1, 8};                        // not read
    QEL_CFG_OnOff collapsedGLLighting[2] = {QEL_CFG_OFF, QEL_CFG_OFF}; // world, models
    QEL_CFG_OnOff videoWait[2] = {QEL_CFG_OFF, QEL_CFG_ON};            // vertical sync, finish
    float messageDuration = 5.0f;                                      // seconds
    int16_t messageMaxNum = 1;
    uint8_t pad6[2] = {};
    int32_t reserved12 = 1; // not read
    QEL_CFG_OnOff proceduralTextures = QEL_CFG_ON;
    int32_t reserved13[3] = {1, 1, 0}; // not read; the end of the version-3 layout
    int32_t globalMaxDynamicLights = 220;
    int32_t reserved14 = 100; // not read
    int32_t globalMaxSize2 = 512;
    int32_t globalMaxSize3 = 512;
    int32_t globalMaxObjectTypes = 128;
    int32_t globalMaxSize5 = 2048;
    int32_t reserved15 = 0; // not read
    QEL_CFG_PatchTesselationScheme patchTesselationScheme = QEL_PATCHTESSELATION_DEFAULT;
    QEL_CFG_OnOff allowModelsHWLightingFallback = QEL_CFG_ON;
    QEL_CFG_OnOff useBumpmapCompression = QEL_CFG_OFF;
    QEL_CFG_OnOff inaccurateLighting = QEL_CFG_OFF;
};

// The short form. Quelta::Init widens it: every field goes to the members named here, the rest of
// the record keeps its defaults except for a fixed set of values of its own.
struct QelConfigSimple_t
{
    static constexpr int32_t VERSION = 1;
    static constexpr int32_t SIZE = 92;

    int32_t version = VERSION;
    int32_t size = SIZE;
    int32_t textureDetail = 2;               // textureDetail
    int32_t reserved0 = 0;                   // nothing
    int32_t useTextureCompression = 1;       // useTextureCompression
    int32_t compressionDependentSwitch = 0;  // compressionDependentSwitch
    int32_t objectDetail = 4;                // objectLevelOfDetail and modelShadowLOD
    int32_t curveDetail = 4;                 // curveDetail (and, in three steps, curve lighting and
                                             // collision)
    int32_t heightfieldDetail = 3;           // heightfieldDetail and heightfieldCollisionAccurary
    int32_t surfaceManipulations = 1;        // surfaceManipulations
    int32_t bumpmap = 1;                     // bumpmap and both perPixelLighting elements
    int32_t specularMode = 1;                // 0 off, 1 on, 2 on with a pass for static lights
    int32_t reserved1 = 0;                   // nothing
    int32_t value52 = 0;                     // the second reserved8 element
    int32_t lightingMode = 0;                // lightingMode
    int32_t shadowMode = 1;                  // reserved7; decides the derived shadow fields
    int32_t modelShadows = 1;                // modelShadows
    int32_t worldShadows = 1;                // worldShadows
    int32_t shadowsOnEntities = 1;           // shadowsOnEntities
    int32_t shadowsOnWorld = 1;              // shadowsOnWorld
    int32_t reserved2 = 0;                   // nothing
    int32_t fastGeomMemory = 1;              // fastGeomMemory
    int32_t coronaUseBackBufferReadBack = 1; // coronaUseBackBufferReadBack
};

#define QEL_CONFIG_OFFSET(field, offset)                                                                     \
    static_assert(offsetof(QelConfig3_t, field) == (offset), "QelConfig3_t::" #field " is at " #offset)
QEL_CONFIG_OFFSET(version, 0x000);
QEL_CONFIG_OFFSET(size, 0x004);
QEL_CONFIG_OFFSET(renderDepth, 0x008);
QEL_CONFIG_OFFSET(perspective, 0x00C);
QEL_CONFIG_OFFSET(reserved0, 0x010);
QEL_CONFIG_OFFSET(screenBlanking, 0x01C);
QEL_CONFIG_OFFSET(clearScreenMode, 0x020);
QEL_CONFIG_OFFSET(blankingColor, 0x024);
QEL_CONFIG_OFFSET(sortTranslucentPrimitives, 0x028);
QEL_CONFIG_OFFSET(modelSortingCriterion, 0x02C);
QEL_CONFIG_OFFSET(animInterpolation, 0x030);
QEL_CONFIG_OFFSET(reserved1, 0x038);
QEL_CONFIG_OFFSET(textureDetail, 0x03C);
QEL_CONFIG_OFFSET(objectLevelOfDetail, 0x040);
QEL_CONFIG_OFFSET(reserved2, 0x044);
QEL_CONFIG_OFFSET(collisionMeshCacheSize, 0x050);
QEL_CONFIG_OFFSET(tessellationCacheSize, 0x054);
QEL_CONFIG_OFFSET(reserved3, 0x058);
QEL_CONFIG_OFFSET(renderCacheSize, 0x05C);
QEL_CONFIG_OFFSET(renderCacheSwitch, 0x060);
QEL_CONFIG_OFFSET(visibility, 0x064);
QEL_CONFIG_OFFSET(visibilityConfig, 0x068);
QEL_CONFIG_OFFSET(portalCullingAccuracy, 0x074);
QEL_CONFIG_OFFSET(octreeLeafSize, 0x078);
QEL_CONFIG_OFFSET(surfaceManipulations, 0x07C);
QEL_CONFIG_OFFSET(surfaceManipulationValues, 0x080);
QEL_CONFIG_OFFSET(curvedSurfaces, 0x088);
QEL_CONFIG_OFFSET(curveDetail, 0x08C);
QEL_CONFIG_OFFSET(curveLightingDetail, 0x090);
QEL_CONFIG_OFFSET(curvedSurfacesOption, 0x094);
QEL_CONFIG_OFFSET(curveCollisionAccuracy, 0x098);
QEL_CONFIG_OFFSET(heightfields, 0x09C);
QEL_CONFIG_OFFSET(heightfieldsOption, 0x0A0);
QEL_CONFIG_OFFSET(heightfieldDetail, 0x0A4);
QEL_CONFIG_OFFSET(heightfieldCollisionAccurary, 0x0A8);
QEL_CONFIG_OFFSET(lightingMode, 0x0AC);
QEL_CONFIG_OFFSET(modelShadows, 0x0B0);
QEL_CONFIG_OFFSET(worldShadows, 0x0B4);
QEL_CONFIG_OFFSET(shadowsOnEntities, 0x0B8);
QEL_CONFIG_OFFSET(shadowsOnWorld, 0x0BC);
QEL_CONFIG_OFFSET(allowModelSelfShadowing, 0x0C0);
QEL_CONFIG_OFFSET(shadowOption, 0x0C4);
QEL_CONFIG_OFFSET(maxShadowDistance, 0x0C8);
QEL_CONFIG_OFFSET(modelShadowLOD, 0x0CC);
QEL_CONFIG_OFFSET(reserved4, 0x0D0);
QEL_CONFIG_OFFSET(reserved5, 0x0D4);
QEL_CONFIG_OFFSET(shadowTextureDetail, 0x0D8);
QEL_CONFIG_OFFSET(shadowExtra, 0x0DC);
QEL_CONFIG_OFFSET(reserved6, 0x0E4);
QEL_CONFIG_OFFSET(showShadowSilhouettes, 0x0EC);
QEL_CONFIG_OFFSET(globalHWLightIntensityAdjustment, 0x0F0);
QEL_CONFIG_OFFSET(specularity, 0x0F4);
QEL_CONFIG_OFFSET(specularityValue, 0x0F8);
QEL_CONFIG_OFFSET(performSpecularPassForStaticLights, 0x0FC);
QEL_CONFIG_OFFSET(bumpmap, 0x100);
QEL_CONFIG_OFFSET(reserved7, 0x104);
QEL_CONFIG_OFFSET(stencilShadowBufferSizes, 0x108);
QEL_CONFIG_OFFSET(perPixelLighting, 0x110);
QEL_CONFIG_OFFSET(reserved8, 0x118);
QEL_CONFIG_OFFSET(DEPRECATED_reflectionsDetail, 0x120);
QEL_CONFIG_OFFSET(coronas, 0x124);
QEL_CONFIG_OFFSET(coronaUseBackBufferReadBack, 0x128);
QEL_CONFIG_OFFSET(coronaShort1, 0x12C);
QEL_CONFIG_OFFSET(coronaFloat, 0x130);
QEL_CONFIG_OFFSET(coronaShort2, 0x134);
QEL_CONFIG_OFFSET(coronaSwitch, 0x138);
QEL_CONFIG_OFFSET(lensFlares, 0x13C);
QEL_CONFIG_OFFSET(lensFlareShort1, 0x140);
QEL_CONFIG_OFFSET(lensFlareFloat, 0x144);
QEL_CONFIG_OFFSET(lensFlareShort2, 0x148);
QEL_CONFIG_OFFSET(lensFlareShort3, 0x14A);
QEL_CONFIG_OFFSET(useTextureCompression, 0x14C);
QEL_CONFIG_OFFSET(compressionDependentSwitch, 0x150);
QEL_CONFIG_OFFSET(hardwareMipmapping, 0x154);
QEL_CONFIG_OFFSET(hardwareStencilBuffer, 0x158);
QEL_CONFIG_OFFSET(reserved9, 0x15C);
QEL_CONFIG_OFFSET(hardwareLineMode, 0x168);
QEL_CONFIG_OFFSET(fastGeomMemory, 0x16C);
QEL_CONFIG_OFFSET(fastGeomMemType, 0x170);
QEL_CONFIG_OFFSET(fastGeomMemSize, 0x174);
QEL_CONFIG_OFFSET(depthOffsetEpsilon, 0x178);
QEL_CONFIG_OFFSET(reserved10, 0x17C);
QEL_CONFIG_OFFSET(configSwitch, 0x184);
QEL_CONFIG_OFFSET(checkForGLErrors, 0x188);
QEL_CONFIG_OFFSET(reserved11, 0x18C);
QEL_CONFIG_OFFSET(collapsedGLLighting, 0x1A4);
QEL_CONFIG_OFFSET(videoWait, 0x1AC);
QEL_CONFIG_OFFSET(messageDuration, 0x1B4);
QEL_CONFIG_OFFSET(messageMaxNum, 0x1B8);
QEL_CONFIG_OFFSET(reserved12, 0x1BC);
QEL_CONFIG_OFFSET(proceduralTextures, 0x1C0);
QEL_CONFIG_OFFSET(reserved13, 0x1C4);
QEL_CONFIG_OFFSET(globalMaxDynamicLights, 0x1D0);
QEL_CONFIG_OFFSET(reserved14, 0x1D4);
QEL_CONFIG_OFFSET(globalMaxSize2, 0x1D8);
QEL_CONFIG_OFFSET(globalMaxSize3, 0x1DC);
QEL_CONFIG_OFFSET(globalMaxObjectTypes, 0x1E0);
QEL_CONFIG_OFFSET(globalMaxSize5, 0x1E4);
QEL_CONFIG_OFFSET(reserved15, 0x1E8);
QEL_CONFIG_OFFSET(patchTesselationScheme, 0x1EC);
QEL_CONFIG_OFFSET(allowModelsHWLightingFallback, 0x1F0);
QEL_CONFIG_OFFSET(useBumpmapCompression, 0x1F4);
QEL_CONFIG_OFFSET(inaccurateLighting, 0x1F8);
#undef QEL_CONFIG_OFFSET
static_assert(sizeof(QelConfig3_t) == QelConfig3_t::SIZE, "QelConfig3_t is 508 bytes");
static_assert(offsetof(QelConfig3_t, globalMaxDynamicLights) == QelConfig3_t::VERSION3_SIZE,
              "a version-3 record ends before globalMaxDynamicLights");
static_assert(sizeof(QelConfigSimple_t) == QelConfigSimple_t::SIZE, "QelConfigSimple_t is 92 bytes");
static_assert(offsetof(QelConfigSimple_t, coronaUseBackBufferReadBack) == 88, "QelConfigSimple_t layout");
