// VTexAnimInfo: a texture animation file (".texanim"), text with one "file speed" line per frame:
// the frame's image file, relative to the animation file's folder, and its speed in frames per
// second. Lines starting with '#' and blank lines are skipped. docs/formats.md.
#pragma once

#include "vstring.hpp"

#include <vector>

class IVFileStreamManager;

class VTexAnimInfo
{
public:
    // 0 on success; otherwise an ImageLoadResult_e (the file cannot be opened, or a line is not
    // "file speed" with a positive finite speed, or there is no frame), one warning naming the file,
    // and no frames.
    int LoadFromFile(const char* fileName, IVFileStreamManager* manager);
    // Parses the text of a file; `name` is the file named by a warning.
    int LoadFromText(const char* text, size_t length, const char* name);

    int GetFrameCount() const { return int(m_Frames.size()); }
    // The frame's file as written and its speed; false for a frame outside the file.
    bool GetFrame(int index, const char*& file, float& speed) const;

private:
    struct Frame_t
    {
        VString m_sFile;
        float m_fSpeed = 0.0f;
    };
    std::vector<Frame_t> m_Frames;
};
