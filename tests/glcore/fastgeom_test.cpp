// Fast geometry memory on real buffer objects of the offscreen context: block sizes, the budget and
// ageing, owner release, index memory, locks, draws read back, the skinning scratch and bone table.
#include "glcounting.hpp"

#include <renderer/qelcorefastgeom.hpp>
#include <renderer/qelcoregl.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcoreshadowbuffers.hpp>
#include <services/qelcoreframestate.hpp>

#include <engine/Quelta.hpp>

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Gives a test a block list that starts empty. Set-up frees the shadow buffers' blocks and notes
// the budget and the scene counter; tear-down frees the blocks a test left, puts both numbers back
// and only then runs the base class's check for pending OpenGL errors.
class FastGeometryTest : public gltest::GLCoreTest
{
protected:
    void SetUp() override
    {
        gltest::GLCoreTest::SetUp();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test here runs
        // without buffer objects or with fast geometry memory stopped.
        ASSERT_TRUE(GLExtensions.vertex_buffer_object);
        ASSERT_TRUE(IsFastGeometryMemoryActive());
        // The started engine's empty world holds its shadow buffers in blocks: the tests count theirs.
        FreeShadowBuffers();
        m_iBudget = g_RendererCore.iFastGeomMemSize;
        m_iScene = g_FrameState.m_iFrameCounter;
    }
    void TearDown() override
    {
        // Tests may leave blocks linked; they go here, before the base class looks for OpenGL
        // errors, so an error raised by freeing still counts against the test.
        FreeAllFastGeometryBlocks();
        g_RendererCore.iFastGeomMemSize = m_iBudget;
        g_FrameState.m_iFrameCounter = m_iScene;
        // The kind is passed as a uint8_t, so 0 to 255 covers every value it can take. The counter
        // must be an int: a uint8_t would wrap from 255 to 0 and the loop would not end. Without
        // this, RecordRelease would stay installed after its test.
        for (int kind = 0; kind < 256; ++kind)
            SetFastGeometryOwnerRelease(uint8_t(kind), nullptr);
        // BufferSize and the index test leave their buffers bound. With a buffer bound, OpenGL
        // reads a vertex or index pointer as an offset into it, so both targets are cleared.
        g_GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
        g_GL.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
        gltest::GLCoreTest::TearDown();
    }
    // Walks from the head sentinel's successor and stops at the node without a successor, the tail
    // sentinel, so neither sentinel is in the result. With nothing allocated, the head's successor
    // is the tail itself and the vector is empty. The order is that of the list, newest first.
    static std::vector<FastGeometryBlock_t*> Blocks()
    {
        std::vector<FastGeometryBlock_t*> blocks;
        for (FastGeometryBlock_t* b = GetFastGeometryHead()->pNext; b && b->pNext; b = b->pNext)
            blocks.push_back(b);
        return blocks;
    }
    // Asks OpenGL for the size of the real store instead of trusting iSize, so the two can be
    // compared. It leaves the block's buffer bound to GL_ARRAY_BUFFER_ARB.
    static GLint BufferSize(const FastGeometryBlock_t* block)
    {
        GLint size = 0;
        g_GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, block->iBuffer);
        g_GL.GetBufferParameterivARB(GL_ARRAY_BUFFER_ARB, GL_BUFFER_SIZE_ARB, &size);
        return size;
    }
    int m_iBudget = 0;
    uint32_t m_iScene = 0;
};

