// Serves model creation at any step after a load: models from world geometry.
// A model from world geometry: the box and origin of the world primitives it is made of.
#include <engine/qelapierror.hpp>
#include <engine/qelapimodelinterface.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapivector.hpp>

#include <tables/qelcoreworldtables.hpp>

bool CreateModelFromWorld(QelModelInterface_cl* model, const int* primitives,
                          const QelWorldModelSettings_t& settings, QelVector_cl& origin, bool centre)
{
    (void)settings;
    if (!model || !primitives)
        return false;
    Quelta::Error.SystemMessage("Creating Model %s from World Data", model->GetModelFileName());
    BBox_t box = {WORLD_BOX_EMPTY_MIN, WORLD_BOX_EMPTY_MIN, WORLD_BOX_EMPTY_MIN,
                  WORLD_BOX_EMPTY_MAX, WORLD_BOX_EMPTY_MAX, WORLD_BOX_EMPTY_MAX};
    for (int i = 1; i <= primitives[0]; ++i)
        if (primitives[i] >= 1 && uint32_t(primitives[i]) <= NumOfWorldPolys)
            box.Expand(PrimBox[primitives[i]]);
    if (centre)
        origin.Set(float(box.GetCenterX()), float(box.GetCenterY()), float(box.GetCenterZ()));
    else if (origin.x < float(box.m_iMinX) || origin.x > float(box.m_iMaxX) ||
             origin.y < float(box.m_iMinY) || origin.y > float(box.m_iMaxY) ||
             origin.z < float(box.m_iMinZ) || origin.z > float(box.m_iMaxZ))
        Quelta::Error.SystemMessage("WARNING: World->Model Conversion: Center out of Bounding Range!");
    return true;
}
