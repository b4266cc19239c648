// Visibility objects: their settings, the per-context scheduling of their tests, the box test with
// an occlusion query, and the issue and result passes of the render loop and the scene step.
#include <pipeline/qelcorevisibilityobjects.hpp>
#include <renderer/qelcoreocclusion.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcoreview.hpp>
#include <services/qelcoreframestate.hpp>
#include <services/qelcoreprofiling.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorevisibility.hpp>

#include <engine/qelapiprofiling.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirendercontext.hpp>
#include <engine/qelapivisibilityobject.hpp>

#include <kesto/vassert.hpp>

#include <algorithm>
#include <new>
#include <vector>

namespace
{
// The largest interval argument whose stored value (plus 1) fits 16 bits.
constexpr unsigned int kMaxTestInterval = 65534;

QelVector_cl CameraPosition()
{
    return QelVector_cl(g_CoreView.fCameraPosition[0], g_CoreView.fCameraPosition[1],
                        g_CoreView.fCameraPosition[2]);
}

// The state is kept per context and indexed by the object's number, so one object can be hidden in
// one context and visible in another.
VisibilityObjectContextState& Record(QelRenderContext_cl& context, const QelVisibilityObject_cl& object)
{
    return context.GetVisibilityObjectRecord(int(object.GetNumber()));
}

// The twelve edges of the box into the frame's debug-line queue.
void QueueBoxLines(const QelBoundingBox_cl& box, VColorRef colour)
{
    IVRenderInterface* draw = QelRenderContext_cl::GetRenderInterface();
    const QelVector_cl& a = box.m_vMin;
    const QelVector_cl& b = box.m_vMax;
    const VVertex3f c[8] = {{a.x, a.y, a.z}, {b.x, a.y, a.z}, {b.x, b.y, a.z}, {a.x, b.y, a.z},
                            {a.x, a.y, b.z}, {b.x, a.y, b.z}, {b.x, b.y, b.z}, {a.x, b.y, b.z}};
    for (int i = 0; i < 4; ++i)
    {
        // The modulo closes both rings: for i = 3 the lines are c[3] to c[0], c[7] to c[4] and the
        // upright c[3] to c[7].
        draw->DrawLine(c[i], c[(i + 1) % 4], colour, 1.0f);
        draw->DrawLine(c[4 + i], c[4 + (i + 1) % 4], colour, 1.0f);
        draw->DrawLine(c[i], c[4 + i], colour, 1.0f);
    }
}
} // namespace

// Clamps the point to the box on each axis, so a point inside gives 0. With a box from 0 to 10 on
// each axis and the point (13, 5, -4), the differences are -3, 0 and 4, and the result is 25. Each
// minimum must not exceed its maximum, because std::clamp is undefined otherwise.
float GetBoxDistanceSquared(const QelBoundingBox_cl& box, const QelVector_cl& point)
{
    const float dx = std::clamp(point.x, box.m_vMin.x, box.m_vMax.x) - point.x;
    const float dy = std::clamp(point.y, box.m_vMin.y, box.m_vMax.y) - point.y;
    const float dz = std::clamp(point.z, box.m_vMin.z, box.m_vMax.z) - point.z;
    return dx * dx + dy * dy + dz * dz;
}

// Runs once per object in the issue pass and rewrites the query state that Render extends and
// PerformOcclusionQueries reads. Without a current context it returns false and leaves a scheduled
// test pending.
bool DecideVisibilityTest(QelVisibilityObject_cl& object)
{
    QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    if (!context)
        return false;
    VisibilityObjectContextState& state = Record(*context, object);
    bool due = object.m_bTestScheduled != 0;
    if (object.m_iTestFlags & QEL_VISTEST_ACTIVE)
    {
        const unsigned int interval = object.WasVisibleLastFrame(nullptr, context) ? object.m_iVisibleInterval
                                                                                   : object.m_iHiddenInterval;
        VASSERT_TEXT(interval > 0, "iMod>0");
        // Comparing remainders spreads the tests over the frames: with an interval of 4, object 6
        // is due in frames 2, 6, 10 and so on, and object 7 one frame later. The check for 0 keeps
        // the modulo from dividing by zero.
        if (interval > 0 && context->GetFrameCounter() % interval == object.GetNumber() % interval)
            due = true;
    }
    // The request sits on the object and not in the context's record, so the first context that
    // decides uses it up.
    object.m_bTestScheduled = 0;
    // A plain assignment, so the 0x2 bit of an earlier query is dropped and PerformQuery cannot
    // take an old query for a new one.
    state.m_iQueryState = due ? 0x1 : 0;
    return due;
}

