// QelLightSource_cl: a light of the scene, listed in its element table. So far only the frame's
// light-source step exists; lights themselves come with the entities.
#pragma once

#include <engine/qelapielementmanager.hpp>

class QelLightSource_cl : public QelElementManager_cl<QelLightSource_cl*>
{
public:
    // Once per frame after the think pass: light animations and the lights' following of their
    // parents.
    static void HandleAllLightSources(float frameTime);

protected:
    QelLightSource_cl() = default;
    ~QelLightSource_cl() = default;
};
