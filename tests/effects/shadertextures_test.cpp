// Shader texture expressions, the shader texture path, cube maps of entities and files, the
// normalization cube map read back from OpenGL, and the stage references.
#include "effecttest.hpp"

#include "texbuild.hpp"

#include <engine/qelapicubemaphandle.hpp>
#include <engine/qelapishaders.hpp>
#include <engine/qelapivector.hpp>

#include <kesto/kestomemory.hpp>

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using effecttest::EffectTest;

// Gives the tests both ends of a texture's way through the engine: WriteTga makes a source file
// whose texels follow a formula, and Read fetches what OpenGL ended up with. A test can then work
// out any expected byte from the seed and the texel's position.
class ShaderTextures : public EffectTest
{
protected:
    // A width x width RGB TGA whose texel (x, y) is (seed + x, seed + y, seed).
    void WriteTga(const std::string& name, int width, int seed)
    {
        std::vector<uint8_t> texels(size_t(width) * size_t(width) * 3);
        for (int y = 0; y < width; ++y)
            for (int x = 0; x < width; ++x)
            {
                uint8_t* t = &texels[(size_t(y) * size_t(width) + size_t(x)) * 3];
                // The cast wraps above 255, so seed + width has to stay below 256 if the formula
                // is to hold. The largest case here is 90 + 3.
                t[0] = uint8_t(seed + x);
                t[1] = uint8_t(seed + y);
                t[2] = uint8_t(seed);
            }
        // The qualifier is needed because this method has the same name and hides the one in
        // texbuild.
        const std::vector<uint8_t> bytes = texbuild::WriteTga(width, width, 3, texels.data(), false, true);
        // A failed ASSERT leaves only this helper; the calling test runs on without the file.
        ASSERT_TRUE(m_Dir.Write(name, std::string(bytes.begin(), bytes.end()))) << name;
    }
    // Returns level 0 as RGBA, four bytes per texel whatever the internal format. The target is
    // either GL_TEXTURE_2D or one face of a cube map.
    static std::vector<uint8_t> Read(VTextureObject* texture, GLenum target)
    {
        // A face can be queried and read by its own target, but OpenGL binds a cube map only as a
        // whole.
        const GLenum binding = target == GL_TEXTURE_2D ? GL_TEXTURE_2D : GL_TEXTURE_CUBE_MAP;
        glBindTexture(binding, texture->m_handle);
        int width = 0, height = 0;
        glGetTexLevelParameteriv(target, 0, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(target, 0, GL_TEXTURE_HEIGHT, &height);
        // The sizes start at 0, so a texture without a level 0 gives an empty vector. Callers
        // therefore check the size before they index.
        std::vector<uint8_t> texels(size_t(width) * size_t(height) * 4);
        // The vector has no room for padding, which a larger alignment could add at the end of
        // each row.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        if (!texels.empty())
            glGetTexImage(target, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        glBindTexture(binding, 0);
        // The binds above went to OpenGL directly, past the texture manager, so what it remembers
        // about bound textures no longer holds.
        g_TextureManager.ResetTextureUnitCache();
        return texels;
    }
};

// The expression list caches by the whole text, so entries are told apart by spelling and not by
// the file they load. The indexes checked below follow the order in which the expressions were
// first parsed.
TEST_F(ShaderTextures, ModifierCallsLoadFromThePathWithTheirOptions)
{
    WriteTga("fx/wall_att.tga", 4, 10);
    SetShaderTexturePath("fx/");
    EXPECT_STREQ(GetShaderTexturePath(), "fx") << "one trailing separator goes";
    VTextureObject* clamped =
        ParseShaderTextureExpression("nomodifier(\"wall_att.tga\",clamp)", nullptr, false);
    ASSERT_NE(clamped, nullptr) << m_Capture.Dump();
    EXPECT_STREQ(clamped->GetFilename(), "fx/wall_att.tga");
    // The mask picks three options, as the other flag checks show: 0x300 is clamping, 0x80 forbids
    // compression and 0x01 asks for mipmaps.
    EXPECT_EQ(clamped->GetLoadFlags() & 0x381u, 0x300u) << "clamped, no mipmaps, compression allowed";
    // The blank before "clamp" stays part of the token, so it does not match the option. The text
    // also differs from the first one, which makes this a second entry.
    VTextureObject* repeated =
        ParseShaderTextureExpression("nomodifier(\"wall_att.tga\", clamp)", nullptr, false);
    ASSERT_NE(repeated, nullptr);
    EXPECT_EQ(repeated->GetLoadFlags() & 0x300u, 0u) << "\" clamp\" is no option";
    EXPECT_EQ(ParseShaderTextureExpression("NOMODIFIER(\"WALL_ATT.TGA\",CLAMP)", nullptr, false), clamped)
        << "the same text in other case is the cached texture";
    EXPECT_EQ(g_ShaderTextureList.FindByName("nomodifier(\"wall_att.tga\",CLAMP)"), 0);
    EXPECT_EQ(g_ShaderTextureList.FindByTexture(repeated), 1);

    VTextureObject* options =
        ParseShaderTextureExpression("mystery(\"wall_att.tga\",mipmap,nos3tc,@2.5)", nullptr, false);
    ASSERT_NE(options, nullptr) << "an unknown modifier is no modifier";
    EXPECT_EQ(options->GetLoadFlags() & 0x81u, 0x81u);
    // Index 2 is the third entry, the "mystery" one; "@2.5" is stored there as its modifier
    // parameter.
    EXPECT_EQ(g_ShaderTextureList.m_ModifierParams.Get(2), 2.5f);
    // The reference lends its entry's options to a plain file.
    WriteTga("fx/other.tga", 4, 20);
    VTextureObject* plain = ParseShaderTextureExpression("other.tga", clamped, true);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->GetLoadFlags() & 0x300u, 0x300u);
    EXPECT_EQ(ParseShaderTextureExpression("nomodifier(clamp)", nullptr, false), nullptr) << "no file named";
    EXPECT_EQ(ParseShaderTextureExpression("", nullptr, false), nullptr);
    // The four are clamped, repeated, options and plain. The upper-case text reused an entry, and
    // the two failed expressions added none.
    EXPECT_EQ(g_ShaderTextureList.m_iEntryCount, 4);
    // The path is global and TearDown does not reset it, so it would carry over into the next
    // test.
    SetShaderTexturePath(nullptr);
}

TEST_F(ShaderTextures, ComposedPaths)
{
    WriteTga("fx/there.tga", 2, 0);
    SetShaderTexturePath("fx");
    struct Row
    {
        const char* name;
        const char* path;
    };
    // A plain name gets the folder in front and ".TEX" behind, unless it has an extension, as
    // "a.b" does. A leading slash or backslash is dropped and keeps the folder away. The file that
    // exists under its given name, fx/there.tga, does not get a second "fx". Quotes are removed,
    // and an empty name stays empty.
    const Row rows[] = {{"wall", "fx\\wall.TEX"},           {"/root.tga", "root.tga"}, {"\\x\\y", "x\\y.TEX"},
                        {"\"fx/there.tga", "fx/there.tga"}, {"a.b\"", "fx\\a.b"},      {"", ""}};
    for (const Row& row : rows)
    {
        // SHADER_TEXTURE_PATH_LENGTH counts characters without the terminator, hence the extra
        // byte.
        char path[SHADER_TEXTURE_PATH_LENGTH + 1];
        ComposeShaderTexturePath(row.name, path);
        EXPECT_STREQ(path, row.path) << row.name;
    }
    char path[SHADER_TEXTURE_PATH_LENGTH + 1];
    ComposeShaderTexturePath(nullptr, path);
    EXPECT_STREQ(path, "");
    // A path longer than the buffer is cut with a warning, never past it.
    const std::string longName(400, 'a');
    m_Capture.Clear();
    ComposeShaderTexturePath(longName.c_str(), path);
    // The cut path fills the buffer exactly: 259 characters and the terminator.
    EXPECT_EQ(std::strlen(path), size_t(SHADER_TEXTURE_PATH_LENGTH));
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, "Texture path cut to 259 characters"));
    SetShaderTexturePath(longName.c_str());
    EXPECT_EQ(std::strlen(GetShaderTexturePath()), size_t(SHADER_TEXTURE_PATH_LENGTH));
    SetShaderTexturePath(nullptr);
    EXPECT_STREQ(GetShaderTexturePath(), "");
}

