// The processor detection of the core start-up: it fills the system service's CPU feature record.
#pragma once

#include <engine/qelapisystem.hpp>

#include <cstddef>
#include <cstdint>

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
