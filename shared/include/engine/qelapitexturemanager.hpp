// QelTextureManager_cl (Quelta::TextureManager): the engine's texture service. So far it keeps the
// list of procedural textures, which is empty until procedural textures exist.
#pragma once

class QelTextureManager_cl
{
public:
    QelTextureManager_cl() = default;
    QelTextureManager_cl(const QelTextureManager_cl&) = delete;
    QelTextureManager_cl& operator=(const QelTextureManager_cl&) = delete;

    // Engine start: empties the procedural texture list.
    void InitProceduralTextures() { m_iProceduralTextureCount = 0; }
    // Engine stop: frees every procedural texture.
    void FreeProceduralTextures() { m_iProceduralTextureCount = 0; }
    // Per rendered context: updates the procedural textures.
    void UpdateProceduralTextures() {}
    int GetProceduralTextureCount() const { return m_iProceduralTextureCount; }

private:
    int m_iProceduralTextureCount = 0;
};
