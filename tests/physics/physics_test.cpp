// The physics module moving entities through a small world loaded through the started engine: a
// floor, steps of 30 and 45 units, a 30-degree ramp, a corner of two walls and a wall without
// collision flag 1. The objects are entities with custom boxes of 32 units.
#include "worldloadtest.hpp"

#include "memoryarchive.hpp"
#include "texturefiles.hpp"

#include <engine/qelapibaseentity.hpp>
#include <engine/qelapientityclass.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapimousecamera.hpp>
#include <engine/qelapivarmanager.hpp>
#include <queltaphysicsmodule/queltaphysicsmodule.hpp>

#include <kesto/vbboxoctree.hpp>

#include <cmath>
#include <string>
#include <vector>

using namespace worldload;

namespace
{
// Step hands this frame time to the module, so a walk velocity of 200 moves an object 10 units a
// step and 20 steps make one second. The distances the tests expect are worked out from it.
constexpr float kDt = 0.05f;
constexpr float kHalf = 16.0f;
// A box that falls onto the floor stops one unit of skin above it; one that walks keeps the unit
// along its motion, so less of it below.
constexpr float kRestZ = kHalf + 1.0f;

// Takes the height of a box's centre and accepts the whole span the skin allows, from touching the
// floor to one unit above it plus 0.01 for rounding. For the step of 30 that is 46 to 47.01.
bool StandsOn(float z, float floor)
{
    return z >= floor + kHalf && z <= floor + kRestZ + 0.01f;
}

// An entity that records its messages and answers message 10000 with its response.
class Probe_cl : public QelBaseEntity_cl
{
public:
    // The class has a variable list of its own in g_pVarList but adds no variables: its build
    // function only forwards to the base class.
    LinkedList_cl<Variable*>* GetVarList() override
    {
        return VarList_GetClassList(g_pVarList, &Probe_cl_BuildVarList);
    }
    static void Probe_cl_BuildVarList(LinkedList_cl<Variable*>* list) { QelBaseEntity_cl_BuildVarList(list); }
    static void Probe_cl_DeInitVarList(LinkedList_cl<Variable*>* list) { VarList_DeInit(list, g_pVarList); }
    static VarManager_cl* Create() { return K_NEW Probe_cl; }

    // Records every id and passes nothing on to the base class. The size in param2 is compared
    // before param1 is cast, so only a message that carries a whole QelCollisionInfo_t gets an
    // answer. The answer goes into the sender's structure, and with m_iAnswer left alone it writes
    // 0 there.
    void MessageFunction(int id, intptr_t param1, intptr_t param2) override
    {
        m_Messages.push_back(id);
        if (id == QEL_MSG_PHYSICS_COLLISION && param2 == intptr_t(sizeof(QelCollisionInfo_t)))
            reinterpret_cast<QelCollisionInfo_t*>(param1)->iResponse = m_iAnswer;
    }
    int Count(int id) const
    {
        int n = 0;
        for (int m : m_Messages)
            n += m == id;
        return n;
    }

