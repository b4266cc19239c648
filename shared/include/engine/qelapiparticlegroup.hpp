// QelParticleGroup_cl: a set of camera-facing textured quads, held through counted references and
// listed in its element table from construction to destruction. So far groups are only listed and
// swept at a world's end; their kinds and drawing come with the render pipeline.
#pragma once

#include <engine/qelapielementmanager.hpp>
#include <engine/qelapivector.hpp>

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

    // The point whose camera distance orders the groups for back-to-front drawing.
    const QelVector_cl& GetSortingCenterPos() const { return m_vSortingCenter; }
    void SetSortingCenterPos(const QelVector_cl& centre) { m_vSortingCenter = centre; }

    // The rounded camera distance of the last sort.
    int m_iSortDistance = 0;

private:
    QelVector_cl m_vSortingCenter;
};
