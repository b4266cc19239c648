/*
 * Builds lighting-information files in memory and parses the line-based text that describes them.
 * ParseDescription adds one record to a LitFile for each line, passing plain shadow map samples
 * through EncodeShadowMapRLE. WriteLitFile then sends the records as chunks through a VChunkFile
 * into a memory stream and returns the bytes. Counts given in the description are written without
 * being compared with the data.
 */
#include "litbuild.hpp"

#include <kesto/vchunkfile.hpp>
#include <kesto/vfilestream.hpp>

#include <cstdlib>
#include <sstream>

namespace litbuild
{
namespace
{
// Writes the low byte first on any host: 384 becomes 0x80, 0x01. Bits above the lowest 16 are
// dropped.
bool WriteShort(VChunkFile& out, int value)
{
    const uint8_t bytes[2] = {uint8_t(value & 0xFF), uint8_t((value >> 8) & 0xFF)};
    return out.Write(bytes, 2);
}
} // namespace

std::vector<uint8_t> WriteLitFile(const LitFile& file)
{
    VMemoryOutStream stream;
    VChunkFile out;
    if (!out.Create(&stream, "lit"))
        return {};
    // Every write is chained to this flag, so after the first failure no further write is
    // attempted.
    bool ok = true;
    if (file.writeHead)
    {
        // A pageCount of 0 or more is written as it stands, even if it contradicts the pages that
        // follow.
        ok = ok && out.StartChunk(VCHUNKID('H', 'E', 'A', 'D')) && out.WriteInt(file.version) &&
             out.WriteInt(0) && out.WriteInt(file.lightingMode) && out.WriteInt(0) && out.WriteInt(0) &&
             out.WriteInt(file.pageCount >= 0 ? file.pageCount : int(file.pages.size())) && out.EndChunk();
    }
    for (const LitPage& page : file.pages)
    {
        ok = ok && out.StartChunk(VCHUNKID('P', 'A', 'G', 'E')) && out.WriteChar(char(page.maps.size()));
        for (const LitMap& map : page.maps)
            ok = ok && WriteShort(out, map.width) && WriteShort(out, map.height) &&
                 out.WriteString(map.name.c_str());
        ok = ok && out.WriteInt(int(page.primitives.size()));
        for (const LitPagePrimitive& prim : page.primitives)
        {
            // The number of values is not stored, so a reader has to work it out from the
            // primitive and its vertex count.
            ok = ok && out.WriteInt(prim.primitive) && out.WriteInt(prim.vertexCount);
            for (float value : prim.values)
                ok = ok && out.WriteFloat(value);
        }
        ok = ok && out.EndChunk();
    }
    if (!file.slots.empty())
    {
        ok = ok && out.StartChunk(VCHUNKID('P', 'L', 'R', 'F'));
        for (const LitSlots& slots : file.slots)
        {
            ok = ok && out.WriteInt(slots.primitive) && out.WriteInt(slots.count);
            // The slots are numbered from 0: a count of 3 writes 0, 1, 2.
            for (int i = 0; i < slots.count; ++i)
                ok = ok && out.WriteInt(i);
        }
        // This zero stands where the next primitive number would, which closes the list; primitive
        // numbers therefore have to start from 1. The light list below ends the same way.
        ok = ok && out.WriteInt(0) && out.EndChunk();
    }
    if (!file.lights.empty())
    {
        ok = ok && out.StartChunk(VCHUNKID('L', 'P', 'R', 'F'));
        for (const LitLightList& list : file.lights)
        {
            ok = ok && out.WriteInt(list.light) && out.WriteInt(int(list.primitives.size()));
            for (int prim : list.primitives)
                ok = ok && out.WriteInt(prim);
        }
        ok = ok && out.WriteInt(0) && out.EndChunk();
    }
    for (const LitShadowMap& map : file.shadowMaps)
    {
        // The size written is that of the encoded bytes, not the number of samples. Empty data
        // skips the write, as its pointer may be null.
        ok = ok && out.StartChunk(VCHUNKID('S', 'M', 'A', 'P')) && out.WriteInt(map.page) &&
             out.WriteInt(map.light) && WriteShort(out, map.x) && WriteShort(out, map.y) &&
             WriteShort(out, map.width) && WriteShort(out, map.height) &&
             out.WriteChar(char(map.compression)) && out.WriteChar(char(map.subPages)) &&
             out.WriteInt(int(map.data.size())) &&
             (map.data.empty() || out.Write(map.data.data(), map.data.size())) &&
             out.WriteInt(int32_t(map.endMarker)) && out.WriteInt(int(map.primitives.size()));
        for (int prim : map.primitives)
            ok = ok && out.WriteInt(prim);
        ok = ok && out.EndChunk();
    }
    // Closing comes first, so that the check and the copy below see the finished stream.
    out.Close();
    if (!ok || out.HasFailed())
        return {};
    return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.GetSize());
}

