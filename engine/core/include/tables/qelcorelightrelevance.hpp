// The light influence table of an entity (ObjectLightList[entity]), the model lighting detail that
// bounds it, and the light-source tags that its update uses.
#pragma once

#include <cstdint>

// The lights that affect one entity, ranked by influence: static, non-modifiable lights in the
// static list; dynamic and modifiable static lights in the dynamic list.
struct LightRelevanceRecord
{
    static constexpr int MAX_STATIC = 5;
    static constexpr int MAX_DYNAMIC = 3;

    uint32_t m_iComputedFrame; // frame counter when the table was last computed or updated
    uint32_t m_iChangedFrame;  // frame counter when its light set last changed
    uint16_t m_iStaticLights[MAX_STATIC];
    uint16_t m_iStaticInfluence[MAX_STATIC];
    uint16_t m_iDynamicLights[MAX_DYNAMIC];
    uint16_t m_iDynamicInfluence[MAX_DYNAMIC];
    uint8_t m_iStaticVisibility[MAX_STATIC]; // visibility percent of each light
    uint8_t m_iDynamicVisibility[MAX_DYNAMIC];
    uint8_t m_iStaticCount;
    uint8_t m_iDynamicCount;
};

// The table of the entity, created with both counts 0 when it has none; null while the entity
// tables do not hold the number.
LightRelevanceRecord* GetOrCreateLightRelevanceRecord(int entity, bool& created);
// Frees the entity's table.
void FreeLightRelevanceRecord(int entity);

// The model lighting detail, 0 (very low) to 4 (very high), and the frame counter of its last
// change; tables computed before that frame are rebuilt.
extern int g_iModelLightingDetail;
extern uint32_t g_iModelLightingDetailFrame;
// Values outside 0..4 are clamped.
void SetModelLightingDetailCore(int detail);

struct ModelLightingDetailLimits_t
{
    int m_iDynamicLimit;
    int m_iStaticLimit;
    int m_iSamplePoints;
    float m_fMinStaticInfluence; // of 3 x intensity / distance
};
const ModelLightingDetailLimits_t& GetModelLightingDetailLimits();

// Light-source tags: a reset untags every light at once.
void ResetLightSourceTags();
void TagLightSource(int light);
bool IsLightSourceTagged(int light);
