// Feeds arbitrary bytes to the bitmap file reader (the colour curves of light animations read their
// bitmaps with it) through a file manager that serves the input as every file; then looks the
// bitmap up once and purges it: no input may crash, hang, leak or trip an assertion.
#include "fuzzsupport.hpp"

#include <engine/qelapibitmap.hpp>
#include <engine/qelapierror.hpp>
#include <engine/qelapifile.hpp>
#include <engine/qelapiquelta.hpp>

#include <services/qelcoreresourcesystem.hpp>

#include <kesto/vfilestream.hpp>
#include <kesto/vfilestreammanager.hpp>

#include <cstdint>

namespace
{
// Serves the current input under any name.
class InputManager : public IVFileStreamManager
{
public:
    const char* GetName() override { return "FuzzInput"; }
    IVFileInStream* Open(const char*) override
    {
        return new (0, __FILE__, __LINE__) VMemoryInStream(m_pData, m_iSize, false);
    }
    IVFileOutStream* Create(const char*, int) override { return nullptr; }
    int Exists(const char*) override { return 1; }
    int GetTimeStamp(const char*, VFileTime&) override { return 0; }
    int GetNumDataDirectories() override { return 0; }
    bool SetDataDirectory(int, const char*) override { return false; }
    const char* GetDataDirectory(int) override { return nullptr; }

    const uint8_t* m_pData = nullptr;
    size_t m_iSize = 0;
};

InputManager* Start()
{
    fuzzsupport::SilenceEngineAndAbortOnAssert();
    auto* manager = new (0, __FILE__, __LINE__) InputManager;
    manager->AddRef();
    Quelta::File.SetManager(manager);
    return manager;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static InputManager* s_pManager = Start();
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
