// Feeds arbitrary bytes to the path's archive reader, then measures, evaluates and draws what was
// read: no input may crash, hang, leak or trip an assertion.
#include "fuzzsupport.hpp"

#include <engine/qelapierror.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapipath.hpp>
#include <engine/qelapiquelta.hpp>

#include <kesto/varchive.hpp>
#include <kesto/vfilestream.hpp>

#include <cstdint>

namespace
{
bool Start()
{
    fuzzsupport::SilenceEngineAndAbortOnAssert();
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool s_bStarted = Start();
    (void)s_bStarted;
    VMemoryInStream in(data, size, false);
    QelPath_cl path;
    {
        VArchive archive(&in, nullptr);
        archive >> path;
    }
    QelVector_cl point, first, second;
    path.GetLen();
    for (float t : {-0.5f, 0.0f, 0.3f, 0.999f, 1.0f, 1.7f})
    {
        path.EvalPoint(t, point, &first, &second);
        path.EvalPointSmooth(t, point, &first, &second);
    }
    // Drawing walks the node entries; keep it to paths of a sane size.
    if (path.GetPathNodeCount() <= 64)
        path.DrawPath(VColorRef(255, 255, 255), 1.0f);
    (void)path.ToString();
    Quelta::Game.ResetLineBuffer();
    return 0;
}
