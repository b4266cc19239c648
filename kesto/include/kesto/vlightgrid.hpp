// VLightGrid_cl: a regular 3D grid of light colours for lighting objects that have no lightmap. Each
// cell holds six colours, the light arriving from the six axis directions; a lookup interpolates
// them trilinearly between cell centres. Grids live in ".klg" files (format in docs/formats.md).
//
// Reference counted: the grid deletes itself at its last release.
#pragma once

#include "vfilestream.hpp"
#include "vrefcounter.hpp"
#include "vvertex.hpp"

class IVFileStreamManager;

// The six directions of a cell's colours and their bits in a direction mask.
enum VLightGridDirection_e
{
    VLIGHTGRID_POS_X = 0,
    VLIGHTGRID_NEG_X = 1,
    VLIGHTGRID_POS_Y = 2,
    VLIGHTGRID_NEG_Y = 3,
    VLIGHTGRID_POS_Z = 4,
    VLIGHTGRID_NEG_Z = 5,
    VLIGHTGRID_DIRECTIONS = 6
};
constexpr int VLIGHTGRID_ALL_DIRECTIONS = 63;

class VLightGrid_cl : public VRefCounter
{
public:
    static constexpr uint32_t FILE_VERSION = 1;
    static constexpr size_t HEADER_SIZE = 48;
    static constexpr size_t CELL_SIZE = 18; // six RGB colours of one byte per channel
    // Largest grid a file may describe (about 300 MB of cells): a bad header cannot ask for more.
    static constexpr uint64_t MAX_CELLS = 1ull << 24;

    VLightGrid_cl() = default;
    ~VLightGrid_cl() override;
    VLightGrid_cl(const VLightGrid_cl&) = delete;
    VLightGrid_cl& operator=(const VLightGrid_cl&) = delete;

    // Loads the file through the manager into `existing` (which is then returned) or into a new
    // grid. Null, with no message, when the file does not exist; null with a warning when it is
    // truncated or inconsistent. A failed load leaves `existing` as it was.
    static VLightGrid_cl* LoadFromFile(const char* fileName, VLightGrid_cl* existing,
                                       IVFileStreamManager* manager);
    // The same from an open stream, which stays open; the name is for messages.
    static VLightGrid_cl* LoadFromStream(IVFileInStream* stream, const char* name, VLightGrid_cl* existing);

    // Makes an empty grid (every colour black): cells of the given size from the minimum corner
    // `origin`. False (the grid unchanged) for counts below 1 or above MAX_CELLS in all, and for
    // sizes that are not finite and positive or a negative scale.
    bool Create(const VVertex3f& origin, const VVertex3f& cellSize, int nx, int ny, int nz,
                float colorScale = 1.0f);

    // Writes the grid in the ".klg" form; false when a write falls short or the grid is empty.
    bool WriteToStream(IVFileOutStream* stream) const;
    // Creates the file through the manager and writes it.
    bool SaveToFile(const char* fileName, IVFileStreamManager* manager) const;

    bool IsValid() const { return m_pCells != nullptr; }
    const VVertex3f& GetOrigin() const { return m_vOrigin; }
    const VVertex3f& GetCellSize() const { return m_vCellSize; }
    int GetCountX() const { return m_iCount[0]; }
    int GetCountY() const { return m_iCount[1]; }
    int GetCountZ() const { return m_iCount[2]; }
    float GetColorScale() const { return m_fColorScale; }

    // The stored bytes of one cell's colour in one direction; cells outside the grid are ignored
    // (and read as black).
    void SetCellColor(int x, int y, int z, int direction, uint8_t r, uint8_t g, uint8_t b);
    void GetCellColor(int x, int y, int z, int direction, uint8_t rgb[3]) const;

    // The six colours at a position (channels of byte / 255 x the colour scale), trilinearly
    // interpolated between the centres of the cells around it; positions outside the grid take the
    // values of its border. out[i] is written only when bit i of the mask is set. An empty grid
    // gives black.
    void GetColorsAtPositionI(const VVertex3f& position, VVertex3f out[VLIGHTGRID_DIRECTIONS],
                              int directionMask) const;

private:
    const uint8_t* Cell(int x, int y, int z) const
    {
        return m_pCells +
               ((size_t(z) * size_t(m_iCount[1]) + size_t(y)) * size_t(m_iCount[0]) + size_t(x)) * CELL_SIZE;
    }
    void FreeCells();

    VVertex3f m_vOrigin;
    VVertex3f m_vCellSize;
    int m_iCount[3] = {0, 0, 0};
    float m_fColorScale = 1.0f;
    uint8_t* m_pCells = nullptr;
};
