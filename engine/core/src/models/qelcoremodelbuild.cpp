// Serves model loading, models built from memory and from world geometry: the construction
// operations of a core model with their limit checks, and its build.
#include <engine/qelapierror.hpp>
#include <engine/qelapimodelinterface.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapiskeletalanimationset.hpp>
#include <engine/qelapisurface.hpp>

#include <materials/qelcoreshaderfx.hpp>
#include <materials/qelcoreshaders.hpp>
#include <materials/qelcoretexturemanager.hpp>
#include <materials/qelcoretexturemodifier.hpp>
#include <models/qelcoremodel.hpp>
#include <models/qelcoremodelbuild.hpp>
#include <models/qelcoremodelupcalls.hpp>
#include <services/qelcorestrings.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vassert.hpp>
#include <kesto/vfilehelper.hpp>
#include <kesto/vstring.hpp>
#include <kesto/vsurfacefxconfig.hpp>

#include <cmath>
#include <cstring>

// Builds a core model in two stages. AllocateModelArrays sizes the arrays from counts that may
// still be unset, the Add functions append records to them and check limits and references, and
// BuildModelArrays then copies the records into exact arrays and derives normals, tangents, the
// animated texture list and the render queue. Vertices and bones are numbered from 1, with 0 for
// none or failure, while surfaces and polygons are numbered from 0, with -1 for failure.
// References to records that may be added later are only range-checked when stored, and are
// checked against the final counts in the build.
constinit uint8_t SkySurfacesPresent = 0;

namespace
{
// An empty string stands in when the model or its API object is missing, so error paths can call
// this with a null model, as BuildModelArrays does.
const char* ModelName(const CoreModel* model)
{
    return model && model->m_pAPIModel ? model->m_pAPIModel->GetModelFileName() : "";
}

// Zeroed memory of count records, or null (also for a size beyond the 32-bit range the geometry
// memory takes).
template <class T>
T* AllocRecords(int64_t count)
{
    // The product is formed in 64 bits before it is compared, so a large count cannot wrap to a
    // small size and pass the test.
    const int64_t bytes = count * int64_t(sizeof(T));
    if (count < 1 || bytes > INT32_MAX)
        return nullptr;
    void* memory = KestoAlloc_dbg(size_t(bytes), __FILE__, __LINE__);
    if (memory)
        std::memset(memory, 0, size_t(bytes));
    return static_cast<T*>(memory);
}

// Follows the same limits as AllocRecords but takes the memory from the geometry upcalls. The
// handle filled in here has to be kept with the pointer, since locking and freeing the block need
// both.
RenderVertex* AllocRenderVertices(int64_t count, uint32_t* handle)
{
    const int64_t bytes = count * int64_t(sizeof(RenderVertex));
    if (count < 1 || bytes > INT32_MAX)
        return nullptr;
    auto* memory = static_cast<RenderVertex*>(
        g_ModelUpcalls.pfnAllocGeometryMemory(int(bytes), GEOMETRY_KIND_RENDER_VERTICES, handle));
    if (memory)
        std::memset(static_cast<void*>(memory), 0, size_t(bytes));
    return memory;
}

// True for a 1-based vertex number of a vertex the model holds; otherwise the fatal error naming
// what referred to it.
bool CheckVertexNumber(CoreModel* model, int vertex, const char* what)
{
    // The test against 1 comes first, so only positive numbers reach the unsigned comparison. In a
    // model of 8 vertices, 8 passes while 0, -1 and 9 raise the error.
    if (vertex >= 1 && uint32_t(vertex) <= model->m_iNumVertices)
        return true;
    Quelta::Error.FatalError("Model %s: %s refers to vertex %i, the model has %u vertices.", ModelName(model),
                             what, vertex, model->m_iNumVertices);
    return false;
}

// The path of a texture name relative to the model folder, false for none.
bool TexturePath(const char* folder, const char* name, char* out)
{
    // Nothing is written to the output for a missing name, so callers may read the path only after
    // a true result.
    if (!name || !*name)
        return false;
    if (!VFileHelper::CombineDirAndFile(out, folder && *folder ? folder : nullptr, name))
        return false;
    return true;
}

// Each string carries an effect name together with its parameters. It is split, the effect is
// looked up by name, and an instance is created and attached to the surface. An unknown effect or
// a failed instance is skipped without an error, and the remaining strings are still handled.
void AddSurfaceEffects(CoreModel* model, QelSurface_cl& surface, int effectCount, const char* const* effects)
{
    for (int i = 0; effects && i < effectCount; ++i)
    {
        if (!effects[i])
            continue;
        VString effectName, params;
        VSurfaceFXConfig::SplitEffectAndParam(effects[i], effectName, params);
        VShaderEffect* effect = FindEffectByName(effectName.GetSafeStr());
        if (!effect)
            continue;
        QelCompiledEffect_cl* compiled =
            g_ShaderFXManager.CreateEffectInstance(effect, params.GetSafeStr(), 1, nullptr);
        if (compiled)
            g_ShaderFXManager.AssignCompiledEffectToSurface(compiled, &surface, true);
    }
    // This tests the surface and not what the loop did, so an effect that AddModelSurface set
    // earlier for an environment map raises the model's flag too.
    if (surface.m_spEffect)
        model->m_bHasEffects = 1;
}

// Animated base textures of the polygons, at most 6.
void CollectAnimatedTextures(CoreModel* model)
{
    // The count starts from zero again, so a repeated call replaces the list and does not extend
    // it.
    model->m_iNumAnimatedTextures = 0;
    for (uint32_t p = 0; p < model->m_iNumPolygons; ++p)
    {
        VTextureObject* texture = model->m_pPolygons[p].m_pTexture;
        if (!texture || !texture->IsAnimated())
            continue;
        // The search ends at the current count when the texture is new, and before it when another
        // polygon has already listed the texture.
        uint32_t known = 0;
        while (known < model->m_iNumAnimatedTextures && model->m_pAnimatedTextures[known] != texture)
            ++known;
        if (known < model->m_iNumAnimatedTextures)
            continue;
        // Tested before the write, because the list has a fixed size. The textures found up to
        // then stay listed.
        if (known >= uint32_t(CORE_MODEL_MAX_ANIMATED_TEXTURES))
        {
            Quelta::Error.FatalError("Quelta supports a maximum of %i animated textures per model.",
                                     CORE_MODEL_MAX_ANIMATED_TEXTURES);
            return;
        }
        model->m_pAnimatedTextures[model->m_iNumAnimatedTextures++] = texture;
    }
}

bool SurfaceIsTranslucent(const CoreModel* model, uint16_t surface)
{
    return model->m_pSurface[surface].m_iTransparencyType != 0;
}

// AddModelSurface stores the signed key in an unsigned slot, and the cast restores the sign. A key
// of -1 is held as 65535 and reads back as -1, so it sorts before 0.
int16_t SurfaceSortKey(const CoreModel* model, uint16_t surface)
{
    // The sort key is the surface record's 16-bit slot after the two 16-bit values.
    return int16_t(model->m_pSurface[surface].m_iReserved);
}

// The distinct surfaces of the polygons in order of first use, sorted opaque first, each group by
// ascending sort key (equal keys keep their order); then the queue (see RenderQueueEntry_t).
void BuildRenderQueue(CoreModel* model)
{
    // The old queue is released and the pointer cleared first, so that the early returns below
    // leave the model without a queue and not with a pointer to freed memory.
    KestoDealloc_dbg(model->m_pRenderQueue);
    model->m_pRenderQueue = nullptr;
    // Per surface of the model its place in the list, -1 before its first polygon.
    const size_t surfaceSlots = size_t(model->m_iNumSurfaces) + 1;
    auto* slotOf = static_cast<int*>(KestoAlloc_dbg(surfaceSlots * sizeof(int), __FILE__, __LINE__));
    if (!slotOf)
    {
        Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "Unable to allocate memory for rendering queue",
                                 int(surfaceSlots * sizeof(int)));
        return;
    }
    for (size_t i = 0; i < surfaceSlots; ++i)
        slotOf[i] = -1;
    // Both arrays are indexed by place in the list, not by surface number: surfaces gives the
    // surface at that place and polygonsOf the number of polygons using it.
    uint16_t surfaces[MODEL_MAX_SURFACES_IN_QUEUE];
    uint32_t polygonsOf[MODEL_MAX_SURFACES_IN_QUEUE] = {};
    int surfaceCount = 0;
    for (uint32_t p = 0; p < model->m_iNumPolygons; ++p)
    {
        const uint16_t surface = model->m_pPolygons[p].m_iSurface;
        if (slotOf[surface] < 0)
        {
            // Checked before the surface is appended, since the list lives in fixed arrays on the
            // stack. The lookup table has to be released on this path as well.
            if (surfaceCount >= MODEL_MAX_SURFACES_IN_QUEUE)
            {
                KestoDealloc_dbg(slotOf);
                Quelta::Error.FatalError("Too many surfaces in model.");
                return;
            }
            slotOf[surface] = surfaceCount;
            surfaces[surfaceCount++] = surface;
        }
        ++polygonsOf[slotOf[surface]];
    }
    // The table is done with here; its places would no longer match the list once the sort below
    // moves surfaces.
    KestoDealloc_dbg(slotOf);
    // Passes over neighbouring pairs until one swaps nothing.
    for (bool swapped = true; swapped;)
    {
        swapped = false;
        for (int i = 0; i + 1 < surfaceCount; ++i)
        {
            const bool firstTranslucent = SurfaceIsTranslucent(model, surfaces[i]);
            const bool secondTranslucent = SurfaceIsTranslucent(model, surfaces[i + 1]);
            bool swap = false;
            // A translucent surface directly before an opaque one is always swapped, and the
            // opposite order is left alone. Only within one group do the keys decide. The strict
            // comparison leaves equal keys in place, which keeps their order and also lets the
            // passes come to an end.
            if (firstTranslucent && !secondTranslucent)
                swap = true;
            else if (!(!firstTranslucent && secondTranslucent))
                swap = SurfaceSortKey(model, surfaces[i]) > SurfaceSortKey(model, surfaces[i + 1]);
            if (swap)
            {
                const uint16_t s = surfaces[i];
                surfaces[i] = surfaces[i + 1];
                surfaces[i + 1] = s;
                // The polygon count has to move with its surface, because writeBlock later takes
                // both from the same place in the list.
                const uint32_t n = polygonsOf[i];
                polygonsOf[i] = polygonsOf[i + 1];
                polygonsOf[i + 1] = n;
                swapped = true;
            }
        }
    }

