// Serves world queries at any step after a load: the world interface.
#include <engine/qelapierror.hpp>
#include <engine/qelapimodelinterface.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapishadereffect.hpp>
#include <engine/qelapishape.hpp>
#include <engine/qelapisurface.hpp>
#include <engine/qelapisurfacehandle.hpp>
#include <engine/qelapitextureanim.hpp>
#include <engine/qelapivector.hpp>
#include <engine/qelapiworld.hpp>

#include <models/qelcoremodel.hpp>
#include <models/qelcoreworldmodellinks.hpp>
#include <services/qelcoreframestate.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorelightqueries.hpp>
#include <world/qelcorelitloader.hpp>
#include <world/qelcorevisibility.hpp>
#include <world/qelcoreworldextents.hpp>
#include <world/qelcoreworldpolygons.hpp>

#include <kesto/vassert.hpp>
#include <kesto/vfilehelper.hpp>
#include <kesto/vstring.hpp>

#include <cstring>

namespace
{
// Answers queries about the loaded world from its global tables, and holds the named shapes and
// the depth-fog settings. World primitives and surfaces are numbered from 1, which leaves 0 free
// to mean none, and a primitive number is tested before it indexes a table. Queries by key or name
// first search for the matching number. The functions that build models from world geometry all
// end in one overload, which takes a list whose first element is the number of entries after it.
bool IsPrimitive(int primitive)
{
    return primitive >= 1 && uint32_t(primitive) <= NumOfWorldPolys;
}

// The plain accessors read the tables at the caller's number: one outside the world is reported and
// answered with none instead of reading outside the tables.
bool CheckPrimitive(int primitive)
{
    const bool valid = IsPrimitive(primitive);
    VASSERT_TEXT(valid, "iPrim>=1 && iPrim<=NumOfWorldPolys");
    return valid;
}

// The start value for a union of boxes. GetSurfaceBoundingBox hands it out unchanged when no
// primitive uses the surface.
const BBox_t kEmptyBox = {WORLD_BOX_EMPTY_MIN, WORLD_BOX_EMPTY_MIN, WORLD_BOX_EMPTY_MIN,
                          WORLD_BOX_EMPTY_MAX, WORLD_BOX_EMPTY_MAX, WORLD_BOX_EMPTY_MAX};

void BoxToVectors(const BBox_t& box, QelVector_cl& boxMin, QelVector_cl& boxMax)
{
    boxMin.Set(float(box.m_iMinX), float(box.m_iMinY), float(box.m_iMinZ));
    boxMax.Set(float(box.m_iMaxX), float(box.m_iMaxY), float(box.m_iMaxZ));
}

// The first primitive whose key equals key without regard to case; 0 when none.
int FindPrimitiveByKey(const char* key)
{
    int found = 0;
    // The limit of 1 matters: found has room for a single number.
    return key && FindWorldPrimitivesByKey(key, &found, 1) > 0 ? found : 0;
}

// A surface answers a name query when no name is asked for or its name equals the name without
// regard to case.
bool MatchesSurfaceName(const QelSurface_cl& surface, const char* name)
{
    // A surface without a name fails every query that gives one, even an empty string.
    return !name || (surface.GetName() && kstricmp(surface.GetName(), name) == 0);
}

// Texture names as the texture manager keeps them: '\' becomes '/'.
void ConvertTextureName(const char* name, char* out, size_t size)
{
    size_t i = 0;
    // One place is kept for the terminator: with a size of 8 at most 7 characters are copied and
    // the rest is cut. The size must be at least 1.
    for (; name[i] && i + 1 < size; ++i)
        out[i] = name[i] == '\\' ? '/' : name[i];
    out[i] = '\0';
}
} // namespace

QelWorld_cl::QelWorld_cl() : m_ShapeMap(10) {}

QelWorld_cl::~QelWorld_cl()
{
    DeleteAllShapes();
}

// The world loads (LoadWorld, LoadWorldEx) are defined with the load's steps
// (frame/qelcoreworldload.cpp).

// ---------------------------------------------------------------------------------------------
// Shapes

void QelWorld_cl::AddShape(const char* name, QelShape_cl* shape)
{
    void* previous = nullptr;
    // The map owns its shapes, so a replaced one is deleted. Adding the same pointer again must
    // not delete it, or the map would keep a dangling entry.
    if (m_ShapeMap.Lookup(name ? name : "", previous) && previous != shape)
        delete static_cast<QelShape_cl*>(previous);
    m_ShapeMap.SetAt(name, shape);
}

