// QelFont_cl: a bitmap font read from a .kfn file, its glyphs packed into one texture 256 pixels
// wide. Quelta::DebugFont is the engine's own; all screen text is drawn with it.
#pragma once

#include <kesto/vtextureobject.hpp>

#include <cstdint>

class IVFileInStream;

class QelFont_cl
{
public:
    static constexpr int CHARACTER_COUNT = 256;
    static constexpr int TEXTURE_WIDTH = 256;
    static constexpr int32_t NO_GLYPH = -1;

    QelFont_cl();
    // A font must have let go of its texture by now (the engine's stop releases it).
    ~QelFont_cl();
    QelFont_cl(const QelFont_cl&) = delete;
    QelFont_cl& operator=(const QelFont_cl&) = delete;

    // Reads a .kfn stream into the glyph tables (emptied first) and packs the glyphs: returns the
    // RGBA image of GetTextureWidth() x GetTextureHeight() pixels, rows from the top, which the
    // caller frees with KestoDealloc_dbg, or null when out of memory. A record that cannot be read
    // (cut, a code outside 0..255, a negative size, a width over 256, more pixels than a record
    // holds) ends the read with a warning naming the file; the glyphs before it stay.
    uint8_t* ReadFontStream(IVFileInStream& stream, const char* fileName);

    // The height of the tallest glyph.
    int GetFontHeight() const { return m_iFontHeight; }
    bool HasGlyph(unsigned char c) const { return m_iGlyphMarker[c] != NO_GLYPH; }
    int GetGlyphWidth(unsigned char c) const { return m_iGlyphWidth[c]; }
    int GetGlyphHeight(unsigned char c) const { return m_iGlyphHeight[c]; }
    // Added to the line's y when the glyph is drawn.
    int GetGlyphOffset(unsigned char c) const { return m_iGlyphOffset[c]; }
    // The glyph's place in the texture: left, top, right and bottom texture coordinates.
    void GetGlyphTexCoords(unsigned char c, float& left, float& top, float& right, float& bottom) const
    {
        left = m_fLeft[c];
        top = m_fTop[c];
        right = m_fRight[c];
        bottom = m_fBottom[c];
    }
    // The box around the glyph's texels that have alpha, in pixels from the glyph's top left (right
    // and bottom exclusive): the rest of the glyph draws nothing. Empty (right <= left) when no texel
    // has alpha; the whole glyph when it has no pixels of its own.
    void GetGlyphInk(unsigned char c, int& left, int& top, int& right, int& bottom) const
    {
        if (!m_bInkKnown[c])
        {
            left = top = 0;
            right = m_iGlyphWidth[c];
            bottom = m_iGlyphHeight[c];
            return;
        }
        left = m_iInkLeft[c];
        top = m_iInkTop[c];
        right = m_iInkRight[c];
        bottom = m_iInkBottom[c];
    }
    int GetTextureWidth() const { return m_iTextureWidth; }
    int GetTextureHeight() const { return m_iTextureHeight; }

    bool HasTexture() const { return m_spFontTexture != nullptr; }
    VTextureObject* GetTexture() const { return m_spFontTexture.Get(); }
    void SetTexture(VTextureObject* texture) { m_spFontTexture = texture; }
    // Lets the texture go; the next load of the font reads its file again.
    void ReleaseTexture() { m_spFontTexture = nullptr; }

private:
    void Clear();

    int16_t m_iFontHeight = 0;
    int16_t m_iGlyphWidth[CHARACTER_COUNT];
    int16_t m_iGlyphHeight[CHARACTER_COUNT];
    float m_fLeft[CHARACTER_COUNT];
    float m_fTop[CHARACTER_COUNT];
    float m_fRight[CHARACTER_COUNT];
    float m_fBottom[CHARACTER_COUNT];
    int16_t m_iGlyphOffset[CHARACTER_COUNT];
    int32_t m_iGlyphMarker[CHARACTER_COUNT];
    int16_t m_iInkLeft[CHARACTER_COUNT];
    int16_t m_iInkTop[CHARACTER_COUNT];
    int16_t m_iInkRight[CHARACTER_COUNT];
    int16_t m_iInkBottom[CHARACTER_COUNT];
    bool m_bInkKnown[CHARACTER_COUNT];
    int32_t m_iTextureWidth = 0;
    int32_t m_iTextureHeight = 0;
    VTextureObjectPtr m_spFontTexture;
};
