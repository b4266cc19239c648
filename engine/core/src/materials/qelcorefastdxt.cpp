// Serves every S3TC upload of the texture manager: the engine's DXT block coder, integer only.
// One form for every processor: the vector form's arithmetic (top-bit quantisation, distances as
// the sum of squared differences shifted right by 2, refinement above the threshold with averages
// through the reciprocal table, cut to 5:6:5 before the palette). With SSE2 the colour block's
// texels sit in 16-bit lanes, one channel per register pair; the plain form gives the same blocks.
#include <materials/qelcoretexturewrappers.hpp>

#include <kesto/kdxt.hpp>

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
// Codes 4x4 texel blocks to DXT1, DXT3 and DXT5 and unpacks whole images again. CompressDXTImage
// cuts an image into blocks of RGBA texels and hands each to the colour coder and, where the
// format has alpha, to an alpha coder. The colour coder tries the bounding colours as endpoints
// first and a split into two averaged groups second, keeping the closer result. The state below
// holds the settings, the lookup tables and two byte totals; the coding and decoding entry points
// build the tables on first use, so InitFastDXT need not have run.
struct FastDXTState
{
    bool tablesBuilt = false;
    bool useVectorForm = false;
    bool useIsse = false;
    bool useGenericMipmaps = false;
    bool softwareOff = false;
    unsigned threshold = 1;
    uint8_t interpolation[64][64][2] = {};
    uint16_t reciprocal16384[32] = {};
    int64_t sourceBytes = 0;
    int64_t compressedBytes = 0;
};
constinit FastDXTState g_DXT;

void BuildTables()
{
    for (int i = 0; i < 64; ++i)
        for (int j = 0; j < 64; ++j)
        {
            // Indices are 6-bit channel values and the result is scaled back to 8 bits, at most 63
            // * 4 = 252. For i = 10 and j = 40 the first entry is (10 + 80) / 3 * 4 = 120, the
            // second (40 + 20) / 3 * 4 = 80.
            g_DXT.interpolation[i][j][0] = uint8_t(((i + 2 * j) / 3) * 4);
            g_DXT.interpolation[i][j][1] = uint8_t(((j + 2 * i) / 3) * 4);
        }
    // Starts at 1 because the reciprocal of 0 does not exist; entry 0 stays 0. Entry 3 is 5461,
    // the fraction being cut.
    for (int n = 1; n < 32; ++n)
        g_DXT.reciprocal16384[n] = uint16_t(16384 / n);
    g_DXT.tablesBuilt = true;
}

uint16_t Pack565(const uint8_t* c)
{
    // Red takes the top five bits, green six, blue the lowest five: (255, 128, 8) gives 31, 32 and
    // 1, packed as 0xFC01.
    return uint16_t(((c[0] >> 3) << 11) | ((c[1] >> 2) << 5) | (c[2] >> 3));
}

void WriteLE16(uint8_t* out, uint16_t value)
{
    // Writing byte by byte keeps the block little-endian whatever the byte order of the processor.
    out[0] = uint8_t(value);
    out[1] = uint8_t(value >> 8);
}

void WriteLE32(uint8_t* out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = uint8_t(value >> (8 * i));
}

// Palette entries 2 and 3 of the four-colour mode from the 6-bit interpolation table.
void BuildPalette(const uint8_t* c0, const uint8_t* c1, uint8_t palette[4][4])
{
    for (int ch = 0; ch < 3; ++ch)
    {
        palette[0][ch] = c0[ch];
        palette[1][ch] = c1[ch];
        // The table weights its second index double, so passing c1 first makes entry 2 the one
        // nearer c0 and entry 3 the one nearer c1. With 248 and 0 in a channel they become 164 and
        // 80.
        const uint8_t* pair = g_DXT.interpolation[c1[ch] >> 2][c0[ch] >> 2];
        palette[2][ch] = pair[0];
        palette[3][ch] = pair[1];
    }
    for (int e = 0; e < 4; ++e)
        palette[e][3] = 0;
}

int Distance(const uint8_t* a, const uint8_t* b)
{
    int sum = 0;
    for (int ch = 0; ch < 3; ++ch)
    {
        const int d = int(a[ch]) - int(b[ch]);
        // The shift is applied per channel before adding, as in the vector form; shifting the sum
        // instead would give other totals. A difference of 1 therefore counts as 0, a difference
        // of 4 as 4.
        sum += (d * d) >> 2;
    }
    return sum;
}