QelShape_cl* QelWorld_cl::GetShape(const char* name) const
{
    void* shape = nullptr;
    // The returned shape still belongs to the map and lives until its name is given another shape
    // or DeleteAllShapes runs.
    if (!name || !m_ShapeMap.Lookup(name, shape))
        return nullptr;
    return static_cast<QelShape_cl*>(shape);
}

void QelWorld_cl::DeleteAllShapes()
{
    VPOSITION position = m_ShapeMap.GetStartPosition();
    while (position)
    {
        const char* key = nullptr;
        void* shape = nullptr;
        // The position moves on before the shape is deleted. The entries keep dangling pointers
        // until RemoveAll below, so nothing may look up a shape in between.
        m_ShapeMap.GetNextAssoc(position, key, shape);
        delete static_cast<QelShape_cl*>(shape);
    }
    m_ShapeMap.RemoveAll();
}

// ---------------------------------------------------------------------------------------------
// Primitives

int QelWorld_cl::GetNumOfPrimitives() const
{
    return int(NumOfWorldPolys);
}

QEL_PRIMITIVE_Type QelWorld_cl::GetPrimitiveType(int primitive) const
{
    if (!CheckPrimitive(primitive))
        return QEL_PRIMITIVE_Type(0);
    const int type = PrimType[primitive];
    // The type codes form ascending ranges, so the highest is tested first; a heightfield would
    // otherwise pass the patch test as well. Codes below both ranges are told apart by their list
    // kind.
    if (type >= PRIMTYPE_FIRST_HEIGHTFIELD)
        return QEL_PRIMITIVE_HEIGHTFIELD;
    if (type >= PRIMTYPE_FIRST_PATCH)
        return QEL_PRIMITIVE_BEZIERPATCH;
    return PrimListKind[primitive] == PRIMLIST_FAN ? QEL_PRIMITIVE_POLYGON : QEL_PRIMITIVE_TRIANGLELIST;
}

bool QelWorld_cl::IsPrimitiveLit(int primitive) const
{
    return CheckPrimitive(primitive) && PrimLit[primitive] != 0;
}

bool QelWorld_cl::IsPrimitiveTranslucent(int primitive) const
{
    return CheckPrimitive(primitive) && PrimTranslucency[primitive] != 0;
}

int QelWorld_cl::GetPrimitiveCollisionFlags(int primitive) const
{
    // Unlike most accessors here, this one answers 0 for a number outside the world without an
    // assertion.
    return IsPrimitive(primitive) ? PrimCollisionFlags[primitive] : 0;
}

int QelWorld_cl::GetPrimitiveCollisionFlagsByKey(const char* key) const
{
    const int primitive = FindPrimitiveByKey(key);
    return primitive ? PrimCollisionFlags[primitive] : 0;
}

const char* QelWorld_cl::GetPrimitiveSurfaceUserData(int primitive) const
{
    if (!IsPrimitive(primitive))
        return nullptr;
    // Two steps: the primitive gives its surface number, and that number indexes the surface
    // table.
    return WorldSurfaces[PrimSurface[primitive]].GetEditorUserDataString();
}

const char* QelWorld_cl::GetPrimitiveSurfaceUserDataByKey(const char* key) const
{
    const int primitive = FindPrimitiveByKey(key);
    return primitive ? GetPrimitiveSurfaceUserData(primitive) : nullptr;
}

int QelWorld_cl::GetSurfaceIDFromPrimitiveID(int primitive) const
{
    return CheckPrimitive(primitive) ? int(PrimSurface[primitive]) : 0;
}

QelSurface_cl* QelWorld_cl::GetSurfaceFromPrimitiveID(int primitive) const
{
    return CheckPrimitive(primitive) ? &WorldSurfaces[PrimSurface[primitive]] : nullptr;
}

