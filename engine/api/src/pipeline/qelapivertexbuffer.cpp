// Serves the host's geometry: mesh buffers (memory, locks, the fast-geometry copy), the vertex
// descriptor, the KMB stream and the archive form.
#include <engine/qelapierror.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapishaders.hpp>
#include <engine/qelapivertexbuffer.hpp>

#include <materials/qelcoretexturemanager.hpp>
#include <renderer/qelcorefastgeom.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <services/qelcoreresourcesystem.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vassert.hpp>
#include <kesto/vfilehelper.hpp>
#include <kesto/vstreamhelper.hpp>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// Holds a mesh's vertices, 16-bit indices, channel textures, render state and default effect, and
// moves them to and from a KMB stream or an archive. Vertices are reached through a lock and
// unlock pair; with fast geometry the lock hands out the system copy and the unlock copies the
// vertices into the fast block, which can be evicted and is then refilled from that copy. Both
// load paths collect the header in locals, check it, allocate, and then read the data between
// sentinels. Vertices and indices each allow one lock at a time, and saving or loading is refused
// while either is held.
template <>
QelResourceManager_cl* QelRMElementManager_cl<QelMeshBuffer_cl*>::g_pResourceManager = &g_MeshBufferManager;

// constinit makes this a compile-time initialization, so other static initializers can read the
// descriptor whatever the order of the translation units.
constinit QelMBVertexDescriptor_t QelMBSimpleVertex_t::VertexDescriptor;

namespace
{
// The descriptor block's size field: the descriptor is 16 bytes.
constexpr uint32_t kDescriptorSize = 16;
// Texture names are read into buffers of this size.
constexpr int kTextureNameBuffer = 260;
// The vertices of a buffer without fast geometry are allocated, locked, unlocked and freed under
// this one kind; the four calls have to agree on it.
constexpr int kVertexLockKind = GEOMMEM_FAST_BLOCK;
// Passed when the index list is locked and unlocked. Allocation and release of the list pass
// GEOMMEM_INDEX instead.
constexpr int kIndexLockKind = 1;

// The fast geometry memory's release of a mesh buffer's block (eviction or FreeFastGeometryMemory).
void ReleaseMeshBufferBlock(uintptr_t owner, FastGeometryBlock_t* block)
{
    auto* buffer = reinterpret_cast<QelMeshBuffer_cl*>(owner);
    // The comparison keeps a late or foreign release from clearing a block the buffer has since
    // replaced.
    if (buffer && buffer->GetFastGeometryBlock() == block)
        buffer->OnFastGeometryBlockReleased();
}

// Little-endian fields of the KMB stream.
bool WriteU32(IVFileOutStream* stream, uint32_t value)
{
    // Splitting the value by shifts fixes the byte order on any host: 0x00290000 is stored as 00
    // 00 29 00.
    const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                              uint8_t(value >> 24)};
    // A short write counts as a failure, which lets the callers chain their fields with || and
    // stop at the first one that fails.
    return stream->Write(bytes, 4) == 4;
}

bool ReadU32(IVFileInStream* stream, uint32_t& value)
{
    uint8_t bytes[4];
    // On a short read value keeps what it held before, so a caller must look at the result first.
    if (stream->Read(bytes, 4) != 4)
        return false;
    // Each byte is widened to 32 bits before its shift; as a plain int, a top byte of 0x80 or more
    // would be shifted into the sign bit.
    value =
        uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    return true;
}

// A refused stream or archive: one warning naming its source.
void Refuse(const char* source, const char* format, ...) KESTO_PRINTF(2, 3);
void Refuse(const char* source, const char* format, ...)
{
    // vsnprintf cuts a longer reason to 511 characters and still terminates it.
    char reason[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(reason, sizeof(reason), format, args);
    va_end(args);
    Quelta::Error.Warning("Mesh buffer data '%s' refused: %s", source && *source ? source : "(stream)",
                          reason);
}

// The 16 bytes of a descriptor, in field order.
void PackDescriptor(const QelMBVertexDescriptor_t& d, uint8_t out[16])
{
    // This order is the stored format. UnpackDescriptor assigns by the same positions, so the two
    // lists must change together.
    const int16_t values[8] = {d.m_iStride,         d.m_iPosOfs,         d.m_iColorOfs,
                               d.m_iNormalOfs,      d.m_iTexCoordOfs[0], d.m_iTexCoordOfs[1],
                               d.m_iTexCoordOfs[2], d.m_iTexCoordOfs[3]};
    for (int i = 0; i < 8; ++i)
    {
        // Going through uint16_t keeps negative offsets intact: -1 becomes FF FF and a stride of
        // 32 becomes 20 00.
        out[2 * i] = uint8_t(uint16_t(values[i]));
        out[2 * i + 1] = uint8_t(uint16_t(values[i]) >> 8);
    }
}

// Inverse of PackDescriptor. The two bytes are joined as unsigned and then converted to int16_t,
// so FF FF comes back as -1, the form of an absent channel.
QelMBVertexDescriptor_t UnpackDescriptor(const uint8_t in[16])
{
    int16_t values[8];
    for (int i = 0; i < 8; ++i)
        values[i] = int16_t(uint16_t(in[2 * i] | in[2 * i + 1] << 8));
    QelMBVertexDescriptor_t d;
    d.m_iStride = values[0];
    d.m_iPosOfs = values[1];
    d.m_iColorOfs = values[2];
    d.m_iNormalOfs = values[3];
    for (int i = 0; i < 4; ++i)
        d.m_iTexCoordOfs[i] = values[4 + i];
    return d;
}

// A channel of `size` bytes at `offset` lies within the stride, or is absent.
bool FitsStride(int offset, int size, int stride)
{
    // A channel may end exactly on the stride: 8 bytes at offset 24 fit a stride of 32, at offset
    // 28 they would end at 36 and do not.
    return offset < 0 || offset + size <= stride;
}

// The render state as the four stored bytes read as one little-endian u32, and back.
SimpleRenderState_t RenderStateFromKey(uint32_t key)
{
    // Byte 0 the transparency type, byte 1 zero, bytes 2 and 3 the flags.
    SimpleRenderState_t state(uint8_t(key), uint16_t(key >> 16));
    // Byte 1 is kept as read, even if it is not zero, so that GetKey can give back the stored key.
    // The key 0x00290000 yields transparency 0, reserved 0 and flags 0x0029.
    state.m_iReserved = uint8_t(key >> 8);
    return state;
}

// The name a channel texture is stored under: its path name, or none for an empty channel.
const char* ChannelName(const VTextureObject* texture)
{
    return texture ? texture->GetPathName() : nullptr;
}

// The archive operators of both types: one SerializeX, which reads or writes by the archive's
// direction; a null object is passed over.
template <class T>
VArchive& SerializeThrough(VArchive& archive, T* object)
{
    if (object)
        object->SerializeX(archive);
    return archive;
}
} // namespace

