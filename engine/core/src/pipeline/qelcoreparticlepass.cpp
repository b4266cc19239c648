// Serves the render loop's particle pass.
#include <pipeline/qelcoreparticlepass.hpp>

void BeginParticleRendering() {}

void EndParticleRendering() {}

void RenderAllParticleGroups(bool sort, unsigned int filterMask)
{
    (void)sort;
    (void)filterMask;
}

void RenderParticleGroupsWithShaders(const QelParticleGroupCollection_cl* groups)
{
    (void)groups;
}

void RenderParticleGroupCore(QelParticleGroup_cl* group, Shader_t* pass)
{
    (void)group;
    (void)pass;
}
