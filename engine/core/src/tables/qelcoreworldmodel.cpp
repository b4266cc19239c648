// Serves model creation at any step after a load: models from world geometry.
// A model from world geometry waits for the model interface that builds and rebuilds such models:
// until then no model is built and the callers get none.
#include <engine/qelapierror.hpp>
#include <engine/qelapimodelinterface.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapivector.hpp>

#include <tables/qelcoreworldtables.hpp>

bool CreateModelFromWorld(QelModelInterface_cl* model, const int* primitives,
                          const QelWorldModelSettings_t& settings, QelVector_cl& origin, bool centre)
{
    (void)settings;
    (void)origin;
    (void)centre;
    if (!model || !primitives)
        return false;
    Quelta::Error.SystemMessage("Creating Model %s from World Data", model->GetModelFileName());
    return false;
}
