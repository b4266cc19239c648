// Serves game code after a frame's render step: the core's pickers.
#include <engine/qelapicamera.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapilightsource.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirendercontext.hpp>
#include <engine/qelapiscreenmask.hpp>

#include <models/qelcoremodel.hpp>
#include <models/qelcoremodelanimation.hpp>
#include <renderer/qelcorecamera.hpp>
#include <scene/qelcorepicking.hpp>
#include <services/qelcoreframestate.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>

#include <cmath>
#include <cstring>

namespace
{
// Depth of the clip plane of box faces and polygons, and of patches and heightfields.
constexpr float PICK_NEAR_DEPTH = 1.0f;
// Boxes of patches and heightfields are cut further from the camera than the faces of entity
// boxes, which use 1.
constexpr float PICK_PATCH_NEAR_DEPTH = 5.0f;
// Lights closer than this are not pickable; farther ones within 1500 / depth pixels.
constexpr float PICK_LIGHT_MIN_DEPTH = 4.0f;
// Pixels times depth: a light at depth 100 can be hit within 15 pixels, one at depth 500 within 3,
// before the caller's size is added.
constexpr float PICK_LIGHT_RADIUS = 1500.0f;
// The type codes of world polygons (patches and heightfields start at PRIMTYPE_FIRST_PATCH).
constexpr int PRIMTYPE_FIRST_POLYGON = 2;
constexpr int PRIMTYPE_LAST_POLYGON = 127;

// Appends a number unless the list is full (the surplus is counted).
void Append(PickList_t& list, int32_t number, int& dropped)
{
    // Element 0 is the count and entries run from 1 to PICK_LIST_MAX, so the array needs one
    // element more than that.
    if (list[0] >= PICK_LIST_MAX)
    {
        ++dropped;
        return;
    }
    list[++list[0]] = number;
}

// The static is shared by the pickers that call this, so after one kind has reported an overflow
// the others stay silent for the rest of the world.
void ReportDropped(int dropped, const char* kind)
{
    static QelOncePerWorld_t s_Report;
    if (dropped > 0 && s_Report.First())
    {
        Quelta::Error.Warning("Picking found more %s than a list holds (%d); %d left out", kind,
                              PICK_LIST_MAX, dropped);
    }
}

// The screen position of view coordinates (z > 0).
void ProjectView(float x, float y, float z, float& sx, float& sy)
{
    const CoreViewState_t& view = CoreViewState;
    // With a centre of 400 and a scale of 400, view x = 50 at z = 100 lands at 400 + 400 * 50 /
    // 100 = 600. ComputeScreenRayDirection reverses this, so the two must change together.
    sx = float(view.iCenterX) + float(view.iScaleX) * x / z;
    sy = float(view.iCenterY) + float(view.iScaleY) * y / z;
}

// Whether the point lies on the polygon that the four world corners span, after clipping against
// the depth.
bool FaceHit(const QelVector_cl* corners, float depth, float x, float y)
{
    // The order is fixed: view space, clip, then project. Projection divides by z, so corners at
    // or behind the camera have to be cut away first.
    PickPolygon_t face;
    face.iVertexCount = 4;
    for (int i = 0; i < 4; ++i)
    {
        QelVector_cl v = ViewTransform(corners[i]);
        face.vx[i] = v.x;
        face.vy[i] = v.y;
        face.vz[i] = v.z;
    }
    PickPolygon_t clipped;
    if (!ClipPickPolygon(face, depth, clipped))
        return false;
    ProjectPickPolygon(clipped);
    return PointInPolygon2D(clipped, x, y);
}

// Whether the point lies on one of the six faces of the integer box.
bool BoxHit(const BBox_t& box, float depth, float x, float y)
{
    QelBoundingBox_cl floatBox;
    floatBox.SetFromIntBox(box);
    QelVector_cl boxCorners[8];
    floatBox.GetCorners(boxCorners);
    // Corner i has x from bit 2, y from bit 1, z from bit 0; each face goes round its four corners.
    static const int kFaces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                     {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}};
    // Neighbouring corners in a face differ in a single bit, as in 0, 1, 3, 2, so the outline does
    // not cross itself. The order 0, 1, 2, 3 would make a bow tie and the even-odd test would miss
    // parts of the face.
    for (const auto& face : kFaces)
    {
        QelVector_cl corners[4];
        for (int i = 0; i < 4; ++i)
            corners[i] = boxCorners[face[i]];
        if (FaceHit(corners, depth, x, y))
            return true;
    }
    return false;
}