TEST_F(ShaderTextures, SplittingExpressions)
{
    struct Row
    {
        const char* expression;
        std::vector<std::string> tokens;
    };
    // Commas, equals signs and parentheses split the text, but not between quotes. An opening
    // quote at the start of a token is kept and the closing one is dropped, which marks the token
    // as quoted. Blanks are kept, and empty tokens vanish, so "f((,))g" gives just two.
    const Row rows[] = {
        {"nomodifier(\"a,b.tga\",clamp)", {"nomodifier", "\"a,b.tga", "clamp"}},
        {"x = y", {"x ", " y"}},
        {"f((,))g", {"f", "g"}},
        {"\"q(u)o\"te=1", {"\"q(u)ote", "1"}},
    };
    for (const Row& row : rows)
    {
        char buffer[SHADER_EXPRESSION_LENGTH];
        const char* tokens[SHADER_EXPRESSION_TOKENS];
        const int count = SplitTextureExpression(row.expression, buffer, tokens);
        // An ASSERT, because the loop below must not read entries of tokens that were not filled.
        ASSERT_EQ(count, int(row.tokens.size())) << row.expression;
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(tokens[i], row.tokens[size_t(i)]) << row.expression << " " << i;
    }
    // Bounds: 300 tokens keep 256, a 2000-character text keeps 1023 characters.
    std::string many;
    // The 300 pairs make 600 characters, which fit into the buffer, so only the token limit is
    // reached here.
    for (int i = 0; i < 300; ++i)
        many += "t,";
    char buffer[SHADER_EXPRESSION_LENGTH];
    const char* tokens[SHADER_EXPRESSION_TOKENS];
    m_Capture.Clear();
    EXPECT_EQ(SplitTextureExpression(many.c_str(), buffer, tokens), SHADER_EXPRESSION_TOKENS);
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, "cut to 256 tokens"));
    const std::string longText(2000, 'z');
    EXPECT_EQ(SplitTextureExpression(longText.c_str(), buffer, tokens), 1);
    // This length includes the terminator, unlike SHADER_TEXTURE_PATH_LENGTH, so 1023 characters
    // remain.
    EXPECT_EQ(std::strlen(tokens[0]), size_t(SHADER_EXPRESSION_LENGTH - 1));
}

