#include <engine/qelapisky.hpp>

void FreeSkyVertices() {}