TEST_F(FastGeometryTest, SizesRiseToMultiplesOf16AndNewBlocksComeFirst)
{
    const int64_t before = g_iTotalAllocatedFastGeomMem;
    // A row holds the requested size, the size after raising, the engine's usage and the OpenGL
    // usage it must become. 17 rises to 32, 16 stays, and a request for 0 bytes still makes a
    // block, of size 0.
    struct
    {
        int size;
        uint32_t raised;
        int usage;
        GLenum glUsage;
    } cases[] = {{1, 16, 0, GL_STATIC_DRAW_ARB},
                 {16, 16, 1, GL_DYNAMIC_DRAW_ARB},
                 {17, 32, 2, GL_STREAM_DRAW_ARB},
                 {0, 0, 0, GL_STATIC_DRAW_ARB}};
    // Counts raised sizes, not requested ones: 16, 32, 64 and again 64 bytes above the start after
    // the four rows.
    int64_t expected = before;
    for (const auto& c : cases)
    {
        FastGeometryBlock_t* out = nullptr;
        FastGeometryBlock_t* block = AllocFastGeometryMemory(c.size, FASTGEOM_OWNER_CHUNK, 7, &out, c.usage);
        ASSERT_NE(block, nullptr) << c.size;
        EXPECT_EQ(out, block);
        EXPECT_EQ(block->iSize, c.raised);
        EXPECT_EQ(block->iUsage, c.glUsage);
        EXPECT_EQ(BufferSize(block), GLint(c.raised));
        EXPECT_EQ(GetFastGeometryHead()->pNext, block) << "newest first";
        expected += c.raised;
        EXPECT_EQ(g_iTotalAllocatedFastGeomMem, expected);
    }
    FreeAllFastGeometryBlocks();
    // Freeing must subtract the raised sizes too. The requests add up to 34 bytes and the raised
    // sizes to 64, so subtracting requests would leave 30 bytes in the total.
    EXPECT_EQ(g_iTotalAllocatedFastGeomMem, before);
    EXPECT_TRUE(Blocks().empty());
}

TEST_F(FastGeometryTest, OverTheBudgetTheStaleBlocksGoSaveSkyAndShadowBlocks)
{
    g_RendererCore.iCacheTimeoutFrames = 5;
    g_FrameState.m_iFrameCounter = 100;
    // The sizes are multiples of 16 already, so raising leaves them alone and these four blocks
    // add exactly 256 bytes.
    FastGeometryBlock_t* sky = AllocFastGeometryMemory(64, FASTGEOM_OWNER_SKY, 0, nullptr, 0);
    FastGeometryBlock_t* shadow = AllocFastGeometryMemory(64, FASTGEOM_OWNER_SHADOW_BUFFER, 1, nullptr, 0);
    FastGeometryBlock_t* old = AllocFastGeometryMemory(64, FASTGEOM_OWNER_CHUNK, 2, nullptr, 0);
    FastGeometryBlock_t* edge = AllocFastGeometryMemory(64, FASTGEOM_OWNER_CHUNK, 3, nullptr, 0);
    ASSERT_TRUE(sky && shadow && old && edge);
    old->iLastUse = 94;  // 6 scenes ago: older than the limit
    edge->iLastUse = 95; // exactly the limit: survives

    // At exactly the budget nothing is evicted.
    g_RendererCore.iFastGeomMemSize = int(g_iTotalAllocatedFastGeomMem);
    // The budget is compared with the total before the new block is added, and only a larger total
    // evicts. Here they are equal, so old stays despite its age of 6 scenes, and the 16 new bytes
    // then take the total over the budget.
    FastGeometryBlock_t* first = AllocFastGeometryMemory(16, FASTGEOM_OWNER_CHUNK, 4, nullptr, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Blocks().size(), 5u);

    // One byte over: the stale chunk goes, the block is made though the total stays over.
    g_RendererCore.iFastGeomMemSize = int(g_iTotalAllocatedFastGeomMem) - 1;
    // Both are now 100 scenes old against a limit of 5, so nothing but their owner kind can keep
    // them.
    sky->iLastUse = shadow->iLastUse = 0;
    FastGeometryBlock_t* second = AllocFastGeometryMemory(16, FASTGEOM_OWNER_CHUNK, 5, nullptr, 0);
    ASSERT_NE(second, nullptr);
    const std::vector<FastGeometryBlock_t*> blocks = Blocks();
    // Still five: old has gone and second has come, beside sky, shadow, edge and first.
    EXPECT_EQ(blocks.size(), 5u);
    for (FastGeometryBlock_t* b : blocks)
        EXPECT_NE(b->owner, 2u) << "the stale chunk block is gone";
    // The budget is no refusal: far over it, a block is still made.
    g_RendererCore.iFastGeomMemSize = 16;
    // The five blocks hold 224 bytes, and none of them may go: sky and shadow are exempt and the
    // rest are within the age limit. The new block brings them to 240 against a budget of 16.
    EXPECT_NE(AllocFastGeometryMemory(16, FASTGEOM_OWNER_CHUNK, 6, nullptr, 0), nullptr);
    EXPECT_GT(g_iTotalAllocatedFastGeomMem, g_RendererCore.iFastGeomMemSize);
    EXPECT_EQ(Blocks().size(), 6u);
}