// Nearest of the first `entries` palette entries per texel (ties to the lower entry); the total.
uint32_t ChooseIndices(const uint8_t texels[64], const uint8_t palette[4][4], int entries, uint32_t& indices,
                       const bool* skip = nullptr)
{
    uint32_t total = 0;
    indices = 0;
    for (int t = 0; t < 16; ++t)
    {
        if (skip && skip[t])
        {
            // A skipped texel gets index 3, which is transparent black in the three-colour mode of
            // DXT1, and adds nothing to the total.
            indices |= 3u << (2 * t);
            continue;
        }
        int best = 0;
        int bestDistance = Distance(texels + 4 * t, palette[0]);
        for (int e = 1; e < entries; ++e)
        {
            const int d = Distance(texels + 4 * t, palette[e]);
            if (d < bestDistance)
            {
                bestDistance = d;
                best = e;
            }
        }
        // Texel 0 sits in the lowest two bits, texel 15 in the highest.
        indices |= uint32_t(best) << (2 * t);
        total += uint32_t(bestDistance);
    }
    return total;
}

void WriteColorBlock(uint8_t block[8], const uint8_t* c0, const uint8_t* c1, uint32_t indices)
{
    // The order of the endpoints is part of the code: in DXT1 a first value greater than the
    // second selects four colours, otherwise three colours and transparency. The caller has to
    // pass them in the order its palette was built for.
    WriteLE16(block, Pack565(c0));
    WriteLE16(block + 2, Pack565(c1));
    WriteLE32(block + 4, indices);
}

void Quantise(const uint8_t* in, uint8_t* out)
{
    // Each channel is read before it is written, so input and output may be the same array, as the
    // endpoint refinement uses it.
    out[0] = uint8_t(in[0] & 0xF8);
    out[1] = uint8_t(in[1] & 0xFC);
    out[2] = uint8_t(in[2] & 0xF8);
    out[3] = 0;
}

#if defined(__SSE2__)
// The colour block's texels quantised to 5:6:5 (low bits cleared), one channel per pair of
// registers: 16-bit lanes, texels 0-7 and 8-15.
class QuantisedBlock
{
public:
    void Load(const uint8_t texels[64])
    {
        const __m128i low = _mm_set1_epi32(0xFF);
        __m128i rgba[4];
        for (int i = 0; i < 4; ++i)
            rgba[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(texels + 16 * i));
        for (int ch = 0; ch < 3; ++ch)
        {
            // Green keeps six bits, red and blue five.
            const __m128i mask = _mm_set1_epi16(ch == 1 ? 0xFC : 0xF8);
            __m128i lanes[4];
            // Moves the wanted channel into the low byte of each 32-bit texel and clears the rest.
            // The values are at most 255, so the signed packing below does not saturate.
            for (int i = 0; i < 4; ++i)
                lanes[i] = _mm_and_si128(_mm_srli_epi32(rgba[i], 8 * ch), low);
            m_Channel[ch][0] = _mm_and_si128(_mm_packs_epi32(lanes[0], lanes[1]), mask);
            m_Channel[ch][1] = _mm_and_si128(_mm_packs_epi32(lanes[2], lanes[3]), mask);
        }
    }

    // The largest values into `high`, the smallest into `low` (red, green, blue).
    void Bounds(uint8_t* high, uint8_t* low) const
    {
        for (int ch = 0; ch < 3; ++ch)
        {
            // Folds sixteen values into one: first the two registers, then the 64-bit halves, the
            // 32-bit neighbours and the 16-bit neighbours. After the last step lane 0 holds the
            // extreme of the whole block. The results overwrite the arguments.
            __m128i hi = _mm_max_epi16(m_Channel[ch][0], m_Channel[ch][1]);
            __m128i lo = _mm_min_epi16(m_Channel[ch][0], m_Channel[ch][1]);
            hi = _mm_max_epi16(hi, _mm_shuffle_epi32(hi, 0x4E));
            lo = _mm_min_epi16(lo, _mm_shuffle_epi32(lo, 0x4E));
            hi = _mm_max_epi16(hi, _mm_shuffle_epi32(hi, 0xB1));
            lo = _mm_min_epi16(lo, _mm_shuffle_epi32(lo, 0xB1));
            hi = _mm_max_epi16(hi, _mm_shufflelo_epi16(hi, 0xB1));
            lo = _mm_min_epi16(lo, _mm_shufflelo_epi16(lo, 0xB1));
            high[ch] = uint8_t(_mm_cvtsi128_si32(hi));
            low[ch] = uint8_t(_mm_cvtsi128_si32(lo));
        }
    }

