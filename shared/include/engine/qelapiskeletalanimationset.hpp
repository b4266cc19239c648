// QelSkeletalAnimationSet_cl: the skeletal animations of one KMO file (magic "KMOT"), a resource of
// the "BoneAnimSets" manager named by its file name (with the extension "KMO" and backslashes). Core
// models attach sets and hold one reference each; a set nobody holds is purged by its manager. The
// file format is described in docs/formats.md.
#pragma once

#include <engine/qelapirmelementmanager.hpp>

#include <kesto/vresource.hpp>

#include <cstdint>

class IVFileInStream;
class QelModelInterface_cl;
struct CoreAnimSequence;

class QelSkeletalAnimationSet_cl : public VManagedResource,
                                   public QelRMElementManager_cl<QelSkeletalAnimationSet_cl*>
{
public:
    // The newest KMO version the reader accepts and the versions that add to the format.
    static constexpr int KMO_VERSION_MAX = 0x143;
    static constexpr int KMO_VERSION_OFFSET_DELTAS = 0x121;
    static constexpr int KMO_VERSION_MODIFIER = 0x122;
    static constexpr int KMO_VERSION_ROTATION_DELTAS = 0x140;
    static constexpr int KMO_VERSION_WIDE_BOXES = 0x142;
    // Names are at most this long (a terminating zero follows).
    static constexpr int KMO_MAX_NAME_LENGTH = 255;

    // A set named by the file name as given, not loaded.
    explicit QelSkeletalAnimationSet_cl(const char* fileName);
    ~QelSkeletalAnimationSet_cl() override;

    // The set of that file (the extension "KMO" added when missing, forward slashes made back
    // slashes): an existing one (loaded first when asked), else a new one, loaded when asked (the
    // fatal error "KMO file file not found" when it cannot be). Null for an empty name.
    static QelSkeletalAnimationSet_cl* LoadSkeletalAnimFile(const char* fileName, bool loadNow);
    // The existing set of that file, or null.
    static QelSkeletalAnimationSet_cl* GetByFilename(const char* fileName);
    // A new set of that file, not loaded (null for an empty name or when out of memory).
    static QelSkeletalAnimationSet_cl* CreateNamed(const char* fileName);
    // Purges the set when nobody uses it: the purge's result, 0 for null or a used set.
    static int RemoveSkeletalAnimSet(QelSkeletalAnimationSet_cl* set);
    static int RemoveSkeletalAnimSetByName(const char* fileName);
    // Purges the sets unused for at least that many seconds of resource time.
    static int PurgeUnusedAnimSets(float seconds);
    // The file name of a set: the extension "KMO" added when missing, forward slashes made back
    // slashes; into a buffer of KESTO_MAX_PATH bytes. False when it does not fit.
    static bool MakeSetFileName(char* out, const char* fileName);
    // The table of the console command "kmo": a header line, one line per set (file name, reference
    // count, memory size) and the totals, as far as they fit below `size`; the length written.
    static int PrintSkeletalAnimSetTable(char* buffer, int size);

    // The reference count is above 1.
    bool IsUsed() const { return GetRefCount() > 1; }
    // True when loaded; otherwise reads the file of the set's name.
    int Reload() override;
    // Frees the animations; true.
    int Unload() override;
    // Reads the KMO file of that name into the set (the old data freed first). False when the file
    // cannot be opened or is cut short (the latter with a warning); a wrong magic, a version above
    // KMO_VERSION_MAX, a name longer than 255 characters and an animation whose bone count differs
    // from the file's are fatal errors.
    bool ReadKMOFile(const char* fileName);

    // Loads the set when needed; true when the model interface's core model has as many bones as
    // the set.
    bool IsCompatibleWith(QelModelInterface_cl* model);
    bool IsStrictlyCompatibleWith(QelModelInterface_cl* model) { return IsCompatibleWith(model); }

    int GetNumAnimations() const { return m_iNumAnimations; }
    int GetNumBones() const { return m_iNumBones; }
    int GetTotalFrameCount() const { return m_iTotalFrames; }
    bool HasOffsetDeltas() const { return m_bHasOffsetDeltas != 0; }
    bool HasRotationDeltas() const { return m_bHasRotationDeltas != 0; }
    // The index of the first animation of that name (ASCII case ignored), -1 for none or null.
    int GetAnimationIndex(const char* name) const;
    CoreAnimSequence* GetAnimation(const char* name) const;
    // Animation i, null outside 0..count-1.
    CoreAnimSequence* GetAnimation(int i) const;

private:
    // Frees every animation and the array.
    void FreeAnimations();
    bool ReadKMOStream(IVFileInStream* stream, const char* fileName);

    int32_t m_iNumAnimations = 0;
    int32_t m_iTotalFrames = 0;
    int32_t m_iNumBones = 0;
    int32_t m_bHasOffsetDeltas = 0;
    int32_t m_bHasRotationDeltas = 0;
    CoreAnimSequence* m_pAnimation = nullptr;
};

template <>
QelResourceManager_cl* QelRMElementManager_cl<QelSkeletalAnimationSet_cl*>::g_pResourceManager;
