// Test fixture of the heightfields: a started core with world tables for a few heightfields whose
// heightmaps the test makes from a height function, the settings the heightfield code reads saved
// and restored, and helpers that turn render data back into triangles.
#pragma once

#include "startedcore.hpp"

#include <renderer/qelcoreheightfieldrender.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreheightfields.hpp>
#include <tables/qelcoreworldtables.hpp>
#include <terrain/qelcoreheightfield.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class VTextureObject;

namespace hftest
{
struct Vec3
{
    float x, y, z;
};

// 8-bit heightmap texels from a function of the texel (x, y).
std::vector<uint8_t> Texels8(int width, int height, const std::function<int(int x, int y)>& value);
// 16-bit texels (little-endian) of the function.
std::vector<uint8_t> Texels16(int width, int height, const std::function<int(int x, int y)>& value);

// What a heightfield is made of.
struct FieldDesc
{
    Vec3 corner[4] = {{0, 0, 0}, {0, 64, 0}, {64, 64, 0}, {64, 0, 0}};
    uint32_t cornerVertex[4] = {}; // shared vertex numbers (0: a new vertex at corner[k])
    int32_t rect[4] = {0, 0, 16, 16};
    float heightScale = 1.0f;
    uint8_t fixedStep = 0;
    int8_t lodBias = 0;
    uint8_t fixedLod = 0;
    uint8_t halfResolution = 0;
    uint8_t buildNow = 1;
    int type = 140;
    float texCoords[8] = {0, 0, 0, 1, 1, 1, 1, 0}; // (u, v) of corners 0..3
};

class HeightfieldTest : public qtest::StartedCoreTest
{
protected:
    void SetUp() override;
    void AfterCoreStop() override;

    // Tables for up to `heightfields` heightfields, two surfaces (1 plain, 2 lightmapped) and 64
    // primitives.
    void AllocateWorld(uint32_t heightfields);
    uint32_t AddVertex(const Vec3& p);
    // A heightfield over the heightmap; its number (and the corners' vertex numbers in desc).
    int AddHeightfield(FieldDesc& desc, VTextureObject* heightmap);
    // The field over the next 16 grid columns right of `left` (a 16 x 16 field at the origin), sharing
    // its edge's two corner vertices.
    static FieldDesc RightOf(const FieldDesc& left);
    // A heightmap texture of the name from 8-bit texels.
    static VTextureObject* Heightmap8(const std::string& name, int width, int height,
                                      const std::function<int(int x, int y)>& value, bool wrapped = false);
    // The next scene render: the frame counters advance and the frame's level changes start at 0.
    static void NextFrame();
    static void SetCamera(float x, float y, float z);
    // The render flags the current context reports.
    static int s_iRenderFlags;

    // A heightfield's level, then its render data, for this frame.
    static void Prepare(int heightfield);

public:
    // The render triangles as three grid points (heightmap x, y) each.
    struct GridTriangle
    {
        std::array<int32_t, 2> p[3];
    };

protected:
    static std::vector<GridTriangle> RenderTriangles(int heightfield);
    // The leaves of the decoded level as grid points.
    static std::vector<GridTriangle> LevelTriangles(int heightfield);

private:
    uint8_t m_bSavedOption = 0, m_bSavedLimit = 0;
    int32_t m_iSavedDetail = 0, m_iSavedZScale = 0;
    uint32_t m_iSavedRenderBudget = 0, m_iSavedTessBudget = 0, m_iSavedLimitChanges = 0;
    bool m_bSavedBudgetsInitialized = false;
    float m_fSavedCamera[3] = {};
    int (*m_pSavedFlags)() = nullptr;
};

// Every edge of the grid triangles is shared by exactly two of them or lies on the rectangle's border,
// no corner of one lies inside another's edge, and the triangles cover the rectangle's area.
void ExpectCrackFree(const std::vector<HeightfieldTest::GridTriangle>& triangles, int32_t x0, int32_t y0,
                     int32_t x1, int32_t y1);
// A rough height function of the texel (100..160).
int Rough(int x, int y);

} // namespace hftest
