// QelWorld_cl (Quelta::World): the interface to the loaded world. It loads worlds, keeps the world
// file name and the map of named shapes, and answers questions about the world's primitives,
// surfaces, visibility areas, extents and depth fog from the core's world tables. Primitive numbers
// are 1-based (1 to GetNumOfPrimitives). The lookups whose comment names an answer for other numbers
// give it quietly; every other method reports such a number through an assertion and answers none
// (0, false, null; type 0), reading and writing nothing.
#pragma once

#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapisurface.hpp>

#include <kesto/dynarray.hpp>
#include <kesto/vcolorref.hpp>
#include <kesto/vmapstrtoptr.hpp>
#include <kesto/vstring.hpp>
#include <kesto/vvertex.hpp>

#include <cstdint>

class QelCompiledEffect_cl;
class QelModelInterface_cl;
class QelRenderContext_cl;
class QelShape_cl;
class QelSurfaceHandle_cl;
class QelTextureAnimInstance_cl;
class QelVector_cl;
class VTextureObject;
struct QelWorldModelSettings_t;
struct Shader_t;

// Depth fog modes.
enum QEL_DEPTHFOG_Mode
{
    QEL_DEPTHFOG_OFF = 0,
    QEL_DEPTHFOG_LINEAR = 1,
    QEL_DEPTHFOG_EXP = 2,
    QEL_DEPTHFOG_EXP2 = 3
};

// Called by the visible-primitive filtering for each run of primitives of one surface: non-zero
// keeps them.
using QelSurfaceRenderFilterCallback_t = int (*)(int surfaceNumber, QelRenderContext_cl* context);

class QelWorld_cl
{
public:
    QelWorld_cl();
    ~QelWorld_cl();
    QelWorld_cl(const QelWorld_cl&) = delete;
    QelWorld_cl& operator=(const QelWorld_cl&) = delete;

    // ---- Loading

    // LoadWorldEx with the load flags 0xFFFF when entities are wanted, else 0xFFBF (all but 0x40).
    int LoadWorld(const char* name, int withEntities);
    // Tears the old world down (Quelta::BeginWorldLoad), loads the world file and finishes the load
    // (Quelta::EndWorldLoad). Load flag 0x20000 keeps the core's per-entity tables during the load.
    // Always 1.
    int LoadWorldEx(const char* name, int loadFlags);

    // ---- Names and shapes

    const char* GetCurrentWorldName() const { return m_sWorldName.GetSafeStr(); }
    const char* GetWorldName() const { return m_sWorldName.GetSafeStr(); }
    void SetWorldName(const char* name) { m_sWorldName = name; }
    // Stores the shape under its name; a shape already stored under that name is deleted.
    void AddShape(const char* name, QelShape_cl* shape);
    // The shape of exactly that name, or null.
    QelShape_cl* GetShape(const char* name) const;
    // Deletes every shape and empties the map.
    void DeleteAllShapes();
    int GetShapeCount() const { return m_ShapeMap.GetCount(); }
    // Sizes the shape map's hash table (the world file's two shape counts together).
    void InitShapeHashTable(unsigned int size) { m_ShapeMap.InitHashTable(size); }

    // ---- Primitives

