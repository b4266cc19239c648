#include <kesto/vtextureobject.hpp>

VTextureObject::VTextureObject(VResourceManager* manager, const char* fileName, unsigned int flags)
    : VStreamResource(manager), m_iLoadFlags(flags)
{
    SetFilename(fileName);
}
