#include <engine/qelapivisibility.hpp>

void BuildViewFrustum() {}

void DetermineVisibility() {}