    // Nothing empties this list, so Count covers the probe's whole life. A test that acts in two
    // stages has to allow for the messages of the first.
    std::vector<int> m_Messages;
    int m_iAnswer = 0;
    static LinkedList_cl<Variable*>* g_pVarList;
};
LinkedList_cl<Variable*>* Probe_cl::g_pVarList = nullptr;

// Being a namespace-scope object, it registers the class before any test runs. Spawn and the class
// id lookup find it by this string, which is not the C++ class name, so the strings must stay in
// step.
RegisterEntityClass g_RegisterProbe("PhysicsProbe_cl", &Probe_cl::Probe_cl_BuildVarList,
                                    &Probe_cl::Probe_cl_DeInitVarList, &Probe_cl::Create, "physics test", 0,
                                    "");

// The world's polygons, each a quad whose front faces along the given normal.
class WorldText
{
public:
    // The winding of the corners decides the front, so callers may list them in either direction
    // round the quad. The normal only has to point to the right side; its length does not matter.
    // For the wall at x = 800, (b - a) x (c - a) points along +x while the normal is -x, so b and
    // d change places and the order is reversed.
    void Quad(QelVector_cl a, QelVector_cl b, QelVector_cl c, QelVector_cl d, QelVector_cl normal,
              int collision = 0xFFFF)
    {
        if ((b - a).Cross(c - a).Dot(normal) < 0.0f)
            std::swap(b, d);
        // Vertex numbers in the world text start at 1: the first quad refers to 1 to 4, the second
        // to 5 to 8. The number has to be taken before the vertices are appended.
        const int first = int(m_Vertices.size()) + 1;
        for (const QelVector_cl& v : {a, b, c, d})
            m_Vertices.push_back(VVertex3f(v.x, v.y, v.z));
        worldtest::PrimitiveDesc desc;
        desc.vertices = {first, first + 1, first + 2, first + 3};
        desc.collision = collision;
        m_Polygons += worldtest::PolygonLine(desc, 1740);
        ++m_iPolygons;
    }
    // A solid block on the floor: its four sides and its top.
    void Block(float x0, float y0, float x1, float y1, float height)
    {
        Quad({x0, y0, height}, {x1, y0, height}, {x1, y1, height}, {x0, y1, height}, {0, 0, 1});
        Quad({x0, y0, 0}, {x0, y1, 0}, {x0, y1, height}, {x0, y0, height}, {-1, 0, 0});
        Quad({x1, y0, 0}, {x1, y1, 0}, {x1, y1, height}, {x1, y0, height}, {1, 0, 0});
        Quad({x0, y0, 0}, {x1, y0, 0}, {x1, y0, height}, {x0, y0, height}, {0, -1, 0});
        Quad({x0, y1, 0}, {x1, y1, 0}, {x1, y1, height}, {x0, y1, height}, {0, 1, 0});
    }
    std::string Text() const
    {
        // The header states the counts, so it can only be made once all quads are in. Each quad
        // takes five vertex references, one more than its four corners. The 15 quads of TestWorld
        // give 60 vertices and 75 references.
        return Prefix({{"SURFACES", 1},
                       {"TEXTUREPLANES", 1},
                       {"VERTICES", int(m_Vertices.size())},
                       {"POLYGONS", m_iPolygons},
                       {"VERTEXREFS", 5 * m_iPolygons}},
                      m_Vertices) +
               m_Polygons;
    }

private:
    std::vector<VVertex3f> m_Vertices;
    std::string m_Polygons;
    int m_iPolygons = 0;
};

// The ramp runs 400 units horizontally, so at 30 degrees its upper edge lies about 230.9 above the
// floor.
const float kRampTop = 400.0f * std::tan(30.0f * 3.14159265f / 180.0f);

std::string TestWorld()
{
    WorldText w;
    w.Quad({-1000, -1000, 0}, {1000, -1000, 0}, {1000, 1000, 0}, {-1000, 1000, 0}, {0, 0, 1});
    // The two blocks share their x range but lie 200 units apart in y, so one test can send a box
    // at each of them without the boxes meeting.
    w.Block(200, -100, 400, 100, 30); // step of 30
    w.Block(200, 300, 400, 500, 45);  // step of 45
    // The ramp rises towards -x from x = -200 to x = -600.
    w.Quad({-200, -100, 0}, {-200, 100, 0}, {-600, 100, kRampTop}, {-600, -100, kRampTop}, {0.5f, 0, 0.866f});
    // The corner: a wall at x = 800 facing -x and one at y = 800 facing -y.
    w.Quad({800, 500, 0}, {800, 900, 0}, {800, 900, 200}, {800, 500, 200}, {-1, 0, 0});
    // Both corner walls run on 100 units past the point where they cross, so the corner has no
    // gap. They reach from the floor to z = 200, and a box without gravity at z = 100 meets them
    // without touching the floor.
    w.Quad({500, 800, 0}, {900, 800, 0}, {900, 800, 200}, {500, 800, 200}, {0, -1, 0});
    // A wall at x = -800 facing +x without collision flag 1.
    w.Quad({-800, -900, 0}, {-800, -500, 0}, {-800, -500, 200}, {-800, -900, 200}, {1, 0, 0}, 2);
    return w.Text();
}

// SetUp loads the test world anew for each test and keeps a pointer to the running module. A test
// then spawns probes, sets velocities and calls Step, which drives the module directly. Positions,
// recorded messages and captured warnings are what it checks.
class Physics : public WorldLoadTest
{
protected:
    void SetUp() override
    {
        WorldLoadTest::SetUp();
        // The texture has to be in place under both names before the world is loaded.
        for (const char* name : {"maps/brick.tga", "brick.tga"})
            ASSERT_TRUE(m_Data.Write(name, qtest::TinyTga()));
        Load(TestWorld());
        ASSERT_EQ(Fatals(), 0) << Dump();
        m_pModule = g_pQueltaPhysicsModule;
        ASSERT_NE(m_pModule, nullptr);
        // Drops what loading reported, so the tests that count warnings see only their own.
        m_Capture.Clear();
    }
    void TearDown() override
    {
        // The entities are removed and freed while the world and the module are still up; the base
        // class takes those down last.
        for (Probe_cl* e : m_Entities)
            e->Remove();
        Quelta::Game.FreeRemovedEntities();
        // The switch belongs to the module and not to the fixture, so a test that turned it off
        // must not leave it that way.
        m_pModule->SetUseCollisionFlags(1);
        WorldLoadTest::TearDown();
    }