// -------------------------------------------------------------------------------------------------
// Vertex descriptor

bool QelMBVertexDescriptor_t::ChannelsFitStride() const
{
    const int stride = m_iStride;
    bool fits = FitsStride(m_iPosOfs, 12, stride) && FitsStride(m_iColorOfs, 4, stride) &&
                FitsStride(m_iNormalOfs, 12, stride);
    for (int i = 0; i < kTexCoordSets; ++i)
        fits = fits && FitsStride(m_iTexCoordOfs[i], 8, stride);
    return fits;
}

// Writes just the 16 bytes and returns 1 if all of them went out, otherwise 0. The magic and size
// fields around them belong to the caller, QelMeshBuffer_cl::WriteToStream.
int QelMBVertexDescriptor_t::WriteToStream(IVFileOutStream* stream) const
{
    if (!stream)
        return 0;
    uint8_t bytes[16];
    PackDescriptor(*this, bytes);
    return stream->Write(bytes, sizeof(bytes)) == sizeof(bytes) ? 1 : 0;
}

// Returns 0 and leaves the descriptor as it was on a null stream or a short read. The values are
// not validated here; ReadFromStream of the mesh buffer does that after the closing magic.
int QelMBVertexDescriptor_t::ReadFromStream(IVFileInStream* stream)
{
    if (!stream)
        return 0;
    uint8_t bytes[16];
    if (stream->Read(bytes, sizeof(bytes)) != sizeof(bytes))
        return 0;
    *this = UnpackDescriptor(bytes);
    return 1;
}

// The archive block is magic, size, 16 descriptor bytes, magic. Loading resets the object first
// and assigns the result last, so after a failure it holds a default descriptor and not a
// half-read one.
void QelMBVertexDescriptor_t::SerializeX(VArchive& archive)
{
    constexpr int kMagic = int(QelMeshBuffer_cl::HEADER_MAGIC);
    if (archive.IsLoading())
    {
        // A bad block fails the archive, which reports it once.
        *this = QelMBVertexDescriptor_t();
        int value = 0;
        archive >> value;
        // The HasFailed test before each SetFailed keeps the first failure's reason; later fields
        // of a failed archive are not judged.
        if (!archive.HasFailed() && value != kMagic)
            archive.SetFailed("mesh buffer descriptor: bad header magic");
        archive >> value;
        if (!archive.HasFailed() && value != int(kDescriptorSize))
            archive.SetFailed("mesh buffer descriptor: bad descriptor size");
        // Zeroed so that the array has defined contents even if the archive delivers nothing.
        uint8_t bytes[16] = {};
        archive.Read(bytes, sizeof(bytes));
        archive >> value;
        if (!archive.HasFailed() && value != kMagic)
            archive.SetFailed("mesh buffer descriptor: bad header magic");
        if (archive.HasFailed())
            return;
        const QelMBVertexDescriptor_t read = UnpackDescriptor(bytes);
        // Whether the channels lie within the stride is not tested here;
        // QelMeshBuffer_cl::SerializeX does so before it uses the descriptor.
        if (!read.IsValidDescriptor())
        {
            archive.SetFailed("mesh buffer descriptor: not a valid vertex format");
            return;
        }
        *this = read;
        return;
    }
    uint8_t bytes[16];
    PackDescriptor(*this, bytes);
    archive << kMagic << int(kDescriptorSize);
    archive.Write(bytes, sizeof(bytes));
    archive << kMagic;
}

// The operator does not choose the direction: on an archive that is loading, << reads into the
// object just as >> does. The same holds for the other overloads here and for those of the mesh
// buffer.
VArchive& operator<<(VArchive& archive, QelMBVertexDescriptor_t& descriptor)
{
    return SerializeThrough(archive, &descriptor);
}

VArchive& operator<<(VArchive& archive, QelMBVertexDescriptor_t* descriptor)
{
    return SerializeThrough(archive, descriptor);
}

VArchive& operator>>(VArchive& archive, QelMBVertexDescriptor_t& descriptor)
{
    return SerializeThrough(archive, &descriptor);
}

VArchive& operator>>(VArchive& archive, QelMBVertexDescriptor_t* descriptor)
{
    return SerializeThrough(archive, descriptor);
}

// -------------------------------------------------------------------------------------------------
// Construction and memory

QelMeshBuffer_cl::QelMeshBuffer_cl() : VManagedResource(g_pResourceManager)
{
    InitMembers(0);
}

QelMeshBuffer_cl::QelMeshBuffer_cl(int useFastGeometry) : VManagedResource(g_pResourceManager)
{
    InitMembers(useFastGeometry);
}

// InitMembers has to run first, because AllocateVertices begins by freeing what the members point
// to. The type and the index list come before the primitive count, since SetPrimitiveCount refuses
// a count above what they allow and would leave it at -1.
QelMeshBuffer_cl::QelMeshBuffer_cl(const QelMBVertexDescriptor_t& descriptor, int vertexCount,
                                   MB_PrimitiveType_e type, int indexCount, int primitiveCount,
                                   int useFastGeometry, int usageHint)
    : VManagedResource(g_pResourceManager)
{
    InitMembers(useFastGeometry);
    AllocateVertices(descriptor, vertexCount, usageHint);
    SetPrimitiveType(type);
    AllocateIndexList(indexCount);
    SetPrimitiveCount(primitiveCount);
}

void QelMeshBuffer_cl::InitMembers(int useFastGeometry)
{
    SetResourceFlag(VRESOURCEFLAG_BUILT);
    // No file, no pending upload and no lock: the buffer is not reloadable until a load or save
    // with the resource switch ties it to a name.
    m_bTiedToFile = m_bVerticesDirty = m_bVerticesLocked = m_bIndicesLocked = 0;
    m_bBlockDiscarded = 0;
    m_iPrimitiveType = MB_PRIMTYPE_TRILIST;
    m_iVertexCount = m_iIndexCount = 0;
    m_pIndices = nullptr;
    m_pVertices = nullptr;
    m_pVertexGeometryHandle = nullptr;
    m_pFastGeometryBlock = nullptr;
    m_iIndexBufferHandle = 0;
    m_iLockedFirstVertex = m_iLockedVertexCount = 0;
    m_pLockedVertices = nullptr;
    m_pLockedIndices = nullptr;
    // A negative count means that the number of primitives is computed from the type and the
    // vertex or index count.
    m_iPrimitiveCount = -1;
    m_bUseProjection = 1;
    // The request is granted only if the renderer has fast geometry memory. The flag also decides
    // how the vertex memory is freed, so it must not change while vertices are allocated.
    m_bFastGeometry = useFastGeometry != 0 && g_RendererCore.bFastGeomMemory ? 1 : 0;
    // No blending, front faces drawn, depth write and fog: the key 0x00290000.
    m_RenderState =
        SimpleRenderState_t(0, SimpleRenderState_t::FLAG_FRONTFACES | SimpleRenderState_t::FLAG_DEPTHWRITE |
                                   SimpleRenderState_t::FLAG_FOG);
}

