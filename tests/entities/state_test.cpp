// The entity's setters and queries against the core slot they read and write, boxes, keys and
// variables, exclusive shadow lights, event areas (with the mended buffer bound), event makers,
// shaders, portals, the shadow-volume test and the debug drawing.
#include "entitytest.hpp"

#include <engine/qelapieventarea.hpp>
#include <engine/qelapilightsource.hpp>
#include <engine/qelapimath.hpp>
#include <engine/qelapimodelinterface.hpp>
#include <engine/qelapishadereffect.hpp>
#include <engine/qelapisurface.hpp>

#include <materials/qelcoreshaderfx.hpp>
#include <materials/qelcoreshaders.hpp>
#include <models/qelcoremodel.hpp>
#include <models/qelcoremodelbuild.hpp>
#include <services/qelcoreframestate.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <world/qelcorevisibility.hpp>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using entitytest::EntityFixture;
using entitytest::MatrixNear;
using entitytest::VectorNear;

namespace
{
using State = EntityFixture;

// Tests pass the same name to Create to give an entity this model, and hold the result in a
// QelModelInterfacePtr for as long as they need it.
QelModelInterface_cl* MemoryModel(const char* name)
{
    return K_NEW QelModelInterface_cl(QelModelInterface_cl::KIND_MEMORY, name, QelVector_cl());
}

// Two root bones added through the construction operations: "arm" with a box from 0 to 1.5 along
// x (in hundredths), and a bone without a name.
void AddTwoBones(CoreModel* core)
{
    // The bone count must cover both AddBone calls below. The other counts are zero because the
    // tests that use this model look at bones alone.
    ModelCreateInfo_t info;
    info.iSurfaceCount = info.iVertexCount = info.iPolygonCount = 0;
    info.iBoneCount = 2;
    info.iMuscleFrameCount = info.iMuscleAnimCount = 0;
    AllocateModelArrays(info, core);
    // The first three numbers are the minimum corner and the last three the maximum, so 150 in
    // fourth place is the maximum x.
    const int32_t armBox[6] = {0, 0, 0, 150, 0, 0}, noBox[6] = {};
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The order fixes the bone numbers: "arm" is bone 0 and the nameless one is bone 1, which the
    // name and drawing checks rely on.
    AddBone(core, "arm", 0, 0, 0, armBox, identity, 0, nullptr, nullptr, 0);
    AddBone(core, nullptr, 0, 0, 0, noBox, identity, 0, nullptr, nullptr, 0);
}

// Records command notifications of its parent.
class CommandChild : public QelModuleSystemChild_cl
{
public:
    // Keeping the whole sequence lets a test notice a repeated notification as well as a missing
    // one.
    void ModSysNotifyFunctionCommand(int command) override { m_commands.push_back(command); }
    std::vector<int> m_commands;
};

// An event area of four planes: -10 < x < 10 and -10 < y < 10.
QelEventArea_cl* SquareArea(const char* key)
{
    // A point is inside when normal · point + distance is positive for each plane: (1, 0, 0, 10)
    // gives x + 10 > 0, so x > -10. Nothing bounds z. The caller deletes the area.
    auto* area = K_NEW QelEventArea_cl(key);
    area->AddPlane(QelPlane_cl(1, 0, 0, 10));
    area->AddPlane(QelPlane_cl(-1, 0, 0, 10));
    area->AddPlane(QelPlane_cl(0, 1, 0, 10));
    area->AddPlane(QelPlane_cl(0, -1, 0, 10));
    return area;
}
} // namespace

