// The renderer core's view: the screen-size values of the current render context, the projection
// scales, clip distances and camera of the frame, the eye matrices the core builds from them and
// loads into OpenGL, the mapping of screen points to normalized device coordinates, and the
// screen-space geometry of screen masks.
#pragma once

#include <kesto/vtextureobject.hpp>

#include <cstdint>

class QelFont_cl;

// The screen-size values, written only by SetScreenViewport.
struct ScreenSize_t
{
    int32_t iModeWidth = 0, iModeHeight = 0; // the whole drawable area of the current context
    int32_t iViewWidth = 0, iViewHeight = 0;
    int32_t iViewX = 0;
    int32_t iGLViewY = 0; // mode height - view height - view y: the view's lower edge for OpenGL
    // The view size as all screen-space code reads it.
    int16_t iWidth = 0, iHeight = 0;
    // The same with the halves (truncated toward zero), read by visibility and projection.
    int16_t iHalfWidth = 0, iHalfHeight = 0;
    // The previous call's sizes, and the flag that forces the next call to refresh the view size.
    int32_t iLastModeWidth = 0, iLastModeHeight = 0, iLastViewWidth = 0, iLastViewHeight = 0;
    uint8_t bForce = 1;
};
extern ScreenSize_t g_ScreenSize;

// The frame's view values. The pipeline's camera update writes the projection scales, clip
// distances, camera and context projection from the current render context; the matrices are the
// core's own.
struct CoreView_t
{
    int32_t iZScaleX = 256, iZScaleY = 256; // projection scales in pixels
    float fNearClip = 5.0f;
    int32_t iRenderDepth = 32000; // the far clip distance
    uint8_t bRenderDepthChanged = 0;
    // Pixels at unit depth on a 320-pixel-wide screen, from the final fields of view (90 and the
    // vertical angle of a 4:3 view until a view is applied).
    float fGlobalPerspective[2] = {160.0f, 213.33333f};
    uint8_t bReverseCull = 0; // the current context's reverse-cull mode
    // The camera rotation, row by row (right, down, forward), fixed point with 1.0 = 16384.
    int32_t iCameraRotation[9] = {16384, 0, 0, 0, 16384, 0, 0, 0, 16384};
    float fCameraPosition[3] = {0.0f, 0.0f, 0.0f};
    float fEyeMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};        // OpenGL order
    float fInverseEyeMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; // OpenGL order
    // 1 / half width, 1 / half height, -(far + near) / (far - near), -2 far near / (far - near).
    float fProjection[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    uint8_t iRenderPassMode = 0; // 0 normal, 1 render to texture, 2 cube-map face
    uint8_t bWireframe = 0;
    // The current context's own projection while it has one, else null; and the context's
    // projection field, which receives the frustum the core builds (null: not kept).
    const float* pCustomProjection = nullptr;
    float* pContextProjection = nullptr;
    int32_t iLastScreenMaskKey = -1; // the last applied screen-mask render-state key, -1 none
    // The texture the end of each scene step shows over the frame while set (the shader system's
    // debug texture).
    VTextureObject* pDebugTexture = nullptr;
};
extern CoreView_t g_CoreView;

// After the eye matrices are built: lets the world service refresh its inverse eye matrix from the
// main context's camera. Installed by the pipeline; null until then.
extern void (*g_pfnRefreshWorldEyeMatrix)();

// Polygon mode line or fill, and the setting the frame set-up re-applies.
void SetWireframeOn();
void SetWireframeOff();
// Projection matrix: the context's own, or the frustum of the projection scales and clip
// distances (read back into the context's projection field).
void SetupProjectionMatrix();
// A 90-degree frustum in both directions for a cube-map face; not kept.
void SetupCubeMapFaceProjection();
// The projection (kept as it is for a cube-map face), then the eye matrix and its inverse.
void SetupViewMatrices();
// The eye matrix from the camera rotation and position, loaded as the modelview matrix.
void BuildEyeMatrix();
// The inverse of the eye rotation with the axes reordered for texture-coordinate generation.
void BuildInverseEyeMatrix();
// Loads the eye matrix into the current OpenGL matrix.
void LoadEyeMatrix();
// The inverse of an affine 4 x 4 matrix, row-major with the translation in the fourth column (or,
// read the other way, the 3 x 3 part of an OpenGL matrix without translation): the 3 x 3 inverse and
// minus the translation rotated by it; the last row is (0, 0, 0, 1). False, with the identity, for a
// singular matrix.
bool InvertAffineMatrix4x4(const float* m, float* r);
// point = (screen x, screen y, depth with 1.0 = 16384, w) becomes normalized device coordinates
// (x, y, OpenGL depth, 1).
void ScreenToNormalizedDeviceCoords(float* point);

// The debug texture over the middle of the view: half its width and 70% of its height.
void DrawDebugTextureOverlay(VTextureObject* texture);
// For screen text (only in a context with render flag 0x800): identity matrices, unit 0 alone with
// 2D texturing modulated, flat shading, no depth test, alpha blending, no alpha test, white.
void BeginScreenText(int renderFlags);
// The system font's texture "<systemfont>" from RGBA glyph pixels: clamped, unfiltered, without
// mipmaps (the message service makes it when it loads its font).
VTextureObjectPtr CreateSystemFontTexture(const uint8_t* rgba, int width, int height);
// One glyph quad of the font: the character's glyph (its size and place in the font's texture)
// with its top left at pixel (x, y from the top), in the colour; only with render flag 0x800. The
// quad joins the glyph batch, which FlushScreenText draws.
void DrawScreenTextGlyph(int renderFlags, const QelFont_cl& font, unsigned char character, int x, int y,
                         const uint8_t rgba[4]);
// Draws the batched glyphs in their order: one vertex array per run of glyphs with one texture and
// one colour. Leaves the vertex and texture-coordinate arrays off.
void FlushScreenText();
// After the text that BeginScreenText began: draws what is batched.
void EndScreenText();
// True between BeginScreenText and EndScreenText; text printed outside them is drawn per string.
bool IsScreenTextOpen();

// Before the screen masks are drawn: identity projection and modelview, and no screen-mask render
// state applied yet.
void ResetScreenMaskMatrices();

// The four screen corners (x, y, depth each; top-left, top-right, bottom-right, bottom-left) of a
// screen mask. A depth of 0 lies 10 units beyond the near plane, -1 10 units before the far plane.
void ComputeScreenMaskCorners(const float position[2], const float size[2], float depth, bool rotate,
                              float angle, float centerX, float centerY, float corners[4][3]);
// Texture coordinates (left u, top v, right u, bottom v) of the rectangle (x1, y1)-(x2, y2) of a
// W x H texture; flipped for rendered textures; offset is the half-texel offset or 0.
void ComputeScreenMaskTexCoords(float width, float height, float x1, float y1, float x2, float y2, bool flip,
                                float offset, float uv[4]);