    // Two entries of header, six for each block, with one block per surface plus one for the whole
    // model, and every polygon twice: once in the whole block and once in its surface's block.
    // With 2 surfaces and 10 polygons this is 2 + 18 + 20 = 40 entries.
    const size_t entries = 2 + 6 * size_t(surfaceCount + 1) + 2 * size_t(model->m_iNumPolygons);
    auto* queue = static_cast<RenderQueueEntry_t*>(
        KestoAlloc_dbg(entries * sizeof(RenderQueueEntry_t) + 16, __FILE__, __LINE__));
    if (!queue)
    {
        Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "Unable to allocate memory for rendering queue",
                                 int(entries * sizeof(RenderQueueEntry_t) + 16));
        return;
    }
    size_t at = 0;
    queue[at++] = RenderQueueEntry_t(surfaceCount);
    queue[at++] = 1;
    // A block is the surface, a length, the marker, two zeros, the polygon count and then the
    // polygon indices. The length counts the entries after itself, so 3 polygons give 4 + 3 = 7.
    // The count passed in must equal the number of polygons the loop selects, otherwise the length
    // is wrong and the array size no longer holds.
    auto writeBlock = [&](uint16_t surface, uint32_t count, bool all)
    {
        queue[at++] = surface;
        queue[at++] = 4 + count;
        queue[at++] = RENDERQUEUE_SUBQUEUE_MARKER;
        queue[at++] = 0;
        queue[at++] = 0;
        queue[at++] = count;
        for (uint32_t p = 0; p < model->m_iNumPolygons; ++p)
            if (all || model->m_pPolygons[p].m_iSurface == surface)
                queue[at++] = p;
    };
    // The first block lists all polygons whatever their surface, so the 0 passed here selects
    // nothing.
    writeBlock(0, model->m_iNumPolygons, true);
    for (int i = 0; i < surfaceCount; ++i)
        writeBlock(surfaces[i], polygonsOf[i], false);
    // The queue is attached to the model only once it is complete.
    model->m_pRenderQueue = queue;
}

// Every vertex records the surface of the last polygon that uses it.
void StampVertexSurfaces(CoreModel* model)
{
    // Polygons are visited in ascending order and overwrite each other's entry, so a vertex shared
    // by polygons 2 and 7 ends with the surface of polygon 7.
    for (uint32_t p = 0; p < model->m_iNumPolygons; ++p)
        for (uint16_t number : model->m_pPolygons[p].m_iVertices)
            model->m_pModelVertices[number - 1].m_iSurface = model->m_pPolygons[p].m_iSurface;
}

// A model with bones needs one to four bones on each vertex. The check stops at the first vertex
// that breaks this and reports it by its 1-based number.
bool CheckSkinnedVertices(CoreModel* model)
{
    for (uint32_t v = 0; v < model->m_iNumVertices; ++v)
    {
        const ModelVertex& vertex = model->m_pModelVertices[v];
        if (vertex.m_iNumBones == 0)
        {
            Quelta::Error.FatalError("Unassigned vertex %i found in dynamic model %s.", int(v + 1),
                                     ModelName(model));
            return false;
        }
        if (vertex.m_iNumBones > MODELVERTEX_MAX_BONES)
        {
            Quelta::Error.FatalError("Vertex %i assigned to more than 4 bones in dynamic model %s.",
                                     int(v + 1), ModelName(model));
            return false;
        }
    }
    return true;
}

