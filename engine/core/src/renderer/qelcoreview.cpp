// Serves the frame's render step: the core's view matrices, screen coordinates and wireframe switch.
#include <renderer/qelcoreview.hpp>

#include <renderer/qelcorefastgeom.hpp>
#include <renderer/qelcoregl.hpp>
#include <renderer/qelcoreopengl.hpp>

#include <materials/qelcoretexturemanager.hpp>
#include <services/qelcoreframestate.hpp>

#include <engine/qelapifont.hpp>
#include <engine/qelapimatrix.hpp>
#include <engine/qelapiprofiling.hpp>
#include <engine/qelapiquelta.hpp>

#include <services/qelcoreprofiling.hpp>

#include <cmath>

// Builds the camera's matrices from g_CoreView and loads them into OpenGL, and draws a debug
// overlay and screen text in normalized device coordinates. SetupViewMatrices runs projection, eye
// and inverse eye in that order, because the inverse reads the eye matrix just stored. Text goes
// from BeginScreenText through DrawScreenTextGlyph calls to EndScreenText: glyphs collect in a
// static batch, which FlushScreenText draws when it is full or the text ends.
ScreenSize_t g_ScreenSize;
CoreView_t g_CoreView;
void (*g_pfnRefreshWorldEyeMatrix)() = nullptr;

void SetWireframeOn()
{
    SetWireframe(true);
    g_CoreView.bWireframe = 1;
}

void SetWireframeOff()
{
    SetWireframe(false);
    g_CoreView.bWireframe = 0;
}

void SetupProjectionMatrix()
{
    const CoreView_t& view = g_CoreView;
    SetMatrixMode(2);
    GLLoadIdentity();
    // A custom matrix replaces the frustum entirely: clip distances and zoom are ignored, and
    // SetFrustum, which takes pContextProjection, is not called.
    if (view.pCustomProjection)
    {
        GLLoadMatrixf(view.pCustomProjection);
        return;
    }
    const float n = view.fNearClip;
    const int w2 = g_ScreenSize.iWidth / 2, h2 = g_ScreenSize.iHeight / 2;
    // The scales set the half-extents of the near plane: with w2 = 512, zx = 512 and n = 4 they
    // are -4 and 4, a 90 degree view. Doubling zx to 1024 halves them and so zooms in.
    const float zx = float(view.iZScaleX), zy = float(view.iZScaleY);
    SetFrustum(-(float(w2) * n) / zx, float(w2) * n / zx, -(float(h2) * n) / zy, float(h2) * n / zy, n,
               float(view.iRenderDepth), view.pContextProjection);
}

void SetupCubeMapFaceProjection()
{
    const float n = g_CoreView.fNearClip;
    SetMatrixMode(2);
    GLLoadIdentity();
    // The half-extent equals the near distance, so a face spans 45 degrees to either side, the 90
    // degrees that the six faces of a cube need to meet without gaps.
    SetFrustum(-n, n, -n, n, n, float(g_CoreView.iRenderDepth), nullptr);
}

void SetupViewMatrices()
{
    if (g_CoreView.iRenderPassMode != 2)
        SetupProjectionMatrix();
    BuildEyeMatrix();
    BuildInverseEyeMatrix();
}

void BuildEyeMatrix()
{
    CoreView_t& view = g_CoreView;
    float r[9];
    // The rotation is fixed point with 16384 as 1.0: 8192 becomes 0.5.
    for (int i = 0; i < 9; ++i)
        r[i] = float(view.iCameraRotation[i]) / 16384.0f;
    // Rows right, up and back: the engine's second and third axes flipped to OpenGL's.
    const float rows[3][3] = {{r[0], r[1], r[2]}, {-r[3], -r[4], -r[5]}, {-r[6], -r[7], -r[8]}};
    const float* p = view.fCameraPosition;
    float* m = view.fEyeMatrix;
    for (int row = 0; row < 3; ++row)
    {
        for (int column = 0; column < 3; ++column)
            m[column * 4 + row] = rows[row][column];
        // The translation is minus each axis row times the camera position, so the camera itself
        // maps to the origin. Elements 12 to 14 are the translation column in OpenGL's
        // column-major layout.
        m[12 + row] = -(rows[row][0] * p[0] + rows[row][1] * p[1] + rows[row][2] * p[2]);
        m[row * 4 + 3] = 0.0f;
    }
    m[15] = 1.0f;
    SetMatrixMode(3);
    GLLoadIdentity();
    GLLoadMatrixf(m);
}