int QelWorld_cl::GetShaderListFromPrimitiveID(int primitive, Shader_t** passes, int max) const
{
    if (!CheckPrimitive(primitive))
        return 0;
    QelCompiledEffect_cl* effect = PrimShaderList[primitive];
    // Without an output array the answer is 0, so a null array cannot be used to ask for the
    // number of passes.
    if (!effect || !passes)
        return 0;
    // The smaller of the two counts wins: an effect with 3 shaders and a max of 2 fills 2 entries
    // and returns 2. A negative max fills nothing and returns 0.
    const int count = effect->GetShaderCount() < max ? effect->GetShaderCount() : max;
    RefCountedPtr<QelShaderInstance_cl>* list = effect->GetShaderList();
    for (int i = 0; i < count; ++i)
        passes[i] = list[i] ? &list[i]->m_Shader : nullptr;
    return count > 0 ? count : 0;
}

const BBox_t* QelWorld_cl::GetPrimitiveBoundingBoxPtr(int primitive) const
{
    // This points into the table itself, in integer coordinates; the overloads below give float
    // copies instead.
    return CheckPrimitive(primitive) ? &PrimBox[primitive] : nullptr;
}

bool QelWorld_cl::GetPrimitiveBoundingBox(int primitive, QelVector_cl& boxMin, QelVector_cl& boxMax) const
{
    // On false the two vectors are left as they were.
    if (!IsPrimitive(primitive))
        return false;
    BoxToVectors(PrimBox[primitive], boxMin, boxMax);
    return true;
}

bool QelWorld_cl::GetPrimitiveBoundingBox(const char* key, QelVector_cl& boxMin, QelVector_cl& boxMax) const
{
    const int primitive = FindPrimitiveByKey(key);
    return primitive ? GetPrimitiveBoundingBox(primitive, boxMin, boxMax) : false;
}

void QelWorld_cl::GetVisibleBoundingBox(QelBoundingBox_cl& box) const
{
    // The box is computed at most once per visibility scene number. A new number or a cleared
    // valid flag forces a new computation, and repeated calls in between reuse the stored box.
    if (!g_VisibleGeometryBox.m_bValid || g_VisibleGeometryBox.m_iSceneNumber != g_iVisSceneNumber)
    {
        ComputeVisibleGeometryBox(g_VisibleGeometryBox.m_Box);
        g_VisibleGeometryBox.m_iSceneNumber = g_iVisSceneNumber;
        g_VisibleGeometryBox.m_bValid = true;
    }
    BoxToVectors(g_VisibleGeometryBox.m_Box, box.m_vMin, box.m_vMax);
}

bool QelWorld_cl::DidPrimitivePassVisTest(int primitive) const
{
    // A stamp counts only when it equals the current frame counter, so old results expire without
    // being cleared: a primitive stamped in frame 41 fails in frame 42.
    return CheckPrimitive(primitive) && PrimVisStamp[primitive] == g_FrameState.m_iFrameCounter;
}

const char* QelWorld_cl::GetPrimitiveKey(int primitive) const
{
    return CheckPrimitive(primitive) ? PrimKey[primitive] : nullptr;
}

bool QelWorld_cl::GetPrimitiveVisibility(int primitive) const
{
    // Exactly 1 means visible here; another nonzero value would not count.
    return CheckPrimitive(primitive) && PrimVisible[primitive] == 1;
}

void QelWorld_cl::SetPrimitiveVisibility(int primitive, bool on)
{
    if (CheckPrimitive(primitive))
        PrimVisible[primitive] = on ? 1 : 0;
}

int QelWorld_cl::GetPrimitiveVisibilityAreaID(int primitive) const
{
    return CheckPrimitive(primitive) ? int(PrimVisArea[primitive]) : 0;
}

QelTextureAnimInstance_cl* QelWorld_cl::GetTextureAnimationFromPrimitive(int primitive) const
{
    if (primitive < 1 || !CheckPrimitive(primitive))
        return nullptr;
    return PrimTextureAnim[primitive].Get();
}

VTextureObject* QelWorld_cl::GetPrimtiveLightmapTexture(int primitive) const
{
    if (!CheckPrimitive(primitive) || !LightMapPages)
        return nullptr;
    const int page = PrimLightmapPage[primitive];
    // Lightmap pages are numbered from 0, unlike primitives and surfaces, so page 0 is valid and a
    // negative number means no page.
    if (page < 0 || uint32_t(page) >= LightMapPageTableSize)
        return nullptr;
    return LightMapPages[page].m_spTexture.Get();
}