// Bone links within the model and a tree without loops: the bone walks of the animation follow the
// links from the root bones and must end.
bool CheckSkeleton(CoreModel* model)
{
    const uint32_t count = model->m_iNumBones;
    // Bone links are 1-based and 0 means no link, so every value from 0 to the bone count is
    // accepted.
    auto link = [count](uint16_t bone) { return bone <= count; };
    // All links are range-checked before the walk below, which uses them as indices without
    // testing them again.
    for (uint32_t b = 0; b < count; ++b)
    {
        const BoneRecord& bone = model->m_pBones[b];
        if (!link(bone.m_iParent) || !link(bone.m_iFirstChild) || !link(bone.m_iNextSibling))
        {
            Quelta::Error.FatalError("Illegal skeleton in model %s!", ModelName(model));
            return false;
        }
    }
    // Indexed by the 1-based bone number, hence the extra element. BuildModelArrays rejects models
    // with more than MODEL_MAX_BONES bones before it calls this function, so the fixed arrays are
    // large enough.
    uint8_t visited[MODEL_MAX_BONES + 1] = {};
    // Each bone visited takes one entry off the stack and puts two on, so the stack grows by at
    // most one per bone. Starting from a single root it cannot exceed MODEL_MAX_BONES + 1 entries,
    // as no bone is expanded twice.
    uint16_t stack[MODEL_MAX_BONES + 1];
    for (int r = 0; r < model->m_RootBones.GetLength(); ++r)
    {
        int top = 0;
        // AddBone stores the root's number itself in the pointer-sized list entry, so this is a
        // conversion back to a number and not an address.
        stack[top++] = uint16_t(reinterpret_cast<uintptr_t>(model->m_RootBones.Get(r)));
        while (top > 0)
        {
            const uint16_t bone = stack[--top];
            if (bone == 0)
                continue;
            // The marks are kept across all roots, so this catches a loop as well as a bone
            // reached by two routes. Two root bones joined by a sibling link are rejected too,
            // because the second is reached from the first and again from the root list.
            if (visited[bone])
            {
                Quelta::Error.FatalError("Illegal skeleton in model %s!", ModelName(model));
                return false;
            }
            visited[bone] = 1;
            stack[top++] = model->m_pBones[bone - 1].m_iNextSibling;
            stack[top++] = model->m_pBones[bone - 1].m_iFirstChild;
        }
    }
    return true;
}

// Tangents of a model with fewer than 2 bones: the sum of its triangles' tangents, of length 1, or
// of length the square root of 3 where the first one seen was mirrored.
void ComputeModelTangents(CoreModel* model)
{
    const uint32_t count = model->m_iNumVertices;
    // One byte per vertex: 0 while no triangle has contributed, 1 when the first tangent had
    // length 1, and 2 when it had the longer mirrored length. The extra byte keeps the request
    // above zero for a model without vertices.
    auto* state = static_cast<uint8_t*>(KestoAlloc_dbg(size_t(count) + 1, __FILE__, __LINE__));
    if (!state)
    {
        Quelta::Error.FatalError("Could not malloc %i bytes for model tangent space computations!",
                                 int(count));
        return;
    }
    std::memset(state, 0, size_t(count) + 1);
    RenderVertex* vertices = model->m_pRenderVertices;
    for (uint32_t p = 0; p < model->m_iNumPolygons; ++p)
    {
        const ModelPolygon& polygon = model->m_pPolygons[p];
        float positions[3][3], normals[3][3], coords[3][2], frames[3][9];
        for (int k = 0; k < 3; ++k)
        {
            const RenderVertex& v = vertices[polygon.m_iVertices[k] - 1];
            std::memcpy(positions[k], v.m_fPosition, sizeof(positions[k]));
            std::memcpy(normals[k], v.m_fNormal, sizeof(normals[k]));
            std::memcpy(coords[k], v.m_fTexCoord0, sizeof(coords[k]));
        }
        // A triangle for which no tangent space can be computed adds nothing; its vertices can
        // still receive tangents from other triangles.
        if (!g_ModelUpcalls.pfnComputeTriangleTangentSpace(positions, normals, coords, frames))
            continue;
        for (int k = 0; k < 3; ++k)
        {
            const uint32_t index = polygon.m_iVertices[k] - 1u;
            float* tangent = vertices[index].m_fTangent;
            const float* t = frames[k];
            if (state[index] == 0)
            {
                std::memcpy(tangent, t, 3 * sizeof(float));
                // The length of the first tangent carries the mirrored mark, and adding further
                // tangents would destroy it, so it is read now and kept in state. The limit of 1.5
                // lies between the two possible lengths, 1 and about 1.732.
                const float length = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
                state[index] = length <= 1.5f ? 1 : 2;
            }
            else
                for (int c = 0; c < 3; ++c)
                    tangent[c] += t[c];
        }
    }
    for (uint32_t v = 0; v < count; ++v)
    {
        // No triangle contributed to this vertex, so there is nothing to normalize.
        if (state[v] == 0)
            continue;
        float* tangent = vertices[v].m_fTangent;
        const float length =
            std::sqrt(tangent[0] * tangent[0] + tangent[1] * tangent[1] + tangent[2] * tangent[2]);
        // Tangents that point in opposite directions can cancel to zero, and the division below
        // would then have no valid result.
        if (length <= 0.0f)
            continue;
        // Two unit tangents at right angles sum to a length of about 1.414. The scale is then
        // about 0.707, which gives length 1, or about 1.225 for a mirrored vertex, which gives
        // 1.732.
        const float scale = (state[v] == 1 ? 1.0f : 1.7320508f) / length;
        for (int c = 0; c < 3; ++c)
            tangent[c] *= scale;
    }
    KestoDealloc_dbg(state);
}
} // namespace

// Ask before AllocateModelArrays runs: that function writes defaults over negative counts in the
// same structure, all but the muscle animation count, and the answer can change with it.
bool HasUnsetModelCount(const ModelCreateInfo_t& info)
{
    return info.iSurfaceCount == -1 || info.iVertexCount == -1 || info.iPolygonCount == -1 ||
           info.iBoneCount == -1 || info.iMuscleFrameCount == -1 || info.iMuscleAnimCount == -1;
}