// Expects the translation in elements 3, 7 and 11, unlike the eye matrix, which keeps it in 12 to
// 14. The 3x3 part is inverted through its cofactors. r must not overlap m, whose elements are
// still read after r is partly written.
bool InvertAffineMatrix4x4(const float* m, float* r)
{
    // The determinant's six products, the non-negative and the negative ones summed apart.
    const float products[6] = {m[0] * m[5] * m[10], m[4] * m[9] * m[2],   m[8] * m[1] * m[6],
                               -m[8] * m[5] * m[2], -m[4] * m[1] * m[10], -m[0] * m[9] * m[6]};
    float positive = 0.0f, negative = 0.0f;
    for (const float p : products)
        (p >= 0.0f ? positive : negative) += p;
    const float determinant = positive + negative;
    // A singular matrix has no inverse: the identity stands in, so no caller reads a division by 0.
    if (determinant == 0.0f || !std::isfinite(determinant))
    {
        for (int i = 0; i < 16; ++i)
            r[i] = (i % 5 == 0) ? 1.0f : 0.0f;
        return false;
    }
    const float f = 1.0f / determinant;
    r[0] = (m[5] * m[10] - m[9] * m[6]) * f;
    r[1] = -(m[1] * m[10] - m[9] * m[2]) * f;
    r[2] = (m[1] * m[6] - m[5] * m[2]) * f;
    r[4] = -(m[4] * m[10] - m[8] * m[6]) * f;
    r[5] = (m[0] * m[10] - m[8] * m[2]) * f;
    r[6] = -(m[0] * m[6] - m[4] * m[2]) * f;
    r[8] = (m[4] * m[9] - m[8] * m[5]) * f;
    r[9] = -(m[0] * m[9] - m[8] * m[1]) * f;
    r[10] = (m[0] * m[5] - m[4] * m[1]) * f;
    for (int i = 0; i < 3; ++i)
        r[4 * i + 3] = -(r[4 * i] * m[3] + r[4 * i + 1] * m[7] + r[4 * i + 2] * m[11]);
    // The last row is written too, so that a caller never reads what it did not fill in.
    r[12] = r[13] = r[14] = 0.0f;
    r[15] = 1.0f;
    return true;
}

void BuildInverseEyeMatrix()
{
    float eye[16];
    for (int i = 0; i < 16; ++i)
        eye[i] = g_CoreView.fEyeMatrix[i];
    // Only the rotation is wanted. Working on a copy lets the translation be cleared without
    // touching g_CoreView.fEyeMatrix, which LoadEyeMatrix loads.
    eye[12] = eye[13] = eye[14] = 0.0f;
    float inverse[16];
    InvertAffineMatrix4x4(eye, inverse);
    float* out = g_CoreView.fInverseEyeMatrix;
    for (int column = 0; column < 3; ++column)
    {
        // Each column has its first component negated and the other two swapped: (1, 2, 3) is
        // stored as (-1, 3, 2). Readers of this matrix must expect that axis convention rather
        // than a plain inverse.
        const float* a = inverse + column * 4;
        out[column * 4 + 0] = -a[0];
        out[column * 4 + 1] = a[2];
        out[column * 4 + 2] = a[1];
        out[column * 4 + 3] = 0.0f;
    }
    out[12] = out[13] = out[14] = 0.0f;
    out[15] = 1.0f;
    if (g_pfnRefreshWorldEyeMatrix)
        g_pfnRefreshWorldEyeMatrix();
}

void LoadEyeMatrix()
{
    Quelta::Profiling.StartElementProfiling(kProfileLoadEyeMatrix);
    // Loads into whichever matrix mode is current, so the caller must have selected the modelview
    // one; the stored matrix is not rebuilt.
    GLLoadMatrixf(g_CoreView.fEyeMatrix);
    Quelta::Profiling.StopElementProfiling(kProfileLoadEyeMatrix);
}