TEST_F(State, SimpleSettersWriteTheirSlotAndTheQueriesReadIt)
{
    QelBaseEntity_cl* e = Create();
    const uint32_t n = e->GetNumber();
    // One row of the table: set performs the change, slot reads the core array directly, and query
    // asks the entity. Reading both ways shows whether the setter or the getter is at fault when a
    // row fails.
    struct Case
    {
        const char* name;
        std::function<void()> set;
        // long long holds a negative distance such as -40 and an unsigned mask such as 0xFFFFFFFF
        // alike, so one comparison serves every row.
        std::function<long long()> slot;
        std::function<long long()> query;
        long long expected;
        // Separate from the slot value because some queries reduce or invert it: a foreground
        // value of 3 reads back as 1, and a flags slot of 0 reads back as "no renormalisation" 1.
        long long expectedQuery;
    };
    // The rows share one entity and run in order, so some depend on the row before: the negative
    // LOD distance is ignored and still shows the 64000 left by the capped one. A mask of 6 is
    // binary 110, and with its lowest bit clear the entity counts as invisible. LOD bias is
    // clamped to -30 and 100. The last two rows write the slot themselves and pack two answers
    // into one number, pre-basepass in the tens and post-basepass in the units, so 10 means the
    // first alone and 1 the second alone.
    const Case cases[] = {
        {"visible bit mask", [&] { e->SetVisibleBitmask(0x12); }, [&] { return ObjectVisibleBitmask[n]; },
         [&] { return e->GetVisibleBitmask(); }, 0x12, 0x12},
        {"invisible", [&] { e->SetInvisible(1); }, [&] { return ObjectVisibleBitmask[n]; },
         [&] { return e->IsInvisible(); }, 0, 1},
        {"visible again", [&] { e->SetInvisible(0); }, [&] { return ObjectVisibleBitmask[n]; },
         [&] { return e->IsInvisible(); }, 0xFFFFFFFFll, 0},
        {"mask without bit 1", [&] { e->SetVisibleBitmask(6); }, [&] { return ObjectVisibleBitmask[n]; },
         [&] { return e->IsInvisible(); }, 6, 1},
        {"foreground", [&] { e->SetAlwaysInForeGround(3); }, [&] { return ObjectAlwaysInForeground[n]; },
         [&] { return e->IsObjectAlwaysInForegroundEnabled(); }, 3, 1},
        {"exclude from vis test", [&] { e->SetExcludeFromVisTest(1); },
         [&] { return ObjectExcludeFromVisTest[n]; }, [&] { return e->GetExcludeFromVisTest(); }, 1, 1},
        {"far clip", [&] { e->SetFarClipDistance(-40); }, [&] { return ObjectFarClipDistance[n]; },
         [&] { return e->GetFarClipDistance(); }, -40, -40},
        {"animation LOD", [&] { e->SetAnimationLODDistance(500); },
         [&] { return ObjectAnimationLODDistance[n]; }, [&] { return e->GetAnimationLODDistance(); }, 500,
         500},
        {"animation LOD capped", [&] { e->SetAnimationLODDistance(70000); },
         [&] { return ObjectAnimationLODDistance[n]; }, [&] { return e->GetAnimationLODDistance(); }, 64000,
         64000},
        {"animation LOD negative ignored", [&] { e->SetAnimationLODDistance(-5); },
         [&] { return ObjectAnimationLODDistance[n]; }, [&] { return e->GetAnimationLODDistance(); }, 64000,
         64000},
        {"cast shadows 2 is off", [&] { e->SetCastShadows(2); }, [&] { return ObjectCastShadows[n]; },
         [&] { return e->GetCastShadows(); }, 0, 0},
        {"cast shadows 1", [&] { e->SetCastShadows(1); }, [&] { return ObjectCastShadows[n]; },
         [&] { return e->GetCastShadows(); }, 1, 1},
        {"sorting key", [&] { e->SetPrimarySortingKey(-5); }, [&] { return ObjectPrimarySortingKey[n]; },
         [&] { return e->GetPrimarySortingKey(); }, -5, -5},
        {"translucency z", [&] { e->SetTranslucencyWriteToZBuffer(0); },
         [&] { return ObjectTranslucencyWriteToZBuffer[n]; },
         [&] { return e->IsTranslucencyWriteToZBufferEnabled(); }, 0, 0},
        {"LOD bias low", [&] { e->SetLODBias(-100); }, [&] { return ObjectLODBias[n]; },
         [&] { return e->GetLODBias(); }, -30, -30},
        {"LOD bias high", [&] { e->SetLODBias(120); }, [&] { return ObjectLODBias[n]; },
         [&] { return e->GetLODBias(); }, 100, 100},
        {"light influence", [&] { e->SetLightInfluenceBitMask(0x80000001u); },
         [&] { return ObjectLightInfluenceBitMask[n]; }, [&] { return e->GetLightInfluenceBitMask(); },
         0x80000001ll, 0x80000001ll},
        {"shadow volume distance 0", [&] { e->SetMaxShadowVolumeDistance(0); },
         [&] { return (long long)ObjectModelInstance[n].m_fMaxShadowVolumeDistance; },
         [&] { return (long long)e->GetMaxShadowVolumeDistance(); }, 64000, 64000},
        {"shadow volume distance", [&] { e->SetMaxShadowVolumeDistance(250); },
         [&] { return (long long)ObjectModelInstance[n].m_fMaxShadowVolumeDistance; },
         [&] { return (long long)e->GetMaxShadowVolumeDistance(); }, 250, 250},
        {"no renormalisation", [&] { e->SetObjectNoMatrixRenormalization(1); },
         [&] { return ObjectModelInstance[n].m_iFlags; },
         [&] { return e->GetObjectNoMatrixRenormalization(); }, 0, 1},
        {"renormalisation", [&] { e->SetObjectNoMatrixRenormalization(0); },
         [&] { return ObjectModelInstance[n].m_iFlags; },
         [&] { return e->GetObjectNoMatrixRenormalization(); }, 1, 0},
        {"pre-basepass shaders", [&] { ObjectShaderPassFlags[n] = 1; },
         [&] { return ObjectShaderPassFlags[n]; },
         [&] { return e->HasPreBasepassShaders() * 10 + e->HasPostBasepassShaders(); }, 1, 10},
        {"post-basepass shaders", [&] { ObjectShaderPassFlags[n] = 2; },
         [&] { return ObjectShaderPassFlags[n]; },
         [&] { return e->HasPreBasepassShaders() * 10 + e->HasPostBasepassShaders(); }, 2, 1},
    };
    for (const Case& c : cases)
    {
        c.set();
        EXPECT_EQ(c.slot(), c.expected) << c.name;
        EXPECT_EQ(c.query(), c.expectedQuery) << c.name;
    }
    // One call fills two slots, which does not fit the one-slot rows above.
    e->SetCollisionMeshDetail(3, 4);
    EXPECT_EQ(ObjectCollisionMeshDetailA[n], 3);
    EXPECT_EQ(ObjectCollisionMeshDetailB[n], 4);
}

