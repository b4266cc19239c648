// Helpers of the math tests: approximate comparisons and archives in memory.
#pragma once

#include <engine/qelapimatrix.hpp>
#include <engine/qelapiquaternion.hpp>
#include <engine/qelapivector.hpp>

#include <gtest/gtest.h>

#include "memoryarchive.hpp"
#include "nearmatch.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace mathtest
{

using qtest::MatrixNear;
using qtest::VectorNear;

// Equal as rotations: q and −q describe the same one.
inline ::testing::AssertionResult SameRotation(const QelQuaternion_cl& actual,
                                               const QelQuaternion_cl& expected, float tolerance)
{
    QelQuaternion_cl negated = expected * -1.0f;
    if (actual.MaxAbsError(expected) <= tolerance || actual.MaxAbsError(negated) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.ToString().GetSafeStr() << " is not within " << tolerance
                                         << " of ±" << expected.ToString().GetSafeStr();
}

constexpr size_t kArchiveHeaderSize = 8; // magic and format version

// Runs fn on a saving archive and returns the bytes written, header included.
template <class Fn>
std::vector<uint8_t> WriteArchive(Fn fn)
{
    return qtest::WriteArchive(nullptr, fn);
}

// Runs fn on a loading archive over the bytes; the reading must not fail.
template <class Fn>
void ReadArchive(const std::vector<uint8_t>& bytes, Fn fn)
{
    EXPECT_TRUE(qtest::ReadArchive(bytes, nullptr, fn));
}

// The floats after the header.
inline std::vector<float> PayloadFloats(const std::vector<uint8_t>& bytes)
{
    std::vector<float> floats((bytes.size() - kArchiveHeaderSize) / sizeof(float));
    std::memcpy(floats.data(), bytes.data() + kArchiveHeaderSize, floats.size() * sizeof(float));
    return floats;
}

} // namespace mathtest
