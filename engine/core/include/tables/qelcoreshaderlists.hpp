// The shader lists of the core tables: the own effect and shader flag byte of each world primitive,
// the current effect of each world surface, the per-entity surface shader sets with their pass-order
// flags, per-entity shader texture handles and per-surface shader textures.
#pragma once

#include <materials/qelcoreshaders.hpp>

#include <cstdint>

class QelSurface_cl;
class VTextureObject;

// The primitive's own effect becomes `effect` (null: none) and its flags are updated; true.
bool SetPrimitiveEffect(int primitive, QelCompiledEffect_cl* effect);
// Removes the primitive's own effect; whether it had one.
bool ClearPrimitiveEffect(int primitive);
// The world surface's current effect becomes `effect`; the primitives of that surface get their flags
// updated; true.
bool SetSurfaceCurrentEffect(QelSurface_cl* surface, QelCompiledEffect_cl* effect);
// The shader flag byte from the passes of the primitive's own effect and its surface's current
// effect: 1 no base pass, 4, 16 and 8 from the three further switches.
void UpdatePrimitiveShaderFlags(int primitive);
// The primitives of a world surface (1-based surface number), from a list kept per surface and
// rebuilt when the world's primitive table changes; `count` receives their number.
const uint32_t* GetSurfacePrimitives(int surface, uint32_t& count);

// The entity's set; else a new one with one entry per model surface when the entity has a model;
// else null.
SurfaceShaderSet* GetOrCreateObjectShaderSet(int entity);
// The entity's set becomes `set` (null: none) and its pass-order flags the set's; true.
bool SetObjectShaderSet(int entity, SurfaceShaderSet* set);
// Destroys the entity's set (its flags become 0); false when it had none.
bool DeleteObjectShaderSet(int entity);

// A counted handle array (word 0 the count, then the handles) with `count` handles appended; the old
// array is freed. Unchanged for a count below 1 or no handles.
uint32_t* AppendShaderHandles(uint32_t* array, int count, const uint32_t* handles);
void SetObjectShaderTextures(const uint32_t* handles, int count, int entity, bool append);
bool FreeObjectShaderTextures(int entity);
// Without append the surface's shader textures are released first; the textures are appended with a
// reference each.
void AddSurfaceShaderTextures(VTextureObject* const* textures, int count, QelSurface_cl* surface,
                              bool append);
