// Serves the world load (effect assignment) and the frame's shader passes: compiled effects.
#include <engine/qelapishadereffect.hpp>

QelCompiledEffect_cl::~QelCompiledEffect_cl()
{
    delete[] m_pShaders;
}

bool QelCompiledEffect_cl::AddShaderInstance(QelShaderInstance_cl* instance)
{
    if (m_iShaderCount == UINT16_MAX)
        return false;
    auto* list = new (std::nothrow) RefCountedPtr<QelShaderInstance_cl>[size_t(m_iShaderCount) + 1];
    if (!list)
        return false;
    for (uint16_t i = 0; i < m_iShaderCount; ++i)
        list[i] = m_pShaders[i];
    list[m_iShaderCount] = instance;
    delete[] m_pShaders;
    m_pShaders = list;
    ++m_iShaderCount;
    return true;
}
