// Serves game code after a frame's render step: picking under a screen point.
#include <engine/qelapibaseentity.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapilightsource.hpp>
#include <engine/qelapipicking.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapiscreenmask.hpp>

#include <scene/qelcorepicking.hpp>
#include <services/qelcoreframestate.hpp>
#include <tables/qelcoreworldtables.hpp>

#include <kesto/kestomemory.hpp>

// ---------------------------------------------------------------------------------------------------
// Results

QelPickedElement_cl::QelPickedElement_cl(QelBaseEntity_cl* parent)
    : QelModuleSystemChild_cl(parent), m_pParent(parent)
{
}

// Deleting one element deletes the whole list it belongs to, in both directions, so pointers to
// the other elements become invalid too. The picked entity and light are merely forgotten, not
// deleted.
QelPickedElement_cl::~QelPickedElement_cl()
{
    m_pEntity = nullptr;
    m_pLightSource = nullptr;
    // Unlink each neighbour before deleting it, so that its own destructor finds nothing further.
    QelPickedElement_cl* next = m_pNext;
    // Both neighbours are saved before the own links are cleared, since the two loops start from
    // them.
    QelPickedElement_cl* previous = m_pPrevious;
    m_pNext = m_pPrevious = nullptr;
    while (next)
    {
        // The following element must be read first, because the next line clears the link and the
        // delete then frees its holder. Walking in a loop also keeps a long list from nesting
        // destructor calls.
        QelPickedElement_cl* after = next->m_pNext;
        next->m_pNext = next->m_pPrevious = nullptr;
        delete next;
        next = after;
    }
    while (previous)
    {
        QelPickedElement_cl* before = previous->m_pPrevious;
        previous->m_pNext = previous->m_pPrevious = nullptr;
        delete previous;
        previous = before;
    }
    m_pParent = nullptr;
}

void QelPickedElement_cl::SetEntity(QelBaseEntity_cl* entity)
{
    m_eElementType = QEL_PICKING_ELEMENT_ENTITY;
    m_pEntity = entity;
}

void QelPickedElement_cl::SetLightSource(QelLightSource_cl* light)
{
    m_eElementType = QEL_PICKING_ELEMENT_LIGHTSOURCE;
    m_pLightSource = light;
}

void QelPickedElement_cl::SetPrimitive(QEL_PICKING_ElementType type, int primitive)
{
    m_eElementType = type;
    m_iPrimitive = primitive;
}

void QelPickedElement_cl::SetScreenMask(QelScreenMask_cl* mask)
{
    m_eElementType = QEL_PICKING_ELEMENT_SCREENMASK;
    m_pScreenMask = mask;
}

// The distance is measured from the pick camera on the first call and cached, so later camera or
// object movement does not change it. An element whose target is missing keeps point at the camera
// and reports 0.
float QelPickedElement_cl::GetDistance()
{
    if (m_bDistanceKnown)
        return m_fDistance;
    const QelVector_cl camera = GetPickCameraPosition();
    QelVector_cl point = camera;
    switch (m_eElementType)
    {
    case QEL_PICKING_ELEMENT_SCREENMASK:
        // A screen mask reports its z value in place of a measured distance, and sorting compares
        // that value directly with the distances of world elements.
        m_fDistance = m_pScreenMask ? m_pScreenMask->GetZVal() : 0.0f;
        m_bDistanceKnown = 1;
        return m_fDistance;
    case QEL_PICKING_ELEMENT_ENTITY:
        if (m_pEntity)
            point = m_pEntity->GetPosition();
        break;
    case QEL_PICKING_ELEMENT_LIGHTSOURCE:
        if (m_pLightSource)
            point = m_pLightSource->GetPos();
        break;
    case QEL_PICKING_ELEMENT_PATCH_OR_HEIGHTFIELD:
    case QEL_PICKING_ELEMENT_POLYGON:
    {
        // The average of the primitive's vertices.
        const uint32_t primitive = uint32_t(m_iPrimitive);
        // A negative number becomes a huge unsigned one and fails the upper bound. Leaving the
        // switch here gives distance 0.
        if (!PrimFirstVertexRef || primitive < 1 || primitive > GetPrimitiveCapacity())
            break;
        const uint32_t first = PrimFirstVertexRef[primitive];
        const uint32_t refCapacity = GetVertexRefCapacity();
        // A primitive's run starts at its index of the references (the first one at 0).
        if (!VertexRefs || first > refCapacity || VertexRefs[first] == 0 ||
            VertexRefs[first] > refCapacity - first)
            break;
        const uint32_t count = VertexRefs[first];
        QelVector_cl sum;
        uint32_t used = 0;
        for (uint32_t i = 1; i <= count; ++i)
        {
            const uint32_t vertex = VertexRefs[first + i];
            // Vertex numbers start at 1. Bad ones are left out of both the sum and the divisor, so
            // the average covers the usable vertices alone.
            if (vertex < 1 || vertex > GetVertexCapacity())
                continue;
            sum += QelVector_cl(VertexPos[vertex].x, VertexPos[vertex].y, VertexPos[vertex].z);
            ++used;
        }
        if (used > 0)
            point = sum * (1.0f / float(used));
        break;
    }
    default: break;
    }
    m_fDistance = (point - camera).GetLength();
    m_bDistanceKnown = 1;
    return m_fDistance;
}

