// The sample host's model output: the sample's skeletal animation files with their animations, the
// loaded models, and a frame of the figure in room B.
#include "sample_models.hpp"

#include "sample_frames.hpp"
#include "sample_particles.hpp"

#include <engine/Quelta.hpp>

// The animations are core records of the model subsystem.
#include <models/qelcoremodel.hpp>

#include <cstdio>

namespace
{
// The sample's animation files, relative to its data folder: the figure's walk cycle and its
// waving modifier.
const char* const kAnimationFiles[] = {"models/figure.kmo", "models/figure_wave.kmo"};
} // namespace

// Goes through the files in order. One that fails gets a message and is passed over, so the rest
// and the closing model report still come out.
void PrintSampleAnimations()
{
    for (const char* name : kAnimationFiles)
    {
        QelSkeletalAnimationSet_cl* set = QelSkeletalAnimationSet_cl::LoadSkeletalAnimFile(name, false);
        // Loading can fail in two places, with no set at all or with a set whose data doesn't
        // load. Everything below reads from the set, so both must be ruled out first.
        if (!set || !set->EnsureLoaded())
        {
            std::printf("queltasample: skeletal animation file %s: not loaded\n", name);
            continue;
        }
        std::printf("queltasample: skeletal animation file %s: %d animation(s), %d frames, %d bones\n",
                    set->GetFilename(), set->GetNumAnimations(), set->GetTotalFrameCount(),
                    set->GetNumBones());
        for (int i = 0; i < set->GetNumAnimations(); ++i)
        {
            const CoreAnimSequence* animation = set->GetAnimation(i);
            // The two flags only add words to the end of the line: a modifier without offset
            // deltas ends in ", modifier", an animation with neither flag ends after its length.
            std::printf("  %s: %d frames, %d ms%s%s\n", animation->GetName(), animation->GetNumFrames(),
                        animation->GetLength(), animation->IsModifier() ? ", modifier" : "",
                        animation->HasOffsetDeltas() ? ", root motion" : "");
        }
    }
    PrintSampleModels();
}

void PrintSampleModels()
{
    // The array's size and the limit passed with it are the same 64 and must change together.
    QelModelInterface_cl* models[64];
    const int count = Quelta::Game.GetModelInterfaceList(models, 64, 1);
    for (int i = 0; i < count; ++i)
    {
        QelModelInterface_cl* model = models[i];
        // The name and counts below are read only from a model that is present and came from a
        // file; other entries are left out silently.
        if (!model || !model->GetModel() || model->GetModelType() != QEL_MODELTYPE_FILE)
            continue;
        std::printf(
            "queltasample: model %s: %d vertices, %d polygons, %d surfaces, %d bones, %d skeletal and %d "
            "vertex animation sequence(s)\n",
            model->GetModelFileName(), model->GetNumOfVertices(), model->GetNumOfPolygons(),
            model->GetSurfaceCount(), model->GetNumOfBones(),
            model->GetNumOfSequences(QEL_MODELANIM_SKELETAL), model->GetNumOfSequences(QEL_MODELANIM_MUSCLE));
        for (QelModelAnimType_e type : {QEL_MODELANIM_SKELETAL, QEL_MODELANIM_MUSCLE})
            for (int s = 0; s < model->GetNumOfSequences(type); ++s)
            {
                // A sequence already made under this name is used again. Only when there is none
                // does the fallback ask for one under a free ID, so the report itself can add
                // sequences to a model.
                QelModelAnimSequence_cl* sequence =
                    model->GetSequenceByName(type, model->GetSequenceName(type, s));
                if (!sequence)
                    sequence = model->GetSequence(type, model->GetSequenceName(type, s),
                                                  model->GetAvailableSequenceID());
                if (sequence)
                    std::printf("  %s sequence %s (id %d): %d phases, %.3f s\n",
                                type == QEL_MODELANIM_SKELETAL ? "skeletal" : "vertex",
                                sequence->GetSequenceName(), sequence->GetID(), sequence->GetNumOfPhases(),
                                double(sequence->GetSequenceLength()));
            }
    }
}

// Leaves the main camera in room B, so whatever runs next must place it again. Without a model it
// returns before moving the camera or running a frame.
void RunModelSample(SampleFrameLoop& frameLoop)
{
    QelBaseEntity_cl* figure = Quelta::Game.SearchEntity("figure_B");
    if (!figure || !figure->GetModelInterface() || !figure->GetModelInterface()->GetModel())
    {
        std::printf("queltasample: the figure has no model: frame-models.png not written\n");
        return;
    }
    // The engine draws the figure (entity model rendering). In room B, in front of the figure, which faces
    // -x.
    const float view[4] = {600, 320, 62, 0};
    PlaceMainCamera(view);
    // The camera has to be placed before this. Run keeps just the last of its frames, here the
    // second, and that is what WriteLastFrame writes. A count of 0 would run until the application
    // quits.
    frameLoop.Run(2);
    const bool written = frameLoop.WriteLastFrame("frame-models.png");
    std::printf("queltasample: the figure's model (%d triangles) %s\n",
                figure->GetModelInterface()->GetNumOfPolygons(),
                written ? "written to frame-models.png" : "frame-models.png not written");
}
