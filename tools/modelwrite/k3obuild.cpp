// Writer of ".k3o" model files.
#include "k3obuild.hpp"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>

namespace k3obuild
{

// Turns a K3oModel into the text of a model file. WriteK3o reads the model without changing it and
// uses the number from Version to choose which optional fields a record gets. LinkBones derives
// the child and sibling links that WriteK3o prints as they stand, so it must run once the bones
// and their parents are set and before writing. Colour15 packs a colour into the number a surface
// can carry as its base texture.
int Colour15(int red, int green, int blue)
{
    // Red takes the lowest five bits, then green, then blue: (72, 112, 200) becomes 9, 14, 25 and
    // packs to 26057. The mask makes values above 255 wrap, so 256 gives 0.
    return (red / 8 & 31) | (green / 8 & 31) << 5 | (blue / 8 & 31) << 10;
}

int K3oModel::Version() const
{
    const size_t point = version.find('.');
    if (point == std::string::npos)
        return 0;
    const std::string minor = version.substr(point + 1);
    // The minor part is scaled to thousandths by its digit count, so "1.2" gives 1200 and "1.31"
    // gives 1310. Text without a point gives 0, which leaves out the version-dependent fields.
    int value = std::atoi(minor.c_str());
    if (minor.size() == 1)
        value *= 100;
    else if (minor.size() == 2)
        value *= 10;
    return std::atoi(version.c_str()) * 1000 + value;
}

void LinkBones(std::vector<K3oBone>& bones)
{
    // Clearing first makes a repeated call safe to chain, since the walk below would otherwise
    // follow old links.
    for (K3oBone& bone : bones)
        bone.firstChild = bone.nextSibling = 0;
    for (size_t b = 0; b < bones.size(); ++b)
    {
        // Parents are 1-based with 0 for none, and must not exceed the number of bones.
        const int parent = bones[b].parent;
        if (parent < 1)
            continue;
        // The first child is the first bone of that parent; each child links to the next one.
        K3oBone& p = bones[size_t(parent - 1)];
        if (!p.firstChild)
        {
            p.firstChild = int(b) + 1;
            continue;
        }
        // Appending at the end of the chain keeps siblings in bone order: parents 0, 1, 1 give
        // bone 1 first child 2 and bone 2 next sibling 3.
        int last = p.firstChild;
        while (bones[size_t(last - 1)].nextSibling)
            last = bones[size_t(last - 1)].nextSibling;
        bones[size_t(last - 1)].nextSibling = int(b) + 1;
    }
}

std::string WriteK3o(const K3oModel& m)
{
    std::ostringstream out;
    const int version = m.Version();
    if (!m.version.empty())
        out << "[VNUM=" << m.version << "]\r\n";
    if (m.counts)
    {
        // Vertices with blend points.
        std::set<int> blendedVertices;
        // The set counts a vertex once however many blend points it has.
        for (const K3oBlendPoint& bp : m.blendPoints)
            blendedVertices.insert(bp.vertex);
        const size_t blended = blendedVertices.size();
        size_t anims = 0;
        // Only names ending in 0 count, so talk0, talk1 and talk2 make one animation.
        for (const K3oMuscleFrame& f : m.frames)
            if (!f.name.empty() && f.name.back() == '0')
                ++anims;
        out << "[NUMSURFACES=" << m.surfaces.size() << "]\r\n"
            << "[NUMBLENDVERTS=" << blended << "]\r\n"
            << "[NUMVERTICES=" << m.vertices.size() << "]\r\n"
            << "[NUMPOLYGONS=" << m.polygons.size() << "]\r\n"
            << "[NUMBONES=" << m.bones.size() << "]\r\n"
            << "[NUMMUSCLEFRAMES=" << m.frames.size() << "]\r\n"
            << "[NUMMUSCLEANIMS=" << anims << "]\r\n";
    }
    for (const std::string& s : m.sections)
        out << s << "\r\n";
    for (const std::string& c : m.comments)
        out << "// " << c << "\r\n";
    if (m.sphere)
        out << "N," << m.sphereValues[0] << "," << m.sphereValues[1] << "," << m.sphereValues[2] << ","
            << m.sphereValues[3] << "\r\n";
    if (m.box)
    {
        out << "BOX";
        for (float v : m.boxValues)
        {
            char text[32];
            std::snprintf(text, sizeof(text), "%.2f", double(v));
            out << "," << text;
        }
        out << "\r\n";
    }
    for (const K3oSurface& s : m.surfaces)
    {
        out << "SRF,\"" << s.name << "\"," << s.field2 << "," << s.specularity << "," << s.envTexture << ","
            << s.baseTexture << "," << s.typeWord << "," << s.translucency << "," << s.bumpTexture << ","
            << s.bumpScale << "," << s.userString << "," << s.sortKey << "," << s.byteValue << ",0,"
            << s.ambient[0] << "," << s.ambient[1] << "," << s.ambient[2];
        // The count precedes the names, and is written even when it is 0.
        if (version >= 1310)
        {
            out << "," << s.effects.size();
            for (const std::string& e : s.effects)
                out << ",\"" << e << "\"";
        }
        out << "\r\n";
    }
    // Deltas, weights and polygons refer to vertices by 1-based position, so this order must be
    // kept.
    for (const K3oVertex& v : m.vertices)
        out << "D," << v.position[0] << "," << v.position[1] << "," << v.position[2] << "," << v.normal[0]
            << "," << v.normal[1] << "," << v.normal[2] << "," << v.uv[0] << "," << v.uv[1] << ",0,"
            << v.lodThreshold << "," << v.collapseTarget << "," << v.idVertex << "\r\n";
    for (const K3oMuscleFrame& f : m.frames)
    {
        out << "M," << f.name << "," << f.duration << "\r\n";
        for (const K3oDelta& d : f.deltas)
        {
            out << "A," << d.vertex << "," << d.delta[0] << "," << d.delta[1] << "," << d.delta[2];
            // Below 1.32 the delta's normal is dropped without notice.
            if (version >= 1320)
                out << "," << d.normal[0] << "," << d.normal[1] << "," << d.normal[2];
            out << "\r\n";
        }
    }
    for (const K3oBone& b : m.bones)
    {
        out << "K," << b.name << "," << b.parent << "," << b.firstChild << "," << b.nextSibling;
        for (int v : b.box)
            out << "," << v;
        for (int v : b.matrix)
            out << "," << v;
        out << "," << b.flags << ",0,0,0,0,0,0,0," << b.weights.size();
        for (const auto& w : b.weights)
            out << "," << w.first << "," << w.second;
        out << "\r\n";
    }
    for (const K3oBlendPoint& bp : m.blendPoints)
        out << "BP," << bp.position[0] << "," << bp.position[1] << "," << bp.position[2] << ",0,0,0,"
            << bp.vertex << "," << bp.bone << "\r\n";
    for (const K3oPolygon& p : m.polygons)
        out << "P,3," << p.vertices[0] << "," << p.vertices[1] << "," << p.vertices[2] << ",0,0,0,0,"
            << p.surface << ",0,0,0,0,0,0,0,0,0,0\r\n";
    for (const std::string& f : m.fxlibs)
        out << "FXLIB," << f << "\r\n";
    for (const std::string& f : m.kmoFiles)
        out << "KMO," << f << "\r\n";
    return out.str();
}

} // namespace k3obuild
