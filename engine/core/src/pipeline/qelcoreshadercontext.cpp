// Serves the renderers: whether a pass is drawn in the current render context.
#include <engine/qelapirendercontext.hpp>

#include <materials/qelcoreshaders.hpp>

bool IsShaderEnabledInCurrentContext(const Shader_t* shader)
{
    if (!shader)
        return false;
    const QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    const uint32_t key = context ? context->GetContextKey() : 0xFFFFFFFFu;
    return (shader->m_iRenderContextMask & key) != 0;
}
