// The KMO writer and the reader of its text descriptions.
#include "kmobuild.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace kmobuild
{
namespace
{
void Put(std::vector<uint8_t>& out, const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + size);
}
void PutU32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}
// Only the low 16 bits are kept, so a count of 65537 would be stored as 1.
void PutU16(std::vector<uint8_t>& out, uint32_t value)
{
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}
void PutFloat(std::vector<uint8_t>& out, float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    PutU32(out, bits);
}
// Names carry no length; the zero byte ends them, and an empty name is that byte alone.
void PutName(std::vector<uint8_t>& out, const std::string& name)
{
    Put(out, name.data(), name.size());
    out.push_back(0);
}

// Row-major. It stands in for missing matrices, is the base MakeTransform changes, and fills new
// frames in the parser.
const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
} // namespace

std::vector<uint8_t> WriteKmo(const KmoFile& file)
{
    std::vector<uint8_t> out;
    // A count of 0 or more replaces the real one in the header only; the loop below still writes
    // the animations that are there.
    const int animations = file.animationCount >= 0 ? file.animationCount : int(file.animations.size());
    int headerBones = file.headerBones;
    // The order of choice is the explicit value, then the first animation's own count override,
    // then its number of bone names, and 0 without animations. A damaged boneCount thus reaches
    // the header too unless headerBones is set.
    if (headerBones < 0)
        headerBones = file.animations.empty()             ? 0
                      : file.animations[0].boneCount >= 0 ? file.animations[0].boneCount
                                                          : int(file.animations[0].bones.size());
    PutU32(out, file.magic);
    PutU16(out, uint32_t(file.version));
    PutU16(out, uint32_t(animations));
    PutU32(out, 0);
    PutU16(out, uint32_t(headerBones));
    PutU16(out, 0);
    for (const KmoAnimation& anim : file.animations)
    {
        PutName(out, anim.name);
        // The modifier byte and the 16 zero bytes after it come as one step of the format; older
        // files go straight from the name to the counts.
        if (file.version >= 0x122)
        {
            out.push_back(anim.modifier);
            out.insert(out.end(), 16, 0);
        }
        const size_t frames = anim.frames.size();
        PutU16(out, uint32_t(anim.frameCount >= 0 ? anim.frameCount : int(frames)));
        PutU16(out, uint32_t(anim.boneCount >= 0 ? anim.boneCount : int(anim.bones.size())));
        for (const KmoFrame& frame : anim.frames)
            for (int32_t value : frame.box)
            {
                // A box takes 24 bytes per frame from 0x142 on and 12 before. The narrow form
                // keeps the low 16 bits: 40000 is stored as 9C40 hexadecimal, which reads back as
                // -25536 when signed.
                if (file.version >= 0x142)
                    PutU32(out, uint32_t(value));
                else
                    PutU16(out, uint32_t(uint16_t(int16_t(value))));
            }
        // Frame fields are stored in blocks, not frame by frame: the boxes of all frames, then all
        // durations, then the offsets and rotations the version has. Merging these loops would
        // change the layout.
        for (const KmoFrame& frame : anim.frames)
            PutU32(out, uint32_t(frame.duration));
        if (file.version >= 0x121)
            for (const KmoFrame& frame : anim.frames)
                for (float value : frame.offset)
                    PutFloat(out, value);
        if (file.version >= 0x140)
            for (const KmoFrame& frame : anim.frames)
                for (float value : frame.rotation)
                    PutFloat(out, value);
        // The file goes through the frames within each bone, while a frame in memory holds its
        // bones one after another, hence the lookup by b * 16. With 32 floats in a frame, bones 0
        // and 1 have their matrices and bone 2, which needs 48, gets the identity.
        for (size_t b = 0; b < anim.bones.size(); ++b)
        {
            PutName(out, anim.bones[b]);
            for (const KmoFrame& frame : anim.frames)
            {
                const float* matrix =
                    frame.matrices.size() >= (b + 1) * 16 ? &frame.matrices[b * 16] : kIdentity;
                for (int e = 0; e < 16; ++e)
                    PutFloat(out, matrix[e]);
            }
        }
    }
    return out;
}

std::vector<float> MakeTransform(int axis, float degrees, float tx, float ty, float tz)
{
    const double radians = double(degrees) * 3.14159265358979323846 / 180.0;
    const float c = float(std::cos(radians)), s = float(std::sin(radians));
    std::vector<float> m(kIdentity, kIdentity + 16);
    // Rotations of column vectors: the first axis towards the second by positive angles.
    const int a = (axis + 1) % 3, b = (axis + 2) % 3;
    // Axis 2 (z) gives a = 0 and b = 1, so a turn by 90 degrees sets m[1] = -1 and m[4] = 1 and
    // takes +x to +y. The axis must be 0, 1 or 2 for the row and column of the axis itself to stay
    // untouched.
    m[a * 4 + a] = c;
    m[a * 4 + b] = -s;
    m[b * 4 + a] = s;
    m[b * 4 + b] = c;
    m[3] = tx;
    m[7] = ty;
    m[11] = tz;
    return m;
}