void ScreenToNormalizedDeviceCoords(float* point)
{
    const CoreView_t& view = g_CoreView;
    const float w2 = float(g_ScreenSize.iWidth / 2), h2 = float(g_ScreenSize.iHeight / 2);
    point[0] = (point[0] - w2) * view.fProjection[0];
    point[1] = -(point[1] - h2) * view.fProjection[1];
    const float n = view.fNearClip, f = float(view.iRenderDepth);
    // Depth arrives multiplied by 16384: 16384 * n gives ((f + n) - 2f) / (f - n) = -1, and 16384
    // * f gives ((f + n) - 2n) / (f - n) = 1. The depth must not be 0, nor the clip distances
    // equal.
    point[2] = (f + n) / (f - n) - 16384.0f * 2.0f * f * n / ((f - n) * point[2]);
    point[3] = 1.0f;
}

void ComputeScreenMaskCorners(const float position[2], const float size[2], float depth, bool rotate,
                              float angle, float centerX, float centerY, float corners[4][3])
{
    const float w = size[0], h = size[1];
    const float offsets[4][2] = {{0.0f, 0.0f}, {w, 0.0f}, {w, h}, {0.0f, h}};
    const float s = std::sin(angle * 3.14159265358979f / 180.0f),
                c = std::cos(angle * 3.14159265358979f / 180.0f);
    // Scaled by 16384, as ScreenToNormalizedDeviceCoords expects. Depth 0 and -1 are special: 10
    // units beyond the near plane or short of the far one. A near distance of 4 gives 14 * 16384 =
    // 229376.
    float z = 16384.0f * depth;
    if (depth == 0.0f)
        z = 16384.0f * (g_CoreView.fNearClip + 10.0f);
    else if (depth == -1.0f)
        z = 16384.0f * (float(g_CoreView.iRenderDepth) - 10.0f);
    for (int i = 0; i < 4; ++i)
    {
        if (rotate)
        {
            // The centre is relative to position. With centre 0 and angle 90, the offset (w, 0)
            // lands at (0, -w), which is counter-clockwise on a screen whose y grows downwards.
            const float dx = offsets[i][0] - centerX, dy = offsets[i][1] - centerY;
            corners[i][0] = position[0] + centerX + dx * c + dy * s;
            corners[i][1] = position[1] + centerY - dx * s + dy * c;
        }
        else
        {
            corners[i][0] = position[0] + offsets[i][0];
            corners[i][1] = position[1] + offsets[i][1];
        }
        corners[i][2] = z;
    }
}

void ComputeScreenMaskTexCoords(float width, float height, float x1, float y1, float x2, float y2, bool flip,
                                float offset, float uv[4])
{
    uv[0] = (offset + x1) / width;
    uv[2] = (offset + x2) / width;
    if (flip)
    {
        // Flipping mirrors the rows: with height 64, y1 = 16 and offset 0, v is 0.75 here and 0.25
        // in the other branch.
        uv[1] = (height - y1 + offset) / height;
        uv[3] = (height - y2 + offset) / height;
    }
    else
    {
        uv[1] = (offset + y1) / height;
        uv[3] = (offset + y2) / height;
    }
}

namespace
{
void LoadIdentityProjectionAndModelview()
{
    SetMatrixMode(2);
    GLLoadIdentity();
    SetMatrixMode(3);
    GLLoadIdentity();
}

// Unit 1 off, unit 0 on and active with the texture bound.
void UseUnitZeroAlone(VTextureObject* texture)
{
    DisableTexture2D(1);
    EnableTexture2D(0);
    SetActiveTextureUnit(0);
    if (texture)
        g_TextureManager.BindTexture2D(texture, 0);
}

constexpr int kRenderFlagScreenText = 0x800;
} // namespace

void DrawDebugTextureOverlay(VTextureObject* texture)
{
    // With both matrices at identity the vertices below are normalized device coordinates: the
    // quad covers the middle half of the width and 70 percent of the height.
    LoadIdentityProjectionAndModelview();
    UseUnitZeroAlone(nullptr);
    g_TextureManager.SetTextureEnvMode(2, 0);
    if (texture)
        g_TextureManager.BindTexture2D(texture, 0);
    SetDepthFunc(2);
    g_FrameState.m_iFrameTriangleCount += 2;
    const uint8_t white[4] = {255, 255, 255, 255};
    GLColor4ubv(white);
    SetBlendFunc(6, 7);
    DisableBlending();
    GLBeginQuads();
    GLTexCoord2f(0.0f, 0.0f);
    GLVertex2f(-0.5f, -0.7f);
    GLTexCoord2f(1.0f, 0.0f);
    GLVertex2f(0.5f, -0.7f);
    GLTexCoord2f(1.0f, 1.0f);
    GLVertex2f(0.5f, 0.7f);
    GLTexCoord2f(0.0f, 1.0f);
    GLVertex2f(-0.5f, 0.7f);
    GLEnd();
    SetDepthFunc(4);
}