// Nothing is freed here. Starting from whichever element it is called on, the function walks the
// whole list and empties the world elements in place, so links and pointers to them stay valid.
void QelPickedElement_cl::DeleteWorldElements()
{
    QelPickedElement_cl* head = this;
    while (head->m_pPrevious)
        head = head->m_pPrevious;
    for (QelPickedElement_cl* element = head; element; element = element->m_pNext)
    {
        if (element->m_eElementType == QEL_PICKING_ELEMENT_PATCH_OR_HEIGHTFIELD ||
            element->m_eElementType == QEL_PICKING_ELEMENT_POLYGON)
        {
            element->m_eElementType = QEL_PICKING_ELEMENT_NONE;
            element->m_iPrimitive = 0;
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// The front end

namespace
{
using Picker_t = bool (*)(float x, float y, float size, PickList_t& list);

// Ties a request flag to its search function. PickElement stores the flag in a uint8_t and
// switches on it later, so a new kind needs a value below 256 and its own case there; the default
// case treats it as a screen mask.
struct PickKind_t
{
    int bit;
    Picker_t picker;
};

// Processing order: the highest of the bits 8, 4, 2 and 1 first, screen masks last.
constexpr PickKind_t kPickKinds[] = {{QEL_PICKING_POLYGONS, &PickPolygons},
                                     {QEL_PICKING_PATCHES_HEIGHTFIELDS, &PickPatchesAndHeightfields},
                                     {QEL_PICKING_LIGHTSOURCES, &PickLightSources},
                                     {QEL_PICKING_ENTITIES, &PickEntities},
                                     {QEL_PICKING_SCREENMASKS, &PickScreenMasks}};

template <class T>
T* TableEntry(int32_t index)
{
    // The sign is tested before the cast to unsigned. The null result for a bad index is passed
    // on, so a list element can exist without a target.
    if (index < 0 || unsigned(index) >= T::ElementManagerGetSize())
        return nullptr;
    return T::elementTable.Get(unsigned(index));
}

// Stable insertion sort of the elements by distance (ascending, or descending when farthest).
void SortByDistance(QelPickedElement_cl** elements, int count, bool farthestFirst)
{
    for (int i = 1; i < count; ++i)
    {
        QelPickedElement_cl* element = elements[i];
        const float distance = element->GetDistance();
        int j = i;
        // Strict comparisons leave equal distances in their picking order. Distances 5, 3, 3
        // become 3, 3, 5 with the two threes unswapped. Repeated GetDistance calls are cheap
        // because each element caches its value.
        while (j > 0 && (farthestFirst ? elements[j - 1]->GetDistance() < distance
                                       : elements[j - 1]->GetDistance() > distance))
        {
            elements[j] = elements[j - 1];
            --j;
        }
        elements[j] = element;
    }
}
} // namespace

QelPickedElement_cl* QelGame_cl::PickElement(QelBaseEntity_cl* parent, float x, float y, int kinds,
                                             float size, QEL_PICKING_ReturnOrder order)
{
    if (!parent)
    {
        Quelta::Error.Warning("QelGame_cl::PickElement: NULL pointer passed as parent entity");
        return nullptr;
    }
    PickList_t found;
    // Slot 0 is the count and entries start at 1, hence the extra slot; pickListElement runs
    // parallel and records each entry's kind.
    int32_t pickList[PICK_COMBINED_MAX + 1];
    uint8_t pickListElement[PICK_COMBINED_MAX + 1];
    pickList[0] = 0;
    int dropped = 0;
    for (const PickKind_t& kind : kPickKinds)
    {
        if (!(kinds & kind.bit))
            continue;
        kind.picker(x, y, size, found);
        const int count = found[0];
        // This order runs just the first requested kind. The break stands outside the count test,
        // so the pick ends there even if that kind found nothing.
        if (order == QEL_PICKING_ORDER_FIRST)
        {
            if (count > 0)
            {
                pickList[0] = 1;
                pickList[1] = found[1];
                pickListElement[1] = uint8_t(kind.bit);
            }
            break;
        }
        // Each later kind with a hit overwrites slot 1, so what remains is the last entry of the
        // last kind that found something.
        if (order == QEL_PICKING_ORDER_LAST)
        {
            if (count > 0)
            {
                pickList[0] = 1;
                pickList[1] = found[count];
                pickListElement[1] = uint8_t(kind.bit);
            }
            continue;
        }
        for (int i = 1; i <= count; ++i)
        {
            // Going on instead of breaking out lets dropped count the full surplus for the
            // warning.
            if (pickList[0] >= PICK_COMBINED_MAX)
            {
                ++dropped;
                continue;
            }
            ++pickList[0];
            pickList[pickList[0]] = found[i];
            pickListElement[pickList[0]] = uint8_t(kind.bit);
        }
    }
    static QelOncePerWorld_t s_DroppedReport;
    if (dropped > 0 && s_DroppedReport.First())
    {
        Quelta::Error.Warning("Picking found more elements than a result list holds (%d); %d left out",
                              PICK_COMBINED_MAX, dropped);
    }
    const int count = pickList[0];
    if (count == 0)
        return nullptr;

    QelPickedElement_cl* elements[PICK_COMBINED_MAX];
    int made = 0;
    for (int i = 1; i <= count; ++i)
    {
        auto* element = new (0, __FILE__, __LINE__) QelPickedElement_cl(parent);
        if (!element)
            KestoOutOfMemory(sizeof(QelPickedElement_cl), __FILE__, __LINE__);
        const int32_t number = pickList[i];
        switch (pickListElement[i])
        {
        // The picked number is an index into the table of its kind, so the recorded kind decides
        // which table is read.
        case QEL_PICKING_ENTITIES: element->SetEntity(TableEntry<QelBaseEntity_cl>(number)); break;
        case QEL_PICKING_LIGHTSOURCES: element->SetLightSource(TableEntry<QelLightSource_cl>(number)); break;
        case QEL_PICKING_PATCHES_HEIGHTFIELDS:
            element->SetPrimitive(QEL_PICKING_ELEMENT_PATCH_OR_HEIGHTFIELD, number);
            break;
        case QEL_PICKING_POLYGONS: element->SetPrimitive(QEL_PICKING_ELEMENT_POLYGON, number); break;
        default: element->SetScreenMask(TableEntry<QelScreenMask_cl>(number)); break;
        }
        elements[made++] = element;
    }
    // The remaining orders keep the sequence in which the kinds were processed.
    if (made > 1 && (order == QEL_PICKING_ORDER_NEAREST_FIRST || order == QEL_PICKING_ORDER_FARTHEST_FIRST))
        SortByDistance(elements, made, order == QEL_PICKING_ORDER_FARTHEST_FIRST);
    // Linking waits until after the sort so that the links follow the final order. The ends get
    // null links, and the first element is returned as head of the list.
    for (int i = 0; i < made; ++i)
        elements[i]->SetLinks(i > 0 ? elements[i - 1] : nullptr, i + 1 < made ? elements[i + 1] : nullptr);
    return elements[0];
}

void QelGame_cl::GetTraceDirFromScreenPos(float x, float y, QelVector_cl& direction, float length)
{
    ComputeScreenRayDirection(x, y, 1.0f, direction);
    // The ray is computed for distance 1 and then rescaled, so length sets the size of the result
    // and not its direction.
    direction.SetLength(length);
}
