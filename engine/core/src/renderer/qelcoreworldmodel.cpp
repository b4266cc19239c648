// Serves the world interface and the model interface: models built from world primitives.
#include <renderer/qelcoreworldmodel.hpp>

#include <models/qelcoremodel.hpp>
#include <models/qelcoremodelbuild.hpp>
#include <models/qelcoreworldmodellinks.hpp>
#include <renderer/qelcorebasepasses.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <tables/qelcorebezierpatches.hpp>
#include <tables/qelcoreheightfields.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <terrain/qelcorebezier.hpp>
#include <terrain/qelcoreheightfield.hpp>

#include <engine/qelapierror.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapisurface.hpp>
#include <engine/qelapivector.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vassert.hpp>
#include <kesto/vtextureobject.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

// Turns a list of world primitives into a standalone model: the list is filtered, optionally
// sorted, measured for bounds, grouped into surfaces and then turned into vertices and triangles.
// CreateModelFromWorld drives this path and hands each primitive to one of four converters, chosen
// by primitive type and list kind. The converters share a Builder, which makes positions relative
// to the centre and remembers a refused element so that the main loop stops. IsConvertible must
// run before them, because they index the world tables without checking again. Surfaces are set up
// before geometry, since each triangle names a surface index.
const WorldModelLinks_t g_WorldModelLinks = {&CreateModelFromWorld, &FindWorldModelPrimitives,
                                             &TakeOverWorldPrimitives, &RestoreWorldModelPrimitives};

namespace
{
constexpr float kTexCoordScale = 1.0f / 1024.0f; // world texture coordinates are stored times 1024
constexpr float kNormalScale = 1.0f / 127.0f;    // world normals as signed bytes times 127
constexpr int kMaxSurfacePairs = 512;
// Samples along one side of a patch for detail levels 0 to 4. Each entry must stay one more than
// the number of steps in kPatchSteps (7 samples, steps of 1/6), and the largest sets the size of
// the params array in ConvertPatch.
constexpr int kPatchSamples[5] = {4, 5, 7, 9, 13};
constexpr float kPatchSteps[5] = {1.0f / 3.0f, 1.0f / 4.0f, 1.0f / 6.0f, 1.0f / 8.0f, 1.0f / 12.0f};
// Spacing between the grid points taken, so a higher detail level has a smaller or equal number;
// levels 1 and 2 share a spacing of 4.
constexpr int kHeightfieldSteps[5] = {8, 4, 4, 2, 1};

int DetailLevel(int level)
{
    // 255 stands for the global detail setting, which goes through the same clamp as an explicit
    // level.
    if (level == 255)
        level = CurvedSurfaceDetailLevel;
    // The result indexes the five-entry tables above, so 7 becomes 4 and -1 becomes 0.
    return std::clamp(level, 0, 4);
}

// The primitive's run of vertex references (first: the entry holding the count) when the run and
// every vertex it names lie inside the tables.
bool ReferenceRun(uint32_t primitive, uint32_t& first, uint32_t& count)
{
    if (!VertexRefs || !PrimFirstVertexRef)
        return false;
    first = PrimFirstVertexRef[primitive];
    // The capacity is treated as the highest usable index, not as a length. It is held in 64 bits
    // so that first + count cannot wrap round and pass the test below.
    const uint64_t capacity = GetVertexRefCapacity();
    if (first > capacity)
        return false;
    count = VertexRefs[first];
    if (uint64_t(first) + count > capacity)
        return false;
    // The references follow the count entry, at first + 1 to first + count. Vertex numbers start
    // at 1, so a 0 is refused like a number above VertexCounter. An empty run passes.
    for (uint32_t k = 1; k <= count; ++k)
        if (VertexRefs[first + k] == 0 || VertexRefs[first + k] > VertexCounter)
            return false;
    return true;
}

// A primitive the conversion can take: in the world, on a world surface, with its references (and
// its patch or heightfield record) in the tables.
bool IsConvertible(int primitive)
{
    // Numbers start at 1. Zero and negative values are turned away before the cast, which would
    // make a negative one huge.
    if (primitive < 1 || uint32_t(primitive) > NumOfWorldPolys)
        return false;
    const uint32_t p = uint32_t(primitive);
    uint32_t first = 0, count = 0;
    if (PrimSurface[p] < 1 || uint32_t(PrimSurface[p]) > SurfaceCounter || !ReferenceRun(p, first, count))
        return false;
    const int type = PrimType[p];
    // Both type tests are open-ended, so the heightfield test has to come before the patch test.
    // CreateModelFromWorld picks its converter in the same order.
    if (type >= PRIMTYPE_FIRST_HEIGHTFIELD)
        return IsValidHeightfield(PrimPatchIndex[p]);
    // ConvertPatch reads control vertices through fixed offsets into the run, so a patch with
    // fewer than 16 references is refused here.
    if (type >= PRIMTYPE_FIRST_PATCH)
        return IsValidPatch(PrimPatchIndex[p]) && count >= 16;
    return true;
}

// What makes a model surface distinct. The position of a pair in the array is also the index of
// its model surface.
struct SurfacePair
{
    int surface;
    VTextureObject* lightmap;
};

// Adds vertices relative to the centre and triangles on one model surface; a refused element ends
// the conversion.
struct Builder
{
    CoreModel* model;
    QelVector_cl centre;
    // Set by the main loop before each primitive; the triangles added after that land on this
    // surface.
    int surface = 0;
    // Once set it stays set, and the converters may run on to their end without adding anything
    // more.
    bool failed = false;

