// Test support: archives written into memory and read back from it.
#pragma once

#include <engine/qelapitypedengineobject.hpp>

#include <kesto/varchive.hpp>
#include <kesto/vfilestream.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace qtest
{

// A type manager that knows the engine's class records.
class EngineTypes
{
public:
    EngineTypes() { m_types.RegisterModule(&g_QueltaEngineModule); }
    VTypeManager* Get() { return &m_types; }

private:
    VTypeManager m_types;
};

// Runs fn on a saving archive over the type manager (null: none) and returns the bytes written,
// the archive's header included.
template <class Fn>
std::vector<uint8_t> WriteArchive(VTypeManager* types, Fn fn)
{
    VMemoryOutStream out;
    {
        VArchive archive(&out, types);
        fn(archive);
        archive.Close();
    }
    return std::vector<uint8_t>(out.GetData(), out.GetData() + out.GetSize());
}

// Runs fn on a loading archive over the bytes and the type manager (null: none), at the loading
// version when one is given; fails with the archive's error when the archive has failed afterwards.
template <class Fn>
::testing::AssertionResult ReadArchive(const std::vector<uint8_t>& bytes, VTypeManager* types,
                                       int loadingVersion, Fn fn)
{
    VMemoryInStream in(bytes.data(), bytes.size());
    VArchive archive(&in, types);
    if (loadingVersion >= 0)
        archive.SetLoadingVersion(loadingVersion);
    fn(archive);
    if (archive.HasFailed())
        return ::testing::AssertionFailure() << archive.GetError();
    return ::testing::AssertionSuccess();
}
template <class Fn>
::testing::AssertionResult ReadArchive(const std::vector<uint8_t>& bytes, VTypeManager* types, Fn fn)
{
    return ReadArchive(bytes, types, -1, fn);
}

} // namespace qtest
