// The image decoder of the bitmap files (PNG, TGA, BMP, JPEG from memory), kept in a unit of its own:
// it is the third-party decoder, built with the one sanitizer check it trips on damaged files off.
#pragma once

#include <cstdint>

// The size and channel count a file's header claims; false when the bytes are no image it reads,
// or a PNG with a chunk that runs past the end of the bytes.
bool ReadImageInfo(const uint8_t* bytes, int size, int& width, int& height, int& channels);
// The image as 8-bit red, green, blue, alpha texels, or null; free it with FreeDecodedImage.
uint8_t* DecodeImageRGBA(const uint8_t* bytes, int size, int& width, int& height);
void FreeDecodedImage(uint8_t* texels);
