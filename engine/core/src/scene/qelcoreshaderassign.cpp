// Serves the shader interface, the world load, the model reader and the frame: the effect manager's
// assignment of compiled effects to world surfaces, primitives, model surfaces and entities, the
// model assignment files and the two periodic updates of all passes.
#include <engine/qelapibaseentity.hpp>
#include <engine/qelapicamera.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapilightsource.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirendercontext.hpp>
#include <engine/qelapisurface.hpp>

#include <materials/qelcoreshaderfx.hpp>
#include <materials/qelcoreshaderregistry.hpp>
#include <materials/qelcoreshaders.hpp>
#include <materials/qelcoreshadertextures.hpp>
#include <models/qelcoremodel.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreshaderlists.hpp>
#include <tables/qelcoreworldtables.hpp>

#include <kesto/vassert.hpp>
#include <kesto/vfilehelper.hpp>
#include <kesto/vshaderprogram.hpp>
#include <kesto/vstring.hpp>
#include <kesto/vsurfacefxconfig.hpp>

#include <cmath>
#include <strings.h>

namespace
{
// A null wanted name matches every surface, even a nameless one. An empty wanted name matches
// none, since the surface's own name must not be empty. Case is ignored.
bool NameMatches(const char* surfaceName, const char* wanted)
{
    if (!wanted)
        return true;
    return surfaceName && surfaceName[0] && strcasecmp(surfaceName, wanted) == 0;
}

// A returned model has a surface array with at least one entry, so callers loop without further
// tests. The number is meant for use only when a model comes back.
CoreModel* EntityModel(QelBaseEntity_cl* entity, int& number)
{
    if (!entity || !entity->IsListed())
        return nullptr;
    number = int(entity->GetNumber());
    CoreModel* model = ObjectModelPtr[number];
    return model && model->m_pSurface && model->m_iNumSurfaces ? model : nullptr;
}

// The first surface with the name wins when several share it; a null name finds nothing.
QelSurface_cl* ModelSurfaceByName(CoreModel* model, const char* name)
{
    for (uint32_t i = 0; i < model->m_iNumSurfaces; ++i)
    {
        const char* own = model->m_pSurface[i].GetName();
        if (own && name && strcasecmp(own, name) == 0)
            return &model->m_pSurface[i];
    }
    return nullptr;
}

// Stores the set (deleted first when it holds no effect) with its pass-order flags.
void StoreSet(int number, SurfaceShaderSet* set)
{
    if (set && !set->HasAnyEffect())
    {
        // The pointer is cleared together with the deletion, so the deleted set cannot be stored
        // again below.
        DeleteObjectShaderSet(number);
        set = nullptr;
    }
    SetObjectShaderSet(number, set);
}

CombinerSetup_t* CombinerOf(Shader_t& pass)
{
    return GetCombinerSetup(&pass);
}
} // namespace

// With store set, the effect also becomes the surface's own, which the restoring methods later
// return to. Without it, only a world surface changes, and only its current effect. For any other
// surface the call then changes nothing and still returns true.
bool ShaderFXManager::AssignCompiledEffectToSurface(QelCompiledEffect_cl* effect, QelSurface_cl* surface,
                                                    bool store)
{
    if (!effect || !surface)
        return false;
    if (store)
        surface->m_spEffect = effect;
    if (surface->IsWorldSurface())
        SetSurfaceCurrentEffect(surface, effect);
    return true;
}

bool ShaderFXManager::AssignCompiledEffectToPrimitive(QelCompiledEffect_cl* effect, int primitive)
{
    return SetPrimitiveEffect(primitive, effect);
}

bool ShaderFXManager::RemoveEffectFromPrimitive(int primitive)
{
    return ClearPrimitiveEffect(primitive);
}

// Restoring puts the surface's own effect back as the current one; otherwise the current effect is
// cleared. The own effect is left alone either way, so a later call can still bring it back.
bool ShaderFXManager::RestoreSurfaceEffect(QelSurface_cl* surface, bool restore)
{
    if (!surface)
        return false;
    SetSurfaceCurrentEffect(surface, restore ? surface->m_spEffect.Get() : nullptr);
    return true;
}

