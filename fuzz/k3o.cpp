// Loads arbitrary bytes as a model file (.k3o) from a data folder: no input may crash, leak, write
// past a buffer or hang; fatal errors and warnings of bad files are taken over. A model that loads
// is queried through its interface: its geometry is copied, a sequence is made for each of its
// vertex animations and its phases are searched by time.
#include "fuzzsupport.hpp"

#include <engine/qelapimodelinterface.hpp>

#include <models/qelcoremodel.hpp>
#include <services/qelcoreresourcesystem.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
const std::string& Folder()
{
    static const std::string folder = fuzzsupport::AddTempDataFolder("k3o");
    return folder;
}

void Exercise(QelModelInterface_cl* model)
{
    std::vector<QelCompactObjectVertex_t> vertices(size_t(model->GetNumOfVertices()));
    std::vector<QelCompactObjectTriangle_t> triangles(size_t(model->GetNumOfPolygons()));
    if (model->CopyCompactModelVertices(vertices.data(), -1, 7) != int(vertices.size()) ||
        model->CopyCompactModelTriangles(triangles.data(), -1) != int(triangles.size()))
        std::abort();
    for (const QelCompactObjectTriangle_t& t : triangles)
        for (uint16_t v : t.iVertex)
            if (v >= vertices.size())
                std::abort();
    for (int i = 0; i < model->GetNumOfSequences(QEL_MODELANIM_MUSCLE); ++i)
    {
        QelModelAnimSequence_cl* sequence =
            model->GetSequence(QEL_MODELANIM_MUSCLE, model->GetSequenceName(QEL_MODELANIM_MUSCLE, i), i + 1);
        if (!sequence)
            continue;
        for (float seconds : {-1.0f, 0.0f, 0.05f, 0.3f, 7.0f})
        {
            const float phase = sequence->GetPhaseByTime(seconds);
            if (!(phase >= 0.0f) || phase > float(sequence->GetNumOfPhases()))
                std::abort();
            sequence->GetTimeByPhase(phase);
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::SilenceEngineAndAbortOnAssert();
    fuzzsupport::WriteFile(Folder() + "/fuzz.k3o", data, size);
    {
        QelModelInterfacePtr model =
            K_NEW QelModelInterface_cl(QelModelInterface_cl::KIND_FILE, "fuzz.k3o", QelVector_cl());
        if (!model)
            std::abort();
        if (model->IsLoaded() != (model->GetModel() != nullptr))
            std::abort();
        if (model->GetModel())
            Exercise(model);
    }
    g_ModelManager.PurgeUnusedResources();
    g_BoneAnimSetManager.PurgeUnusedResources();
    return 0;
}
