// QelMeshBuffer_cl: a block of host-defined geometry (vertices of a free layout, optional 16-bit
// indices, a primitive type, a small render state, four channel textures and a default effect),
// drawn through the mesh-buffer objects that place it (qelapimeshbufferobject.hpp). A mesh buffer
// is a managed resource of the "MeshBuffer" manager. Its vertices live in system memory or, with
// the renderer's fast geometry memory on and asked for, also in a fast-geometry block (an OpenGL
// vertex buffer object) beside a system copy, which stays the master data. The KMB file and the
// archive form are described in docs/formats.md.
#pragma once

#include <engine/qelapieffectconfig.hpp>
#include <engine/qelapirmelementmanager.hpp>
#include <engine/qelapismartptr.hpp>

#include <kesto/varchive.hpp>
#include <kesto/vcolorref.hpp>
#include <kesto/vfilestream.hpp>
#include <kesto/vrenderinterface.hpp>
#include <kesto/vresource.hpp>
#include <kesto/vtextureobject.hpp>

#include <cstdint>

class QelCompiledEffect_cl;
struct FastGeometryBlock_t;

// The layout of one vertex: eight signed 16-bit values, byte offsets within the vertex; -1 means
// that the vertex has no such channel.
struct QelMBVertexDescriptor_t
{
    static constexpr int kTexCoordSets = 4;

    constexpr QelMBVertexDescriptor_t() = default;

    // A stride of at least 12 bytes and a position.
    bool IsValidDescriptor() const { return m_iStride >= 12 && m_iPosOfs >= 0; }
    bool HasPosition() const { return m_iPosOfs >= 0; }
    bool HasColor() const { return m_iColorOfs >= 0; }
    bool HasNormal() const { return m_iNormalOfs >= 0; }
    // False for a set outside 0..3.
    bool HasTexCoord(int set) const { return set >= 0 && set < kTexCoordSets && m_iTexCoordOfs[set] >= 0; }
    // Every channel it has (position and normal three floats, colour four bytes, texture coordinates
    // two floats) lies within the stride.
    bool ChannelsFitStride() const;

    // The 16 bytes, eight little-endian i16 in field order; 1 on success, 0 when a write or read
    // falls short (a short read leaves the descriptor as it was).
    int WriteToStream(IVFileOutStream* stream) const;
    int ReadFromStream(IVFileInStream* stream);
    // The archive form: HEADER_MAGIC, 16, the 16 bytes, HEADER_MAGIC (ints). Loading asserts each
    // and a valid descriptor; a bad block fails the archive and leaves the descriptor all -1.
    void SerializeX(VArchive& archive);

    int16_t m_iStride = -1;
    int16_t m_iPosOfs = -1;
    int16_t m_iColorOfs = -1;
    int16_t m_iNormalOfs = -1;
    int16_t m_iTexCoordOfs[kTexCoordSets] = {-1, -1, -1, -1};
};
static_assert(sizeof(QelMBVertexDescriptor_t) == 16, "the descriptor is 16 bytes");

// Each calls SerializeX, so the archive's direction decides whether it reads or writes.
VArchive& operator<<(VArchive& archive, QelMBVertexDescriptor_t& descriptor);
VArchive& operator<<(VArchive& archive, QelMBVertexDescriptor_t* descriptor);
VArchive& operator>>(VArchive& archive, QelMBVertexDescriptor_t& descriptor);
VArchive& operator>>(VArchive& archive, QelMBVertexDescriptor_t* descriptor);

// The ready-made 24-byte vertex: position, colour, one texture coordinate pair. Its descriptor is
// all -1 until the engine's start fills it (stride 24, position 0, colour 12, set 0 at 16).
struct QelMBSimpleVertex_t
{
    float pos[3];
    VColorRef color;
    float texcoord[2];

    static QelMBVertexDescriptor_t VertexDescriptor;
};
static_assert(sizeof(QelMBSimpleVertex_t) == 24, "the simple vertex is 24 bytes");

class QelMeshBuffer_cl;
template <>
QelResourceManager_cl* QelRMElementManager_cl<QelMeshBuffer_cl*>::g_pResourceManager;

class QelMeshBuffer_cl : public VManagedResource, public QelRMElementManager_cl<QelMeshBuffer_cl*>
{
public:
    enum MB_PrimitiveType_e : int32_t
    {
        MB_PRIMTYPE_TRILIST = 0,         // vertex count / 3 triangles
        MB_PRIMTYPE_TRISTRIP = 1,        // one strip of vertex count - 2 triangles
        MB_PRIMTYPE_INDEXED_TRILIST = 2, // index count / 3 triangles
        MB_PRIMTYPE_INDEXED_TRISTRIP = 3 // one indexed strip of index count - 2 triangles
    };
    // Usage hints of the fast-geometry block: static, dynamic, stream.
    enum MB_UsageHint_e : int32_t
    {
        MB_USAGE_STATIC = 0,
        MB_USAGE_DYNAMIC = 1,
        MB_USAGE_STREAM = 2
    };
    // Lock flags of LockVertices.
    enum MB_LockFlag_e : int32_t
    {
        MB_LOCK_DISCARD = 0x1, // the caller rewrites the data: the block's old contents are discarded
        MB_LOCK_READONLY = 0x2 // the buffer does not become dirty
    };
    // The KMB stream's sentinels.
    static constexpr uint32_t HEADER_MAGIC = 0x01020A0Bu;
    static constexpr uint32_t MESHBUFFER_FILE_MAGIC = 0x4455ABCDu;
    static constexpr int kChannels = 4;

