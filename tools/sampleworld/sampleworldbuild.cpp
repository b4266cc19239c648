#include "sampleworldbuild.hpp"

#include <kesto/vfilestream.hpp>
#include <kesto/vlightgrid.hpp>

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace sampleworld
{
namespace
{
struct Point
{
    double x, y, z;
};

// Room size and the doorways in the walls at x = 512 and x = 1024.
constexpr double kRoom = 512.0, kHeight = 256.0;
constexpr double kDoorY0 = 192.0, kDoorY1 = 320.0, kDoorTop = 160.0;
// The rug's detail offset: the patch's curvature class is the offset plus 8, so -8 gives class 0, the
// finest sampling of its curve.
constexpr int kRugDetail = -8;
// The window in room C's east wall, and the yard outside it (open to the sky).
constexpr double kWindowY0 = 192.0, kWindowY1 = 320.0, kWindowZ0 = 64.0, kWindowZ1 = 192.0;
constexpr double kYardHeight = 512.0;
// World units per heightmap unit of the yard's terrain.
constexpr double kTerrainHeightScale = 1.5;

std::string Format(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return text;
}

// Numbers as the world file holds them: integers without a fraction, else up to two decimals.
std::string Num(double value)
{
    if (value == 0.0)
        value = 0.0; // no "-0"
    if (value == std::floor(value))
        return Format("%.0f", value);
    return Format("%.2f", value);
}

Point Normalised(Point p)
{
    const double length = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    return length > 0.0 ? Point{p.x / length, p.y / length, p.z / length} : Point{0, 0, 0};
}

class Builder
{
public:
    // Surfaces by their number.
    enum Surface
    {
        kFloor = 1,
        kWall,
        kCeiling,
        kScreen,
        kStone,
        kRug,
        kTerrain,
        kSurfaceCount = kTerrain
    };

    // A vertex: position in units, texture coordinates from the position, the normal.
    int Vertex(Point p, Point normal)
    {
        // The texture lies along the face: a face that looks mostly up or down maps x and y, a wall
        // its horizontal axis and z. It repeats every 128 units; the file keeps it scaled by 1024.
        const double ax = std::fabs(normal.x), ay = std::fabs(normal.y), az = std::fabs(normal.z);
        const double across = az >= ax && az >= ay ? p.x : ax >= ay ? p.y : p.x;
        const double up = az >= ax && az >= ay ? p.y : p.z;
        const double u = across * 8.0, v = up * 8.0;
        m_Vertices.push_back(Format("D,%s,%s,%s,%s,%s,0,0,%s,%s,%s,0", Num(p.x * 100.0).c_str(),
                                    Num(p.y * 100.0).c_str(), Num(p.z * 100.0).c_str(), Num(u).c_str(),
                                    Num(v).c_str(), Num(std::trunc(normal.x * 256.0)).c_str(),
                                    Num(std::trunc(normal.y * 256.0)).c_str(),
                                    Num(std::trunc(normal.z * 256.0)).c_str()));
        return int(m_Vertices.size());
    }

    // A four-cornered polygon whose front (counter-clockwise corners) faces along `normal`.
    int Quad(int surface, Point a, Point b, Point c, Point d, Point normal, const char* key)
    {
        const int first = Vertex(a, normal);
        Vertex(b, normal);
        Vertex(c, normal);
        Vertex(d, normal);
        m_Primitives.push_back(
            Format("P,4,%d,%d,%d,%d,0,0,255,0,%d,%d,0,0,0,0,0,0,0,0,1,65535,0,0,0,0,0,0,0,0,0,%s", first,
                   first + 1, first + 2, first + 3, surface, surface == kFloor ? 1 : 0, key));
        m_iVertexRefs += 5;
        ++m_iPolygons;
        return int(m_Primitives.size());
    }

    // Floor (facing up) and ceiling (facing down) of the room from x0 to x1.
    void FloorAndCeiling(double x0, double x1, const char* room)
    {
        Quad(kFloor, {x0, 0, 0}, {x1, 0, 0}, {x1, kRoom, 0}, {x0, kRoom, 0}, {0, 0, 1},
             Format("floor_%s", room).c_str());
        Quad(kCeiling, {x0, 0, kHeight}, {x0, kRoom, kHeight}, {x1, kRoom, kHeight}, {x1, 0, kHeight},
             {0, 0, -1}, Format("ceiling_%s", room).c_str());
    }

    // The walls at y = 0 (facing +y) and y = 512 (facing -y).
    void SideWalls(double x0, double x1)
    {
        Quad(kWall, {x0, 0, 0}, {x0, 0, kHeight}, {x1, 0, kHeight}, {x1, 0, 0}, {0, 1, 0}, "");
        Quad(kWall, {x0, kRoom, 0}, {x1, kRoom, 0}, {x1, kRoom, kHeight}, {x0, kRoom, kHeight}, {0, -1, 0},
             "");
    }

    // A wall piece at x facing +x or -x, from y0 to y1 and z0 to z1.
    int WallX(double x, double y0, double y1, double z0, double z1, bool facingPlusX, const char* key = "")
    {
        if (facingPlusX)
            return Quad(kWall, {x, y0, z0}, {x, y1, z0}, {x, y1, z1}, {x, y0, z1}, {1, 0, 0}, key);
        return Quad(kWall, {x, y0, z0}, {x, y0, z1}, {x, y1, z1}, {x, y1, z0}, {-1, 0, 0}, key);
    }

    // The wall at x with the doorway: both sides of the door and the lintel above it.
    void DoorWall(double x, bool facingPlusX)
    {
        WallX(x, 0, kDoorY0, 0, kHeight, facingPlusX);
        WallX(x, kDoorY1, kRoom, 0, kHeight, facingPlusX);
        WallX(x, kDoorY0, kDoorY1, kDoorTop, kHeight, facingPlusX);
    }

    // A four-sided pyramid on the floor as a triangle list, its faces outward.
    int Pyramid(double cx, double cy, double half, double height)
    {
        const Point base[4] = {{cx - half, cy - half, 0},
                               {cx + half, cy - half, 0},
                               {cx + half, cy + half, 0},
                               {cx - half, cy + half, 0}};
        const Point apex{cx, cy, height};
        std::string refs;
        for (int i = 0; i < 4; ++i)
        {
            const Point p = base[i], q = base[(i + 1) % 4];
            const Point e1{q.x - p.x, q.y - p.y, q.z - p.z}, e2{apex.x - p.x, apex.y - p.y, apex.z - p.z};
            const Point normal =
                Normalised({e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x});
            for (const Point& corner : {p, q, apex})
                refs += Format(",%d", Vertex(corner, normal));
        }
        m_Primitives.push_back(
            Format("TLS,12%s,0,0,255,0,%d,0,0,0,1,65535,0,0,0,pyramid", refs.c_str(), kStone));
        m_iVertexRefs += 13;
        ++m_iTriangleLists;
        return int(m_Primitives.size());
    }

    // A curved rug: 4 x 4 control points over the square, its middle raised into a hump.
    int Rug(double x0, double y0, double size)
    {
        std::string refs;
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i)
            {
                const bool inner = i > 0 && i < 3 && j > 0 && j < 3;
                const Point p{x0 + size * i / 3.0, y0 + size * j / 3.0, inner ? 72.0 : 4.0};
                refs += Format("%s%d", refs.empty() ? "" : ",", Vertex(p, {0, 0, 1}));
            }
        m_Primitives.push_back(
            Format("B,%s,0,%d,%d,0,0,0,0,0,1,65535,0,0,0,0,255,0,0,0,0,rug", refs.c_str(), kRug, kRugDetail));
        m_iVertexRefs += 17;
        ++m_iPatches;
        return int(m_Primitives.size());
    }

    // The yard's terrain: a heightfield over the square from (x0, y0) of the given size, raised along
    // +z by heightmap 1 (129 x 129 points, one every size / 128 units) times the height scale. The
    // grass repeats 16 times across it; the lightmap gives it the sun's shading.
    int Heightfield(double x0, double y0, double size, double heightScale)
    {
        // Corner 0 lies at grid point (0, 0), corner 1 at (0, 128), corner 2 at (128, 128) and corner 3
        // at (128, 0): the heightmap's y runs along the world's x, its x along the world's y, and
        // the corners' winding makes +z the height axis.
        const Point corners[4] = {
            {x0, y0, 0}, {x0 + size, y0, 0}, {x0 + size, y0 + size, 0}, {x0, y0 + size, 0}};
        const int first = Vertex(corners[0], {0, 0, 1});
        for (int k = 1; k < 4; ++k)
            Vertex(corners[k], {0, 0, 1});
        m_Primitives.push_back(
            Format("HF,%d,%d,%d,%d,%s,%d,0,0,1,0,0,128,128,0,0,0,16,16,16,16,0,0,0,0,0,0,0,0,7,"
                   "0,0,0,0,terrain_D,1,65535,255",
                   first, first + 1, first + 2, first + 3, Num(heightScale).c_str(), kTerrain));
        m_iVertexRefs += 5;
        ++m_iHeightfields;
        return int(m_Primitives.size());
    }

    int PrimitiveCount() const { return int(m_Primitives.size()); }

    std::vector<std::string> m_Vertices;
    std::vector<std::string> m_Primitives;
    int m_iVertexRefs = 0, m_iPolygons = 0, m_iTriangleLists = 0, m_iPatches = 0, m_iHeightfields = 0;
};

// One visibility area: its box up to the height, the primitives from first to last and the extra
// ones, and six planes facing inside.
void Area(std::vector<std::string>& out, int number, double x0, double x1, double height, int first, int last,
          const std::vector<int>& extras)
{
    std::string line = Format("VISAREA,0,0,0,0,%s,0,0,%s,%s,%s,0,0,0,0,%d", Num(x0).c_str(), Num(x1).c_str(),
                              Num(kRoom).c_str(), Num(height).c_str(), last - first + 1 + int(extras.size()));
    for (int prim = first; prim <= last; ++prim)
        line += Format(",%d", prim);
    for (int prim : extras)
        line += Format(",%d", prim);
    out.push_back(line);
    const double planes[6][4] = {{1, 0, 0, -x0},    {-1, 0, 0, x1}, {0, 1, 0, 0},
                                 {0, -1, 0, kRoom}, {0, 0, 1, 0},   {0, 0, -1, height}};
    for (const auto& p : planes)
        out.push_back(Format("VISPLANE,%d,%s,%s,%s,%s,0,0,0", number, Num(p[0]).c_str(), Num(p[1]).c_str(),
                             Num(p[2]).c_str(), Num(p[3]).c_str()));
}

// The opening at x (a doorway, unless given otherwise) as a portal from one area to the other; its
// plane faces the target.
std::string Portal(int source, int target, double x, const char* key, double y0 = kDoorY0,
                   double y1 = kDoorY1, double z0 = 0, double z1 = kDoorTop)
{
    const bool facingPlusX = target > source;
    const double y[4] = {y0, y0, y1, y1}, z[4] = {z0, z1, z1, z0};
    std::string line = Format("VISPORTAL,%d,%d,%s,0,0,4", source, target, key);
    for (int i = 0; i < 4; ++i)
    {
        const int k = facingPlusX ? i : 3 - i;
        line += Format(",%s,%s,%s", Num(x).c_str(), Num(y[k]).c_str(), Num(z[k]).c_str());
    }
    return line;
}

// An event area: a box given by six planes facing inside, in units of 1/16384.
void EventArea(std::vector<std::string>& out, const char* key, Point lo, Point hi)
{
    out.push_back(Format("EA,%s,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0", key));
    const double planes[6][4] = {{1, 0, 0, -lo.x}, {-1, 0, 0, hi.x}, {0, 1, 0, -lo.y},
                                 {0, -1, 0, hi.y}, {0, 0, 1, -lo.z}, {0, 0, -1, hi.z}};
    for (const auto& p : planes)
        out.push_back(Format("EPL,%s,%s,%s,%s,0", Num(p[0] * 16384).c_str(), Num(p[1] * 16384).c_str(),
                             Num(p[2] * 16384).c_str(), Num(p[3] * 16384).c_str()));
}

int Colour15(int red, int green, int blue)
{
    return (red << 10) | (green << 5) | blue;
}
} // namespace