    // An entity with a physics object and a cube of half size `half` against world and objects.
    Probe_cl* Spawn(const QelVector_cl& position, int flags, float half = kHalf)
    {
        // The cast holds because the class registered under this name is created by
        // Probe_cl::Create.
        auto* e = static_cast<Probe_cl*>(
            Quelta::Game.CreateEntity("PhysicsProbe_cl", position, nullptr, nullptr, nullptr));
        EXPECT_NE(e, nullptr);
        e->SetObjectFlags(e->GetObjectFlags() & ~uint32_t(QEL_OBJECTFLAG_NEW));
        auto* object = static_cast<QueltaPhysicsObject_cl*>(e->CreatePhysicsObject(false));
        EXPECT_NE(object, nullptr);
        const QelBoundingBox_cl box(-half, -half, -half, half, half, half);
        // The probe is created without a model, so its size comes from these boxes alone. The
        // first is used against the world, the second against other objects.
        object->SetCustomWorldCollisionBoundingBox(&box);
        object->SetCustomObjectCollisionBoundingBox(&box);
        object->SetCollision(QEL_COLACC_AABOX, QEL_COLACC_AABOX, QEL_COLROT_NOCHECK);
        object->SetPhysFlags(flags);
        // TearDown removes what is listed here. A probe created without Spawn has to be added by
        // hand.
        m_Entities.push_back(e);
        return e;
    }
    static QueltaPhysicsObject_cl* Obj(QelBaseEntity_cl* e)
    {
        return static_cast<QueltaPhysicsObject_cl*>(e->GetPhysicsObject());
    }
    // Runs the physics alone: no think functions are called between the steps, so whatever an
    // entity would do there the test must do itself.
    void Step(int frames = 1)
    {
        for (int i = 0; i < frames; ++i)
            m_pModule->OnRunPhysics(kDt);
    }

    QueltaPhysicsModule_cl* m_pModule = nullptr;
    std::vector<Probe_cl*> m_Entities;
};
} // namespace

TEST_F(Physics, ABoxDroppedOnTheFloorRestsAfterFiveStillFramesAndWakesWhenMovedUp)
{
    Probe_cl* e = Spawn({0, -500, 100}, QueltaPhysicsObject_cl::PHYSFLAG_GRAVITY);
    QueltaPhysicsObject_cl* o = Obj(e);
    int frames = 0;
    // The limit of 40 frames, two seconds, ends the loop if the box never comes down. The
    // assertion after it tells that case from a landing.
    while (e->GetPosition().z > kRestZ + 0.01f && frames < 40)
    {
        Step();
        ++frames;
    }
    ASSERT_LT(frames, 40) << "z " << e->GetPosition().z;
    EXPECT_NEAR(e->GetPosition().z, kRestZ, 0.01f);
    // Rest is only declared after five frames without movement. Checking the first four as well
    // catches a counter that starts too early.
    for (int still = 1; still <= 4; ++still)
    {
        Step();
        EXPECT_FALSE(o->IsAtRest()) << "still frame " << still;
        EXPECT_NEAR(e->GetPosition().z, kRestZ, 0.01f);
    }
    Step();
    EXPECT_TRUE(o->IsAtRest()) << "the fifth still frame";
    EXPECT_EQ(o->GetFallVelocity().z, 0.0f) << "the contact takes the fall velocity";

    // At 200 units a second one step lifts the box by up to 10 units, less what gravity takes. A
    // resting object has to notice the new velocity, or it would stay where it is.
    o->SetWalkVelocity({0, 0, 200});
    Step();
    EXPECT_FALSE(o->IsAtRest());
    EXPECT_GT(e->GetPosition().z, kRestZ + 1.0f);
    EXPECT_EQ(m_Capture.Count(qtest::kWarning), 0) << Dump();
}

