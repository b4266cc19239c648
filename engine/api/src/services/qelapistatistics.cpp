// Serves every frame: the engine's counters.
#include <engine/qelapistatistics.hpp>

namespace
{
void RaisePeak(int32_t& peak, int32_t value)
{
    if (value > peak)
        peak = value;
}
} // namespace

void QelStatistics_cl::Reset()
{
    for (int word = 2; word <= 40; ++word)
        if (word != 12 && word != 20)
            m_iWords[word] = 0;
}

void QelStatistics_cl::UpdateFrame(const QelStatisticsSources_t& sources)
{
    m_iWords[STAT_FRAME_TRIANGLES] = sources.iTrianglesDrawn;
    // Words 14, 16 and 17 are the peaks of core counters that are never raised: they stay 0.
    RaisePeak(m_iWords[STAT_PEAK_CURVED_PATCHES], sources.iCurvedPatches);
    RaisePeak(m_iWords[STAT_PEAK_PATCH_EDGES], sources.iPatchEdges);
    RaisePeak(m_iWords[STAT_PEAK_LIGHT_NUMBER], sources.iHighestLightNumber);
    RaisePeak(m_iWords[STAT_PEAK_SCREEN_HEIGHT], int32_t(sources.iScreenHeight));
}
