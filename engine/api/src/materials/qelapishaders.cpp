// Serves hosts and the console: the shader system's public face.
#include <engine/qelapishaders.hpp>

#include <materials/qelcoreshaders.hpp>

int QelShaders_cl::GetShaderFXLibCount() const
{
    return g_EffectLibManager.GetNumOfLibs();
}

VShaderFXLib* QelShaders_cl::GetShaderFXLibByIndex(int index) const
{
    return g_EffectLibManager.GetLibByIndex(index);
}