    // The nearest of the four palette entries per texel (ties to the lower entry); the total of the
    // distances. A distance is at most 3 x 16256, so it fits an unsigned 16-bit lane; comparing
    // them signed needs the top bit flipped.
    uint32_t ChooseIndices(const uint8_t palette[4][4], uint32_t& indices) const
    {
        const __m128i flip = _mm_set1_epi16(int16_t(0x8000));
        __m128i best[2], index[2];
        for (int e = 0; e < 4; ++e)
        {
            const __m128i entry[3] = {_mm_set1_epi16(palette[e][0]), _mm_set1_epi16(palette[e][1]),
                                      _mm_set1_epi16(palette[e][2])};
            const __m128i number = _mm_set1_epi16(int16_t(e));
            for (int half = 0; half < 2; ++half)
            {
                __m128i distance = _mm_setzero_si128();
                for (int ch = 0; ch < 3; ++ch)
                {
                    const __m128i d = _mm_sub_epi16(m_Channel[ch][half], entry[ch]);
                    // Texels and palette entries are at most 252, so a square is at most 63504 and
                    // the low 16 bits of the product hold it whole, also for a negative
                    // difference. The shift must be the logical one, since the top bit may be set.
                    distance = _mm_add_epi16(distance, _mm_srli_epi16(_mm_mullo_epi16(d, d), 2));
                }
                distance = _mm_xor_si128(distance, flip);
                // Entry 0 seeds the best distance with index 0; later entries replace it only when
                // strictly closer.
                if (e == 0)
                {
                    best[half] = distance;
                    index[half] = _mm_setzero_si128();
                    continue;
                }
                const __m128i closer = _mm_cmplt_epi16(distance, best[half]);
                best[half] = _mm_min_epi16(distance, best[half]);
                // Selects without a branch: the entry number where it was closer, the former index
                // elsewhere.
                index[half] =
                    _mm_or_si128(_mm_andnot_si128(closer, index[half]), _mm_and_si128(closer, number));
            }
        }
        // Two bits per texel: texel pairs in 16-bit lanes, then fours in 32-bit, eights in 64-bit.
        __m128i bits = _mm_packus_epi16(index[0], index[1]);
        // Indices 2 and 3 of a texel pair arrive as 0x0302; shifted right by 6 the second lands at
        // bit 2, and the mask leaves 0x0E. The next two lines join wider groups in the same way.
        bits = _mm_and_si128(_mm_or_si128(bits, _mm_srli_epi16(bits, 6)), _mm_set1_epi16(0x0F));
        bits = _mm_and_si128(_mm_or_si128(bits, _mm_srli_epi32(bits, 12)), _mm_set1_epi32(0xFF));
        bits = _mm_or_si128(bits, _mm_srli_epi64(bits, 24));
        // The low half of the register carries texels 0-7, the high half texels 8-15, which go to
        // the upper 16 bits.
        indices = (uint32_t(_mm_cvtsi128_si32(bits)) & 0xFFFFu) |
                  (uint32_t(_mm_cvtsi128_si32(_mm_shuffle_epi32(bits, 0x0E))) << 16);
        const __m128i zero = _mm_setzero_si128();
        // The flip has to be undone before the distances are widened as unsigned values. The sum
        // needs 32-bit lanes because sixteen distances can exceed 16 bits.
        const __m128i b0 = _mm_xor_si128(best[0], flip), b1 = _mm_xor_si128(best[1], flip);
        __m128i sum =
            _mm_add_epi32(_mm_add_epi32(_mm_unpacklo_epi16(b0, zero), _mm_unpackhi_epi16(b0, zero)),
                          _mm_add_epi32(_mm_unpacklo_epi16(b1, zero), _mm_unpackhi_epi16(b1, zero)));
        sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
        sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
        return uint32_t(_mm_cvtsi128_si32(sum));
    }