TEST_F(Physics, ABoxTouchingTheFloorAtTheStartReportsDistanceMinusOne)
{
    // The centre at 15 puts the underside one unit below the floor, so the contact exists before
    // any movement.
    Probe_cl* e = Spawn({0, -500, kHalf - 1.0f}, 0);
    QelCollisionInfo_t info;
    // CheckMove returns 0 for a blocked move and 1 for a free one.
    EXPECT_EQ(Obj(e)->CheckMove({0, 0, -5}, &info), 0);
    EXPECT_EQ(info.iOtherKind, QEL_COLLISIONOTHER_WORLD);
    EXPECT_FLOAT_EQ(info.fDistance, -1.0f);
    EXPECT_FLOAT_EQ(info.surfacePlane.nz, 1.0f);
    // The low ten bits of the key hold a part of their own. Building the key again from the index
    // and those bits must give the same value.
    EXPECT_EQ(info.iKey, QelCollisionKeyWorld(info.iIndex, info.iKey & 1023));
    EXPECT_EQ(info.pOwnObject, Obj(e));
    EXPECT_EQ(info.pOtherObject, nullptr);
    // Ground exactly 0.4 below the skin counts as bottom.
    e->SetPosition(0, -500, kRestZ + 0.4f);
    EXPECT_EQ(Obj(e)->CheckBottom(), 1);
    // At 0.4 below the skin the floor still counted, at 0.6 it no longer does. DropToFloor then
    // has to close that gap from the same position.
    e->SetPosition(0, -500, kRestZ + 0.6f);
    EXPECT_EQ(Obj(e)->CheckBottom(), 0);
    EXPECT_EQ(Obj(e)->DropToFloor(), 1);
    EXPECT_NEAR(e->GetPosition().z, kRestZ, 0.01f);
}

TEST_F(Physics, PrimitivesWithoutCollisionFlagOneAreIgnoredOnlyWhileTheSwitchIsOn)
{
    Probe_cl* e = Spawn({-700, -700, 100}, 0);
    QelCollisionInfo_t info;
    EXPECT_EQ(Obj(e)->CheckMove({-200, 0, 0}, &info), 1);
    // CheckMove only asks and leaves the box in place, so the second call starts from x = -700
    // again. The wall is 100 away, less the half size of 16 and the skin of 1, which leaves 83.
    m_pModule->SetUseCollisionFlags(0);
    EXPECT_EQ(Obj(e)->CheckMove({-200, 0, 0}, &info), 0);
    EXPECT_NEAR(info.fDistance, 100.0f - kHalf - 1.0f, 0.01f);
}

TEST_F(Physics, FrictionOnTheFloorDampsTheVelocitiesByPointEightAtTwentiethSeconds)
{
    Probe_cl* e = Spawn({0, -500, kRestZ},
                        QueltaPhysicsObject_cl::PHYSFLAG_GRAVITY | QueltaPhysicsObject_cl::PHYSFLAG_FRICTION);
    Obj(e)->SetWalkVelocity({100, 0, 0});
    Step();
    // The velocity falls from 100 to 80, yet the box has moved the full 5 units: the step uses the
    // undamped velocity and the friction shows from the next one.
    EXPECT_NEAR(Obj(e)->GetWalkVelocity().x, 80.0f, 1e-3f);
    EXPECT_NEAR(e->GetPosition().x, 100.0f * kDt, 1e-3f);
    EXPECT_TRUE(StandsOn(e->GetPosition().z, 0.0f)) << e->GetPosition().z;
}

TEST_F(Physics, ABoxSlidesAlongAWallIntoTheCornerAndStops)
{
    Probe_cl* e = Spawn({700, 650, 100}, 0);
    // The box moves 20 units in x and 10 in y a step. It has 83 units to the first wall, met in
    // the fifth step, and 133 to the second, met in the fourteenth, so 30 steps leave room to
    // spare.
    Obj(e)->SetWalkVelocity({400, 200, 0});
    for (int i = 0; i < 30; ++i)
    {
        Step();
        // Checked after every step, since a box that entered the wall and was pushed out later
        // would pass a check at the end only.
        ASSERT_LE(e->GetPosition().x, 800.0f - kHalf) << "frame " << i;
        ASSERT_LE(e->GetPosition().y, 800.0f - kHalf) << "frame " << i;
    }
    EXPECT_NEAR(e->GetPosition().x, 800.0f - kRestZ, 0.5f);
    EXPECT_NEAR(e->GetPosition().y, 800.0f - kRestZ, 0.5f);
    EXPECT_NEAR(e->GetPosition().z, 100.0f, 1e-3f);
}

