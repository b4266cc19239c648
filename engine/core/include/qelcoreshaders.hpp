// The shader system's per-entity state: the surface shader sets of entities and the tests that
// rendering and the entities ask of shader passes.
#pragma once

#include <engine/qelapishadereffect.hpp>
#include <engine/qelapismartptr.hpp>

#include <kesto/kestomemory.hpp>

#include <cstdint>

struct Shader_t;

// The compiled effect of every surface of an entity's model (null for a surface without one).
struct SurfaceShaderSet : public KestoObject
{
    explicit SurfaceShaderSet(uint16_t surfaceCount);
    ~SurfaceShaderSet() override;
    SurfaceShaderSet(const SurfaceShaderSet&) = delete;
    SurfaceShaderSet& operator=(const SurfaceShaderSet&) = delete;

    QelCompiledEffect_cl* GetSurfaceEntry(int surface) const;

    uint16_t m_iSurfaceCount = 0;
    RefCountedPtr<QelCompiledEffect_cl>* m_pEffects = nullptr;
};

// Puts the effects of the entity's model surfaces into ObjectShaders[entity], creating the entry
// when needed; releases the entry when no surface has an effect.
void AssignEntitySurfaceEffects(int entity, const char* surfaceName, bool assign);
// Releases ObjectShaders[entity].
void FreeEntitySurfaceEffects(int entity);
// True when the pass is enabled for the current render context. Passes carry no context mask yet,
// so every pass is.
bool IsShaderEnabledInCurrentContext(const Shader_t* shader);

// The shader system's share of freeing a world's objects (each returns how many it freed):
// GPU programs that only the program registry still holds, the unused effects and shader instances,
// and the effect loader's caches. The program registry and the effect loader come with the shader
// subsystem; until then they hold nothing.
int PurgeShaderPrograms();
int PurgeEffectsAndShaderInstances();
int FreeEffectLoaderCaches();
