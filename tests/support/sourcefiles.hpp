// Test support: files of the source tree (QUELTA_SOURCE_DIR, else the working folder), such as the
// committed data and fixtures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qtest
{

// The path of a file or folder given relative to the source tree.
std::string SourcePath(const std::string& relative);
// The content of a file of the source tree, as text or as bytes; empty when it cannot be read.
std::string ReadSourceText(const std::string& relative);
std::vector<uint8_t> ReadSourceFile(const std::string& relative);

} // namespace qtest
