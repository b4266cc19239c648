// Mesh buffers on the started engine: counts and locks, the KMB stream written by the engine and by
// the independent writer of tools/kmbwrite, the files and the archive form, and the refusals of
// streams whose counts, indices, offsets or names the buffer cannot take.
#include "kmbbuild.hpp"

#include <renderer/qelcorefastgeom.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcorerenderer.hpp>

#include "startedengine.hpp"
#include "tempdir.hpp"

#include <engine/Quelta.hpp>

#include <kesto/vfilestream.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using Buffer = QelMeshBuffer_cl;
using qtest::kFatal;
using qtest::kWarning;

class MeshBufferTest : public qtest::StartedEngineTest<>
{
protected:
    // The engine's stream of the buffer.
    static std::vector<uint8_t> Write(Buffer& buffer)
    {
        VMemoryOutStream out;
        EXPECT_EQ(buffer.WriteToStream(&out), 1);
        return std::vector<uint8_t>(out.GetData(), out.GetData() + out.GetSize());
    }
    static int Read(Buffer& buffer, const std::vector<uint8_t>& bytes)
    {
        VMemoryInStream in(bytes.data(), bytes.size(), true, "test.kmb");
        return buffer.ReadFromStream(&in);
    }
    // The buffer's archive form, and reading one (true when the archive did not fail).
    static std::vector<uint8_t> Archived(Buffer& buffer)
    {
        VMemoryOutStream out;
        {
            VArchive archive(&out, nullptr);
            archive << buffer;
            archive.Close();
        }
        return std::vector<uint8_t>(out.GetData(), out.GetData() + out.GetSize());
    }
    static bool ReadArchive(Buffer& buffer, const std::vector<uint8_t>& bytes)
    {
        VMemoryInStream in(bytes.data(), bytes.size());
        VArchive archive(&in, nullptr);
        archive >> buffer;
        return !archive.HasFailed();
    }
    // A fresh managed buffer (the manager's reference keeps it alive until the handle and a purge).
    static QelMeshBufferPtr NewBuffer(int fastGeometry = 0) { return K_NEW Buffer(fastGeometry); }
};

QelMBVertexDescriptor_t Descriptor(int stride, int position, int color = -1, int normal = -1, int set0 = -1,
                                   int set1 = -1)
{
    QelMBVertexDescriptor_t d;
    d.m_iStride = int16_t(stride);
    d.m_iPosOfs = int16_t(position);
    d.m_iColorOfs = int16_t(color);
    d.m_iNormalOfs = int16_t(normal);
    d.m_iTexCoordOfs[0] = int16_t(set0);
    d.m_iTexCoordOfs[1] = int16_t(set1);
    return d;
}

// A buffer of n vertices of a 40-byte layout (position, normal, colour, two sets) whose bytes count
// up from `seed`, with the given indices.
QelMeshBufferPtr FilledBuffer(int n, Buffer::MB_PrimitiveType_e type, const std::vector<uint16_t>& indices,
                              uint8_t seed, int fastGeometry = 0)
{
    QelMeshBufferPtr buffer =
        K_NEW Buffer(Descriptor(40, 0, 24, 12, 28, 32), n, type, int(indices.size()), -1, fastGeometry, 1);
    if (auto* bytes = static_cast<uint8_t*>(buffer->LockVertices(0)))
    {
        for (int i = 0; i < 40 * n; ++i)
            bytes[i] = uint8_t(seed + i);
        buffer->UnLockVertices();
    }
    if (!indices.empty())
    {
        unsigned short* list = buffer->LockIndices(0);
        std::memcpy(list, indices.data(), 2 * indices.size());
        buffer->UnLockIndices();
    }
    return buffer;
}

// The u32 at a byte offset.
uint32_t U32At(const std::vector<uint8_t>& bytes, size_t offset)
{
    return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16 |
           uint32_t(bytes[offset + 3]) << 24;
}
} // namespace

