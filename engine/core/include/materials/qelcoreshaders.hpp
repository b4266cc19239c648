// The shader system's per-entity state: the surface shader sets of entities (held and assigned in
// the entity tables, qelcoreentitytables.hpp) and the tests that rendering and the entities ask of
// shader passes.
#pragma once

#include <engine/qelapishadereffect.hpp>
#include <engine/qelapismartptr.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vshaderfxlib.hpp>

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

// True when the pass is enabled for the current render context. Passes carry no context mask yet,
// so every pass is.
bool IsShaderEnabledInCurrentContext(const Shader_t* shader);

// The shader system's share of freeing a world's objects (each returns how many it freed):
// GPU programs that only the program registry still holds, the unused effects and shader instances
// of the current list, and the shader texture list.
int PurgeShaderPrograms();
int PurgeEffectsAndShaderInstances();
int FreeEffectLoaderCaches();

// ---------------------------------------------------------------------------------------------
// Effect libraries and the effect assignment of world surfaces (what the world load calls).

class QelSurface_cl;

// The effect libraries' manager "EffectLibs": library files come from the engine's data
// directories and archives.
class ShaderFXLibManager : public VShaderFXLibManager
{
public:
    ShaderFXLibManager() : VShaderFXLibManager("EffectLibs", VRESOURCEMANAGERFLAG_VIEWER, 0) {}
    IVFileInStream* CreateFileInStream(const char* fileName, VManagedResource* resource) override;
};
extern ShaderFXLibManager g_EffectLibManager;

// Loads the effect library of that file (the second argument is not read): a loaded one of that
// name is reused unless force is set. A missing file goes to report group 3; a file that cannot
// be read or was made for another platform also warns "Couldn't load '%s' : %s". A library that
// loads pushes its global vertex-program constants to the program back-ends.
VShaderFXLib* LoadShaderFXLib(const char* fileName, int unused, int loadFlags, int force);
// The effect of that name from the loaded libraries; none, with the warning "Could not find effect
// %s !" and an entry in report group 12, when it is missing.
VShaderEffect* FindEffectByName(const char* effectName);
// Gives the surface the compiled effect (flag 1: kept in its effect configuration) and rebuilds the
// shader lists of its primitives; false without an effect.
bool AssignCompiledEffectToSurface(QelCompiledEffect_cl* effect, QelSurface_cl* surface, int flag);
// With the flag set, the shader lists of the surface's primitives from the surface's first effect.
void ApplySurfaceEffectToPrimitives(QelSurface_cl* surface, int flag);