// Checks the cube map twice: first that the uploaded faces come back from OpenGL unchanged, then
// that the built faces hold the right directions. Without the second part, a wrong face would
// still match itself.
TEST_F(ShaderTextures, TheNormalizationCubeMapReadsBackAsItsFaces)
{
    VTextureObject* cube = GetNormalizationCubeMap(16);
    ASSERT_NE(cube, nullptr);
    EXPECT_TRUE(cube->IsCubemap());
    EXPECT_EQ(ParseShaderTextureExpression("normalizationcubemap(64)", nullptr, false), cube);
    EXPECT_EQ(cube->GetTextureWidth(), 16) << "a later size does not change it";
    for (int face = 0; face < 6; ++face)
    {
        SCOPED_TRACE(face);
        // The caller owns the returned block and has to give it back with KestoDealloc_dbg.
        uint8_t* expected = BuildNormalizationCubeFace(face, 16);
        // The six face targets are consecutive values in the order +X, -X, +Y, -Y, +Z, -Z, the
        // order of the face index.
        const std::vector<uint8_t> back = Read(cube, GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face));
        ASSERT_EQ(back.size(), size_t(16 * 16 * 4));
        // All 16 x 16 x 4 = 1024 bytes must match, alpha included.
        EXPECT_EQ(std::memcmp(back.data(), expected, back.size()), 0);
        KestoDealloc_dbg(expected);
    }
    // Every texel holds the direction through it as OpenGL's cube faces lay them out, each
    // component c as 128 + 127 c (truncated) and alpha as 255 z, 0 where z is negative.
    const int n = 16;
    for (int face = 0; face < 6; ++face)
    {
        uint8_t* texels = BuildNormalizationCubeFace(face, n);
        ASSERT_NE(texels, nullptr);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
            {
                // For 16 texels, x = 0 gives -1, x = 8 gives 0 and x = 15 gives 0.875. Samples
                // thus lie on texel corners, and the axis goes through texel (8, 8).
                const float a = 2.0f * float(x) / n - 1.0f, b = 2.0f * float(y) / n - 1.0f;
                const float directions[6][3] = {{1, -b, -a}, {-1, -b, a}, {a, 1, b},
                                                {a, -1, -b}, {a, -b, 1},  {-a, -b, -1}};
                const float* d = directions[face];
                const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                const uint8_t* t = texels + (y * n + x) * 4;
                // The tolerance of 1 allows for the truncation, which the float formula here
                // leaves out.
                for (int c = 0; c < 3; ++c)
                    ASSERT_NEAR(float(t[c]), 128.0f + 127.0f * d[c] / length, 1.0f)
                        << "face " << face << " texel " << x << ", " << y << " channel " << c;
                ASSERT_NEAR(float(t[3]), std::max(0.0f, 255.0f * d[2] / length), 1.0f)
                    << "face " << face << " texel " << x << ", " << y;
            }
        KestoDealloc_dbg(texels);
    }
    // The texel through the face's centre points along its axis.
    uint8_t* plusZ = BuildNormalizationCubeFace(4, 2);
    // In a face of two texels the centre is texel (1, 1), which starts at byte (1 * 2 + 1) * 4 =
    // 12. Its direction is (0, 0, 1).
    EXPECT_EQ(std::vector<uint8_t>(plusZ + 12, plusZ + 16), (std::vector<uint8_t>{128, 128, 255, 255}));
    // Texel (0, 0) has the direction (-1, 1, 1) divided by 1.732, so each component is 0.577 in
    // size. 127 * 0.577 is 73.3, cut to 73 before 128 is added, which gives 55, 201 and 201. Alpha
    // is 255 * 0.577 = 147.
    EXPECT_EQ(std::vector<uint8_t>(plusZ, plusZ + 4), (std::vector<uint8_t>{55, 201, 201, 147}));
    KestoDealloc_dbg(plusZ);
    uint8_t* minusX = BuildNormalizationCubeFace(1, 2);
    EXPECT_EQ(minusX[3], 0) << "negative z: alpha 0";
    KestoDealloc_dbg(minusX);
    EXPECT_EQ(BuildNormalizationCubeFace(6, 2), nullptr);

    EXPECT_EQ(g_ShaderTextureList.ReleaseAll(), 1 + 1) << "the expression's entry and the cube map";
    // The list has let go of the cube map, yet the same object is returned, and the requested 32
    // is again ignored.
    EXPECT_EQ(GetNormalizationCubeMap(32), cube) << "found again by its name";
}

