#include <kesto/vtextureobject.hpp>

VTextureObject::VTextureObject(const char* fileName, unsigned int flags)
    : m_sFileName(fileName), m_iLoadFlags(flags)
{
}
