// Loads arbitrary bytes as a skeletal animation file (KMO) from a data folder: no input may crash,
// leak, read past the file or allocate what the file's size cannot back; fatal errors and warnings
// of bad files are taken over. A set that loads is attached to a model of its bones, which binds
// every animation to them, and its frames are searched by time.
#include "fuzzsupport.hpp"

#include <engine/qelapimodelinterface.hpp>
#include <engine/qelapiskeletalanimationset.hpp>

#include <models/qelcoremodel.hpp>
#include <models/qelcoremodelbuild.hpp>
#include <services/qelcoreresourcesystem.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
const std::string& Folder()
{
    static const std::string folder = fuzzsupport::AddTempDataFolder("kmo");
    return folder;
}

void Exercise(QelSkeletalAnimationSet_cl* set)
{
    QelModelInterfacePtr model =
        K_NEW QelModelInterface_cl(QelModelInterface_cl::KIND_MEMORY, "fuzz", QelVector_cl());
    CoreModel* core = model->GetModel();
    const int bones = set->GetNumBones() < 255 ? set->GetNumBones() : 255;
    ModelCreateInfo_t info;
    info.iSurfaceCount = info.iVertexCount = info.iPolygonCount = 0;
    info.iBoneCount = bones;
    AllocateModelArrays(info, core);
    const CoreAnimSequence* first = set->GetAnimation(0);
    const int32_t box[6] = {};
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (int b = 0; b < bones; ++b)
    {
        const char* name = first && b < first->m_iNumBones ? first->m_szBoneName[b] : "bone";
        AddBone(core, name, 0, 0, 0, box, identity, 0, nullptr, nullptr, 0);
    }
    if (!core->AddSkeletalAnimationSet(set) || core->GetNumSkeletalAnimations() != set->GetNumAnimations())
        std::abort();
    float sum = 0.0f;
    for (int a = 0; a < core->GetNumSkeletalAnimations(); ++a)
    {
        const CoreAnimSequence* anim = core->GetSkeletalAnimation(a);
        for (float seconds : {-1.5f, 0.0f, 0.25f, 100.0f})
        {
            const int phase = GetSkeletalPhaseByTime(anim, seconds);
            if (phase < -1 || phase >= anim->GetNumFrames())
                std::abort();
        }
        for (int f = 0; f < anim->GetNumFrames(); ++f)
            for (int b = 0; b < anim->m_iNumBones; ++b)
                sum += anim->GetFrame(f)->GetMatrix(b)[15];
    }
    if (sum == 12345.678f)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzsupport::SilenceEngineAndAbortOnAssert();
    fuzzsupport::WriteFile(Folder() + "/fuzz.kmo", data, size);
    QelSkeletalAnimationSet_cl* set = QelSkeletalAnimationSet_cl::LoadSkeletalAnimFile("fuzz.kmo", false);
    if (!set)
        std::abort();
    if (set->EnsureLoaded())
        Exercise(set);
    g_ModelManager.PurgeUnusedResources();
    if (QelSkeletalAnimationSet_cl::RemoveSkeletalAnimSet(set) != 1)
        std::abort();
    return 0;
}
