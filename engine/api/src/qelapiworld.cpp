/*
 * Loads worlds, keeps named shapes and answers queries about world surfaces. The shape map owns
 * its shapes: they are deleted when replaced, by DeleteAllShapes or with the world. Surface
 * queries read global tables in which surfaces and polygons count from 1.
 */
#include <engine/qelapimodelinterface.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapishape.hpp>
#include <engine/qelapisurface.hpp>
#include <engine/qelapivector.hpp>
#include <engine/qelapiworld.hpp>

#include <qelcoreentitytables.hpp>
#include <qelcoreworldload.hpp>
#include <qelcoreworldtables.hpp>

#include <kesto/vstring.hpp>

QelWorld_cl::QelWorld_cl() : m_ShapeMap(10) {}

QelWorld_cl::~QelWorld_cl()
{
    DeleteAllShapes();
}

int QelWorld_cl::LoadWorld(const char* name, int withEntities)
{
    // The two values differ only in bit 0x40, which asks for the entities.
    return LoadWorldEx(name, withEntities ? 0xFFFF : 0xFFBF);
}

int QelWorld_cl::LoadWorldEx(const char* name, int loadFlags)
{
    // Bit 0x20000 turns the flag off for the load, so QelGame_cl::FreeAllEntities leaves existing
    // entities alone. It must be set before the load begins and restored afterwards, or later
    // frees would be skipped too.
    g_bEntityTableFlag = (loadFlags & 0x20000) == 0 ? 1 : 0;
    Quelta::BeginWorldLoad();
    SetWorldName(name);
    LoadWorldFile(name, loadFlags);
    Quelta::EndWorldLoad();
    g_bEntityTableFlag = 1;
    return 1;
}

void QelWorld_cl::AddShape(const char* name, QelShape_cl* shape)
{
    void* previous = nullptr;
    // Adding the same pointer again under its name must not delete it; only a different shape is
    // replaced.
    if (m_ShapeMap.Lookup(name ? name : "", previous) && previous != shape)
        delete static_cast<QelShape_cl*>(previous);
    m_ShapeMap.SetAt(name, shape);
}

QelShape_cl* QelWorld_cl::GetShape(const char* name) const
{
    void* shape = nullptr;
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
        m_ShapeMap.GetNextAssoc(position, key, shape);
        delete static_cast<QelShape_cl*>(shape);
    }
    // Until this call the map still points to the deleted shapes.
    m_ShapeMap.RemoveAll();
}

bool QelWorld_cl::GetSurfaceBoundingBox(int surfaceNumber, QelVector_cl& boxMin, QelVector_cl& boxMax) const
{
    if (surfaceNumber == 0 || surfaceNumber < 0 || uint32_t(surfaceNumber) > g_iMaxSurfaces)
        return false;
    // Starts as an empty box for Expand to widen. A surface with no polygons still returns true
    // and hands back these empty limits.
    BBox_t box = {WORLD_BOX_EMPTY_MIN, WORLD_BOX_EMPTY_MIN, WORLD_BOX_EMPTY_MIN,
                  WORLD_BOX_EMPTY_MAX, WORLD_BOX_EMPTY_MAX, WORLD_BOX_EMPTY_MAX};
    for (uint32_t i = 1; i <= NumOfWorldPolys; ++i)
        if (PrimSurface[i] == surfaceNumber)
            box.Expand(PrimBox[i]);
    boxMin.Set(float(box.m_iMinX), float(box.m_iMinY), float(box.m_iMinZ));
    boxMax.Set(float(box.m_iMaxX), float(box.m_iMaxY), float(box.m_iMaxZ));
    return true;
}

bool QelWorld_cl::GetSurfaceBoundingBox(const char* name, QelVector_cl& boxMin, QelVector_cl& boxMax) const
{
    if (!name || !WorldSurfaces)
        return false;
    // Names match without regard to case, and the lowest surface number wins.
    for (uint32_t i = 1; i <= SurfaceCounter; ++i)
        if (WorldSurfaces[i].m_pszName && kstricmp(WorldSurfaces[i].m_pszName, name) == 0)
            return GetSurfaceBoundingBox(int(i), boxMin, boxMax);
    return false;
}

QelModelInterface_cl* QelWorld_cl::CreateWorldEntityModel(const char* name, QelVector_cl& offset,
                                                          int reserved, int shared,
                                                          QelWorldModelSettings_t* settings)
{
    (void)reserved;
    (void)shared;
    (void)settings;
    if (!QelModelInterface_cl::IsWorldEntityModel(name))
        return nullptr;
    return K_NEW QelModelInterface_cl(QelModelInterface_cl::KIND_MEMORY, name, offset);
}
