// Paths and path nodes: evaluation by parameter and by distance against hand-computed points,
// lengths, the ends (an empty path included), node types, drawing and the archive form.
#include <engine/qelapigame.hpp>
#include <engine/qelapipath.hpp>
#include <engine/qelapiquelta.hpp>

#include <kesto/varchive.hpp>
#include <kesto/vfilestream.hpp>

#include "memoryarchive.hpp"
#include "messagecapture.hpp"

#include <gtest/gtest.h>

#include "nearmatch.hpp"

#include <cmath>
#include <initializer_list>
#include <vector>

namespace
{
using qtest::VectorNear;

// Linear nodes at the positions.
void AddLinearNodes(QelPath_cl& path, std::initializer_list<QelVector_cl> positions)
{
    // A new node starts with no references and the path takes one, so nothing else keeps these
    // nodes alive and they go when the path lets go of them.
    for (const QelVector_cl& p : positions)
        path.AddPathNode(K_NEW QelPathNode_cl(p));
}

// Turns a path into its archive bytes, so two paths can be compared whole instead of member by
// member.
std::vector<uint8_t> Save(QelPath_cl& path)
{
    return qtest::WriteArchive(nullptr, [&](VArchive& archive) { archive << path; });
}

// The debug lines live in the global Quelta::Game, not in a path. The buffer is emptied before and
// after each test because the drawing tests check absolute line counts.
class PathTest : public testing::Test
{
protected:
    void SetUp() override { Quelta::Game.ResetLineBuffer(); }
    void TearDown() override
    {
        Quelta::Game.ResetLineBuffer();
        // The test body's local paths are already destroyed when TearDown runs, so a path still
        // counted here was leaked. NodesAreSharedByReference also relies on starting from zero, as
        // it expects exactly 2.
        EXPECT_EQ(QelPath_cl::ElementManagerGetUsedCount(), 0u) << "a test left a path behind";
    }
    qtest::MessageCapture m_Capture;
};

// The parameter gives every segment an equal share, whatever its length. With three nodes, 0.75 *
// 2 segments = 1.5, so halfway along the second: (10, 10, 0). By distance it would be 22.5 of 30
// units, at (10, 12.5, 0).
TEST_F(PathTest, StraightSegmentsByParameter)
{
    QelPath_cl two;
    AddLinearNodes(two, {{0, 0, 0}, {10, 0, 0}});
    QelVector_cl point;
    two.EvalPoint(0.5f, point);
    EXPECT_TRUE(VectorNear(point, {5, 0, 0}, 1e-6f));
    EXPECT_NEAR(two.GetLen(), 10.0f, 1e-4f);

    QelPath_cl open;
    AddLinearNodes(open, {{0, 0, 0}, {10, 0, 0}, {10, 20, 0}});
    open.EvalPoint(1.0f, point);
    // With zero tolerance, the end has to be the last node's own position, not an interpolated
    // one.
    EXPECT_TRUE(VectorNear(point, {10, 20, 0}, 0.0f));
    open.EvalPoint(0.75f, point);
    EXPECT_TRUE(VectorNear(point, {10, 10, 0}, 1e-5f)) << "the middle of the second segment";
    open.EvalPoint(3.0f, point);
    EXPECT_TRUE(VectorNear(point, {10, 20, 0}, 0.0f)) << "past the end of an open path";
    open.EvalPoint(-0.5f, point);
    EXPECT_TRUE(VectorNear(point, {0, 0, 0}, 0.0f)) << "before the start of an open path";

    // A straight segment leaves the derivative outputs alone.
    QelVector_cl first(7, 7, 7), second(8, 8, 8);
    // The 7s and 8s are markers: any write to the derivatives, even of zeros, would show.
    open.EvalPoint(0.25f, point, &first, &second);
    EXPECT_TRUE(VectorNear(first, {7, 7, 7}, 0.0f));
    EXPECT_TRUE(VectorNear(second, {8, 8, 8}, 0.0f));
}

// On a closed path the parameter keeps only its fraction: 1.25 becomes 0.25 and -0.75 becomes
// 0.25. Two segments share the range, so 0.25 * 2 = 0.5, halfway along the first, at (5, 0, 0).
TEST_F(PathTest, ClosedPathsWrapWithoutAClosingSegment)
{
    QelPath_cl path(3, 1, "loop");
    AddLinearNodes(path, {{0, 0, 0}, {10, 0, 0}, {10, 20, 0}});
    ASSERT_EQ(path.IsClosed(), 1);
    QelVector_cl a, b;
    path.EvalPoint(1.25f, a);
    path.EvalPoint(0.25f, b);
    EXPECT_TRUE(VectorNear(a, b, 1e-5f));
    EXPECT_TRUE(VectorNear(b, {5, 0, 0}, 1e-5f));
    path.EvalPoint(-0.75f, a);
    EXPECT_TRUE(VectorNear(a, b, 1e-5f)) << "a negative parameter wraps too";
    // No segment back from the last node: the length is that of the two segments.
    EXPECT_NEAR(path.GetLen(), 30.0f, 1e-3f);

    path.SetClosed(2); // only 1 closes
    EXPECT_EQ(path.IsClosed(), 0);
    // Closed again first, so that the open state after the deletion can only come from the
    // deletion.
    path.SetClosed(1);
    path.DeleteAllPathNodes();
    EXPECT_EQ(path.IsClosed(), 0) << "deleting all nodes leaves an open path";
    EXPECT_EQ(path.GetPathNodeCount(), 0);
}

TEST_F(PathTest, BezierSegmentUsesTheControlVerticesOfBezierEnds)
{
    // The first node's outgoing end is Bezier, the second node's incoming end has type 2: the curve
    // takes the first node's outgoing control vertex and the second node's position; the derivatives
    // take both nodes' control vertices.
    QelPath_cl path;
    // The arguments are position, incoming control vertex, outgoing control vertex and type. The
    // type's high four bits describe the outgoing end and the low four the incoming end, so 0x10
    // is Bezier going out and linear coming in.
    QelPathNode_cl* a = K_NEW QelPathNode_cl({0, 0, 0}, {-5, 0, 0}, {0, 10, 0}, 0x10);
    QelPathNode_cl* b = K_NEW QelPathNode_cl({10, 0, 0}, {10, 10, 0}, {0, 0, 0}, 0x02);
    path.AddPathNode(a);
    path.AddPathNode(b);
    QelVector_cl point, first, second;
    path.EvalPoint(0.5f, point, &first, &second);
    // The curve's points are (0,0), (0,10), (10,0), (10,0). At 0.5 the weights are 1/8, 3/8, 3/8,
    // 1/8, so x = 3.75 + 1.25 = 5 and y = 3/8 * 10 = 3.75.
    EXPECT_TRUE(VectorNear(point, {5, 3.75f, 0}, 1e-5f));
    // Here the third point is the control vertex (10,10): 3 * (0.25 * (0,10) + 0.5 * (10,0) + 0.25
    // * (0,-10)) = (15, 0). With the node's position in its place, y would be -7.5.
    EXPECT_TRUE(VectorNear(first, {15, 0, 0}, 1e-4f));
    EXPECT_TRUE(VectorNear(second, {0, -60, 0}, 1e-4f));
    path.EvalPoint(0.0f, point);
    EXPECT_TRUE(VectorNear(point, {0, 0, 0}, 1e-6f));

    // A quarter circle of radius 10 as one cubic: length close to 5 pi.
    const float k = 10.0f * 0.5522847f;
    QelPath_cl arc;
    arc.AddPathNode(K_NEW QelPathNode_cl({10, 0, 0}, {0, 0, 0}, {10, k, 0}, 0x10));
    arc.AddPathNode(K_NEW QelPathNode_cl({0, 10, 0}, {k, 10, 0}, {0, 0, 0}, 0x01));
    EXPECT_NEAR(arc.GetLen(), 5.0f * 3.14159265f, 0.01f);
    QelVector_cl tangent(9, 9, 9);
    arc.EvalPointSmooth(0.5f, point, &tangent);
    EXPECT_TRUE(VectorNear(point, {7.0711f, 7.0711f, 0}, 0.01f))
        << "half the arc length is the 45-degree point";
    EXPECT_LT(tangent.x, -1.0f) << "the derivative where the walk ended, along the arc";
    // The arc runs from (10, 0) to (0, 10), so at 45 degrees x falls as fast as y rises.
    EXPECT_NEAR(tangent.x, -tangent.y, 0.05f);
    EXPECT_EQ(tangent.z, 0.0f);
}

TEST_F(PathTest, NodeTypesAndControlVertices)
{
    QelPathNode_cl node({1, 0, 0}, {0, 0, 0}, {5, 5, 5}, 0x20);
    // Each setter replaces its own four bits and keeps the others: 0x20 becomes 0x21 here, then
    // clearing the outgoing end leaves 0x01.
    node.SetTypeIn(QelPathNode_cl::QEL_PATHNODETYPE_BEZIER);
    EXPECT_EQ(node.GetType(), 0x21);
    node.SetTypeOut(QelPathNode_cl::QEL_PATHNODETYPE_LINEAR);
    EXPECT_EQ(node.GetType(), 0x01);

    // With argument 1 the incoming vertex stays and the outgoing one becomes its mirror image
    // through the position: 2 * 1 - 0 = 2 in x. The old (5, 5, 5) is dropped.
    node.MakeControlVerticesColinear(1);
    QelVector_cl in, out;
    node.GetControlVertices(in, out);
    EXPECT_TRUE(VectorNear(out, {2, 0, 0}, 0.0f));
    EXPECT_TRUE(VectorNear(in, {0, 0, 0}, 0.0f));

    QelPathNode_cl defaults;
    defaults.GetControlVertices(in, out);
    EXPECT_TRUE(VectorNear(in, {-8, 0, 0}, 0.0f));
    EXPECT_TRUE(VectorNear(out, {-8, 0, 0}, 0.0f));
    // The text lists position, incoming vertex, outgoing vertex, then the incoming and outgoing
    // types, so 0x01 reads 1/0.
    EXPECT_STREQ(node.ToString().GetSafeStr(),
                 "1.000000/0.000000/0.000000, 0.000000/0.000000/0.000000, 2.000000/0.000000/0.000000, 1/0");
}

TEST_F(PathTest, DistanceLookupAcrossSegmentsAndItsCache)
{
    QelPath_cl path;
    // The segments are 4 and 6 long, so distance and parameter disagree: 0.5 is 5 units along by
    // distance, but the middle node at 4 by parameter.
    AddLinearNodes(path, {{0, 0, 0}, {4, 0, 0}, {10, 0, 0}});
    EXPECT_NEAR(path.GetLen(), 10.0f, 1e-4f);
    QelVector_cl point;
    path.EvalPointSmooth(0.5f, point);
    EXPECT_TRUE(VectorNear(point, {5, 0, 0}, 1e-3f)) << "1 unit into the second segment";
    path.EvalPointSmooth(0.9f, point); // walks on from the cached second segment
    EXPECT_TRUE(VectorNear(point, {9, 0, 0}, 1e-3f));
    path.EvalPointSmooth(0.1f, point); // behind the cached segment: starts over
    EXPECT_TRUE(VectorNear(point, {1, 0, 0}, 1e-3f));
    path.EvalPointSmooth(1.0f, point);
    EXPECT_TRUE(VectorNear(point, {10, 0, 0}, 0.0f));
    path.EvalPointSmooth(0.4f, point); // exactly the end of the first segment
    EXPECT_TRUE(VectorNear(point, {4, 0, 0}, 1e-3f));

    // Every distance of a long path lands on the line, rising or falling.
    QelPath_cl line;
    for (int i = 0; i <= 100; ++i)
        line.AddPathNode(K_NEW QelPathNode_cl(QelVector_cl(float(i) * 3.0f, 0, 0)));
    // The order matters, because each lookup starts from the segment the last one left: 0.5 to
    // 0.51 moves from 150 to 153, and 0.999 to 0.2 has to go back.
    for (float t : {0.0f, 0.013f, 0.5f, 0.51f, 0.999f, 0.2f, 1.0f})
    {
        line.EvalPointSmooth(t, point);
        EXPECT_TRUE(VectorNear(point, {300.0f * t, 0, 0}, 2e-3f)) << "t = " << t;
    }

    // Moving a node through a pointer for change resets the lengths.
    path.GetPathNode(2, 1)->SetPos({20, 0, 0});
    // The segments are now 4 and 16 long; a length kept from before the move would still give 10.
    EXPECT_NEAR(path.GetLen(), 20.0f, 1e-3f);
}

TEST_F(PathTest, OneNodeAndEmptyPaths)
{
    QelPath_cl single;
    AddLinearNodes(single, {{3, 4, 5}});
    QelVector_cl point;
    for (float t : {0.0f, 0.5f, 1.0f, 7.0f})
    {
        single.EvalPoint(t, point);
        EXPECT_TRUE(VectorNear(point, {3, 4, 5}, 0.0f));
        single.EvalPointSmooth(t, point);
        EXPECT_TRUE(VectorNear(point, {3, 4, 5}, 0.0f));
    }
    EXPECT_EQ(single.GetLen(), 0.0f);
    single.DrawPath(VColorRef(255, 0, 0), 1.0f);
    ASSERT_EQ(Quelta::Game.GetDebugLineCount(), 10) << "ten lines of zero length";
    const DebugLine_t& line = Quelta::Game.GetDebugLines()[9];
    EXPECT_EQ(line.x1, line.x2);
    EXPECT_EQ(line.y1, 4.0f);
    // Emptied here so that the count of 0 after drawing the empty path below stands for that call
    // alone.
    Quelta::Game.ResetLineBuffer();

    // A closed path of one node also gives its node.
    single.SetClosed(1);
    // Set to a value off the node, so a call that leaves the output untouched fails.
    point.Set(9, 9, 9);
    single.EvalPointSmooth(0.5f, point);
    EXPECT_TRUE(VectorNear(point, {3, 4, 5}, 0.0f));

    // No nodes: the origin, never node -1.
    QelPath_cl empty(0, 1, "nothing");
    for (float t : {0.0f, 0.5f, 1.0f, 1.5f})
    {
        point.Set(9, 9, 9);
        empty.EvalPoint(t, point);
        EXPECT_TRUE(VectorNear(point, {0, 0, 0}, 0.0f));
        point.Set(9, 9, 9);
        empty.EvalPointSmooth(t, point);
        EXPECT_TRUE(VectorNear(point, {0, 0, 0}, 0.0f));
    }
    EXPECT_EQ(empty.GetLen(), 0.0f);
    EXPECT_EQ(empty.GetPathNode(0), nullptr);
    EXPECT_EQ(empty.GetPathNode(-1, 1), nullptr);
    empty.DrawPath(VColorRef(255, 0, 0), 1.0f);
    EXPECT_EQ(Quelta::Game.GetDebugLineCount(), 0);
    EXPECT_STREQ(empty.ToString().GetSafeStr(), "0.00/1/0");
}

TEST_F(PathTest, DrawingByKeyFollowsTheParameter)
{
    QelPath_cl a(1, 0, "Rail");
    AddLinearNodes(a, {{0, 0, 0}, {20, 0, 0}});
    QelPath_cl b(1, 0, "other");
    AddLinearNodes(b, {{0, 5, 0}, {0, 6, 0}});
    // The key matches without regard to case, and only the path named Rail is drawn; drawing both
    // would queue 40 lines.
    QelPath_cl::DrawPath("RAIL", VColorRef(1, 2, 3), 2.0f);
    ASSERT_EQ(Quelta::Game.GetDebugLineCount(), 20); // ten per node entry
    const DebugLine_t* lines = Quelta::Game.GetDebugLines();
    // Two nodes give 20 lines over 20 units, one unit each: the first ends at 1 and the last runs
    // from 19 to 20.
    EXPECT_NEAR(lines[0].x2, 1.0f, 1e-5f);
    EXPECT_NEAR(lines[19].x1, 19.0f, 1e-4f);
    EXPECT_EQ(lines[19].x2, 20.0f);
    EXPECT_EQ(lines[0].fWidth, 2.0f);
    EXPECT_EQ(lines[0].g, 2);
    EXPECT_EQ(lines[0].b2D, 0);
    // Neither a null key nor a zero width may add a line, so one count after both calls covers
    // them.
    QelPath_cl::DrawPath(nullptr, VColorRef(1, 2, 3), 2.0f);
    a.DrawPath(VColorRef(1, 2, 3), 0.0f); // width 0 queues nothing
    EXPECT_EQ(Quelta::Game.GetDebugLineCount(), 20);
}

TEST_F(PathTest, NodesAreSharedByReference)
{
    QelPathNode_cl* shared = K_NEW QelPathNode_cl({1, 1, 1});
    shared->AddRef(); // the test's own reference
    {
        QelPath_cl first;
        first.AddPathNode(shared);
        first.AddPathNode(K_NEW QelPathNode_cl({2, 2, 2}));
        EXPECT_EQ(shared->GetRefCount(), 2);
        // Copying a path shares its nodes and adds a reference to each; it does not clone them.
        QelPath_cl copy(first);
        EXPECT_EQ(shared->GetRefCount(), 3);
        EXPECT_EQ(copy.GetPathNodeCount(), 2);
        EXPECT_NE(copy.GetNumber(), first.GetNumber()) << "the copy has a slot of its own";
        EXPECT_EQ(QelPath_cl::ElementManagerGetUsedCount(), 2u);
    }
    EXPECT_EQ(shared->GetRefCount(), 1);
    // Drops the last reference, which deletes the node, so it must not be used after this.
    shared->Release();
}

TEST_F(PathTest, PathNodesAreListedInTheirElementTableWhileTheyLive)
{
    // Counts are compared with this starting value, so the test does not depend on the table being
    // empty.
    const unsigned int before = QelPathNode_cl::ElementManagerGetUsedCount();
    QelPathNode_cl* a = K_NEW QelPathNode_cl({1, 1, 1});
    a->AddRef();
    QelPathNode_cl* b = K_NEW QelPathNode_cl(*a);
    // The copy does not inherit the original's count; this reference is its only one, and the
    // Release below deletes it.
    b->AddRef();
    EXPECT_EQ(QelPathNode_cl::ElementManagerGetUsedCount(), before + 2);
    EXPECT_NE(a->GetNumber(), b->GetNumber()) << "the copy has a slot of its own";
    EXPECT_EQ(QelPathNode_cl::ElementManagerGet(a->GetNumber()), a);
    EXPECT_EQ(QelPathNode_cl::ElementManagerGet(b->GetNumber()), b);
    // Read before the release, since the node is gone afterwards.
    const unsigned int slot = a->GetNumber();
    a->Release();
    EXPECT_EQ(QelPathNode_cl::ElementTableAt(slot), nullptr) << "a deleted node leaves its slot";
    EXPECT_EQ(QelPathNode_cl::ElementManagerGetUsedCount(), before + 1);
    b->Release();
    EXPECT_EQ(QelPathNode_cl::ElementManagerGetUsedCount(), before);
}

TEST_F(PathTest, ArchiveRoundTrip)
{
    QelPath_cl path(1, 1, "Track");
    // A Bezier segment followed by a straight one, so the round trip covers both kinds.
    path.AddPathNode(K_NEW QelPathNode_cl({0, 0, 0}, {-1, 0, 0}, {0, 4, 0}, 0x11));
    path.AddPathNode(K_NEW QelPathNode_cl({8, 0, 0}, {8, 4, 0}, {9, 0, 0}, 0x01));
    path.AddPathNode(K_NEW QelPathNode_cl({8, 8, 0}));
    const float length = path.GetLen();
    const std::vector<uint8_t> bytes = Save(path);

    // Built open and without a key, so the values checked below must come from the archive.
    QelPath_cl copy(0, 0, nullptr);
    {
        VMemoryInStream in(bytes.data(), bytes.size());
        VArchive archive(&in, nullptr);
        archive >> copy;
        EXPECT_FALSE(archive.HasFailed()) << archive.GetError();
    }
    EXPECT_STREQ(copy.GetKey(), "Track");
    EXPECT_EQ(copy.IsClosed(), 1);
    ASSERT_EQ(copy.GetPathNodeCount(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_STREQ(copy.GetPathNode(i)->ToString().GetSafeStr(),
                     path.GetPathNode(i)->ToString().GetSafeStr());
    EXPECT_EQ(copy.GetLen(), length);
    EXPECT_EQ(Save(copy), bytes) << "the copy writes the same bytes";
    for (float t : {0.1f, 0.45f, 0.8f})
    {
        QelVector_cl a, b;
        path.EvalPointSmooth(t, a);
        copy.EvalPointSmooth(t, b);
        EXPECT_TRUE(VectorNear(a, b, 0.0f));
    }

    // Every truncation of the archive leaves an empty path, never a half-read one.
    for (size_t size = 8; size < bytes.size(); size += 5)
    {
        qtest::MessageCapture capture;
        QelPath_cl cut;
        VMemoryInStream in(bytes.data(), size);
        // Declared after the stream it reads from, so it is destroyed first.
        VArchive archive(&in, nullptr);
        archive >> cut;
        EXPECT_TRUE(archive.HasFailed()) << size;
        EXPECT_EQ(cut.GetPathNodeCount(), 0) << size;
    }
}

TEST_F(PathTest, ArchiveClaimingHugeCountsFailsCleanly)
{
    VMemoryOutStream out;
    {
        VArchive archive(&out, nullptr);
        // The header claims the largest signed 32-bit count, but no node data follows it, so the
        // read has to fail and leave the path empty.
        archive << int(0x7FFFFFFF) << true << 1.0f << int(-1) << 0.0f << VString("big");
        // Closed before the stream's data and size are taken below.
        archive.Close();
    }
    qtest::MessageCapture capture;
    QelPath_cl path;
    VMemoryInStream in(out.GetData(), out.GetSize());
    VArchive archive(&in, nullptr);
    archive >> path;
    EXPECT_TRUE(archive.HasFailed());
    EXPECT_EQ(path.GetPathNodeCount(), 0);
}

} // namespace
