// Test fixture of the Bezier patches: a started core with world tables for a few patches built by
// the test from control nets, the settings the patch code reads saved and restored, and an oracle
// that evaluates a control net directly as a sum of Bernstein products in double precision.
#pragma once

#include "startedcore.hpp"

#include <renderer/qelcorebeziertessellation.hpp>
#include <tables/qelcorebezierpatches.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <terrain/qelcorebezier.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace patchtest
{

struct Point
{
    double x, y, z;
};
// Control vertices row by row: k = row * 4 + column, u along a row, v down the columns.
using ControlNet = std::array<Point, 16>;

// A net over the square from (x0, y0) with side `size`, the height of vertex (row, column) given.
ControlNet Net(double x0, double y0, double size, const std::function<double(int row, int column)>& height);
// The same net with its four inner vertices at `bulge` and the border at 0.
ControlNet Hump(double x0, double y0, double size, double bulge);

// The oracle: P(u, v), dP/du and dP/dv as Bernstein sums.
Point Bernstein(const ControlNet& net, double u, double v);
void BernsteinTangents(const ControlNet& net, double u, double v, Point& du, Point& dv);

class PatchTest : public qtest::StartedCoreTest
{
protected:
    void SetUp() override;
    void AfterCoreStop() override;

    // Tables for up to `patches` patches (with their edges), a surface and 64 primitives.
    void AllocateWorld(uint32_t patches);
    uint32_t AddVertex(const Point& p);
    std::array<uint32_t, 16> AddVertices(const ControlNet& net);
    // A patch primitive of the type over these control vertex numbers; its patch number.
    int AddPatch(const std::array<uint32_t, 16>& vertices, int curvatureClass = 3, int type = 129);
    int AddPatch(const ControlNet& net, int curvatureClass = 3, int type = 129);
    // The next scene render: the frame counters advance.
    static void NextFrame();
    // The camera the edge steps are measured from.
    static void SetCamera(double x, double y, double z);
    // Every edge of the patch gets these level steps (and the fixed flag they imply).
    static void SetLevelSteps(int patch, int side, const std::array<float, 8>& steps);

    // The patch's triangles from its strip (degenerate ones left out) as corner positions.
    struct Triangle
    {
        std::array<float, 3> p[3];
    };
    static std::vector<Triangle> StripTriangles(int patch);

private:
    uint8_t m_iSavedDetail = 0, m_iSavedAccuracy = 0, m_bSavedLimit = 0, m_bSavedShadows = 0;
    int32_t m_iSavedScheme = 0;
    uint32_t m_iSavedBudget = 0;
    float m_fSavedCamera[3] = {};
};

} // namespace patchtest