int QelWorld_cl::GetPrimitiveVertexCount(int primitive) const
{
    // The first entry of a primitive's vertex references is their count; the references themselves
    // follow it.
    return CheckPrimitive(primitive) ? int(VertexRefs[PrimFirstVertexRef[primitive]]) : 0;
}

int QelWorld_cl::GetPrimitiveLightmapCoords(int primitive, VMappingVertex* coords) const
{
    if (!CheckPrimitive(primitive))
        return 0;
    const uint32_t first = PrimFirstVertexRef[primitive];
    const int count = int(VertexRefs[first]);
    // A null array only asks for the count. The array carries no size, so it must have room for
    // all the vertices.
    if (coords)
        for (int i = 0; i < count; ++i)
        {
            // The 1 skips the count entry: with first at 100 and a count of 4, the coordinates
            // come from entries 101 to 104.
            coords[i].u = VertexRefLightmapU[first + 1 + uint32_t(i)];
            coords[i].v = VertexRefLightmapV[first + 1 + uint32_t(i)];
        }
    return count;
}

// ---------------------------------------------------------------------------------------------
// Surfaces

int QelWorld_cl::GetWorldSurfaceCount() const
{
    return int(SurfaceCounter);
}

QelSurface_cl* QelWorld_cl::GetWorldSurface(int index) const
{
    VASSERT_TEXT(index >= 0 && uint32_t(index) < SurfaceCounter, "iIndex>=0 && iIndex<SurfaceCounter");
    if (index < 0 || uint32_t(index) >= SurfaceCounter)
        return nullptr;
    // The caller counts from 0 and the table from 1, so index 0 gives surface number 1.
    return &WorldSurfaces[index + 1];
}

QelSurface_cl* QelWorld_cl::GetWorldSurfaceByName(const char* name, DynArray_cl<QelSurface_cl*>* list) const
{
    QelSurface_cl* first = nullptr;
    unsigned int found = 0;
    for (uint32_t i = 1; i <= SurfaceCounter; ++i)
    {
        QelSurface_cl& surface = WorldSurfaces[i];
        if (!MatchesSurfaceName(surface, name))
            continue;
        if (!first)
            first = &surface;
        // Without a list the first match is enough. With one the loop goes on to collect the rest,
        // and a null name collects every world surface.
        if (!list)
            break;
        (*list)[found++] = &surface;
    }
    // The final size is the number of matches, so entries from an earlier use of the list do not
    // remain.
    if (list)
        list->Resize(found);
    return first;
}

int QelWorld_cl::GetSurfaceIDFromSurfaceName(const char* name, DynArray_cl<int>* list) const
{
    // None is -1 here, not 0 as in the queries by primitive.
    int first = -1;
    unsigned int found = 0;
    for (uint32_t i = 1; i <= SurfaceCounter; ++i)
    {
        QelSurface_cl& surface = WorldSurfaces[i];
        if (!MatchesSurfaceName(surface, name))
            continue;
        if (first < 0)
            first = surface.GetSurfaceID();
        if (!list)
            break;
        (*list)[found++] = surface.GetSurfaceID();
    }
    if (list)
        list->Resize(found);
    return first;
}

int QelWorld_cl::GetSurfaceHandle(const char* name, QelSurfaceHandle_cl& handle) const
{
    handle.Reset();
    // This test is needed because GetWorldSurfaceByName takes a null name as a match for
    // everything and would return the first surface.
    if (!name)
        return 0;
    QelSurface_cl* surface = GetWorldSurfaceByName(name);
    if (!surface)
        return 0;
    handle.Set(surface->GetSurfaceID());
    return 1;
}

bool QelWorld_cl::GetSurfaceBoundingBox(int surfaceNumber, QelVector_cl& boxMin, QelVector_cl& boxMax) const
{
    if (surfaceNumber <= 0 || uint32_t(surfaceNumber) > g_iMaxSurfaces)
        return false;
    // The box grows over each primitive of the surface: X ranges -64 to 0 and 32 to 128 give -64
    // to 128. Every call walks all world primitives.
    BBox_t box = kEmptyBox;
    for (uint32_t i = 1; i <= NumOfWorldPolys; ++i)
        if (PrimSurface[i] == surfaceNumber)
            box.Expand(PrimBox[i]);
    BoxToVectors(box, boxMin, boxMax);
    // True means the number was in range, not that a primitive was found.
    return true;
}