    // Channel sums and counts of the texels at or below the midpoint of `channel` (group 0) and
    // above it (group 1).
    void SplitSums(int channel, int midpoint, int sums[2][3], int counts[2]) const
    {
        const __m128i mid = _mm_set1_epi16(int16_t(midpoint));
        const __m128i above[2] = {_mm_cmpgt_epi16(m_Channel[channel][0], mid),
                                  _mm_cmpgt_epi16(m_Channel[channel][1], mid)};
        const __m128i zero = _mm_setzero_si128();
        // The packed comparison masks become one byte of 1 per texel above the midpoint; the sum
        // of absolute differences against zero adds them up in two 64-bit halves, which the next
        // line joins.
        const __m128i ones =
            _mm_sad_epu8(_mm_and_si128(_mm_packs_epi16(above[0], above[1]), _mm_set1_epi8(1)), zero);
        counts[1] = _mm_cvtsi128_si32(ones) + _mm_cvtsi128_si32(_mm_shuffle_epi32(ones, 0x0E));
        counts[0] = 16 - counts[1];
        for (int ch = 0; ch < 3; ++ch)
        {
            const __m128i all = _mm_sad_epu8(_mm_packus_epi16(m_Channel[ch][0], m_Channel[ch][1]), zero);
            // Texels of the lower group are masked to zero, so this sums the upper group alone;
            // the lower sum follows by subtraction from the total.
            const __m128i upper = _mm_sad_epu8(_mm_packus_epi16(_mm_and_si128(m_Channel[ch][0], above[0]),
                                                                _mm_and_si128(m_Channel[ch][1], above[1])),
                                               zero);
            const int total = _mm_cvtsi128_si32(all) + _mm_cvtsi128_si32(_mm_shuffle_epi32(all, 0x0E));
            sums[1][ch] = _mm_cvtsi128_si32(upper) + _mm_cvtsi128_si32(_mm_shuffle_epi32(upper, 0x0E));
            sums[0][ch] = total - sums[1][ch];
        }
    }

private:
    __m128i m_Channel[3][2];
};
#else
// The colour block's texels quantised to 5:6:5 (low bits cleared), alpha cleared.
class QuantisedBlock
{
public:
    void Load(const uint8_t texels[64])
    {
        for (int t = 0; t < 16; ++t)
            Quantise(texels + 4 * t, m_Texels + 4 * t);
    }

    // The largest values into `high`, the smallest into `low` (red, green, blue).
    void Bounds(uint8_t* high, uint8_t* low) const
    {
        // Widens the bounds already in the arguments, so the caller must start `high` at 0 and
        // `low` at 255.
        for (int t = 0; t < 16; ++t)
            for (int ch = 0; ch < 3; ++ch)
            {
                if (m_Texels[4 * t + ch] > high[ch])
                    high[ch] = m_Texels[4 * t + ch];
                if (m_Texels[4 * t + ch] < low[ch])
                    low[ch] = m_Texels[4 * t + ch];
            }
    }

    uint32_t ChooseIndices(const uint8_t palette[4][4], uint32_t& indices) const
    {
        // The qualifier is needed: inside the class the plain name would find this member, not the
        // function above.
        return ::ChooseIndices(m_Texels, palette, 4, indices);
    }

    // Channel sums and counts of the texels at or below the midpoint of `channel` (group 0) and
    // above it (group 1).
    void SplitSums(int channel, int midpoint, int sums[2][3], int counts[2]) const
    {
        for (int t = 0; t < 16; ++t)
        {
            const int group = m_Texels[4 * t + channel] > midpoint ? 1 : 0;
            // Counts and sums are added to what the arrays hold, so the caller must pass them
            // zeroed.
            ++counts[group];
            for (int ch = 0; ch < 3; ++ch)
                sums[group][ch] += m_Texels[4 * t + ch];
        }
    }

private:
    uint8_t m_Texels[64];
};
#endif
} // namespace

