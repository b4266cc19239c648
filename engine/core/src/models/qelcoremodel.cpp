// Serves the world load and entity creation: model records.
#include <engine/qelapierror.hpp>
#include <engine/qelapimodelinterface.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapisurface.hpp>

#include <models/qelcoremodel.hpp>

#include <kesto/kestomemory.hpp>

#include <kesto/varchive.hpp>
#include <kesto/vassert.hpp>
#include <kesto/vstring.hpp>

#include <cstdlib>

QelSurface_cl* GetCoreModelSurface(int modelIndex, int surfaceIndex)
{
    (void)modelIndex;
    (void)surfaceIndex;
    // No model interface is registered until the model subsystem loads models.
    const bool modelFound = false;
    VASSERT_TEXT(modelFound, "pMI && pMI->GetCoreModel()");
    return nullptr;
}

QelSurface_cl* CoreModel::GetSurface(int i) const
{
    VASSERT_TEXT(m_pSurface, "m_pSurface");
    VASSERT_TEXT(unsigned(i) < m_iNumSurfaces, "iIndex<m_iNumSurfaces");
    if (!m_pSurface || unsigned(i) >= m_iNumSurfaces)
        return nullptr;
    return &m_pSurface[i];
}

VArchive& operator<<(VArchive& archive, const QelCoreModelInstance& instance)
{
    archive << int(instance.m_iFlags) << instance.m_fMaxShadowVolumeDistance
            << (unsigned int)(instance.m_AmbientColor.ToUInt());
    return archive;
}

VArchive& operator>>(VArchive& archive, QelCoreModelInstance& instance)
{
    int flags = 0;
    unsigned int colour = 0;
    archive >> flags >> instance.m_fMaxShadowVolumeDistance >> colour;
    instance.m_iFlags = uint32_t(flags);
    instance.m_AmbientColor = VColorRef::FromUInt(colour);
    return archive;
}

// ---------------------------------------------------------------------------------------------------
// Models built from memory

namespace
{
constexpr uint32_t kMaxModelPolygons = 65000;

const char* ModelName(const CoreModel* model)
{
    return model->m_pAPIModel ? model->m_pAPIModel->GetModelFileName() : "";
}
} // namespace

CoreModel::~CoreModel()
{
    delete[] m_pBones;
    if (m_pOwnedSurfaces)
    {
        if (m_pSurface == m_pOwnedSurfaces)
            m_pSurface = nullptr;
        delete[] m_pOwnedSurfaces;
    }
    KestoDealloc_dbg(m_pVertices);
    KestoDealloc_dbg(m_pPolygons);
}

bool AllocateModelData(const ModelCreateInfo_t& info, CoreModel* model)
{
    if (!model || info.iSurfaceCount < 0 || info.iVertexCount < 0 || info.iPolygonCount < 0 ||
        info.iBoneCount != 0)
        return false;
    KestoDealloc_dbg(model->m_pVertices);
    KestoDealloc_dbg(model->m_pPolygons);
    delete[] model->m_pOwnedSurfaces;
    model->m_pVertices = nullptr;
    model->m_pPolygons = nullptr;
    model->m_pOwnedSurfaces = nullptr;
    model->m_pSurface = nullptr;
    model->m_iNumVertices = model->m_iNumPolygons = model->m_iNumSurfaces = 0;
    model->m_iVertexCapacity = model->m_iPolygonCapacity = model->m_iSurfaceCapacity = 0;
    if (info.iVertexCount > 0)
        model->m_pVertices = static_cast<CoreModelVertex_t*>(
            KestoAlloc_dbg(sizeof(CoreModelVertex_t) * size_t(info.iVertexCount), __FILE__, __LINE__));
    if (info.iPolygonCount > 0)
        model->m_pPolygons = static_cast<CoreModelPolygon_t*>(
            KestoAlloc_dbg(sizeof(CoreModelPolygon_t) * size_t(info.iPolygonCount), __FILE__, __LINE__));
    if (info.iSurfaceCount > 0)
        model->m_pOwnedSurfaces = K_NEW QelSurface_cl[size_t(info.iSurfaceCount)];
    if ((info.iVertexCount > 0 && !model->m_pVertices) || (info.iPolygonCount > 0 && !model->m_pPolygons) ||
        (info.iSurfaceCount > 0 && !model->m_pOwnedSurfaces))
    {
        Quelta::Error.FatalError("malloc failed (variable: %s)", "pModel data");
        return false;
    }
    model->m_iVertexCapacity = uint32_t(info.iVertexCount);
    model->m_iPolygonCapacity = uint32_t(info.iPolygonCount);
    model->m_iSurfaceCapacity = uint32_t(info.iSurfaceCount);
    model->m_pSurface = model->m_pOwnedSurfaces;
    return true;
}

