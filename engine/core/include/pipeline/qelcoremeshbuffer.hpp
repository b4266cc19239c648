// The mesh-buffer system's start and stop.
#pragma once

// Engine start: the vertex descriptor of simple mesh buffers (stride 24, position at 0, colour at 12,
// texture coordinate set 0 at 16).
void InitMBSimpleVertexDescriptor();
// Engine stop: the drawing's scratch memory goes.
void DeInitMeshBufferSystem();
