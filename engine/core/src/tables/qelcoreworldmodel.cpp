// The world primitives of world models: finding those of a reference number, handing them over to
// a model and giving them back to the world.
#include <tables/qelcoreworldtables.hpp>

int FindWorldModelPrimitives(int reference, int* numbers, int capacity)
{
    if (!PrimEntityRef || reference < 1)
        return 0;
    int found = 0;
    for (uint32_t i = 1; i <= NumOfWorldPolys; ++i)
    {
        if (int(PrimEntityRef[i]) != reference)
            continue;
        if (numbers && found < capacity)
            numbers[found] = int(i);
        ++found;
    }
    return found;
}

void TakeOverWorldPrimitives(const int* primitives)
{
    if (!primitives || !PrimVisible)
        return;
    for (int i = 1; i <= primitives[0]; ++i)
    {
        const int p = primitives[i];
        if (p < 1 || uint32_t(p) > NumOfWorldPolys)
            continue;
        PrimVisible[p] = 0;
        PrimCollisionFlags[p] = 0xFFFE;
    }
}

void RestoreWorldModelPrimitives(int reference)
{
    if (!PrimEntityRef || reference < 1)
        return;
    for (uint32_t i = 1; i <= NumOfWorldPolys; ++i)
        if (int(PrimEntityRef[i]) == reference)
            PrimVisible[i] = 1;
}