void InitFastDXT(bool mmx, bool isse, bool useGenericMipmaps, bool noSoftwareCompression, unsigned threshold)
{
    if (!g_DXT.tablesBuilt)
        BuildTables();
    g_DXT.useVectorForm = mmx || isse;
    g_DXT.useIsse = isse;
    g_DXT.useGenericMipmaps = useGenericMipmaps;
    // Forcing generic mipmaps also turns software compression off, whatever the caller asked for
    // it.
    g_DXT.softwareOff = noSoftwareCompression || useGenericMipmaps;
    g_DXT.threshold = threshold;
}

bool IsSoftwareDXTCompressionOff()
{
    return g_DXT.softwareOff;
}

bool IsGenericMipmapChainForced()
{
    return g_DXT.useGenericMipmaps;
}

void CompressDXTColorBlock(const uint8_t texels[64], uint8_t block[8])
{
    if (!g_DXT.tablesBuilt)
        BuildTables();
    QuantisedBlock q;
    q.Load(texels);
    // Start values for the plain form of Bounds. Afterwards c0 holds the largest and c1 the
    // smallest value of each channel, so c0 never packs to less than c1.
    uint8_t c0[4] = {0, 0, 0, 0}, c1[4] = {255, 255, 255, 0};
    q.Bounds(c0, c1);
    uint8_t palette[4][4];
    BuildPalette(c0, c1, palette);
    uint32_t indices = 0;
    const uint32_t total = q.ChooseIndices(palette, indices);
    // Written at once as the fallback; the refinement below replaces it only if it does better.
    WriteColorBlock(block, c0, c1, indices);
    // A block of one quantised colour has a total of 0 and ends here for any threshold. Past this
    // point at least one channel has a range above 0.
    if (total <= g_DXT.threshold)
        return;

    // Split along the channel of the largest range (the later one on a tie) and take the averages
    // of both halves as endpoints.
    int channel = 0;
    int range = -1;
    for (int ch = 0; ch < 3; ++ch)
        if (int(c0[ch]) - int(c1[ch]) >= range)
        {
            range = int(c0[ch]) - int(c1[ch]);
            channel = ch;
        }
    // With bounds 40 and 200 the midpoint is 120. The smallest value lies at or below it and the
    // largest above it, so both groups get at least one texel and the counts stay within 1 to 15.
    const int midpoint = c1[channel] + (range >> 1);
    int sums[2][3] = {};
    int counts[2] = {};
    q.SplitSums(channel, midpoint, sums, counts);
    uint8_t average[2][4] = {};
    for (int g = 0; g < 2; ++g)
    {
        const uint32_t reciprocal = g_DXT.reciprocal16384[counts[g]];
        for (int ch = 0; ch < 3; ++ch)
        {
            // Multiplies by 4 * (16384 / count) and divides by 65536, which is the average without
            // a division. A sum of 600 over 3 texels gives 199, not 200, because the reciprocal
            // was cut; quantising red then yields 192.
            uint32_t value = (uint32_t(sums[g][ch]) * 4u * reciprocal) >> 16;
            if (value > 255)
                value = 255;
            average[g][ch] = uint8_t(value);
        }
        Quantise(average[g], average[g]);
    }
    // The average with the greater packed value goes first, as the four-colour mode of DXT1
    // requires; the palette is built in that same order.
    const uint8_t* n0 = Pack565(average[1]) > Pack565(average[0]) ? average[1] : average[0];
    const uint8_t* n1 = n0 == average[1] ? average[0] : average[1];
    BuildPalette(n0, n1, palette);
    uint32_t newIndices = 0;
    const uint32_t newTotal = q.ChooseIndices(palette, newIndices);
    // On a tie the first result stays.
    if (newTotal < total)
        WriteColorBlock(block, n0, n1, newIndices);
}