// Resolves unset counts, writes the defaults back into info for the caller to see, and creates
// empty arrays with their capacities. The Add functions compare against these capacities and do
// not grow the arrays, so this has to run before them.
void AllocateModelArrays(ModelCreateInfo_t& info, CoreModel* model)
{
    if (!model)
        return;
    VASSERT_TEXT(!model->m_pModelVertices && !model->m_pRenderVertices && !model->m_pPolygons &&
                     !model->m_pBones,
                 "the model's arrays are allocated once");
    // Replacing arrays that already exist would lose the pointers to them together with any
    // records they hold.
    if (model->m_pModelVertices || model->m_pRenderVertices || model->m_pPolygons || model->m_pBones)
        return;
    if (info.iSurfaceCount < 0)
        info.iSurfaceCount = MODEL_DEFAULT_SURFACES;
    if (info.iVertexCount < 0)
        info.iVertexCount = MODEL_DEFAULT_VERTICES;
    if (info.iPolygonCount < 0)
        info.iPolygonCount = MODEL_DEFAULT_POLYGONS;
    if (info.iBoneCount < 0)
        info.iBoneCount = MODEL_DEFAULT_BONES;
    if (info.iMuscleFrameCount < 0)
        info.iMuscleFrameCount = MODEL_DEFAULT_MUSCLE_FRAMES;
    model->AllocateSurfaces(info.iSurfaceCount);

    // No model holds 65,000 vertices or polygons, so larger counts allocate no more than that.
    const uint32_t vertices =
        uint32_t(info.iVertexCount < MODEL_MAX_VERTICES ? info.iVertexCount : MODEL_MAX_VERTICES);
    const uint32_t polygons =
        uint32_t(info.iPolygonCount < MODEL_MAX_POLYGONS ? info.iPolygonCount : MODEL_MAX_POLYGONS);
    // The bone count is not cut down here as the vertex and polygon counts are; the limit on bones
    // actually added is enforced in BuildModelArrays.
    const uint32_t bones = uint32_t(info.iBoneCount);
    // Each array gets one record more than its capacity. This keeps the request valid for a count
    // of 0, which the allocators would refuse, and BuildModelArrays copies that extra record along
    // with the used ones, so it must exist even when the array is full.
    model->m_pRenderVertices = AllocRenderVertices(int64_t(vertices) + 1, &model->m_iRenderVertexHandle);
    model->m_pModelVertices = AllocRecords<ModelVertex>(int64_t(vertices) + 1);
    if (!model->m_pRenderVertices || !model->m_pModelVertices)
    {
        Quelta::Error.FatalError(
            QEL_ERROR_OUTOFMEMORY, "model vertex data",
            int((int64_t(vertices) + 1) * 120 > INT32_MAX ? INT32_MAX : (int64_t(vertices) + 1) * 120));
        return;
    }
    model->m_iVertexCapacity = vertices;
    model->m_iNumVertices = 0;
    model->m_pPolygons = AllocRecords<ModelPolygon>(int64_t(polygons) + 1);
    if (!model->m_pPolygons)
    {
        Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "model polygon data",
                                 int((int64_t(polygons) + 1) * 16));
        return;
    }
    model->m_iPolygonCapacity = polygons;
    model->m_iNumPolygons = 0;
    // With a bone count of 0 this still allocates one record, so a null pointer here always means
    // failure.
    model->m_pBones = AllocRecords<BoneRecord>(int64_t(bones) + 1);
    if (!model->m_pBones)
    {
        Quelta::Error.FatalError(
            QEL_ERROR_OUTOFMEMORY, "model bone data",
            int((int64_t(bones) + 1) * 108 > INT32_MAX ? INT32_MAX : (int64_t(bones) + 1) * 108));
        return;
    }
    model->m_iBoneCapacity = bones;
    model->m_iNumBones = 0;
}

// Appends one surface and returns its index, or -1 after a fatal error. The index is what
// AddModelPolygon expects, so surfaces have to be added before the polygons that use them.
int AddModelSurface(CoreModel* model, const char* name, const char* folder, int field2, int specularity,
                    const char* envTexture, const char* baseTexture, const char* bumpTexture, float bumpScale,
                    const uint8_t colour[3], int primitiveType, int lightingMode, int translucency,
                    int reflectivity, int secondByte, const char* userString, int value16, int sortKey,
                    int byteValue, const uint8_t ambient[3], int effectCount, const char* const* effects)
{
    if (!model)
        return -1;
    const int index = int(model->m_iTempSrfCounter);
    // m_iNumSurfaces is the size of the array and m_iTempSrfCounter the number filled so far, so a
    // new surface needs the second to be below the first.
    if (!model->m_pSurface || model->m_iTempSrfCounter >= model->m_iNumSurfaces)
    {
        Quelta::Error.FatalError("Model %s has more surfaces than its arrays hold (%u).", ModelName(model),
                                 model->m_iNumSurfaces);
        return -1;
    }
    if (specularity < 0 || specularity > 8)
    {
        Quelta::Error.FatalError("Surface %i has invalid specularity information", index);
        return -1;
    }
    if (primitiveType == 80)
    {
        Quelta::Error.FatalError("Sky in models (%s) is not allowed.", ModelName(model));
        return -1;
    }
    if (lightingMode == 4)
    {
        Quelta::Error.FatalError("Lightmapping in models (%s) is not allowed.", ModelName(model));
        return -1;
    }
    if (reflectivity != 0)
    {
        Quelta::Error.FatalError("Reflectivity in models (%s) is not allowed.", ModelName(model));
        return -1;
    }
    // The counter advances only after all checks have passed, so a rejected surface uses up no
    // index.
    ++model->m_iTempSrfCounter;

    QelSurface_cl& surface = model->m_pSurface[index];
    // The high 16 bits hold the model's resource number plus one and the low 16 bits the surface
    // index. Resource 2 with index 5 gives 3 * 65536 + 5 = 196613.
    surface.m_iSurfaceID = int32_t(((uint32_t(model->m_iResourceNumber) + 1) << 16) + uint32_t(index));
    // Only 16 bits are kept, so keys sort as given only from -32768 to 32767.
    surface.m_iReserved = uint16_t(int16_t(sortKey));
    surface.m_spLightmap = nullptr;
    surface.m_iCollisionValue = uint16_t(field2);
    surface.m_iSpecularLevel = int16_t(specularity);
    surface.SetName(name);
    surface.m_iPrimitiveType = int16_t(primitiveType);
    surface.m_iLightingMode = int16_t(lightingMode);
    // This flag and the similar ones below are only ever raised here, so one matching surface is
    // enough to mark the whole model.
    if (lightingMode != 0)
        model->m_bHasLitSurfaces = 1;
    surface.m_iTransparencyType = int16_t(translucency);
    if (translucency != 0)
        model->m_bHasTranslucentSurfaces = 1;
    surface.m_iReflectivity = uint8_t(reflectivity);
    surface.m_bManipsAllowed = uint8_t(secondByte);
    surface.m_iLightEmission = 0;
    surface.m_iRecordValue = uint16_t(value16);
    surface.m_bDoubleSided = uint8_t(byteValue);
    if (primitiveType == 80 || primitiveType == 81)
        SkySurfacesPresent = 1;

    char path[KESTO_MAX_PATH];
    // These primitive types get a plain colour and no base texture. Without a colour argument they
    // become opaque black.
    if (primitiveType == 1 || primitiveType == 2 || primitiveType == 128)
    {
        surface.m_Color = colour ? VColorRef(colour[0], colour[1], colour[2], 255) : VColorRef(0, 0, 0, 255);
        surface.m_spBaseTexture = nullptr;
    }
    else
    {
        const unsigned int flags = BuildTextureFlags(false, false, true, true, true, translucency == 4);
        surface.m_spBaseTexture =
            LoadTextureByName(TexturePath(folder, baseTexture, path) ? path : "", flags);
    }

    surface.m_spNormalMap = nullptr;
    if (TexturePath(folder, bumpTexture, path))
    {
        const unsigned int flags =
            BuildTextureFlags(false, false, true, true, g_ModelUpcalls.pfnIsBumpmapCompressionOn(), false);
        // A scale closer to zero than 0.01, on either side, loads the texture without the bump map
        // modifier. A scale of 0.005 therefore skips the conversion, while -0.5 goes through it.
        const bool convert = std::fabs(bumpScale) >= 0.01f;
        g_TextureManager.LoadTextureFile(surface.m_spNormalMap, 0, convert ? TexModBumpmapRgbVec : nullptr,
                                         convert ? bumpScale : 0.0f, flags, path);
    }

    if (envTexture && *envTexture)
    {
        // The environment map and the listed shaders would both use the surface's effect, so the
        // map gives way as soon as shader strings are given, even if none of them can be resolved
        // later.
        if (effectCount > 0)
            Quelta::Error.Warning("Model surface '%s' of model '%s' combines envmaps with shaders -> ignored",
                                  name ? name : "", ModelName(model));
        else if (TexturePath(folder, envTexture, path))
        {
            const unsigned int flags = BuildTextureFlags(true, true, true, false, false, false);
            g_TextureManager.LoadTextureFile(surface.m_spEnvMap, 0, nullptr, 0.0f, flags, path);
            // Has to be set before AddSurfaceEffects runs below, because that function looks at
            // this member to decide whether the model has effects.
            surface.m_spEffect = g_ModelUpcalls.pfnCreateEnvMapShaders(lightingMode != 0, translucency);
        }
    }

    surface.m_AmbientColor =
        ambient ? VColorRef(ambient[0], ambient[1], ambient[2], 0) : VColorRef(0, 0, 0, 0);
    // Black ambient adds no light, so it is stored on the surface but does not raise the model's
    // flag.
    if (ambient && (ambient[0] || ambient[1] || ambient[2]))
        model->m_bHasAmbientColors = 1;

    AddSurfaceEffects(model, surface, effectCount, effects);
    surface.SetEditorUserDataString(userString && *userString ? userString : nullptr);
    return index;
}

