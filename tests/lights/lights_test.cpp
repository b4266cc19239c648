// Light sources: numbering and reuse, the core entry of a new light, limits of intensity and cone
// angles, static world lights, following a parent entity, the per-frame pass, switches, styles,
// destruction and the archive form.
#include "lightsfixture.hpp"

#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapilightsrcanim.hpp>
#include <engine/qelapimatrix.hpp>

#include <materials/qelcoretexturemanager.hpp>

#include "memoryarchive.hpp"

#include <kesto/kestomemory.hpp>

#include <memory>
#include <vector>

using lightstest::kMaxLightNumber;
using lightstest::kWorldLights;
using qtest::VectorNear;

namespace
{
using Lights = lightstest::LightsFixture;

// Exercises light sources through their own methods and compares the results with the core tables,
// such as LightSrcIntensity and LightSrcType, which are indexed by the light's number. Run-time
// lights come from NewLight, while AddWorldLight supplies lights as a world would, with a style
// and a static or dynamic mark. World lights have to be in place before the first run-time light,
// because run-time numbers start above them. The archive tests pass a light through WriteLight and
// ReadLight and then inspect the new object and its own table entry. Removing a light or freeing
// its entity destroys the object, so those tests take the number beforehand and look at the tables
// afterwards.
QelLightSource_cl* NewLight(float radius = 100.0f, QelLightSourceType_e type = QEL_LIGHT_POINT,
                            QelBaseEntity_cl* entity = nullptr)
{
    return K_NEW QelLightSource_cl(type, radius, entity);
}

// Writes the light as a typed object through its base class pointer, which lets ReadLight create a
// new light from the bytes instead of filling an existing one. The light itself stays alive and
// keeps its number.
std::vector<uint8_t> WriteLight(QelLightSource_cl* light)
{
    qtest::EngineTypes types;
    return qtest::WriteArchive(types.Get(), [&](VArchive& archive)
                               { archive << static_cast<const VTypedObject*>(light); });
}

// The light read back, whether or not the archive stays sound.
QelLightSource_cl* ReadLight(const std::vector<uint8_t>& bytes, int version)
{
    qtest::EngineTypes types;
    // Starts as null, so a read that yields no object reaches the callers as null. They check for
    // that before they use the light.
    QelLightSource_cl* light = nullptr;
    (void)qtest::ReadArchive(bytes, types.Get(), version, [&](VArchive& archive) { archive >> light; });
    return light;
}
} // namespace

TEST_F(Lights, RunTimeLightsTakeTheNumbersAboveTheWorldAndReuseFreedOnes)
{
    // The world takes numbers 1 to 10. Numbers are 1-based, so the slot count equals the highest
    // number in use and the first run-time light gets 10 + 1 = 11.
    AddWorld();
    ASSERT_EQ(NumLightSlots, uint32_t(kWorldLights));
    QelLightSource_cl* first = NewLight();
    EXPECT_EQ(first->GetNumber(), 11);
    EXPECT_EQ(QelLightSource_cl::GetFirstDynamicNumber(), 10);
    EXPECT_EQ(QelLightSource_cl::ElementManagerGet(11), first);
    EXPECT_EQ(NumLightSlots, 11u);
    delete first;
    EXPECT_EQ(NumLightSlots, 10u) << "the highest number goes down with the light";
    EXPECT_EQ(NewLight()->GetNumber(), 11) << "the freed number again";

    QelLightSource_cl* twelve = NewLight();
    QelLightSource_cl* thirteen = NewLight();
    ASSERT_EQ(thirteen->GetNumber(), 13);
    // At this point 11, 12 and 13 are in use. Deleting 12 leaves 13 on top, so the slot count has
    // to stay 13 or the light at 13 would fall outside it.
    delete twelve;
    EXPECT_EQ(NumLightSlots, 13u) << "a gap below the highest number stays";
    EXPECT_EQ(NewLight()->GetNumber(), 12) << "the lowest free number above the world's";
    // The order matters: with 12 already gone, deleting 13 must lower the count by two steps, to
    // 11, where the light made after the first deletion still lives. Lowering it by one would
    // leave it on a free slot.
    delete QelLightSource_cl::ElementManagerGet(12);
    delete thirteen;
    EXPECT_EQ(NumLightSlots, 11u) << "down past the free 12 to the light at 11";

    // The game's free-all: every light goes and the numbering starts anew from the next world.
    QelLightSource_cl::ElementManagerDeleteAll();
    // The first dynamic number is fixed when run-time numbering begins, so it has to be reset
    // before a new world count can take effect. With the count at 4 the next light gets 5; without
    // the reset the old base of 10 would still apply.
    QelLightSource_cl::ResetFirstDynamicNumber();
    NumLightSlots = 4;
    EXPECT_EQ(NewLight()->GetNumber(), 5);
    EXPECT_EQ(QelLightSource_cl::GetFirstDynamicNumber(), 4);
}