    // The number the next accepted vertex will get. Model vertices count from 1, which leaves 0
    // free to mean a refused vertex. Converters read this before adding their vertices and work
    // out triangle corners from it.
    int NextVertex() const { return int(model->m_iNumVertices) + 1; }

    int Vertex(const float position[3], const float normal[3], const float texCoord[2],
               const float lightmap[2])
    {
        const float relative[3] = {position[0] - centre.x, position[1] - centre.y, position[2] - centre.z};
        // After a failure no more vertices are added and 0 is returned.
        const int v = failed ? 0 : AddModelVertex(model, relative, normal, texCoord, lightmap, 0, 0, 0);
        failed = failed || v == 0;
        return v;
    }

    void Triangle(int a, int b, int c)
    {
        const int corners[3] = {a, b, c};
        // The short circuit matters: after a refused vertex the corner numbers may be 0 or name
        // vertices that were not added, and they must not reach the model.
        failed = failed || AddModelPolygon(model, 3, corners, surface) < 0;
    }
};

// Converts the stored values to floats: a stored coordinate of 512 becomes 0.5, and a normal
// component of 127 becomes 1. The position stays in world space; Builder::Vertex subtracts the
// centre.
void WorldVertexAttributes(uint32_t vertex, float position[3], float normal[3], float texCoord[2])
{
    position[0] = VertexPos[vertex].x, position[1] = VertexPos[vertex].y, position[2] = VertexPos[vertex].z;
    const VertexNormal_t& n = VertexNormal[vertex];
    normal[0] = n.x * kNormalScale, normal[1] = n.y * kNormalScale, normal[2] = n.z * kNormalScale;
    texCoord[0] = VertexU[vertex] * kTexCoordScale;
    texCoord[1] = VertexV[vertex] * kTexCoordScale;
}

// Polygon: a new vertex per reference, split into a fan.
void ConvertPolygon(Builder& out, uint32_t p, uint32_t first, uint32_t count)
{
    // In this lighting mode the vertices all take the plane's normal in place of their stored
    // ones.
    const bool flat = WorldSurfaces[PrimSurface[p]].m_iLightingMode == 4;
    const QelPlane_cl& plane = PrimPlane[p];
    const int f = out.NextVertex();
    for (uint32_t k = 1; k <= count; ++k)
    {
        float position[3], normal[3], texCoord[2];
        WorldVertexAttributes(VertexRefs[first + k], position, normal, texCoord);
        if (flat)
            normal[0] = plane.nx, normal[1] = plane.ny, normal[2] = plane.nz;
        // Lightmap coordinates are indexed by reference, not by vertex, so two primitives sharing
        // a world vertex can have different ones. That is why each reference gets its own model
        // vertex.
        const float lightmap[2] = {VertexRefLightmapU[first + k], VertexRefLightmapV[first + k]};
        out.Vertex(position, normal, texCoord, lightmap);
    }
    // Five references give the triangles (f, f+1, f+2), (f, f+2, f+3) and (f, f+3, f+4). Fewer
    // than three give none.
    for (int i = 0; i + 2 < int(count); ++i)
        out.Triangle(f, f + i + 1, f + i + 2);
}

// Triangle list: references three at a time; a strip's triangles overlap, every second one turned.
// With lightmaps kept every reference is a vertex of its own (its lightmap coordinate belongs to the
// reference), without them each world vertex becomes one model vertex on its first use.
bool ConvertTriangleList(Builder& out, uint32_t p, uint32_t first, uint32_t count, bool dropLightmaps)
{
    const bool strip = PrimListKind[p] == PRIMLIST_STRIP;
    // Six references make four triangles as a strip but two as a list; references left over from a
    // list form no triangle. The test for 3 keeps the unsigned subtraction from wrapping.
    const uint32_t triangles = strip ? (count >= 3 ? count - 2 : 0) : count / 3;
    if (triangles == 0)
        return true;
    // The lowest and highest vertex numbers bound the lookup table, so it covers the range this
    // primitive uses and not the whole world.
    uint32_t lowest = VertexRefs[first + 1], highest = lowest;
    for (uint32_t k = 1; k <= count; ++k)
    {
        lowest = std::min(lowest, VertexRefs[first + k]);
        highest = std::max(highest, VertexRefs[first + k]);
    }
    int* shared = nullptr;
    // Vertices 100 to 149 need 50 entries. The sum is done in 64 bits so that a wide range cannot
    // wrap.
    const uint64_t sharedBytes = (uint64_t(highest) - lowest + 1) * sizeof(int);
    if (dropLightmaps)
    {
        shared = static_cast<int*>(KestoAlloc_dbg(size_t(sharedBytes), __FILE__, __LINE__));
        if (!shared)
        {
            Quelta::Error.FatalError("Could not allocate %i bytes for world->model conversion!",
                                     int(sharedBytes));
            return false;
        }
        // Zero marks a world vertex not yet added, which works because model vertex numbers start
        // at 1.
        std::memset(shared, 0, size_t(sharedBytes));
    }
    // The model vertex of reference k (1-based within the run).
    auto vertexOf = [&](uint32_t k, int f) -> int
    {
        // Here the references were all added in run order beforehand, so the number follows from
        // the position: k = 1 is f itself.
        if (!dropLightmaps)
            return f + int(k) - 1;
        const uint32_t vertex = VertexRefs[first + k];
        // Taken by reference so that the new number is stored in the table and later uses of the
        // same world vertex find it.
        int& slot = shared[vertex - lowest];
        if (slot == 0)
        {
            float position[3], normal[3], texCoord[2];
            WorldVertexAttributes(vertex, position, normal, texCoord);
            slot = out.Vertex(position, normal, texCoord, nullptr);
        }
        return slot;
    };
    const int f = out.NextVertex();
    // Must finish before the triangle loop, whose corner numbers assume that the whole run is
    // already in the model.
    if (!dropLightmaps)
        for (uint32_t k = 1; k <= count; ++k)
        {
            float position[3], normal[3], texCoord[2];
            WorldVertexAttributes(VertexRefs[first + k], position, normal, texCoord);
            const float lightmap[2] = {VertexRefLightmapU[first + k], VertexRefLightmapV[first + k]};
            out.Vertex(position, normal, texCoord, lightmap);
        }
    for (uint32_t t = 0; t < triangles && !out.failed; ++t)
    {
        uint32_t k[3] = {3 * t + 1, 3 * t + 2, 3 * t + 3};
        if (strip)
        {
            k[0] = t + 1, k[1] = t + 2, k[2] = t + 3;
            // In a strip, triangle t = 1 would use references 2, 3, 4; swapping the first two
            // gives 3, 2, 4 and keeps its winding the same as its neighbours'.
            if (t & 1)
                std::swap(k[0], k[1]);
        }
        const int a = vertexOf(k[0], f), b = vertexOf(k[1], f), c = vertexOf(k[2], f);
        out.Triangle(a, b, c);
    }
    // Also reached when the builder has failed, since the loop above just ends. The caller sees
    // that through out.failed; a false result here means the allocation failed.
    KestoDealloc_dbg(shared);
    return true;
}

// Bezier patch: an N x N grid of samples of the surface.
void ConvertPatch(Builder& out, uint32_t p, uint32_t first, int level)
{
    const int patch = PrimPatchIndex[p];
    const BezierPatchRecord& record = BezierPatches[patch];
    const int n = kPatchSamples[level];
    float params[13];
    params[0] = 0.0f;
    for (int i = 1; i < n - 1; ++i)
        params[i] = params[i - 1] + kPatchSteps[level];
    // Set exactly instead of summed, so that rounding in the repeated additions cannot leave the
    // last row and column short of the patch's edge.
    params[n - 1] = 1.0f;

    // Planar mapping from the first reference along the mapping's axes, or the inner control
    // vertices' coordinates blended bilinearly.
    const int mapping = PrimTexturePlane ? PrimTexturePlane[p] : 0;
    // A mapping of 0 or less, or one outside the table, falls back to the control vertices' own
    // coordinates.
    const bool planar = mapping > 0 && TexturePlaneTable && uint32_t(mapping) <= GetTexturePlaneCapacity();
    float axisU[3] = {}, axisV[3] = {}, origin[3] = {}, scaleU = 0.0f, scaleV = 0.0f;
    float innerU[4] = {}, innerV[4] = {};
    if (planar)
    {
        const TexturePlane_t& plane = TexturePlaneTable[mapping];
        // The axes are stored times 256, so a stored 128 means 0.5.
        for (int a = 0; a < 3; ++a)
            axisU[a] = plane.m_iU[a] / 256.0f, axisV[a] = plane.m_iV[a] / 256.0f;
        const VVertex3f& o = VertexPos[VertexRefs[first + 1]];
        origin[0] = o.x, origin[1] = o.y, origin[2] = o.z;
        const VTextureObject* texture = GetPrimitiveBaseTexture(p);
        const int width = texture ? texture->GetTextureWidth() : 0,
                  height = texture ? texture->GetTextureHeight() : 0;
        // Without a texture, or with a size of zero, the scale is 0. The coordinate then comes out
        // as 0 and there is no division by zero.
        scaleU = width > 0 ? g_fTextureDetailScale / float(width) : 0.0f;
        scaleV = height > 0 ? g_fTextureDetailScale / float(height) : 0.0f;
    }
    else
    {
        // The inner four of a 4 x 4 grid of control vertices numbered row by row from 0. Their
        // order must match the weights w below: 5 and 6 are blended along s, and t moves from that
        // pair to 9 and 10.
        static constexpr int kInner[4] = {5, 6, 9, 10};
        for (int k = 0; k < 4; ++k)
        {
            // The extra 1 steps over the entry that holds the count.
            const uint32_t vertex = VertexRefs[first + 1 + uint32_t(kInner[k])];
            innerU[k] = VertexU[vertex] * kTexCoordScale;
            innerV[k] = VertexV[vertex] * kTexCoordScale;
        }
    }

    const int f = out.NextVertex();
    float normal[4] = {0.0f, 0.0f, 1.0f, 0.0f}; // a degenerate sample keeps the last normal
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
        {
            // Rows follow t and columns follow s; the triangle numbering below relies on columns
            // being the inner loop.
            const float t = params[r], s = params[c];
            QelVector_cl point;
            EvaluatePatchPoint(point, s, t, patch);
            EvaluatePatchNormal(normal, s, t, patch);
            const float position[3] = {point.x, point.y, point.z};
            float texCoord[2];
            if (planar)
            {
                const float d[3] = {position[0] - origin[0], position[1] - origin[1],
                                    position[2] - origin[2]};
                // The offset from the origin is projected on the axis and shifted by the
                // primitive's texture offset before scaling, so that offset is in the same units
                // as the projected distance.
                texCoord[0] =
                    (d[0] * axisU[0] + d[1] * axisU[1] + d[2] * axisU[2] + PrimTexOffsetU[p]) * scaleU;
                texCoord[1] =
                    (d[0] * axisV[0] + d[1] * axisV[1] + d[2] * axisV[2] + PrimTexOffsetV[p]) * scaleV;
            }
            else
            {
                // The weights add up to 1. At s = 1, t = 0 only w[1] is left, which gives the
                // coordinates of control vertex 6.
                const float w[4] = {(1 - t) * (1 - s), (1 - t) * s, (1 - s) * t, s * t};
                texCoord[0] = w[0] * innerU[0] + w[1] * innerU[1] + w[2] * innerU[2] + w[3] * innerU[3];
                texCoord[1] = w[0] * innerV[0] + w[1] * innerV[1] + w[2] * innerV[2] + w[3] * innerV[3];
            }
            const float lightmap[2] = {s * record.m_fLightmapScaleU + record.m_fLightmapOffsetU,
                                       t * record.m_fLightmapScaleV + record.m_fLightmapOffsetV};
            out.Vertex(position, normal, texCoord, lightmap);
        }
    for (int r = 0; r + 1 < n; ++r)
        for (int c = 0; c + 1 < n; ++c)
        {
            // Corners of one grid cell: b is the next column, d the next row, e both. With n = 4,
            // f = 1, r = 1 and c = 2 they are 7, 8, 11 and 12.
            const int a = r * n + f + c, b = a + 1, d = a + n, e = d + 1;
            out.Triangle(a, b, d);
            out.Triangle(d, b, e);
        }
}

// Heightfield: the grid points every `step` points, the last sample held inside the rectangle.
void ConvertHeightfield(Builder& out, uint32_t p, int step)
{
    const int heightfield = PrimPatchIndex[p];
    const HeightfieldRecord& record = Heightfields[heightfield];
    const int32_t x0 = record.gridRect[0], y0 = record.gridRect[1], x1 = record.gridRect[2],
                  y1 = record.gridRect[3];
    // The rectangle includes both of its ends, hence the 1: points 0 to 8 make an extent of 9.
    const int32_t extentX = x1 - x0 + 1, extentY = y1 - y0 + 1;
    // Keeps the step inside the shorter side: an extent of 8 cuts a step of 8 down to 7. The outer
    // maximum keeps it at 1 for a side of a single point, where the divisions below would
    // otherwise be by zero.
    step = std::max(1, std::min(step, std::min(extentX, extentY) - 1));
    const int32_t columns = extentX / step + 1, rows = extentY / step + 1;
    const float* corner = record.baseTexCoords;
    const int f = out.NextVertex();
    for (int32_t row = 0; row < rows; ++row)
        for (int32_t column = 0; column < columns; ++column)
        {
            // With an extent of 8 and a step of 4 there are three columns, at offsets 0, 4 and 7,
            // because 8 would lie past the last point.
            const int32_t x = x0 + std::min(column * step, extentX - 1),
                          y = y0 + std::min(row * step, extentY - 1);
            float position[3];
            GetHeightfieldGridVertex(heightfield, x, y, position);
            QelVector_cl n;
            ComputeHeightfieldNormal(heightfield, x, y, n);
            const float normal[3] = {n.x, n.y, n.z};
            // Position within the rectangle from 0 to 1. A side of a single point gives 0 instead
            // of dividing by zero.
            const float u = x1 > x0 ? float(x - x0) / float(x1 - x0) : 0.0f;
            const float v = y1 > y0 ? float(y - y0) / float(y1 - y0) : 0.0f;
            // The corners go round the rectangle, (0,0), (0,1), (1,1), (1,0), unlike the row order
            // used for patches. At u = 1, v = 0 the result is corner[3] and corner[7]: four first
            // coordinates are stored, then four second ones.
            const float w[4] = {(1 - u) * (1 - v), (1 - u) * v, u * v, u * (1 - v)};
            const float texCoord[2] = {
                w[0] * corner[0] + w[1] * corner[1] + w[2] * corner[2] + w[3] * corner[3],
                w[0] * corner[4] + w[1] * corner[5] + w[2] * corner[6] + w[3] * corner[7]};
            // Scaled from the distance in grid points, not from the 0 to 1 fraction used for the
            // base texture.
            const float lightmap[2] = {float(x - x0) * record.lightmapScale[0] + record.lightmapOffset[0],
                                       float(y - y0) * record.lightmapScale[1] + record.lightmapOffset[1]};
            out.Vertex(position, normal, texCoord, lightmap);
        }
    for (int32_t row = 0; row + 1 < rows; ++row)
        for (int32_t column = 0; column + 1 < columns; ++column)
        {
            const int a = int(row * columns) + f + int(column), b = a + 1, d = a + int(columns), e = d + 1;
            // The corner order is the reverse of the one in ConvertPatch.
            out.Triangle(d, b, a);
            out.Triangle(e, b, d);
        }
}

// Owns the two work arrays and frees them on each of the early returns in CreateModelFromWorld.
struct ConversionMemory
{
    PrimSortEntry_t* entries = nullptr;
    int* surfaces = nullptr;
    ~ConversionMemory()
    {
        KestoDealloc_dbg(entries);
        KestoDealloc_dbg(surfaces);
    }
};
} // namespace

