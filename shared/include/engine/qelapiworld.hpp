// QelWorld_cl (Quelta::World): the interface to the loaded world: loading a world by name, the name
// of the world last loaded, the map of named shapes, the texture-path setting that the surface
// records read, and the surface boxes; the other questions about the world grow here.
#pragma once

#include <kesto/vmapstrtoptr.hpp>
#include <kesto/vstring.hpp>

class QelModelInterface_cl;
class QelShape_cl;
class QelVector_cl;
struct QelWorldModelSettings_t;

class QelWorld_cl
{
public:
    QelWorld_cl();
    ~QelWorld_cl();
    QelWorld_cl(const QelWorld_cl&) = delete;
    QelWorld_cl& operator=(const QelWorld_cl&) = delete;

    // LoadWorldEx with the load flags 0xFFFF when entities are wanted, else 0xFFBF (all but 0x40).
    int LoadWorld(const char* name, int withEntities);
    // Tears the old world down (Quelta::BeginWorldLoad), loads the world file and finishes the load
    // (Quelta::EndWorldLoad). Load flag 0x20000 keeps the core's per-entity tables during the load.
    // Always 1.
    int LoadWorldEx(const char* name, int loadFlags);
    void SetWorldName(const char* name) { m_sWorldName = name; }
    const char* GetWorldName() const { return m_sWorldName.GetSafeStr(); }

    // Stores the shape under its name; a shape already stored under that name is deleted.
    void AddShape(const char* name, QelShape_cl* shape);
    // The shape of exactly that name, or null.
    QelShape_cl* GetShape(const char* name) const;
    // Deletes every shape and empties the map.
    void DeleteAllShapes();
    int GetShapeCount() const { return m_ShapeMap.GetCount(); }
    // Sizes the shape map's hash table (the world file's two shape counts together).
    void InitShapeHashTable(unsigned int size) { m_ShapeMap.InitHashTable(size); }

    // On (1, the default): texture names of world surfaces are relative to the world file's folder.
    void SetTexturePathRelativeToMap(int on) { m_bTexturePathRelativeToMap = (on == 1); }
    bool IsTexturePathRelativeToMap() const { return m_bTexturePathRelativeToMap; }

    // The union of the integer boxes of every primitive of the surface, as floats, starting from
    // the empty box (32000000 / -32000000). False for 0 and for numbers above the surface limit.
    bool GetSurfaceBoundingBox(int surfaceNumber, QelVector_cl& boxMin, QelVector_cl& boxMax) const;
    // The same for the first surface whose name equals name without regard to case.
    bool GetSurfaceBoundingBox(const char* name, QelVector_cl& boxMin, QelVector_cl& boxMax) const;

    // The model of the world primitives of one entity reference: name "WorldModel#<n>...". So far
    // the model interface of that name is made (kind 3, with an empty core model) and the geometry
    // of the primitives comes with the world's entity models.
    QelModelInterface_cl* CreateWorldEntityModel(const char* name, QelVector_cl& offset, int reserved,
                                                 int shared, QelWorldModelSettings_t* settings);

private:
    VString m_sWorldName;
    VMapStrToPtr m_ShapeMap;
    bool m_bTexturePathRelativeToMap = true;
};
