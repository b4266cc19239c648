// Writer of skeletal animation files (KMO): a KmoFile record becomes the bytes of a file of any
// version from 0x120 on, with the fields each version holds. Every field can be set to any value
// (the magic, the counts, names of any length), so tests can write damaged files too. The format is
// described in docs/formats.md.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kmobuild
{
constexpr uint32_t KMO_MAGIC = 0x544F4D4B; // "KMOT" as a little-endian 32-bit value

struct KmoFrame
{
    int32_t duration = 100;      // milliseconds
    int32_t box[6] = {};         // minimum x, y, z, maximum x, y, z (16-bit in files before 0x142)
    float offset[3] = {};        // root offset from the first frame (from 0x121)
    float rotation[3] = {};      // rotation delta per axis (from 0x140)
    std::vector<float> matrices; // 16 per bone, row-major; missing ones are written as identity
};

struct KmoAnimation
{
    std::string name;
    uint8_t modifier = 0; // from 0x122
    std::vector<std::string> bones;
    std::vector<KmoFrame> frames;
    int boneCount = -1;  // -1: the number of bone names (another value writes a damaged count)
    int frameCount = -1; // -1: the number of frames
};

struct KmoFile
{
    uint32_t magic = KMO_MAGIC;
    int version = 0x143;
    int headerBones = -1;    // -1: the first animation's bone count
    int animationCount = -1; // -1: the number of animations
    std::vector<KmoAnimation> animations;
};

// The bytes of the file.
std::vector<uint8_t> WriteKmo(const KmoFile& file);

// A 4x4 row-major transform (translation in elements 3, 7 and 11) of a rotation about the x, y or z
// axis (0, 1, 2) by degrees, followed by a translation.
std::vector<float> MakeTransform(int axis, float degrees, float tx, float ty, float tz);

// The sample figure's skeleton: twelve bones, each with its parent (0 for the root) and its joint
// relative to the parent's joint in the rest pose.
struct FigureBone
{
    const char* name;
    int parent; // 1-based, 0 for the root
    float joint[3];
};
const std::vector<FigureBone>& SampleFigureSkeleton();

// The sample's animation files: the figure's walk cycle (models/figure.kmo) and its waving
// modifier (models/figure_wave.kmo), both of the newest version.
KmoFile BuildSampleWalk();
KmoFile BuildSampleWave();
struct SampleFile
{
    std::string m_sPath; // relative to data/sample
    std::vector<uint8_t> m_Bytes;
};
std::vector<SampleFile> BuildSampleModelFiles();

// One small file per version that adds to the format (0x120, 0x121, 0x122, 0x140, 0x142, 0x143): two
// animations over three bones with every field of the version set. The fuzz target's seeds.
std::vector<SampleFile> BuildVersionSeedFiles();

// Reads a text description (see kmowrite.cpp) into a file record; false with the reason in `error`.
bool ParseKmoDescription(const std::string& text, KmoFile& file, std::string& error);
} // namespace kmobuild
