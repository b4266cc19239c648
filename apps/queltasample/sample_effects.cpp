// The sample host's lens flares, banner and glare: the lamp of room A gets a second light at its
// place with lens flares (a light has either a corona or lens flares), which lights nothing; the
// banner written by kmbwrite hangs from room B's ceiling between the doorway and the screen, where
// the first frames see it through the doorway; the sun glare lies beyond room C's window, above the
// yard, and is seen from inside room C.
#include "sample_effects.hpp"

#include "sample_frames.hpp"
#include "sample_particles.hpp"

#include <engine/Quelta.hpp>
#include <sampleworldbuild.hpp>

#include <cstdio>
#include <string>

namespace
{
constexpr int kGlareFrames = 5; // the glare's mask is read from the frame before
const QelVector_cl kLamp(256, 256, 224);

QelMeshBufferPtr g_spBanner;
RefCountedPtr<QelMeshBufferObject_cl> g_spBannerObject;
QelLightSource_cl* g_pFlareLight = nullptr;
int g_iFlareLight = 0;

// The light of room A's lamp: the world's first light.
int LampLight()
{
    for (unsigned int i = 0; i < QelLightSource_cl::ElementManagerGetSize(); ++i)
        if (QelLightSource_cl* light = QelLightSource_cl::elementTable.Get(i))
            if (light->GetKey() && std::string(light->GetKey()) == "lamp_A")
                return int(light->GetNumber());
    return 0;
}
} // namespace

void AddSampleEffects()
{
    auto* flares = K_NEW QelLightSource_cl(QEL_LIGHT_POINT, 300.0f, nullptr);
    flares->SetAbsPosition(kLamp);
    flares->SetLightInfluenceBitMasks(0, 0);
    flares->SetColor(255, 235, 200);
    flares->SetFlag_LensFlares(1);
    g_pFlareLight = flares;
    g_iFlareLight = int(flares->GetNumber());

    // The banner's top centre under the ceiling; its cloth hangs along -z and faces the doorway.
    g_spBanner = K_NEW QelMeshBuffer_cl(1);
    if (!g_spBanner->LoadFromFile("banner", 1))
        std::printf("queltasample: banner.kmb did not load\n");
    g_spBannerObject = K_NEW QelMeshBufferObject_cl(g_spBanner);
    g_spBannerObject->SetPosition(QelVector_cl(640, 256, 250));
    const QelBoundingBox_cl cloth(-8, -48, -170, 8, 48, 0);
    g_spBannerObject->SetVisibilityBoundingBox(&cloth);

    // The sun, low over the yard beyond room C's window; the world's teardown deletes it.
    const sampleworld::SunGlare& sun = sampleworld::kSunGlare;
    QelVector_cl direction(sun.direction[0], sun.direction[1], sun.direction[2]);
    K_NEW QelVolumetricGlare_cl(sun.shells, sun.textureSize, sun.diameter, uint8_t(sun.intensity), direction,
                                sun.red, sun.green, sun.blue);
}

void PrintSampleEffects()
{
    QelRenderContext_cl* main = QelRenderContext_cl::GetMainRenderContext();
    if (!main)
        return;
    const CoronaSetting* corona = main->FindCoronaSetting(LampLight());
    const CoronaSetting* flares = main->FindCoronaSetting(g_iFlareLight);
    std::printf("queltasample: lamp of room A: corona %.2f, lens flares %.2f (of 1)\n",
                corona ? corona->GetCurrentValue() : 0.0f, flares ? flares->GetCurrentValue() : 0.0f);
    if (g_spBanner)
    {
        const QelMeshBufferObjectCollection_cl& listed =
            Quelta::RenderLoopHelper.GetVisibleMeshBufferObjects();
        bool shown = false;
        for (unsigned int i = 0; i < listed.GetNumEntries(); ++i)
            shown = shown || listed.GetDataPtr()[i] == g_spBannerObject.Get();
        std::printf("queltasample: banner.kmb: %d vertices, %d triangles; %s in the last frame\n",
                    g_spBanner->GetVertexCount(), g_spBanner->GetCurrentPrimitiveCount(),
                    shown ? "drawn" : "not drawn");
    }
}

void RunGlareSample(SampleFrameLoop& frameLoop)
{
    // Inside room C, looking out of its window.
    PlaceMainCamera(sampleworld::kWindowView);
    frameLoop.Run(kGlareFrames);
    const bool written = frameLoop.WriteLastFrame("frame-glare.png");
    QelRenderContext_cl* main = QelRenderContext_cl::GetMainRenderContext();
    bool visible = false;
    for (unsigned int i = 0; main && i < QelVolumetricGlare_cl::ElementManagerGetSize(); ++i)
        if (QelVolumetricGlare_cl::elementTable.Get(i))
            visible = visible || main->GetGlareRecord(int(i)).m_iVisibleFrame != 0;
    std::printf("queltasample: sun glare through room C's window: %s; %s\n", visible ? "visible" : "hidden",
                written ? "written to frame-glare.png" : "frame-glare.png not written");
    // The flare light goes with the banner, before the world does: the effects of its dynamic
    // lighting go with it.
    g_spBannerObject = nullptr;
    g_spBanner = nullptr;
    if (g_pFlareLight)
        g_pFlareLight->Remove();
    g_pFlareLight = nullptr;
    g_iFlareLight = 0;
}