TEST_F(MeshBufferTest, TheSimpleVertexDescriptorIsFilledAtStart)
{
    const QelMBVertexDescriptor_t& d = QelMBSimpleVertex_t::VertexDescriptor;
    const int16_t expected[8] = {24, 0, 12, -1, 16, -1, -1, -1};
    EXPECT_EQ(std::memcmp(&d, expected, sizeof(expected)), 0);
    EXPECT_TRUE(d.IsValidDescriptor());
    EXPECT_FALSE(QelMBVertexDescriptor_t().IsValidDescriptor()) << "all -1";
    EXPECT_FALSE(Descriptor(11, 0).IsValidDescriptor());
    EXPECT_FALSE(Descriptor(12, -1).IsValidDescriptor());
    EXPECT_FALSE(d.HasTexCoord(4));
    EXPECT_FALSE(d.HasTexCoord(-1));
}

TEST_F(MeshBufferTest, PrimitiveCountsFollowTheTypeAndTheStoredCount)
{
    struct Case
    {
        Buffer::MB_PrimitiveType_e type;
        int vertices, indices, expected;
    };
    const Case cases[] = {
        {Buffer::MB_PRIMTYPE_TRILIST, 7, 0, 2},          {Buffer::MB_PRIMTYPE_TRISTRIP, 7, 0, 5},
        {Buffer::MB_PRIMTYPE_TRISTRIP, 1, 0, 0}, // not -1
        {Buffer::MB_PRIMTYPE_INDEXED_TRILIST, 0, 6, 2},  {Buffer::MB_PRIMTYPE_INDEXED_TRISTRIP, 7, 7, 5},
        {Buffer::MB_PRIMTYPE_INDEXED_TRISTRIP, 7, 1, 0}, {Buffer::MB_PrimitiveType_e(9), 7, 7, 0},
    };
    for (const Case& c : cases)
    {
        QelMeshBufferPtr buffer =
            K_NEW Buffer(QelMBSimpleVertex_t::VertexDescriptor, c.vertices, c.type, c.indices, -1, 0, 0);
        EXPECT_EQ(buffer->GetCalcPrimitiveCount(), c.expected) << int(c.type) << " " << c.vertices;
        EXPECT_EQ(buffer->GetCurrentPrimitiveCount(), c.expected);
    }
    QelMeshBufferPtr list =
        K_NEW Buffer(QelMBSimpleVertex_t::VertexDescriptor, 9, Buffer::MB_PRIMTYPE_TRILIST, 0, 1, 0, 0);
    EXPECT_EQ(list->GetCurrentPrimitiveCount(), 1);
    EXPECT_EQ(list->SetPrimitiveCount(4), 0) << "one more than the 3 computed";
    EXPECT_EQ(list->GetCurrentPrimitiveCount(), 1);
    EXPECT_EQ(list->SetPrimitiveCount(-1), 1);
    EXPECT_EQ(list->GetCurrentPrimitiveCount(), 3);
    EXPECT_EQ(list->GetMemSize(), 9 * 24);
}