// Follows a texture from the library text through effect creation to OpenGL, then replaces it in
// new instances through effect parameters.
TEST_F(ShaderTextures, AStageTextureReadsBackItsFile)
{
    WriteTga("tex/check.tga", 4, 40);
    // The nos3tc option matters: lossy compression would break the exact texel comparison below.
    // Effect E names the shader as its fallback, and both parameters point at stage 0.
    VShaderFXLib* library =
        Library("fx/stage.ksf", "shader s\nfield StageCount = 1\nstage 0 SourceKind = texture\n"
                                "texture 0 = nomodifier(\"../tex/check.tga\",nos3tc)\n"
                                "param Tex Texture:0\nparam Cube CubeMap:0\nend\n"
                                "effect E\nfallback s\nend\n");
    QelCompiledEffect_cl* effect = Create(Effect(library, "E"));
    ASSERT_NE(effect, nullptr) << g_ShaderFXManager.GetLastError() << m_Capture.Dump();
    VTextureObject* texture = Pass(effect, 0).m_Stages[0].m_spTexture;
    ASSERT_NE(texture, nullptr) << m_Capture.Dump();
    EXPECT_STREQ(texture->GetFilename(), "tex/check.tga") << "relative to the library's folder";
    const std::vector<uint8_t> back = Read(texture, GL_TEXTURE_2D);
    ASSERT_EQ(back.size(), size_t(4 * 4 * 4));
    // Rows come back in the order WriteTga filled them, so y is the same on both sides and an
    // upside-down upload would fail on green.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
        {
            const uint8_t* t = &back[size_t(y * 4 + x) * 4];
            EXPECT_EQ(t[0], 40 + x);
            EXPECT_EQ(t[1], 40 + y);
            EXPECT_EQ(t[2], 40);
        }
    EXPECT_STREQ(GetShaderTexturePath(), "") << "the path is restored";

    // Texture parameters set the kind from what they give.
    QelCompiledEffect_cl* cube = Create(Effect(library, "E"), "Tex=normalizationcubemap");
    ASSERT_NE(cube, nullptr);
    // Kind 6 is a cube map, the value that "cubemap" gives in the stage's source kind. The library
    // itself declared a plain texture, so the parameter has replaced it.
    EXPECT_EQ(Pass(cube, 0).m_Stages[0].m_cSourceKind, 6);
    QelCompiledEffect_cl* entityCube = Create(Effect(library, "E"), "Cube=probe");
    ASSERT_NE(entityCube, nullptr);
    EXPECT_EQ(Pass(entityCube, 0).m_Stages[0].m_cSourceKind, 6);
    // No entity has this key, so the stage holds a placeholder named after it.
    EXPECT_STREQ(Pass(entityCube, 0).m_Stages[0].m_spTexture->GetFilename(), "<cubemap:probe>");
    QelCompiledEffect_cl* none = Create(Effect(library, "E"), "Tex=nomodifier(clamp)");
    // A texture that fails does not stop the effect from being created; the stage is simply left
    // without one.
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(Pass(none, 0).m_Stages[0].m_spTexture.Get(), nullptr) << "a texture that cannot be made";
}