QelMeshBuffer_cl::~QelMeshBuffer_cl()
{
    // Vertex and index memory, the effect and the textures are released here in turn; the two Free
    // calls also bring the reported memory size up to date.
    FreeVertices();
    FreeIndexList();
    m_DefaultEffect.SetEffect(nullptr);
    for (VTextureObjectPtr& texture : m_spChannelTextures)
        texture = nullptr;
}

int QelMeshBuffer_cl::Reload()
{
    // A buffer that was built in code has no source to read again, which counts as success and
    // leaves its data untouched.
    if (!m_bTiedToFile)
        return 1;
    // The name changes in place otherwise: the load stores it again.
    char name[KESTO_MAX_PATH];
    std::snprintf(name, sizeof(name), "%s", GetFilename());
    return LoadFromFile(name, 1);
}

int QelMeshBuffer_cl::Unload()
{
    // Drops the vertex and index data with their counts. The descriptor, textures, render state
    // and effect stay.
    FreeVertices();
    FreeIndexList();
    return 1;
}

// Called after each change of the allocations. With no manager there is no accounting to update,
// and the size is asserted to be 0.
void QelMeshBuffer_cl::ReportMemSize()
{
    const int size = GetMemSize();
    if (!GetParentManager())
    {
        VASSERT_TEXT(size == 0, "GetMemSize()==0");
        return;
    }
    SetNewMemSize(size);
    // An empty buffer is not flagged as loaded, so the calls made while freeing do not mark it.
    if (size > 0)
        FlagAsLoaded();
}

// Replaces the vertex memory and discards the old contents. The return value is 1 on the failure
// paths too; those leave a vertex count of 0 and no vertex pointer, which is what a caller can
// test. A negative count is treated as 0.
int QelMeshBuffer_cl::AllocateVertices(const QelMBVertexDescriptor_t& descriptor, int count, int usageHint)
{
    // Must come before the new count and pointers are stored, since it clears them.
    FreeVertices();
    if (count < 0)
        count = 0;
    m_iVertexCount = count;
    if (!descriptor.IsValidDescriptor())
    {
        Quelta::Error.FatalError("invalid vertex format description");
        m_iVertexCount = 0;
        return 1;
    }
    // The usage selects the block's buffer usage; any other value is the static one.
    m_iUsageHint = uint8_t(usageHint >= MB_USAGE_STATIC && usageHint <= MB_USAGE_STREAM ? usageHint : 0);
    m_VertexDescriptor = descriptor;
    // Multiplied in 64 bits: 100 million vertices of 32 bytes are 3.2 billion bytes, which would
    // overflow an int before the limit could be tested.
    const int64_t bytes = int64_t(descriptor.m_iStride) * int64_t(count);
    if (count > 0)
    {
        // A size past the 32-bit memory count cannot be held: it is the allocation failure.
        if (bytes > INT_MAX)
        {
            Quelta::Error.FatalError("malloc failed (variable: %s)", "m_pVertices");
            m_iVertexCount = 0;
            ReportMemSize();
            return 1;
        }
        // With fast geometry there are two copies: the block and plain system memory, which the
        // locks hand out and from which the block can be refilled. Otherwise one piece of geometry
        // memory serves both purposes.
        if (m_bFastGeometry)
        {
            // The release handler is registered before the block is requested, so that it is in
            // place if this block is taken away again.
            SetFastGeometryOwnerRelease(FASTGEOM_OWNER_MESH_BUFFER, &ReleaseMeshBufferBlock);
            // A failed block is no error: the next unlock tries again.
            AllocFastGeometryMemory(int(bytes), FASTGEOM_OWNER_MESH_BUFFER, reinterpret_cast<uintptr_t>(this),
                                    &m_pFastGeometryBlock, m_iUsageHint);
            m_pVertexGeometryHandle = m_pFastGeometryBlock;
            m_pVertices = static_cast<uint8_t*>(KestoAlloc_dbg(size_t(bytes), __FILE__, __LINE__));
        }
        else
        {
            // The buffer number is not kept for vertices, which is why FreeVertices passes 0 in
            // its place.
            uint32_t unused = 0;
            m_pVertices = static_cast<uint8_t*>(AllocIndexMemory(int(bytes), kVertexLockKind, &unused));
        }
        if (!m_pVertices)
        {
            Quelta::Error.FatalError("malloc failed (variable: %s)", "m_pVertices");
            // Also gives back the fast block that may have been obtained just before, and sets the
            // count to 0.
            FreeVertices();
            return 1;
        }
        // The block has no data yet: the first unlock fills it.
        m_bVerticesDirty = 1;
    }
    ReportMemSize();
    return 1;
}

// Can be called on an empty buffer and repeatedly, as each pointer is tested and then cleared. The
// descriptor is kept; with a count of 0 it no longer adds to the memory size.
void QelMeshBuffer_cl::FreeVertices()
{
    if (m_pFastGeometryBlock)
        FreeFastGeometryMemory(m_pFastGeometryBlock);
    m_pFastGeometryBlock = nullptr;
    m_pVertexGeometryHandle = nullptr;
    if (m_pVertices)
    {
        // The memory goes back to the allocator it came from in AllocateVertices; the two are not
        // interchangeable.
        if (m_bFastGeometry)
            KestoDealloc_dbg(m_pVertices);
        else
            FreeIndexMemory(m_pVertices, kVertexLockKind, 0);
    }
    m_pVertices = nullptr;
    m_iVertexCount = 0;
    m_bBlockDiscarded = 0;
    ReportMemSize();
}

// Replaces the list, with new contents left for the caller to fill under LockIndices. As with the
// vertices, the result is 1 even if memory ran out, and the index count is then 0.
int QelMeshBuffer_cl::AllocateIndexList(int count)
{
    FreeIndexList();
    if (count < 0)
        count = 0;
    m_iIndexCount = count;
    if (count > 0)
    {
        // Two bytes per index, so an index can name vertices 0 to 65535.
        m_pIndices =
            static_cast<uint16_t*>(AllocIndexMemory(2 * count, GEOMMEM_INDEX, &m_iIndexBufferHandle));
        if (!m_pIndices)
        {
            Quelta::Error.FatalError("malloc failed (variable: %s)", "m_pIndices");
            FreeIndexList();
            return 1;
        }
    }
    ReportMemSize();
    return 1;
}

void QelMeshBuffer_cl::FreeIndexList()
{
    // Either one is enough to require a release: an allocation may have set the handle and still
    // returned no memory.
    if (m_pIndices || m_iIndexBufferHandle)
        FreeIndexMemory(m_pIndices, GEOMMEM_INDEX, m_iIndexBufferHandle);
    m_pIndices = nullptr;
    m_iIndexBufferHandle = 0;
    m_iIndexCount = 0;
    ReportMemSize();
}