TEST_F(State, CacheRelevantSettersMarkTheCacheOnlyOnAChange)
{
    QelBaseEntity_cl* e = Create();
    const uint32_t n = e->GetNumber();
    // Cleared by hand before each step, so a 1 afterwards can come only from the setter being
    // tested.
    ObjectCacheInvalid[n] = 0;
    e->SetReceivesNoWorldShadows(1); // the value from Init
    EXPECT_EQ(ObjectCacheInvalid[n], 0);
    e->SetReceivesNoWorldShadows(0);
    EXPECT_EQ(ObjectCacheInvalid[n], 1);
    EXPECT_EQ(e->IsReceivesNoWorldShadowsEnabled(), 0);

    ObjectCacheInvalid[n] = 0;
    // All zero is the colour a new entity already has, so this call changes nothing.
    e->SetAmbientColor(VColorRef(0, 0, 0, 0));
    EXPECT_EQ(ObjectCacheInvalid[n], 0) << "the stored colour";
    e->SetAmbientColor(VColorRef(10, 20, 30, 40));
    EXPECT_EQ(ObjectCacheInvalid[n], 1);
    EXPECT_EQ(e->GetAmbientColor(), VColorRef(10, 20, 30, 40));

    g_FrameState.m_iFrameCounter = 500;
    // Set to a nonzero state first, so the check below can see that SetCacheability resets it to
    // 0.
    ObjectCacheState[n] = 3;
    e->SetCacheability(1);
    EXPECT_EQ(e->IsCacheabilityEnabled(), 1);
    // The setters that stamp a change elsewhere in these tests write the frame counter plus one,
    // as scaling does at frame 100 with 101. Here both stamps must equal the counter.
    EXPECT_EQ(ObjectChangeStamp[n], 500u) << "the frame itself, not the next one";
    EXPECT_EQ(ObjectPositionStamp[n], 500u);
    EXPECT_EQ(ObjectCacheState[n], 0);

    // The refusal depends on the model, so it needs a second entity whose model has the specular
    // flag set before caching is requested.
    QelModelInterfacePtr shiny = MemoryModel("shiny");
    shiny->GetModel()->m_bHasSpecularSurfaces = 1;
    QelBaseEntity_cl* specular = Create(QelVector_cl(), "shiny");
    specular->SetCacheability(1);
    EXPECT_EQ(specular->IsCacheabilityEnabled(), 0) << "specular models are never cached";
}

TEST_F(State, ScalingIsRefusedForNegativeComponentsAndSkinnedModels)
{
    QelBaseEntity_cl* e = Create();
    const uint32_t n = e->GetNumber();
    g_FrameState.m_iFrameCounter = 100;
    // Setting the scale it already has counts as success but leaves the stamp from Init alone, so
    // an unchanged entity is not reported as changed at frame 101.
    EXPECT_EQ(e->SetScaling(QelVector_cl(1, 1, 1)), 1);
    EXPECT_EQ(ObjectChangeStamp[n], QelBaseEntity_cl::STAMP_ALWAYS_CHANGED) << "no change, no stamp";
    EXPECT_EQ(e->SetScaling(QelVector_cl(2, 1, 0.5f)), 1);
    EXPECT_EQ(ObjectIsScaled[n], 1);
    EXPECT_EQ(ObjectScaleFactor[n], 2.0f);
    EXPECT_EQ(ObjectChangeStamp[n], 101u);
    // One negative component rejects the whole vector, and the earlier scale of 2 along x stays in
    // place.
    EXPECT_EQ(e->SetScaling(QelVector_cl(-1, 1, 1)), 0);
    EXPECT_EQ(e->GetScaling().x, 2.0f);
    // Returning to unit scale has to clear the scaled flag as well as store the ones.
    EXPECT_EQ(e->SetScaling(QelVector_cl(1, 1, 1)), 1);
    EXPECT_EQ(ObjectIsScaled[n], 0);
    EXPECT_TRUE(VectorNear(e->GetPosition(), QelVector_cl(), 0.0f)) << "scaling does not move the entity";

    QelModelInterfacePtr skinned = MemoryModel("skinned");
    // The bones are in the model before the entity is created from it. The refused call leaves the
    // scale at 1.
    AddTwoBones(skinned->GetModel());
    QelBaseEntity_cl* boned = Create(QelVector_cl(), "skinned");
    EXPECT_EQ(boned->SetScaling(QelVector_cl(2, 2, 2)), 0);
    EXPECT_EQ(boned->GetScaling().x, 1.0f);
}

TEST_F(State, TheVisibilityBoxIsRoundedOutwardAndStaysUntilTheNextChange)
{
    QelModelInterfacePtr model = MemoryModel("crate");
    model->GetModel()->m_BoundingBox = QelBoundingBox_cl(-1, -1, -1, 1, 1, 1);
    QelBaseEntity_cl* e = Create(QelVector_cl(10, 0, 0), "crate");
    const uint32_t n = e->GetNumber();
    // A real change stamp (the one of Init counts as later than every frame).
    g_FrameState.m_iFrameCounter = 19;
    // The position does not change, but the call still stamps the entity with the counter plus
    // one, 19 + 1 = 20.
    e->SetPosition(10, 0, 0);
    EXPECT_EQ(ObjectChangeStamp[n], 20u);
    // Moving on to frame 20 brings the counter level with the change stamp. The box computed below
    // is then stamped 20 and counts as current.
    g_FrameState.m_iFrameCounter = 20;
    QelBoundingBox_cl box;
    // The model box of ±1 around x = 10 gives 9 to 11. These bounds are already whole numbers, so
    // the conversion to integers does not show yet.
    e->GetCurrentVisBoundingBox(box);
    EXPECT_TRUE(VectorNear(box.m_vMin, QelVector_cl(9, -1, -1), 0.0f));
    EXPECT_TRUE(VectorNear(box.m_vMax, QelVector_cl(11, 1, 1), 0.0f));
    EXPECT_EQ(ObjectVisBoxStamp[n], 20u);

    // Each minimum is lowered by 0.5 and each maximum raised by 0.5, then the fraction is cut off
    // toward zero. For y, 0.4 - 0.5 = -0.1 becomes 0 and 5.6 + 0.5 = 6.1 becomes 6. For z, -0.7
    // and 0.8 both become 0.
    e->SetCurrentVisBoundingBox(QelBoundingBox_cl(-3.2f, 0.4f, -0.2f, 3.2f, 5.6f, 0.3f));
    EXPECT_EQ(ObjectVisBox[n].m_iMinX, -3) << "-3.7 truncates toward zero";
    EXPECT_EQ(ObjectVisBox[n].m_iMaxX, 3);
    EXPECT_EQ(ObjectVisBox[n].m_iMinY, 0);
    EXPECT_EQ(ObjectVisBox[n].m_iMaxY, 6);
    EXPECT_EQ(ObjectVisBox[n].m_iMinZ, 0);
    EXPECT_EQ(ObjectVisBox[n].m_iMaxZ, 0);
    // The counter plus one, 20 + 1, is later than the change stamp of 20. That is why the query
    // below returns the box that was set instead of computing one from the model.
    EXPECT_EQ(ObjectVisBoxStamp[n], 21u);
    e->GetCurrentVisBoundingBox(box);
    EXPECT_EQ(box.m_vMax.x, 3.0f) << "the set box is kept";

    // A move stamps the entity past the box: the next query computes it again.
    g_FrameState.m_iFrameCounter = 30;
    // The change stamp becomes 31, past the box stamp of 21, which makes the stored box out of
    // date.
    e->SetPosition(0, 0, 0);
    e->GetCurrentVisBoundingBox(box);
    EXPECT_TRUE(VectorNear(box.m_vMin, QelVector_cl(-1, -1, -1), 0.0f));
}

