// Serves the console at any frame: the renderer commands.
#include <actions/queltaactions.hpp>

#include <engine/qelapitypedengineobject.hpp>

VType VActionRendererSetGlobalRenderCacheSize::classVActionRendererSetGlobalRenderCacheSize = {
    "VActionRendererSetGlobalRenderCacheSize",
    &VActionRendererSetGlobalRenderCacheSize::CreateObject,
    int(sizeof(VActionRendererSetGlobalRenderCacheSize)),
    0xFFFF,
    &VAction::classVAction,
    &g_QueltaEngineModule,
    nullptr,
    0,
    {0, 0}};

VType VActionRendererSetHeightfieldDetail::classVActionRendererSetHeightfieldDetail = {
    "VActionRendererSetHeightfieldDetail",
    &VActionRendererSetHeightfieldDetail::CreateObject,
    int(sizeof(VActionRendererSetHeightfieldDetail)),
    0xFFFF,
    &VAction::classVAction,
    &g_QueltaEngineModule,
    nullptr,
    0,
    {0, 0}};

VType VActionRendererSetModelDetail::classVActionRendererSetModelDetail = {
    "VActionRendererSetModelDetail",
    &VActionRendererSetModelDetail::CreateObject,
    int(sizeof(VActionRendererSetModelDetail)),
    0xFFFF,
    &VAction::classVAction,
    &g_QueltaEngineModule,
    nullptr,
    0,
    {0, 0}};

VType VActionRendererSetModelLightingDetail::classVActionRendererSetModelLightingDetail = {
    "VActionRendererSetModelLightingDetail",
    &VActionRendererSetModelLightingDetail::CreateObject,
    int(sizeof(VActionRendererSetModelLightingDetail)),
    0xFFFF,
    &VAction::classVAction,
    &g_QueltaEngineModule,
    nullptr,
    0,
    {0, 0}};

VType VActionRendererSetPatchDetail::classVActionRendererSetPatchDetail = {
    "VActionRendererSetPatchDetail",
    &VActionRendererSetPatchDetail::CreateObject,
    int(sizeof(VActionRendererSetPatchDetail)),
    0xFFFF,
    &VAction::classVAction,
    &g_QueltaEngineModule,
    nullptr,
    0,
    {0, 0}};

VType VActionRendererSetShadows::classVActionRendererSetShadows = {"VActionRendererSetShadows",
                                                                   &VActionRendererSetShadows::CreateObject,
                                                                   int(sizeof(VActionRendererSetShadows)),
                                                                   0xFFFF,
                                                                   &VAction::classVAction,
                                                                   &g_QueltaEngineModule,
                                                                   nullptr,
                                                                   0,
                                                                   {0, 0}};

VType VActionRendererSetShadowSilhouette::classVActionRendererSetShadowSilhouette = {
    "VActionRendererSetShadowSilhouette",
    &VActionRendererSetShadowSilhouette::CreateObject,
    int(sizeof(VActionRendererSetShadowSilhouette)),
    0xFFFF,
    &VAction::classVAction,
    &g_QueltaEngineModule,
    nullptr,
    0,
    {0, 0}};