TEST_F(Lights, TheNumbersRunOutOnePastTheMaximum)
{
    AddWorld();
    // Fills each number from 11 up to the maximum, so that the next light lands exactly on the
    // edge of the table.
    for (int n = kWorldLights + 1; n <= kMaxLightNumber; ++n)
        ASSERT_EQ(NewLight()->GetNumber(), n);
    QelLightSource_cl* last = NewLight();
    EXPECT_EQ(last->GetNumber(), kMaxLightNumber + 1) << "the table has room for one past the maximum";
    EXPECT_TRUE(IsCoreLightNumber(last->GetNumber()));

    // The table is now full. The constructor still returns an object, but it has the number -1 and
    // owns no slot, so its methods must not index the tables with that number.
    QelLightSource_cl* refused = NewLight();
    EXPECT_TRUE(m_Capture.Contains(qtest::kFatal, "Too many lightsources generated!")) << m_Capture.Dump();
    m_iExpectedFatals = 1;
    EXPECT_EQ(refused->GetNumber(), -1) << "no number, and no slot of another light taken";
    EXPECT_EQ(QelLightSource_cl::ElementManagerGet(uint32_t(kMaxLightNumber + 1)), last);
    EXPECT_EQ(NumLightSlots, uint32_t(kMaxLightNumber + 1));
    // A light without a number answers with defaults and leaves the tables alone when it goes.
    EXPECT_EQ(refused->GetIntensity(), 0.0f);
    // Deleting the numberless light must not lower the slot count, since the top slot belongs to
    // another light.
    delete refused;
    EXPECT_EQ(NumLightSlots, uint32_t(kMaxLightNumber + 1));
}

TEST_F(Lights, ANewLightFillsItsCoreEntry)
{
    // Set before the light is created, because creation stamps the current frame into
    // LightSrcExistChangedFrame.
    g_FrameState.m_iFrameCounter = 77;
    QelLightSource_cl* light = NewLight(200.0f, QEL_LIGHT_SPOTLIGHT);
    const int n = light->GetNumber();
    // No world was added here, so run-time numbering starts at 1.
    ASSERT_EQ(n, 1);
    EXPECT_EQ(LightSrcDynamic[n], 1);
    EXPECT_EQ(LightSrcType[n], QEL_LIGHT_SPOTLIGHT);
    EXPECT_EQ(LightSrcSpotAngle[n], 45);
    EXPECT_EQ(LightSrcProjectedAngle2[n], 45);
    EXPECT_EQ(LightSrcIntensity[n], 200.0f) << "the radius is the intensity";
    EXPECT_EQ(LightSrcStaticIntensity[n], 200.0f);
    EXPECT_EQ(LightSrcRange[n], 380) << "1.9 times the intensity";
    EXPECT_EQ(LightSrcColor[n], VColorRef(255, 255, 255, 0));
    EXPECT_EQ(LightSrcCorona[n], 1);
    EXPECT_EQ(LightSrcLensFlare[n], 0);
    EXPECT_STREQ(light->GetCoronaTextureFileName(), "mainlens");
    EXPECT_EQ(LightSrcInfluenceMaskWorld[n], 1u);
    EXPECT_EQ(LightSrcInfluenceMaskEntity[n], 1u);
    EXPECT_EQ(LightSrcExistChangedFrame[n], 77u);
    EXPECT_EQ(light->GetTriggered(), 1);
    EXPECT_EQ(light->IsDynamic(), 1);
    EXPECT_EQ(light->GetEntity(), nullptr);

    LightSrcInfo_t info;
    // Specularity is switched on before the query so that the flag can be seen to arrive in the
    // info structure. The structure also differs from the table in the colour's alpha: 255 here
    // against 0 in LightSrcColor.
    light->SetFlag_Specularity(1);
    light->GetLightSrcInfo(info);
    EXPECT_EQ(info.intensity, 200.0f);
    EXPECT_EQ(info.range, 380.0f);
    EXPECT_EQ(info.spotAngle, 45.0f);
    EXPECT_EQ(info.specular, 1);
    EXPECT_EQ(info.percentage, 100);
    EXPECT_EQ(info.color, VColorRef(255, 255, 255, 255));
    EXPECT_EQ(info.type, QEL_LIGHT_SPOTLIGHT);

    BBox_t box;
    light->SetXYZ(10, 20, 30);
    light->GetBoundingBox(box);
    EXPECT_EQ(box.m_iMinX, 10) << "a spot light's box starts at its position";
}

TEST_F(Lights, DirectionalLightsBecomePointLightsWithOneWarning)
{
    QelLightSource_cl* light = NewLight(50.0f, QEL_LIGHT_DIRECTIONAL);
    // The replacement has to reach both the object and its table entry, as the two are read
    // separately.
    EXPECT_EQ(light->GetType(), QEL_LIGHT_POINT);
    EXPECT_EQ(LightSrcType[light->GetNumber()], QEL_LIGHT_POINT);
    EXPECT_EQ(m_Capture.Count(qtest::kWarning), 1);
    EXPECT_TRUE(
        m_Capture.Contains(qtest::kWarning, "Directional lights are not supported; turned into point light"));
}