// Each line acts on the last animation and its last frame, so the order of records matters. The
// record is cleared first, and after a failure it holds what was read up to then.
bool ParseKmoDescription(const std::string& text, KmoFile& file, std::string& error)
{
    file = KmoFile();
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    // Returns false so that a caller can return it directly. The line number is captured by
    // reference and is the current one at the time of the call.
    auto fail = [&](const std::string& why)
    {
        error = "line " + std::to_string(number) + ": " + why;
        return false;
    };
    auto boneIndex = [](const KmoAnimation& anim, const std::string& name)
    {
        for (size_t i = 0; i < anim.bones.size(); ++i)
            if (anim.bones[i] == name)
                return int(i);
        return -1;
    };
    while (std::getline(lines, line))
    {
        ++number;
        const size_t comment = line.find('#');
        if (comment != std::string::npos)
            line.erase(comment);
        std::istringstream in(line);
        std::string key;
        if (!(in >> key))
            continue;
        // Fetched anew for each line, because adding an animation or a frame may move the vector's
        // elements.
        KmoAnimation* anim = file.animations.empty() ? nullptr : &file.animations.back();
        KmoFrame* frame = anim && !anim->frames.empty() ? &anim->frames.back() : nullptr;
        if (key == "version" || key == "headerbones")
        {
            std::string value;
            if (!(in >> value))
                return fail("a number expected");
            // Base 0 accepts 0x143 as well as 323. Reading straight into an int would stop at the
            // x.
            const long parsed = std::strtol(value.c_str(), nullptr, 0);
            (key == "version" ? file.version : file.headerBones) = int(parsed);
        }
        else if (key == "animation")
        {
            KmoAnimation next;
            if (!(in >> next.name))
                return fail("an animation name expected");
            // A new animation takes over the bone names of the one before, until a bones line
            // replaces them. They are copied before push_back, which may leave anim dangling.
            if (anim)
                next.bones = anim->bones;
            file.animations.push_back(next);
        }
        else if (!anim)
            return fail("'" + key + "' before the first animation");
        else if (key == "modifier")
        {
            int value = 0;
            if (!(in >> value))
                return fail("0 or 1 expected");
            anim->modifier = uint8_t(value);
        }
        else if (key == "bones")
        {
            // Frames get their matrices for the bones known when they are made, so a later change
            // of the list would no longer match them.
            if (!anim->frames.empty())
                return fail("bones come before the frames");
            anim->bones.clear();
            std::string name;
            while (in >> name)
                anim->bones.push_back(name);
        }
        else if (key == "frame")
        {
            KmoFrame next;
            if (!(in >> next.duration))
                return fail("a duration in milliseconds expected");
            // One identity per bone, so matrix and transform lines may come in any order or be
            // left out.
            for (size_t b = 0; b < anim->bones.size(); ++b)
                next.matrices.insert(next.matrices.end(), kIdentity, kIdentity + 16);
            anim->frames.push_back(next);
        }
        else if (!frame)
            return fail("'" + key + "' before the first frame");
        else if (key == "box")
        {
            for (int32_t& value : frame->box)
                if (!(in >> value))
                    return fail("six integers expected");
        }
        else if (key == "offset" || key == "rotation")
        {
            float* target = key == "offset" ? frame->offset : frame->rotation;
            for (int i = 0; i < 3; ++i)
                if (!(in >> target[i]))
                    return fail("three numbers expected");
        }
        else if (key == "matrix" || key == "transform")
        {
            std::string bone;
            in >> bone;
            // A missing name stays empty and matches no bone, since names read by the stream are
            // never empty. Of two equal names the first is found.
            const int b = boneIndex(*anim, bone);
            if (b < 0)
                return fail("unknown bone '" + bone + "'");
            // Filled apart from the frame, so a line that breaks off leaves the frame's matrix as
            // it was.
            std::vector<float> m(16);
            if (key == "matrix")
            {
                for (float& value : m)
                    if (!(in >> value))
                        return fail("sixteen numbers expected");
            }
            else
            {
                std::string axis;
                float degrees = 0, t[3] = {};
                if (!(in >> axis >> degrees >> t[0] >> t[1] >> t[2]) || axis.size() != 1 || axis[0] < 'x' ||
                    axis[0] > 'z')
                    return fail("an axis x, y or z, degrees and a translation expected");
                // The check above limits the letter to x, y or z, which gives the axis 0, 1 or 2.
                m = MakeTransform(axis[0] - 'x', degrees, t[0], t[1], t[2]);
            }
            // Bone 2 starts at float 32. The frame has room for it because the bone list is fixed
            // once a frame exists.
            std::memcpy(&frame->matrices[size_t(b) * 16], m.data(), 16 * sizeof(float));
        }
        else
            return fail("unknown record '" + key + "'");
    }
    // Here the number is that of the last line, or 0 for an empty text.
    if (file.animations.empty())
        return fail("no animation");
    return true;
}
} // namespace kmobuild
