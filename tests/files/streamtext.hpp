// Reads the tests' file streams back as text.
#pragma once

#include <kesto/vfilestream.hpp>

#include <string>

namespace qtest
{

// The whole rest of the stream, which is closed; "<null>" for no stream.
inline std::string ReadAll(IVFileInStream* stream)
{
    if (!stream)
        return "<null>";
    std::string content;
    char buffer[256];
    size_t count;
    while ((count = stream->Read(buffer, sizeof(buffer))) > 0)
        content.append(buffer, count);
    stream->Close();
    return content;
}

} // namespace qtest