namespace
{
// The glyphs of screen text wait here and go to OpenGL as one vertex array per run of glyphs that
// share the font texture and the colour, in the order they were printed. Fixed storage: a frame's
// text never allocates; a fuller batch is drawn and starts again.
constexpr int kGlyphBatchCapacity = 1024;

struct GlyphVertex_t
{
    float s, t; // texture coordinates
    float x, y; // normalized device coordinates
};

struct GlyphRun_t
{
    int iFirst; // first vertex
    int iCount; // vertices, four per glyph
    VTextureObject* pTexture;
    uint8_t rgba[4];
};

// Trivial, so the static batch is zero at the start without a constructor.
struct GlyphBatch_t
{
    GlyphVertex_t vertices[kGlyphBatchCapacity * 4];
    // In the worst case each glyph differs from the one before in colour or texture and starts its
    // own run, so as many runs as glyphs are enough.
    GlyphRun_t runs[kGlyphBatchCapacity];
    int iGlyphs;
    int iRuns;
    bool bOpen; // between BeginScreenText and EndScreenText
};

GlyphBatch_t g_GlyphBatch;
} // namespace

void BeginScreenText(int renderFlags)
{
    if (!(renderFlags & kRenderFlagScreenText))
        return;
    // Glyphs are filled even in wireframe mode. The call bypasses SetWireframeOff, so
    // g_CoreView.bWireframe keeps the mode that was chosen.
    SetWireframe(false);
    LoadIdentityProjectionAndModelview();
    UseUnitZeroAlone(nullptr);
    SetShadeModel(2);
    SetDepthFunc(2);
    EnableBlending();
    SetBlendFunc(6, 7);
    g_TextureManager.SetTextureEnvMode(3, 0);
    DisableAlphaTest();
    const uint8_t white[4] = {255, 255, 255, 255};
    GLColor4ubv(white);
    g_GlyphBatch.bOpen = true;
}