// The effect goes into the set kept under the entity's number, not into the model's surfaces, so
// the surfaces' own effects stay as they are. A null effect clears the matching slots. The result
// tells whether a name matched, not whether a slot was written.
bool ShaderFXManager::AssignCompiledEffectToEntity(QelCompiledEffect_cl* effect, QelBaseEntity_cl* entity,
                                                   const char* surfaceName)
{
    int number = 0;
    CoreModel* model = EntityModel(entity, number);
    if (!model)
        return false;
    SurfaceShaderSet* set = ObjectShaders[number];
    // A set is made only for a real effect; clearing an entity that has no set needs none.
    if (!set && effect)
        set = GetOrCreateObjectShaderSet(number);
    bool matched = false;
    for (uint32_t i = 0; i < model->m_iNumSurfaces; ++i)
    {
        if (!NameMatches(model->m_pSurface[i].GetName(), surfaceName))
            continue;
        matched = true;
        // The set has its own surface count, so the model's index is checked against it before
        // writing.
        if (set && i < set->m_iSurfaceCount)
            set->SetSurfaceEffect(int(i), effect);
    }
    // This runs even when no name matched, so a set that was made above and received no effect is
    // deleted again.
    StoreSet(number, set);
    return matched;
}

// Each matching surface is decided by itself. When restoring a model whose first surface has its
// own effect and whose second has none, slot 0 receives that effect and slot 1 is cleared. Without
// restore both are cleared.
bool ShaderFXManager::RemoveEffectFromEntity(QelBaseEntity_cl* entity, const char* surfaceName, bool restore)
{
    int number = 0;
    CoreModel* model = EntityModel(entity, number);
    if (!model)
        return false;
    SurfaceShaderSet* set = ObjectShaders[number];
    bool matched = false;
    for (uint32_t i = 0; i < model->m_iNumSurfaces; ++i)
    {
        QelSurface_cl& surface = model->m_pSurface[i];
        if (!NameMatches(surface.GetName(), surfaceName))
            continue;
        matched = true;
        if (restore && surface.m_spEffect)
        {
            // The set is made late, at the first surface that has an effect to put back, so an
            // entity with nothing to restore gets no set.
            if (!set)
                set = GetOrCreateObjectShaderSet(number);
            if (set && i < set->m_iSurfaceCount)
                set->SetSurfaceEffect(int(i), surface.m_spEffect);
        }
        else if (set && i < set->m_iSurfaceCount)
        {
            set->SetSurfaceEffect(int(i), nullptr);
        }
    }
    StoreSet(number, set);
    return matched;
}

// The null name stands for all surfaces of the entity.
bool ShaderFXManager::RestoreEntityEffects(QelBaseEntity_cl* entity)
{
    return RemoveEffectFromEntity(entity, nullptr, true);
}

void ShaderFXManager::RemoveAllPrimitiveEffects()
{
    // Primitive numbers run from 1 up to and including NumOfWorldPolys.
    for (uint32_t p = 1; p <= NumOfWorldPolys; ++p)
        RemoveEffectFromPrimitive(int(p));
}

void ShaderFXManager::RestoreAllSurfaceEffects(bool restore)
{
    // World surfaces are also counted from 1, with SurfaceCounter as the last valid index; entry 0
    // is not touched.
    for (uint32_t s = 1; s <= SurfaceCounter; ++s)
        RestoreSurfaceEffect(&WorldSurfaces[s], restore);
}

void ShaderFXManager::RestoreAllEntityEffects(bool restore)
{
    const unsigned count = QelBaseEntity_cl::ElementManagerGetSize();
    // The table can have empty slots, which are passed over. Entities without a usable model are
    // turned away inside RemoveEffectFromEntity.
    for (unsigned i = 0; i < count; ++i)
        if (QelBaseEntity_cl* entity = QelBaseEntity_cl::ElementTableAt(i))
            RemoveEffectFromEntity(entity, nullptr, restore);
}