// An expression and its entity may appear in either order. If the expression comes first, its
// texture waits in the pending list until a resolve finds the key; if the entity comes first, it
// gets the texture straight away and nothing is left pending.
TEST_F(ShaderTextures, CubeMapsOfEntitiesAndFiles)
{
    bool isHandle = true;
    VTextureObject* pending = ParseShaderTextureExpression("cubemap(\"probe\")", nullptr, false);
    ASSERT_NE(pending, nullptr);
    EXPECT_STREQ(pending->GetFilename(), "<cubemap:probe>");
    EXPECT_TRUE(pending->IsCubemap());
    EXPECT_EQ(g_ShaderTextureList.m_iPendingCount, 1);
    ResolvePendingCubeMapHandles(false);
    EXPECT_EQ(g_ShaderTextureList.m_iPendingCount, 1) << "no entity of that key yet";

    auto* probe =
        static_cast<CubeMapHandle_cl*>(Quelta::Game.CreateEntity("CubeMapHandle_cl", QelVector_cl()));
    ASSERT_NE(probe, nullptr);
    // The expression said "probe", so this also shows that keys are matched without regard to
    // case.
    probe->SetEntityKey("PROBE");
    ResolvePendingCubeMapHandles(true);
    EXPECT_EQ(g_ShaderTextureList.m_iPendingCount, 0);
    EXPECT_EQ(probe->m_spCubeMap.Get(), pending) << "the entity renders into the pending texture";
    EXPECT_EQ(GetCubeMapByName("probe", isHandle), pending);
    EXPECT_TRUE(isHandle);
    EXPECT_EQ(GetCubeMapByName("", isHandle), nullptr);

    // A new key of a cube-map entity: the texture is made and handed to it at once.
    auto* second =
        static_cast<CubeMapHandle_cl*>(Quelta::Game.CreateEntity("CubeMapHandle_cl", QelVector_cl()));
    // The key has to be set before the expression is parsed, otherwise the texture would go to the
    // pending list as above.
    second->SetEntityKey("mirror");
    VTextureObject* mirror = ParseShaderTextureExpression("cubemap(mirror)", nullptr, false);
    EXPECT_EQ(second->m_spCubeMap.Get(), mirror);
    EXPECT_EQ(g_ShaderTextureList.m_iPendingCount, 0);
    // Messages of another size change nothing.
    VTextureObject* other = nullptr;
    second->MessageFunction(0x10002, reinterpret_cast<intptr_t>(&other), 8);
    EXPECT_EQ(second->m_spCubeMap.Get(), mirror);

    // Six files; missing faces are named.
    for (const char* face : {"px", "nx", "py", "ny", "pz"})
        WriteTga(std::string("sky/") + face + ".tga", 4, 60);
    m_Capture.Clear();
    // One unreadable face does not make the whole expression fail: the texture is still returned,
    // and one warning names the face.
    VTextureObject* sky =
        ParseShaderTextureExpression("cubemapfiles(\"sky/px.tga\",\"sky/nx.tga\",\"sky/py.tga\",\"sky/"
                                     "ny.tga\",\"sky/pz.tga\",\"sky/nz.tga\")",
                                     nullptr, false);
    ASSERT_NE(sky, nullptr);
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, "Cube map face -Z 'sky/nz.tga' could not be read"))
        << m_Capture.Dump();
    EXPECT_EQ(m_Capture.Count(qtest::kWarning), 1);
    WriteTga("sky/nz.tga", 4, 90);
    // Written without quotes on purpose: the first text would find the cached cube map that still
    // lacks its -Z face.
    VTextureObject* full = ParseShaderTextureExpression(
        "cubemapfiles(sky/px.tga,sky/nx.tga,sky/py.tga,sky/ny.tga,sky/pz.tga,sky/nz.tga)", nullptr, false);
    ASSERT_NE(full, nullptr);
    EXPECT_TRUE(full->IsLoaded());
    const std::vector<uint8_t> minusZ = Read(full, GL_TEXTURE_CUBE_MAP_NEGATIVE_Z);
    ASSERT_EQ(minusZ.size(), size_t(4 * 4 * 4));
    EXPECT_EQ(minusZ[0], 90);
    // The last texel, (3, 3), starts at byte 60 and its green is byte 61: 90 + 3 = 93.
    EXPECT_EQ(minusZ[4 * 4 * 4 - 4 + 1], 93);

    // The entries are probe, mirror and the two cube maps made from files.
    EXPECT_EQ(g_ShaderTextureList.ReleaseAll(), 4) << "four entries; resolved references are not counted";
    probe->Free();
    second->Free();
}