QelVector_cl ToVector(const VVertex3f& p)
{
    return QelVector_cl(p.x, p.y, p.z);
}

// Separate from the report in ReportDropped, so a cut polygon and a full list can each be reported
// once per world.
QelOncePerWorld_t g_ClipCutReport;

// The even-odd rule for the point against the polygon of `count` screen points that `point(i, sx,
// sy)` gives, each asked for once (the last one first): an edge crosses the point's row when one
// end's y is at most the point's and the other's greater, so a vertex at exactly the point's y
// counts for one of its two edges only.
template <class Point>
bool PointInScreenPolygon(uint32_t count, float x, float y, Point point)
{
    if (count == 0)
        return false;
    bool inside = false;
    float xj = 0.0f, yj = 0.0f;
    // Starting with the last vertex makes the first pass test the closing edge.
    point(count - 1, xj, yj);
    for (uint32_t i = 0; i < count; ++i)
    {
        float xi = 0.0f, yi = 0.0f;
        point(i, xi, yi);
        // The half-open comparison also rules out horizontal edges, so the division below has a
        // divisor other than 0. For the edge (0, 0) to (10, 10) and y = 5 the crossing is at x =
        // 5: a point at x = 3 toggles the state, one at x = 7 does not, as only crossings to its
        // right count.
        if ((yi <= y && y < yj) || (yj <= y && y < yi))
        {
            const float crossing = (xj - xi) * (y - yi) / (yj - yi) + xi;
            if (crossing > x)
                inside = !inside;
        }
        xj = xi;
        yj = yi;
    }
    return inside;
}

// The test over world vertices (every one in front of the camera), projected one at a time, so a
// polygon of any vertex count takes part whole.
bool PointInProjectedPolygon(const uint32_t* vertexRefs, uint32_t count, float x, float y)
{
    return PointInScreenPolygon(count, x, y,
                                [&](uint32_t i, float& sx, float& sy)
                                {
                                    const QelVector_cl v = ViewTransform(ToVector(VertexPos[vertexRefs[i]]));
                                    ProjectView(v.x, v.y, v.z, sx, sy);
                                });
}

// Returns 0 while the tables are missing, which keeps the pickers' loops from reading them, and
// caps the count at the primitive capacity.
uint32_t VisiblePrimitiveCount()
{
    if (!g_VisiblePrimitives || !PrimType)
        return 0;
    const uint32_t capacity = GetPrimitiveCapacity();
    return NumVisiblePrimitives < capacity ? NumVisiblePrimitives : capacity;
}

// The visible primitive at list position i, or 0 for an entry that names no primitive.
uint32_t VisiblePrimitive(uint32_t i)
{
    const uint32_t primitive = g_VisiblePrimitives[i];
    return primitive >= 1 && primitive <= GetPrimitiveCapacity() ? primitive : 0;
}
} // namespace

QelVector_cl GetPickCameraPosition()
{
    QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    if (context && context->GetCamera())
        return context->GetCamera()->GetPosition();
    return QelVector_cl();
}

// Moves the point relative to the camera and multiplies by the rotation's rows; the third row
// gives the depth. The position comes from the current context's camera but the rotation from
// CoreViewState, so both have to describe the same view for the result to make sense.
QelVector_cl ViewTransform(const QelVector_cl& point)
{
    const QelVector_cl d = point - GetPickCameraPosition();
    const float* m = CoreViewState.fRotation;
    return QelVector_cl(m[0] * d.x + m[1] * d.y + m[2] * d.z, m[3] * d.x + m[4] * d.y + m[5] * d.z,
                        m[6] * d.x + m[7] * d.y + m[8] * d.z);
}