void DrawScreenTextGlyph(int renderFlags, const QelFont_cl& font, unsigned char character, int x, int y,
                         const uint8_t rgba[4])
{
    if (!(renderFlags & kRenderFlagScreenText))
        return;
    const float w2 = float(g_ScreenSize.iWidth / 2), h2 = float(g_ScreenSize.iHeight / 2);
    if (w2 <= 0.0f || h2 <= 0.0f)
        return;
    const int width = font.GetGlyphWidth(character), height = font.GetGlyphHeight(character);
    float ua = 0.0f, va = 0.0f, ub = 0.0f, vb = 0.0f;
    font.GetGlyphTexCoords(character, ua, va, ub, vb);
    // Only the box around the glyph's texels with alpha is drawn: the clear texels around it would
    // leave the screen as it is, and the software rasterizer pays for every pixel of the quad.
    int left = 0, top = 0, right = width, bottom = height;
    font.GetGlyphInk(character, left, top, right, bottom);
    if (right <= left || bottom <= top)
    {
        // A glyph without ink still counts two triangles, the same as FlushScreenText adds for a
        // drawn one, so skipping it does not alter the frame's total.
        g_FrameState.m_iFrameTriangleCount += 2;
        return;
    }
    // One texel to a pixel; the font texture's sizes are powers of two, so this is exact.
    if (left > 0 || right < width)
    {
        // The right edge must be computed before ua moves. With width 16, ua 0 and ub 0.25, a
        // texel is 1/64; ink from 4 to 12 gives ub = 0.1875 and ua = 0.0625.
        const float texel = (ub - ua) / float(width);
        ub = ua + float(right) * texel;
        ua += float(left) * texel;
    }
    if (top > 0 || bottom < height)
    {
        const float texel = (vb - va) / float(height);
        vb = va + float(bottom) * texel;
        va += float(top) * texel;
    }
    const float x0 = (float(x + left) - w2) / w2, x1 = (float(x + right) - w2) / w2;
    // y counts from the top while device coordinates grow upwards. On a 768-pixel screen, y = 0
    // and top = 0 give y1 = (768 - 384) / 384 = 1, the upper edge.
    const float y0 = (float(g_ScreenSize.iHeight - y - bottom) - h2) / h2;
    const float y1 = (float(g_ScreenSize.iHeight - y - top) - h2) / h2;

    GlyphBatch_t& batch = g_GlyphBatch;
    // Must come before first is taken and the last run is looked up, since flushing resets both
    // counters to 0.
    if (batch.iGlyphs == kGlyphBatchCapacity)
        FlushScreenText();
    VTextureObject* texture = font.GetTexture();
    const int first = batch.iGlyphs * 4;
    // Only the latest run is compared, so a return to an earlier colour opens a new run and the
    // printed order is kept. The run holds a plain pointer, so the texture must live until the
    // flush.
    GlyphRun_t* run = batch.iRuns > 0 ? &batch.runs[batch.iRuns - 1] : nullptr;
    if (!run || run->pTexture != texture || run->rgba[0] != rgba[0] || run->rgba[1] != rgba[1] ||
        run->rgba[2] != rgba[2] || run->rgba[3] != rgba[3])
    {
        run = &batch.runs[batch.iRuns++];
        run->iFirst = first;
        run->iCount = 0;
        run->pTexture = texture;
        for (int i = 0; i < 4; ++i)
            run->rgba[i] = rgba[i];
    }
    run->iCount += 4;
    GlyphVertex_t* v = &batch.vertices[first];
    v[0] = {ua, vb, x0, y0};
    v[1] = {ub, vb, x1, y0};
    v[2] = {ub, va, x1, y1};
    v[3] = {ua, va, x0, y1};
    ++batch.iGlyphs;
}

void FlushScreenText()
{
    GlyphBatch_t& batch = g_GlyphBatch;
    if (batch.iGlyphs == 0)
        return;
    // Texture coordinate array state belongs to the selected client unit, so unit 1 is dealt with
    // first and unit 0 stays selected for the pointers below.
    SetClientActiveTextureUnit(1);
    DisableTexCoordArray();
    SetClientActiveTextureUnit(0);
    EnableTexCoordArray();
    EnableVertexArray();
    DisableColorArray();
    DisableNormalArray();
    constexpr int stride = int(sizeof(GlyphVertex_t));
    SetTexCoordPointer(&batch.vertices[0].s, stride, 2, nullptr, 0);
    SetVertexPointer(&batch.vertices[0].x, stride, 2, nullptr, 0);
    for (int i = 0; i < batch.iRuns; ++i)
    {
        const GlyphRun_t& run = batch.runs[i];
        if (run.pTexture)
            g_TextureManager.BindTexture2D(run.pTexture, 0);
        GLColor4ubv(run.rgba);
        DrawQuads(run.iFirst, run.iCount);
    }
    DisableTexCoordArray();
    DisableVertexArray();
    g_FrameState.m_iFrameTriangleCount += 2 * batch.iGlyphs;
    // Both counts are cleared together; a leftover run could be extended by the next glyph and
    // would still point at old vertices.
    batch.iGlyphs = 0;
    batch.iRuns = 0;
}

void EndScreenText()
{
    FlushScreenText();
    g_GlyphBatch.bOpen = false;
}

bool IsScreenTextOpen()
{
    // Stays true across the flushes a full batch causes; EndScreenText clears it.
    return g_GlyphBatch.bOpen;
}

void ResetScreenMaskMatrices()
{
    LoadIdentityProjectionAndModelview();
    g_CoreView.iLastScreenMaskKey = -1;
}

VTextureObjectPtr CreateSystemFontTexture(const uint8_t* rgba, int width, int height)
{
    // Filled through its address by the call below; if that leaves it untouched, an empty pointer
    // is returned.
    VTextureObjectPtr texture;
    g_TextureManager.CreateMemoryTexture(&texture, width, height, GL_RGBA, 0, nullptr, 0.0f,
                                         BuildTextureFlags(true, true, false, false, true, false), rgba,
                                         "<systemfont>");
    return texture;
}
