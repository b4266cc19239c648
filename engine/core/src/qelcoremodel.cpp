/*
 * Gives bounds-checked access to a core model's surfaces and saves and restores model instance
 * state through an archive.
 */
#include <engine/qelapisurface.hpp>

#include <qelcoremodel.hpp>

#include <kesto/varchive.hpp>
#include <kesto/vassert.hpp>

QelSurface_cl* GetCoreModelSurface(int modelIndex, int surfaceIndex)
{
    (void)modelIndex;
    (void)surfaceIndex;
    // No model interface is registered until the model subsystem loads models.
    const bool modelFound = false;
    VASSERT_TEXT(modelFound, "pMI && pMI->GetCoreModel()");
    return nullptr;
}

QelSurface_cl* CoreModel::GetSurface(int i) const
{
    VASSERT_TEXT(m_pSurface, "m_pSurface");
    VASSERT_TEXT(unsigned(i) < m_iNumSurfaces, "iIndex<m_iNumSurfaces");
    // The cast turns a negative index into a huge one, so a single comparison rejects both ends:
    // -1 becomes 4294967295.
    if (!m_pSurface || unsigned(i) >= m_iNumSurfaces)
        return nullptr;
    return &m_pSurface[i];
}

// The order and types written here must match operator>>, or saved data is misread.
VArchive& operator<<(VArchive& archive, const QelCoreModelInstance& instance)
{
    archive << int(instance.m_iFlags) << instance.m_fMaxShadowVolumeDistance
            << (unsigned int)(instance.m_AmbientColor.ToUInt());
    return archive;
}

VArchive& operator>>(VArchive& archive, QelCoreModelInstance& instance)
{
    int flags = 0;
    unsigned int colour = 0;
    archive >> flags >> instance.m_fMaxShadowVolumeDistance >> colour;
    // Flags travel as a signed int; converting back restores the same 32 bits.
    instance.m_iFlags = uint32_t(flags);
    instance.m_AmbientColor = VColorRef::FromUInt(colour);
    return archive;
}