std::string BuildWorldFile()
{
    Builder world;
    // Room A (x 0 to 512): a solid west wall, the doorway to B, the pyramid.
    world.FloorAndCeiling(0, kRoom, "A");
    world.SideWalls(0, kRoom);
    world.WallX(0, 0, kRoom, 0, kHeight, true, "wall_west");
    world.DoorWall(kRoom, false);
    const int lastA = world.PrimitiveCount();
    // Room B (x 512 to 1024): doorways on both sides and the free-standing screen.
    world.FloorAndCeiling(kRoom, 2 * kRoom, "B");
    world.SideWalls(kRoom, 2 * kRoom);
    world.DoorWall(kRoom, true);
    world.DoorWall(2 * kRoom, false);
    world.Quad(Builder::kScreen, {768, 160, 0}, {768, 352, 0}, {768, 352, 192}, {768, 160, 192}, {1, 0, 0},
               "screen");
    const int lastB = world.PrimitiveCount();
    // Room C (x 1024 to 1536): the doorway to B and the east wall with a window (the wall below it
    // here, the rest of the wall after the rug).
    world.FloorAndCeiling(2 * kRoom, 3 * kRoom, "C");
    world.SideWalls(2 * kRoom, 3 * kRoom);
    world.DoorWall(2 * kRoom, true);
    world.WallX(3 * kRoom, 0, kRoom, 0, kWindowZ0, false, "wall_east");
    const int lastC = world.PrimitiveCount();
    const int pyramid = world.Pyramid(256, 384, 48, 96);
    // The rug lies in room A, in the camera's view.
    const int rug = world.Rug(240, 130, 140);
    // The east wall around the window, seen from room C and from the yard.
    std::vector<int> eastWallC, eastWallYard;
    for (bool facingPlusX : {false, true})
    {
        std::vector<int>& pieces = facingPlusX ? eastWallYard : eastWallC;
        if (facingPlusX)
            pieces.push_back(world.WallX(3 * kRoom, 0, kRoom, 0, kWindowZ0, true));
        pieces.push_back(world.WallX(3 * kRoom, 0, kWindowY0, kWindowZ0, kHeight, facingPlusX));
        pieces.push_back(world.WallX(3 * kRoom, kWindowY1, kRoom, kWindowZ0, kHeight, facingPlusX));
        pieces.push_back(world.WallX(3 * kRoom, kWindowY0, kWindowY1, kWindowZ1, kHeight, facingPlusX));
    }
    // The yard (x 1536 to 2048): open ground under the sky, where it rains.
    eastWallYard.push_back(world.Quad(Builder::kFloor, {3 * kRoom, 0, 0}, {4 * kRoom, 0, 0},
                                      {4 * kRoom, kRoom, 0}, {3 * kRoom, kRoom, 0}, {0, 0, 1}, "ground_D"));
    // Its terrain over the ground: low by the wall, hills to the east (at least 3 units above the
    // ground everywhere, so the ground stays beneath it).
    eastWallYard.push_back(world.Heightfield(3 * kRoom, 0, kRoom, kTerrainHeightScale));

    std::vector<std::string> lights;
    // x, y, z, intensity, curve, style, colour, projector, type, direction (1/16384), ignored, cast
    // shadows, corona, lens flares, specular, key, up, two animation values, cone angle, influence
    // flags, entity and world influence masks.
    lights.push_back(
        Format("L,256,256,224,300,,0,%d,,1,0,0,0,0,1,1,0,1,lamp_A,0,0,0,1,0,0,0,1,1", Colour15(31, 31, 31)));
    lights.push_back(Format("L,640,256,240,400,,0,%d,,5,0,0,-16384,0,0,0,0,0,spot_B,0,0,0,1,0,60,0,1,1",
                            Colour15(31, 24, 16)));
    // The colour curve runs once every two seconds.
    lights.push_back(Format("L,896,128,128,150,%s,0,%d,,255,0,0,0,0,0,0,0,0,glow_B,0,0,0,2,0,0,0,1,1",
                            kCurveFile, Colour15(12, 16, 31)));
    lights.push_back(
        Format("L,1280,256,240,350,,0,%d,textures/grate.tga,%d,0,0,-16384,0,1,0,0,1,projector_C,0,1,0,"
               "1,0,45,0,1,1",
               Colour15(31, 31, 31), 0x400 | 6));
    lights.push_back(Format("L,1400,400,128,200,,1,%d,,%d,0,0,0,0,0,0,1,0,flicker_C,0,0,0,1,0,0,0,1,1",
                            Colour15(31, 16, 0), 0x400 | 1));

    std::vector<std::string> records;
    EventArea(records, "door_AB", {448, kDoorY0, 0}, {576, kDoorY1, kDoorTop});
    EventArea(records, "trigger_C", {1152, 128, 0}, {1408, 384, 128});
    // The models are written by tools/modelwrite.
    records.push_back("XE,QelBaseEntity_cl,entityKey=crate_A,origin=128/128/0,orientation=30/0/"
                      "0,modelFile=models\\crate.k3o");
    records.push_back(
        "XE,QelBaseEntity_cl,entityKey=crate_C,origin=1408/96/0,scale=2/2/2,modelFile=models\\crate.k3o");
    records.push_back("XE,QelBaseEntity_cl,entityKey=figure_B,origin=768/320/0,orientation=180/0/0,"
                      "modelFile=models\\figure.k3o");
    records.push_back("XE,QelMouseCamera_cl,entityKey=camera,origin=64/256/96");
    records.push_back("XE,CubeMapHandle_cl,entityKey=cubemap_B,origin=896/384/128,iSize=32,bUpdate=TRUE,"
                      "fUpdateInterval=0.5");
    // A patrol through the rooms: linear nodes, the path closed by naming the first node again.
    const Point nodes[4] = {{256, 256, 64}, {768, 96, 64}, {1280, 256, 64}, {768, 416, 64}};
    for (int i = 0; i < 4; ++i)
    {
        const std::string p = Num(nodes[i].x) + "," + Num(nodes[i].y) + "," + Num(nodes[i].z);
        records.push_back(Format("NODE,0,%s,%s,%s,0,0,patrol%d", p.c_str(), p.c_str(), p.c_str(), i + 1));
    }
    records.push_back("PATH,5,1,2,3,4,1,patrol");
    Area(records, 1, 0, kRoom, kHeight, 1, lastA, {pyramid, rug});
    Area(records, 2, kRoom, 2 * kRoom, kHeight, lastA + 1, lastB, {});
    Area(records, 3, 2 * kRoom, 3 * kRoom, kHeight, lastB + 1, lastC, eastWallC);
    Area(records, 4, 3 * kRoom, 4 * kRoom, kYardHeight, 1, 0, eastWallYard);
    records.push_back(Portal(1, 2, kRoom, "door_AB"));
    records.push_back(Portal(2, 1, kRoom, "door_AB"));
    records.push_back(Portal(2, 3, 2 * kRoom, "door_BC"));
    // The antiportal lies 4 units inside the screen's edges: the screen itself stays visible and
    // hides what lies behind it.
    records.push_back("VISANTIPORTAL,2,0,0,0,0,4,768,164,4,768,348,4,768,348,188,768,164,188");
    records.push_back(Portal(3, 2, 2 * kRoom, "door_BC"));
    records.push_back(Portal(3, 4, 3 * kRoom, "window_C", kWindowY0, kWindowY1, kWindowZ0, kWindowZ1));
    records.push_back(Portal(4, 3, 3 * kRoom, "window_C", kWindowY0, kWindowY1, kWindowZ0, kWindowZ1));
    // Wallmarks, each a projector: origin, direction, up, three skipped fields, texture, name, the
    // horizontal and vertical opening angles, depth, draw type (2 additive, 4 alpha), colour and
    // intensity, four skipped fields. A scorch mark on the south wall of room A; on room B's side of
    // the wall to room C an emblem right of the doorway (seen from room B) and a blue glow of it left
    // of the doorway.
    records.push_back(
        "WM,256,64,128,0,-1,0,0,0,1,0,0,0,textures/scorch.tga,scorch,30,30,16,4,255,255,255,0.8,0,0,0,0");
    records.push_back(
        "WM,964,140,100,1,0,0,0,0,1,0,0,0,textures/emblem.tga,emblem_B,30,30,16,4,255,255,255,1,0,0,0,0");
    records.push_back(
        "WM,964,362,90,1,0,0,0,0,1,0,0,0,textures/emblem.tga,glow_B,40,40,16,2,80,160,255,1,0,0,0,0");

    std::string text;
    auto line = [&text](const std::string& l)
    {
        text += l;
        text += "\r\n";
    };
    line("// The Quelta sample world, written by tools/sampleworld (sampleworldwrite data/sample).");
    line("[VNUM=1.74]");
    line(Format("[NUMSURFACES=%d]", int(Builder::kSurfaceCount)));
    line(Format("[NUMVERTICES=%d]", int(world.m_Vertices.size())));
    line("[NUMTEXTUREPLANES=1]");
    line(Format("[NUMPOLYGONS=%d]", world.m_iPolygons));
    line(Format("[NUMPATCHES=%d]", world.m_iPatches));
    line(Format("[NUMHEIGHTFIELDS=%d]", world.m_iHeightfields));
    line(Format("[NUMLIGHTS=%d]", int(lights.size())));
    line("[NUMVISAREAS=4]");
    line("[NUMVISAREAPLANES=24]");
    line("[NUMVISAREAPORTALS=6]");
    line("[NUMVISAREAANTIPORTALS=1]");
    line(Format("[NUMVERTEXREFS=%d]", world.m_iVertexRefs));
    line(Format("[NUMTRILISTS=%d]", world.m_iTriangleLists));
    line("[NUMENTITIES=4]");
    line("[NUMHEIGHTFIELDSHAPES=0]");
    line("[NUMBEZIERSHAPES=0]");
    line("GLOBALS,40,40,48");
    // The effect library whose effects the floor, wall and stone surfaces name.
    line("FXLIB,shaders\\sample.ksf");
    // name, collision, specularity, environment map, base texture (or flat colour), bump map, bump
    // scale, user data, -, type and lighting mode, translucency, reflectivity, wallmarks, values B
    // and C, double-sided, texture flags, ambient colour, effect and shader texture counts.
    line("SRF,floor,0,2,,textures/floor.tga,,0,,0,512,0,0,1,0,0,0,0,128,128,128,1,sample_floor,0");
    line("SRF,wall,0,1,,textures/wall.tga,,0,,0,512,0,0,1,0,0,0,0,128,128,128,1,sample_wall,0");
    line(Format("SRF,ceiling,0,0,,%d,,0,,0,513,0,0,0,0,0,0,0,96,96,96,0,0", 20 | (20 << 5) | (20 << 10)));
    line("SRF,screen,0,0,,textures/screen.tex,,0,screen,0,512,0,0,0,0,0,1,0,128,128,128,0,0");
    line("SRF,stone,0,4,,textures/stone.tga,textures/stone_bump.tga,2,,0,512,0,0,1,0,0,0,0,128,128,128,1,"
         "sample_stone,0");
    line("SRF,rug,0,0,,textures/rug.dds,,0,,0,129,0,0,0,0,0,0,0,128,128,128,0,0");
    // The terrain: a lightmapped heightfield (type 141) with the grass detail texture.
    line("SRF,terrain,0,0,,textures/grass.tga,,0,,0,653,0,0,0,0,0,0,0,128,128,128,0,0");
    // Its heightmap: full resolution, not compressed.
    line("HMAP,textures/terrain_height.tga,0,0,0,0,0,0");
    line("E,256,0,0,0,256,0");
    for (const std::string& l : world.m_Vertices)
        line(l);
    for (const std::string& l : world.m_Primitives)
        line(l);
    for (const std::string& l : lights)
        line(l);
    for (const std::string& l : records)
        line(l);
    return text;
}

