// Serves any step of game code: the game service's debug drawing, random numbers and read-back.
// The game service's further services: debug drawing, random numbers, screen read-back and
// projection, the world's primitives, surfaces and models as lists, models built from memory and
// visibility portals by key.
#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapifrustum.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapimatrix.hpp>
#include <engine/qelapimessage.hpp>
#include <engine/qelapimodelinterface.hpp>
#include <engine/qelapiprofiling.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapisurface.hpp>
#include <engine/qelapivector.hpp>

#include <models/qelcoremodel.hpp>
#include <models/qelcoremodelbuild.hpp>
#include <pipeline/qelcorescenestep.hpp>
#include <renderer/qelcoredebugdraw.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <services/qelcoreprofiling.hpp>
#include <services/qelcoreresourcesystem.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorevisibility.hpp>
#include <world/qelcoreworldpolygons.hpp>

#include <kesto/kgl.hpp>
#include <kesto/vassert.hpp>
#include <kesto/vstring.hpp>

#include <cstring>

namespace
{
// Service-wide state beside the game object.
int g_iScreenShotQuality = 75;
} // namespace

// ---------------------------------------------------------------------------------------------------
// Debug drawing: the queue is the renderer core's, which draws it and drops it after the buffer swap.

void QelGame_cl::QueueLine(float x1, float y1, float z1, float x2, float y2, float z2, VColorRef colour,
                           float width, uint8_t screenSpace)
{
    // The negated comparison drops a width of zero, a negative width and also NaN, for which a
    // plain width <= 0 test would be false. Nothing is queued in these cases and the caller gets
    // no sign of it.
    if (!(width > 0.0f))
        return;
    DebugQueue_t& queue = g_DebugQueue;
    // The count is the index of the next free entry, so it is raised after the line has been
    // filled in. Of the colour, the r, g and b parts go into the line.
    DebugLine_t& line = queue.lines[unsigned(queue.iLineCount)];
    line = {x1, y1, z1, x2, y2, z2, width, colour.r, colour.g, colour.b, screenSpace};
    ++queue.iLineCount;
}

void QelGame_cl::DrawSingleLine(const QelVector_cl& a, const QelVector_cl& b, VColorRef colour, float width)
{
    QueueLine(a.x, a.y, a.z, b.x, b.y, b.z, colour, width, 0);
}

void QelGame_cl::DrawSingleLine(float x1, float y1, float z1, float x2, float y2, float z2, VColorRef colour,
                                float width)
{
    QueueLine(x1, y1, z1, x2, y2, z2, colour, width, 0);
}

// Both end points get z = 0 and the last argument 1 marks the line as screen space; the other line
// methods pass 0 for world space.
void QelGame_cl::DrawSingleLine2D(float x1, float y1, float x2, float y2, VColorRef colour, float width)
{
    QueueLine(x1, y1, 0.0f, x2, y2, 0.0f, colour, width, 1);
}

// Unlike lines, triangles have no width to test, so each call adds one entry to the queue.
void QelGame_cl::DrawSingleTriangle(const QelVector_cl& a, const QelVector_cl& b, const QelVector_cl& c,
                                    VColorRef colour, QEL_TransparencyType transparency, int flags)
{
    DebugQueue_t& queue = g_DebugQueue;
    DebugTriangle_t& triangle = queue.triangles[unsigned(queue.iTriangleCount)];
    triangle.vCorners[0].Set(a.x, a.y, a.z);
    triangle.vCorners[1].Set(b.x, b.y, b.z);
    triangle.vCorners[2].Set(c.x, c.y, c.z);
    triangle.colour = colour;
    // The render state takes the transparency as 8 bits and the flags as 16 bits, so bits of flags
    // above the lowest 16 are lost here.
    triangle.renderState = SimpleRenderState_t(uint8_t(transparency), uint16_t(flags));
    ++queue.iTriangleCount;
}