    // An empty buffer without fast geometry.
    QelMeshBuffer_cl();
    // Fast geometry when the argument is non-zero and the renderer's fast geometry memory is on.
    explicit QelMeshBuffer_cl(int useFastGeometry);
    // As above, then AllocateVertices, the primitive type, AllocateIndexList and SetPrimitiveCount.
    QelMeshBuffer_cl(const QelMBVertexDescriptor_t& descriptor, int vertexCount, MB_PrimitiveType_e type,
                     int indexCount, int primitiveCount, int useFastGeometry, int usageHint);
    ~QelMeshBuffer_cl() override;

    // Managed-resource slots: Reload reads the file again when the buffer is tied to one (else 1);
    // Unload frees vertices and indices.
    int Reload() override;
    int Unload() override;

    // ---- Memory
    // Frees the old vertices and takes count vertices of the layout (fatal "invalid vertex format
    // description" for an invalid one; out of memory is the fatal "malloc failed"). A negative count
    // counts as 0. Returns 1.
    int AllocateVertices(const QelMBVertexDescriptor_t& descriptor, int count, int usageHint);
    void FreeVertices();
    // Frees the old list and takes count 16-bit indices (a negative count counts as 0). Returns 1.
    int AllocateIndexList(int count);
    void FreeIndexList();
    // stride x vertex count + 2 x index count bytes.
    int GetMemSize() const;

    // ---- Primitives
    // From the primitive type and the counts (0 for an unknown type; never negative).
    int GetCalcPrimitiveCount() const;
    // Refuses (0) a count above the computed one; -1 restores the computed count. 1 when stored.
    int SetPrimitiveCount(int count);
    // The stored count when it is 0 or more, else the computed one.
    int GetCurrentPrimitiveCount() const;
    int GetVertexCount() const { return m_iVertexCount; }
    int GetIndexCount() const { return m_iIndexCount; }
    MB_PrimitiveType_e GetPrimitiveType() const { return MB_PrimitiveType_e(m_iPrimitiveType); }
    void SetPrimitiveType(MB_PrimitiveType_e type) { m_iPrimitiveType = uint8_t(type); }

    // ---- Access to the data
    // Flags MB_LOCK_*; a count of -1 means to the last vertex. Null, locking nothing, for a range
    // outside the buffer. Locking twice is the fatal "Vertices of mesh buffer must not be locked!".
    void* LockVertices(int flags, int firstVertex = 0, int vertexCount = -1);
    // Uploads the locked range into the fast-geometry block when the data changed (making the block
    // when there is none); unlocking unlocked vertices is fatal.
    void UnLockVertices();
    // The index list (null when there is none); the flags are not used.
    unsigned short* LockIndices(int flags);
    // Uploads the whole list into its element buffer when there is one.
    void UnLockIndices();
    bool AreVerticesLocked() const { return m_bVerticesLocked != 0; }
    bool AreIndicesLocked() const { return m_bIndicesLocked != 0; }

    // ---- Textures, render state and effect
    // Loads the named 2D texture (colour-keyed for transparency type 4) into the channel (0..3).
    VTextureObject* SetChannelTexture(const char* textureName, int channel);
    // The same into all four channels.
    VTextureObject* SetBaseTexture(const char* textureName);
    void SetChannelTextureObject(VTextureObject* texture, int channel);
    void SetBaseTextureObject(VTextureObject* texture);
    VTextureObject* GetChannelTexture(int channel) const;
    // The alpha-test flag follows: set exactly for QEL_TRANSP_COLORKEY (4).
    void SetTransparencyType(int type);
    int GetTransparencyType() const { return m_RenderState.m_iTransparency; }
    void SetDepthWrite(bool on) { SetRenderFlag(SimpleRenderState_t::FLAG_DEPTHWRITE, on); }
    void SetFogEnabled(bool on) { SetRenderFlag(SimpleRenderState_t::FLAG_FOG, on); }
    // 0 none culled, 1 front faces, 2 back faces, 3 both.
    void SetCullMode(int mode);
    // The cull code the render state gives back: 1 when front faces are culled, plus 2 for back faces.
    int GetCullMode() const;
    // On only for the value 1: 0 draws with identity projection and modelview (clip-space positions).
    void SetUseProjection(int use) { m_bUseProjection = use == 1 ? 1 : 0; }
    int GetUseProjection() const { return m_bUseProjection; }
    const SimpleRenderState_t& GetRenderState() const { return m_RenderState; }
    void SetRenderState(const SimpleRenderState_t& state) { m_RenderState = state; }
    bool HasFastGeometryVertices() const { return m_pFastGeometryBlock != nullptr; }
    // Creates the effect (flag 1) and stores it as the default effect; null (and no default effect)
    // when it cannot be made.
    QelCompiledEffect_cl* SetDefaultEffect(const char* effectName, const char* params, const char* further);
    QelEffectConfig_cl& GetDefaultEffectConfig() { return m_DefaultEffect; }
    const QelEffectConfig_cl& GetDefaultEffectConfig() const { return m_DefaultEffect; }

