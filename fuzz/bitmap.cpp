// Feeds arbitrary bytes to the bitmap file reader (the colour curves of light animations read their
// bitmaps with it) through a file manager that serves the input as every file; then looks the
// bitmap up once and purges it: no input may crash, hang, leak or trip an assertion.
#include "fuzzsupport.hpp"

#include <engine/qelapibitmap.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapiquelta.hpp>

#include <services/qelcoreresourcesystem.hpp>

#include <cstdint>

namespace
{
// The input is every file.
fuzzsupport::BytesFileManager* Start()
{
    fuzzsupport::SilenceEngineAndAbortOnAssert();
    return fuzzsupport::BytesFileManager::Install();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fuzzsupport::BytesFileManager* s_pManager = Start();
    s_pManager->m_pData = data;
    s_pManager->m_iSize = size;
    if (QelBitmap_cl* bitmap = QelBitmap_cl::LoadBitmapA("curve.tga", 1))
    {
        QelVector_cl colour;
        bitmap->LookupTexelColor(colour, 0.3f, 0.0f, 1);
    }
    g_BitmapManager.PurgeUnusedResources();
    return 0;
}
