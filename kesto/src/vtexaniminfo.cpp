/*
 * Loads a texture animation list from text, one frame per line as a file name followed by a speed.
 * LoadFromFile gathers the stream in memory and passes it to LoadFromText, which builds a local
 * list and installs it only if no line was refused. Both clear m_Frames first, so after a failed
 * load there are no frames.
 */
#include <kesto/image.hpp>
#include <kesto/kestomessage.hpp>
#include <kesto/vfilestream.hpp>
#include <kesto/vfilestreammanager.hpp>
#include <kesto/vtexaniminfo.hpp>

#include <charconv>
#include <cmath>
#include <string>

namespace
{
// Texture animation files are small text files; anything above this is not one.
constexpr int64_t kMaxTextBytes = int64_t(1) << 24;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}
} // namespace

int VTexAnimInfo::LoadFromFile(const char* fileName, IVFileStreamManager* manager)
{
    m_Frames.clear();
    IVFileInStream* stream = manager && fileName && fileName[0] ? manager->Open(fileName) : nullptr;
    if (!stream)
    {
        KestoMessage(KESTO_MSG_WARNING, "Texture animation file '%s' not found", fileName ? fileName : "");
        return IMAGE_LOAD_NOT_FOUND;
    }
    std::string text;
    char buffer[4096];
    size_t got = 0;
    // The size is tested after each read, so the text can pass the limit by at most one buffer
    // before the loop stops; the check below then refuses it.
    while ((got = stream->Read(buffer, sizeof(buffer))) > 0 && int64_t(text.size()) <= kMaxTextBytes)
        text.append(buffer, got);
    stream->Close();
    if (int64_t(text.size()) > kMaxTextBytes)
    {
        KestoMessage(KESTO_MSG_WARNING, "Texture animation file '%s' could not be loaded: file too large",
                     fileName);
        return IMAGE_LOAD_UNSUPPORTED;
    }
    return LoadFromText(text.data(), text.size(), fileName);
}

int VTexAnimInfo::LoadFromText(const char* text, size_t length, const char* name)
{
    m_Frames.clear();
    std::vector<Frame_t> frames;
    size_t at = 0;
    int line = 0;
    while (at < length)
    {
        size_t end = at;
        while (end < length && text[end] != '\n')
            ++end;
        ++line;
        size_t first = at, last = end;
        // Steps over the line feed. On a last line without one this passes the length and ends the
        // loop.
        at = end + 1;
        while (first < last && IsBlank(text[first]))
            ++first;
        while (last > first && IsBlank(text[last - 1]))
            --last;
        if (first == last || text[first] == '#')
            continue;
        // The speed is the last word; the file is everything before it.
        size_t split = last;
        // Splitting from the end lets file names hold blanks: "walk 01.tga 12.5" gives "walk
        // 01.tga" and 12.5. A single word leaves no file name and is refused below.
        while (split > first && !IsBlank(text[split - 1]))
            --split;
        size_t fileEnd = split;
        while (fileEnd > first && IsBlank(text[fileEnd - 1]))
            --fileEnd;
        float speed = 0.0f;
        const auto parsed = std::from_chars(text + split, text + last, speed);
        // from_chars must use up the whole word, so "12fps" fails. It accepts inf and nan, which
        // the finite test turns away.
        if (fileEnd == first || parsed.ec != std::errc() || parsed.ptr != text + last ||
            !std::isfinite(speed) || speed <= 0.0f)
        {
            KestoMessage(KESTO_MSG_WARNING,
                         "Texture animation file '%s' could not be loaded: line %d is not 'file speed'",
                         name ? name : "", line);
            return IMAGE_LOAD_CORRUPT;
        }
        Frame_t frame;
        frame.m_sFile = std::string(text + first, fileEnd - first).c_str();
        frame.m_fSpeed = speed;
        frames.push_back(frame);
    }
    if (frames.empty())
    {
        KestoMessage(KESTO_MSG_WARNING, "Texture animation file '%s' could not be loaded: no frames",
                     name ? name : "");
        return IMAGE_LOAD_CORRUPT;
    }
    m_Frames = std::move(frames);
    return IMAGE_LOAD_OK;
}

bool VTexAnimInfo::GetFrame(int index, const char*& file, float& speed) const
{
    if (index < 0 || index >= GetFrameCount())
        return false;
    // The pointer belongs to the stored frame and is good only until the next load.
    file = m_Frames[size_t(index)].m_sFile.GetSafeStr();
    speed = m_Frames[size_t(index)].m_fSpeed;
    return true;
}
