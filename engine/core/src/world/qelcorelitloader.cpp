// Serves the world load: the lighting-information file.
#include <world/qelcorelitloader.hpp>

bool LoadLitFile(const char* worldName)
{
    (void)worldName;
    return false;
}
