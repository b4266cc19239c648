// Serves the frame's overlay drawing: bitmap fonts.
#include <engine/qelapifont.hpp>

#include <kesto/vassert.hpp>

QelFont_cl::~QelFont_cl()
{
    VASSERT_TEXT(m_pFontTexture == nullptr, "m_spFontTexture==0");
}
