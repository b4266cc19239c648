#include <pipeline/qelcoresky.hpp>

void FreeSkyVertices() {}
