// klgwrite: writes a light grid file (.klg) from a text description.
//
//   klgwrite <description> <output.klg>
//
// The description holds one setting per line; '#' starts a comment. Colours are bytes 0..255, given
// either as three values (the same colour from all six directions) or as eighteen (+x, -x, +y, -y,
// +z, -z, three each).
//
//   origin <x> <y> <z>               minimum corner of cell (0, 0, 0); default 0 0 0
//   cellsize <x> <y> <z>             default 64 64 64
//   scale <s>                        a byte b means b / 255 x s; default 1
//   cells <nx> <ny> <nz>             required before fill and cell
//   fill <colours>                   every cell
//   cell <x> <y> <z> <colours>       one cell
#include "toolhelp.hpp"

#include <kesto/vfilestream.hpp>
#include <kesto/vlightgrid.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace
{
bool g_bFailed = false;

void Fail(const char* file, int line, const char* text)
{
    std::fprintf(stderr, "klgwrite: %s, line %d: %s\n", file, line, text);
    g_bFailed = true;
}

// Reads three or eighteen byte values into the six directions' colours.
bool ReadColours(std::istringstream& in, uint8_t colours[18])
{
    std::vector<long> values;
    long value = 0;
    while (in >> value)
        values.push_back(value);
    if (values.size() != 3 && values.size() != 18)
        return false;
    for (long v : values)
        if (v < 0 || v > 255)
            return false;
    for (int i = 0; i < 18; ++i)
        colours[i] = uint8_t(values.size() == 3 ? values[size_t(i % 3)] : values[size_t(i)]);
    return true;
}

void SetCell(VLightGrid_cl& grid, int x, int y, int z, const uint8_t colours[18])
{
    for (int d = 0; d < VLIGHTGRID_DIRECTIONS; ++d)
        grid.SetCellColor(x, y, z, d, colours[d * 3], colours[d * 3 + 1], colours[d * 3 + 2]);
}
} // namespace

namespace
{
constexpr char kUsage[] = "usage: klgwrite <description> <output.klg>\n"
                          "Writes a light-grid file from a text description.\n";
} // namespace

int main(int argc, char** argv)
{
    if (toolhelp::PrintHelpIfAsked(argc, argv, kUsage))
        return 0;
    if (argc != 3)
        return toolhelp::UsageError(kUsage);
    const char* source = argv[1];
    std::FILE* input = std::fopen(source, "rb");
    if (!input)
    {
        std::fprintf(stderr, "klgwrite: cannot read %s\n", source);
        return 1;
    }
    std::string text;
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof(buffer), input)) > 0)
        text.append(buffer, got);
    std::fclose(input);

    VVertex3f origin(0.0f, 0.0f, 0.0f);
    VVertex3f cellSize(64.0f, 64.0f, 64.0f);
    float scale = 1.0f;
    VLightGrid_cl* grid = new VLightGrid_cl();
    grid->AddRef();

    std::istringstream lines(text);
    std::string lineText;
    int line = 0;
    while (std::getline(lines, lineText))
    {
        ++line;
        size_t comment = lineText.find('#');
        if (comment != std::string::npos)
            lineText.erase(comment);
        std::istringstream in(lineText);
        std::string keyword;
        if (!(in >> keyword))
            continue;
        if (keyword == "origin" || keyword == "cellsize")
        {
            VVertex3f v;
            if (!(in >> v.x >> v.y >> v.z))
                Fail(source, line, "three numbers expected");
            else if (grid->IsValid())
                Fail(source, line, "origin and cellsize come before cells");
            (keyword == "origin" ? origin : cellSize) = v;
        }
        else if (keyword == "scale")
        {
            if (!(in >> scale))
                Fail(source, line, "a number expected");
            else if (grid->IsValid())
                Fail(source, line, "scale comes before cells");
        }
        else if (keyword == "cells")
        {
            int nx = 0, ny = 0, nz = 0;
            if (!(in >> nx >> ny >> nz) || grid->IsValid() ||
                !grid->Create(origin, cellSize, nx, ny, nz, scale))
                Fail(source, line,
                     "cells takes three counts of at least 1, once; cell sizes must be above 0");
        }
        else if (keyword == "fill" || keyword == "cell")
        {
            int x = 0, y = 0, z = 0;
            uint8_t colours[18];
            if (!grid->IsValid())
                Fail(source, line, "cells must come first");
            else if (keyword == "cell" && !(in >> x >> y >> z))
                Fail(source, line, "cell takes the cell's x, y and z");
            else if (!ReadColours(in, colours))
                Fail(source, line, "3 or 18 colour values from 0 to 255 expected");
            else if (keyword == "cell" && (x < 0 || y < 0 || z < 0 || x >= grid->GetCountX() ||
                                           y >= grid->GetCountY() || z >= grid->GetCountZ()))
                Fail(source, line, "the cell lies outside the grid");
            else if (keyword == "cell")
                SetCell(*grid, x, y, z, colours);
            else
                for (int k = 0; k < grid->GetCountZ(); ++k)
                    for (int j = 0; j < grid->GetCountY(); ++j)
                        for (int i = 0; i < grid->GetCountX(); ++i)
                            SetCell(*grid, i, j, k, colours);
        }
        else
        {
            Fail(source, line, "unknown setting");
        }
    }
    if (!g_bFailed && !grid->IsValid())
        Fail(source, line, "no cells given");

    int status = 1;
    if (!g_bFailed)
    {
        VMemoryOutStream out;
        std::FILE* output = nullptr;
        if (grid->WriteToStream(&out) && (output = std::fopen(argv[2], "wb")) != nullptr &&
            std::fwrite(out.GetData(), 1, out.GetSize(), output) == out.GetSize())
            status = 0;
        if (output && std::fclose(output) != 0)
            status = 1;
        if (status != 0)
            std::fprintf(stderr, "klgwrite: cannot write %s\n", argv[2]);
    }
    grid->Release();
    return status;
}
