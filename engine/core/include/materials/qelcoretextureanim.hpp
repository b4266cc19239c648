// The texture animations' step of the frame and the records of the per-entity lists.
#pragma once

#include <engine/qelapitextureanim.hpp>

#include <cstdint>

// Advances every texture animation instance by the frame time (seconds); once per frame.
void HandleAllTextureAnimations(float frameTime);

// End of every world load: each world primitive whose surface's base texture (or, for a heightfield,
// whose heightmap) is an animated texture in use gets a new animation instance of it (defined with
// the world, api/src/world/qelapitexturemanagerworld.cpp).
void CreateAllTextureAnimInstances();

// One entry of an entity's list of the distinct animated textures of its model, each with its
// instance (both referenced). The first entry's count is the number of entries.
struct ObjectTaListEntry_t
{
    uint16_t m_iCount = 0;
    VSmartPtr<VTextureObject> m_spTexture;
    VSmartPtr<QelTextureAnimInstance_cl> m_spInstance;
};
// At most this many entries in one entity's list.
constexpr int MAX_OBJECT_TEXTURE_ANIMS = 1024;

// The frame of the texture to draw: the current frame of the instance when the texture is
// animated and the frame exists, else the texture itself.
inline VTextureObject* GetAnimatedTextureFrame(VTextureObject* texture,
                                               const QelTextureAnimInstance_cl* instance)
{
    if (!texture || !instance || !texture->IsAnimated() || instance->GetFirstFrame() != texture)
        return texture;
    VTextureObject* frame = instance->GetCurrentFrame();
    return frame ? frame : texture;
}