// The depth is written even on failure, while x and y are set only on success. The negated
// comparison also refuses a NaN depth.
bool ProjectToScreen(const QelVector_cl& point, float& x, float& y, float& depth)
{
    const QelVector_cl v = ViewTransform(point);
    depth = v.z;
    if (!(v.z > 0.0f))
        return false;
    ProjectView(v.x, v.y, v.z, x, y);
    return true;
}

// Cuts a view-space polygon at the given depth and keeps the far part. Only the first
// PICK_CLIP_MAXINPUT vertices take part. The result must not share storage with the input, because
// out is emptied before in is read.
bool ClipPickPolygon(const PickPolygon_t& in, float depth, PickPolygon_t& out)
{
    const int count = in.iVertexCount < PICK_CLIP_MAXINPUT ? in.iVertexCount : PICK_CLIP_MAXINPUT;
    float e[PICK_CLIP_MAXINPUT];
    bool front = false, behind = false;
    for (int i = 0; i < count; ++i)
    {
        e[i] = in.vz[i] - depth;
        // The 0.1 margin has two effects. A polygon with no vertex more than 0.1 beyond the plane
        // is dropped, and one with no vertex more than 0.1 before it is copied uncut. At depth 1
        // an uncut vertex therefore still has z of at least about 0.9, which is fit for
        // projection.
        front = front || e[i] > 0.1f;
        behind = behind || e[i] < -0.1f;
    }
    out.iVertexCount = 0;
    if (!front)
        return false;
    if (!behind)
    {
        for (int i = 0; i < count; ++i)
        {
            out.vx[i] = in.vx[i];
            out.vy[i] = in.vy[i];
            out.vz[i] = in.vz[i];
        }
        out.iVertexCount = count;
        return true;
    }
    bool overflowReported = false;
    auto emit = [&](float x, float y, float z)
    {
        // One place of the arrays is left unused, so at most PICK_POLYGON_MAXVERTICES - 1 vertices
        // come out; the fatal error is raised once per polygon.
        if (out.iVertexCount >= PICK_POLYGON_MAXVERTICES - 1)
        {
            if (!overflowReported)
            {
                overflowReported = true;
                Quelta::Error.FatalError(
                    QEL_ERROR_VERSIONMISMATCH,
                    "Too many vertices in temporary polygon. Increase QEL_ERROR_ARRAYOVERFLOW.",
                    PICK_POLYGON_MAXVERTICES, 3);
            }
            return;
        }
        out.vx[out.iVertexCount] = x;
        out.vy[out.iVertexCount] = y;
        out.vz[out.iVertexCount] = z;
        ++out.iVertexCount;
    };
    for (int i = 0; i < count; ++i)
    {
        const int j = i + 1 < count ? i + 1 : 0;
        const bool inI = e[i] >= 0.0f, inJ = e[j] >= 0.0f;
        if (inI)
            emit(in.vx[i], in.vy[i], in.vz[i]);
        if (inI != inJ)
        {
            // With depth 1 and ends at z = 5 and z = -3, e is 4 and -4, so t = -4 / -8 = 0.5 and
            // the new vertex lies at z = 1, on the plane. The ends differ in sign, so the divisor
            // is not 0.
            const float t = -e[i] / (in.vz[j] - in.vz[i]);
            emit(in.vx[i] + t * (in.vx[j] - in.vx[i]), in.vy[i] + t * (in.vy[j] - in.vy[i]),
                 in.vz[i] + t * (in.vz[j] - in.vz[i]));
        }
    }
    return out.iVertexCount > 0;
}

