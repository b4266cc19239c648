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
    // Asserts a count above 0; a failed allocation is fatal.
    explicit SurfaceShaderSet(uint16_t surfaceCount);
    // Releases every entry.
    ~SurfaceShaderSet() override;
    SurfaceShaderSet(const SurfaceShaderSet&) = delete;
    SurfaceShaderSet& operator=(const SurfaceShaderSet&) = delete;

    void SetSurfaceEffect(int surface, QelCompiledEffect_cl* effect);
    QelCompiledEffect_cl* GetSurfaceEntry(int surface) const;
    bool HasAnyEffect() const;
    // The OR of the pass-order masks of the entries (1 before the base pass, 2 after it).
    uint8_t GetPassOrderFlags() const;

    uint16_t m_iSurfaceCount = 0;
    RefCountedPtr<QelCompiledEffect_cl>* m_SrfEffect = nullptr;
};

// True when the pass's render-context mask and the current context's key share a bit (no current
// context: the key of an ordinary context, 0xFFFFFFFF).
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
