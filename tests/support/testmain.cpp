// Test main: an assertion that no MessageCapture expects fails the running test.
#include <gtest/gtest.h>

#include <kesto/vassert.hpp>

namespace
{
int FailOnAssert(const char* file, int line, const char* expression)
{
    ADD_FAILURE() << "unexpected assertion " << file << "(" << line << "): " << expression;
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    KestoSetAssertHandler(FailOnAssert);
    return RUN_ALL_TESTS();
}