TEST_F(Physics, OnA30DegreeRampAClimberKeepsItsHorizontalSpeed)
{
    using F = QueltaPhysicsObject_cl;
    // The two boxes walk in lanes 80 units apart, both within the ramp's width of 200, and differ
    // only in the climbing flag.
    Probe_cl* climber = Spawn({-150, -40, kRestZ}, F::PHYSFLAG_GRAVITY | F::PHYSFLAG_CLIMBSTAIRS);
    Probe_cl* slider = Spawn({-150, 40, kRestZ}, F::PHYSFLAG_GRAVITY);
    for (Probe_cl* e : {climber, slider})
        Obj(e)->SetWalkVelocity({-200, 0, 0});
    Step(20); // 200 units of walking
    EXPECT_NEAR(climber->GetPosition().x, -350.0f, 2.0f);
    // Height of the centre over the slope straight below it. The upright box touches the ramp with
    // its leading lower edge, 16 units further up, where the slope is 9.2 higher. The centre
    // therefore rides about 25 above the surface, well inside the limits of 15 and 34.
    const float above = climber->GetPosition().z - (-200.0f - climber->GetPosition().x) * std::tan(0.5236f);
    EXPECT_GT(above, kHalf - 1.0f) << "on the ramp, not in it";
    EXPECT_LT(above, kHalf * 2.0f + 2.0f);
    EXPECT_GT(slider->GetPosition().x, -340.0f) << "sliding loses speed on the slope";
}

TEST_F(Physics, AStepOf30IsClimbedAndOneOf45IsNot)
{
    using F = QueltaPhysicsObject_cl;
    Probe_cl* low = Spawn({150, 0, kRestZ}, F::PHYSFLAG_GRAVITY | F::PHYSFLAG_CLIMBSTAIRS);
    Probe_cl* high = Spawn({150, 400, kRestZ}, F::PHYSFLAG_GRAVITY | F::PHYSFLAG_CLIMBSTAIRS);
    for (Probe_cl* e : {low, high})
        Obj(e)->SetWalkVelocity({200, 0, 0});
    // The boxes start with their front 34 units from the step and could walk 100. The low one
    // therefore ends on top of its block, while the high one must still stand on the floor in
    // front of its own.
    Step(10);
    EXPECT_GT(low->GetPosition().x, 200.0f + kHalf);
    EXPECT_TRUE(StandsOn(low->GetPosition().z, 30.0f)) << low->GetPosition().z;
    EXPECT_LE(high->GetPosition().x, 200.0f - kHalf);
    EXPECT_TRUE(StandsOn(high->GetPosition().z, 0.0f)) << high->GetPosition().z;
}

TEST_F(Physics, APusherPushesABoxUpToTheWallAndStopsThere)
{
    using F = QueltaPhysicsObject_cl;
    Probe_cl* pusher = Spawn({560, 600, 100}, F::PHYSFLAG_PUSHES);
    Probe_cl* box = Spawn({640, 600, 100}, 0);
    Obj(pusher)->SetWalkVelocity({400, 0, 0});
    // Three steps carry the pusher 60 units, more than the gap of 48 between the two boxes, so it
    // must already have moved the box.
    Step(3);
    EXPECT_GT(box->GetPosition().x, 640.0f) << "pushed along";
    // Another 400 units of walking would go far beyond the wall. The tolerances of 3 leave room
    // for the skin at each of the two contacts.
    Step(20);
    EXPECT_LE(box->GetPosition().x, 800.0f - kHalf);
    EXPECT_GT(box->GetPosition().x, 800.0f - kHalf - 3.0f) << "up to the wall";
    EXPECT_LE(pusher->GetPosition().x, box->GetPosition().x - 2.0f * kHalf);
    EXPECT_GT(pusher->GetPosition().x, box->GetPosition().x - 2.0f * kHalf - 3.0f) << "up to the box";
    EXPECT_EQ(m_Capture.Count(qtest::kWarning), 0) << Dump();
}

TEST_F(Physics, APlatformCarriesItsRider)
{
    using F = QueltaPhysicsObject_cl;
    Probe_cl* platform = Spawn({-700, 600, 100}, F::PHYSFLAG_PUSHES, 32.0f);
    Probe_cl* rider = Spawn({-700, 600, 160}, F::PHYSFLAG_GRAVITY);
    // The rider starts with its underside 12 units above the platform's top at z = 132. The
    // platform has no gravity flag and stays at its height.
    Step(10);
    const float standing = rider->GetPosition().z;
    EXPECT_NEAR(standing, 100.0f + 32.0f + kRestZ, 0.05f) << "landed on the platform";
    Obj(platform)->SetWalkVelocity({100, 0, 0});
    Step(10);
    EXPECT_NEAR(platform->GetPosition().x, -650.0f, 0.01f);
    // The rider has no walk velocity, so its 50 units in x can only come from the platform.
    EXPECT_NEAR(rider->GetPosition().x, -650.0f, 0.01f) << "carried";
    EXPECT_NEAR(rider->GetPosition().z, standing, 0.05f);
}

