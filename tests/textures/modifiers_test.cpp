// The built-in texture modifiers: exact texels of small sources, their output formats, the fatal
// and null results, their registration, and one applied by an upload and read back from OpenGL.
#include "texturetest.hpp"

#include <materials/qelcoreshaderregistry.hpp>
#include <materials/qelcoreshadertextures.hpp>

#include "messagecapture.hpp"

#include <kesto/kestomemory.hpp>

#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
using texturetest::TextureTest;

// Deleter for unique_ptr: modifier results go back through the kesto allocator, where the default
// deleter would call delete on them. unique_ptr skips it for a null result, so the cases without a
// result need no special handling.
struct Freed
{
    void operator()(uint8_t* p) const { KestoDealloc_dbg(p); }
};
using Texels = std::unique_ptr<uint8_t, Freed>;

// The modifier's result for a source of w x h texels of `bytes` bytes, with its internal format.
struct Result
{
    Texels data;
    // Starts at 0, so a modifier that leaves the format unset fails the comparisons with the GL
    // constants.
    unsigned int format = 0;
};
// Takes the source by value, so each call hands the modifier its own writable copy and a vector
// such as flat can be used for several modifiers. An empty source is passed as a null pointer, for
// the modifiers that compute their texels from the size and the parameter alone. The depth goes in
// as bits, so 3 bytes become 24.
Result Apply(VTexModifierFunc_t modifier, std::vector<uint8_t> source, int bytes, int w, int h,
             float parameter)
{
    Result r;
    r.data.reset(modifier(nullptr, bytes * 8, source.empty() ? nullptr : source.data(), 0, 0, w, h, 0,
                          r.format, parameter));
    return r;
}
// A source of w x h texels, each the given bytes.
std::vector<uint8_t> Flat(int w, int h, std::vector<uint8_t> texel)
{
    std::vector<uint8_t> out;
    for (int i = 0; i < w * h; ++i)
        out.insert(out.end(), texel.begin(), texel.end());
    return out;
}
// Widens the bytes to int so that they compare with plain int lists and print as numbers. There is
// no bounds check: from + count must stay within the result, whose texel size is the modifier's
// output size and not always that of the source.
std::vector<int> Bytes(const Result& r, size_t from, size_t count)
{
    return std::vector<int>(r.data.get() + from, r.data.get() + from + count);
}

// Each colour byte becomes 255 minus the byte at the other end of the texel: from 10, 20, 30 the
// first output is 255 - 30 = 225 and the last 255 - 10 = 245.
TEST(TextureModifiers, InvertRgbSwapsTheOuterBytesAndKeepsTheFourth)
{
    Result rgb = Apply(TexModInvertRgb, {10, 20, 30}, 3, 1, 1, 0.0f);
    EXPECT_EQ(Bytes(rgb, 0, 3), (std::vector<int>{225, 235, 245}));
    EXPECT_EQ(rgb.format, unsigned(GL_RGB));
    Result rgba = Apply(TexModInvertRgb, {10, 20, 30, 77}, 4, 1, 1, 0.0f);
    EXPECT_EQ(Bytes(rgba, 0, 4), (std::vector<int>{225, 235, 245, 77}));
    EXPECT_EQ(rgba.format, unsigned(GL_RGBA));
    // A grey source becomes grey RGB.
    Result grey = Apply(TexModInvertRgb, {5, 250}, 1, 2, 1, 0.0f);
    EXPECT_EQ(Bytes(grey, 0, 6), (std::vector<int>{250, 250, 250, 5, 5, 5}));
}

// Only a 32-bit source supplies the alpha; from 24 bits the 2 x 2 result is 16 bytes of 255,
// opaque white.
TEST(TextureModifiers, WhiteAndAlphaTakesTheFirstByteAsAlphaFrom32Bits)
{
    Result rgba = Apply(TexModWhiteAndAlpha, {40, 50, 60, 70}, 4, 1, 1, 0.0f);
    EXPECT_EQ(Bytes(rgba, 0, 4), (std::vector<int>{255, 255, 255, 40}));
    Result rgb = Apply(TexModWhiteAndAlpha, Flat(2, 2, {1, 2, 3}), 3, 2, 2, 0.0f);
    EXPECT_EQ(Bytes(rgb, 0, 16), std::vector<int>(16, 255));
    EXPECT_EQ(rgb.format, unsigned(GL_RGBA));
}

