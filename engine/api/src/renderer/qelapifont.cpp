// Serves the end of a world load (the debug font's file and its packing) and the frame's overlay
// drawing (the layout and drawing of screen text).
#include <engine/qelapierror.hpp>
#include <engine/qelapifont.hpp>
#include <engine/qelapiquelta.hpp>

#include <renderer/qelcorefont.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcoreview.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vassert.hpp>
#include <kesto/vfilestream.hpp>

#include <cstring>

namespace
{
// A glyph with pixels, to be placed into the texture: its code, size and where its pixels (blue,
// green, red, rows from the top) sit in the pixel buffer.
struct PendingGlyph_t
{
    int iCode, iWidth, iHeight;
    size_t iPixelOffset;
};

constexpr size_t kHeaderSize = 1040;
constexpr int kRenderFlagScreenText = 0x800;
constexpr int kExtraBytesVersion = 3;

// The little-endian 16-bit value at p.
int16_t Read16(const uint8_t* p)
{
    return int16_t(uint16_t(p[0] | p[1] << 8));
}

int32_t Read32(const uint8_t* p)
{
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

// Skips bytes by reading them; false when the stream ends first.
bool Skip(IVFileInStream& stream, size_t bytes)
{
    uint8_t scratch[8];
    while (bytes > 0)
    {
        const size_t step = bytes < sizeof(scratch) ? bytes : sizeof(scratch);
        if (stream.Read(scratch, step) != step)
            return false;
        bytes -= step;
    }
    return true;
}
} // namespace

QelFont_cl::QelFont_cl()
{
    Clear();
}

QelFont_cl::~QelFont_cl()
{
    VASSERT_TEXT(m_spFontTexture == nullptr, "m_spFontTexture==0");
}

void QelFont_cl::Clear()
{
    m_iFontHeight = 0;
    for (int c = 0; c < CHARACTER_COUNT; ++c)
    {
        m_iGlyphWidth[c] = m_iGlyphHeight[c] = m_iGlyphOffset[c] = 0;
        m_fLeft[c] = m_fTop[c] = m_fRight[c] = m_fBottom[c] = 0.0f;
        m_iGlyphMarker[c] = NO_GLYPH;
        m_iInkLeft[c] = m_iInkTop[c] = m_iInkRight[c] = m_iInkBottom[c] = 0;
        m_bInkKnown[c] = false;
    }
    m_iTextureWidth = m_iTextureHeight = 0;
}

uint8_t* QelFont_cl::ReadFontStream(IVFileInStream& stream, const char* fileName)
{
    Clear();
    const char* name = fileName ? fileName : "";
    // The pixel bytes come from the stream, so a buffer as large as the stream holds them all; a
    // record that claims more than is left is cut.
    const int64_t streamSize = stream.GetSize();
    const size_t capacity = streamSize > 0 ? size_t(streamSize) : 0;
    uint8_t* pixels = static_cast<uint8_t*>(KestoAlloc_dbg(capacity + 1, __FILE__, __LINE__));
    if (!pixels)
        return nullptr;
    size_t used = 0;
    // One entry per character at most: a later record of a code replaces the earlier one.
    PendingGlyph_t pending[CHARACTER_COUNT];
    int pendingCount = 0;

    uint8_t header[kHeaderSize];
    if (stream.Read(header, kHeaderSize) != kHeaderSize)
        Quelta::Error.Warning("Font %s: the header is cut (fewer than %d bytes); the font has no glyphs",
                              name, int(kHeaderSize));
    else
    {
        const int32_t version = Read32(header + 4);
        for (int c = 0; c < CHARACTER_COUNT; ++c)
            m_iGlyphMarker[c] = Read32(header + 16 + 4 * c);
        for (int record = 0;; ++record)
        {
            uint8_t fields[8];
            const size_t got = stream.Read(fields, 2);
            if (got == 0)
                break; // the file ends after the last record
            if (got != 2 || stream.Read(fields + 2, 6) != 6 ||
                (version == kExtraBytesVersion && !Skip(stream, 8)))
            {
                Quelta::Error.Warning("Font %s: glyph record %d is cut; the glyphs before it are kept", name,
                                      record);
                break;
            }
            const int width = Read16(fields), height = Read16(fields + 2);
            const int code = Read16(fields + 4), offset = Read16(fields + 6);
            if (code < 0 || code >= CHARACTER_COUNT)
            {
                Quelta::Error.Warning("Font %s: glyph record %d has the character code %d (not 0 to 255); "
                                      "the glyphs before it are kept",
                                      name, record, code);
                break;
            }
            if (width < 0 || height < 0 || width > TEXTURE_WIDTH)
            {
                Quelta::Error.Warning("Font %s: glyph record %d (character %d) is %d x %d pixels (width 0 to "
                                      "%d, height 0 or more); the glyphs before it are kept",
                                      name, record, code, width, height, TEXTURE_WIDTH);
                break;
            }
            // The format counts the pixel bytes in 16 bits: a count of 0, or one that wraps to a
            // negative value, means no pixel bytes. One that wraps to a positive value would leave
            // the glyph without the pixels its size needs.
            const int trueBytes = width * height * 3;
            const int bytes = int16_t(trueBytes);
            if (bytes > 0 && bytes != trueBytes)
            {
                Quelta::Error.Warning("Font %s: glyph record %d (character %d) of %d x %d pixels needs more "
                                      "than 32767 pixel bytes; the glyphs before it are kept",
                                      name, record, code, width, height);
                break;
            }
            if (bytes > 0 && (size_t(bytes) > capacity - used ||
                              stream.Read(pixels + used, size_t(bytes)) != size_t(bytes)))
            {
                Quelta::Error.Warning("Font %s: the pixels of glyph record %d (character %d) are cut; the "
                                      "glyphs before it are kept",
                                      name, record, code);
                break;
            }
            m_iGlyphWidth[code] = int16_t(width);
            m_iGlyphHeight[code] = int16_t(height);
            m_iGlyphOffset[code] = int16_t(offset);
            if (height > m_iFontHeight)
                m_iFontHeight = int16_t(height);
            if (m_iGlyphMarker[code] == NO_GLYPH)
                m_iGlyphMarker[code] = 0;
            for (int i = 0; i < pendingCount; ++i)
                if (pending[i].iCode == code)
                {
                    std::memmove(&pending[i], &pending[i + 1],
                                 sizeof(PendingGlyph_t) * size_t(pendingCount - i - 1));
                    --pendingCount;
                    break;
                }
            if (bytes > 0)
            {
                pending[pendingCount++] = {code, width, height, used};
                used += size_t(bytes);
            }
        }
    }

    // Lowest glyphs first (an exchange sort, as the packing order depends on it).
    for (int i = 0; i < pendingCount; ++i)
        for (int j = i + 1; j < pendingCount; ++j)
            if (pending[j].iHeight < pending[i].iHeight)
            {
                const PendingGlyph_t swap = pending[i];
                pending[i] = pending[j];
                pending[j] = swap;
            }

    // Rows from the top left; a glyph that would reach the right edge starts a new row, and the
    // height doubles until every row fits.
    int placeX[CHARACTER_COUNT], placeY[CHARACTER_COUNT];
    int x = 0, y = 0, rowHeight = 0;
    int textureHeight = 8;
    for (int i = 0; i < pendingCount; ++i)
    {
        const PendingGlyph_t& glyph = pending[i];
        if (glyph.iHeight > rowHeight)
            rowHeight = glyph.iHeight;
        if (x + glyph.iWidth >= TEXTURE_WIDTH)
        {
            x = 0;
            y += rowHeight;
            rowHeight = glyph.iHeight;
        }
        while (y + rowHeight > textureHeight)
            textureHeight *= 2;
        placeX[i] = x;
        placeY[i] = y;
        x += glyph.iWidth;
    }
    m_iTextureWidth = TEXTURE_WIDTH;
    m_iTextureHeight = textureHeight;
    const float invWidth = 1.0f / float(m_iTextureWidth), invHeight = 1.0f / float(m_iTextureHeight);
    for (int i = 0; i < pendingCount; ++i)
    {
        const int code = pending[i].iCode;
        m_fLeft[code] = float(placeX[i]) * invWidth;
        m_fTop[code] = float(placeY[i]) * invHeight;
        m_fRight[code] = float(placeX[i] + pending[i].iWidth) * invWidth;
        m_fBottom[code] = float(placeY[i] + pending[i].iHeight) * invHeight;
    }

    const size_t imageBytes = size_t(m_iTextureWidth) * size_t(m_iTextureHeight) * 4;
    uint8_t* image = static_cast<uint8_t*>(KestoAlloc_dbg(imageBytes, __FILE__, __LINE__));
    if (image)
    {
        std::memset(image, 0, imageBytes);
        for (int i = 0; i < pendingCount; ++i)
        {
            const PendingGlyph_t& glyph = pending[i];
            int inkLeft = glyph.iWidth, inkTop = glyph.iHeight, inkRight = 0, inkBottom = 0;
            for (int row = 0; row < glyph.iHeight; ++row)
            {
                const uint8_t* src = pixels + glyph.iPixelOffset + size_t(row) * size_t(glyph.iWidth) * 3;
                uint8_t* dst =
                    image + (size_t(placeY[i] + row) * size_t(m_iTextureWidth) + size_t(placeX[i])) * 4;
                for (int column = 0; column < glyph.iWidth; ++column, src += 3, dst += 4)
                {
                    dst[0] = src[2];
                    dst[1] = src[1];
                    dst[2] = src[0];
                    // Near-black pixels are the glyph's background.
                    const bool ink = !(src[0] < 4 && src[1] < 4 && src[2] < 4);
                    dst[3] = ink ? 255 : 0;
                    if (ink)
                    {
                        inkLeft = column < inkLeft ? column : inkLeft;
                        inkRight = column + 1 > inkRight ? column + 1 : inkRight;
                        inkTop = row < inkTop ? row : inkTop;
                        inkBottom = row + 1;
                    }
                }
            }
            const int code = glyph.iCode;
            m_bInkKnown[code] = true;
            if (inkRight <= inkLeft)
                inkLeft = inkTop = inkRight = inkBottom = 0;
            m_iInkLeft[code] = int16_t(inkLeft);
            m_iInkTop[code] = int16_t(inkTop);
            m_iInkRight[code] = int16_t(inkRight);
            m_iInkBottom[code] = int16_t(inkBottom);
        }
    }
    KestoDealloc_dbg(pixels);
    return image;
}

void LayoutFontString(const QelFont_cl& font, const char* text, int x, int y, VColorRef colour,
                      FontGlyphSink_t sink, void* user)
{
    if (!text)
        return;
    int16_t penX = int16_t(x);
    const int16_t startX = penX, lineY = int16_t(y);
    const int16_t halfHeight = int16_t(font.GetFontHeight() / 2);
    for (const char* p = text; *p; ++p)
    {
        const auto c = static_cast<unsigned char>(*p);
        if (c == ' ' || !font.HasGlyph(c))
            penX = int16_t(penX + halfHeight);
        else if (c == '\t')
            penX = int16_t((penX / 64 + 1) * 64);
        else if (c == '@')
        {
            // The digits as a C integer literal: a leading 0 makes it octal, where 8 and 9 end the
            // number. The value saturates; x is 16-bit anyway.
            const char* digits = p + 1;
            const char* end = digits;
            while (*end >= '0' && *end <= '9')
                ++end;
            p = end - 1;
            if (p[1] == ':')
                ++p;
            if (end == digits)
                continue; // no digits: x stays
            const int base = (*digits == '0' && end - digits > 1) ? 8 : 10;
            long value = 0;
            for (const char* d = digits; d < end && *d - '0' < base; ++d)
            {
                value = value * base + (*d - '0');
                if (value > 0xFFFF)
                    value = 0xFFFF;
            }
            const int column = int(startX) + int(value);
            if (column > penX)
                penX = int16_t(column);
        }
        else
        {
            sink(user, c, penX, int16_t(lineY + font.GetGlyphOffset(c)), colour);
            penX = int16_t(penX + font.GetGlyphWidth(c) + 1);
        }
    }
}

namespace
{
void DrawGlyphSink(void* user, unsigned char character, int x, int y, VColorRef colour)
{
    const int renderFlags = *static_cast<const int*>(user);
    // Screen text is opaque in the glyph's shape: the glyph's own alpha decides what is drawn.
    const uint8_t rgba[4] = {colour.r, colour.g, colour.b, 255};
    DrawScreenTextGlyph(renderFlags, Quelta::DebugFont, character, x, y, rgba);
}
} // namespace

void DrawFontStringWithFlags(int renderFlags, const char* text, int x, int y, VColorRef colour)
{
    if (!(renderFlags & kRenderFlagScreenText))
        return;
    LayoutFontString(Quelta::DebugFont, text, x, y, colour, DrawGlyphSink, &renderFlags);
    if (!IsScreenTextOpen())
        FlushScreenText();
}

void DrawFontString(const char* text, short font, short x, short y, VColorRef colour)
{
    (void)font;
    const int renderFlags =
        g_MainContextHooks.pfnGetCurrentRenderFlags ? g_MainContextHooks.pfnGetCurrentRenderFlags() : 0;
    DrawFontStringWithFlags(renderFlags, text, x, y, colour);
}

void MeasureFontString(const QelFont_cl& font, const char* text, int& width, int& height)
{
    width = 0;
    height = font.GetFontHeight();
    if (!text)
        return;
    for (const char* p = text; *p; ++p)
    {
        const auto c = static_cast<unsigned char>(*p);
        width += (c == ' ' || !font.HasGlyph(c)) ? font.GetFontHeight() / 2 : font.GetGlyphWidth(c) + 1;
    }
}
