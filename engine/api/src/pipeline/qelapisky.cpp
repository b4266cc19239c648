// Serves the frame's render step: skies.
#include <pipeline/qelcoresky.hpp>

void FreeSkyVertices() {}