TEST_F(MeshBufferTest, VertexLocksTakeOnlyRangesWithinTheBufferAndMisuseIsFatal)
{
    QelMeshBufferPtr ten = FilledBuffer(10, Buffer::MB_PRIMTYPE_TRILIST, {}, 0);
    EXPECT_EQ(ten->LockVertices(0, 10, -1), nullptr);
    EXPECT_EQ(ten->LockVertices(0, 0, 0), nullptr);
    EXPECT_EQ(ten->LockVertices(0, 5, 6), nullptr);
    EXPECT_EQ(ten->LockVertices(0, -1, 2), nullptr);
    EXPECT_FALSE(ten->AreVerticesLocked());
    QelMeshBufferPtr eleven = FilledBuffer(11, Buffer::MB_PRIMTYPE_TRILIST, {}, 0);
    auto* last = static_cast<uint8_t*>(eleven->LockVertices(0, 10, -1));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last[0], uint8_t(400)) << "the eleventh vertex";
    EXPECT_EQ(m_Capture.Count(kFatal), 0);
    EXPECT_EQ(eleven->LockVertices(0, 0, 1), nullptr);
    EXPECT_TRUE(m_Capture.Contains(kFatal, "Vertices of mesh buffer must not be locked!"));
    eleven->UnLockVertices();
    eleven->UnLockVertices();
    EXPECT_TRUE(m_Capture.Contains(kFatal, "Vertices of mesh buffer must be locked!"));
    EXPECT_EQ(eleven->LockIndices(0), nullptr) << "no list";
    eleven->LockIndices(0);
    EXPECT_TRUE(m_Capture.Contains(kFatal, "Indices of mesh buffer must not be locked!"));
    eleven->UnLockIndices();
    eleven->UnLockIndices();
    EXPECT_TRUE(m_Capture.Contains(kFatal, "Indices of mesh buffer must be locked!"));
    // Streams are refused while a lock is held.
    eleven->LockVertices(0);
    VMemoryOutStream out;
    EXPECT_EQ(eleven->WriteToStream(&out), 0);
    eleven->UnLockVertices();

    m_Capture.Clear();
    QelMeshBufferPtr bad = NewBuffer();
    bad->AllocateVertices(QelMBVertexDescriptor_t(), 4, 0);
    EXPECT_TRUE(m_Capture.Contains(kFatal, "invalid vertex format description"));
    EXPECT_EQ(bad->GetMemSize(), 0);
}

TEST_F(MeshBufferTest, TheKmbStreamRoundTripsEveryItem)
{
    QelMeshBufferPtr buffer = FilledBuffer(7, Buffer::MB_PRIMTYPE_INDEXED_TRISTRIP, {0, 1, 2, 3, 4, 5, 6}, 3);
    ASSERT_EQ(buffer->SetPrimitiveCount(4), 1);
    buffer->SetTransparencyType(4);
    buffer->SetCullMode(2);
    buffer->SetDepthWrite(false);
    buffer->SetUseProjection(0);
    const std::vector<uint8_t> bytes = Write(*buffer);

    QelMeshBufferPtr copy = NewBuffer();
    ASSERT_EQ(Read(*copy, bytes), 1) << m_Capture.Dump();
    EXPECT_EQ(copy->GetVertexCount(), 7);
    EXPECT_EQ(copy->GetIndexCount(), 7);
    EXPECT_EQ(copy->GetPrimitiveType(), Buffer::MB_PRIMTYPE_INDEXED_TRISTRIP);
    EXPECT_EQ(copy->GetCurrentPrimitiveCount(), 4);
    EXPECT_EQ(copy->GetUsageHint(), 1);
    EXPECT_EQ(copy->GetRenderState().GetKey(), buffer->GetRenderState().GetKey());
    EXPECT_EQ(copy->GetTransparencyType(), 4);
    EXPECT_EQ(copy->GetCullMode(), 2);
    EXPECT_EQ(copy->GetUseProjection(), 0);
    EXPECT_EQ(std::memcmp(&copy->GetVertexDescriptor(), &buffer->GetVertexDescriptor(), 16), 0);
    EXPECT_EQ(std::memcmp(copy->GetVertexData(), buffer->GetVertexData(), 7 * 40), 0);
    EXPECT_EQ(std::memcmp(copy->GetIndexData(), buffer->GetIndexData(), 14), 0);
    EXPECT_EQ(Write(*copy), bytes);

    // The independent writer's bytes read the same way and the engine writes them back unchanged.
    const std::vector<uint8_t> banner = kmbbuild::Write(kmbbuild::BuildBanner());
    QelMeshBufferPtr fromTool = NewBuffer();
    const std::string sample = qtest::SourcePath("data/sample");
    ASSERT_TRUE(Quelta::File.AddDataDirectory(sample.c_str()));
    ASSERT_EQ(Read(*fromTool, banner), 1) << m_Capture.Dump();
    EXPECT_EQ(fromTool->GetPrimitiveType(), Buffer::MB_PRIMTYPE_INDEXED_TRILIST);
    EXPECT_EQ(fromTool->GetCalcPrimitiveCount(), 16 * 24 * 2);
    ASSERT_NE(fromTool->GetChannelTexture(0), nullptr);
    EXPECT_STREQ(fromTool->GetChannelTexture(0)->GetPathName(), "textures/rug.dds");
    EXPECT_EQ(fromTool->GetChannelTexture(1), nullptr);
    EXPECT_EQ(Write(*fromTool), banner);
    Quelta::File.RemoveDataDirectory(sample.c_str());
}

