// Image loading: the number of bytes a PNG's compressed data inflates to, counted before the
// third-party decoder runs. The decoder inflates the whole stream into one buffer that it doubles
// whenever the stream asks for more and only then compares the result with the image, so a small
// file that inflates to gigabytes would have it allocate all of it first. The walk here reads the
// stream exactly as the decoder does (the same bit reader, the same code tables, the same checks)
// but keeps no output, so both agree on where any stream, however damaged, ends or fails.
#include "imagereaders.hpp"

#include <cstring>

namespace
{
using kesto::ImageByteRange;
using kesto::InflateCheck;

constexpr int kSymbols = 288; // literal and length codes, the two unused ones included
constexpr int kFastBits = 9;

int BitReverse16(int n)
{
    n = ((n & 0xAAAA) >> 1) | ((n & 0x5555) << 1);
    n = ((n & 0xCCCC) >> 2) | ((n & 0x3333) << 2);
    n = ((n & 0xF0F0) >> 4) | ((n & 0x0F0F) << 4);
    n = ((n & 0xFF00) >> 8) | ((n & 0x00FF) << 8);
    return n;
}

int BitReverse(int v, int bits)
{
    return BitReverse16(v) >> (16 - bits);
}

// A canonical Huffman code with a table for the codes of up to 9 bits and the first code and
// symbol of each length for the longer ones.
struct Huffman
{
    uint16_t fast[1 << kFastBits];
    uint16_t firstCode[16];
    int maxCode[17];
    uint16_t firstSymbol[16];
    uint8_t size[kSymbols];
    uint16_t value[kSymbols];

    // False for lengths that over-subscribe the code (an incomplete code is taken).
    bool Build(const uint8_t* lengths, int count)
    {
        int sizes[17] = {}, nextCode[16] = {};
        std::memset(fast, 0, sizeof(fast));
        for (int i = 0; i < count; ++i)
            ++sizes[lengths[i]];
        sizes[0] = 0;
        for (int i = 1; i < 16; ++i)
            if (sizes[i] > (1 << i))
                return false;
        int code = 0, symbols = 0;
        for (int i = 1; i < 16; ++i)
        {
            nextCode[i] = code;
            firstCode[i] = uint16_t(code);
            firstSymbol[i] = uint16_t(symbols);
            code += sizes[i];
            if (sizes[i] && code - 1 >= (1 << i))
                return false;
            maxCode[i] = code << (16 - i);
            code <<= 1;
            symbols += sizes[i];
        }
        maxCode[16] = 0x10000;
        for (int i = 0; i < count; ++i)
        {
            const int s = lengths[i];
            if (!s)
                continue;
            const int c = nextCode[s] - firstCode[s] + firstSymbol[s];
            size[c] = uint8_t(s);
            value[c] = uint16_t(i);
            if (s <= kFastBits)
                for (int j = BitReverse(nextCode[s], s); j < (1 << kFastBits); j += 1 << s)
                    fast[j] = uint16_t((s << 9) | i);
            ++nextCode[s];
        }
        return true;
    }
};

// The bytes of the data chunks one after the other, read least significant bit first. Past the
// end the stream reads as zero bits; a code is only decoded while at least 16 bits are left.
class BitStream
{
public:
    explicit BitStream(const std::vector<ImageByteRange>& ranges) : m_Ranges(ranges)
    {
        for (const ImageByteRange& range : ranges)
            m_iLeft += range.m_iSize;
    }

    bool AtEnd() const { return m_iLeft == 0; }
    size_t BytesLeft() const { return m_iLeft; }
    int BitCount() const { return m_iBitCount; }

    uint8_t Get8()
    {
        if (m_iLeft == 0)
            return 0;
        while (m_iAt == m_Ranges[m_iRange].m_iSize)
        {
            ++m_iRange;
            m_iAt = 0;
        }
        --m_iLeft;
        return m_Ranges[m_iRange].m_pData[m_iAt++];
    }

    void Skip(size_t count)
    {
        for (; count > 0; --count)
            Get8();
    }

    uint32_t Receive(int n)
    {
        if (m_iBitCount < n)
            Fill();
        const uint32_t value = m_iBits & ((1u << n) - 1u);
        m_iBits >>= n;
        m_iBitCount -= n;
        return value;
    }

    // The bits still held in the buffer, one whole byte at a time (a stored block's header).
    bool TakeBufferedByte(uint8_t& byte)
    {
        if (m_iBitCount <= 0)
            return false;
        byte = uint8_t(m_iBits & 255u);
        m_iBits >>= 8;
        m_iBitCount -= 8;
        return true;
    }

    // The symbol of the next code, or -1 for a code the table does not hold or the end of the data.
    int Decode(const Huffman& code)
    {
        if (m_iBitCount < 16)
        {
            if (AtEnd())
                return -1;
            Fill();
        }
        const int fast = code.fast[m_iBits & ((1u << kFastBits) - 1u)];
        if (fast)
        {
            Consume(fast >> 9);
            return fast & 511;
        }
        const int k = BitReverse16(int(m_iBits & 0xFFFFu));
        int s = kFastBits + 1;
        while (k >= code.maxCode[s])
            ++s;
        if (s >= 16)
            return -1;
        const int b = (k >> (16 - s)) - code.firstCode[s] + code.firstSymbol[s];
        if (b < 0 || b >= kSymbols || code.size[b] != s)
            return -1;
        Consume(s);
        return code.value[b];
    }

private:
    void Fill()
    {
        do
        {
            m_iBits |= uint32_t(Get8()) << m_iBitCount;
            m_iBitCount += 8;
        } while (m_iBitCount <= 24);
    }
    void Consume(int bits)
    {
        m_iBits >>= bits;
        m_iBitCount -= bits;
    }

