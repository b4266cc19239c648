// Serves the collision meshes: the functions behind their calls up the stack.
#include <engine/qelapigame.hpp>
#include <engine/qelapimessage.hpp>
#include <engine/qelapiquelta.hpp>

#include <collision/qelcorecollisionupcalls.hpp>
#include <pipeline/qelcoremodelrender.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreskeleton.hpp>

namespace
{
void DrawLine(const QelVector_cl& a, const QelVector_cl& b, VColorRef colour, float width)
{
    Quelta::Game.DrawSingleLine(a, b, colour, width);
}

void DrawBox(const QelBoundingBox_cl& box, VColorRef colour, float width)
{
    Quelta::Game.DrawBoundingBox(box, colour, width);
}

// x and y are filled by reference, and the API's int result goes back to the caller unchanged.
int Project2D(const QelVector_cl& point, float& x, float& y)
{
    return Quelta::Game.Project2D(point, x, y);
}

void PrintNumber(int x, int y, int number)
{
    Quelta::Message.Print(1, x, y, "%i", number);
}

bool ModelShadowsOn()
{
    return g_RendererCore.bEntitiesCastShadows != 0;
}

// Reads the renderer setting at each call, so a changed value takes effect without touching the
// table.
int HeightfieldCollisionAccuracy()
{
    return g_RendererCore.iHeightfieldCollisionAccuracy;
}

} // namespace

// Collision code calls up through these pointers instead of naming the game, message and renderer
// objects itself. constinit fills the table before any dynamic initialisation runs, so it is
// usable from other static constructors. Designated initialisers must keep the order in which the
// struct declares its fields.
constinit const CollisionUpcalls_t g_CollisionUpcalls = {
    .pfnDrawLine = DrawLine,
    .pfnDrawBox = DrawBox,
    .pfnProject2D = Project2D,
    .pfnPrintNumber = PrintNumber,
    .pfnModelShadowsOn = ModelShadowsOn,
    .pfnHeightfieldCollisionAccuracy = HeightfieldCollisionAccuracy,
    .pfnChooseModelLod = ChooseModelLod,
    .pfnIsWithinAnimationDistance = IsWithinAnimationDistance,
    .pfnHasMuscleAnimationChanged = HasMuscleAnimationChanged,
    .pfnApplyMuscleAnimation = ApplyMuscleAnimation,
};