TEST_F(State, OwnFieldsAndNotifications)
{
    QelBaseEntity_cl* e = Create();
    const uint32_t n = e->GetNumber();
    e->SetBlockCoronas(2, QEL_TRACEACC_OBOX);
    EXPECT_EQ(e->GetBlockCoronaAccuracy(), QEL_TRACEACC_NONE) << "only 1 switches blocking on";
    e->SetBlockCoronas(1, QEL_TRACEACC_OBOX);
    EXPECT_EQ(e->GetBlockCoronaAccuracy(), QEL_TRACEACC_OBOX);
    e->SetTraceAccuracy(QEL_TRACEACC_POLYGONS);
    EXPECT_EQ(e->GetTraceAccuracy(), QEL_TRACEACC_POLYGONS);

    QelBoundingBox_cl box(1, 2, 3, 4, 5, 6);
    // The caller may pass a local box as here, so the entity has to own its copy. Passing null
    // drops that copy.
    e->SetCustomTraceBBox(&box);
    ASSERT_NE(e->GetCustomTraceBBox(), nullptr);
    EXPECT_NE(e->GetCustomTraceBBox(), &box) << "a copy";
    EXPECT_EQ(e->GetCustomTraceBBox()->m_vMax.z, 6.0f);
    e->SetCustomTraceBBox(nullptr);
    EXPECT_EQ(e->GetCustomTraceBBox(), nullptr);

    QelBaseEntity_cl* owner = Create();
    owner->SetOrientation(45, 10, 0);
    // Called before SetOwner on purpose: without an owner the orientation must stay as it is.
    e->CopyOwnerDirection();
    EXPECT_TRUE(VectorNear(e->GetOrientation(), QelVector_cl(0, 0, 0), 0.0f)) << "no owner, nothing";
    e->SetOwner(owner);
    e->CopyOwnerDirection();
    EXPECT_TRUE(VectorNear(e->GetOrientation(), QelVector_cl(45, 10, 0)));
    QelMatrix3x3_cl m = e->GetRotationMatrix();
    // Each direction takes every third matrix entry: 0, 3, 6 for forward, 1, 4, 7 for right and 2,
    // 5, 8 for up. The tolerance of 0 requires the values to be copied from the matrix, not worked
    // out again from the angles.
    EXPECT_TRUE(VectorNear(e->GetObjDir(), QelVector_cl(m[0], m[3], m[6]), 0.0f));
    EXPECT_TRUE(VectorNear(e->GetObjDir_Right(), QelVector_cl(m[1], m[4], m[7]), 0.0f));
    EXPECT_TRUE(VectorNear(e->GetObjDir_Up(), QelVector_cl(m[2], m[5], m[8]), 0.0f));
    EXPECT_EQ(e->GetObjDir().w, 0.0f);

    CommandChild* child = K_NEW CommandChild;
    child->ModSysConnect(e);
    // Besides setting the slot, the call sends command 1 to connected children, and the comparison
    // with a one-element list checks that it arrives exactly once.
    e->ReComputeVisibility();
    EXPECT_EQ(ObjectRecomputeVisibility[n], 1);
    EXPECT_EQ(child->m_commands, std::vector<int>{1});
    // The child has to leave its parent before it is deleted, because the entity lives on and
    // would otherwise keep a pointer to it.
    child->ModSysDisConnect();
    delete child;

    e->SetDisableThreshold(3.0f);
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, "disable entity threshold is not supported"));
}

TEST_F(State, ACustomProjectionIsKeptUntilRemoved)
{
    QelBaseEntity_cl* e = Create();
    const uint32_t n = e->GetNumber();
    QelMatrix4x4_cl first, second;
    // A new matrix starts as the identity, so changing entry 0 is enough to tell the two apart.
    // The identity's 1 at entry 15 later shows that the copy reaches the last element.
    first[0] = 2.0f;
    second[0] = 3.0f;
    e->SetCustomProjectionMatrixForForegroundObject(&first);
    // Ignored while a matrix is stored. To replace one, pass null first and then the new matrix,
    // as the lines below do.
    e->SetCustomProjectionMatrixForForegroundObject(&second);
    ASSERT_NE(ObjectCustomProjection[n], nullptr);
    EXPECT_EQ(ObjectCustomProjection[n][0], 2.0f) << "the first matrix stays";
    e->SetCustomProjectionMatrixForForegroundObject(nullptr);
    EXPECT_EQ(ObjectCustomProjection[n], nullptr);
    e->SetCustomProjectionMatrixForForegroundObject(&second);
    EXPECT_EQ(ObjectCustomProjection[n][15], 1.0f);
    // Freeing the entity releases it (the sanitizer's leak check would report it otherwise).
    e->Free();
    EXPECT_EQ(ObjectCustomProjection[n], nullptr);
}

