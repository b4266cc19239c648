// Serves the core's start: processor detection.
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapisystem.hpp>

#include <services/qelcorecpu.hpp>

#include <cstdio>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

// The features are reset before anything is tested, so a false result leaves them all zero and the
// text empty. A text buffer that is too small gets a shortened text, still terminated.
bool EvaluateCpuIdentification(const CpuIdentification_t& id, CPUfeatures_t& features, char* text,
                               size_t textSize)
{
    features = CPUfeatures_t{};
    uint32_t value = 0;
    // One word carries both the feature bits and the family: bits 8 to 11 come from eax and
    // replace those of edx, which are not tested below. An eax with 0x600 in that place gives
    // family 6. Without leaf 1 the family is 0 and the processor is refused.
    if (id.m_bHasLeaf1)
        value = (id.m_iLeaf1Edx & ~0xF00u) | (id.m_iLeaf1Eax & 0xF00u);
    int family = int((value >> 8) & 0xF);
    if (text && textSize > 0)
        text[0] = '\0';
    if (family < 5)
        return false;

    // The appends below are not bounded. The longest text they can form now has 38 characters, so
    // new entries must stay within the buffer.
    char buffer[128];
    const char* name = family == 5 ? "Pentium" : (family == 6 ? "Pentium II/III" : "Pentium IV");
    std::snprintf(buffer, sizeof(buffer), "CPU:%s", name);
    features.iFamily = family;
    if (value & (1u << 0))
    {
        features.bHasFPU = 1;
        std::strcat(buffer, " FPU");
    }
    if (value & (1u << 23))
    {
        features.bHasMMX = 1;
        std::strcat(buffer, " MMX");
    }
    if (value & (1u << 25))
    {
        features.bHasISSE = 1;
        std::strcat(buffer, " ISSE");
    }
    // The extended flags count only if the processor reports that this leaf exists.
    if (id.m_iExtMaxLeaf >= 0x80000001u && (id.m_iExtEdx & (1u << 31)))
    {
        features.bHas3DNow = 1;
        std::strcat(buffer, " 3DNow!");
    }
    if (text && textSize > 0)
        std::snprintf(text, textSize, "%s", buffer);
    return true;
}

CpuIdentification_t QueryCpuIdentification()
{
    CpuIdentification_t id = {};
#if defined(__x86_64__) || defined(__i386__)
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_max(0, nullptr) >= 1 && __get_cpuid(1, &eax, &ebx, &ecx, &edx))
    {
        id.m_bHasLeaf1 = true;
        id.m_iLeaf1Eax = eax;
        id.m_iLeaf1Edx = edx;
    }
    id.m_iExtMaxLeaf = __get_cpuid_max(0x80000000u, nullptr);
    if (id.m_iExtMaxLeaf >= 0x80000001u && __get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx))
        id.m_iExtEdx = edx;
#else
    // Processors without the x86 identification: a family-6 class processor with a floating-point
    // unit and none of the x86 vector sets.
    id.m_bHasLeaf1 = true;
    id.m_iLeaf1Eax = 0x600;
    id.m_iLeaf1Edx = 1;
#endif
    return id;
}

void DetectCpu()
{
    char text[128];
    CPUfeatures_t& features = QelSystem_cl::GetWritableCPUInfo();
    if (!EvaluateCpuIdentification(QueryCpuIdentification(), features, text, sizeof(text)))
    {
        Quelta::Error.FatalError("Pentium-class CPU not detected.");
        // The return is needed in case the error call comes back, as the text is empty then.
        return;
    }
    Quelta::Error.SystemMessage("%s", text);
}
