// Writing an image's first colour map as a JPEG or BMP file through an output stream.
#include <kesto/image.hpp>
#include <kesto/vfilestream.hpp>

#include <stb_image_write.h>

#include <cstdint>
#include <vector>

namespace
{
struct StreamSink
{
    // Borrowed: the sink neither owns nor closes the stream.
    IVFileOutStream* pStream;
    // Set by the first short write and not reset by later good ones, since the writer's callback
    // returns nothing.
    bool bFailed;
};

void WriteToStream(void* context, void* data, int size)
{
    StreamSink* sink = static_cast<StreamSink*>(context);
    if (size > 0 && sink->pStream->Write(data, size_t(size)) != size_t(size))
        sink->bFailed = true;
}

// The colour map as red, green, blue rows for the writer; empty without a 24-bit colour map.
std::vector<uint8_t> ToRgb(Image_cl& image)
{
    ImageMap_cl* map = image.GetColorMapCount() > 0 ? image.GetColorMap(0) : nullptr;
    if (!map || map->GetDepth() != 3 || !map->GetData())
        return {};
    std::vector<uint8_t> rgb(map->GetByteCount());
    const uint8_t* bgr = map->GetData();
    // Swaps the outer bytes into a copy, so the map keeps its order: B, G, R of 10, 20, 30 becomes
    // 30, 20, 10.
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
    {
        rgb[i] = bgr[i + 2];
        rgb[i + 1] = bgr[i + 1];
        rgb[i + 2] = bgr[i];
    }
    return rgb;
}

// Gives 0 on success and 1 on failure.
int Save(Image_cl& image, IVFileOutStream* stream, int quality, bool jpeg)
{
    if (!stream)
        return 1;
    std::vector<uint8_t> rgb = ToRgb(image);
    if (rgb.empty())
        return 1;
    StreamSink sink{stream, false};
    // A non-empty copy proves that map 0 exists, so it needs no null check here.
    const int width = image.GetColorMap(0)->GetWidth(), height = image.GetColorMap(0)->GetHeight();
    const int written =
        jpeg ? stbi_write_jpg_to_func(&WriteToStream, &sink, width, height, 3, rgb.data(), quality)
             : stbi_write_bmp_to_func(&WriteToStream, &sink, width, height, 3, rgb.data());
    // The writer's result can't reflect a short stream write, so both are tested.
    return written != 0 && !sink.bFailed ? 0 : 1;
}
} // namespace

int Image_cl::SaveJPEG(IVFileOutStream* stream, int quality)
{
    // Clamps to 1..100: 0 becomes 1, 250 becomes 100.
    return Save(*this, stream, quality < 1 ? 1 : quality > 100 ? 100 : quality, true);
}

int Image_cl::SaveBMP(IVFileOutStream* stream)
{
    // The BMP path ignores the quality of 0.
    return Save(*this, stream, 0, false);
}
