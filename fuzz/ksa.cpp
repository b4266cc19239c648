// Feeds arbitrary bytes to the assignment-file reader, as a world's ".ksa" and as a model's ".k3s",
// into configurations that hold entries already: no input may crash or leak, and a rejected file
// changes nothing.
#include "fuzzsupport.hpp"

#include <kesto/vfilestream.hpp>
#include <kesto/vsurfacefxconfig.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::SilenceKestoAndAbortOnAssert();
    for (int k3s = 0; k3s < 2; ++k3s)
    {
        VSurfaceFXConfig config;
        config.AddLibFilename("kept.ksf");
        config.AddSurfaceEffect("kept", "effect", "");
        bool loaded = false;
        if (k3s)
        {
            VMemoryInStream stream(data, size, false, "fuzz.k3s");
            loaded = config.LoadK3SFile(&stream);
        }
        else
            loaded = config.ParseText(reinterpret_cast<const char*>(data), size, "fuzz.ksa", false);
        if (!loaded && (config.GetNumLibFiles() != 1 || config.GetNumAssignments() != 1))
            std::abort();
        for (int i = 0; i < config.GetNumAssignments(); ++i)
        {
            const SurfaceFXAssignment_t* assignment = config.GetAssignment(i);
            if (!assignment || !assignment->GetSurfaceName() || !assignment->GetEffectName())
                std::abort();
        }
    }
    return 0;
}