void EnsureOcclusionQuery(QelVisibilityObject_cl& object)
{
    QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    if (!context)
        return;
    VisibilityObjectContextState& state = Record(*context, object);
    // A query of 0 means none exists yet. Creation may leave it at 0, so callers test the value
    // again before using it.
    if (state.m_iQuery == 0)
        state.m_iQuery = CreateOcclusionQuery();
}

// -------------------------------------------------------------------------------------------------
// QelVisibilityObject_cl

QelVisibilityObject_cl::QelVisibilityObject_cl(int testFlags)
{
    static_assert(sizeof(VisibilityAreaInfo_t) <= sizeof(m_VisibilityAreaStorage),
                  "the visibility-area storage holds the record");
    static_assert(alignof(VisibilityAreaInfo_t) <= 16, "the visibility-area storage is aligned enough");
    ElementManagerAdd();
    // The record is built inside the object's own raw storage, so the destructor has to end its
    // life by an explicit call.
    new (m_VisibilityAreaStorage) VisibilityAreaInfo_t;
    SetVisTestFlags(testFlags);
}

QelVisibilityObject_cl::~QelVisibilityObject_cl()
{
    // The contexts are cleared by the object's number, so this comes before the object leaves the
    // element table.
    if (IsListed())
        QelRenderContext_cl::RemoveVisibilityObjectFromAllContexts(int(GetNumber()));
    ElementManagerRemove();
    GetVisibilityAreaInfo().~VisibilityAreaInfo_t();
}

VisibilityAreaInfo_t& QelVisibilityObject_cl::GetVisibilityAreaInfo()
{
    // std::launder gives a valid pointer to the record that placement new created in the byte
    // storage; the cast alone does not.
    return *std::launder(reinterpret_cast<VisibilityAreaInfo_t*>(m_VisibilityAreaStorage));
}

const VisibilityAreaInfo_t& QelVisibilityObject_cl::GetVisibilityAreaInfo() const
{
    return *std::launder(reinterpret_cast<const VisibilityAreaInfo_t*>(m_VisibilityAreaStorage));
}

void QelVisibilityObject_cl::SetBoundingBox(const QelBoundingBox_cl& box)
{
    m_BoundingBox = box;
    m_bBoxSet = 1;
    ReComputeVisibility();
}

void QelVisibilityObject_cl::SetVisTestFlags(int flags)
{
    // Recomputes just when the area test goes from off to on and a box has been set. The
    // comparison needs the old flags, so it stands before the assignment.
    if ((flags & QEL_VISTEST_AREAS) && !(m_iTestFlags & QEL_VISTEST_AREAS) && m_bBoxSet)
        ReComputeVisibility();
    // Without query support the occlusion bit is not stored, and the box's Render then returns
    // before it issues anything.
    if (!GLExtensions.occlusion_query)
        flags &= ~QEL_VISTEST_OCCLUSION;
    m_iTestFlags = uint32_t(flags);
}

void QelVisibilityObject_cl::SetActivate(int on, unsigned short visibleInterval,
                                         unsigned short hiddenInterval)
{
    if (on)
    {
        m_iTestFlags |= QEL_VISTEST_ACTIVE;
        // The stored interval is the argument plus 1: 0 tests in every frame and 3 in every
        // fourth. The cap matters because 65535 + 1 would wrap to 0 in 16 bits.
        m_iVisibleInterval = uint16_t(std::min<unsigned int>(visibleInterval, kMaxTestInterval) + 1);
        m_iHiddenInterval = uint16_t(std::min<unsigned int>(hiddenInterval, kMaxTestInterval) + 1);
        return;
    }
    // Switching off also clears the result in every context, so an object that is switched on
    // again counts as visible until its next test.
    m_iTestFlags &= ~uint32_t(QEL_VISTEST_ACTIVE);
    const unsigned int count = QelRenderContext_cl::ElementManagerGetSize();
    for (unsigned int i = 0; i < count; ++i)
        if (QelRenderContext_cl* context = QelRenderContext_cl::elementTable.Get(i))
            Record(*context, *this).m_iResult = 0;
}

