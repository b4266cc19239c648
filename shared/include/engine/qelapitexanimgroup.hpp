// QelAnimTexGroup_cl: a group of animated textures that play together, listed in its element table
// from construction to destruction. So far the group is only listed and swept at a world's end; its
// playback comes with the texture animations.
#pragma once

#include <engine/qelapielementmanager.hpp>

#include <kesto/kestomemory.hpp>

class QelAnimTexGroup_cl;
// The table is the library's own, defined once with its other static objects.
template <>
DynArray_cl<QelAnimTexGroup_cl*> QelElementManager_cl<QelAnimTexGroup_cl*>::elementTable;

class QelAnimTexGroup_cl : public KestoObject, public QelElementManager_cl<QelAnimTexGroup_cl*>
{
public:
    QelAnimTexGroup_cl() { ElementManagerAdd(); }
    ~QelAnimTexGroup_cl() override { ElementManagerRemove(); }
};