void CompressDXT1AlphaBlock(const uint8_t texels[64], uint8_t block[8])
{
    uint8_t q[64];
    bool transparent[16];
    int count = 0;
    for (int t = 0; t < 16; ++t)
    {
        // Alpha is reduced to one bit: 127 is transparent, 128 opaque.
        transparent[t] = texels[4 * t + 3] <= 127;
        if (transparent[t])
        {
            q[4 * t] = q[4 * t + 1] = q[4 * t + 2] = 0;
            q[4 * t + 3] = 255;
            ++count;
        }
        else
            Quantise(texels + 4 * t, q + 4 * t);
    }
    // Without a transparent texel the block can use four colours, so the opaque coder takes over.
    if (count == 0)
    {
        CompressDXTColorBlock(texels, block);
        return;
    }
    if (count == 16)
    {
        // Equal endpoints select the three-colour mode, and index 3 in all texels makes the block
        // fully transparent.
        WriteLE16(block, 0);
        WriteLE16(block + 2, 0);
        WriteLE32(block + 4, 0xFFFFFFFFu);
        return;
    }
    // Bounds are taken over the opaque texels only; the zeros stored for transparent ones would
    // pull the minimum to black.
    uint8_t lo[4] = {255, 255, 255, 0}, hi[4] = {0, 0, 0, 0};
    for (int t = 0; t < 16; ++t)
    {
        if (transparent[t])
            continue;
        for (int ch = 0; ch < 3; ++ch)
        {
            if (q[4 * t + ch] < lo[ch])
                lo[ch] = q[4 * t + ch];
            if (q[4 * t + ch] > hi[ch])
                hi[ch] = q[4 * t + ch];
        }
    }
    uint8_t palette[4][4] = {};
    for (int ch = 0; ch < 3; ++ch)
    {
        // The smaller colour goes first, the reverse of the opaque coder: a first endpoint not
        // above the second selects the three-colour mode. Entry 2 is the midpoint, 120 for 40 and
        // 200.
        palette[0][ch] = lo[ch];
        palette[1][ch] = hi[ch];
        palette[2][ch] = uint8_t((lo[ch] + hi[ch]) >> 1);
    }
    uint32_t indices = 0;
    // Searches three entries only, since index 3 is reserved for the transparent texels.
    ChooseIndices(q, palette, 3, indices, transparent);
    WriteColorBlock(block, lo, hi, indices);
}

void CompressDXT5AlphaBlock(const uint8_t texels[64], uint8_t block[8])
{
#if defined(__SSE2__)
    // The alphas in 16-bit lanes, texels 0-7 and 8-15.
    __m128i alpha[2];
    for (int half = 0; half < 2; ++half)
    {
        // Alpha is the top byte of each 32-bit texel, so the shift leaves it alone in its lane.
        const __m128i a =
            _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(texels + 32 * half)), 24);
        const __m128i b =
            _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(texels + 32 * half + 16)), 24);
        alpha[half] = _mm_packs_epi32(a, b);
    }
    __m128i hi = _mm_max_epi16(alpha[0], alpha[1]);
    __m128i lo = _mm_min_epi16(alpha[0], alpha[1]);
    hi = _mm_max_epi16(hi, _mm_shuffle_epi32(hi, 0x4E));
    lo = _mm_min_epi16(lo, _mm_shuffle_epi32(lo, 0x4E));
    hi = _mm_max_epi16(hi, _mm_shuffle_epi32(hi, 0xB1));
    lo = _mm_min_epi16(lo, _mm_shuffle_epi32(lo, 0xB1));
    hi = _mm_max_epi16(hi, _mm_shufflelo_epi16(hi, 0xB1));
    lo = _mm_min_epi16(lo, _mm_shufflelo_epi16(lo, 0xB1));
    const uint8_t a0 = uint8_t(_mm_cvtsi128_si32(hi)), a1 = uint8_t(_mm_cvtsi128_si32(lo));
#else
    uint8_t a0 = 0, a1 = 255;
    for (int t = 0; t < 16; ++t)
    {
        const uint8_t a = texels[4 * t + 3];
        if (a > a0)
            a0 = a;
        if (a < a1)
            a1 = a;
    }
#endif
    block[0] = a0;
    block[1] = a1;
    std::memset(block + 2, 0, 6);
    // With one alpha value the zero indices already select it, and the division below would be by
    // zero.
    if (a0 == a1)
        return;
    // 28672 is 7 * 4096. Together with the factor 32 and the shift by 16 it maps the alpha range
    // to 0 to 14, half steps of the seven intervals; adding 1 and halving rounds to a step p from
    // 0 to 7.
    const uint32_t scale = 28672u / uint32_t(a0 - a1);
    uint64_t bits = 0;