int QelVisibilityObject_cl::WasVisibleLastFrame(int* reasons, QelRenderContext_cl* context) const
{
    // An inactive object counts as visible, and this return leaves *reasons unwritten. An active
    // one is visible when no reason bit is stored, which also holds when there is no context at
    // all.
    if (!(m_iTestFlags & QEL_VISTEST_ACTIVE))
        return 1;
    if (!context)
        context = QelRenderContext_cl::GetCurrentContext();
    const int result = context ? Record(*context, *this).m_iResult : 0;
    if (reasons)
        *reasons = result;
    return result == 0 ? 1 : 0;
}

int QelVisibilityObject_cl::GetVisibilityAreaIDs(int* output, int maximum) const
{
    const VisibilityAreaInfo_t& record = GetVisibilityAreaInfo();
    const int stored = record.m_AreaIDs.GetSize() > 0 ? record.m_AreaIDs.Get(0) : 0;
    // Element 0 holds the count and the IDs follow it, so the count is limited to the elements
    // really present: a stored 5 in an array of 4 gives 3. An empty array gives -1 here, which the
    // next line raises to 0.
    const int available = std::min<int>(std::max(stored, 0), int(record.m_AreaIDs.GetSize()) - 1);
    // A negative maximum means no limit, so the output must then have room for all the IDs. With a
    // null output the method just reports the count.
    const int count = maximum < 0 ? std::max(available, 0) : std::clamp(available, 0, maximum);
    if (output)
        for (int i = 0; i < count; ++i)
            output[i] = record.m_AreaIDs.Get(unsigned(i + 1));
    return count;
}

void QelVisibilityObject_cl::RenderOcclusionQueries()
{
    QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    const unsigned int count = ElementManagerGetSize();
    if (!context || !(context->GetRenderFlags() & QEL_RENDERFLAG_OCCLUSION) || count == 0)
        return;
    const uint32_t filter = context->GetRenderFilterMask();
    const bool drawAll = (g_RendererCore.iShadowDebugFlags & QEL_VISTEST_DRAWBOX) != 0;
    // The early return above comes before this call, so each begin is matched by the end after the
    // loop.
    BeginOcclusionQueryState();
    for (unsigned int i = 0; i < count; ++i)
    {
        QelVisibilityObject_cl* object = elementTable.Get(i);
        if (!object || !(object->m_iFilterMask & filter))
            continue;
        const bool due = DecideVisibilityTest(*object);
        if (drawAll || (object->m_iTestFlags & QEL_VISTEST_DRAWBOX))
            QueueBoxLines(object->m_BoundingBox,
                          due ? VColorRef(255, 255, 255, 255) : VColorRef(127, 127, 127, 255));
        if (due)
            object->Render();
    }
    EndOcclusionQueryState();
}

void QelVisibilityObject_cl::PerformOcclusionQueries()
{
    QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    if (!context)
        return;
    const unsigned int count = ElementManagerGetSize();
    for (unsigned int i = 0; i < count; ++i)
    {
        QelVisibilityObject_cl* object = elementTable.Get(i);
        // An object that was not due has state 0 and keeps its last result, which is how the
        // answer lasts through the frames between two tests.
        if (object && Record(*context, *object).m_iQueryState != 0)
            object->PerformQuery();
    }
}

// -------------------------------------------------------------------------------------------------
// QelVisibilityObjectAABox_cl

