// Serves the frame's render step: the default render loop's life cycle, its fake shadow light and
// the specularity tables of its effect parameters. Its passes and effect assignment read the
// scene's objects and live with the scene (scene/queltarenderloopscene.cpp).
#include <engine/qelapicallback.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirendercollection.hpp>
#include <engine/qelapirenderer.hpp>
#include <engine/qelapisurface.hpp>
#include <engine/queltarenderloop.hpp>

#include <world/qelcorelightsources.hpp>

#include <cmath>
#include <cstdio>

namespace
{
// Both tables are indexed by the same specularity level, 0 to 8, so changing the size of one means
// changing the other and the limit in ClampSpecularity too. Level 0 has multiplier 0 and exponent
// 0.
constexpr float kSpecularityMultiplier[9] = {0.0f, 0.1f, 0.15f, 0.2f, 0.3f, 0.5f, 0.8f, 1.5f, 2.0f};
constexpr float kSpecularityExponent[9] = {0.0f, 1.0f, 2.0f, 4.0f, 8.0f, 16.0f, 32.0f, 64.0f, 128.0f};

int ClampSpecularity(int specularity)
{
    return specularity < 0 ? 0 : (specularity > 8 ? 8 : specularity);
}
} // namespace

QueltaRenderLoop_cl::QueltaRenderLoop_cl()
{
    InitRenderLoop();
}

QueltaRenderLoop_cl::~QueltaRenderLoop_cl()
{
    DeInitRenderLoop();
}

// A repeated call first undoes the earlier set-up, so the old shadow caster collection is freed
// and the loop is not registered twice with the callbacks.
void QueltaRenderLoop_cl::InitRenderLoop()
{
    if (m_bInitialized)
        DeInitRenderLoop();
    m_pShadowCasters = new QelEntityCollection_cl(1024, 512);
    Quelta::Callbacks.OnWorldLoadFinished += this;
    Quelta::Callbacks.OnWorldDeInit += this;
    Quelta::Callbacks.OnModelLoaded += this;
    m_bInitialized = 1;
}

// Does nothing unless the loop is initialized, so an explicit call followed by the destructor's
// own call frees once. The loop must leave the three callback lists it joined, or they would go on
// pointing at a destroyed object.
void QueltaRenderLoop_cl::DeInitRenderLoop()
{
    if (!m_bInitialized)
        return;
    delete m_pShadowCasters;
    m_pShadowCasters = nullptr;
    Quelta::Callbacks.OnWorldLoadFinished -= this;
    Quelta::Callbacks.OnWorldDeInit -= this;
    Quelta::Callbacks.OnModelLoaded -= this;
    m_bInitialized = 0;
}

void QueltaRenderLoop_cl::DefineFakeShadowInfo(LightSrcInfo_t& info)
{
    const QelVector_cl direction = Quelta::Renderer.GetFakeShadowDirection();
    const float length =
        std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
    info.type = 1;
    // A zero direction leaves the light at the origin rather than dividing by 0.
    const float scale = length > 0.0f ? 100000.0f / length : 0.0f;
    // The light sits 100000 units from the origin along the direction, whatever the vector's
    // length: (0, 0, -2) has length 2, so scale is 50000 and the position (0, 0, -100000). The
    // range is ten times that distance, so the origin lies well within it.
    info.position = QelVector_cl(direction.x * scale, direction.y * scale, direction.z * scale);
    info.intensity = 500000.0f;
    info.range = 1000000.0f;
    info.color = Quelta::Renderer.GetFakeShadowColor();
}

float QueltaRenderLoop_cl::GetSpecularityMultiplier(int specularity)
{
    return kSpecularityMultiplier[ClampSpecularity(specularity)];
}

float QueltaRenderLoop_cl::GetSpecularityExponent(int specularity)
{
    return kSpecularityExponent[ClampSpecularity(specularity)];
}

int QueltaRenderLoop_cl::SpecularityIndex(const QelSurface_cl* surface)
{
    const int specularity = int(surface->GetSpecularity());
    if (specularity >= 0 && specularity <= 8)
        return specularity;
    // The insert succeeds only the first time a surface pointer is seen, so a surface warns once,
    // while later calls still return the clamped level.
    if (m_WarnedSurfaces.insert(surface).second)
        Quelta::Error.Warning("Surface '%s' has specularity %d outside 0..8; using %d",
                              surface->GetName() ? surface->GetName() : "", specularity,
                              ClampSpecularity(specularity));
    return ClampSpecularity(specularity);
}

// Level 3 gives "SpecParams=0.200,4.000,0,0;". The getters clamp, so 12 is written with the values
// of level 8, and a buffer that is too small gets cut-off text.
void QueltaRenderLoop_cl::FormatSpecParams(int index, char* buffer, unsigned int size)
{
    std::snprintf(buffer, size, "SpecParams=%.3f,%.3f,0,0;", double(GetSpecularityMultiplier(index)),
                  double(GetSpecularityExponent(index)));
}
