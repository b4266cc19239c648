// QelTextureAnimInstance_cl: the running state of an animated texture on one primitive or model,
// held through counted references and listed in its element table from construction to
// destruction. Its playback comes with the texture animations.
#pragma once

#include <engine/qelapielementmanager.hpp>

#include <kesto/vrefcounter.hpp>

class QelTextureAnimInstance_cl;
// The table is the library's own, defined once with its other static objects.
template <>
DynArray_cl<QelTextureAnimInstance_cl*> QelElementManager_cl<QelTextureAnimInstance_cl*>::elementTable;

class QelTextureAnimInstance_cl : public VRefCounter, public QelElementManager_cl<QelTextureAnimInstance_cl*>
{
public:
    QelTextureAnimInstance_cl() { ElementManagerAdd(); }
    ~QelTextureAnimInstance_cl() override { ElementManagerRemove(); }
};