// Fills sx and sy for PointInPolygon2D and expects a polygon that ClipPickPolygon has already cut,
// since z is a divisor.
void ProjectPickPolygon(PickPolygon_t& polygon)
{
    for (int i = 0; i < polygon.iVertexCount; ++i)
        ProjectView(polygon.vx[i], polygon.vy[i], polygon.vz[i], polygon.sx[i], polygon.sy[i]);
}

bool PointInPolygon2D(const PickPolygon_t& polygon, float x, float y)
{
    const int count = polygon.iVertexCount;
    return PointInScreenPolygon(uint32_t(count > 0 ? count : 0), x, y,
                                [&](uint32_t i, float& sx, float& sy)
                                {
                                    sx = polygon.sx[i];
                                    sy = polygon.sy[i];
                                });
}

// Tests a square of the given size around the rounded point against the masks' rectangles. Entries
// in the list are element table indices, which start at 0 here, so an entry of 0 is a valid mask.
bool PickScreenMasks(float x, float y, float size, PickList_t& list)
{
    list[0] = 0;
    int dropped = 0;
    const float px = float(std::lround(x)), py = float(std::lround(y));
    const long rounded = std::lround(size);
    // Halves the size rounding down, for negative sizes too: 5 gives 2, -5 gives -((5 + 1) / 2) =
    // -3. Plain integer division would give -2.
    const float half = float(rounded >= 0 ? rounded / 2 : -((-rounded + 1) / 2));
    const float minX = px - half, maxX = px + half, minY = py - half, maxY = py + half;
    // Both ends are inclusive, so rectangles that merely share an edge count as a hit.
    auto hit = [&](float rx, float ry, float rw, float rh)
    { return maxX >= rx && rx + rw >= minX && maxY >= ry && ry + rh >= minY; };
    const unsigned int count = QelScreenMask_cl::ElementManagerGetSize();
    for (unsigned int i = 0; i < count; ++i)
    {
        const QelScreenMask_cl* mask = QelScreenMask_cl::elementTable.Get(i);
        if (!mask || mask->GetVisibleBitmask() == 0)
            continue;
        bool found = false;
        const QelMaskFrameList_t* lists = mask->GetFrameLists();
        // A mask with frame lists is judged by the rectangles of its frames; its own position and
        // size matter only when it has none.
        if (!lists || mask->GetFrameListCount() <= 0)
        {
            float mx = 0.0f, my = 0.0f, mw = 0.0f, mh = 0.0f;
            mask->GetPos(mx, my);
            mask->GetTargetSize(mw, mh);
            found = hit(mx, my, mw, mh);
        }
        else
        {
            // Stops at the first frame hit, so a mask enters the list once however many of its
            // frames lie under the point.
            for (int l = 0; l < mask->GetFrameListCount() && !found; ++l)
            {
                const QelMaskFrameList_t& frames = lists[l];
                for (int f = 0; f < frames.iMaskCount && frames.pMasks && !found; ++f)
                {
                    const QelMaskFrame_t& frame = frames.pMasks[f];
                    found = hit(frame.fPosX, frame.fPosY, frame.fWidth, frame.fHeight);
                }
            }
        }
        if (found)
            Append(list, int32_t(i), dropped);
    }
    ReportDropped(dropped, "screen masks");
    return list[0] > 0;
}

// An entity is hit when the point falls on a face of its animated bounding box, so a click beside
// the mesh but within the box counts. The hits follow the order of the visible list and are not
// sorted by depth.
bool PickEntities(float x, float y, float size, PickList_t& list)
{
    (void)size;
    list[0] = 0;
    if (!ObjectVisibleList || !ObjectModelPtr)
        return false;
    const uint32_t count =
        g_iNumVisibleEntities < g_iEntityTableCapacity ? g_iNumVisibleEntities : g_iEntityTableCapacity;
    for (uint32_t i = 1; i <= count; ++i)
    {
        const uint32_t entity = ObjectVisibleList[i];
        if (entity < 1 || entity > g_iEntityTableCapacity)
            continue;
        const CoreModel* model = ObjectModelPtr[entity];
        // An entity without a model or without polygons has nothing to show on screen, so it is
        // passed over before the box is computed.
        if (!model || model->m_iNumPolygons == 0)
            continue;
        if (!BoxHit(ComputeAnimatedBoundingBox(int(entity)), PICK_NEAR_DEPTH, x, y))
            continue;
        // A full list keeps its last place for the latest hit.
        if (list[0] < PICK_LIST_MAX)
            list[++list[0]] = int32_t(entity);
        else
            list[PICK_LIST_MAX] = int32_t(entity);
    }
    return list[0] > 0;
}