TEST_F(Lights, IntensityAndConeAnglesKeepToTheirLimits)
{
    QelBaseEntity_cl* carrier = CreateEntity(QelVector_cl());
    QelLightSource_cl* point = NewLight();
    // Negative intensity is cut to 0, and the range follows it. Adding 40 then gives a range of 40
    // * 1.9 = 76 and an effective intensity of 40 * 0.025 = 1.
    point->SetIntensity(-5.0f);
    EXPECT_EQ(point->GetIntensity(), 0.0f);
    EXPECT_EQ(point->GetRange(), 0.0f);
    point->IncIntensity(40.0f);
    EXPECT_EQ(point->GetRange(), 76.0f);
    EXPECT_EQ(point->GetEffectiveIntensity(), 1.0f) << "0.025 for point lights";
    // A point light answers 180 whatever its table entry holds. The entry keeps the 45 from
    // creation, and setting an angle of 30 does not change it.
    EXPECT_EQ(point->GetSpotlightAngle(), 180);
    point->SetSpotlightAngle(30);
    EXPECT_EQ(LightSrcSpotAngle[point->GetNumber()], 45) << "only spotlights take a spot angle";

    QelLightSource_cl* spot = NewLight(100.0f, QEL_LIGHT_SPOTLIGHT);
    // The spotlight's angle is cut from 120 to 89. The effective intensity does not depend on the
    // angle: 100 * 0.1 = 10.
    spot->SetSpotlightAngle(120);
    EXPECT_EQ(spot->GetSpotlightAngle(), 89);
    EXPECT_FLOAT_EQ(spot->GetEffectiveIntensity(), 10.0f) << "0.1 for spot and projected lights";

    QelLightSource_cl* projected = NewLight(100.0f, QEL_LIGHT_POINT, carrier);
    // Both calls must leave a point light as it is: the first has no texture name, and the second
    // merely adjusts a light that is already projected.
    projected->SetType_Projected(nullptr, 10, 10);
    projected->ChangeType_Projected(10, 10);
    EXPECT_EQ(projected->GetType(), QEL_LIGHT_POINT) << "no texture name, and not projected yet";
    // The two ways to set projection angles have different upper limits: this call cuts 200 to
    // 179, while ChangeType_Projected below cuts the same 200 to 89. An angle of 30 passes both
    // unchanged.
    projected->SetType_Projected("slide.tga", 200, 30);
    const int n = projected->GetNumber();
    EXPECT_EQ(projected->GetType(), QEL_LIGHT_PROJECTED);
    EXPECT_EQ(LightSrcType[n], QEL_LIGHT_PROJECTED);
    EXPECT_EQ(LightSrcSpotAngle[n], 179);
    EXPECT_EQ(LightSrcProjectedAngle2[n], 30);
    EXPECT_STREQ(projected->GetProjectedTextureFileName(), "slide.tga");
    EXPECT_EQ(projected->CastShadowsOnWorld(), 0);
    projected->ChangeType_Projected(200, 30);
    EXPECT_EQ(LightSrcSpotAngle[n], 89);
    EXPECT_EQ(LightSrcProjectedAngle2[n], 30);

    // Without a parent entity there is no projection.
    QelLightSource_cl* loose = NewLight();
    loose->SetType_Projected("slide.tga", 20, 20);
    EXPECT_EQ(loose->GetType(), QEL_LIGHT_POINT);
    EXPECT_EQ(loose->GetProjectedTextureFileName(), nullptr);
}

TEST_F(Lights, AProjectedTextureReportedMissingIsReportedAndUsed)
{
    QelBaseEntity_cl* carrier = CreateEntity(QelVector_cl());
    QelLightSource_cl* light = NewLight(100.0f, QEL_LIGHT_POINT, carrier);
    // Clears the entries that earlier code may have left in the shared error manager, so that the
    // dialog's result depends on this light's textures alone.
    Quelta::Error.ResetReportEntries();
    light->SetType_Projected("slide.tga", 40, 40);
    EXPECT_EQ(Quelta::Error.ShowReportDialog(0), 0) << "a texture that is there is not reported";

    // The same light is projected again with a file that cannot be found. The light then answers
    // with the replacement's name, while the report keeps the name that was asked for.
    light->SetType_Projected("gone.tga", 40, 40);
    EXPECT_EQ(light->GetType(), QEL_LIGHT_PROJECTED);
    EXPECT_STREQ(light->GetProjectedTextureFileName(), "<plainwhite>") << "the replacement is used";
    EXPECT_EQ(Quelta::Error.ShowReportDialog(0), 1);
    EXPECT_TRUE(m_Capture.Contains(qtest::kSystem, "Texture file(s) for projected lightsource(s) not found"))
        << m_Capture.Dump();
    EXPECT_TRUE(m_Capture.Contains(qtest::kSystem, "gone.tga"));
}

