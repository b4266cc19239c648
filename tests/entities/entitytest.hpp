// Helpers of the entity tests: approximate comparisons and archives in memory over the engine's
// class records.
#pragma once

#include <engine/qelapimatrix.hpp>
#include <engine/qelapivector.hpp>

#include <gtest/gtest.h>

#include "memoryarchive.hpp"
#include "nearmatch.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

namespace entitytest
{

using qtest::MatrixNear;
using qtest::VectorNear;

// Runs fn on a saving archive over the engine's class records and returns the bytes written.
template <class Fn>
std::vector<uint8_t> WriteArchive(Fn fn)
{
    qtest::EngineTypes types;
    return qtest::WriteArchive(types.Get(), fn);
}

// Runs fn on a loading archive of that loading version over the bytes; returns whether the
// archive is still sound afterwards.
template <class Fn>
bool ReadArchive(const std::vector<uint8_t>& bytes, int loadingVersion, Fn fn)
{
    qtest::EngineTypes types;
    return bool(qtest::ReadArchive(bytes, types.Get(), loadingVersion, fn));
}

} // namespace entitytest

#include <engine/qelapibaseentity.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapiquelta.hpp>

#include <frame/qelcoremain.hpp>
#include <models/qelcoremodel.hpp>
#include <services/qelcoreresourcesystem.hpp>
#include <tables/qelcoreentitytables.hpp>

#include "startedcore.hpp"

namespace entitytest
{

// A started core with fresh entity tables (capacity 32, no entity) and a message capture; every
// entity left is freed and the core stopped afterwards. A test that expects assertions clears them
// from the capture.
class EntityFixture : public qtest::StartedCoreTest
{
protected:
    void TearDown() override
    {
        Quelta::Game.FreeAllEntities();
        StartedCoreTest::TearDown();
        EXPECT_EQ(m_Capture.Count(qtest::kFatal), 0) << m_Capture.Dump();
    }

    QelBaseEntity_cl* Create(const QelVector_cl& position = QelVector_cl(), const char* model = nullptr,
                             const char* variables = nullptr, const char* className = "QelBaseEntity_cl")
    {
        return Quelta::Game.CreateEntity(className, position, nullptr, model, variables);
    }
};

} // namespace entitytest