std::vector<uint8_t> BuildLightGridFile()
{
    // Cells of 128 units over the three rooms: warm light in A, neutral in B, cool in C, strongest
    // from above.
    VLightGrid_cl grid;
    if (!grid.Create(VVertex3f(0, 0, 0), VVertex3f(128, 128, 128), 12, 4, 2, 1.0f))
        return {};
    const int rooms[3][3] = {{220, 190, 150}, {180, 180, 180}, {150, 170, 220}};
    const double strength[VLIGHTGRID_DIRECTIONS] = {0.6, 0.6, 0.6, 0.6, 1.0, 0.3};
    for (int z = 0; z < grid.GetCountZ(); ++z)
        for (int y = 0; y < grid.GetCountY(); ++y)
            for (int x = 0; x < grid.GetCountX(); ++x)
            {
                const int* c = rooms[x / 4];
                for (int d = 0; d < VLIGHTGRID_DIRECTIONS; ++d)
                    grid.SetCellColor(x, y, z, d, uint8_t(c[0] * strength[d]), uint8_t(c[1] * strength[d]),
                                      uint8_t(c[2] * strength[d]));
            }
    VMemoryOutStream stream;
    if (!grid.WriteToStream(&stream))
        return {};
    return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.GetSize());
}
std::vector<uint8_t> BuildCurveFile()
{
    constexpr int kWidth = 16;
    std::vector<uint8_t> out;
    auto put = [&out](uint32_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            out.push_back(uint8_t(value >> (8 * i)));
    };
    const uint32_t pixelBytes = kWidth * 3; // one row, already a multiple of 4
    put('B' | 'M' << 8, 2);
    put(54 + pixelBytes, 4);
    put(0, 4);
    put(54, 4);
    put(40, 4);
    put(kWidth, 4);
    put(1, 4);
    put(1, 2);
    put(24, 2);
    put(0, 4);
    put(pixelBytes, 4);
    put(2835, 4);
    put(2835, 4);
    put(0, 4);
    put(0, 4);
    for (int i = 0; i < kWidth; ++i)
    {
        // A triangle wave over the row: 0 at both ends, 1 in the middle.
        const double t = 1.0 - std::fabs(double(i) / (kWidth / 2) - 1.0);
        out.push_back(uint8_t(128 + 127 * t)); // blue
        out.push_back(uint8_t(32 + 200 * t));  // green
        out.push_back(uint8_t(16 + 40 * t));   // red
    }
    return out;
}
} // namespace sampleworld