int ParseModelSurface(CoreModel* model, const char* name, const char* directory, int specularity,
                      const char* baseTexture, const char* normalMap, float bumpScale, int surfaceType,
                      int lightingMode, int transparency, int property16, int property8,
                      const uint8_t ambient[3], const char* effects)
{
    (void)directory;
    (void)baseTexture;
    (void)normalMap;
    (void)bumpScale;
    (void)effects;
    if (specularity < 0 || specularity > 8)
    {
        Quelta::Error.FatalError("Invalid specularity value in model %s: %i", ModelName(model), specularity);
        return -1;
    }
    if (model->m_iNumSurfaces >= model->m_iSurfaceCapacity)
    {
        Quelta::Error.FatalError("Too many surfaces defined in model %s.", ModelName(model));
        return -1;
    }
    const int index = int(model->m_iNumSurfaces++);
    QelSurface_cl& surface = model->m_pSurface[index];
    surface.SetName(name);
    surface.m_iSpecularLevel = int16_t(specularity);
    surface.m_iPrimitiveType = int16_t(surfaceType);
    surface.m_iLightingMode = int16_t(lightingMode);
    surface.m_iTransparencyType = int16_t(transparency);
    surface.m_iRecordValue = uint16_t(property16);
    surface.m_bManipsAllowed = uint8_t(property8);
    if (ambient)
        surface.m_AmbientColor = VColorRef(ambient[0], ambient[1], ambient[2]);
    if (specularity > 0)
        model->m_bHasSpecularSurfaces = 1;
    return index;
}

void AddModelVertex(CoreModel* model, const float* position, const float* normal, const float* uv,
                    const float* uv2)
{
    if (model->m_iNumVertices >= model->m_iVertexCapacity)
    {
        Quelta::Error.FatalError("Too many vertices defined in model %s.", ModelName(model));
        return;
    }
    CoreModelVertex_t& vertex = model->m_pVertices[model->m_iNumVertices++];
    for (int i = 0; i < 3; ++i)
    {
        vertex.fPosition[i] = position ? position[i] : 0.0f;
        vertex.fNormal[i] = normal ? normal[i] : 0.0f;
    }
    for (int i = 0; i < 2; ++i)
    {
        vertex.fUV[i] = uv ? uv[i] : 0.0f;
        vertex.fUV2[i] = uv2 ? uv2[i] : 0.0f;
    }
}

void AddModelPolygon(CoreModel* model, int vertexCount, const int* vertexNumbers, int surface)
{
    if (vertexCount > 3)
    {
        Quelta::Error.FatalError("Model %s has a polygon that has more than three vertices!",
                                 ModelName(model));
        return;
    }
    if (surface < 0 || uint32_t(surface) >= model->m_iNumSurfaces)
    {
        Quelta::Error.FatalError("Invalid Surface assigned to Model %s", ModelName(model));
        return;
    }
    if (model->m_iNumPolygons >= model->m_iPolygonCapacity || model->m_iNumPolygons >= kMaxModelPolygons)
    {
        Quelta::Error.FatalError("Too many object polygons defined in model %s", ModelName(model));
        return;
    }
    CoreModelPolygon_t& polygon = model->m_pPolygons[model->m_iNumPolygons];
    for (int i = 0; i < 3; ++i)
    {
        const int number = i < vertexCount ? vertexNumbers[i] : 0;
        VASSERT_TEXT(number >= 1 && uint32_t(number) <= model->m_iNumVertices, "vertex number in range");
        if (number < 1 || uint32_t(number) > model->m_iNumVertices)
            return;
        polygon.iVertex[i] = number;
    }
    polygon.iSurface = surface;
    ++model->m_iNumPolygons;
}

void BuildModelArrays(CoreModel* model)
{
    (void)model;
}

int GetWorldEntityModelRef(const char* name)
{
    constexpr char kPrefix[] = "WorldModel#";
    constexpr size_t kLength = sizeof(kPrefix) - 1;
    if (!name || kstrnicmp(name, kPrefix, kLength) != 0)
        return -1;
    const char* number = name + kLength;
    if (*number == '<')
        ++number;
    int n = int(std::strtol(number, nullptr, 10));
    VASSERT_TEXT(n >= 1 && n < 1000000, "iRef>=1 && iRef<1000000");
    return n;
}