void QelVisibilityObjectAABox_cl::Render()
{
    QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    if (!context || !(m_iTestFlags & QEL_VISTEST_OCCLUSION))
        return;
    VisibilityObjectContextState& state = Record(*context, *this);
    // This is the result of the previous test. An object hidden by frustum or areas gets no query,
    // but its state stays 0x1, so PerformQuery still repeats the tests that need no query.
    if (state.m_iResult & (QEL_VISHIDDEN_FRUSTUM | QEL_VISHIDDEN_AREAS))
        return;
    Quelta::Profiling.StartElementProfiling(kProfileOcclusionQueryPass);
    const float nearClip = g_CoreView.fNearClip;
    // When the camera is in the box or within the near distance of it, the near plane can cut the
    // box away and the query would count too few pixels. No query is issued then, and PerformQuery
    // adds no occlusion reason.
    if (GetBoxDistanceSquared(m_BoundingBox, CameraPosition()) > nearClip * nearClip)
    {
        EnsureOcclusionQuery(*this);
        state.m_iQueryState |= 0x2;
        if (state.m_iQuery != 0)
        {
            const float mn[3] = {m_BoundingBox.m_vMin.x, m_BoundingBox.m_vMin.y, m_BoundingBox.m_vMin.z};
            const float mx[3] = {m_BoundingBox.m_vMax.x, m_BoundingBox.m_vMax.y, m_BoundingBox.m_vMax.z};
            IssueBoxOcclusionQuery(mn, mx, state.m_iQuery);
        }
    }
    Quelta::Profiling.StopElementProfiling(kProfileOcclusionQueryPass);
}

int QelVisibilityObjectAABox_cl::PerformQuery()
{
    QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    if (!context)
        return 0;
    VisibilityObjectContextState& state = Record(*context, *this);
    int reasons = 0;
    // The first test that fails gives the one reason from this chain, in the order filter, far
    // distance, areas, frustum. The occlusion reason below is added to it as a further bit.
    if (!(m_iFilterMask & context->GetRenderFilterMask()))
        reasons = QEL_VISHIDDEN_FILTER;
    else if ((m_iTestFlags & QEL_VISTEST_FARCLIP) &&
             GetBoxDistanceSquared(m_BoundingBox, CameraPosition()) >= m_fFarClipDistanceSquared)
        reasons = QEL_VISHIDDEN_FARCLIP;
    else if ((m_iTestFlags & QEL_VISTEST_AREAS) && g_FrameState.m_iFrameCounter > m_iCameraAreaFrame)
        reasons = QEL_VISHIDDEN_AREAS;
    else if ((m_iTestFlags & QEL_VISTEST_FRUSTUM) &&
             !IsBoxInFrustum(m_BoundingBox.m_vMin, m_BoundingBox.m_vMax, g_FrustumStack[0]))
        reasons = QEL_VISHIDDEN_FRUSTUM;
    if ((state.m_iQueryState & 0x2) && (context->GetRenderFlags() & QEL_RENDERFLAG_OCCLUSION))
    {
        Quelta::Profiling.StartElementProfiling(kProfileOcclusionResults);
        // Starting at the visible threshold makes an object without a query count as visible,
        // since the comparison below asks for fewer pixels.
        uint32_t pixels = OCCLUSION_VISIBLE_PIXELS;
        if (state.m_iQuery != 0)
            GetOcclusionQueryPixelCount(state.m_iQuery, pixels);
        if (pixels < OCCLUSION_VISIBLE_PIXELS)
            reasons |= QEL_VISHIDDEN_OCCLUDED;
        Quelta::Profiling.StopElementProfiling(kProfileOcclusionResults);
    }
    state.m_iResult = uint16_t(reasons);
    return reasons;
}

void QelVisibilityObjectAABox_cl::IncPosition(const QelVector_cl& offset)
{
    VisibilityAreaInfo_t& record = GetVisibilityAreaInfo();
    // The record receives the centre from before the move: a box from 0 to 10 moved by 5 stores 5,
    // while the box becomes 5 to 15.
    record.SetPosition((m_BoundingBox.m_vMin + m_BoundingBox.m_vMax) * 0.5f);
    m_BoundingBox.m_vMin += offset;
    m_BoundingBox.m_vMax += offset;
    m_bMoved = 1;
    if (!VisAreas || VisAreaCounter == 0)
        return;
    // Element 0 is the count and the area IDs follow, hence the extra room. The zero fill reads as
    // an empty list, and with no area found the old m_iAreaID stays.
    std::vector<int> list(size_t(VisAreaCounter) + 2, 0);
    if (TrackVisibilityObjectVisAreas(*this, m_iAreaID, list.data()) != 0 && list[0] > 0)
        m_iAreaID = uint16_t(list[1]);
}
