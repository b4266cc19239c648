// Binding a primitive's static shadow map for a light on a texture unit, with the texture matrix that
// maps the primitive's lightmap coordinates onto the map.
#pragma once

// False, binding nothing, when the primitive has no map for the light; otherwise the map is loaded (a
// lock for the duration of the bind), bound on the unit and its matrix set as the unit's texture
// matrix (null = identity).
bool BindPrimitiveShadowMap(int primitive, int light, int unit);
// The same bind and matrix when a map exists; without one the plain black texture on the unit and the
// unit's texture matrix left as it was.
void BindPrimitiveShadowMapOrBlack(int primitive, int light, int unit);
