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
// specularity, selected by the flags. The passes come with the render passes: until then none.
LightShaderList_t GatherLightShaders(int light, int flags, VTextureObject* normalMap, int specularity);