#if defined(__SSE2__)
    // (a - a1) * 32 is at most 8160 and the scale at most 28672: the high half of their 16-bit
    // product is the shifted product.
    const __m128i base = _mm_set1_epi16(a1);
    const __m128i factor = _mm_set1_epi16(int16_t(scale));
    const __m128i one = _mm_set1_epi16(1);
    const __m128i eight = _mm_set1_epi16(8);
    const __m128i six = _mm_set1_epi16(6);
    const __m128i zero = _mm_setzero_si128();
    for (int half = 0; half < 2; ++half)
    {
        const __m128i scaled = _mm_mulhi_epu16(_mm_slli_epi16(_mm_sub_epi16(alpha[half], base), 5), factor);
        const __m128i p = _mm_srli_epi16(_mm_add_epi16(scaled, one), 1);
        __m128i index = _mm_sub_epi16(eight, p);
        const __m128i none = _mm_cmpeq_epi16(p, zero);
        // Step 0 is the smaller endpoint, which the format stores as index 1; 8 - p would give 8
        // there.
        index = _mm_or_si128(_mm_andnot_si128(none, index), _mm_and_si128(none, one));
        // Step 7 is the larger endpoint, index 0, so its lanes are cleared.
        index = _mm_andnot_si128(_mm_cmpgt_epi16(p, six), index);
        // Three bits per texel: pairs in 32-bit lanes, fours in 64-bit, then the two halves.
        index = _mm_and_si128(_mm_or_si128(index, _mm_srli_epi32(index, 13)), _mm_set1_epi32(0x3F));
        // Four 3-bit indices now fill the low 12 bits of each 64-bit half.
        index = _mm_or_si128(index, _mm_srli_epi64(index, 26));
        const uint64_t low = uint64_t(uint32_t(_mm_cvtsi128_si32(index)) & 0xFFFu);
        const uint64_t high = uint64_t(uint32_t(_mm_cvtsi128_si32(_mm_shuffle_epi32(index, 0x0E))) & 0xFFFu);
        // Eight texels take 24 bits, so the second half of the block starts at bit 24.
        bits |= (low | (high << 12)) << (24 * half);
    }
#else
    for (int t = 0; t < 16; ++t)
    {
        // For bounds 200 and 100 the scale is 286. Alpha 150 gives 50 * 32 * 286 >> 16 = 6, step 3
        // and index 5, which decodes to about 143.
        const uint32_t p = ((((uint32_t(texels[4 * t + 3] - a1) * 32u) * scale) >> 16) + 1) >> 1;
        const uint32_t index = p == 0 ? 1 : p >= 7 ? 0 : 8 - p;
        bits |= uint64_t(index) << (3 * t);
    }
#endif
    // Stores the 48 index bits lowest byte first, after the two endpoints.
    for (int i = 0; i < 6; ++i)
        block[2 + i] = uint8_t(bits >> (8 * i));
}

bool CompressDXTImage(const uint8_t* source, int width, int height, unsigned int sourceFormat,
                      unsigned int targetFormat, uint8_t*& out, int& byteCount)
{
    out = nullptr;
    byteCount = 0;
    // Partial blocks are not coded, so both sides must be multiples of 4. On a refusal the outputs
    // stay null and 0, as set above.
    if (width <= 0 || height <= 0 || (width & 3) || (height & 3))
        return false;
    const bool dxt1 =
        targetFormat == GL_COMPRESSED_RGB_S3TC_DXT1_EXT || targetFormat == GL_COMPRESSED_RGBA_S3TC_DXT1_EXT;
    const bool dxt35 =
        targetFormat == GL_COMPRESSED_RGBA_S3TC_DXT3_EXT || targetFormat == GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
    if (!source || (!dxt1 && !dxt35) || (sourceFormat != GL_RGB && sourceFormat != GL_RGBA))
        return false;
    if (!g_DXT.tablesBuilt)
        BuildTables();
    const int texelBytes = sourceFormat == GL_RGB ? 3 : 4;
    // A block of 16 texels takes 8 bytes in DXT1 and 16 in DXT3 and DXT5: 64 x 32 texels need 1024
    // or 2048 bytes.
    byteCount = dxt1 ? width * height / 2 : width * height;
    // The caller receives the array and has to release it with delete[].
    out = new uint8_t[size_t(byteCount)];
    uint8_t* block = out;
    uint8_t texels[64];
    for (int by = 0; by < height; by += 4)
        for (int bx = 0; bx < width; bx += 4)
        {
            for (int row = 0; row < 4; ++row)
            {
                const uint8_t* in = source + (size_t(by + row) * size_t(width) + size_t(bx)) * texelBytes;
                uint8_t* to = texels + 16 * row;
                if (texelBytes == 4)
                {
                    std::memcpy(to, in, 16);
                    continue;
                }
                for (int x = 0; x < 4; ++x, in += 3, to += 4)
                {
                    to[0] = in[0];
                    to[1] = in[1];
                    to[2] = in[2];
                    to[3] = 0;
                }
            }
            if (dxt1)
            {
                // A source without alpha must not reach the alpha coder: the 0 filled in above
                // would make the whole block transparent.
                if (targetFormat == GL_COMPRESSED_RGBA_S3TC_DXT1_EXT && texelBytes == 4)
                    CompressDXT1AlphaBlock(texels, block);
                else
                    CompressDXTColorBlock(texels, block);
                block += 8;
                continue;
            }
            // Eight bytes of 0xFF mean opaque in both formats: 4-bit alphas of 15 in DXT3, and in
            // DXT5 equal endpoints with index 7, which stands for 255 in that mode.
            if (texelBytes == 3)
                std::memset(block, 0xFF, 8);
            else if (targetFormat == GL_COMPRESSED_RGBA_S3TC_DXT3_EXT)
                for (int k = 0; k < 8; ++k)
                    block[k] = uint8_t((texels[4 * (2 * k + 1) + 3] & 0xF0) | (texels[4 * (2 * k) + 3] >> 4));
            else
                CompressDXT5AlphaBlock(texels, block);
            // The alpha half comes first in the 16-byte block, the colour half after it.
            CompressDXTColorBlock(texels, block + 8);
            block += 16;
        }
    return true;
}

