#include <engine/qelapierror.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapishadereffect.hpp>
#include <engine/qelapisystem.hpp>

#include <frame/qelcoremain.hpp>
#include <materials/qelcoretexturemanager.hpp>
#include <services/qelcoreresourcesystem.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <terrain/qelcorebezier.hpp>
#include <terrain/qelcoreheightfield.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

bool g_bCoreInitialized = false;
uint32_t g_iFrameCounter = 0;
uint16_t g_iCacheFrame = 0;
float SinTable[SINCOS_TABLE_SIZE] = {};
float CosTable[SINCOS_TABLE_SIZE] = {};
uint8_t* LODKILL = nullptr;

bool QelMain_cl::IsInitialized() const
{
    return g_bCoreInitialized;
}

bool EvaluateCpuIdentification(const CpuIdentification_t& id, CPUfeatures_t& features, char* text,
                               size_t textSize)
{
    features = CPUfeatures_t{};
    uint32_t value = 0;
    if (id.m_bHasLeaf1)
        value = (id.m_iLeaf1Edx & ~0xF00u) | (id.m_iLeaf1Eax & 0xF00u);
    int family = int((value >> 8) & 0xF);
    if (text && textSize > 0)
        text[0] = '\0';
    if (family < 5)
        return false;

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
        return;
    }
    Quelta::Error.SystemMessage("%s", text);
}

void BuildSinCosTables()
{
    const float step = float(3.14159265358979323846 / 1800.0);
    const float fullTurn = float(2.0 * 3.14159265358979323846);
    int index = 0;
    for (float angle = 0.0f; fullTurn >= angle && index < SINCOS_TABLE_SIZE; angle += step, ++index)
    {
        SinTable[index] = std::sin(angle);
        CosTable[index] = std::cos(angle);
    }
    const int quarters[4] = {0, 900, 1800, 2700};
    const float cosines[4] = {1.0f, 0.0f, -1.0f, 0.0f};
    const float sines[4] = {0.0f, 1.0f, 0.0f, -1.0f};
    for (int i = 0; i < 4; ++i)
    {
        CosTable[quarters[i]] = cosines[i];
        SinTable[quarters[i]] = sines[i];
    }
}

bool QelMain_cl::InitCore()
{
    if (g_bCoreInitialized)
        return false;
    g_bCoreInitialized = true;
    Quelta::Error.SystemMessage("Initializing Quelta Graphics Engine");
    Quelta::Error.SystemMessage("Detecting CPU type and features");
    DetectCpu();
    BuildSinCosTables();

    LODKILL = static_cast<uint8_t*>(KestoAlloc_dbg(LODKILL_SIZE, __FILE__, __LINE__));
    if (!LODKILL)
        Quelta::Error.FatalError("Could not allocate memory for LODKILL array");
    else
        std::memset(LODKILL, 0, LODKILL_SIZE);
    ResetWorldCounters();
    AllocateEntityTables();
    return true;
}

namespace
{
// Per-record resources of the world tables that their release does not cover (the patch and
// heightfield records, static lights' primitive lists) and the effects, released before the tables
// go; the record keys and area object lists go with the tables.
void TearDownWorldData()
{
    Quelta::Error.SystemMessage("DeInitializing World Data...");
    g_iFrameCounter += 2;
    g_iCacheFrame = uint16_t(g_iCacheFrame + 2);

    KestoDealloc_dbg(LODKILL);
    LODKILL = nullptr;

    if (LightSrcDynamic)
    {
        for (uint32_t i = 1; i <= NumLightSlots && i <= GetLightCapacity(); ++i)
        {
            if (!LightSrcDynamic[i])
            {
                KestoDealloc_dbg(LightSrcAffectedPrimitives[i]);
                LightSrcAffectedPrimitives[i] = nullptr;
            }
            LightSrcCustomEffect[i] = nullptr;
            LightSrcCustomEffect2[i] = nullptr;
        }
    }

    if (PrimType)
    {
        for (uint32_t i = 1; i <= NumOfWorldPolys && i <= GetPrimitiveCapacity(); ++i)
        {
            PrimShaderList[i] = nullptr;
            if (PrimType[i] >= PRIMTYPE_FIRST_PATCH && PrimType[i] <= PRIMTYPE_LAST_PATCH)
                FreeBezierPatch(PrimPatchIndex[i]);
            else if (PrimType[i] >= PRIMTYPE_FIRST_HEIGHTFIELD)
                FreeHeightfieldRecord(PrimPatchIndex[i]);
        }
    }

    ResetWorldCounters();
}
} // namespace

bool QelMain_cl::DeInit()
{
    if (!g_bCoreInitialized)
        return false;
    g_bCoreInitialized = false;
    Quelta::Error.SystemMessage("QelMain_cl::DeInit");
    if (g_bEntityTableFlag)
        Quelta::Error.SystemMessage("DeInitializing Object Data...");

    TearDownWorldData();

    Quelta::Error.SystemMessage("DeInitializing Surface and Texture Data...");

    FreeEntityTables();
    FreeWorldTables();

    // World objects may hold resources and resources world objects: free both until a round
    // frees nothing.
    for (;;)
    {
        bool freedObjects = Quelta::Game.FreeAllWorldObjects();
        int freedResources = g_CoreResourceSystem.PurgeResourceManagers(0, true);
        if (!freedObjects && freedResources == 0)
            break;
    }
    return true;
}
