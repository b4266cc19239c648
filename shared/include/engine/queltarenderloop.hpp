// QueltaRenderLoop_cl: the engine's default render loop. It fixes the order of the frame's passes
// (sky, world, entities, mesh-buffer objects by order bits, translucency, dynamic lighting and
// shadows, particles, overlays), all drawn through Quelta::RenderLoopHelper. As a callback handler
// it loads the light-grid and dot3 effect libraries after a world load and gives surfaces without
// an effect the matching lighting effect.
#pragma once

#include <engine/qelapicallback.hpp>
#include <engine/qelapirenderloop.hpp>

#include <cstdint>
#include <unordered_set>

struct LightSrcInfo_t;
class QelEntityCollection_cl;
class QelModelInterface_cl;
class QelSurface_cl;

class QueltaRenderLoop_cl : public IQelRenderLoop_cl, public IQelCallbackHandler_cl
{
public:
    // Initialises the loop (InitRenderLoop).
    QueltaRenderLoop_cl();
    ~QueltaRenderLoop_cl() override;
    QueltaRenderLoop_cl(const QueltaRenderLoop_cl&) = delete;
    QueltaRenderLoop_cl& operator=(const QueltaRenderLoop_cl&) = delete;

    // Creates the shadow-caster collection and listens on the callback lists 0 (world loaded),
    // 1 (world about to go) and 7 (model loaded); again after a first call re-initialises.
    void InitRenderLoop();
    // Undoes InitRenderLoop; nothing when not initialised.
    void DeInitRenderLoop();
    bool IsInitialized() const { return m_bInitialized != 0; }

    // Draws the frame; the user data is not read.
    void OnDoRenderLoop(void* userData) override;
    // List 0 loads the effect libraries and assigns their effects, list 7 gives the loaded model's
    // surfaces light-grid effects, list 1 does nothing.
    void OnHandleCallback(IQelCallbackDataObject_cl* data) override;

    // The specularity tables of the effect parameters, for specularity 0 to 8 (others clamped).
    static float GetSpecularityMultiplier(int specularity);
    static float GetSpecularityExponent(int specularity);

    // Switches for the effect assignment (both on at construction).
    void SetLightGridEffectsEnabled(bool on) { m_bLightGridEffects = on ? 1 : 0; }
    void SetDot3EffectsEnabled(bool on) { m_bDot3Effects = on ? 1 : 0; }

protected:
    void DrawStaticShadows();
    void DrawStaticLightShadows();
    void DrawFakeShadows();
    void DefineFakeShadowInfo(LightSrcInfo_t& info);
    void DrawEntitiesBasePass(const QelEntityCollection_cl& entities);
    void DrawEntitiesShaders(const QelEntityCollection_cl& entities, bool preBasePass);
    void DrawForegroundEntities(const QelEntityCollection_cl& entities);
    void DrawCollapsedLightOnWorldGeometry();
    void DrawCollapsedLightOnLightmappedEntities();
    void DrawUncollapsedDynamicLight();

private:
    // The surface's specularity as a table index; one outside 0 to 8 is warned about once per
    // surface and clamped.
    int SpecularityIndex(const QelSurface_cl* surface);
    // "SpecParams=<multiplier>,<exponent>,0,0;" for the index.
    static void FormatSpecParams(int index, char* buffer, unsigned int size);
    void AssignLightGridEffects(QelModelInterface_cl* model);
    void AssignDot3Effect(QelSurface_cl* surface);

    uint8_t m_bInitialized = 0;
    QelEntityCollection_cl* m_pShadowCasters = nullptr;
    uint8_t m_bLightGridEffects = 1;
    uint8_t m_bDot3Effects = 1;
    std::unordered_set<const QelSurface_cl*> m_WarnedSurfaces;
};
