// The engine's static resource managers and the core resource system, built at load in this order
// and destroyed in the reverse order. The managers of later subsystems exist here with their names,
// flags and display colours; those subsystems give them their own classes.
#include <qelcoreresourcesystem.hpp>

#include <engine/qelapiresourcesystem.hpp>

#include <kesto/vmemorystreammanager.hpp>

VMemoryStreamManager g_MemoryStreamManager("MemoryStreams", VRESOURCEMANAGERFLAG_VIEWER, 0);
VResourceManager g_EffectLibManager("EffectLibs", VRESOURCEMANAGERFLAG_VIEWER, 0);
QelResourceManager_cl g_EffectManager("Effects");
QelResourceManager_cl g_ShaderInstanceManager("ShaderInstances");
// Flag 8: unused textures are purged at the end of every world load.
VTextureManager g_TextureManager;
QelResourceManager_cl g_CollisionMeshManager("CollisionMeshes");
QelResourceManager_cl g_DynlightShaderManager("DynlightShaders");
QelResourceManager_cl g_ShadowMapManager("ShadowMaps");
CoreResourceSystem g_CoreResourceSystem;
QelResourceManager_cl g_MeshBufferManager("MeshBuffer");
QelResourceManager_cl g_BitmapManager("Bitmaps");
QelResourceManager_cl g_ModelManager("Models");
QelResourceManager_cl g_BoneAnimSetManager("BoneAnimSets");
QelResourceManager_cl g_ShaderIncludeManager("ShaderIncludes");

namespace
{
// "MemoryStreams" is also a reference-counted stream manager: one permanent reference keeps a
// handle's last release from deleting the static object.
[[maybe_unused]] const bool g_bMemoryStreamsPinned = (g_MemoryStreamManager.AddRef(), true);
} // namespace