    int GetNumOfPrimitives() const;
    // 3 heightfield, 2 patch, 1 polygon, 4 triangle list or strip.
    QEL_PRIMITIVE_Type GetPrimitiveType(int primitive) const;
    bool IsPrimitiveLit(int primitive) const;
    bool IsPrimitiveTranslucent(int primitive) const;
    // 0 for number 0 and numbers above the primitive count.
    int GetPrimitiveCollisionFlags(int primitive) const;
    // The flags of the first primitive with that key; 0 when there is none.
    int GetPrimitiveCollisionFlagsByKey(const char* key) const;
    // The editor user data of the primitive's surface; null for number 0 and numbers above the count.
    const char* GetPrimitiveSurfaceUserData(int primitive) const;
    const char* GetPrimitiveSurfaceUserDataByKey(const char* key) const;
    int GetSurfaceIDFromPrimitiveID(int primitive) const;
    QelSurface_cl* GetSurfaceFromPrimitiveID(int primitive) const;
    // Up to max passes of the primitive's own effect (null for an empty entry); the number copied.
    int GetShaderListFromPrimitiveID(int primitive, Shader_t** passes, int max) const;
    const BBox_t* GetPrimitiveBoundingBoxPtr(int primitive) const;
    // The integer box as floats; false for number 0 and numbers above the count.
    bool GetPrimitiveBoundingBox(int primitive, QelVector_cl& boxMin, QelVector_cl& boxMax) const;
    // The box of the first primitive whose key equals key without regard to case; false when none.
    bool GetPrimitiveBoundingBox(const char* key, QelVector_cl& boxMin, QelVector_cl& boxMax) const;
    // The box of the geometry the last camera pass found visible (its primitives, the entities the
    // current context shows and the camera position), computed once per scene.
    void GetVisibleBoundingBox(QelBoundingBox_cl& box) const;
    // True when the primitive passed the visibility test in the current frame.
    bool DidPrimitivePassVisTest(int primitive) const;
    const char* GetPrimitiveKey(int primitive) const;
    bool GetPrimitiveVisibility(int primitive) const;
    void SetPrimitiveVisibility(int primitive, bool on);
    int GetPrimitiveVisibilityAreaID(int primitive) const;
    // Null for numbers below 1 (without a report).
    QelTextureAnimInstance_cl* GetTextureAnimationFromPrimitive(int primitive) const;
    // The texture of the primitive's lightmap page; null while no lighting information is loaded.
    VTextureObject* GetPrimtiveLightmapTexture(int primitive) const;
    int GetPrimitiveVertexCount(int primitive) const;
    // The vertex count; with an array, the lightmap coordinates of each vertex reference.
    int GetPrimitiveLightmapCoords(int primitive, VMappingVertex* coords) const;

    // ---- Surfaces

    int GetWorldSurfaceCount() const;
    // The surface of 0-based index (surface number index + 1).
    QelSurface_cl* GetWorldSurface(int index) const;
    // The first surface whose name equals name without regard to case (a null name matches every
    // surface); with a list every match is appended and the list resized to their number.
    QelSurface_cl* GetWorldSurfaceByName(const char* name, DynArray_cl<QelSurface_cl*>* list = nullptr) const;
    // The same search giving surface IDs; -1 when nothing matches.
    int GetSurfaceIDFromSurfaceName(const char* name, DynArray_cl<int>* list = nullptr) const;
    // Resets the handle; 1 with the handle set to the first surface of that name, else 0.
    int GetSurfaceHandle(const char* name, QelSurfaceHandle_cl& handle) const;
    // The union of the integer boxes of every primitive of the surface, as floats, starting from
    // the empty box (32000000 / -32000000). False for 0 and for numbers above the surface limit.
    bool GetSurfaceBoundingBox(int surfaceNumber, QelVector_cl& boxMin, QelVector_cl& boxMax) const;
    // The same for the first surface whose name equals name without regard to case.
    bool GetSurfaceBoundingBox(const char* name, QelVector_cl& boxMin, QelVector_cl& boxMax) const;
    // The primitives (ascending) whose surface's base texture is that file; with a list their
    // numbers, stopping once maxCount are stored when maxCount is 0 or more. Returns the count.
    int GetWorldPrimitivesByTexture(const char* textureName, int* list, int maxCount) const;

    // ---- Visibility areas and extents

    int GetNumVisibilityAreas() const;
    // index + 1 for a 0-based index below the area count, else 0.
    int GetVisibilityAreaID(int index) const;
    // The visibility area the box is in (its integer box placed by the area search); 0 for none.
    int AssignBoxToClosestVisibilityArea(const QelBoundingBox_cl& box) const;
    void GetWorldExtensions(float& minX, float& minY, float& minZ, float& maxX, float& maxY,
                            float& maxZ) const;

    // ---- Depth fog