// A box costs twelve queued lines: four for each of the two rectangles and four between them. The
// corners need no order, as swapped minimum and maximum values give the same edges. A width that
// QueueLine rejects drops the whole box.
void QelGame_cl::DrawSimpleBox(float x1, float y1, float z1, float x2, float y2, float z2, VColorRef colour,
                               float width)
{
    // The rectangle at z1, the one at z2, then the four edges between them.
    for (float z : {z1, z2})
    {
        DrawSingleLine(x1, y1, z, x2, y1, z, colour, width);
        DrawSingleLine(x2, y1, z, x2, y2, z, colour, width);
        DrawSingleLine(x2, y2, z, x1, y2, z, colour, width);
        DrawSingleLine(x1, y2, z, x1, y1, z, colour, width);
    }
    DrawSingleLine(x1, y1, z1, x1, y1, z2, colour, width);
    DrawSingleLine(x2, y1, z1, x2, y1, z2, colour, width);
    DrawSingleLine(x1, y2, z1, x1, y2, z2, colour, width);
    DrawSingleLine(x2, y2, z1, x2, y2, z2, colour, width);
}

void QelGame_cl::DrawBoundingBox(const QelBoundingBox_cl& box, VColorRef colour, float width)
{
    DrawSimpleBox(box.m_vMin.x, box.m_vMin.y, box.m_vMin.z, box.m_vMax.x, box.m_vMax.y, box.m_vMax.z, colour,
                  width);
}

