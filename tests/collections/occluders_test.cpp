// The occluder list of a light needs a current render context, so it runs in a started engine.
#include "startedengine.hpp"

#include <engine/Quelta.hpp>

#include <services/qelcoreframestate.hpp>
#include <tables/qelcoreentitytables.hpp>
#include <tables/qelcoreworldtables.hpp>

#include <vector>

namespace
{
using OccluderTest = qtest::StartedEngineTest<>;

// Copies the entries from first to one past the last into a vector, so the test can compare
// content and order in a single check.
std::vector<unsigned int> Entries(const QelPrimitiveCollection_cl& c)
{
    return std::vector<unsigned int>(c.GetDataPtr(), c.GetDataPtr() + c.GetNumEntries());
}

TEST_F(OccluderTest, OccludersOverlapTheBoxOfTheLightAndItsVisibleReceivers)
{
    ASSERT_NE(QelRenderContext_cl::GetCurrentContext(), nullptr);
    ASSERT_TRUE(AllocateLights(16));
    ASSERT_TRUE(AllocatePrimitiveData(8));
    // The count goes up before it is used as an index, so the light takes the last slot in use.
    // Its table entries are written before the light object is built on that slot.
    const int n = int(++NumLightSlots);
    LightSrcPos[n] = VVertex3f(0.4f, 0, 0); // rounds to the origin
    LightSrcIntensity[n] = 300.0f;
    LightSrcType[n] = 1;
    LightSrcDynamic[n] = 1;
    QelLightSource_cl* light = new (0, __FILE__, __LINE__) QelLightSource_cl(n, 0, "occluders");
    const uint32_t frame = g_FrameState.m_iFrameCounter;

    // 1 a visible receiver (10..20), 2 hidden beyond the receiver box, 3 hidden but inside it.
    const BBox_t boxes[3] = {{10, 0, 0, 20, 5, 5}, {30, 0, 0, 40, 5, 5}, {15, 0, 0, 25, 5, 5}};
    for (int p = 1; p <= 3; ++p)
    {
        PrimBox[p] = boxes[p - 1];
        // A stamp equal to the current frame marks a primitive as visible. Primitive numbers start
        // at 1, hence p - 1 for the box.
        PrimVisStamp[p] = p == 1 ? frame : frame - 1;
        PrimLightStamp[p] = 50;
    }
    const unsigned int all[] = {1, 2, 3};
    const QelPrimitiveCollection_cl primsIn(3, all, 3, 1024);

    // A visible entity widens the box to y = 100; a shadow caster inside it is kept, one that casts
    // no shadows is not.
    auto entity = [](const BBox_t& box, bool visible, bool casts)
    {
        QelBaseEntity_cl* e = Quelta::Game.CreateEntity("QelBaseEntity_cl", QelVector_cl(0, 0, 0));
        const unsigned int number = e->GetNumber();
        ObjectVisBox[number] = box;
        // With the highest box stamp and a change stamp of 0, the box written here is newer than
        // any change recorded for the entity.
        ObjectVisBoxStamp[number] = 0xFFFFFFFFu;
        ObjectChangeStamp[number] = 0;
        ObjectVisibleFrame[number] = visible ? g_FrameState.m_iFrameCounter : 0;
        ObjectCastShadows[number] = casts ? 1 : 0;
        return e;
    };
    QelBaseEntity_cl* receiver = entity({0, 90, 0, 5, 100, 5}, true, true);
    QelBaseEntity_cl* caster = entity({0, 40, 0, 5, 50, 5}, false, true);
    QelBaseEntity_cl* noShadow = entity({0, 40, 0, 5, 50, 5}, false, false);
    QelBaseEntity_cl* outside = entity({0, 200, 0, 5, 210, 5}, false, true);
    QelEntityCollection_cl entsIn;
    for (QelBaseEntity_cl* e : {receiver, caster, noShadow, outside})
        entsIn.AppendEntry(e);

    QelPrimitiveCollection_cl primsOut;
    QelEntityCollection_cl entsOut;
    Quelta::RenderLoopHelper.OptimizeOccluderList(*light, &primsIn, &primsOut, &entsIn, &entsOut, nullptr,
                                                  nullptr);
    // The light at the origin, primitive 1 and the receiver entity span (0, 0, 0) to (20, 100, 5).
    // Primitive 3 starts at x = 15 and overlaps that; primitive 2 starts at x = 30 and does not.
    EXPECT_EQ(Entries(primsOut), (std::vector<unsigned int>{1, 3}));
    EXPECT_EQ(PrimLightStamp[2], 49u) << "no longer counts as seen by the light";
    EXPECT_EQ(PrimLightStamp[3], 50u);
    // The caster at y 40 to 50 is inside only because the receiver reaches y = 100. The outside
    // entity starts at y = 200. Input order is kept.
    EXPECT_EQ(
        std::vector<QelBaseEntity_cl*>(entsOut.GetDataPtr(), entsOut.GetDataPtr() + entsOut.GetNumEntries()),
        (std::vector<QelBaseEntity_cl*>{receiver, caster}));

    light->Remove();
    Quelta::Game.FreeAllEntities();
}
} // namespace