    void EnableLinearDepthFog(int start, int end, VColorRef color);
    void EnableExpDepthFog(float density, VColorRef color);
    void EnableExp2DepthFog(float density, VColorRef color);
    // Mode 0; start, end, density and colour stay.
    void DisableDepthFog();
    // False when fog is off (outputs untouched); for the linear mode start and end with density 0,
    // for the others start = end = 0 and the density.
    bool GetDepthFogStatus(QEL_DEPTHFOG_Mode& mode, VColorRef& color, int& start, int& end,
                           float& density) const;
    bool IsDepthFogEnabled() const { return m_eFogMode > QEL_DEPTHFOG_OFF; }

    // ---- Models from world geometry

    // primitives: a count followed by that many primitive numbers. Returns the model, or null for
    // an empty list or a failed build. With centreOnGeometry the model's origin becomes the centre of
    // the primitives' boxes (written back into origin); with removeFromWorld the primitives are
    // hidden and their collision flags become 0xFFFE.
    QelModelInterface_cl* CreateModelFromWorldGeometry(const char* modelName, const int* primitives,
                                                       QelVector_cl& origin, int centreOnGeometry,
                                                       int removeFromWorld,
                                                       QelWorldModelSettings_t* settings);
    // The same for the primitives with that key; null when there are none.
    QelModelInterface_cl* CreateModelFromWorldGeometry(const char* modelName, const char* key,
                                                       QelVector_cl& origin, int centreOnGeometry,
                                                       int removeFromWorld,
                                                       QelWorldModelSettings_t* settings);
    // The model of a name "WorldModel#<n>": the primitives whose entity model number is n.
    QelModelInterface_cl* CreateWorldEntityModel(const char* modelName, QelVector_cl& origin,
                                                 int centreOnGeometry, int removeFromWorld,
                                                 QelWorldModelSettings_t* settings);

    // ---- The main render context's camera

    // A 4 x 4 float matrix of the main render context's camera, identity without one: its inverse
    // eye matrix, its eye matrix, or its eye rotation. Each call overwrites its own result.
    float* GetInverseEyeMatrix();
    float* GetGLWorldMatrix();
    float* GetGlobalTransformMatrix();
    // The pixel position of a world point in the main render context's view; 0 when the point lies
    // behind its camera or there is no main context.
    int Project2D(const QelVector_cl& point, float& x, float& y);

    // ---- Settings

    // On by default: the heightfield tessellation of a world is cached beside it.
    void SetCacheHeightfieldTesselationOnDisk(int on) { m_bCacheHeightfieldTesselation = on != 0; }
    bool IsCacheHeightfieldTesselationOnDisk() const { return m_bCacheHeightfieldTesselation; }
    void SetSurfaceRenderFilterCallback(QelSurfaceRenderFilterCallback_t callback)
    {
        m_pfnRenderFilter = callback;
    }
    QelSurfaceRenderFilterCallback_t GetSurfaceRenderFilterCallback() const { return m_pfnRenderFilter; }
    // On (1, the default): texture names of world surfaces are relative to the world file's folder.
    void SetTexturePathRelativeToMap(int on) { m_bTexturePathRelativeToMap = (on == 1); }
    bool IsTexturePathRelativeToMap() const { return m_bTexturePathRelativeToMap; }

    // The depth fog the renderer reads.
    QEL_DEPTHFOG_Mode GetFogMode() const { return m_eFogMode; }
    VColorRef GetFogColor() const { return m_FogColor; }

private:
    VString m_sWorldName;
    VMapStrToPtr m_ShapeMap;
    QEL_DEPTHFOG_Mode m_eFogMode = QEL_DEPTHFOG_OFF;
    int m_iFogStart = 5;
    int m_iFogEnd = 8000;
    float m_fFogDensity = 1.0f;
    VColorRef m_FogColor;
    QelSurfaceRenderFilterCallback_t m_pfnRenderFilter = nullptr;
    bool m_bCacheHeightfieldTesselation = true;
    bool m_bTexturePathRelativeToMap = true;
};
