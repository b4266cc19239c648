// Serves model loading, the model interface and the console: skeletal animation sets as resources,
// their lookups and the console listing.
#include <engine/qelapierror.hpp>
#include <engine/qelapimodelinterface.hpp>
#include <engine/qelapiquelta.hpp>
#include <engine/qelapiskeletalanimationset.hpp>

#include <models/qelcoremodel.hpp>
#include <services/qelcoreresourcesystem.hpp>

#include <kesto/vfilehelper.hpp>
#include <kesto/vstring.hpp>

#include <cstdio>
#include <cstring>

// Keeps skeletal animation sets as managed resources that are found by file name. Loading, lookup
// and creation by name pass the name through MakeSetFileName first, so stored and searched names
// agree in extension and slashes. Reload hands the file to ReadKMOFile, while Unload and the
// destructor release the animations through FreeAnimations. The animation lookups read the array
// left by the last load, and the console listing walks the element table.
template <>
QelResourceManager_cl* QelRMElementManager_cl<QelSkeletalAnimationSet_cl*>::g_pResourceManager =
    &g_BoneAnimSetManager;

QelSkeletalAnimationSet_cl::QelSkeletalAnimationSet_cl(const char* fileName)
    : VManagedResource(g_pResourceManager)
{
    SetFilename(fileName ? fileName : "");
}

QelSkeletalAnimationSet_cl::~QelSkeletalAnimationSet_cl()
{
    FreeAnimations();
}

bool QelSkeletalAnimationSet_cl::MakeSetFileName(char* out, const char* fileName)
{
    // A null file name leaves an empty string in the buffer instead of uninitialised characters.
    // No buffer size is passed, so the caller must provide the room; the callers here use
    // KESTO_MAX_PATH.
    out[0] = '\0';
    if (!fileName || !VFileHelper::AddExtension(out, fileName, "KMO"))
        return false;
    VFileHelper::FrontToBackSlash(out);
    return true;
}

QelSkeletalAnimationSet_cl* QelSkeletalAnimationSet_cl::LoadSkeletalAnimFile(const char* fileName,
                                                                             bool loadNow)
{
    char name[KESTO_MAX_PATH];
    if (!fileName || !*fileName || !MakeSetFileName(name, fileName))
        return nullptr;
    if (QelSkeletalAnimationSet_cl* existing = GetByFilename(name))
    {
        // With loadNow false a known set is returned as it is, possibly still unloaded, so the
        // caller cannot assume that animations are present.
        if (loadNow)
            existing->EnsureLoaded();
        return existing;
    }
    QelSkeletalAnimationSet_cl* set = K_NEW QelSkeletalAnimationSet_cl(name);
    if (!set)
    {
        Quelta::Error.FatalError("malloc failed (variable: %s)", "pNew");
        return nullptr;
    }
    if (loadNow)
    {
        set->EnsureLoaded();
        if (!set->IsLoaded())
            Quelta::Error.FatalError(QEL_ERROR_FILENOTFOUND, "KMO file", name);
    }
    return set;
}

QelSkeletalAnimationSet_cl* QelSkeletalAnimationSet_cl::GetByFilename(const char* fileName)
{
    char name[KESTO_MAX_PATH];
    if (!fileName || !*fileName || !MakeSetFileName(name, fileName) || !g_pResourceManager)
        return nullptr;
    return static_cast<QelSkeletalAnimationSet_cl*>(g_pResourceManager->GetResourceByName(name));
}

// Unlike LoadSkeletalAnimFile this neither looks for an existing set nor reads the file, so a
// caller that wants to share a set must ask GetByFilename first.
QelSkeletalAnimationSet_cl* QelSkeletalAnimationSet_cl::CreateNamed(const char* fileName)
{
    char name[KESTO_MAX_PATH];
    if (!fileName || !*fileName || !MakeSetFileName(name, fileName))
        return nullptr;
    return K_NEW QelSkeletalAnimationSet_cl(name);
}

int QelSkeletalAnimationSet_cl::RemoveSkeletalAnimSet(QelSkeletalAnimationSet_cl* set)
{
    // A set that is still in use is kept and the result is 0. A failed name lookup arrives here as
    // null and gives 0 as well.
    if (!set || set->IsUsed())
        return 0;
    return set->Purge();
}

