// Serves every drawable that keeps an effect, the KMB file and mesh-buffer archives: the effect
// configuration record and its stored forms.
#include <engine/qelapieffectconfig.hpp>

#include <materials/qelcoreshaderfx.hpp>
#include <materials/qelcoreshaders.hpp>

#include <kesto/kestomemory.hpp>
#include <kesto/vassert.hpp>
#include <kesto/vstreamhelper.hpp>

#include <cstdint>

namespace
{
// The effect of those stored values, looked up by name in the loaded libraries; an equal compiled
// effect is reused. Null (after the effect system's warning) when it cannot be found or built.
QelCompiledEffect_cl* CreateStoredEffect(const char* name, const char* params, bool flag, const char* further)
{
    VShaderEffect* effect = FindEffectByName(name);
    return effect ? g_ShaderFXManager.CreateEffectInstance(effect, params, flag ? 1 : 0, further) : nullptr;
}

// A resource lock on the effect while its values are written.
class EffectLock
{
public:
    // Dereferences the effect at once, so callers check for null first. The destructor gives the
    // lock back on the early returns too.
    explicit EffectLock(QelCompiledEffect_cl* effect) : m_pEffect(effect) { m_pEffect->AddLock(); }
    ~EffectLock() { m_pEffect->ReleaseLock(); }
    // A copy would release a lock that it never took.
    EffectLock(const EffectLock&) = delete;
    EffectLock& operator=(const EffectLock&) = delete;

private:
    QelCompiledEffect_cl* m_pEffect;
};

// The three texts of one stored effect, freed on every way out.
struct StoredTexts
{
    // Starting at null lets the destructor run after a read that stopped early, when only some of
    // the texts have arrived.
    char* m_szName = nullptr;
    char* m_szParams = nullptr;
    char* m_szFurther = nullptr;

    StoredTexts() = default;
    // Two copies would free the same texts twice.
    StoredTexts(const StoredTexts&) = delete;
    StoredTexts& operator=(const StoredTexts&) = delete;
    ~StoredTexts()
    {
        KGLFree(m_szName);
        KGLFree(m_szParams);
        KGLFree(m_szFurther);
    }
};

bool ValidCount(int count)
{
    // Negative counts fail as well, which matters because the readers decode the count as a signed
    // 16-bit value.
    return count == 0 || count == 1;
}
} // namespace

// Writes the count in two bytes, then for each effect its name, parameter string, further string
// and one flag byte. ReadFromStream depends on exactly this order. A return of 0 can leave part of
// the record in the stream.
int QelEffectConfig_cl::WriteToStream(IVFileOutStream* stream) const
{
    VASSERT_TEXT(stream, "pOutStream");
    if (!stream)
        return 0;
    const int count = GetEffectCount();
    // The low byte goes first whatever the machine's byte order: a count of 1 is stored as 01 00.
    const uint8_t countBytes[2] = {uint8_t(count), uint8_t(count >> 8)};
    if (stream->Write(countBytes, sizeof(countBytes)) != sizeof(countBytes))
        return 0;
    for (int i = 0; i < count; ++i)
    {
        QelCompiledEffect_cl* effect = GetEffect(i);
        VASSERT_TEXT(effect, "pFX");
        if (!effect)
            return 0;
        // Unloading a compiled effect frees its parameter strings, so the lock is held while they
        // are being written.
        EffectLock lock(effect);
        if (!VStreamHelper::WriteStringBinary(stream, effect->GetFilename()) ||
            !VStreamHelper::WriteStringBinary(stream, effect->GetParamString()) ||
            !VStreamHelper::WriteStringBinary(stream, effect->GetFurtherString()))
            return 0;
        // Any non-zero flag is stored as 1, so other values do not survive a round trip.
        const uint8_t flag = effect->GetFlag() != 0 ? 1 : 0;
        if (stream->Write(&flag, 1) != 1)
            return 0;
    }
    return 1;
}

