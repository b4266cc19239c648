// QelTextureManager_cl (Quelta::TextureManager): the engine's texture service. So far it keeps the
// list of procedural textures, which is empty until procedural textures exist, and gives the
// texture table report.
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

    // The table of the textures in use into the caller's buffer (always terminated): a heading, one
    // line per texture (name, size, flags R resident / A always resident / * missing, memory, last
    // use, references), a legend and the totals; the first piece that does not fit ends it.
    static void GetCurrentUsedTextureTableString(char* buffer, int bufferSize);

private:
    int m_iProceduralTextureCount = 0;
};