TEST_F(State, KeysVariablesAndVisibilityAreas)
{
    QelBaseEntity_cl* e = Create();
    EXPECT_EQ(e->GetEntityKey(), nullptr);
    EXPECT_STREQ(e->GetEntityKeySafe(), "");
    std::string key = "door";
    e->SetEntityKey(key.c_str());
    // Changing the caller's string afterwards shows whether the entity stored a copy or just the
    // pointer.
    key[0] = 'X';
    EXPECT_STREQ(e->GetEntityKey(), "door");
    // The argument points into the string being replaced, so the setter must not release the old
    // key before it has read the new one.
    e->SetEntityKey(e->GetEntityKey()); // its own copy
    VString out;
    e->GetEntityKey(out);
    EXPECT_STREQ(out.AsChar(), "door");
    e->SetEntityKey(nullptr);
    EXPECT_EQ(e->GetEntityKey(), nullptr);

    EXPECT_EQ(e->GetNumVariables(), 5);
    EXPECT_STREQ(e->GetVariableName(0), "origin");
    // Valid indices run from 0 to 4 for the five variables, and both neighbours of that range
    // return null.
    EXPECT_EQ(e->GetVariableName(-1), nullptr);
    EXPECT_EQ(e->GetVariableName(5), nullptr);
    char buffer[QEL_VARIABLE_TEXT_BUFFER];
    // A missing name and a missing buffer are both answered with 0, the same as an unknown
    // variable. Variable names are matched without regard to case.
    EXPECT_EQ(e->GetVariable(nullptr, buffer), 0);
    EXPECT_EQ(e->GetVariable("scale", nullptr), 0);
    EXPECT_EQ(e->GetVariable("SCALE", buffer), 1);
    EXPECT_EQ(e->GetVariable("nosuch", buffer), 0);

    int ids[4] = {};
    EXPECT_EQ(e->GetVisibilityAreaIDs(nullptr, -1), 0);
    // The list starts with its own length: 3, followed by the area IDs 7, 8 and 9.
    const int areas[] = {3, 7, 8, 9};
    e->GetVisibilityAreaInfo().SetAreaIDs(7, areas);
    EXPECT_EQ(e->GetVisibilityAreaIDs(nullptr, -1), 3) << "the count without copying";
    // With room for two of the three IDs, the result is the number copied, not the number
    // available, and the third entry of the array keeps its 0.
    EXPECT_EQ(e->GetVisibilityAreaIDs(ids, 2), 2);
    EXPECT_EQ(ids[0], 7);
    EXPECT_EQ(ids[1], 8);
    EXPECT_EQ(ids[2], 0);
}

TEST_F(State, ExclusiveShadowLightsByKeyAndNumber)
{
    uint32_t savedLights = NumLightSlots;
    // The count limits which light numbers are accepted. It is a global, so it is saved above and
    // restored at the end.
    NumLightSlots = 5;
    // The lamp takes number 3 and can then be found by its key, in any mix of upper and lower
    // case.
    auto lamp = std::make_unique<QelLightSource_cl>(3, 0, "Lamp");
    QelBaseEntity_cl* e = Create();
    const uint32_t n = e->GetNumber();
    EXPECT_EQ(e->SetExclusiveShadowCastingLightByKey("LAMP"), 1);
    EXPECT_EQ(ObjectExclusiveShadowLight[n], 3);
    EXPECT_STREQ(e->GetExclusiveShadowCastingLightKey(), "Lamp");
    EXPECT_EQ(e->SetExclusiveShadowCastingLightByKey("torch"), 0);
    EXPECT_EQ(e->GetExclusiveShadowCastingLightNumber(), 3u) << "a key that names no light leaves the slot";
    // The upper limit is inclusive: with a count of 5, number 6 is ignored and number 5 is taken.
    // A number is accepted even when no light exists there, in which case the key query returns
    // null.
    e->SetExclusiveShadowCastingLightByNumber(6);
    EXPECT_EQ(e->GetExclusiveShadowCastingLightNumber(), 3u) << "above the highest light number";
    e->SetExclusiveShadowCastingLightByNumber(5);
    EXPECT_EQ(e->GetExclusiveShadowCastingLightNumber(), 5u);
    EXPECT_EQ(e->GetExclusiveShadowCastingLightKey(), nullptr) << "no light in slot 5";
    // A null key is a valid request to remove the restriction. It returns 1 and stores 0, which
    // means no exclusive light.
    EXPECT_EQ(e->SetExclusiveShadowCastingLightByKey(nullptr), 1);
    EXPECT_EQ(e->GetExclusiveShadowCastingLightNumber(), 0u);
    EXPECT_EQ(e->GetExclusiveShadowCastingLightKey(), nullptr);
    // The lamp goes first, while the count still covers its number 3.
    lamp.reset();
    NumLightSlots = savedLights;
}

TEST_F(State, EventAreasAreReturnedOnceEachAfterAReset)
{
    // The queries below expect the areas in the order in which they are created here.
    QelEventArea_cl* a = SquareArea("a");
    QelEventArea_cl* b = SquareArea("b");
    QelEventArea_cl* far = SquareArea("far");
    // The square already demands x < 10, so with this plane added no point can be inside.
    far->AddPlane(QelPlane_cl(1, 0, 0, -50)); // x > 50: the entity is outside
    // The entity at z = 0 lies inside all three planes, since z + 100 > 0. The area must be left
    // out for having too few planes, not for where the entity stands.
    QelEventArea_cl* flat = K_NEW QelEventArea_cl("three planes");
    for (int i = 0; i < 3; ++i)
        flat->AddPlane(QelPlane_cl(0, 0, 1, 100));
    EXPECT_FALSE(flat->IsValid());

    QelBaseEntity_cl* e = Create(QelVector_cl(1, 1, 0));
    EXPECT_EQ(e->QueryEventAreas(), nullptr) << "no reset yet";
    // A reset starts a new pass, and each query then returns the next area that contains the
    // entity. After the last one the result stays null until another reset.
    e->ResetEventAreasQuery(0);
    EXPECT_EQ(e->QueryEventAreas(), a);
    EXPECT_EQ(e->QueryEventAreas(), b);
    EXPECT_EQ(e->QueryEventAreas(), nullptr);
    EXPECT_EQ(e->QueryEventAreas(), nullptr);

    // Physics-only queries skip areas without physics.
    b->SetPhysics_Force(QelVector_cl(0, 0, 1));
    // The argument 1 restricts the new pass to areas with physics, so the force given to b is what
    // separates it from a.
    e->ResetEventAreasQuery(1);
    EXPECT_EQ(e->QueryEventAreas(), b);
    EXPECT_EQ(e->QueryEventAreas(), nullptr);
    delete flat;
    delete far;
    delete b;
    delete a;
}

