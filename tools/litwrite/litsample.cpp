// The sample world's lighting: every lightmapped polygon and the triangle list get a rectangle of one
// texel per 16 units in a 128 x 128 page; texels are lit by the static lights and the world's ambient
// colour (docs/formats.md, "The sample world's lighting").
#include "litbuild.hpp"

#include <sampleworldbuild.hpp>
#include <texbuild.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace litbuild
{
namespace
{
constexpr int kPageSize = 128;
constexpr double kTexel = 16.0;
constexpr double kAmbient[3] = {40, 40, 48};
constexpr double kLightIntensityFactor = 1.9;

struct Vec
{
    double x, y, z;
};
double Dot(Vec a, Vec b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
Vec Sub(Vec a, Vec b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
double Length(Vec a)
{
    return std::sqrt(Dot(a, a));
}
Vec Normalised(Vec a)
{
    const double length = Length(a);
    return length > 0.0 ? Vec{a.x / length, a.y / length, a.z / length} : Vec{0, 0, 0};
}

struct Light
{
    int number;
    Vec position;
    double range;
    double colour[3];
    bool spot;
    double cosHalfCone;
    // A light of a style other than 0 or with a colour curve may change at run time: it gets shadow
    // maps but stays out of the lightmaps, and the modifiable lights pass adds it over the world.
    bool modifiable;
};

// The sample's heightfield: its primitive number, corner 0 and size (a square along +x and +y) and its
// height scale; the heights are texbuild's terrain texels.
struct Terrain
{
    int number = 0;
    Vec corner{0, 0, 0};
    double size = 0.0, heightScale = 0.0;
};

// The terrain's page: the sun's light on each grid point's slope over the ambient colour. Texel (i,
// j) lies over heightmap point (i, j) x 128 / 127, which lies at the world point (corner x + y
// step, corner y + x step).
void BakeTerrain(const Terrain& terrain, std::vector<uint8_t>& page)
{
    const int last = texbuild::kTerrainSide - 1;
    auto height = [&](int x, int y)
    {
        x = std::clamp(x, 0, last);
        y = std::clamp(y, 0, last);
        return (double(texbuild::TerrainHeightTexel(x, y)) - 127.0) * terrain.heightScale;
    };
    const double step = terrain.size / double(last);
    const Vec sun = Normalised({-0.75, 0.35, 0.45});
    const double sunColour[3] = {235, 220, 185}, skyColour[3] = {58, 62, 72};
    for (int j = 0; j < kPageSize; ++j)
        for (int i = 0; i < kPageSize; ++i)
        {
            const int x = int(std::lround(i * double(last) / double(kPageSize - 1)));
            const int y = int(std::lround(j * double(last) / double(kPageSize - 1)));
            // World x runs along the heightmap's y, world y along its x.
            const double slopeX = (height(x, y + 1) - height(x, y - 1)) / (2.0 * step);
            const double slopeY = (height(x + 1, y) - height(x - 1, y)) / (2.0 * step);
            const Vec normal = Normalised({-slopeX, -slopeY, 1.0});
            const double lit = std::max(0.0, Dot(normal, sun));
            uint8_t* texel = &page[(size_t(j) * kPageSize + size_t(i)) * 3];
            for (int c = 0; c < 3; ++c)
                texel[c] = uint8_t(std::min(255.0, std::floor(skyColour[c] + sunColour[c] * lit)));
        }
}

struct Primitive
{
    int number;
    std::vector<Vec> vertices; // a polygon's corners, or a triangle list's corners three by three
    std::vector<Vec> normals;  // a triangle list's: one per triangle
    bool triangles = false;
    Vec normal;
    int axisA, axisB; // projection axes
    double minA, minB;
    int width, height;
    int page = 0, x = 0, y = 0;
};

std::vector<std::string> Split(const std::string& line)
{
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, ','))
        fields.push_back(field);
    return fields;
}

double Axis(Vec v, int axis)
{
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

// The fraction of the light that reaches a point with the normal: linear falloff over the range
// times the cosine to the light, 0 outside a spot light's cone.
double LightFraction(const Light& light, Vec point, Vec normal)
{
    const Vec toLight = Sub(light.position, point);
    const double distance = Length(toLight);
    if (distance <= 0.0 || distance >= light.range)
        return 0.0;
    const double lambert = Dot(toLight, normal) / distance;
    if (lambert <= 0.0)
        return 0.0;
    if (light.spot && toLight.z / distance < light.cosHalfCone)
        return 0.0;
    return (1.0 - distance / light.range) * lambert;
}

// The point with the coordinates a and b along the projection axes on the plane through the corner
// with the normal; the normal's main axis is the third one.
Vec OnPlane(const Primitive& prim, double a, double b, Vec corner, Vec normal)
{
    double c[3] = {corner.x, corner.y, corner.z};
    const int third = 3 - prim.axisA - prim.axisB;
    const double n[3] = {normal.x, normal.y, normal.z};
    c[third] -= (n[prim.axisA] * (a - c[prim.axisA]) + n[prim.axisB] * (b - c[prim.axisB])) / n[third];
    c[prim.axisA] = a;
    c[prim.axisB] = b;
    return {c[0], c[1], c[2]};
}

// True when (a, b) lies in the triangle p, q, r projected along the third axis (edges included).
bool InProjectedTriangle(const Primitive& prim, double a, double b, Vec p, Vec q, Vec r)
{
    const Vec corners[3] = {p, q, r};
    int positive = 0, negative = 0;
    for (int e = 0; e < 3; ++e)
    {
        const Vec u = corners[e], v = corners[(e + 1) % 3];
        const double cross = (Axis(v, prim.axisA) - Axis(u, prim.axisA)) * (b - Axis(u, prim.axisB)) -
                             (Axis(v, prim.axisB) - Axis(u, prim.axisB)) * (a - Axis(u, prim.axisA));
        positive += cross > 1e-9;
        negative += cross < -1e-9;
    }
    return positive == 0 || negative == 0;
}

// The point of texel (i, j) of the primitive's rectangle, on the primitive's own plane (for a
// triangle list, the plane of the triangle under the texel), and the normal there.
Vec TexelPoint(const Primitive& prim, int i, int j, Vec& normal)
{
    const double a = prim.minA + i * kTexel, b = prim.minB + j * kTexel;
    normal = prim.normal;
    if (!prim.triangles)
        return OnPlane(prim, a, b, prim.vertices[0], prim.normal);
    size_t nearest = 0;
    for (size_t t = 0; t < prim.normals.size(); ++t)
        if (InProjectedTriangle(prim, a, b, prim.vertices[3 * t], prim.vertices[3 * t + 1],
                                prim.vertices[3 * t + 2]))
        {
            nearest = t;
            break;
        }
    normal = prim.normals[nearest];
    return OnPlane(prim, a, b, prim.vertices[3 * nearest], normal);
}
} // namespace

std::vector<SampleFile> BuildSampleLighting(std::vector<SamplePlacement>* placements)
{
    std::vector<Vec> positions, normals;
    std::vector<Primitive> prims;
    std::vector<Light> lights;
    std::vector<int> lightmappedSurfaces = {0};
    std::istringstream text(sampleworld::BuildWorldFile());
    std::string line;
    int primitiveNumber = 0, lightNumber = 0;
    Terrain terrain;
    while (std::getline(text, line))
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::vector<std::string> f = Split(line);
        if (f.empty())
            continue;
        auto num = [&f](size_t i) { return i < f.size() ? std::atof(f[i].c_str()) : 0.0; };
        if (f[0] == "SRF")
            lightmappedSurfaces.push_back((std::atoi(f[10].c_str()) >> 8) != 0 ? 1 : 0);
        else if (f[0] == "D")
        {
            positions.push_back({num(1) / 100.0, num(2) / 100.0, num(3) / 100.0});
            normals.push_back({num(8) / 256.0, num(9) / 256.0, num(10) / 256.0});
        }
        else if (f[0] == "P" || f[0] == "TLS" || f[0] == "B")
        {
            ++primitiveNumber;
            const bool polygon = f[0] == "P";
            const int count = f[0] == "B" ? 16 : std::atoi(f[1].c_str());
            const size_t firstRef = f[0] == "B" ? 1 : 2;
            const int surface = std::atoi(f[firstRef + size_t(count) + (f[0] == "B" ? 1 : 4)].c_str());
            if (f[0] == "B" || !lightmappedSurfaces[size_t(surface)])
                continue;
            Primitive prim;
            prim.number = primitiveNumber;
            for (int i = 0; i < count; ++i)
                prim.vertices.push_back(positions[size_t(std::atoi(f[firstRef + size_t(i)].c_str())) - 1]);
            // A triangle list is projected from above, each texel lit on the triangle under it.
            prim.normal = polygon ? normals[size_t(std::atoi(f[firstRef].c_str())) - 1] : Vec{0, 0, 1};
            prim.triangles = !polygon;
            for (int t = 0; !polygon && t + 2 < count; t += 3)
                prim.normals.push_back(normals[size_t(std::atoi(f[firstRef + size_t(t)].c_str())) - 1]);
            const double n[3] = {std::fabs(prim.normal.x), std::fabs(prim.normal.y),
                                 std::fabs(prim.normal.z)};
            const int dominant = n[2] >= n[0] && n[2] >= n[1] ? 2 : n[0] >= n[1] ? 0 : 1;
            prim.axisA = dominant == 0 ? 1 : 0;
            prim.axisB = dominant == 2 ? 1 : 2;
            double maxA = -1e30, maxB = -1e30;
            prim.minA = prim.minB = 1e30;
            for (const Vec& v : prim.vertices)
            {
                prim.minA = std::min(prim.minA, Axis(v, prim.axisA));
                prim.minB = std::min(prim.minB, Axis(v, prim.axisB));
                maxA = std::max(maxA, Axis(v, prim.axisA));
                maxB = std::max(maxB, Axis(v, prim.axisB));
            }
            prim.width = int(std::lround((maxA - prim.minA) / kTexel)) + 1;
            prim.height = int(std::lround((maxB - prim.minB) / kTexel)) + 1;
            prims.push_back(prim);
        }
        else if (f[0] == "HF")
        {
            ++primitiveNumber;
            terrain.number = primitiveNumber;
            terrain.corner = positions[size_t(std::atoi(f[1].c_str())) - 1];
            terrain.heightScale = num(5);
            terrain.size = positions[size_t(std::atoi(f[2].c_str())) - 1].x - terrain.corner.x;
        }
        else if (f[0] == "L")
        {
            ++lightNumber;
            const int type = std::atoi(f[9].c_str());
            if (type & 0x400)
                continue; // dynamic: not baked
            const int colour = std::atoi(f[7].c_str());
            Light light{lightNumber,
                        {num(1), num(2), num(3)},
                        num(4) * kLightIntensityFactor,
                        {((colour >> 10) & 31) * 255.0 / 31.0, ((colour >> 5) & 31) * 255.0 / 31.0,
                         (colour & 31) * 255.0 / 31.0},
                        (type & 0xFF) == 5,
                        std::cos(num(24) * 0.5 * 3.14159265358979323846 / 180.0),
                        std::atoi(f[6].c_str()) != 0 || !f[5].empty()};
            lights.push_back(light);
        }
    }

    // Rows of rectangles, one texel apart, filling pages from the top.
    int page = 1, x = 0, y = 0, rowHeight = 0;
    for (Primitive& prim : prims)
    {
        if (x + prim.width > kPageSize)
        {
            x = 0;
            y += rowHeight + 1;
            rowHeight = 0;
        }
        if (y + prim.height > kPageSize)
        {
            ++page;
            x = y = rowHeight = 0;
        }
        prim.page = page;
        prim.x = x;
        prim.y = y;
        x += prim.width + 1;
        rowHeight = std::max(rowHeight, prim.height);
    }

    // The terrain's own page after the others.
    const int terrainPage = terrain.number ? ++page : 0;

    LitFile file;
    file.version = 5;
    file.lightingMode = 0;
    std::vector<std::vector<uint8_t>> texels(size_t(page),
                                             std::vector<uint8_t>(kPageSize * kPageSize * 3, 0));
    file.pages.resize(size_t(page));
    for (int p = 0; p < page; ++p)
    {
        char name[64];
        std::snprintf(name, sizeof(name), "lightmaps/page%02d.tga", p + 1);
        file.pages[size_t(p)].maps.push_back({kPageSize, kPageSize, name});
    }
    std::vector<LitLightList> reached(lights.size());
    for (const Primitive& prim : prims)
    {
        LitPagePrimitive entry{prim.number, int(prim.vertices.size()), {}};
        for (const Vec& v : prim.vertices)
        {
            entry.values.push_back(
                float((prim.x + 0.5 + (Axis(v, prim.axisA) - prim.minA) / kTexel) / kPageSize));
            entry.values.push_back(
                float((prim.y + 0.5 + (Axis(v, prim.axisB) - prim.minB) / kTexel) / kPageSize));
        }
        file.pages[size_t(prim.page - 1)].primitives.push_back(entry);
        if (placements)
            placements->push_back({prim.number, prim.page, prim.x, prim.y, prim.width, prim.height});
        std::vector<std::vector<uint8_t>> samples(lights.size(),
                                                  std::vector<uint8_t>(size_t(prim.width * prim.height), 0));
        std::vector<bool> any(lights.size(), false);
        for (int j = 0; j < prim.height; ++j)
            for (int i = 0; i < prim.width; ++i)
            {
                Vec normal;
                const Vec point = TexelPoint(prim, i, j, normal);
                double rgb[3] = {kAmbient[0], kAmbient[1], kAmbient[2]};
                for (size_t l = 0; l < lights.size(); ++l)
                {
                    const double fraction = LightFraction(lights[l], point, normal);
                    const int sample = int(fraction * 127.0) * 2;
                    samples[l][size_t(j * prim.width + i)] = uint8_t(sample);
                    any[l] = any[l] || sample > 0;
                    if (lights[l].modifiable)
                        continue;
                    for (int c = 0; c < 3; ++c)
                        rgb[c] += lights[l].colour[c] * fraction;
                }
                uint8_t* texel =
                    &texels[size_t(prim.page - 1)][(size_t(prim.y + j) * kPageSize + size_t(prim.x + i)) * 3];
                for (int c = 0; c < 3; ++c)
                    texel[c] = uint8_t(std::min(255.0, std::floor(rgb[c])));
            }
        int slots = 0;
        for (size_t l = 0; l < lights.size(); ++l)
        {
            if (!any[l])
                continue;
            ++slots;
            reached[l].light = lights[l].number;
            reached[l].primitives.push_back(prim.number);
            LitShadowMap map;
            map.page = prim.page;
            map.light = lights[l].number;
            map.x = prim.x;
            map.y = prim.y;
            map.width = prim.width;
            map.height = prim.height;
            map.data = EncodeShadowMapRLE(samples[l]);
            map.primitives = {prim.number};
            file.shadowMaps.push_back(map);
        }
        if (slots > 0)
            file.slots.push_back({prim.number, slots});
    }
    if (terrainPage)
    {
        // One texel per grid step over the whole page: offset and scale put grid point 0 at the
        // centre of texel 0 and grid point 128 at the centre of texel 127.
        const float offset = 0.5f / float(kPageSize), scale = float(kPageSize - 1) / float(kPageSize);
        file.pages[size_t(terrainPage - 1)].primitives.push_back(
            {terrain.number, 2, {offset, offset, scale, scale}});
        BakeTerrain(terrain, texels[size_t(terrainPage - 1)]);
    }
    for (const LitLightList& list : reached)
        if (!list.primitives.empty())
            file.lights.push_back(list);

    std::vector<SampleFile> files;
    files.push_back({kSampleLitFile, WriteLitFile(file)});
    for (int p = 0; p < page; ++p)
    {
        char name[64];
        std::snprintf(name, sizeof(name), "lightmaps/page%02d.tga", p + 1);
        files.push_back(
            {name, texbuild::WriteTga(kPageSize, kPageSize, 3, texels[size_t(p)].data(), false, true)});
    }
    return files;
}
} // namespace litbuild
