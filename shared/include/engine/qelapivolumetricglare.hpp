// QelVolumetricGlare_cl: the glare of a bright light, listed in its element table from construction
// to destruction. So far glares are only listed and swept at a world's end; drawing comes with the
// render pipeline.
#pragma once

#include <engine/qelapielementmanager.hpp>

#include <kesto/vrefcounter.hpp>

class QelVolumetricGlare_cl;
// The table is the library's own, defined once with its other static objects.
template <>
DynArray_cl<QelVolumetricGlare_cl*> QelElementManager_cl<QelVolumetricGlare_cl*>::elementTable;

class QelVolumetricGlare_cl : public VRefCounter, public QelElementManager_cl<QelVolumetricGlare_cl*>
{
public:
    QelVolumetricGlare_cl() { ElementManagerAdd(); }
    ~QelVolumetricGlare_cl() override { ElementManagerRemove(); }
};
