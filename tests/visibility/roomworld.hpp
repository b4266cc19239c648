// Test fixture for the area structures: box-shaped rooms with inward planes, doors between them and
// primitives referenced by the rooms, built straight into the world tables.
#pragma once

#include "vistest.hpp"

#include <vector>

namespace vistest
{

class RoomWorldTest : public VisibilityTest
{
protected:
    void SetUp() override;

    // A room over [min, max] with six planes facing into it; its box grown by 1 as the reader does.
    uint32_t AddRoom(int minX, int minY, int minZ, int maxX, int maxY, int maxZ);
    // The two portals of a door in the plane x = X between room a (below X) and room b (above), over
    // y in [y0, y1] and z in [z0, z1]; each faces its target. Returns the portal from a to b; rooms'
    // portal ranges are set by FinishRooms.
    uint32_t AddDoorX(uint16_t a, uint16_t b, float x, float y0, float y1, float z0, float z1,
                      bool bothWays = true);
    // Sorts nothing: gives each room the portals whose source it is (they must be added room by room).
    void FinishRooms();
    // A one-sided polygon over the vertices, referenced by the areas given (its owner when one).
    uint32_t AddPolygon(const std::vector<VVertex3f>& vertices, std::initializer_list<uint32_t> areas);
    // Writes the area reference ranges of every primitive added so far.
    void FinishReferences();
    // Octree and reference ranges, then split trees when asked.
    void BuildAreaStructures(bool splitTrees);

    std::vector<std::vector<uint32_t>> m_AreaPrims; // per area (index = area) its primitives
};

} // namespace vistest
