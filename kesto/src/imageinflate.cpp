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
constexpr int kFastBits = 11;
// The buffer takes eight bytes at a time in memory order.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a little-endian processor");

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

constexpr int kLengthBase[31] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,  15,  17,  19,  23, 27, 31,
                                 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
constexpr int kLengthExtra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                  3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 0, 0};
constexpr int kDistanceBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,   33,
                                   49,   65,   97,   129,  193,  257,   385,   513,   769, 1025, 1537,
                                   2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 0,   0};
constexpr int kDistanceExtra[32] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6, 6,
                                    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 0, 0};

// The bytes of the data chunks one after the other, read least significant bit first through a
// 64-bit buffer. Past the end the stream reads as zero bits, as the decoder reads it; once more
// than 64 of them have been taken no code is decoded any more (the decoder stops within fewer), so
// a damaged stream ends within a few symbols of where the decoder ends it.
class BitStream
{
public:
    explicit BitStream(const std::vector<ImageByteRange>& ranges) : m_Ranges(ranges)
    {
        for (const ImageByteRange& range : ranges)
            m_iUnread += range.m_iSize;
        m_iTotal = m_iUnread;
        NextRange();
    }

    size_t TotalBytes() const { return m_iTotal; }

    uint32_t Receive(int n)
    {
        if (m_iCount < n)
            Refill();
        const uint32_t value = uint32_t(m_iBits & ((uint64_t(1) << n) - 1u));
        Consume(n);
        return value;
    }

    // Drops the bits up to the next byte boundary and whatever the buffer holds beyond its count.
    void AlignToByte()
    {
        Consume(m_iCount & 7);
        m_iBits &= m_iCount >= 64 ? ~uint64_t(0) : (uint64_t(1) << m_iCount) - 1u;
    }

    // The whole bytes of the stream from the (byte-aligned) position to the end of the data.
    size_t BytesLeft() const
    {
        const int zeros = m_iPhantom < m_iCount ? m_iPhantom : m_iCount;
        return size_t(m_iCount - zeros) / 8 + m_iUnread;
    }

    // Skips whole bytes at a byte-aligned position, the buffered ones first.
    void SkipBytes(size_t count)
    {
        for (; count > 0 && m_iCount >= 8; --count)
            Consume(8);
        if (m_iCount == 0)
            m_iBits = 0;
        while (count > 0 && m_pAt != m_pEnd)
        {
            const size_t take = count < size_t(m_pEnd - m_pAt) ? count : size_t(m_pEnd - m_pAt);
            m_pAt += take;
            m_iUnread -= take;
            count -= take;
            if (m_pAt == m_pEnd)
                NextRange();
        }
    }

    // The symbol of the next code, or -1 for a code the table does not hold or a stream that ran out.
    int Decode(const Huffman& code)
    {
        if (m_iCount < 16)
        {
            Refill();
            if (m_iPhantom > m_iCount + 64)
                return -1;
        }
        const int fast = code.fast[m_iBits & ((1u << kFastBits) - 1u)];
        if (fast)
        {
            Consume(fast >> 9);
            return fast & 511;
        }
        return DecodeLong(code);
    }

