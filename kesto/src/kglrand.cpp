/*
 * Steps a 32-bit linear congruential generator whose results run from 0 to 32767.
 */
#include <kesto/kgl.hpp>

namespace
{
uint32_t g_iRandState = 1;
} // namespace

int KGLRand()
{
    g_iRandState = g_iRandState * 1103515245u + 12345u;
    return int((g_iRandState >> 16) & 0x7FFFu);
}

void KGLSRand(uint32_t seed)
{
    g_iRandState = seed;
}
