// QelWorld_cl (Quelta::World): the interface to the loaded world. So far: loading a world by name
// and the name of the world last loaded; the questions about the world grow here.
#pragma once

#include <kesto/vstring.hpp>

class QelWorld_cl
{
public:
    QelWorld_cl() = default;
    QelWorld_cl(const QelWorld_cl&) = delete;
    QelWorld_cl& operator=(const QelWorld_cl&) = delete;

    // LoadWorldEx with the load flags 0xFFFF when entities are wanted, else 0xFFBF (all but 0x40).
    int LoadWorld(const char* name, int withEntities);
    // Tears the old world down (Quelta::BeginWorldLoad), loads the world file and finishes the load
    // (Quelta::EndWorldLoad). Load flag 0x20000 keeps the core's per-entity tables during the load.
    // Always 1.
    int LoadWorldEx(const char* name, int loadFlags);

    void SetWorldName(const char* name) { m_sWorldName = name; }
    const char* GetWorldName() const { return m_sWorldName.GetSafeStr(); }
    // Deletes every named shape of the world (none exist yet).
    void DeleteAllShapes() {}

private:
    VString m_sWorldName;
};
