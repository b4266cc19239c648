// Small operations of the renderer core: the GL lighting switch, 2D rotation by the sine and cosine
// tables, the corona rotation angle, planes of triangles and their clamped light, the projection of a
// point to the screen and the last OpenGL error's text.
#pragma once

#include <engine/qelapiplane.hpp>
#include <engine/qelapivector.hpp>

// On enables GL lighting; off disables it and forgets the last surface material, so that the next
// lit surface sets its material again.
void SetLightingEnabled(bool on);
// Rotates the point about the centre by the angle in degrees, in steps of a tenth of a degree
// (rounded to the nearest step, halves to even) through the sine and cosine tables.
void RotatePoint2D(float point[2], const float centre[2], float angleDegrees);
// The angle of a light's corona in tenths of a degree: half its depth in front of the camera, within
// (-3600, 3600); 0 while the corona rotation switch is off.
float ComputeCoronaRotation(int light);
// The plane of a triangle (nine coordinates): the normalised normal of (p1 - p0) x (p2 - p0) and the
// distance -(p0 . normal).
void PlaneFromTriangle(const float* p, QelPlane_cl& plane);
// -(a . b) x scale clamped to [0, 255]; the scaled form with a further factor 1/256.
float ClampedPlaneLight(float scale, const QelVector_cl& a, const QelVector_cl& b);
float ClampedPlaneLightScaled(float scale, const QelVector_cl& a, const QelVector_cl& b);
// The pixel of a point seen by the current camera (from the top left of the view); false when it
// lies less than 0.001 in front of the camera (or is not a number).
bool ProjectToScreenCore(const QelVector_cl& p, float& x, float& y);
// The same with another least depth (the coronas take the near plane).
bool ProjectToScreenInFront(const QelVector_cl& p, float minimumDepth, float& x, float& y);
// The text of the current OpenGL error.
const char* Get3DAPIErrorStringCore();
