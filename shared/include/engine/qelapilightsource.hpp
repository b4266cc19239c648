// QelLightSource_cl: the interface object of one light. Its number is at once its slot in the light
// element table and in the core's per-light arrays. So far a light keeps its number and key; its
// placement, animations and core state come with the light sources.
#pragma once

#include <engine/qelapielementmanager.hpp>
#include <engine/qelapitypedengineobject.hpp>

#include <kesto/vstring.hpp>

class QelLightSource_cl : public QelTypedEngineObject_cl, public QelElementManager_cl<QelLightSource_cl*>
{
public:
    // The world reader's light for core entry number (1 or more): listed under that number.
    QelLightSource_cl(int number, int style, const char* key);
    ~QelLightSource_cl() override;
    QelLightSource_cl(const QelLightSource_cl&) = delete;
    QelLightSource_cl& operator=(const QelLightSource_cl&) = delete;

    const char* GetKey() const { return m_sKey.AsChar(); }
    // Starts the light's triggered behaviour (its animations come with the light sources).
    void Trigger() {}

    // Once per frame after the think pass: light animations and the lights' following of their
    // parents.
    static void HandleAllLightSources(float frameTime);
    int GetStyle() const { return m_iStyle; }

private:
    int m_iStyle = 0;
    VString m_sKey;
};