bool DecompressDXTImage(const uint8_t* blocks, int width, int height, unsigned int blockFormat,
                        unsigned int outputFormat, uint8_t*& out, int& byteCount)
{
    out = nullptr;
    byteCount = 0;
    if (!blocks || width <= 0 || height <= 0 || (width & 3) || (height & 3))
        return false;
    KDXTFormat_e format;
    switch (blockFormat)
    {
    case GL_COMPRESSED_RGB_S3TC_DXT1_EXT: format = KDXT_DXT1; break;
    case GL_COMPRESSED_RGBA_S3TC_DXT1_EXT: format = KDXT_DXT1A; break;
    case GL_COMPRESSED_RGBA_S3TC_DXT3_EXT: format = KDXT_DXT3; break;
    case GL_COMPRESSED_RGBA_S3TC_DXT5_EXT: format = KDXT_DXT5; break;
    // Leaves before anything is allocated, so an unknown format yields a null output and a count
    // of 0.
    default: return false;
    }
    if (outputFormat != GL_RGB && outputFormat != GL_RGBA)
        return false;
    if (!g_DXT.tablesBuilt)
        BuildTables();
    const int texelBytes = outputFormat == GL_RGB ? 3 : 4;
    byteCount = width * height * texelBytes;
    // Ownership passes to the caller, as with the compressed image.
    out = new uint8_t[size_t(byteCount)];
    const uint8_t* block = blocks;
    uint8_t texels[64];
    for (int by = 0; by < height; by += 4)
        for (int bx = 0; bx < width; bx += 4)
        {
            KDXTDecodeBlock(block, format, KDXT_EXPAND_SHIFT, texels);
            block += KDXTBlockBytes(format);
            // Texel 6 of a block goes to row 1, column 2. For RGB output the copy takes three of
            // the four decoded bytes and so drops alpha.
            for (int t = 0; t < 16; ++t)
                std::memcpy(out + (size_t(by + t / 4) * size_t(width) + size_t(bx + t % 4)) * texelBytes,
                            texels + 4 * t, size_t(texelBytes));
        }
    return true;
}

void GetDXTByteCounters(int64_t& sourceBytes, int64_t& compressedBytes)
{
    sourceBytes = g_DXT.sourceBytes;
    compressedBytes = g_DXT.compressedBytes;
}

void AddDXTByteCounters(int64_t sourceBytes, int64_t compressedBytes)
{
    // CompressDXTImage does not touch these totals, so a caller that wants an image counted has to
    // report both sizes here.
    g_DXT.sourceBytes += sourceBytes;
    g_DXT.compressedBytes += compressedBytes;
}
