// The renderer core's view matrices, small render states, debug lines and triangles and the
// projection of points, for the current render context.
#include <renderer/qelcorerenderer.hpp>

#include <engine/qelapicamera.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapirendercontext.hpp>
#include <engine/qelapitransparency.hpp>

#include <kesto/vrenderinterface.hpp>

#include <GL/gl.h>

#include <cmath>

namespace
{
// What the current context's camera sees: the camera placement, the view rectangle (from the top
// left of the window) and the tangents of half the field of view.
struct ViewSetup
{
    QelVector_cl vPosition;
    QelVector_cl vDirection, vLeft, vUp; // the camera rotation's columns
    int iViewport[4];                    // x, y, width, height
    float fTanX, fTanY;
    float fNear, fFar;
};

bool GetViewSetup(ViewSetup& view)
{
    const QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    const QelContextCamera_cl* camera = context ? context->GetCamera() : nullptr;
    if (!camera)
        return false;
    view.vPosition = camera->GetPosition();
    camera->GetRotation().GetVectors(view.vDirection, view.vLeft, view.vUp);
    context->GetViewport(view.iViewport[0], view.iViewport[1], view.iViewport[2], view.iViewport[3]);
    if (view.iViewport[2] <= 0 || view.iViewport[3] <= 0)
        return false;
    float fovX = 90.0f, fovY = 0.0f;
    context->GetFOV(fovX, fovY);
    context->GetClipPlanes(view.fNear, view.fFar);
    constexpr float kHalfDegree = 3.14159265f / 360.0f;
    view.fTanX = std::tan(fovX * kHalfDegree);
    // A vertical field of view of 0 follows from the view's aspect ratio.
    view.fTanY = fovY > 0.0f ? std::tan(fovY * kHalfDegree)
                             : view.fTanX * float(view.iViewport[3]) / float(view.iViewport[2]);
    return view.fTanX > 0.0f && view.fTanY > 0.0f;
}

bool DebugDrawingEnabled()
{
    const QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    return context && (context->GetRenderFlags() & QEL_RENDERFLAG_DEBUGLINES);
}

void LoadIdentityMatrices()
{
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}
} // namespace

void SetupViewMatrices()
{
    ViewSetup view;
    if (!GetViewSetup(view))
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

void RenderDebugLines(const DebugLine_t* lines, int count)
{
    if (count <= 0 || !lines || !DebugDrawingEnabled())
        return;
    int x = 0, y = 0, width = 0, height = 0;
    QelRenderContext_cl::GetCurrentContext()->GetViewport(x, y, width, height);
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
                SetupViewMatrices();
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

void RenderDebugTriangles(const DebugTriangle_t* triangles, int count)
{
    if (count <= 0 || !triangles || !DebugDrawingEnabled())
        return;
    SetupViewMatrices();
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

bool ProjectPointToScreen(const QelVector_cl& point, float* x, float* y)
{
    ViewSetup view;
    if (!GetViewSetup(view))
        return false;
    const QelVector_cl d = point - view.vPosition;
    const float depth = view.vDirection.Dot(d);
    if (!(depth >= 0.001f))
        return false;
    const float right = -view.vLeft.Dot(d);
    const float down = -view.vUp.Dot(d);
    const float halfWidth = float(view.iViewport[2]) * 0.5f, halfHeight = float(view.iViewport[3]) * 0.5f;
    const float scaleX = halfWidth / view.fTanX, scaleY = halfHeight / view.fTanY;
    if (x)
        *x = scaleX * right / depth + float(view.iViewport[0]) + halfWidth;
    if (y)
        *y = scaleY * down / depth + float(view.iViewport[1]) + halfHeight;
    return true;
}
