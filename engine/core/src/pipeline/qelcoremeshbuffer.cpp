// Serves the engine's start and stop: the mesh-buffer system.
#include <pipeline/qelcoremeshbuffer.hpp>

void InitMBSimpleVertexDescriptor() {}

void DeInitMeshBufferSystem() {}