// Freeing a resource in one manager can drop the last reference to one in another, so the three
// purges repeat until a whole round frees nothing. Rounds that free 3, 1 and 0 end after the
// third.
void ShaderFXManager::PurgeAllEffects()
{
    VASSERT_TEXT(m_pCurrentShaderList, "m_pCurrentShaderList");
    for (;;)
    {
        int freed = PurgeUnusedResources();
        // The list is tested again, so where the assert does not stop the program the other two
        // purges still run.
        if (m_pCurrentShaderList)
            freed += m_pCurrentShaderList->PurgeUnusedResources();
        freed += g_ShaderProgramRegistry.PurgeUnused();
        if (freed == 0)
            break;
    }
}

// The lowest-numbered surface wins among equal names, and case is ignored. The returned pointer
// leads into the world's surface table, so the caller does not own it.
QelSurface_cl* ShaderFXManager::FindWorldSurfaceByName(const char* name) const
{
    if (!name)
        return nullptr;
    for (uint32_t s = 1; s <= SurfaceCounter; ++s)
    {
        const char* own = WorldSurfaces[s].GetName();
        if (own && strcasecmp(own, name) == 0)
            return &WorldSurfaces[s];
    }
    return nullptr;
}

// False means that no assignment was applied. True means that the file was read and accepted, even
// if some of its entries were skipped because their effect or surface was not found.
bool ShaderFXManager::LoadModelShaderAssignment(const char* fileName, CoreModel* model, const char* folder)
{
    if (!fileName || !fileName[0] || !model)
        return false;
    char name[KESTO_MAX_PATH];
    if (!VFileHelper::AddExtension(name, fileName, "k3s"))
        return false;
    IVFileInStream* stream = Quelta::File.Open(name);
    if (!stream)
        return false;
    VSurfaceFXConfig config;
    const bool read = config.LoadK3SFile(stream);
    // The stream is closed before the result is looked at, so the failing way out leaves no open
    // file behind.
    stream->Close();
    if (!read)
    {
        // The reader named the line; what the model holds stays.
        Quelta::Error.Warning("Could not read the model shader assignment '%s'", name);
        return false;
    }
    short major = 0;
    short minor = 0;
    config.GetK3SVersion(major, minor);
    // Versions up to 1.10 are accepted, while 1.11 and 2.0 are refused. The minor number is a
    // whole number and not a decimal fraction, so 1.9 is older than 1.10 and is printed as 1.09.
    if (major > 1 || (major == 1 && minor > 10))
    {
        Quelta::Error.FatalError("Loading '%s' : Version Number %d.%02d unsupported!", name, int(major),
                                 int(minor));
        return false;
    }
    const char* dir = folder ? folder : "";
    // The libraries have to be loaded before the assignments, which look their effects up by name.
    // An entry without a file name, or whose path cannot be combined, is passed over.
    for (int i = 0; i < config.GetNumLibFiles(); ++i)
    {
        char library[KESTO_MAX_PATH];
        const char* file = config.GetLibFilename(i);
        if (file && file[0] && VFileHelper::CombineDirAndFile(library, dir, file))
            LoadShaderFXLib(library, 0, 1, 0);
    }
    // The texture path must be in place while the effects are created, and it is reset after the
    // loop. The loop leaves entries only by continue; a return inside it would leave the path set
    // for later effects.
    SetShaderTexturePath(dir);
    for (int i = 0; i < config.GetNumAssignments(); ++i)
    {
        const SurfaceFXAssignment_t* assignment = config.GetAssignment(i);
        if (!assignment)
            continue;
        // An unknown effect name gives no instance and is skipped without a message, while a
        // missing surface is reported.
        VShaderEffect* effect = FindEffectByName(assignment->GetEffectName());
        QelCompiledEffect_cl* compiled =
            effect ? CreateEffectInstance(effect, assignment->GetEffectParams(), 1, nullptr) : nullptr;
        if (!compiled)
            continue;
        QelSurface_cl* surface = ModelSurfaceByName(model, assignment->GetSurfaceName());
        if (!surface)
        {
            Quelta::Error.FatalError("Loading '%s' : '%s' is not a valid model surface!", name,
                                     assignment->GetSurfaceName());
            continue;
        }
        // Storing matters here, because the surface's own effect is what RestoreEntityEffects
        // later copies into an entity's set. The flag is raised only once an effect has really
        // been assigned.
        AssignCompiledEffectToSurface(compiled, surface, true);
        model->m_bHasEffects = 1;
    }
    SetShaderTexturePath(nullptr);
    return true;
}

