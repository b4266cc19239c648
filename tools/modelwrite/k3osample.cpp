// The sample's model files and the fuzz target's seeds: the figure skinned to the skeleton of the
// sample's animation files, a crate with two levels of detail, and one small file per version.
#include "k3obuild.hpp"
#include "kmobuild.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace k3obuild
{
namespace
{

// Appends a box from lo to hi (units) on the surface, every corner weighted fully to the bone (0:
// none); corner normals point away from the centre. Triangles wind counter-clockwise seen from
// outside.
void AddBox(K3oModel& m, const float lo[3], const float hi[3], int surface, int bone)
{
    const int first = int(m.vertices.size()) + 1;
    for (int c = 0; c < 8; ++c)
    {
        K3oVertex v;
        const int sx = c & 1, sy = (c >> 1) & 1, sz = (c >> 2) & 1;
        v.position[0] = int(std::lround((sx ? hi[0] : lo[0]) * 100.0f));
        v.position[1] = int(std::lround((sy ? hi[1] : lo[1]) * 100.0f));
        v.position[2] = int(std::lround((sz ? hi[2] : lo[2]) * 100.0f));
        // 256 / sqrt(3), rounded.
        v.normal[0] = sx ? 148 : -148;
        v.normal[1] = sy ? 148 : -148;
        v.normal[2] = sz ? 148 : -148;
        v.uv[0] = sx ? 1024 : 0;
        v.uv[1] = sz ? 0 : 1024;
        m.vertices.push_back(v);
        if (bone)
            m.bones[size_t(bone - 1)].weights.emplace_back(first + c, 1024);
    }
    // Faces as corner quads (counter-clockwise from outside): -x, +x, -y, +y, -z, +z.
    const int faces[6][4] = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4},
                             {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
    for (const auto& f : faces)
    {
        m.polygons.push_back({{first + f[0], first + f[1], first + f[2]}, surface});
        m.polygons.push_back({{first + f[0], first + f[2], first + f[3]}, surface});
    }
}

} // namespace

K3oModel BuildSampleFigure()
{
    K3oModel m;
    m.comments = {"The sample figure: twelve bones, a body and a face, the muscle animation talk."};
    K3oSurface body;
    body.name = "body";
    body.baseTexture = std::to_string(Colour15(72, 112, 200));
    body.specularity = 2;
    K3oSurface face;
    face.name = "face";
    face.baseTexture = std::to_string(Colour15(240, 200, 160));
    m.surfaces = {body, face};

    // The bones of the animation files' skeleton with their rest-pose joints.
    const std::vector<kmobuild::FigureBone>& skeleton = kmobuild::SampleFigureSkeleton();
    for (size_t b = 0; b < skeleton.size(); ++b)
    {
        K3oBone bone;
        bone.name = skeleton[b].name;
        bone.parent = skeleton[b].parent;
        for (int i = 0; i < 3; ++i)
            bone.matrix[3 + 4 * i] = int(std::lround(skeleton[b].joint[i] * 16384.0f));
        m.bones.push_back(bone);
    }
    LinkBones(m.bones);

    // One box per bone from its joint to where it reaches (its child's joint or its end), as thick
    // as the part of the body. Vertex positions are given in the space of their bone (the bind
    // position that skinning transforms by the bone's matrix): relative to the bone's joint, since
    // the rest pose does not rotate.
    struct Part
    {
        int bone;
        float reach; // down (negative) or up from the joint along z
        float halfX, halfY;
    };
    const Part parts[] = {{1, 12, 5, 9},         {2, 20, 5, 9},         {3, 6, 2, 2},
                          {4, 12, 5, 5},         {5, -16, 3, 3},        {6, -14, 3, 3},
                          {7, -16, 3, 3},        {8, -14, 3, 3},        {9, -22, 3.5f, 3.5f},
                          {10, -24, 3.5f, 3.5f}, {11, -22, 3.5f, 3.5f}, {12, -24, 3.5f, 3.5f}};
    for (const Part& part : parts)
    {
        const float lo[3] = {-part.halfX, -part.halfY, std::fmin(part.reach, 0.0f)};
        const float hi[3] = {part.halfX, part.halfY, std::fmax(part.reach, 0.0f)};
        AddBox(m, lo, hi, 1, part.bone);
        K3oBone& bone = m.bones[size_t(part.bone - 1)];
        const int box[6] = {int(std::lround(lo[0] * 100)), int(std::lround(lo[1] * 100)),
                            int(std::lround(lo[2] * 100)), int(std::lround(hi[0] * 100)),
                            int(std::lround(hi[1] * 100)), int(std::lround(hi[2] * 100))};
        std::copy(box, box + 6, bone.box);
    }

    // The face: a quad in front of the head (+x), weighted to the head; its lower edge is the jaw.
    const float head[3] = {0, 0, 0}; // in the head bone's space
    const int faceFirst = int(m.vertices.size()) + 1;
    const float corners[4][2] = {{-3, 2}, {3, 2}, {3, 10}, {-3, 10}}; // y, height above the head joint
    for (const auto& c : corners)
    {
        K3oVertex v;
        v.position[0] = int(std::lround((head[0] + 5.5f) * 100));
        v.position[1] = int(std::lround((head[1] + c[0]) * 100));
        v.position[2] = int(std::lround((head[2] + c[1]) * 100));
        v.normal[0] = 256;
        v.normal[2] = 0;
        v.uv[0] = c[0] > 0 ? 1024 : 0;
        v.uv[1] = c[1] > 5 ? 0 : 1024;
        m.vertices.push_back(v);
        m.bones[3].weights.emplace_back(int(m.vertices.size()), 1024);
    }
    m.polygons.push_back({{faceFirst, faceFirst + 1, faceFirst + 2}, 2});
    m.polygons.push_back({{faceFirst, faceFirst + 2, faceFirst + 3}, 2});

    // "talk": the jaw drops by 1.5 units and closes again.
    K3oMuscleFrame closed{"talk0", 150, {}};
    K3oMuscleFrame open{"talk1", 150, {}};
    K3oMuscleFrame half{"talk2", 150, {}};
    for (int c = 0; c < 2; ++c)
    {
        K3oDelta d;
        d.vertex = faceFirst + c;
        d.delta[2] = -150;
        open.deltas.push_back(d);
        d.delta[2] = -75;
        half.deltas.push_back(d);
    }
    m.frames = {closed, open, half};

    m.sphereValues[2] = 5000;
    m.sphereValues[3] = 52;
    m.box = true;
    const float box[6] = {-6, -15, 0, 6, 15, 100};
    std::copy(box, box + 6, m.boxValues);
    m.kmoFiles = {"figure.kmo", "figure_wave.kmo"};
    return m;
}

K3oModel BuildSampleCrate()
{
    K3oModel m;
    m.sections = {"[LEVEL_OF_DETAIL]"};
    m.comments = {"The sample crate: a box whose lid has a raised centre at full detail."};
    K3oSurface sides;
    sides.name = "sides";
    sides.baseTexture = std::to_string(Colour15(160, 104, 48));
    K3oSurface lid;
    lid.name = "lid";
    lid.baseTexture = std::to_string(Colour15(200, 160, 96));
    lid.specularity = 1;
    m.surfaces = {sides, lid};
    const float lo[3] = {-20, -20, 0}, hi[3] = {20, 20, 30};
    AddBox(m, lo, hi, 1, 0);
    // The lid (+z face, corners 5, 6, 8, 7) as four triangles around a raised centre. At lower detail
    // the centre collapses into corner 5 and its triangles vanish, leaving the flat lid below.
    m.polygons.erase(m.polygons.end() - 2, m.polygons.end());
    K3oVertex centre;
    centre.position[2] = 3400;
    centre.uv[0] = centre.uv[1] = 512;
    centre.lodThreshold = 16000;
    centre.collapseTarget = 5;
    m.vertices.push_back(centre);
    const int c = int(m.vertices.size());
    m.polygons.push_back({{5, 6, 8}, 1}); // the flat lid, drawn under the raised one at full detail
    m.polygons.push_back({{5, 8, 7}, 1});
    const int ring[4] = {5, 6, 8, 7};
    for (int i = 0; i < 4; ++i)
        m.polygons.push_back({{ring[i], ring[(i + 1) % 4], c}, 2});
    m.sphereValues[2] = 1500;
    m.sphereValues[3] = 33;
    m.box = true;
    const float box[6] = {-20, -20, 0, 20, 20, 34};
    std::copy(box, box + 6, m.boxValues);
    return m;
}

std::vector<SampleFile> BuildSampleModelFiles()
{
    return {{"models/figure.k3o", WriteK3o(BuildSampleFigure())},
            {"models/crate.k3o", WriteK3o(BuildSampleCrate())}};
}

std::vector<SampleFile> BuildVersionSeedFiles()
{
    std::vector<SampleFile> files;
    for (const char* version : {"1.2", "1.31", "1.32", "1.33", "1.43"})
    {
        K3oModel m;
        m.version = version;
        m.sections = {"[MUSCLE]",   "[SKELETAL]",       "[BLENDED]", "[MUSCLE_USE_NORMALS]",
                      "[BONE_LOD]", "[LEVEL_OF_DETAIL]"};
        m.comments = {"a seed, \"quoted, with a comma\""};
        K3oSurface a;
        a.name = "first, quoted";
        a.baseTexture = std::to_string(Colour15(255, 0, 0));
        a.userString = "user";
        a.sortKey = -3;
        a.effects = {"Missing|param=1"};
        K3oSurface b;
        b.name = "second";
        b.baseTexture = std::to_string(Colour15(0, 255, 0));
        b.envTexture = "[NULL]";
        b.typeWord = 1 | 1 << 8;
        m.surfaces = {a, b};
        const float lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
        K3oBone root;
        root.name = "root";
        K3oBone tip;
        tip.name = "tip";
        tip.parent = 1;
        m.bones = {root, tip};
        LinkBones(m.bones);
        AddBox(m, lo, hi, 1, 1);
        m.polygons.back().surface = 2;
        m.vertices[2].idVertex = 1;
        m.vertices[3].lodThreshold = 100;
        m.vertices[3].collapseTarget = 4;
        // Corners 5 and 6 belong to the tip with half weights (made whole by the build).
        m.bones[1].weights = {{5, 512}, {6, 512}};
        m.bones[0].weights = {{1, 1024}, {2, 1024}, {3, 1024}, {4, 1024}, {7, 1024}, {8, 1024}};
        m.blendPoints = {{{10, 20, 30}, 5, 2}};
        K3oMuscleFrame f0{"wave0", 100, {{1, {10, 0, 0}, {0, 0, 256}}}};
        K3oMuscleFrame f1{"wave1", 200, {{2, {0, 10, 0}, {0, 256, 0}}}};
        K3oMuscleFrame g0{"Grin0", 50, {}};
        m.frames = {f0, f1, g0};
        m.box = true;
        const float box[6] = {0, 0, 0, 1, 1, 1};
        std::copy(box, box + 6, m.boxValues);
        m.kmoFiles = {"seed.kmo"};
        files.push_back({std::string("v") + version + ".k3o", WriteK3o(m)});
    }
    return files;
}

} // namespace k3obuild
