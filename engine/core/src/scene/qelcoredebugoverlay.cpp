// Serves the render loop helper's profiling step: the object information overlay of the debug
// render flags (entity numbers, triangle and animation component counts, entity boxes, visibility
// areas, light boxes).
#include <models/qelcoremodelanimation.hpp>
#include <pipeline/qelcorelooppasses.hpp>
#include <renderer/qelcorefont.hpp>
#include <renderer/qelcorehardwarelights.hpp>
#include <renderer/qelcorerenderer.hpp>
#include <renderer/qelcorerenderhelpers.hpp>
#include <renderer/qelcoreview.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>

#include <engine/qelapibaseentity.hpp>
#include <engine/qelapicamera.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapilightsource.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapirendercontext.hpp>
#include <engine/qelapivideo.hpp>

#include <cstdio>

namespace
{
// Bits tested in g_RendererCore.iShadowDebugFlags. They combine: 0x12 draws the entity boxes and
// adds the component counts to the labels. Bit 0x4 is not read here.
constexpr int kTriangles = 0x1, kBoxes = 0x2, kAreas = 0x8, kComponents = 0x10, kLights = 0x20;
const VColorRef kTextColour(255, 255, 255, 255);

// A line of overlay text: each piece is formatted at its end and cut at the buffer's size.
struct OverlayText
{
    char buffer[256] = {};
    // Stays at or below sizeof(buffer) - 1, so End() points inside the buffer and Room() is at
    // least 1, which leaves space for the terminator.
    int length = 0;
    char* End() { return buffer + length; }
    size_t Room() const { return sizeof(buffer) - size_t(length); }
    // snprintf returns the length the full text would have had, not what fitted. With length 250
    // and a piece of 20, the sum of 270 is cut to 255, the place of the terminator. A negative
    // result is an encoding error and leaves the length as it was.
    void Advance(int written)
    {
        if (written > 0)
            length = length + written < int(sizeof(buffer)) - 1 ? length + written : int(sizeof(buffer)) - 1;
    }
};

// Number 0 stands for no entity, so it gives null just like a number past the table. A slot inside
// the table can be empty too, so callers test the result.
QelBaseEntity_cl* EntityAt(unsigned int n)
{
    return n > 0 && n < QelBaseEntity_cl::ElementManagerGetSize() ? QelBaseEntity_cl::ElementTableAt(n)
                                                                  : nullptr;
}

void DrawVisibleEntityInfo(int flags)
{
    if (!ObjectVisibleList || !(flags & (kTriangles | kBoxes | kAreas | kComponents)))
        return;
    // The list is 1-based: slot 0 is skipped and the count itself is the last valid index.
    for (uint32_t i = 1; i <= g_iNumVisibleEntities; ++i)
    {
        const unsigned int n = ObjectVisibleList[i];
        QelBaseEntity_cl* entity = EntityAt(n);
        if (!entity)
            continue;
        float x = 0.0f, y = 0.0f;
        if (ProjectToScreenCore(entity->GetPosition(), x, y))
        {
            OverlayText text;
            // The number comes first whatever flag led here, so with only the area or box bit set
            // the label is just "7: ".
            text.Advance(std::snprintf(text.End(), text.Room(), "%i: ", int(n)));
            if (flags & kTriangles)
                text.Advance(std::snprintf(text.End(), text.Room(), "#tri=%i ",
                                           ObjectTriangleCount ? int(ObjectTriangleCount[n]) : 0));
            if (flags & kComponents)
            {
                // An entity without animation status prints "#comp=<>", which keeps it apart from
                // one whose status holds 0 components.
                const ObjectAnimationStatus_t* status =
                    ObjectAnimationStatus ? ObjectAnimationStatus[n] : nullptr;
                if (status)
                    text.Advance(
                        std::snprintf(text.End(), text.Room(), "#comp=%i ", int(status->m_iNumComponents)));
                else
                    text.Advance(std::snprintf(text.End(), text.Room(), "#comp=<>"));
            }
            DrawFontString(text.buffer, 1, short(x), short(y), kTextColour);
        }
        // Outside the projection test on purpose of the result: an entity whose origin does not
        // project still gets its box, as part of it may be in view.
        if (flags & kBoxes)
        {
            const BBox_t& box = ComputeAnimatedBoundingBox(int(n));
            Quelta::Game.DrawSimpleBox(float(box.m_iMinX), float(box.m_iMinY), float(box.m_iMinZ),
                                       float(box.m_iMaxX), float(box.m_iMaxY), float(box.m_iMaxZ),
                                       VColorRef::FromUInt(0x3232FF), 1.0f);
        }
    }
}

// Walks the whole entity table and not the visible list, so entities that were culled show their
// areas as well, provided their position projects. The camera's own area goes near the bottom of
// the screen, with -1 when there is no context or camera.
void DrawAreaInfo()
{
    const QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    const QelContextCamera_cl* camera = context ? context->GetCamera() : nullptr;
    OverlayText text;
    text.Advance(
        std::snprintf(text.End(), text.Room(), " Camera VisArea : %i", camera ? camera->GetVisAreaID() : -1));
    DrawFontString(text.buffer, 1, 200, short(Quelta::Video.GetYRes() - 20), kTextColour);
    for (unsigned int n = 1; n < QelBaseEntity_cl::ElementManagerGetSize(); ++n)
    {
        QelBaseEntity_cl* entity = EntityAt(n);
        float x = 0.0f, y = 0.0f;
        if (!entity || !ProjectToScreenCore(entity->GetPosition(), x, y))
            continue;
        // The count returned below indexes this array directly, so the 8 passed with it must match
        // its size.
        int ids[8];
        const int count = entity->GetVisibilityAreaIDs(ids, 8);
        text = OverlayText();
        text.Advance(std::snprintf(text.End(), text.Room(), "vis = "));
        if (count <= 0)
            text.Advance(std::snprintf(text.End(), text.Room(), "NONE"));
        for (int i = 0; i < count; ++i)
            text.Advance(std::snprintf(text.End(), text.Room(), "%i, ", ids[i]));
        // Twelve pixels below the projected point, because DrawVisibleEntityInfo puts the entity's
        // number at the point itself in the same pass.
        DrawFontString(text.buffer, 1, short(x), short(y + 12.0f), kTextColour);
    }
}

void DrawLightBoxes()
{
    if (!LightSrcIntensity)
        return;
    const uint32_t capacity = GetLightCapacity();
    // The loop is bounded by two sizes: the light objects come from the element table, the
    // intensities from a core array with its own capacity. The index must be valid in both.
    for (unsigned int n = 1; n < QelLightSource_cl::ElementManagerGetSize() && n < capacity; ++n)
        if (QelLightSource_cl::ElementTableAt(n) && LightSrcIntensity[n] > 0.1f)
            DrawLightBoundingBox(int(n));
}
} // namespace

void RenderDebugOverlay()
{
    const int flags = int(g_RendererCore.iShadowDebugFlags);
    if (flags <= 0)
        return;
    const QelRenderContext_cl* context = QelRenderContext_cl::GetCurrentContext();
    // The text drawn by the helpers has to lie between this call and EndScreenText, so a new early
    // return must not come between them. Without a context the render flags are 0.
    BeginScreenText(context ? context->GetRenderFlags() : 0);
    DrawVisibleEntityInfo(flags);
    if (flags & kAreas)
        DrawAreaInfo();
    if (flags & kLights)
        DrawLightBoxes();
    EndScreenText();
}
