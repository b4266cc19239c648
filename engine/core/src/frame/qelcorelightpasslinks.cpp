// Serves the light pass: the render-context, renderer and collection calls it makes up from the
// world area.
#include <engine/qelapibaseentity.hpp>
#include <engine/qelapirendercollection.hpp>
#include <engine/qelapirendercontext.hpp>
#include <engine/qelapivisibilityobject.hpp>

#include <renderer/qelcorerenderer.hpp>
#include <world/qelcorelightqueries.hpp>

namespace
{
// Without a current context every bit is set, so no filter bit is masked out.
uint32_t RenderFilterMask()
{
    const QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    return context ? context->GetRenderFilterMask() : 0xFFFFFFFFu;
}

// Without a current context there is no occlusion result to ask for, and the entity counts as
// visible.
bool IsEntityVisibleInContext(int entity)
{
    const QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    return !context || context->GetEntityOcclusionResult(entity) != 0;
}

int32_t MaxShadowDistance()
{
    return g_RendererCore.iMaxShadowDistance;
}

void AppendPrimitive(QelPrimitiveCollection_cl* collection, uint32_t primitive)
{
    if (collection)
        collection->AppendEntry(primitive);
}

void AppendEntity(QelEntityCollection_cl* collection, int entity)
{
    // The sign is checked before the cast, since a negative number would turn into a huge unsigned
    // one. With a table size of 100, entities 1 to 99 pass, while 0 and 100 are dropped.
    if (!collection || entity <= 0 || unsigned(entity) >= QelBaseEntity_cl::ElementManagerGetSize())
        return;
    // A slot in range may still be empty; then nothing is appended.
    if (QelBaseEntity_cl* object = QelBaseEntity_cl::ElementTableAt(unsigned(entity)))
        collection->AppendEntry(object);
}

void AppendVisibilityObject(QelVisibilityObjectCollection_cl* collection, QelVisibilityObject_cl* object)
{
    if (collection && object)
        collection->AppendEntry(object);
}
} // namespace

// The light pass reaches render contexts and collections through this table, which constinit sets
// up before any dynamic initialisation.
constinit const LightPassUpcalls_t g_LightPassUpcalls = {
    .pfnRenderFilterMask = RenderFilterMask,
    .pfnIsEntityVisibleInContext = IsEntityVisibleInContext,
    .pfnMaxShadowDistance = MaxShadowDistance,
    .pfnAppendPrimitive = AppendPrimitive,
    .pfnAppendEntity = AppendEntity,
    .pfnAppendVisibilityObject = AppendVisibilityObject,
};
