// Feeds arbitrary bytes to every image reader (the format comes from the content), then asks for
// every colour, opacity and raw map and scales the image: no input may crash, hang, leak or trip an
// assertion.
#include "fuzzsupport.hpp"

#include <kesto/image.hpp>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool s_bStarted = (fuzzsupport::SilenceEngineAndAbortOnAssert(), true);
    (void)s_bStarted;
    Image_cl image(1);
    if (image.LoadFromMemory(data, size, "fuzz.img") != IMAGE_LOAD_OK)
        return 0;
    for (int i = 0; i < image.GetColorMapCount(); ++i)
    {
        image.GetColorMap(i);
        image.GetOpacityMap(i);
        for (int level = 0; level <= image.GetRawNumMipMaps(); ++level)
            image.GetRawMapData(i, level);
    }
    if (image.GetWidth() <= 256 && image.GetHeight() <= 256)
        image.Scale(image.GetWidth() / 2 + 1, image.GetHeight() / 2 + 1);
    image.SetHeightMapDepth(3);
    return 0;
}
