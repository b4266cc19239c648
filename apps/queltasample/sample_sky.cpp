// The sample host's sky and wallmarks. The sky belongs to an entity in the yard; its layers are the
// sample's "textures/sky.tga" (blue, pale at the horizon, not blended) and "textures/clouds.tga"
// (clouds drawn over it by their alpha, drifting), both mapped round the vertical axis. The world file's
// wallmarks are an emblem and a scorch mark on room B's side of the wall to room C; the host adds a scorch on
// room B's floor, which lies flat and so becomes a particle wallmark. The frame runs at a forced 30 frames a
// second.
#include "sample_sky.hpp"

#include "sample_frames.hpp"
#include "sample_particles.hpp"

#include <engine/Quelta.hpp>

#include <cstdio>

namespace
{
constexpr int kFramesPerSecond = 30;
constexpr int kFrames = 30;

int CountWallmarks(int type)
{
    int count = 0;
    for (unsigned int i = 0; i < QelWallmark_cl::ElementManagerGetSize(); ++i)
        if (QelWallmark_cl* wallmark = QelWallmark_cl::ElementTableAt(i))
            count += wallmark->GetWallmarkType() == type ? 1 : 0;
    return count;
}
} // namespace

void RunSkySample(SampleFrameLoop& frameLoop)
{
    QelBaseEntity_cl* owner = Quelta::Game.CreateEntity("QelBaseEntity_cl", QelVector_cl(1792, 256, 0));
    if (!owner)
    {
        std::printf("queltasample: no entity for the sky\n");
        return;
    }
    // The sky goes with its entity when the world does.
    auto* sky = K_NEW QelSky_cl(owner, 8);
    // Both layers wrap round the vertical axis: the view through a window looks at the horizon.
    QelSkyLayer_cl blue;
    blue.SetTextureFile("textures/sky.tga");
    blue.SetMapping(QEL_SKY_MAPPING_CYLINDER);
    blue.SetBlending(QEL_SKY_TRANSP_NONE);
    blue.SetTextureUScale(1.0f);
    blue.SetTextureVScale(1.0f);
    blue.SetHeightPos(0.0f);
    QelSkyLayer_cl clouds;
    clouds.SetTextureFile("textures/clouds.tga");
    clouds.SetMapping(QEL_SKY_MAPPING_CYLINDER);
    clouds.SetBlending(QEL_SKY_TRANSP_ALPHA);
    clouds.SetWrapping(1);
    clouds.SetTextureUScale(8.0f);
    clouds.SetTextureVScale(2.0f);
    clouds.SetHeightPos(0.0f);
    clouds.SetUMovement(0.02f);
    clouds.SetVMovement(0.01f);
    sky->SetLayer(0, &blue);
    sky->SetLayer(1, &clouds);
    sky->Activate();

    // A scorch on room B's floor before the doorway, seen from where the camera looks at it.
    QelWallmark_cl* floorMark =
        CreateWallmark(QelVector_cl(980, 256, 0.7f), QelVector_cl(900, 256, 60), 16.0f, 4.0f,
                       "textures/scorch.tga", QEL_SURFMANIP_DRAW_ALPHA, 230, 30.0f, -1.0f, 0.0f, 0, 1);

    Quelta::Timer.ForceFrameRate(kFramesPerSecond);
    // In room B, in front of the wall to room C: its wallmarks either side of the doorway, and
    // through the doorway room C with the sky in its window.
    const float view[4] = {880, 256, 60, 0};
    PlaceMainCamera(view);
    frameLoop.Run(kFrames);
    const bool written = frameLoop.WriteLastFrame("frame-roomc.png");
    int layers = 0;
    for (int i = 0; i < QelSky_cl::MAX_LAYERS; ++i)
        layers += sky->IsLayerHidden(i) ? 0 : 1;
    std::printf("queltasample: sky of %d layers through room C's window; %d projected and %d particle "
                "wallmark(s)%s; %s\n",
                sky->IsActive() ? layers : 0, CountWallmarks(QEL_SURFMANIP_PROJECTED),
                CountWallmarks(QEL_SURFMANIP_PARTICLE), floorMark ? "" : " (the floor mark was not made)",
                written ? "written to frame-roomc.png" : "frame-roomc.png not written");
    Quelta::Timer.ForceFrameRate(0);
}
