// Serves model loading: the renderer's functions behind the models' calls up the stack.
#include <models/qelcoremodelupcalls.hpp>
#include <renderer/qelcoredynlightshaders.hpp>
#include <renderer/qelcorefastgeom.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcoretangentspace.hpp>

namespace
{
// The setting is an integer in the renderer's state; this wrapper reads it at the time of the
// call, so a later change is seen by the models.
bool IsBumpmapCompressionOn()
{
    return g_RendererCore.bBumpmapCompression != 0;
}
} // namespace

// The geometry functions go into the table without a translating wrapper, so both sides have to
// use the same number for this kind.
static_assert(GEOMETRY_KIND_RENDER_VERTICES == GEOMMEM_FAST_BLOCK, "render vertices are vertex data");

// Constant initialisation fills the table before dynamic initialisers run, whatever their order.
constinit const ModelUpcalls_t g_ModelUpcalls = {
    .pfnAllocGeometryMemory = AllocIndexMemory,
    .pfnFreeGeometryMemory = FreeIndexMemory,
    .pfnLockGeometryMemory = LockGeometryMemory,
    .pfnUnlockGeometryMemory = UnlockGeometryMemory,
    .pfnReserveAlignedScratchBuffer = ReserveAlignedScratchBuffer,
    .pfnFreeFastGeometryMemory = FreeFastGeometryMemory,
    .pfnComputeTriangleTangentSpace = ComputeTriangleTangentSpace,
    .pfnIsBumpmapCompressionOn = IsBumpmapCompressionOn,
    .pfnCreateEnvMapShaders = CreateEnvMapShaders,
};