    // The output of the codes of one block up to its end code, added to `out`; the buffer is held in
    // locals while the codes are walked (the common codes need no call).
    InflateCheck CountCodes(const Huffman& lengths, const Huffman& distances, uint64_t& total, uint64_t limit)
    {
        uint64_t out = total;
        uint64_t bits = m_iBits;
        int count = m_iCount;
        auto store = [&]
        {
            m_iBits = bits;
            m_iCount = count;
        };
        auto load = [&]
        {
            bits = m_iBits;
            count = m_iCount;
        };
        auto next = [&](const Huffman& code) -> int
        {
            const int fast = code.fast[bits & ((1u << kFastBits) - 1u)];
            if (fast)
            {
                bits >>= fast >> 9;
                count -= fast >> 9;
                return fast & 511;
            }
            store();
            const int symbol = DecodeLong(code);
            load();
            return symbol;
        };
        // At least the bits of the longest code (15), or of the rest of a match (5 extra bits of its
        // length, a distance code and its 13 extra bits).
        auto ensure = [&](int wanted)
        {
            if (count >= wanted)
                return true;
            store();
            Refill();
            load();
            return m_iPhantom <= count + 64;
        };
        for (;;)
        {
            if (!ensure(15))
                return InflateCheck::Unreadable;
            int symbol = next(lengths);
            if (symbol < 256)
            {
                if (symbol < 0)
                    return InflateCheck::Unreadable;
                if (++out > limit)
                    return InflateCheck::TooLarge;
                continue;
            }
            if (symbol == 256)
            {
                store();
                total = out;
                return InflateCheck::Within;
            }
            symbol -= 257;
            if (!ensure(33))
                return InflateCheck::Unreadable;
            uint64_t length = uint64_t(kLengthBase[symbol]);
            if (const int extra = kLengthExtra[symbol])
            {
                length += bits & ((uint64_t(1) << extra) - 1u);
                bits >>= extra;
                count -= extra;
            }
            symbol = next(distances);
            if (symbol < 0)
                return InflateCheck::Unreadable;
            uint64_t distance = uint64_t(kDistanceBase[symbol]);
            if (const int extra = kDistanceExtra[symbol])
            {
                distance += bits & ((uint64_t(1) << extra) - 1u);
                bits >>= extra;
                count -= extra;
            }
            if (out < distance)
                return InflateCheck::Unreadable;
            out += length;
            if (out > limit)
                return InflateCheck::TooLarge;
        }
    }

private:
    // A code longer than the table's bits (or none).
    int DecodeLong(const Huffman& code)
    {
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

    // The next range that holds bytes (none: the end of the data).
    void NextRange()
    {
        while (m_iRange < m_Ranges.size() && m_Ranges[m_iRange].m_iSize == 0)
            ++m_iRange;
        if (m_iRange == m_Ranges.size())
            return;
        m_pAt = m_Ranges[m_iRange].m_pData;
        m_pEnd = m_pAt + m_Ranges[m_iRange].m_iSize;
        ++m_iRange;
    }
    // At least 56 bits: eight bytes at once while the range holds them (the bits above the count
    // are then the bytes still to come, which a later fill adds again in the same place), else byte
    // by byte, and zeros past the end.
    void Refill()
    {
        while (m_iCount <= 56)
        {
            if (m_pEnd - m_pAt >= 8)
            {
                uint64_t word;
                std::memcpy(&word, m_pAt, sizeof(word));
                m_iBits |= word << m_iCount;
                const int bytes = (63 - m_iCount) >> 3;
                m_pAt += bytes;
                m_iUnread -= size_t(bytes);
                m_iCount += 8 * bytes;
                if (m_pAt == m_pEnd)
                    NextRange();
                return;
            }
            if (m_pAt != m_pEnd)
            {
                m_iBits |= uint64_t(*m_pAt++) << m_iCount;
                --m_iUnread;
                if (m_pAt == m_pEnd)
                    NextRange();
            }
            else
                m_iPhantom += 8;
            m_iCount += 8;
        }
    }
    void Consume(int bits)
    {
        m_iBits = bits < 64 ? m_iBits >> bits : 0;
        m_iCount -= bits;
    }

    const std::vector<ImageByteRange>& m_Ranges;
    size_t m_iRange = 0;
    const uint8_t* m_pAt = nullptr;
    const uint8_t* m_pEnd = nullptr;
    size_t m_iUnread = 0, m_iTotal = 0;
    uint64_t m_iBits = 0;
    int m_iCount = 0;   // bits in the buffer, the zeros past the end among them
    int m_iPhantom = 0; // zero bits added past the end
};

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
        // Two bytes and at least one more, as the decoder takes them.
        const int cmf = int(bits.Receive(8)), flags = int(bits.Receive(8));
        if (bits.TotalBytes() <= 2 || (cmf * 256 + flags) % 31 != 0 || (flags & 32) || (cmf & 15) != 8)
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
            bits.AlignToByte();
            const uint32_t length = bits.Receive(16), complement = bits.Receive(16);
            if (complement != (length ^ 0xFFFFu) || length > bits.BytesLeft())
                return InflateCheck::Unreadable;
            out += length;
            if (out > limit)
                return InflateCheck::TooLarge;
            bits.SkipBytes(length);
        }
        else if (type == 3)
            return InflateCheck::Unreadable;
        else
        {
            if (type == 1)
                BuildFixedCodes(lengths, distances);
            else if (!ReadDynamicCodes(bits, lengths, distances))
                return InflateCheck::Unreadable;
            const InflateCheck codes = bits.CountCodes(lengths, distances, out, limit);
            if (codes != InflateCheck::Within)
                return codes;
        }
        if (last)
            return InflateCheck::Within;
    }
}
