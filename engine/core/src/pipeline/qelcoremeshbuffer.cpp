#include <pipeline/qelcoremeshbuffer.hpp>

void InitMBSimpleVertexDescriptor() {}

void DeInitMeshBufferSystem() {}
