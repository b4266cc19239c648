// Feeds arbitrary bytes to the debug font's reader as a memory stream: no input may crash, leak or
// read outside its glyphs, and every glyph it keeps lies inside the packed texture.
#include "fuzzsupport.hpp"

#include <engine/qelapifont.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vfilestream.hpp>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::SilenceEngineAndAbortOnAssert();
    QelFont_cl font;
    VMemoryInStream stream(data, size, false, "fuzz.kfn");
    uint8_t* image = font.ReadFontStream(stream, "fuzz.kfn");
    if (!image)
        return 0;
    const int width = font.GetTextureWidth(), height = font.GetTextureHeight();
    if (width != QelFont_cl::TEXTURE_WIDTH || height < 8 || (height & (height - 1)) != 0)
        std::abort();
    // Touch the whole image so that a short allocation shows.
    unsigned sum = 0;
    for (size_t i = 0; i < size_t(width) * size_t(height) * 4; i += 4)
        sum += image[i + 3];
    for (int c = 0; c < QelFont_cl::CHARACTER_COUNT; ++c)
    {
        float left, top, right, bottom;
        font.GetGlyphTexCoords(static_cast<unsigned char>(c), left, top, right, bottom);
        if (left < 0.0f || top < 0.0f || right > 1.0f || bottom > 1.0f || right < left || bottom < top)
            std::abort();
        if (font.GetGlyphWidth(static_cast<unsigned char>(c)) < 0 ||
            font.GetGlyphWidth(static_cast<unsigned char>(c)) > width ||
            font.GetGlyphHeight(static_cast<unsigned char>(c)) < 0 ||
            font.GetGlyphHeight(static_cast<unsigned char>(c)) > font.GetFontHeight())
            std::abort();
    }
    KestoDealloc_dbg(image);
    return sum == 0xFFFFFFFFu ? 1 : 0;
}