// The list holds its length in primitives[0] and the primitive numbers after it. The centre is an
// input unless centreFromBox is set, and it is written back only once the geometry has been
// converted. On a false result the model may already hold bounds, surfaces or part of the
// geometry.
bool CreateModelFromWorld(CoreModel* model, const int* primitives, int patchLevel, int heightfieldLevel,
                          bool sort, bool dropLightmaps, QelVector_cl& centre, bool centreFromBox)
{
    if (!model || !primitives)
        return false;
    const char* name = model->GetFileName();
    Quelta::Error.SystemMessage("Creating Model %s from World Data", name ? name : "");
    if (primitives[0] <= 0 || !PrimType)
        return false;

    // 1, 2: the primitives the conversion can take, in list order or sorted, and a model surface per
    // entry.
    const int listed = primitives[0];
    ConversionMemory memory;
    // Sized for the whole list, so entries left out below only leave room unused. The 64-bit
    // product cannot overflow for a long list.
    const int64_t entryBytes = int64_t(listed) * 8 + 16;
    memory.entries = static_cast<PrimSortEntry_t*>(KestoAlloc_dbg(size_t(entryBytes), __FILE__, __LINE__));
    memory.surfaces = static_cast<int*>(KestoAlloc_dbg(size_t(listed) * sizeof(int), __FILE__, __LINE__));
    if (!memory.entries || !memory.surfaces)
    {
        if (sort)
            Quelta::Error.FatalError(
                "Failed to kMemAlloc %i bytes: World Polygon Sorting for Model Generation",
                int(std::min<int64_t>(entryBytes, INT32_MAX)));
        else
            Quelta::Error.FatalError("Could not allocate %i bytes for world->model conversion!",
                                     int(std::min<int64_t>(entryBytes, INT32_MAX)));
        return false;
    }
    int count = 0;
    for (int i = 1; i <= listed; ++i)
    {
        const int p = primitives[i];
        // An unusable entry is dropped with a warning and the rest go on; the conversion fails
        // only if none are left.
        if (!IsConvertible(p))
        {
            Quelta::Error.Warning("World->Model Conversion: primitive %i of model %s is left out (not a "
                                  "primitive of the world or its geometry is incomplete)",
                                  p, name ? name : "");
            continue;
        }
        // The surface is in the upper half and the lightmap page in the lower: surface 3 with page
        // 2 gives 0x00030002. Sorting thus brings primitives of one surface together and, within
        // it, those of one page.
        const uint32_t key = (uint32_t(uint16_t(PrimSurface[p])) << 16) +
                             uint32_t(uint16_t(PrimLightmapPage ? PrimLightmapPage[p] : 0));
        memory.entries[count++] = PrimSortEntry_t{key, uint32_t(p)};
    }
    if (count == 0)
        return false;
    // Highest key first. The stable sort keeps primitives with equal keys in list order.
    if (sort)
        std::stable_sort(memory.entries, memory.entries + count,
                         [](const PrimSortEntry_t& a, const PrimSortEntry_t& b)
                         { return a.m_iKey > b.m_iKey; });

    // 3, 4: bounds, centre, sphere and boxes.
    model->SetCustomMuscleAnim(false);
    // Starts as an inverted box, so the first primitive's box replaces these values.
    int32_t low[3] = {WORLD_BOX_EMPTY_MIN, WORLD_BOX_EMPTY_MIN, WORLD_BOX_EMPTY_MIN};
    int32_t high[3] = {WORLD_BOX_EMPTY_MAX, WORLD_BOX_EMPTY_MAX, WORLD_BOX_EMPTY_MAX};
    for (int i = 0; i < count; ++i)
    {
        const BBox_t& box = PrimBox[memory.entries[i].m_iPrimitive];
        low[0] = std::min(low[0], box.m_iMinX), high[0] = std::max(high[0], box.m_iMaxX);
        low[1] = std::min(low[1], box.m_iMinY), high[1] = std::max(high[1], box.m_iMaxY);
        low[2] = std::min(low[2], box.m_iMinZ), high[2] = std::max(high[2], box.m_iMaxZ);
    }
    // Worked on as a copy, so the caller's centre stays as it was if the conversion fails.
    float c[3] = {centre.x, centre.y, centre.z};
    if (centreFromBox)
        for (int a = 0; a < 3; ++a)
            c[a] = (float(low[a]) + float(high[a])) / 2.0f;
    else
        for (int a = 0; a < 3; ++a)
            if (c[a] < float(low[a]) || c[a] > float(high[a]))
            {
                // Only a message: the given centre is still used, and the break limits it to one
                // message however many axes are outside.
                Quelta::Error.SystemMessage(
                    "WARNING: World->Model Conversion: Center out of Bounding Range!");
                break;
            }
    float radius = 0.0f;
    for (int k = 0; k < 8; ++k)
    {
        // The three bits of k choose the corner: k = 5 takes high x, low y and high z. The radius
        // is the distance from the centre to the farthest corner, so it grows when the centre is
        // not in the middle.
        const float d[3] = {float((k & 1) ? high[0] : low[0]) - c[0],
                            float((k & 2) ? high[1] : low[1]) - c[1],
                            float((k & 4) ? high[2] : low[2]) - c[2]};
        radius = std::max(radius, std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
    }
    float boxMin[3], boxMax[3];
    for (int a = 0; a < 3; ++a)
    {
        // The boxes are rounded to whole units, while the radius above comes from the unrounded
        // distances.
        boxMin[a] = std::round(float(low[a]) - c[a]);
        boxMax[a] = std::round(float(high[a]) - c[a]);
    }
    const QelBoundingBox_cl box(boxMin[0], boxMin[1], boxMin[2], boxMax[0], boxMax[1], boxMax[2]);
    model->SetBoundingBox(box);
    model->SetCollisionBox(box);
    model->SetSphereRadius(radius);

    // 5: sampling steps.
    const int patch = DetailLevel(patchLevel);
    const int heightfieldStep = kHeightfieldSteps[DetailLevel(heightfieldLevel)];

    // 6: one model surface per pair of world surface and lightmap page.
    SurfacePair pairs[kMaxSurfacePairs];
    int pairCount = 0;
    for (int i = 0; i < count; ++i)
    {
        const uint32_t p = memory.entries[i].m_iPrimitive;
        const int surface = PrimSurface[p];
        // With no lightmap the pointer is null, so primitives of one world surface share a single
        // pair whatever their page.
        VTextureObject* lightmap = !dropLightmaps && WorldSurfaces[surface].IsLightMapped()
                                       ? GetPrimitiveLightmapPageTexture(p)
                                       : nullptr;
        int pair = 0;
        while (pair < pairCount && (pairs[pair].surface != surface || pairs[pair].lightmap != lightmap))
            ++pair;
        if (pair == pairCount)
        {
            VASSERT_TEXT(pairCount < kMaxSurfacePairs, "iSrfCount<512");
            // A 513th distinct pair ends the conversion instead of writing past the array on the
            // stack.
            if (pairCount >= kMaxSurfacePairs)
                return false;
            pairs[pairCount++] = SurfacePair{surface, lightmap};
        }
        // Stored by position in the entry list, so the entries must not be reordered after this
        // loop.
        memory.surfaces[i] = pair;
    }

    // 7, 8: the arrays (only the surface count is known) and the surfaces.
    ModelCreateInfo_t info;
    info.iSurfaceCount = pairCount;
    AllocateModelArrays(info, model);
    if (!model->m_pSurface || model->m_iNumSurfaces < uint32_t(pairCount) || !model->m_pModelVertices ||
        !model->m_pPolygons)
        return false;
    bool anyLightmap = false;
    for (int i = 0; i < pairCount; ++i)
    {
        const QelSurface_cl& world = WorldSurfaces[pairs[i].surface];
        QelSurface_cl& surface = model->m_pSurface[i];
        // Comes first, because the assignments below replace some of the copied fields.
        surface.CopyFrom(world);
        // The upper half is the model's resource number plus 1, the lower half the surface index:
        // resource 4, surface 2 gives (5 << 16) + 2 = 327682.
        surface.m_iSurfaceID = int32_t(((uint32_t(model->m_iResourceNumber) + 1) << 16) + uint32_t(i));
        surface.m_spLightmap = pairs[i].lightmap;
        surface.m_iPrimitiveType = 5;
        if (surface.m_spEffect)
            model->m_bHasEffects = 1;
        if (surface.m_iTransparencyType != 0)
            model->m_bHasTranslucentSurfaces = 1;
        // Three cases: a lightmap was found; the world surface is lightmapped but has none here,
        // as when lightmaps are dropped, so the model is marked as lit; or neither applies.
        if (pairs[i].lightmap)
        {
            surface.m_iLightingMode = 4;
            anyLightmap = true;
        }
        else if (world.IsLightMapped())
        {
            surface.m_iLightingMode = 2;
            model->m_bHasLitSurfaces = 1;
        }
        else
            surface.m_iLightingMode = 0;
    }
    model->m_iTempSrfCounter = uint32_t(pairCount);
    if (anyLightmap)
    {
        model->m_bHasLightmappedSurfaces = 1;
        // A single lightmapped surface clears the lit flag for the whole model, so this has to
        // follow the loop that may set it.
        model->m_bHasLitSurfaces = 0;
    }

    // 9: the geometry, primitive by primitive.
    Builder out{model, QelVector_cl(c[0], c[1], c[2])};
    for (int i = 0; i < count && !out.failed; ++i)
    {
        const uint32_t p = memory.entries[i].m_iPrimitive;
        uint32_t first = 0, references = 0;
        // Called for the run's position and length. Its result needs no test, as IsConvertible has
        // already accepted these primitives.
        ReferenceRun(p, first, references);
        out.surface = memory.surfaces[i];
        const int type = PrimType[p];
        if (type >= PRIMTYPE_FIRST_HEIGHTFIELD)
            ConvertHeightfield(out, p, heightfieldStep);
        else if (type >= PRIMTYPE_FIRST_PATCH)
            ConvertPatch(out, p, first, patch);
        else if (PrimListKind[p] == PRIMLIST_FAN)
            ConvertPolygon(out, p, first, references);
        else if (!ConvertTriangleList(out, p, first, references, dropLightmaps))
            return false;
    }
    if (out.failed)
        return false;

    // 10.
    centre = QelVector_cl(c[0], c[1], c[2]);
    // Runs after the last vertex and triangle have been added; whether it worked is read from
    // m_bBuilt.
    BuildModelArrays(model, true);
    return model->m_bBuilt != 0;
}
