// What the world and surface code asks of the model subsystem.
#pragma once

class QelSurface_cl;

// The surface with the given index of the core model of model interface modelIndex. Asserts
// "pMI && pMI->GetCoreModel()" and gives null when that model interface or its core model does not
// exist.
QelSurface_cl* GetCoreModelSurface(int modelIndex, int surfaceIndex);
