#include "qelcoremeshbuffer.hpp"

void InitMBSimpleVertexDescriptor() {}

void DeInitMeshBufferSystem() {}