// Equal neighbours give differences of 0. A normal stored as bytes is then 128, 128, 255, the
// signed HILO pair is 0, 0 and the DSDT pair sits at its middle value 128.
TEST(TextureModifiers, BumpMapsOfAFlatImageAreNeutral)
{
    const std::vector<uint8_t> flat = Flat(4, 4, {90, 90, 90});
    Result normals = Apply(TexModBumpmapRgbVec, flat, 3, 4, 4, 500.0f);
    Result bump = Apply(BumpVectorModifier, flat, 3, 4, 4, 2.0f);
    Result hilo = Apply(TexModBumpmapHilo16, flat, 3, 4, 4, 100.0f);
    Result dsdt = Apply(TexModOffsetDsdt, flat, 3, 4, 4, 100.0f);
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_EQ(Bytes(normals, size_t(i) * 3, 3), (std::vector<int>{128, 128, 255})) << i;
        EXPECT_EQ(Bytes(bump, size_t(i) * 3, 3), (std::vector<int>{128, 128, 255})) << i;
        // The cast comes before the addition, so i * 2 counts 16-bit values: 4 bytes for each
        // texel.
        const auto* pair = reinterpret_cast<const int16_t*>(hilo.data.get()) + i * 2;
        EXPECT_EQ(pair[0], 0);
        EXPECT_EQ(pair[1], 0);
        EXPECT_EQ(Bytes(dsdt, size_t(i) * 2, 2), (std::vector<int>{128, 128})) << i;
    }
    EXPECT_EQ(normals.format, unsigned(GL_RGB));
    EXPECT_EQ(bump.format, unsigned(GL_RGB));
    EXPECT_EQ(hilo.format, unsigned(GL_SIGNED_HILO_NV));
    EXPECT_EQ(dsdt.format, unsigned(GL_DSDT_NV));
}

// The normal of each texel against one computed here from its wrapped neighbours.
TEST(TextureModifiers, NormalMapsFollowTheWrappedNeighbourDifferences)
{
    const int w = 4, h = 3;
    std::vector<uint8_t> source;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            source.insert(source.end(), {uint8_t(x * 40), uint8_t(y * 20), uint8_t((x * y) % 3 * 10)});
    // Height is the sum of the three colour bytes, 0 to 765. Adding h and w before the remainder
    // keeps the index valid for -1, which C++ would otherwise leave negative.
    auto height = [&](int x, int y)
    {
        const uint8_t* t = &source[size_t(((y + h) % h) * w + (x + w) % w) * 3];
        return t[0] + t[1] + t[2];
    };
    struct Case
    {
        VTexModifierFunc_t modifier;
        float parameter;
        double scale;
    };
    // Both cases come to a scale of 0.015 from different parameters, so the two modifiers are held
    // to the same normals.
    for (const Case& test :
         {Case{TexModBumpmapRgbVec, 300.0f, 300.0 * 0.00005}, Case{BumpVectorModifier, 150.0f, 0.015}})
    {
        const double scale = test.scale;
        const VTexModifierFunc_t modifier = test.modifier;
        const float parameter = test.parameter;
        Result r = Apply(modifier, source, 3, w, h, parameter);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                // Texel (0, 0) as an example: the wrapped left neighbour is 120 and the right one
                // 40, so a = 80 x 0.015 = 1.2; above is 40 and below 20, so c = 0.3. The length is
                // about 1.59 and the expected bytes are 32, 104 and 207.
                const double a = (height(x - 1, y) - height(x + 1, y)) * scale;
                const double c = (height(x, y - 1) - height(x, y + 1)) * scale;
                const double length = std::sqrt(a * a + c * c + 1.0);
                const std::vector<int> expected{int(128 - a / length * 127), int(128 - c / length * 127),
                                                int(128 + 127 / length)};
                // A tolerance of 1 is needed because the cut to int can turn a tiny rounding
                // difference into a whole step.
                const std::vector<int> got = Bytes(r, size_t(y * w + x) * 3, 3);
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(got[size_t(k)], expected[size_t(k)], 1) << x << "," << y << " byte " << k;
            }
    }
}