TEST_F(MeshBufferTest, EmptyBuffersAndDefaultsAsStored)
{
    // A new buffer: the render state 0x00290000 and use projection 1 (items 12 and 13); without
    // vertices the descriptor is all -1, and such a file does not read back.
    QelMeshBufferPtr fresh = NewBuffer();
    EXPECT_EQ(fresh->GetRenderState().GetKey(), 0x00290000u);
    std::vector<uint8_t> bytes = Write(*fresh);
    EXPECT_EQ(U32At(bytes, 8), 0xFFFFFFFFu);
    EXPECT_EQ(U32At(bytes, 56), 0x00290000u);
    EXPECT_EQ(bytes[60], 1);
    QelMeshBufferPtr reader = FilledBuffer(3, Buffer::MB_PRIMTYPE_TRILIST, {}, 0);
    EXPECT_EQ(Read(*reader, bytes), 0);
    EXPECT_EQ(reader->GetVertexCount(), 3) << "a failed read keeps the data";

    // A valid descriptor without data: items 16, 18 and 20 follow each other; an empty effect block is
    // the two bytes 00 00 before them.
    QelMeshBufferPtr empty = NewBuffer();
    empty->AllocateVertices(QelMBSimpleVertex_t::VertexDescriptor, 0, 0);
    bytes = Write(*empty);
    ASSERT_EQ(bytes.size(), 61u + 16u + 2u + 12u);
    EXPECT_EQ(bytes[77], 0);
    EXPECT_EQ(bytes[78], 0);
    for (size_t at : {79u, 83u, 87u})
        EXPECT_EQ(U32At(bytes, at), Buffer::MESHBUFFER_FILE_MAGIC);
    EXPECT_EQ(Read(*reader, bytes), 1);
    EXPECT_EQ(reader->GetVertexCount(), 0);
    EXPECT_EQ(reader->GetMemSize(), 0);
}

