// The render pipeline's side of the renderer core: the steps that work on the current render
// context (the scene step, the drawing of the frame's debug queue, the projection of points with
// the context's camera) and the core's hooks into the main render context.
//
// So far the scene step sets the frame up and runs the context's render loop, whose first pass
// clears the frame; the world, entity and effect passes come with their subsystems.
#pragma once

class QelVector_cl;

// The scene step of the current render context (asserts "pContext"): the frame set-up, the wait
// for the driver when the second video-wait switch is on, the context's render loop and the error
// check.
void RenderSceneCore();
// The per-frame OpenGL and camera set-up of the current render context: context switch, polygon
// mode, projection constants, vertical sync, clear colour, the first-frame work, the view matrices,
// depth range, front faces, lighting model and depth function.
void SetupFrame();
// Once after each core start: vertical sync, the texture-detail scale and the light change
// detection's reference frame.
void FirstFrameSetup();
// The core's projection scales, clip distances, projection constants and camera from the current
// render context's field of view, view size, clip planes and camera.
void ComputeProjectionConstants();
// The model lighting fallback over the visible entities, by their cache state (upper four bits:
// caching switched off as a fallback, lower four: frames counted by the model drawing): a
// fallback counted 4 frames gets caching back (state 0), an entity counted 2 frames without one
// loses it (state 0x80); either change marks the entity changed in this frame.
void UpdateEntityCacheability();
// The texture-detail scale (1.0, 0.5 or 0.25 for texture detail 2, 1, 0).
extern float g_fTextureDetailScale;
// Draws the queued debug triangles, then the queued lines, into the current render context; nothing
// when there is none or its render flags lack 0x2000.
void RenderDebugQueue();
// The pixel position (from the view's top left) of a point seen by the current context's camera;
// false, with x and y untouched, when the point is less than 0.001 in front of the camera or there
// is no camera.
bool ProjectPointToScreen(const QelVector_cl& point, float* x, float* y);
// Sets the renderer core's main-context hooks (g_MainContextHooks); once, when the library loads.
void InstallMainContextHooks();
