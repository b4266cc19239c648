// The image decoder of the bitmap files (PNG, TGA, BMP, JPEG from memory), kept in a unit of its own:
// it is the third-party decoder, built with the one sanitizer check it trips on damaged files off.
#pragma once

#include <cstddef>
#include <cstdint>

// False, with the reason in `reason` (when given), when a length or size the file's header declares
// cannot fit the bytes present: a chunk or segment running past the end, or more texels than the
// data can hold (for compressed data, at the format's greatest ratio). The decoder would size its
// buffers from such a claim before finding the data missing. True for anything else, also for
// bytes that are no image at all (the decoder refuses those).
bool CheckImageSizes(const uint8_t* bytes, int size, char* reason, size_t reasonSize);
// The size and channel count a file's header claims; false when the bytes are no image it reads,
// or CheckImageSizes refuses them.
bool ReadImageInfo(const uint8_t* bytes, int size, int& width, int& height, int& channels);
// The image as 8-bit red, green, blue, alpha texels, or null (also when CheckImageSizes refuses
// the bytes); free it with FreeDecodedImage.
uint8_t* DecodeImageRGBA(const uint8_t* bytes, int size, int& width, int& height);
void FreeDecodedImage(uint8_t* texels);
