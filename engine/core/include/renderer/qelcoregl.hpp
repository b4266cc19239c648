// The render-state cache: a shadow of the OpenGL state the renderer changes most, and the setters
// that issue a call only when asked for a value other than the shadow's. The renderer start resets
// the shadows (ResetGLStateCache); every render-context activation makes them invalid
// (InvalidateGLStateCache), so that the next setter of each state reaches OpenGL whatever it asks
// for. The texture-unit shadows live with the core texture manager (materials/qelcoretexturemanager.hpp).
//
// Also here: the shader-pass render state (ApplyShaderPassState and its reset), the texture
// level-of-detail bias and the cube-map services behind QelShaders_cl.
#pragma once

#include <renderer/qelcoreopengl.hpp>

#include <cstdint>

struct Shader_t;
class VShaderProgramBaseClass;
class VTextureObject;

// The invalid values: none a setter argument takes.
constexpr uint8_t GLSTATE_INVALID_BYTE = 255;
constexpr uint32_t GLSTATE_INVALID_ENUM = 65535;
constexpr int32_t GLSTATE_INVALID_FRONTFACE = -1;
constexpr uint32_t GLSTATE_INVALID_ALPHAREF = 0xFFFFFFFFu; // the bit pattern compared
constexpr int GLSTATE_MAX_TEXTURE_UNITS = 8;

// The shadows, one copy for the program.
struct GLStateShadow_t
{
    const float* pTextureMatrix[GLSTATE_MAX_TEXTURE_UNITS]; // null = identity; 1 invalid
    uint32_t iBlendSrc, iBlendDst;                          // engine blend factors
    uint8_t bBlending;
    uint32_t iShadeModel; // engine shade model
    uint32_t iDepthMask;
    uint32_t iDepthFunc; // engine compare
    uint8_t bCulling;
    uint32_t iCullFace;   // engine cull face
    int32_t iFrontFace;   // 1 clockwise, 0 counter-clockwise
    uint8_t iPolygonMode; // 1 lines, 0 fill
    uint8_t bAlphaTest;
    uint32_t iAlphaRef; // bit pattern of the float
    uint8_t bFog;
    uint32_t iClientActiveUnit;
    uint8_t bVertexArray, bNormalArray, bColorArray;
    uint8_t bTexCoordArray[GLSTATE_MAX_TEXTURE_UNITS]; // per client unit
    uint8_t iVerticalSync;                             // written by the frame set-up
    Shader_t* pCurrentShaderPass;                      // the pass last applied, null after a reset
};
extern GLStateShadow_t g_GLState;

// The pointer value of an invalid texture-matrix shadow.
inline const float* InvalidTextureMatrix()
{
    return reinterpret_cast<const float*>(uintptr_t(1));
}

// While on, SetCullFace culls the other side: back (2) becomes front (1), every other face back.
// The render pipeline sets it at each render-context activation.
extern bool g_bReverseCulling;

// The renderer start's reset (in this order): texture matrices null and texture-coordinate arrays
// 0 on all units; blend factors, depth function, depth mask and shade model 0; blending 0; cull
// face 0; culling 255; client unit 0; colour array 0; alpha test 0; alpha reference -1; fog 0; no
// current pass; then lighting off and the texture manager's unit reset.
void ResetGLStateCache();
// Every shadow to its invalid value, after the texture manager's unit reset.
void InvalidateGLStateCache();
// The actual OpenGL state (not the shadows) as text in a block of at most 64 KB from the base
// library's allocator (KestoDealloc_dbg frees it).
char* DumpGLState();

// ---- Cached setters (engine values)
void SetBlendFunc(int source, int destination);
void EnableBlending();
// Also makes both blend factors invalid, so the next SetBlendFunc always reaches OpenGL.
void DisableBlending();
void SetShadeModel(int mode);
void SetDepthMask(int flag);
void SetDepthFunc(int compare);
void EnableCulling();
void DisableCulling();
void SetCullFace(int face);
// 0 culling off; any other value culling on with that face.
void SetCullMode(int mode);
// A double-sided world primitive (PrimCullMode not 0) gets culling off, every other back faces.
void SetPrimitiveCullMode(int primitive);
void SetFrontFaceCW();
void SetFrontFaceCCW();
void SetWireframe(bool on);
void EnableAlphaTest();
void DisableAlphaTest();
// GL_GEQUAL with the reference; compared by bit pattern.
void SetAlphaRef(float reference);
// Fog on with the world's depth-fog settings as they are now (sent only on the change to on).
void EnableFog();
void DisableFog();
void SetClientActiveTextureUnit(int unit);
void EnableVertexArray();
void DisableVertexArray();
void EnableNormalArray();
void DisableNormalArray();
void EnableColorArray();
void DisableColorArray();
// On the client-active unit; while its shadow is invalid the call is issued without a shadow.
void EnableTexCoordArray();
void DisableTexCoordArray();
// Compared by pointer (null = identity): new contents under the same pointer are not sent. Leaves
// the matrix mode at GL_TEXTURE.
void SetTextureMatrix(const float* matrix, int unit);

// Forwards to the core texture manager; the four enables run under profiling element 315.
void SetActiveTextureUnit(int unit);
void EnableTexture2D(int unit);
void DisableTexture2D(int unit);
void EnableTextureCubeMap(int unit);
void DisableTextureCubeMap(int unit);

// Both sides of a shadow volume in one pass (ATI_separate_stencil): culling off, back faces
// increment on depth fail and front faces decrement (swapped under reverse culling). False, doing
// nothing, without the extension.
bool SetupSeparateStencilVolumeOps();

// ---------------------------------------------------------------------------------------------------
// Shader-pass render state

// Applies the pass's render state, programs and per-stage texture set-up through the cached
// setters; nothing at all when it is the current pass and its changed flag (m_bReapply) is clear.
void ApplyShaderPassState(Shader_t* pass);
// Empty operations the callers run before a run of passes and after each apply.
void BeginShaderPasses();
void CommitShaderPassState();
// Back to the renderer's default state (every unit untextured, no generation, identity texture
// matrix, replace); nothing when no pass is current.
void ResetShaderPassState();
// The apply function of the program's syntax with the pass and the program; the syntax's
// required bits join the active-program mask. A syntax without a back-end applies nothing.
void ApplyShaderProgram(Shader_t* pass, VShaderProgramBaseClass* program);
void ClearActiveProgramMask();
// GL_TEXTURE_LOD_BIAS_EXT on every unit (the last stays selected); nothing without the extension.
void ApplyTextureLODBias(float bias);

// The cube-map services behind QelShaders_cl; each needs EXT_texture_cube_map (false without) and
// makes the texture the current cube-map texture.
// An empty size x size RGB cube map whose faces are rendered from the position.
bool CreateCubeMapCore(VTextureObject* texture, const float* position, int size);
// One face (0 to 5) from memory: RGBA for 32 bits per pixel, RGB otherwise.
bool UploadCubemapFaceCore(VTextureObject* texture, int size, int bitsPerPixel, int face, const void* data);
// The six faces from six image files (square, of one size).
bool LoadCubeMapCore(VTextureObject* texture, const char* const fileNames[6]);
// The last texture given to one of the three.
extern VTextureObject* g_pCurrentCubeMapTexture;
// Renders the scene from the position as cube-map face 0 to 5 into the window's size x size corner,
// or with the context (its camera turned to the face, its target). Defined with render-to-texture.
class QelRenderContext_cl;
void RenderCubeMapFace(int face, const float* position, int size, QelRenderContext_cl* context = nullptr);