TEST_F(State, TheEventAreaQueryNeverWritesPastItsBuffer)
{
    std::vector<QelEventArea_cl*> areas;
    // All of these areas contain the origin, where the entity stands, so the number of matches
    // exceeds what the query buffer can hold.
    for (int i = 0; i < 300; ++i)
        areas.push_back(SquareArea("many"));
    QelBaseEntity_cl* e = Create();
    e->ResetEventAreasQuery(0);
    int returned = 0;
    while (QelEventArea_cl* area = e->QueryEventAreas())
    {
        // Matches come back in creation order from the first one on, so it is the later areas that
        // are dropped when space runs out.
        EXPECT_EQ(area, areas[size_t(returned)]);
        ++returned;
    }
    // One word of the buffer is not available for an area, hence one less than its size.
    EXPECT_EQ(returned, QelBaseEntity_cl::EVENT_AREA_QUERY_WORDS - 1);
    EXPECT_LE(m_Capture.Count(qtest::kWarning), 1) << "an overflow is reported once";
    for (QelEventArea_cl* area : areas)
        delete area;
}

TEST_F(State, TheNearestReachablePositionalEvent)
{
    QelBaseEntity_cl* e = Create(QelVector_cl(0, 0, 0));
    QelVector_cl motion(10, 0, 0);
    // -99 is the answer when no event lies on the path. Distances along the motion are not
    // negative, so the two cannot be confused.
    EXPECT_EQ(e->GetNearestPosEvent(motion), -99.0f);
    // The farther event is put in first, so returning the first match instead of the nearest would
    // give 8 and fail. The third event is closer than both but has y = 1, off a motion along x.
    e->Event(0).Set(QelVector_cl(8, 0, 0), 1);
    e->Event(1).Set(QelVector_cl(5, 0, 0), 2);
    e->Event(2).Set(QelVector_cl(3, 1, 0), 3); // off the line of motion
    EXPECT_TRUE(e->GetStatusFlags() & QelBaseEntity_cl::STATUS_HAS_EVENTS);
    EXPECT_EQ(e->GetNearestPosEvent(motion), 5.0f);
    e->Event(1).Clear();
    EXPECT_EQ(e->GetNearestPosEvent(motion), 8.0f);
    // The remaining event on the line is at 8, beyond the end of a move of length 2.
    EXPECT_EQ(e->GetNearestPosEvent(QelVector_cl(2, 0, 0)), -99.0f) << "too short a move";
    // Setting maker 0 again with a time replaces its position, and the one event left with a
    // position is off the line.
    e->Event(0).Set(1.0f, 4); // timed makers do not count
    EXPECT_EQ(e->GetNearestPosEvent(motion), -99.0f);
}

TEST_F(State, SurfaceShaderListsAndTheBasePassTest)
{
    QelModelInterfacePtr model = MemoryModel("painted");
    CoreModel* core = model->GetModel();
    core->AllocateSurfaces(2);
    const QelSurface_cl* surfaces = core->m_pSurface;
    // Passes drawn before the base pass (order 1) and plain ones; the second switch is the
    // no-base-pass switch.
    auto pass = [](uint8_t order, uint8_t noBasePass)
    {
        // order is what GetSurfaceShaderList filters on, and noBasePass is what RequiresBasepass
        // looks at. The two are set independently.
        auto* instance = K_NEW QelShaderInstance_cl(&g_ShaderInstanceManager);
        instance->m_Shader.m_cOrder = order;
        instance->m_Shader.m_bNoBasePass = noBasePass;
        instance->m_Shader.m_iRenderContextMask = 0xFFFFFFFFu; // drawn in every context
        return instance;
    };
    QelShaderInstance_cl* const lighting = pass(1, 1);
    QelShaderInstance_cl* const plain = pass(0, 1);
    Shader_t* const lightingShader = &lighting->m_Shader;
    Shader_t* const plainShader = &plain->m_Shader;
    // The same instance appears twice on purpose: the list has an entry for each pass, so order 1
    // yields two entries with one shader.
    QelShaderInstance_cl* const passes[] = {lighting, plain, lighting};
    RefCountedPtr<QelCompiledEffect_cl> effect =
        K_NEW QelCompiledEffect_cl("painted", nullptr, 0, nullptr, passes, 3, 0);
    // Assigned before the entity exists, so Create picks it up. The assignments further down come
    // later and need AssignEntitySurfaceEffects to reach the entity.
    model->AssignEffectToSurface(0, effect);

    QelBaseEntity_cl* unpainted = Create();
    EXPECT_EQ(unpainted->RequiresBasepass(), 1) << "no shader set";
    EXPECT_EQ(unpainted->GetSurfaceShaderList(nullptr, 0, 1), 0);

    QelBaseEntity_cl* e = Create(QelVector_cl(), "painted");
    ModelSurfaceShader_t out[4] = {};
    // The second argument is the maximum, with 0 for no limit, and the third is the order to
    // match. Order 1 finds the two lighting passes, a maximum of 1 cuts that to one, and order 0
    // finds the plain pass.
    EXPECT_EQ(e->GetSurfaceShaderList(out, 0, 1), 2);
    EXPECT_EQ(out[0].m_pShader, lightingShader);
    EXPECT_EQ(out[0].m_pSurface, &surfaces[0]);
    EXPECT_EQ(e->GetSurfaceShaderList(out, 1, 1), 1) << "stops at max";
    EXPECT_EQ(e->GetSurfaceShaderList(out, 0, 0), 1);
    EXPECT_EQ(out[0].m_pShader, plainShader);
    EXPECT_EQ(e->RequiresBasepass(), 1) << "surface 1 has no effect";

    // Every surface with an effect whose passes all replace the base pass.
    model->AssignEffectToSurface(1, effect);
    AssignEntitySurfaceEffects(int(e->GetNumber()), nullptr, true);
    EXPECT_EQ(e->RequiresBasepass(), 0);
    // A single pass without the no-base-pass switch, on one of the two surfaces, is enough to make
    // the whole entity need the base pass again.
    QelShaderInstance_cl* const basicPass = pass(0, 0);
    RefCountedPtr<QelCompiledEffect_cl> basic =
        K_NEW QelCompiledEffect_cl("basic", nullptr, 0, nullptr, &basicPass, 1, 0);
    model->AssignEffectToSurface(1, basic);
    AssignEntitySurfaceEffects(int(e->GetNumber()), nullptr, true);
    EXPECT_EQ(e->RequiresBasepass(), 1);
    // The entities, the effect pointers and the model are released before the purge, because the
    // manager can drop only what is no longer in use.
    e->Free();
    unpainted->Free();
    effect = nullptr;
    basic = nullptr;
    model = nullptr;
    g_ShaderFXManager.PurgeUnused();
}