    // ---- Files and streams
    // The name gets the extension KMB when it has none and back slashes; 1 on success, 0 on any
    // failure. With the resource switch on, a success ties the buffer to the file.
    int SaveToFile(const char* fileName, int resourceSwitch);
    int LoadFromFile(const char* fileName, int resourceSwitch);
    // The KMB stream; 1 on success, 0 on any failure (also for a null stream). A stream whose counts
    // it cannot back, whose descriptor channels leave the stride, whose indices name a vertex the
    // buffer does not have or whose texture names exceed 259 bytes is refused with a warning.
    int WriteToStream(IVFileOutStream* stream);
    int ReadFromStream(IVFileInStream* stream);
    // The archive form of the same items.
    void SerializeX(VArchive& archive);
    bool IsTiedToFile() const { return m_bTiedToFile != 0; }

    // ---- For the drawing code
    const QelMBVertexDescriptor_t& GetVertexDescriptor() const { return m_VertexDescriptor; }
    const uint8_t* GetVertexData() const { return m_pVertices; }
    const uint16_t* GetIndexData() const { return m_pIndices; }
    uint32_t GetIndexBufferHandle() const { return m_iIndexBufferHandle; }
    FastGeometryBlock_t* GetFastGeometryBlock() const { return m_pFastGeometryBlock; }
    int GetUsageHint() const { return m_iUsageHint; }
    // The fast geometry memory let go of the block (eviction or its own release): block and handle go.
    void OnFastGeometryBlockReleased();

private:
    void InitMembers(int useFastGeometry);
    void ReportMemSize();
    void SetRenderFlag(unsigned int flag, bool on);
    // Copies the dirty locked range (or all vertices after a discard) into the block, making one
    // when there is none; the dirty byte stays set when no block can be had.
    void UploadToFastGeometry();
    // The name with the extension KMB and back slashes into out; false for an empty name.
    static bool BuildFileName(const char* fileName, char* out);
    // The stream's header items checked before anything is allocated; false with a warning.
    struct KmbHeader_t;
    static bool CheckHeader(const KmbHeader_t& header, int64_t bytesLeft, const char* source);
    bool IndicesFitVertices(const char* source) const;
    // A read that fails after the buffer was rebuilt: the index list goes, and a stored primitive
    // count the buffer no longer has; returns 0.
    int FailWithoutIndices();

    int32_t m_iPrimitiveCount = -1;
    uint8_t m_bTiedToFile = 0;
    uint8_t m_bFastGeometry = 0;
    uint8_t m_bVerticesDirty = 0;
    uint8_t m_bVerticesLocked = 0;
    uint8_t m_bIndicesLocked = 0;
    uint8_t m_bUseProjection = 1;
    uint8_t m_iPrimitiveType = MB_PRIMTYPE_TRILIST;
    uint8_t m_iUsageHint = MB_USAGE_STATIC;
    // Set by a discarding lock: the next upload refreshes every vertex, not only the locked range.
    uint8_t m_bBlockDiscarded = 0;
    SimpleRenderState_t m_RenderState;
    int32_t m_iVertexCount = 0;
    int32_t m_iIndexCount = 0;
    uint16_t* m_pIndices = nullptr;
    uint8_t* m_pVertices = nullptr;
    void* m_pVertexGeometryHandle = nullptr;
    uint32_t m_iIndexBufferHandle = 0;
    int32_t m_iLockedFirstVertex = 0;
    int32_t m_iLockedVertexCount = 0;
    QelMBVertexDescriptor_t m_VertexDescriptor;
    FastGeometryBlock_t* m_pFastGeometryBlock = nullptr;
    VTextureObjectPtr m_spChannelTextures[kChannels];
    QelEffectConfig_cl m_DefaultEffect;
    void* m_pLockedVertices = nullptr;
    uint16_t* m_pLockedIndices = nullptr;
};

using QelMeshBufferPtr = ManagedResourcePtr<QelMeshBuffer_cl>;

// Each calls SerializeX, so the archive's direction decides whether it reads or writes.
VArchive& operator<<(VArchive& archive, QelMeshBuffer_cl& buffer);
VArchive& operator<<(VArchive& archive, QelMeshBuffer_cl* buffer);
VArchive& operator>>(VArchive& archive, QelMeshBuffer_cl& buffer);
VArchive& operator>>(VArchive& archive, QelMeshBuffer_cl* buffer);
