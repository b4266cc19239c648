// Feeds arbitrary bytes to the light grid loader, once as a new grid and once into a grid that is
// already loaded, then looks colours up inside, outside and at odd positions: no input may crash,
// leak or allocate more than its bytes can back.
#include <engine/qelapismartptr.hpp>

#include <kesto/kestomessage.hpp>
#include <kesto/vfilestream.hpp>
#include <kesto/vlightgrid.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace
{
void Silent(int, const char*) {}

void LookUp(const VLightGrid_cl& grid, const uint8_t* data, size_t size)
{
    VVertex3f out[VLIGHTGRID_DIRECTIONS];
    const float inf = std::numeric_limits<float>::infinity();
    const VVertex3f fixed[] = {{0, 0, 0}, {-1e30f, 1e30f, 5}, {inf, -inf, 0}, {std::nanf(""), 1, 2}};
    for (const VVertex3f& p : fixed)
        grid.GetColorsAtPositionI(p, out, VLIGHTGRID_ALL_DIRECTIONS);
    // Positions taken from the input's last bytes.
    if (size >= 12)
    {
        VVertex3f p;
        std::memcpy(&p, data + size - 12, 12);
        grid.GetColorsAtPositionI(p, out, int(data[0]));
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KestoSetMessageHandler(Silent);
    {
        VMemoryInStream stream(data, size, false, "fuzz.klg");
        RefCountedPtr<VLightGrid_cl> grid = VLightGrid_cl::LoadFromStream(&stream, "fuzz.klg", nullptr);
        if (grid)
            LookUp(*grid, data, size);
    }
    {
        RefCountedPtr<VLightGrid_cl> existing = new (0, __FILE__, __LINE__) VLightGrid_cl();
        existing->Create(VVertex3f(0, 0, 0), VVertex3f(8, 8, 8), 2, 1, 1, 1.0f);
        VMemoryInStream stream(data, size, false, "fuzz.klg");
        VLightGrid_cl::LoadFromStream(&stream, "fuzz.klg", existing);
        LookUp(*existing, data, size);
    }
    return 0;
}
