// VTextureObject: a texture known by its file name and load flags, a stream resource of its
// texture manager. This slice keeps what the engine hands to a texture when it names one (name,
// flag word, modifier and its parameter, heightmap compression); pixels and upload grow here with
// the texture subsystem.
#pragma once

#include "vresource.hpp"

class VTextureObject;

// Texture modifier: (texture, bits per pixel, pixels, 0, 0, width, height, mip level, out internal
// format, parameter) -> new pixels, owned by the caller.
using VTexModifierFunc_t = uint8_t* (*)(VTextureObject* texture, int bitsPerPixel, uint8_t* data, int, int,
                                        int width, int height, int mipLevel, unsigned int& internalFormat,
                                        float parameter);

class VTextureObject : public VStreamResource
{
public:
    VTextureObject(VResourceManager* manager, const char* fileName, unsigned int flags);
    ~VTextureObject() override = default;

    unsigned int GetLoadFlags() const { return m_iLoadFlags; }
    void SetLoadFlags(unsigned int flags) { m_iLoadFlags = flags; }

    void SetModifier(VTexModifierFunc_t function, float parameter)
    {
        m_pModifierFunc = function;
        m_fModifierParam = parameter;
    }
    VTexModifierFunc_t GetModifierFunction() const { return m_pModifierFunc; }
    float GetModifierParameter() const { return m_fModifierParam; }

    // Heightmaps: whether the texel data is kept in compressed 4x4 blocks.
    void SetHeightmapCompression(bool compressed) { m_bHeightmapCompression = compressed; }
    bool GetHeightmapCompression() const { return m_bHeightmapCompression; }

    // True when someone besides the manager holds the texture.
    bool IsUsed() const { return GetRefCount() > 1; }

    // Status bits; STATUS_MISSING marks the replacement handed out for a file that was not found.
    static constexpr uint8_t STATUS_MISSING = 2;
    void SetStatusFlag(uint8_t flag) { m_iStatus = uint8_t(m_iStatus | flag); }
    void RemoveStatusFlag(uint8_t flag) { m_iStatus = uint8_t(m_iStatus & ~flag); }
    uint8_t GetStatus() const { return m_iStatus; }
    bool IsMissing() const { return (m_iStatus & STATUS_MISSING) != 0; }

private:
    uint8_t m_iStatus = 0;
    unsigned int m_iLoadFlags = 0;
    VTexModifierFunc_t m_pModifierFunc = nullptr;
    float m_fModifierParam = 0.0f;
    bool m_bHeightmapCompression = false;
};

using VTextureObjectPtr = VSmartPtr<VTextureObject>;
