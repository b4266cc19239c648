// QelVisibilityObject_cl: a box whose visibility the engine decides per render context from the box
// rather than from its owner's geometry: outside the view frustum, in no visited visibility area,
// beyond its far clip distance, filtered out, or covered (its occlusion query passed fewer than 5
// pixels). An object is tested every n-th frame of a context while visible and every m-th while
// hidden, staggered by its element index; the results lag one frame (queries issued in a frame's
// render loop are read in the next frame's scene step). Objects are reference counted (released,
// never deleted directly) and listed in their element table from construction to destruction.
// QelVisibilityObjectAABox_cl tests its axis-aligned box with an occlusion query.
#pragma once

#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapielementmanager.hpp>
#include <engine/qelapivector.hpp>

#include <kesto/vrefcounter.hpp>

#include <cstdint>

class QelRenderContext_cl;
struct VisibilityAreaInfo_t;

// Test flags.
enum QelVisTestFlag_e
{
    QEL_VISTEST_FRUSTUM = 0x1,   // view frustum test
    QEL_VISTEST_OCCLUSION = 0x2, // hardware occlusion query (dropped without hardware support)
    QEL_VISTEST_AREAS = 0x4,     // visibility-area test (the object is assigned to areas each frame)
    QEL_VISTEST_FARCLIP = 0x8,   // far clip test
    QEL_VISTEST_ACTIVE = 0x100,  // tests are scheduled; without it the object counts as visible
    QEL_VISTEST_DRAWBOX = 0x200  // the box is drawn for debugging
};

// Hiding reasons (per render context; 0 means visible).
enum QelVisHiddenReason_e
{
    QEL_VISHIDDEN_FRUSTUM = 0x1,  // box outside the view frustum
    QEL_VISHIDDEN_OCCLUDED = 0x2, // the occlusion query passed fewer than 5 pixels
    QEL_VISHIDDEN_AREAS = 0x4,    // the camera pass did not mark the object this frame
    QEL_VISHIDDEN_FARCLIP = 0x8,  // box at or beyond the far clip distance
    QEL_VISHIDDEN_FILTER = 0x1000 // the object's filter mask shares no bit with the context's
};

class QelVisibilityObject_cl;
// The table is the library's own, defined once with its other static objects.
template <>
DynArray_cl<QelVisibilityObject_cl*> QelElementManager_cl<QelVisibilityObject_cl*>::elementTable;

class QelVisibilityObject_cl : public VRefCounter, public QelElementManager_cl<QelVisibilityObject_cl*>
{
public:
    // Lists the object, sets the defaults (intervals 6 and 1, far clip 5,000) and the test flags.
    explicit QelVisibilityObject_cl(int testFlags = 255);
    // Releases the object's query record in every render context and leaves the element table.
    ~QelVisibilityObject_cl() override;

    virtual QelBoundingBox_cl GetBoundingBox() const { return m_BoundingBox; }
    // Copies the box, marks it set and asks for the object's areas afresh.
    virtual void SetBoundingBox(const QelBoundingBox_cl& box);
    // Issues the object's occlusion test in the current render context.
    virtual void Render() = 0;
    // Computes the hiding reasons in the current render context, stores and returns them.
    virtual int PerformQuery() = 0;

    // Switching the area test (0x4) on after the box was set asks for the areas afresh; the
    // occlusion bit (0x2) is dropped when the hardware has no occlusion queries.
    void SetVisTestFlags(int flags);
    int GetVisTestFlags() const { return int(m_iTestFlags); }
    // Forces a test at the next decision.
    void ScheduleVisTest() { m_bTestScheduled = 1; }
    // On: active, tested every (visibleInterval + 1)-th frame while visible and every
    // (hiddenInterval + 1)-th while hidden (0 means every frame); an interval above 65,534 counts as
    // 65,534. Off: inactive, and the hiding reasons are cleared in every render context.
    void SetActivate(int on, unsigned short visibleInterval, unsigned short hiddenInterval);
    void ReComputeVisibility() { m_bRecompute = 1; }
    // An inactive object is visible (reasons not written). Otherwise writes the context's (null: the
    // current context's) hiding reasons when asked and returns whether they are 0.
    int WasVisibleLastFrame(int* reasons = nullptr, QelRenderContext_cl* context = nullptr) const;
    // The areas of the object's tracking record, at most maximum of them (all for a negative
    // maximum), copied when output is not null; returns how many there are to copy.
    int GetVisibilityAreaIDs(int* output, int maximum) const;
    const QelBoundingBox_cl* GetBoundingBoxPtr() const { return &m_BoundingBox; }
    void SetFarClipDistance(float distance) { m_fFarClipDistanceSquared = distance * distance; }

    // The tracking record for the area walk.
    VisibilityAreaInfo_t& GetVisibilityAreaInfo();
    const VisibilityAreaInfo_t& GetVisibilityAreaInfo() const;

    // Per frame in the current render context: the render loop's issue pass (with render flag 0x400)
    // and the scene step's result pass.
    static void RenderOcclusionQueries();
    static void PerformOcclusionQueries();

    // The object's state, read and written by the visibility passes.
    QelBoundingBox_cl m_BoundingBox;
    uint32_t m_iCameraAreaFrame = 0; // core frame at which the camera pass last marked the object
    uint16_t m_iVisibleInterval = 6; // test interval while visible, in frames
    uint16_t m_iHiddenInterval = 1;  // test interval while hidden, in frames
    uint8_t m_bTestScheduled = 0;    // a test is forced at the next decision
    uint8_t m_bRecompute = 1;        // the object's areas must be found afresh
    uint32_t m_iLightAreaStamp = 0;  // g_iVisFrame of the last light pass that reached the object
    uint16_t m_iAreaID = 0;          // primary area of the last assignment
    uint16_t m_iAreaCount = 0;       // areas of the last assignment
    uint32_t m_iTestFlags = 0;
    uint8_t m_bMoved = 0;                                  // moved since the last assignment
    uint8_t m_bBoxSet = 0;                                 // SetBoundingBox was called
    alignas(16) unsigned char m_VisibilityAreaStorage[64]; // the VisibilityAreaInfo_t record
    float m_fFarClipDistanceSquared = 25000000.0f;
    uint32_t m_iFilterMask = 0xFFFFFFFFu; // ANDed with the render context's filter mask
};

// A visibility object that tests its axis-aligned box with an occlusion query.
class QelVisibilityObjectAABox_cl : public QelVisibilityObject_cl
{
public:
    explicit QelVisibilityObjectAABox_cl(int testFlags = 255) : QelVisibilityObject_cl(testFlags) {}

    // With the occlusion test and neither the frustum nor the area reason last time: the box's
    // camera-facing faces in a query, unless the camera lies within the near clip distance of it.
    void Render() override;
    int PerformQuery() override;
    // Moves the box by the offset and follows it through the portals from the object's area at once.
    void IncPosition(const QelVector_cl& offset);
};
