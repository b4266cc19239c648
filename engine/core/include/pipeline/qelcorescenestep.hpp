// The render pipeline's side of the renderer core: the steps that work on the current render
// context (the scene step, the drawing of the frame's debug queue, the projection of points with
// the context's camera) and the core's hooks into the main render context.
#pragma once

class QelBaseEntity_cl;
class QelMatrix3x3_cl;
class QelModuleSystemParent_cl;
class QelVector_cl;

// What a context camera needs of the entity it follows, which lives above the pipeline: its
// rotation and position (false when there is none), and moving it. The scene area installs them
// (InstallCameraEntityHooks) when the library loads; until then an attached camera stays put.
struct CameraEntityHooks_t
{
    bool (*pfnGetPlacement)(const QelBaseEntity_cl* entity, QelMatrix3x3_cl& rotation,
                            QelVector_cl& position) = nullptr;
    void (*pfnIncPosition)(QelBaseEntity_cl* entity, const QelVector_cl& delta) = nullptr;
};
extern CameraEntityHooks_t g_CameraEntityHooks;
// Defined by the scene area.
void InstallCameraEntityHooks();

// What a particle group needs of its parent entity: the entity as a module-system parent. The scene
// area installs it (InstallParticleGroupEntityHooks) when the library loads; until then a group
// given a parent entity stays unconnected.
struct ParticleGroupEntityHooks_t
{
    QelModuleSystemParent_cl* (*pfnModuleParent)(QelBaseEntity_cl* entity) = nullptr;
};
extern ParticleGroupEntityHooks_t g_ParticleGroupEntityHooks;
// Defined by the scene area.
void InstallParticleGroupEntityHooks();

// The scene step of the current render context (asserts "pContext"): the frame set-up, the visible
// collections, the polygon chunks seen in this scene made ready, the translucent sort, the wait for
// the driver when the second video-wait switch is on, the occlusion results and queries, the
// context's render loop, the far-clip flag cleared and the error check.
void RenderSceneCore();
// The result pass of the portals' and entities' occlusion queries in the current render context
// (with NV_occlusion_query, render flag 0x400 and a switch of them on): when results are due (the
// camera's last visibility frame is before the context's), an issued query of fewer than 5 pixels
// hides its portal or entity; when not, every record counts as visible and forgets its issue.
void FetchOcclusionQueryResults();
// The per-frame OpenGL and camera set-up of the current render context: context switch, polygon
// mode, projection constants, vertical sync, clear colour, the first-frame work, the view matrices,
// depth range, front faces, lighting model and depth function.
void SetupFrame();
// Once after each core start: vertical sync, the texture-detail scale and the light change
// detection's reference frame.
void FirstFrameSetup();
// The core's per-frame projection constants: 1 / half the view width and height (halves as
// integers) and the depth terms -(far + near) / (far - near), -2 far near / (far - near) of the
// render depth and the near plane.
void ComputeProjectionConstants();
// Before drawing: with render flag 0x4 of the current context the visible world primitives are
// dropped; otherwise, with the world's surface render filter installed, only those whose surface
// it keeps for the current context stay (in order; one call per run of equal surfaces).
void FilterVisiblePrimitivesBySurface();
// Whether the line through the current camera position and the point meets the polygon (one of
// its fan triangles) where it crosses the polygon's plane.
bool DoesLineHitPrimitive(int primitive, float x, float y, float z);
// Whether the light lies at least the near plane in front of the current camera.
bool IsLightInFrontOfCamera(int light);
// The model lighting fallback over the visible entities, by their cache state (upper four bits:
// caching switched off as a fallback, lower four: frames counted by the model drawing): a
// fallback counted 4 frames gets caching back (state 0), an entity counted 2 frames without one
// loses it (state 0x80); either change marks the entity changed in this frame.
void UpdateEntityCacheability();
// Draws the queued debug triangles, then the queued lines, into the current render context; nothing
// when there is none or its render flags lack 0x2000.
void RenderDebugQueue();
// The pixel position (from the view's top left) of a point seen by the current context's camera;
// false, with x and y untouched, when the point is less than 0.001 in front of the camera or there
// is no camera.
bool ProjectPointToScreen(const QelVector_cl& point, float* x, float* y);
// Sets the renderer core's main-context hooks (g_MainContextHooks); once, when the library loads.
void InstallMainContextHooks();