// Only the surfaces' own effects and the flag are cleared; effects already placed in the sets of
// entities stay there.
void ShaderFXManager::ClearModelShaderAssignment(CoreModel* model)
{
    if (!model)
        return;
    for (uint32_t i = 0; model->m_pSurface && i < model->m_iNumSurfaces; ++i)
        model->m_pSurface[i].m_spEffect = nullptr;
    model->m_bHasEffects = 0;
}

// The argument is the time since the last call, not a running clock: scroll offsets and rotation
// angles are added up from one tick to the next, so calling twice in a tick moves them twice.
void ShaderFXManager::UpdateShadersPerTick(float seconds)
{
    // This comes before the list is tested, so pending handles are dealt with even when no shader
    // list is current.
    ResolvePendingCubeMapHandles(false);
    ShaderInstanceManager* list = m_pCurrentShaderList;
    if (!list)
        return;
    const int count = list->GetResourceCount();
    for (int r = 0; r < count; ++r)
    {
        auto* instance = static_cast<QelShaderInstance_cl*>(list->GetResourceByIndex(r));
        if (!instance)
            continue;
        Shader_t& pass = instance->m_Shader;
        CombinerSetup_t* setup = CombinerOf(pass);
        // The count is held between 0 and SHADER_MAX_STAGES, so the loop cannot leave the stage
        // array.
        const int stages = pass.m_iStageCount < 0                   ? 0
                           : pass.m_iStageCount > SHADER_MAX_STAGES ? SHADER_MAX_STAGES
                                                                    : pass.m_iStageCount;
        for (int s = 0; s < stages; ++s)
        {
            ShaderStage_t& stage = pass.m_Stages[s];
            if (!stage.m_bTexMatrix)
                continue;
            float* m = stage.m_TexMatrix;
            stage.m_pTexMatrix = m;
            // Elements 12 to 14 hold the offset. The remainder keeps it below one whole repeat and
            // stops it from growing until precision suffers: 0.95 with a scroll of 0.5 over 0.25
            // seconds gives 1.075 and is stored as 0.075. A negative scroll keeps its sign.
            for (int k = 0; k < 3; ++k)
                if (stage.m_Scroll[k] != 0.0f)
                    m[12 + k] = std::fmod(seconds * stage.m_Scroll[k] + m[12 + k], 1.0f);
            if (stage.m_bRotation)
            {
                // The angle is kept in degrees and wrapped at a full turn, so 350 plus a step of
                // 20 is stored as 10. The factor on the next line is pi / 180.
                stage.m_fRotAngle = std::fmod(seconds * stage.m_fRotSpeed + stage.m_fRotAngle, 360.0f);
                const float radians = stage.m_fRotAngle * 0.017453292f;
                const float c = std::cos(radians);
                const float sn = std::sin(radians);
                const float sx = stage.m_RotScale[0];
                const float sy = stage.m_RotScale[1];
                const float cx = stage.m_RotCenter[0];
                const float cy = stage.m_RotCenter[1];
                m[0] = c * sx;
                m[5] = c * sy;
                m[1] = sn * sy;
                m[4] = -sx * sn;
                // The offset is worked out from the matrix elements just written, so those must
                // come first. It moves the rotation centre to the origin: with angle 0, scale 1
                // and centre (0.5, 0.5) both offsets are -0.5. Elements 12 and 13 are set
                // outright, not added to.
                m[12] = -m[0] * cx - m[4] * cy;
                m[13] = -m[1] * cx - m[5] * cy;
            }
        }
        if (pass.m_cLightMode == 1 && setup)
        {
            for (int k = 0; k < 4; ++k)
                setup->m_Constant0[0][k] = pass.m_TrackedLightColor[k];
        }
        else if (pass.m_cLightMode == 2 && pass.m_iLightSourceNumber > 0)
        {
            // The number is checked against the table size before the lookup, and the entry may
            // still be null. In both cases the pass keeps the position and colour it tracked last.
            const unsigned number = unsigned(pass.m_iLightSourceNumber);
            QelLightSource_cl* light = number < QelLightSource_cl::ElementManagerGetSize()
                                           ? QelLightSource_cl::ElementTableAt(number)
                                           : nullptr;
            if (light)
            {
                const QelVector_cl& position = light->GetPos();
                pass.m_TrackedLightPos[0] = position.x;
                pass.m_TrackedLightPos[1] = position.y;
                pass.m_TrackedLightPos[2] = position.z;
                pass.m_TrackedLightPos[3] = 1.0f;
                const VColorRef colour = light->GetColor();
                // Colour bytes are scaled by 1/255, so 255 becomes 1.0. The intensity goes into
                // the fourth value at a fiftieth, so 50 becomes 1.0.
                pass.m_TrackedLightColor[0] = float(colour.r) * 0.003921569f;
                pass.m_TrackedLightColor[1] = float(colour.g) * 0.003921569f;
                pass.m_TrackedLightColor[2] = float(colour.b) * 0.003921569f;
                pass.m_TrackedLightColor[3] = light->GetIntensity() * 0.02f;
                if (setup)
                    for (int k = 0; k < 4; ++k)
                        setup->m_Constant0[0][k] = pass.m_TrackedLightColor[k];
            }
        }
        // The pass's own hook runs last, so it sees the values of this tick and whatever it
        // changes stands.
        if (pass.m_pPerTick)
            pass.m_pPerTick(&pass, seconds);
    }
}

