// Approximate comparisons of vectors and matrices for EXPECT_TRUE, with readable failures.
#pragma once

#include <engine/qelapimatrix.hpp>
#include <engine/qelapivector.hpp>

#include <gtest/gtest.h>

#include <cmath>

namespace qtest
{
// Each component is compared on its own and the limit is inclusive: at 1e-3, a vector off by
// 0.0009 on all three axes passes although it is about 0.0016 away. A NaN component fails, as its
// comparison is false.
inline ::testing::AssertionResult VectorNear(const QelVector_cl& actual, const QelVector_cl& expected,
                                             float tolerance = 1e-3f)
{
    if (std::fabs(actual.x - expected.x) <= tolerance && std::fabs(actual.y - expected.y) <= tolerance &&
        std::fabs(actual.z - expected.z) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.ToString().GetSafeStr() << " is not within " << tolerance
                                         << " of " << expected.ToString().GetSafeStr();
}

inline ::testing::AssertionResult MatrixNear(const QelMatrix3x3_cl& actual, const QelMatrix3x3_cl& expected,
                                             float tolerance = 1e-4f)
{
    // The test is written as "not within" rather than "greater than" so that a NaN element fails
    // too. The first element outside the tolerance ends the loop and is the one reported.
    for (int i = 0; i < 9; ++i)
        if (!(std::fabs(actual[i] - expected[i]) <= tolerance))
            return ::testing::AssertionFailure()
                   << actual.ToString().GetSafeStr() << " is not within " << tolerance << " of "
                   << expected.ToString().GetSafeStr() << " (element " << i << ")";
    return ::testing::AssertionSuccess();
}
} // namespace qtest