TEST_F(Lights, StaticWorldLightsScaleTheirIntensityAndRefuseMostChanges)
{
    QelLightSource_cl* lamp = AddWorldLight(QelVector_cl(5, 6, 7), 100.0f, 0, false, "lamp");
    const int n = lamp->GetNumber();
    EXPECT_EQ(n, 1);
    EXPECT_EQ(lamp->IsDynamic(), 0);
    EXPECT_STREQ(lamp->GetKey(), "lamp");
    EXPECT_TRUE(VectorNear(lamp->GetPos(), QelVector_cl(5, 6, 7)));
    // The position is held in two visibility records as well as in the light, and both have to
    // agree with it.
    for (int record = 0; record < 2; ++record)
    {
        QelVector_cl tracked;
        lamp->GetVisibilityAreaInfo(record).GetPosition(tracked);
        EXPECT_TRUE(VectorNear(tracked, QelVector_cl(5, 6, 7))) << "visibility record " << record;
    }
    // A static world light stores its intensity multiplied by 1.9, so 100 becomes 190 in the
    // table, and GetIntensity divides it again.
    EXPECT_FLOAT_EQ(LightSrcIntensity[n], 190.0f);
    EXPECT_FLOAT_EQ(lamp->GetIntensity(), 100.0f) << "the reader's factor divided out";
    // Adding nothing still changes the table: the sum starts from GetIntensity, 190 / 1.9 = 100,
    // and is written back without the factor.
    lamp->IncIntensity(0.0f);
    EXPECT_FLOAT_EQ(LightSrcIntensity[n], 100.0f) << "IncIntensity(0) stores the divided value";

    // These three calls must have no effect on a static light. Its position and type stay as the
    // world gave them, whereas the colour set below does change.
    lamp->SetXYZ(1, 1, 1);
    lamp->SetAbsPosition(QelVector_cl(2, 2, 2));
    lamp->SetType(QEL_LIGHT_SPOTLIGHT);
    EXPECT_TRUE(VectorNear(lamp->GetAbsPosition(), QelVector_cl(5, 6, 7)));
    EXPECT_EQ(lamp->GetType(), QEL_LIGHT_POINT);
    lamp->SetColor(1, 2, 3);
    EXPECT_EQ(LightSrcColor[n], VColorRef(1, 2, 3, 0)) << "colours change on static lights too";
    EXPECT_EQ(lamp->IsModifyable(), 0);
    EXPECT_EQ(lamp->ResetStaticLight(), 1);

    // A world light the world marks dynamic behaves as a run-time light.
    QelLightSource_cl* moving = AddWorldLight(QelVector_cl(), 10.0f, 0, true);
    EXPECT_EQ(moving->IsDynamic(), 1);
    moving->SetXYZ(1, 1, 1);
    EXPECT_TRUE(VectorNear(moving->GetAbsPosition(), QelVector_cl(1, 1, 1)));
    EXPECT_EQ(moving->ResetStaticLight(), 0);

    // Static lights are never archived.
    WriteLight(lamp);
    EXPECT_TRUE(
        m_Capture.Contains(qtest::kFatal, "is a static lightsource. Such lightsources can't be serialized."));
    m_iExpectedFatals = 1;
}

TEST_F(Lights, ALightFollowsItsEntity)
{
    QelBaseEntity_cl* carrier = CreateEntity(QelVector_cl(10, 20, 30));
    carrier->SetUseEulerAngles(1);
    carrier->SetOrientation(90, 0, 0);
    QelVector_cl offset(0, 0, 100);
    auto* light =
        K_NEW QelLightSource_cl(QEL_LIGHT_POINT, 100.0f, carrier, offset, 1, const_cast<char*>("torch"));
    EXPECT_EQ(light->GetEntity(), carrier);
    EXPECT_STREQ(light->GetKey(), "torch");
    const QelMatrix3x3_cl r = carrier->GetRotationMatrix();
    // The offset points along z, so rotating it picks the third column of the row-ordered matrix,
    // elements 2, 5 and 8. Each is multiplied by 100 and added to the entity's position.
    const QelVector_cl expected(10 + r[2] * 100, 20 + r[5] * 100, 30 + r[8] * 100);
    EXPECT_TRUE(VectorNear(light->GetAbsPosition(), expected));
    EXPECT_TRUE(VectorNear(light->GetPos(), expected));

    // Places the light exactly where asked and ignores the offset until the entity next moves it.
    // That makes the notifications below visible: a light that followed would leave (1, 2, 3).
    light->SetAbsPosition(QelVector_cl(1, 2, 3));
    EXPECT_TRUE(VectorNear(light->GetAbsPosition(), QelVector_cl(1, 2, 3))) << "without the relative offset";

    // The entity's own change notification moves the light; the think pass's flags 4 and 8 do not.
    light->ModSysNotifyFunctionParentAltered(4 | 8);
    EXPECT_TRUE(VectorNear(light->GetAbsPosition(), QelVector_cl(1, 2, 3)));
    // Moving the entity notifies its lights by itself, without a per-frame pass. The light returns
    // to the entity's position plus the rotated offset.
    carrier->SetPosition(QelVector_cl(-10, 0, 0));
    const QelMatrix3x3_cl r2 = carrier->GetRotationMatrix();
    EXPECT_TRUE(
        VectorNear(light->GetAbsPosition(), QelVector_cl(-10 + r2[2] * 100, r2[5] * 100, r2[8] * 100)));
    // A new offset takes effect at once. With a zero offset the light sits on the entity.
    light->SetEntityRelPos(QelVector_cl());
    EXPECT_TRUE(VectorNear(light->GetAbsPosition(), QelVector_cl(-10, 0, 0)));
    light->ModSysNotifyFunctionCommand(1);
    EXPECT_EQ(LightSrcRecomputeVisibility[light->GetNumber()], 1);

    // The light goes with its entity.
    const int n = light->GetNumber();
    QelLightSource_cl* other = NewLight(10.0f, QEL_LIGHT_POINT, carrier);
    const int m = other->GetNumber();
    carrier->Free();
    EXPECT_EQ(QelLightSource_cl::ElementManagerGet(uint32_t(n)), nullptr);
    EXPECT_EQ(QelLightSource_cl::ElementManagerGet(uint32_t(m)), nullptr);
    EXPECT_EQ(LightSrcIntensity[n], 0.0f);
}

