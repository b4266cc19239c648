// QelCompiledEffect_cl: a shader effect compiled for the graphics card, held by surfaces,
// primitives and light sources through counted references. Its passes come with the effect system.
#pragma once

#include <kesto/vrefcounter.hpp>

class QelCompiledEffect_cl : public VRefCounter
{
public:
    QelCompiledEffect_cl() = default;
    ~QelCompiledEffect_cl() override = default;
};
