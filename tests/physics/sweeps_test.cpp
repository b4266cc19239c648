// The swept separating-axis tests on their own: a box moving against one triangle and against
// another box, and the ranking of two candidate contacts.
#include <queltaphysicsmodule/queltaphysicsmovement.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace
{
QelCollisionBBox_cl Box(const QelVector_cl& centre, float half)
{
    QelCollisionBBox_cl box;
    box.m_vCenter = centre;
    for (float& e : box.m_fExtent)
        e = half;
    box.m_fRadius = std::sqrt(3.0f) * half;
    return box;
}

// A triangle in the plane x = 0 facing +x (its front), large enough for every box of the table.
struct Wall
{
    float v[9] = {0, -100, -100, 0, 100, -100, 0, 0, 100};
    QelPlane_cl plane{1, 0, 0, 0};

    QelPhysicsPrediction_t Prediction(uint16_t flags) const
    {
        QelPhysicsPrediction_t p;
        p.pVertex[0] = v;
        p.pVertex[1] = v + 3;
        p.pVertex[2] = v + 6;
        p.pPlane = &plane;
        p.iFlags = flags;
        return p;
    }
};
} // namespace

TEST(PhysicsSweeps, BoxAgainstATriangle)
{
    struct Case
    {
        const char* name;
        float startX;        // box centre (half size 10) in front (> 0) or behind (< 0) the wall
        QelVector_cl motion; // the lengthened motion
        uint16_t flags;      // 1 two-sided
        int ignoreBackFaces;
        std::optional<float> time; // none: no contact
        float normalX;
    };
    const Case cases[] = {
        {"head-on: the face is reached after 20 of 40", 30, {-40, 0, 0}, 0, 1, 0.5f, 1},
        {"stops short of the face", 30, {-10, 0, 0}, 0, 1, std::nullopt, 0},
        {"parallel to the plane", 30, {0, 40, 0}, 0, 1, std::nullopt, 0},
        {"nearly parallel (|m·n| below 0.0001)", 30, {-0.00005f, 40, 0}, 0, 1, std::nullopt, 0},
        {"moving away", 30, {40, 0, 0}, 0, 1, std::nullopt, 0},
        {"from behind, back faces ignored", -30, {40, 0, 0}, 0, 1, std::nullopt, 0},
        {"from behind, back faces tested: normal towards the box", -30, {40, 0, 0}, 0, 0, 0.5f, -1},
        {"from behind a two-sided triangle", -30, {40, 0, 0}, 1, 1, 0.5f, -1},
        {"touching at the start", 10, {-40, 0, 0}, 0, 1, 0.0f, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        QueltaPhysicsCollision_cl collision;
        collision.SetIgnoreBackFaces(c.ignoreBackFaces);
        const Wall wall;
        QelPhysicsPrediction_t p = wall.Prediction(c.flags);
        const int hit = collision.PredictBoxTriangle(Box({c.startX, 0, 0}, 10), c.motion, p);
        ASSERT_EQ(hit != 0, c.time.has_value());
        if (!hit)
            continue;
        EXPECT_NEAR(p.fTime, *c.time, 1e-5f);
        EXPECT_FLOAT_EQ(p.vNormal.x, c.normalX);
        EXPECT_EQ(p.iFront, c.normalX > 0 ? 1 : 0);
        EXPECT_NEAR(p.vPoint.z, -100.0f / 3.0f, 1e-4f) << "the contact point is the centroid";
    }
}

TEST(PhysicsSweeps, BoxAgainstABox)
{
    struct Case
    {
        const char* name;
        QelVector_cl other; // centre of the standing box (half size 10); the mover starts at 0
        QelVector_cl motion;
        std::optional<float> time;
        QelVector_cl normal;
    };
    const Case cases[] = {
        {"head-on along x: the faces meet after 30 of 60", {50, 0, 0}, {60, 0, 0}, 0.5f, {1, 0, 0}},
        {"falls short", {50, 0, 0}, {20, 0, 0}, std::nullopt, {}},
        {"passes beside", {50, 30, 0}, {60, 0, 0}, std::nullopt, {}},
        {"moving away", {50, 0, 0}, {-60, 0, 0}, std::nullopt, {}},
        {"down onto the other: the z faces", {0, 0, -40}, {0, 0, -40}, 0.5f, {0, 0, 1}},
        {"overlapping at the start", {15, 0, 0}, {60, 0, 0}, 0.0f, {1, 0, 0}},
        {"overlapping without motion", {15, 5, 0}, {0, 0, 0}, 0.0f, {1, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        QueltaPhysicsCollision_cl collision;
        QelPhysicsPrediction_t p;
        const int hit = collision.PredictBoxBox(Box({0, 0, 0}, 10), Box(c.other, 10), c.motion, p);
        ASSERT_EQ(hit != 0, c.time.has_value());
        if (!hit)
            continue;
        EXPECT_NEAR(p.fTime, *c.time, 1e-5f);
        EXPECT_FLOAT_EQ(p.vPoint.x, c.other.x) << "the contact point is the other box's centre";
        if (*c.time > 0.0f)
        {
            EXPECT_FLOAT_EQ(p.vNormal.x, c.normal.x);
            EXPECT_FLOAT_EQ(p.vNormal.z, c.normal.z);
        }
    }
}

TEST(PhysicsSweeps, BoxAgainstATurnedBoxMeetsItsCorner)
{
    // The standing box turned 45 degrees about z: its corner points at the mover, 10·√2 from its
    // centre, so the faces meet when the gap 50 - 10 - 14.14 is closed.
    QelCollisionBBox_cl other = Box({50, 0, 0}, 10);
    const float s = std::sqrt(0.5f);
    other.m_vAxis[0] = QelVector_cl(s, s, 0);
    other.m_vAxis[1] = QelVector_cl(-s, s, 0);
    QueltaPhysicsCollision_cl collision;
    QelPhysicsPrediction_t p;
    ASSERT_TRUE(collision.PredictBoxBox(Box({0, 0, 0}, 10), other, {100, 0, 0}, p));
    EXPECT_NEAR(p.fTime * 100.0f, 50.0f - 10.0f - 10.0f * std::sqrt(2.0f), 1e-3f);
}

TEST(PhysicsSweeps, OfTwoFrontFaceContactsTheEarlierWinsEvenWithinTheTie)
{
    const Wall wall;
    QelPhysicsPrediction_t first = wall.Prediction(0), second = wall.Prediction(0);
    first.fTime = 0.5f;
    second.fTime = 0.500005f;
    const QelVector_cl centre(30, 0, 0);
    EXPECT_FALSE(QueltaPhysicsCollision_cl::IsBetterCandidate(second, first, centre));
    EXPECT_TRUE(QueltaPhysicsCollision_cl::IsBetterCandidate(first, second, centre));
    // With a back-face contact in the pair the tie goes to the plane the centre lies further in front of.
    QelPlane_cl nearer{1, 0, 0, -20};
    second.pPlane = &nearer;
    second.iFront = 0;
    EXPECT_TRUE(QueltaPhysicsCollision_cl::IsBetterCandidate(first, second, centre));
    EXPECT_FALSE(QueltaPhysicsCollision_cl::IsBetterCandidate(second, first, centre));
}
