// Serves every frame: the scene's update, render and finish passes.
#include <engine/qelapibaseentity.hpp>
#include <engine/qelapicallback.hpp>
#include <engine/qelapieditormanager.hpp>
#include <engine/qelapieventarea.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapigloballistener.hpp>
#include <engine/qelapilightsource.hpp>
#include <engine/qelapiprofiling.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapishaders.hpp>
#include <engine/qelapistatistics.hpp>
#include <engine/qelapitimer.hpp>
#include <engine/queltaapp.hpp>

#include <scene/qelcoreentityanimation.hpp>
#include <services/qelcoreprofiling.hpp>

namespace
{
// The module-system notification of the think pass: 4 for a moved entity, 8 for a turned one.
constexpr int kNotifyPositionChanged = 4;
constexpr int kNotifyOrientationChanged = 8;

// How many entities ahead the pre-think and think passes start loading an entity's state, and from
// how many entities on. Over many entities each pass finds them gone from the cache since the
// previous pass and waits on memory for each; over fewer they stay cached, and the early loads would
// only cost.
constexpr unsigned int kPrefetchAhead = 16;
constexpr unsigned int kPrefetchFromEntities = 2048;

// Whether UpdateEntityChangedStatus has anything to stamp: a move, a turn, a new object or a pose
// change. IsCoreUpdateRequired also answers 1 for the mode bits (Euler angles, yaw-pitch-roll), which
// stay set on an idle entity and give the stamping nothing to do.
inline bool HasChangesToStamp(uint32_t objectFlags, uint32_t statusFlags)
{
    return (objectFlags & (QEL_OBJECTFLAG_POSITION_CHANGED | QEL_OBJECTFLAG_ORIENTATION_CHANGED |
                           QEL_OBJECTFLAG_NEW)) != 0 ||
           (statusFlags & QelBaseEntity_cl::STATUS_ANIMATION_CHANGED) != 0;
}
} // namespace

void QueltaScene_cl::OnUpdateScene()
{
    QelProfiling_cl& profiling = Quelta::Profiling;
    const QelEditorManager_cl& editor = Quelta::Editor;
    profiling.StartElementProfiling(kProfileSceneUpdate);
    Quelta::Timer.Update();
    const float frameTime = Quelta::Timer.GetTimeDifference();
    Quelta::Callbacks.OnUpdateSceneBegin.TriggerCallbacks();

    const bool animating = editor.IsAnimatingOrPlaying();
    Quelta::Shaders.UpdateAllShadersPerTick(animating && Quelta::Shaders.GetAnimateShaders() ? frameTime
                                                                                             : 0.0f);
    Quelta::Statistics.ResetFrameEntityCounter();
    Quelta::Game.ProcessMessageQueue();
    profiling.StartElementProfiling(kProfileUpdateLoop);
    Quelta::Game.FreeRemovedEntities();
    profiling.StopElementProfiling(kProfileUpdateLoop);
    if (animating)
        QelGlobalListener_cl::TriggerTickFunction();
    if (editor.IsPlaying())
        RunPreThink(frameTime);
    // Messages that the pre-think hooks posted arrive before physics.
    Quelta::Game.ProcessMessageQueue();
    if (editor.IsPlaying())
    {
        RunPhysics(frameTime);
        RunThink(frameTime);
    }
    RunUpdateLoop();
    if (animating)
        Quelta::Game.HandleParticleGroups();
    Quelta::UpdateInternalStatusPreRender();
    Quelta::Callbacks.OnUpdateSceneFinished.TriggerCallbacks();
    profiling.StopElementProfiling(kProfileSceneUpdate);
    Quelta::UpdateProfiling();
}

// The per-entity stretches of a pass follow each other: each change from one element to the next
// takes one reading of the cycle counter. With profiling off the passes read it not at all (the
// switch is read once per pass).
void QueltaScene_cl::RunPreThink(float frameTime)
{
    const bool timed = ProfilingTimersOn();
    const unsigned int count = QelBaseEntity_cl::ElementManagerGetSize();
    const bool prefetch = count >= kPrefetchFromEntities;
    int32_t listed = 0; // counted two per entity when the pass ends
    for (unsigned int i = 0; i < count; ++i)
    {
        if (const QelBaseEntity_cl* ahead =
                prefetch ? QelBaseEntity_cl::elementTable.Get(i + kPrefetchAhead) : nullptr)
            ahead->PrefetchPassState(false);
        QelBaseEntity_cl* entity = QelBaseEntity_cl::elementTable.Get(i);
        if (!entity)
            continue;
        ++listed;

        if (timed)
            StartProfilingTimer(kProfilePreThink);
        if (!(entity->GetStatusFlags() & QelBaseEntity_cl::STATUS_PRETHINK_OFF))
            entity->PreThinkFunction();

        if (timed)
            SwitchProfilingTimer(kProfilePreThink, kProfileEventMakers);
        if ((entity->GetStatusFlags() & QelBaseEntity_cl::STATUS_HAS_EVENTS) &&
            !(entity->GetObjectFlags() & QEL_OBJECTFLAG_NEW))
        {
            for (int slot = 0; slot < 3; ++slot)
            {
                QelEventMaker_cl* maker = entity->GetEventMaker(slot);
                if (maker && maker->IsActive())
                    maker->Handle();
            }
        }

        if (timed)
            SwitchProfilingTimer(kProfileEventMakers, kProfileAnimations);
        if ((entity->GetStatusFlags() & QelBaseEntity_cl::STATUS_ANIMATING) ||
            HasCustomMuscleAnimCore(*entity))
            entity->HandleAnimations(frameTime);
        if (timed)
            StopProfilingTimer(kProfileAnimations);
    }
    Quelta::Statistics.AddFrameEntities(2 * listed);
}

