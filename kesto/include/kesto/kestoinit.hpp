// Start and stop of the base library. Calls are counted: only the first KestoInit and the last
// KestoDeInit do work. Neither needs a window. Static objects are left alone.
#pragma once

void KestoInit();
void KestoDeInit();
bool KestoIsInitialized();
int KestoGetInitCount();