TEST_F(Physics, AnObjectBlockedTenTimesInOneFrameWarnsOnceAndStops)
{
    Probe_cl* e = Spawn({700, 600, 100}, 0);
    e->m_iAnswer = QEL_COLRESPONSE_KEEPROTATION; // no resolution: every pass meets the wall again
    // One step would cover 100 units, but the wall is reached after 83, so all ten passes fall
    // into the same frame.
    Obj(e)->SetWalkVelocity({2000, 0, 0});
    Step();
    EXPECT_EQ(m_Capture.Count(qtest::kWarning), 1) << Dump();
    EXPECT_TRUE(
        m_Capture.Contains(qtest::kWarning, "collides more than 10 times during one collision test!"));
    EXPECT_NEAR(e->GetPosition().x, 800.0f - kRestZ, 0.05f);
    EXPECT_EQ(e->Count(QEL_MSG_PHYSICS_COLLISION), 10);
}

TEST_F(Physics, ATriggerIsReportedAndDoesNotBlock)
{
    using F = QueltaPhysicsObject_cl;
    Probe_cl* trigger = Spawn({100, -300, 100}, F::PHYSFLAG_TRIGGER);
    Probe_cl* mover = Spawn({0, -300, 100}, 0);
    Obj(mover)->SetWalkVelocity({1000, 0, 0});
    Step(); // 50 units: up to the trigger
    Step(); // through it
    // The boxes touch when the mover's centre is at 68. Being past that shows that the trigger let
    // it in.
    EXPECT_GT(mover->GetPosition().x, 100.0f - 2.0f * kHalf);
    EXPECT_GE(trigger->Count(QEL_MSG_PHYSICS_TRIGGER), 1);
    EXPECT_EQ(mover->Count(QEL_MSG_PHYSICS_COLLISION), 0) << "a trigger is no collision";
    Step(2);
    // Four steps of 50 units end at exactly 200, so passing the trigger cost no distance.
    EXPECT_NEAR(mover->GetPosition().x, 200.0f, 0.01f);
    // The ground queries leave triggers out.
    Probe_cl* above = Spawn({100, -300, 100 + 2.0f * kHalf + 1.2f}, 0);
    // The box hangs 1.2 above the trigger's top, only 0.2 beyond the skin. The floor counts as
    // bottom at 0.4, so the 0 comes from the trigger and not from the distance.
    EXPECT_EQ(Obj(above)->CheckBottom(), 0);
}

TEST_F(Physics, TwoBoxesMeetingStopTheMoverAndAnswersChangeTheResponse)
{
    Probe_cl* wall = Spawn({200, -700, 100}, 0);
    Probe_cl* mover = Spawn({100, -700, 100}, 0);
    Obj(mover)->SetWalkVelocity({1000, 0, 0});
    // The faces are 68 units apart and a step covers 50, so the contact falls into the second step
    // and leaves the mover at 167.
    Step(2);
    EXPECT_NEAR(mover->GetPosition().x, 200.0f - 2.0f * kHalf - 1.0f, 0.01f);
    EXPECT_FALSE(Obj(mover)->GetWalkVelocity().IsNonZero()) << "the default for boxes is a stop";
    EXPECT_EQ(mover->Count(QEL_MSG_PHYSICS_COLLISION), 1);
    EXPECT_EQ(wall->Count(QEL_MSG_PHYSICS_COLLISION_OTHER), 0) << "only with flag 128";

    Obj(wall)->SetPhysFlags(QueltaPhysicsObject_cl::PHYSFLAG_NOTIFY_COLLISION);
    mover->m_iAnswer = QEL_COLRESPONSE_BOUNCE;
    // The stop took the velocity, so it has to be set again. The mover already stands at the skin
    // and meets the box at once.
    Obj(mover)->SetWalkVelocity({1000, 0, 0});
    Step();
    EXPECT_EQ(wall->Count(QEL_MSG_PHYSICS_COLLISION_OTHER), 1);
    EXPECT_LT(Obj(mover)->GetWalkVelocity().x, 0.0f) << "answer 1 reverses";
}