std::vector<std::pair<uintptr_t, FastGeometryBlock_t*>> g_Released;
// The release hook is a plain function pointer and cannot carry state, so the calls are recorded
// in a global, which the test clears first. The block pointer is kept as a value and should not be
// followed once the block is freed.
void RecordRelease(uintptr_t owner, FastGeometryBlock_t* block)
{
    g_Released.push_back({owner, block});
}

// Stands in for the entry point that makes buffer names. OpenGL does not hand out 0 as a buffer
// name, so a 0 tells the allocator that it got no buffer.
GLvoid GLAPIENTRY GenNoBuffer(GLsizei n, GLuint* buffers)
{
    for (GLsizei i = 0; i < n; ++i)
        buffers[i] = 0;
}

TEST_F(FastGeometryTest, FreeingReleasesTheOwnerAndFailuresLeaveNothingLinked)
{
    g_Released.clear();
    SetFastGeometryOwnerRelease(FASTGEOM_OWNER_MODEL, &RecordRelease);
    FastGeometryBlock_t* block = AllocFastGeometryMemory(100, FASTGEOM_OWNER_MODEL, 0x1234, nullptr, 0);
    ASSERT_NE(block, nullptr);
    FreeFastGeometryMemory(block);
    ASSERT_EQ(g_Released.size(), 1u);
    EXPECT_EQ(g_Released[0].first, 0x1234u);
    // Sentinels are left alone.
    FreeFastGeometryMemory(GetFastGeometryHead());
    EXPECT_NE(GetFastGeometryHead()->pNext, nullptr);

    // A block whose buffer cannot be made: null, counted, nothing linked, total unchanged.
    const int64_t total = g_iTotalAllocatedFastGeomMem;
    const int failures = g_iFastGeomFailuresThisFrame;
    // The real entry point goes back right after the one failing call, because later allocations
    // and the following tests need real buffers.
    const auto saved = g_GL.GenBuffersARB;
    g_GL.GenBuffersARB = &GenNoBuffer;
    // Starts as a non-null value that must not be followed, so the check for null below proves
    // that a failed allocation writes the pointer and does not just leave it.
    FastGeometryBlock_t* out = reinterpret_cast<FastGeometryBlock_t*>(1);
    EXPECT_EQ(AllocFastGeometryMemory(32, FASTGEOM_OWNER_CHUNK, 1, &out, 0), nullptr);
    g_GL.GenBuffersARB = saved;
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(g_iFastGeomFailuresThisFrame, failures + 1);
    EXPECT_EQ(g_iTotalAllocatedFastGeomMem, total);
    EXPECT_TRUE(Blocks().empty());

    // A usage outside 0 to 2 is refused.
    EXPECT_EQ(AllocFastGeometryMemory(32, FASTGEOM_OWNER_CHUNK, 1, nullptr, 3), nullptr);
    EXPECT_TRUE(Blocks().empty());
    m_iExpectedAsserts = 1;
}

TEST_F(FastGeometryTest, IndexMemoryUnlockSendsTheWholeArray)
{
    uint32_t name = 0;
    auto* indices = static_cast<uint16_t*>(AllocIndexMemory(8 * sizeof(uint16_t), GEOMMEM_INDEX, &name));
    ASSERT_NE(indices, nullptr);
    ASSERT_NE(name, 0u);
    for (int i = 0; i < 8; ++i)
        indices[i] = uint16_t(i + 1);
    // The lock functions take the buffer name in a pointer-sized handle. It points to no memory.
    void* handle = reinterpret_cast<void*>(uintptr_t(name));
    // Offset and length are in bytes: 4 * 2 is 8 bytes, which is index 4, and 4 bytes are two
    // indices. The pointer returned lies in the system array, not in a mapped buffer.
    auto* write = static_cast<uint16_t*>(LockGeometryMemoryRange(indices, handle, 1, 4 * 2, 4));
    EXPECT_EQ(write, indices + 4);
    // The lock covered indices 4 and 5 only, but the size given here is the whole 16 bytes.
    // Nothing sent the other six before, so reading back 1 to 8 shows that the whole array went
    // up.
    UnlockGeometryMemoryRange(indices, handle, 1, 4 * 2, 8 * sizeof(uint16_t));
    uint16_t back[8] = {};
    g_GL.BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, name);
    g_GL.GetBufferSubDataARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0, sizeof(back), back);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(back[i], i + 1) << "index " << i << " of the range unlock";
    FreeIndexMemory(indices, GEOMMEM_INDEX, name);
    EXPECT_FALSE(g_GL.IsBufferARB(name));

    // Other kinds are plain memory.
    uint32_t none = 77;
    // The name starts at 77, so the 0 checked next must have been written by the call.
    void* plain = AllocIndexMemory(16, 1, &none);
    EXPECT_EQ(none, 0u);
    UnlockGeometryMemory(plain, nullptr, 1, 16); // a null handle does nothing
    FreeIndexMemory(plain, 1, 0);
}

