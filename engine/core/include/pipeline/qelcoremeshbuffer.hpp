// The mesh-buffer system's start and stop. The mesh buffers themselves come with the render
// pipeline; so far the start builds the simple vertex descriptor and the stop has nothing to do.
#pragma once

// Engine start: the vertex descriptor of simple mesh buffers (position, colour, one texture
// coordinate).
void InitMBSimpleVertexDescriptor();
// Engine stop.
void DeInitMeshBufferSystem();
