// The scheduling steps of the visibility objects' occlusion tests in the current render context.
#pragma once

#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapivector.hpp>

class QelVisibilityObject_cl;

// Whether the object is tested this frame in the current render context: a scheduled test, or for an
// active object the context's frame counter and the object's element index meeting modulo the
// interval of its last result. Clears the scheduled test and the issued query, and marks the
// context's record due (0x1) when it is.
bool DecideVisibilityTest(QelVisibilityObject_cl& object);
// Gives the object a query in the current render context when it has none.
void EnsureOcclusionQuery(QelVisibilityObject_cl& object);
// The squared distance from the point to the box; 0 inside.
float GetBoxDistanceSquared(const QelBoundingBox_cl& box, const QelVector_cl& point);
