// QelFont_cl: a bitmap font; Quelta::DebugFont is the engine's own. So far a font holds its colour;
// its texture comes with the bitmap fonts.
#pragma once

#include <kesto/vcolorref.hpp>

class QelFont_cl
{
public:
    QelFont_cl() = default;
    // A font must have let go of its texture by now.
    ~QelFont_cl();
    QelFont_cl(const QelFont_cl&) = delete;
    QelFont_cl& operator=(const QelFont_cl&) = delete;

    VColorRef GetColor() const { return m_Color; }
    void SetColor(VColorRef color) { m_Color = color; }
    bool HasTexture() const { return m_pFontTexture != nullptr; }

private:
    void* m_pFontTexture = nullptr;
    VColorRef m_Color = VColorRef(255, 255, 255, 255);
};
