// Serves the world load and the frame's think pass: event-area geometry.
#include <engine/qelapierror.hpp>
#include <engine/qelapieventarea.hpp>
#include <engine/qelapiquelta.hpp>

#include <models/qelcoremodel.hpp>
#include <models/qelcoremodelanimation.hpp>
#include <scene/qelcoreeventarea.hpp>
#include <services/qelcoreframestate.hpp>
#include <tables/qelcoreentitytables.hpp>

#include <cmath>
#include <cstring>

namespace
{
// Half-size of the square laid on each plane: larger than any world.
constexpr double PLANE_POLYGON_HALF_SIZE = 32000000.0;

// Signed distance, positive on the side the normal points to. The sum is done in double because
// plane corners lie 32 million units out, where a float can no longer hold fractions of a unit.
double Distance(const QelPlane_cl& plane, double x, double y, double z)
{
    return double(plane.nx) * x + double(plane.ny) * y + double(plane.nz) * z + double(plane.d);
}

// Truncated toward zero, saturated to the 32-bit range.
int32_t QelTruncateToInt32(double value)
{
    // Converting a double outside the int32_t range is undefined behaviour, so the limits are
    // handled before the cast. Inside the range -3.7 becomes -3.
    if (value >= 2147483647.0)
        return INT32_MAX;
    if (value <= -2147483648.0)
        return INT32_MIN;
    return int32_t(value);
}

// Appends a vertex unless the polygon is full; the first vertex that does not fit is the fatal
// error of the working polygon, and it and any further ones are dropped.
void EmitVertex(EventAreaPolygon_t& polygon, double x, double y, double z, bool& overflowReported)
{
    if (polygon.iVertexCount >= QEL_EVENTAREAPOLYGON_MAXVERTICES)
    {
        if (!overflowReported)
        {
            overflowReported = true;
            Quelta::Error.FatalError(QEL_ERROR_VERSIONMISMATCH, "QEL_EVENTAREAPOLYGON_MAXVERTICES too low.",
                                     QEL_EVENTAREAPOLYGON_MAXVERTICES + 1 + 16,
                                     QEL_EVENTAREAPOLYGON_MAXVERTICES);
        }
        return;
    }
    polygon.x[polygon.iVertexCount] = x;
    polygon.y[polygon.iVertexCount] = y;
    polygon.z[polygon.iVertexCount] = z;
    ++polygon.iVertexCount;
}
} // namespace