// A quad drawn from a block (vertex positions in clip space) and by indices from an element buffer.
TEST_F(FastGeometryTest, AQuadDrawnFromABlockReadsBack)
{
    // With both matrices set to identity the positions below are clip coordinates: x from -1 to 0
    // is the left half of the screen.
    SetMatrixMode(2);
    GLLoadIdentity();
    SetMatrixMode(3);
    GLLoadIdentity();
    GLClearColor(0, 0, 0, 1);
    ClearBuffers(5);
    DisableTexture2D(0);
    SetDepthFunc(2);
    GLColor4ub(255, 128, 0, 255);

    const float left[4][3] = {{-1, -1, 0}, {0, -1, 0}, {0, 1, 0}, {-1, 1, 0}};
    FastGeometryBlock_t* block =
        AllocFastGeometryMemory(sizeof(left), FASTGEOM_OWNER_MESH_BUFFER, 0, nullptr, 1);
    ASSERT_NE(block, nullptr);
    // For this kind the handle is the block itself, and there is no system array to pass.
    void* mapping = LockGeometryMemory(nullptr, block, GEOMMEM_FAST_BLOCK);
    ASSERT_NE(mapping, nullptr);
    std::memcpy(mapping, left, sizeof(left));
    // The unlock has to come before the draw: OpenGL refuses to draw from a buffer that is still
    // mapped.
    UnlockGeometryMemory(nullptr, block, GEOMMEM_FAST_BLOCK, sizeof(left));
    EnableVertexArray();
    SetVertexPointer(nullptr, 12, 3, block, 0);
    DrawTriangleFan(0, 4);

    uint8_t rgb[3] = {};
    GLReadColorPixels(8, 24, 1, 1, rgb);
    EXPECT_EQ(rgb[0], 255);
    EXPECT_EQ(rgb[1], 128);
    GLReadColorPixels(56, 24, 1, 1, rgb);
    EXPECT_EQ(rgb[0], 0) << "the right half stays clear";

    // The right half through indices in an element buffer, from index 2 on.
    const float right[4][3] = {{0, -1, 0}, {1, -1, 0}, {1, 1, 0}, {0, 1, 0}};
    UploadVertexBufferData(block, right, sizeof(right));
    uint32_t name = 0;
    auto* indices = static_cast<uint16_t*>(AllocIndexMemory(6 * sizeof(uint16_t), GEOMMEM_INDEX, &name));
    // The two leading 9s point past the four vertices. They would spoil the quad if the start
    // index were ignored.
    const uint16_t values[6] = {9, 9, 0, 1, 2, 3};
    std::memcpy(indices, values, sizeof(values));
    UnlockGeometryMemory(indices, reinterpret_cast<void*>(uintptr_t(name)), 1, sizeof(values));
    GLColor4ub(0, 0, 255, 255);
    SetVertexPointer(nullptr, 12, 3, block, 0);
    // The start counts indices, not bytes: 2 skips the 9s and reads 0, 1, 2, 3 from the element
    // buffer.
    DrawIndexedQuads(4, nullptr, name, 2);
    GLReadColorPixels(56, 24, 1, 1, rgb);
    EXPECT_EQ(rgb[2], 255);
    GLReadColorPixels(8, 24, 1, 1, rgb);
    EXPECT_EQ(rgb[0], 255) << "the left half keeps its colour";

    // And from system memory: the same call without a buffer name.
    GLColor4ub(0, 255, 0, 255);
    SetVertexPointer(left, 12, 3, nullptr, 0);
    const uint16_t fan[6] = {0, 1, 2, 0, 2, 3};
    DrawIndexedTriangles(6, fan, 0, 0);
    GLReadColorPixels(8, 24, 1, 1, rgb);
    EXPECT_EQ(rgb[1], 255);
    FreeIndexMemory(indices, GEOMMEM_INDEX, name);
    DisableVertexArray();
    SetDepthFunc(4);
}