bool PickLightSources(float x, float y, float size, PickList_t& list)
{
    list[0] = 0;
    if (!g_VisibleLights || !LightSrcPos)
        return false;
    int dropped = 0;
    const uint32_t capacity = GetLightCapacity();
    const uint32_t count = g_iNumVisibleLights < capacity ? g_iNumVisibleLights : capacity;
    for (uint32_t i = 1; i <= count; ++i)
    {
        const uint32_t light = g_VisibleLights[i];
        // The number has to fit the core's light arrays and the element table, and the light
        // object must still exist; the visible list alone does not settle that.
        if (light < 1 || light > capacity || light >= QelLightSource_cl::ElementManagerGetSize() ||
            !QelLightSource_cl::elementTable.Get(light))
            continue;
        const VVertex3f& position = LightSrcPos[light];
        float sx = 0.0f, sy = 0.0f, depth = 0.0f;
        if (!ProjectToScreen(QelVector_cl(position.x, position.y, position.z), sx, sy, depth) ||
            depth <= PICK_LIGHT_MIN_DEPTH)
            continue;
        // At depth 100 the radius is 15 pixels, so with size 5 the light is hit when its projected
        // centre is less than 20 pixels from the point. The depth test above keeps the radius
        // below 375.
        const float radius = PICK_LIGHT_RADIUS / depth;
        const float distance = std::sqrt((sx - x) * (sx - x) + (sy - y) * (sy - y));
        if (size + radius > distance)
            Append(list, int32_t(light), dropped);
    }
    ReportDropped(dropped, "light sources");
    return list[0] > 0;
}

bool PickPatchesAndHeightfields(float x, float y, float size, PickList_t& list)
{
    (void)size;
    list[0] = 0;
    int dropped = 0;
    const uint32_t count = VisiblePrimitiveCount();
    for (uint32_t i = 1; i <= count; ++i)
    {
        const uint32_t primitive = VisiblePrimitive(i);
        // Types from PRIMTYPE_FIRST_PATCH upwards belong here and lower ones to PickPolygons. The
        // hit is decided on the primitive's box, not on its surface.
        if (!primitive || PrimType[primitive] < PRIMTYPE_FIRST_PATCH)
            continue;
        if (BoxHit(PrimBox[primitive], PICK_PATCH_NEAR_DEPTH, x, y))
            Append(list, int32_t(primitive), dropped);
    }
    ReportDropped(dropped, "patches and heightfields");
    return list[0] > 0;
}

