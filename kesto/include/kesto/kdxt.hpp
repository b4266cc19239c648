// S3TC (DXT) block decoding: one 4 x 4 block, or a whole level, into red, green, blue, alpha bytes.
// How a 5:6:5 colour becomes bytes is the caller's choice: the image readers replicate the top bits
// into the low ones (31 gives 255) and interpolate on the bytes; the GL-side decoder shifts only
// (red and blue x 8, green x 4) and interpolates with the 6-bit table its encoder uses.
#pragma once

#include "kestobase.hpp"

enum KDXTFormat_e
{
    KDXT_DXT1 = 0,  // colour only: a three-colour block's fourth entry is opaque black
    KDXT_DXT1A = 1, // a three-colour block's fourth entry is transparent black
    KDXT_DXT3 = 2,  // explicit 4-bit alpha, then a colour block
    KDXT_DXT5 = 3   // interpolated alpha, then a colour block
};

enum KDXTColorExpansion_e
{
    KDXT_EXPAND_REPLICATE = 0, // bit replication; entries 2 and 3 rounded thirds (or the mean) of the bytes
    KDXT_EXPAND_SHIFT = 1      // shifts only; entries 2 and 3 from the 6-bit interpolation table
};

// Bytes of one block: 8 for DXT1, 16 for DXT3 and DXT5.
int KDXTBlockBytes(KDXTFormat_e format);
// Bytes of a level: blocks of 4 x 4 texels, a partly covered block counting whole.
size_t KDXTLevelBytes(KDXTFormat_e format, int width, int height);

// Decodes one block into 16 texels of 4 bytes (red, green, blue, alpha), row by row.
void KDXTDecodeBlock(const uint8_t* block, KDXTFormat_e format, KDXTColorExpansion_e expansion,
                     uint8_t texels[64]);

// Decodes a level of width x height texels (any size of at least 1; the texels of partly covered
// blocks outside the level are dropped) into width x height x 4 bytes, row after row from the top.
// `size` must hold KDXTLevelBytes; false (and nothing written) otherwise.
bool KDXTDecodeLevel(const uint8_t* blocks, size_t size, int width, int height, KDXTFormat_e format,
                     KDXTColorExpansion_e expansion, uint8_t* rgba);
