// QelMain_cl (Quelta::Main): the core's start and stop. InitCore brings the core up at engine start
// and after every world teardown; DeInit tears it down, which is also how a world is unloaded.
#pragma once

#include <engine/qelapisystem.hpp>

#include <cstddef>
#include <cstdint>

class QelMain_cl
{
public:
    constexpr QelMain_cl() = default;

    // True when it did the start-up, false when the core was already initialised.
    bool InitCore();
    // True when it did the teardown, false when the core was not initialised.
    bool DeInit();
    bool IsInitialized() const;
};

// Set by InitCore, cleared by DeInit; also read by the video service at its shut-down.
extern bool g_bCoreInitialized;

// The engine's frame counter and its 16-bit companion (the render caches' stamp): both advance by 1
// for every rendered context and by 2 at each world teardown, so no stamp of an old world matches.
extern uint32_t g_iFrameCounter;
extern uint16_t g_iCacheFrame;

// Sine and cosine of 0.0 to 360.0 degrees in steps of 0.1 degree (entry i: i/10 degrees).
constexpr int SINCOS_TABLE_SIZE = 3601;
extern float SinTable[SINCOS_TABLE_SIZE];
extern float CosTable[SINCOS_TABLE_SIZE];
void BuildSinCosTables();

// 65000 bytes for the entity model renderer, allocated at start-up.
constexpr size_t LODKILL_SIZE = 65000;
extern uint8_t* LODKILL;

// What the processor reports, as the detection reads it.
struct CpuIdentification_t
{
    bool m_bHasLeaf1;       // identification available up to at least leaf 1
    uint32_t m_iLeaf1Eax;   // leaf 1: family in bits 8 to 11
    uint32_t m_iLeaf1Edx;   // leaf 1 feature bits
    uint32_t m_iExtMaxLeaf; // highest extended leaf (0x80000000 range)
    uint32_t m_iExtEdx;     // leaf 0x80000001 feature bits
};

// Fills the feature record and the report text from the identification; false (record cleared)
// below a Pentium-class processor (family 5).
bool EvaluateCpuIdentification(const CpuIdentification_t& id, CPUfeatures_t& features, char* text,
                               size_t textSize);
// Queries this processor.
CpuIdentification_t QueryCpuIdentification();
// Fills QelSystem_cl's feature record and reports it; fatal below a Pentium-class processor.
void DetectCpu();