// Stores a vertex in both arrays at the same index and returns its 1-based number, or 0 after an
// error. All checks come before the count is raised, so a failed call leaves the model unchanged.
int AddModelVertex(CoreModel* model, const float position[3], const float normal[3], const float texCoord0[2],
                   const float texCoord1[2], int lodThreshold, int collapseTarget, int idVertex)
{
    if (!model)
        return 0;
    const uint32_t number = model->m_iNumVertices + 1;
    // The limit itself is already refused, so the highest number a vertex can get is
    // MODEL_MAX_VERTICES - 1.
    if (number >= uint32_t(MODEL_MAX_VERTICES))
    {
        Quelta::Error.FatalError("Too many vertices defined in model %s.", ModelName(model));
        return 0;
    }
    if (!model->m_pModelVertices || number > model->m_iVertexCapacity)
    {
        Quelta::Error.FatalError("Model %s has more vertices than its arrays hold (%u).", ModelName(model),
                                 model->m_iVertexCapacity);
        return 0;
    }
    // Only the range that fits the 16-bit members is tested here. A collapse target or shared
    // vertex may have a higher number than this vertex and be added later, so BuildModelArrays
    // checks both against the final count.
    if (lodThreshold < 0 || lodThreshold > 32767 || collapseTarget < 0 || collapseTarget > 65535)
    {
        Quelta::Error.FatalError("Illegal LOD information in model %s.", ModelName(model));
        return 0;
    }
    if (idVertex < 0 || idVertex > 65535)
    {
        Quelta::Error.FatalError("Illegal idvertex in model %s.", ModelName(model));
        return 0;
    }
    model->m_iNumVertices = number;
    ModelVertex& vertex = model->m_pModelVertices[number - 1];
    vertex = ModelVertex{};
    vertex.m_iIdVertex = uint16_t(idVertex);
    vertex.m_iLODThreshold = uint16_t(lodThreshold);
    vertex.m_iCollapseTarget = uint16_t(collapseTarget);
    std::memcpy(vertex.m_fPosition, position, sizeof(vertex.m_fPosition));
    std::memcpy(vertex.m_fNormal, normal, sizeof(vertex.m_fNormal));
    RenderVertex& render = model->m_pRenderVertices[number - 1];
    render = RenderVertex{};
    // The render vertex refers to its model vertex by a 0-based index, unlike the 1-based numbers
    // used by polygons, bones and callers.
    render.m_iModelVertex = number - 1;
    std::memcpy(render.m_fPosition, position, sizeof(render.m_fPosition));
    std::memcpy(render.m_fNormal, normal, sizeof(render.m_fNormal));
    // Texture coordinates are optional; a set that is not given keeps the value from the reset
    // record.
    if (texCoord0)
        std::memcpy(render.m_fTexCoord0, texCoord0, sizeof(render.m_fTexCoord0));
    if (texCoord1)
        std::memcpy(render.m_fTexCoord1, texCoord1, sizeof(render.m_fTexCoord1));
    return int(number);
}

// Accepts triangles only and returns the polygon's 0-based index, or -1 after an error. The
// vertices and the surface have to exist already.
int AddModelPolygon(CoreModel* model, int vertexCount, const int* vertexNumbers, int surface,
                    const int* unusedPair, int unusedLevel)
{
    (void)unusedPair;
    (void)unusedLevel;
    if (!model)
        return -1;
    if (vertexCount > 3)
    {
        Quelta::Error.FatalError("Model %s has a polygon that has more than three vertices!",
                                 ModelName(model));
        return -1;
    }
    if (vertexCount < 3 || !vertexNumbers)
    {
        Quelta::Error.FatalError("Model %s has a polygon with fewer than three vertices!", ModelName(model));
        return -1;
    }
    // Surfaces not added are not kept by the build.
    if (surface < 0 || uint32_t(surface) >= model->m_iNumSurfaces ||
        uint32_t(surface) >= model->m_iTempSrfCounter)
    {
        Quelta::Error.FatalError("Invalid Surface assigned to Model %s", ModelName(model));
        return -1;
    }
    const uint32_t count = model->m_iNumPolygons + 1;
    if (count >= uint32_t(MODEL_MAX_POLYGONS))
    {
        Quelta::Error.FatalError("Too many object polygons defined in model %s", ModelName(model));
        return -1;
    }
    if (!model->m_pPolygons || count > model->m_iPolygonCapacity)
    {
        Quelta::Error.FatalError("Model %s has more polygons than its arrays hold (%u).", ModelName(model),
                                 model->m_iPolygonCapacity);
        return -1;
    }
    // All three vertex numbers are checked before the count is raised, so a rejected polygon never
    // becomes part of the model. Later passes rely on this and index the vertices without
    // checking.
    for (int k = 0; k < 3; ++k)
        if (!CheckVertexNumber(model, vertexNumbers[k], "a polygon"))
            return -1;
    model->m_iNumPolygons = count;
    ModelPolygon& polygon = model->m_pPolygons[count - 1];
    const QelSurface_cl& source = model->m_pSurface[surface];
    polygon.m_bAdded = 1;
    for (int k = 0; k < 3; ++k)
        polygon.m_iVertices[k] = uint16_t(vertexNumbers[k]);
    polygon.m_iSurface = uint16_t(surface);
    // Texture, translucency and the double-sided byte are copied from the surface now, so a later
    // change to the surface does not reach polygons already added.
    polygon.m_pTexture = source.m_spBaseTexture.Get();
    polygon.m_iTranslucency = uint8_t(source.m_iTransparencyType & 0xFF);
    polygon.m_iSurfaceByte = source.m_bDoubleSided;
    return int(count - 1);
}

