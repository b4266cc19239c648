// Feeds arbitrary bytes to the effect-library reader, first into a fresh manager and then as a forced
// reload over a library that is loaded: no input may crash, leak or lose the loaded library.
#include "fuzzsupport.hpp"

#include <kesto/vshaderfxlib.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::SilenceKestoAndAbortOnAssert();
    VShaderFXLibManager manager("EffectLibs", 4, 0);
    static constexpr char kKept[] = "ksf 1.0.0.0 any\nshader a\nend\neffect kept\nfallback a\nend\n";
    VMemoryInStream kept(kKept, sizeof(kKept) - 1, false, "fuzz.ksf");
    if (!manager.LoadKSFFile(&kept, "fuzz.ksf", KSF_LOADSAVE_ENGINE, 0))
        std::abort();
    VMemoryInStream stream(data, size, false, "fuzz.ksf");
    VShaderFXLib* lib = manager.LoadKSFFile(&stream, "fuzz.ksf", KSF_LOADSAVE_DEFAULT, 1);
    if (!lib && !manager.GetEffectByName("kept"))
        std::abort(); // a failed load lost the loaded library
    if (lib)
        for (int i = 0; i < lib->GetNumEffects(); ++i)
        {
            const VShaderEffect* effect = lib->GetEffectByIndex(i);
            for (int f = 0; f < effect->GetFallbackCount(); ++f)
            {
                int count = 0;
                const int16_t* indices = effect->GetFallback(f)->GetShaderIndices(count);
                for (int k = 0; k < count; ++k)
                    if (!lib->GetShaderByIndex(indices[k]))
                        std::abort();
            }
        }
    manager.ReleaseLib(nullptr);
    return 0;
}