bool QelWorld_cl::GetSurfaceBoundingBox(const char* name, QelVector_cl& boxMin, QelVector_cl& boxMax) const
{
    if (!name || !WorldSurfaces)
        return false;
    for (uint32_t i = 1; i <= SurfaceCounter; ++i)
        if (MatchesSurfaceName(WorldSurfaces[i], name))
            return GetSurfaceBoundingBox(int(i), boxMin, boxMax);
    return false;
}

int QelWorld_cl::GetWorldPrimitivesByTexture(const char* textureName, int* list, int maxCount) const
{
    if (!textureName)
        return 0;
    char wanted[KESTO_MAX_PATH];
    // Both names are brought to the same slashes before the comparison, so either style of path
    // finds the texture.
    ConvertTextureName(textureName, wanted, sizeof(wanted));
    int count = 0;
    for (uint32_t i = 1; i <= NumOfWorldPolys; ++i)
    {
        VTextureObject* texture = WorldSurfaces[PrimSurface[i]].GetBaseTextureObject();
        if (!texture)
            continue;
        char name[KESTO_MAX_PATH];
        ConvertTextureName(texture->GetFilename(), name, sizeof(name));
        if (kstricmp(name, wanted) != 0)
            continue;
        if (list)
            list[count] = int(i);
        ++count;
        // A limit applies only when there is a list to fill; a negative maxCount removes it. A
        // call without a list counts all matches, which gives the size for a second call.
        if (list && maxCount >= 0 && count >= maxCount)
            break;
    }
    return count;
}

// ---------------------------------------------------------------------------------------------
// Visibility areas and extents

int QelWorld_cl::GetNumVisibilityAreas() const
{
    return int(VisAreaCounter);
}

int QelWorld_cl::GetVisibilityAreaID(int index) const
{
    // Indices from 0 become area numbers from 1, so 0 can report an index out of range.
    return index >= 0 && uint32_t(index) < VisAreaCounter ? index + 1 : 0;
}

int QelWorld_cl::AssignBoxToClosestVisibilityArea(const QelBoundingBox_cl& box) const
{
    BBox_t integerBox;
    integerBox.Set(box, 0);
    return int(FindVisAreaForBox(integerBox, nullptr));
}

void QelWorld_cl::GetWorldExtensions(float& minX, float& minY, float& minZ, float& maxX, float& maxY,
                                     float& maxZ) const
{
    minX = float(g_WorldBox.m_iMinX);
    minY = float(g_WorldBox.m_iMinY);
    minZ = float(g_WorldBox.m_iMinZ);
    maxX = float(g_WorldBox.m_iMaxX);
    maxY = float(g_WorldBox.m_iMaxY);
    maxZ = float(g_WorldBox.m_iMaxZ);
}

// ---------------------------------------------------------------------------------------------
// Depth fog

void QelWorld_cl::EnableLinearDepthFog(int start, int end, VColorRef color)
{
    // Each fog mode stores only its own parameters. Those of the other modes keep their old
    // values, and GetDepthFogStatus hides them.
    m_eFogMode = QEL_DEPTHFOG_LINEAR;
    m_iFogStart = start;
    m_iFogEnd = end;
    m_FogColor = color;
}

void QelWorld_cl::EnableExpDepthFog(float density, VColorRef color)
{
    m_eFogMode = QEL_DEPTHFOG_EXP;
    m_fFogDensity = density;
    m_FogColor = color;
}

void QelWorld_cl::EnableExp2DepthFog(float density, VColorRef color)
{
    m_eFogMode = QEL_DEPTHFOG_EXP2;
    m_fFogDensity = density;
    m_FogColor = color;
}

void QelWorld_cl::DisableDepthFog()
{
    // Only the mode changes; the colour, distances and density stay stored.
    m_eFogMode = QEL_DEPTHFOG_OFF;
}

