// The opaque base pass over 20,000 quads in 200 polygon chunks over 16 surfaces (runs of 25 quads
// per surface) against the same geometry drawn with plain buffer draws: the chunks' own vertex
// buffers bound once per chunk, a texture bind where the surface changes and one fan per quad.
// A counting run first counts the OpenGL calls of one frame of each through the dispatch table and
// the state calls of the base pass that set a value already in effect; the redundant-free ideal is
// the state calls less those.
#include "headlessengine.hpp"

#include <materials/qelcoretexturemanager.hpp>
#include <renderer/qelcorebasepasses.hpp>
#include <renderer/qelcorefastgeom.hpp>
#include <renderer/qelcoregl.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcorepolygonchunks.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <services/qelcoreframestate.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcoreworldpolygons.hpp>

#include <engine/qelapisurface.hpp>

#include <kesto/kestomemory.hpp>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace
{
// Fills the engine's world tables with textured quads and compares the opaque base pass with a
// hand-written loop over the same chunk buffers. Prepare does the set-up once: it starts the
// engine, builds the world, draws a warm-up frame and counts one frame of each kind. For a count,
// InstallCounters swaps the entries of g_GL for wrappers that tally the call, check some of them
// for repeated values and forward to the saved function. The entries are put back before the timed
// loops, so counting costs them nothing. The tallies are globals, which allows one count at a
// time.
constexpr uint32_t kQuads = 20000;
constexpr uint32_t kChunks = 200;
constexpr uint32_t kPerChunk = kQuads / kChunks;
constexpr int kSurfaces = 16;
// With 100 quads to a chunk, four surfaces meet in each one. Chunk 1 has surfaces 1 to 4, and
// chunk 5 begins with surface 1 again.
constexpr uint32_t kRun = 25;

// ---- Counting the calls through the dispatch table

std::map<std::string, long> g_Calls;
long g_Redundant = 0;
bool g_Counting = false;

// The values last sent, per kind of state (with the unit where the state is per unit).
std::map<std::tuple<int, GLenum, GLenum>, long long> g_Last;
// What the latest counted calls selected. Inspect adds these to its keys and values, because the
// GL keeps some state per texture unit and a pointer call captures the bound array buffer.
GLenum g_ActiveUnit = GL_TEXTURE0, g_ClientUnit = GL_TEXTURE0;
GLuint g_ArrayBuffer = 0;

// Counts a state call as redundant when it sends the value already in effect.
void Track(int kind, GLenum a, GLenum b, long long value)
{
    const auto key = std::make_tuple(kind, a, b);
    const auto found = g_Last.find(key);
    // The first value seen for a key is not redundant, as nothing is known of the state before the
    // count. Enabling blending twice counts one redundant call; enable, disable, enable counts
    // none.
    if (found != g_Last.end() && found->second == value)
        ++g_Redundant;
    g_Last[key] = value;
}

// Capabilities that the GL holds separately for each texture unit. Inspect keys them by the active
// unit, so enabling 2D texturing on unit 0 and then on unit 1 does not pass for a repeat.
bool TextureCap(GLenum cap)
{
    return cap == GL_TEXTURE_2D || cap == GL_TEXTURE_CUBE_MAP || cap == GL_TEXTURE_GEN_S ||
           cap == GL_TEXTURE_GEN_T;
}

// Expands the engine's function lists into one pointer per entry point, null until InstallCounters
// saves the real function in it.
#define QEL_BENCH_REAL(ret, name, params, args) ret(GLAPIENTRY* real_##name) params = nullptr;
QEL_GL_CORE_FUNCTIONS(QEL_BENCH_REAL)
QEL_GL_EXTENSION_FUNCTIONS(QEL_BENCH_REAL)
#undef QEL_BENCH_REAL

void Before(const char* name)
{
    if (g_Counting)
        ++g_Calls[name];
}

// Redundancy of the state calls the passes make; every other call is only counted.
void Inspect(const char* name, GLenum a = 0, long long value = 0)
{
    if (!g_Counting)
        return;
    const std::string n = name;
    // Enable and Disable write the same state with the values 1 and 0. A Disable after an Enable
    // is therefore a change, and a second Disable a repeat.
    if (n == "Enable" || n == "Disable")
        Track(1, a, TextureCap(a) ? g_ActiveUnit : 0, n == "Enable");
    else if (n == "EnableClientState" || n == "DisableClientState")
        Track(2, a, a == GL_TEXTURE_COORD_ARRAY ? g_ClientUnit : 0, n == "EnableClientState");
    else if (n == "BindTexture")
        Track(3, a, g_ActiveUnit, value);
    else if (n == "ActiveTextureARB")
    {
        // Selecting a unit is a state call of its own. The selection is then remembered, as it
        // decides which key later per-unit calls fall under.
        Track(4, 0, 0, a);
        g_ActiveUnit = a;
    }
    else if (n == "ClientActiveTextureARB")
    {
        Track(5, 0, 0, a);
        g_ClientUnit = a;
    }
    else if (n == "BindBufferARB")
    {
        // Bindings are tracked per target, but the array buffer alone is remembered, since that is
        // the one the pointer calls capture.
        Track(6, a, 0, value);
        if (a == GL_ARRAY_BUFFER_ARB)
            g_ArrayBuffer = GLuint(value);
    }
    else if (n == "TexEnvi")
        Track(7, a, g_ActiveUnit, value);
    else if (n == "BlendFunc" || n == "DepthFunc" || n == "DepthMask" || n == "ShadeModel" ||
             n == "CullFace" || n == "FrontFace" || n == "AlphaFunc" || n == "Color4ub")
        Track(8, GLenum(std::hash<std::string>()(n)), 0, value);
    else if (n == "VertexPointer")
        Track(9, 0, 0, value ^ (long long)g_ArrayBuffer << 40);
    else if (n == "TexCoordPointer")
        Track(9, 1, g_ClientUnit, value ^ (long long)g_ArrayBuffer << 40);
}

// Wrappers of the calls whose arguments the redundancy needs; the rest only count.
void GLAPIENTRY CountEnable(GLenum cap)
{
    // The hand-written wrappers share one order: tally the name, compare the value with the last
    // one sent, then make the real call.
    Before("Enable");
    Inspect("Enable", cap);
    // Goes through the saved pointer. During a count g_GL.Enable is this wrapper, and calling it
    // here would recurse without end.
    real_Enable(cap);
}
void GLAPIENTRY CountDisable(GLenum cap)
{
    Before("Disable");
    Inspect("Disable", cap);
    real_Disable(cap);
}
void GLAPIENTRY CountEnableClientState(GLenum array)
{
    Before("EnableClientState");
    Inspect("EnableClientState", array);
    real_EnableClientState(array);
}
void GLAPIENTRY CountDisableClientState(GLenum array)
{
    Before("DisableClientState");
    Inspect("DisableClientState", array);
    real_DisableClientState(array);
}
void GLAPIENTRY CountBindTexture(GLenum target, GLuint texture)
{
    Before("BindTexture");
    // The texture is the value, while the target and the active unit form the key, so the same
    // texture bound on another unit is not a repeat.
    Inspect("BindTexture", target, texture);
    real_BindTexture(target, texture);
}
void GLAPIENTRY CountActiveTexture(GLenum unit)
{
    Before("ActiveTextureARB");
    Inspect("ActiveTextureARB", unit);
    real_ActiveTextureARB(unit);
}
void GLAPIENTRY CountClientActiveTexture(GLenum unit)
{
    Before("ClientActiveTextureARB");
    Inspect("ClientActiveTextureARB", unit);
    real_ClientActiveTextureARB(unit);
}
void GLAPIENTRY CountBindBuffer(GLenum target, GLuint buffer)
{
    Before("BindBufferARB");
    Inspect("BindBufferARB", target, buffer);
    real_BindBufferARB(target, buffer);
}
void GLAPIENTRY CountTexEnvi(GLenum target, GLenum pname, GLint param)
{
    Before("TexEnvi");
    Inspect("TexEnvi", pname, param);
    real_TexEnvi(target, pname, param);
}
void GLAPIENTRY CountBlendFunc(GLenum s, GLenum d)
{
    Before("BlendFunc");
    // Both factors are packed into one 64-bit value, the source in the upper half, so that a
    // change of either one counts as a new value.
    Inspect("BlendFunc", 0, (long long)s << 32 | d);
    real_BlendFunc(s, d);
}
void GLAPIENTRY CountDepthFunc(GLenum f)
{
    Before("DepthFunc");
    Inspect("DepthFunc", 0, f);
    real_DepthFunc(f);
}
void GLAPIENTRY CountDepthMask(GLboolean m)
{
    Before("DepthMask");
    Inspect("DepthMask", 0, m);
    real_DepthMask(m);
}
void GLAPIENTRY CountShadeModel(GLenum m)
{
    Before("ShadeModel");
    Inspect("ShadeModel", 0, m);
    real_ShadeModel(m);
}
void GLAPIENTRY CountCullFace(GLenum m)
{
    Before("CullFace");
    Inspect("CullFace", 0, m);
    real_CullFace(m);
}
void GLAPIENTRY CountVertexPointer(GLint size, GLenum type, GLsizei stride, const GLvoid* ptr)
{
    Before("VertexPointer");
    // Pointer, stride and size are folded into one value, and Inspect mixes in the bound array
    // buffer from bit 40 up. Offset 0 in buffer 1 and offset 0 in buffer 2 thus differ, although
    // the arguments are the same.
    Inspect("VertexPointer", 0, (long long)(uintptr_t)ptr ^ (long long)stride << 48 ^ size);
    real_VertexPointer(size, type, stride, ptr);
}
void GLAPIENTRY CountTexCoordPointer(GLint size, GLenum type, GLsizei stride, const GLvoid* ptr)
{
    Before("TexCoordPointer");
    // Inspect keys this by the client unit, as every unit has a texture coordinate array of its
    // own.
    Inspect("TexCoordPointer", 0, (long long)(uintptr_t)ptr ^ (long long)stride << 48 ^ size);
    real_TexCoordPointer(size, type, stride, ptr);
}

// Every other entry point: counted by name.
#define QEL_BENCH_COUNT(ret, name, params, args)                                                             \
    ret GLAPIENTRY Count_##name params                                                                       \
    {                                                                                                        \
        Before(#name);                                                                                       \
        return real_##name args;                                                                             \
    }
// Also generates wrappers for the calls handled by hand above. Which of the two ends up in the
// table is settled in InstallCounters.
QEL_GL_CORE_FUNCTIONS(QEL_BENCH_COUNT)
QEL_GL_EXTENSION_FUNCTIONS(QEL_BENCH_COUNT)
#undef QEL_BENCH_COUNT

void InstallCounters()
{
// Saves the present entry first, then replaces it if it is not null. An entry point the driver
// lacks stays null, so code that tests for it still finds it absent.
#define QEL_BENCH_INSTALL(ret, name, params, args)                                                           \
    real_##name = g_GL.name;                                                                                 \
    if (g_GL.name)                                                                                           \
        g_GL.name = Count_##name;
    QEL_GL_CORE_FUNCTIONS(QEL_BENCH_INSTALL)
    QEL_GL_EXTENSION_FUNCTIONS(QEL_BENCH_INSTALL)
#undef QEL_BENCH_INSTALL
    g_GL.Enable = CountEnable;
    // The hand-written wrappers must go in after the lists have been expanded: the expansion would
    // overwrite them, and it fills the saved pointers they forward to.
    g_GL.Disable = CountDisable;
    g_GL.EnableClientState = CountEnableClientState;
    g_GL.DisableClientState = CountDisableClientState;
    g_GL.BindTexture = CountBindTexture;
    // An extension entry may be null. The saved pointer is tested so that a wrapper is not
    // installed over nothing.
    if (real_ActiveTextureARB)
        g_GL.ActiveTextureARB = CountActiveTexture;
    if (real_ClientActiveTextureARB)
        g_GL.ClientActiveTextureARB = CountClientActiveTexture;
    if (real_BindBufferARB)
        g_GL.BindBufferARB = CountBindBuffer;
    g_GL.TexEnvi = CountTexEnvi;
    g_GL.BlendFunc = CountBlendFunc;
    g_GL.DepthFunc = CountDepthFunc;
    g_GL.DepthMask = CountDepthMask;
    g_GL.ShadeModel = CountShadeModel;
    g_GL.CullFace = CountCullFace;
    g_GL.VertexPointer = CountVertexPointer;
    g_GL.TexCoordPointer = CountTexCoordPointer;
}

// Puts all saved pointers back, null ones included, after which the frames call the driver
// directly again.
void RemoveCounters()
{
#define QEL_BENCH_RESTORE(ret, name, params, args) g_GL.name = real_##name;
    QEL_GL_CORE_FUNCTIONS(QEL_BENCH_RESTORE)
    QEL_GL_EXTENSION_FUNCTIONS(QEL_BENCH_RESTORE)
#undef QEL_BENCH_RESTORE
}

// Calls that draw, and queries: no state.
bool IsStateCall(const std::string& name)
{
    // The prefix test takes out all queries whose names begin with Get. What remains counts as
    // state, including matrix calls such as LoadIdentity.
    return name != "DrawArrays" && name != "DrawElements" && name != "GetError" &&
           name.rfind("Get", 0) != 0 && name != "IsEnabled" && name != "Finish" && name != "Flush";
}

// Totals of one counted frame. The redundant calls are contained in state as well, so state less
// redundant is the ideal.
struct CallCounts
{
    long state = 0, draws = 0, redundant = 0;
};

// ---- The world

benchsupport::HeadlessEngine* g_pEngine = nullptr;
std::vector<unsigned int> g_List;
// Slot 0 stays empty because surfaces are numbered from 1. These references keep the textures
// alive until main lets them go.
VTextureObjectPtr g_Textures[kSurfaces + 1];

void BuildWorld()
{
    g_RendererCore.bCheckGLErrors = 0;
    FreePrimitiveData();
    FreeWorldVertices();
    FreeVertexReferences();
    // Numbering starts at 1, so the tables get some spare entries. A quad takes four vertices and
    // five references: its vertex count, then its four vertex numbers.
    AllocatePrimitiveData(kQuads + 16);
    AllocateWorldVertices(4 * kQuads + 16);
    AllocateVertexReferences(5 * kQuads + 16);
    AllocateSurfaces(kSurfaces);
    SurfaceCounter = kSurfaces;
    for (int s = 1; s <= kSurfaces; ++s)
    {
        uint8_t texels[4 * 4 * 4];
        for (int i = 0; i < 16; ++i)
        {
            // Red rises and green falls with the surface number, from 15 and 240 on surface 1 to
            // 240 and 15 on surface 16, while blue varies across the texels.
            texels[4 * i] = uint8_t(s * 15), texels[4 * i + 1] = uint8_t(255 - s * 15);
            texels[4 * i + 2] = uint8_t(i * 16), texels[4 * i + 3] = 255;
        }
        g_TextureManager.CreateMemoryTexture(&g_Textures[s], 4, 4, GL_RGBA, GL_RGBA8, nullptr, 0.0f,
                                             BuildMemoryTextureFlags(false, false), texels, nullptr);
        WorldSurfaces[s].m_spBaseTexture = g_Textures[s].Get();
    }
    NumOfWorldPolys = 0;
    VertexCounter = 0;
    uint32_t ref = 1;
    for (uint32_t q = 1; q <= kQuads; ++q)
    {
        // 200 x 100 quads of 0.3 x 0.45 world units over the 64 x 48 view.
        const float x = float((q - 1) % 200) * 0.32f, y = float((q - 1) / 200) * 0.48f;
        // The quads are slightly smaller than their spacing of 0.32 by 0.48, so they never
        // overlap. Quad 202 is in column 1 of row 1, with its corner at (0.32, 0.48).
        const float corner[4][2] = {{0, 0}, {0.3f, 0}, {0.3f, 0.45f}, {0, 0.45f}};
        PrimType[q] = 0;
        PrimListKind[q] = PRIMLIST_FAN;
        PrimLit[q] = 0;
        PrimVisible[q] = 1;
        // Quads 1 to 25 get surface 1, quads 26 to 50 surface 2, and quad 401 starts over at
        // surface 1.
        PrimSurface[q] = int16_t(1 + ((q - 1) / kRun) % kSurfaces);
        PrimFirstVertexRef[q] = ref;
        // The count comes first and the vertex numbers follow it. Quad 1 fills slots 1 to 5 with
        // the count and vertices 1 to 4; quad 2 starts at slot 6 with vertices 5 to 8.
        VertexRefs[ref] = 4;
        for (uint32_t k = 0; k < 4; ++k)
        {
            const uint32_t v = ++VertexCounter;
            VertexPos[v] = VVertex3f(x + corner[k][0], y + corner[k][1], 0.0f);
            VertexU[v] = corner[k][0] * 1024.0f;
            VertexV[v] = corner[k][1] * 1024.0f;
            VertexRefs[ref + 1 + k] = v;
        }
        // Reads the references and positions just written, so it has to follow the corner loop.
        ComputePolygonPlane(4, &VertexRefs[ref + 1], q);
        ref += 5;
        NumOfWorldPolys = q;
    }
    // The next free slot, 5 x 20,000 + 1 = 100,001.
    VertexRefCounter = ref;
    // 200 chunks of 100 quads (the grouping alone would make chunks of 384).
    FreeChunkPrimitiveLists();
    for (uint32_t c = 1; c <= kChunks; ++c)
    {
        PolygonChunkRecord& record = PolygonChunks[c];
        // Clears the whole record, so that no vertex data or buffer from an earlier use is taken
        // for this chunk's.
        record = PolygonChunkRecord{};
        record.primitiveCount = kPerChunk;
        record.primitives =
            static_cast<uint32_t*>(KestoAlloc_dbg(sizeof(uint32_t) * kPerChunk, __FILE__, __LINE__));
        for (uint32_t i = 0; i < kPerChunk; ++i)
        {
            // Chunk 3 holds polygons 201 to 300. The list in the record and the back link in
            // PrimChunk must agree.
            const uint32_t p = (c - 1) * kPerChunk + i + 1;
            record.primitives[i] = p;
            PrimChunk[p] = c;
        }
    }
    NumPolygonChunks = kChunks;
    g_List.clear();
    for (uint32_t q = 1; q <= kQuads; ++q)
        g_List.push_back(q);

    // The viewport and the projection have the same extent, so one world unit covers one pixel.
    g_GL.Viewport(0, 0, 64, 48);
    g_GL.MatrixMode(GL_PROJECTION);
    g_GL.LoadIdentity();
    glOrtho(0, 64, 0, 48, -10, 10);
    g_GL.MatrixMode(GL_MODELVIEW);
    g_GL.LoadIdentity();
    InvalidateGLStateCache();
}

void EngineFrame()
{
    // Moves on before the pass, so that each call is a new frame to the engine.
    ++g_FrameState.m_iFrameCounter;
    RenderOpaquePrimitivesBasePass(int(g_List.size()), g_List.data());
}

// The same quads drawn with plain calls from the chunks' buffers.
void PlainFrame()
{
    // Needs an EngineFrame before it. BuildWorld gives the chunk records just their polygon lists;
    // the vertex data, buffers and draw ranges read below are filled in by the engine's pass.
    g_GL.ActiveTextureARB(GL_TEXTURE0);
    g_GL.ClientActiveTextureARB(GL_TEXTURE0);
    g_GL.Enable(GL_TEXTURE_2D);
    g_GL.TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    g_GL.EnableClientState(GL_VERTEX_ARRAY);
    g_GL.EnableClientState(GL_TEXTURE_COORD_ARRAY);
    // No generated texture has the name 0, so the first quad always binds. The value is kept
    // across chunks, and with a new surface every 25 quads a frame makes 800 binds.
    GLuint bound = 0;
    for (uint32_t c = 1; c <= kChunks; ++c)
    {
        const PolygonChunkRecord& record = PolygonChunks[c];
        const bool fast = record.fastBlock != nullptr;
        // With the vertices in a buffer object the base is null and the pointers below are byte
        // offsets. Otherwise buffer 0 is bound and they are addresses in client memory.
        const char* base = fast ? nullptr : reinterpret_cast<const char*>(record.vertexData);
        g_GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, fast ? record.fastBlock->iBuffer : 0);
        g_GL.VertexPointer(3, GL_FLOAT, 64, base);
        g_GL.TexCoordPointer(2, GL_FLOAT, 64, base + 12);
        for (uint32_t i = 0; i < record.primitiveCount; ++i)
        {
            const uint32_t p = record.primitives[i];
            const GLuint texture = WorldSurfaces[PrimSurface[p]].m_spBaseTexture->m_handle;
            if (texture != bound)
            {
                g_GL.BindTexture(GL_TEXTURE_2D, texture);
                bound = texture;
            }
            g_GL.DrawArrays(GL_TRIANGLE_FAN, GLint(record.firstVertex[i]), GLsizei(record.vertexCount[i]));
        }
    }
    g_GL.BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    g_GL.DisableClientState(GL_TEXTURE_COORD_ARRAY);
    g_GL.DisableClientState(GL_VERTEX_ARRAY);
    g_GL.Disable(GL_TEXTURE_2D);
    // The state was changed without the engine's cache, which would otherwise skip calls that the
    // next EngineFrame needs.
    InvalidateGLStateCache();
}

CallCounts CountFrame(void (*frame)())
{
    g_Calls.clear();
    // Forgetting the last values makes every count start from unknown state, so both frames are
    // judged by the same rule.
    g_Last.clear();
    g_Redundant = 0;
    InstallCounters();
    g_Counting = true;
    frame();
    g_Counting = false;
    RemoveCounters();
    CallCounts counts;
    // Draws and state calls are added up separately; queries, Finish and Flush fall into neither
    // sum.
    for (const auto& [name, n] : g_Calls)
    {
        if (name == "DrawArrays" || name == "DrawElements")
            counts.draws += n;
        else if (IsStateCall(name))
            counts.state += n;
    }
    counts.redundant = g_Redundant;
    return counts;
}

// Both benchmarks call this, and the first call does the work. Later calls report whether the
// engine started, also after a failure, since the pointer remains set.
bool Prepare()
{
    if (g_pEngine)
        return g_pEngine->Started();
    g_pEngine = new benchsupport::HeadlessEngine();
    if (!g_pEngine->Started())
        return false;
    BuildWorld();
    // The first frame builds the caches and the fast copies.
    EngineFrame();
    g_GL.Finish();
    // Counted after the warm-up frame, so the calls that build the caches are not included.
    const CallCounts engine = CountFrame(EngineFrame);
    const CallCounts plain = CountFrame(PlainFrame);
    std::printf("GL calls per frame: base pass %ld state calls (%ld sending a value in effect: ideal %ld), "
                "%ld draws; "
                "plain buffer draws %ld state calls, %ld draws\n",
                engine.state, engine.redundant, engine.state - engine.redundant, engine.draws, plain.state,
                plain.draws);
    // With 1,000 state calls of which 100 are redundant, the ideal is 900 and the first ratio
    // 1.111.
    std::printf("state calls: base pass / redundant-free ideal = %.3f, base pass / plain = %.3f\n",
                double(engine.state) / double(engine.state - engine.redundant),
                double(engine.state) / double(plain.state));
    return true;
}

void BM_OpaqueBasePass(benchmark::State& state)
{
    // Set-up, counting and printing happen here, ahead of the loop and so outside the timing.
    if (!Prepare())
    {
        state.SkipWithError("no engine");
        return;
    }
    for (auto _ : state)
    {
        EngineFrame();
        // Without the wait the loop would time the issuing of the calls, not their completion.
        g_GL.Finish();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kQuads);
}
BENCHMARK(BM_OpaqueBasePass)->Unit(benchmark::kMillisecond);

void BM_PlainBufferDraws(benchmark::State& state)
{
    if (!Prepare())
    {
        state.SkipWithError("no engine");
        return;
    }
    for (auto _ : state)
    {
        PlainFrame();
        g_GL.Finish();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kQuads);
}
BENCHMARK(BM_PlainBufferDraws)->Unit(benchmark::kMillisecond);
} // namespace

// Written out instead of using BENCHMARK_MAIN because the globals need an ordered release after
// the last benchmark.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The textures go while the engine still exists. Left to static destruction, they would be
    // released after it was deleted.
    for (auto& texture : g_Textures)
        texture = nullptr;
    // Still null if a filter selected no benchmark, which delete allows.
    delete g_pEngine;
    return 0;
}
