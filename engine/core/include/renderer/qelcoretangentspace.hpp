// A triangle's tangent frames from its positions, normals and texture coordinates, for the world
// chunks' vertices and the model tangents.
#pragma once

// Per corner k, frames[k] = tangent, binormal, normal (nine floats). With the edges e1, e2 from
// corner 0 and their texture differences, T = normalise(du1 e2 - du2 e1) (the direction in which u
// stays constant) made perpendicular to the corner's normal N; the binormal b = t x N. The tangent
// has length 1, or 1.7320508 and the reversed direction where b points against
// dv1 e2 - dv2 e1 (taken perpendicular to N); b keeps its length.
// False, writing nothing, for a triangle without area (every component of the edge cross product
// below 0.001 in magnitude) or without a u direction.
bool ComputeTriangleTangentSpace(const float positions[3][3], const float normals[3][3],
                                 const float texCoords[3][2], float frames[3][9]);