int QelMeshBuffer_cl::GetMemSize() const
{
    // A negative stride counts as 0. With a stride of 32, 100 vertices and 300 indices the result
    // is 3200 + 600 = 3800 bytes; the fast block's second copy is not included.
    const int stride = m_VertexDescriptor.m_iStride > 0 ? m_VertexDescriptor.m_iStride : 0;
    const int64_t bytes = int64_t(stride) * m_iVertexCount + 2 * int64_t(m_iIndexCount);
    return bytes > INT_MAX ? INT_MAX : int(bytes);
}

// Runs when the fast memory takes the block away. Clearing the pointer makes the next
// UnLockVertices with a valid range allocate a new one through UploadToFastGeometry.
void QelMeshBuffer_cl::OnFastGeometryBlockReleased()
{
    m_pFastGeometryBlock = nullptr;
    m_pVertexGeometryHandle = nullptr;
    // The system copy keeps the data; a new block needs all of it.
    m_bVerticesDirty = 1;
}

// -------------------------------------------------------------------------------------------------
// Primitives

int QelMeshBuffer_cl::GetCalcPrimitiveCount() const
{
    int count = 0;
    switch (m_iPrimitiveType)
    {
    case MB_PRIMTYPE_TRILIST: count = m_iVertexCount / 3; break;
    case MB_PRIMTYPE_TRISTRIP: count = m_iVertexCount - 2; break;
    case MB_PRIMTYPE_INDEXED_TRILIST: count = m_iIndexCount / 3; break;
    case MB_PRIMTYPE_INDEXED_TRISTRIP: count = m_iIndexCount - 2; break;
    default: break;
    }
    // A strip of one vertex would give -1, so short strips and unknown types both end as 0.
    return count > 0 ? count : 0;
}

int QelMeshBuffer_cl::SetPrimitiveCount(int count)
{
    // Too large a count is refused and the old one stays. A negative count passes, because the
    // computed limit is at least 0, and switches back to the computed number.
    if (count > GetCalcPrimitiveCount())
        return 0;
    m_iPrimitiveCount = count;
    return 1;
}

int QelMeshBuffer_cl::GetCurrentPrimitiveCount() const
{
    return m_iPrimitiveCount >= 0 ? m_iPrimitiveCount : GetCalcPrimitiveCount();
}

// -------------------------------------------------------------------------------------------------
// Locks

void* QelMeshBuffer_cl::LockVertices(int flags, int firstVertex, int vertexCount)
{
    if (vertexCount == -1)
        vertexCount = m_iVertexCount - firstVertex;
    // The sum is formed in 64 bits so that two large arguments cannot wrap around and pass the
    // test.
    if (firstVertex < 0 || vertexCount < 1 || int64_t(firstVertex) + vertexCount > m_iVertexCount ||
        !m_pVertices)
    {
        m_iLockedFirstVertex = m_iLockedVertexCount = 0;
        return nullptr;
    }
    if (m_bVerticesLocked)
    {
        Quelta::Error.FatalError("Vertices of mesh buffer must not be locked!");
        return nullptr;
    }
    m_iLockedFirstVertex = firstVertex;
    m_iLockedVertexCount = vertexCount;
    const int stride = m_VertexDescriptor.m_iStride;
    void* pointer = nullptr;
    if (m_bFastGeometry)
    {
        // Discarding concerns the fast block alone. The system copy keeps its contents, so
        // vertices outside the locked range can be copied again from there.
        if ((flags & MB_LOCK_DISCARD) && m_pFastGeometryBlock && g_RendererCore.bFastGeomMemory)
        {
            RespecifyFastGeometryBlock(m_pFastGeometryBlock);
            // The block lost every vertex, not only the locked ones: the unlock refreshes them all.
            m_bBlockDiscarded = 1;
        }
        // The caller works in the system copy; nothing reaches the fast block until
        // UnLockVertices.
        pointer = m_pVertices + size_t(stride) * size_t(firstVertex);
    }
    else
        pointer = LockGeometryMemoryRange(m_pVertices, nullptr, kVertexLockKind, stride * firstVertex,
                                          stride * vertexCount);
    m_bVerticesLocked = 1;
    // A read-only lock leaves the flag as it was, so an upload still owed from earlier is not
    // forgotten.
    if (!(flags & MB_LOCK_READONLY))
        m_bVerticesDirty = 1;
    m_pLockedVertices = pointer;
    return pointer;
}

// Ends the lock and, for a fast buffer, brings the block up to date. The locked range must survive
// until then, since both the geometry unlock and the upload read it.
void QelMeshBuffer_cl::UnLockVertices()
{
    if (!m_bVerticesLocked)
    {
        Quelta::Error.FatalError("Vertices of mesh buffer must be locked!");
        return;
    }
    m_bVerticesLocked = 0;
    const int stride = m_VertexDescriptor.m_iStride;
    if (!m_bFastGeometry)
        UnlockGeometryMemoryRange(m_pVertices, nullptr, kVertexLockKind, stride * m_iLockedFirstVertex,
                                  stride * m_iLockedVertexCount);
    else if ((m_bVerticesDirty || !m_pFastGeometryBlock) && m_iLockedVertexCount > 0)
        UploadToFastGeometry();
    m_iLockedFirstVertex = m_iLockedVertexCount = 0;
    m_pLockedVertices = nullptr;
}

// Copies the locked range from the system copy to the block, or all vertices if the block is new
// or was discarded, as neither then holds valid data outside the range.
void QelMeshBuffer_cl::UploadToFastGeometry()
{
    int first = m_iLockedFirstVertex, count = m_iLockedVertexCount;
    if (!m_pFastGeometryBlock)
    {
        // The product fits the int passed below, because AllocateVertices refuses more than
        // INT_MAX bytes.
        const int64_t bytes = int64_t(m_VertexDescriptor.m_iStride) * m_iVertexCount;
        SetFastGeometryOwnerRelease(FASTGEOM_OWNER_MESH_BUFFER, &ReleaseMeshBufferBlock);
        AllocFastGeometryMemory(int(bytes), FASTGEOM_OWNER_MESH_BUFFER, reinterpret_cast<uintptr_t>(this),
                                &m_pFastGeometryBlock, m_iUsageHint);
        m_pVertexGeometryHandle = m_pFastGeometryBlock;
        // Without a block the dirty flag stays set and the system copy remains complete, so a
        // later unlock can try again.
        if (!m_pFastGeometryBlock)
            return;
        first = 0;
        count = m_iVertexCount;
    }
    if (m_bBlockDiscarded)
    {
        first = 0;
        count = m_iVertexCount;
    }
    const int stride = m_VertexDescriptor.m_iStride;
    // With a stride of 32, five vertices from vertex 10 on are 160 bytes at offset 320. The same
    // offset applies to both copies.
    const int offset = stride * first, bytes = stride * count;
    void* mapped = LockGeometryMemoryRange(nullptr, m_pFastGeometryBlock, GEOMMEM_FAST_BLOCK, offset, bytes);
    if (mapped)
    {
        std::memcpy(mapped, m_pVertices + offset, size_t(bytes));
        UnlockGeometryMemoryRange(nullptr, m_pFastGeometryBlock, GEOMMEM_FAST_BLOCK, offset, bytes);
        // The flags are cleared only after a successful copy. If mapping fails they stay set, and
        // a discarded block is still refreshed in full by a later unlock.
        m_bVerticesDirty = 0;
        m_bBlockDiscarded = 0;
    }
}