// The refused streams: each from a good stream with one item changed; a refusal reads back 0,
// warns when it is a mend's refusal, raises no fatal error, and keeps the vertices and indices that
// were there.
TEST_F(MeshBufferTest, StreamsTheBufferCannotTakeAreRefused)
{
    struct Case
    {
        const char* what;
        void (*change)(kmbbuild::Mesh&);
        bool warns;
        bool keepsData; // refused before the data is rebuilt
    };
    const Case cases[] = {
        {"descriptor size 20", [](kmbbuild::Mesh& m) { m.descriptorSize = 20; }, false, true},
        {"stride below 12", [](kmbbuild::Mesh& m) { m.descriptor.stride = 10; }, false, true},
        {"a colour past the stride", [](kmbbuild::Mesh& m) { m.descriptor.color = 22; }, true, true},
        {"a position past the stride", [](kmbbuild::Mesh& m) { m.descriptor.position = 100; }, true, true},
        {"a count the data cannot back", [](kmbbuild::Mesh& m) { m.vertexCount = 1000000; }, true, true},
        {"stride times count past 32 bits",
         [](kmbbuild::Mesh& m)
         {
             m.descriptor.stride = 32000;
             m.vertexCount = 0x40000000;
         },
         true, true},
        {"a negative vertex count", [](kmbbuild::Mesh& m) { m.vertexCount = -4; }, true, true},
        {"a negative index count", [](kmbbuild::Mesh& m) { m.indexCount = -2; }, true, true},
        {"usage hint 3", [](kmbbuild::Mesh& m) { m.usageHint = 3; }, true, true},
        {"a texture name of 300 bytes", [](kmbbuild::Mesh& m) { m.textures[2] = std::string(300, 'a'); },
         true, true},
        {"an index past the vertices", [](kmbbuild::Mesh& m) { m.indices[4] = 4; }, true, false},
    };
    for (const Case& c : cases)
    {
        kmbbuild::Mesh mesh;
        mesh.descriptor = kmbbuild::SimpleDescriptor();
        mesh.primitiveType = 2;
        for (int i = 0; i < 4; ++i)
            kmbbuild::AddSimpleVertex(mesh, float(i), 0, 0, 0xFFFFFFFFu, 0, 0);
        mesh.indices = {0, 1, 2, 2, 1, 3};
        mesh.indexCount = 6;
        c.change(mesh);
        QelMeshBufferPtr buffer = FilledBuffer(3, Buffer::MB_PRIMTYPE_INDEXED_TRILIST, {0, 1, 2}, 9);
        m_Capture.Clear();
        EXPECT_EQ(Read(*buffer, kmbbuild::Write(mesh)), 0) << c.what;
        EXPECT_EQ(m_Capture.Count(kFatal), 0) << c.what << "\n" << m_Capture.Dump();
        EXPECT_EQ(m_Capture.Contains(kWarning, "Mesh buffer data 'test.kmb' refused"), c.warns)
            << c.what << "\n"
            << m_Capture.Dump();
        if (c.keepsData)
        {
            EXPECT_EQ(buffer->GetVertexCount(), 3) << c.what;
            EXPECT_EQ(buffer->GetIndexCount(), 3) << c.what;
        }
        else
            EXPECT_EQ(buffer->GetIndexCount(), 0)
                << c.what << ": no index is left that names a missing vertex";
        for (int i = 0; i < buffer->GetIndexCount(); ++i)
            EXPECT_LT(buffer->GetIndexData()[i], buffer->GetVertexCount()) << c.what;
    }
    // Every truncation of a good stream reads back 0 without a fatal error, and one cut short in its
    // data leaves no index list whose indices nothing has read or checked, in the stream form and
    // in the archive form.
    const std::vector<uint8_t> good = kmbbuild::BuildSeeds()[3].m_Bytes;
    QelMeshBufferPtr source = NewBuffer();
    ASSERT_EQ(Read(*source, good), 1);
    ASSERT_GT(source->GetIndexCount(), 0);
    ASSERT_EQ(source->SetPrimitiveCount(1), 1);
    const std::vector<uint8_t> stored = Write(*source), archive = Archived(*source);
    m_Capture.Clear();
    auto indicesFit = [](const Buffer& b)
    {
        for (int i = 0; i < b.GetIndexCount(); ++i)
            if (b.GetIndexData()[i] >= b.GetVertexCount())
                return false;
        return true;
    };
    for (size_t length = 0; length < good.size(); ++length)
    {
        QelMeshBufferPtr buffer = NewBuffer();
        EXPECT_EQ(Read(*buffer, std::vector<uint8_t>(good.begin(), good.begin() + long(length))), 0)
            << length;
        ASSERT_TRUE(indicesFit(*buffer)) << "stream cut at " << length;
    }
    for (size_t length = 0; length < archive.size(); ++length)
    {
        QelMeshBufferPtr buffer = NewBuffer();
        ReadArchive(*buffer, std::vector<uint8_t>(archive.begin(), archive.begin() + long(length)));
        ASSERT_TRUE(indicesFit(*buffer)) << "archive cut at " << length;
    }
    // A bad sentinel between the vertices and the indices fails the read after the buffer was
    // rebuilt: the new vertices stay, the index list nothing was read into goes, and with it the
    // stored primitive count.
    const size_t beforeIndices = 4 + 2 * size_t(source->GetIndexCount()) + 4;
    for (const bool fromArchive : {false, true})
    {
        std::vector<uint8_t> bad = fromArchive ? archive : stored;
        bad[bad.size() - beforeIndices] ^= 0xFF;
        QelMeshBufferPtr buffer = NewBuffer();
        if (fromArchive)
            EXPECT_FALSE(ReadArchive(*buffer, bad));
        else
            EXPECT_EQ(Read(*buffer, bad), 0);
        EXPECT_EQ(buffer->GetVertexCount(), source->GetVertexCount()) << fromArchive;
        EXPECT_EQ(buffer->GetIndexCount(), 0) << fromArchive;
        EXPECT_EQ(buffer->GetIndexData(), nullptr) << fromArchive;
        EXPECT_EQ(buffer->GetCurrentPrimitiveCount(), 0) << fromArchive;
    }
    EXPECT_EQ(m_Capture.Count(kFatal), 0) << m_Capture.Dump();
}