int QelSkeletalAnimationSet_cl::RemoveSkeletalAnimSetByName(const char* fileName)
{
    return RemoveSkeletalAnimSet(GetByFilename(fileName));
}

int QelSkeletalAnimationSet_cl::PurgeUnusedAnimSets(float seconds)
{
    return g_pResourceManager ? g_pResourceManager->PurgeUnusedResources(nullptr, seconds) : 0;
}

int QelSkeletalAnimationSet_cl::Reload()
{
    // A loaded set counts as success without touching the file, so calling this does not pick up
    // changes on disk.
    if (IsLoaded())
        return 1;
    char name[KESTO_MAX_PATH];
    if (!MakeSetFileName(name, GetFilename()))
        return 0;
    return ReadKMOFile(name) ? 1 : 0;
}

int QelSkeletalAnimationSet_cl::Unload()
{
    FreeAnimations();
    SetNewMemSize(0);
    return 1;
}

void QelSkeletalAnimationSet_cl::FreeAnimations()
{
    // Pointers handed out by GetAnimation die here. Resetting the pointer and the counts makes a
    // second call harmless, as when the destructor follows Unload, and lets later lookups find
    // nothing.
    delete[] m_pAnimation;
    m_pAnimation = nullptr;
    m_iNumAnimations = 0;
    m_iTotalFrames = 0;
}

bool QelSkeletalAnimationSet_cl::IsCompatibleWith(QelModelInterface_cl* model)
{
    EnsureLoaded();
    if (!IsLoaded() || !model || !model->GetModel())
        return false;
    // Just the bone counts are compared; bone names and hierarchy play no part in the answer.
    return int(model->GetModel()->m_iNumBones) == m_iNumBones;
}

int QelSkeletalAnimationSet_cl::GetAnimationIndex(const char* name) const
{
    if (!name)
        return -1;
    // The search is linear and the first match wins, so a later animation with the same name can
    // be reached by index alone.
    for (int i = 0; m_pAnimation && i < m_iNumAnimations; ++i)
        if (m_pAnimation[i].GetName() && kstricmp(m_pAnimation[i].GetName(), name) == 0)
            return i;
    return -1;
}

CoreAnimSequence* QelSkeletalAnimationSet_cl::GetAnimation(const char* name) const
{
    // An unknown name becomes index -1, which the index overload turns into null.
    return GetAnimation(GetAnimationIndex(name));
}

CoreAnimSequence* QelSkeletalAnimationSet_cl::GetAnimation(int i) const
{
    return m_pAnimation && i >= 0 && i < m_iNumAnimations ? &m_pAnimation[i] : nullptr;
}

int QelSkeletalAnimationSet_cl::PrintSkeletalAnimSetTable(char* buffer, int size)
{
    if (!buffer || size < 1)
        return 0;
    buffer[0] = '\0';
    int length = 0;
    // Appends the line when it leaves room for the terminator; false ends the listing.
    auto append = [&](const char* line)
    {
        const int lineLength = int(std::strlen(line));
        // One byte stays reserved for the terminator: with size 10 and length 4, a line of 5
        // characters fits (9 < 10) and one of 6 does not.
        if (length + lineLength >= size)
            return false;
        std::memcpy(buffer + length, line, size_t(lineLength) + 1);
        length += lineLength;
        return true;
    };
    if (!append("filename\trefcnt\tmem\n"))
        return length;
    int loaded = 0, used = 0;
    int64_t memory = 0;
    char line[KESTO_MAX_PATH + 64];
    for (unsigned int i = 0; i < ElementManagerGetSize(); ++i)
    {
        QelSkeletalAnimationSet_cl* set = ElementManagerGet(i);
        if (!set)
            continue;
        std::snprintf(line, sizeof(line), "%s\t%i\t%i\n", set->GetFilename(), set->GetRefCount(),
                      int(set->GetMemSize()));
        // A row that does not fit ends the listing without the totals, and the text so far stays
        // terminated.
        if (!append(line))
            return length;
        if (set->IsLoaded())
        {
            ++loaded;
            // A set that is referenced but not loaded counts in neither total, though its memory
            // size is still added below.
            if (set->IsUsed())
                ++used;
        }
        memory += set->GetMemSize();
    }
    std::snprintf(line, sizeof(line), "overall: %i loaded, %i used, %i Bytes in memory", loaded, used,
                  int(memory));
    append(line);
    return length;
}