TEST(TextureModifiers, HeightDifferencesAreLimitedAndClamped)
{
    // Two columns, black then white: the step of 765 along x.
    const std::vector<uint8_t> step{0, 0, 0, 255, 255, 255};
    // The differences wrap in x, so the second column sees the black one again with the opposite
    // sign. The limit of 30000 keeps the value within 16 bits. With a single row the texel above
    // and the one below are the same, hence 0 for the second value.
    Result hilo = Apply(TexModBumpmapHilo16, step, 3, 2, 1, 100.0f);
    const auto* v = reinterpret_cast<const int16_t*>(hilo.data.get());
    EXPECT_EQ(v[0], 30000) << "the limit, not 76500";
    EXPECT_EQ(v[2], -30000) << "the wrapped step back";
    EXPECT_EQ(v[1], 0);
    Result dsdt = Apply(TexModOffsetDsdt, step, 3, 2, 1, 100.0f);
    EXPECT_EQ(dsdt.data.get()[0], 255) << "765 x 0.4 + 128 is above 255";
    // Byte 2 is the first of the second texel. Unlike the HILO map this one does not wrap at the
    // right edge, so the difference is 0 and only the offset of 128 remains.
    EXPECT_EQ(dsdt.data.get()[2], 128) << "the last column's neighbour is itself";
    // Fewer than 8 bits per texel: no result.
    unsigned int format = 0;
    uint8_t texel[4] = {};
    // Called directly, because Apply takes whole bytes and cannot ask for 4 bits.
    EXPECT_EQ(TexModBumpmapHilo16(nullptr, 4, texel, 0, 0, 1, 1, 0, format, 1.0f), nullptr);
    EXPECT_EQ(TexModBumpmapRgbVec(nullptr, 4, texel, 0, 0, 1, 1, 0, format, 1.0f), nullptr);
}

// Grey outputs of 3 bytes: the first byte of each texel of row y.
std::vector<int> Rows(const Result& r, int w, int h, int column = 0)
{
    std::vector<int> out;
    for (int y = 0; y < h; ++y)
        out.push_back(r.data.get()[size_t(y * w + column) * 3]);
    return out;
}

TEST(TextureModifiers, RampsAndFalloffsGiveTheirRows)
{
    // Three rows is the smallest height that gives a result; both the first and the last column
    // are read to show that the rows are constant along x.
    Result spot = Apply(TexModSpotCulling, {}, 3, 16, 3, 0.0f);
    EXPECT_EQ(Rows(spot, 16, 3, 0), (std::vector<int>{0, 127, 0}));
    EXPECT_EQ(Rows(spot, 16, 3, 15), (std::vector<int>{0, 127, 0}));
    // Row y of 4 gives 63.75 x y / 3, cut to int: 0, 21.25, 42.5 and 63.75.
    Result lookup = Apply(TexModShininessLookup, {}, 3, 2, 4, 0.5f);
    EXPECT_EQ(Rows(lookup, 2, 4), (std::vector<int>{0, 21, 42, 63})) << "k 1: exponent 1, factor 63.75";
    // The top row would reach 1275 and is clamped to 255, while the middle row's 0.5^128 vanishes
    // to 0.
    Result lookup8 = Apply(TexModShininessLookup, {}, 3, 1, 3, 12.0f);
    EXPECT_EQ(Rows(lookup8, 1, 3), (std::vector<int>{0, 0, 255})) << "k 8: 0.5^128 of 1275";
    Result linear = Apply(TexModLinearFalloff1D, {}, 3, 5, 1, 0.0f);
    // The image is 5 x 1; passing width 1 and height 5 makes Rows walk along x instead. The steps
    // are 255 x i / 4, cut to int.
    EXPECT_EQ(Rows(linear, 1, 5), (std::vector<int>{0, 63, 127, 191, 255}));
    // The peak is at row h / 2 = 2. Rows 1 and 3 lie half way out, where the cosine term is 0.5,
    // and 0.5 squared x 255 = 63.75 is cut to 63.
    Result z = Apply(TexModCylindricZFalloff, {}, 3, 1, 4, 0.0f);
    EXPECT_EQ(Rows(z, 1, 4), (std::vector<int>{0, 63, 255, 63}));
    for (const Result* r : {&spot, &lookup, &linear, &z})
        EXPECT_EQ(r->format, unsigned(GL_RGB8));
}