TEST_F(Physics, ObjectListsStaticOctreeAndReinitialisation)
{
    QueltaPhysicsModule_cl& module = *m_pModule;
    EXPECT_EQ(module.GetStaticObjectOctree(), nullptr) << "no static objects";
    auto* plain = static_cast<Probe_cl*>(
        Quelta::Game.CreateEntity("PhysicsProbe_cl", {0, 0, 500}, nullptr, nullptr, nullptr));
    // Created without Spawn, so it has to be listed here for TearDown.
    m_Entities.push_back(plain);
    auto* fixed = static_cast<QueltaPhysicsObject_cl*>(plain->CreatePhysicsObject(true));
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(module.GetNumStaticPhysicsObjects(), 1);
    EXPECT_EQ(module.GetStaticObjectOctree(), nullptr) << "object accuracy 0: not in the octree";
    const QelBoundingBox_cl box(-10, -10, -10, 10, 10, 10);
    fixed->SetCustomObjectCollisionBoundingBox(&box);
    fixed->SetCollision(QEL_COLACC_AABOX, QEL_COLACC_AABOX, QEL_COLROT_NOCHECK);
    // The octree was asked for before the object had an object accuracy. Dropping it makes the
    // next call build one that takes the object in.
    module.SetMaxOctreeLeafSize(7); // drops the octree
    ASSERT_NE(module.GetStaticObjectOctree(), nullptr);

    // A dynamic object that falls onto the static one lands on it.
    Probe_cl* faller = Spawn({0, 0, 600}, QueltaPhysicsObject_cl::PHYSFLAG_GRAVITY);
    Step(20);
    // The static box reaches up to 510; half the faller's size and the skin put its centre at 527.
    EXPECT_NEAR(faller->GetPosition().z, 500.0f + 10.0f + kHalf + 1.0f, 0.05f);

    fixed->SetStatic(); // a second time: a report entry, nothing else
    EXPECT_EQ(module.GetNumStaticPhysicsObjects(), 1);

    // An object let go by its entity leaves the dynamic list at the next step.
    Probe_cl* gone = Spawn({0, 300, 600}, 0);
    // Counted while the entity still holds its object, as the value to compare with before and
    // after the step.
    const int dynamic = module.GetNumPhysicsObjects();
    gone->SetPhysicsObject(nullptr);
    EXPECT_EQ(module.GetNumPhysicsObjects(), dynamic) << "flagged until the next step";
    Step();
    EXPECT_EQ(module.GetNumPhysicsObjects(), dynamic - 1);
    // The entity still holds its object; re-initialising destroys every object and lets it go.
    module.OnInitPhysics();
    EXPECT_EQ(module.GetNumPhysicsObjects(), 0);
    EXPECT_EQ(module.GetNumStaticPhysicsObjects(), 0);
    // The entities outlive their objects here, so their pointers must be cleared, or TearDown
    // would remove entities that point to destroyed objects.
    EXPECT_EQ(faller->GetPhysicsObject(), nullptr);
    EXPECT_EQ(plain->GetPhysicsObject(), nullptr);
    EXPECT_EQ(g_pQueltaPhysicsModule, &module);
}

