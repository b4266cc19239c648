// QelAnimation_cl: one animation component of an entity, skeletal (type 2) or vertex-delta (muscle,
// type 1). Every frame a playing component adds its state to the entity's animation status record.
// The animation units that play sequences come with the model subsystem; so far a component plays
// one skeletal sequence that its creator names, and a muscle component only counts itself.
#pragma once

#include <engine/qelapitypedengineobject.hpp>

#include <cstdint>

class QelBaseEntity_cl;
struct CoreAnimSequence;

// One custom vertex delta of a model vertex.
struct QelObjectVertexDelta_t
{
    uint32_t m_iVertex; // model vertex index
    float m_fDelta[3];  // offset in model space
};

class QelAnimation_cl : public QelTypedEngineObject_cl
{
public:
    static constexpr int TYPE_MUSCLE = 1;
    static constexpr int TYPE_SKELETAL = 2;

    QelAnimation_cl() = default;
    ~QelAnimation_cl() override = default;

    VType* GetTypeId() const override { return &classQelAnimation_cl; }
    // The type, the entity (a reference), the sequence's modifier flag and the playing flag.
    void Serialize(VArchive& archive) override;

    // Both bind the component to the entity with nothing playing.
    void InitMuscle(QelBaseEntity_cl* entity);
    void InitSkeletal(QelBaseEntity_cl* entity);
    int GetType() const { return m_iType; }
    QelBaseEntity_cl* GetEntity() const { return m_pEntity; }

    // Plays the sequence (skeletal components): sets the entity's animating flag.
    void Play(CoreAnimSequence* sequence);
    bool IsPlaying() const { return m_bPlaying; }
    // Adds the component's state to the entity's animation status record and marks the pose changed.
    void Update(float time);
    void Stop();

    static VTypedObject* CreateObject();
    static VType* GetClassTypeId() { return &classQelAnimation_cl; }
    static VType classQelAnimation_cl;

private:
    int m_iType = 0;
    QelBaseEntity_cl* m_pEntity = nullptr;
    CoreAnimSequence* m_pSequence = nullptr;
    bool m_bPlaying = false;
};

VArchive& operator>>(VArchive& archive, QelAnimation_cl*& animation);