// Unlike DrawBoundingBox, this turns the eight corners themselves, so the lines follow the rotated
// box instead of an axis-aligned one around it.
void QelGame_cl::DrawOrientedBoundingBox(const QelBoundingBox_cl& box, const QelMatrix3x3_cl& rotation,
                                         const QelVector_cl& position, VColorRef colour, float width)
{
    const QelVector_cl& lo = box.m_vMin;
    const QelVector_cl& hi = box.m_vMax;
    // Corners 0 to 3 lie at the low x and 4 to 7 at the high x, both in the same y/z order. Corner
    // i and corner i + 4 are therefore the ends of an edge along x, and kEdges relies on this.
    QelVector_cl c[8] = {{lo.x, lo.y, lo.z}, {lo.x, hi.y, lo.z}, {lo.x, hi.y, hi.z}, {lo.x, lo.y, hi.z},
                         {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {hi.x, hi.y, hi.z}, {hi.x, lo.y, hi.z}};
    for (QelVector_cl& corner : c)
    {
        // The rotation comes before the translation, so the box turns about the origin of its own
        // space. In the reverse order the position would be rotated too and the box would swing
        // away from it.
        corner.MultiplyByMatrix(rotation);
        corner += position;
    }
    // Four edges around the low x side, four around the high x side, then the four that join them.
    // A change to the corner order above must be matched here.
    static constexpr int kEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                          {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    for (const auto& edge : kEdges)
        DrawSingleLine(c[edge[0]], c[edge[1]], colour, width);
}

void QelGame_cl::DrawCube(const QelVector_cl& centre, float size, VColorRef colour)
{
    // The size is the full edge length: size 10 around x = 100 gives a box from 95 to 105. The
    // line width is fixed at 1.
    const float half = size * 0.5f;
    DrawSimpleBox(centre.x - half, centre.y - half, centre.z - half, centre.x + half, centre.y + half,
                  centre.z + half, colour, 1.0f);
}

void QelGame_cl::DrawFrustum(const QelFrustum_cl& frustum, float length, VColorRef colour, float width)
{
    const QelVector_cl& origin = frustum.GetOrigin();
    QelVector_cl far[4];
    for (int i = 0; i < 4; ++i)
    {
        // The direction runs from the frustum's origin through the corner and is then set to the
        // given length. The length therefore counts from the corner, not from the origin: a corner
        // 10 from the origin and a length of 50 put the far point 60 away from the origin.
        QelVector_cl direction = frustum.GetCorner(i) - origin;
        direction.SetLength(length);
        far[i] = frustum.GetCorner(i) + direction;
        DrawSingleLine(frustum.GetCorner(i), far[i], colour, width);
    }
    // The near outline through the frustum's own corners keeps width 1, whatever width was passed
    // for the sides and the far outline. The modulo closes the ring from corner 3 back to corner
    // 0.
    for (int i = 0; i < 4; ++i)
        DrawSingleLine(frustum.GetCorner(i), frustum.GetCorner((i + 1) % 4), colour, 1.0f);
    for (int i = 0; i < 4; ++i)
        DrawSingleLine(far[i], far[(i + 1) % 4], colour, width);
}

void QelGame_cl::RenderLines()
{
    RenderDebugQueue();
}

void QelGame_cl::ResetLineBuffer()
{
    ResetDebugQueue();
}

int QelGame_cl::GetDebugLineCount() const
{
    return g_DebugQueue.iLineCount;
}

// Read this array together with GetDebugLineCount: entries from that count on are not queued
// lines. GetDebugTriangles pairs with GetDebugTriangleCount in the same way.
const DebugLine_t* QelGame_cl::GetDebugLines() const
{
    return g_DebugQueue.lines.GetDataPtr();
}

int QelGame_cl::GetDebugTriangleCount() const
{
    return g_DebugQueue.iTriangleCount;
}

const DebugTriangle_t* QelGame_cl::GetDebugTriangles() const
{
    return g_DebugQueue.triangles.GetDataPtr();
}

// ---------------------------------------------------------------------------------------------------
// Random numbers

int QelGame_cl::GetRand()
{
    return KGLRand();
}

int QelGame_cl::GetRandNeg()
{
    // Spreads the random value evenly around zero: 0 becomes -32767 and 32767 stays 32767. An even
    // number minus an odd one is odd, so 0 itself is never returned.
    return 2 * KGLRand() - 32767;
}

float QelGame_cl::GetFloatRand()
{
    // Scales by 1/32767, so a random value of 0 gives 0 and 32767 gives about 1; the upper end
    // belongs to the range.
    return float(KGLRand()) * (1.0f / 32767.0f);
}

float QelGame_cl::GetFloatRandNeg()
{
    // Doubles the scale of GetFloatRand and moves it down by one: 0 gives -1, 32767 gives about 1.
    return float(KGLRand()) * (2.0f / 32767.0f) - 1.0f;
}

// ---------------------------------------------------------------------------------------------------
// Screen

int QelGame_cl::SaveScreenShot(const char* file, int jpeg)
{
    // The stored JPEG quality is passed when jpeg is nonzero, otherwise 0. The fixed true equals a
    // readBuffer of 1 in the other overload.
    return WriteScreenShotFile(file, jpeg ? g_iScreenShotQuality : 0, true) ? 1 : 0;
}

int QelGame_cl::SaveScreenShot(const char* file, int jpeg, int readBuffer)
{
    // readBuffer is compared with 1 and not tested for nonzero, so a value of 2 counts as false.
    // WriteScreenToBuffer treats its readBuffer the same way.
    return WriteScreenShotFile(file, jpeg ? g_iScreenShotQuality : 0, readBuffer == 1) ? 1 : 0;
}

void QelGame_cl::SetScreenShotJPGQuality(int percent)
{
    VASSERT_TEXT(percent >= 0 && percent <= 100, "iPercentage>=0 && iPercentage<=100");
    // The value lives beside the game object and not in it. It stays in force for later JPEG
    // screenshots until it is set again.
    g_iScreenShotQuality = percent;
}

int QelGame_cl::GetScreenShotJPGQuality() const
{
    return g_iScreenShotQuality;
}

int QelGame_cl::WriteScreenToBuffer(int x, int y, int width, int height, void* buffer)
{
    // Null is the one condition checked on the buffer. Its size is the caller's duty: it must hold
    // the whole width by height rectangle.
    if (!buffer)
        return 0;
    ReadFrameBuffer(x, y, width, height, buffer, true);
    return 1;
}

int QelGame_cl::WriteScreenToBuffer(int x, int y, int width, int height, void* buffer, int readBuffer)
{
    if (!buffer)
        return 0;
    ReadFrameBuffer(x, y, width, height, buffer, readBuffer == 1);
    return 1;
}

int QelGame_cl::Project2D(const QelVector_cl& point, float& x, float& y)
{
    // Both results are cleared first, so the caller gets defined values even if the projection
    // fails without writing them.
    x = 0.0f;
    y = 0.0f;
    return ProjectPointToScreen(point, &x, &y) ? 1 : 0;
}

int QelGame_cl::DrawMessage3D(const char* text, const QelVector_cl& point, short font)
{
    // Null text is the one case that returns 0. A point that cannot be projected prints nothing
    // but still returns 1, so the result does not tell whether the text is on screen.
    if (!text)
        return 0;
    float x = 0.0f, y = 0.0f;
    // The text goes through "%s" and not in as the format itself, so a percent sign in it prints
    // as it is. The screen position is cut to whole pixels.
    if (Project2D(point, x, y))
        Quelta::Message.Print(font, int(x), int(y), "%s", text);
    return 1;
}

// ---------------------------------------------------------------------------------------------------
// World primitives and surfaces

int QelGame_cl::GetWorldPrimitives(const char* key, int* numbers, int max)
{
    return FindWorldPrimitivesByKey(key, numbers, max);
}

// Lists each different key once, in the order of the first primitive that has it. The pointers
// lead to the key table's own strings, not to copies, so the caller must not free or change them.
// A negative max means no limit, and the array must then have room for each different key.
int QelGame_cl::GetWorldPrimitiveKeyList(char** keys, int max)
{
    if (!keys || max == 0 || !PrimKey)
        return 0;
    int stored = 0;
    // Primitive numbers start at 1 and the last one is NumOfWorldPolys itself, hence the <= in the
    // loop.
    for (uint32_t i = 1; i <= NumOfWorldPolys; ++i)
    {
        char* key = PrimKey[i];
        if (!key)
            continue;
        // Compares against what has been stored so far, with case taken into account. The cost
        // grows with primitives times different keys.
        bool known = false;
        for (int k = 0; k < stored && !known; ++k)
            known = std::strcmp(keys[k], key) == 0;
        if (known)
            continue;
        // The limit is tested after the duplicate check, so the walk ends at the first new key
        // that has no room. With keys a, b, a, c and max 2, a and b are stored and the walk stops
        // at c.
        if (max > 0 && stored >= max)
            break;
        keys[stored++] = key;
    }
    return stored;
}

int QelGame_cl::GetWorldSurfaceNameList(char** names, int max, int* numbers)
{
    // Either array may be null, and with both null the method just counts surfaces. As in the key
    // list, max 0 gives 0 and a negative max means no limit.
    if (max == 0 || !WorldSurfaces)
        return 0;
    int listed = 0;
    for (uint32_t i = 1; i <= SurfaceCounter; ++i)
    {
        if (max > 0 && listed >= max)
            break;
        // The cast fits the list's type; the text is the surface's own and must not be written to.
        if (names)
            names[listed] = const_cast<char*>(WorldSurfaces[i].GetName());
        // World surface numbers start at 1 while the list index starts at 0, so numbers[0] is 1.
        if (numbers)
            numbers[listed] = int(i);
        ++listed;
    }
    return listed;
}

// ---------------------------------------------------------------------------------------------------
// Visibility portals by key

namespace
{
// The list sizes of the portal lookups: the count and the portal numbers.
constexpr int kPortalStatusList = 4095;
// Slot 0 holds the count, so this size has room for 1022 portal numbers and the status list for
// 4094.
constexpr int kPortalCountList = 1023;
} // namespace

// Fills list[0] with the number of matches and list[1] onwards with the portal numbers in rising
// order. A null key matches each portal; a portal without a key is found in no other way. The
// capacity must be at least 1, because list[0] is written even when nothing matches.
void QelGame_cl::FindPortals(const char* key, int* list, int capacity, const char* operation)
{
    const uint32_t capacityOfTable = GetPortalCapacity();
    // The count is the smaller of the portal counter and the table's capacity, and 0 while there
    // is no table, so the loop stays inside the table.
    const uint32_t count =
        VisAreaPortals ? (VisAreaPortalCounter < capacityOfTable ? VisAreaPortalCounter : capacityOfTable)
                       : 0;
    int found = 0;
    int cut = 0;
    for (uint32_t i = 1; i <= count; ++i)
    {
        const char* portalKey = GetVisPortalKeyString(i);
        if (key && !(portalKey && kstricmp(portalKey, key) == 0))
            continue;
        // One slot belongs to the count, so at most capacity - 1 numbers fit. Matches beyond that
        // are counted but not stored: 1030 matches in a list of 1023 store 1022 and report 8 left
        // out.
        if (found < capacity - 1)
            list[++found] = int(i);
        else
            ++cut;
    }
    list[0] = found;
    if (cut > 0)
        Quelta::Error.Warning(
            "QelGame_cl::%s: more than %d portals match the key '%s'; %d of them are left out", operation,
            capacity - 1, key ? key : "(all)", cut);
}

int QelGame_cl::SetVisPortalStatus(const char* key, int open)
{
    // Static because 4095 integers are a lot for the stack. The array is shared by the calls of
    // this method, so two of them must not run at the same time.
    static int s_List[kPortalStatusList];
    FindPortals(key, s_List, kPortalStatusList, "SetVisPortalStatus");
    if (s_List[0] == 0)
    {
        Quelta::Error.Warning(
            "QelGame_cl::SetVisPortalStatus: Couldn't find a portal which is within the bounding box of the "
            "entity!");
        return 0;
    }
    // The world's status value is the reverse of open: 0 for an open portal, 1 for a closed one.
    // The leading :: picks the global function; without it the name would mean this member.
    for (int i = 1; i <= s_List[0]; ++i)
        ::SetVisPortalStatus(uint32_t(s_List[i]), open ? 0u : 1u);
    return 1;
}

int QelGame_cl::GetVisPortalStatus(const char* key)
{
    static int s_List[kPortalStatusList];
    FindPortals(key, s_List, kPortalStatusList, "GetVisPortalStatus");
    if (s_List[0] == 0)
    {
        Quelta::Error.Warning(
            "QelGame_cl::GetVisPortalStatus: Couldn't find a portal which is within the bounding box of the "
            "entity!");
        return 0;
    }
    // The first match, the one with the lowest number, answers for the whole key. A result of 0
    // means closed or not found; the warning above tells the two apart.
    return ::GetVisPortalStatus(uint32_t(s_List[1])) == 0 ? 1 : 0;
}

int QelGame_cl::TriggerVisPortalStatus(const char* key)
{
    // The first portal's state decides for the whole group, so portals in mixed states all end up
    // the same. If portal 3 is open and portal 7 closed, both get closed. A key without a match
    // warns twice, once from each call, and returns 0.
    return SetVisPortalStatus(key, GetVisPortalStatus(key) > 0 ? 0 : 1);
}

int QelGame_cl::DoesVisPortalExist(const char* key)
{
    int list[kPortalCountList];
    FindPortals(key, list, kPortalCountList, "DoesVisPortalExist");
    return list[0] > 0 ? 1 : 0;
}

int QelGame_cl::GetNumOfVisPortals(const char* key)
{
    int list[kPortalCountList];
    FindPortals(key, list, kPortalCountList, "GetNumOfVisPortals");
    // The result stops at 1022, the room in the list; FindPortals warns when there are more.
    return list[0];
}

// ---------------------------------------------------------------------------------------------------
// Model interfaces and models

int QelGame_cl::GetModelInterfaceList(QelModelInterface_cl** list, int max, int unique)
{
    // As in the world lists, max 0 gives 0 and a negative max means no limit.
    if (!list || max == 0)
        return 0;
    int stored = 0;
    const int count = g_ModelManager.GetResourceCount();
    for (int i = 0; i < count; ++i)
    {
        if (max > 0 && stored >= max)
            break;
        auto* model = static_cast<QelModelInterface_cl*>(g_ModelManager.GetResourceByIndex(i));
        // Empty slots and interfaces that have no core model are left out, so the list can be
        // shorter than the manager's resource count.
        if (!model || !model->GetModel())
            continue;
        bool listed = false;
        // With unique set, interfaces that share one core model count as the same and the first of
        // them is kept. Otherwise the loop does not run and each interface is listed.
        for (int k = 0; unique && k < stored && !listed; ++k)
            listed = list[k]->GetModel() == model->GetModel();
        if (!listed)
            list[stored++] = model;
    }
    return stored;
}

int QelGame_cl::CountModelInterfaces()
{
    return g_ModelManager.GetUsedResourceCount();
}

QelModelInterface_cl* QelGame_cl::LoadModelFile(const char* fileName, int loadNow)
{
    // An interface the manager already knows by this name is reused; a new one is made when the
    // lookup gives nothing.
    auto* model = static_cast<QelModelInterface_cl*>(g_ModelManager.GetResourceByName(fileName));
    if (!model)
    {
        model = K_NEW QelModelInterface_cl(QelModelInterface_cl::KIND_FILE, fileName, QelVector_cl());
        if (!model)
        {
            Quelta::Error.FatalError("malloc failed (variable: %s)", "pModel");
            return nullptr;
        }
    }
    // With loadNow at 0 the interface is handed back without this call, so the caller must not
    // take its data for loaded.
    if (loadNow)
        model->EnsureLoaded();
    return model;
}

int QelGame_cl::FreeModel(QelModelInterface_cl* model)
{
    // Hands on what Purge returns; the overload by file name reads nonzero as purged.
    return model ? model->Purge() : 0;
}

int QelGame_cl::FreeModel(const char* fileName)
{
    if (!fileName)
        return 0;
    int result = 0;
    // Walk from the end: a purge removes the model from the manager's list.
    for (int i = g_ModelManager.GetResourceCount() - 1; i >= 0; --i)
    {
        auto* model = static_cast<QelModelInterface_cl*>(g_ModelManager.GetResourceByIndex(i));
        // Several interfaces may carry the same file name and each of them is tried. The result is
        // 1 as soon as one purge succeeds, even if others do not.
        if (model && kstricmp(model->GetModelFileName(), fileName) == 0 && FreeModel(model))
            result = 1;
    }
    return result;
}

int QelGame_cl::PurgeUnusedModels(float seconds)
{
    return g_ModelManager.PurgeUnusedResources(nullptr, seconds);
}

namespace
{
constexpr int kMaxStaticSurfaces = 256;
// Triangle indices are 16-bit, and this limit keeps each vertex number within their range.
constexpr int kMaxStaticVertices = 65000;

// The checks that protect the build from indices the description cannot satisfy; warns and gives
// false. The Part's own checks (counts, arrays, versions) come after, as fatal errors.
bool CheckStaticModelTriangles(const char* name, const QelStaticModel_t& description)
{
    if (!description.pSurfaces || description.iSurfaceCount < 1 ||
        description.iSurfaceCount > kMaxStaticSurfaces)
        return true; // reported by the fatal checks
    for (int s = 0; s < description.iSurfaceCount; ++s)
    {
        const QelStaticModelSurface_t& surface = description.pSurfaces[s];
        // A surface without triangles may leave its array null; a negative count is refused
        // because the loop below and the polygon total both rely on it.
        if (surface.iTriangleCount < 0 || (surface.iTriangleCount > 0 && !surface.pTriangles))
        {
            Quelta::Error.Warning(
                "CreateStaticModel: surface %d of model '%s' has %d triangles but no triangle "
                "array; the model is not built",
                s, name, surface.iTriangleCount);
            return false;
        }
        // Indices count from 0: with 4 vertices, 0 to 3 pass and 4 is refused. They are unsigned,
        // so no test for negative values is needed.
        for (int t = 0; t < surface.iTriangleCount; ++t)
            for (uint16_t index : surface.pTriangles[t].iVertex)
                if (int(index) >= description.iVertexCount)
                {
                    Quelta::Error.Warning(
                        "CreateStaticModel: triangle %d of surface %d of model '%s' uses vertex "
                        "%d of %d; the model is not built",
                        t, s, name, int(index), description.iVertexCount);
                    return false;
                }
    }
    return true;
}

// Null for an empty string.
const char* TextOrNull(const VString& text)
{
    return text.IsEmpty() ? nullptr : text.AsChar();
}
} // namespace

// Checks the whole description first and creates the interface after that, so a refused
// description leaves no model behind. Then come the arrays, the vertices, each surface with its
// triangles, the box and the final build. Returns 1 when the model is built, otherwise 0.
int QelGame_cl::CreateStaticModel(const char* name, const QelStaticModel_t* description)
{
    if (!name || !description)
        return 0;
    const QelStaticModel_t& d = *description;
    // The counts are checked before the arrays, and the arrays before their contents are read. The
    // return after each fatal error keeps the bad value away from the code below should the error
    // call come back.
    if (d.iSurfaceCount < 1 || d.iSurfaceCount > kMaxStaticSurfaces)
    {
        Quelta::Error.FatalError("Invalid number of model surfaces in model '%s': %i", name, d.iSurfaceCount);
        return 0;
    }
    if (d.iVertexCount < 1 || d.iVertexCount > kMaxStaticVertices)
    {
        Quelta::Error.FatalError("Invalid number of model vertices in model '%s': %i", name, d.iVertexCount);
        return 0;
    }
    if (!d.pSurfaces)
    {
        Quelta::Error.FatalError("No model surfaces given for model '%s'", name);
        return 0;
    }
    if (!d.pVertices)
    {
        Quelta::Error.FatalError("No model vertices given for model '%s'", name);
        return 0;
    }
    if (d.iVersion != 1)
    {
        Quelta::Error.FatalError("Unsupported model struct version '%s': %i", name, d.iVersion);
        return 0;
    }
    // Each surface carries a version of its own. This loop depends on the surface pointer and
    // count having passed above.
    for (int s = 0; s < d.iSurfaceCount; ++s)
        if (d.pSurfaces[s].iVersion != 1)
        {
            Quelta::Error.FatalError("Unsupported model surface struct version '%s': %i", name,
                                     d.pSurfaces[s].iVersion);
            return 0;
        }
    if (!CheckStaticModelTriangles(name, d))
        return 0;

    QelModelInterface_cl* model =
        K_NEW QelModelInterface_cl(QelModelInterface_cl::KIND_MEMORY, name, QelVector_cl());
    if (!model)
    {
        Quelta::Error.FatalError("malloc failed (variable: %s)", "pModel");
        return 0;
    }
    CoreModel* core = model->GetModel();
    VASSERT_TEXT(core, "pCoreModel");
    if (!core)
        return 0;

    // The polygon array is sized once for the whole model, so the triangles of all surfaces are
    // added up first: surfaces with 12 and 20 triangles need 32 polygons.
    int triangles = 0;
    for (int s = 0; s < d.iSurfaceCount; ++s)
        triangles += d.pSurfaces[s].iTriangleCount;
    ModelCreateInfo_t info; // every count -1 (not given) first
    info.iSurfaceCount = d.iSurfaceCount;
    // A model made this way has no blended vertices, bones or muscle data. These counts are set to
    // 0 explicitly, as -1 would mean not given.
    info.iBlendedVertexCount = 0;
    info.iVertexCount = d.iVertexCount;
    info.iPolygonCount = triangles;
    info.iBoneCount = info.iMuscleFrameCount = info.iMuscleAnimCount = 0;
    AllocateModelArrays(info, core);
    if (!core->m_pModelVertices || !core->m_pPolygons)
        return 0;

    // The description has one texture coordinate pair for each vertex, so the second one is filled
    // with zeros.
    const float noUV2[2] = {0.0f, 0.0f};
    for (int v = 0; v < d.iVertexCount; ++v)
    {
        const QelStaticModelVertex_t& vertex = d.pVertices[v];
        if (!AddModelVertex(core, vertex.fPosition, vertex.fNormal, vertex.fUV, noUV2, 0, 0, 0))
            return 0;
    }
    // A surface is added before its triangles, because AddModelPolygon needs the index
    // AddModelSurface returns.
    for (int s = 0; s < d.iSurfaceCount; ++s)
    {
        const QelStaticModelSurface_t& surface = d.pSurfaces[s];
        const int index = AddModelSurface(core, surface.sName.GetSafeStr(), "", 0, surface.iSpecularity,
                                          nullptr, TextOrNull(surface.sBaseTexture),
                                          TextOrNull(surface.sNormalMap), float(surface.iBumpScale), nullptr,
                                          5, 2, surface.iTransparency, 0, surface.iProperty8, nullptr,
                                          surface.iProperty16, 0, 0, surface.iAmbient, 0, nullptr);
        if (index < 0)
            return 0;
        for (int t = 0; t < surface.iTriangleCount; ++t)
        {
            const QelStaticModelTriangle_t& triangle = surface.pTriangles[t];
            // The description counts vertices from 0 and the core model from 1, so 0, 1, 2 become
            // 1, 2, 3. The sum is made as int, so it cannot wrap at 16 bits.
            const int numbers[3] = {triangle.iVertex[0] + 1, triangle.iVertex[1] + 1,
                                    triangle.iVertex[2] + 1};
            if (AddModelPolygon(core, 3, numbers, index) < 0)
                return 0;
        }
    }
    core->m_iUserValue = d.iUserValue;
    // The box comes from the description and is not worked out from the vertices, so the caller
    // must give one that encloses them.
    core->SetBoundingBox(QelBoundingBox_cl(d.vBoxMin, d.vBoxMax));
    // Must stay last of the building steps: it runs on the finished vertices, surfaces and
    // polygons.
    BuildModelArrays(core, false);
    return 1;
}
