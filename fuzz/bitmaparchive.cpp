// Feeds arbitrary bytes to the bitmaps' archive forms, with a file manager that serves a small
// image for every name: the first byte picks, for each of four reads (two bits each), the form
// without a bitmap (the bitmap of the name, or null), the exchange into a bitmap made before, or the
// pointer operator; a bitmap given back is looked up once, then the unused bitmaps are purged. No
// input may crash, hang, leak or trip an assertion.
#include "fuzzsupport.hpp"

#include <engine/qelapibitmap.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapiquelta.hpp>

#include <services/qelcoreresourcesystem.hpp>

#include <kesto/varchive.hpp>
#include <kesto/vfilestream.hpp>

#include <cstdint>

namespace
{
// A 2 x 1 TGA (24 bits, top row first): red, green.
constexpr uint8_t kImage[] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 24, 0x20, 0, 0, 255, 0, 255, 0};

bool Start()
{
    fuzzsupport::SilenceEngineAndAbortOnAssert();
    fuzzsupport::BytesFileManager* manager = fuzzsupport::BytesFileManager::Install();
    manager->m_pData = kImage;
    manager->m_iSize = sizeof(kImage);
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool s_bStarted = Start();
    (void)s_bStarted;
    if (size < 1)
        return 0;
    {
        RefCountedPtr<QelBitmap_cl> target = K_NEW QelBitmap_cl("<fuzz target>", 2, 2);
        VMemoryInStream in(data + 1, size - 1, false);
        VArchive archive(&in, nullptr);
        for (int i = 0; i < 4 && !archive.HasFailed() && !in.IsEOF(); ++i)
        {
            switch ((data[0] >> (2 * i)) & 3)
            {
            case 0:
                if (QelBitmap_cl* bitmap = QelBitmap_cl::DoArchiveExchange(archive, nullptr))
                {
                    QelVector_cl colour;
                    bitmap->LookupTexelColor(colour, 0.5f, 0.5f, 1);
                }
                break;
            case 1: archive >> *target; break;
            case 2: archive >> target.Get(); break;
            default: archive >> static_cast<QelBitmap_cl*>(nullptr); break;
            }
        }
    }
    g_BitmapManager.PurgeUnusedResources();
    return 0;
}