// Halved samples fit in 7 bits, so the top bit tells a run token from a literal. The samples 200,
// 200, 200, 201, 10 halve to 100 four times and 5, and give 132, 100, 5.
std::vector<uint8_t> EncodeShadowMapRLE(const std::vector<uint8_t>& samples)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < samples.size();)
    {
        const uint8_t value = uint8_t(samples[i] >> 1);
        size_t run = 1;
        // The limit keeps 128 + run within one byte. A run of 200 equal samples is split into 127
        // and 73.
        while (i + run < samples.size() && run < 127 && (samples[i + run] >> 1) == value)
            ++run;
        // A pair takes two bytes either way, so a token pays only from three on. Otherwise one
        // literal is written and the search starts again at the next sample.
        if (run >= 3)
        {
            out.push_back(uint8_t(128 + run));
            out.push_back(value);
            i += run;
        }
        else
        {
            out.push_back(value);
            ++i;
        }
    }
    return out;
}

// Adds to the given file without clearing it; after a bad line it still holds the records read
// before.
bool ParseDescription(const std::string& text, LitFile& file, std::string& error)
{
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    auto fail = [&](const char* what)
    {
        error = "line " + std::to_string(number) + ": " + what;
        return false;
    };
    while (std::getline(lines, line))
    {
        ++number;
        // Everything from the first # is dropped, even inside a name. Lines left blank are skipped
        // but still counted for error messages.
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.resize(hash);
        std::istringstream in(line);
        std::string word;
        if (!(in >> word))
            continue;
        if (word == "head")
        {
            // Without PAGES, the read below meets the end of the line and leaves pageCount as it
            // was.
            if (!(in >> file.version >> file.lightingMode))
                return fail("head VERSION MODE [PAGES]");
            in >> file.pageCount;
        }
        else if (word == "nohead")
            file.writeHead = false;
        else if (word == "page")
            file.pages.emplace_back();
        else if (word == "map" || word == "prim")
        {
            if (file.pages.empty())
                return fail("a map or primitive before the first page");
            if (word == "map")
            {
                LitMap map;
                if (!(in >> map.width >> map.height >> map.name))
                    return fail("map WIDTH HEIGHT NAME");
                file.pages.back().maps.push_back(map);
                continue;
            }
            LitPagePrimitive prim;
            if (!(in >> prim.primitive >> prim.vertexCount))
                return fail("prim NUMBER VERTEXCOUNT VALUES...");
            float value;
            // Reading stops at the first word that is not a number, and the amount is not compared
            // with vertexCount.
            while (in >> value)
                prim.values.push_back(value);
            file.pages.back().primitives.push_back(prim);
        }
        else if (word == "slots")
        {
            LitSlots slots;
            if (!(in >> slots.primitive >> slots.count))
                return fail("slots PRIMITIVE COUNT");
            file.slots.push_back(slots);
        }
        else if (word == "light")
        {
            LitLightList list;
            if (!(in >> list.light))
                return fail("light NUMBER PRIMITIVES...");
            int prim;
            while (in >> prim)
                list.primitives.push_back(prim);
            file.lights.push_back(list);
        }
        else if (word == "smap" || word == "smapdata")
        {
            LitShadowMap map;
            std::string key;
            if (!(in >> map.page >> map.light >> map.x >> map.y >> map.width >> map.height >> key) ||
                key != "prims")
                return fail("smap PAGE LIGHT X Y W H prims P... samples S... (smapdata: data HEX...)");
            std::string token;
            // Words up to the keyword are primitive numbers, and either keyword ends them in both
            // forms.
            while (in >> token && token != "samples" && token != "data")
                map.primitives.push_back(std::atoi(token.c_str()));
            std::vector<uint8_t> values;
            while (in >> token)
                values.push_back(uint8_t(std::strtol(token.c_str(), nullptr, word == "smap" ? 10 : 16)));
            // The smap form takes decimal samples and encodes them; smapdata takes hex bytes and
            // stores them unchanged, so it can hold sequences the encoder would not produce.
            map.data = word == "smap" ? EncodeShadowMapRLE(values) : values;
            file.shadowMaps.push_back(map);
        }
        else
            return fail("unknown record");
    }
    return true;
}
} // namespace litbuild
