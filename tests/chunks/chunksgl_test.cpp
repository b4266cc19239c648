// A cached chunk's fast copy on the offscreen OpenGL context: the block's bytes read back equal the
// cache, the uploaded flag, and the chunk forgetting a block that fast geometry memory frees.
#include "chunktest.hpp"
#include "startedengine.hpp"

#include <renderer/qelcorefastgeom.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcorepolygonchunks.hpp>
#include <world/qelcoreworldpolygons.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{

// Fixture with two full chunks of 384 quads on the engine's GL context. The tests lean on a fixed
// order: the chunk is cached first, then gets its block, then is copied, because the block is
// sized and filled from the cached vertices.
class ChunkFastMemoryTest : public qtest::StartedEngineTest<>
{
protected:
    void SetUp() override
    {
        qtest::StartedEngineTest<>::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so the flag is
        // checked before the core or GL is touched.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(IsFastGeometryMemoryActive());
        // A chunk closes at 384 primitives, so 768 quads give exactly two. Four vertices are
        // enough because every quad shares one ring.
        chunktest::HandWorld::Allocate(2 * 384, 4, 2 * 384 * 4);
        chunktest::HandWorld::AddPolygons(2 * 384, 4);
        BuildPolygonChunks();
        ASSERT_EQ(NumPolygonChunks, 2u);
    }
    // Reads from offset 0 of the block's buffer, so the chunk must have been copied there first.
    // Binding 0 afterwards keeps later GL calls off this buffer.
    static std::vector<uint8_t> ReadBack(const FastGeometryBlock_t* block, size_t bytes)
    {
        std::vector<uint8_t> back(bytes);
        g_GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, block->iBuffer);
        g_GL.GetBufferSubDataARB(GL_ARRAY_BUFFER_ARB, 0, GLsizeiptrARB(bytes), back.data());
        g_GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
        return back;
    }
};

TEST_F(ChunkFastMemoryTest, TheFastCopyHoldsTheCachedVertices)
{
    EXPECT_FALSE(AllocChunkFastBlock(1)) << "no vertex data yet";
    ASSERT_TRUE(CacheChunk(1));
    ASSERT_TRUE(AllocChunkFastBlock(1));
    PolygonChunkRecord& chunk = PolygonChunks[1];
    ASSERT_NE(chunk.fastBlock, nullptr);
    EXPECT_EQ(chunk.fastHandle, reinterpret_cast<uintptr_t>(chunk.fastBlock));
    EXPECT_EQ(chunk.fastBlock->iOwnerKind, FASTGEOM_OWNER_CHUNK);
    EXPECT_EQ(chunk.fastBlock->owner, 1u);
    EXPECT_EQ(chunk.fastBlock->bUploaded, 0);
    // 384 quads of 4 vertices are 1536 vertices, at 64 bytes each 98304 bytes.
    EXPECT_EQ(chunk.fastBlock->iSize, chunk.cachedVertices * 64);
    EXPECT_FALSE(AllocChunkFastBlock(1)) << "it has one";

    CopyChunkToFastMemory(1);
    const size_t bytes = size_t(chunk.cachedVertices) * 64;
    const std::vector<uint8_t> back = ReadBack(chunk.fastBlock, bytes);
    EXPECT_EQ(std::memcmp(back.data(), chunk.vertexData, bytes), 0);

    // Dropping the cache frees the block as well.
    const int64_t total = g_iTotalAllocatedFastGeomMem;
    UncacheChunk(1);
    EXPECT_EQ(chunk.fastBlock, nullptr);
    EXPECT_EQ(chunk.fastHandle, 0u);
    EXPECT_EQ(g_iTotalAllocatedFastGeomMem, total - int64_t(bytes));
}

TEST_F(ChunkFastMemoryTest, AFreedBlockIsForgottenByItsChunkAndTheCacheStays)
{
    ASSERT_TRUE(CacheChunk(2));
    ASSERT_TRUE(AllocChunkFastBlock(2));
    // The block is freed from the fast memory side, not through the chunk. Its pointer and handle
    // must both be cleared, or the chunk would keep naming freed memory.
    FreeFastGeometryMemory(PolygonChunks[2].fastBlock);
    EXPECT_EQ(PolygonChunks[2].fastBlock, nullptr);
    EXPECT_EQ(PolygonChunks[2].fastHandle, 0u);
    EXPECT_NE(PolygonChunks[2].vertexData, nullptr);
    // Works without another CacheChunk because the system memory copy outlived the block.
    ASSERT_TRUE(AllocChunkFastBlock(2)) << "made again on the next need";
    FreeAllFastGeometryBlocks();
    EXPECT_EQ(PolygonChunks[2].fastBlock, nullptr);
}

// The sample world loaded from the committed data: its chunks and their caches.
class SampleWorldChunks : public qtest::StartedSampleWorldTest<>
{
};

TEST_F(SampleWorldChunks, EveryDrawnPolygonIsInAChunkInPrimitiveOrderAndCaches)
{
    ASSERT_EQ(m_Capture.Count(qtest::kFatal), 0) << m_Capture.Dump();
    ASSERT_GE(NumPolygonChunks, 1u);
    std::vector<uint32_t> expected, grouped;
    for (uint32_t p = 1; p <= NumOfWorldPolys; ++p)
    {
        // The same filter as the grouping: hidden primitives, patches and heightfields keep chunk
        // 0.
        if (PrimVisible[p] && PrimType[p] < PRIMTYPE_FIRST_PATCH)
        {
            expected.push_back(p);
            continue;
        }
        EXPECT_EQ(PrimChunk[p], 0u) << p;
    }
    for (uint32_t c = 1; c <= NumPolygonChunks; ++c)
    {
        // firstVertex and vertexCount exist only while a chunk is cached, so each chunk is read
        // right after its own CacheChunk.
        ASSERT_TRUE(CacheChunk(c));
        const PolygonChunkRecord& chunk = PolygonChunks[c];
        uint32_t vertices = 0;
        for (uint32_t i = 0; i < chunk.primitiveCount; ++i)
        {
            const uint32_t p = chunk.primitives[i];
            grouped.push_back(p);
            EXPECT_EQ(PrimChunk[p], c);
            EXPECT_EQ(PrimChunkSlot[p], i);
            // Primitives lie back to back: counts of 4, 3 and 5 start at 0, 4 and 7.
            EXPECT_EQ(chunk.firstVertex[i], vertices);
            // Strips are rebuilt while caching, so their count may differ from the stored one: 10
            // triangles sharing edges go from 30 references to 12 vertices.
            if (PrimListKind[p] != PRIMLIST_STRIP)
            {
                EXPECT_EQ(chunk.vertexCount[i], VertexRefs[PrimFirstVertexRef[p]]) << p;
            }
            vertices += chunk.vertexCount[i];
        }
        EXPECT_EQ(chunk.cachedVertices, vertices);
    }
    // Comparing whole lists catches a primitive that is missing, grouped twice or out of order.
    EXPECT_EQ(grouped, expected);
    // The next load tears the chunks down with their caches and groups the new world.
    const uint32_t chunks = NumPolygonChunks;
    Quelta::LoadWorld("sample");
    EXPECT_EQ(NumPolygonChunks, chunks);
    EXPECT_EQ(g_iChunkCacheBytes, 0u);
    EXPECT_EQ(m_Capture.Count(qtest::kWarning), 0) << m_Capture.Dump();
}

} // namespace
