// QelStatistics_cl (Quelta::Statistics): the engine's counters, a record of 44 32-bit words.
#pragma once

#include <cstdint>

// What the frame step reads from the renderer and the core each frame.
struct QelStatisticsSources_t
{
    int32_t iTrianglesDrawn;     // the renderer's triangle counter of the frame
    int32_t iCurvedPatches;      // curved patches of the loaded world
    int32_t iPatchEdges;         // patch edges of the loaded world
    int32_t iHighestLightNumber; // highest core light number in use
    int16_t iScreenHeight;       // screen height of the core camera
};

class QelStatistics_cl
{
public:
    static constexpr int WORD_COUNT = 44;

    // Words with a meaning; the others are counters that only Reset writes, or unused.
    enum Word_e
    {
        STAT_FRAME_ENTITIES = 0, // set to 0 by every scene update, raised by the pre-think pass
        STAT_PEAK_CURVED_PATCHES = 19,
        STAT_PEAK_PATCH_EDGES = 21,
        STAT_PEAK_LIGHT_NUMBER = 30,
        STAT_PEAK_SCREEN_HEIGHT = 35,
        STAT_FRAME_TRIANGLES = 43 // triangles drawn in the last frame
    };

    constexpr QelStatistics_cl() = default;

    // Writes 0 to the words 2 to 40 except 12 and 20, the peaks included (when a world is torn
    // down).
    void Reset();
    // The frame step: stores the triangle count and raises the peaks.
    void UpdateFrame(const QelStatisticsSources_t& sources);

    void ResetFrameEntityCounter() { m_iWords[STAT_FRAME_ENTITIES] = 0; }
    void AddFrameEntities(int32_t count) { m_iWords[STAT_FRAME_ENTITIES] += count; }

    // 0 for a word outside 0..43.
    int32_t GetWord(int index) const { return index >= 0 && index < WORD_COUNT ? m_iWords[index] : 0; }

private:
    int32_t m_iWords[WORD_COUNT] = {};
};
