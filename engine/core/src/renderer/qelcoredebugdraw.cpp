// Serves the frame's render step: view matrices, debug lines and triangles.
// The renderer core's view matrices, small render states and the frame's queue of debug lines and
// triangles.
#include <renderer/qelcoredebugdraw.hpp>
#include <renderer/qelcorerenderer.hpp>

#include <engine/qelapitransparency.hpp>

#include <kesto/vrenderinterface.hpp>

#include <GL/gl.h>

namespace
{
void LoadIdentityMatrices()
{
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}
} // namespace

void ResetDebugQueue()
{
    g_DebugQueue.lines.Reset();
    g_DebugQueue.triangles.Reset();
    g_DebugQueue.iLineCount = 0;
    g_DebugQueue.iTriangleCount = 0;
}

void SetupViewMatrices(const RenderView_t& view)
{
    if (!view.bCamera)
    {
        LoadIdentityMatrices();
        return;
    }
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-view.fNear * view.fTanX, view.fNear * view.fTanX, -view.fNear * view.fTanY,
              view.fNear * view.fTanY, view.fNear, view.fFar);
    // Eye space looks down -z with x to the right and y up: the rows are -left, up and -direction.
    const QelVector_cl right = -view.vLeft, back = -view.vDirection;
    const QelVector_cl& up = view.vUp;
    const QelVector_cl& p = view.vPosition;
    const float matrix[16] = {right.x, up.x, back.x, 0.0f, right.y,       up.y,       back.y,       0.0f,
                              right.z, up.z, back.z, 0.0f, -right.Dot(p), -up.Dot(p), -back.Dot(p), 1.0f};
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(matrix);
}

void ApplySimpleRenderState(const SimpleRenderState_t& state)
{
    switch (state.GetTransparency())
    {
    case QEL_TRANSP_NONE: glDisable(GL_BLEND); break;
    case QEL_TRANSP_MULTIPLICATIVE:
        glEnable(GL_BLEND);
        glBlendFunc(GL_ZERO, GL_SRC_COLOR);
        break;
    case QEL_TRANSP_ADDITIVE:
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE);
        break;
    case QEL_TRANSP_MODULATE2X:
        glEnable(GL_BLEND);
        glBlendFunc(GL_DST_COLOR, GL_ONE);
        break;
    default: // alpha and colour key
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        break;
    }
    const unsigned int flags = state.GetFlags();
    glDepthMask((flags & SimpleRenderState_t::FLAG_DEPTHWRITE) ? GL_TRUE : GL_FALSE);
    glDepthFunc((flags & SimpleRenderState_t::FLAG_NODEPTHTEST) ? GL_ALWAYS : GL_LEQUAL);
    const bool front = flags & SimpleRenderState_t::FLAG_FRONTFACES;
    const bool back = flags & SimpleRenderState_t::FLAG_BACKFACES;
    if (front && back)
        glDisable(GL_CULL_FACE);
    else
    {
        glEnable(GL_CULL_FACE);
        glCullFace(front ? GL_BACK : back ? GL_FRONT : GL_FRONT_AND_BACK);
    }
    if (flags & SimpleRenderState_t::FLAG_ALPHATEST)
    {
        glEnable(GL_ALPHA_TEST);
        glAlphaFunc(GL_GREATER, g_RendererCore.fAlphaTestThreshold);
    }
    else
        glDisable(GL_ALPHA_TEST);
}

void RenderDebugLines(const DebugLine_t* lines, int count, const RenderView_t& view)
{
    if (count <= 0 || !lines)
        return;
    const int width = view.iViewport[2], height = view.iViewport[3];
    const int halfWidth = width / 2 > 0 ? width / 2 : 1;
    const int halfHeight = height / 2 > 0 ? height / 2 : 1;

    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDisable(GL_TEXTURE_2D);
    glShadeModel(GL_FLAT);
    glDisable(GL_BLEND);
    glDisable(GL_ALPHA_TEST);
    bool open = false;
    float currentWidth = 0.0f;
    uint8_t currentSpace = 0;
    for (int i = 0; i < count; ++i)
    {
        const DebugLine_t& line = lines[i];
        if (!open || line.fWidth != currentWidth || line.b2D != currentSpace)
        {
            if (open)
                glEnd();
            currentWidth = line.fWidth;
            currentSpace = line.b2D;
            if (currentSpace)
                LoadIdentityMatrices();
            else
                SetupViewMatrices(view);
            glLineWidth(currentWidth);
            glBegin(GL_LINES);
            open = true;
        }
        glColor3ub(line.r, line.g, line.b);
        if (line.b2D)
        {
            glVertex2f(line.x1 / float(halfWidth) - 1.0f, -(line.y1 / float(halfHeight) - 1.0f));
            glVertex2f(line.x2 / float(halfWidth) - 1.0f, -(line.y2 / float(halfHeight) - 1.0f));
        }
        else
        {
            glVertex3f(line.x1, line.y1, line.z1);
            glVertex3f(line.x2, line.y2, line.z2);
        }
    }
    if (open)
        glEnd();
    glLineWidth(1.0f);
}

void RenderDebugTriangles(const DebugTriangle_t* triangles, int count, const RenderView_t& view)
{
    if (count <= 0 || !triangles)
        return;
    SetupViewMatrices(view);
    glDisable(GL_TEXTURE_2D);
    glShadeModel(GL_FLAT);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    bool open = false;
    uint32_t key = 0;
    for (int i = 0; i < count; ++i)
    {
        const DebugTriangle_t& triangle = triangles[i];
        if (!open || triangle.renderState.GetKey() != key)
        {
            if (open)
                glEnd();
            key = triangle.renderState.GetKey();
            ApplySimpleRenderState(triangle.renderState);
            glBegin(GL_TRIANGLES);
            open = true;
        }
        glColor4ub(triangle.colour.r, triangle.colour.g, triangle.colour.b, triangle.colour.a);
        for (const VVertex3f& corner : triangle.vCorners)
            glVertex3f(corner.x, corner.y, corner.z);
    }
    if (open)
        glEnd();
    // Back to the renderer's base state.
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LEQUAL);
}