TEST_F(Lights, TheRelativeDirectionTurnsTheEntitysOrientation)
{
    QelBaseEntity_cl* carrier = CreateEntity(QelVector_cl());
    carrier->SetUseEulerAngles(1);
    carrier->SetOrientation(0, 0, 0);
    QelLightSource_cl* spot = NewLight(100.0f, QEL_LIGHT_SPOTLIGHT, carrier);
    const int n = spot->GetNumber();
    EXPECT_TRUE(VectorNear(spot->GetDir(), QelVector_cl(1, 0, 0)));
    // Directions are stored in the table as integers in which 16384 is a length of 1.
    EXPECT_EQ(LightSrcDir[n][0], 16384);

    // The relative matrix turns the light to the entity's y axis.
    const QelMatrix3x3_cl quarter(0, -1, 0, 1, 0, 0, 0, 0, 1);
    spot->SetERelDirMatrix(quarter);
    EXPECT_TRUE(VectorNear(spot->GetDir(), QelVector_cl(0, 1, 0)));
    EXPECT_EQ(LightSrcDir[n][1], 16384);
    EXPECT_EQ(LightSrcSpotAxisU[n][0], -16384) << "the second column";
    float x, y, z;
    spot->GetDirection(x, y, z);
    EXPECT_TRUE(VectorNear(QelVector_cl(x, y, z), QelVector_cl(0, 1, 0)));

    // An all-zero matrix switches it off: the light takes the entity's orientation.
    spot->SetERelDirMatrix(QelMatrix3x3_cl(0, 0, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_TRUE(VectorNear(spot->GetDir(), QelVector_cl(1, 0, 0)));

    // Sets the light's own orientation directly, with no entity turn involved, and it has to read
    // back element for element.
    spot->SetRotationMatrix(quarter);
    EXPECT_TRUE(VectorNear(spot->GetDir(), QelVector_cl(0, 1, 0)));
    QelMatrix3x3_cl read;
    spot->GetRotationMatrix(read);
    EXPECT_EQ(read[1], -1.0f);
}

TEST_F(Lights, ThePerFramePassRunsTheAnimationsAndTurnsSpotlightsWithTheirEntity)
{
    QelBaseEntity_cl* carrier = CreateEntity(QelVector_cl());
    carrier->SetUseEulerAngles(1);
    QelLightSource_cl* spot = NewLight(100.0f, QEL_LIGHT_SPOTLIGHT, carrier);
    QelLightSource_cl* point = NewLight(100.0f, QEL_LIGHT_POINT, carrier);
    // The pulse runs from 10 down to 2 in one second, 8 units per second. A frame of 0.25 seconds
    // therefore takes off 2, giving 8 after the first pass and 6 after the second.
    point->IntensityAnimation().Pulsate(10, 2, 1.0f, -1.0f);
    spot->ColorAnimation().Flicker(10, 20, 30, 40, 50, 60, 1.0f);

    Quelta::Timer.Init();
    Quelta::Timer.ForceFrameRate(4); // 250 ms frames
    Quelta::Timer.Update();
    Quelta::Timer.Update();
    ASSERT_FLOAT_EQ(Quelta::Timer.GetTimeDifference(), 0.25f);

    carrier->SetOrientation(90, 0, 0);
    EXPECT_TRUE(VectorNear(spot->GetDir(), QelVector_cl(1, 0, 0))) << "not before the pass";
    // The pass turns a spotlight only if its entity carries a change flag, so the flag is set by
    // hand after the entity has been turned.
    carrier->SetObjectFlags(carrier->GetObjectFlags() | QEL_OBJECTFLAG_ORIENTATION_CHANGED);
    QelLightSource_cl::HandleAllLightSources(0.0f);
    EXPECT_FLOAT_EQ(LightSrcIntensity[point->GetNumber()], 8.0f) << "one quarter second down from 10";
    // The animated range equals the intensity, without the factor of 1.9 that setting an intensity
    // applies.
    EXPECT_EQ(LightSrcRange[point->GetNumber()], 8);
    EXPECT_EQ(LightSrcColor[spot->GetNumber()], VColorRef(10, 20, 30, 0));
    const QelMatrix3x3_cl r = carrier->GetRotationMatrix();
    EXPECT_TRUE(VectorNear(spot->GetDir(), QelVector_cl(r[0], r[3], r[6])));
    EXPECT_TRUE(VectorNear(point->GetDir(), QelVector_cl(1, 0, 0))) << "point lights do not turn";

    // Without a change flag the pass leaves the orientation alone.
    carrier->SetObjectFlags(0);
    // Turns the light away from its entity's orientation. If the pass copied the orientation
    // without a flag, the direction would no longer be (1, 0, 0) afterwards. The intensity still
    // falls to 6, which shows that the pass did run.
    spot->SetRotationMatrix(QelMatrix3x3_cl());
    QelLightSource_cl::HandleAllLightSources(0.0f);
    EXPECT_TRUE(VectorNear(spot->GetDir(), QelVector_cl(1, 0, 0)));
    EXPECT_FLOAT_EQ(LightSrcIntensity[point->GetNumber()], 6.0f);
    // The timer is shared by the whole program, so the forced frame rate has to be lifted before
    // other tests use it.
    Quelta::Timer.ForceFrameRate(0);
    Quelta::Timer.Init();
}

TEST_F(Lights, ToggleStatusAndTrigger)
{
    QelLightSource_cl* light = NewLight(60.0f);
    const int n = light->GetNumber();
    // Toggling off moves the intensity into a saved value and puts 0 in the table; toggling again
    // brings it back.
    light->Toggle();
    EXPECT_EQ(LightSrcIntensity[n], 0.0f);
    light->Toggle();
    EXPECT_EQ(LightSrcIntensity[n], 60.0f) << "twice restores";
    light->SetStatus(0);
    // The repeated call must do nothing. Saving the intensity a second time would replace the
    // stored 60 with 0, and switching on would no longer restore the light.
    light->SetStatus(0);
    EXPECT_EQ(LightSrcIntensity[n], 0.0f);
    light->SetStatus(1);
    EXPECT_EQ(LightSrcIntensity[n], 60.0f);

    QelLightSource_cl* dark = NewLight(0.0f);
    dark->Toggle();
    dark->Toggle();
    EXPECT_EQ(LightSrcIntensity[dark->GetNumber()], 0.0f) << "nothing to restore";

    light->IntensityAnimation().Pulsate(1, 9, 1.0f, -1.0f);
    // A trigger switches off the intensity and the animation together. While paused the animation
    // reports type 0, yet it keeps its settings, so the second trigger resumes the pulse.
    light->Trigger();
    EXPECT_EQ(light->GetTriggered(), 0);
    EXPECT_EQ(LightSrcIntensity[n], 0.0f);
    EXPECT_EQ(light->GetIntensityAnimation()->GetType(), 0) << "paused";
    light->Trigger();
    EXPECT_EQ(light->GetTriggered(), 1);
    EXPECT_EQ(LightSrcIntensity[n], 60.0f);
    EXPECT_EQ(light->GetIntensityAnimation()->GetType(), QelLightSrc_AnimIntensity_cl::TYPE_PULSATE);

    // Switches and masks through the core entry.
    light->SetFlag_LensFlares(1);
    EXPECT_EQ(LightSrcCorona[n], 0);
    EXPECT_EQ(LightSrcLensFlare[n], 1);
    light->SetFlag_Corona(1);
    EXPECT_EQ(LightSrcLensFlare[n], 0);
    // The two switches share one table value, 2 for shadows on the world and 1 for shadows on
    // entities. Both together give 3.
    light->SetFlag_CastShadows(1, 0);
    EXPECT_EQ(LightSrcCastShadows[n], 2);
    EXPECT_EQ(light->CastShadowsOnWorld(), 1);
    EXPECT_EQ(light->CastShadowsOnEntities(), 0);
    // The world mask uses its topmost bits to show that all 32 are kept.
    light->SetLightInfluenceBitMasks(0xF0000001u, 6);
    unsigned int world = 0, entity = 0;
    light->GetLightInfluenceBitMasks(world, entity);
    EXPECT_EQ(world, 0xF0000001u);
    EXPECT_EQ(entity, 6u);
    light->SetSkipBrightnessEvaluation(1);
    EXPECT_EQ(LightSrcExcluded[n], 1);
    // The value is stored as a switch, so 5 reads back as 1.
    light->SetForceWorldShadows(5);
    EXPECT_EQ(light->GetForceWorldShadows(), 1);
}

TEST_F(Lights, WorldStylesChooseIntensityPresets)
{
    struct Case
    {
        int style;
        int type;
        int64_t low, high; // whole units
    };
    // Intensity 300: H = 300, L = 0 (shown as 1) up to style 9, L = 150 from style 10.
    const Case cases[] = {{1, QelLightSrc_AnimIntensity_cl::TYPE_PULSATE, 1, 300},
                          {5, QelLightSrc_AnimIntensity_cl::TYPE_FLICKER, 1, 300},
                          {9, QelLightSrc_AnimIntensity_cl::TYPE_CANDLE, 1, 300},
                          {12, QelLightSrc_AnimIntensity_cl::TYPE_PULSATE, 150, 300},
                          {16, QelLightSrc_AnimIntensity_cl::TYPE_CANDLE, 150, 300}};
    for (const Case& c : cases)
    {
        QelLightSource_cl* light = AddWorldLight(QelVector_cl(), 300.0f, c.style);
        ASSERT_NE(light->GetIntensityAnimation(), nullptr) << c.style;
        EXPECT_EQ(light->GetIntensityAnimation()->GetType(), c.type) << c.style;
        // The animation holds its limits as integers in units of 1/32768. A low value of 150 is
        // therefore compared as 150 * 32768.
        EXPECT_EQ(light->GetIntensityAnimation()->GetLowValue(), c.low * 32768) << c.style;
        EXPECT_EQ(light->GetIntensityAnimation()->GetHighValue(), c.high * 32768) << c.style;
        // An animated style makes even a static light modifiable, whereas a static light without a
        // style answers 0.
        EXPECT_EQ(light->IsModifyable(), 1);
    }
    EXPECT_EQ(AddWorldLight(QelVector_cl(), 300.0f, 19)->GetIntensityAnimation(), nullptr)
        << "the colour-curve style sets no intensity animation";
    QelLightSource_cl* bare = AddWorldLight(QelVector_cl(), 300.0f, 25);
    ASSERT_NE(bare->GetIntensityAnimation(), nullptr);
    EXPECT_EQ(bare->GetIntensityAnimation()->GetType(), 0) << "styles 20 to 31 have no preset";

    // A triggered style starts switched off with its preset paused; the preset scales with the
    // light's intensity from before the switch-off, and a trigger starts it.
    QelLightSource_cl* triggered = AddWorldLight(QelVector_cl(), 300.0f, 32 | 2);
    const int n = triggered->GetNumber();
    EXPECT_EQ(triggered->GetTriggered(), 0);
    EXPECT_EQ(LightSrcIntensity[n], 0.0f);
    ASSERT_NE(triggered->GetIntensityAnimation(), nullptr);
    EXPECT_EQ(triggered->GetIntensityAnimation()->GetType(), 0);
    EXPECT_EQ(triggered->GetIntensityAnimation()->GetHighValue(), 300 * 32768);
    EXPECT_EQ(triggered->IsModifyable(), 1);
    triggered->Trigger();
    EXPECT_EQ(triggered->GetTriggered(), 1);
    // The table gets back the scaled value, 300 * 1.9 = 570, while the preset's high value above
    // was 300, without the factor.
    EXPECT_FLOAT_EQ(LightSrcIntensity[n], 570.0f) << "the stored intensity again";
    EXPECT_EQ(triggered->GetIntensityAnimation()->GetType(), QelLightSrc_AnimIntensity_cl::TYPE_PULSATE);

    // A static light without the trigger bit ignores Trigger.
    QelLightSource_cl* plain = AddWorldLight(QelVector_cl(), 300.0f, 0);
    plain->Trigger();
    EXPECT_EQ(plain->GetTriggered(), 1);
}

TEST_F(Lights, DestructionClearsTheCoreEntryAndReleasesItsData)
{
    QelLightSource_cl* lamp = AddWorldLight(QelVector_cl(1, 1, 1), 100.0f);
    const int n = lamp->GetNumber();
    // Gives the entry a block from the engine's own allocator, so that the light's removal has
    // something to release and a pointer to reset to null.
    LightSrcAffectedPrimitives[n] = static_cast<uint32_t*>(KestoAlloc_dbg(16, __FILE__, __LINE__));
    // Set away from its default so that the reset to 1 on removal can be seen. The frame counter
    // is changed for the same reason: removal stamps 500 into LightSrcChangedFrame.
    LightSrcCorona[n] = 0;
    g_FrameState.m_iFrameCounter = 500;
    lamp->Remove();
    EXPECT_EQ(LightSrcAffectedPrimitives[n], nullptr);
    EXPECT_EQ(LightSrcIntensity[n], 0.0f);
    EXPECT_EQ(LightSrcRange[n], 0);
    EXPECT_EQ(LightSrcType[n], 0);
    EXPECT_EQ(LightSrcCorona[n], 1);
    EXPECT_EQ(LightSrcChangedFrame[n], 500u);
    EXPECT_EQ(QelLightSource_cl::ElementManagerGetSize(), 0u);
    EXPECT_EQ(NumLightSlots, 0u);

    // A run-time light's textures go with it: the next light under its number starts without them.
    QelBaseEntity_cl* carrier = CreateEntity(QelVector_cl());
    QelLightSource_cl* slide = NewLight(100.0f, QEL_LIGHT_POINT, carrier);
    const int m = slide->GetNumber();
    slide->SetType_Projected("slide.tga", 40, 40);
    ASSERT_STREQ(slide->GetProjectedTextureFileName(), "slide.tga");
    slide->Remove();
    EXPECT_EQ(LightSrcProjectedTexture[m], nullptr);
    EXPECT_EQ(LightSrcCoronaTexture[m], nullptr);
    QelLightSource_cl* next = NewLight();
    ASSERT_EQ(next->GetNumber(), m);
    // Turns the light projected without giving it a texture. A name returned below could then only
    // have been left behind by the light that held this number before.
    next->SetType(QEL_LIGHT_PROJECTED);
    EXPECT_EQ(next->GetProjectedTextureFileName(), nullptr) << "not the previous light's slide";

    // A default light that was never read touches nothing.
    delete K_NEW QelLightSource_cl();
}

TEST_F(Lights, DestroyingAStaticLightOfAnAnimatedStyleMakesNoAnimation)
{
    QelLightSource_cl* lamp = AddWorldLight(QelVector_cl(1, 1, 1), 100.0f, 1);
    ASSERT_NE(lamp->GetIntensityAnimation(), nullptr);
    // IntensityAnimation creates an animation on demand, whereas GetIntensityAnimation may return
    // null. With the animation dropped first, a removal that used the creating call would allocate
    // memory and move the mark.
    lamp->DisableIntensityAnimations();
    // Taken after the animation is dropped, so that nothing but Remove lies between the two marks.
    const uint64_t mark = KestoGetAllocationMark();
    lamp->Remove();
    EXPECT_EQ(KestoGetAllocationMark(), mark) << "nothing allocated on the way out";
}

TEST_F(Lights, AnArchiveRoundTripGivesANewNumberAndTheSameLight)
{
    AddWorld();
    QelLightSource_cl* light = NewLight(120.0f, QEL_LIGHT_SPOTLIGHT);
    light->SetKey("beacon");
    light->SetXYZ(4, 5, 6);
    light->SetRotationMatrix(QelMatrix3x3_cl(0, -1, 0, 1, 0, 0, 0, 0, 1));
    light->SetColor(VColorRef(9, 8, 7, 0));
    light->SetFlag_Specularity(1);
    light->SetFlag_CastShadows(1, 1);
    light->SetLightInfluenceBitMasks(0x10000u, 0x20000u);
    light->SetSkipBrightnessEvaluation(1);
    light->IntensityAnimation().Pulsate(2, 8, 2.0f, -1.0f);
    light->ColorAnimation().Flicker(1, 2, 3, 4, 5, 6, 0.5f);
    light->Toggle(); // saved intensity 120, core intensity 0
    const std::vector<uint8_t> bytes = WriteLight(light);

    // The written light still exists and holds 11, so the read one has to take the next free
    // number, 12.
    QelLightSource_cl* read = ReadLight(bytes, 11);
    ASSERT_NE(read, nullptr);
    const int n = read->GetNumber();
    EXPECT_EQ(n, 12) << "a new number";
    EXPECT_STREQ(read->GetKey(), "beacon");
    EXPECT_EQ(read->GetType(), QEL_LIGHT_SPOTLIGHT);
    EXPECT_TRUE(VectorNear(read->GetAbsPosition(), QelVector_cl(4, 5, 6)));
    EXPECT_TRUE(VectorNear(read->GetDir(), QelVector_cl(0, 1, 0)));
    EXPECT_EQ(LightSrcDir[n][1], 16384);
    EXPECT_EQ(LightSrcIntensity[n], 0.0f);
    EXPECT_EQ(LightSrcColor[n], VColorRef(9, 8, 7, 0));
    EXPECT_EQ(LightSrcCastShadows[n], 3);
    EXPECT_EQ(LightSrcInfluenceMaskWorld[n], 0x10000u);
    EXPECT_EQ(LightSrcInfluenceMaskEntity[n], 0x20000u);
    EXPECT_EQ(LightSrcExcluded[n], 1);
    EXPECT_STREQ(read->GetCoronaTextureFileName(), "mainlens");
    ASSERT_NE(read->GetIntensityAnimation(), nullptr);
    EXPECT_EQ(read->GetIntensityAnimation()->GetType(), QelLightSrc_AnimIntensity_cl::TYPE_PULSATE);
    EXPECT_EQ(read->GetIntensityAnimation()->GetHighValue(), 8 * 32768);
    ASSERT_NE(read->GetColorAnimation(), nullptr);
    EXPECT_EQ(read->GetColorAnimation()->GetType(), QelLightSrc_AnimColor_cl::TYPE_FLICKER);
    // Compared before the Toggle below, which changes the intensity and would make the bytes
    // differ. Equal bytes also cover state that has no check of its own here.
    EXPECT_EQ(WriteLight(read), bytes) << "the read light writes the same bytes";
    read->Toggle();
    EXPECT_EQ(LightSrcIntensity[n], 120.0f) << "the saved intensity came along";

    // An archive of version 10 holds 16-bit influence masks: the last 9 bytes (two 32-bit masks
    // and the skip byte) become 5.
    std::vector<uint8_t> old(bytes.begin(), bytes.end() - 9);
    // Each mask is written low byte first, so 0x8001 becomes 01 80. Its top bit is set on purpose:
    // widening it as a signed number would give 0xFFFF8001.
    for (uint16_t mask : {uint16_t(0x8001), uint16_t(0x0002)})
    {
        old.push_back(uint8_t(mask));
        old.push_back(uint8_t(mask >> 8));
    }
    old.push_back(0);
    // The version passed in makes the reader expect 16-bit masks. With 11 it would want 9 bytes
    // where 5 remain.
    QelLightSource_cl* older = ReadLight(old, 10);
    ASSERT_NE(older, nullptr);
    EXPECT_EQ(LightSrcInfluenceMaskWorld[older->GetNumber()], 0x8001u) << "widened";
    EXPECT_EQ(LightSrcInfluenceMaskEntity[older->GetNumber()], 2u);
}

TEST_F(Lights, ALightOnAnEntityComesBackOnTheReadEntity)
{
    QelBaseEntity_cl* carrier = CreateEntity(QelVector_cl(1, 2, 3));
    QelLightSource_cl* light = NewLight(80.0f, QEL_LIGHT_POINT, carrier);
    // Writing the light also writes the entity it hangs on, so reading creates both and attaches
    // the new light to the new entity.
    const std::vector<uint8_t> bytes = WriteLight(light);
    QelLightSource_cl* read = ReadLight(bytes, 11);
    ASSERT_NE(read, nullptr);
    ASSERT_NE(read->GetEntity(), nullptr);
    EXPECT_NE(read->GetEntity(), carrier) << "the archive held its own copy of the entity";
    EXPECT_TRUE(VectorNear(read->GetEntity()->GetPosition(), QelVector_cl(1, 2, 3)));
    QelBaseEntity_cl* copy = read->GetEntity();
    const int n = read->GetNumber();
    // The number was taken first because freeing the entity destroys the light. This shows that
    // the link restored from the archive works like one made by the constructor.
    copy->Free();
    EXPECT_EQ(QelLightSource_cl::ElementManagerGet(uint32_t(n)), nullptr) << "gone with the read entity";
}
