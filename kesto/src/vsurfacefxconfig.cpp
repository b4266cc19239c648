#include <kesto/vsurfacefxconfig.hpp>

#include <cstring>

VSurfaceFXConfig::~VSurfaceFXConfig()
{
    Reset();
}

void VSurfaceFXConfig::SplitEffectAndParam(const char* entry, VString& effectName, VString& params)
{
    effectName.Reset();
    params.Reset();
    if (!entry)
        return;
    const char* bar = std::strchr(entry, '|');
    const char* nameEnd = bar ? bar : entry + std::strlen(entry);
    while (entry < nameEnd && *entry == ' ')
        ++entry;
    while (nameEnd > entry && nameEnd[-1] == ' ')
        --nameEnd;
    effectName = VString(entry, size_t(nameEnd - entry));
    if (bar)
        params = bar + 1;
}

void VSurfaceFXConfig::AddLibFilename(const char* fileName)
{
    m_LibFiles[unsigned(m_iNumLibFiles++)] = fileName;
}

void VSurfaceFXConfig::AddSurfaceEffect(const char* surfaceName, const char* effectName, const char* params,
                                        int surfaceIndex)
{
    SurfaceFXAssignment_t& assignment = m_Assignments[unsigned(m_iNumAssignments++)];
    assignment.m_bPolygonKey = false;
    assignment.m_sSurfaceName = surfaceName;
    assignment.m_sEffectName = effectName;
    assignment.m_sEffectParams = params;
    assignment.m_sModelFile.Reset();
    assignment.m_iSurfaceIndex = surfaceIndex;
}

const char* VSurfaceFXConfig::GetLibFilename(int index) const
{
    if (index < 0 || index >= m_iNumLibFiles)
        return nullptr;
    return m_LibFiles.Get(unsigned(index)).AsChar();
}

const SurfaceFXAssignment_t* VSurfaceFXConfig::GetAssignment(int index) const
{
    if (index < 0 || index >= m_iNumAssignments)
        return nullptr;
    return &m_Assignments.Get(unsigned(index));
}

void VSurfaceFXConfig::Reset()
{
    m_Assignments.Reset();
    m_LibFiles.Reset();
    m_iNumAssignments = 0;
    m_iNumLibFiles = 0;
}