TEST_F(FastGeometryTest, ScratchBufferAndBoneTable)
{
    FreeAlignedScratchBuffer();
    ReserveAlignedScratchBuffer(1000);
    void* buffer = GetAlignedScratchBuffer();
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer) % 16, 0u);
    ReserveAlignedScratchBuffer(100);
    EXPECT_EQ(GetAlignedScratchBuffer(), buffer) << "never shrinks";
    EXPECT_EQ(GetAlignedScratchCapacity(), 1000);
    FreeAlignedScratchBuffer();
    EXPECT_EQ(GetAlignedScratchBuffer(), nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&g_BoneMatrixTable[1][0]) % 16, 0u);

    // Bones are transposed into slots 1 on; more than 255 warn and fill only the table.
    std::vector<float[16]> bones(300);
    // The value names its source: element 11 of bone 254 is 25411. Sixteen elements fit within a
    // step of 100, so no two are equal, and floats hold numbers of this size exactly.
    for (size_t b = 0; b < bones.size(); ++b)
        for (int i = 0; i < 16; ++i)
            bones[b][i] = float(b * 100 + size_t(i));
    const float slot0 = g_BoneMatrixTable[0][1];
    TransposeBoneMatrices(bones.data(), 300);
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, "300 bones"));
    EXPECT_EQ(g_BoneMatrixTable[0][1], slot0) << "slot 0 stays empty";
    EXPECT_EQ(g_BoneMatrixTable[1][1], bones[0][4]); // row 1, column 0 of bone 1
    EXPECT_EQ(g_BoneMatrixTable[1][4], bones[0][1]);
    // Bone 254 is the last to fit, in slot 255. Row 3, column 2 of the slot is element 14, and it
    // comes from row 2, column 3 of the bone, element 11, so 25411.
    EXPECT_EQ(g_BoneMatrixTable[255][3 * 4 + 2], bones[254][2 * 4 + 3]);

    // The profiling record and the fence hooks.
    FastGeometryBlock_t* block = AllocFastGeometryMemory(48, FASTGEOM_OWNER_CHUNK, 1, nullptr, 0);
    ASSERT_NE(block, nullptr);
    FillFastMemCacheEval();
    EXPECT_EQ(g_FastMemCacheEval.iBudget, g_RendererCore.iFastGeomMemSize);
    EXPECT_EQ(g_FastMemCacheEval.iAllocated, int32_t(g_iTotalAllocatedFastGeomMem));
    EXPECT_EQ(CreateFastGeometryFence(), 0u);
}

TEST_F(FastGeometryTest, StopWithoutStartDoesNothing)
{
    AllocFastGeometryMemory(20, FASTGEOM_OWNER_CHUNK, 1, nullptr, 0);
    m_Capture.Clear();
    DeInitFastGeometryMemory();
    EXPECT_TRUE(m_Capture.Contains(qtest::kSystem, "Deallocated fast Geometry Buffer."));
    // The 20 bytes were counted as 32. The stop frees the block itself, so the total reaches 0
    // without a call to free it.
    EXPECT_EQ(g_iTotalAllocatedFastGeomMem, 0);
    m_Capture.Clear();
    DeInitFastGeometryMemory();
    EXPECT_FALSE(m_Capture.Contains(qtest::kSystem, "Deallocated"));
    EXPECT_FALSE(IsFastGeometryMemoryActive());
    // Started again because the tear-down walks the block list and the following tests assert that
    // the memory is active.
    InitFastGeometryMemory();
    EXPECT_TRUE(
        m_Capture.Contains(qtest::kSystem, "Using ARB_vertex_buffer_object for fast geometry memory!"));
    ASSERT_TRUE(IsFastGeometryMemoryActive());
}

} // namespace
