// QelPGroupKind_cl: what the engine's ready-made particle group kinds share. Each kind is made with a
// parent entity, whose position it takes, fills and moves its particles itself once a frame in the
// parent's think pass, makes dead particles again while its life time lasts and removes itself when
// its life time has run out and all its particles are dead. Life times are in seconds: a positive one
// counts down, -1 is endless, 0 or below has ended. The kinds draw additively.
#pragma once

#include <engine/qelapiparticlegroup.hpp>

class QelPGroupKind_cl : public QelParticleGroup_cl
{
public:
    void SetTex(const char* textureName) { SetTexture(textureName); }
    float GetLifeTime() const { return m_fLifeTime; }
    // Ends the life time: the living particles finish their energy, then the group goes.
    void DeletePGroup() { m_fLifeTime = 0.0f; }
    // With the switch set (0 at start) the group moves with its parent.
    void SetFollowParent(int follow) { m_iFollowParent = follow; }
    int GetFollowParent() const { return m_iFollowParent; }

    // A moved parent (bit 1 of the flags) takes a following group along: its position, a new box.
    void ModSysNotifyFunctionParentAltered(int flags) override;
    // The per-frame update: nothing for a hidden group; otherwise the kind's step over the frame
    // time, then the removal when the step asks for it.
    void ModSysNotifyFunctionHandle() override;

protected:
    explicit QelPGroupKind_cl(float lifeTime) : m_fLifeTime(lifeTime) {}
    // The kinds' construction: the parent, the particles, additive, the parent's position, the
    // texture.
    void InitKind(QelBaseEntity_cl* parent, int particleCount, const char* textureName);
    // One update over dt seconds; true when the group is to go.
    virtual bool Update(float dt) = 0;
    virtual void BuildBoundingBox() = 0;

    int m_iFollowParent = 0;
    float m_fLifeTime;
};