bool QelWorld_cl::GetDepthFogStatus(QEL_DEPTHFOG_Mode& mode, VColorRef& color, int& start, int& end,
                                    float& density) const
{
    // With fog off none of the outputs is written, so the caller must test the result before using
    // them.
    if (m_eFogMode == QEL_DEPTHFOG_OFF)
        return false;
    mode = m_eFogMode;
    color = m_FogColor;
    if (m_eFogMode == QEL_DEPTHFOG_LINEAR)
    {
        start = m_iFogStart;
        end = m_iFogEnd;
        density = 0.0f;
    }
    else
    {
        // The distances mean nothing to the exponential modes and are reported as 0, as the
        // density is for linear fog.
        start = end = 0;
        density = m_fFogDensity;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Models from world geometry

QelModelInterface_cl* QelWorld_cl::CreateModelFromWorldGeometry(const char* modelName, const int* primitives,
                                                                QelVector_cl& origin, int centreOnGeometry,
                                                                int removeFromWorld,
                                                                QelWorldModelSettings_t* settings)
{
    QelWorldModelSettings_t used;
    // Element 0 holds the number of primitives, so an empty list ends here before a model is
    // created.
    if (!primitives || primitives[0] <= 0)
        return nullptr;
    if (settings)
        used = *settings;
    auto* model = K_NEW QelModelInterface_cl(QelModelInterface_cl::KIND_WORLDMODEL, modelName, origin);
    if (!model)
    {
        Quelta::Error.FatalError("malloc failed (variable: %s)", "pMI");
        return nullptr;
    }
    // Two values are packed into the low 16 bits: 0x0203 passes 3 from the low byte and then 2
    // from the high byte.
    const int levels = uint16_t(used.m_iDetailLevels);
    // The core model is tested first, so the build never receives a null one. Note that the
    // lightmap setting is passed inverted: true when lightmaps are not kept.
    if (!model->GetModel() ||
        !g_WorldModelLinks.pfnCreateModelFromWorld(model->GetModel(), primitives, levels & 0xFF, levels >> 8,
                                                   used.m_bSort != 0, used.m_bKeepLightmaps == 0, origin,
                                                   centreOnGeometry != 0))
    {
        // A model that fails to build holds no reference and no core model; the next purge of the
        // models drops it.
        model->DoUnload();
        return nullptr;
    }
    // A rebuild (an archive read) builds around the centre the geometry was built around.
    model->SetOffset(origin);
    // The world gives up its primitives only after the build has succeeded; a failed build returns
    // earlier and leaves them in the world.
    if (removeFromWorld)
        g_WorldModelLinks.pfnTakeOverWorldPrimitives(primitives);
    return model;
}

QelModelInterface_cl* QelWorld_cl::CreateModelFromWorldGeometry(const char* modelName, const char* key,
                                                                QelVector_cl& origin, int centreOnGeometry,
                                                                int removeFromWorld,
                                                                QelWorldModelSettings_t* settings)
{
    // The first search only counts, with no list and no limit; the second fills a list of exactly
    // that size.
    const int count = FindWorldPrimitivesByKey(key, nullptr, -1);
    if (count <= 0)
        return nullptr;
    // One element more than the matches, for the count in front: three matches give 3 followed by
    // their three numbers.
    DynArray_cl<int> list(unsigned(count) + 1, 0);
    list[0] = FindWorldPrimitivesByKey(key, list.GetDataPtr() + 1, count);
    return CreateModelFromWorldGeometry(modelName, list.GetDataPtr(), origin, centreOnGeometry,
                                        removeFromWorld, settings);
}

QelModelInterface_cl* QelWorld_cl::CreateWorldEntityModel(const char* modelName, QelVector_cl& origin,
                                                          int centreOnGeometry, int removeFromWorld,
                                                          QelWorldModelSettings_t* settings)
{
    // A name of another kind gives null quietly; only a world entity name with a bad number earns
    // the warning below.
    if (!QelModelInterface_cl::IsWorldEntityModel(modelName))
        return nullptr;
    // The number comes from data (an entity's model name): one outside 1..999999 is refused here
    // rather than tripping the reference's assertion.
    const int reference = QelModelInterface_cl::FindWorldEntityModelRef(modelName);
    if (reference < 1)
    {
        Quelta::Error.Warning("World model %s: the reference number must lie between 1 and 999999",
                              modelName);
        return nullptr;
    }
    // The same two passes as for a key, but the primitives are chosen by reference number.
    const int count = FindWorldModelPrimitives(reference, nullptr, 0);
    if (count == 0)
        return nullptr;
    DynArray_cl<int> list(unsigned(count) + 1, 0);
    list[0] = FindWorldModelPrimitives(reference, list.GetDataPtr() + 1, count);
    return CreateModelFromWorldGeometry(modelName, list.GetDataPtr(), origin, centreOnGeometry,
                                        removeFromWorld, settings);
}
