// QelEffectConfig_cl: the record through which a drawable thing (world surfaces and primitives, model
// surfaces, mesh buffers and their objects, particle groups, screen masks) says which compiled effect
// it is drawn with. It holds at most one effect, by a counted reference, and stores that choice as the
// four values the effect system builds it from: effect name, parameter string, further string and
// flag. docs/formats.md gives both stored forms.
#pragma once

#include <engine/qelapishadereffect.hpp>
#include <engine/qelapismartptr.hpp>

#include <kesto/varchive.hpp>
#include <kesto/vfilestream.hpp>

class QelEffectConfig_cl
{
public:
    QelEffectConfig_cl() = default;

    // 1 when an effect is held, else 0.
    int GetEffectCount() const { return m_spEffect ? 1 : 0; }
    // The held effect or null; the index is not used.
    QelCompiledEffect_cl* GetEffect(int index) const
    {
        (void)index;
        return m_spEffect;
    }
    bool HasEffect() const { return m_spEffect != nullptr; }
    // Holds the effect (null empties the record), releasing the one held before.
    void SetEffect(QelCompiledEffect_cl* effect) { m_spEffect = effect; }

    // The stream form; 1 on success, 0 when a write or read falls short. A read re-creates the effect
    // through the effect system (an equal compiled effect is reused); an effect that cannot be built
    // leaves the record empty without failing the read. A stored count other than 0 or 1 fails the
    // read; a count of 0 leaves the record as it was.
    int WriteToStream(IVFileOutStream* stream) const;
    int ReadFromStream(IVFileInStream* stream);
    // The archive form, read or written by the archive's direction. A bad count puts the archive in
    // the failed state.
    void SerializeX(VArchive& archive);

private:
    RefCountedPtr<QelCompiledEffect_cl> m_spEffect;
};

// Each calls SerializeX, so the archive's direction decides whether it reads or writes.
VArchive& operator<<(VArchive& archive, QelEffectConfig_cl& config);
VArchive& operator<<(VArchive& archive, QelEffectConfig_cl* config);
VArchive& operator>>(VArchive& archive, QelEffectConfig_cl& config);
VArchive& operator>>(VArchive& archive, QelEffectConfig_cl* config);