TEST_F(MeshBufferTest, FilesGetTheExtensionAndTieTheBufferOnlyWithTheResourceSwitch)
{
    qtest::TempDir folder;
    ASSERT_TRUE(Quelta::File.AddDataDirectory(folder.Path().c_str()));
    QelMeshBufferPtr buffer = FilledBuffer(6, Buffer::MB_PRIMTYPE_TRILIST, {}, 1);
    EXPECT_EQ(buffer->SaveToFile(nullptr, 1), 0);
    EXPECT_EQ(buffer->SaveToFile("", 1), 0);
    ASSERT_EQ(buffer->SaveToFile("meshes/plain", 0), 1);
    EXPECT_FALSE(qtest::ReadNativeFile(folder / "meshes/plain.KMB").empty());
    EXPECT_FALSE(buffer->IsTiedToFile());
    EXPECT_EQ(buffer->Reload(), 1) << "not tied: nothing is read";
    EXPECT_EQ(buffer->GetVertexCount(), 6);

    ASSERT_EQ(buffer->SaveToFile("meshes/tied.kmb", 1), 1);
    EXPECT_TRUE(buffer->IsTiedToFile());
    EXPECT_STREQ(buffer->GetFilename(), "meshes\\tied.kmb");
    // A reload reads the file again over what the buffer holds now.
    buffer->AllocateVertices(QelMBSimpleVertex_t::VertexDescriptor, 1, 0);
    EXPECT_EQ(buffer->Reload(), 1);
    EXPECT_EQ(buffer->GetVertexCount(), 6);
    EXPECT_EQ(buffer->GetVertexData()[0], 1);

    QelMeshBufferPtr loaded = NewBuffer();
    EXPECT_EQ(loaded->LoadFromFile("meshes/missing", 1), 0);
    EXPECT_EQ(loaded->LoadFromFile("meshes/plain", 1), 1);
    EXPECT_TRUE(loaded->IsTiedToFile());
    EXPECT_EQ(loaded->GetMemSize(), 6 * 40);
    EXPECT_TRUE(loaded->IsLoaded());
    Quelta::File.RemoveDataDirectory(folder.Path().c_str());
}

TEST_F(MeshBufferTest, TheArchiveFormRoundTripsAndRefusesTheSameAsTheStream)
{
    QelMeshBufferPtr buffer = FilledBuffer(5, Buffer::MB_PRIMTYPE_INDEXED_TRILIST, {4, 3, 2, 1, 0, 2}, 7);
    VMemoryOutStream out;
    {
        VArchive archive(&out, nullptr);
        archive << *buffer;
        archive.Close();
    }
    std::vector<uint8_t> bytes(out.GetData(), out.GetData() + out.GetSize());
    {
        QelMeshBufferPtr copy = NewBuffer();
        VMemoryInStream in(bytes.data(), bytes.size());
        VArchive archive(&in, nullptr);
        archive >> *copy;
        EXPECT_FALSE(archive.HasFailed()) << archive.GetError();
        EXPECT_EQ(copy->GetCalcPrimitiveCount(), 2);
        EXPECT_EQ(std::memcmp(copy->GetVertexData(), buffer->GetVertexData(), 5 * 40), 0);
        EXPECT_EQ(std::memcmp(copy->GetIndexData(), buffer->GetIndexData(), 12), 0);
    }
    // The descriptor block's size field (after the archive header and the magic) as 20; then an
    // index past the vertices.
    for (const size_t at : {size_t(12), bytes.size() - 4 - 12 + 6})
    {
        std::vector<uint8_t> bad = bytes;
        bad[at] = at == 12 ? 20 : 9;
        QelMeshBufferPtr copy = FilledBuffer(3, Buffer::MB_PRIMTYPE_INDEXED_TRILIST, {0, 1, 2}, 0);
        VMemoryInStream in(bad.data(), bad.size());
        VArchive archive(&in, nullptr);
        archive >> *copy;
        EXPECT_TRUE(archive.HasFailed()) << at;
        for (int i = 0; i < copy->GetIndexCount(); ++i)
            EXPECT_LT(copy->GetIndexData()[i], copy->GetVertexCount());
    }
    EXPECT_EQ(m_Capture.Count(kFatal), 0) << m_Capture.Dump();
}

