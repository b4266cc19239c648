// What the light queries ask of the dynamic-light shader manager: the passes that draw a light.
#pragma once

class QelShaderInstance_cl;
class VTextureObject;

// A count and the shader instances (an entry may be null).
struct LightShaderList_t
{
    unsigned int m_iCount;
    QelShaderInstance_cl* const* m_pShaders;
};

// The passes that draw the light (0: the collapsed lighting) on a surface with that normal map and
// specularity, selected by the flags (2 specular wanted, 4 transparent surface, 8 model, 16 per-pixel
// light passes, 64 shadow pass), each with the cull and alpha state of its surface. The list stays
// valid until the next call.
LightShaderList_t GatherLightShaders(int light, int flags, VTextureObject* normalMap, int specularity);
