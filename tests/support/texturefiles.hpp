// Test support: small texture files (2 x 2 white TGA images) under given data names, in a scratch
// folder that is a data directory while the object lives, so that the texture manager finds them.
#pragma once

#include "tempdir.hpp"

#include <engine/qelapifile.hpp>
#include <engine/qelapiquelta.hpp>

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace qtest
{

// The bytes of a 2 x 2 white 24-bit TGA image.
inline std::string TinyTga()
{
    static const char kTga[] = "\0\0\x02\0\0\0\0\0\0\0\0\0\x02\0\x02\0\x18\x20"
                               "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff";
    return std::string(kTga, sizeof(kTga) - 1);
}

// The bytes of a 2 x 2 grey 8-bit TGA image, which reads as a heightmap (whatever its name).
inline std::string TinyGreyTga()
{
    static const char kTga[] = "\0\0\x03\0\0\0\0\0\0\0\0\0\x02\0\x02\0\x08\x20"
                               "\x10\x20\x30\x40";
    return std::string(kTga, sizeof(kTga) - 1);
}

class TextureFiles
{
public:
    TextureFiles() = default;
    ~TextureFiles() { Remove(); }
    TextureFiles(const TextureFiles&) = delete;
    TextureFiles& operator=(const TextureFiles&) = delete;

    // Writes the files (names with '\' or '/') and adds the folder as a data directory.
    // With `heightmaps` the files are grey images.
    void Add(std::initializer_list<const char*> names, bool heightmaps = false)
    {
        for (const char* name : names)
        {
            std::string path = name;
            for (char& c : path)
            {
                if (c == '\\')
                    c = '/';
            }
            EXPECT_TRUE(m_Dir.Write(path, heightmaps ? TinyGreyTga() : TinyTga())) << path;
        }
        if (!IsRegistered())
        {
            EXPECT_TRUE(Quelta::File.AddDataDirectory(m_Dir.Path().c_str()));
        }
    }
    // Leaves the data directories (when still there).
    void Remove()
    {
        for (int slot = 0; slot < QelFile_cl::GetMaxDataDirectoryCount(); ++slot)
        {
            const char* held = QelFile_cl::GetDataDirectory(slot);
            if (held && m_Dir.Path() == held)
                Quelta::File.RemoveDataDirectory(held);
        }
    }
    bool IsRegistered() const
    {
        for (int slot = 0; slot < QelFile_cl::GetMaxDataDirectoryCount(); ++slot)
        {
            const char* held = QelFile_cl::GetDataDirectory(slot);
            if (held && m_Dir.Path() == held)
                return true;
        }
        return false;
    }

private:
    TempDir m_Dir;
};

} // namespace qtest
