// Heightmap changes at run time: the texture manager's texel updates rebuild the heightfields over the
// changed rectangle, animated heightmaps rebuild when they pass a frame, and a static heightfield that
// changes is a fatal error.
#include "heightfieldworld.hpp"

#include "heightfieldprimitive.hpp"

#include <collision/qelcorecollisionmesh.hpp>
#include <materials/qelcoretexturemanager.hpp>
#include <services/qelcoreframestate.hpp>
#include <tables/qelcoreentitytables.hpp>

#include <engine/qelapitextureanim.hpp>

#include <kesto/vtextureobject.hpp>

using namespace hftest;

namespace
{
using Changes = HeightfieldTest;
} // namespace

TEST_F(Changes, TexelUpdatesRebuildTheHeightfieldsTheyMeet)
{
    // Two dynamic heightfields over one heightmap: the left half and the right half.
    VTextureObject* heightmap = Heightmap8("ch_shared", 33, 17, [](int, int) { return 127; });
    FieldDesc left, right;
    right.rect[0] = 16, right.rect[2] = 32;
    const int a = AddHeightfield(left, heightmap), b = AddHeightfield(right, heightmap);
    for (int f : {a, b})
        PrimDynamic[Heightfields[f].primitive] = 1;
    SetCamera(32, 32, 0);
    NextFrame();
    for (int f : {a, b})
        Prepare(f);
    EXPECT_EQ(Heightfields[a].triangleCount[0], 2u) << "flat";
    const uint32_t* levelB = Heightfields[b].levelTriangles;

    // The collision meshes a rebuild releases: the primitive's, once more with the release flag.
    static std::vector<int> s_Released;
    s_Released.clear();
    SetHeightfieldCollisionRelease([](int primitive) { s_Released.push_back(primitive); });
    Heightfields[a].releaseCollisionOnChange = 1;

    // A bump in the left half, reported in the frame the heightfields were prepared: the left one is
    // rebuilt, the right one (its rectangle not met) keeps its level and render data.
    std::vector<uint8_t> texels =
        Texels8(33, 17, [](int x, int y) { return x > 4 && x < 10 && y > 4 && y < 10 ? 200 : 127; });
    ASSERT_TRUE(g_TextureManager.UpdateColorMapRect(heightmap, texels.data(), 8, 5, 5, 5, 5, 0));
    EXPECT_GT(Heightfields[a].triangleCount[0], 2u);
    EXPECT_EQ(Heightfields[a].currentLod, HEIGHTFIELD_NO_LEVEL);
    EXPECT_EQ(Heightfields[a].renderCacheSlot, 0u);
    EXPECT_EQ(Heightfields[b].levelTriangles, levelB);
    const int primitiveA = int(Heightfields[a].primitive);
    EXPECT_EQ(s_Released, (std::vector<int>{primitiveA, primitiveA}));
    SetHeightfieldCollisionRelease(&UnloadWorldPrimitiveCollisionMesh);
    // The estimated box holds the bump (73 units below the quad, along -z).
    EXPECT_LE(PrimBox[Heightfields[a].primitive].m_iMinZ, -73);

    // Reported three frames after the right one was prepared, the change rebuilds it too.
    Prepare(b);
    NextFrame();
    NextFrame();
    NextFrame();
    ASSERT_TRUE(g_TextureManager.UpdateColorMapRect(heightmap, texels.data(), 8, 5, 5, 1, 1, 0));
    EXPECT_EQ(Heightfields[b].currentLod, HEIGHTFIELD_NO_LEVEL);
    EXPECT_EQ(Heightfields[b].renderCacheSlot, 0u);

    // A heightfield that is not dynamic must not change (the texture manager marks the heightfields
    // over a changed heightmap dynamic first).
    PrimDynamic[Heightfields[a].primitive] = 0;
    NextFrame();
    NextFrame();
    NextFrame();
    m_Capture.Clear();
    UpdateChangedHeightfield(a);
    EXPECT_TRUE(m_Capture.Contains(qtest::kFatal, "Static heightfield has been manipulated!"))
        << m_Capture.Dump();
}

TEST_F(Changes, AnimatedHeightmapsRebuildOnWholeFrames)
{
    VTextureObject* frames[2] = {Heightmap8("ch_frame0", 9, 9, [](int, int) { return 127; }),
                                 Heightmap8("ch_frame1", 9, 9, [](int x, int) { return 127 + 8 * x; })};
    FieldDesc desc;
    desc.rect[2] = desc.rect[3] = 8;
    const int field = AddHeightfield(desc, frames[0]);
    // The animation of the heightmap comes with the primitive's animation instance.
    RefCountedPtr<QelTextureAnimInstance_cl> animation =
        QelTextureAnimInstance_cl::CreateNewTextureAnim(frames, 2, ANIMTYPE_LOOP, 1.0f, 0);
    ASSERT_NE(animation.Get(), nullptr);
    const uint32_t primitive = Heightfields[field].primitive;
    PrimDynamic[primitive] = 1;
    PrimTextureAnim[primitive] = animation;
    EXPECT_FLOAT_EQ(GetHeightfieldHeight(4, 0, field), 0.0f);

    // Half a frame on: the same whole frame, nothing rebuilt.
    animation->SetAnimPhase(0.5f);
    const uint8_t* stream = Heightfields[field].splitStream[0];
    UpdateChangedHeightfield(field);
    EXPECT_EQ(Heightfields[field].splitStream[0], stream);
    // The next frame: its heights, and streams built for them.
    animation->SetAnimPhase(1.25f);
    EXPECT_EQ(animation->GetCurrentFrameNumber(), 1);
    EXPECT_FLOAT_EQ(GetHeightfieldHeight(4, 0, field), 32.0f);
    UpdateChangedHeightfield(field);
    EXPECT_EQ(Heightfields[field].animPhaseKey, 256u);
    // Rebuilt with the quick test from the sloped heights (its centroid, rounded toward the corner,
    // sees the slope as an error), where the flat frame gave two triangles.
    EXPECT_NE(Heightfields[field].splitStream[0], nullptr);
    EXPECT_GT(Heightfields[field].triangleCount[0], 2u);
    PrimTextureAnim[primitive] = nullptr;
    frames[0]->SetTextureAnimInfo(nullptr);
}