TEST(TextureModifiers, RadialShapesPeakAtTheCentre)
{
    Result xy = Apply(TexModCylindricXY, {}, 3, 4, 4, 0.0f);
    // (2, 2) is the centre, (0, 0) at radius sqrt(2) beyond 1, (1, 2) at radius 0.5.
    EXPECT_EQ(xy.data.get()[(2 * 4 + 2) * 3], 255);
    EXPECT_EQ(xy.data.get()[0], 0);
    EXPECT_EQ(xy.data.get()[(2 * 4 + 1) * 3], 63);
    // Every texel of an odd-sized image against the formula.
    const int w = 7, h = 5;
    // With odd sizes the centre (3.5, 2.5) falls between texels, so none has radius 0. The
    // nearest, (3, 2), has radius about 0.246 and a cosine term of about 0.858, which gives 187.
    Result odd = Apply(TexModCylindricXY, {}, 3, w, h, 0.0f);
    const float cx = w * 0.5f, cy = h * 0.5f, rx = 1.0f / cx, ry = 1.0f / cy;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            // The results are compared exactly, so the mix of float and double matters here:
            // another precision could move a product across a whole number.
            const double u = float((x - double(cx)) * rx), v = float((y - double(cy)) * ry);
            // The radius is limited to 1, where the cosine term reaches 0; beyond that it would
            // rise again and brighten the corners.
            const float c =
                float(std::cos(std::min(1.0, std::sqrt(u * u + v * v)) * 3.14159265358979323846) * 0.5 + 0.5);
            const int expected = std::min(255, int(255.0 * c * c));
            EXPECT_EQ(odd.data.get()[(y * w + x) * 3], expected) << x << "," << y;
        }
    Result falloff = Apply(TexModShininessFalloff, {}, 3, 4, 4, 1.0f);
    EXPECT_EQ(falloff.data.get()[(2 * 4 + 2) * 3], 45) << "15 + 30 at the centre";
    // Half way out the squared radius is 0.25, so the value is 45 / e, about 16.5, cut to 16.
    EXPECT_EQ(falloff.data.get()[(2 * 4 + 1) * 3], int(std::exp(-0.25 * 4.0) * 45.0));
    Result shape = Apply(TexModVolumetricFogShape, {}, 2, 4, 4, 0.0f);
    EXPECT_EQ(Bytes(shape, (2 * 4 + 2) * 2, 2), (std::vector<int>{255, 255}));
    // Here the cosine term is not squared: 0.5 x 255 = 127.5 gives 127, where the cylindric shape
    // has 63.
    EXPECT_EQ(Bytes(shape, (2 * 4 + 1) * 2, 2), (std::vector<int>{255, 127}));
    EXPECT_EQ(Bytes(shape, 0, 2), (std::vector<int>{255, 0}));
    EXPECT_EQ(shape.format, unsigned(GL_LUMINANCE_ALPHA));
}

TEST(TextureModifiers, AlphaBordersAndCumulativeProfiles)
{
    Result box = Apply(TexModGroundFogBoxClamp, {}, 2, 4, 4, 0.0f);
    int transparent = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
        {
            const bool border = x == 0 || y == 0 || x == 3 || y == 3;
            EXPECT_EQ(box.data.get()[(y * 4 + x) * 2 + 1], border ? 0 : 255) << x << "," << y;
            EXPECT_EQ(box.data.get()[(y * 4 + x) * 2], 255);
            transparent += border;
        }
    EXPECT_EQ(transparent, 12);
    // Height 2 leaves only the two end rows, 3 and 33 are odd, and the rule is the same for each:
    // alpha starts at 0, never falls and ends at 255.
    for (int h : {2, 3, 8, 33})
    {
        Result lookup = Apply(TexModVolumetricFogLookup, {}, 2, 2, h, 0.0f);
        // Below any alpha, so that row 0 passes with 0.
        int previous = -1;
        for (int y = 0; y < h; ++y)
        {
            // A row is two texels of luminance and alpha, 4 bytes, and offset 1 is the first
            // texel's alpha.
            const int alpha = lookup.data.get()[size_t(y) * 4 + 1];
            EXPECT_GE(alpha, previous) << h << " rising at row " << y;
            previous = alpha;
        }
        EXPECT_EQ(lookup.data.get()[1], 0) << h;
        EXPECT_EQ(lookup.data.get()[size_t(h - 1) * 4 + 1], 255) << h;
    }
    // Luminance rises along x and alpha along y, raised to the parameter: in the middle row 0.5
    // squared x 255 gives 63. Offset 6 is the start of row 1 and offset 16 the last of the nine
    // texels.
    Result lookup = Apply(TexModCreateBumpLookup, {}, 2, 3, 3, 2.0f);
    EXPECT_EQ(Bytes(lookup, 0, 6), (std::vector<int>{0, 0, 127, 0, 255, 0}));
    EXPECT_EQ(Bytes(lookup, 6, 2), (std::vector<int>{0, 63})) << "0.5 squared";
    EXPECT_EQ(Bytes(lookup, 16, 2), (std::vector<int>{255, 255}));
}