TEST_F(State, PortalsWithinTheModelBoxAreOpenedAndClosedInPairs)
{
    // A doorway in the plane x = 0 between areas 1 and 2, seen from both sides.
    ASSERT_TRUE(AllocateVisAreaPortals(4));
    // Two records are in use, at indices 1 and 2. Index 0 is left out of the portals and the
    // vertex pool alike.
    VisAreaPortalCounter = 2;
    const VVertex3f doorway[4] = {{0, -1, 0}, {0, 1, 0}, {0, 1, 2}, {0, -1, 2}};
    for (int i = 0; i < 4; ++i)
    {
        // The first portal uses vertices 1 to 4. The second uses 5 to 8 in reverse order, so slot
        // 5 gets doorway[3], and the twin faces the other way.
        PortalVertexPool[1 + i] = doorway[i];
        PortalVertexPool[5 + i] = doorway[3 - i];
    }
    VisAreaPortals[1] = VisibilityPortalRecord{};
    VisAreaPortals[1].m_iSourceArea = 1;
    VisAreaPortals[1].m_iTargetArea = 2;
    VisAreaPortals[1].m_iVertexCount = 4;
    VisAreaPortals[1].m_iFirstVertex = 1;
    VisAreaPortals[1].m_Plane = QelPlane_cl(1, 0, 0, 0);
    VisAreaPortals[1].m_pKey = WorldDupString("gate");
    // The copy shares vertex count and shape data. The key is then cleared, so that the two
    // records do not hold the same allocated string, and the areas, first vertex and plane are
    // reversed to form the twin.
    VisAreaPortals[2] = VisAreaPortals[1];
    VisAreaPortals[2].m_pKey = nullptr;
    VisAreaPortals[2].m_iSourceArea = 2;
    VisAreaPortals[2].m_iTargetArea = 1;
    VisAreaPortals[2].m_iFirstVertex = 5;
    VisAreaPortals[2].m_Plane = QelPlane_cl(-1, 0, 0, 0);

    // An entity without a model has no box to search with, so the lookup ends with a warning and
    // no key.
    QelBaseEntity_cl* plain = Create();
    EXPECT_EQ(plain->GetVisPortalKey(), nullptr);
    EXPECT_TRUE(
        m_Capture.Contains(qtest::kWarning, "Can't autodetect the portal since the entity doesn't have"));

    QelModelInterfacePtr model = MemoryModel("door");
    // At the origin this box encloses the doorway, which spans y from -1 to 1 and z from 0 to 2 in
    // the plane x = 0.
    model->GetModel()->m_BoundingBox = QelBoundingBox_cl(-1, -2, 0, 1, 2, 3);
    QelBaseEntity_cl* door = Create(QelVector_cl(0, 0, 0), "door");
    EXPECT_STREQ(door->GetVisPortalKey(), "gate");
    EXPECT_EQ(door->GetVisPortalStatus(), 1) << "open";
    // The two status calls use opposite values. For the entity, 1 is open and 0 closed, while the
    // function taking a portal number reads 1 once the portal is closed. The return value 1 here
    // reports success for both halves of the pair.
    EXPECT_EQ(door->SetVisPortalStatus(0), 1);
    EXPECT_EQ(GetVisPortalStatus(1u), 1);
    EXPECT_EQ(GetVisPortalStatus(2u), 1);
    EXPECT_EQ(door->GetVisPortalStatus(), 0);
    // Switches the closed pair back to open, which the portal function reports as 0 for the twin
    // too.
    EXPECT_EQ(door->TriggerVisPortalStatus(), 1);
    EXPECT_EQ(GetVisPortalStatus(2u), 0);

    // Without the twin portal the first one still changes.
    VisAreaPortalCounter = 1;
    m_Capture.Clear();
    EXPECT_EQ(door->SetVisPortalStatus(0), 0);
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, "Couldn't find a friend portal"));
    EXPECT_EQ(GetVisPortalStatus(1u), 1);

    // Away from the portal plane there is none.
    door->SetPosition(20, 0, 0);
    EXPECT_EQ(door->GetVisPortalStatus(), 0);
    EXPECT_TRUE(m_Capture.Contains(qtest::kWarning, "GetVisPortalStatus: Couldn't find a portal"));
    // Portals are global, so the count and the arrays are cleared for the tests that follow.
    VisAreaPortalCounter = 0;
    FreeVisAreaPortals();
}

