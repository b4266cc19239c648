// The sample host: starts the engine's base library, reports what it did, and stops it again.
#include <engine/Quelta.hpp>

#include <cstdio>

int main()
{
    KestoInit();
    std::printf("Base library started (init count %d)\n", KestoGetInitCount());

    VTypeManager typeManager;
    typeManager.RegisterModule(&g_QueltaEngineModule);
    int classCount = 0;
    for (VType* type = g_QueltaEngineModule.m_pFirstType; type; type = type->m_pNextClass)
        ++classCount;
    std::printf("Module '%s' registered with %d class record(s)\n", g_QueltaEngineModule.m_szName,
                classCount);
    typeManager.UnregisterModule(&g_QueltaEngineModule);

    KestoDeInit();
    std::printf("Base library stopped (%zu blocks still allocated)\n", KestoGetLiveBlockCount());
    return 0;
}
