// QelEventMaker_cl: one armed event of an entity. A timed maker fires once when the timer reaches
// its time; it then sends message 0x10000 with its parameter to its entity (unless the parameter is
// 0). Every entity owns up to three, created on first use (QelBaseEntity_cl::Event).
//
// So far the timed form exists; positional makers and event areas come with the entities.
#pragma once

#include <engine/qelapitypedengineobject.hpp>
#include <engine/qelapivector.hpp>

class QelBaseEntity_cl;

// The message an event maker sends to its entity.
constexpr int QEL_MSG_EVENTMAKER = 0x10000;

class QelEventMaker_cl : public QelTypedEngineObject_cl
{
public:
    QelEventMaker_cl() = default;
    ~QelEventMaker_cl() override = default;

    VType* GetTypeId() const override { return &classQelEventMaker_cl; }

    // Arms a timed maker: it fires `delay` seconds of timer time from now. Marks the owner as having
    // events, which makes the scene's pre-think pass handle its active makers.
    void Set(float delay, int parameter);
    // Disarms: not active, mode 0, no target, fire time 0; owner and parameter stay.
    void Clear();
    int IsActive() const { return m_iActive; }
    uint8_t GetMode() const { return m_iMode; }
    void SetOwner(QelBaseEntity_cl* owner) { m_pOwner = owner; }
    QelBaseEntity_cl* GetOwner() const { return m_pOwner; }

    // An active timed maker: HandleTime with the current timer time.
    void Handle();
    // Fires when active, timed and due: Clear, then the message to the owner.
    void HandleTime(float now);

    static VTypedObject* CreateObject();
    static VType* GetClassTypeId() { return &classQelEventMaker_cl; }
    static VType classQelEventMaker_cl;

private:
    float m_fFireTime = 0.0f;
    QelVector_cl m_vTarget;
    int32_t m_iActive = 0;
    uint8_t m_iMode = 0; // 0 none, 1 timed, 2 positional
    QelBaseEntity_cl* m_pOwner = nullptr;
    int32_t m_iParameter = 0;
};