unsigned short* QelMeshBuffer_cl::LockIndices(int flags)
{
    (void)flags;
    if (m_bIndicesLocked)
    {
        Quelta::Error.FatalError("Indices of mesh buffer must not be locked!");
        return nullptr;
    }
    // Set before the lock is attempted, so the list counts as locked even if the result is null.
    // UnLockIndices has to follow in either case.
    m_bIndicesLocked = 1;
    m_pLockedIndices = static_cast<uint16_t*>(LockGeometryMemory(m_pIndices, nullptr, kIndexLockKind));
    return m_pLockedIndices;
}

void QelMeshBuffer_cl::UnLockIndices()
{
    if (!m_bIndicesLocked)
    {
        Quelta::Error.FatalError("Indices of mesh buffer must be locked!");
        return;
    }
    m_bIndicesLocked = 0;
    m_pLockedIndices = nullptr;
    // The unlock hands over the whole list, two bytes per index, as LockIndices knows no range. A
    // list without a buffer handle needs no such step.
    if (m_iIndexBufferHandle)
        UnlockGeometryMemory(m_pIndices, reinterpret_cast<void*>(uintptr_t(m_iIndexBufferHandle)),
                             kIndexLockKind, 2 * m_iIndexCount);
}

// -------------------------------------------------------------------------------------------------
// Textures, render state and effect

VTextureObject* QelMeshBuffer_cl::SetChannelTexture(const char* textureName, int channel)
{
    VASSERT_TEXT(channel >= 0 && channel < kChannels, "iChannel>=0 && iChannel<4");
    if (channel < 0 || channel >= kChannels)
        return nullptr;
    // The load flags depend on the transparency type, so the type must be set before the texture
    // is loaded; a later change does not load it again.
    const bool colorKey = m_RenderState.m_iTransparency == 4;
    VTextureObjectPtr texture;
    g_TextureManager.LoadTextureFile(texture, 0, nullptr, 0.0f,
                                     BuildTextureFlags(false, false, true, true, true, colorKey), textureName,
                                     0);
    m_spChannelTextures[channel] = texture.Get();
    return texture.Get();
}

VTextureObject* QelMeshBuffer_cl::SetBaseTexture(const char* textureName)
{
    // Loaded once through channel 0 and then shared by all channels. A load that yields no texture
    // clears them all.
    VTextureObject* texture = SetChannelTexture(textureName, 0);
    SetBaseTextureObject(texture);
    return texture;
}

void QelMeshBuffer_cl::SetChannelTextureObject(VTextureObject* texture, int channel)
{
    VASSERT_TEXT(channel >= 0 && channel < kChannels, "iChannel>=0 && iChannel<4");
    if (channel >= 0 && channel < kChannels)
        m_spChannelTextures[channel] = texture;
}

void QelMeshBuffer_cl::SetBaseTextureObject(VTextureObject* texture)
{
    for (VTextureObjectPtr& channel : m_spChannelTextures)
        channel = texture;
}

VTextureObject* QelMeshBuffer_cl::GetChannelTexture(int channel) const
{
    VASSERT_TEXT(channel >= 0 && channel < kChannels, "iChannel>=0 && iChannel<4");
    return channel >= 0 && channel < kChannels ? m_spChannelTextures[channel].Get() : nullptr;
}

void QelMeshBuffer_cl::SetRenderFlag(unsigned int flag, bool on)
{
    // The flag word has 16 bits while the operation yields an unsigned int, hence the casts; bits
    // of flag above 16 are dropped.
    if (on)
        m_RenderState.m_iFlags = uint16_t(m_RenderState.m_iFlags | flag);
    else
        m_RenderState.m_iFlags = uint16_t(m_RenderState.m_iFlags & ~flag);
}

void QelMeshBuffer_cl::SetTransparencyType(int type)
{
    m_RenderState.m_iTransparency = uint8_t(type);
    // Type 4 goes together with the alpha test. Any other type switches the test off, even if it
    // was set through SetRenderFlag before.
    SetRenderFlag(SimpleRenderState_t::FLAG_ALPHATEST, type == 4);
}

// Bit 0 of mode hides front faces and bit 1 back faces: 0 draws both, 1 only back faces, 2 only
// front faces and 3 neither. Both flags are set first so that an earlier mode leaves nothing
// behind.
void QelMeshBuffer_cl::SetCullMode(int mode)
{
    SetRenderFlag(SimpleRenderState_t::FLAG_FRONTFACES | SimpleRenderState_t::FLAG_BACKFACES, true);
    if (mode & 1)
        SetRenderFlag(SimpleRenderState_t::FLAG_FRONTFACES, false);
    if (mode & 2)
        SetRenderFlag(SimpleRenderState_t::FLAG_BACKFACES, false);
}

int QelMeshBuffer_cl::GetCullMode() const
{
    const unsigned int flags = m_RenderState.GetFlags();
    // Inverse of SetCullMode: a missing front flag adds 1, a missing back flag 2. The initial
    // state has front faces only, which gives 2.
    return ((flags & SimpleRenderState_t::FLAG_FRONTFACES) ? 0 : 1) +
           ((flags & SimpleRenderState_t::FLAG_BACKFACES) ? 0 : 2);
}

QelCompiledEffect_cl* QelMeshBuffer_cl::SetDefaultEffect(const char* effectName, const char* params,
                                                         const char* further)
{
    QelCompiledEffect_cl* effect = Quelta::Shaders.CreateEffect(effectName, params, 1, further);
    m_DefaultEffect.SetEffect(effect);
    return effect;
}

// -------------------------------------------------------------------------------------------------
// Files

bool QelMeshBuffer_cl::BuildFileName(const char* fileName, char* out)
{
    out[0] = '\0';
    if (!fileName || !*fileName || !VFileHelper::AddExtension(out, fileName, "KMB"))
        return false;
    VFileHelper::FrontToBackSlash(out);
    return true;
}