// Appends a bone, adds its weights to the listed vertices, and returns its 1-based number or 0
// after an error. The vertices have to be added first, but parent, child and sibling may name
// bones that follow later.
int AddBone(CoreModel* model, const char* name, int parent, int firstChild, int nextSibling,
            const int32_t box[6], const float matrix[16], int n, const int* vertices, const float* weights,
            int flags)
{
    if (!model)
        return 0;
    const uint32_t number = model->m_iNumBones + 1;
    if (!model->m_pBones || number > model->m_iBoneCapacity)
    {
        Quelta::Error.FatalError("Model %s has more bones than its arrays hold (%u).", ModelName(model),
                                 model->m_iBoneCapacity);
        return 0;
    }
    // Only the 16-bit range can be tested here because the linked bones may not exist yet;
    // CheckSkeleton tests the links once all bones are known.
    if (parent < 0 || firstChild < 0 || nextSibling < 0 || parent > 65535 || firstChild > 65535 ||
        nextSibling > 65535)
    {
        Quelta::Error.FatalError("Illegal skeleton in model %s!", ModelName(model));
        return 0;
    }
    // Every weighted vertex is checked before anything changes.
    for (int i = 0; i < n; ++i)
    {
        if (!vertices || !weights || !CheckVertexNumber(model, vertices[i], "a bone weight"))
            return 0;
        // Counts the bones the vertex already has plus its earlier mentions in this same list. A
        // vertex with 3 bones that is listed twice passes the first time with 3 and is refused the
        // second time with 4.
        int slots = model->m_pModelVertices[vertices[i] - 1].m_iNumBones;
        for (int j = 0; j < i; ++j)
            slots += vertices[j] == vertices[i];
        if (slots >= MODELVERTEX_MAX_BONES)
        {
            Quelta::Error.FatalError("Model vertex is referenced by more than four bones.");
            return 0;
        }
    }
    model->m_iNumBones = number;
    BoneRecord& bone = model->m_pBones[number - 1];
    bone = BoneRecord{};
    bone.m_iFlags = uint16_t(flags);
    bone.m_szName = WorldDupString(name);
    bone.m_iParent = uint16_t(parent);
    bone.m_iFirstChild = uint16_t(firstChild);
    bone.m_iNextSibling = uint16_t(nextSibling);
    if (box)
        std::memcpy(bone.m_iBox, box, sizeof(bone.m_iBox));
    if (matrix)
        for (int e = 0; e < 16; ++e)
            bone.m_mMatrix[e] = matrix[e];
    // A bone without a parent is a root. Its number is stored directly as the list entry, which
    // CheckSkeleton converts back.
    if (parent == 0)
        model->m_RootBones.Append(reinterpret_cast<void*>(uintptr_t(number)));
    for (int i = 0; i < n; ++i)
    {
        ModelVertex& vertex = model->m_pModelVertices[vertices[i] - 1];
        // The vertex's bone count is also the index of its next free slot; the check above
        // guarantees that one is free.
        const int k = vertex.m_iNumBones;
        vertex.m_iBones[k] = uint16_t(number);
        vertex.m_fWeights[k] = weights[i];
        // The slots after this one are cleared so that the sum over all four weights in
        // FixBlendWeights contains only assigned ones.
        for (int s = k + 1; s < MODELVERTEX_MAX_BONES; ++s)
            vertex.m_fWeights[s] = 0.0f;
        ++vertex.m_iNumBones;
    }
    return int(number);
}

// Records a position for one of the vertex's bones. CheckBlendPoints later expects one point fewer
// than the vertex has bones, and arranges the bones in the order of the points.
bool AddBlendPoint(CoreModel* model, int vertexNumber, int bone, const float position[3])
{
    if (!model || !CheckVertexNumber(model, vertexNumber, "a blend point"))
        return false;
    ModelVertex& vertex = model->m_pModelVertices[vertexNumber - 1];
    if (vertex.m_iNumBlendPoints >= MODELVERTEX_MAX_BLENDPOINTS)
    {
        Quelta::Error.FatalError("too many blendpoints per vertex in model file");
        return false;
    }
    // The first point allocates room for the maximum, so later points never move the array.
    if (!vertex.m_pBlendPoints)
    {
        vertex.m_pBlendPoints = static_cast<BlendPoint*>(
            KestoAlloc_dbg(sizeof(BlendPoint) * MODELVERTEX_MAX_BLENDPOINTS, __FILE__, __LINE__));
        if (!vertex.m_pBlendPoints)
        {
            Quelta::Error.FatalError(QEL_ERROR_OUTOFMEMORY, "vertex blend points",
                                     int(sizeof(BlendPoint) * MODELVERTEX_MAX_BLENDPOINTS));
            return false;
        }
        std::memset(static_cast<void*>(vertex.m_pBlendPoints), 0,
                    sizeof(BlendPoint) * MODELVERTEX_MAX_BLENDPOINTS);
        // Clearing happens with the first blend point only, and would wipe weights AddBone had
        // already stored. A vertex therefore needs its first blend point before its bone weights.
        for (float& weight : vertex.m_fWeights)
            weight = 0.0f;
    }
    BlendPoint& point = vertex.m_pBlendPoints[vertex.m_iNumBlendPoints++];
    std::memcpy(point.m_fPosition, position, sizeof(point.m_fPosition));
    point.m_iBone = bone;
    return true;
}

