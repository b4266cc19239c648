// The mouse camera: its motion from synthetic key and mouse events frame by frame, the speed modes,
// lift and walk mode, gravity with and without a physics object of the engine's own module kind,
// and its archive form.
#include <engine/Quelta.hpp>

#include "startedcore.hpp"

#include <kesto/kgl.hpp>
#include <kesto/varchive.hpp>
#include <kesto/vfilestream.hpp>

#include <SDL.h>
#include <gtest/gtest.h>

#include "nearmatch.hpp"

#include <cmath>

namespace
{
using qtest::VectorNear;

// Drives the mouse camera with a clock set by hand and pushed SDL events, and measures how far it
// moves. Key(), Button() and Motion() merely queue events; nothing happens until the next Frame(),
// which advances this clock, updates the timer, lets the mouse step take the events and calls the
// camera's think function. A key or button stays held across frames until its release has been
// pushed and taken. Frames last one second unless a test says otherwise, so a position change
// reads directly as units per second.
uint32_t g_iFakeNow = 1000;
uint32_t FakeClock()
{
    return g_iFakeNow;
}

void Key(SDL_Scancode scancode, bool down)
{
    // Zeroes the whole event, so fields not set below, such as the key symbol, hold no stray
    // values. The key is identified by its scancode alone.
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.scancode = scancode;
    SDL_PushEvent(&event);
}

void Button(uint8_t button, bool down)
{
    SDL_Event event{};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.button = button;
    event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    SDL_PushEvent(&event);
}

void Motion(int dx, int dy)
{
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    // Just the relative movement is given; the absolute position stays 0.
    event.motion.xrel = dx;
    event.motion.yrel = dy;
    SDL_PushEvent(&event);
}

class MouseCamera : public qtest::StartedCoreTest
{
protected:
    void SetUp() override
    {
        // The hook goes in before the core and the timer start, so that they read the fake time.
        // The previous one is kept for TearDown().
        m_pPreviousClock = KGLSetTimerHook(FakeClock);
        // Starts each test at the same time, whatever the one before it added.
        g_iFakeNow = 1000;
        StartedCoreTest::SetUp();
        Quelta::Camera.Init();
        ASSERT_EQ(Quelta::Key.Init(KGL_INPUT_WINDOWS), 0);
        ASSERT_EQ(Quelta::Mouse.Init(0, KGL_INPUT_WINDOWS), 0);
        Quelta::Timer.Init();
        m_spApp = K_NEW QueltaApp_cl();
        Quelta::SetApplication(m_spApp);
        // Without a physics module the camera moves itself; the tests that want physics install one.
        m_spApp->SetPhysicsModule(nullptr);
        m_Capture.Clear();
    }
    void TearDown() override
    {
        // The entities go first, while the application and the input devices still exist. The real
        // clock comes back before the core is shut down.
        Quelta::Game.FreeAllEntities();
        Quelta::SetApplication(nullptr);
        m_spApp = nullptr;
        Quelta::Mouse.DeInit();
        Quelta::Key.DeInit();
        KGLSetTimerHook(m_pPreviousClock);
        StartedCoreTest::TearDown();
    }

    QelMouseCamera_cl* Camera()
    {
        // The entity belongs to the game, which frees it in TearDown(). The cast relies on the
        // class name given here.
        auto* camera = static_cast<QelMouseCamera_cl*>(
            Quelta::Game.CreateEntity("QelMouseCamera_cl", QelVector_cl(0, 0, 0)));
        EXPECT_NE(camera, nullptr);
        Frame(camera); // the timer's first step after its start reports no time
        return camera;
    }
    // One frame of the given length: the timer, the mouse step (which takes the events), the think.
    QelVector_cl Frame(QelMouseCamera_cl* camera, uint32_t ms = 1000)
    {
        const QelVector_cl before = camera->GetPosition();
        // The clock must move before the timer update, and the events must be taken before the
        // think, or the camera would work with the previous frame's time and input. Returning the
        // difference makes the result independent of where earlier frames left the camera.
        g_iFakeNow += ms;
        Quelta::Timer.Update();
        Quelta::Mouse.Handle();
        camera->ThinkFunction();
        return camera->GetPosition() - before;
    }