int QelMeshBuffer_cl::SaveToFile(const char* fileName, int resourceSwitch)
{
    char name[KESTO_MAX_PATH];
    if (!BuildFileName(fileName, name))
        return 0;
    IVFileOutStream* stream = Quelta::File.Create(name, nullptr, 0);
    if (!stream)
        return 0;
    const int result = WriteToStream(stream);
    stream->Close();
    // The buffer takes the new name only after a complete write, so a failed save leaves it tied
    // to the file it had. Without the switch the save is a plain export.
    if (result && resourceSwitch)
    {
        SetResourceFlag(VRESOURCEFLAG_FROMFILE);
        m_bTiedToFile = 1;
        SetFilename(name);
    }
    return result;
}

int QelMeshBuffer_cl::LoadFromFile(const char* fileName, int resourceSwitch)
{
    char name[KESTO_MAX_PATH];
    if (!BuildFileName(fileName, name))
        return 0;
    IVFileInStream* stream = Quelta::File.Open(name, nullptr);
    if (!stream)
        return 0;
    // A failure can come after parts of the buffer were replaced; the result tells whether the
    // contents are complete. The stream is closed either way.
    const int result = ReadFromStream(stream);
    stream->Close();
    if (result && resourceSwitch)
    {
        SetResourceFlag(VRESOURCEFLAG_FROMFILE);
        m_bTiedToFile = 1;
        SetFilename(name);
    }
    return result;
}

// -------------------------------------------------------------------------------------------------
// The KMB stream

struct QelMeshBuffer_cl::KmbHeader_t
{
    QelMBVertexDescriptor_t descriptor;
    uint32_t primitiveType = 0;
    int32_t vertexCount = 0;
    int32_t indexCount = 0;
    int32_t primitiveCount = -1;
    uint32_t usageHint = 0;
};

// Expects the position to be at the start of the vertex data. A negative bytesLeft means the size
// is unknown and skips the last test.
bool QelMeshBuffer_cl::CheckHeader(const KmbHeader_t& header, int64_t bytesLeft, const char* source)
{
    if (header.vertexCount < 0 || header.indexCount < 0)
    {
        Refuse(source, "negative count (%d vertices, %d indices)", int(header.vertexCount),
               int(header.indexCount));
        return false;
    }
    // The hint is unsigned, so a negative value from an archive has become a huge one and is
    // refused here as well.
    if (header.usageHint > MB_USAGE_STREAM)
    {
        Refuse(source, "usage hint %u (at most 2)", unsigned(header.usageHint));
        return false;
    }
    // Both blocks must fit the 32-bit memory count, and the stream must hold them with their two
    // closing sentinels.
    const int64_t vertexBytes = int64_t(header.descriptor.m_iStride) * header.vertexCount;
    const int64_t indexBytes = 2 * int64_t(header.indexCount);
    if (vertexBytes + indexBytes > INT_MAX)
    {
        Refuse(source, "%d vertices of %d bytes and %d indices are more than a mesh buffer holds",
               int(header.vertexCount), int(header.descriptor.m_iStride), int(header.indexCount));
        return false;
    }
    // The 8 bytes are the two sentinels, one after each block. 100 vertices of 32 bytes and 300
    // indices need 3200 + 600 + 8 = 3808 bytes.
    if (bytesLeft >= 0 && vertexBytes + indexBytes + 8 > bytesLeft)
    {
        Refuse(source, "%d vertices of %d bytes and %d indices need %lld bytes, the data holds %lld",
               int(header.vertexCount), int(header.descriptor.m_iStride), int(header.indexCount),
               (long long)(vertexBytes + indexBytes + 8), (long long)bytesLeft);
        return false;
    }
    return true;
}

// With 100 vertices the largest index allowed is 99. The list is checked whatever the primitive
// type, and it is read directly through m_pIndices, so it must have been filled before.
bool QelMeshBuffer_cl::IndicesFitVertices(const char* source) const
{
    for (int i = 0; i < m_iIndexCount; ++i)
        if (m_pIndices[i] >= m_iVertexCount)
        {
            Refuse(source, "index %d names vertex %u of %d", i, unsigned(m_pIndices[i]), int(m_iVertexCount));
            return false;
        }
    return true;
}

// Writes the descriptor block, the counts between two file sentinels, the render state, projection
// byte, textures and effect, and then the two data blocks with sentinels. ReadFromStream takes the
// fields in the same order, so a change here needs the same change there.
int QelMeshBuffer_cl::WriteToStream(IVFileOutStream* stream)
{
    if (!stream)
        return 0;
    if (m_bVerticesLocked)
    {
        Quelta::Error.FatalError("Vertices of mesh buffer must not be locked!");
        return 0;
    }
    if (m_bIndicesLocked)
    {
        Quelta::Error.FatalError("Indices of mesh buffer must not be locked!");
        return 0;
    }
    const uint32_t headerSize = sizeof(QelMBVertexDescriptor_t);
    VASSERT_TEXT(headerSize == kDescriptorSize, "iHeaderSize==16");
    if (!WriteU32(stream, HEADER_MAGIC) || !WriteU32(stream, headerSize) ||
        !m_VertexDescriptor.WriteToStream(stream) || !WriteU32(stream, HEADER_MAGIC) ||
        !WriteU32(stream, MESHBUFFER_FILE_MAGIC) || !WriteU32(stream, m_iPrimitiveType) ||
        !WriteU32(stream, uint32_t(m_iVertexCount)) || !WriteU32(stream, uint32_t(m_iIndexCount)) ||
        !WriteU32(stream, uint32_t(m_iPrimitiveCount)) || !WriteU32(stream, m_iUsageHint) ||
        !WriteU32(stream, MESHBUFFER_FILE_MAGIC) || !WriteU32(stream, m_RenderState.GetKey()))
        return 0;
    const uint8_t useProjection = m_bUseProjection ? 1 : 0;
    if (stream->Write(&useProjection, 1) != 1)
        return 0;
    // The string writer's result is not checked: a short write shows in the writes after it.
    for (const VTextureObjectPtr& texture : m_spChannelTextures)
        VStreamHelper::WriteStringBinary(stream, ChannelName(texture.Get()));
    if (!m_DefaultEffect.WriteToStream(stream) || !WriteU32(stream, MESHBUFFER_FILE_MAGIC))
        return 0;
    // An empty buffer skips the lock, which would refuse an empty range. The sentinel after the
    // block is written all the same, so the reader finds the same layout.
    const int64_t vertexBytes = int64_t(m_VertexDescriptor.m_iStride) * m_iVertexCount;
    if (vertexBytes > 0)
    {
        const void* vertices = LockVertices(MB_LOCK_READONLY, 0, -1);
        VASSERT_TEXT(vertices, "pVertex");
        const bool written = vertices && stream->Write(vertices, size_t(vertexBytes)) == size_t(vertexBytes);
        // Unlocked before the result is examined; returning straight after a failed write would
        // leave the vertices locked.
        if (vertices)
            UnLockVertices();
        if (!written)
            return 0;
    }
    if (!WriteU32(stream, MESHBUFFER_FILE_MAGIC))
        return 0;
    if (m_iIndexCount > 0)
    {
        const unsigned short* indices = LockIndices(2);
        VASSERT_TEXT(indices, "pIndex");
        const size_t bytes = 2 * size_t(m_iIndexCount);
        const bool written = indices && stream->Write(indices, bytes) == bytes;
        // Called without a test of the pointer, unlike for vertices, because LockIndices marks the
        // list as locked even when it returns null.
        UnLockIndices();
        if (!written)
            return 0;
    }
    return WriteU32(stream, MESHBUFFER_FILE_MAGIC) ? 1 : 0;
}