// Takes a slot from the temporary delta store, marks the vertex as animated and packs the normal
// into three signed bytes. The vertex number is checked before a slot is taken, so a bad number
// uses none up.
void AddVertexDelta(CoreModel* model, int vertexNumber, const float delta[3], const float* normal)
{
    if (!model || !CheckVertexNumber(model, vertexNumber, "a vertex delta"))
        return;
    VertexDelta* slot = NewTempVertexDelta();
    if (!slot)
    {
        Quelta::Error.FatalError("Model %s has too many vertex deltas.", ModelName(model));
        return;
    }
    model->m_pModelVertices[vertexNumber - 1].m_bAnimated = 1;
    slot->m_iVertex = vertexNumber;
    std::memcpy(slot->m_fDelta, delta, sizeof(slot->m_fDelta));
    if (normal)
        for (int c = 0; c < 3; ++c)
        {
            // Maps -1 to 1 onto -127 to 127, and limits the value while it is still a float,
            // before the narrowing. A component of 1.2 becomes 152 after rounding and is stored as
            // 127.
            const float scaled = std::nearbyint(normal[c] * 127.0f);
            slot->m_iNormal[c] = int8_t(scaled > 127.0f ? 127 : scaled < -128.0f ? -128 : int(scaled));
        }
    else
    {
        // Without a normal the record still holds a unit direction, along the first axis.
        slot->m_iNormal[0] = 127;
        slot->m_iNormal[1] = 0;
        slot->m_iNormal[2] = 0;
    }
}

// Reorders the bones of each vertex with several bones so that slot i + 1 belongs to blend point
// i, and the one bone without a point comes first. Bones 5, 7, 9 with points for 9 and then 5
// become 7, 9, 5, and the weights move with them.
void CheckBlendPoints(CoreModel* model)
{
    if (!model || !model->m_pModelVertices)
        return;
    for (uint32_t v = 0; v < model->m_iNumVertices; ++v)
    {
        ModelVertex& vertex = model->m_pModelVertices[v];
        if (vertex.m_iNumBones <= 1)
            continue;
        bool consistent = vertex.m_iNumBones == vertex.m_iNumBlendPoints + 1 && vertex.m_pBlendPoints;
        uint16_t bones[MODELVERTEX_MAX_BONES] = {};
        float weights[MODELVERTEX_MAX_BONES] = {};
        bool taken[MODELVERTEX_MAX_BONES] = {};
        for (int i = 0; consistent && i < vertex.m_iNumBlendPoints; ++i)
        {
            int slot = 0;
            // Slots already matched are passed over, so two points for the same bone need two
            // slots with that bone.
            while (slot < vertex.m_iNumBones &&
                   (taken[slot] || vertex.m_iBones[slot] != vertex.m_pBlendPoints[i].m_iBone))
                ++slot;
            if (slot == vertex.m_iNumBones)
            {
                consistent = false;
                break;
            }
            taken[slot] = true;
            bones[1 + i] = vertex.m_iBones[slot];
            weights[1 + i] = vertex.m_fWeights[slot];
        }
        if (!consistent)
        {
            const char* name = ModelName(model);
            if (name && *name)
                Quelta::Error.FatalError("Blend Point Inconsistency for model %s at vertex %i", name,
                                         int(v + 1));
            else
                Quelta::Error.FatalError("Blend Point Inconsistency at vertex %i", int(v + 1));
            // Stops at the first inconsistent vertex; that vertex and those after it keep their
            // old order.
            return;
        }
        // The points took one slot fewer than there are bones, each a different one, so exactly
        // one slot is left for place 0.
        for (int slot = 0; slot < vertex.m_iNumBones; ++slot)
            if (!taken[slot])
            {
                bones[0] = vertex.m_iBones[slot];
                weights[0] = vertex.m_fWeights[slot];
            }
        for (int slot = 0; slot < vertex.m_iNumBones; ++slot)
        {
            vertex.m_iBones[slot] = bones[slot];
            vertex.m_fWeights[slot] = weights[slot];
        }
    }
}

// Makes the four weights of each vertex sum to 1 by putting the whole difference into the first
// weight. The others stay as they are, so it matters which bone is in slot 0, and CheckBlendPoints
// can change that.
void FixBlendWeights(CoreModel* model)
{
    if (!model || model->m_iNumBones == 0 || !model->m_pModelVertices)
        return;
    bool report = false;
    for (uint32_t v = 0; v < model->m_iNumVertices; ++v)
    {
        float* w = model->m_pModelVertices[v].m_fWeights;
        const float sum = w[0] + w[1] + w[2] + w[3];
        if (sum >= 0.9999f && sum <= 1.0001f)
            continue;
        // Weights 0.5, 0.3, 0.1 and 0 sum to 0.9, so the first becomes 0.6.
        w[0] = 1.0f - (w[1] + w[2] + w[3]);
        // Small deviations are corrected without a message: a sum of 0.998 is fixed quietly, while
        // 0.9 is reported, once for the whole model.
        if (sum < 0.995f || sum > 1.005f)
            report = true;
    }
    if (report)
        Quelta::Error.SystemMessage("Fixing invalid blended vertex weightings for model %s!",
                                    ModelName(model));
}

