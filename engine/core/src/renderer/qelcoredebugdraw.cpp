// Serves the frame's render step: view matrices, debug lines and triangles.
// The renderer core's view matrices, small render states and the frame's queue of debug lines and
// triangles.
#include <renderer/qelcoredebugdraw.hpp>
#include <renderer/qelcoregl.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcoreview.hpp>

#include <kesto/vrenderinterface.hpp>

namespace
{
// With both matrices at identity, vertices are taken directly as clip coordinates, where -1 to 1
// spans the viewport. Matrix mode 3 stays selected.
void LoadIdentityMatrices()
{
    SetMatrixMode(2);
    GLLoadIdentity();
    SetMatrixMode(3);
    GLLoadIdentity();
}
} // namespace

// The counts are stored beside the lists and must be cleared with them, or they would describe
// entries that are gone.
void ResetDebugQueue()
{
    g_DebugQueue.lines.Reset();
    g_DebugQueue.triangles.Reset();
    g_DebugQueue.iLineCount = 0;
    g_DebugQueue.iTriangleCount = 0;
}

// The frame's view (the core's projection and eye matrices, which the frame set-up made from the
// current context) for a view with a camera; identity matrices without one.
void LoadDebugViewMatrices(const RenderView_t& view)
{
    if (!view.bCamera)
    {
        LoadIdentityMatrices();
        return;
    }
    SetupViewMatrices();
}

// Draws in array order and joins neighbouring lines of equal width and space into one batch.
// OpenGL allows no matrix or line-width change between begin and end, so a difference closes the
// open batch first.
void RenderDebugLines(const DebugLine_t* lines, int count, const RenderView_t& view)
{
    if (count <= 0 || !lines)
        return;
    const int width = view.iViewport[2], height = view.iViewport[3];
    // At least 1, so that a viewport 0 or 1 pixel wide does not cause a division by zero below.
    const int halfWidth = width / 2 > 0 ? width / 2 : 1;
    const int halfHeight = height / 2 > 0 ? height / 2 : 1;

    GLEnableDepthTest();
    SetDepthFunc(4);
    DisableTexture2D(0);
    SetShadeModel(2);
    DisableBlending();
    DisableAlphaTest();
    bool open = false;
    float currentWidth = 0.0f;
    uint8_t currentSpace = 0;
    for (int i = 0; i < count; ++i)
    {
        const DebugLine_t& line = lines[i];
        if (!open || line.fWidth != currentWidth || line.b2D != currentSpace)
        {
            if (open)
                GLEnd();
            currentWidth = line.fWidth;
            currentSpace = line.b2D;
            if (currentSpace)
                LoadIdentityMatrices();
            else
                LoadDebugViewMatrices(view);
            GLLineWidth(currentWidth);
            GLBeginLines();
            open = true;
        }
        const uint8_t color[3] = {line.r, line.g, line.b};
        GLColor3ubv(color);
        if (line.b2D)
        {
            // Converts pixels to clip coordinates and flips y, which grows downwards in the input.
            // In an 800 x 600 viewport, pixel (600, 150) becomes (0.5, 0.5), right of and above
            // the centre.
            GLVertex2f(line.x1 / float(halfWidth) - 1.0f, -(line.y1 / float(halfHeight) - 1.0f));
            GLVertex2f(line.x2 / float(halfWidth) - 1.0f, -(line.y2 / float(halfHeight) - 1.0f));
        }
        else
        {
            GLVertex3f(line.x1, line.y1, line.z1);
            GLVertex3f(line.x2, line.y2, line.z2);
        }
    }
    if (open)
        GLEnd();
    GLLineWidth(1.0f);
}

// Batches neighbouring triangles by their render-state key, so callers that queue equal states
// together get fewer batches. Unlike the lines, triangles have no 2D form and use the view's
// matrices throughout.
void RenderDebugTriangles(const DebugTriangle_t* triangles, int count, const RenderView_t& view)
{
    if (count <= 0 || !triangles)
        return;
    LoadDebugViewMatrices(view);
    DisableTexture2D(0);
    SetShadeModel(2);
    GLEnableDepthTest();
    DisableBlending();
    bool open = false;
    uint32_t key = 0;
    for (int i = 0; i < count; ++i)
    {
        const DebugTriangle_t& triangle = triangles[i];
        // The test of open makes the first triangle apply its state even if its key is 0, the
        // starting value.
        if (!open || triangle.renderState.GetKey() != key)
        {
            if (open)
                GLEnd();
            key = triangle.renderState.GetKey();
            ApplySimpleRenderState(triangle.renderState);
            GLBeginTriangles();
            open = true;
        }
        GLColor4ub(triangle.colour.r, triangle.colour.g, triangle.colour.b, triangle.colour.a);
        for (const VVertex3f& corner : triangle.vCorners)
            GLVertex3f(corner.x, corner.y, corner.z);
    }
    if (open)
        GLEnd();
    // Back to the renderer's base state.
    DisableAlphaTest();
    DisableBlending();
    DisableCulling();
    SetDepthMask(1);
    SetDepthFunc(4);
}
