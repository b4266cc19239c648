// QelTextureAnimInstance_cl: the running state of an animated texture on one primitive or model,
// held through counted references. Its playback comes with the texture animations.
#pragma once

#include <kesto/vrefcounter.hpp>

class QelTextureAnimInstance_cl : public VRefCounter
{
public:
    QelTextureAnimInstance_cl() = default;
    ~QelTextureAnimInstance_cl() override = default;
};

// Advances every texture animation instance by the frame time (seconds); once per frame.
void HandleAllTextureAnimations(float frameTime);
