// Feeds arbitrary bytes to the archive forms of quaternions, 3 x 3 and 4 x 4 matrices and planes
// (the first byte picks the type of each of four reads, two bits each; odd reads go through the
// pointer form), then writes every value read into a new archive and reads it back: no input may
// crash or trip a sanitizer, and a value read comes back bit for bit.
#include "fuzzsupport.hpp"

#include <engine/qelapimatrix.hpp>
#include <engine/qelapiplane.hpp>
#include <engine/qelapiquaternion.hpp>

#include <kesto/varchive.hpp>
#include <kesto/vfilestream.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{
// Reads one value of the type (by reference or by pointer), and when the archive has not failed,
// writes it and reads the written bytes back into a second value, which must equal it bit for bit.
template <class T>
bool ReadAndRoundTrip(VArchive& archive, bool byPointer)
{
    T value;
    if (byPointer)
        archive >> &value;
    else
        archive >> value;
    if (archive.HasFailed())
        return false;
    VMemoryOutStream out;
    {
        VArchive writer(&out, nullptr);
        writer << value;
        writer.Close();
    }
    VMemoryInStream in(out.GetData(), out.GetSize(), false);
    VArchive reader(&in, nullptr);
    T again;
    reader >> again;
    if (reader.HasFailed() || std::memcmp(&value, &again, sizeof(T)) != 0)
        std::abort();
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool s_bStarted = (fuzzsupport::SilenceKestoAndAbortOnAssert(), true);
    (void)s_bStarted;
    if (size < 1)
        return 0;
    VMemoryInStream in(data + 1, size - 1, false);
    VArchive archive(&in, nullptr);
    for (int i = 0; i < 4 && !archive.HasFailed() && !in.IsEOF(); ++i)
    {
        const bool byPointer = (i & 1) != 0;
        switch ((data[0] >> (2 * i)) & 3)
        {
        case 0: ReadAndRoundTrip<QelQuaternion_cl>(archive, byPointer); break;
        case 1: ReadAndRoundTrip<QelMatrix3x3_cl>(archive, byPointer); break;
        case 2: ReadAndRoundTrip<QelMatrix4x4_cl>(archive, byPointer); break;
        default: ReadAndRoundTrip<QelPlane_cl>(archive, byPointer); break;
        }
    }
    return 0;
}
