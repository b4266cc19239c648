/*
 * Resolves paths against the source tree, looking the environment variable up on each call, and
 * reads them in binary, so text and bytes hold the same content.
 */
#include "sourcefiles.hpp"

#include "tempdir.hpp"

#include <cstdlib>

namespace qtest
{

std::string SourcePath(const std::string& relative)
{
    const char* root = std::getenv("QUELTA_SOURCE_DIR");
    return std::string(root ? root : ".") + "/" + relative;
}

std::string ReadSourceText(const std::string& relative)
{
    return ReadNativeFile(SourcePath(relative));
}

std::vector<uint8_t> ReadSourceFile(const std::string& relative)
{
    const std::string content = ReadSourceText(relative);
    return std::vector<uint8_t>(content.begin(), content.end());
}

} // namespace qtest
