// The sample host's model output: the sample's skeletal animation files with their animations.
#include "sample_models.hpp"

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

void PrintSampleAnimations()
{
    for (const char* name : kAnimationFiles)
    {
        QelSkeletalAnimationSet_cl* set = QelSkeletalAnimationSet_cl::LoadSkeletalAnimFile(name, false);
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
            std::printf("  %s: %d frames, %d ms%s%s\n", animation->GetName(), animation->GetNumFrames(),
                        animation->GetLength(), animation->IsModifier() ? ", modifier" : "",
                        animation->HasOffsetDeltas() ? ", root motion" : "");
        }
    }
}