void QueltaScene_cl::RunPhysics(float frameTime)
{
    Quelta::Profiling.StartElementProfiling(kProfilePhysics);
    if (IQelPhysicsModule_cl* module = Quelta::GetApplication()->GetPhysicsModule())
        module->OnRunPhysics(frameTime);
    Quelta::Profiling.StopElementProfiling(kProfilePhysics);
}

void QueltaScene_cl::RunThink(float frameTime)
{
    const bool timed = ProfilingTimersOn();
    const unsigned int count = QelBaseEntity_cl::ElementManagerGetSize();
    const bool prefetch = count >= kPrefetchFromEntities;
    for (unsigned int i = 0; i < count; ++i)
    {
        if (const QelBaseEntity_cl* ahead =
                prefetch ? QelBaseEntity_cl::elementTable.Get(i + kPrefetchAhead) : nullptr)
            ahead->PrefetchPassState(true);
        QelBaseEntity_cl* entity = QelBaseEntity_cl::elementTable.Get(i);
        if (!entity)
            continue;
        if (timed)
            StartProfilingTimer(kProfileThink);
        if (!(entity->GetStatusFlags() & QelBaseEntity_cl::STATUS_THINK_OFF))
            entity->ThinkFunction();

        if (timed)
            SwitchProfilingTimer(kProfileThink, kProfileChildNotify);
        const uint32_t flags = entity->GetObjectFlags();
        int altered = 0;
        if (flags & QEL_OBJECTFLAG_POSITION_CHANGED)
            altered += kNotifyPositionChanged;
        if (flags & QEL_OBJECTFLAG_ORIENTATION_CHANGED)
            altered += kNotifyOrientationChanged;
        if (altered)
            // To the attached objects (the entity is itself a module-system child too).
            entity->QelModuleSystemParent_cl::ModSysNotifyFunctionParentAltered(altered);
        if (flags & QEL_OBJECTFLAG_NEW)
            entity->SetObjectFlags(entity->GetObjectFlags() & ~uint32_t(QEL_OBJECTFLAG_NEW));
        if (entity->ModSysGetChildListSize() != 0)
            entity->QelModuleSystemParent_cl::ModSysNotifyFunctionHandle();
        if (timed)
            StopProfilingTimer(kProfileChildNotify);
    }
    QelLightSource_cl::HandleAllLightSources(frameTime);
}

void QueltaScene_cl::RunUpdateLoop()
{
    Quelta::Profiling.StartElementProfiling(kProfileUpdateLoop);
    // With no change bit set and no entity marked removed since the last walk, the walk would find
    // nothing to stamp, clear or free. The mark is taken before the walk, so a bit that is set during
    // the walk, behind it, brings the walk back in the next frame.
    const bool changes = QelObject3D_cl::TakeFrameChangesPending();
    const unsigned int count =
        changes || QelBaseEntity_cl::IsRemovalPending() ? QelBaseEntity_cl::ElementManagerGetSize() : 0;
    for (unsigned int i = 0; i < count; ++i)
    {
        QelBaseEntity_cl* entity = QelBaseEntity_cl::elementTable.Get(i);
        if (!entity)
            continue;
        if (entity->IsRemoved())
        {
            entity->Free();
            continue;
        }
        // The same as asking IsCoreUpdateRequired first, without the call for an idle entity; the
        // flag words are written only when a bit goes, so idle entities stay unwritten.
        if (HasChangesToStamp(entity->GetObjectFlags(), entity->GetStatusFlags()))
            entity->UpdateEntityChangedStatus();
        const uint32_t status = entity->GetStatusFlags(); // the stamping may have set a bit
        if (status & QelBaseEntity_cl::STATUS_ANIMATION_CHANGED)
            entity->SetStatusFlags(status & ~QelBaseEntity_cl::STATUS_ANIMATION_CHANGED);
        const uint32_t flags = entity->GetObjectFlags();
        if (flags & QEL_OBJECTFLAG_FRAME_CHANGES)
            entity->SetObjectFlags(flags & ~uint32_t(QEL_OBJECTFLAG_FRAME_CHANGES));
    }
    Quelta::Profiling.StopElementProfiling(kProfileUpdateLoop);
}

void QueltaScene_cl::OnRenderScene()
{
    Quelta::RenderSceneHelper();
}

void QueltaScene_cl::OnFinishScene()
{
    Quelta::UpdateInternalStatusPostRender();
}