    const std::vector<ImageByteRange>& m_Ranges;
    size_t m_iRange = 0, m_iAt = 0, m_iLeft = 0;
    uint32_t m_iBits = 0;
    int m_iBitCount = 0;
};

constexpr int kLengthBase[31] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,  15,  17,  19,  23, 27, 31,
                                 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
constexpr int kLengthExtra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                  3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 0, 0};
constexpr int kDistanceBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,   33,
                                   49,   65,   97,   129,  193,  257,   385,   513,   769, 1025, 1537,
                                   2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 0,   0};
constexpr int kDistanceExtra[32] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6, 6,
                                    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 0, 0};

bool ReadDynamicCodes(BitStream& bits, Huffman& lengths, Huffman& distances)
{
    static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    const int literals = int(bits.Receive(5)) + 257;
    const int distanceCount = int(bits.Receive(5)) + 1;
    const int lengthCodes = int(bits.Receive(4)) + 4;
    const int total = literals + distanceCount;
    uint8_t codeLengths[19] = {};
    for (int i = 0; i < lengthCodes; ++i)
        codeLengths[kOrder[i]] = uint8_t(bits.Receive(3));
    Huffman codeLengthCode;
    if (!codeLengthCode.Build(codeLengths, 19))
        return false;
    uint8_t table[kSymbols + 32];
    int n = 0;
    while (n < total)
    {
        int c = bits.Decode(codeLengthCode);
        if (c < 0 || c >= 19)
            return false;
        if (c < 16)
        {
            table[n++] = uint8_t(c);
            continue;
        }
        uint8_t fill = 0;
        if (c == 16)
        {
            c = int(bits.Receive(2)) + 3;
            if (n == 0)
                return false;
            fill = table[n - 1];
        }
        else if (c == 17)
            c = int(bits.Receive(3)) + 3;
        else
            c = int(bits.Receive(7)) + 11;
        if (total - n < c)
            return false;
        std::memset(table + n, fill, size_t(c));
        n += c;
    }
    return lengths.Build(table, literals) && distances.Build(table + literals, distanceCount);
}

// The default code of the fixed blocks: literals 0-143 of 8 bits, 144-255 of 9, 256-279 of 7,
// 280-287 of 8; 32 distance codes of 5 bits.
void BuildFixedCodes(Huffman& lengths, Huffman& distances)
{
    uint8_t table[kSymbols];
    std::memset(table, 8, 144);
    std::memset(table + 144, 9, 112);
    std::memset(table + 256, 7, 24);
    std::memset(table + 280, 8, 8);
    lengths.Build(table, kSymbols);
    uint8_t five[32];
    std::memset(five, 5, sizeof(five));
    distances.Build(five, 32);
}
} // namespace

InflateCheck kesto::CheckInflatedSize(const std::vector<ImageByteRange>& data, bool zlibHeader,
                                      uint64_t limit)
{
    BitStream bits(data);
    if (zlibHeader)
    {
        const int cmf = bits.Get8(), flags = bits.Get8();
        if (bits.AtEnd() || (cmf * 256 + flags) % 31 != 0 || (flags & 32) || (cmf & 15) != 8)
            return InflateCheck::Unreadable;
    }
    uint64_t out = 0;
    // Two tables of 2.3 KB each: fine on the stack of a load.
    Huffman lengths, distances;
    for (;;)
    {
        const bool last = bits.Receive(1) != 0;
        const uint32_t type = bits.Receive(2);
        if (type == 0)
        {
            // A stored block: its length and the length's complement on the next byte boundary.
            if (bits.BitCount() & 7)
                bits.Receive(bits.BitCount() & 7);
            uint8_t header[4];
            int k = 0;
            while (k < 4 && bits.TakeBufferedByte(header[k]))
                ++k;
            if (bits.BitCount() < 0)
                return InflateCheck::Unreadable;
            while (k < 4)
                header[k++] = bits.Get8();
            const uint32_t length = header[1] * 256u + header[0];
            if ((header[3] * 256u + header[2]) != (length ^ 0xFFFFu) || length > bits.BytesLeft())
                return InflateCheck::Unreadable;
            out += length;
            if (out > limit)
                return InflateCheck::TooLarge;
            bits.Skip(length);
        }
        else if (type == 3)
            return InflateCheck::Unreadable;
        else
        {
            if (type == 1)
                BuildFixedCodes(lengths, distances);
            else if (!ReadDynamicCodes(bits, lengths, distances))
                return InflateCheck::Unreadable;
            for (;;)
            {
                int symbol = bits.Decode(lengths);
                if (symbol < 0)
                    return InflateCheck::Unreadable;
                if (symbol < 256)
                {
                    if (++out > limit)
                        return InflateCheck::TooLarge;
                    continue;
                }
                if (symbol == 256)
                    break;
                symbol -= 257;
                uint64_t length = uint64_t(kLengthBase[symbol]);
                if (kLengthExtra[symbol])
                    length += bits.Receive(kLengthExtra[symbol]);
                symbol = bits.Decode(distances);
                if (symbol < 0)
                    return InflateCheck::Unreadable;
                uint64_t distance = uint64_t(kDistanceBase[symbol]);
                if (kDistanceExtra[symbol])
                    distance += bits.Receive(kDistanceExtra[symbol]);
                if (out < distance)
                    return InflateCheck::Unreadable;
                out += length;
                if (out > limit)
                    return InflateCheck::TooLarge;
            }
        }
        if (last)
            return InflateCheck::Within;
    }
}
