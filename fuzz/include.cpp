// Feeds arbitrary bytes to the shader include reader and, split at the first zero byte, to the
// "#include" expansion of a program source that names the fuzzed file: no input may crash or leak.
#include "fuzzsupport.hpp"

#include <engine/qelapifile.hpp>

#include <materials/qelcoreshaderregistry.hpp>

#include <kesto/vmemorystreammanager.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool s_bStarted = false;
    if (!s_bStarted)
    {
        fuzzsupport::SilenceEngineAndAbortOnAssert();
        s_bStarted = true;
    }
    const char* bytes = reinterpret_cast<const char*>(data);
    const size_t split = std::find(bytes, bytes + size, '\0') - bytes;
    const std::string file(bytes, split);
    const std::string source = split < size ? std::string(bytes + split + 1, size - split - 1)
                                            : std::string("#include \"fuzz.inc\"\nmain");

    ShaderIncludeFile parsed(nullptr, "fuzz.inc");
    VString error;
    parsed.ParseSections(file.c_str(), error);

    ShaderIncludeManager manager;
    ShaderIncludeFile* include = new ShaderIncludeFile(&manager, "fuzz.inc");
    if (include->ParseSections(file.c_str(), error))
        include->FlagAsLoaded();
    for (int syntax : {1, 10})
        for (bool fragment : {false, true})
        {
            int length = int(source.size());
            const char* result =
                manager.ExpandShaderIncludes(syntax, fragment, "", source.c_str(), length, error);
            if (result && result != source.c_str())
                ShaderIncludeManager::FreeExpandedText(result);
        }
    manager.PurgeUnusedResources();
    return 0;
}
