// QelParticleGroup_cl: a set of camera-facing textured quads, held through counted references and
// listed in its element table from construction to destruction. So far groups are only listed and
// swept at a world's end; their kinds and drawing come with the render pipeline.
#pragma once

#include <engine/qelapielementmanager.hpp>

#include <kesto/vrefcounter.hpp>

class QelParticleGroup_cl;
// The table is the library's own, defined once with its other static objects.
template <>
DynArray_cl<QelParticleGroup_cl*> QelElementManager_cl<QelParticleGroup_cl*>::elementTable;

class QelParticleGroup_cl : public VRefCounter, public QelElementManager_cl<QelParticleGroup_cl*>
{
public:
    QelParticleGroup_cl() { ElementManagerAdd(); }
    ~QelParticleGroup_cl() override { ElementManagerRemove(); }
};