TEST_F(MeshBufferTest, FastGeometryKeepsTheBlockInStepWithTheSystemCopy)
{
    if (!IsFastGeometryMemoryActive())
        GTEST_SKIP() << "no vertex buffer objects";
    QelMeshBufferPtr buffer = FilledBuffer(3, Buffer::MB_PRIMTYPE_TRILIST, {}, 10, 1);
    ASSERT_TRUE(buffer->HasFastGeometryVertices());
    auto blockBytes = [&buffer]()
    {
        std::vector<uint8_t> bytes(120);
        g_GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, buffer->GetFastGeometryBlock()->iBuffer);
        g_GL.GetBufferSubDataARB(GL_ARRAY_BUFFER_ARB, 0, 120, bytes.data());
        g_GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
        return bytes;
    };
    EXPECT_EQ(std::memcmp(blockBytes().data(), buffer->GetVertexData(), 120), 0);
    // A discarding lock of the middle vertex: the block still holds every vertex afterwards.
    auto* middle = static_cast<uint8_t*>(buffer->LockVertices(Buffer::MB_LOCK_DISCARD, 1, 1));
    ASSERT_NE(middle, nullptr);
    std::memset(middle, 0xEE, 40);
    buffer->UnLockVertices();
    EXPECT_EQ(std::memcmp(blockBytes().data(), buffer->GetVertexData(), 120), 0);
    EXPECT_EQ(buffer->GetVertexData()[40], 0xEE);
    // An eviction leaves the system copy; the next unlock brings a block back with all of it.
    FreeFastGeometryMemory(buffer->GetFastGeometryBlock());
    EXPECT_FALSE(buffer->HasFastGeometryVertices());
    EXPECT_EQ(buffer->GetVertexData()[40], 0xEE);
    buffer->LockVertices(Buffer::MB_LOCK_READONLY, 0, 1);
    buffer->UnLockVertices();
    ASSERT_TRUE(buffer->HasFastGeometryVertices());
    EXPECT_EQ(std::memcmp(blockBytes().data(), buffer->GetVertexData(), 120), 0);
    // Without the renderer's switch a buffer keeps its vertices in system memory alone.
    g_RendererCore.bFastGeomMemory = 0;
    QelMeshBufferPtr plain = FilledBuffer(3, Buffer::MB_PRIMTYPE_TRILIST, {}, 0, 1);
    g_RendererCore.bFastGeomMemory = 1;
    EXPECT_FALSE(plain->HasFastGeometryVertices());
}

TEST(KmbFiles, TheWriterMakesTheCommittedBannerAndSeedsAgain)
{
    EXPECT_TRUE(kmbbuild::Write(kmbbuild::BuildBanner()) ==
                qtest::ReadSourceFile(std::string("data/sample/") + kmbbuild::kBannerFile))
        << "regenerate with: kmbwrite data";
    for (const kmbbuild::NamedFile& seed : kmbbuild::BuildSeeds())
        EXPECT_TRUE(seed.m_Bytes ==
                    qtest::ReadSourceFile(std::string(kmbbuild::kSeedFolder) + "/" + seed.m_sName))
            << seed.m_sName << ": regenerate with: kmbwrite seeds " << kmbbuild::kSeedFolder;
}
