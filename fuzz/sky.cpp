// Reads arbitrary bytes as the sky block of a chunk file into the active sky state of the started
// engine (which loads the layers' textures and builds the box), draws the sky once, and writes a
// block that read back into one that writes the same bytes again: no input may crash, leak, trip an
// assertion or read a block it then cannot reproduce.
#include "fuzzsupport.hpp"

#include <materials/qelcoretexturemanager.hpp>
#include <pipeline/qelcoresky.hpp>
#include <pipeline/qelcoreskypass.hpp>

#include <engine/Quelta.hpp>

#include <kesto/vchunkfile.hpp>
#include <kesto/vfilestream.hpp>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
constexpr uint32_t kSkyChunk = VCHUNKID('S', 'K', 'Y', ' ');

struct SkyReader : VChunkFile
{
    int result = -1;
    bool OnStartChunk(uint32_t chunkID, int32_t) override
    {
        if (chunkID == kSkyChunk && result < 0)
            result = QelSky_cl::SerializeSkyConfig(*this);
        return true;
    }
};

// The block inside one chunk of a chunk file.
std::vector<uint8_t> Wrap(const uint8_t* block, size_t size)
{
    std::vector<uint8_t> file = {'K', 'C', 'H', 'K', 1, 0, 0, 0, 'S', 'K', 'Y', ' '};
    for (int i = 0; i < 4; ++i)
        file.push_back(uint8_t(uint32_t(size) >> (8 * i)));
    file.insert(file.end(), block, block + size);
    return file;
}

int Read(const std::vector<uint8_t>& file)
{
    SkyReader reader;
    if (!reader.Open(new (0, __FILE__, __LINE__) VMemoryInStream(file.data(), file.size()), "fuzz.sky"))
        return 0;
    reader.ParseFile();
    reader.Close();
    return reader.result;
}

std::vector<uint8_t> Write()
{
    VMemoryOutStream out;
    VChunkFile file;
    if (!file.Create(&out, "fuzz.sky") || !file.StartChunk(kSkyChunk) ||
        QelSky_cl::SerializeSkyConfig(file) != 1 || !file.EndChunk())
        std::abort();
    std::vector<uint8_t> bytes(out.GetData(), out.GetData() + out.GetSize());
    file.Close();
    return bytes;
}

bool Start()
{
    fuzzsupport::StartHeadlessEngineForRun();
    fuzzsupport::AddBaseDataFolder();
    Quelta::LoadWorld(nullptr);
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool s_bStarted = Start();
    (void)s_bStarted;
    if (size > (1u << 20))
        return 0;
    if (Read(Wrap(data, size)) == 1)
    {
        RenderSkyPass(0, nullptr);
        const std::vector<uint8_t> written = Write();
        const size_t header = VChunkFile::kHeaderSize + VChunkFile::kChunkHeaderSize;
        if (Read(Wrap(written.data() + header, written.size() - header)) != 1 || Write() != written)
            std::abort();
    }
    ReleaseActiveSky();
    FreeSkyConfig();
    g_SkyConfig.pfnRebuild = nullptr;
    // Names of missing textures gather in the load report; the textures nobody holds go.
    Quelta::Error.ResetReportEntries();
    g_TextureManager.PurgeUnusedTextures();
    return 0;
}