// This is the counterpart of the tick update for values that depend on the view. It takes no time
// step and has to run with the context to be rendered already current.
void ShaderFXManager::UpdateShadersPerRenderScene()
{
    RunProgramPerFrameUpdates();
    QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    VASSERT_TEXT(context, "pContext");
    if (!context)
        return;
    // A context without a camera leaves the position at the origin.
    QelVector_cl camera(0.0f, 0.0f, 0.0f);
    if (QelContextCamera_cl* contextCamera = context->GetCamera())
        contextCamera->GetPosition(camera);
    ShaderInstanceManager* list = m_pCurrentShaderList;
    if (!list)
        return;
    const int count = list->GetResourceCount();
    for (int r = 0; r < count; ++r)
    {
        auto* instance = static_cast<QelShaderInstance_cl*>(list->GetResourceByIndex(r));
        if (!instance)
            continue;
        Shader_t& pass = instance->m_Shader;
        // In this mode the tracked position follows the camera, while the colour is only copied
        // from the pass into the combiner constant and not worked out here.
        if (pass.m_cLightMode == 4)
        {
            pass.m_TrackedLightPos[0] = camera.x;
            pass.m_TrackedLightPos[1] = camera.y;
            pass.m_TrackedLightPos[2] = camera.z;
            pass.m_TrackedLightPos[3] = 1.0f;
            if (CombinerSetup_t* setup = CombinerOf(pass))
                for (int k = 0; k < 4; ++k)
                    setup->m_Constant0[0][k] = pass.m_TrackedLightColor[k];
        }
        if (pass.m_pPerRenderScene)
            pass.m_pPerRenderScene(&pass, context);
    }
}
