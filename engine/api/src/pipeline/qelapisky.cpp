// Serves the host's sky set-up and the sky block of chunk files: skies, their layers and the
// activation that hands the visible layers to the active sky state.
#include <engine/qelapisky.hpp>

#include <pipeline/qelcorescenestep.hpp>
#include <pipeline/qelcoresky.hpp>
#include <services/qelcorestrings.hpp>

#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>

#include <kesto/vchunkfile.hpp>

#include <cstdio>

namespace
{
constexpr int32_t kSkyBlockMagic = 0x324AB642;
constexpr int32_t kSkyBlockVersion = 1;
// A name read from the block takes at most this many bytes.
constexpr int kSkyNameBytes = 259;

// Frees the old text and keeps a heap copy of the new one (none for null).
void ReplaceName(char*& slot, const char* text)
{
    // The copy is made before the old text is freed, so a slot can safely be given its own current
    // text.
    char* copy = text ? WorldDupString(text) : nullptr;
    WorldFreeString(slot);
    slot = copy;
}

uint8_t IntensityByte(float intensity)
{
    // The negated test sends NaN to 0 together with negative values. The result is truncated, so
    // 0.25 gives 63.
    if (!(intensity > 0.0f))
        intensity = 0.0f;
    if (intensity > 1.0f)
        intensity = 1.0f;
    return uint8_t(255.0f * intensity);
}

void CopyLayerToSlot(const QelSkyLayer_cl& layer, SkyLayer_t& slot)
{
    // The slot receives its own copies of the names, so later changes to the layer do not reach
    // it. Visibility is not copied: Activate passes only visible layers.
    slot.iIntensity = layer.GetIntensityByte();
    slot.fHeightScale = layer.GetHeightScale();
    slot.fHeightPos = layer.GetHeightPos();
    slot.fWidthPos = layer.GetWidthPos();
    slot.iBlending = uint8_t(layer.GetBlendingType());
    slot.iMapping = uint8_t(layer.GetMappingType());
    slot.fScrollSpeed[0] = layer.GetUMovement();
    slot.fScrollSpeed[1] = layer.GetVMovement();
    slot.fTextureScale[0] = layer.GetTextureUScale();
    slot.fTextureScale[1] = layer.GetTextureVScale();
    // An unset name becomes null in the slot, which WriteSlot turns back into an empty string.
    ReplaceName(slot.pszTexture, layer.GetTextureFile()[0] ? layer.GetTextureFile() : nullptr);
    for (int f = 0; f < SKY_CUBE_FACES; ++f)
        ReplaceName(slot.pszFaces[f], layer.GetCubemapTexture(f)[0] ? layer.GetCubemapTexture(f) : nullptr);
    slot.iWrap = uint8_t(layer.GetWrappingStatus());
    // Scrolling starts from zero again each time a layer is handed over.
    slot.fScrollOffset[0] = slot.fScrollOffset[1] = 0.0f;
}

bool WriteSlot(VChunkFile& file, const SkyLayer_t& slot)
{
    // These three bytes lead every layer, and the mapping comes first because it decides what
    // follows: wrap, nine floats and one name for 0 or 1, six names for 2, nothing more for other
    // values. ReadSlot must follow the same order.
    bool ok = file.WriteChar(char(slot.iMapping)) && file.WriteChar(char(slot.iBlending)) &&
              file.WriteChar(char(slot.iIntensity));
    if (slot.iMapping == 0 || slot.iMapping == 1)
    {
        // The order of this array is the layout in the file; the pointer array in ReadSlot has to
        // match it entry by entry.
        const float values[9] = {slot.fHeightScale,     slot.fHeightPos,       slot.fWidthPos,
                                 slot.fScrollSpeed[0],  slot.fScrollSpeed[1],  slot.fTextureScale[0],
                                 slot.fTextureScale[1], slot.fScrollOffset[0], slot.fScrollOffset[1]};
        ok = ok && file.WriteChar(char(slot.iWrap));
        for (float value : values)
            ok = ok && file.WriteFloat(value);
        ok = ok && file.WriteString(slot.pszTexture ? slot.pszTexture : "");
    }
    else if (slot.iMapping == 2)
        for (const char* face : slot.pszFaces)
            ok = ok && file.WriteString(face ? face : "");
    return ok;
}

bool ReadByte(VChunkFile& file, uint8_t& value)
{
    // Goes through char and back to uint8_t, so a stored 200 returns as 200 even where char is
    // signed.
    char c = 0;
    if (!file.ReadChar(&c))
        return false;
    value = uint8_t(c);
    return true;
}

bool ReadName(VChunkFile& file, char*& slot)
{
    char name[kSkyNameBytes + 1];
    if (!file.ReadString(name, int(sizeof(name))))
        return false;
    // An empty name is passed on as text, not as null, unlike in CopyLayerToSlot. WriteSlot writes
    // the same for both.
    ReplaceName(slot, name);
    return true;
}

bool ReadSlot(VChunkFile& file, SkyLayer_t& slot)
{
    // Values go straight into the given slot, so a read that fails halfway leaves the earlier
    // fields already replaced.
    if (!ReadByte(file, slot.iMapping) || !ReadByte(file, slot.iBlending) || !ReadByte(file, slot.iIntensity))
        return false;
    if (slot.iMapping == 0 || slot.iMapping == 1)
    {
        // Same order as the values array in WriteSlot.
        float* values[9] = {&slot.fHeightScale,     &slot.fHeightPos,       &slot.fWidthPos,
                            &slot.fScrollSpeed[0],  &slot.fScrollSpeed[1],  &slot.fTextureScale[0],
                            &slot.fTextureScale[1], &slot.fScrollOffset[0], &slot.fScrollOffset[1]};
        if (!ReadByte(file, slot.iWrap))
            return false;
        for (float* value : values)
            if (!file.ReadFloat(value))
                return false;
        return ReadName(file, slot.pszTexture);
    }
    if (slot.iMapping == 2)
        for (char*& face : slot.pszFaces)
            if (!ReadName(file, face))
                return false;
    return true;
}

// A block's header fields that must be sound before anything of the state is replaced.
bool AcceptBlockCounts(VChunkFile& file, int32_t segments, int32_t layers)
{
    char message[160];
    // The layer count bounds the loop that fills the slot array, so it is checked first. The
    // minimum for segments applies only when there are layers: a block with 0 layers and 0
    // segments passes.
    if (layers < 0 || layers > SKY_MAX_LAYERS)
        std::snprintf(message, sizeof(message), "skyconfig layer count %d lies outside 0..%d", int(layers),
                      SKY_MAX_LAYERS);
    else if (segments < 0 || segments > SKY_MAX_SEGMENTS || (layers > 0 && segments < SKY_MIN_SEGMENTS))
        std::snprintf(message, sizeof(message),
                      "skyconfig segment count %d lies outside %d..%d (16-bit indices)", int(segments),
                      SKY_MIN_SEGMENTS, SKY_MAX_SEGMENTS);
    else
        return true;
    file.SetError(message);
    return false;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Layers

void QelSkyLayer_cl::Reset()
{
    m_bVisible = 0;
    // The old names are freed here, so the pointers must already be null or owned by this layer
    // when Reset is called.
    WorldFreeString(m_pszTextureFile);
    m_pszTextureFile = nullptr;
    m_fHeightScale = 6.5f;
    m_fHeightPos = 2.5f;
    m_fWidthPos = 0.0f;
    m_eBlending = QEL_SKY_TRANSP_MULTIPLICATIVE;
    m_eMapping = QEL_SKY_MAPPING_DOME;
    m_fUMovement = m_fVMovement = 0.0f;
    m_fTextureUScale = m_fTextureVScale = 3.7f;
    m_iWrapping = 0;
    for (char*& face : m_pszCubemapFaces)
    {
        WorldFreeString(face);
        face = nullptr;
    }
    m_iIntensity = 255;
}

void QelSkyLayer_cl::CopyFrom(const QelSkyLayer_cl& other)
{
    if (&other == this)
        return;
    m_bVisible = other.m_bVisible;
    // Each layer owns its strings, so names are duplicated; sharing the pointer would free it
    // twice.
    ReplaceName(m_pszTextureFile, other.m_pszTextureFile);
    m_fHeightScale = other.m_fHeightScale;
    m_fHeightPos = other.m_fHeightPos;
    m_fWidthPos = other.m_fWidthPos;
    m_eBlending = other.m_eBlending;
    m_eMapping = other.m_eMapping;
    m_fUMovement = other.m_fUMovement;
    m_fVMovement = other.m_fVMovement;
    m_fTextureUScale = other.m_fTextureUScale;
    m_fTextureVScale = other.m_fTextureVScale;
    m_iWrapping = other.m_iWrapping;
    for (int f = 0; f < 6; ++f)
        ReplaceName(m_pszCubemapFaces[f], other.m_pszCubemapFaces[f]);
    m_iIntensity = other.m_iIntensity;
}

void QelSkyLayer_cl::SetTextureFile(const char* fileName)
{
    ReplaceName(m_pszTextureFile, fileName);
}

void QelSkyLayer_cl::SetCubemapTextures(const char* plusX, const char* minusX, const char* plusY,
                                        const char* minusY, const char* plusZ, const char* minusZ)
{
    // The faces are stored with minus before plus on each axis, while the parameters arrive plus
    // first. Index 0 is therefore minusX and index 1 plusX, and GetCubemapTexture and the slots
    // use this stored order.
    ReplaceName(m_pszCubemapFaces[0], minusX);
    ReplaceName(m_pszCubemapFaces[1], plusX);
    ReplaceName(m_pszCubemapFaces[2], minusY);
    ReplaceName(m_pszCubemapFaces[3], plusY);
    ReplaceName(m_pszCubemapFaces[4], minusZ);
    ReplaceName(m_pszCubemapFaces[5], plusZ);
}

const char* QelSkyLayer_cl::GetCubemapTexture(int face) const
{
    // Returns an empty string for an unset face or an index outside 0 to 5, so callers such as
    // CopyLayerToSlot can look at the first character without a null test.
    return face >= 0 && face < 6 && m_pszCubemapFaces[face] ? m_pszCubemapFaces[face] : "";
}

void QelSkyLayer_cl::SetIntensity(float intensity)
{
    m_iIntensity = IntensityByte(intensity);
}

// ---------------------------------------------------------------------------------------------
// Skies

QelSky_cl::QelSky_cl(QelBaseEntity_cl* owner, int segments) : m_iSegments(segments), m_pOwner(owner)
{
    // The parent is optional: without an owner, a hook or a parent from that hook, the sky is
    // still created and registered, just unconnected.
    if (owner && g_ParticleGroupEntityHooks.pfnModuleParent)
        if (QelModuleSystemParent_cl* parent = g_ParticleGroupEntityHooks.pfnModuleParent(owner))
            ModSysConnect(parent);
    ElementManagerAdd();
}

QelSky_cl::~QelSky_cl()
{
    if (IsListed())
        ElementManagerRemove();
}

void QelSky_cl::ModSysNotifyFunctionOnDisconnect(int deleteFlag)
{
    // Cleared before the base class handles the disconnect, so nothing here touches the object
    // after that call.
    m_pOwner = nullptr;
    QelModuleSystemChild_cl::ModSysNotifyFunctionOnDisconnect(deleteFlag);
}

void QelSky_cl::SetLayer(int i, const QelSkyLayer_cl* layer)
{
    if (i < 0 || i >= MAX_LAYERS || !layer)
        return;
    QelSkyLayer_cl& target = m_Layers[i];
    target.CopyFrom(*layer);
    // A layer that is set becomes visible whatever the source's own flag says.
    target.m_bVisible = 1;
    // Dome layers are forced to wrap, overriding the status copied from the source.
    if (target.m_eMapping == QEL_SKY_MAPPING_DOME)
        target.m_iWrapping = 1;
}

void QelSky_cl::ShowLayer(int i)
{
    // Changes only this sky's layer. The active state holds just the layers that were visible at
    // activation, so the change shows after the next Activate.
    if (i >= 0 && i < MAX_LAYERS)
        m_Layers[i].m_bVisible = 1;
}

void QelSky_cl::HideLayer(int i)
{
    if (i >= 0 && i < MAX_LAYERS)
        m_Layers[i].m_bVisible = 0;
}

bool QelSky_cl::IsLayerHidden(int i) const
{
    // An index out of range counts as hidden.
    return i < 0 || i >= MAX_LAYERS || !m_Layers[i].m_bVisible;
}

void QelSky_cl::SetDrawingOrder(int first, int second, int third, int fourth)
{
    // Stored unchecked; Activate and the intensity methods test each entry when they use it. An
    // index listed twice is handed over twice.
    m_iDrawingOrder[0] = first;
    m_iDrawingOrder[1] = second;
    m_iDrawingOrder[2] = third;
    m_iDrawingOrder[3] = fourth;
}

void QelSky_cl::Activate()
{
    SkyConfig_t& sky = g_SkyConfig;
    sky.iSegments = m_iSegments;
    int k = 0;
    for (int position = 0; position < MAX_LAYERS; ++position)
    {
        const int l = m_iDrawingOrder[position];
        // Skipped layers leave no gap, so slot k can differ from both position and layer index.
        // With the order 2, 0, 3, 1 and layer 0 hidden, slots 0 to 2 get layers 2, 3 and 1, and
        // the count becomes 3.
        if (l < 0 || l >= MAX_LAYERS || !m_Layers[l].m_bVisible)
            continue;
        CopyLayerToSlot(m_Layers[l], sky.layers[k]);
        ++k;
    }
    // Slots beyond the count keep their old contents, including their names, until a later layer
    // overwrites them.
    sky.iLayerCount = k;
    sky.iActiveSky = int(GetNumber());
    sky.pfnRebuild = &RebuildSky;
    // Comes last, once the slots, count and segments all describe the new sky.
    RebuildSky();
}

void QelSky_cl::Deactivate()
{
    // A sky that is not the active one must not blank the sky of another. The recorded number
    // stays, so IsActive goes on returning true for this sky.
    if (IsActive())
        g_SkyConfig.iLayerCount = 0;
}

bool QelSky_cl::IsActive() const
{
    // The active sky is known by its element number, not by pointer. Loading a sky block does not
    // change that number.
    return g_SkyConfig.iActiveSky == int(GetNumber());
}

void QelSky_cl::SetLayerIntensity(int i, float intensity)
{
    if (i < 0 || i >= MAX_LAYERS)
        return;
    // Here the index is a position in the drawing order, not a layer index as in SetLayer: with
    // the order 2, 0, 3, 1, index 0 addresses layer 2.
    const int l = m_iDrawingOrder[i];
    if (l < 0 || l >= MAX_LAYERS)
        return;
    m_Layers[l].SetIntensity(intensity);
    if (IsActive())
        g_SkyConfig.layers[l].iIntensity = m_Layers[l].m_iIntensity;
}

float QelSky_cl::GetLayerIntensity(int i) const
{
    if (i < 0 || i >= MAX_LAYERS)
        return 0.0f;
    const int l = m_iDrawingOrder[i];
    return l >= 0 && l < MAX_LAYERS ? m_Layers[l].GetIntensity() : 0.0f;
}

void QelSky_cl::SetLayerUVMovement(int i, float u, float v)
{
    if (i < 0 || i >= MAX_LAYERS)
        return;
    m_Layers[i].SetUMovement(u);
    m_Layers[i].SetVMovement(v);
    if (IsActive())
    {
        g_SkyConfig.layers[i].fScrollSpeed[0] = u;
        g_SkyConfig.layers[i].fScrollSpeed[1] = v;
    }
}

void QelSky_cl::SetAlwaysVisible(int on)
{
    // Only exactly 1 switches it on; 2 or -1 switch it off. The setting lives in the shared state,
    // so it holds for all skies.
    g_SkyConfig.bAlways = on == 1 ? 1 : 0;
}

bool QelSky_cl::IsAlwaysVisible()
{
    return g_SkyConfig.bAlways != 0;
}

void QelSky_cl::SetUseDepthFog(int on)
{
    // Shared by all skies as well, and again on only for exactly 1.
    g_SkyConfig.bFog = on == 1 ? 1 : 0;
}

int QelSky_cl::GetUseDepthFog() const
{
    return g_SkyConfig.bFog;
}

// ---------------------------------------------------------------------------------------------
// The sky block

int QelSky_cl::SerializeSkyConfig(VChunkFile& file)
{
    SkyConfig_t& sky = g_SkyConfig;
    if (!file.IsLoading())
    {
        // Limited to the slots that exist, so that the count in the header equals the number of
        // layers written after it.
        const int layers = sky.iLayerCount < 0                ? 0
                           : sky.iLayerCount > SKY_MAX_LAYERS ? SKY_MAX_LAYERS
                                                              : sky.iLayerCount;
        // Stops at the first failed write. The loading branch below reads these fields in the same
        // order.
        bool ok = file.WriteInt(kSkyBlockMagic) && file.WriteInt(kSkyBlockVersion) &&
                  file.WriteChar(char(sky.bAlways)) && file.WriteChar(char(sky.bFog)) &&
                  file.WriteInt(sky.iSegments) && file.WriteInt(layers);
        for (int k = 0; k < layers && ok; ++k)
            ok = WriteSlot(file, sky.layers[k]);
        return ok && !file.HasFailed() ? 1 : 0;
    }

    int32_t magic = 0, version = 0;
    if (!file.ReadInt(&magic))
        return 0;
    if (magic != kSkyBlockMagic)
    {
        file.SetError("This is not a valid skyconfig stream position");
        return 0;
    }
    if (!file.ReadInt(&version))
        return 0;
    if (version != kSkyBlockVersion)
    {
        file.SetError("Invalid skyconfig version number");
        return 0;
    }
    // The header is read into locals, so a truncated or rejected one leaves the active sky state
    // as it was.
    uint8_t always = 0, fog = 0;
    int32_t segments = 0, layers = 0;
    if (!ReadByte(file, always) || !ReadByte(file, fog) || !file.ReadInt(&segments) || !file.ReadInt(&layers))
        return 0;
    if (!AcceptBlockCounts(file, segments, layers))
        return 0;
    // The shared state is replaced only from here on, after the counts have passed; the slot loop
    // relies on that check to stay inside the array.
    sky.bAlways = always;
    sky.bFog = fog;
    sky.iSegments = segments;
    sky.iLayerCount = layers;
    for (int k = 0; k < layers; ++k)
        if (!ReadSlot(file, sky.layers[k]))
            return 0;
    if (file.HasFailed())
        return 0;
    // Reached only when every slot was read without a stream error, so the sky is rebuilt once
    // from complete data.
    sky.pfnRebuild = &RebuildSky;
    RebuildSky();
    return 1;
}