TEST_F(Physics, SettingsAndTheArchiveRoundTrip)
{
    Probe_cl* e = Spawn({0, 0, 100}, 0);
    QueltaPhysicsObject_cl* o = Obj(e);
    // Friction is limited to 0 to 1: -0.5 becomes 0 and 3 becomes 1.
    o->SetFriction(-0.5f);
    EXPECT_EQ(o->GetFriction(), 0.0f);
    o->SetFriction(3.0f);
    EXPECT_EQ(o->GetFriction(), 1.0f);
    o->SetCollision(QEL_COLACC_POLYGONS, QEL_COLACC_POLYGONS, QEL_COLROT_UNDO);
    EXPECT_TRUE(
        m_Capture.Contains(qtest::kWarning, "worldColAccuracy of QEL_COLACC_POLYGONS is not a valid value"));
    QelCollisionAccuracy_e world, object;
    QelCollisionRotBehaviour_e rotation;
    o->GetCollision(world, object, rotation);
    // The refused world accuracy is replaced by the oriented box, while the same value is accepted
    // for objects.
    EXPECT_EQ(world, QEL_COLACC_OBOX);
    EXPECT_EQ(object, QEL_COLACC_POLYGONS);

    o->SetFriction(0.3f);
    // The values that follow are mostly different from one another, so fields read back in the
    // wrong order or left at their defaults show up.
    o->SetPhysFlags(0x10B);
    o->SetWalkVelocity({1, 2, 3});
    o->SetMaxRotationAngles(0, 90, -10, 10, 0, 0);
    const QelBoundingBox_cl worldBox(-1, -2, -3, 4, 5, 6), objectBox(-7, -8, -9, 1, 2, 3);
    o->SetCustomWorldCollisionBoundingBox(&worldBox);
    o->SetCustomObjectCollisionBoundingBox(&objectBox);
    const int probeClass = Quelta::Game.GetClassID("PhysicsProbe_cl");
    // An id of 0 would mean that the class was not found, and the check of the class list further
    // down would prove nothing.
    ASSERT_NE(probeClass, 0);
    o->AddNoCollisionClass(probeClass);

    const std::vector<uint8_t> bytes = qtest::WriteArchive(nullptr, [&](VArchive& a) { a << *o; });
    QueltaPhysicsObject_cl read;
    ASSERT_TRUE(qtest::ReadArchive(bytes, nullptr, 5, [&](VArchive& a) { a >> read; }));
    EXPECT_FLOAT_EQ(read.GetFriction(), 0.3f);
    EXPECT_EQ(read.GetPhysFlags(), 0x10B);
    EXPECT_EQ(read.GetWalkVelocity(), QelVector_cl(1, 2, 3));
    read.GetCollision(world, object, rotation);
    EXPECT_EQ(rotation, QEL_COLROT_UNDO);
    float a[6];
    read.GetMaxRotationAngles(a[0], a[1], a[2], a[3], a[4], a[5]);
    EXPECT_EQ(a[1], 90.0f);
    EXPECT_EQ(a[2], -10.0f);
    ASSERT_NE(read.GetCustomWorldCollisionBoundingBox(), nullptr);
    ASSERT_NE(read.GetCustomObjectCollisionBoundingBox(), nullptr);
    EXPECT_EQ(read.GetCustomWorldCollisionBoundingBox()->m_vMax, QelVector_cl(4, 5, 6));
    EXPECT_EQ(read.GetCustomObjectCollisionBoundingBox()->m_vMin, QelVector_cl(-7, -8, -9));
    EXPECT_EQ(read.IsNoCollisionClass(probeClass), 1);
    EXPECT_EQ(read.IsStatic(), 0);

    // Loading version 4 stops before the static value: one int fewer read.
    QueltaPhysicsObject_cl older;
    VMemoryInStream in(bytes.data(), bytes.size());
    VArchive archive(&in, nullptr);
    archive.SetLoadingVersion(4);
    archive >> older;
    // Starts at -1 so that a read that delivers nothing cannot pass for the 0 of an object that is
    // not static.
    int last = -1;
    archive >> last;
    EXPECT_FALSE(archive.HasFailed());
    EXPECT_EQ(last, 0) << "the static value is still unread";
}

TEST_F(Physics, TheMouseCameraFallsToTheFloorAndStopsAtAWall)
{
    // The camera brings its own physics object and box, so Spawn is not used.
    auto* camera = static_cast<QelMouseCamera_cl*>(Quelta::Game.CreateEntity(
        "QelMouseCamera_cl", QelVector_cl(700, 600, 100), nullptr, nullptr, nullptr));
    ASSERT_NE(camera, nullptr);
    camera->SetObjectFlags(camera->GetObjectFlags() & ~uint32_t(QEL_OBJECTFLAG_NEW));
    ASSERT_NE(camera->GetPhysicsObject(), nullptr);
    ASSERT_EQ(camera->GetGravity(), 1);
    Step(20);
    EXPECT_NEAR(camera->GetPosition().z, 25.0f + 1.0f, 0.05f) << "its box is 50 high";
    for (int i = 0; i < 10; ++i)
    {
        // A motion delta is a distance, not a velocity, and is given anew before each step. Ten
        // times 40 units would lead far past the wall; half the box's width of 40 and the skin
        // stop the centre near 779.
        camera->SetMotionDelta(QelVector_cl(40, 0, 0)); // what its think function does with the keys
        Step();
    }
    EXPECT_LE(camera->GetPosition().x, 800.0f - 20.0f);
    EXPECT_GT(camera->GetPosition().x, 800.0f - 20.0f - 1.5f);
    // The camera is no Probe_cl and so not in m_Entities. It is marked here, and TearDown frees it
    // with the others.
    camera->Remove();
}
