// The texture upload wrappers: the engine's software DXT block coder (materials/qelcorefastdxt.cpp),
// the replacement of glTexImage2D that compresses S3TC uploads with it, the compressed upload, and
// the mipmap builder (the OpenGL side is renderer/qelcoretexturewrappers.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

// ---- The DXT coder

// Builds the coder's tables on the first call and sets its switches: use the vector form (MMX or
// ISSE), always use the generic mipmap chain, software compression off (also with the third), the
// refinement threshold. The engine has one coder, whatever the processor.
void InitFastDXT(bool mmx, bool isse, bool useGenericMipmaps, bool noSoftwareCompression, unsigned threshold);
// The switches set by InitFastDXT.
bool IsSoftwareDXTCompressionOff();
bool IsGenericMipmapChainForced();

// Codes an 8-bit GL_RGB or GL_RGBA image of sides that are multiples of 4 into 4 x 4 blocks of one of
// the four S3TC formats: width x height / 2 bytes for DXT1, width x height for DXT3 and DXT5, in
// `out` (the caller frees it with delete[]). False (nothing allocated, null and 0) for other sizes,
// formats or a null image.
bool CompressDXTImage(const uint8_t* source, int width, int height, unsigned int sourceFormat,
                      unsigned int targetFormat, uint8_t*& out, int& byteCount);
// One block: 16 texels of red, green, blue, alpha (64 bytes) into 8 (colour, or DXT1 with one-bit
// alpha) or 16 bytes (an alpha block, then the colour block).
void CompressDXTColorBlock(const uint8_t texels[64], uint8_t block[8]);
void CompressDXT1AlphaBlock(const uint8_t texels[64], uint8_t block[8]);
void CompressDXT5AlphaBlock(const uint8_t texels[64], uint8_t block[8]);
// Decodes blocks into width x height texels of GL_RGB or GL_RGBA (5:6:5 colours expanded by shifts,
// the coder's interpolation table); `out` is the caller's (delete[]). False for sides that are not
// multiples of 4 or unknown formats.
bool DecompressDXTImage(const uint8_t* blocks, int width, int height, unsigned int blockFormat,
                        unsigned int outputFormat, uint8_t*& out, int& byteCount);
// Bytes handed to the coder and compressed bytes uploaded, since the start.
void GetDXTByteCounters(int64_t& sourceBytes, int64_t& compressedBytes);
void AddDXTByteCounters(int64_t sourceBytes, int64_t compressedBytes);

// ---- The OpenGL side

// glTexImage2D: null pixels do nothing; 0x83F0 becomes 0x83F1; 8-bit RGB or RGBA level of a 2D
// texture with an S3TC internal format and sides multiple of 4 is compressed by the coder and sent
// with glCompressedTexImage2DARB; anything else goes to glTexImage2D.
void TexImage2DWrapper(unsigned int target, int level, unsigned int internalFormat, int width, int height,
                       int border, unsigned int format, unsigned int type, const void* pixels);
// Uploads pre-compressed blocks of a level (at least one block); other formats upload nothing.
void CompressedTexImage2DWrapper(unsigned int target, int level, unsigned int format, int width, int height,
                                 const void* data);
// Lets the driver compress the image on the bound texture and reads the blocks back.
bool CompressDXTImageByDriver(const uint8_t* source, int width, int height, unsigned int sourceFormat,
                              unsigned int internalFormat, uint8_t*& out, int& byteCount);
// The whole mip chain of a level 0 image, each level through TexImage2DWrapper: power-of-two 8-bit
// RGB, RGBA, BGR and BGRA images of a 2D texture are reduced in place (the caller's buffer is
// overwritten); everything else goes through a box-filter chain that first scales the sides to
// powers of two, and what that chain does not take (packed or bitmap types, intensity and unknown
// formats) to gluBuild2DMipmaps. -1 for null data, else gluBuild2DMipmaps's result: 0, or
// GLU_INVALID_VALUE for a side below 1, GLU_INVALID_ENUM or GLU_INVALID_OPERATION for arguments GLU
// refuses.
int BuildMipmaps2D(unsigned int target, unsigned int internalFormat, int width, int height,
                   unsigned int format, unsigned int type, void* data);
// Components per texel of a pixel format (luminance, alpha, the single colours and indexes 1,
// luminance-alpha 2, RGB and BGR 3, RGBA and BGRA 4); 0 for another format.
int GetFormatComponentCount(unsigned int format);