TEST_F(State, TheShadowVolumeReachesAlongTheLightDirection)
{
    QelModelInterfacePtr model = MemoryModel("pillar");
    model->GetModel()->m_BoundingBox = QelBoundingBox_cl(-1, -1, -1, 1, 1, 1);
    // The box covers z from -21 to -19, wholly outside the view, so just its shadow volume can
    // make the answer 1.
    QelBaseEntity_cl* e = Create(QelVector_cl(0, 0, -20), "pillar");
    // The frustum is global state. It is replaced by a single plane to make the result depend on z
    // alone, and restored at the end.
    FrustumStackEntry saved = g_FrustumStack[0];
    g_FrustumStack[0] = FrustumStackEntry{};
    g_FrustumStack[0].planes[0] = QelPlane_cl(0, 0, -1, 0); // outward: the view sees z >= 0
    g_FrustumStack[0].numPlanes = 1;
    e->SetMaxShadowVolumeDistance(100);
    EXPECT_EQ(e->IsShadowVolumeVisible(QelVector_cl(0, 0, 1)), 0) << "light from below casts downward";
    // The volume extends against the vector passed in. With (0, 0, -1) the top of the box at -19
    // is carried up by 100 to 81 and crosses z = 0. With (0, 0, 1) it moves further down and stays
    // outside.
    EXPECT_EQ(e->IsShadowVolumeVisible(QelVector_cl(0, 0, -1)), 1) << "light from above casts into the view";
    // Ten units carry the top of the box from -19 to -9, still short of the view at z = 0.
    e->SetMaxShadowVolumeDistance(10);
    EXPECT_EQ(e->IsShadowVolumeVisible(QelVector_cl(0, 0, -1)), 0) << "too short to reach";
    g_FrustumStack[0] = saved;
}

TEST_F(State, DebugBoxesNeedAModelOrABone)
{
    QelBaseEntity_cl* plain = Create();
    EXPECT_EQ(plain->DrawBoundingBox(1, 255, 0, 0, 1.0f), 0);
    EXPECT_EQ(plain->DrawBoneBoundingBoxes(VColorRef(), 1.0f), 0);
    EXPECT_EQ(plain->GetBoneName(0), nullptr);

    QelModelInterfacePtr model = MemoryModel("robot");
    CoreModel* core = model->GetModel();
    AddTwoBones(core);
    ASSERT_EQ(core->m_iNumBones, 2u);
    QelBaseEntity_cl* robot = Create(QelVector_cl(), "robot");
    EXPECT_EQ(robot->DrawBoundingBox(0, VColorRef(), 1.0f), 1);
    // Taken after the first box is drawn, so the counts below are relative and do not depend on
    // lines that are already there.
    const int before = Quelta::Game.GetDebugLineCount();
    EXPECT_EQ(robot->DrawBoneBoundingBox("leg", VColorRef(), 1.0f), 0);
    EXPECT_EQ(Quelta::Game.GetDebugLineCount(), before) << "an unknown bone draws nothing";
    // A box has 12 edges and each becomes one debug line. The colour is given as separate parts
    // here, and the green value is checked on the first line.
    EXPECT_EQ(robot->DrawBoneBoundingBox("arm", 0, 255, 0, 1.0f), 1);
    ASSERT_EQ(Quelta::Game.GetDebugLineCount(), before + 12);
    // The arm's box, in hundredths in the bone record, spans 0 to 1.5 along x in the rest pose.
    auto spanX = [](const DebugLine_t* lines, int count)
    {
        float low = lines[0].x1, high = lines[0].x1;
        for (int i = 0; i < count; ++i)
            for (float x : {lines[i].x1, lines[i].x2})
            {
                low = std::min(low, x);
                high = std::max(high, x);
            }
        return std::make_pair(low, high);
    };
    const DebugLine_t* armBox = Quelta::Game.GetDebugLines() + before;
    EXPECT_EQ(spanX(armBox, 12), std::make_pair(0.0f, 1.5f));
    EXPECT_EQ(armBox[0].g, 255);
    EXPECT_EQ(robot->DrawBoneBoundingBoxes(VColorRef(), 1.0f), 1);
    // 12 lines from the single bone drawn before, then 12 for "arm" and 12 for the nameless bone,
    // make 36.
    ASSERT_EQ(Quelta::Game.GetDebugLineCount(), before + 36) << "a box of 12 lines for each of the two bones";
    EXPECT_EQ(spanX(Quelta::Game.GetDebugLines() + before + 12, 12), std::make_pair(0.0f, 1.5f));
    // The nameless bone has an all-zero box. It shrinks to a point but still produces its 12
    // lines.
    EXPECT_EQ(spanX(Quelta::Game.GetDebugLines() + before + 24, 12), std::make_pair(0.0f, 0.0f));
    char* name = robot->GetBoneName(0);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "arm");
    EXPECT_NE(name, core->m_pBones[0].m_szName) << "a copy for the caller";
    // The caller owns the returned name and releases it with free, not delete.
    std::free(name);
    EXPECT_EQ(robot->GetBoneName(1), nullptr) << "a bone without a name";
    // Index 2 equals the number of bones and is past the end. It gives null, just as a nameless
    // bone does.
    EXPECT_EQ(robot->GetBoneName(2), nullptr);
}
