// Picking of scene elements: what lies under a screen position of the current render context.
//
// QelGame_cl::PickElement looks at what the last visibility pass listed (visible entities, lights
// and world primitives) and at the screen masks, with the current view, and returns the hits as a
// doubly linked list of QelPickedElement_cl, optionally one element or sorted by distance from the
// camera. Entities, patches and heightfields are hit through the faces of their boxes, polygons
// through their projected outline, lights within a radius of 1500 / depth pixels (plus the pick
// size) of their projected position, screen masks through their rectangles (with the pick size).
//
// A result list belongs to the caller: deleting any one element deletes the whole list, and so does
// the destruction of the parent entity given to PickElement (the elements are its module-system
// children). Results are snapshots: an element keeps the pointers and the primitive number it was
// made with. Each kind finds at most 127 elements and a list holds at most 255; the surplus is left
// out (reported once).
#pragma once

#include <engine/qelapimodulesystem.hpp>

#include <cstdint>

class QelBaseEntity_cl;
class QelLightSource_cl;
class QelScreenMask_cl;

// The kinds to pick (bits of PickElement's mask); other bits are ignored.
enum QEL_PICKING_ElementMask : int
{
    QEL_PICKING_ENTITIES = 1,
    QEL_PICKING_LIGHTSOURCES = 2,
    QEL_PICKING_PATCHES_HEIGHTFIELDS = 4, // world primitives of type 128 and up
    QEL_PICKING_POLYGONS = 8,             // world polygons (types 2 to 127 drawn as fans)
    QEL_PICKING_SCREENMASKS = 32
};

// The kind of one result.
enum QEL_PICKING_ElementType : int
{
    QEL_PICKING_ELEMENT_NONE = 0, // after DeleteWorldElements
    QEL_PICKING_ELEMENT_ENTITY = 1,
    QEL_PICKING_ELEMENT_LIGHTSOURCE = 2,
    QEL_PICKING_ELEMENT_PATCH_OR_HEIGHTFIELD = 3,
    QEL_PICKING_ELEMENT_POLYGON = 4,
    QEL_PICKING_ELEMENT_SCREENMASK = 6
};

enum QEL_PICKING_ReturnOrder : int
{
    QEL_PICKING_ORDER_UNSORTED = 0,      // all, in the order found (also for unknown values)
    QEL_PICKING_ORDER_FIRST = 1,         // the first element found by the first kind processed
    QEL_PICKING_ORDER_LAST = 2,          // the last element found by the last kind that found one
    QEL_PICKING_ORDER_NEAREST_FIRST = 3, // all, ascending distance
    QEL_PICKING_ORDER_FARTHEST_FIRST = 4 // all, descending distance
};

class QelPickedElement_cl : public QelModuleSystemChild_cl
{
public:
    // An empty result connected to the parent entity.
    explicit QelPickedElement_cl(QelBaseEntity_cl* parent);
    // Deletes the rest of the list in both directions and leaves the parent.
    ~QelPickedElement_cl() override;

    QEL_PICKING_ElementType GetElementType() const { return m_eElementType; }
    QelBaseEntity_cl* GetEntity() const { return m_pEntity; }
    QelLightSource_cl* GetLightSource() const { return m_pLightSource; }
    // The world primitive number (patches, heightfields and polygons).
    int GetPrimitive() const { return m_iPrimitive; }
    QelScreenMask_cl* GetScreenMask() const { return m_pScreenMask; }
    QelPickedElement_cl* GetNext() const { return m_pNext; }
    QelPickedElement_cl* GetPrevious() const { return m_pPrevious; }
    // Computed at the first call and kept: a screen mask's depth value, otherwise the distance from
    // the current camera to the element (a primitive's vertex average; 0 for an empty result).
    float GetDistance();
    // Turns every world-primitive result of the list (this element, those before and those after it)
    // into an empty result.
    void DeleteWorldElements();

    // Filled by the picking.
    void SetEntity(QelBaseEntity_cl* entity);
    void SetLightSource(QelLightSource_cl* light);
    void SetPrimitive(QEL_PICKING_ElementType type, int primitive);
    void SetScreenMask(QelScreenMask_cl* mask);
    void SetLinks(QelPickedElement_cl* previous, QelPickedElement_cl* next)
    {
        m_pPrevious = previous;
        m_pNext = next;
    }

private:
    int32_t m_bDistanceKnown = 0;
    float m_fDistance = 0.0f;
    QEL_PICKING_ElementType m_eElementType = QEL_PICKING_ELEMENT_NONE;
    QelBaseEntity_cl* m_pEntity = nullptr;
    QelLightSource_cl* m_pLightSource = nullptr;
    int32_t m_iPrimitive = 0;
    QelScreenMask_cl* m_pScreenMask = nullptr;
    QelPickedElement_cl* m_pNext = nullptr;
    QelPickedElement_cl* m_pPrevious = nullptr;
    QelBaseEntity_cl* m_pParent = nullptr;
};