TEST(TextureModifiers, SpotCullingOfFewerThanThreeRowsIsFatal)
{
    // Set up before the modifier runs, so that the message is there to be searched.
    qtest::MessageCapture capture;
    Result r = Apply(TexModSpotCulling, {}, 3, 4, 2, 0.0f);
    EXPECT_EQ(r.data.get(), nullptr);
    EXPECT_TRUE(capture.Contains(qtest::kFatal, "outdated texture 'spotculling.tex' (see ChangeLog.html)"))
        << capture.Dump();
}

TEST_F(TextureTest, TheShaderInterfaceRegistersTheFifteenModifiersInOrder)
{
    const char* names[] = {"invert_rgb",         "whiteandalpha",      "createbumplookup",
                           "bumpmap_hilo16",     "offset_dsdt",        "bumpmap_rgbvec",
                           "shininess_falloff",  "cylindric_xy",       "cylindric_zfalloff",
                           "spotculling",        "volumetricfogshape", "volumetricfoglookup",
                           "groundfog_boxclamp", "linear_falloff_1d",  "shininess_lookup"};
    ASSERT_EQ(Quelta::Shaders.GetTextureModifierCount(), 16) << "\"nomodifier\" and the fifteen";
    for (int i = 0; i < 15; ++i)
    {
        const char* name = nullptr;
        const char* label = nullptr;
        VTexModifierFunc_t function = nullptr;
        // Index 0 is "nomodifier", which the built-in table does not hold, so registry index i + 1
        // belongs to table entry i. The assertion also stops the test before an unset name is
        // compared.
        ASSERT_EQ(Quelta::Shaders.GetTextureModifierFunction(i + 1, &name, &function, &label), 1);
        EXPECT_STREQ(name, names[i]);
        EXPECT_EQ(function, g_BuiltInTextureModifiers[i].m_pFunction);
        EXPECT_STREQ(label, g_BuiltInTextureModifiers[i].m_szLabel);
    }
    EXPECT_EQ(Quelta::Shaders.RegisterTextureModifierFunction("invert_rgb", TexModWhiteAndAlpha, ""), 0)
        << "a built-in name cannot be taken over";
}

// The dynamic-light passes' texture expression loads the file through the modifier: what OpenGL
// holds is the modifier's output.
TEST_F(TextureTest, AShaderTextureExpressionUploadsTheModifiersTexels)
{
    // The file is a gradient from 0 to 30, unlike the falloff, so texels that came straight from
    // the file would fail the comparison below.
    WriteTga("dummytex16.tga", 16, 16, 3,
             [](int x, int y, uint8_t* t) { t[0] = t[1] = t[2] = uint8_t(x + y); });
    VTextureObject* texture =
        ParseShaderTextureExpression("shininess_falloff(\"dummytex16.tga\",clamp,@3)", nullptr, false);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetModifierFunction(), &TexModShininessFalloff);
    int w = 0, h = 0;
    const std::vector<uint8_t> texels = ReadLevel(texture, 0, w, h);
    ASSERT_EQ(w, 16);
    // The parameter 3 matches the @3 of the expression. No source is passed: this modifier's
    // texels depend on the size and the parameter, and the size is the file's 16 x 16.
    Result expected = Apply(TexModShininessFalloff, {}, 3, 16, 16, 3.0f);
    // The read-back has 4 bytes per texel and the modifier's result 3, hence the two strides; the
    // first byte of each texel is compared.
    for (int i = 0; i < 16 * 16; ++i)
        ASSERT_EQ(texels[size_t(i) * 4], expected.data.get()[i * 3]) << "texel " << i;
}
} // namespace
