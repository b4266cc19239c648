// QelVisibilityObject_cl: a box whose visibility the engine tracks, held through counted references
// and listed in its element table from construction to destruction. So far the objects are only
// listed and swept at a world's end; their tests come with the visibility system.
#pragma once

#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapielementmanager.hpp>

#include <kesto/vrefcounter.hpp>

class QelVisibilityObject_cl;
// The table is the library's own, defined once with its other static objects.
template <>
DynArray_cl<QelVisibilityObject_cl*> QelElementManager_cl<QelVisibilityObject_cl*>::elementTable;

class QelVisibilityObject_cl : public VRefCounter, public QelElementManager_cl<QelVisibilityObject_cl*>
{
public:
    QelVisibilityObject_cl() { ElementManagerAdd(); }
    ~QelVisibilityObject_cl() override { ElementManagerRemove(); }

    const QelBoundingBox_cl& GetBoundingBox() const { return m_Box; }
    void SetBoundingBox(const QelBoundingBox_cl& box) { m_Box = box; }

    // The state the visibility passes keep in the object: the scene number at which the camera pass
    // last found it in view in a reached area; its test flags (0x4 assigned to areas, 0x100 active);
    // whether its areas are found afresh; whether it moved since the last assignment; its primary
    // area and how many areas it is in.
    uint32_t m_iCameraAreaFrame = 0;
    uint32_t m_iVisTestFlags = 0;
    uint8_t m_bRecompute = 1;
    uint8_t m_bMoved = 0;
    uint16_t m_iVisAreaID = 0;
    uint16_t m_iVisAreaCount = 0;

private:
    QelBoundingBox_cl m_Box;
};
