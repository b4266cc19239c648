// Occlusion-query primitives over the NV occlusion entry points of the OpenGL core.
#include <renderer/qelcoregl.hpp>
#include <renderer/qelcoreocclusion.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcoreview.hpp>
#include <services/qelcoreframestate.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorevisibility.hpp>

#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

namespace
{
// The flag alone isn't enough: the entry points are looked up separately, and a failed lookup
// leaves them null.
bool HasQueries()
{
    return GLExtensions.occlusion_query && g_GL.GenOcclusionQueriesNV;
}

// One face of four corners given as indices into the box's corner components.
void DrawFace(const float corner[4][3])
{
    for (int i = 0; i < 4; ++i)
        GLVertex3fv(corner[i]);
    g_FrameState.m_iFrameTriangleCount += 2;
}
} // namespace

// Returns 0 when queries are unsupported, which the other functions here treat as no query and
// ignore.
uint32_t CreateOcclusionQuery()
{
    if (!HasQueries())
        return 0;
    GLuint name = 0;
    g_GL.GenOcclusionQueriesNV(1, &name);
    if (name == 0)
        Quelta::Error.FatalError("Failed to initialize hardware occlusion test!");
    return uint32_t(name);
}

// The caller's value may carry other bits beside the name, so it is masked before it reaches
// OpenGL.
void DeleteOcclusionQuery(uint32_t query)
{
    const GLuint name = query & OCCLUSION_QUERY_NAME_MASK;
    if (name == 0 || !g_GL.DeleteOcclusionQueriesNV)
        return;
    g_GL.DeleteOcclusionQueriesNV(1, &name);
}

// Asks for the result without testing whether it is available, so the call can wait for the
// graphics card to finish. On false, pixels keeps its old value.
bool GetOcclusionQueryPixelCount(uint32_t query, uint32_t& pixels)
{
    const GLuint name = query & OCCLUSION_QUERY_NAME_MASK;
    if (name == 0 || !g_GL.GetOcclusionQueryuivNV)
        return false;
    GLuint count = 0;
    g_GL.GetOcclusionQueryuivNV(name, GL_PIXEL_COUNT_NV, &count);
    pixels = count;
    return true;
}

// Draws just the faces turned towards the camera, at most one per axis. For a box from 0 to 4 in
// x, a camera at x = 10 gives the face at 4, and one at x = 2 gives none. From inside the box
// nothing is drawn and the count is 0, so callers have to treat that case separately.
void IssueBoxOcclusionQuery(const float mn[3], const float mx[3], uint32_t query)
{
    const GLuint name = query & OCCLUSION_QUERY_NAME_MASK;
    if (name == 0 || !g_GL.BeginOcclusionQueryNV)
        return;
    const float* eye = g_CoreView.fCameraPosition;
    GLBeginOcclusionQuery(name);
    GLBeginQuads();
    if (eye[0] > mx[0] || eye[0] < mn[0])
    {
        const float x = eye[0] > mx[0] ? mx[0] : mn[0];
        // The corner order is the same for the near and the far side, so the winding differs
        // between them and culling has to be off, as BeginOcclusionQueryState sets it.
        const float face[4][3] = {{x, mn[1], mn[2]}, {x, mx[1], mn[2]}, {x, mx[1], mx[2]}, {x, mn[1], mx[2]}};
        DrawFace(face);
    }
    if (eye[1] > mx[1] || eye[1] < mn[1])
    {
        const float y = eye[1] > mx[1] ? mx[1] : mn[1];
        const float face[4][3] = {{mn[0], y, mn[2]}, {mx[0], y, mn[2]}, {mx[0], y, mx[2]}, {mn[0], y, mx[2]}};
        DrawFace(face);
    }
    if (eye[2] > mx[2] || eye[2] < mn[2])
    {
        const float z = eye[2] > mx[2] ? mx[2] : mn[2];
        const float face[4][3] = {{mn[0], mn[1], z}, {mx[0], mn[1], z}, {mx[0], mx[1], z}, {mn[0], mx[1], z}};
        DrawFace(face);
    }
    GLEnd();
    GLEndOcclusionQuery(name);
}

void IssueIntBoxOcclusionQuery(const BBox_t& box, uint32_t query)
{
    // Integer bounds are inclusive and grow by half a unit: 3 to 5 becomes 2.5 to 5.5, and a box
    // with equal bounds is still one unit thick.
    const float mn[3] = {float(box.m_iMinX) - 0.5f, float(box.m_iMinY) - 0.5f, float(box.m_iMinZ) - 0.5f};
    const float mx[3] = {float(box.m_iMaxX) + 0.5f, float(box.m_iMaxY) + 0.5f, float(box.m_iMaxZ) + 0.5f};
    IssueBoxOcclusionQuery(mn, mx, query);
}

// Portals are numbered from 1 to VisAreaPortalCounter inclusive. The fan starts at the first
// vertex, which covers the outline exactly if the polygon is convex.
void IssuePortalOcclusionQuery(uint32_t portal, uint32_t query)
{
    const GLuint name = query & OCCLUSION_QUERY_NAME_MASK;
    if (name == 0 || !g_GL.BeginOcclusionQueryNV || !VisAreaPortals || portal < 1 ||
        portal > VisAreaPortalCounter)
        return;
    const VisibilityPortalRecord& record = VisAreaPortals[portal];
    const VVertex3f* vertices = GetPortalVertices(record);
    if (!vertices)
        return;
    GLBeginOcclusionQuery(name);
    GLBeginTriangleFan();
    for (uint32_t i = 0; i < record.m_iVertexCount; ++i)
    {
        const float v[3] = {vertices[i].x, vertices[i].y, vertices[i].z};
        GLVertex3fv(v);
    }
    GLEnd();
    GLEndOcclusionQuery(name);
}

// The boxes are tested against the depth buffer but write neither depth nor colour, so they are
// counted without becoming visible. Pair it with EndOcclusionQueryState.
void BeginOcclusionQueryState()
{
    SetDepthMask(0);
    DisableTexture2D(0);
    DisableTexture2D(1);
    GLColorMask(false);
    SetDepthFunc(4);
    DisableCulling();
}

// Textures on units 0 and 1 stay off; code that draws textured afterwards has to enable them
// again.
void EndOcclusionQueryState()
{
    EnableCulling();
    SetDepthFunc(4);
    SetDepthMask(1);
    GLColorMask(true);
}
