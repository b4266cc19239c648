// The third-party decoder and encoder, for tests that compare with them or make JPEG files.
#pragma once

#include <cstdint>
#include <vector>

namespace stbref
{
// Decoded texels with the file's channel count, or empty.
std::vector<uint8_t> Decode(const std::vector<uint8_t>& file, int& width, int& height, int& channels);
// A JPEG of RGB texels at quality 90.
std::vector<uint8_t> EncodeJpeg(int width, int height, const uint8_t* rgb);
} // namespace stbref