    RefCountedPtr<QueltaApp_cl> m_spApp;
    KGLTimerHook m_pPreviousClock = nullptr;
};

TEST_F(MouseCamera, TakesTheMainCameraAndStandsStillWithoutInput)
{
    QelMouseCamera_cl* camera = Camera();
    EXPECT_EQ(Quelta::Camera.GetEntity(), camera);
    EXPECT_EQ(camera->GetPhysicsObject(), nullptr) << "without a physics module";
    EXPECT_EQ(camera->GetWalkMode(), QEL_MOUSECAM_FLY);
    EXPECT_TRUE(VectorNear(Frame(camera), {0, 0, 0}));
    camera->SetWalkMode(1);
    EXPECT_EQ(camera->GetWalkMode(), QEL_MOUSECAM_WALK);
    EXPECT_TRUE(VectorNear(Frame(camera), {0, 0, 0})) << "nor in walk mode";
    // Without a physics object the request has no effect and the value stays 0.
    camera->SetGravity(1);
    EXPECT_EQ(camera->GetGravity(), 0) << "no physics object, no gravity";
}

TEST_F(MouseCamera, ArrowKeysAndSpeedModes)
{
    QelMouseCamera_cl* camera = Camera();
    // The camera looks along +x with +y to its left.
    Key(SDL_SCANCODE_UP, true);
    // The base speed is 125 units per second, here for one second.
    EXPECT_TRUE(VectorNear(Frame(camera), {125, 0, 0}));
    Key(SDL_SCANCODE_DOWN, true); // up and down together: only the up term
    EXPECT_TRUE(VectorNear(Frame(camera), {125, 0, 0}));
    Key(SDL_SCANCODE_UP, false);
    // Up is released and down still held, so half a second gives -125 * 0.5 = -62.5.
    EXPECT_TRUE(VectorNear(Frame(camera, 500), {-62.5f, 0, 0}));
    Key(SDL_SCANCODE_DOWN, false);
    Key(SDL_SCANCODE_RIGHT, true);
    Key(SDL_SCANCODE_LEFT, true); // right and left together: only the right term
    EXPECT_TRUE(VectorNear(Frame(camera), {0, -125, 0}));
    Key(SDL_SCANCODE_RIGHT, false);
    // Left was held all along and takes over once right is released.
    EXPECT_TRUE(VectorNear(Frame(camera), {0, 125, 0}));
    Key(SDL_SCANCODE_LEFT, false);

    // The right button triples the speed, the middle one makes it nine times; releasing goes back.
    Key(SDL_SCANCODE_UP, true);
    Button(SDL_BUTTON_RIGHT, true);
    EXPECT_TRUE(VectorNear(Frame(camera), {375, 0, 0}));
    EXPECT_EQ(camera->GetSpeedMode(), 1);
    Button(SDL_BUTTON_RIGHT, false);
    EXPECT_TRUE(VectorNear(Frame(camera), {125, 0, 0}));
    Button(SDL_BUTTON_MIDDLE, true);
    // 9 * 125 = 1125; the larger distance gets a wider tolerance for float rounding.
    EXPECT_TRUE(VectorNear(Frame(camera), {1125, 0, 0}, 1e-2f));
    Button(SDL_BUTTON_MIDDLE, false);
    Key(SDL_SCANCODE_UP, false);
    EXPECT_TRUE(VectorNear(Frame(camera), {0, 0, 0}));
}

TEST_F(MouseCamera, MouseTurnsAndLifts)
{
    QelMouseCamera_cl* camera = Camera();
    Motion(-180, 0); // 0.5 degrees per unit: a half turn to the left
    // No key is held here, so this frame applies the turn alone and the next one measures the move
    // in the new direction.
    Frame(camera);
    Key(SDL_SCANCODE_UP, true);
    EXPECT_TRUE(VectorNear(Frame(camera), {0, 125, 0}, 1e-2f)) << "facing +y after 90 degrees of yaw";
    Key(SDL_SCANCODE_UP, false);
    Frame(camera);

    // Lift mode: left and right held, vertical movement lifts by -dy * 1.5 and does not pitch.
    const QelVector_cl direction = camera->GetObjDir();
    Button(SDL_BUTTON_LEFT, true);
    Button(SDL_BUTTON_RIGHT, true);
    // Lets the camera see both buttons before the movement arrives.
    Frame(camera);
    Motion(0, -10);
    // -(-10) * 1.5 = 15. The held right button, which triples the key speed, does not change the
    // lift.
    EXPECT_TRUE(VectorNear(Frame(camera), {0, 0, 15}));
    EXPECT_TRUE(VectorNear(camera->GetObjDir(), direction, 1e-5f)) << "no pitch in lift mode";
    camera->SetWalkMode(QEL_MOUSECAM_WALK);
    Motion(0, -10);
    EXPECT_TRUE(VectorNear(Frame(camera), {0, 0, 0})) << "walk mode keeps the camera on its height";
    Button(SDL_BUTTON_LEFT, false);
    Button(SDL_BUTTON_RIGHT, false);
    Frame(camera);

    // Without lift the vertical movement pitches.
    Motion(0, 20);
    Frame(camera);
    // At 0.5 degrees per unit 20 units would be 10 degrees, whose sine of 0.17 clears the bound.
    // Taking the absolute value leaves the sign of the pitch open.
    EXPECT_GT(std::fabs(camera->GetObjDir().z), 0.1f);
}

TEST_F(MouseCamera, WalkModeMovesHorizontallyAtFullSpeed)
{
    QelMouseCamera_cl* camera = Camera();
    camera->SetOrientation(0.0f, 45.0f, 0.0f);
    ASSERT_NEAR(std::fabs(camera->GetObjDir().z), 0.7071f, 1e-3f) << "looking 45 degrees up or down";
    Key(SDL_SCANCODE_UP, true);
    QelVector_cl flying = Frame(camera);
    EXPECT_NEAR(flying.GetLength(), 125.0f, 1e-2f);
    // Flying follows the view, so 125 * 0.7071 = 88.39 of the length goes into z.
    EXPECT_NEAR(std::fabs(flying.z), 88.39f, 1e-2f);
    camera->SetWalkMode(QEL_MOUSECAM_WALK);
    QelVector_cl walking = Frame(camera);
    EXPECT_NEAR(walking.z, 0.0f, 1e-5f);
    // The direction is flattened and brought back to full length; dropping z alone would leave
    // 88.39 instead of 125.
    EXPECT_NEAR(walking.GetLength(), 125.0f, 1e-2f);
    Key(SDL_SCANCODE_UP, false);
}

TEST_F(MouseCamera, GravityWithAPhysicsObject)
{
    // The module has to be there before Camera() creates the entity, since the physics object is
    // expected right after creation.
    m_spApp->SetPhysicsModule(K_NEW QueltaPhysicsModule_cl());
    QelMouseCamera_cl* camera = Camera();
    QueltaPhysicsObject_cl* physics = camera->GetPhysicsObject();
    ASSERT_NE(physics, nullptr);
    EXPECT_EQ(camera->GetGravity(), 1) << "InitFunction switches gravity on";
    QelCollisionAccuracy_e world, object;
    QelCollisionRotBehaviour_e rotation;
    physics->GetCollision(world, object, rotation);
    EXPECT_EQ(world, QEL_COLACC_AABOX);
    EXPECT_EQ(object, QEL_COLACC_AABOX);
    EXPECT_EQ(rotation, QEL_COLROT_NOCHECK);
    EXPECT_EQ(physics->GetPhysFlags(), 11);
    ASSERT_NE(physics->GetCustomWorldCollisionBoundingBox(), nullptr);
    EXPECT_EQ(physics->GetCustomWorldCollisionBoundingBox()->m_vMin.z, -25.0f);
    EXPECT_EQ(physics->GetCustomWorldCollisionBoundingBox()->m_vMax.x, 20.0f);

    // With collision the motion goes to the physics module, not straight to the position.
    Key(SDL_SCANCODE_UP, true);
    // Frame() runs no physics step, so the position stays and the 125 units wait in the motion
    // delta.
    EXPECT_TRUE(VectorNear(Frame(camera), {0, 0, 0}));
    EXPECT_TRUE(VectorNear(camera->GetMotionDelta(), {125, 0, 0}));
    // Switching gravity off also clears the collision setting and the flags, which hands the
    // motion back to the camera.
    camera->SetGravity(0);
    physics->GetCollision(world, object, rotation);
    EXPECT_EQ(world, QEL_COLACC_NONE);
    EXPECT_EQ(physics->GetPhysFlags(), 0);
    EXPECT_TRUE(VectorNear(Frame(camera), {125, 0, 0})) << "without collision it moves itself";
    Key(SDL_SCANCODE_UP, false);
    // A value other than 0 and 1 reads back as 1.
    camera->SetGravity(5);
    EXPECT_EQ(camera->GetGravity(), 1);

    // Polygon accuracy is refused for the world, which falls back to the oriented box with a
    // warning, but is kept for the object.
    physics->SetCollision(QEL_COLACC_POLYGONS, QEL_COLACC_POLYGONS, QEL_COLROT_NOCHECK);
    physics->GetCollision(world, object, rotation);
    EXPECT_EQ(world, QEL_COLACC_OBOX);
    EXPECT_EQ(object, QEL_COLACC_POLYGONS);
    EXPECT_TRUE(
        m_Capture.Contains(qtest::kWarning, "worldColAccuracy of QEL_COLACC_POLYGONS is not a valid value"));
}

TEST_F(MouseCamera, ArchiveRoundTripRestoresGravityAndFlies)
{
    m_spApp->SetPhysicsModule(K_NEW QueltaPhysicsModule_cl());
    QelMouseCamera_cl* camera = Camera();
    // Walk mode and the middle button give the camera values that differ from a new one's, so the
    // test can tell what the archive carried over.
    camera->SetWalkMode(QEL_MOUSECAM_WALK);
    Button(SDL_BUTTON_MIDDLE, true);
    Frame(camera);
    // No frame follows before the camera is written, so it has not seen the release and keeps
    // speed mode 2.
    Button(SDL_BUTTON_MIDDLE, false);
    ASSERT_EQ(camera->GetSpeedMode(), 2);

    VTypeManager types;
    types.RegisterModule(&g_QueltaEngineModule);
    VMemoryOutStream out;
    {
        VArchive archive(&out, &types);
        archive << static_cast<const VTypedObject*>(camera);
        archive.Close();
    }
    // With the original gone, the main camera's entity after reading can only be the one from the
    // archive.
    Quelta::Game.FreeAllEntities();
    EXPECT_EQ(Quelta::Camera.GetEntity(), nullptr) << "the camera let go of the freed entity";

    VMemoryInStream in(out.GetData(), out.GetSize());
    VArchive archive(&in, &types);
    archive.SetLoadingVersion(Quelta::GetArchiveVersion());
    QelMouseCamera_cl* read = nullptr;
    archive >> read;
    ASSERT_FALSE(archive.HasFailed()) << archive.GetError();
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->GetSpeedMode(), 2);
    EXPECT_EQ(read->GetGravity(), 1);
    EXPECT_EQ(read->GetWalkMode(), QEL_MOUSECAM_FLY) << "the walk mode is not archived: a read camera flies";
    EXPECT_EQ(Quelta::Camera.GetEntity(), read);
    ASSERT_NE(read->GetPhysicsObject(), nullptr);
    EXPECT_EQ(read->GetPhysicsObject()->GetPhysFlags(), 11);
}

} // namespace