// Runs once the records have been added. It checks references against the final counts, replaces
// the vertex arrays with exact copies, and then derives the remaining data from them. With
// countsIncomplete set, the polygon and bone arrays are cut to size too and the surfaces are
// compacted.
void BuildModelArrays(CoreModel* model, bool countsIncomplete, bool blended)
{
    (void)blended;
    if (!model || !model->m_pModelVertices || !model->m_pRenderVertices || !model->m_pPolygons)
    {
        Quelta::Error.FatalError("Model %s is built before its arrays are allocated.", ModelName(model));
        return;
    }
    // Has to come before CheckSkeleton, whose stack arrays are sized for this many bones.
    if (model->m_iNumBones > uint32_t(MODEL_MAX_BONES))
    {
        Quelta::Error.FatalError("Model %s has %u bones; at most %i are allowed.", ModelName(model),
                                 model->m_iNumBones, MODEL_MAX_BONES);
        return;
    }
    const uint32_t count = model->m_iNumVertices;
    // Vertex numbers that the records share or collapse to must name vertices of the model.
    for (uint32_t v = 0; v < count; ++v)
    {
        const ModelVertex& vertex = model->m_pModelVertices[v];
        // 0 means no shared vertex and passes. Higher numbers are used as indices in step 6, so
        // they have to be within the final count.
        if (vertex.m_iIdVertex > count)
        {
            Quelta::Error.FatalError("Illegal idvertex in model %s.", ModelName(model));
            return;
        }
        if (vertex.m_iCollapseTarget > count)
        {
            Quelta::Error.FatalError("Illegal LOD information in model %s.", ModelName(model));
            return;
        }
    }
    if (model->m_iNumBones > 0 && (!model->m_pBones || !CheckSkeleton(model)))
        return;

    // 1, 2: muscle start times and the skinning scratch.
    model->m_MuscleAnims.ComputeStartTimes();
    g_ModelUpcalls.pfnReserveAlignedScratchBuffer(int(count * 24));

    // 3: exact arrays, the render vertices in geometry memory.
    uint32_t handle = 0;
    RenderVertex* render = AllocRenderVertices(int64_t(count) + 1, &handle);
    ModelVertex* vertices = AllocRecords<ModelVertex>(int64_t(count) + 1);
    if (!render || !vertices)
    {
        // Either allocation may have succeeded alone, so the new blocks are released here while
        // the model keeps its old arrays.
        if (render)
            g_ModelUpcalls.pfnFreeGeometryMemory(render, GEOMETRY_KIND_RENDER_VERTICES, handle);
        KestoDealloc_dbg(vertices);
        Quelta::Error.FatalError("Failed to kMemAlloc %i bytes for model vertex arrays.",
                                 int((count + 1) * 120));
        return;
    }
    // The pointer returned by the lock is the one the model keeps. The block stays locked through
    // the following steps, which write indices, normals and tangents into it, until the unlock in
    // step 10.
    auto* locked = static_cast<RenderVertex*>(g_ModelUpcalls.pfnLockGeometryMemory(
        render, reinterpret_cast<void*>(uintptr_t(handle)), GEOMETRY_KIND_RENDER_VERTICES));
    std::memcpy(static_cast<void*>(locked), model->m_pRenderVertices,
                sizeof(RenderVertex) * (size_t(count) + 1));
    // The bytewise copy carries the pointers to the blend points over to the new records, so the
    // old array is freed below without freeing the blend points.
    std::memcpy(static_cast<void*>(vertices), model->m_pModelVertices,
                sizeof(ModelVertex) * (size_t(count) + 1));
    // The old block needs its old handle, so it has to be freed before the model's handle is
    // overwritten.
    g_ModelUpcalls.pfnFreeGeometryMemory(model->m_pRenderVertices, GEOMETRY_KIND_RENDER_VERTICES,
                                         model->m_iRenderVertexHandle);
    KestoDealloc_dbg(model->m_pModelVertices);
    model->m_pRenderVertices = locked;
    model->m_iRenderVertexHandle = handle;
    model->m_pModelVertices = vertices;
    // With the capacity equal to the count, AddModelVertex refuses further vertices from here on.
    model->m_iVertexCapacity = count;
    model->m_bTangentsPrepared = 0;

    // 4: exact polygons and bones.
    if (countsIncomplete)
    {
        const uint32_t polygons = model->m_iNumPolygons;
        auto* exact = AllocRecords<ModelPolygon>(int64_t(polygons) + 1);
        if (!exact)
        {
            Quelta::Error.FatalError("Failed to kMemAlloc %i bytes for model polygon arrays.",
                                     int((polygons + 1) * 16));
            return;
        }
        std::memcpy(static_cast<void*>(exact), model->m_pPolygons,
                    sizeof(ModelPolygon) * (size_t(polygons) + 1));
        KestoDealloc_dbg(model->m_pPolygons);
        model->m_pPolygons = exact;
        model->m_iPolygonCapacity = polygons;
        // A model without bones gives up the spare record it was allocated and has a null bone
        // array afterwards.
        if (model->m_iNumBones > 0)
        {
            auto* bones = AllocRecords<BoneRecord>(int64_t(model->m_iNumBones) + 1);
            if (!bones)
            {
                Quelta::Error.FatalError("Failed to kMemAlloc %i bytes for model bone arrays.",
                                         int((model->m_iNumBones + 1) * 108));
                return;
            }
            std::memcpy(static_cast<void*>(bones), model->m_pBones,
                        sizeof(BoneRecord) * (size_t(model->m_iNumBones) + 1));
            KestoDealloc_dbg(model->m_pBones);
            model->m_pBones = bones;
        }
        else
        {
            KestoDealloc_dbg(model->m_pBones);
            model->m_pBones = nullptr;
        }
        model->m_iBoneCapacity = model->m_iNumBones;
    }

    // 5: every render vertex names its model vertex.
    for (uint32_t v = 0; v <= count; ++v)
        model->m_pRenderVertices[v].m_iModelVertex = v;

    // 6: shared normals and animated flags.
    for (uint32_t v = 0; v < count; ++v)
    {
        ModelVertex& vertex = model->m_pModelVertices[v];
        if (vertex.m_iIdVertex == 0)
            continue;
        const ModelVertex& shared = model->m_pModelVertices[vertex.m_iIdVertex - 1];
        // The vertex takes the flag of the one it refers to, and any flag of its own is
        // overwritten.
        vertex.m_bAnimated = shared.m_bAnimated;
        float* normal = vertex.m_fNormal;
        // Only an exactly zero normal counts as missing; one given by the caller is kept.
        if (normal[0] == 0.0f && normal[1] == 0.0f && normal[2] == 0.0f)
        {
            std::memcpy(normal, shared.m_fNormal, sizeof(vertex.m_fNormal));
            // The render copy has to match, and it must be filled in before step 7, which reads
            // the normals from the render vertices.
            std::memcpy(model->m_pRenderVertices[v].m_fNormal, shared.m_fNormal, sizeof(vertex.m_fNormal));
        }
    }

    // 7: tangents of rigid models; skinned ones get theirs when first drawn.
    if (model->m_iNumBones < 2)
        ComputeModelTangents(model);

    // 8, 9.
    if (countsIncomplete)
        model->CompactSurfaces();
    model->m_bBuilt = 1;
    // These passes read the polygons and surfaces, so they come after CompactSurfaces and work on
    // the list the model finally keeps.
    CollectAnimatedTextures(model);
    BuildRenderQueue(model);
    StampVertexSurfaces(model);
    if (model->m_iNumBones > 0)
        CheckSkinnedVertices(model);

    // 10.
    g_ModelUpcalls.pfnUnlockGeometryMemory(nullptr,
                                           reinterpret_cast<void*>(uintptr_t(model->m_iRenderVertexHandle)),
                                           GEOMETRY_KIND_RENDER_VERTICES, 0);
    model->m_pCurrentRenderVertices = nullptr;
    model->ReportModelMemory();
    // The API object may be absent. Where there is one, it is marked as loaded last, after the
    // geometry is unlocked and the memory reported.
    if (model->m_pAPIModel)
        model->m_pAPIModel->FlagAsLoaded();
}

// Uses the animation set already registered under this file name if there is one, and otherwise
// creates it, so models naming the same file can share a set. The set is loaded before it is
// attached to the model.
void LinkModelSkeletalAnimations(const char* fileName, CoreModel* model)
{
    if (!model)
        return;
    QelSkeletalAnimationSet_cl* set = QelSkeletalAnimationSet_cl::GetByFilename(fileName);
    if (!set)
    {
        set = QelSkeletalAnimationSet_cl::CreateNamed(fileName);
        if (!set)
        {
            Quelta::Error.FatalError("malloc failed (variable: %s)", "pKMO");
            return;
        }
    }
    set->EnsureLoaded();
    const bool result = model->AddSkeletalAnimationSet(set);
    VASSERT_TEXT(result, "result");
}
