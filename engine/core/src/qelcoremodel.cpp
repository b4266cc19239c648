#include <qelcoremodel.hpp>

#include <kesto/vassert.hpp>

QelSurface_cl* GetCoreModelSurface(int modelIndex, int surfaceIndex)
{
    (void)modelIndex;
    (void)surfaceIndex;
    // No model interface is registered until the model subsystem loads models.
    const bool modelFound = false;
    VASSERT_TEXT(modelFound, "pMI && pMI->GetCoreModel()");
    return nullptr;
}
