// The sample host's texture report: the lens flares and texture modifiers the world load found, and
// two frames of room B's screen, whose animated texture shows its first and its third image.
#include "sample_textures.hpp"

#include "sample_frames.hpp"

#include <engine/Quelta.hpp>

#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
constexpr char kScreenKey[] = "screen";
} // namespace

void ReportSampleTextures(SampleFrameLoop& frameLoop)
{
    int flares = 0;
    for (int slot = 1; slot <= 13; ++slot)
    {
        char name[32];
        std::snprintf(name, sizeof(name), "flare%02d.tex", slot);
        VTextureObject* texture = Quelta::TextureManager.GetTextureObjectByName(name);
        flares += texture && !texture->IsMissing() ? 1 : 0;
    }
    std::printf("queltasample: lens flare textures: %d of 13\n", flares);
    const char* name = nullptr;
    VTexModifierFunc_t modifier = nullptr;
    int found = 0;
    for (int i = 1; Quelta::Shaders.GetTextureModifierFunction(i, &name, &modifier, nullptr); ++i)
        found += modifier != nullptr;
    std::printf("queltasample: texture modifiers: %d registered\n", found);

    // Room B's screen seen from inside room B, looking along -x.
    QelAnimTexGroup_cl screen(static_cast<QelBaseEntity_cl*>(nullptr));
    if (screen.AddWorldTextures(kScreenKey, -1) == 0)
    {
        std::printf("queltasample: the screen has no animated texture\n");
        return;
    }
    // The screen's animation stands while the two frames are drawn: images 1 and 3 of its four.
    int primitives[8];
    const int count = Quelta::Game.GetWorldPrimitives(kScreenKey, primitives, 8);
    for (int i = 0; i < count; ++i)
        if (QelTextureAnimInstance_cl* instance =
                Quelta::World.GetTextureAnimationFromPrimitive(primitives[i]))
            instance->SetTriggerStatus(0);
    Quelta::Camera.Set(QelMatrix3x3_cl(-1, 0, 0, 0, -1, 0, 0, 0, 1), QelVector_cl(980, 256, 96));
    const char* files[2] = {"texanim_frame0.png", "texanim_frame2.png"};
    std::vector<uint8_t> frames[2];
    for (int shot = 0; shot < 2; ++shot)
    {
        screen.SetPhase(shot == 0 ? 0.5f : 2.5f);
        frameLoop.Run(1);
        int width = 0, height = 0;
        frames[shot] = frameLoop.GetLastFrame(width, height);
        frameLoop.WriteLastFrame(files[shot]);
    }
    size_t differing = 0;
    for (size_t i = 0; i + 2 < frames[0].size() && frames[0].size() == frames[1].size(); i += 3)
        differing += frames[0][i] != frames[1][i] || frames[0][i + 1] != frames[1][i + 1] ||
                     frames[0][i + 2] != frames[1][i + 2];
    std::printf("queltasample: animated screen texture at frames 0 and 2 written to %s and %s; %zu pixels "
                "differ\n",
                files[0], files[1], differing);
    screen.Trigger();
}