// Replaces the contents from a KMB stream and returns 1 if all of it was read and valid. The
// render state, textures and effect are taken over as they are read; vertices and indices are
// exchanged only after CheckHeader has passed.
int QelMeshBuffer_cl::ReadFromStream(IVFileInStream* stream)
{
    if (!stream)
        return 0;
    // The load frees and reallocates both lists, which would leave the holder of a lock with a
    // dead pointer.
    if (m_bVerticesLocked)
    {
        Quelta::Error.FatalError("Vertices of mesh buffer must not be locked!");
        return 0;
    }
    if (m_bIndicesLocked)
    {
        Quelta::Error.FatalError("Indices of mesh buffer must not be locked!");
        return 0;
    }
    const char* source = stream->GetFileName();
    // 1. The descriptor block and the header items into locals.
    KmbHeader_t header;
    uint32_t magic = 0, size = 0;
    // The size and validity of the descriptor are tested before any member changes, so a stream of
    // another kind is turned away with the buffer intact.
    if (!ReadU32(stream, magic) || magic != HEADER_MAGIC || !ReadU32(stream, size) ||
        size != kDescriptorSize || !header.descriptor.ReadFromStream(stream) || !ReadU32(stream, magic) ||
        magic != HEADER_MAGIC || !header.descriptor.IsValidDescriptor())
        return 0;
    if (!header.descriptor.ChannelsFitStride())
    {
        Refuse(source, "a vertex channel lies outside the stride of %d bytes",
               int(header.descriptor.m_iStride));
        return 0;
    }
    uint32_t vertexCount = 0, indexCount = 0, primitiveCount = 0, renderState = 0;
    if (!ReadU32(stream, magic) || magic != MESHBUFFER_FILE_MAGIC || !ReadU32(stream, header.primitiveType) ||
        !ReadU32(stream, vertexCount) || !ReadU32(stream, indexCount) || !ReadU32(stream, primitiveCount) ||
        !ReadU32(stream, header.usageHint) || !ReadU32(stream, magic) || magic != MESHBUFFER_FILE_MAGIC ||
        !ReadU32(stream, renderState))
        return 0;
    header.vertexCount = int32_t(vertexCount);
    header.indexCount = int32_t(indexCount);
    header.primitiveCount = int32_t(primitiveCount);
    // Has to be set before the textures below, since SetChannelTexture derives its load flags from
    // the transparency type.
    m_RenderState = RenderStateFromKey(renderState);
    uint8_t useProjection = 0;
    if (stream->Read(&useProjection, 1) != 1)
        return 0;
    // Any byte other than 1 switches projection off.
    m_bUseProjection = useProjection == 1 ? 1 : 0;
    // 2. The channel textures, which follow the transparency type just read; an empty name keeps
    // the channel.
    for (int channel = 0; channel < kChannels; ++channel)
    {
        char name[kTextureNameBuffer];
        const int length = VStreamHelper::ReadStringBinary(stream, name, int(sizeof(name)));
        if (length < 0)
            return 0;
        // The length reported can exceed the buffer. One byte is needed for the terminator, so 259
        // is the longest name accepted.
        if (length >= kTextureNameBuffer)
        {
            Refuse(source, "the texture name of channel %d is %d bytes long (at most %d)", channel, length,
                   kTextureNameBuffer - 1);
            return 0;
        }
        if (length > 0)
            SetChannelTexture(name, channel);
    }
    // 3., 4. The default effect and the sentinel before the data.
    if (!m_DefaultEffect.ReadFromStream(stream) || !ReadU32(stream, magic) || magic != MESHBUFFER_FILE_MAGIC)
        return 0;
    // If either the size or the position is unknown, -1 is passed and the counts are not compared
    // with the data left.
    const int64_t total = stream->GetSize(), position = stream->GetPos();
    if (!CheckHeader(header, total >= 0 && position >= 0 ? total - position : -1, source))
        return 0;
    // 5. Only now is the buffer rebuilt.
    AllocateVertices(header.descriptor, header.vertexCount, int(header.usageHint));
    AllocateIndexList(header.indexCount);
    // The type is a byte in memory: a stored value past it is an unknown type, which draws nothing.
    m_iPrimitiveType = uint8_t(header.primitiveType <= 0xFF ? header.primitiveType : 0xFF);
    // Comes after the type and both allocations, because the count is tested against them.
    SetPrimitiveCount(header.primitiveCount);
    // 6. The data and the sentinels after it. Until the indices are read in full and checked, a
    // failure leaves no index list: the new list holds no indices yet, or some the check has not seen.
    const int64_t vertexBytes = int64_t(header.descriptor.m_iStride) * header.vertexCount;
    if (vertexBytes > 0)
    {
        // All vertices are about to be replaced, so the old contents of a fast block need not be
        // kept. If the allocation failed, the lock gives null and the load ends below.
        void* vertices = LockVertices(MB_LOCK_DISCARD, 0, -1);
        VASSERT_TEXT(vertices, "pVertex");
        const bool read = vertices && stream->Read(vertices, size_t(vertexBytes)) == size_t(vertexBytes);
        // Unlocked after a short read too, so that a failed load does not leave the buffer locked.
        if (vertices)
            UnLockVertices();
        if (!read)
            return FailWithoutIndices();
    }
    if (!ReadU32(stream, magic) || magic != MESHBUFFER_FILE_MAGIC)
        return FailWithoutIndices();
    if (header.indexCount > 0)
    {
        unsigned short* indices = LockIndices(1);
        VASSERT_TEXT(indices, "pIndex");
        const size_t bytes = 2 * size_t(header.indexCount);
        const bool read = indices && stream->Read(indices, bytes) == bytes;
        UnLockIndices();
        // An index past the vertices would have OpenGL read past the vertex data.
        if (!read || !IndicesFitVertices(source))
            return FailWithoutIndices();
    }
    // A wrong last sentinel fails the load but keeps the index list, which has been read in full
    // and checked by then.
    return ReadU32(stream, magic) && magic == MESHBUFFER_FILE_MAGIC ? 1 : 0;
}

// Returns 0 so that the reader can leave with it directly. The archive form calls it for the
// effect alone.
int QelMeshBuffer_cl::FailWithoutIndices()
{
    FreeIndexList();
    // An indexed buffer has no primitives left to draw: a stored count falls back to the computed one.
    if (m_iPrimitiveCount > GetCalcPrimitiveCount())
        m_iPrimitiveCount = -1;
    return 0;
}

