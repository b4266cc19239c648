// QelSky_cl: a sky (a camera-centred box of scrolling layers), listed in its element table from
// construction to destruction. So far skies are only listed and swept at a world's end, with the
// active sky's vertex buffers; drawing comes with the render pipeline.
#pragma once

#include <engine/qelapielementmanager.hpp>

#include <kesto/kestomemory.hpp>

class QelSky_cl;
// The table is the library's own, defined once with its other static objects.
template <>
DynArray_cl<QelSky_cl*> QelElementManager_cl<QelSky_cl*>::elementTable;

class QelSky_cl : public KestoObject, public QelElementManager_cl<QelSky_cl*>
{
public:
    QelSky_cl() { ElementManagerAdd(); }
    ~QelSky_cl() override { ElementManagerRemove(); }

    // The sky being drawn (0 none) and its number of active layers.
    static int GetActiveSkyID() { return g_iActiveSkyID; }
    static int GetActiveLayerCount() { return g_iActiveLayerCount; }
    static void SetActiveSky(int id, int layerCount)
    {
        g_iActiveSkyID = id;
        g_iActiveLayerCount = layerCount;
    }

private:
    inline static constinit int g_iActiveSkyID = 0;
    inline static constinit int g_iActiveLayerCount = 0;
};
