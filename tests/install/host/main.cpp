// A host built against the installed engine: it includes the umbrella header and calls in.
#include <engine/Quelta.hpp>

#include <cstdio>

int main()
{
    KestoInit();
    QelCallback_cl list;
    std::printf("tiny host: %s, %d handlers\n", g_QueltaEngineModule.m_szName, list.GetCallbackCount());
    KestoDeInit();
    return 0;
}
