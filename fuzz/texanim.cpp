// Feeds arbitrary text to the texture animation file reader: no input may crash, hang or leak.
#include "fuzzsupport.hpp"

#include <kesto/vtexaniminfo.hpp>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool s_bStarted = (fuzzsupport::SilenceEngineAndAbortOnAssert(), true);
    (void)s_bStarted;
    VTexAnimInfo info;
    if (info.LoadFromText(reinterpret_cast<const char*>(data), size, "fuzz.texanim") == 0)
    {
        const char* file = nullptr;
        float speed = 0.0f;
        for (int i = 0; i < info.GetFrameCount(); ++i)
            info.GetFrame(i, file, speed);
    }
    return 0;
}