TEST_F(ShaderTextures, EmptyCubeMapsCubeMapRenderingAndShaderTextureFiles)
{
    VTextureObject* empty = Quelta::Shaders.CreateEmptyCubemap("probe_empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->IsCubemap());
    EXPECT_STREQ(empty->GetFilename(), "probe_empty");
    EXPECT_EQ(empty->GetInternalFormat(), unsigned(GL_RGB8));
    EXPECT_EQ(Quelta::Shaders.CreateCubeMap(nullptr, QelVector_cl(), 64), 0);
    EXPECT_EQ(Quelta::Shaders.CreateCubeMap(empty, QelVector_cl(0, 0, 100), 64), 1) << "six faces rendered";

    // One face replaced, RGB at 24 bits; a face outside 0..5 or no texture is refused.
    uint8_t rgb[4 * 4 * 3];
    // The values run from 0 to 5 * 47 = 235 without wrapping, so every byte is different and a
    // swapped row or channel is noticed.
    for (size_t i = 0; i < sizeof(rgb); ++i)
        rgb[i] = uint8_t(5 * i);
    EXPECT_EQ(Quelta::Shaders.UploadCubemapFace(empty, 24, 4, 6, rgb), 0);
    EXPECT_EQ(Quelta::Shaders.UploadCubemapFace(empty, 24, 4, -1, rgb), 0);
    EXPECT_EQ(Quelta::Shaders.UploadCubemapFace(nullptr, 24, 4, 0, rgb), 0);
    // Face 3 is -Y, the target read back on the next line.
    ASSERT_EQ(Quelta::Shaders.UploadCubemapFace(empty, 24, 4, 3, rgb), 1);
    std::vector<uint8_t> face = Read(empty, GL_TEXTURE_CUBE_MAP_NEGATIVE_Y);
    ASSERT_EQ(face.size(), size_t(4 * 4 * 4));
    // The upload has three bytes per texel and the read-back four, hence the two strides. Alpha is
    // not compared.
    for (size_t texel = 0; texel < 16; ++texel)
        for (size_t c = 0; c < 3; ++c)
            EXPECT_EQ(face[texel * 4 + c], rgb[texel * 3 + c]) << "texel " << texel << " channel " << c;

    WriteTga("tex/shader.tga", 4, 30);
    // The three numbers after the name switch mipmaps, clamping and compression, as the flags of
    // the three loads in this test show.
    VTextureObject* clamped = Quelta::Shaders.LoadShaderTexture("tex/shader.tga", 0, 1, 0, nullptr, 0.0f);
    ASSERT_NE(clamped, nullptr) << m_Capture.Dump();
    EXPECT_EQ(clamped->GetLoadFlags() & 0x381u, 0x380u) << "clamped both ways, no mipmaps, not compressed";
    std::vector<uint8_t> back = Read(clamped, GL_TEXTURE_2D);
    ASSERT_EQ(back.size(), size_t(4 * 4 * 4));
    EXPECT_EQ(back[0], 30);
    EXPECT_EQ(back[(3 * 4 + 2) * 4 + 1], 33) << "texel (2, 3)";
    VTextureObject* compressed = Quelta::Shaders.LoadShaderTexture("tex/shader.tga", 0, 0, 1, nullptr, 0.0f);
    ASSERT_NE(compressed, nullptr);
    EXPECT_EQ(compressed->GetLoadFlags() & 0x381u, 0x0u) << "repeated, compression allowed";

    // The modifier gets its parameter and its pixels are uploaded: red becomes parameter x 10.
    auto modifier = [](VTextureObject*, int bitsPerPixel, uint8_t* data, int, int, int width, int height, int,
                       unsigned int&, float parameter) -> uint8_t*
    {
        // The step is the size of a pixel in bytes, so the modifier works for pixels with and
        // without alpha.
        const size_t step = size_t(bitsPerPixel / 8), count = size_t(width) * size_t(height);
        // The result is a new block from the engine's allocator, and the input is left as it was.
        auto* out = static_cast<uint8_t*>(KestoAlloc_dbg(count * step, __FILE__, __LINE__));
        std::memcpy(out, data, count * step);
        // Only the first byte of each pixel changes, so the green checked below must still come
        // from the file.
        for (size_t i = 0; i < count; ++i)
            out[i * step] = uint8_t(parameter * 10.0f);
        return out;
    };
    VTextureObject* modified = Quelta::Shaders.LoadShaderTexture("tex/shader.tga", 1, 0, 0, modifier, 2.5f);
    ASSERT_NE(modified, nullptr);
    // The same file with other options and a modifier must not be answered with the texture loaded
    // before.
    EXPECT_NE(modified, clamped);
    EXPECT_EQ(modified->GetLoadFlags() & 0x381u, 0x81u) << "repeated, mipmaps, not compressed";
    EXPECT_EQ(modified->GetModifierParameter(), 2.5f);
    back = Read(modified, GL_TEXTURE_2D);
    ASSERT_EQ(back.size(), size_t(4 * 4 * 4));
    EXPECT_EQ(back[0], 25);
    EXPECT_EQ(back[1], 30);
    EXPECT_EQ(Quelta::Shaders.LoadShaderTexture(nullptr, 0, 0, 1, nullptr, 0.0f), nullptr);
    m_Capture.Clear();
}

// Covers the three parsers behind light references, from the wrapped form down to the plain number
// with its limits.
TEST_F(ShaderTextures, StageReferences)
{
    struct Row
    {
        const char* text;
        bool ok;
        int value;
    };
    // The word and its parentheses must match exactly, including case and the closing one. "none"
    // counts as light 0, and a bare "#12" is accepted without the wrapper.
    const Row indexes[] = {{"LightsourceIndex(#3)", true, 3},
                           {"LightsourceIndex(none)", true, 0},
                           {"lightsourceindex(#3)", false, 0},
                           {"LightsourceIndex(#3", false, 0},
                           {"#12", true, 12},
                           {"", false, 0},
                           {"LightsourceIndex(nolight)", false, 0}};
    for (const Row& row : indexes)
    {
        // Starts at -1, which no row expects, so a parser that reports success without writing the
        // number is caught.
        int n = -1;
        EXPECT_EQ(ParseLightsourceIndex(row.text, n), row.ok) << row.text;
        if (row.ok)
        {
            EXPECT_EQ(n, row.value) << row.text;
        }
    }
    const std::string longInner = "LightsourceIndex(#" + std::string(600, '7') + ")";
    int n = 0;
    m_Capture.Clear();
    // The number itself is not checked, since 600 sevens do not fit into an int; only success and
    // the warning count.
    EXPECT_TRUE(ParseLightsourceIndex(longInner.c_str(), n));
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, "Light source reference cut to 511 characters"));

    struct Range
    {
        const char* text;
        int minimum, maximum;
        bool ok;
        int value;
    };
    // Numbers are read as in C: "0x10" is 16 and "010" is 8. A value out of range is still written
    // although the call returns false, as 16 and -4 show, whereas "x" writes nothing. A maximum of
    // -1 sets no upper limit, so 8 passes, but the minimum still applies and -4 fails against 0.
    const Range ranges[] = {{"#0x10", 0, 3, false, 16}, {"2", 0, 3, true, 2},   {"010", -1, -1, true, 8},
                            {"-4", 0, -1, false, -4},   {"x", 0, 3, false, -7}, {"#3", 0, 3, true, 3}};
    for (const Range& row : ranges)
    {
        // Row "x" expects this -7 back, which proves that text without a number leaves the
        // variable untouched.
        int value = -7;
        EXPECT_EQ(ParseIntInRange(row.text, value, row.minimum, row.maximum), row.ok) << row.text;
        EXPECT_EQ(value, row.value) << row.text;
    }
    EXPECT_FALSE(ParseLightSourceReference(nullptr, n));
    // The word "none" is matched with its case; "None" below is looked up as the key of a light
    // instead.
    EXPECT_TRUE(ParseLightSourceReference("none", n));
    EXPECT_EQ(n, 0);
    EXPECT_FALSE(ParseLightSourceReference("None", n)) << "no light of that key";
}
} // namespace
