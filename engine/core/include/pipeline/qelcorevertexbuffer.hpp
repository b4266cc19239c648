// The drawing of mesh-buffer objects: the collection drawing behind the render loop's mesh-buffer
// passes and the drawing core, which keeps the OpenGL state of the previous object and changes only
// what differs (vertex, normal, colour and texture-coordinate arrays while the buffer stays the
// same, the render state while its key stays the same, the pass state while the same pass is used).
#pragma once

#include <cstdint>

class QelMeshBuffer_cl;
class QelMeshBufferObject_cl;
class QelMeshBufferObjectCollection_cl;
struct Shader_t;

// The drawing state of one collection drawing (drawings never nest), and the sorting switch.
struct MeshBufferDrawState_t
{
    const QelMeshBuffer_cl* pLastBuffer = nullptr; // the buffer whose arrays are set up
    Shader_t* pLastPass = nullptr;                 // the pass last applied
    bool bProjectionDirty = true;                  // the context's projection must be loaded again
    // The modelview matrix is known to be selected. The engine's state set-ups and host code
    // (OnRender overrides, pass callbacks) leave it selected, as between all of the render loop's passes.
    bool bModelviewMode = false;
    bool bSubOrderSorting = false;
    // The objects gathered for one drawing; the array keeps its capacity between frames.
    QelMeshBufferObject_cl** pGathered = nullptr;
    uint32_t iGatheredCapacity = 0;
};
extern MeshBufferDrawState_t g_MeshBufferDraw;
// Frees the gathering array (engine stop).
void FreeMeshBufferDrawState();

// Draws the objects of the collection whose order shares a bit with the mask (with bit 0x2000000
// while rendering into a texture or a cube-map face) and whose visible bitmask meets the current
// context's mesh-buffer-object mask, through OnRender, with the pass or, for null, each with its
// effect or plainly. Nothing at all, not even the set-up, when none qualifies by the order summary.
void RenderMeshBufferObjectCollection(const QelMeshBufferObjectCollection_cl& objects, uint32_t orderMask,
                                      Shader_t* pass);
// The state around the drawing of the gathered objects.
void BeginMeshBufferObjectRendering();
void EndMeshBufferObjectRendering();
// Primitives first .. first + count - 1 of the object's buffer with the pass, the object's or the
// buffer's effect, or plainly.
void RenderMeshBufferObjectCore(QelMeshBufferObject_cl* object, int first, int count, Shader_t* pass);
// The buffer's coordinate sets and channel textures on units 0 to 3, without a pass.
void SetupMeshBufferTextureChannels(const QelMeshBuffer_cl* buffer);
// The pass's stage textures and the buffer's coordinate sets that the stages' generation modes pick.
void SetupShaderTextureChannels(const QelMeshBuffer_cl* buffer, Shader_t* pass);
// The object's placement after the camera (or identity matrices for a buffer without projection).
void SetupMeshBufferObjectMatrix(const QelMeshBufferObject_cl* object);
// The range in the buffer's primitive type, as often as the pass's per-primitive callback asks.
void DrawMeshBufferPrimitives(QelMeshBufferObject_cl* object, int first, int count, Shader_t* pass);
