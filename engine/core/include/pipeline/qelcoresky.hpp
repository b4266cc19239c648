// The sky's step of a world's end.
#pragma once

// Frees the sky's vertex buffers (none exist yet).
void FreeSkyVertices();
