// The sample host's skeleton page: the figure of room B plays its walk cycle for eight frames; the
// host prints the phase it reached, its animated box and the world position of its head.
#include "sample_skeleton.hpp"

#include "sample_frames.hpp"

#include <engine/Quelta.hpp>

#include <cstdio>

void RunSkeletonSample(SampleFrameLoop& frameLoop)
{
    QelBaseEntity_cl* figure = Quelta::Game.SearchEntity("figure_B");
    QelModelInterface_cl* model = figure ? figure->GetModelInterface() : nullptr;
    if (!model)
    {
        std::printf("queltasample: the figure has no model: it does not walk\n");
        return;
    }
    QelModelAnimSequence_cl* walk = model->GetSequenceByName(QEL_MODELANIM_SKELETAL, "walk");
    if (!walk)
        walk = model->GetSequence(QEL_MODELANIM_SKELETAL, "walk", model->GetAvailableSequenceID());
    QelAnimation_cl& animation = figure->SkeletalAnim(0);
    animation.SetWeighting(1.0f);
    if (!walk || !animation.Start(walk->GetID(), QEL_ANIM_LOOP, 1.0f, 0.0f))
    {
        std::printf("queltasample: the figure has no walk cycle\n");
        return;
    }
    frameLoop.Run(8);
    QelBoundingBox_cl box;
    figure->GetCurrentVisBoundingBox(box);
    QelBone_cl head(figure, "head", 0);
    QelMatrix4x4_cl matrix;
    QelVector_cl position;
    if (head.GetGlobalBoneMatrix(matrix))
        matrix.GetTranslation(position);
    std::printf(
        "queltasample: the figure walks: phase %.2f of %d, box (%.0f %.0f %.0f)-(%.0f %.0f %.0f), head at "
        "(%.1f %.1f %.1f)\n",
        double(animation.GetCurrentPhase()), walk->GetNumOfPhases(), double(box.m_vMin.x),
        double(box.m_vMin.y), double(box.m_vMin.z), double(box.m_vMax.x), double(box.m_vMax.y),
        double(box.m_vMax.z), double(position.x), double(position.y), double(position.z));
    animation.Stop();
}
