// The sample's animation files: a walk cycle and a waving modifier for a twelve-bone jointed figure
// standing on the origin, facing +x with +z up (docs/formats.md lists the skeleton).
#include "kmobuild.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace kmobuild
{
namespace
{
using Matrix = std::array<float, 16>;

Matrix ToMatrix(const std::vector<float>& m)
{
    Matrix out{};
    std::copy(m.begin(), m.begin() + 16, out.begin());
    return out;
}

Matrix Multiply(const Matrix& a, const Matrix& b)
{
    Matrix out{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 4; ++k)
                out[size_t(r * 4 + c)] += a[size_t(r * 4 + k)] * b[size_t(k * 4 + c)];
    return out;
}

void Transform(const Matrix& m, const float p[3], float out[3])
{
    for (int r = 0; r < 3; ++r)
        out[r] = m[size_t(r * 4)] * p[0] + m[size_t(r * 4 + 1)] * p[1] + m[size_t(r * 4 + 2)] * p[2] +
                 m[size_t(r * 4 + 3)];
}

constexpr int kBones = 12;
constexpr float kPi = 3.14159265358979323846f;
// Half the thickness of the limbs, around the bones in the frame boxes.
constexpr float kLimbRadius = 6.0f;

// The joint of a bone in its parent's space and one rotation at the joint.
struct Pose
{
    int axis[kBones] = {};
    float degrees[kBones] = {};
    float lift[kBones] = {}; // added to the joint's height (the root's bob)
};

std::vector<float> LocalMatrices(const Pose& pose)
{
    const std::vector<FigureBone>& bones = SampleFigureSkeleton();
    std::vector<float> matrices;
    for (int b = 0; b < kBones; ++b)
    {
        const float* j = bones[size_t(b)].joint;
        const std::vector<float> m =
            MakeTransform(pose.axis[b], pose.degrees[b], j[0], j[1], j[2] + pose.lift[b]);
        matrices.insert(matrices.end(), m.begin(), m.end());
    }
    return matrices;
}

// The model-space box of the figure posed by the local matrices: its joints, the ends of the
// forearms, shins and head, widened by the limbs' thickness and rounded outwards.
void PoseBox(const std::vector<float>& locals, int32_t box[6])
{
    const std::vector<FigureBone>& bones = SampleFigureSkeleton();
    Matrix world[kBones];
    float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
    auto grow = [&](const float p[3])
    {
        for (int i = 0; i < 3; ++i)
        {
            lo[i] = std::min(lo[i], p[i] - kLimbRadius);
            hi[i] = std::max(hi[i], p[i] + kLimbRadius);
        }
    };
    for (int b = 0; b < kBones; ++b)
    {
        const Matrix local =
            ToMatrix(std::vector<float>(locals.begin() + b * 16, locals.begin() + b * 16 + 16));
        const int parent = bones[size_t(b)].parent;
        world[b] = parent ? Multiply(world[parent - 1], local) : local;
        const float origin[3] = {0, 0, 0};
        float p[3];
        Transform(world[b], origin, p);
        grow(p);
    }
    // The ends below the last joints: head top, hands and feet.
    const struct
    {
        int bone;
        float end[3];
    } ends[] = {{4, {0, 0, 12}}, {6, {0, 0, -14}}, {8, {0, 0, -14}}, {10, {0, 0, -24}}, {12, {0, 0, -24}}};
    for (const auto& e : ends)
    {
        float p[3];
        Transform(world[e.bone - 1], e.end, p);
        grow(p);
    }
    for (int i = 0; i < 3; ++i)
    {
        box[i] = int32_t(std::floor(lo[i]));
        box[i + 3] = int32_t(std::ceil(hi[i]));
    }
}

std::vector<std::string> BoneNames()
{
    std::vector<std::string> names;
    for (const FigureBone& bone : SampleFigureSkeleton())
        names.emplace_back(bone.name);
    return names;
}

// A modifier's matrix that turns a bone about its own joint: applied before the bone's local
// matrix (modifier x local), a rotation R at the parent's origin moves the joint too, which the
// translation (I - R) x joint takes back.
std::vector<float> TurnAtJoint(int axis, float degrees, const float joint[3])
{
    std::vector<float> m = MakeTransform(axis, degrees, 0, 0, 0);
    for (int r = 0; r < 3; ++r)
        m[size_t(r * 4 + 3)] = joint[r] - (m[size_t(r * 4)] * joint[0] + m[size_t(r * 4 + 1)] * joint[1] +
                                           m[size_t(r * 4 + 2)] * joint[2]);
    return m;
}
} // namespace

const std::vector<FigureBone>& SampleFigureSkeleton()
{
    static const std::vector<FigureBone> skeleton = {
        {"pelvis", 0, {0, 0, 50}},        {"spine", 1, {0, 0, 12}},        {"neck", 2, {0, 0, 20}},
        {"head", 3, {0, 0, 6}},           {"arm_upper_l", 2, {0, 12, 18}}, {"arm_lower_l", 5, {0, 0, -16}},
        {"arm_upper_r", 2, {0, -12, 18}}, {"arm_lower_r", 7, {0, 0, -16}}, {"leg_upper_l", 1, {0, 6, -2}},
        {"leg_lower_l", 9, {0, 0, -22}},  {"leg_upper_r", 1, {0, -6, -2}}, {"leg_lower_r", 11, {0, 0, -22}},
    };
    return skeleton;
}

KmoFile BuildSampleWalk()
{
    // Eight frames of 125 ms: one stride of each leg per second, 80 units forward.
    constexpr int kFrames = 8;
    KmoAnimation walk;
    walk.name = "walk";
    walk.bones = BoneNames();
    for (int f = 0; f < kFrames; ++f)
    {
        const float p = 2.0f * kPi * float(f) / float(kFrames);
        const float s = std::sin(p), c = std::cos(p);
        Pose pose;
        // Turns about y swing a limb: negative angles forward (+x), positive ones back.
        for (int b : {4, 5, 6, 7, 8, 9, 10, 11})
            pose.axis[b] = 1;
        pose.axis[0] = 2, pose.degrees[0] = 4.0f * s; // the hips twist with the stride
        pose.axis[1] = 2, pose.degrees[1] = -4.0f * s;
        pose.lift[0] = -1.5f * s * s; // lowest with the legs apart
        pose.degrees[8] = -25.0f * s; // left thigh forward first
        pose.degrees[10] = 25.0f * s;
        pose.degrees[9] = 5.0f + 12.5f * (1.0f - c); // knees bend backwards
        pose.degrees[11] = 5.0f + 12.5f * (1.0f + c);
        pose.degrees[4] = 20.0f * s; // arms swing against the legs
        pose.degrees[6] = -20.0f * s;
        pose.degrees[5] = -15.0f + 10.0f * s; // elbows bent forwards, most with the arm ahead
        pose.degrees[7] = -15.0f - 10.0f * s;
        KmoFrame frame;
        frame.duration = 125;
        frame.offset[0] = 10.0f * float(f);
        frame.matrices = LocalMatrices(pose);
        PoseBox(frame.matrices, frame.box);
        walk.frames.push_back(frame);
    }
    KmoFile file;
    file.animations.push_back(walk);
    return file;
}

KmoFile BuildSampleWave()
{
    // Four frames of 250 ms: the right arm raised sideways, the forearm waving. The matrices turn
    // the arm at its joints and leave every other bone as the basic animation poses it.
    constexpr int kFrames = 4;
    const std::vector<FigureBone>& bones = SampleFigureSkeleton();
    KmoAnimation wave;
    wave.name = "wave";
    wave.modifier = 1;
    wave.bones = BoneNames();
    for (int f = 0; f < kFrames; ++f)
    {
        const float s = std::sin(2.0f * kPi * float(f) / float(kFrames));
        KmoFrame frame;
        frame.duration = 250;
        for (int b = 0; b < kBones; ++b)
        {
            std::vector<float> m = MakeTransform(0, 0.0f, 0, 0, 0);
            if (b == 6) // arm_upper_r: raised out to the side (a turn about x towards -y)
                m = TurnAtJoint(0, -150.0f + 5.0f * s, bones[6].joint);
            else if (b == 7) // arm_lower_r: waving
                m = TurnAtJoint(0, -20.0f + 35.0f * s, bones[7].joint);
            frame.matrices.insert(frame.matrices.end(), m.begin(), m.end());
        }
        // The box of the rest pose with the arm as the modifier turns it.
        Pose rest;
        std::vector<float> posed = LocalMatrices(rest);
        for (int b : {6, 7})
        {
            const Matrix turned =
                Multiply(ToMatrix(std::vector<float>(frame.matrices.begin() + b * 16,
                                                     frame.matrices.begin() + b * 16 + 16)),
                         ToMatrix(std::vector<float>(posed.begin() + b * 16, posed.begin() + b * 16 + 16)));
            std::copy(turned.begin(), turned.end(), posed.begin() + b * 16);
        }
        PoseBox(posed, frame.box);
        wave.frames.push_back(frame);
    }
    KmoFile file;
    file.animations.push_back(wave);
    return file;
}

std::vector<SampleFile> BuildVersionSeedFiles()
{
    std::vector<SampleFile> files;
    for (int version : {0x120, 0x121, 0x122, 0x140, 0x142, 0x143})
    {
        KmoFile file;
        file.version = version;
        for (int a = 0; a < 2; ++a)
        {
            KmoAnimation anim;
            anim.name = a ? "turn" : "bend";
            anim.modifier = uint8_t(a);
            anim.bones = {"root", "middle", "tip"};
            for (int f = 0; f < 3; ++f)
            {
                KmoFrame frame;
                frame.duration = 50 + 25 * f;
                frame.box[0] = -100 - f, frame.box[3] = 100 + f, frame.box[5] = 40000;
                frame.offset[0] = 2.5f * float(f);
                frame.rotation[a ? 2 : 0] = 0.1f * float(f);
                for (int b = 0; b < 3; ++b)
                {
                    const std::vector<float> m = MakeTransform(b % 3, 10.0f * float(f + a), 0, 0, float(b));
                    frame.matrices.insert(frame.matrices.end(), m.begin(), m.end());
                }
                anim.frames.push_back(frame);
            }
            file.animations.push_back(anim);
        }
        char name[32];
        std::snprintf(name, sizeof(name), "v%x.kmo", version);
        files.push_back({name, WriteKmo(file)});
    }
    return files;
}

std::vector<SampleFile> BuildSampleModelFiles()
{
    return {{"models/figure.kmo", WriteKmo(BuildSampleWalk())},
            {"models/figure_wave.kmo", WriteKmo(BuildSampleWave())}};
}
} // namespace kmobuild
