// The texture of a lightmap page made from RGB texels in memory (defined with the base passes).
#pragma once

#include <renderer/qelcorebasepasses.hpp>
