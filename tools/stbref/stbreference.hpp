// The third-party decoder and encoder, for tests and benchmarks that compare with them or make PNG,
// BMP and JPEG files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace stbref
{
// The decoder's own buffer of texels with the file's channel count, or null; release it with Free.
uint8_t* Load(const uint8_t* file, size_t size, int& width, int& height, int& channels);
void Free(uint8_t* texels);
// Decoded texels with the file's channel count, or empty.
std::vector<uint8_t> Decode(const std::vector<uint8_t>& file, int& width, int& height, int& channels);
// A JPEG of RGB texels at quality 90.
std::vector<uint8_t> EncodeJpeg(int width, int height, const uint8_t* rgb);
// A PNG or a BMP of RGB texels.
std::vector<uint8_t> EncodePng(int width, int height, const uint8_t* rgb);
std::vector<uint8_t> EncodeBmp(int width, int height, const uint8_t* rgb);
} // namespace stbref