// An effect is set only after its whole entry has been read, so a broken record leaves the
// configuration as it was. A count of 0 also succeeds and sets nothing.
int QelEffectConfig_cl::ReadFromStream(IVFileInStream* stream)
{
    VASSERT_TEXT(stream, "pInStream");
    if (!stream)
        return 0;
    uint8_t countBytes[2];
    if (stream->Read(countBytes, sizeof(countBytes)) != sizeof(countBytes))
        return 0;
    // Bytes FF FF make 65535, which the cast turns into -1, and ValidCount then refuses it.
    const int count = int16_t(uint16_t(countBytes[0] | countBytes[1] << 8));
    // The record holds one effect at most: any other count is a broken file, not a broken program.
    if (!ValidCount(count))
        return 0;
    for (int i = 0; i < count; ++i)
    {
        StoredTexts texts;
        bool failed = false;
        texts.m_szName = VStreamHelper::ReadStringBinary(stream, &failed);
        // After a failed string the position in the stream means nothing, so the remaining fields
        // are not read.
        if (!failed)
            texts.m_szParams = VStreamHelper::ReadStringBinary(stream, &failed);
        if (!failed)
            texts.m_szFurther = VStreamHelper::ReadStringBinary(stream, &failed);
        uint8_t flag = 0;
        if (failed || stream->Read(&flag, 1) != 1)
            return 0;
        // An effect that cannot be found or built is set as null, and the read still counts as a
        // success.
        SetEffect(CreateStoredEffect(texts.m_szName, texts.m_szParams, flag != 0, texts.m_szFurther));
    }
    return 1;
}

// Handles both directions with the same fields as the stream form, but with the count as a short
// and the flag as a char, passed through the archive. Errors show in the archive's failed state,
// as there is no return value.
void QelEffectConfig_cl::SerializeX(VArchive& archive)
{
    if (archive.IsLoading())
    {
        short count = 0;
        archive >> count;
        if (archive.HasFailed())
            return;
        if (!ValidCount(count))
        {
            // Marking the archive as failed is how the caller learns that the record was refused.
            archive.SetFailed("bad effect count");
            return;
        }
        for (int i = 0; i < count; ++i)
        {
            StoredTexts texts;
            char flag = 0;
            archive >> texts.m_szName >> texts.m_szParams >> texts.m_szFurther >> flag;
            // One check covers all four reads; whatever texts did arrive are freed by their
            // holder.
            if (archive.HasFailed())
                return;
            SetEffect(CreateStoredEffect(texts.m_szName, texts.m_szParams, flag != 0, texts.m_szFurther));
        }
        return;
    }
    const int count = GetEffectCount();
    archive << short(count);
    for (int i = 0; i < count; ++i)
    {
        QelCompiledEffect_cl* effect = GetEffect(i);
        VASSERT_TEXT(effect, "pFX");
        if (!effect)
            return;
        EffectLock lock(effect);
        archive << effect->GetFilename() << effect->GetParamString() << effect->GetFurtherString()
                << char(effect->GetFlag() != 0 ? 1 : 0);
    }
}

// The archive's loading state decides the direction, not the operator, so all four operators end
// in the same function.
VArchive& operator<<(VArchive& archive, QelEffectConfig_cl& config)
{
    config.SerializeX(archive);
    return archive;
}

VArchive& operator<<(VArchive& archive, QelEffectConfig_cl* config)
{
    // A null configuration writes nothing, not even a count, so the reading side has to skip it at
    // the same place.
    if (config)
        config->SerializeX(archive);
    return archive;
}

VArchive& operator>>(VArchive& archive, QelEffectConfig_cl& config)
{
    config.SerializeX(archive);
    return archive;
}

VArchive& operator>>(VArchive& archive, QelEffectConfig_cl* config)
{
    if (config)
        config->SerializeX(archive);
    return archive;
}
