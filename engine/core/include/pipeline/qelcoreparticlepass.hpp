// The particle pass: the state around it and the drawing of particle groups.
#pragma once

class QelParticleGroup_cl;
class QelParticleGroupCollection_cl;
struct Shader_t;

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
