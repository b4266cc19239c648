// Reads arbitrary bytes as a KMB mesh-buffer stream and, behind the archive header, as a mesh
// buffer's archive form, into a buffer that already holds a triangle. Bad input must neither crash
// nor trip an assertion nor end in a fatal error; whatever a read leaves has indices within its
// vertices and a memory size that matches its counts; a buffer read successfully writes a stream that
// reads back and writes the same bytes again.
#include "fuzzsupport.hpp"

#include <materials/qelcoretexturemanager.hpp>
#include <services/qelcoreresourcesystem.hpp>

#include <engine/Quelta.hpp>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
int g_iFatalErrors = 0;

int CountFatal(const char*, QelApiMessageType_e type, void*)
{
    if (type == QEL_MSGTYPE_FATALERROR)
        ++g_iFatalErrors;
    return 0;
}

bool Start()
{
    fuzzsupport::StartHeadlessEngineForRun();
    Quelta::Error.AddCallback(CountFatal, nullptr);
    fuzzsupport::AddTempDataFolder("kmb");
    return true;
}

// A buffer holding one triangle of simple vertices.
QelMeshBufferPtr MakeTriangle()
{
    QelMeshBufferPtr buffer = K_NEW QelMeshBuffer_cl(
        QelMBSimpleVertex_t::VertexDescriptor, 3, QelMeshBuffer_cl::MB_PRIMTYPE_INDEXED_TRILIST, 3, -1, 1, 0);
    if (auto* vertices = static_cast<QelMBSimpleVertex_t*>(buffer->LockVertices(0)))
    {
        std::memset(vertices, 0, 3 * sizeof(QelMBSimpleVertex_t));
        buffer->UnLockVertices();
    }
    if (unsigned short* indices = buffer->LockIndices(0))
    {
        indices[0] = 0, indices[1] = 1, indices[2] = 2;
        buffer->UnLockIndices();
    }
    return buffer;
}

void CheckConsistent(const QelMeshBuffer_cl& buffer)
{
    const int stride = buffer.GetVertexDescriptor().m_iStride;
    const int64_t expected =
        int64_t(stride > 0 ? stride : 0) * buffer.GetVertexCount() + 2 * int64_t(buffer.GetIndexCount());
    if (buffer.GetMemSize() != expected || buffer.AreVerticesLocked() || buffer.AreIndicesLocked())
        std::abort();
    const uint16_t* indices = buffer.GetIndexData();
    for (int i = 0; i < buffer.GetIndexCount(); ++i)
        if (!indices || indices[i] >= buffer.GetVertexCount())
            std::abort();
    if (buffer.GetCurrentPrimitiveCount() > buffer.GetCalcPrimitiveCount())
        std::abort();
}

std::vector<uint8_t> Written(QelMeshBuffer_cl& buffer)
{
    VMemoryOutStream out;
    if (!buffer.WriteToStream(&out))
        std::abort();
    return std::vector<uint8_t>(out.GetData(), out.GetData() + out.GetSize());
}

// A successful read: write, read back, write again; the two writes must agree.
void CheckRoundTrip(QelMeshBuffer_cl& buffer)
{
    const std::vector<uint8_t> first = Written(buffer);
    QelMeshBufferPtr copy = K_NEW QelMeshBuffer_cl(1);
    VMemoryInStream in(first.data(), first.size());
    if (!copy->ReadFromStream(&in) || Written(*copy) != first)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool s_bStarted = Start();
    (void)s_bStarted;
    {
        QelMeshBufferPtr buffer = MakeTriangle();
        VMemoryInStream in(data, size);
        const int result = buffer->ReadFromStream(&in);
        CheckConsistent(*buffer);
        if (result)
            CheckRoundTrip(*buffer);
    }
    {
        std::vector<uint8_t> bytes = {'K', 'S', 'A', 'R', 1, 0, 0, 0};
        bytes.insert(bytes.end(), data, data + size);
        VMemoryInStream in(bytes.data(), bytes.size());
        VArchive archive(&in, nullptr);
        QelMeshBufferPtr buffer = MakeTriangle();
        archive >> *buffer;
        CheckConsistent(*buffer);
    }
    if (g_iFatalErrors)
        std::abort();
    g_MeshBufferManager.PurgeUnusedResources();
    g_TextureManager.PurgeUnusedTextures();
    return 0;
}
