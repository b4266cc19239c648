// The sample host's report of a light moved at run time: room C's projector in room A.
#include "sample_lights.hpp"

#include <engine/Quelta.hpp>

#include <cstdio>

void PrintMovedProjector(IQelApp_cl& application)
{
    QelLightSource_cl* projector = Quelta::Game.SearchLightSource("projector_C");
    if (!projector)
    {
        std::printf("queltasample: no light projector_C to move\n");
        return;
    }
    // Under the middle of room A's ceiling, the room the camera entity stands in.
    const QelVector_cl place(256, 256, 200);
    projector->SetXYZ(place.x, place.y, place.z);
    application.Run();
    QelPrimitiveCollection_cl primitives(64, 64);
    Quelta::RenderLoopHelper.GetVisibleGeometryFromLightsource(&primitives, nullptr, nullptr, *projector, 64);
    std::printf("queltasample: projector_C moved to (%g, %g, %g) reaches %u primitive(s):", double(place.x),
                double(place.y), double(place.z), primitives.GetNumEntries());
    for (unsigned int i = 0; i < primitives.GetNumEntries(); ++i)
        std::printf(" %u", primitives.GetDataPtr()[i]);
    std::printf("\n");
}
