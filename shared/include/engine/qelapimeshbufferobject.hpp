// QelMeshBufferObject_cl: a mesh buffer placed in the world, held through counted references and
// listed in its element table from construction to destruction. So far the objects are only listed
// and swept at a world's end; placement and drawing come with the render pipeline.
#pragma once

#include <engine/qelapielementmanager.hpp>

#include <kesto/vrefcounter.hpp>

class QelMeshBufferObject_cl;
class QelVisibilityObject_cl;
// The table is the library's own, defined once with its other static objects.
template <>
DynArray_cl<QelMeshBufferObject_cl*> QelElementManager_cl<QelMeshBufferObject_cl*>::elementTable;

class QelMeshBufferObject_cl : public VRefCounter, public QelElementManager_cl<QelMeshBufferObject_cl*>
{
public:
    QelMeshBufferObject_cl() { ElementManagerAdd(); }
    ~QelMeshBufferObject_cl() override { ElementManagerRemove(); }

    // The visibility object that gives the object's bounds, or none (the object is not held).
    QelVisibilityObject_cl* GetVisibilityObject() const { return m_pVisibilityObject; }
    void SetVisibilityObject(QelVisibilityObject_cl* object) { m_pVisibilityObject = object; }

private:
    QelVisibilityObject_cl* m_pVisibilityObject = nullptr;
};
