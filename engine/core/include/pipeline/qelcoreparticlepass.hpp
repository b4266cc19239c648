// The particle pass: the state around it and the drawing of particle groups.
#pragma once

#include <engine/qelapirendercollection.hpp>

#include <cstdint>

class QelParticleGroup_cl;
class VTextureObject;
struct Particle_t;
struct Shader_t;

// The camera axes the particle quads are built from (the camera rotation's right, down and forward
// rows), and the shader stages whose units take the particle texture coordinates.
struct ParticlePassState_t
{
    float fSideAxis[3] = {1.0f, 0.0f, 0.0f};
    float fVerticalAxis[3] = {0.0f, 1.0f, 0.0f};
    float fViewAxis[3] = {0.0f, 0.0f, 1.0f};
    int iStageUnitCount = 0;
    int iStageUnits[8] = {};
};
extern ParticlePassState_t g_ParticlePass;

// The particle pass's lists of the groups to draw (the wallmark groups, the others), kept from frame
// to frame with their storage.
struct ParticlePassLists_t
{
    QelParticleGroupCollection_cl wallmarks, others;
};
extern ParticlePassLists_t g_ParticlePassLists;

// Takes the camera axes from the core camera's rotation.
void UpdateParticleCameraAxes();

// The state before and after particle drawing.
void BeginParticleRendering();
void EndParticleRendering();
// Every visible listed group whose visible bitmask shares a bit with the filter mask, sorted back
// to front when `sort` is set.
void RenderAllParticleGroups(bool sort, unsigned int filterMask);
// The groups of the collection through their effects (plainly when a group has none).
void RenderParticleGroupsWithShaders(const QelParticleGroupCollection_cl* groups);
// One group's active particles, with the shader pass or plainly when it is null.
void RenderParticleGroupCore(QelParticleGroup_cl* group, Shader_t* pass);
// Binds the pass's stage textures (the group's texture where a stage takes no texture of its own)
// and records the stages that take the particle coordinates; units above the stages go off.
void SetupParticleShaderTextures(VTextureObject* texture, Shader_t* pass);
// The group's active particles as one batch of quads, each in its own colour when asked.
void DrawParticleQuads(QelParticleGroup_cl* group, bool sendColours);
// One particle's quad inside a quad batch, from the texture coordinates first (u, v) at its
// top-left to second at its bottom-right; false, drawing nothing, for a stretched particle whose
// side cannot be found (direction parallel to the reference). The multi-unit form sends the
// coordinates to every recorded stage unit too.
bool DrawParticle(const Particle_t& particle, const float first[2], const float second[2],
                  float heightFactor);
bool DrawParticleMultiUnit(const Particle_t& particle, const float first[2], const float second[2],
                           float heightFactor);