// Uses the real outline of world polygons, unlike the box tests of the other pickers. A polygon
// wholly in front of the camera is projected vertex by vertex with no limit on their number; one
// that reaches behind it goes through the clip and its fixed-size arrays.
bool PickPolygons(float x, float y, float size, PickList_t& list)
{
    (void)size;
    list[0] = 0;
    int dropped = 0;
    const uint32_t count = VisiblePrimitiveCount();
    const uint32_t refCapacity = GetVertexRefCapacity();
    const uint32_t vertexCapacity = GetVertexCapacity();
    if (!VertexRefs || !VertexPos)
        return false;
    for (uint32_t i = 1; i <= count; ++i)
    {
        const uint32_t primitive = VisiblePrimitive(i);
        // Besides the type range the list kind must be a fan, because the references are then read
        // as one outline in order.
        if (!primitive || PrimType[primitive] < PRIMTYPE_FIRST_POLYGON ||
            PrimType[primitive] > PRIMTYPE_LAST_POLYGON || PrimListKind[primitive] != PRIMLIST_FAN)
            continue;
        // A primitive's run starts at its index of the references (the first one at 0).
        const uint32_t first = PrimFirstVertexRef[primitive];
        if (first > refCapacity)
            continue;
        uint32_t vertices = VertexRefs[first];
        // A run is its vertex count followed by that many references. The subtraction cannot wrap,
        // as first was checked above; adding first to a damaged huge count could. With capacity
        // 100 and first 95, at most 5 references fit, at indices 96 to 100.
        if (vertices > refCapacity - first)
            continue;
        if (vertices < 3)
            continue;
        bool allInFront = true, valid = true;
        for (uint32_t v = 0; v < vertices && valid; ++v)
        {
            const uint32_t vertex = VertexRefs[first + 1 + v];
            // Checked before the position is read: vertex numbers start at 1, and one bad
            // reference drops the whole polygon.
            valid = vertex >= 1 && vertex <= vertexCapacity;
            if (valid && !(ViewTransform(ToVector(VertexPos[vertex])).z > 0.0f))
                allInFront = false;
        }
        if (!valid)
            continue;
        bool hit = false;
        if (allInFront)
        {
            // The whole polygon, however many vertices it has.
            hit = PointInProjectedPolygon(&VertexRefs[first + 1], vertices, x, y);
        }
        else
        {
            // The clip takes the first PICK_CLIP_MAXINPUT vertices.
            if (vertices > uint32_t(PICK_CLIP_MAXINPUT) && g_ClipCutReport.First())
                Quelta::Error.Warning("Picking clips polygon %d of %d vertices at the near plane with its "
                                      "first %d only",
                                      int(primitive), int(vertices), PICK_CLIP_MAXINPUT);
            PickPolygon_t polygon;
            polygon.iVertexCount =
                int(vertices < uint32_t(PICK_CLIP_MAXINPUT) ? vertices : PICK_CLIP_MAXINPUT);
            for (int v = 0; v < polygon.iVertexCount; ++v)
            {
                const QelVector_cl view =
                    ViewTransform(ToVector(VertexPos[VertexRefs[first + 1 + uint32_t(v)]]));
                polygon.vx[v] = view.x;
                polygon.vy[v] = view.y;
                polygon.vz[v] = view.z;
            }
            PickPolygon_t clipped;
            // No part of the polygon reaches far enough past the near plane, so there is nothing
            // to project.
            if (!ClipPickPolygon(polygon, PICK_NEAR_DEPTH, clipped))
                continue;
            ProjectPickPolygon(clipped);
            hit = PointInPolygon2D(clipped, x, y);
        }
        if (hit)
            Append(list, int32_t(primitive), dropped);
    }
    ReportDropped(dropped, "polygons");
    return list[0] > 0;
}

// Reverses ProjectView and then the rotation. With centre and scale 400, x = 600 at depth 100
// gives dx = 50. The result is not normalised: its part along the view axis is the given depth, so
// adding the camera position yields the world point at that depth under the pixel.
void ComputeScreenRayDirection(float x, float y, float depth, QelVector_cl& direction)
{
    const CoreViewState_t& view = CoreViewState;
    // A scale of 0, as before a view is set up, would divide by zero; the offset on that axis is
    // then 0.
    const float dx = view.iScaleX != 0 ? (x - float(view.iCenterX)) * depth / float(view.iScaleX) : 0.0f;
    const float dy = view.iScaleY != 0 ? (y - float(view.iCenterY)) * depth / float(view.iScaleY) : 0.0f;
    const float* m = view.fRotation;
    // Multiplies by the columns where ViewTransform uses the rows. For a pure rotation the
    // transpose is the inverse, so this leads from view space back to world axes.
    direction.Set(dx * m[0] + dy * m[3] + depth * m[6], dx * m[1] + dy * m[4] + depth * m[7],
                  dx * m[2] + dy * m[5] + depth * m[8]);
}
