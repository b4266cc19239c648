// The sample host's entity models: the walking figure of room A.
#include "sample_figure.hpp"

#include "sample_frames.hpp"
#include "sample_particles.hpp"

#include <engine/Quelta.hpp>

#include <cstdio>

namespace
{
// The model's walk cycle: the sequence made for it already, else a new one.
QelModelAnimSequence_cl* WalkCycle(QelBaseEntity_cl* figure)
{
    QelModelInterface_cl* model = figure ? figure->GetModelInterface() : nullptr;
    if (!model)
        return nullptr;
    QelModelAnimSequence_cl* walk = model->GetSequenceByName(QEL_MODELANIM_SKELETAL, "walk");
    return walk ? walk : model->GetSequence(QEL_MODELANIM_SKELETAL, "walk", model->GetAvailableSequenceID());
}
} // namespace

void PlaceSampleFigure()
{
    QelBaseEntity_cl* figure = Quelta::Game.CreateEntity("QelBaseEntity_cl", QelVector_cl(300, 200, 0),
                                                         nullptr, "models/figure.k3o", nullptr);
    QelModelAnimSequence_cl* walk = WalkCycle(figure);
    if (!walk)
    {
        std::printf("queltasample: the figure of room A has no model or walk cycle\n");
        return;
    }
    figure->SetEntityKey("figure_A");
    // Facing the camera's side of the room; cacheable (a lit model would take cached colours).
    figure->SetOrientation(150, 0, 0);
    figure->SetCacheability(1);
    QelAnimation_cl& animation = figure->SkeletalAnim(0);
    animation.SetWeighting(1.0f);
    animation.Start(walk->GetID(), QEL_ANIM_LOOP, 1.0f, 0.0f);
}

void RunFigureSample(SampleFrameLoop& frameLoop)
{
    QelBaseEntity_cl* figure = Quelta::Game.SearchEntity("figure_A");
    if (!WalkCycle(figure))
    {
        std::printf("queltasample: no figure in room A: frame-figure-*.png not written\n");
        return;
    }
    // From the room's corner, facing the figure.
    const QelVector_cl& at = figure->GetPosition();
    const float view[4] = {at.x - 150.0f, at.y + 60.0f, 70.0f, -20.0f};
    PlaceMainCamera(view);
    float phases[2] = {0, 0};
    bool written[2] = {false, false};
    const char* files[2] = {"frame-figure-1.png", "frame-figure-2.png"};
    for (int i = 0; i < 2; ++i)
    {
        frameLoop.Run(i == 0 ? 2 : 4);
        phases[i] = figure->SkeletalAnim(0).GetCurrentPhase();
        written[i] = frameLoop.WriteLastFrame(files[i]);
    }
    std::printf("queltasample: the figure of room A walks, drawn by the engine: phase %.2f %s, phase %.2f "
                "%s\n",
                double(phases[0]), written[0] ? "written to frame-figure-1.png" : "not written",
                double(phases[1]), written[1] ? "written to frame-figure-2.png" : "not written");
}
