// Serves the particle groups' per-frame update in their parents' think pass: the rules the
// ready-made kinds share, and the hook through which a group reaches its parent entity.
#include <scene/qelcoreparticlekinds.hpp>

#include <pipeline/qelcorescenestep.hpp>

#include <engine/qelapibaseentity.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapiquelta.hpp>

namespace pgroupkinds
{
// Optional replacement for the engine's random numbers. constinit guarantees that it is set up at
// compile time, before dynamic initialisers of other units could call Rand.
constinit RandomSource_t g_RandomSource;

// Rand and RandNeg check their own pointer, so a source may replace one and leave the other to the
// engine.
float Rand()
{
    return g_RandomSource.pfnRand ? g_RandomSource.pfnRand() : Quelta::Game.GetFloatRand();
}

float RandNeg()
{
    return g_RandomSource.pfnRandNeg ? g_RandomSource.pfnRandNeg() : Quelta::Game.GetFloatRandNeg();
}

// What Ftol leaves over goes into the next call, so slow rates are not lost between frames: at
// rate 10 and dt 0.02 a frame adds only 0.2, yet after ten frames steps plus carry come to 2.
int WholeStep(float rate, float dt, float& carried)
{
    const float total = rate * dt + carried;
    const int whole = Ftol(total);
    carried = total - float(whole);
    return whole;
}

// A rate of -1 releases the whole count at once. Otherwise the total rises by whole steps and is
// capped, so 98 of 100 plus 5 gives 100.
int Emit(int emitted, int count, float rate, float dt, float& carried)
{
    if (rate == -1.0f)
        return count;
    if (emitted < count)
        emitted += WholeStep(rate, dt, carried);
    return emitted > count ? count : emitted;
}

// The fraction stays in the returned total itself, so this form needs no carry.
float Emit(float emitted, int count, float rate, float dt)
{
    const float all = float(count);
    if (rate == -1.0f)
        return all;
    if (emitted < all)
        emitted += dt * rate;
    return emitted > all ? all : emitted;
}

QelVector_cl ParentPosition(const QelBaseEntity_cl* parent)
{
    return parent ? parent->GetPosition() : QelVector_cl(0.0f, 0.0f, 0.0f);
}

QelMatrix3x3_cl ParentRotation(const QelBaseEntity_cl* parent)
{
    return parent ? parent->GetRotationMatrix() : QelMatrix3x3_cl();
}

void TurnByParent(QelVector_cl& vector, const QelBaseEntity_cl* parent)
{
    if (parent)
        vector.MultiplyByMatrix(parent->GetRotationMatrix());
}

// False means the caller must not store the value.
bool AcceptDivisor(const char* operation, const char* what, float value)
{
    if (value != 0.0f)
        return true;
    Quelta::Error.Warning("%s: %s 0 refused (the particles' rules divide by it)", operation, what);
    return false;
}
} // namespace pgroupkinds

namespace
{
// The implicit conversion to the base class needs the full entity class, which this unit includes;
// the hook hands it to code that knows only the pointer types.
QelModuleSystemParent_cl* EntityAsModuleParent(QelBaseEntity_cl* entity)
{
    return entity;
}
} // namespace

// Has to run before a particle group first asks for its parent through the hook.
void InstallParticleGroupEntityHooks()
{
    g_ParticleGroupEntityHooks.pfnModuleParent = &EntityAsModuleParent;
}