// -------------------------------------------------------------------------------------------------
// The archive form

void QelMeshBuffer_cl::SerializeX(VArchive& archive)
{
    if (m_bVerticesLocked)
    {
        Quelta::Error.FatalError("Vertices of mesh buffer must not be locked!");
        return;
    }
    if (m_bIndicesLocked)
    {
        Quelta::Error.FatalError("Indices of mesh buffer must not be locked!");
        return;
    }
    constexpr int kFileMagic = int(MESHBUFFER_FILE_MAGIC);
    if (!archive.IsLoading())
    {
        m_VertexDescriptor.SerializeX(archive);
        // The types written here must match those read below, such as bool for the projection
        // flag, because the archive encodes by type.
        archive << kFileMagic << int(m_iPrimitiveType) << m_iVertexCount << m_iIndexCount << m_iPrimitiveCount
                << int(m_iUsageHint) << kFileMagic << int(m_RenderState.GetKey()) << bool(m_bUseProjection);
        for (const VTextureObjectPtr& texture : m_spChannelTextures)
            archive << ChannelName(texture.Get());
        m_DefaultEffect.SerializeX(archive);
        archive << kFileMagic;
        const int64_t vertexBytes = int64_t(m_VertexDescriptor.m_iStride) * m_iVertexCount;
        // Taken directly from the vertex pointer without a lock, so saving leaves the locks and
        // the dirty flag as they are.
        if (vertexBytes > 0 && m_pVertices)
            archive.Write(m_pVertices, size_t(vertexBytes));
        archive << kFileMagic;
        if (m_iIndexCount > 0 && m_pIndices)
            archive.Write(m_pIndices, 2 * size_t(m_iIndexCount));
        archive << kFileMagic;
        return;
    }
    // Loading: a bad archive fails (the archive reports it once); what was read before stays.
    const char* source = "(archive)";
    KmbHeader_t header;
    // A bad descriptor marks the archive as failed; the fields after it are not judged, and the
    // test below returns before any member of the buffer is changed.
    header.descriptor.SerializeX(archive);
    int magic = 0, primitiveType = 0, usage = 0, renderState = 0;
    bool useProjection = true;
    archive >> magic;
    if (!archive.HasFailed() && magic != kFileMagic)
        archive.SetFailed("mesh buffer: bad file magic");
    archive >> primitiveType >> header.vertexCount >> header.indexCount >> header.primitiveCount >> usage >>
        magic;
    if (!archive.HasFailed() && magic != kFileMagic)
        archive.SetFailed("mesh buffer: bad file magic");
    archive >> renderState >> useProjection;
    if (archive.HasFailed())
        return;
    if (!header.descriptor.ChannelsFitStride())
    {
        archive.SetFailed("mesh buffer: a vertex channel lies outside the stride");
        return;
    }
    // The unsigned form turns negative values into large ones: a type of -1 ends as 0xFF, the
    // unknown type, and a usage of -1 is refused by CheckHeader.
    header.primitiveType = uint32_t(primitiveType);
    header.usageHint = uint32_t(usage);
    // Set ahead of the textures for the same reason as in the stream form.
    m_RenderState = RenderStateFromKey(uint32_t(renderState));
    m_bUseProjection = useProjection ? 1 : 0;
    for (int channel = 0; channel < kChannels; ++channel)
    {
        char name[kTextureNameBuffer];
        const int length = archive.ReadStringBinary(name, int(sizeof(name)));
        if (archive.HasFailed())
            return;
        if (length >= kTextureNameBuffer)
        {
            archive.SetFailed("mesh buffer: a texture name is longer than 259 bytes");
            return;
        }
        if (length > 0)
            SetChannelTexture(name, channel);
    }
    m_DefaultEffect.SerializeX(archive);
    archive >> magic;
    if (!archive.HasFailed() && magic != kFileMagic)
        archive.SetFailed("mesh buffer: bad file magic");
    if (archive.HasFailed())
        return;
    // CheckHeader logs the exact numbers; SetFailed then stops the archive with a general reason.
    if (!CheckHeader(header, archive.GetBytesLeft(), source))
    {
        archive.SetFailed("mesh buffer: counts the archive cannot hold");
        return;
    }
    // From here on the old vertices and indices are gone. The usage has been checked to lie
    // between 0 and 2.
    AllocateVertices(header.descriptor, header.vertexCount, usage);
    AllocateIndexList(header.indexCount);
    // Clamped and not cut off: 256 reduced to a byte would be 0 and could pass for a different
    // type.
    m_iPrimitiveType = uint8_t(header.primitiveType <= 0xFF ? header.primitiveType : 0xFF);
    SetPrimitiveCount(header.primitiveCount);
    // As in the stream form, a failure before the indices are read in full and checked leaves no
    // index list.
    const int64_t vertexBytes = int64_t(header.descriptor.m_iStride) * header.vertexCount;
    if (vertexBytes > 0)
    {
        void* vertices = LockVertices(MB_LOCK_DISCARD, 0, -1);
        if (vertices)
        {
            archive.Read(vertices, size_t(vertexBytes));
            UnLockVertices();
        }
    }
    archive >> magic;
    if (!archive.HasFailed() && magic != kFileMagic)
        archive.SetFailed("mesh buffer: bad file magic");
    // Skipped once the archive has failed, as the position in the data can no longer be relied on.
    if (header.indexCount > 0 && !archive.HasFailed())
    {
        unsigned short* indices = LockIndices(1);
        if (indices)
            archive.Read(indices, 2 * size_t(header.indexCount), "s", header.indexCount);
        UnLockIndices();
        // The check comes after a complete read; before that the new list can hold entries that
        // were never filled.
        if (!archive.HasFailed() && !IndicesFitVertices(source))
            archive.SetFailed("mesh buffer: an index names a vertex the buffer does not have");
    }
    // One exit for a failed vertex read, sentinel, index read or index check, so that each of them
    // drops the index list.
    if (archive.HasFailed())
    {
        FailWithoutIndices();
        return;
    }
    // As in the stream form, a failure at this last sentinel keeps the indices, which have already
    // been checked.
    archive >> magic;
    if (!archive.HasFailed() && magic != kFileMagic)
        archive.SetFailed("mesh buffer: bad file magic");
}

VArchive& operator<<(VArchive& archive, QelMeshBuffer_cl& buffer)
{
    return SerializeThrough(archive, &buffer);
}

VArchive& operator<<(VArchive& archive, QelMeshBuffer_cl* buffer)
{
    return SerializeThrough(archive, buffer);
}

VArchive& operator>>(VArchive& archive, QelMeshBuffer_cl& buffer)
{
    return SerializeThrough(archive, &buffer);
}

VArchive& operator>>(VArchive& archive, QelMeshBuffer_cl* buffer)
{
    return SerializeThrough(archive, buffer);
}