// Builds a huge square on the plane, meant to be cut down by ClipPolygonByAreaPlanes. The square
// is laid out at coordinate 0 of the axis where the normal is largest and then slid along that
// axis onto the plane. Choosing the largest component keeps the division well conditioned and the
// corners as near as possible.
void MakePlanePolygon(const QelPlane_cl& plane, EventAreaPolygon_t& polygon)
{
    const float ax = std::fabs(plane.nx), ay = std::fabs(plane.ny), az = std::fabs(plane.nz);
    int axis;
    // On a tie the later axis wins: a normal of equal x and y with z 0 selects y, and one with
    // three equal components selects z.
    if (ay < ax)
        axis = az < ax ? 0 : 2;
    else
        axis = az < ay ? 1 : 2;
    const double m = PLANE_POLYGON_HALF_SIZE;
    // Corners in the coordinate plane of the axis (its coordinate 0).
    static const double kSigns[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    // The same four corners as kSigns, but visited in the opposite sense. Clipping keeps the
    // vertex order, so this order carries through to the final polygon.
    static const double kZSigns[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
    // Set before the early return below, so that a plane without a usable normal leaves an empty
    // polygon and not old vertices.
    polygon.iVertexCount = 0;
    const double normalOnAxis = axis == 0 ? plane.nx : axis == 1 ? plane.ny : plane.nz;
    // A plane without a normal has no polygon.
    if (normalOnAxis == 0.0 || !std::isfinite(normalOnAxis))
        return;
    // Worked case: normal (0, 0, 1) and d = -10 select axis 2. The first corner (-32000000,
    // -32000000, 0) has distance -10, so its z moves by 10 / 1 and lands at 10, where the distance
    // is 0.
    for (int i = 0; i < 4; ++i)
    {
        double c[3];
        if (axis == 0)
        {
            c[0] = 0.0;
            c[1] = kSigns[i][0] * m;
            c[2] = kSigns[i][1] * m;
        }
        else if (axis == 1)
        {
            c[0] = kSigns[i][0] * m;
            c[1] = 0.0;
            c[2] = kSigns[i][1] * m;
        }
        else
        {
            c[0] = kZSigns[i][0] * m;
            c[1] = kZSigns[i][1] * m;
            c[2] = 0.0;
        }
        // Along the axis onto the plane: t = -(n·c + d) / (n·e).
        c[axis] += -Distance(plane, c[0], c[1], c[2]) / normalOnAxis;
        polygon.x[i] = c[0];
        polygon.y[i] = c[1];
        polygon.z[i] = c[2];
    }
    polygon.iVertexCount = 4;
}

// Keeps the part of a convex polygon on the plane's positive side and returns whether anything is
// left. Distances are taken first and the cut polygon is built in a local, so in and out may be
// the same object; ClipPolygonByAreaPlanes depends on that. The input count must not exceed
// QEL_EVENTAREAPOLYGON_MAXVERTICES, the size of the distance array.
bool ClipEventAreaPolygon(const EventAreaPolygon_t& in, const QelPlane_cl& plane, EventAreaPolygon_t& out)
{
    const int count = in.iVertexCount;
    double distance[QEL_EVENTAREAPOLYGON_MAXVERTICES];
    int inside = 0;
    for (int i = 0; i < count; ++i)
    {
        distance[i] = Distance(plane, in.x[i], in.y[i], in.z[i]);
        // A vertex exactly on the plane counts as inside, so a polygon that only touches the plane
        // survives.
        if (distance[i] >= 0.0)
            ++inside;
    }
    // An empty input also ends here, since it has no inside vertex.
    if (inside == 0)
    {
        out.iVertexCount = 0;
        return false;
    }
    if (inside == count)
    {
        // memcpy must not be given overlapping ranges, so clipping in place skips the copy.
        if (&out != &in)
            std::memcpy(&out, &in, sizeof(EventAreaPolygon_t));
        return true;
    }
    EventAreaPolygon_t result;
    result.iVertexCount = 0;
    bool overflowReported = false;
    for (int i = 0; i < count; ++i)
    {
        const int j = i + 1 < count ? i + 1 : 0;
        const bool inI = distance[i] >= 0.0, inJ = distance[j] >= 0.0;
        if (inI)
            EmitVertex(result, in.x[i], in.y[i], in.z[i], overflowReported);
        // The edge crosses the plane, so one distance is at least 0 and the other below it, and
        // the divisor is their difference. With distances 3 and -1 the divisor is -4 and t = 0.75,
        // three quarters of the way from i to j.
        if (inI != inJ)
        {
            const double dx = in.x[j] - in.x[i], dy = in.y[j] - in.y[i], dz = in.z[j] - in.z[i];
            const double t =
                -distance[i] / (double(plane.nx) * dx + double(plane.ny) * dy + double(plane.nz) * dz);
            EmitVertex(result, in.x[i] + t * dx, in.y[i] + t * dy, in.z[i] + t * dz, overflowReported);
        }
    }
    std::memcpy(&out, &result, sizeof(EventAreaPolygon_t));
    return true;
}

// Cuts the polygon in place by the area's planes, one after the other, and stops as soon as
// nothing remains. Pass as skip the index of the plane the polygon lies on; a negative skip leaves
// no plane out. On false the polygon is empty.
bool ClipPolygonByAreaPlanes(EventAreaPolygon_t& polygon, const QelEventArea_cl& area, int skip)
{
    const int planes = area.GetNumberOfPlanes();
    for (int j = 0; j < planes; ++j)
    {
        if (j == skip)
            continue;
        const QelPlane_cl* plane = area.GetPlane(j);
        if (!plane)
            continue;
        if (!ClipEventAreaPolygon(polygon, *plane, polygon))
            return false;
    }
    return true;
}

// The box only grows, so the caller has to give it starting values, such as an inverted box or an
// earlier extent. Coordinates are stored truncated: a vertex at x = 10.8 raises a smaller maximum
// to 10.
void ExtendBoxByPolygon(BBox_t& box, const EventAreaPolygon_t& polygon)
{
    int32_t* minimum[3] = {&box.m_iMinX, &box.m_iMinY, &box.m_iMinZ};
    int32_t* maximum[3] = {&box.m_iMaxX, &box.m_iMaxY, &box.m_iMaxZ};
    for (int i = 0; i < polygon.iVertexCount; ++i)
    {
        const double v[3] = {polygon.x[i], polygon.y[i], polygon.z[i]};
        for (int axis = 0; axis < 3; ++axis)
        {
            // Only NaN differs from itself. Such a coordinate is left out while the vertex's other
            // axes still count.
            if (!(v[axis] == v[axis]))
                continue;
            if (double(*maximum[axis]) < v[axis])
                *maximum[axis] = QelTruncateToInt32(v[axis]);
            if (double(*minimum[axis]) > v[axis])
                *minimum[axis] = QelTruncateToInt32(v[axis]);
        }
    }
}

// The cheap box test comes first, then each plane is tried as a separator: if all eight corners
// lie behind one plane, the box is outside. The answer is conservative, because a box beyond an
// edge of the area can have a corner in front of every plane and still miss the volume.
int EventAreaOverlapsBox(const QelEventArea_cl& area, const BBox_t& box)
{
    if (!area.GetSimpleBoundingBox()->Overlaps(box))
        return 0;
    QelBoundingBox_cl floatBox;
    floatBox.SetFromIntBox(box);
    QelVector_cl corners[8];
    floatBox.GetCorners(corners);
    const int planes = area.GetNumberOfPlanes();
    for (int i = 0; i < planes; ++i)
    {
        const QelPlane_cl* plane = area.GetPlane(i);
        if (!plane)
            continue;
        bool cornerInside = false;
        for (int corner = 0; corner < 8 && !cornerInside; ++corner)
            cornerInside = plane->GetDistance(corners[corner]) >= 0.0f;
        if (!cornerInside)
            return 0;
    }
    return 1;
}

// Sums the squared distance from the centre to the nearest point of the box; an axis on which the
// centre lies within the box adds nothing. Centre x = 5 against a maximum of 2 gives 9, so radius
// 3 just touches, which counts as overlap. Comparing squares saves the root.
bool SphereOverlapsBox(const QelVector_cl& centre, float radius, const QelBoundingBox_cl& box)
{
    float squared = 0.0f;
    for (int axis = 0; axis < 3; ++axis)
    {
        const float c = centre[axis];
        if (c < box.m_vMin[axis])
            squared += (box.m_vMin[axis] - c) * (box.m_vMin[axis] - c);
        else if (c > box.m_vMax[axis])
            squared += (c - box.m_vMax[axis]) * (c - box.m_vMax[axis]);
    }
    return squared <= radius * radius;
}

int EventAreaOverlapsSphere(const QelEventArea_cl& area, const BSphere_t& sphere)
{
    QelBoundingBox_cl box;
    area.GetBoundingBox(box);
    if (!SphereOverlapsBox(sphere.m_vCenter, sphere.m_fRadius, box))
        return 0;
    const int planes = area.GetNumberOfPlanes();
    for (int i = 0; i < planes; ++i)
    {
        const QelPlane_cl* plane = area.GetPlane(i);
        // The sphere is wholly behind the plane only if its centre is further back than its
        // radius: -5 + 4 rejects it, -5 + 6 does not.
        if (plane && plane->GetDistance(sphere.m_vCenter) + sphere.m_fRadius < 0.0f)
            return 0;
    }
    return 1;
}

// Appends to a list whose element 0 is the count and whose entries start at 1. The count is read
// and not reset, so list[0] must be valid on entry, and results of several areas can gather in one
// list.
void CollectEntitiesInEventArea(const QelEventArea_cl& area, DynArray_cl<int32_t>& list)
{
    if (!area.IsValid() || !ObjectModelPtr)
        return;
    const uint32_t highest =
        g_iHighestEntityNumber < g_iEntityTableCapacity ? g_iHighestEntityNumber : g_iEntityTableCapacity;
    for (uint32_t entity = 1; entity <= highest; ++entity)
    {
        if (!ObjectModelPtr[entity] || !EventAreaOverlapsBox(area, ComputeAnimatedBoundingBox(int(entity))))
            continue;
        const int32_t count = list[0] + 1;
        list[unsigned(count)] = int32_t(entity);
        list[0] = count;
    }
}

// Fills out in the same layout, count first: outWords includes the count, so 5 words hold four
// areas. Returns whether at least one area was stored.
bool GetEventAreasContainingEntity(int entity, int32_t* out, int outWords, bool physicsOnly)
{
    static QelOncePerWorld_t s_OverflowReport;
    if (!out || outWords < 1)
        return false;
    // Cleared before the entity is checked, so a refused entity number still leaves the caller an
    // empty list.
    out[0] = 0;
    if (entity < 1 || uint32_t(entity) > g_iEntityTableCapacity || !ObjectPosition)
        return false;
    const QelVector_cl& position = ObjectPosition[entity];
    const CoreModel* model = ObjectModelPtr[entity];
    // The model's radius widens the test from a point to a sphere; an entity without a model is
    // tested as a point.
    const float reach = model ? model->m_fRadius * ObjectScaleFactor[entity] : 0.0f;
    int dropped = 0;
    const unsigned int count = QelEventArea_cl::ElementManagerGetSize();
    for (unsigned int i = 0; i < count; ++i)
    {
        QelEventArea_cl* area = QelEventArea_cl::elementTable.Get(i);
        if (!area || (physicsOnly && !area->IsPhysicsDefined()) || !area->IsValid())
            continue;
        // With a distance of -20, a radius of 15 and a scale of 2, the reach is 30 and the sum 10,
        // so the area counts. A sum of exactly 0 does not, and the negated comparison also turns
        // away NaN.
        if (!(area->GetPointDistance(position) + reach > 0.0f))
            continue;
        // The loop goes on after the buffer is full so that the warning can give the exact number
        // left out.
        if (out[0] + 1 >= outWords)
        {
            ++dropped;
            continue;
        }
        out[++out[0]] = int32_t(i);
    }
    if (dropped > 0 && s_OverflowReport.First())
    {
        Quelta::Error.Warning("Entity %d is inside more event areas than its query holds (%d); %d left out",
                              entity, outWords - 1, dropped);
    }
    return out[0] != 0;
}
