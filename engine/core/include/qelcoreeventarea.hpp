// The core's queries over event areas.
#pragma once

#include <cstdint>

// The event areas that contain the entity (by its core slot): out[0] the count, then the element
// indices of the areas in ascending order; outWords is the room of out (the count included), and no
// more areas than fit are written (the first overflow is reported). With physicsOnly, only areas
// that define physics count. True when at least one area contains the entity.
bool GetEventAreasContainingEntity(int entity, int32_t* out, int outWords, bool physicsOnly);
