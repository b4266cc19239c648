/*
 * Stores light colours in a regular 3D grid, one RGB byte triple per direction in each cell, and
 * blends neighbouring cells into the colours at a position. A grid gets its cells zeroed from
 * Create or read from a stream, whose 48-byte header is checked before memory is taken. Both ways
 * have the new cells ready before they free the old ones, so a call that fails leaves an existing
 * grid as it was. Writing and loading share one header layout by fixed offsets and must change
 * together. A grid without cells samples as black and refuses to be written.
 */
#include <kesto/kestomessage.hpp>
#include <kesto/vfilestreammanager.hpp>
#include <kesto/vlightgrid.hpp>

#include <cmath>
#include <cstring>

namespace
{
// Four characters without a terminating zero, so it must be compared and copied by sizeof and not
// as a string.
constexpr char kMagic[4] = {'K', 'L', 'G', 'R'};

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the grid's fields are copied as little-endian");

// Goes through memcpy because a field inside a byte buffer need not be aligned for T. The caller
// keeps offset + sizeof(T) within the buffer.
template <class T>
T ReadField(const uint8_t* bytes, size_t offset)
{
    T value;
    std::memcpy(&value, bytes + offset, sizeof(T));
    return value;
}

// Callers name T explicitly, so the number of bytes written follows the header layout and not the
// type of the argument.
template <class T>
void WriteField(uint8_t* bytes, size_t offset, T value)
{
    std::memcpy(bytes + offset, &value, sizeof(T));
}

bool IsFinite(const VVertex3f& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Required of cell sizes because sampling divides by them. Zero, negative, infinite and NaN parts
// all fail.
bool IsPositive(const VVertex3f& v)
{
    return IsFinite(v) && v.x > 0.0f && v.y > 0.0f && v.z > 0.0f;
}

bool CountsValid(int nx, int ny, int nz)
{
    return nx >= 1 && ny >= 1 && nz >= 1 &&
           uint64_t(nx) * uint64_t(ny) * uint64_t(nz) <= VLightGrid_cl::MAX_CELLS;
}

// Gives messages something to print for a null or empty name, so a null pointer does not reach %s.
const char* NameOf(const char* name)
{
    return name && name[0] ? name : "<stream>";
}

// Only reports; the caller still has to free what it holds and return nullptr.
void Refuse(const char* name, const char* reason)
{
    KestoMessage(KESTO_MSG_WARNING, "light grid '%s' not loaded: %s", NameOf(name), reason);
}
} // namespace

VLightGrid_cl::~VLightGrid_cl()
{
    FreeCells();
}

// The counts are cleared together with the pointer, so no cell index passes the range checks
// afterwards. Origin, cell size and colour scale keep their old values.
void VLightGrid_cl::FreeCells()
{
    KestoDealloc_dbg(m_pCells);
    m_pCells = nullptr;
    m_iCount[0] = m_iCount[1] = m_iCount[2] = 0;
}

// Makes an all-black grid. Bad arguments and a failed allocation return false before any member
// has changed.
bool VLightGrid_cl::Create(const VVertex3f& origin, const VVertex3f& cellSize, int nx, int ny, int nz,
                           float colorScale)
{
    if (!IsFinite(origin) || !IsPositive(cellSize) || !CountsValid(nx, ny, nz) ||
        !std::isfinite(colorScale) || colorScale < 0.0f)
        return false;
    size_t bytes = size_t(nx) * size_t(ny) * size_t(nz) * CELL_SIZE;
    auto* cells = static_cast<uint8_t*>(KestoAlloc_dbg(bytes, __FILE__, __LINE__));
    if (!cells)
        return false;
    std::memset(cells, 0, bytes);
    // The old cells go only once the new block exists. FreeCells also zeroes the counts, so they
    // have to be set after it.
    FreeCells();
    m_pCells = cells;
    m_vOrigin = origin;
    m_vCellSize = cellSize;
    m_iCount[0] = nx;
    m_iCount[1] = ny;
    m_iCount[2] = nz;
    m_fColorScale = colorScale;
    return true;
}

// The stream opened here is also closed here, whether or not the load succeeds. A file that cannot
// be opened returns nullptr without a message from this method.
VLightGrid_cl* VLightGrid_cl::LoadFromFile(const char* fileName, VLightGrid_cl* existing,
                                           IVFileStreamManager* manager)
{
    if (!manager || !fileName)
        return nullptr;
    IVFileInStream* stream = manager->Open(fileName);
    if (!stream)
        return nullptr;
    VLightGrid_cl* grid = LoadFromStream(stream, fileName, existing);
    stream->Close();
    return grid;
}

// Loads a whole grid or nothing: the checks, the reading and the allocations all come before
// existing is touched. Reading starts at the stream's current position, and the stream stays open
// for the caller to close. The result is existing if one was given, otherwise a new object.
VLightGrid_cl* VLightGrid_cl::LoadFromStream(IVFileInStream* stream, const char* name,
                                             VLightGrid_cl* existing)
{
    if (!stream)
        return nullptr;
    uint8_t header[HEADER_SIZE];
    if (stream->Read(header, HEADER_SIZE) != HEADER_SIZE)
    {
        Refuse(name, "the file is shorter than its 48-byte header");
        return nullptr;
    }
    if (std::memcmp(header, kMagic, sizeof(kMagic)) != 0)
    {
        Refuse(name, "it does not start with KLGR");
        return nullptr;
    }
    // Byte offsets in the header: magic 0, version 4, origin 8, cell size 20, the three counts 32,
    // colour scale 44. The last field ends at 48, the header's full size.
    uint32_t version = ReadField<uint32_t>(header, 4);
    // Only an exact match is accepted, so a higher version is refused just like a lower one.
    if (version != FILE_VERSION)
    {
        KestoMessage(KESTO_MSG_WARNING,
                     "light grid '%s' not loaded: version %u (this library reads version %u)", NameOf(name),
                     version, FILE_VERSION);
        return nullptr;
    }
    VVertex3f origin(ReadField<float>(header, 8), ReadField<float>(header, 12), ReadField<float>(header, 16));
    VVertex3f cellSize(ReadField<float>(header, 20), ReadField<float>(header, 24),
                       ReadField<float>(header, 28));
    int32_t nx = ReadField<int32_t>(header, 32);
    int32_t ny = ReadField<int32_t>(header, 36);
    int32_t nz = ReadField<int32_t>(header, 40);
    float colorScale = ReadField<float>(header, 44);
    // The same conditions as in Create, tested here so that each kind of refusal gets its own
    // message.
    if (!IsFinite(origin) || !IsPositive(cellSize) || !std::isfinite(colorScale) || colorScale < 0.0f)
    {
        Refuse(name, "its origin, cell size or colour scale is not a finite number (cell sizes above 0, the "
                     "scale 0 or more)");
        return nullptr;
    }
    if (!CountsValid(nx, ny, nz))
    {
        KestoMessage(KESTO_MSG_WARNING,
                     "light grid '%s' not loaded: %d x %d x %d cells (each count at least 1, at most %llu "
                     "cells in all)",
                     NameOf(name), nx, ny, nz, static_cast<unsigned long long>(MAX_CELLS));
        return nullptr;
    }
    uint64_t cellBytes = uint64_t(nx) * uint64_t(ny) * uint64_t(nz) * CELL_SIZE;
    // Compare with the stream's size before allocating, so that a bad header cannot ask for memory
    // that the file does not back.
    int64_t size = stream->GetSize();
    int64_t position = stream->GetPos();
    // A negative size or position skips this comparison; then the byte count returned by the Read
    // below is what reveals a short file.
    if (size >= 0 && position >= 0)
    {
        // A position past the end counts as nothing left, since the difference would wrap to a
        // huge number as unsigned. A stream of 148 bytes at position 48 has 100 left.
        uint64_t remaining = size > position ? uint64_t(size - position) : 0;
        if (remaining < cellBytes)
        {
            KestoMessage(KESTO_MSG_WARNING,
                         "light grid '%s' not loaded: it is truncated (%llu bytes of cells, %llu needed)",
                         NameOf(name), static_cast<unsigned long long>(remaining),
                         static_cast<unsigned long long>(cellBytes));
            return nullptr;
        }
        // When the size is known, the cells must reach exactly to the end of the stream, so
        // nothing may be stored behind a grid.
        if (remaining > cellBytes)
        {
            KestoMessage(KESTO_MSG_WARNING,
                         "light grid '%s' not loaded: %llu bytes follow its %llu bytes of cells",
                         NameOf(name), static_cast<unsigned long long>(remaining - cellBytes),
                         static_cast<unsigned long long>(cellBytes));
            return nullptr;
        }
    }
    auto* cells = static_cast<uint8_t*>(KestoAlloc_dbg(size_t(cellBytes), __FILE__, __LINE__));
    if (!cells)
    {
        Refuse(name, "out of memory for its cells");
        return nullptr;
    }
    if (stream->Read(cells, size_t(cellBytes)) != size_t(cellBytes))
    {
        // No grid owns the cells yet, so each failure from here on has to free them itself.
        KestoDealloc_dbg(cells);
        Refuse(name, "it is truncated inside its cells");
        return nullptr;
    }

    // The object is chosen last, so a failed read has no half-filled grid to undo. Reusing
    // existing keeps pointers to it valid.
    VLightGrid_cl* grid = existing ? existing : new (0, __FILE__, __LINE__) VLightGrid_cl();
    if (!grid)
    {
        KestoDealloc_dbg(cells);
        Refuse(name, "out of memory for the grid");
        return nullptr;
    }
    // Nothing can fail from here on. FreeCells must run before the assignments, or it would free
    // the new cells and clear the new counts.
    grid->FreeCells();
    grid->m_pCells = cells;
    grid->m_vOrigin = origin;
    grid->m_vCellSize = cellSize;
    grid->m_iCount[0] = nx;
    grid->m_iCount[1] = ny;
    grid->m_iCount[2] = nz;
    grid->m_fColorScale = colorScale;
    return grid;
}

// Fills all 48 header bytes, so nothing uninitialised reaches the stream. A short write returns
// false and may leave a partial grid in the stream.
bool VLightGrid_cl::WriteToStream(IVFileOutStream* stream) const
{
    if (!stream || !m_pCells)
        return false;
    uint8_t header[HEADER_SIZE];
    std::memcpy(header, kMagic, sizeof(kMagic));
    WriteField<uint32_t>(header, 4, FILE_VERSION);
    WriteField<float>(header, 8, m_vOrigin.x);
    WriteField<float>(header, 12, m_vOrigin.y);
    WriteField<float>(header, 16, m_vOrigin.z);
    WriteField<float>(header, 20, m_vCellSize.x);
    WriteField<float>(header, 24, m_vCellSize.y);
    WriteField<float>(header, 28, m_vCellSize.z);
    WriteField<int32_t>(header, 32, m_iCount[0]);
    WriteField<int32_t>(header, 36, m_iCount[1]);
    WriteField<int32_t>(header, 40, m_iCount[2]);
    WriteField<float>(header, 44, m_fColorScale);
    size_t cellBytes = size_t(m_iCount[0]) * size_t(m_iCount[1]) * size_t(m_iCount[2]) * CELL_SIZE;
    // The cells are written only after the complete header went out.
    return stream->Write(header, HEADER_SIZE) == HEADER_SIZE &&
           stream->Write(m_pCells, cellBytes) == cellBytes;
}

// The test for cells comes before Create, so saving an empty grid does not get as far as making a
// file.
bool VLightGrid_cl::SaveToFile(const char* fileName, IVFileStreamManager* manager) const
{
    if (!manager || !fileName || !m_pCells)
        return false;
    IVFileOutStream* stream = manager->Create(fileName, 0);
    if (!stream)
        return false;
    bool written = WriteToStream(stream);
    stream->Close();
    return written;
}

// An index or direction outside the grid is ignored without a message.
void VLightGrid_cl::SetCellColor(int x, int y, int z, int direction, uint8_t r, uint8_t g, uint8_t b)
{
    if (!m_pCells || x < 0 || y < 0 || z < 0 || x >= m_iCount[0] || y >= m_iCount[1] || z >= m_iCount[2] ||
        direction < 0 || direction >= VLIGHTGRID_DIRECTIONS)
        return;
    // The result of Cell serves only as an offset, which is added to the writable m_pCells. Each
    // direction takes three bytes, so direction 2 starts 6 bytes into the cell.
    uint8_t* cell = m_pCells + (Cell(x, y, z) - m_pCells) + direction * 3;
    cell[0] = r;
    cell[1] = g;
    cell[2] = b;
}

// Gives the stored bytes without m_fColorScale. They are cleared first, so an index out of range
// yields black instead of leaving rgb unset.
void VLightGrid_cl::GetCellColor(int x, int y, int z, int direction, uint8_t rgb[3]) const
{
    rgb[0] = rgb[1] = rgb[2] = 0;
    if (!m_pCells || x < 0 || y < 0 || z < 0 || x >= m_iCount[0] || y >= m_iCount[1] || z >= m_iCount[2] ||
        direction < 0 || direction >= VLIGHTGRID_DIRECTIONS)
        return;
    const uint8_t* cell = Cell(x, y, z) + direction * 3;
    rgb[0] = cell[0];
    rgb[1] = cell[1];
    rgb[2] = cell[2];
}

// Blends the eight cells around the position by their distance on each axis (trilinear
// interpolation). Bit d of directionMask asks for direction d, and entries of out whose bit is
// clear stay untouched: a mask of 1 writes out[0] alone.
void VLightGrid_cl::GetColorsAtPositionI(const VVertex3f& position, VVertex3f out[VLIGHTGRID_DIRECTIONS],
                                         int directionMask) const
{
    if (!m_pCells)
    {
        for (int d = 0; d < VLIGHTGRID_DIRECTIONS; ++d)
            if (directionMask & (1 << d))
                out[d].Set(0.0f, 0.0f, 0.0f);
        return;
    }
    // Per axis: the two cells whose centres enclose the position and the weight of the second.
    const float p[3] = {position.x, position.y, position.z};
    const float origin[3] = {m_vOrigin.x, m_vOrigin.y, m_vOrigin.z};
    const float size[3] = {m_vCellSize.x, m_vCellSize.y, m_vCellSize.z};
    int low[3], high[3];
    float t[3];
    for (int a = 0; a < 3; ++a)
    {
        // Measures in cells from the centre of the first one, which lies half a cell from the
        // origin; hence the 0.5. With origin 0, size 2 and position 4, u is 1.5, halfway between
        // the centres of cells 1 and 2.
        float u = (p[a] - origin[a]) / size[a] - 0.5f;
        float last = float(m_iCount[a] - 1);
        // Positions outside the centres take the colour of the outermost cells. The test is
        // negated because NaN fails every comparison, and converting NaN to int below would be
        // undefined.
        if (!(u > 0.0f)) // also NaN
            u = 0.0f;
        if (u > last)
            u = last;
        int cell = int(u);
        // A float holds whole numbers exactly only up to 16777216, so last may have been rounded
        // up for a larger count. This keeps the index inside the grid.
        if (cell > m_iCount[a] - 1)
            cell = m_iCount[a] - 1;
        low[a] = cell;
        // The last cell has no neighbour, so it stands in for both. An axis with a single cell
        // gives low and high 0 and a weight of 0.
        high[a] = cell + 1 < m_iCount[a] ? cell + 1 : cell;
        t[a] = u - float(cell);
    }
    // Maps bytes from 0 to 255 onto 0 to m_fColorScale: with a scale of 2, a byte of 255 gives
    // about 2.0.
    const float scale = m_fColorScale / 255.0f;
    for (int d = 0; d < VLIGHTGRID_DIRECTIONS; ++d)
    {
        if (!(directionMask & (1 << d)))
            continue;
        float sum[3] = {0.0f, 0.0f, 0.0f};
        // Bits 0, 1 and 2 of corner choose the high cell on x, y and z, so corner 5 is high x, low
        // y, high z. The eight weights add up to 1, apart from rounding. With t at 0.5, 0, 0 only
        // corners 0 and 1 count, half each.
        for (int corner = 0; corner < 8; ++corner)
        {
            int x = (corner & 1) ? high[0] : low[0];
            int y = (corner & 2) ? high[1] : low[1];
            int z = (corner & 4) ? high[2] : low[2];
            float weight = ((corner & 1) ? t[0] : 1.0f - t[0]) * ((corner & 2) ? t[1] : 1.0f - t[1]) *
                           ((corner & 4) ? t[2] : 1.0f - t[2]);
            // Saves reading cells that add nothing. Exactly at a cell's centre, one of the eight
            // corners remains.
            if (weight == 0.0f)
                continue;
            const uint8_t* rgb = Cell(x, y, z) + d * 3;
            sum[0] += weight * float(rgb[0]);
            sum[1] += weight * float(rgb[1]);
            sum[2] += weight * float(rgb[2]);
        }
        out[d].Set(sum[0] * scale, sum[1] * scale, sum[2] * scale);
    }
}
