// Loads arbitrary bytes as the heightfield tessellation file of the sample world (its yard's
// heightfield of 129 x 129 points) through the started engine: a file that does not fit the world
// must end in the loader's fatal error with no stream kept, and a file that loads must hold streams
// whose every level decodes into render data and into a collision mesh. Fatal errors of bad files are taken
// over; an assertion, a crash, a leak or undefined behaviour counts.
#include "fuzzsupport.hpp"

#include <collision/qelcorecollisionmesh.hpp>
#include <renderer/qelcoreheightfieldrender.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <services/qelcoreframestate.hpp>
#include <tables/qelcoreheightfields.hpp>
#include <tables/qelcoreworldtables.hpp>

#include <engine/Quelta.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
std::string g_sFolder;

bool Start()
{
    fuzzsupport::StartHeadlessEngineForRun();
    // The scratch folder first: the first load of the world writes its own file there, which each
    // input then replaces.
    g_sFolder = fuzzsupport::AddTempDataFolder("hft");
    fuzzsupport::AddBaseDataFolder();
    if (!Quelta::File.AddDataDirectory(QUELTA_FUZZ_BASE_DATA "/../sample"))
        std::abort();
    Quelta::LoadWorld("sample");
    if (HeightfieldCount == 0)
        std::abort();
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool s_bStarted = Start();
    (void)s_bStarted;
    fuzzsupport::WriteFile(g_sFolder + "/sample.hft", data, size);
    LoadHeightfieldTesselationFile("sample");
    // Every level of every heightfield, decoded and turned into render data.
    for (uint32_t h = 1; h <= HeightfieldCount; ++h)
    {
        HeightfieldRecord& record = Heightfields[h];
        const uint8_t fixedLod = record.fixedLod;
        for (int level = 0; level < HEIGHTFIELD_LEVELS; ++level)
        {
            ++g_FrameState.m_iFrameCounter;
            FreeHeightfieldTesselation(int(h));
            record.fixedLod = uint8_t(level + 1);
            SelectHeightfieldLod(int(h));
            BuildHeightfieldRenderCache(int(h));
        }
        record.fixedLod = fixedLod;
        // The collision mesh of every level (the detail offset over the accuracy's level).
        const int8_t bias = record.collisionLodBias;
        const int base = HeightfieldCollisionLevel(g_RendererCore.iHeightfieldCollisionAccuracy, 0);
        for (int level = 0; level < HEIGHTFIELD_LEVELS; ++level)
        {
            record.collisionLodBias = int8_t(level - base);
            UnloadWorldPrimitiveCollisionMesh(int(record.primitive));
            if (QelCollisionMesh_cl* mesh =
                    GetWorldPrimitiveCollisionMesh(int(record.primitive), QEL_COLMESH_WORLD_DEFAULT))
                mesh->EnsurePrepared(QEL_COLMESH_WORLD_DEFAULT);
        }
        record.collisionLodBias = bias;
    }
    if (!Quelta::IsInitialized())
        std::abort();
    return 0;
}
